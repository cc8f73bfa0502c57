#include "hw/main_register_map.h"

#include <map>

#include <fmt/format.h>

#include "base/check.h"
#include "hw/register_walk.h"

namespace korvane::hw {

static_assert(walk::byte_size<MainRegisterMap>() == MainRegisterMap::SIZE);

namespace {

struct NameTable {
  std::vector<RegisterName> ordered;
  std::map<std::string, uint64_t, std::less<>> by_name;
};

const NameTable& name_table() {
  static const NameTable table = [] {
    std::vector<walk::Entry> entries;
    walk::walk_names<MainRegisterMap>("main_register_map", 0, entries);
    NameTable t;
    for (auto& e : entries) {
      t.by_name.emplace(e.name, e.offset);
      t.ordered.push_back({std::move(e.name), e.offset});
    }
    return t;
  }();
  return table;
}

struct BaseRegisterSpec {
  std::string_view name;
  uint8_t width;
};

constexpr BaseRegisterSpec BASE_REGISTERS[] = {
    {"main_register_map.fetch_unit.base", 4},
    {"main_register_map.dot_product_engine.reg_indexer_base", 8},
    {"main_register_map.commit_unit.base", 4},
    {"main_register_map.vector_route_unit.index_base", 2},
    {"main_register_map.vector_arithmetic_unit", 8},
    {"main_register_map.vector_arithmetic_unit.indexer_base_element0", 8},
    {"main_register_map.vector_arithmetic_unit.indexer_base_element4", 4},
};

struct Enabled {
  bool fetch, dpe, vru, te, commit;
};

Enabled enabled_units(const MainRegisterMap& m) {
  // The route unit is asked first: an invalid source code stops here.
  const bool vru = m.vector_route_unit.is_enabled();
  return {m.fetch_unit.is_enabled(), m.dot_product_engine.is_enabled(), vru, m.transpose_engine.is_enabled(),
          m.commit_unit.is_enabled()};
}

uint8_t route_bits(const Enabled& e) {
  return static_cast<uint8_t>((e.dpe ? 1 : 0) | (e.vru ? 2 : 0) | (e.te ? 4 : 0) | (e.commit ? 8 : 0));
}

}  // namespace

const std::vector<RegisterName>& main_register_names() { return name_table().ordered; }

uint64_t offset_of(std::string_view name) {
  const auto& table = name_table().by_name;
  const auto it = table.find(name);
  if (it == table.end()) panic("no entry found for key");
  return it->second;
}

std::array<uint8_t, MainRegisterMap::SIZE> MainRegisterMap::to_bytes() const { return walk::to_bytes(*this); }

MainRegisterMap MainRegisterMap::from_bytes(std::span<const uint8_t, SIZE> bytes) {
  return walk::from_bytes<MainRegisterMap>(bytes.data());
}

std::vector<BaseRegister> MainRegisterMap::take_base_registers() {
  auto bytes = to_bytes();
  std::vector<BaseRegister> out;
  for (const BaseRegisterSpec& spec : BASE_REGISTERS) {
    const uint64_t offset = offset_of(spec.name);
    if (offset + spec.width > SIZE)
      KV_PANIC("range end index {} out of range for slice of length {}", offset + spec.width, SIZE);
    if (spec.width != 1 && spec.width != 2 && spec.width != 4 && spec.width != 8)
      panic_unreachable();
    uint64_t value = 0;
    for (size_t i = 0; i < spec.width; ++i) value |= uint64_t{bytes[offset + i]} << (8 * i);
    if (value == 0) continue;
    for (size_t i = 0; i < spec.width; ++i) bytes[offset + i] = 0;
    out.push_back({std::string(spec.name), value, spec.width});
  }
  *this = from_bytes(bytes);
  return out;
}

uint8_t MainRegisterMap::subunit_bitmap() const {
  const Enabled e = enabled_units(*this);
  return static_cast<uint8_t>((e.fetch ? 3 : 0) | (e.dpe ? 4 : 0) | (e.vru ? 8 : 0) | (e.te ? 16 : 0) |
                              (e.commit ? 32 : 0));
}

void MainRegisterMap::set_data_path_route_main_context() {
  data_path_route_main_context = route_bits(enabled_units(*this));
}

void MainRegisterMap::set_data_path_route_main_context_flagged(bool flag) {
  data_path_route_main_context = static_cast<uint8_t>(route_bits(enabled_units(*this)) | (flag ? 16 : 0));
}

void MainRegisterMap::set_data_path_route_main_context_with_commit() {
  data_path_route_main_context = static_cast<uint8_t>(route_bits(enabled_units(*this)) | 8);
}

std::string MainRegisterMap::debug() const {
  auto unit = [](bool enabled, const auto& u) { return enabled ? u.debug() : std::string("(disabled)"); };
  const auto vru_source = vector_route_unit.vector_route_unit_source.try_get(VectorRouteUnitSource::ve_data_io_source);
  const bool vru_enabled = !vru_source || *vru_source != RouteSource::Null;
  return fmt::format(
      "MainRegisterMap {{ fetch_unit: {}, data_path_route_main_context: {}, data_path_route_channel_config: {}, "
      "dot_product_engine: {}, transpose_engine: {}, commit_unit: {}, vector_route_unit: {}, vector_reduce_unit: {}, "
      "vector_arithmetic_unit: {} }}",
      fetch_unit.debug(), data_path_route_main_context, data_path_route_channel_config,
      unit(dot_product_engine.is_enabled(), dot_product_engine), unit(transpose_engine.is_enabled(), transpose_engine),
      unit(commit_unit.is_enabled(), commit_unit), unit(vru_enabled, vector_route_unit), vector_reduce_unit.debug(),
      vector_arithmetic_unit.debug());
}

}  // namespace korvane::hw
