#include "config/global.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/scoped_env.h"
#include "config/config_yaml.h"
#include "config/editions.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A fresh directory for the test's files, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "korvane-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string write(const std::string& name, const std::string& text) const {
    const fs::path p = path_ / name;
    std::ofstream(p) << text;
    return p.string();
  }

 private:
  fs::path path_;
};

using korvane::testkit::ScopedEnv;

Config with_fields(const Config& base, void (*edit)(ConfigFields&)) {
  Config c = base;
  edit(c.mutable_fields());
  return c;
}

TEST(VersionTest, Compatibility) {
  struct Case {
    ConfigVersion version;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {{1, 0, 0}, ""},
      {{1, 0, 9}, ""},
      {{1, 1, 0},
       "The given configuration file (w/ version 1.1.0) is not compatible with the current version(1.0.0)."},
      {{2, 0, 0},
       "assertion `left == right` failed: The given configuration file (w/ version 2.0.0) is not compatible "
       "with the current version(1.0.0).\n  left: \"2\"\n right: \"1\""},
      {{0, 0, 0},
       "assertion `left == right` failed: The given configuration file (w/ version 0.0.0) is not compatible "
       "with the current version(1.0.0).\n  left: \"0\"\n right: \"1\""},
  };
  for (const Case& k : cases) {
    auto ok = config::check_version_compatibility(k.version);
    if (*k.message == '\0') {
      EXPECT_TRUE(ok.has_value()) << to_string(k.version);
    } else {
      ASSERT_FALSE(ok.has_value()) << to_string(k.version);
      EXPECT_EQ(ok.error().message(), k.message);
    }
  }
}

TEST(LoadTest, FileLaidOverDefaultEdition) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    Config expected;
  };
  const Case cases[] = {
      {"one key", "num_slices: 128\n", with_fields(config::editions::tessarin_s(), [](ConfigFields& f) {
         f.num_slices = 128;
         f.version = {1, 0, 0};
         f.valid_length = 184;
       })},
      {"version and valid_length given", "version: [1, 0, 9]\nvalid_length: 220\nfoo: [1]\n",
       with_fields(config::editions::tessarin_s(), [](ConfigFields& f) {
         f.version = {1, 0, 9};
         f.valid_length = 220;
       })},
      {"whole edition", config_to_yaml(config::editions::tessarin_8pe()), config::editions::tessarin_8pe()},
  };
  for (const Case& k : cases) {
    auto c = Config::load(dir.write("c.yaml", k.text));
    ASSERT_TRUE(c.has_value()) << k.what << ": " << c.error().chain();
    EXPECT_EQ(*c, k.expected) << k.what;
  }
}

TEST(LoadTest, Failures) {
  TempDir dir;
  const std::string incompatible = dir.write("v.yaml", "version: [1, 1, 0]\n");
  auto v = Config::load(incompatible);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().chain(),
            "The given configuration file (w/ version 1.1.0) is not compatible with the current version(1.0.0).");

  const std::string bad_value = dir.write("b.yaml", "num_slices: x\n");
  auto b = Config::load(bad_value);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().chain(),
            "cannot load config by npu id.: cannot load config from a file.: " + bad_value +
                ": num_slices: invalid type: string \"x\", expected u32");

  struct Case {
    const char* what;
    std::string text;
    std::string underlying;
  };
  std::string many_keys;  // 100,000 distinct keys, then the first again
  for (int i = 0; i < 100000; ++i) many_keys += "key" + std::to_string(i) + ": 1\n";
  const Case cases[] = {
      {"sequence", "[1, 2]\n", "invalid type: sequence, expected a map at line 1 column 1"},
      {"duplicate key", "num_pe: 1\nother: 2\nnum_pe: 3\n", "duplicate field `num_pe` at line 3 column 1"},
      {"duplicate among many keys", many_keys + "key0: 2\n", "duplicate field `key0` at line 100001 column 1"},
      {"version shape", "version: 1\n",
       "version: invalid type: integer `1`, expected an array of length 3 at line 1 column 10"},
      {"key type", "1: 2\n", "invalid type: integer `1`, expected a string at line 1 column 1"},
      {"empty", "", "EOF while parsing a value"},
      {"not utf-8", "num_pe: \xff\n", "stream did not contain valid UTF-8"},
  };
  for (const Case& k : cases) {
    const std::string path = dir.write("f.yaml", k.text);
    auto c = Config::load(path);
    ASSERT_FALSE(c.has_value()) << k.what;
    EXPECT_EQ(c.error().chain(),
              "cannot load config by npu id.: cannot load config from a file.: " + path + ": " + k.underlying)
        << k.what;
  }

  auto missing = Config::load("no-such-edition");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain(),
            "cannot load config by npu id.: cannot load config from a file.: no-such-edition: No such file or "
            "directory (os error 2)");
}

