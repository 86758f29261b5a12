// Text forms of the intervention enumerations, one table each.
#include "kelto/sdk/intervention.hpp"

#include <array>

namespace kelto::sdk {
namespace {

// This table and the two below are indexed by the enumerator's value, so their order must follow
// the enumerations: value 2 gives "FullSandbox" here.
constexpr std::array<std::string_view, 3> kIsolationNames = {"ToolRestrict", "ContextRestrict",
                                                             "FullSandbox"};
constexpr std::array<std::string_view, 4> kLayerNames = {"Budget", "Snip", "Microcompact",
                                                         "Autocompact"};
constexpr std::array<std::string_view, 3> kDegradeNames = {"Mild", "Moderate", "Severe"};

// Sized by the variant: a list with too many entries does not compile, but one with too few
// compiles and leaves empty names at the end.
constexpr std::array<std::string_view, std::variant_size_v<InterventionAction>> kActionNames = {
#define KELTO_INTERVENTION(name, ...) #name,
#include "kelto/sdk/interventions.def"
#undef KELTO_INTERVENTION
};

}  // namespace

std::string_view level_name(IsolationLevel level) noexcept {
  return kIsolationNames[static_cast<std::size_t>(level)];
}

std::string_view layer_name(CompactionLayer layer) noexcept {
  return kLayerNames[static_cast<std::size_t>(layer)];
}

std::string_view level_name(DegradeLevel level) noexcept {
  return kDegradeNames[static_cast<std::size_t>(level)];
}

std::string_view action_name(const InterventionAction& action) noexcept {
  // index() is the position of the alternative held, so the list must keep the variant's order.
  return kActionNames[action.index()];
}

}  // namespace kelto::sdk
