// quorl-batch: rates a whole collection of maps for one or many plays and
// prints one record per map and play.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "batch/options.h"
#include "batch/replays.h"
#include "batch/run.h"

int main(int argc, char** argv) {
  // A reader that closes the output early is not a failure, for --help
  // as for a run: the write gives EPIPE instead of the signal.
#ifdef SIGPIPE  // (not on Windows, where the write fails all the same)
  std::signal(SIGPIPE, SIG_IGN);
#endif
  quorl::batch::batch_options options;
  switch (quorl::batch::parse_command_line(argc, argv, &options)) {
    case quorl::batch::parse_outcome::exit_ok:
      errno = 0;
      if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
      if (errno == EPIPE) return 0;
      std::fprintf(stderr, "quorl-batch: stdout: %s\n", std::strerror(errno));
      return 1;
    case quorl::batch::parse_outcome::usage_error:
      return 2;
    case quorl::batch::parse_outcome::run:
      break;
  }
  if (!options.replays.empty()) return quorl::batch::run_replays(options);
  if (options.inputs.empty()) {
    std::fputs(
        "quorl-batch: no input: give files, folders, or - for a list on "
        "standard input\nTry 'quorl-batch --help' for more information.\n",
        stderr);
    return 2;
  }
  return quorl::batch::run_batch(options);
}
