/*
 * Holds an observation as a sorted list of keyed values in a counted data block, which is copied
 * before a write if somebody else holds it too. Each field carries a tag of its key, and the block
 * a mask of the tags' bits that can rule a key out without a search. Keys are views: from_json()
 * stores their texts in the block, while set() leaves them with its caller. Freed blocks wait in a
 * per-thread list for the next allocation.
 */
#include "kelto/harness/observation.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kelto::harness {
namespace {

constexpr std::string_view kDimension = "dimension";

Value value_from_json(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::null: return nullptr;
    case nlohmann::json::value_t::boolean: return json.get<bool>();
    case nlohmann::json::value_t::number_unsigned: return json.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: return json.get<std::int64_t>();
    case nlohmann::json::value_t::number_float: return json.get<double>();
    case nlohmann::json::value_t::string: return json.get<std::string>();
    // Arrays and objects land here: one immutable JSON tree, shared by the copies of the value.
    default: return std::make_shared<const nlohmann::json>(json);
  }
}

nlohmann::json value_to_json(const Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Value::Other>) {
          return v ? *v : nlohmann::json();
        } else {
          return nlohmann::json(v);
        }
      },
      value.storage());
}

}  // namespace

std::optional<double> Value::number() const noexcept {
  // NaN and the infinities have no JSON form: read like any other non-number.
  if (const auto* d = std::get_if<double>(&v_)) {
    return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
  }
  // Whole numbers above 2^53 may be rounded here: 9007199254740993 reads as 9007199254740992.
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return std::nullopt;
}

bool operator==(const Value& a, const Value& b) {
  // The held type counts: an unsigned 5 differs from a signed 5, and both differ from 5.0.
  if (a.v_.index() != b.v_.index()) return false;
  if (const auto* other = std::get_if<Value::Other>(&a.v_)) {
    const auto& mine = *other;
    const auto& theirs = std::get<Value::Other>(b.v_);
    // Two empty pointers are equal, an empty and a filled one are not; two filled ones are
    // compared by content below.
    if (!mine || !theirs) return mine == theirs;
    return *mine == *theirs;
  }
  return a.v_ == b.v_;
}

Observation::Observation(std::string_view dimension) : Observation() {
  data_->fields.push_back({kDimension, Value(dimension), key_tag(kDimension)});
  data_->key_mask = key_bit(key_tag(kDimension));
}

Observation::Observation(std::string_view dimension, std::initializer_list<Field> fields)
    : Observation(dimension) {
  // Going through set() sorts the fields and lets a later duplicate win, even over the dimension
  // stored above.
  for (const Field& field : fields) set(field.key, field.value);
}

namespace {

// Blocks of freed observation data, per thread, up to a bound.
struct FreeBlocks {
  static constexpr std::size_t kMaxKept = 4096;

  ~FreeBlocks();

  std::vector<void*> blocks;
};

// Trivially destructible, so it can still be read while the thread's other
// thread-locals are being destroyed: blocks freed after that go straight back.
thread_local bool free_blocks_gone = false;
thread_local FreeBlocks free_blocks;

FreeBlocks::~FreeBlocks() {
  // The flag goes up first, so that a block freed from here on is not pushed onto the dying list.
  free_blocks_gone = true;
  for (void* block : blocks) ::operator delete(block);
}

}  // namespace

void* Observation::Data::operator new(std::size_t size) {
  // Only blocks of exactly this size are pooled, so whichever one is taken fits.
  if (size == sizeof(Data) && !free_blocks_gone && !free_blocks.blocks.empty()) {
    void* block = free_blocks.blocks.back();
    free_blocks.blocks.pop_back();
    return block;
  }
  return ::operator new(size);
}

void Observation::Data::operator delete(void* block, std::size_t size) noexcept {
  if (size == sizeof(Data) && !free_blocks_gone &&
      free_blocks.blocks.size() < FreeBlocks::kMaxKept) {
    try {
      free_blocks.blocks.push_back(block);
      return;
    } catch (...) {
      // no room to keep it: give it back
    }
  }
  ::operator delete(block);
}

Observation::Data& Observation::writable() {
  // References into the old block do not see later writes, so callers take theirs from the result.
  if (data_->use_count() > 1) data_ = new Data(*data_);
  return *data_;
}

Observation& Observation::set(std::string_view key, Value value) {
  auto& fields = writable().fields;
  const std::uint64_t tag = key_tag(key);
  // Observers rewrite the same few keys over and over.
  for (Field& field : fields) {
    if (field.has_key(key, tag)) {
      field.value = std::move(value);
      return *this;
    }
  }
  // The fields must stay in ascending key order for this search: with "a" and "c" held, "b" goes
  // between them.
  auto at = std::lower_bound(fields.begin(), fields.end(), key,
                             [](const Field& f, std::string_view k) { return f.key < k; });
  // The key's text is not copied here and has to outlive the observation.
  fields.insert(at, Field{key, std::move(value), tag});
  data_->key_mask |= key_bit(tag);
  return *this;
}

Observation& Observation::erase(std::string_view key) {
  const std::uint64_t tag = key_tag(key);
  // A clear bit proves the key absent; a set one may come from another key, hence the search that
  // follows. Both checks run before writable(), so a miss never copies a shared block.
  if ((data_->key_mask & key_bit(tag)) == 0) return *this;
  const auto held = [&](const Field& field) { return field.has_key(key, tag); };
  if (std::none_of(data_->fields.begin(), data_->fields.end(), held)) return *this;
  Data& data = writable();
  data.fields.erase(std::remove_if(data.fields.begin(), data.fields.end(), held),
                    data.fields.end());
  // The bit cannot simply be cleared, as a remaining key may share it; the mask is rebuilt from
  // what is left.
  data.key_mask = 0;
  for (const Field& field : data.fields) data.key_mask |= key_bit(field.tag);
  return *this;
}

const std::string* Observation::text(std::string_view key) const noexcept {
  const Value* value = find(key);
  return value ? value->text() : nullptr;
}

std::optional<double> Observation::number(std::string_view key) const noexcept {
  const Value* value = find(key);
  return value ? value->number() : std::nullopt;
}

std::optional<std::uint64_t> Observation::whole(std::string_view key) const noexcept {
  const Value* value = find(key);
  return value ? value->whole() : std::nullopt;
}

std::string_view Observation::dimension() const noexcept {
  const std::string* name = text(kDimension);
  return name ? std::string_view(*name) : std::string_view();
}

nlohmann::json Observation::to_json() const {
  nlohmann::json object = nlohmann::json::object();
  for (const Field& field : fields()) object[std::string(field.key)] = value_to_json(field.value);
  return object;
}

Observation Observation::from_json(const nlohmann::json& object) {
  if (!object.is_object()) throw std::invalid_argument("an observation is a JSON object");
  // The key texts are complete before a view of them is taken, since a growing vector would move
  // them. The JSON object iterates in key order, so the fields come out sorted as set() needs
  // them.
  auto keys = std::make_shared<std::vector<std::string>>();
  keys->reserve(object.size());
  for (const auto& item : object.items()) keys->push_back(item.key());

  Observation observation;
  Data& data = *observation.data_;
  data.fields.reserve(keys->size());
  std::size_t i = 0;
  for (const auto& item : object.items()) {
    const std::string& key = (*keys)[i++];
    data.fields.push_back(Field{key, value_from_json(item.value()), key_tag(key)});
    data.key_mask |= key_bit(key_tag(key));
  }
  data.owned_keys = std::move(keys);
  return observation;
}

}  // namespace kelto::harness
