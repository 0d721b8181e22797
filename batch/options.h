// The command line of quorl-batch: its own options, the inputs, and the
// play words of quorl, read with quorl's own grammar so that they mean the
// same thing in both programs.
#ifndef QUORL_BATCH_OPTIONS_H_
#define QUORL_BATCH_OPTIONS_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quorl_c.h"

namespace quorl {
namespace batch {

class input_source;

enum class output_format { json, csv };

struct batch_options {
  // Files and folders in the order given; "-" stands for the list read
  // from standard input.
  std::vector<std::string> inputs;
  // Further sources, walked after the inputs (see inputs.h).
  std::vector<std::shared_ptr<const input_source>> sources;
  bool null_separated = false;      // -0: that list is NUL-separated
  std::FILE* list_input = nullptr;  // where "-" reads it; null: stdin
  bool quiet = false;
  bool strains = false;
  output_format format = output_format::json;
  int jobs = 0;  // 0: every core the process may run on

  // The play the words describe.
  int32_t mode = QUORL_MODE_FROM_MAP;
  quorl_settings settings{};
  quorl_play play{};

  // The lists: every map is rated under each mods set (each one added to
  // the mods of the words) and, for each, at each accuracy (which replaces
  // the play's counts). Empty means the play's own.
  std::vector<uint32_t> mods_list;
  std::vector<double> acc_list;
  // --target-pp: the pp to reach, each answered with the play that reaches
  // it (the accuracy needed; with acc_list, the misses allowed at each).
  std::vector<double> target_pp;

  // A player's library (batch/library.h): the database, rating everything
  // again, and the command line that the database's runs table keeps.
  std::string db_path;
  bool rerate = false;
  // --replays: replay files and folders of them, rated against the maps.
  std::vector<std::string> replays;
  std::string command_line;
};

enum class parse_outcome { run, exit_ok, usage_error };

// Reads the argument vector into `options`. Prints --help and --version on
// stdout (exit_ok), and a usage error that names the offending argument on
// stderr (usage_error).
parse_outcome parse_command_line(int argc, char** argv, batch_options* options);

}  // namespace batch
}  // namespace quorl

#endif  // QUORL_BATCH_OPTIONS_H_
