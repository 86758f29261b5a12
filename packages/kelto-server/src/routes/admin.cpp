#include "kelto/server/routes/admin.hpp"

#include <utility>
#include <variant>

#include "kelto/sdk/timestamp.hpp"
#include "kelto/sdk/uuid.hpp"
#include "kelto/server/http/readers.hpp"
#include "kelto/server/routes/members.hpp"

namespace kelto::server::routes {
namespace {

constexpr std::size_t kShownHexDigits = 4;
constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::string new_api_key() {
  auto uuid = sdk::Uuid::random().to_string();
  std::erase(uuid, '-');
  std::string key(kApiKeyPrefix);
  key += uuid;
  return key;
}

std::string masked_api_key(std::string_view key) {
  std::string masked(key.substr(0, kApiKeyPrefix.size() + kShownHexDigits));
  masked += kEllipsis;
  return masked;
}

void ApiKeyStore::insert(const nlohmann::json& issued) {
  const auto& key = issued.at("key").get_ref<const std::string&>();
  const auto digest = sha256(key);
  auto kept = issued;
  kept["key"] = masked_api_key(key);
  const std::lock_guard lock(mutex_);
  records_.insert_or_assign(digest, std::move(kept));
}

bool ApiKeyStore::revoke(std::string_view key) {
  const auto digest = sha256(key);
  const std::lock_guard lock(mutex_);
  return records_.erase(digest) != 0;
}

std::vector<nlohmann::json> ApiKeyStore::records() const {
  std::vector<nlohmann::json> copies;
  const std::lock_guard lock(mutex_);
  copies.reserve(records_.size());
  for (const auto& [digest, record] : records_) copies.push_back(record);
  return copies;
}

ApiKeyStore& process_api_keys() {
  static ApiKeyStore keys;
  return keys;
}

nlohmann::json issue_api_key_record(const nlohmann::json& body) {
  return {{"created_at", sdk::format_rfc3339(sdk::now(), sdk::UtcSuffix::offset)},
          {"key", new_api_key()},
          {"name", string_member(body, "name", "default")},
          {"scopes", string_elements(body, "scopes")}};
}

nlohmann::json api_keys_answer(const ApiKeyStore& keys) {
  auto records = keys.records();
  const auto total = records.size();
  return {{"keys", std::move(records)}, {"total", total}};
}

http::HandlerResult issue_api_key_in(ApiKeyStore& keys, const http::Request& request) {
  return http::answer_json_body(request, [&](const nlohmann::json& body) {
    auto record = issue_api_key_record(body);
    keys.insert(record);
    return nlohmann::json{{"created", true}, {"key", std::move(record)}};
  });
}

http::HandlerResult revoke_api_key_in(ApiKeyStore& keys, const http::Request& request) {
  auto id = path_segment(request, "id");
  keys.revoke(id);
  return nlohmann::json{{"revoked", std::move(id)}};
}

http::HandlerResult list_api_keys(session::SessionStore& /*store*/,
                                  const http::Request& /*request*/) {
  return api_keys_answer(process_api_keys());
}

http::HandlerResult issue_api_key(session::SessionStore& /*store*/, const http::Request& request) {
  return issue_api_key_in(process_api_keys(), request);
}

http::HandlerResult revoke_api_key(session::SessionStore& /*store*/, const http::Request& request) {
  return revoke_api_key_in(process_api_keys(), request);
}

http::HandlerResult quotas(session::SessionStore& /*store*/, const http::Request& /*request*/) {
  // Nothing is counted yet, so `current` is always zero; the cost quota is
  // in currency and stays a float.
  static const nlohmann::json answer = {
      {"quotas",
       {
           {{"current", 0}, {"is_hard_limit", false}, {"limit", 100}, {"type", "sessions_per_day"}},
           {{"current", 0},
            {"is_hard_limit", true},
            {"limit", 10'000'000},
            {"type", "tokens_per_month"}},
           {{"current", 0.0},
            {"is_hard_limit", true},
            {"limit", 500.0},
            {"type", "cost_per_month"}},
       }},
  };
  return answer;
}

http::HandlerResult update_quotas(session::SessionStore& /*store*/, const http::Request& request) {
  // Acknowledged, not applied: the report above stays as it is.
  return http::answer_json_body(request, [](nlohmann::json body) {
    return nlohmann::json{{"quotas", std::move(body)}, {"updated", true}};
  });
}

}  // namespace kelto::server::routes
