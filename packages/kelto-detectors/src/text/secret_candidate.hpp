// One credential a matcher found, before overlaps between matchers are settled.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelto::detectors::text {

struct SecretCandidate {
  std::size_t begin = 0;  // the secret's bytes, which redaction replaces
  std::size_t end = 0;
  std::string_view kind;
  std::string_view article;
  std::string_view shown;        // public text evidence shows before "…": a prefix, a header
  std::string_view shown_after;  // public text shown after it: a URL's "@host"
  std::string_view name;         // the key an assignment gives the secret, if any
  int priority = 0;              // of overlapping candidates the higher wins, then the longer
};

// How sure the kind of a match is: a vendor format or block says what the
// secret is; a URL or header says where it is; a name says what it might be.
inline constexpr int kPriorityFormat = 3;
inline constexpr int kPriorityCarrier = 2;
inline constexpr int kPriorityAssignment = 1;

}  // namespace kelto::detectors::text
