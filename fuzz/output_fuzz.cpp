// Output module fuzzer: every module prints fuzzed records into a memory
// stream. The input is text: its first line holds the numbers of the
// records, separated by spaces, in the order of kFields below (read with
// strtod, so "nan", "-inf", "0x1p-1074" and "1e999" reach the modules;
// integers wrap into their field's type); the next seven lines are the
// map's title, title_unicode, artist, artist_unicode, creator and version
// and the mods text, byte for byte (any byte but a line feed). Missing
// numbers are 0, missing texts "(null)" and no mods text.
//
// Besides the sanitizers' findings, a run fails (abort) when an output
// breaks its format: the JSON object must parse, CSV must hold one field
// per line, the binary record must have its layout, a failure prints only
// its message, and the null module prints nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "quorl.h"
#include "tests/support/output_checks.h"

namespace {

using namespace quorl;

std::FILE* g_report = nullptr;  // the real standard error

[[noreturn]] void fail(const char* module, const std::string& what,
                       const char* text, size_t length) {
  std::fprintf(g_report, "\n*** %s output: %s\n*** %zu bytes: ", module,
               what.c_str(), length);
  for (size_t i = 0; i < length && i < 2000; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      std::fputc(c, g_report);
    } else {
      std::fprintf(g_report, "\\x%02x", c);
    }
  }
  std::fputc('\n', g_report);
  std::fflush(g_report);
  std::abort();
}

struct records {
  int result;
  beatmap map;
  map_stats stats;
  strain_calc calc;
  pp_input in;
  pp_result res;
};

enum kind { I32, U32, U16, F32, F64 };

struct field {
  kind type;
  size_t offset;
};

#define FIELD(type, member)         \
  field {                           \
    type, offsetof(records, member) \
  }
// The order of the numbers on the first line.
const field kFields[] = {
    FIELD(I32, result),
    FIELD(U32, map.mode),
    FIELD(U16, map.ncircles),
    FIELD(U16, map.nsliders),
    FIELD(U16, map.nspinners),
    FIELD(F32, stats.ar),
    FIELD(F32, stats.od),
    FIELD(F32, stats.cs),
    FIELD(F32, stats.hp),
    FIELD(F32, stats.speed_multiplier),
    FIELD(F32, stats.hitwindow_300),
    FIELD(F64, calc.stars),
    FIELD(F64, calc.aim_stars),
    FIELD(F64, calc.speed_stars),
    FIELD(U16, calc.nsingles),
    FIELD(U16, calc.nsingles_threshold),
    FIELD(U32, in.mods),
    FIELD(I32, in.combo),
    FIELD(I32, in.max_combo),
    FIELD(U16, in.nmiss),
    FIELD(U16, in.n300),
    FIELD(U16, in.n100),
    FIELD(U16, in.n50),
    FIELD(U32, in.score_version),
    FIELD(F64, res.pp),
    FIELD(F64, res.aim_pp),
    FIELD(F64, res.speed_pp),
    FIELD(F64, res.acc_pp),
    FIELD(F64, res.accuracy),
    FIELD(I32, map.file_mode),
    FIELD(F32, map.ar),
    FIELD(F32, map.od),
    FIELD(F32, map.cs),
    FIELD(F32, map.hp),
};
#undef FIELD

// Stores one number into its field: integers wrap, floats round.
void store(records* r, const field& f, double v) {
  char* at = reinterpret_cast<char*>(r) + f.offset;
  // A value outside the 64-bit range (or not a number) wraps as 0.
  int64_t i =
      std::isfinite(v) && std::fabs(v) < 9.2e18 ? static_cast<int64_t>(v) : 0;
  switch (f.type) {
    case I32: {
      int32_t x = static_cast<int32_t>(static_cast<uint32_t>(i));
      std::memcpy(at, &x, sizeof x);
      break;
    }
    case U32: {
      uint32_t x = static_cast<uint32_t>(i);
      std::memcpy(at, &x, sizeof x);
      break;
    }
    case U16: {
      uint16_t x = static_cast<uint16_t>(i);
      std::memcpy(at, &x, sizeof x);
      break;
    }
    case F32: {
      float x = static_cast<float>(v);
      std::memcpy(at, &x, sizeof x);
      break;
    }
    case F64:
      std::memcpy(at, &v, sizeof v);
      break;
  }
}

void check_output(const output_module& m, int rc, const char* text,
                  size_t length) {
  const std::string fault = quorl_robust::module_fault(
      m.name, rc, result_message(rc), QUORL_VERSION_STRING, text, length);
  if (!fault.empty()) fail(m.name, fault, text, length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // result_message warns on stderr about unknown codes: keep it quiet.
  g_report = stderr;
  std::FILE* null_out = std::fopen("/dev/null", "w");
  if (null_out != nullptr) stderr = null_out;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The lines, each a zero-terminated copy of exactly its bytes.
  std::string lines[8];
  bool present[8] = {};
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  for (int i = 0; i < 8 && p < end; ++i) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = eol ? eol : end;
    lines[i].assign(p, stop);
    present[i] = true;
    p = eol ? eol + 1 : end;
  }
  // A text with a zero byte ends there, as the reader's texts do.
  records base;
  std::memset(&base, 0, sizeof base);
  const char* numbers = lines[0].c_str();
  for (const field& f : kFields) {
    while (*numbers == ' ') ++numbers;
    if (*numbers == '\0') break;
    char* after = nullptr;
    double v = std::strtod(numbers, &after);
    if (after == numbers) {
      // Not a number: skip the word, the field stays 0.
      while (*numbers != '\0' && *numbers != ' ') ++numbers;
      continue;
    }
    store(&base, f, v);
    numbers = after;
  }
  const char* texts[6];
  for (int i = 0; i < 6; ++i)
    texts[i] = present[i + 1] ? lines[i + 1].c_str() : "(null)";
  base.map.title = texts[0];
  base.map.title_unicode = texts[1];
  base.map.artist = texts[2];
  base.map.artist_unicode = texts[3];
  base.map.creator = texts[4];
  base.map.version = texts[5];
  const char* mods_str = present[7] ? lines[7].c_str() : nullptr;

  for (const output_module& m : output_modules) {
    // A copy each: the text and JSON modules overwrite display values.
    records r = base;
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    if (out == nullptr) std::abort();
    m.output_fn(out, r.result, &r.map, &r.stats, mods_str, &r.calc, &r.in,
                &r.res);
    std::fclose(out);
    check_output(m, r.result, text, length);
    std::free(text);
  }
  return 0;
}
