/*
 * Issues, lists and revokes API keys, and answers the quota endpoints. Issuing builds a record
 * from the request body, files a masked copy in the store under the digest of the whole key, and
 * returns the whole key in that one answer. Revoking hashes the key it is given, so it matches
 * only a whole key, not the masked text of a listing. The store's list stays sorted by digest,
 * which the binary search in insert relies on.
 */
#include "routes/admin.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "kelto/sdk/timestamp.hpp"
#include "kelto/sdk/uuid.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"
#include "routes/paging.hpp"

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
  // With a three-byte prefix and four digits this keeps seven bytes: "kl_1a2b3c4d" shows as
  // "kl_1a2b…". substr clamps the count, so a shorter text does not throw.
  std::string masked(key.substr(0, kApiKeyPrefix.size() + kShownHexDigits));
  masked += kEllipsis;
  return masked;
}

nlohmann::json to_json(const ApiKeyRecord& record) {
  return {{"created_at", record.created_at},
          {"key", record.key},
          {"name", record.name},
          {"scopes", record.scopes}};
}

void ApiKeyStore::insert(const ApiKeyRecord& issued) {
  // The digest must come from the whole key, before the copy is masked. Hashing and copying happen
  // ahead of the write, which leaves only the search and the insertion inside it.
  const auto digest = sha256(issued.key);
  auto kept = std::make_shared<ApiKeyRecord>(issued);
  kept->key = masked_api_key(issued.key);
  kept_.write([&](Kept& records) {
    const auto at = std::lower_bound(
        records.begin(), records.end(), digest,
        [](const auto& entry, const Sha256Digest& wanted) { return entry.first < wanted; });
    if (at != records.end() && at->first == digest) {
      // A digest already present gets its record replaced, so there is one entry per key.
      at->second = std::move(kept);
    } else {
      records.emplace(at, digest, std::move(kept));
    }
  });
}

bool ApiKeyStore::revoke(std::string_view key) {
  const auto digest = sha256(key);
  return kept_.write([&](Kept& records) {
    return std::erase_if(records, [&](const auto& entry) { return entry.first == digest; }) != 0;
  });
}

std::vector<std::shared_ptr<const ApiKeyRecord>> ApiKeyStore::records() const {
  // Holding the loaded list keeps it alive during the loop, even if a writer publishes another one
  // meanwhile. Only pointers are copied, not records.
  const auto kept = kept_.load();
  std::vector<std::shared_ptr<const ApiKeyRecord>> records;
  records.reserve(kept->size());
  for (const auto& [digest, record] : *kept) records.push_back(record);
  return records;
}

std::variant<ApiKeyRecord, std::string> issue_api_key_record(const nlohmann::json& body) {
  ApiKeyRecord record;
  record.name = string_member(body, "name", "default");
  if (record.name.size() > kMaxKeyNameBytes) {
    return over_cap("name longer than", kMaxKeyNameBytes, " bytes");
  }
  // A body that is not an object is treated like one without scopes: the iterator equals end() and
  // the record keeps an empty list.
  const auto scopes = body.is_object() ? body.find("scopes") : body.end();
  if (scopes != body.end() && scopes->is_array()) {
    for (const auto& scope : *scopes) {
      const auto* text = scope.get_ptr<const std::string*>();
      if (text == nullptr) continue;  // only texts are scopes
      // Checked before the append and after non-texts are skipped: 64 texts pass and a 65th
      // refuses the whole request, while numbers or nulls in between do not count. Repeated scopes
      // are kept and counted.
      if (record.scopes.size() == kMaxKeyScopes) {
        return over_cap("more than", kMaxKeyScopes, " scopes");
      }
      if (text->size() > kMaxKeyScopeBytes) {
        return over_cap("scope longer than", kMaxKeyScopeBytes, " bytes");
      }
      record.scopes.push_back(*text);
    }
  }
  record.created_at = sdk::format_rfc3339(sdk::now(), sdk::UtcSuffix::offset);
  // Generated last, so a refused request never creates a key.
  record.key = new_api_key();
  return record;
}

http::HandlerResult list_api_keys(App& app, const http::Request& request) {
  auto page = read_page(request);
  if (auto* refusal = std::get_if<http::Response>(&page)) return std::move(*refusal);
  const auto records = app.api_keys.records();
  auto shown = nlohmann::json::array();
  for (const auto& record : std::get<Page>(page).of(records)) shown.push_back(to_json(*record));
  // The total counts all the kept keys, not just those on the page.
  return nlohmann::json{{"keys", std::move(shown)}, {"total", records.size()}};
}

http::HandlerResult issue_api_key(App& app, const http::Request& request) {
  return http::answer_json_body(request, [&](const nlohmann::json& body) {
    auto requested = issue_api_key_record(body);
    if (auto* refusal = std::get_if<std::string>(&requested)) {
      return nlohmann::json{{"error", std::move(*refusal)}};
    }
    const auto& record = std::get<ApiKeyRecord>(requested);
    // The store masks its own copy, so this record still holds the whole key for the answer below.
    app.api_keys.insert(record);
    return nlohmann::json{{"created", true}, {"key", to_json(record)}};
  });
}

http::HandlerResult revoke_api_key(App& app, const http::Request& request) {
  auto id = path_segment(request, "id");
  // The result is not used: the answer is the same whether or not a record was removed, so a
  // repeated request gets the same reply.
  app.api_keys.revoke(id);
  return nlohmann::json{{"revoked", std::move(id)}};
}

http::HandlerResult quotas(App& /*app*/, const http::Request& /*request*/) {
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

http::HandlerResult update_quotas(App& /*app*/, const http::Request& request) {
  // Acknowledged, not applied: the report above stays as it is.
  return http::answer_json_body(request, [](nlohmann::json body) {
    return nlohmann::json{{"quotas", std::move(body)}, {"updated", true}};
  });
}

}  // namespace kelto::server::routes
