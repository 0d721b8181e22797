// The "fieldname;value" output module: one field per line, without a final
// newline. Texts are escaped so that every field stays on its own line and
// the first ";" of a line always ends its name.
#include <cstdio>
#include <cstring>

#include "cli/cli.h"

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
  // This path reads none of the pointers, so they need not be filled in after a failure.
  if (result < 0) {
    std::fprintf(out, "code;%d\nerrstr;", result);
    csv_text(out, result_message(result));
    return 0;
  }

  std::fputs("code;200\nerrstr;no error\n", out);
  csv_line(out, "artist", map->artist);
  // The line is left out when both spellings match byte for byte; a reader then falls back to the
  // plain field.
  if (std::strcmp(map->artist, map->artist_unicode) != 0) {
    csv_line(out, "artist_unicode", map->artist_unicode);
  }
  csv_line(out, "title", map->title);
  if (std::strcmp(map->title, map->title_unicode) != 0) {
    csv_line(out, "title_unicode", map->title_unicode);
  }
  csv_line(out, "version", map->version);
  csv_line(out, "creator", map->creator);
  // The newline that ends this field opens the format string below. Null mods give an empty value.
  std::fputs("mods_str;", out);
  csv_text(out, mods_str ? mods_str : "");
  // Infinities and NaNs are printed as printf prints them.
  std::fprintf(
      out,
      "\nmods;%u\nod;%g\nar;%g\ncs;%g\nhp;%g\ncombo;%d\nmax_combo;%d\n"
      "num_circles;%hu\nnum_sliders;%hu\nnum_spinners;%hu\nmisses;%hu\n"
      "score_version;%u\nstars;%.17g\nspeed_stars;%.17g\n"
      "aim_stars;%.17g\nnsingles;%hu\nnsingles_threshold;%hu\n"
      "aim_pp;%.17g\nspeed_pp;%.17g\nacc_pp;%.17g\npp;%.17g",
      in->mods, static_cast<double>(stats->od), static_cast<double>(stats->ar),
      static_cast<double>(stats->cs), static_cast<double>(stats->hp), in->combo,
      in->max_combo, map->ncircles, map->nsliders, map->nspinners, in->nmiss,
      in->score_version, calc->stars, calc->speed_stars, calc->aim_stars,
      calc->nsingles, calc->nsingles_threshold, res->aim_pp, res->speed_pp,
      res->acc_pp, res->pp);
  return 0;
}

}  // namespace quorl
