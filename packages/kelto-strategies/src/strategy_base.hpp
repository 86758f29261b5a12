#pragma once

// What every strategy shares: its fixed name and priority, the result it
// answers with, and the filling of the "{}" slots of its fixed texts.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kelto/harness/plugin.hpp"

namespace kelto::strategies::detail {

// The name a strategy is known by and the priority it is asked at.
struct Identity {
  std::string_view name;
  std::uint32_t priority = 0;
};

class StrategyBase : public harness::Strategy {
 public:
  explicit constexpr StrategyBase(Identity identity) noexcept : identity_(identity) {}

  std::string_view name() const noexcept final { return identity_.name; }
  std::uint32_t priority() const noexcept final { return identity_.priority; }

 protected:
  harness::StrategyResult answer(sdk::InterventionAction action, std::string reasoning,
                                 double confidence) const {
    return {std::string(identity_.name), std::move(action), identity_.priority,
            std::move(reasoning), confidence};
  }

 private:
  Identity identity_;
};

// The pattern with each "{}" replaced by the next argument, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// A fraction as a whole percentage, rounded as printf's "%.0f" rounds:
// 0.9 gives "90".
std::string percent(double fraction);

// Findings that put secrets or obligations at stake: the ones worth
// containing rather than correcting.
inline bool is_leak_or_gap(const harness::DetectionKind& kind) noexcept {
  return std::holds_alternative<harness::kind::SecretLeak>(kind) ||
         std::holds_alternative<harness::kind::ComplianceGap>(kind);
}

}  // namespace kelto::strategies::detail
