#pragma once

// A growing multiset of numbers that answers one rank (for example the median)
// after every insertion, in O(log d) time and O(d) memory, d being the number
// of distinct values. The harness re-delivers the same events on every pass,
// so durations repeat endlessly: a run of 100,000 turns delivers tens of
// millions of them, while real durations take a few thousand distinct values.

#include <cstdint>
#include <map>

namespace kelto::observers {

class DurationCounts {
 public:
  using Counts = std::map<double, std::uint64_t>;

  // Adds one value; returns where it went.
  Counts::iterator insert(double value) {
    ++size_;
    auto at = counts_.try_emplace(value, 0).first;
    ++at->second;
    return at;
  }

  std::uint64_t size() const noexcept { return size_; }
  Counts& counts() noexcept { return counts_; }

 private:
  Counts counts_;
  std::uint64_t size_ = 0;
};

// Follows the element at one rank of a DurationCounts. The rank moves by at
// most one per insertion, so the cursor only ever steps to a neighbour.
class RankCursor {
 public:
  // Call after each insertion with the value's place and the rank wanted now
  // (0-based, below the new size).
  double update(DurationCounts& values, DurationCounts::Counts::iterator inserted,
                std::uint64_t rank) {
    if (values.size() == 1) {
      at_ = values.counts().begin();
      offset_ = 0;
      rank_ = 0;
    } else if (inserted->first < at_->first) {
      ++rank_;  // a smaller value now comes before the element followed
    }
    // An equal value joins the end of its run of equals, after the cursor.
    while (rank_ < rank) step_forward();
    while (rank_ > rank) step_back();
    return at_->first;
  }

 private:
  void step_forward() {
    if (++offset_ == at_->second) {
      ++at_;
      offset_ = 0;
    }
    ++rank_;
  }

  void step_back() {
    if (offset_ == 0) {
      --at_;
      offset_ = at_->second - 1;
    } else {
      --offset_;
    }
    --rank_;
  }

  DurationCounts::Counts::iterator at_;
  std::uint64_t offset_ = 0;  // position within the run of equal values
  std::uint64_t rank_ = 0;
};

}  // namespace kelto::observers
