#include "hw/indices.h"

#include <fmt/format.h>

#include "base/int_math.h"
#include "base/overloaded.h"
#include "config/global.h"

namespace korvane::hw {

Result<ClusterIndex> ClusterIndex::from_flat(uint64_t idx) {
  const Config& config = global_config();
  const uint64_t clusters = config.num_clusters();
  const uint64_t chips = config.num_chips();
  KV_ENSURE(idx < chips * clusters, "idx < num_chips * num_clusters");
  return ClusterIndex{ChipIndex{idx / clusters}, ClusterInChipIndex{idx % clusters}};
}

DramAddress DramAddress::operator+(uint64_t n) const {
  const auto delta = checked_cast<int64_t>(n);
  const auto sum = delta ? checked_add(offset, *delta) : std::nullopt;
  if (!sum) panic("attempt to add with overflow");
  return DramAddress{kind, *sum};
}

int64_t DramAddress::operator-(const DramAddress& other) const {
  if (!(kind == other.kind)) KV_PANIC("self.kind ({}) != other.kind ({})", debug(kind), debug(other.kind));
  return sub_or_panic(offset, other.offset);
}

std::string debug(const ChipIndex& v) { return fmt::format("ChipIndex({})", v.value); }
std::string debug(const ClusterInChipIndex& v) { return fmt::format("ClusterInChipIndex({})", v.value); }
std::string debug(const ClusterIndex& v) {
  return fmt::format("ClusterIndex {{ chip: {}, cluster: {} }}", debug(v.chip), debug(v.cluster));
}
std::string debug(const PeIndex& v) {
  return fmt::format("PeIndex {{ chip: {}, cluster: {}, pe: {} }}", debug(v.chip), debug(v.cluster), v.pe);
}
std::string debug(const CompletionId& v) { return fmt::format("CompletionId({})", v.value); }

std::string debug(const DramKind& v) {
  switch (v.value.index()) {
    case 0:
      return "Weight";
    case 1:
      return "Stack";
    case 2:
      return "InterchipStack";
    case 3:
      return fmt::format("IO({})", std::get<3>(v.value));
    default:
      return fmt::format("Provenance({})", std::get<4>(v.value));
  }
}

std::string debug(const DramAddress& v) {
  return fmt::format("DramAddress {{ kind: {}, offset: {} }}", debug(v.kind), v.offset);
}

}  // namespace korvane::hw
