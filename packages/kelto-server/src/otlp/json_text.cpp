#include "otlp/json_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <rapidjson/error/error.h>

namespace kelto::server::otlp {
namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RapidJSON writes an escaped low surrogate that follows no high one as the
// bytes of its code point, which are not UTF-8; nlohmann refuses the text.
// Asked only of text that parsed: every backslash starts a valid escape in a
// string, and every escaped high surrogate is followed by its low one.
bool has_lone_low_surrogate(std::string_view text) noexcept {
  const char* at = text.data();
  const char* const end = at + text.size();
  const char* paired_at = nullptr;  // where an escaped high surrogate's pair would start
  while (const auto* escape = static_cast<const char*>(std::memchr(at, '\\', end - at))) {
    if (end - escape < 6 || escape[1] != 'u') {
      at = std::min(escape + 2, end);
      continue;
    }
    unsigned unit = 0;
    for (int k = 2; k < 6; ++k) unit = unit * 16 + static_cast<unsigned>(hex_digit(escape[k]));
    if (unit >= 0xDC00 && unit <= 0xDFFF && escape != paired_at) return true;
    at = escape + 6;
    paired_at = unit >= 0xD800 && unit <= 0xDBFF ? at : nullptr;
  }
  return false;
}

}  // namespace

bool parse_json(std::string_view text, rapidjson::Document& into) {
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseFullPrecisionFlag;
  into.Parse<kFlags>(text.data(), text.size());
  return !into.HasParseError() && !has_lone_low_surrogate(text);
}

const JsonNode* find_member(const JsonNode& object, std::string_view name) noexcept {
  if (!object.IsObject()) return nullptr;
  const JsonNode* found = nullptr;
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    if (view_of(member->name) == name) found = &member->value;
  }
  return found;
}

std::string_view view_of(const JsonNode& string) noexcept {
  return {string.GetString(), string.GetStringLength()};
}

nlohmann::json to_nlohmann(const JsonNode& value) {
  switch (value.GetType()) {
    case rapidjson::kNullType: return nullptr;
    case rapidjson::kFalseType: return false;
    case rapidjson::kTrueType: return true;
    case rapidjson::kStringType: return std::string(view_of(value));
    case rapidjson::kNumberType:
      if (value.IsUint64()) return value.GetUint64();
      if (value.IsInt64()) return value.GetInt64();
      return value.GetDouble();
    case rapidjson::kArrayType: {
      nlohmann::json array = nlohmann::json::array();
      for (const JsonNode& item : value.GetArray()) array.push_back(to_nlohmann(item));
      return array;
    }
    case rapidjson::kObjectType: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& member : value.GetObject()) {
        object[std::string(view_of(member.name))] = to_nlohmann(member.value);
      }
      return object;
    }
  }
  return nullptr;
}

}  // namespace kelto::server::otlp
