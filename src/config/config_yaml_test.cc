#include "config/config_yaml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "config/editions.h"

namespace korvane {
namespace {

using ::testing::StartsWith;

// The 42 required keys with distinct values (version aside), in field order.
std::vector<std::string> required_lines() {
  const char* names[] = {"num_pe",
                         "num_registers",
                         "size_dram",
                         "size_dram_bulk",
                         "size_actual_sram_slice",
                         "size_sram_slice_address_space",
                         "size_instruction_memory",
                         "num_operands",
                         "scalar_alignment",
                         "io_alignment",
                         "num_tasks",
                         "operand_queue_depth",
                         "hop_cycles",
                         "ctrl_delay",
                         "shift_register_width",
                         "gat_data_width",
                         "gat_hop_cycles",
                         "num_slices",
                         "mac_width",
                         "mac_height",
                         "num_table_ports",
                         "sram_access_width",
                         "register_file_size",
                         "accumulator_size",
                         "ve_register_file_size",
                         "ve_max_access_width",
                         "warmup_base",
                         "fetch_network_width",
                         "sfr_io_width",
                         "te_io_width",
                         "completion_tag_width",
                         "io_queue_depth",
                         "profiling_frequency_in_mhz",
                         "num_control_networks",
                         "num_data_memory_networks",
                         "tu_wait_completion_cycles",
                         "architecture_id",
                         "dram_io_lsu_issue_cycles",
                         "dram_io_wait_state_transition_cycles",
                         "max_dram_bandwidth_per_pe",
                         "version",
                         "valid_length"};
  std::vector<std::string> lines;
  int value = 1;
  for (const char* name : names) {
    if (std::string_view(name) == "version")
      lines.push_back("version: [1, 0, 7]");
    else
      lines.push_back(fmt::format("{}: {}", name, value));
    ++value;
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

std::string without(std::vector<std::string> lines, std::initializer_list<std::string_view> keys) {
  std::erase_if(lines, [&](const std::string& l) {
    return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return l.starts_with(fmt::format("{}:", k)); });
  });
  return join(lines);
}

ConfigFields expected_required_only() {
  ConfigFields f;
  f.num_pe = 1;
  f.num_registers = 2;
  f.size_dram = 3;
  f.size_dram_bulk = 4;
  f.size_actual_sram_slice = 5;
  f.size_sram_slice_address_space = 6;
  f.size_instruction_memory = 7;
  f.num_operands = 8;
  f.scalar_alignment = 9;
  f.io_alignment = 10;
  f.num_tasks = 11;
  f.operand_queue_depth = 12;
  f.hop_cycles = 13;
  f.ctrl_delay = 14;
  f.shift_register_width = 15;
  f.gat_data_width = 16;
  f.gat_hop_cycles = 17;
  f.num_slices = 18;
  f.mac_width = 19;
  f.mac_height = 20;
  f.num_table_ports = 21;
  f.sram_access_width = 22;
  f.register_file_size = 23;
  f.accumulator_size = 24;
  f.ve_register_file_size = 25;
  f.ve_max_access_width = 26;
  f.warmup_base = 27;
  f.fetch_network_width = 28;
  f.sfr_io_width = 29;
  f.te_io_width = 30;
  f.completion_tag_width = 31;
  f.io_queue_depth = 32;
  f.profiling_frequency_in_mhz = 33;
  f.num_control_networks = 34;
  f.num_data_memory_networks = 35;
  f.tu_wait_completion_cycles = 36;
  f.architecture_id = 37;
  f.dram_io_lsu_issue_cycles = 38;
  f.dram_io_wait_state_transition_cycles = 39;
  f.max_dram_bandwidth_per_pe = 40;
  f.version = {1, 0, 7};
  f.valid_length = 42;
  return f;
}

TEST(ConfigYamlTest, RequiredKeysOnlyTakeDefaults) {
  auto c = config_from_yaml(join(required_lines()));
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->fields(), expected_required_only());
  const uint64_t defaults[] = {c->int_acc_width(),       c->fp_acc_width(),          c->sub_fetch_network_width(),
                               c->ve_register_file_cache_size(), c->physical_pages(), c->virtual_pages(),
                               c->max_dram_access_width(), c->num_slices_per_pe(),   c->num_clusters(),
                               c->num_chips(),           c->num_atu_entries(),       c->htod_scatter_io_alignment()};
  EXPECT_THAT(defaults, ::testing::ElementsAre(0, 0, 0, 0, 0, 0, 32, 64, 1, 1, 16, 256));
}

TEST(ConfigYamlTest, MappingShapes) {
  std::vector<std::string> reversed = required_lines();
  std::reverse(reversed.begin(), reversed.end());
  std::vector<std::string> extra = required_lines();
  extra.insert(extra.begin() + 3, "foo: 1");
  extra.insert(extra.begin() + 7, "nested: {a: [1, 2], b: {c: ~}}");
  extra.push_back("listed:\n  - x\n  - [y]");
  extra.push_back("\"quoted key\": -5");
  extra.push_back("7: seven");
  std::vector<std::string> two_clusters = required_lines();
  two_clusters.push_back("num_clusters: 2");
  std::vector<std::string> aliased = required_lines();
  aliased[0] = "num_pe: &n 1";
  aliased[1] = "num_registers: *n";

  ConfigFields clusters = expected_required_only();
  clusters.num_clusters = 2;
  ConfigFields alias = expected_required_only();
  alias.num_registers = 1;
  struct Case {
    const char* what;
    std::string text;
    ConfigFields expected;
  };
  const Case cases[] = {
      {"reversed", join(reversed), expected_required_only()},
      {"unknown keys", join(extra), expected_required_only()},
      {"num_clusters", join(two_clusters), clusters},
      {"alias", join(aliased), alias},
      {"hex and explicit int", join(required_lines()) + "num_chips: 0x10\nnum_atu_entries: !!int 3\n",
       [] {
         ConfigFields f = expected_required_only();
         f.num_chips = 16;
         f.num_atu_entries = 3;
         return f;
       }()},
  };
  for (const Case& k : cases) {
    auto c = config_from_yaml(k.text);
    ASSERT_TRUE(c.has_value()) << k.what << ": " << c.error().message();
    EXPECT_EQ(c->fields(), k.expected) << k.what;
  }
}

TEST(ConfigYamlTest, SequenceShape) {
  const std::string required =
      "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, "
      "28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, [1, 0, 7], 42";
  auto c = config_from_yaml(required + "]");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->fields(), expected_required_only());

