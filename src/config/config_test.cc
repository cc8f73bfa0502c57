#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "config/config_yaml.h"
#include "config/editions.h"
#include "config/global.h"
#include "config/units.h"

namespace korvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

Config edited(const Config& base, const std::function<void(ConfigFields&)>& edit) {
  Config c = base;
  edit(c.mutable_fields());
  return c;
}

// ---- Editions -----------------------------------------------------------------

struct EditionCase {
  const char* name;
  uint64_t size_dram;
  uint32_t num_slices;
  uint32_t networks;
  uint32_t architecture_id;
  uint32_t max_dram_bandwidth_per_pe;
  ConfigVersion version;
  uint32_t valid_length;
  uint32_t num_clusters;
  uint32_t num_chips;
  uint32_t pe_per_cluster;
  uint64_t total_pe;
};

const EditionCase kTessarinHalvic[] = {
    {"tessarin", 6375342080, 64, 2, 1, 256, {1, 0, 3}, 216, 1, 1, 1, 1},
    {"tessarin-2pe", 6375342080, 128, 4, 1, 512, {1, 0, 3}, 216, 1, 1, 2, 2},
    {"tessarin-4pe", 6375342080, 256, 8, 1, 1024, {1, 0, 3}, 216, 1, 1, 4, 4},
    {"tessarin-8pe", 6375342080, 256, 16, 1, 1024, {1, 0, 4}, 220, 2, 1, 4, 8},
    {"tessarin-8pe-2chip", 6375342080, 256, 16, 1, 1024, {1, 0, 4}, 220, 2, 2, 4, 16},
    {"tessarin-8pe-4chip", 6375342080, 256, 16, 1, 1024, {1, 0, 4}, 220, 2, 4, 4, 32},
    {"tessarin-s", 17112760320, 64, 2, 3, 256, {1, 0, 3}, 216, 1, 1, 1, 1},
    {"tessarin-s-2pe", 17112760320, 128, 4, 3, 512, {1, 0, 3}, 216, 1, 1, 2, 2},
    {"tessarin-s-4pe", 17112760320, 256, 8, 3, 1024, {1, 0, 3}, 216, 1, 1, 4, 4},
    {"halvic", 6375342080, 64, 2, 4, 256, {1, 0, 5}, 216, 1, 1, 1, 1},
    {"halvic-8pe-4chip", 6375342080, 256, 16, 4, 1024, {1, 0, 5}, 220, 2, 4, 4, 32},
};

TEST(EditionsTest, TessarinAndHalvicValues) {
  for (const EditionCase& e : kTessarinHalvic) {
    SCOPED_TRACE(e.name);
    const Config* c = config::editions::by_name(e.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size_dram(), e.size_dram);
    EXPECT_EQ(c->num_slices(), e.num_slices);
    EXPECT_EQ(c->num_control_networks(), e.networks);
    EXPECT_EQ(c->num_data_memory_networks(), e.networks);
    EXPECT_EQ(c->architecture_id(), e.architecture_id);
    EXPECT_EQ(c->max_dram_bandwidth_per_pe(), e.max_dram_bandwidth_per_pe);
    EXPECT_EQ(c->version(), e.version);
    EXPECT_EQ(c->valid_length(), e.valid_length);
    EXPECT_EQ(c->num_clusters(), e.num_clusters);
    EXPECT_EQ(c->num_chips(), e.num_chips);
    EXPECT_EQ(c->num_fused_pe_per_cluster(), e.pe_per_cluster);
    EXPECT_EQ(c->num_total_pe(), e.total_pe);
    // Values shared by the whole family.
    EXPECT_EQ(c->num_pe(), 8u);
    EXPECT_EQ(c->mac_width(), 64u);
    EXPECT_EQ(c->shift_register_width(), 96u);
    EXPECT_EQ(c->size_instruction_memory(), 1073741824u);
    EXPECT_EQ(c->ve_register_file_cache_size(), 1024u);
    EXPECT_EQ(c->max_dram_access_width(), 256u);
    EXPECT_EQ(c->num_slices_per_pe(), 64u);
    EXPECT_EQ(c->size_sram_slice_address_space(), 524288u / 16 * 128);
    EXPECT_EQ(c->num_atu_entries(), 16u);
    EXPECT_EQ(c->htod_scatter_io_alignment(), 256u);
    EXPECT_TRUE(c->check_validity().has_value()) << c->check_validity().error().message();
  }
}

