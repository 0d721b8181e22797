// The command line of quorl-batch. Options come first in the checks; an
// argument that names an existing file or folder is an input; any other
// argument is read as a play word by quorl's own grammar (so "+HDDT",
// "98%", "1m" or "-st260" mean what they mean to quorl), and one that the
// grammar refuses is an input after all: a path that does not exist, which
// gives a failure record like any unreadable map.
#include "batch/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "cli/cli.h"

namespace quorl {
namespace batch {

namespace {

const char* const usage_text =
    "usage: quorl-batch [OPTION]... [PLAY WORD]... FILE|FOLDER|-...\n"
    "Rates every map given (folders are searched for *.osu) and prints one\n"
    "record per map and play on standard output.\n"
    "\n"
    "Inputs:\n"
    "  FILE           a map, rated whatever its name\n"
    "  FOLDER         every *.osu below it, in byte order of the names\n"
    "  -              a list of files and folders on standard input, one\n"
    "                 per line\n"
    "  -0, --null     that list is separated by NUL bytes (find -print0)\n"
    "\n"
    "Play words, as quorl reads them (case does not matter):\n"
    "  +MODS          mods, for example +HDDT\n"
    "  N%             accuracy, for example 98%\n"
    "  Nx100 Nx50     counts of 100s and 50s\n"
    "  Nm Nxm Nxmiss  misses\n"
    "  Nx             highest combo (default: full combo)\n"
    "  scorev2        score version (standard: 1 or 2)\n"
    "  arN odN csN    base approach rate, overall difficulty, circle size\n"
    "  -stN           highest 1/2 bpm counted as singletappable (240)\n"
    "  -mN, -taiko    game mode for converted maps\n"
    "  -touch         touch device\n"
    "\n"
    "Lists (every map is rated under every combination):\n"
    "      --mods LIST   mods sets, each added to the play's mods,\n"
    "                    for example NM,HD,HR,DT,HDDT\n"
    "      --acc LIST    accuracies replacing the play's counts,\n"
    "                    for example 95,98,99,100\n"
    "      --target-pp LIST  pp to reach, for example 200,300: each record\n"
    "                    is the play that reaches it with the least\n"
    "                    accuracy (with --acc: the most misses at that\n"
    "                    accuracy)\n"
    "\n"
    "Library:\n"
    "  *.osz          archives are read as folders of their .osu members,\n"
    "                 each one's path the archive's, a slash, its name\n"
    "      --db FILE     keep the ratings in an SQLite database instead of\n"
    "                    printing records; a later run rates only the maps\n"
    "                    that are new or changed and removes those gone\n"
    "      --rerate      with --db, rate every map again\n"
    "      --replays PATH  rate the replays (*.osr) of a file or folder\n"
    "                    against the maps of the inputs or of --db (their\n"
    "                    maps found by MD5); one JSON record per replay,\n"
    "                    or rows of the database's scores table\n"
    "\n"
    "Output:\n"
    "      --format F    json (JSON Lines, the default) or csv (a header\n"
    "                    row, then RFC 4180 rows)\n"
    "      --json, --csv the same\n"
    "      --strains     add the strain timelines to the records (JSON\n"
    "                    only)\n"
    "  -j, --jobs N      threads (default: every core)\n"
    "  -q, --quiet       no progress line and no summary on stderr\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n"
    "\n"
    "Exit status: 0 when every map was rated, 1 when any map failed or the\n"
    "output could not be written, 2 for a usage error. A reader that stops\n"
    "reading early (quorl-batch DIR | head -1) is not a failure: the run\n"
    "ends quietly with the status of what was written.\n";

// Every usage error goes out this way: one line that names what was wrong,
// then a pointer to the help.
parse_outcome usage_error(const char* format, const char* what,
                          const char* detail = "") {
  std::fputs("quorl-batch: ", stderr);
  std::fprintf(stderr, format, what, detail);
  std::fputs("\nTry 'quorl-batch --help' for more information.\n", stderr);
  return parse_outcome::usage_error;
}

bool path_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool parse_positive_int(const char* text, int* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < 1 || v > 4096) {
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

std::vector<std::string> split_commas(const char* text) {
  std::vector<std::string> items;
  const char* start = text;
  for (const char* c = text;; ++c) {
    if (*c == ',' || *c == '\0') {
      items.emplace_back(start, static_cast<size_t>(c - start));
      if (*c == '\0') break;
      start = c + 1;
    }
  }
  return items;
}

parse_outcome read_mods_list(const char* text, batch_options* o) {
  for (const std::string& item : split_commas(text)) {
    uint32_t bits = 0;
    if (item.empty() ||
        quorl_mods_parse(item.c_str(), &bits, nullptr) != QUORL_OK) {
      return usage_error("--mods: '%s' is not a mods set (NM, HD, HDDT...)",
                         item.c_str());
    }
    o->mods_list.push_back(bits);
  }
  return parse_outcome::run;
}

parse_outcome read_target_list(const char* text, batch_options* o) {
  for (const std::string& item : split_commas(text)) {
    char* end = nullptr;
    double v = std::strtod(item.c_str(), &end);
    if (item.empty() || *end != '\0' || !std::isfinite(v) || v < 0) {
      return usage_error("--target-pp: '%s' is not a pp value", item.c_str());
    }
    o->target_pp.push_back(v);
  }
  return parse_outcome::run;
}

parse_outcome read_acc_list(const char* text, batch_options* o) {
  for (const std::string& item : split_commas(text)) {
    std::string number = item;
    if (!number.empty() && number.back() == '%') number.pop_back();
    char* end = nullptr;
    double v = std::strtod(number.c_str(), &end);
    if (number.empty() || *end != '\0' || !(v >= 0.0 && v <= 100.0)) {
      return usage_error("--acc: '%s' is not an accuracy from 0 to 100",
                         item.c_str());
    }
    o->acc_list.push_back(v);
  }
  return parse_outcome::run;
}

// The words read so far, checked word by word against what quorl-batch can
// rate, so that the error names the word.
struct word_state {
  grammar_verdict verdict;
};

enum class word_result { taken, refused, error };

word_result fail_word(const char* format, const char* what,
                      const char* detail = "") {
  usage_error(format, what, detail);
  return word_result::error;
}

// Reads one play word. `refused`: the grammar has no form for it, and the
// state is as it was.
word_result take_word(const std::string& word, word_state* s) {
  if (word.size() >= 2 && word[0] == '-' &&
      (word[1] == 'o' || word[1] == 'O')) {
    return fail_word(
        "'%s': quorl's output modules do not apply; use "
        "--format json or --format csv",
        word.c_str());
  }
  // The grammar folds the word in place, and a refused word may still be
  // a path: it reads a copy, into a copy of the state.
  std::string folded = word;
  char* argv_copy[1] = {folded.data()};
  grammar_verdict next = s->verdict;
  if (read_params(1, argv_copy, &next) != GRAMMAR_ACCEPTED) {
    return word_result::refused;
  }
  const rating_request& before = s->verdict.request;
  const rating_request& r = next.request;
  const uint32_t added = r.overrides & ~before.overrides;
  if (added & (OVERRIDE_SPEED_STARS | OVERRIDE_AIM_STARS)) {
    return fail_word("'%s': star rating overrides are not supported",
                     word.c_str());
  }
  // The interface takes the -st bpm as the verdict read it, and derives
  // the same gap from it with the same operations.
  if ((added & OVERRIDE_SINGLETAP ||
       next.singletap_bpm != s->verdict.singletap_bpm) &&
      !(next.singletap_bpm > 0.0 && std::isfinite(next.singletap_bpm))) {
    return fail_word("'%s': the singletap bpm must be above 0", word.c_str());
  }
  if (word[0] == '+') {
    uint32_t bits = 0;
    size_t at = 0;
    if (quorl_mods_parse(word.c_str(), &bits, &at) != QUORL_OK) {
      return fail_word("'%s': unknown mods at '%s'", word.c_str(),
                       word.c_str() + at);
    }
  }
  // Its texts point into the word's copy, which goes: only the request
  // and the bpm are kept.
  next.output_module_name = nullptr;
  next.mods_str = nullptr;
  next.rejected = nullptr;
  s->verdict = next;
  return word_result::taken;
}

// The play the words describe. What fails on every map is a usage error
// here; the rest (a score version that only one mode rates) is left to
// the interface, map by map.
parse_outcome finish_play(const word_state& s, batch_options* o) {
  const rating_request& r = s.verdict.request;
  if (r.use_accuracy &&
      !(r.accuracy_percent >= 0.0 && r.accuracy_percent <= 100.0)) {
    return usage_error("accuracy %s%%: must be from 0 to 100",
                       std::to_string(r.accuracy_percent).c_str());
  }
  if (((r.overrides & OVERRIDE_AR) && !std::isfinite(r.ar)) ||
      ((r.overrides & OVERRIDE_OD) && !std::isfinite(r.od)) ||
      ((r.overrides & OVERRIDE_CS) && !std::isfinite(r.cs))) {
    return usage_error("%s: an ar, od or cs override must be a number",
                       "settings");
  }

  quorl_settings_init(&o->settings);
  o->settings.mods = r.mods;
  if (r.overrides & OVERRIDE_AR) {
    o->settings.overrides |= QUORL_OVERRIDE_AR;
    o->settings.ar = r.ar;
  }
  if (r.overrides & OVERRIDE_OD) {
    o->settings.overrides |= QUORL_OVERRIDE_OD;
    o->settings.od = r.od;
  }
  if (r.overrides & OVERRIDE_CS) {
    o->settings.overrides |= QUORL_OVERRIDE_CS;
    o->settings.cs = r.cs;
  }
  if (r.overrides & OVERRIDE_SINGLETAP) {
    o->settings.overrides |= QUORL_OVERRIDE_SINGLETAP;
    o->settings.singletap_bpm = s.verdict.singletap_bpm;
  }
  if (r.overrides & OVERRIDE_MODE) {
    o->mode = r.mode > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(r.mode);
  }

  quorl_play_init(&o->play);
  o->play.use_accuracy = r.use_accuracy;
  o->play.accuracy_percent = r.accuracy_percent;
  o->play.n100 = r.n100;
  o->play.n50 = r.n50;
  o->play.nmiss = r.nmiss;
  // quorl takes every negative combo for a full combo.
  o->play.combo = r.combo < 0 ? QUORL_COMBO_FULL : r.combo;
  o->play.score_version = r.score_version > 0x7fffffffu
                              ? 0x7fffffff
                              : static_cast<int32_t>(r.score_version);
  return parse_outcome::run;
}

// An option that takes a value: "--jobs N", "--jobs=N", "-j N" or "-jN".
// Returns the value, or null when `arg` is not this option; `*missing` is
// set when it is but no value follows.
const char* option_value(const char* arg, const char* long_name,
                         char short_name, int argc, char** argv, int* i,
                         bool* missing) {
  size_t n = std::strlen(long_name);
  if (std::strncmp(arg, long_name, n) == 0) {
    if (arg[n] == '=') return arg + n + 1;
    if (arg[n] != '\0') return nullptr;
  } else if (short_name && arg[0] == '-' && arg[1] == short_name) {
    if (arg[2] != '\0') return arg + 2;
  } else {
    return nullptr;
  }
  if (*i + 1 >= argc) {
    *missing = true;
    return nullptr;
  }
  return argv[++*i];
}

}  // namespace

parse_outcome parse_command_line(int argc, char** argv,
                                 batch_options* options) {
  word_state words;
  grammar_verdict_init(&words.verdict);
  bool only_inputs = false;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (only_inputs || std::strcmp(arg, "-") == 0) {
      options->inputs.emplace_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      only_inputs = true;
      continue;
    }
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(usage_text, stdout);
      return parse_outcome::exit_ok;
    }
    if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
      std::printf("quorl-batch %s\n", quorl_version());
      return parse_outcome::exit_ok;
    }
    if (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0) {
      options->quiet = true;
      continue;
    }
    if (std::strcmp(arg, "-0") == 0 || std::strcmp(arg, "--null") == 0) {
      options->null_separated = true;
      continue;
    }
    if (std::strcmp(arg, "--rerate") == 0) {
      options->rerate = true;
      continue;
    }
    if (std::strcmp(arg, "--strains") == 0) {
      options->strains = true;
      continue;
    }
    if (std::strcmp(arg, "--csv") == 0) {
      options->format = output_format::csv;
      continue;
    }
    if (std::strcmp(arg, "--json") == 0) {
      options->format = output_format::json;
      continue;
    }

