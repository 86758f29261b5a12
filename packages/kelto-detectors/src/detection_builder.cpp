/*
 * Assembles the detections that detectors return and joins the pieces of their message texts.
 */
#include "detection_builder.hpp"

namespace kelto::detectors::detail {

harness::Detection make_detection(std::string_view agent_id, harness::DetectionKind kind,
                                  std::string message, std::string evidence,
                                  std::span<const std::string_view> strategies, double confidence,
                                  harness::Severity severity) {
  // Designated initializers must follow the declaration order of the struct's members, so a
  // reordering there has to be repeated here.
  harness::Detection detection{
      .agent_id = std::string(agent_id),
      .message = std::move(message),
      .suggested_strategies = {},
      .evidence = std::move(evidence),
      .kind = std::move(kind),
      .id = sdk::Uuid::random(),
      .confidence = confidence,
      .severity = severity,
      .advice = {},
  };
  detection.suggested_strategies.reserve(strategies.size());
  // Each name is copied into an owned string, so the detection does not depend on the caller's
  // array.
  for (std::string_view name : strategies) detection.suggested_strategies.emplace_back(name);
  return detection;
}

std::string concat(std::initializer_list<std::string_view> pieces) {
  // Sizes are summed first so that the appends never regrow the text: "Gap detected: " and "x"
  // reserve 14 + 1 = 15.
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

}  // namespace kelto::detectors::detail
