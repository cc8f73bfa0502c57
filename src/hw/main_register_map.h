// The register block of one tensor-unit context: 1320 bytes in which every
// unit of the data path owns a contiguous range. Command generation fills
// it; the stream compiler looks registers up by dotted name, takes the base
// registers out, and derives the route and sub-unit bitmap from the enabled
// units.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hw/compute_units.h"
#include "hw/main_fetch_unit.h"
#include "hw/register_layout.h"
#include "hw/vector_route_unit.h"
#include "hw/vector_unit.h"

namespace korvane::hw {

// A base-address register taken out of a block.
struct BaseRegister {
  std::string name;
  uint64_t value = 0;
  uint8_t width = 0;
  friend bool operator==(const BaseRegister&, const BaseRegister&) = default;
};

struct MainRegisterMap {
  static constexpr size_t SIZE = 1320;

  MainFetchUnit fetch_unit;
  uint8_t data_path_route_main_context = 0;
  std::array<uint8_t, 3> _reserved0{};
  uint8_t data_path_route_channel_config = 0;
  std::array<uint8_t, 3> _reserved1{};
  DotProductEngine dot_product_engine;
  TransposeEngine transpose_engine;
  MainCommitUnit commit_unit;
  VectorRouteUnit vector_route_unit;
  VectorReduceUnit vector_reduce_unit;
  VectorArithmeticUnit vector_arithmetic_unit;

  std::array<uint8_t, SIZE> to_bytes() const;
  static MainRegisterMap from_bytes(std::span<const uint8_t, SIZE> bytes);

  // The non-zero base registers in table order; each is cleared in the block.
  std::vector<BaseRegister> take_base_registers();

  // Bits 0 and 1 fetch unit, 2 dot-product engine, 3 vector route unit, 4
  // transpose engine, 5 commit unit, each when enabled.
  uint8_t subunit_bitmap() const;

  // data_path_route_main_context: bit 0 dot-product engine, 1 vector route
  // unit, 2 transpose engine, 3 commit unit, each when enabled; the flagged
  // form adds bit 4 = flag, the commit form always sets bit 3.
  void set_data_path_route_main_context();
  void set_data_path_route_main_context_flagged(bool flag);
  void set_data_path_route_main_context_with_commit();

  // "MainRegisterMap { fetch_unit: .., ... }"; disabled units print
  // "(disabled)", default vector units their "::default()" forms.
  std::string debug() const;

  friend bool operator==(const MainRegisterMap&, const MainRegisterMap&) = default;
};
KV_REGISTER_LAYOUT(MainRegisterMap, fetch_unit, data_path_route_main_context, _reserved0,
                   data_path_route_channel_config, _reserved1, dot_product_engine, transpose_engine, commit_unit,
                   vector_route_unit, vector_reduce_unit, vector_arithmetic_unit);

struct RegisterName {
  std::string name;
  uint64_t offset = 0;
};

// Every register of the block with its byte offset, in declaration order,
// starting with "main_register_map" itself; built once.
const std::vector<RegisterName>& main_register_names();

// The byte offset of a register by its dotted name; a name missing from the
// table stops with "no entry found for key".
uint64_t offset_of(std::string_view name);

}  // namespace korvane::hw