    bool missing = false;
    if (const char* v =
            option_value(arg, "--jobs", 'j', argc, argv, &i, &missing)) {
      if (!parse_positive_int(v, &options->jobs)) {
        return usage_error("--jobs: '%s' is not a thread count from 1 to 4096",
                           v);
      }
      continue;
    }
    if (missing) return usage_error("%s needs a value", arg);
    if (const char* v =
            option_value(arg, "--format", 0, argc, argv, &i, &missing)) {
      if (std::strcmp(v, "json") == 0) {
        options->format = output_format::json;
      } else if (std::strcmp(v, "csv") == 0) {
        options->format = output_format::csv;
      } else {
        return usage_error("--format: '%s' is not json or csv", v);
      }
      continue;
    }
    if (missing) return usage_error("%s needs a value", arg);
    if (const char* v =
            option_value(arg, "--mods", 0, argc, argv, &i, &missing)) {
      if (read_mods_list(v, options) != parse_outcome::run) {
        return parse_outcome::usage_error;
      }
      continue;
    }
    if (missing) return usage_error("%s needs a value", arg);
    if (const char* v =
            option_value(arg, "--target-pp", 0, argc, argv, &i, &missing)) {
      if (read_target_list(v, options) != parse_outcome::run) {
        return parse_outcome::usage_error;
      }
      continue;
    }
    if (missing) return usage_error("%s needs a value", arg);
    if (const char* v =
            option_value(arg, "--acc", 0, argc, argv, &i, &missing)) {
      if (read_acc_list(v, options) != parse_outcome::run) {
        return parse_outcome::usage_error;
      }
      continue;
    }
    if (missing) return usage_error("%s needs a value", arg);
    if (const char* v =
            option_value(arg, "--db", 0, argc, argv, &i, &missing)) {
      if (*v == '\0') return usage_error("--db: %s", "the file name is empty");
      options->db_path = v;
      continue;
    }
    if (missing) return usage_error("%s needs a value", arg);
    if (const char* v =
            option_value(arg, "--replays", 0, argc, argv, &i, &missing)) {
      options->replays.emplace_back(v);
      continue;
    }
    if (missing) return usage_error("%s needs a value", arg);
    if (std::strncmp(arg, "--", 2) == 0) {
      return usage_error("unknown option '%s'", arg);
    }

