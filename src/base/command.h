// Running external programs: starting one from an argument vector (never
// through a shell) and waiting for it, with the collection of its error
// output.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace korvane {

// An owned file descriptor, closed when dropped.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void close();

  // Writes all of `data`, retrying short and interrupted writes.
  Result<void> write_all(std::string_view data) const;

 private:
  int fd_ = -1;
};

// Where one standard stream of a child goes.
struct Stdio {
  enum class Kind { Inherit, Null, Piped, File, Descriptor };
  Kind kind = Kind::Inherit;
  // Kind::File: opened for reading (input) or created and truncated with
  // permission bits 0o666 (output streams).
  std::filesystem::path path;
  // Kind::Descriptor: a descriptor the caller keeps owning.
  int fd = -1;

  static Stdio inherit() { return {}; }
  static Stdio null() { return {Kind::Null, {}, -1}; }
  static Stdio piped() { return {Kind::Piped, {}, -1}; }
  static Stdio file(std::filesystem::path p) { return {Kind::File, std::move(p), -1}; }
  static Stdio descriptor(int borrowed_fd) { return {Kind::Descriptor, {}, borrowed_fd}; }
};

// A started child process. Dropping it closes its pipes but does not wait
// for it; `wait_child` (or `wait`) reaps it.
struct Child {
  pid_t pid = -1;
  // The raw wait status, once known.
  std::optional<int> status;
  // The parent ends of the pipes that were asked for.
  std::optional<FileDescriptor> stdin_pipe;
  std::optional<FileDescriptor> stdout_pipe;
  std::optional<FileDescriptor> stderr_pipe;

  // Closes the input pipe, waits for the child to exit (retried when a
  // signal interrupts the wait) and answers its raw wait status.
  Result<int> wait();
};

// A program with its arguments, working directory, environment and
// standard streams. The program is found on PATH when its name holds no
// slash; it is executed directly, never through a shell.
class Command {
 public:
  explicit Command(std::string program) : program_(std::move(program)) {}

  Command& arg(std::string a) {
    args_.push_back(std::move(a));
    return *this;
  }
  Command& args(const std::vector<std::string>& as) {
    args_.insert(args_.end(), as.begin(), as.end());
    return *this;
  }
  Command& current_dir(std::filesystem::path dir) {
    dir_ = std::move(dir);
    return *this;
  }
  Command& env(std::string key, std::string value) {
    env_changes_.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  Command& env_remove(std::string key) {
    env_changes_.emplace_back(std::move(key), std::nullopt);
    return *this;
  }
  // Starts the child from an empty environment plus the `env` entries.
  Command& env_clear() {
    env_clear_ = true;
    env_changes_.clear();
    return *this;
  }
  Command& stdin_to(Stdio s) {
    stdin_ = std::move(s);
    return *this;
  }
  Command& stdout_to(Stdio s) {
    stdout_ = std::move(s);
    return *this;
  }
  Command& stderr_to(Stdio s) {
    stderr_ = std::move(s);
    return *this;
  }

  // Starts the program. Failing to open a stream or to execute the program
  // is an error with the operating system's message.
  Result<Child> spawn() const;

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::optional<std::filesystem::path> dir_;
  bool env_clear_ = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes_;
  Stdio stdin_, stdout_, stderr_;
};

// Waits for a started child and turns its outcome into a result.
//
// The error text is read from the child's error-stream pipe when it has one
// (invalid UTF-8 replaced by U+FFFD, never cut), else from `stderr_path`
// when given (cut after 1000 bytes with a note naming the file), else it is
// empty. A raw wait status of 0 is success: the text then goes to the debug
// log under the target "vuz_ivora::command" as "{name} stderr:\n{text}".
// Otherwise the error's message is the text and its cause reads "failed to
// run {name}: ExitStatusError(unix_wait_status({status}))". A failed wait,
// or an error-stream file that cannot be read or is not UTF-8, is returned
// as that error. Every descriptor of `child` is closed on return.
Result<void> wait_child(std::string_view name, Child child,
                        const std::filesystem::path* stderr_path = nullptr);

// Receives the debug records of the command runner: the target and the
// message. Until a sink is set the records are dropped.
using CommandLogSink = void (*)(std::string_view target, std::string_view message);
void set_command_log_sink(CommandLogSink sink);

// The text of the operating-system error `code`, as "{description} (os
// error {code})".
Error os_error(int code);

}  // namespace korvane
