#include "base/command.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> records;

void capture(std::string_view target, std::string_view message) {
  records.push_back(std::string(target) + "|" + std::string(message));
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records.clear();
    set_command_log_sink(&capture);
    char tmpl[] = "/tmp/korvane-command-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    set_command_log_sink(nullptr);
    fs::remove_all(dir_);
  }

  // Runs `script` with /bin/sh as the program, its error stream as given.
  static Child start(const std::string& script, Stdio err) {
    auto child = Command("/bin/sh").arg("-c").arg(script).stderr_to(std::move(err)).spawn();
    EXPECT_TRUE(child.has_value()) << child.error().message();
    return std::move(child).value();
  }

  fs::path write_file(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  fs::path dir_;
};

TEST_F(CommandTest, PipedErrorStream) {
  struct Case {
    const char* script;
    std::optional<std::string> logged;  // success: the debug record
    std::string message, cause;          // failure: the error and its cause
  };
  const Case cases[] = {
      {"exit 0", "vuz_ivora::command|cc stderr:\n", "", ""},
      {"echo 'warning: x' >&2", "vuz_ivora::command|cc stderr:\nwarning: x\n", "", ""},
      {"exit 1", std::nullopt, "", "failed to run cc: ExitStatusError(unix_wait_status(256))"},
      {"echo boom >&2; exit 3", std::nullopt, "boom\n", "failed to run cc: ExitStatusError(unix_wait_status(768))"},
      {"kill -9 $$", std::nullopt, "", "failed to run cc: ExitStatusError(unix_wait_status(9))"},
      {"printf 'a\\377b\\300' >&2; exit 1", std::nullopt, "a\xef\xbf\xbd" "b\xef\xbf\xbd",
       "failed to run cc: ExitStatusError(unix_wait_status(256))"},
  };
  for (const auto& c : cases) {
    records.clear();
    auto r = wait_child("cc", start(c.script, Stdio::piped()));
    if (c.logged) {
      EXPECT_TRUE(r.has_value()) << c.script;
      EXPECT_EQ(records, std::vector<std::string>{*c.logged}) << c.script;
    } else {
      ASSERT_FALSE(r.has_value()) << c.script;
      EXPECT_EQ(r.error().message(), c.message) << c.script;
      ASSERT_NE(r.error().cause(), nullptr);
      EXPECT_EQ(r.error().cause()->message(), c.cause) << c.script;
      EXPECT_TRUE(records.empty());
    }
  }
}

TEST_F(CommandTest, LongPipedTextIsWholeAndNeverBlocksTheChild) {
  // Far more than a pipe holds, on both the error and the output pipe.
  auto child = Command("/bin/sh")
                   .arg("-c")
                   .arg("i=0; while [ $i -lt 20000 ]; do echo 0123456789 >&2; echo out; i=$((i+1)); done; exit 1")
                   .stdout_to(Stdio::piped())
                   .stderr_to(Stdio::piped())
                   .spawn();
  ASSERT_TRUE(child.has_value());
  auto r = wait_child("cc", std::move(child).value());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().size(), 20000u * 11);
}

TEST_F(CommandTest, ErrorStreamFile) {
  const std::string exact(1000, 'e');
  const std::string longer = std::string(999, 'f') + "\xc3\xa9" + "tail";
  struct Case {
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"short\n", "short\n"},
      {exact, exact},
      {std::string(1001, 'g'), std::string(1000, 'g') + "...\nFull message has been saved in {path}"},
      // Byte 1000 falls inside a two-byte character: cut before it.
      {longer, std::string(999, 'f') + "...\nFull message has been saved in {path}"},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path path = write_file("err" + std::to_string(n++), c.content);
    std::string want = c.want;
    if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, path.string());
    auto r = wait_child("cc", start("exit 1", Stdio::inherit()), &path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), want);
  }
}

TEST_F(CommandTest, ErrorStreamFileFailures) {
  fs::path bad = write_file("bad", "a\xff");
  fs::path missing = dir_ / "missing";
  for (const char* script : {"exit 0", "exit 1"}) {
    auto r = wait_child("cc", start(script, Stdio::inherit()), &bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "stream did not contain valid UTF-8");
    EXPECT_EQ(r.error().cause(), nullptr);
    r = wait_child("cc", start(script, Stdio::inherit()), &missing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
  }
  EXPECT_TRUE(records.empty());
}

TEST_F(CommandTest, PipeWinsOverFileAndNeitherGivesEmptyText) {
  fs::path file = write_file("err", "from file");
  auto r = wait_child("cc", start("echo from pipe >&2; exit 1", Stdio::piped()), &file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "from pipe\n");

  r = wait_child("cc", start("exit 2", Stdio::null()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "");
  EXPECT_EQ(r.error().chain(), ": failed to run cc: ExitStatusError(unix_wait_status(512))");
}

TEST_F(CommandTest, RedirectionToAFileAndInputPipe) {
  fs::path err_file = dir_ / "stderr.txt";
  auto child = Command("/bin/sh")
                   .arg("-c")
                   .arg("cat >&2")
                   .stdin_to(Stdio::piped())
                   .stderr_to(Stdio::file(err_file))
                   .spawn();
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(child->stdin_pipe.has_value());
  ASSERT_TRUE(child->stdin_pipe->write_all("int main() {}\n").has_value());
  // wait_child closes the input pipe before waiting, so cat sees its end.
  ASSERT_TRUE(wait_child("cc", std::move(child).value(), &err_file).has_value());
  EXPECT_EQ(records, std::vector<std::string>{"vuz_ivora::command|cc stderr:\nint main() {}\n"});
}

TEST_F(CommandTest, ArgumentsReachTheProgramUnchangedAndEnvironmentApplies) {
  // No shell between the runner and the program: quotes and $ stay as they are.
  fs::path out = dir_ / "out.txt";
  auto child = Command("echo").args({"a b", "$HOME", "'q'"}).stdout_to(Stdio::file(out)).spawn();
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(wait_child("echo", std::move(child).value()).has_value());
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "a b $HOME 'q'");

  auto env_child = Command("/bin/sh")
                       .arg("-c")
                       .arg("[ \"$KV_TEST_VAR\" = yes ] && [ -z \"$HOME\" ] && [ \"$(pwd)\" = \"$1\" ]")
                       .arg("sh")
                       .arg(fs::canonical(dir_).string())
                       .env_clear()
                       .env("KV_TEST_VAR", "yes")
                       .current_dir(dir_)
                       .spawn();
  ASSERT_TRUE(env_child.has_value());
  EXPECT_TRUE(wait_child("sh", std::move(env_child).value()).has_value());
}

TEST_F(CommandTest, SpawnFailures) {
  auto r = Command("/nonexistent/program").spawn();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
  auto r2 = Command("/bin/true").stderr_to(Stdio::file(dir_ / "no" / "such" / "dir")).spawn();
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().message(), "No such file or directory (os error 2)");
}

TEST_F(CommandTest, AlreadyReapedChildFailsTheWait) {
  Child child = start("exit 0", Stdio::inherit());
  int st;
  ASSERT_EQ(::waitpid(child.pid, &st, 0), child.pid);
  auto r = wait_child("cc", std::move(child));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "No child processes (os error 10)");
  EXPECT_TRUE(records.empty());

  Child known = start("exit 0", Stdio::inherit());
  ASSERT_EQ(::waitpid(known.pid, &st, 0), known.pid);
  known.status = 256;
  r = wait_child("cc", std::move(known));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().cause()->message(), "failed to run cc: ExitStatusError(unix_wait_status(256))");
}

}  // namespace
}  // namespace korvane
