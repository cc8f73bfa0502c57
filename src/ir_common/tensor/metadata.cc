#include "ir_common/tensor/metadata.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/core.h>
#include <fmt/format.h>

#include "base/check.h"
#include "serde/json.h"

namespace korvane {

namespace {

constexpr std::string_view INTERFACE_NAME = "Metadata";

struct PendingRegistrations {
  std::mutex mutex;
  std::vector<MetadataRegistration> list;
  bool built = false;
};

PendingRegistrations& pending() {
  static PendingRegistrations p;
  return p;
}

std::string unknown_name_text(std::string_view name, const std::vector<std::string_view>& names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  std::string expected;
  if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (size_t i = 0; i < names.size(); ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

// One {name: content} map. Only the first member is read; a JSON object with
// more members is refused after counting them all, the streamed forms refuse
// at the second key.
bool read_entry(Reader& r, MetadataTable& table, const MetadataRegistry& registry) {
  const bool count_all = r.form() == Form::Json;
  size_t count = 0;
  std::string name;
  std::unique_ptr<Metadata> entry;
  const bool ok = r.read_map(
      [&](Reader& kr) {
        ++count;
        if (count > 1) {
          std::string ignored;
          return kr.read_string(ignored);
        }
        return kr.read_string(name);
      },
      [&](Reader& vr) {
        if (count > 1) {
          if (count_all) return true;
          return vr.fail(fmt::format("invalid length {}, expected fewer elements in map", count));
        }
        auto read = registry.reader(name);
        if (!read) return vr.fail(read.error().message());
        return (*read)(vr, entry);
      });
  if (!ok) return false;
  if (count == 0) return r.fail(fmt::format("expected externally tagged dyn {}", INTERFACE_NAME));
  if (count > 1) return r.fail(fmt::format("invalid length {}, expected fewer elements in map", count));
  table.insert_entry(std::move(entry));
  return true;
}

}  // namespace

// ---- Tables ----

MetadataTable::MetadataTable(const MetadataTable& other) {
  for (const auto& [type, entry] : other.entries_) entries_.emplace(type, entry->clone());
}

MetadataTable& MetadataTable::operator=(const MetadataTable& other) {
  if (this != &other) {
    MetadataTable copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void MetadataTable::insert_entry(std::unique_ptr<Metadata> entry) {
  KV_CHECK(entry != nullptr, "entry.is_some()");
  const std::type_index type = entry->type();
  entries_.insert_or_assign(type, std::move(entry));
}

bool operator==(const MetadataTable& a, const MetadataTable& b) {
  if (a.entries_.size() != b.entries_.size()) return false;
  for (const auto& [type, entry] : a.entries_) {
    auto it = b.entries_.find(type);
    if (it == b.entries_.end() || !entry->equals(*it->second)) return false;
  }
  return true;
}

// ---- Registry ----

MetadataRegistry::MetadataRegistry(std::span<const MetadataRegistration> registrations) {
  for (const MetadataRegistration& reg : registrations) {
    auto [it, inserted] = readers_.try_emplace(std::string(reg.name), reg.read);
    // The same type registered twice is one registration.
    if (!inserted && it->second != reg.read) it->second = nullptr;
  }
}

const MetadataRegistry& MetadataRegistry::global() {
  static const MetadataRegistry registry = [] {
    PendingRegistrations& p = pending();
    std::lock_guard lock(p.mutex);
    p.built = true;
    return MetadataRegistry(p.list);
  }();
  return registry;
}

Result<MetadataReadFn> MetadataRegistry::reader(std::string_view name) const {
  auto it = readers_.find(name);
  if (it == readers_.end()) return err("{}", unknown_name_text(name, names()));
  if (it->second == nullptr) return err("non-unique tag of {}: \"{}\"", INTERFACE_NAME, name);
  return it->second;
}

std::vector<std::string_view> MetadataRegistry::names() const {
  std::vector<std::string_view> out;
  out.reserve(readers_.size());
  for (const auto& [name, read] : readers_) out.push_back(name);
  return out;
}

void register_metadata(MetadataRegistration registration) {
  PendingRegistrations& p = pending();
  std::lock_guard lock(p.mutex);
  if (p.built)
    KV_PANIC("metadata type `{}` registered after the first metadata read", registration.name);
  p.list.push_back(registration);
}

// ---- Stored form ----

void kv_write(Writer& w, const MetadataStore& store) {
  const MetadataTable::Entries& entries = store.persistent.entries();
  w.begin_seq(entries.size());
  for (const auto& [type, entry] : entries) {
    w.begin_map(1);
    w.map_key();
    w.write_string(entry->name());
    w.map_value();
    entry->write(w);
    w.end_map();
  }
  w.end_seq();
}

bool kv_read(Reader& r, MetadataStore& store) { return read_metadata_store(r, store, MetadataRegistry::global()); }

bool read_metadata_store(Reader& r, MetadataStore& store, const MetadataRegistry& registry) {
  MetadataTable table;
  if (!r.read_seq([](size_t) {}, [&](Reader& er) { return read_entry(er, table, registry); })) return false;
  store.persistent = std::move(table);
  store.transient = MetadataTable();
  return true;
}

Result<ValueTree> to_json_value(const ValueTree& document) {
  switch (document.kind()) {
    case ValueTree::Kind::Null:
    case ValueTree::Kind::Bool:
    case ValueTree::Kind::Unsigned:
    case ValueTree::Kind::String:
      return document;
    case ValueTree::Kind::Signed:
      if (document.as_signed() >= 0) return ValueTree::unsigned_int(static_cast<uint64_t>(document.as_signed()));
      return document;
    case ValueTree::Kind::Float:
      if (!std::isfinite(document.as_float()))
        return err("the float {} has no JSON form", document.as_float());
      return document;
    case ValueTree::Kind::Array: {
      std::vector<ValueTree> items;
      items.reserve(document.items().size());
      for (const ValueTree& item : document.items()) {
        ValueTree value = KV_TRY(to_json_value(item));
        items.push_back(std::move(value));
      }
      return ValueTree::array(std::move(items));
    }
    case ValueTree::Kind::Object: {
      std::vector<ValueMember> members;
      members.reserve(document.members().size());
      for (const ValueMember& m : document.members()) {
        ValueTree value = KV_TRY(to_json_value(m.value));
        members.push_back(ValueMember{m.key, std::move(value)});
      }
      std::stable_sort(members.begin(), members.end(),
                       [](const ValueMember& a, const ValueMember& b) { return a.key < b.key; });
      return ValueTree::object(std::move(members));
    }
  }
  panic_unreachable();
}

Result<MetadataStore, RecordReadError> read_metadata_store(const ValueTree& document,
                                                           const MetadataRegistry& registry) {
  auto json = to_json_value(document);
  if (!json) return std::unexpected(RecordReadError::custom(json.error().message()));
  MetadataStore store;
  if (auto e = serde_detail::json_read(*json, [&](Reader& r) { return read_metadata_store(r, store, registry); }))
    return std::unexpected(*e);
  return store;
}

}  // namespace korvane
