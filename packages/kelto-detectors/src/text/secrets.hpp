// Credentials in free text, recognised by their structure: a vendor's token
// format (prefix, alphabet, length, checksum), a PEM private key, a JSON web
// token, a URL or header carrying a password, or a secret-named assignment
// whose value is a literal that looks like a real credential.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::detectors::text {

struct SecretFound {
  std::string_view kind;     // a noun phrase without article: "AWS access key", "password"
  std::string_view article;  // "a" or "an", for "an AWS access key"
  std::size_t begin = 0;     // the credential's bytes in the text: the token itself, the
  std::size_t end = 0;       // whole PEM block, or only the value of an assignment
  std::string evidence;      // what may be shown, never the secret: "AKIA… (AWS access
                             // key, 20 characters)", "password=… (password, 12 characters)"
};

// Every credential in `text`, in order of position and not overlapping. Any
// bytes are accepted (invalid UTF-8, binary); nothing is allocated when
// nothing is found.
std::vector<SecretFound> find_secrets(std::string_view text);

// `text` with each credential that find_secrets reports replaced by
// "[REDACTED <kind>]".
std::string redact_secrets(std::string_view text);

}  // namespace kelto::detectors::text
