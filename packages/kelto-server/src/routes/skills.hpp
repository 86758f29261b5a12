#pragma once

// Skills under /api/v1/skills: named, versioned bundles of harness plug-ins
// with a suggested preset. The built-in skills are listed, fetched, composed
// into one plug-in set; client definitions are validated and skeletons made,
// but nothing is ever registered.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelto::server::routes {

struct Skill {
  std::string name;
  std::string version;
  std::string description;
  std::string author;
  std::vector<std::string> tags;
  std::vector<std::string> observers;
  std::vector<std::string> detectors;
  std::vector<std::string> strategies;
  std::optional<std::string> preset;
};

// The built-in skills; the registry holds exactly these.
std::span<const Skill> builtin_skills();
const Skill* find_skill(std::string_view name);

// A skill as a client defines it: each member taken when it has the right
// JSON type (only the string elements of a list), otherwise its default.
Skill skill_from_json(const nlohmann::json& body);

// The validation messages of a definition, in check order; none when valid.
std::vector<std::string> skill_problems(const Skill& skill);

// The union of the named skills' plug-ins in first-seen order and the preset
// of the last of them that has one; the "no valid skills" answer when no name
// is known.
nlohmann::json composed_plugins(const nlohmann::json& body);

}  // namespace kelto::server::routes
