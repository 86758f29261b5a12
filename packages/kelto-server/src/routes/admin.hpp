#pragma once

// Administration endpoints under /api/v1/admin: API keys for programmatic
// clients, and the usage quota report.
//
// A key is a secret: it is shown once, in the answer that issues it. The
// store keeps only its SHA-256 digest and a masked form for listings, so
// neither a listing nor the process's memory gives a whole key away.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "routes/sha256.hpp"
#include "session/copy_on_write.hpp"

namespace kelto::server::routes {

// Marks keys issued by this system.
inline constexpr std::string_view kApiKeyPrefix = "kl_";

// A fresh key: the prefix, then the 32 hex digits of a random version-4 UUID
// (from the OS secure random source) without its hyphens.
std::string new_api_key();

// What listings show of a key: the prefix and the first four hex digits,
// then "…".
std::string masked_api_key(std::string_view key);

// What a key request may ask for. No ordinary client comes near these; a
// request past them is answered with an "error" member and issues nothing.
inline constexpr std::size_t kMaxKeyNameBytes = 256;
inline constexpr std::size_t kMaxKeyScopes = 64;
inline constexpr std::size_t kMaxKeyScopeBytes = 128;

// An issued key's record: the whole key in the answer that issues it, the
// masked one in the store. Scopes are kept as plain texts.
struct ApiKeyRecord {
  std::string created_at;
  std::string key;
  std::string name;
  std::vector<std::string> scopes;
};

// {"created_at", "key", "name", "scopes"}.
nlohmann::json to_json(const ApiKeyRecord& record);

// Issued keys by digest. Listing takes the records published last without
// waiting; issuing and revoking take turns, each publishing a new list.
class ApiKeyStore {
 public:
  // Keeps an issued record (with its whole key) as its masked copy, filed
  // under the key's digest.
  void insert(const ApiKeyRecord& issued);
  // Removes the record whose key has the digest of `key`; whether there was
  // one.
  bool revoke(std::string_view key);
  // Every kept record, masked, in digest order.
  std::vector<std::shared_ptr<const ApiKeyRecord>> records() const;

 private:
  using Kept = std::vector<std::pair<Sha256Digest, std::shared_ptr<const ApiKeyRecord>>>;
  session::CopyOnWrite<Kept> kept_;
};

// The record a request body asks for, with a fresh key and the issue time:
// a text `name` (else "default") and the text elements of an array `scopes`.
// The reason instead when it asks for more than the limits above.
std::variant<ApiKeyRecord, std::string> issue_api_key_record(const nlohmann::json& body);

}  // namespace kelto::server::routes
