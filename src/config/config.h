// The hardware configuration record: how many processing elements, slices,
// clusters and chips an execution spans, the sizes of the memories, the
// widths of the datapaths and a few latencies. Nothing else in the system
// hard-codes these numbers; it reads them from the process-wide instance
// (config/global.h) through the getters and derived quantities below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "serde/enum.h"

namespace korvane {

// The chip architecture, derived from `architecture_id` (never stored).
KV_ENUM(ArchitectureKind, Tessarin, TessarinS, Halvic);

constexpr bool is_tessarin_s(ArchitectureKind kind) { return kind == ArchitectureKind::TessarinS; }

// Format version of a configuration record; shown as major.minor.patch.
struct ConfigVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;

  friend bool operator==(const ConfigVersion&, const ConfigVersion&) = default;
};

// "1.0.3"
std::string to_string(const ConfigVersion& version);

// Every field of the record in its serialised order: X(type, name).
// The readers, the writer and the field listing are generated from it.
#define KV_CONFIG_FIELDS(X)                              \
  X(uint32_t, num_pe)                                    \
  X(uint32_t, num_registers)                             \
  X(uint64_t, size_dram)                                 \
  X(uint32_t, size_dram_bulk)                            \
  X(uint32_t, size_actual_sram_slice)                    \
  X(uint32_t, size_sram_slice_address_space)             \
  X(uint32_t, size_instruction_memory)                   \
  X(uint32_t, num_operands)                              \
  X(uint32_t, scalar_alignment)                          \
  X(uint32_t, io_alignment)                              \
  X(uint32_t, num_tasks)                                 \
  X(uint32_t, operand_queue_depth)                       \
  X(uint32_t, hop_cycles)                                \
  X(uint32_t, ctrl_delay)                                \
  X(uint32_t, shift_register_width)                      \
  X(uint32_t, gat_data_width)                            \
  X(uint32_t, gat_hop_cycles)                            \
  X(uint32_t, num_slices)                                \
  X(uint32_t, mac_width)                                 \
  X(uint32_t, mac_height)                                \
  X(uint32_t, num_table_ports)                           \
  X(uint32_t, sram_access_width)                         \
  X(uint32_t, register_file_size)                        \
  X(uint32_t, accumulator_size)                          \
  X(uint32_t, ve_register_file_size)                     \
  X(uint32_t, ve_max_access_width)                       \
  X(uint32_t, warmup_base)                               \
  X(uint32_t, fetch_network_width)                       \
  X(uint32_t, sfr_io_width)                              \
  X(uint32_t, te_io_width)                               \
  X(uint32_t, completion_tag_width)                      \
  X(uint32_t, io_queue_depth)                            \
  X(uint32_t, profiling_frequency_in_mhz)                \
  X(uint32_t, num_control_networks)                      \
  X(uint32_t, num_data_memory_networks)                  \
  X(uint32_t, tu_wait_completion_cycles)                 \
  X(uint32_t, architecture_id)                           \
  X(uint32_t, dram_io_lsu_issue_cycles)                  \
  X(uint32_t, dram_io_wait_state_transition_cycles)      \
  X(uint32_t, max_dram_bandwidth_per_pe)                 \
  X(::korvane::ConfigVersion, version)                   \
  X(uint32_t, valid_length)                              \
  X(uint32_t, int_acc_width)                             \
  X(uint32_t, fp_acc_width)                              \
  X(uint32_t, sub_fetch_network_width)                   \
  X(uint32_t, ve_register_file_cache_size)               \
  X(uint32_t, physical_pages)                            \
  X(uint32_t, virtual_pages)                             \
  X(uint32_t, max_dram_access_width)                     \
  X(uint32_t, num_slices_per_pe)                         \
  X(uint32_t, num_clusters)                              \
  X(uint32_t, num_chips)                                 \
  X(uint32_t, num_atu_entries)                           \
  X(uint64_t, htod_scatter_io_alignment)

inline constexpr int CONFIG_NUM_FIELDS = 54;
// Fields 0 to 41 must be given when a record is read; the rest default.
inline constexpr int CONFIG_NUM_REQUIRED_FIELDS = 42;

// The plain record. A default-constructed record holds zero in every
// required field and the reading defaults in the others.
struct ConfigFields {
  uint32_t num_pe = 0;
  uint32_t num_registers = 0;
  uint64_t size_dram = 0;
  uint32_t size_dram_bulk = 0;
  uint32_t size_actual_sram_slice = 0;
  uint32_t size_sram_slice_address_space = 0;
  uint32_t size_instruction_memory = 0;
  uint32_t num_operands = 0;
  uint32_t scalar_alignment = 0;
  uint32_t io_alignment = 0;
  uint32_t num_tasks = 0;
  uint32_t operand_queue_depth = 0;
  uint32_t hop_cycles = 0;
  uint32_t ctrl_delay = 0;
  uint32_t shift_register_width = 0;
  uint32_t gat_data_width = 0;
  uint32_t gat_hop_cycles = 0;
  uint32_t num_slices = 0;
  uint32_t mac_width = 0;
  uint32_t mac_height = 0;
  uint32_t num_table_ports = 0;
  uint32_t sram_access_width = 0;
  uint32_t register_file_size = 0;
  uint32_t accumulator_size = 0;
  uint32_t ve_register_file_size = 0;
  uint32_t ve_max_access_width = 0;
  uint32_t warmup_base = 0;
  uint32_t fetch_network_width = 0;
  uint32_t sfr_io_width = 0;
  uint32_t te_io_width = 0;
  uint32_t completion_tag_width = 0;
  uint32_t io_queue_depth = 0;
  uint32_t profiling_frequency_in_mhz = 0;
  uint32_t num_control_networks = 0;
  uint32_t num_data_memory_networks = 0;
  uint32_t tu_wait_completion_cycles = 0;
  uint32_t architecture_id = 0;
  uint32_t dram_io_lsu_issue_cycles = 0;
  uint32_t dram_io_wait_state_transition_cycles = 0;
  uint32_t max_dram_bandwidth_per_pe = 0;
  ConfigVersion version;
  uint32_t valid_length = 0;
  uint32_t int_acc_width = 0;
  uint32_t fp_acc_width = 0;
  uint32_t sub_fetch_network_width = 0;
  uint32_t ve_register_file_cache_size = 0;
  uint32_t physical_pages = 0;
  uint32_t virtual_pages = 0;
  uint32_t max_dram_access_width = 32;
  uint32_t num_slices_per_pe = 64;
  uint32_t num_clusters = 1;
  uint32_t num_chips = 1;
  uint32_t num_atu_entries = 16;
  uint64_t htod_scatter_io_alignment = 256;