TEST(EditionsTest, PelmarValues) {
  struct Case {
    const Config& config;
    uint32_t num_pe, num_slices, networks, tu_wait;
  };
  const Case cases[] = {{config::editions::pelmar(), 2, 64, 4, 0}, {config::editions::pelmar_2pe(), 1, 128, 8, 300}};
  for (const Case& p : cases) {
    const Config& c = p.config;
    EXPECT_EQ(c.num_pe(), p.num_pe);
    EXPECT_EQ(c.num_slices(), p.num_slices);
    EXPECT_EQ(c.num_data_memory_networks(), p.networks);
    EXPECT_EQ(c.tu_wait_completion_cycles(), p.tu_wait);
    EXPECT_EQ(c.size_dram(), 17179869184u);
    EXPECT_EQ(c.architecture_id(), 2u);
    EXPECT_EQ(c.version(), (ConfigVersion{1, 0, 0}));
    EXPECT_EQ(c.valid_length(), 184u);
    EXPECT_EQ(c.physical_pages(), 0u);
    EXPECT_EQ(c.int_acc_width(), 0u);
    EXPECT_EQ(c.max_dram_access_width(), 32u);
    EXPECT_EQ(c.num_slices_per_pe(), 64u);
    EXPECT_EQ(c.num_atu_entries(), 16u);
    EXPECT_EQ(c.htod_scatter_io_alignment(), 256u);
    // The narrower machine.
    EXPECT_EQ(c.num_registers(), 32u);
    EXPECT_EQ(c.size_dram_bulk(), 32u);
    EXPECT_EQ(c.size_actual_sram_slice(), 262144u);
    EXPECT_EQ(c.size_sram_slice_address_space(), 1048576u);
    EXPECT_EQ(c.num_tasks(), 1u);
    EXPECT_EQ(c.shift_register_width(), 48u);
    EXPECT_EQ(c.mac_width(), 32u);
    EXPECT_EQ(c.mac_height(), 4u);
    EXPECT_EQ(c.register_file_size(), 8192u);
    EXPECT_EQ(c.fetch_network_width(), 16u);
    EXPECT_EQ(c.io_queue_depth(), 7u);
    EXPECT_EQ(c.max_dram_bandwidth_per_pe(), 32u);
    EXPECT_EQ(c.ve_register_file_cache_size(), 0u);
    EXPECT_EQ(c.check_validity().error().message(), "not implemented: pelmar is deprecated");
  }
}

TEST(EditionsTest, NamesAndSharing) {
  ASSERT_EQ(config::editions::names().size(), 13u);
  for (std::string_view name : config::editions::names()) {
    const Config* c = config::editions::by_name(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c, config::editions::by_name(name)) << "built once";
    EXPECT_EQ(c, Config::from_npu_id(name));
    auto read = config_from_yaml(config::editions::text(name));
    ASSERT_TRUE(read.has_value()) << name << ": " << read.error().message();
    EXPECT_EQ(*read, *c) << name << ": the text reads back to the edition";
  }
  EXPECT_EQ(&config::editions::tessarin_s(), config::editions::by_name("tessarin-s"));
  EXPECT_EQ(Config::from_npu_id("TESSARIN-8PE"), &config::editions::tessarin_8pe());
  EXPECT_EQ(Config::from_npu_id("Halvic"), &config::editions::halvic());
  EXPECT_EQ(Config::from_npu_id("tessarin-16pe"), nullptr);
  EXPECT_EQ(Config::from_npu_id(""), nullptr);
  EXPECT_THAT(std::string(config::editions::text("halvic")), StartsWith("#"));
  EXPECT_THAT(std::string(config::editions::text("tessarin-s")), StartsWith("version:\n"));
}

// ---- Derived quantities -----------------------------------------------------