  auto partial = config_from_yaml(required + ", 43, 44]");
  ASSERT_TRUE(partial.has_value()) << partial.error().message();
  EXPECT_EQ(partial->int_acc_width(), 43u);
  EXPECT_EQ(partial->fp_acc_width(), 44u);
  EXPECT_EQ(partial->max_dram_access_width(), 32u);

  std::string full = required;
  for (int i = 43; i <= 54; ++i) full += fmt::format(", {}", i);
  auto all = config_from_yaml(full + "]");
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(all->htod_scatter_io_alignment(), 54u);
  EXPECT_EQ(config_from_yaml(full + ", 55]").error().message(),
            "invalid length 55, expected fewer elements in sequence at line 1 column 1");

  const std::string short_text = required.substr(0, required.find(", [1, 0, 7]")) + "]";
  EXPECT_EQ(config_from_yaml(short_text).error().message(),
            "invalid length 40, expected struct Config with 54 elements at line 1 column 1");
  EXPECT_EQ(config_from_yaml(required.substr(0, required.rfind(", 42")) + "]").error().message(),
            "invalid length 41, expected struct Config with 54 elements at line 1 column 1");
  EXPECT_EQ(config_from_yaml("[1, -2]").error().message(),
            "[1]: invalid value: integer `-2`, expected u32 at line 1 column 5");
}