    // Options and mods are never paths (write ./-name, or put the inputs
    // after --); anything else is a path when it exists.
    const bool word_like = arg[0] == '-' || arg[0] == '+';
    if (!word_like && path_exists(arg)) {
      options->inputs.emplace_back(arg);
      continue;
    }
    switch (take_word(arg, &words)) {
      case word_result::taken:
        continue;
      case word_result::error:
        return parse_outcome::usage_error;
      case word_result::refused:
        break;
    }
    if (arg[0] == '-') return usage_error("unknown option '%s'", arg);
    if (arg[0] == '+') return usage_error("'%s' is not a mods word", arg);
    options->inputs.emplace_back(arg);
  }
  for (int i = 0; i < argc; ++i) {
    if (i > 0) options->command_line.push_back(' ');
    options->command_line.append(argv[i]);
  }
  if (options->db_path.empty() && options->rerate) {
    return usage_error("--rerate: %s", "it goes with --db");
  }
  if (!options->replays.empty() &&
      (options->format == output_format::csv || options->strains)) {
    return usage_error("--replays: %s",
                       "replay records are JSON Lines, without strains");
  }
  if (!options->replays.empty() && options->inputs.empty() &&
      options->db_path.empty()) {
    return usage_error("--replays: %s",
                       "give the maps too: folders, archives or --db FILE");
  }
  if (!options->db_path.empty() &&
      (options->format == output_format::csv || options->strains)) {
    return usage_error("--db: %s",
                       "the database holds no CSV and no strain timelines");
  }
  if (!options->db_path.empty() && !options->target_pp.empty()) {
    return usage_error("--db: %s", "the database holds no --target-pp answers");
  }
  if (options->strains && options->format == output_format::csv) {
    return usage_error(
        "%s: CSV has no place for the strain timelines; use "
        "--format json",
        "--strains");
  }
  return finish_play(words, options);
}

}  // namespace batch
}  // namespace quorl
