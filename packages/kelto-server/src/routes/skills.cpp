/*
 * Answers the skill endpoints from a fixed table of built-in skills and from what a request body
 * declares. Listing, fetching and composing read the table, the last two through find_skill.
 * Validation turns the body into a Skill and collects its problems, while scaffolding fills a new
 * Skill with placeholders. Nothing is stored between requests, so a scaffolded or validated skill
 * does not become one that can be fetched or composed.
 */
#include "routes/skills.hpp"

#include <algorithm>
#include <utility>

#include "http/readers.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// The scaffold's placeholder description; a definition still carrying it has
// not been filled in.
constexpr std::string_view kPlaceholder = "TODO";

// The conversion cannot fail on a mistyped element, because string_elements has already dropped
// everything that is not a string.
std::vector<std::string> strings_of(const json& body, std::string_view key) {
  return string_elements(body, key).get<std::vector<std::string>>();
}

// The skill view: every member, the preset as text or null.
json skill_view(const Skill& skill) {
  return {{"author", skill.author},         {"description", skill.description},
          {"detectors", skill.detectors},   {"name", skill.name},
          {"observers", skill.observers},   {"preset", skill.preset ? json(*skill.preset) : json()},
          {"strategies", skill.strategies}, {"tags", skill.tags},
          {"version", skill.version}};
}

// Appends the names not yet present, keeping the order in which they first appeared. Since `into`
// is searched again for each name, repeats within `names` are dropped too. The search is linear,
// which suits lists of a few entries.
void append_new(std::vector<std::string>& into, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (std::ranges::find(into, name) == into.end()) into.push_back(name);
  }
}

}  // namespace

std::span<const Skill> builtin_skills() {
  // Built once, on the first call, and kept until the program ends. The spans returned here and
  // the pointers from find_skill rely on that: the vector must not become a plain local or be
  // changed later.
  static const std::vector<Skill> skills = {
      {"security-first",
       "1.0.0",
       "Maximum security posture",
       "tarnworks",
       {"security", "production"},
       {"security", "compliance"},
       {"secret_leak", "prompt_injection"},
       {"circuit_break", "isolate", "quarantine"},
       "solo"},
      {"cost-optimizer",
       "1.0.0",
       "Minimum cost configuration",
       "tarnworks",
       {"cost", "dev"},
       {"token", "cost"},
       {"cost_anomaly", "model_mismatch"},
       {"degrade", "escalate"},
       "solo"},
      {"accuracy-max",
       "1.0.0",
       "Maximum accuracy with adversarial verification",
       "tarnworks",
       {"quality"},
       {"accuracy", "context_quality"},
       {"accuracy_risk", "hallucination", "variety_collapse"},
       {"diversify", "nudge", "replace"},
       "solo"},
  };
  return skills;
}

// Matches the exact name, case included. The pointer leads into the static table, not into the
// local span, so it stays valid after the return; it is null when no skill has that name.
const Skill* find_skill(std::string_view name) {
  const auto skills = builtin_skills();
  const auto found = std::ranges::find(skills, name, &Skill::name);
  return found != skills.end() ? &*found : nullptr;
}

// Never refuses a body: a missing or mistyped member takes its default, so `{"name": 5}` gives a
// skill named "unnamed" with version "0.1.0". Judging the result is left to skill_problems.
Skill skill_from_json(const json& body) {
  Skill skill;
  skill.name = string_member(body, "name", "unnamed");
  skill.version = string_member(body, "version", "0.1.0");
  skill.description = string_member(body, "description");
  skill.author = string_member(body, "author");
  skill.tags = strings_of(body, "tags");
  skill.observers = strings_of(body, "observers");
  skill.detectors = strings_of(body, "detectors");
  skill.strategies = strings_of(body, "strategies");
  // find returns end() for a value that is no object, so this needs no type check of its own. A
  // preset that is not a string is left unset.
  if (const auto preset = body.find("preset"); preset != body.end() && preset->is_string()) {
    skill.preset = preset->get<std::string>();
  }
  return skill;
}

std::vector<std::string> skill_problems(const Skill& skill) {
  std::vector<std::string> problems;
  // One of the two is enough; a skill with strategies alone is still reported.
  if (skill.observers.empty() && skill.detectors.empty()) {
    problems.emplace_back("Skill must specify at least one observer or detector");
  }
  // Only the scaffold's exact placeholder is caught, so a scaffold sent back unedited is reported
  // here.
  if (skill.description == kPlaceholder) problems.emplace_back("Description is required");
  return problems;
}

// Merges the named built-in skills in the order of the request. Naming the same skill twice
// changes nothing, because append_new skips what is already there.
json composed_plugins(const json& body) {
  std::vector<std::string> observers;
  std::vector<std::string> detectors;
  std::vector<std::string> strategies;
  std::optional<std::string> preset;
  bool found_any = false;
  for (const auto& name : string_elements(body, "skills")) {
    const auto* skill = find_skill(name.get_ref<const std::string&>());
    // Unknown names are passed over silently; only when none of them matches does the answer
    // become an error.
    if (skill == nullptr) continue;
    found_any = true;
    append_new(observers, skill->observers);
    append_new(detectors, skill->detectors);
    append_new(strategies, skill->strategies);
    // The last named skill that has a preset decides it, so here, unlike in the merged lists, the
    // order of names can matter.
    if (skill->preset) preset = skill->preset;
  }
  if (!found_any) return {{"error", "no valid skills found"}};
  return {{"detectors", std::move(detectors)},
          {"observers", std::move(observers)},
          {"preset", preset ? json(std::move(*preset)) : json()},
          {"strategies", std::move(strategies)}};
}

http::HandlerResult list_skills(App& /*app*/, const http::Request& /*request*/) {
  // The table never changes, so the answer is built on the first request and copied for each one
  // after.
  static const json answer = [] {
    auto views = json::array();
    for (const auto& skill : builtin_skills()) views.push_back(skill_view(skill));
    return json{{"skills", std::move(views)}, {"total", builtin_skills().size()}};
  }();
  return answer;
}

http::HandlerResult get_skill(App& /*app*/, const http::Request& request) {
  auto name = path_segment(request, "name");
  const auto* skill = find_skill(name);
  if (skill == nullptr) return json{{"error", "skill not found"}, {"name", std::move(name)}};
  auto view = skill_view(*skill);
  // The list shows the preset, while the answer for a single skill leaves it out.
  view.erase("preset");
  return view;
}

http::HandlerResult compose_skills(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](const json& body) { return composed_plugins(body); });
}

http::HandlerResult validate_skill(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](const json& body) {
    auto problems = skill_problems(skill_from_json(body));
    // Taken before the problems are moved into the answer; afterwards the vector could no longer
    // be relied on to tell.
    const bool valid = problems.empty();
    return json{{"errors", std::move(problems)}, {"valid", valid}};
  });
}

http::HandlerResult scaffold_skill(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](const json& body) {
    Skill skill;
    // The name is the only member read from the body. Its default differs from the "unnamed" that
    // skill_from_json uses.
    skill.name = string_member(body, "name", "my-skill");
    skill.version = "0.1.0";
    skill.description = kPlaceholder;
    skill.author = kPlaceholder;
    // The author is filled in but not shown, nor the preset it lacks.
    auto view = skill_view(skill);
    view.erase("author");
    view.erase("preset");
    return view;
  });
}

}  // namespace kelto::server::routes
