// The key-value list form of the sorted maps of projections and layouts.
#include <map>
#include <utility>
#include <vector>

#include "ir_common/projection/axis_proj.h"
#include "ir_common/projection/projection.h"
#include "ir_common/shape/validated_read.h"
#include "serde/serde.h"

namespace korvane {

namespace {

template <class K, class V>
struct KeyValue {
  K key;
  V value;
};

using PackingEntry = KeyValue<AxisTag, AxisProj>;
KV_RECORD(PackingEntry, key, value);
KV_RECORD_OPTIONS(PackingEntry, .name = "KeyValue");
using IndirectVecEntry = KeyValue<uint64_t, IndirectAccess>;
KV_RECORD(IndirectVecEntry, key, value);
KV_RECORD_OPTIONS(IndirectVecEntry, .name = "KeyValue");
using IndirectTagEntry = KeyValue<AxisTag, IndirectTag>;
KV_RECORD(IndirectTagEntry, key, value);
KV_RECORD_OPTIONS(IndirectTagEntry, .name = "KeyValue");

template <class K, class V>
void write_entries(Writer& w, const std::map<K, V>& m) {
  w.begin_seq(m.size());
  for (const auto& [k, v] : m) write_value(w, KeyValue<K, V>{k, v});
  w.end_seq();
}

// A key met twice keeps its place and takes the later value.
template <class K, class V>
bool read_entries(Reader& r, std::map<K, V>& m) {
  std::vector<KeyValue<K, V>> entries;
  if (!read_value(r, entries)) return false;
  m.clear();
  for (auto& e : entries) m.insert_or_assign(std::move(e.key), std::move(e.value));
  return true;
}

}  // namespace

Result<void> Windows::validate() const {
  if (axes.size() != window_strides.size())
    return err("an unslid axis has {} window axes but {} window strides", axes.size(), window_strides.size());
  return {};
}

bool kv_read(Reader& r, Windows& windows) { return read_validated(r, windows); }

void kv_write(Writer& w, const std::map<AxisTag, AxisProj>& m) { write_entries(w, m); }
bool kv_read(Reader& r, std::map<AxisTag, AxisProj>& m) { return read_entries(r, m); }
void kv_write(Writer& w, const std::map<uint64_t, IndirectAccess>& m) { write_entries(w, m); }
bool kv_read(Reader& r, std::map<uint64_t, IndirectAccess>& m) { return read_entries(r, m); }
void kv_write(Writer& w, const std::map<AxisTag, IndirectTag>& m) { write_entries(w, m); }
bool kv_read(Reader& r, std::map<AxisTag, IndirectTag>& m) { return read_entries(r, m); }

}  // namespace korvane