TEST(ConfigTest, DerivedQuantitiesOfTessarin8pe) {
  const Config& c = config::editions::tessarin_8pe();
  EXPECT_EQ(c.num_fused_pe_per_cluster(), 4u);
  EXPECT_EQ(c.num_total_pe(), 8u);
  EXPECT_EQ(c.total_pe_window_size(), 8u * 4096);
  EXPECT_EQ(c.total_spm_size(), 8u * 4096);
  EXPECT_EQ(c.dram_size_per_chip(), 8u * 6375342080);
  EXPECT_EQ(c.chip_dram_span(), 8u * 6375342080);
  EXPECT_EQ(c.total_dram_size(), 8u * c.size_dram());
  EXPECT_EQ(c.sram_slice_page_size(), 32768u);
  EXPECT_EQ(c.sram_page_size(), 16777216u);
  EXPECT_EQ(c.num_slices_per_data_memory_network(), 32u);
  EXPECT_EQ(c.num_data_memory_networks_per_pe(), 2u);
  EXPECT_EQ(c.tensor_alignment(), 4096u);
  EXPECT_EQ(c.tensor_alignment_256(), 131072u);
  EXPECT_EQ(c.fetch_network_width_in_sram_accesses(), 4u);
  EXPECT_EQ(c.aligned_fetch_network_width(), 32u);
  EXPECT_EQ(c.fetch_network_word(), 32u);
  EXPECT_EQ(c.chip_line_size(), 256u * 2 * 8);
  EXPECT_EQ(c.sram_row_bytes(), 256u * 2 * 8);
  EXPECT_EQ(c.num_clusters_per_execution(), 2u);
  EXPECT_EQ(c.num_slices_per_execution(), 512u);
  EXPECT_EQ(c.split_accumulator_size(2), 16u);
  EXPECT_EQ(c.split_accumulator_size(16), 0u);
  EXPECT_EQ(c.elements_per_8_bytes(3), 2u);
  EXPECT_EQ(c.elements_per_8_bytes(8), 1u);
  EXPECT_EQ(c.elements_per_8_bytes(9), 0u);
  EXPECT_EQ(c.dma_access_width(false, true), 8u);
  EXPECT_EQ(c.dma_access_width(true, false), 1u);
}

TEST(ConfigTest, FetchNetworkWordRoundsDown) {
  const Config c = edited(config::editions::tessarin_s(), [](ConfigFields& f) { f.fetch_network_width = 36; });
  EXPECT_EQ(c.fetch_network_word(), 32u);
}

TEST(ConfigTest, ZeroDivisorsStop) {
  const Config& base = config::editions::tessarin_s();
  const Config no_pages = edited(base, [](ConfigFields& f) { f.physical_pages = 0; });
  const Config no_slices_per_pe = edited(base, [](ConfigFields& f) { f.num_slices_per_pe = 0; });
  const Config no_access = edited(base, [](ConfigFields& f) { f.sram_access_width = 0; });
  const Config no_networks = edited(base, [](ConfigFields& f) { f.num_data_memory_networks = 0; });
  const std::function<void()> calls[] = {
      [&] { no_pages.sram_slice_page_size(); },
      [&] { no_pages.sram_page_size(); },
      [&] { no_slices_per_pe.num_fused_pe_per_cluster(); },
      [&] { no_slices_per_pe.dram_size_per_chip(); },
      [&] { no_access.fetch_network_word(); },
      [&] { no_networks.num_slices_per_data_memory_network(); },
      [&] { base.split_accumulator_size(0); },
      [&] { base.elements_per_8_bytes(0); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no stop";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), "attempt to divide by zero");
    }
  }
}

TEST(ConfigTest, TensorAlignment256MustBeMultiple) {
  const Config c = edited(config::editions::tessarin_s(), [](ConfigFields& f) { f.size_dram_bulk = 512; });
  try {
    c.tensor_alignment_256();
    ADD_FAILURE() << "no stop";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "assertion failed: alignment.is_multiple_of(self.tensor_alignment())");
  }
  const Config zero = edited(config::editions::tessarin_s(), [](ConfigFields& f) { f.num_slices = 0; });
  EXPECT_EQ(zero.tensor_alignment_256(), 0u);
}

