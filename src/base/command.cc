#include "base/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string.h>

#include <fmt/format.h>

#include "base/utf8.h"

extern char** environ;

namespace korvane {

namespace {

constexpr std::string_view LOG_TARGET = "vuz_ivora::command";
// Longest error-stream file text shown in full.
constexpr size_t MAX_FILE_TEXT = 1000;

std::atomic<CommandLogSink> log_sink{nullptr};

void log_debug(std::string_view message) {
  if (CommandLogSink sink = log_sink.load(std::memory_order_acquire)) sink(LOG_TARGET, message);
}

// Reads `fd` to its end. A read error ends the reading; what was read until
// then is kept.
std::string read_to_end_lossy(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Reads the child's error pipe to its end while draining its output pipe
// (when the caller set one up), so that a child blocked on a full pipe is
// never kept from exiting. The output is discarded.
std::string drain_pipes(int err_fd, int out_fd) {
  if (out_fd < 0) return read_to_end_lossy(err_fd);
  std::string err_text;
  char buf[8192];
  pollfd fds[2] = {{err_fd, POLLIN, 0}, {out_fd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[k].fd = -1;
        --open;
        continue;
      }
      if (k == 0) err_text.append(buf, static_cast<size_t>(n));
    }
  }
  return err_text;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error(errno));
  FileDescriptor owned(fd);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The text of an error-stream file, cut after MAX_FILE_TEXT bytes (at a
// character boundary) with a note that names the file.
Result<std::string> file_error_text(const std::filesystem::path& path) {
  std::string text = KV_TRY(read_file(path));
  if (!is_utf8(text)) return err("stream did not contain valid UTF-8");
  if (text.size() <= MAX_FILE_TEXT) return text;
  size_t cut = MAX_FILE_TEXT;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  text.resize(cut);
  text += "...";
  return fmt::format("{}\nFull message has been saved in {}", text, utf8_lossy(path.native()));
}

// Opens the file a child's stream goes to, kept from other children.
Result<FileDescriptor> open_stream_file(const std::filesystem::path& path, bool input) {
  int flags = input ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error(errno));
  return FileDescriptor(fd);
}

// Owns the posix_spawn file actions and attributes.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

void FileDescriptor::close() {
  if (fd_ >= 0) {
    // The descriptor is released even when close reports an error, so it is
    // never retried.
    ::close(fd_);
    fd_ = -1;
  }
}

Result<void> FileDescriptor::write_all(std::string_view data) const {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<int> Child::wait() {
  stdin_pipe.reset();
  if (status) return *status;
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &st, 0);
    if (r >= 0) break;
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  status = st;
  return st;
}

Result<Child> Command::spawn() const {
  SpawnSetup setup;
  Child child;
  // Descriptors the child receives; closed in the parent after the spawn.
  std::vector<FileDescriptor> child_ends;

  struct Target {
    const Stdio* stdio;
    int fd;
    std::optional<FileDescriptor>* parent_end;
  };
  const Target targets[] = {{&stdin_, STDIN_FILENO, &child.stdin_pipe},
                            {&stdout_, STDOUT_FILENO, &child.stdout_pipe},
                            {&stderr_, STDERR_FILENO, &child.stderr_pipe}};
  for (const Target& t : targets) {
    const bool input = t.fd == STDIN_FILENO;
    int source = -1;
    switch (t.stdio->kind) {
      case Stdio::Kind::Inherit:
        continue;
      case Stdio::Kind::Null: {
        auto f = KV_TRY(open_stream_file("/dev/null", input));
        source = f.get();
        child_ends.push_back(std::move(f));
        break;
      }
      case Stdio::Kind::File: {
        auto f = KV_TRY(open_stream_file(t.stdio->path, input));
        source = f.get();
        child_ends.push_back(std::move(f));
        break;
      }
      case Stdio::Kind::Piped: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
        FileDescriptor read_end(p[0]), write_end(p[1]);
        source = input ? read_end.get() : write_end.get();
        *t.parent_end = input ? std::move(write_end) : std::move(read_end);
        child_ends.push_back(input ? std::move(read_end) : std::move(write_end));
        break;
      }
      case Stdio::Kind::Descriptor:
        source = t.stdio->fd;
        break;
    }
    if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, source, t.fd); rc != 0)
      return std::unexpected(os_error(rc));
  }
  if (dir_) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, dir_->c_str()); rc != 0)
      return std::unexpected(os_error(rc));
  }

  // The child starts with default signal handling for SIGPIPE (a parent
  // that ignores it must not pass that on) and an empty signal mask.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_.c_str()));
  for (const auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  if (!env_clear_) {
    for (char** e = environ; e && *e; ++e) env_strings.emplace_back(*e);
  }
  for (const auto& [key, value] : env_changes_) {
    std::erase_if(env_strings, [&](const std::string& s) {
      return s.size() > key.size() && s.compare(0, key.size(), key) == 0 && s[key.size()] == '=';
    });
    if (value) env_strings.push_back(key + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, program_.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error(rc));
  child.pid = pid;
  return child;
}

Result<void> wait_child(std::string_view name, Child child, const std::filesystem::path* stderr_path) {
  child.stdin_pipe.reset();
  // Drain the error pipe before waiting, so that a child writing more than
  // a pipe holds can finish.
  std::optional<std::string> piped_text;
  if (child.stderr_pipe) {
    int out_fd = child.stdout_pipe ? child.stdout_pipe->get() : -1;
    piped_text = drain_pipes(child.stderr_pipe->get(), out_fd);
    child.stderr_pipe.reset();
  } else if (child.stdout_pipe) {
    drain_pipes(child.stdout_pipe->get(), -1);
  }
  int status = KV_TRY(child.wait());

  std::string text;
  if (piped_text) {
    text = utf8_lossy(*piped_text);
  } else if (stderr_path) {
    text = KV_TRY(file_error_text(*stderr_path));
  }

  if (status == 0) {
    log_debug(fmt::format("{} stderr:\n{}", name, text));
    return {};
  }
  Error failure(fmt::format("failed to run {}: ExitStatusError(unix_wait_status({}))", name, status));
  return std::unexpected(std::move(failure).wrap(std::move(text)));
}

void set_command_log_sink(CommandLogSink sink) { log_sink.store(sink, std::memory_order_release); }

Error os_error(int code) {
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);
  return Error(fmt::format("{} (os error {})", text, code));
}

}  // namespace korvane
