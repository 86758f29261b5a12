// Credentials known by where they stand rather than by their shape: the value
// of a secret-named key ("password=…", "api_key: …", "--token …",
// "Authorization: Bearer …"), the password of a URL, of a basic-auth header,
// of curl's --user.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "text/secret_candidate.hpp"

namespace kelto::detectors::text {

// Parts of the names a secret is given ("DB_PASSWORD", "apiKey", "Secret"),
// in the cases names are written in. A key name holding one is judged whole.
inline constexpr std::string_view kNameAnchors[] = {
    "pass",       "PASS",       "Pass",  "pwd",   "PWD",   "Pwd", "secret", "SECRET",
    "Secret",     "token",      "TOKEN", "Token", "key",   "KEY", "Key",    "credential",
    "CREDENTIAL", "Credential", "auth",  "AUTH",  "Auth",  "_pw", "_PW",    "-pw",
    "_pat",       "_PAT",       "login", "LOGIN", "Login",
};
inline constexpr std::string_view kUrlAnchor = "://";
inline constexpr std::string_view kBasicAnchors[] = {"Basic ", "basic "};
inline constexpr std::string_view kUserOptionAnchors[] = {"-u ", "--user"};
inline constexpr std::string_view kPasswordOptionAnchor = "-p ";
inline constexpr std::string_view kBundlerAnchor = "BUNDLE_";

// The last key name judged, so that a name holding two anchors
// ("secret_key") is judged once.
struct AssignmentScan {
  std::size_t judged_name = static_cast<std::size_t>(-1);
};

// The value assigned to the key name around the anchor at `at`.
std::optional<SecretCandidate> match_assignment(std::string_view text, std::size_t at,
                                                AssignmentScan& scan);

// The password of "scheme://user:password@host", `at` being the "://".
std::optional<SecretCandidate> match_url_credentials(std::string_view text, std::size_t at);

// "Basic <base64 of user:password>".
std::optional<SecretCandidate> match_basic_auth(std::string_view text, std::size_t at);

// "-u user:password", "--user user:password".
std::optional<SecretCandidate> match_user_option(std::string_view text, std::size_t at);

// "-p password" on a command line that names a user before it ("docker
// login -u admin -p …"): elsewhere -p is a port, a path or a flag.
std::optional<SecretCandidate> match_password_option(std::string_view text, std::size_t at);

// Bundler's credentials for a gem source, set in the environment or its
// config under the host's name: "BUNDLE_GEMS__EXAMPLE__COM=user:password"
// (dots written "__"), or a token alone.
std::optional<SecretCandidate> match_bundler_credentials(std::string_view text, std::size_t at);

}  // namespace kelto::detectors::text