TEST(ConfigTest, ArchitectureKind) {
  struct Case {
    uint32_t id;
    std::optional<ArchitectureKind> kind;
    const char* error;
  };
  const Case cases[] = {
      {1, ArchitectureKind::Tessarin, ""},
      {3, ArchitectureKind::TessarinS, ""},
      {4, ArchitectureKind::Halvic, ""},
      {0, std::nullopt, "not implemented: pelmar is deprecated"},
      {2, std::nullopt, "not implemented: pelmar is deprecated"},
      {1000, std::nullopt, "not implemented: pelmar is deprecated"},
      {5, std::nullopt, "invalid architecture id: 5"},
      {4294967295, std::nullopt, "invalid architecture id: 4294967295"},
  };
  for (const Case& k : cases) {
    const Config c = edited(config::editions::tessarin_s(), [&](ConfigFields& f) { f.architecture_id = k.id; });
    auto kind = c.architecture_kind();
    if (k.kind) {
      ASSERT_TRUE(kind.has_value()) << k.id;
      EXPECT_EQ(*kind, *k.kind);
    } else {
      ASSERT_FALSE(kind.has_value()) << k.id;
      EXPECT_EQ(kind.error().message(), k.error);
    }
  }
  EXPECT_TRUE(is_tessarin_s(ArchitectureKind::TessarinS));
  EXPECT_FALSE(is_tessarin_s(ArchitectureKind::Tessarin));
  EXPECT_FALSE(is_tessarin_s(ArchitectureKind::Halvic));
}

TEST(ConfigTest, CommitWidthsAndSizes) {
  using V = std::vector<uint64_t>;
  struct Case {
    const Config& config;
    uint64_t channels;
    std::optional<V> widths;
  };
  const Case cases[] = {
      {config::editions::tessarin(), 1, V{8, 16, 24, 32}},
      {config::editions::tessarin(), 2, V{8, 16, 24, 32, 40, 48, 56}},
      {config::editions::tessarin_s(), 1, V{8, 16, 24, 32}},
      {config::editions::tessarin_s(), 2, V{8, 16, 24, 32, 40, 48, 56, 64}},
      {config::editions::halvic(), 1, V{8, 16, 24, 32}},
      {config::editions::halvic(), 2, std::nullopt},
      {config::editions::tessarin_s(), 0, std::nullopt},
      {config::editions::tessarin_s(), 3, std::nullopt},
  };
  for (const Case& k : cases) {
    auto widths = k.config.valid_commit_widths(k.channels);
    if (k.widths) {
      EXPECT_EQ(widths, *k.widths);
    } else {
      ASSERT_FALSE(widths.has_value());
      EXPECT_EQ(widths.error().message(), "invalid architecture kind and num_channels");
    }
  }
  EXPECT_EQ(config::editions::pelmar().valid_commit_widths(1).error().message(),
            "not implemented: pelmar is deprecated");

  const Config& c = config::editions::tessarin_s();
  EXPECT_EQ(c.valid_commit_sizes(1), (V{8, 16, 24, 32}));
  EXPECT_EQ(c.valid_commit_sizes(2), (V{40, 48, 56, 64}));
  EXPECT_EQ(c.valid_commit_sizes(3).error().message(), "invalid num_channels");
  EXPECT_EQ(c.commit_in_sizes(2), (V{40, 48, 56, 64}));
  try {
    c.commit_in_sizes(0);
    ADD_FAILURE() << "no stop";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "invalid num_channels");
  }
}

TEST(ConfigTest, SubFetchUnitFetchSizes) {
  using V = std::vector<uint64_t>;
  const Config& c = config::editions::tessarin_s();
  EXPECT_EQ(c.sub_fetch_unit_fetch_sizes(true, std::nullopt), (V{1, 2, 4, 8, 16, 32}));
  EXPECT_EQ(c.sub_fetch_unit_fetch_sizes(true, true), (V{1, 2, 4, 8, 16, 32}));
  EXPECT_EQ(c.sub_fetch_unit_fetch_sizes(false, true), (V{4}));
  EXPECT_EQ(c.sub_fetch_unit_fetch_sizes(false, false), (V{8}));
  EXPECT_EQ(c.sub_fetch_unit_fetch_sizes(false, std::nullopt).error().message(),
            "sub_fetch_unit fetch_size can be computed accurately\n"
            "                only when is_i4_to_i32_conversion info is given");
}

// ---- Validity rules ----------------------------------------------------------

