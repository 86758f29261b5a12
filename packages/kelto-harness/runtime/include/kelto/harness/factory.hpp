#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kelto/harness/harness.hpp"
#include "kelto/sdk/framework.hpp"

namespace kelto::harness {

// The presets, in listing order.
enum class Preset : std::uint8_t {
#define KELTO_PRESET(id, name) id,
#include "kelto/harness/presets.def"
};

// One preset per agent framework.
inline constexpr std::size_t kPresetCount = sdk::kFrameworkCount;

// The canonical text: "solo", "openai-swarm", ...
std::string_view preset_name(Preset preset) noexcept;

// Another spelling that selects a preset.
struct PresetAlias {
  std::string_view text;
  Preset preset;
};

// Lower-cases the text and matches it against the canonical preset names,
// then against `aliases`; anything else is solo. Nothing is trimmed.
Preset match_preset(std::string_view text, std::span<const PresetAlias> aliases);

// Lower-cases the text and matches the preset names and their short aliases
// ("crew", "sk", "q", ...). Anything else, including the empty text and names
// with surrounding spaces, is solo. Never fails.
Preset parse_preset(std::string_view text);

// Lower-cases the text and matches the preset names and the other spellings
// of their frameworks ("crew_ai", "llama-index", ...), not the short aliases.
// Anything else is solo.
Preset parse_framework_preset(std::string_view text);

// The plug-in names a preset selects, in table order.
std::span<const std::string_view> preset_observers(Preset preset) noexcept;
std::span<const std::string_view> preset_detectors(Preset preset) noexcept;
std::span<const std::string_view> preset_strategies(Preset preset) noexcept;

// A harness of fresh plug-ins (zeroed counters, empty histories) for the preset.
std::shared_ptr<const Harness> build_harness(Preset preset);

// Plug-ins added around a preset's own.
struct HarnessExtras {
  std::vector<ObserverPtr> first_observers;  // before the preset's
  std::vector<ObserverPtr> last_observers;   // after them
  std::vector<DetectorPtr> detectors;        // after the preset's; a name it has replaces its own
  std::vector<std::string_view> left_out;    // the preset's detectors judged elsewhere
};

std::shared_ptr<const Harness> build_harness(Preset preset, HarnessExtras extras);

}  // namespace kelto::harness
