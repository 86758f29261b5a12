#pragma once

#include <span>
#include <string>
#include <string_view>

#include "kelto/harness/plugin.hpp"

namespace kelto::detectors {

// make_<name>(): a fresh member built as every preset builds it.
#define KELTO_DETECTOR(name, ...) harness::DetectorPtr make_##name();
#include "kelto/harness/detectors.def"
#undef KELTO_DETECTOR

struct HallucinationParams {
  std::string project_root = ".";  // what make_hallucination() uses
};
harness::DetectorPtr make_hallucination(const HallucinationParams& params);

// A fresh detector built with the default parameters, or nullptr for an
// unknown name.
harness::DetectorPtr make_detector(std::string_view name);

// The text with every credential a live session's secret_leak recognises
// replaced by "[REDACTED <what it is>]": a key or token up to its end, a
// private key block up to its END line, a password's value.
std::string redact_secrets(std::string_view text);

// Every member's name, in listing order.
std::span<const std::string_view> detector_names() noexcept;

}  // namespace kelto::detectors