TEST(ConfigTest, ValidityRulesInOrder) {
  const char* kRemZero = "attempt to calculate the remainder with a divisor of zero";
  auto eq = [](uint64_t l, uint64_t r) {
    return fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", l, r);
  };
  struct Case {
    const char* what;
    std::function<void(ConfigFields&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"1", [](ConfigFields& f) { f.num_pe = 0; }, "assertion failed: self.num_pe >= 1"},
      {"1 before 2", [](ConfigFields& f) { f.num_pe = 0, f.num_slices = 96; }, "assertion failed: self.num_pe >= 1"},
      {"2", [](ConfigFields& f) { f.num_slices = 96; }, "assertion failed: self.num_slices.is_power_of_two()"},
      {"2 zero", [](ConfigFields& f) { f.num_slices = 0; }, "assertion failed: self.num_slices.is_power_of_two()"},
      {"3", [](ConfigFields& f) { f.num_operands = 6; }, "assertion failed: self.num_operands.is_power_of_two()"},
      {"4", [](ConfigFields& f) { f.mac_width = 66; }, eq(2, 0)},
      {"5 zero", [](ConfigFields& f) { f.mac_width = 0; },
       "assertion failed: self.mac_width >= 1 && self.mac_width <= self.shift_register_width"},
      {"5 wide", [](ConfigFields& f) { f.mac_width = 100; },
       "assertion failed: self.mac_width >= 1 && self.mac_width <= self.shift_register_width"},
      {"6 zero", [](ConfigFields& f) { f.sram_access_width = 0; },
       "assertion failed: self.sram_access_width >= 1 && self.sram_access_width <= self.mac_width"},
      {"6 wide", [](ConfigFields& f) { f.sram_access_width = 72; },
       "assertion failed: self.sram_access_width >= 1 && self.sram_access_width <= self.mac_width"},
      {"7", [](ConfigFields& f) { f.sram_access_width = 24; }, eq(16, 0)},
      {"8", [](ConfigFields& f) { f.mac_height = 12; }, "assertion failed: self.mac_height.is_power_of_two()"},
      {"9", [](ConfigFields& f) { f.fetch_network_width = 36; }, eq(4, 0)},
      {"10 zero", [](ConfigFields& f) { f.fetch_network_width = 0; }, kRemZero},
      {"10", [](ConfigFields& f) { f.fetch_network_width = 24; }, eq(2, 0)},
      {"11 zero", [](ConfigFields& f) { f.num_data_memory_networks = 0; }, kRemZero},
      {"11", [](ConfigFields& f) { f.num_data_memory_networks = 3; }, eq(1, 0)},
      {"12", [](ConfigFields& f) { f.architecture_id = 5; }, "invalid architecture id: 5"},
      {"13 zero", [](ConfigFields& f) { f.physical_pages = 0; }, "attempt to divide by zero"},
      {"13", [](ConfigFields& f) { f.virtual_pages = 64; }, eq(4194304, 2097152)},
      {"14 zero", [](ConfigFields& f) { f.num_slices_per_pe = 0; }, kRemZero},
      {"14", [](ConfigFields& f) { f.num_slices_per_pe = 128; }, eq(64, 0)},
      {"15", [](ConfigFields& f) { f.size_dram_bulk = 512; },
       "assertion failed: self.size_dram_bulk() <= self.max_dram_access_width()"},
      {"16", [](ConfigFields& f) { f.num_clusters = 2, f.num_slices = 128; },
       "assertion failed: self.num_fused_pe_per_cluster().is_multiple_of(4)"},
  };
  for (const Case& k : cases) {
    const Config c = edited(config::editions::tessarin_s(), k.edit);
    auto ok = c.check_validity();
    ASSERT_FALSE(ok.has_value()) << k.what;
    EXPECT_EQ(ok.error().message(), k.message) << k.what;
  }
  const Config one_cluster = edited(config::editions::tessarin_s(), [](ConfigFields& f) { f.num_slices = 128; });
  EXPECT_TRUE(one_cluster.check_validity().has_value()) << "rule 16 needs two clusters";
}

