#include "compiler/driver/compiler_config.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/scoped_env.h"

namespace korvane::compiler {
namespace {

namespace fs = std::filesystem;
using korvane::testkit::ScopedEnv;

constexpr const char* VARIABLE = "NPU_COMPILER_CONFIG_PATH";

TEST(CompilerConfigTest, ReadsTheDocument) {
  struct Case {
    const char* text;
    bool allow_hp_lowering;
  };
  const Case cases[] = {
      {"allow_hp_lowering: true\n", true},
      {"allow_hp_lowering: false\n", false},
      {"{}\n", false},
      // Keys of other settings are not this record's concern yet.
      {"progress_mode: ProgressBar\nallow_hp_lowering: true\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<CompilerConfig> read = read_compiler_config(c.text);
    ASSERT_TRUE(read.has_value()) << read.error().chain();
    EXPECT_EQ(read->allow_hp_lowering, c.allow_hp_lowering);
  }
  EXPECT_FALSE(read_compiler_config("allow_hp_lowering: 3\n").has_value());
}

TEST(CompilerConfigTest, LoadsTheFileNamedByTheEnvironment) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_compiler_config_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "config.yaml").string();
  std::ofstream(path) << "allow_hp_lowering: true\n";
  {
    ScopedEnv env(VARIABLE, nullptr);
    Result<CompilerConfig> loaded = load_compiler_config();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, CompilerConfig{});
  }
  {
    ScopedEnv env(VARIABLE, path.c_str());
    Result<CompilerConfig> loaded = load_compiler_config();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().chain();
    EXPECT_TRUE(loaded->allow_hp_lowering);
  }
  {
    ScopedEnv env(VARIABLE, "/nonexistent/file");
    Result<CompilerConfig> loaded = load_compiler_config();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message(),
              "cannot load compiler config from a file. (NPU_COMPILER_CONFIG_PATH=/nonexistent/file)");
    EXPECT_EQ(loaded.error().chain(),
              "cannot load compiler config from a file. (NPU_COMPILER_CONFIG_PATH=/nonexistent/file): "
              "No such file or directory (os error 2)");
  }
  fs::remove_all(dir);
}

TEST(CompilerConfigTest, ScopedOverridesNest) {
  CompilerConfig on;
  on.allow_hp_lowering = true;
  {
    ScopedCompilerConfig outer(on);
    EXPECT_TRUE(compiler_config().allow_hp_lowering);
    {
      ScopedCompilerConfig inner(CompilerConfig{});
      EXPECT_FALSE(compiler_config().allow_hp_lowering);
    }
    EXPECT_TRUE(compiler_config().allow_hp_lowering);
  }
}

}  // namespace
}  // namespace korvane::compiler
