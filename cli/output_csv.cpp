// The "fieldname;value" output module: one field per line, without a final
// newline. Texts are escaped so that every field stays on its own line and
// the first ";" of a line always ends its name.
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "cli/print_number.h"

namespace quorl {

namespace {

// Prints a run as name and value pairs: the version first, then a result code that decides the
// rest. A negative result ends the output after its message; otherwise the map's texts follow,
// then the numbers in one formatted write. csv_line builds on csv_text and adds the name and
// newline. The structs passed in are only read.
void csv_text(std::FILE* out, const char* text) {
  for (const char* c = text; *c; ++c) {
    switch (*c) {
      // The backslash is escaped too, so a literal backslash followed by n stays distinct from a
      // line break. The text a;b is written as a\;b.
      case '\\':
      case ';':
        std::fputc('\\', out);
        std::fputc(*c, out);
        break;
      case '\n':
        std::fputs("\\n", out);
        break;
      case '\r':
        std::fputs("\\r", out);
        break;
      default:
        std::fputc(*c, out);
    }
  }
}

// A newline, then "key;value" with the value as `format` prints it.
void put_number(std::FILE* out, const char* key, const char* format, double v) {
  std::fputc('\n', out);
  std::fputs(key, out);
  std::fputc(';', out);
  print_number(out, format, v);
}

// The key goes out unescaped, so it must hold no semicolon or line break.
void csv_line(std::FILE* out, const char* key, const char* text) {
  std::fputs(key, out);
  std::fputc(';', out);
  csv_text(out, text);
  std::fputc('\n', out);
}

}  // namespace

int output_csv(std::FILE* out, int result, beatmap* map, map_stats* stats,
               const char* mods_str, strain_calc* calc, pp_input* in,
               pp_result* res) {
  std::fputs("quorl_version;" QUORL_VERSION_STRING "\n", out);
  if (result < 0) {
    std::fprintf(out, "code;%d\nerrstr;", result);
    csv_text(out, result_message(result));
    return 0;
  }

  std::fputs("code;200\nerrstr;no error\n", out);
  csv_line(out, "artist", map->artist);
  if (std::strcmp(map->artist, map->artist_unicode) != 0) {
    csv_line(out, "artist_unicode", map->artist_unicode);
  }
  csv_line(out, "title", map->title);
  if (std::strcmp(map->title, map->title_unicode) != 0) {
    csv_line(out, "title_unicode", map->title_unicode);
  }
  csv_line(out, "version", map->version);
  csv_line(out, "creator", map->creator);
  std::fputs("mods_str;", out);
  csv_text(out, mods_str ? mods_str : "");
  std::fprintf(out, "\nmods;%u", in->mods);
  put_number(out, "od", "%g", static_cast<double>(stats->od));
  put_number(out, "ar", "%g", static_cast<double>(stats->ar));
  put_number(out, "cs", "%g", static_cast<double>(stats->cs));
  put_number(out, "hp", "%g", static_cast<double>(stats->hp));
  std::fprintf(out,
               "\ncombo;%d\nmax_combo;%d\nnum_circles;%hu\nnum_sliders;%hu\n"
               "num_spinners;%hu\nmisses;%hu\nscore_version;%u",
               in->combo, in->max_combo, map->ncircles, map->nsliders,
               map->nspinners, in->nmiss, in->score_version);
  put_number(out, "stars", "%.17g", calc->stars);
  put_number(out, "speed_stars", "%.17g", calc->speed_stars);
  put_number(out, "aim_stars", "%.17g", calc->aim_stars);
  std::fprintf(out, "\nnsingles;%hu\nnsingles_threshold;%hu", calc->nsingles,
               calc->nsingles_threshold);
  put_number(out, "aim_pp", "%.17g", res->aim_pp);
  put_number(out, "speed_pp", "%.17g", res->speed_pp);
  put_number(out, "acc_pp", "%.17g", res->acc_pp);
  put_number(out, "pp", "%.17g", res->pp);
  return 0;
}

}  // namespace quorl