// What check_validity lets through, every derived quantity works with: the
// values it refuses beyond the sixteen rules are those a derived quantity
// stops on.
TEST(ConfigTest, ValidityRefusesWhatDerivedQuantitiesStopOn) {
  struct Case {
    const char* what;
    std::function<void(ConfigFields&)> edit;
    std::string message;  // empty: valid
  };
  const Case cases[] = {
      {"no clusters", [](ConfigFields& f) { f.num_clusters = 0; }, "assertion failed: self.num_clusters >= 1"},
      {"no chips", [](ConfigFields& f) { f.num_chips = 0; }, "assertion failed: self.num_chips >= 1"},
      {"no clusters before no chips", [](ConfigFields& f) { f.num_clusters = 0, f.num_chips = 0; },
       "assertion failed: self.num_clusters >= 1"},
      {"zero DRAM bulk", [](ConfigFields& f) { f.size_dram_bulk = 0; },
       "assertion failed: self.size_dram_bulk() >= 1 && 256 % self.size_dram_bulk() == 0"},
      {"DRAM bulk not dividing 256", [](ConfigFields& f) { f.size_dram_bulk = 24; },
       "assertion failed: self.size_dram_bulk() >= 1 && 256 % self.size_dram_bulk() == 0"},
      {"DRAM bulk 256", [](ConfigFields& f) { f.size_dram_bulk = 256; }, ""},
      {"DRAM bulk 1", [](ConfigFields& f) { f.size_dram_bulk = 1; }, ""},
      {"one of four clusters", [](ConfigFields& f) { f.num_clusters = 4, f.num_slices = 256; }, ""},
      {"many chips", [](ConfigFields& f) { f.num_chips = 8; }, ""},
      {"one network per slice", [](ConfigFields& f) { f.num_data_memory_networks = 64; }, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Config c = edited(config::editions::tessarin_s(), k.edit);
    auto ok = c.check_validity();
    if (!k.message.empty()) {
      ASSERT_FALSE(ok.has_value());
      EXPECT_EQ(ok.error().message(), k.message);
      continue;
    }
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    // Every derived quantity of the record answers without stopping.
    EXPECT_NO_THROW({
      (void)c.total_spm_size();
      (void)c.total_dram_size();
      (void)c.sram_slice_page_size();
      (void)c.sram_page_size();
      (void)c.num_data_memory_networks_per_pe();
      (void)c.tensor_alignment_256();
      (void)c.fetch_network_word();
    });
    EXPECT_GE(c.num_total_pe(), 1u);
    EXPECT_GE(c.num_slices_per_execution(), 1u);
  }
}

// The derived quantities that a record without clusters or with a DRAM
// bulk size that does not divide 256 stops on, which is why the check
// refuses them.
TEST(ConfigTest, DerivedQuantitiesStopOnWhatValidityRefuses) {
  const Config no_clusters = edited(config::editions::tessarin_s(), [](ConfigFields& f) { f.num_clusters = 0; });
  EXPECT_THROW(no_clusters.num_data_memory_networks_per_pe(), Panic);
  const Config bulk = edited(config::editions::tessarin_s(), [](ConfigFields& f) { f.size_dram_bulk = 0; });
  EXPECT_THROW(bulk.tensor_alignment_256(), Panic);
}

TEST(ConfigTest, Listing) {
  const std::string text = config::editions::tessarin_s().listing();
  EXPECT_THAT(text, StartsWith("Config { num_pe: 8, num_registers: 64, size_dram: 17112760320, "));
  EXPECT_THAT(text, HasSubstr(", max_dram_bandwidth_per_pe: 256, version: 1.0.3, valid_length: 216, "));
  EXPECT_THAT(text, HasSubstr(", num_atu_entries: 16, htod_scatter_io_alignment: 256 }"));
  EXPECT_EQ(to_string(ConfigVersion{1, 2, 3}), "1.2.3");
}

// ---- The process-wide shorthands and units --------------------------------

TEST(GlobalShorthandsTest, ReadTheChosenConfiguration) {
  const Config c = edited(config::editions::tessarin_8pe_2chip(), [](ConfigFields& f) {
    f.sram_access_width = 16;
    f.io_alignment = 128;
    f.fetch_network_width = 40;
  });
  config::ScopedGlobalConfig scope(c);
  EXPECT_EQ(&config::global_config(), &global_config());
  EXPECT_EQ(config::global_config().num_chips(), 2u);
  EXPECT_EQ(config::sram_access_width(), 16u);
  EXPECT_EQ(config::io_alignment(), 128u);
  EXPECT_EQ(config::sram_interleave_bytes(), 8u * 256 * 2 * 2);
  EXPECT_EQ(config::SramAccessUnit::size(), 16u);
  EXPECT_EQ(config::IoAlignmentUnit::size(), 128u);
  EXPECT_EQ(config::FetchNetworkWordUnit::size(), 32u);
  EXPECT_EQ(config::ChipLineUnit::size(), 8u * 256 * 2 * 2);
  {
    config::ScopedGlobalConfig inner(config::editions::tessarin());
    EXPECT_EQ(config::global_config().num_chips(), 1u);
    EXPECT_EQ(config::sram_access_width(), 8u);
  }
  EXPECT_EQ(config::global_config().num_chips(), 2u);
}

}  // namespace
}  // namespace korvane
