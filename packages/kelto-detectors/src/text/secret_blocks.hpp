// Credentials with a multi-part structure: PEM and PuTTY private keys, JSON
// web tokens.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "text/secret_candidate.hpp"

namespace kelto::detectors::text {

inline constexpr std::string_view kPemAnchor = "-----BEGIN ";
inline constexpr std::string_view kPuttyAnchor = "PuTTY-User-Key-File-";
inline constexpr std::string_view kJwtAnchor = "eyJ";

// A private key block whose "-----BEGIN " is at `at`, with its base64 body
// (a header alone, as documentation shows it, is no key). The block runs to
// its END line, or to the end of the body when the text was cut.
std::optional<SecretCandidate> match_pem(std::string_view text, std::size_t at);

// A PuTTY key file from its first line through its private lines.
std::optional<SecretCandidate> match_putty(std::string_view text, std::size_t at);

// Two or three base64url parts joined by dots, the first a JSON header that
// names an algorithm or a type.
std::optional<SecretCandidate> match_jwt(std::string_view text, std::size_t at);

}  // namespace kelto::detectors::text
