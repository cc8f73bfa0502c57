#include "config/editions.h"

#include <array>

#include "config/config_yaml.h"

namespace korvane::config::editions {

namespace {

constexpr std::string_view k_pelmar = R"yaml(version:
  - 1
  - 0
  - 0
valid_length: 184
num_pe: 2
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 262144
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 1
operand_queue_depth: 32
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 48
gat_data_width: 2
gat_hop_cycles: 3
num_slices: 64
mac_width: 32
mac_height: 4
num_table_ports: 2
sram_access_width: 8
register_file_size: 8192
accumulator_size: 4
ve_register_file_size: 128
ve_max_access_width: 2
warmup_base: 20
fetch_network_width: 16
sfr_io_width: 4
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 7
profiling_frequency_in_mhz: 1000
num_control_networks: 4
num_data_memory_networks: 4
tu_wait_completion_cycles: 0
architecture_id: 2
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 32
)yaml";

constexpr std::string_view k_pelmar_2pe = R"yaml(version:
  - 1
  - 0
  - 0
valid_length: 184
num_pe: 1
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 262144
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 1
operand_queue_depth: 32
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 48
gat_data_width: 2
gat_hop_cycles: 3
num_slices: 128
mac_width: 32
mac_height: 4
num_table_ports: 2
sram_access_width: 8
register_file_size: 8192
accumulator_size: 4
ve_register_file_size: 128
ve_max_access_width: 2
warmup_base: 20
fetch_network_width: 16
sfr_io_width: 4
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 7
profiling_frequency_in_mhz: 1000
num_control_networks: 8
num_data_memory_networks: 8
tu_wait_completion_cycles: 300
architecture_id: 2
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 32
)yaml";

constexpr std::string_view k_tessarin = R"yaml(version:
  - 1
  - 0
  - 3
valid_length: 216
num_pe: 8
num_registers: 64
size_dram: 6375342080
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 64
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 2
num_data_memory_networks: 2
tu_wait_completion_cycles: 0
architecture_id: 1
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 256
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
)yaml";

constexpr std::string_view k_tessarin_2pe = R"yaml(version:
  - 1
  - 0
  - 3
valid_length: 216
num_pe: 8
num_registers: 64
size_dram: 6375342080
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 128
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 4
num_data_memory_networks: 4
tu_wait_completion_cycles: 0
architecture_id: 1
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 512
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
)yaml";

constexpr std::string_view k_tessarin_4pe = R"yaml(version:
  - 1
  - 0
  - 3
valid_length: 216
num_pe: 8
num_registers: 64
size_dram: 6375342080
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 256
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 8
num_data_memory_networks: 8
tu_wait_completion_cycles: 0
architecture_id: 1
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 1024
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
)yaml";

constexpr std::string_view k_tessarin_8pe = R"yaml(version:
  - 1
  - 0
  - 4
valid_length: 220
num_pe: 8
num_registers: 64
size_dram: 6375342080
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 256
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 16
num_data_memory_networks: 16
tu_wait_completion_cycles: 0
architecture_id: 1
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 1024
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
num_clusters: 2
)yaml";

constexpr std::string_view k_tessarin_8pe_2chip = R"yaml(version:
  - 1
  - 0
  - 4
valid_length: 220
num_pe: 8
num_registers: 64
size_dram: 6375342080
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 256
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 16
num_data_memory_networks: 16
tu_wait_completion_cycles: 0
architecture_id: 1
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 1024
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
num_clusters: 2
num_chips: 2
)yaml";

constexpr std::string_view k_tessarin_8pe_4chip = R"yaml(version:
  - 1
  - 0
  - 4
valid_length: 220
num_pe: 8
num_registers: 64
size_dram: 6375342080
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 256
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 16
num_data_memory_networks: 16
tu_wait_completion_cycles: 0
architecture_id: 1
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 1024
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
num_clusters: 2
num_chips: 4
)yaml";

constexpr std::string_view k_tessarin_s = R"yaml(version:
  - 1
  - 0
  - 3
valid_length: 216
num_pe: 8
num_registers: 64
size_dram: 17112760320
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 64
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 2
num_data_memory_networks: 2
tu_wait_completion_cycles: 0
architecture_id: 3
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 256
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
)yaml";

constexpr std::string_view k_tessarin_s_2pe = R"yaml(version:
  - 1
  - 0
  - 3
valid_length: 216
num_pe: 8
num_registers: 64
size_dram: 17112760320
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 128
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 4
num_data_memory_networks: 4
tu_wait_completion_cycles: 0
architecture_id: 3
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 512
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
)yaml";

constexpr std::string_view k_tessarin_s_4pe = R"yaml(version:
  - 1
  - 0
  - 3
valid_length: 216
num_pe: 8
num_registers: 64
size_dram: 17112760320
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 256
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 8
num_data_memory_networks: 8
tu_wait_completion_cycles: 0
architecture_id: 3
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 1024
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
)yaml";

