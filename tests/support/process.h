// Runs a program (by default the built quorl) as a child process with
// chosen standard streams (a file, closed, /dev/full) and captures what it
// prints, with a deadline so that a hang shows up as a failure instead of a
// stuck suite. The one runner of the tests that start processes.
#ifndef QUORL_TESTS_SUPPORT_PROCESS_H_
#define QUORL_TESTS_SUPPORT_PROCESS_H_

#include <string>
#include <vector>

#include "tests/read_file.h"

namespace quorl_test {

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
  std::string program;            // empty: the built quorl, started as "quorl"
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

// Runs `job`. Never throws; a failed fork or exec shows up as status 127.
run_result run(const run_job& job);

// Runs the built quorl (argv[0] "quorl") with `job`; job.program is unused.
run_result run_quorl(run_job job);

// Runs `program` (also its argv[0]) with `args` and the bytes of `input` on
// standard input.
run_result run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::string& input = "",
                       stdout_kind out = stdout_kind::capture);

// The path of the built quorl program.
const char* quorl_binary();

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

// A scratch folder that lives as long as the test process, for files that
// a test writes; returns the path of the file written.
std::string write_file(const std::string& name, const std::string& bytes);

// A short printable description of a byte string for failure messages:
// the length, and the first and last bytes with escapes.
std::string describe(const std::string& bytes);

}  // namespace quorl_test

#endif  // QUORL_TESTS_SUPPORT_PROCESS_H_
