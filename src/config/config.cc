#include "config/config.h"

#include <fmt/format.h>

#include "base/int_math.h"

namespace korvane {

namespace {

constexpr bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::string eq_failure(uint64_t left, uint64_t right) {
  return assertion_failed("==", fmt::format("{}", left), fmt::format("{}", right));
}

constexpr const char* kRemByZero = "attempt to calculate the remainder with a divisor of zero";

void append_value(std::string& out, uint64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }
void append_value(std::string& out, const ConfigVersion& v) { out += to_string(v); }

}  // namespace

std::string to_string(const ConfigVersion& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

Result<ArchitectureKind> Config::architecture_kind() const {
  switch (fields_.architecture_id) {
    case 1:
      return ArchitectureKind::Tessarin;
    case 3:
      return ArchitectureKind::TessarinS;
    case 4:
      return ArchitectureKind::Halvic;
    case 0:
    case 2:
    case 1000:
      return err("not implemented: pelmar is deprecated");
    default:
      return err("invalid architecture id: {}", fields_.architecture_id);
  }
}

uint32_t Config::num_fused_pe_per_cluster() const {
  return div_or_panic(fields_.num_slices, fields_.num_slices_per_pe);
}

uint64_t Config::num_total_pe() const {
  return uint64_t{num_fused_pe_per_cluster()} * fields_.num_clusters * fields_.num_chips;
}

uint64_t Config::total_pe_window_size() const { return num_total_pe() * 4096; }

uint64_t Config::dram_size_per_chip() const {
  return uint64_t{num_fused_pe_per_cluster()} * fields_.num_clusters * fields_.size_dram;
}

uint64_t Config::total_dram_size() const { return dram_size_per_chip() * fields_.num_chips; }

uint64_t Config::total_spm_size() const { return total_pe_window_size(); }

uint32_t Config::sram_slice_page_size() const {
  return div_or_panic(fields_.size_actual_sram_slice, fields_.physical_pages);
}

uint64_t Config::sram_page_size() const {
  const uint64_t bytes = uint64_t{fields_.size_actual_sram_slice} * fields_.num_slices *
                         fields_.num_clusters * fields_.num_chips;
  return div_or_panic(bytes, uint64_t{fields_.physical_pages});
}

uint64_t Config::num_slices_per_data_memory_network() const {
  return div_or_panic(uint64_t{fields_.num_slices} * fields_.num_clusters,
                      uint64_t{fields_.num_data_memory_networks});
}

uint32_t Config::num_data_memory_networks_per_pe() const {
  // The quotient never exceeds num_slices_per_pe, so it fits in 32 bits.
  return static_cast<uint32_t>(
      div_or_panic(uint64_t{fields_.num_slices_per_pe}, num_slices_per_data_memory_network()));
}

uint64_t Config::tensor_alignment() const {
  return uint64_t{fields_.size_dram_bulk} * fields_.num_slices * fields_.num_clusters *
         fields_.num_chips;
}

uint64_t Config::tensor_alignment_256() const {
  const uint64_t alignment =
      uint64_t{256} * fields_.num_slices * fields_.num_clusters * fields_.num_chips;
  const uint64_t unit = tensor_alignment();
  const bool multiple = unit == 0 ? alignment == 0 : alignment % unit == 0;
  if (!multiple) panic("assertion failed: alignment.is_multiple_of(self.tensor_alignment())");
  return alignment;
}

uint32_t Config::fetch_network_width_in_sram_accesses() const {
  return div_or_panic(fields_.fetch_network_width, fields_.sram_access_width);
}

uint64_t Config::aligned_fetch_network_width() const {
  return uint64_t{fetch_network_width_in_sram_accesses()} * fields_.sram_access_width;
}

uint64_t Config::fetch_network_word() const { return aligned_fetch_network_width(); }

uint64_t Config::chip_line_size() const {
  return uint64_t{fields_.num_slices} * fields_.num_clusters * fields_.num_chips * 8;
}

uint64_t Config::num_clusters_per_execution() const {
  return uint64_t{fields_.num_clusters} * fields_.num_chips;
}

uint64_t Config::num_slices_per_execution() const {
  return uint64_t{fields_.num_slices} * fields_.num_clusters * fields_.num_chips;
}

uint64_t Config::split_accumulator_size(uint64_t divisor) const {
  return div_or_panic(uint64_t{fields_.mac_height}, divisor) * fields_.accumulator_size;
}

uint64_t Config::elements_per_8_bytes(uint64_t size) const { return div_or_panic(uint64_t{8}, size); }

uint64_t Config::dma_access_width(bool /*narrow*/, bool wide) const { return wide ? 8 : 1; }

Result<std::vector<uint64_t>> Config::sub_fetch_unit_fetch_sizes(
    bool any_size, std::optional<bool> is_i4_to_i32_conversion) const {
  if (any_size) return std::vector<uint64_t>{1, 2, 4, 8, 16, 32};
  if (is_i4_to_i32_conversion.has_value())
    return std::vector<uint64_t>{*is_i4_to_i32_conversion ? uint64_t{4} : uint64_t{8}};
  return err(
      "sub_fetch_unit fetch_size can be computed accurately\n"
      "                only when is_i4_to_i32_conversion info is given");
}

Result<std::vector<uint64_t>> Config::valid_commit_widths(uint64_t num_channels) const {
  const ArchitectureKind kind = KV_TRY(architecture_kind());
  if (num_channels == 1) return std::vector<uint64_t>{8, 16, 24, 32};
  if (num_channels == 2) {
    switch (kind) {
      case ArchitectureKind::Tessarin:
        return std::vector<uint64_t>{8, 16, 24, 32, 40, 48, 56};
      case ArchitectureKind::TessarinS:
        return std::vector<uint64_t>{8, 16, 24, 32, 40, 48, 56, 64};
      case ArchitectureKind::Halvic:
        break;
    }
  }
  return err("invalid architecture kind and num_channels");
}

Result<std::vector<uint64_t>> Config::valid_commit_sizes(uint64_t num_channels) const {
  if (num_channels == 1) return std::vector<uint64_t>{8, 16, 24, 32};
  if (num_channels == 2) return std::vector<uint64_t>{40, 48, 56, 64};
  return err("invalid num_channels");
}

std::vector<uint64_t> Config::commit_in_sizes(uint64_t num_channels) const {
  auto sizes = valid_commit_sizes(num_channels);
  if (!sizes) panic(sizes.error().message());
  return *std::move(sizes);
}

Result<void> Config::check_validity() const {
  const ConfigFields& f = fields_;
  if (!(f.num_pe >= 1)) return err("assertion failed: self.num_pe >= 1");
  if (!is_power_of_two(f.num_slices)) return err("assertion failed: self.num_slices.is_power_of_two()");
  if (!is_power_of_two(f.num_operands))
    return err("assertion failed: self.num_operands.is_power_of_two()");
  if (f.mac_width % 4 != 0) return std::unexpected(Error(eq_failure(f.mac_width % 4, 0)));
  if (!(f.mac_width >= 1 && f.mac_width <= f.shift_register_width))
    return err("assertion failed: self.mac_width >= 1 && self.mac_width <= self.shift_register_width");
  if (!(f.sram_access_width >= 1 && f.sram_access_width <= f.mac_width))
    return err("assertion failed: self.sram_access_width >= 1 && self.sram_access_width <= self.mac_width");
  if (f.mac_width % f.sram_access_width != 0)
    return std::unexpected(Error(eq_failure(f.mac_width % f.sram_access_width, 0)));
  if (!is_power_of_two(f.mac_height)) return err("assertion failed: self.mac_height.is_power_of_two()");
  if (f.fetch_network_width % f.sram_access_width != 0)
    return std::unexpected(Error(eq_failure(f.fetch_network_width % f.sram_access_width, 0)));
  {
    const uint32_t mac_words = f.mac_width / f.sram_access_width;
    const uint32_t network_words = f.fetch_network_width / f.sram_access_width;
    if (network_words == 0) return err(kRemByZero);
    if (mac_words % network_words != 0)
      return std::unexpected(Error(eq_failure(mac_words % network_words, 0)));
  }
  if (f.num_data_memory_networks == 0) return err(kRemByZero);
  if (f.num_slices % f.num_data_memory_networks != 0)
    return std::unexpected(Error(eq_failure(f.num_slices % f.num_data_memory_networks, 0)));
  if (auto kind = architecture_kind(); !kind) return std::unexpected(kind.error());
  if (f.physical_pages == 0) return err("attempt to divide by zero");
  {
    const uint64_t expected =
        uint64_t{f.size_actual_sram_slice / f.physical_pages} * f.virtual_pages;
    if (f.size_sram_slice_address_space != expected)
      return std::unexpected(Error(eq_failure(f.size_sram_slice_address_space, expected)));
  }
  if (f.num_slices_per_pe == 0) return err(kRemByZero);
  if (f.num_slices % f.num_slices_per_pe != 0)
    return std::unexpected(Error(eq_failure(f.num_slices % f.num_slices_per_pe, 0)));
  if (!(f.size_dram_bulk <= f.max_dram_access_width))
    return err("assertion failed: self.size_dram_bulk() <= self.max_dram_access_width()");
  if (f.num_clusters >= 2 && num_fused_pe_per_cluster() % 4 != 0)
    return err("assertion failed: self.num_fused_pe_per_cluster().is_multiple_of(4)");
  // Values that the rules above let through but a derived quantity cannot
  // work with: num_slices_per_data_memory_network() is 0 without clusters
  // (and num_data_memory_networks_per_pe() divides by it), an execution
  // without chips has no slices and no PEs, and tensor_alignment_256() stops
  // unless size_dram_bulk divides 256.
  if (!(f.num_clusters >= 1)) return err("assertion failed: self.num_clusters >= 1");
  if (!(f.num_chips >= 1)) return err("assertion failed: self.num_chips >= 1");
  if (!(f.size_dram_bulk >= 1 && 256 % f.size_dram_bulk == 0))
    return err("assertion failed: self.size_dram_bulk() >= 1 && 256 % self.size_dram_bulk() == 0");
  return {};
}

std::string Config::listing() const {
  std::string out = "Config {";
  bool first = true;
#define KV_CONFIG_LIST(type, name)  \
  out += first ? " " : ", ";        \
  first = false;                    \
  out += #name ": ";                \
  append_value(out, fields_.name);
  KV_CONFIG_FIELDS(KV_CONFIG_LIST)
#undef KV_CONFIG_LIST
  out += " }";
  return out;
}

}  // namespace korvane
