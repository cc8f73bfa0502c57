#include "tu/aligned_num.h"

#include "base/int_math.h"
#include "config/global.h"

namespace korvane {

void kv_write(Writer& w, const UInt30& v) { w.write_uint(v.get(), IntType::U32); }

bool kv_read(Reader& r, UInt30& v) {
  uint64_t raw = 0;
  if (!r.read_uint(raw, IntType::U32)) return false;
  const auto checked = UInt30::try_from(raw);
  if (!checked) return r.fail(fmt::format("invalid value: integer `{}`, expected UInt30", raw));
  v = *checked;
  return true;
}

}  // namespace korvane

namespace korvane::tu {

uint64_t VrfAddressAlignment::alignment() {
  const auto& config = global_config();
  const uint64_t access = config.sram_access_width();
  return access * div_or_panic(static_cast<uint64_t>(config.fetch_network_width()), access);
}

std::string debug(const VrfAddress& address) {
  return fmt::format("AlignedNum(alignment: {}, inner: UInt30({}))", VrfAddress::alignment(), address.inner.get());
}

}  // namespace korvane::tu
