// The child-process runner: fork, set up the standard descriptors as the
// job asks, exec the program, and collect stdout and stderr through pipes
// until the child exits or the deadline passes.
#include "tests/support/process.h"

#ifdef _WIN32
// Windows: no runner (the suites that start programs are built natively
// only), but the scratch files.
#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef QUORL_BINARY
#error "QUORL_BINARY must name the quorl executable"
#endif

namespace quorl_test {

#ifdef _WIN32

run_result run(const run_job&) {
  run_result result;
  result.status = 127;
  return result;
}

#else

namespace {

// Starts a program with fork and execv and collects what it prints through two pipes, under one
// deadline on the monotonic clock, which changes to the system time do not move. run does the
// work: child arranges the descriptors in the new process, while the parent first drains both
// pipes and then reaps the child. run_quorl and run_program only prepare a job and hand it to run.
// Input bytes reach the program through a file in a scratch folder that lasts until the test
// process ends.
long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// In the child: put `fd` on `target`, or fail hard.
void move_fd(int fd, int target) {
  // When both are the same, dup2 would do nothing and the close below would shut the target
  // itself.
  if (fd == target) return;
  if (dup2(fd, target) < 0) _exit(126);
  close(fd);
}

// Leaves through execv or _exit only; _exit skips the exit handlers and unflushed stdio buffers
// copied from the parent. Status 126 reports a failed descriptor setup, 127 a failed exec.
[[noreturn]] void child(const run_job& job, int out_w, int err_w) {
  // The pipe ends are above 2 (the test process keeps 0 to 2 open), so the
  // dup2 calls below cannot clobber one another.
  move_fd(err_w, 2);
  switch (job.out) {
    case stdout_kind::capture:
      move_fd(out_w, 1);
      break;
    case stdout_kind::dev_full: {
      // With no writer left, the parent reads end of file on this pipe and result.out stays empty.
      close(out_w);
      int fd = open("/dev/full", O_WRONLY);
      if (fd < 0) _exit(126);
      move_fd(fd, 1);
      break;
    }
    case stdout_kind::closed:
      close(out_w);
      close(1);
      break;
  }
  switch (job.in) {
    case stdin_kind::dev_null: {
      int fd = open("/dev/null", O_RDONLY);
      if (fd < 0) _exit(126);
      move_fd(fd, 0);
      break;
    }
    case stdin_kind::file: {
      int fd = open(job.stdin_path.c_str(), O_RDONLY);
      if (fd < 0) _exit(126);
      move_fd(fd, 0);
      break;
    }
    case stdin_kind::closed:
      close(0);
      break;
  }
  const bool own = job.program.empty();
  // The pointers refer to strings owned by job, which stay valid until exec replaces the process
  // image.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(own ? "quorl" : job.program.c_str()));
  for (const std::string& a : job.args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(own ? QUORL_BINARY : job.program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

run_result run(const run_job& job) {
  run_result result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    result.status = 127;
    return result;
  }
  if (pid == 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    child(job, out_pipe[1], err_pipe[1]);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  const long long deadline = now_ms() + job.timeout_ms;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left > 1000 ? 1000 : left));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);

  // The pipes are closed; the child may still be running (it could have
  // closed its streams and then hung), so the deadline applies here too.
  int wstatus = 0;
  rusage usage;
  std::memset(&usage, 0, sizeof usage);
  for (;;) {
    pid_t w = wait4(pid, &wstatus, WNOHANG, &usage);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return result;
    if (now_ms() > deadline && !result.timed_out) {
      result.timed_out = true;
      kill(pid, SIGKILL);
    }
    usleep(1000);
  }
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

#endif

// The job is taken by value, so clearing the program leaves the caller's copy alone.
run_result run_quorl(run_job job) {
  job.program.clear();
  return run(job);
}

run_result run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::string& input, stdout_kind out) {
  // Numbers the input files "stdin-0", "stdin-1" and so on, so a later run does not overwrite an
  // earlier one's input.
  static int serial = 0;
  run_job job;
  job.program = program;
  job.args = args;
  job.in = stdin_kind::file;
  job.stdin_path = write_file("stdin-" + std::to_string(serial++), input);
  job.out = out;
  return run(job);
}

const char* quorl_binary() {
  return QUORL_BINARY;
}

std::string write_file(const std::string& name, const std::string& bytes) {
  static temp_dir dir;
  return dir.write(name, bytes);
}

#ifdef _WIN32

temp_dir::temp_dir() {
  static int serial = 0;
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  for (int tries = 0; tries < 100; ++tries) {
    const std::filesystem::path p =
        base / ("quorl-test-" + std::to_string(std::rand()) + "-" +
                std::to_string(serial++));
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
}

temp_dir::~temp_dir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

#else

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, hence the writable,
  // zero-terminated copy.
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/quorl-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

temp_dir::~temp_dir() {
  if (path_.empty()) return;
  std::string cmd = "rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

#endif

std::string temp_dir::write(const std::string& name,
                            const std::string& bytes) const {
  std::string p = path_ + "/" + name;
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) return p;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return p;
}

std::string describe(const std::string& bytes) {
  auto esc = [](const std::string& s) {
    std::string r;
    for (unsigned char c : s) {
      // The backslash is escaped too, so a literal one cannot be mistaken for the start of an
      // escape such as \x0a.
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        r += static_cast<char>(c);
      } else {
        char tmp[8];
        std::snprintf(tmp, sizeof tmp, "\\x%02x", c);
        r += tmp;
      }
    }
    return r;
  };
  std::string r = std::to_string(bytes.size()) + " bytes: \"";
  // Above 400 bytes the two 200-byte ends cannot overlap; at 401 exactly one byte is left out.
  if (bytes.size() <= 400) {
    r += esc(bytes);
  } else {
    r += esc(bytes.substr(0, 200)) + "\" ... \"" +
         esc(bytes.substr(bytes.size() - 200));
  }
  return r + "\"";
}

}  // namespace quorl_test
