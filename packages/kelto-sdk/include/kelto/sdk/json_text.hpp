#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace kelto::sdk {

// Pieces of a JSON document written straight into a string. The escaping and
// number forms match what nlohmann::json::dump writes, so documents written
// either way read the same.

// A JSON string literal. Invalid UTF-8 is replaced by U+FFFD so the output is
// always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Shortest round-trip form with ".0" on whole values; NaN and infinities are
// written as null.
void append_json_number(std::string& out, double value);

void append_json_number(std::string& out, std::uint64_t value);

// Every non-empty text in a JSON value, in order, appended one per line.
void append_texts(const nlohmann::json& value, std::string& out);

}  // namespace kelto::sdk
