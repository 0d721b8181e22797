// The table of output modules, the "-o?" listing and the output stage that
// picks a module by name at the end of a run.
#include <cstdio>
#include <cstring>

#include "cli/cli.h"

namespace quorl {

// Maps each module name to its writer function and help text. Listing and lookup both walk the
// table in order, so row order is also the order shown to the user. output_stage resolves a name
// to a row and calls its function with the run's data; every writer therefore shares one
// signature. Help text is split into pieces that end at the first null.
const output_module output_modules[NUM_OUTPUT_MODULES] = {
    {"null", output_null, {"no output", nullptr, nullptr, nullptr}},
    {"text", output_text, {"plain text", nullptr, nullptr, nullptr}},
    {"json",
     output_json,
     {"a single utf-8 json object.\nthe code and errstr fields should be "
      "checked for errors. a negative value for code indicates an error",
      nullptr, nullptr, nullptr}},
    {"csv",
     output_csv,
     {"fieldname;value\none value per line. ';' characters in strings will be "
      "escaped to \"\\;\". utf-8.\nthe code and errstr fields should be "
      "checked for errors. a negative value for code indicates an error",
      nullptr, nullptr, nullptr}},
    {"binary",
     output_binary,
     {"binary stream of values, encoded in little endian.\nnegative code "
      "values indicate an error, which matches the error codes defined in "
      "quorl\nfor an example on how to read this in C, check out "
      "examples/binary in quorl's source\n\ndoubles and floats are "
      "represented using whatever convention the host machine and compiler "
      "use. unless you are on a really exotic machine it shouldn't "
      "matter\n\nstrings (str) are encoded as a 2-byte integer indicating the "
      "length in bytes, followed by the string bytes and ",
      "a null (zero) terminating byte\n\nbinquorl (8-byte magic), uint8_t "
      "quorl_ver_major, uint8_t quorl_ver_minor, uint8_t quorl_ver_patch, "
      "int32_t code, str artist, str artist_utf8, str title, str title_utf8, "
      "str version, str creator, uint32_t mods_bitmask, float od, float ar, "
      "float cs, float hp, int32_t combo, int32_t max_combo, uint16_t "
      "ncircles, uint16_t nsliders, uint16_t nspinner, uint32_t "
      "score_version, double total_stars, ",
      "double speed_stars, double aim_stars, uint16_t nsingles, uint16_t "
      "deprecated (always 0), uint16_t nsingles_threshold, double aim_pp, "
      "double speed_pp, double acc_pp, double pp",
      nullptr}},
};

void list_output_modules(std::FILE* out) {
  for (const output_module& m : output_modules) {
    std::fprintf(out, "%s\n", m.name);
    // Pieces are joined with no separator, so a break may fall inside a sentence, as in the binary
    // entry; any space needed there must be part of a piece.
    for (const char* text : m.description) {
      if (!text) break;
      std::fputs(text, out);
    }
    std::fputs("\n-\n", out);
  }
}

// The match is exact and case-sensitive. Parameters are folded to lower case during parsing, so
// -oJSON finds "json", while a table name with capitals could not be reached from there.
const output_module* find_output_module(const char* name) {
  for (const output_module& m : output_modules) {
    if (std::strcmp(m.name, name) == 0) return &m;
  }
  // A bare "-o" leaves an empty name, which also ends here.
  return nullptr;
}

// Returns false only for an unknown name, in which case nothing is written to out. A failed
// calculation still counts as output done.
bool output_stage(std::FILE* out, const char* name, int result, beatmap* map,
                  map_stats* stats, const char* mods_str, strain_calc* calc,
                  pp_input* in, pp_result* res) {
  const output_module* m = find_output_module(name);
  if (!m) {
    std::fprintf(stderr,
                 "output module '%s' does not exist. check 'quorl - -o?'\n",
                 name);
    return false;
  }
  // A negative result is passed on too, since each module reports errors in its own format. The
  // module's return value is ignored.
  m->output_fn(out, result, map, stats, mods_str, calc, in, res);
  return true;
}

// Ignores even a negative result, so an error leaves no trace in the output.
int output_null(std::FILE*, int, beatmap*, map_stats*, const char*,
                strain_calc*, pp_input*, pp_result*) {
  return 0;
}

}  // namespace quorl
