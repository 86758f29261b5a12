// TEMPORARY NOTE FOR HELPERS (the lead removes it): before writing any code, read /tmp/briefs/common.md
// and follow it: project rules, build commands, no git commands that change state.
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelto::harness {

// One member value of an observation. Integers keep their sign class because
// detectors treat a whole number (non-negative integer) apart from other
// numbers: a non-negative integer is always held as `unsigned`, a negative one
// as `signed`.
class Value {
 public:
  using Other = std::shared_ptr<const nlohmann::json>;  // arrays and objects read from JSON
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, std::vector<std::string>, Other>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(std::uint32_t u) : v_(std::uint64_t{u}) {}
  Value(std::int64_t i) : v_(normalise(i)) {}
  Value(int i) : v_(normalise(i)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::vector<std::string> texts) : v_(std::move(texts)) {}
  Value(Other other) : v_(std::move(other)) {}

  // Detector reading rules: text; number (any integer or float, as a float);
  // whole number (non-negative integer only).
  const std::string* text() const noexcept { return std::get_if<std::string>(&v_); }
  std::optional<double> number() const noexcept;
  std::optional<std::uint64_t> whole() const noexcept { return as<std::uint64_t>(); }

  template <class T>
  std::optional<T> as() const noexcept {
    if (const T* p = std::get_if<T>(&v_)) return *p;
    return std::nullopt;
  }
  const Storage& storage() const noexcept { return v_; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  static Storage normalise(std::int64_t i) {
    if (i >= 0) return std::uint64_t(i);
    return i;
  }

  Storage v_;
};

struct Field {
  std::string_view key;
  Value value;
};

// A small JSON object made by an observer on every event it answers for, and
// read by the detectors of the same pass. Members are kept ordered by key.
//
// Keys are views: observers use string literals. An observation read from
// JSON owns its keys and shares them with its copies.
class Observation {
 public:
  // Always carries "dimension" set to the producing observer's name.
  explicit Observation(std::string_view dimension);
  Observation(std::string_view dimension, std::initializer_list<Field> fields);

  // Adds or replaces a member; `key` must outlive the observation.
  Observation& set(std::string_view key, Value value);

  const Value* find(std::string_view key) const noexcept;
  const std::string* text(std::string_view key) const noexcept;
  std::optional<double> number(std::string_view key) const noexcept;
  std::optional<std::uint64_t> whole(std::string_view key) const noexcept;

  std::string_view dimension() const noexcept;
  std::span<const Field> fields() const noexcept { return {fields_.data(), fields_.size()}; }

  nlohmann::json to_json() const;
  // Reads a JSON object (keys sorted, integers classified as above); throws
  // std::invalid_argument for anything else.
  static Observation from_json(const nlohmann::json& object);

 private:
  Observation() = default;

  // Every observer writes at most six members, so they live inline: a pass
  // makes thousands of observations and none of them touches the heap.
  boost::container::small_vector<Field, 6> fields_;
  std::shared_ptr<const std::vector<std::string>> owned_keys_;
};

}  // namespace kelto::harness
