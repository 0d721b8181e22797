// Internal interface of the quorl command-line front end: the parameter
// state, the parameter grammar, the calculation stages, the output modules
// and the driver. The executable, the tests and the fuzz harness link it.
#ifndef QUORL_CLI_CLI_H_
#define QUORL_CLI_CLI_H_

#include <cstdint>
#include <cstdio>

#include "quorl.h"
#include "rating/rating.h"

namespace quorl {

// The parameter state of one run, in the form the grammar used before it
// gave a rating request (grammar_verdict); kept for the callers of
// parse_params. The bits of `overrides` are the OVERRIDE_ ones. The two texts
// point into the argument vector, which the grammar folds in place; they live
// as long as the process.
struct cli_params {
  const char* output_module_name;
  const char* mods_str;  // text after "+", upper-cased; null when none given
  uint32_t mods;
  uint32_t overrides;
  int accuracy_given;
  double accuracy_percent;
  float ar_override;
  float od_override;
  float cs_override;
  uint32_t mode_override;
  double singletap_threshold;  // ms per half beat
  double speed_stars_override;
  double aim_stars_override;
};

// Defaults: module "text", no mods, no overrides, 100 %, 125 ms (240 bpm).
void cli_params_init(cli_params* params);

// ---------------------------------------------------------------------------
// Parameter grammar
// ---------------------------------------------------------------------------

// ASCII case-insensitive comparison of two whole strings: zero when equal,
// otherwise the sign of the first difference.
int strcmp_nocase(const char* a, const char* b);

// Zero when `text` ends with `suffix`, non-zero otherwise.
int ends_with(const char* text, const char* suffix);

enum grammar_outcome {
  GRAMMAR_ACCEPTED,  // every parameter was taken
  GRAMMAR_LISTED,    // "-o?" printed the module listing on `out`
  GRAMMAR_REJECTED,  // ">%s\n" was printed on stderr; the run is RC_SYNTAX
};

// The grammar's verdict on a run's parameters: the rating request they
// make, the output module and mods text they name, or the parameter that
// no form accepts. The texts point into the argument vector.
struct grammar_verdict {
  grammar_outcome outcome;
  const char* output_module_name;  // "text" unless -o names one
  const char* mods_str;  // text after "+", upper-cased; null when none
  const char* rejected;  // GRAMMAR_REJECTED: the folded parameter
  // The bpm of the last -st parameter as read (240 without one); the
  // request holds the gap it gives, 60000 / bpm * 0.5 ms.
  double singletap_bpm;
  rating_request request;
};

// Defaults: module "text", no mods text, rating_request_init's request.
void grammar_verdict_init(grammar_verdict* verdict);

// Reads the `n` parameters in `params_argv` (folding each one in place)
// into `verdict`, on top of what it holds, and prints nothing. Stops at
// "-o?" (GRAMMAR_LISTED) or at the first rejected parameter
// (GRAMMAR_REJECTED, `rejected` set). Returns the outcome, also kept in
// the verdict.
grammar_outcome read_params(int n, char** params_argv,
                            grammar_verdict* verdict);

// What the command prints for a verdict: the module listing on `out` for
// GRAMMAR_LISTED, ">%s\n" with the rejected parameter on stderr for
// GRAMMAR_REJECTED, nothing otherwise.
void print_verdict(std::FILE* out, const grammar_verdict* verdict);

// read_params over the older parameter records, printing as the command
// does: reads into `params` and the play fields of `in` (n100, n50, nmiss,
// combo, score_version).
grammar_outcome parse_params(std::FILE* out, int n, char** params_argv,
                             cli_params* params, pp_input* in);

// The two forms of the parameter state, one from the other.
void verdict_from_params(const cli_params* params, const pp_input* in,
                         grammar_verdict* verdict);
void params_from_verdict(const grammar_verdict* verdict, cli_params* params,
                         pp_input* in);

// Adds the mods named in `text` (already upper case) to `*mods`.
void mods_from_text(const char* text, uint32_t* mods);

// ---------------------------------------------------------------------------
// Calculation stages
// ---------------------------------------------------------------------------

// The records the output modules read, from a rating's result: the star
// ratings and singletap counters into `calc`, the settings shown into
// `stats`, the play as rated into `in` and the performance into `res`.
void output_records(const rating_result* result, strain_calc* calc,
                    map_stats* stats, pp_input* in, pp_result* res);

// One rating of `map` for the parameters, through the rating layer, with
// its messages on stderr, into the output modules' records. `calc` is
// prepared here (free it with strain_calc_free). The map is not changed.
// Returns the result of the last stage that ran (negative on failure).
int run_calculation(beatmap* map, const cli_params* params, strain_calc* calc,
                    map_stats* stats, pp_input* in, pp_result* res);

// ---------------------------------------------------------------------------
// Output modules
// ---------------------------------------------------------------------------

// Every module prints the run's result on `out`. On a negative `result`
// only the code is read. The records may be overwritten (rounded or
// replaced display values). The return value is not used.
using output_fn_t = int (*)(std::FILE* out, int result, beatmap* map,
                            map_stats* stats, const char* mods_str,
                            strain_calc* calc, pp_input* in, pp_result* res);

struct output_module {
  const char* name;
  output_fn_t output_fn;
  const char* description[4];  // ends at the first null entry
};

constexpr int NUM_OUTPUT_MODULES = 5;
extern const output_module output_modules[NUM_OUTPUT_MODULES];

int output_null(std::FILE* out, int result, beatmap* map, map_stats* stats,
                const char* mods_str, strain_calc* calc, pp_input* in,
                pp_result* res);
int output_text(std::FILE* out, int result, beatmap* map, map_stats* stats,
                const char* mods_str, strain_calc* calc, pp_input* in,
                pp_result* res);
int output_json(std::FILE* out, int result, beatmap* map, map_stats* stats,
                const char* mods_str, strain_calc* calc, pp_input* in,
                pp_result* res);
int output_csv(std::FILE* out, int result, beatmap* map, map_stats* stats,
               const char* mods_str, strain_calc* calc, pp_input* in,
               pp_result* res);
int output_binary(std::FILE* out, int result, beatmap* map, map_stats* stats,
                  const char* mods_str, strain_calc* calc, pp_input* in,
                  pp_result* res);

// Prints the "-o?" listing of every module on `out`.
void list_output_modules(std::FILE* out);

// The module named `name` (exact, case-sensitive), or null.
const output_module* find_output_module(const char* name);

// Runs the module named `name` on the result. Returns false, after printing
// the unknown-module message on stderr, when there is no such module.
bool output_stage(std::FILE* out, const char* name, int result, beatmap* map,
                  map_stats* stats, const char* mods_str, strain_calc* calc,
                  pp_input* in, pp_result* res);

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------

// The whole run of the program over its argument vector, printing on stdout
// and stderr. Returns the process's exit status.
int cli_run(int argc, char** argv);

}  // namespace quorl

#endif  // QUORL_CLI_CLI_H_