TEST(LoadTest, EditionNames) {
  auto c = Config::load("Tessarin-8PE");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, config::editions::tessarin_8pe());
  auto p = Config::load("pelmar");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, config::editions::pelmar());
}

TEST(GlobalConfigTest, BuildingFromTheEnvironment) {
  TempDir dir;
  const std::string slices128 = dir.write("s128.yaml", "num_slices: 128\n");
  const std::string slices96 = dir.write("s96.yaml", "num_slices: 96\n");
  struct Case {
    const char* what;
    const char* npu;
    const char* nvp;
    std::optional<Config> expected;
    std::string error;
  };
  const Case cases[] = {
      {"neither", nullptr, nullptr, config::editions::tessarin_s(), ""},
      {"edition by NVP", nullptr, "TESSARIN-8PE", config::editions::tessarin_8pe(), ""},
      {"NPU wins", "tessarin-4pe", "no-such-thing", config::editions::tessarin_4pe(), ""},
      {"file", slices128.c_str(), nullptr,
       with_fields(config::editions::tessarin_s(),
                   [](ConfigFields& f) {
                     f.num_slices = 128;
                     f.version = {1, 0, 0};
                     f.valid_length = 184;
                   }),
       ""},
      {"invalid file", slices96.c_str(), nullptr, std::nullopt, "assertion failed: self.num_slices.is_power_of_two()"},
      {"pelmar", "pelmar", nullptr, std::nullopt, "not implemented: pelmar is deprecated"},
      {"nothing", nullptr, "bogus", std::nullopt,
       "'bogus' is specified, but failed to load config: cannot load config by npu id.: cannot load config "
       "from a file.: bogus: No such file or directory (os error 2)"},
  };
  for (const Case& k : cases) {
    ScopedEnv npu("NPU_GLOBAL_CONFIG_PATH", k.npu);
    ScopedEnv nvp("NVP_CONFIG_PATH", k.nvp);
    auto c = config::load_global_config();
    if (k.expected) {
      ASSERT_TRUE(c.has_value()) << k.what << ": " << c.error().chain();
      EXPECT_EQ(*c, *k.expected) << k.what;
    } else {
      ASSERT_FALSE(c.has_value()) << k.what;
      EXPECT_EQ(c.error().chain(), k.error) << k.what;
    }
  }
}

TEST(GlobalConfigTest, TessarinSDefaults) {
  const Config& c = config::editions::tessarin_s();
  EXPECT_EQ(c.architecture_id(), 3u);
  EXPECT_EQ(c.num_slices(), 64u);
  EXPECT_EQ(c.num_clusters(), 1u);
  EXPECT_EQ(c.num_chips(), 1u);
  EXPECT_EQ(c.version(), (ConfigVersion{1, 0, 3}));
  EXPECT_EQ(c.valid_length(), 216u);
}

TEST(LoadConfigFromEnvTest, ReadsTheNamedFile) {
  TempDir dir;
  auto parse = [](std::string_view text) -> Result<std::string> {
    if (text.starts_with("bad")) return err("cannot parse");
    return std::string(text);
  };
  {
    ScopedEnv env("V2_CONFIG_PATH", nullptr);
    auto r = config::load_config_from_env<std::string>("V2_CONFIG_PATH", parse);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
  {
    const std::string good = dir.write("good", "hello");
    ScopedEnv env("V2_CONFIG_PATH", good.c_str());
    auto r = config::load_config_from_env<std::string>("V2_CONFIG_PATH", parse);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->value(), "hello");
  }
  {
    const std::string bad = dir.write("bad", "bad");
    ScopedEnv env("V2_CONFIG_PATH", bad.c_str());
    auto r = config::load_config_from_env<std::string>("V2_CONFIG_PATH", parse);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), "V2_CONFIG_PATH=" + bad + ": cannot parse");
  }
  {
    ScopedEnv env("V2_CONFIG_PATH", "/nonexistent/file");
    auto r = config::load_config_from_env<std::string>("V2_CONFIG_PATH", parse);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(),
              "V2_CONFIG_PATH=/nonexistent/file: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace korvane
