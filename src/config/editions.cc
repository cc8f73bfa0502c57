#include "config/editions.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "config/config_yaml.h"

namespace korvane::config::editions {

namespace {

// Every edition is the `tessarin` text below with the changes of its family,
// PE count and chip count laid over it, in that order: each change is a
// YAML mapping of the fields it sets, read as a configuration file's fields
// are read.
constexpr std::string_view kBase = R"yaml(version:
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

constexpr std::string_view kPelmar = R"yaml(version: [1, 0, 0]
valid_length: 184
architecture_id: 2
num_pe: 2
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 262144
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_tasks: 1
operand_queue_depth: 32
shift_register_width: 48
gat_data_width: 2
mac_width: 32
mac_height: 4
num_table_ports: 2
register_file_size: 8192
ve_register_file_size: 128
ve_max_access_width: 2
fetch_network_width: 16
sfr_io_width: 4
io_queue_depth: 7
num_control_networks: 4
num_data_memory_networks: 4
max_dram_bandwidth_per_pe: 32
# The pelmar texts end at max_dram_bandwidth_per_pe: the fields after it
# take their reading defaults.
int_acc_width: 0
fp_acc_width: 0
sub_fetch_network_width: 0
ve_register_file_cache_size: 0
physical_pages: 0
virtual_pages: 0
max_dram_access_width: 32
num_slices_per_pe: 64
)yaml";

constexpr std::string_view kPelmar2pe = R"yaml(num_pe: 1
num_slices: 128
num_control_networks: 8
num_data_memory_networks: 8
tu_wait_completion_cycles: 300
)yaml";

constexpr std::string_view kTessarinS = R"yaml(size_dram: 17112760320
architecture_id: 3
)yaml";

constexpr std::string_view kHalvic = R"yaml(version: [1, 0, 5]
architecture_id: 4
)yaml";

constexpr std::string_view k2pe = R"yaml(num_slices: 128
num_control_networks: 4
num_data_memory_networks: 4
max_dram_bandwidth_per_pe: 512
)yaml";

constexpr std::string_view k4pe = R"yaml(num_slices: 256
num_control_networks: 8
num_data_memory_networks: 8
max_dram_bandwidth_per_pe: 1024
)yaml";

// Two clusters of four PEs.
constexpr std::string_view k8pe = R"yaml(version: [1, 0, 4]
valid_length: 220
num_slices: 256
num_control_networks: 16
num_data_memory_networks: 16
max_dram_bandwidth_per_pe: 1024
num_clusters: 2
)yaml";

constexpr std::string_view k2chip = "num_chips: 2\n";
constexpr std::string_view k4chip = "num_chips: 4\n";

constexpr std::string_view kTentative =
    "# The values are tentative, except version and architecture_id; revise them.\n";

struct Edition {
  std::string_view name;
  // Laid over the base in order; empty entries are skipped.
  std::array<std::string_view, 3> changes;
  // The comment line that opens the edition's text, if any.
  std::string_view comment;
  const Config& (*get)();
};

constexpr std::array<Edition, 13> kEditions = {{
    {"pelmar", {kPelmar}, {}, &pelmar},
    {"pelmar-2pe", {kPelmar, kPelmar2pe}, {}, &pelmar_2pe},
    {"tessarin", {}, {}, &tessarin},
    {"tessarin-2pe", {k2pe}, {}, &tessarin_2pe},
    {"tessarin-4pe", {k4pe}, {}, &tessarin_4pe},
    {"tessarin-8pe", {k8pe}, {}, &tessarin_8pe},
    {"tessarin-8pe-2chip", {k8pe, k2chip}, {}, &tessarin_8pe_2chip},
    {"tessarin-8pe-4chip", {k8pe, k4chip}, {}, &tessarin_8pe_4chip},
    {"tessarin-s", {kTessarinS}, {}, &tessarin_s},
    {"tessarin-s-2pe", {kTessarinS, k2pe}, {}, &tessarin_s_2pe},
    {"tessarin-s-4pe", {kTessarinS, k4pe}, {}, &tessarin_s_4pe},
    {"halvic", {kHalvic}, kTentative, &halvic},
    {"halvic-8pe-4chip", {k8pe, k4chip, kHalvic}, kTentative, &halvic_8pe_4chip},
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

const Edition& edition(std::string_view name) {
  for (const Edition& e : kEditions)
    if (e.name == name) return e;
  panic(fmt::format("no edition {}", name));
}

// Reads an edition: the base with its changes laid over it. The texts are
// fixed, so a failure is a broken build.
Config build(std::string_view name) {
  auto config = config_from_yaml(kBase);
  for (std::string_view change : edition(name).changes) {
    if (!config) break;
    if (!change.empty()) config = overlay_config_yaml(*config, change);
  }
  if (!config) panic(fmt::format("fail to embed {}.yaml", name));
  return *std::move(config);
}

}  // namespace

const Config& pelmar() {
  static const Config config = build("pelmar");
  return config;
}

const Config& pelmar_2pe() {
  static const Config config = build("pelmar-2pe");
  return config;
}

const Config& tessarin() {
  static const Config config = build("tessarin");
  return config;
}

const Config& tessarin_2pe() {
  static const Config config = build("tessarin-2pe");
  return config;
}

const Config& tessarin_4pe() {
  static const Config config = build("tessarin-4pe");
  return config;
}

const Config& tessarin_8pe() {
  static const Config config = build("tessarin-8pe");
  return config;
}

const Config& tessarin_8pe_2chip() {
  static const Config config = build("tessarin-8pe-2chip");
  return config;
}

const Config& tessarin_8pe_4chip() {
  static const Config config = build("tessarin-8pe-4chip");
  return config;
}

const Config& tessarin_s() {
  static const Config config = build("tessarin-s");
  return config;
}

const Config& tessarin_s_2pe() {
  static const Config config = build("tessarin-s-2pe");
  return config;
}

const Config& tessarin_s_4pe() {
  static const Config config = build("tessarin-s-4pe");
  return config;
}

const Config& halvic() {
  static const Config config = build("halvic");
  return config;
}

const Config& halvic_8pe_4chip() {
  static const Config config = build("halvic-8pe-4chip");
  return config;
}

const Config* by_name(std::string_view name) {
  for (const Edition& e : kEditions)
    if (e.name == name) return &e.get();
  return nullptr;
}

std::span<const std::string_view> names() { return kNames; }

std::string text(std::string_view name) {
  const Config* config = by_name(name);
  if (!config) return {};
  // The comment, version and valid_length lead, then every other field in
  // record order.
  const ConfigFields& f = config->fields();
  std::string out(edition(name).comment);
  fmt::format_to(std::back_inserter(out), "version:\n  - {}\n  - {}\n  - {}\nvalid_length: {}\n", f.version.major,
                 f.version.minor, f.version.patch, f.valid_length);
  const std::string all = config_to_yaml(*config);
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find('\n', start) + 1;
    const std::string_view line(all.data() + start, end - start);
    start = end;
    const bool leading = line.starts_with("version:") || line.starts_with("- ") || line.starts_with("valid_length:");
    if (!leading) out += line;
  }
  return out;
}

}  // namespace korvane::config::editions
