// Process runner for the program tests: stdin, stdout and stderr go
// through files in a temporary folder, so that no pipe can fill up.
#include "run_quorl.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace quorl_test {

std::string temp_dir() {
  // The initializer runs on the first call only, so later calls share one folder; mkdtemp rewrites
  // the X's in place, hence a writable array.
  static std::string dir = [] {
    char tmpl[] = "/tmp/quorl-cli-test-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

std::string write_file(const std::string& name, const std::string& bytes) {
  std::string path = temp_dir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

run_result run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::string& input, stdout_to where) {
  static int serial = 0;
  // A new number for each call keeps one run's files from overwriting another's: run0.in,
  // run0.out, run0.err, then run1.in.
  std::string id = "run" + std::to_string(serial++);
  std::string base = temp_dir() + "/" + id;
  std::string in_path = write_file(id + ".in", input);
  std::string out_path = base + ".out", err_path = base + ".err";

  std::vector<char*> argv;
  // The pointers borrow from `program` and `args`, which outlive the execv call; execv needs the
  // closing null.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  run_result r;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(err, 2);
    if (where == stdout_to::closed) {
      // Closed only after both opens above: open takes the lowest free descriptor, so an earlier
      // close would let a file land on 1 and leave stdout open.
      close(1);
    } else {
      const char* p =
          where == stdout_to::dev_full ? "/dev/full" : out_path.c_str();
      int out = open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      // A descriptor of 2 or below is itself a standard stream and must stay open.
      if (out > 2) close(out);
    }
    if (in > 2) close(in);
    if (err > 2) close(err);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  int status = 0;
  // A failed fork or a child killed by a signal leaves status at -1. Waiting first means the
  // child's output is complete when read.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

}  // namespace quorl_test