  friend bool operator==(const ConfigFields&, const ConfigFields&) = default;
};

// One accelerator configuration: the record behind read-only getters (one per
// field, of the same name) and the quantities derived from it. A value type,
// copied freely. Derived quantities that divide stop with "attempt to divide
// by zero" on a zero divisor; a record that passed `check_validity` never has
// one.
class Config {
 public:
  Config() = default;
  explicit Config(const ConfigFields& fields) : fields_(fields) {}

  const ConfigFields& fields() const { return fields_; }
  // For building a record (loaders, tests); the process-wide instance is only
  // ever handed out as a const reference.
  ConfigFields& mutable_fields() { return fields_; }

#define KV_CONFIG_GETTER(type, name) \
  type name() const { return fields_.name; }
  KV_CONFIG_FIELDS(KV_CONFIG_GETTER)
#undef KV_CONFIG_GETTER

  // Fails with "not implemented: pelmar is deprecated" for the ids 0, 2 and
  // 1000, "invalid architecture id: {id}" for other unknown ids.
  Result<ArchitectureKind> architecture_kind() const;

  // PEs of one cluster: num_slices / num_slices_per_pe.
  uint32_t num_fused_pe_per_cluster() const;
  uint64_t num_total_pe() const;
  uint64_t total_pe_window_size() const;
  // DRAM bytes of one chip: num_fused_pe_per_cluster × num_clusters × size_dram.
  uint64_t dram_size_per_chip() const;
  // The DRAM address span of one chip (the same quantity as dram_size_per_chip).
  uint64_t chip_dram_span() const { return dram_size_per_chip(); }
  uint64_t total_dram_size() const;
  // Scratchpad bytes of all chips, 4096 per PE.
  uint64_t total_spm_size() const;
  uint32_t sram_slice_page_size() const;
  uint64_t sram_page_size() const;
  uint64_t num_slices_per_data_memory_network() const;
  uint32_t num_data_memory_networks_per_pe() const;
  uint64_t tensor_alignment() const;
  // Stops with "assertion failed: alignment.is_multiple_of(self.tensor_alignment())"
  // when the result is not a multiple of tensor_alignment().
  uint64_t tensor_alignment_256() const;
  uint32_t fetch_network_width_in_sram_accesses() const;
  uint64_t aligned_fetch_network_width() const;
  // fetch_network_width rounded down to a multiple of sram_access_width.
  uint64_t fetch_network_word() const;
  // Bytes of one SRAM row across the execution: num_slices × num_clusters ×
  // num_chips × 8.
  uint64_t chip_line_size() const;
  uint64_t sram_row_bytes() const { return chip_line_size(); }
  // Clusters (and per-cluster command entries) of one execution.
  uint64_t num_clusters_per_execution() const;
  // Slices of one execution: num_slices × num_clusters × num_chips.
  uint64_t num_slices_per_execution() const;
  // (mac_height / divisor) × accumulator_size.
  uint64_t split_accumulator_size(uint64_t divisor) const;
  // 8 / size; 0 for a size above 8.
  uint64_t elements_per_8_bytes(uint64_t size) const;
  // DMA granularity in bytes: 8 when `wide` is set, else 1.
  uint64_t dma_access_width(bool narrow, bool wide) const;

  Result<std::vector<uint64_t>> sub_fetch_unit_fetch_sizes(
      bool any_size, std::optional<bool> is_i4_to_i32_conversion) const;
  Result<std::vector<uint64_t>> valid_commit_widths(uint64_t num_channels) const;
  Result<std::vector<uint64_t>> valid_commit_sizes(uint64_t num_channels) const;
  // valid_commit_sizes for callers that never pass another channel count:
  // stops with "invalid num_channels".
  std::vector<uint64_t> commit_in_sizes(uint64_t num_channels) const;

  // Loads the configuration that `text` names: first as a YAML file whose keys
  // are laid over the `tessarin-s` edition, then as an edition name. A file
  // whose version is not accepted fails at once.
  static Result<Config> load(std::string_view text);
  // The built-in edition that `text` names (compared in lower case), or null.
  static const Config* from_npu_id(std::string_view text);

  // The rules a configuration must satisfy to serve as the process-wide
  // instance, checked in a fixed order; the first violated rule is the error.
  // After the sixteen rules of the record come the values that a derived
  // quantity cannot work with: at least one cluster, at least one chip, and a
  // `size_dram_bulk` that divides 256.
  Result<void> check_validity() const;

  // "Config { num_pe: 8, num_registers: 64, ... }": every field in order.
  std::string listing() const;

  friend bool operator==(const Config&, const Config&) = default;

 private:
  ConfigFields fields_;
};

}  // namespace korvane