TEST(ConfigYamlTest, Errors) {
  const std::vector<std::string> lines = required_lines();
  auto with = [&](size_t index, std::string line) {
    std::vector<std::string> l = lines;
    l[index] = std::move(line);
    return join(l);
  };
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"missing valid_length", without(lines, {"valid_length"}), "missing field `valid_length` at line 1 column 1"},
      {"first missing in order", without(lines, {"valid_length", "num_pe"}),
       "missing field `num_pe` at line 1 column 1"},
      {"duplicate", join(lines) + "num_slices: 18\n", "duplicate field `num_slices` at line 43 column 1"},
      {"negative", with(0, "num_pe: -1"), "num_pe: invalid value: integer `-1`, expected u32 at line 1 column 9"},
      {"too large", with(0, "num_pe: 4294967296"),
       "num_pe: invalid value: integer `4294967296`, expected u32 at line 1 column 9"},
      {"u64 too large", with(2, "size_dram: 18446744073709551616"),
       "size_dram: invalid type: floating point `18446744073709552000.0`, expected u64 at line 3 column 12"},
      {"float", with(0, "num_pe: 1.5"), "num_pe: invalid type: floating point `1.5`, expected u32 at line 1 column 9"},
      {"integral float", with(0, "num_pe: 2e0"),
       "num_pe: invalid type: floating point `2.0`, expected u32 at line 1 column 9"},
      {"string", with(0, "num_pe: abc"), "num_pe: invalid type: string \"abc\", expected u32 at line 1 column 9"},
      {"quoted number", with(0, "num_pe: \"7\""),
       "num_pe: invalid type: string \"7\", expected u32 at line 1 column 9"},
      {"leading zero", with(0, "num_pe: 007"),
       "num_pe: invalid type: string \"007\", expected u32 at line 1 column 9"},
      {"boolean", with(0, "num_pe: true"), "num_pe: invalid type: boolean `true`, expected u32 at line 1 column 9"},
      {"null", with(0, "num_pe: ~"), "num_pe: invalid type: unit, expected u32 at line 1 column 9"},
      {"sequence", with(0, "num_pe: [1]"), "num_pe: invalid type: sequence, expected u32 at line 1 column 9"},
      {"map", with(0, "num_pe: {a: 1}"), "num_pe: invalid type: map, expected u32 at line 1 column 9"},
      {"bad core tag", with(0, "num_pe: !!int x"),
       "num_pe: invalid value: string \"x\", expected an integer at line 1 column 9"},
      {"version short", with(40, "version: [1, 0]"),
       "version: invalid length 2, expected an array of length 3 at line 41 column 10"},
      {"version long", with(40, "version: [1, 0, 0, 0]"),
       "version: invalid length 4, expected fewer elements in sequence at line 41 column 10"},
      {"version scalar", with(40, "version: 1"),
       "version: invalid type: integer `1`, expected an array of length 3 at line 41 column 10"},
      {"version element", with(40, "version: [1, x, 0]"),
       "version[1]: invalid type: string \"x\", expected u32 at line 41 column 14"},
      {"key not scalar", "[a]: 1\n", "invalid type: sequence, expected field identifier at line 1 column 1"},
      {"scalar root", "5\n", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {"null root", "~\n", "invalid type: unit, expected struct Config at line 1 column 1"},
      {"string root", "tessarin\n", "invalid type: string \"tessarin\", expected struct Config at line 1 column 1"},
      {"empty", "", "EOF while parsing a value"},
      {"comment only", "# nothing\n", "EOF while parsing a value"},
      {"two documents", "a: 1\n---\nb: 2\n",
       "deserializing from YAML containing more than one document is not supported"},
  };
  for (const Case& k : cases) {
    auto c = config_from_yaml(k.text);
    ASSERT_FALSE(c.has_value()) << k.what;
    EXPECT_EQ(c.error().message(), k.message) << k.what;
  }
  // Syntax errors carry the parser's text and position.
  auto bad = config_from_yaml("a: [1, 2\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), ::testing::MatchesRegex(".* at line [0-9]+ column [0-9]+"));
}

TEST(ConfigYamlTest, WrittenTextByHand) {
  const std::string text = config_to_yaml(config::editions::tessarin_s());
  EXPECT_THAT(text, StartsWith("num_pe: 8\nnum_registers: 64\nsize_dram: 17112760320\nsize_dram_bulk: 8\n"));
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "max_dram_bandwidth_per_pe: 256\nversion:\n- 1\n- 0\n- 3\nvalid_length: 216\nint_acc_width: 32\n"));
  EXPECT_THAT(text, ::testing::EndsWith("num_chips: 1\nnum_atu_entries: 16\nhtod_scatter_io_alignment: 256\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), ':'), 54);
}

TEST(ConfigYamlTest, RoundTripEveryEdition) {
  for (std::string_view name : config::editions::names()) {
    const Config& edition = *config::editions::by_name(name);
    auto back = config_from_yaml(config_to_yaml(edition));
    ASSERT_TRUE(back.has_value()) << name << ": " << back.error().message();
    EXPECT_EQ(*back, edition) << name;
  }
  ConfigFields f = expected_required_only();
  f.size_dram = UINT64_MAX;
  f.htod_scatter_io_alignment = UINT64_MAX;
  f.num_atu_entries = UINT32_MAX;
  auto back = config_from_yaml(config_to_yaml(Config(f)));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->fields(), f);
}

TEST(ConfigYamlTest, Overlay) {
  const Config& base = config::editions::tessarin_s();
  auto laid = overlay_config_yaml(base, "num_chips: 4\nversion: [1, 0, 9]\n");
  ASSERT_TRUE(laid.has_value()) << laid.error().message();
  ConfigFields expected = base.fields();
  expected.num_chips = 4;
  expected.version = ConfigVersion{1, 0, 9};
  EXPECT_EQ(laid->fields(), expected);

  const std::pair<const char*, const char*> errors[] = {
      {"num_chipz: 4\n", "unknown field `num_chipz` at line 1 column 1"},
      {"num_chips: 4\nnum_chips: 2\n", "duplicate field `num_chips` at line 2 column 1"},
      {"num_chips: -1\n", "num_chips: invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {"[1, 2]\n", "invalid type: sequence, expected a map at line 1 column 1"},
  };
  for (const auto& [text, message] : errors) {
    auto r = overlay_config_yaml(base, text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

}  // namespace
}  // namespace korvane
