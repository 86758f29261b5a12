// Whether a candidate value is a real credential or a stand-in for one:
// documentation placeholders, masks, template references, runs and words
// that no generator produces.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelto::detectors::text {

// Shannon entropy of the bytes, in bits per byte.
double entropy_bits(std::string_view value);

// A token body that documentation uses in place of a real one: "EXAMPLE",
// "xxx" runs, "your-key", "REDACTED", elisions. A body of a vendor's shape
// made of one repeated character or of a counting run is no placeholder: a
// scanner must flag it.
bool is_placeholder_body(std::string_view body);

// For a free-form value, which no format vouches for: a placeholder, a word
// such as "password" or "dummy", a reference to another value, made-up words
// ("a-fake-key"), one character over a third of it, or a value spelled
// almost whole by counting ("abcdefghijklmnop").
bool is_placeholder_token(std::string_view value);

// What an assigned value must be to count as a password: a literal of
// `min_length` characters or more, not a placeholder, not made only of
// placeholder words ("mypassword", "test123", "changeme"), not a name in
// snake case ("open_file"), with some variety of characters.
bool looks_like_password(std::string_view value, std::size_t min_length = 8);

// What an assigned value must be to count as a key or token: sixteen
// characters or more without spaces, mixing letters and digits or cases, of
// high entropy, and not a placeholder.
bool looks_like_token(std::string_view value);

// What an assigned value must be to count as a token where the text says it
// is one ("Authorization: Bearer …"): as looks_like_token, from twelve
// characters, with no long run of letters and digits asked for
// ("mF_9.B5f-4.1JqM").
bool looks_like_short_token(std::string_view value);

// A token as a generator makes it: looks_like_token, with a run of twenty
// letters and digits or the shape of a UUID (as Heroku and Snyk keys have),
// and no path or URL punctuation.
bool looks_generated(std::string_view value);

// Eight, four, four, four and twelve hex digits joined by dashes.
bool is_uuid(std::string_view value);

// A UUID whose version says it is made from a clock or a name, not drawn at
// random: an identifier, not a secret.
bool is_identifier_uuid(std::string_view value);

// A value that names another value instead of holding one: "$PASSWORD",
// "${...}", "{{ ... }}", "%s", "<password>", "[secret]", "os.environ[...]".
bool is_reference(std::string_view value);

}  // namespace kelto::detectors::text
