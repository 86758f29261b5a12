#include "otlp/json_text.hpp"

#include <cstring>

#include "http/percent.hpp"
#include "http/readers.hpp"

namespace kelto::server::otlp {
namespace {

// Whether the backslash at `at` begins an escape: an even run of
// backslashes comes before it.
bool begins_escape(const char* begin, const char* at) noexcept {
  std::size_t before = 0;
  while (at - before > begin && at[-1 - static_cast<std::ptrdiff_t>(before)] == '\\') ++before;
  return before % 2 == 0;
}

unsigned unit_at(const char* hex) noexcept {
  unsigned unit = 0;
  for (int k = 0; k < 4; ++k) unit = unit * 16 + static_cast<unsigned>(http::hex_value(hex[k]));
  return unit;
}

// RapidJSON writes an escaped low surrogate that follows no high one as the
// bytes of its code point, which are not UTF-8; nlohmann refuses the text.
// Asked only of text that parsed: every escape in it is whole, and every
// escaped high surrogate is followed by its low one. Texts that carry JSON
// escape many quotes but rarely a \u, so only those are looked at.
bool has_lone_low_surrogate(std::string_view text) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin;
  while (const auto* found = static_cast<const char*>(memmem(at, end - at, "\\u", 2))) {
    at = found + 2;
    if (end - found < 6 || !begins_escape(begin, found)) continue;
    const unsigned unit = unit_at(found + 2);
    if (unit < 0xDC00 || unit > 0xDFFF) continue;
    const char* high = found - 6;  // where the escape it pairs with would begin
    const bool paired = high >= begin && high[0] == '\\' && high[1] == 'u' &&
                        begins_escape(begin, high) && unit_at(high + 2) >= 0xD800 &&
                        unit_at(high + 2) <= 0xDBFF;
    if (!paired) return true;
  }
  return false;
}

}  // namespace

ParsedJson::ParsedJson(std::string_view text, std::size_t max_depth)
    : pool_(inline_, sizeof inline_, kChunkBytes), document_(&pool_) {
  if (text.find('\0') != std::string_view::npos) return;
  if (http::nests_deeper_than(text, max_depth)) {
    outcome_ = Outcome::too_deep;
    return;
  }
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseFullPrecisionFlag;
  document_.Parse<kFlags>(text.data(), text.size());
  if (!document_.HasParseError() && !has_lone_low_surrogate(text)) outcome_ = Outcome::ok;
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
