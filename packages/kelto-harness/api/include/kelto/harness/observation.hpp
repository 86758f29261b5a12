#pragma once

#include <boost/container/small_vector.hpp>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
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

// A key's length and first seven bytes in one word. The length saturates at
// 255 rather than wrapping, so no long key shares a tag with a short one. Equal
// keys have equal tags, and keys of up to seven bytes are equal exactly when
// their tags are, so looking a key up among others almost never compares text.
constexpr std::uint64_t key_tag(std::string_view key) noexcept {
  std::uint64_t tag = key.size() < 0xFF ? key.size() : 0xFF;
  for (std::size_t i = 0; i < 7 && i < key.size(); ++i) {
    tag |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * (i + 1));
  }
  return tag;
}

// One bit per key, chosen by its tag: an observation ORs the bits of its keys
// into a mask, so most lookups of a key it lacks end at one AND.
constexpr std::uint64_t key_bit(std::uint64_t tag) noexcept {
  return std::uint64_t{1} << ((tag * 0x9E3779B97F4A7C15ull) >> 58);
}

struct Field {
  std::string_view key;
  Value value;
  std::uint64_t tag = 0;  // key_tag(key), filled in by Observation

  [[gnu::always_inline]] bool has_key(std::string_view other,
                                      std::uint64_t other_tag) const noexcept {
    return tag == other_tag && (other.size() <= 7 || key == other);
  }
};

// A small JSON object made by an observer on every event it answers for, and
// read by the detectors of the same pass. Members are kept ordered by key.
//
// Copies share their members until one of them changes (copy on write): an
// observer keeps its last answer and hands out copies, and a pass makes
// thousands of them. The sharing is not thread-safe; observations stay within
// the run that made them.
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
  // Removes a member, if present ("dimension" included).
  Observation& erase(std::string_view key);

  [[gnu::always_inline]] const Value* find(std::string_view key) const noexcept {
    const std::uint64_t tag = key_tag(key);  // folded to a constant for literal keys
    if ((data_->key_mask & key_bit(tag)) == 0) return nullptr;
    for (const Field& field : data_->fields) {
      if (field.has_key(key, tag)) return &field.value;
    }
    return nullptr;
  }
  const std::string* text(std::string_view key) const noexcept;
  std::optional<double> number(std::string_view key) const noexcept;
  std::optional<std::uint64_t> whole(std::string_view key) const noexcept;

  // True when the observation may hold a key whose key_bit is in `bits`;
  // false means it holds none of them.
  bool may_hold(std::uint64_t bits) const noexcept { return (data_->key_mask & bits) != 0; }

  std::string_view dimension() const noexcept;
  std::span<const Field> fields() const noexcept {
    return {data_->fields.data(), data_->fields.size()};
  }

  nlohmann::json to_json() const;
  // Reads a JSON object (keys sorted, integers classified as above); throws
  // std::invalid_argument for anything else.
  static Observation from_json(const nlohmann::json& object);

 private:
  struct Data : boost::intrusive_ref_counter<Data, boost::thread_unsafe_counter> {
    // A copy starts with a count of its own (the base's copy resets it).
    // Every observer writes at most six members, so they live inline.
    boost::container::small_vector<Field, 6> fields;
    std::uint64_t key_mask = 0;  // key_bit of every key
    std::shared_ptr<const std::vector<std::string>> owned_keys;

    // Passes make and drop observations by the thousand; recycling their
    // blocks keeps the allocator out of the loop.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
  };

  Observation() : data_(new Data) {}
  Data& writable();

  boost::intrusive_ptr<Data> data_;
};

}  // namespace kelto::harness
