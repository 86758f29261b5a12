#pragma once

// The JSON an OTLP receiver reads: OTLP/JSON bodies and the JSON texts inside
// attributes (the GenAI messages). Trace exports are the largest and most
// frequent bodies the server reads, so they are parsed with RapidJSON, about
// six times faster than nlohmann's reader on them; values leave in
// nlohmann's form (to_nlohmann) wherever the model keeps them.
//
// What parses here is what nlohmann's reader takes: strict JSON, UTF-8
// checked, numbers read to full precision, nothing after the value, and no
// escaped surrogate without its pair. Objects are searched so that a repeated
// key means its last value, as nlohmann's DOM keeps it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <nlohmann/json.hpp>

namespace kelto::server::otlp {

using JsonNode = rapidjson::Value;

// A JSON text parsed, with the memory its values live in: the first 8 KiB
// inline (a list of messages fits), then 32 KiB chunks, small enough to come
// from the heap's free lists rather than a mapping of their own (freeing a
// block of 64 KiB or more also makes the allocator tidy all its small ones).
class ParsedJson {
 public:
  enum class Outcome : std::uint8_t { ok, not_json, too_deep };

  // Parses `text` unless it holds a NUL (the parser would take it for the
  // end) or nests deeper than `max_depth` levels, so that every walk over
  // the result stays off the end of the stack.
  ParsedJson(std::string_view text, std::size_t max_depth);
  ParsedJson(const ParsedJson&) = delete;
  ParsedJson& operator=(const ParsedJson&) = delete;

  Outcome outcome() const noexcept { return outcome_; }
  bool ok() const noexcept { return outcome_ == Outcome::ok; }
  const JsonNode& root() const noexcept { return document_; }

 private:
  using Pool = rapidjson::MemoryPoolAllocator<>;
  using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Pool>;
  static constexpr std::size_t kInlineBytes = 8192;
  static constexpr std::size_t kChunkBytes = 32768;

  alignas(8) char inline_[kInlineBytes];
  Pool pool_;
  Document document_;
  Outcome outcome_ = Outcome::not_json;
};

// The member of an object by name (the last of that name), or nullptr.
const JsonNode* find_member(const JsonNode& object, std::string_view name) noexcept;

std::string_view view_of(const JsonNode& string) noexcept;

nlohmann::json to_nlohmann(const JsonNode& value);

}  // namespace kelto::server::otlp
