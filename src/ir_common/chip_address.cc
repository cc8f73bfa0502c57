#include "ir_common/chip_address.h"

#include "base/check.h"
#include "base/error.h"
#include "base/int_math.h"
#include "config/address.h"
#include "config/global.h"

namespace korvane {
namespace {

int64_t signed_address(uint64_t address, BufferType buffer_type) {
  auto a = checked_cast<int64_t>(address);
  if (!a)
    KV_PANIC("address {:#x} lies outside the {} address space", address, enum_name(buffer_type));
  return *a;
}

uint64_t chip_index(int64_t chip) {
  auto c = checked_cast<uint64_t>(chip);
  if (!c) panic_unwrap_err();
  return *c;
}

}  // namespace

uint64_t chip_index_of_address(uint64_t address, BufferType buffer_type) {
  switch (buffer_type) {
    case BufferType::Dram: return div_or_panic(address, global_config().dram_size_per_chip());
    case BufferType::Spm:
      return chip_index(decompose_spm_address(signed_address(address, buffer_type)).chip);
    case BufferType::Sram:
      return chip_index(decompose_sram_address(signed_address(address, buffer_type)).chip);
    default: panic_unreachable();
  }
}

}  // namespace korvane
