/*
 * Stores an observation as a list of key and value fields kept in key order, and converts it to
 * and from JSON. Writes go through a binary search that keeps one value per key, while reads scan
 * the list and then ask the value for the wanted type, giving null or nullopt when the key is
 * absent. Field keys are views, so their text must outlive the observation; one built from JSON
 * holds its own key strings for that reason.
 */
#include "kelto/harness/observation.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kelto::harness {
namespace {

constexpr std::string_view kDimension = "dimension";

Value value_from_json(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::null: return nullptr;
    case nlohmann::json::value_t::boolean: return json.get<bool>();
    // Parsed non-negative integers arrive as unsigned and negative ones as signed, so 5 and -5 end
    // up in different alternatives.
    case nlohmann::json::value_t::number_unsigned: return json.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: return json.get<std::int64_t>();
    case nlohmann::json::value_t::number_float: return json.get<double>();
    case nlohmann::json::value_t::string: return json.get<std::string>();
    // Arrays and objects are kept whole behind a shared pointer, so copying such a value does not
    // copy the JSON tree.
    default: return std::make_shared<const nlohmann::json>(json);
  }
}

nlohmann::json value_to_json(const Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Value::Other>) {
          // A null pointer is written as JSON null instead of being dereferenced.
          return v ? *v : nlohmann::json();
        } else {
          return nlohmann::json(v);
        }
      },
      value.storage());
}

}  // namespace

std::optional<double> Value::number() const noexcept {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  // Integers beyond 2^53 may be rounded by this conversion.
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return std::nullopt;
}

bool operator==(const Value& a, const Value& b) {
  // Values of different stored types are never equal, so an unsigned 1 differs from a double 1.0.
  if (a.v_.index() != b.v_.index()) return false;
  if (const auto* other = std::get_if<Value::Other>(&a.v_)) {
    const auto& mine = *other;
    const auto& theirs = std::get<Value::Other>(b.v_);
    // With a pointer missing on either side, only two nulls are equal; otherwise the JSON contents
    // are compared, not the addresses.
    if (!mine || !theirs) return mine == theirs;
    return *mine == *theirs;
  }
  return a.v_ == b.v_;
}

Observation::Observation(std::string_view dimension) {
  fields_.push_back({kDimension, Value(dimension)});
}

Observation::Observation(std::string_view dimension, std::initializer_list<Field> fields) {
  fields_.reserve(fields.size() + 1);
  fields_.push_back({kDimension, Value(dimension)});
  // Going through set sorts the fields whatever order they are listed in, and a later duplicate
  // key replaces the earlier value.
  for (const Field& field : fields) set(field.key, field.value);
}

Observation& Observation::set(std::string_view key, Value value) {
  // Finds the first key not less than the new one. With "content" and "dimension" present, "cost"
  // lands between them; an equal key is overwritten in place.
  auto at = std::lower_bound(fields_.begin(), fields_.end(), key,
                             [](const Field& f, std::string_view k) { return f.key < k; });
  if (at != fields_.end() && at->key == key) {
    at->value = std::move(value);
  } else {
    fields_.insert(at, Field{key, std::move(value)});
  }
  return *this;
}

const Value* Observation::find(std::string_view key) const noexcept {
  // Observations hold a handful of members; a straight scan beats a search.
  for (const Field& field : fields_) {
    if (field.key.size() == key.size() && field.key == key) return &field.value;
  }
  return nullptr;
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
  for (const Field& field : fields_) object[std::string(field.key)] = value_to_json(field.value);
  return object;
}

Observation Observation::from_json(const nlohmann::json& object) {
  if (!object.is_object()) throw std::invalid_argument("an observation is a JSON object");
  auto keys = std::make_shared<std::vector<std::string>>();
  keys->reserve(object.size());
  // All keys are stored before any view of them is taken, since growing the vector later could
  // move the strings.
  for (const auto& item : object.items()) keys->push_back(item.key());

  Observation observation;
  observation.fields_.reserve(keys->size());
  std::size_t i = 0;
  for (const auto& item : object.items()) {
    observation.fields_.push_back(Field{(*keys)[i++], value_from_json(item.value())});
  }
  // Keeps the strings behind the field keys alive for as long as the observation.
  observation.owned_keys_ = std::move(keys);
  return observation;
}

}  // namespace kelto::harness
