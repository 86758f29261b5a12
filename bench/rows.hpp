#pragma once

// Summary rows for bench/run's closing table. A benchmark prints its own
// figures as it goes; when KELTO_BENCH_ROWS names a file, it also appends one
// JSON object per headline figure there (see bench/rows.py for the columns).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace kelto::bench {

struct Row {
  Row(std::string figure_, std::string kelto_)
      : figure(std::move(figure_)), kelto(std::move(kelto_)) {}

  // The figure's target, and whether this run met it.
  Row& aiming_at(std::string target_, bool met) {
    target = std::move(target_);
    verdict = met ? "met" : "not met";
    return *this;
  }

  std::string figure;
  std::string kelto;
  std::string peer = "-";
  std::string ratio = "-";
  std::string target = "-";
  std::string verdict;  // "met", "not met", or empty when there is no target
};

inline void add_row(const Row& row) {
  const char* path = std::getenv("KELTO_BENCH_ROWS");
  if (path == nullptr || *path == '\0') return;
  std::ofstream out(path, std::ios::app);
  out << nlohmann::json{{"figure", row.figure}, {"kelto", row.kelto},   {"peer", row.peer},
                        {"ratio", row.ratio},   {"target", row.target}, {"verdict", row.verdict}}
             .dump()
      << '\n';
  if (!out) std::fprintf(stderr, "could not append a summary row to %s\n", path);
}

inline std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace kelto::bench
