#include "otlp/json_text.hpp"

#include <cstdint>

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
bool has_lone_low_surrogate(std::string_view text) noexcept {
  bool in_string = false;
  bool after_high = false;  // the escape just read was a high surrogate
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      after_high = false;
    } else if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] != 'u' || i + 5 >= text.size()) {
        ++i;
        after_high = false;
        continue;
      }
      unsigned unit = 0;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int digit = hex_digit(text[k]);
        if (digit < 0) return false;  // the parser refuses it anyway
        unit = unit * 16 + static_cast<unsigned>(digit);
      }
      i += 5;
      if (unit >= 0xDC00 && unit <= 0xDFFF && !after_high) return true;
      after_high = unit >= 0xD800 && unit <= 0xDBFF;
    } else {
      after_high = false;
    }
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