constexpr std::string_view k_halvic = R"yaml(# The values are tentative, except version and architecture_id; revise them.
version:
  - 1
  - 0
  - 5
valid_length: 216
num_pe: 8
num_registers: 64
size_dram: 6375342080
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 64
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 2
num_data_memory_networks: 2
tu_wait_completion_cycles: 0
architecture_id: 4
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 256
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
)yaml";

constexpr std::string_view k_halvic_8pe_4chip = R"yaml(# The values are tentative, except version and architecture_id; revise them.
version:
  - 1
  - 0
  - 5
valid_length: 220
num_pe: 8
num_registers: 64
size_dram: 6375342080
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 8
scalar_alignment: 4
io_alignment: 64
num_tasks: 64
operand_queue_depth: 12
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 256
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 16
num_data_memory_networks: 16
tu_wait_completion_cycles: 0
architecture_id: 4
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 1024
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
num_clusters: 2
num_chips: 4
)yaml";

struct Edition {
  std::string_view name;
  std::string_view text;
  const Config& (*get)();
};

constexpr std::array<Edition, 13> kEditions = {{
    {"pelmar", k_pelmar, &pelmar},
    {"pelmar-2pe", k_pelmar_2pe, &pelmar_2pe},
    {"tessarin", k_tessarin, &tessarin},
    {"tessarin-2pe", k_tessarin_2pe, &tessarin_2pe},
    {"tessarin-4pe", k_tessarin_4pe, &tessarin_4pe},
    {"tessarin-8pe", k_tessarin_8pe, &tessarin_8pe},
    {"tessarin-8pe-2chip", k_tessarin_8pe_2chip, &tessarin_8pe_2chip},
    {"tessarin-8pe-4chip", k_tessarin_8pe_4chip, &tessarin_8pe_4chip},
    {"tessarin-s", k_tessarin_s, &tessarin_s},
    {"tessarin-s-2pe", k_tessarin_s_2pe, &tessarin_s_2pe},
    {"tessarin-s-4pe", k_tessarin_s_4pe, &tessarin_s_4pe},
    {"halvic", k_halvic, &halvic},
    {"halvic-8pe-4chip", k_halvic_8pe_4chip, &halvic_8pe_4chip},
}};

constexpr std::array<std::string_view, 13> kNames = {
    "pelmar",
    "pelmar-2pe",
    "tessarin",
    "tessarin-2pe",
    "tessarin-4pe",
    "tessarin-8pe",
    "tessarin-8pe-2chip",
    "tessarin-8pe-4chip",
    "tessarin-s",
    "tessarin-s-2pe",
    "tessarin-s-4pe",
    "halvic",
    "halvic-8pe-4chip",
};

// Reads an edition's text; the texts are fixed, so a failure is a broken
// build.
Config build(std::string_view name, std::string_view text) {
  auto config = config_from_yaml(text);
  if (!config) panic(fmt::format("fail to embed {}.yaml", name));
  return *std::move(config);
}

}  // namespace

const Config& pelmar() {
  static const Config config = build("pelmar", k_pelmar);
  return config;
}

const Config& pelmar_2pe() {
  static const Config config = build("pelmar-2pe", k_pelmar_2pe);
  return config;
}

const Config& tessarin() {
  static const Config config = build("tessarin", k_tessarin);
  return config;
}

const Config& tessarin_2pe() {
  static const Config config = build("tessarin-2pe", k_tessarin_2pe);
  return config;
}

const Config& tessarin_4pe() {
  static const Config config = build("tessarin-4pe", k_tessarin_4pe);
  return config;
}

const Config& tessarin_8pe() {
  static const Config config = build("tessarin-8pe", k_tessarin_8pe);
  return config;
}

const Config& tessarin_8pe_2chip() {
  static const Config config = build("tessarin-8pe-2chip", k_tessarin_8pe_2chip);
  return config;
}

const Config& tessarin_8pe_4chip() {
  static const Config config = build("tessarin-8pe-4chip", k_tessarin_8pe_4chip);
  return config;
}

const Config& tessarin_s() {
  static const Config config = build("tessarin-s", k_tessarin_s);
  return config;
}

const Config& tessarin_s_2pe() {
  static const Config config = build("tessarin-s-2pe", k_tessarin_s_2pe);
  return config;
}

const Config& tessarin_s_4pe() {
  static const Config config = build("tessarin-s-4pe", k_tessarin_s_4pe);
  return config;
}

const Config& halvic() {
  static const Config config = build("halvic", k_halvic);
  return config;
}

const Config& halvic_8pe_4chip() {
  static const Config config = build("halvic-8pe-4chip", k_halvic_8pe_4chip);
  return config;
}

const Config* by_name(std::string_view name) {
  for (const Edition& e : kEditions)
    if (e.name == name) return &e.get();
  return nullptr;
}

std::span<const std::string_view> names() { return kNames; }

std::string_view text(std::string_view name) {
  for (const Edition& e : kEditions)
    if (e.name == name) return e.text;
  return {};
}

}  // namespace korvane::config::editions
