// The human-readable output module: a few lines with the map's names, its
// settings after mods, the star ratings and the pp of the play, rounded to
// two decimals for reading.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/x86_nan.h"
#include "cli/cli.h"
#include "cli/print_number.h"

namespace quorl {

namespace {

// Halves go up, towards positive infinity, also for negative values;
// infinities and NaNs pass through.
double round2(double v) {
  return std::floor(v * 100.0 + 0.5) / 100.0;
}

// Rounded in double precision, then narrowed back so that "%g" prints the
// rounded value of the float (10.666667f prints as 10.67).
float round2f(float v) {
  return static_cast<float>(round2(static_cast<double>(v)));
}

// `before`, the value as "%g" prints it, then `after`. A finite value is
// written by to_chars with a precision of 6, which is "%g" without the
// printf machinery.
void put_g(std::FILE* out, const char* before, double v, const char* after) {
  std::fputs(before, out);
  if (std::isfinite(v)) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v,
                                 std::chars_format::general, 6);
    std::fwrite(text, 1, static_cast<size_t>(r.ptr - text), out);
  } else {
    print_number(out, "%g", v);
  }
  std::fputs(after, out);
}

}  // namespace

int output_text(std::FILE* out, int result, beatmap* map, map_stats* stats,
                const char* mods_str, strain_calc* calc, pp_input* in,
                pp_result* res) {
  if (result < 0) {
    std::fprintf(out, "%s\n", result_message(result));
    return 0;
  }

  std::fprintf(out, "%s - %s ", map->artist, map->title);
  if (std::strcmp(map->artist, map->artist_unicode) != 0 ||
      std::strcmp(map->title, map->title_unicode) != 0) {
    std::fprintf(out, "(%s - %s) ", map->artist_unicode, map->title_unicode);
  }
  std::fprintf(out, "[%s] mapped by %s ", map->version, map->creator);
  std::fputs("\n\n", out);

  if (mods_str) std::fprintf(out, "+%s ", mods_str);

  stats->ar = round2f(stats->ar);
  stats->od = round2f(stats->od);
  stats->cs = round2f(stats->cs);
  stats->hp = round2f(stats->hp);
  calc->stars = round2(calc->stars);
  calc->aim_stars = round2(calc->aim_stars);
  calc->speed_stars = round2(calc->speed_stars);

  bool standard = map->mode == GAMEMODE_STANDARD;
  put_g(out, "AR", static_cast<double>(stats->ar), " ");
  put_g(out, "OD", static_cast<double>(stats->od), " ");
  if (standard) put_g(out, "CS", static_cast<double>(stats->cs), " ");
  put_g(out, "HP", static_cast<double>(stats->hp), "\n");
  put_g(out, "300 hitwindow: ", static_cast<double>(stats->hitwindow_300),
        " ms\n");
  std::fprintf(out, "%hu circles, %hu sliders, %hu spinners\n", map->ncircles,
               map->nsliders, map->nspinners);

  if (!standard) {
    std::fprintf(out, "%d max combo\n", in->max_combo);
    put_g(out, "", calc->stars, " stars\n");
  } else {
    std::fprintf(out, "%d/%dx\n", in->combo, in->max_combo);
    // Taps between consecutive circles and sliders; wraps to 65535 for a
    // map with neither.
    double d = static_cast<double>(
        static_cast<uint16_t>(map->ncircles + map->nsliders - 1));
    // One circle or slider: 0 / 0, x86's NaN on every build.
    std::fprintf(out, "%hu", calc->nsingles);
    put_g(out, " spacing singletaps (", x86_nan(calc->nsingles / d, d) * 100.0,
          "%)\n");
    std::fprintf(out, "%hu", calc->nsingles_threshold);
    put_g(out, " notes within singletap bpm threshold (",
          x86_nan(calc->nsingles_threshold / d, d) * 100.0, "%)\n");
    std::fputs("\n", out);
    put_g(out, "", calc->stars, " stars (");
    put_g(out, "", calc->aim_stars, " aim, ");
    put_g(out, "", calc->speed_stars, " speed)\n");
  }

  put_g(out, "", std::floor(res->accuracy * 100.0 * 100.0 + 0.5) / 100.0,
        "%\n");
  if (standard) put_g(out, "", round2(res->aim_pp), " aim pp\n");
  put_g(out, "", round2(res->speed_pp), " speed pp\n");
  put_g(out, "", round2(res->acc_pp), " acc pp\n\n");
  put_g(out, "", round2(res->pp), " pp\n");
  return 0;
}

}  // namespace quorl
