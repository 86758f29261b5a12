#pragma once

// What a model's tokens cost, by model family, for pricing live usage reports.
// Prices are the vendors' list prices per million tokens in US dollars, as
// published in 2025 (standard tier, no batch or long-context surcharges).

#include <string>
#include <string_view>

#include "kelto/sdk/text.hpp"

namespace kelto::observers {

struct ModelPrice {
  std::string_view marker;  // found in the lower-cased model name
  bool at_start;            // the marker must open the name (after any "vendor/")
  double input;
  double output;
  double cache_read;
  double cache_write;  // OpenAI and Google bill cache writes as plain input
};

// The first row whose marker the name holds gives the price, so the more
// specific markers come first ("gpt-4o-mini" before "gpt-4o"). The o-series
// markers are short enough to occur inside other names, hence at_start.
inline constexpr ModelPrice kModelPrices[] = {
    {"opus-4-5", false, 5.0, 25.0, 0.5, 6.25},
    {"opus-4-6", false, 5.0, 25.0, 0.5, 6.25},
    {"opus", false, 15.0, 75.0, 1.5, 18.75},
    {"sonnet", false, 3.0, 15.0, 0.3, 3.75},
    {"haiku-4", false, 1.0, 5.0, 0.1, 1.25},
    {"3-5-haiku", false, 0.8, 4.0, 0.08, 1.0},
    {"haiku", false, 0.25, 1.25, 0.03, 0.3},
    {"gpt-4o-mini", false, 0.15, 0.6, 0.075, 0.15},
    {"gpt-4o", false, 2.5, 10.0, 1.25, 2.5},
    {"gpt-4.1-nano", false, 0.1, 0.4, 0.025, 0.1},
    {"gpt-4.1-mini", false, 0.4, 1.6, 0.1, 0.4},
    {"gpt-4.1", false, 2.0, 8.0, 0.5, 2.0},
    {"gpt-5-mini", false, 0.25, 2.0, 0.025, 0.25},
    {"gpt-5", false, 1.25, 10.0, 0.125, 1.25},
    {"o4-mini", true, 1.1, 4.4, 0.275, 1.1},
    {"o3-mini", true, 1.1, 4.4, 0.55, 1.1},
    {"o3", true, 2.0, 8.0, 0.5, 2.0},
    {"o1", true, 15.0, 60.0, 7.5, 15.0},
    {"flash-lite", false, 0.1, 0.4, 0.025, 0.1},
    {"2.5-flash", false, 0.3, 2.5, 0.075, 0.3},
    {"flash", false, 0.1, 0.4, 0.025, 0.1},
    {"gemini", false, 1.25, 10.0, 0.31, 1.25},  // the Pro models
};

// Any other model is priced like the cost observer prices every model: a
// mid-tier model's rates.
inline constexpr ModelPrice kDefaultModelPrice = {"", false, 3.0, 15.0, 0.3, 3.75};

inline const ModelPrice& model_price(std::string_view model) {
  const std::string name = sdk::lower_for_matching(model);
  const std::string_view own = std::string_view(name).substr(name.rfind('/') + 1);
  for (const ModelPrice& row : kModelPrices) {
    if (row.at_start ? own.starts_with(row.marker) : name.find(row.marker) != std::string::npos) {
      return row;
    }
  }
  return kDefaultModelPrice;
}

}  // namespace kelto::observers
