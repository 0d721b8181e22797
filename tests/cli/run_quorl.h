// Runs the built quorl program as a separate process with a given standard
// input, and collects its standard output, standard error and exit status.
#ifndef QUORL_TESTS_CLI_RUN_QUORL_H_
#define QUORL_TESTS_CLI_RUN_QUORL_H_

#include <string>
#include <vector>

#include "tests/read_file.h"

namespace quorl_test {

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when the process did not exit
};

// Where the child's standard output goes.
enum class stdout_to { capture, dev_full, closed };

// Runs `program` with `args` (argv[1] onwards) and `input` on stdin.
run_result run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::string& input = "",
                       stdout_to where = stdout_to::capture);

// A fresh temporary folder for files that a test writes.
std::string temp_dir();
std::string write_file(const std::string& name, const std::string& bytes);

}  // namespace quorl_test

#endif  // QUORL_TESTS_CLI_RUN_QUORL_H_
