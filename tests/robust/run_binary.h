// Runs the built quorl binary as a child process with chosen standard
// streams (a file, closed, /dev/full) and captures what it prints, with a
// deadline so that a hang shows up as a failure instead of a stuck suite.
#ifndef QUORL_TESTS_ROBUST_RUN_BINARY_H_
#define QUORL_TESTS_ROBUST_RUN_BINARY_H_

#include <string>
#include <vector>

#include "tests/read_file.h"

namespace quorl_robust {

using quorl_test::read_file;

enum class stdin_kind {
  dev_null,  // /dev/null
  file,      // the file at run_job::stdin_path
  closed,    // descriptor 0 closed
};

enum class stdout_kind {
  capture,   // a pipe read by the test
  dev_full,  // /dev/full: every write fails with ENOSPC
  closed,    // descriptor 1 closed
};

struct run_job {
  std::vector<std::string> args;  // the arguments after the program name
  stdin_kind in = stdin_kind::dev_null;
  std::string stdin_path;
  stdout_kind out = stdout_kind::capture;
  int timeout_ms = 60000;
};

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when the child did not exit
  int signal = 0;   // the signal that ended the child, if any
  bool timed_out = false;
  long max_rss_kb = 0;  // the child's peak resident memory
};

// Runs QUORL_BINARY with `job`. Never throws; a failed fork or exec shows
// up as status 127.
run_result run_quorl(const run_job& job);

// A scratch folder that is removed with its files when the object dies.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `bytes` to a file of that name in the folder; returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// A short printable description of a byte string for failure messages:
// the length, and the first and last bytes with escapes.
std::string describe(const std::string& bytes);

}  // namespace quorl_robust

#endif  // QUORL_TESTS_ROBUST_RUN_BINARY_H_
