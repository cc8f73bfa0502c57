// Metadata of IR records (tensors, operators): typed entries behind the open
// interface `Metadata`, at most one per entry type, kept in the two tables of
// a `MetadataStore`. Every entry type registers a name; an entry is written
// externally tagged by it ({name: content}) and read back through the
// registry of names.
//
// An entry type is a copyable, comparable value type with a serialised form
// and a name:
//
//   struct LayoutHint {
//     static constexpr std::string_view METADATA_NAME = "LayoutHint";
//     uint32_t rank = 0;
//     friend bool operator==(const LayoutHint&, const LayoutHint&) = default;
//   };
//   KV_RECORD(LayoutHint, rank);
//   const RegisterMetadata<LayoutHint> layout_hint_registration;  // at start-up
#pragma once

#include <concepts>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/error.h"
#include "serde/serde.h"
#include "serde/value_tree.h"

namespace korvane {

// One entry of a metadata table.
class Metadata {
 public:
  virtual ~Metadata() = default;
  // The identity of the entry's type, which keys the tables.
  virtual std::type_index type() const = 0;
  // The name the entry's type registered.
  virtual std::string_view name() const = 0;
  // The entry's content in its own serialised form.
  virtual void write(Writer& w) const = 0;
  virtual std::unique_ptr<Metadata> clone() const = 0;
  // Same type and equal content.
  virtual bool equals(const Metadata& other) const = 0;
};

template <class T>
concept MetadataType = std::copyable<T> && std::default_initializable<T> && std::equality_comparable<T> &&
                       requires {
                         { T::METADATA_NAME } -> std::convertible_to<std::string_view>;
                       };

template <MetadataType T>
class MetadataEntry final : public Metadata {
 public:
  explicit MetadataEntry(T value) : value_(std::move(value)) {}

  std::type_index type() const override { return std::type_index(typeid(T)); }
  std::string_view name() const override { return T::METADATA_NAME; }
  void write(Writer& w) const override { write_value(w, value_); }
  std::unique_ptr<Metadata> clone() const override { return std::make_unique<MetadataEntry>(value_); }
  bool equals(const Metadata& other) const override {
    return other.type() == type() && static_cast<const MetadataEntry&>(other).value_ == value_;
  }

  const T& value() const { return value_; }
  T& value() { return value_; }

 private:
  T value_;
};

// Entries keyed by their type, at most one per type. Copying copies the
// entries.
class MetadataTable {
 public:
  using Entries = std::map<std::type_index, std::unique_ptr<Metadata>>;

  MetadataTable() = default;
  MetadataTable(const MetadataTable& other);
  MetadataTable& operator=(const MetadataTable& other);
  MetadataTable(MetadataTable&&) noexcept = default;
  MetadataTable& operator=(MetadataTable&&) noexcept = default;
  ~MetadataTable() = default;

  template <MetadataType T>
  const T* get() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : &static_cast<const MetadataEntry<T>&>(*it->second).value();
  }
  template <MetadataType T>
  T* get_mut() {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : &static_cast<MetadataEntry<T>&>(*it->second).value();
  }
  // Stores the value, replacing one of the same type.
  template <MetadataType T>
  void insert(T value) {
    insert_entry(std::make_unique<MetadataEntry<T>>(std::move(value)));
  }
  template <MetadataType T>
  std::optional<T> remove() {
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return std::nullopt;
    T v = std::move(static_cast<MetadataEntry<T>&>(*it->second).value());
    entries_.erase(it);
    return v;
  }
  // Stores the entry under its type, dropping an earlier one of that type.
  // Stops for a null entry.
  void insert_entry(std::unique_ptr<Metadata> entry);

  const Entries& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const MetadataTable& a, const MetadataTable& b);

 private:
  Entries entries_;
};

// `persistent` is the part that is written; `transient` lives only in memory
// and is empty after a read.
struct MetadataStore {
  MetadataTable persistent;
  MetadataTable transient;
  friend bool operator==(const MetadataStore&, const MetadataStore&) = default;
};

// ---- Registry of entry types ----

// Reads one entry's content from the reader into a new entry.
using MetadataReadFn = bool (*)(Reader& r, std::unique_ptr<Metadata>& out);

template <MetadataType T>
bool read_metadata_entry(Reader& r, std::unique_ptr<Metadata>& out) {
  T value{};
  if (!read_value(r, value)) return false;
  out = std::make_unique<MetadataEntry<T>>(std::move(value));
  return true;
}

struct MetadataRegistration {
  std::string_view name;
  MetadataReadFn read = nullptr;
};

// Registered names, ordered by name, each with its reader. A name that two
// entry types registered stays known but cannot be read.
class MetadataRegistry {
 public:
  explicit MetadataRegistry(std::span<const MetadataRegistration> registrations);

  // The registry of the start-up registrations: built on the first call and
  // then shared read-only by all threads.
  static const MetadataRegistry& global();

  // The reader of a name. Errors: the unknown-variant text ("unknown variant
  // `x`, expected `a`", "..., there are no variants") and "non-unique tag of
  // Metadata: \"x\"".
  Result<MetadataReadFn> reader(std::string_view name) const;
  std::vector<std::string_view> names() const;

 private:
  std::map<std::string, MetadataReadFn, std::less<>> readers_;  // null: non-unique
};

// Adds a registration to those the global registry is built from. Stops when
// the global registry has already been built.
void register_metadata(MetadataRegistration registration);

template <MetadataType T>
void register_metadata_type() {
  register_metadata(MetadataRegistration{T::METADATA_NAME, &read_metadata_entry<T>});
}

// A namespace-scope object that registers T at start-up.
template <MetadataType T>
struct RegisterMetadata {
  RegisterMetadata() { register_metadata_type<T>(); }
};

// ---- Stored form ----

// A sequence with one {name: content} map per persistent entry, in the
// table's order; the transient part is not written.
void kv_write(Writer& w, const MetadataStore& store);
// Reads through the global registry.
bool kv_read(Reader& r, MetadataStore& store);
// Reads the sequence into the persistent part (a later entry of a type
// replaces an earlier one) and leaves the transient part empty; on failure
// `store` is unchanged.
bool read_metadata_store(Reader& r, MetadataStore& store, const MetadataRegistry& registry);

// The JSON value of a document value: map members sorted by key bytes,
// non-negative signed integers as unsigned ones, everything else as it is.
// A non-finite float has no JSON form and is an error.
Result<ValueTree> to_json_value(const ValueTree& document);

// The metadata field of a record read from a document value: converted by
// `to_json_value`, then read as the sequence of entries.
Result<MetadataStore, RecordReadError> read_metadata_store(const ValueTree& document,
                                                           const MetadataRegistry& registry = MetadataRegistry::global());

}  // namespace korvane
