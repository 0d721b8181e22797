// The human-readable output module: a few lines with the map's names, its
// settings after mods, the star ratings and the pp of the play, rounded to
// two decimals for reading.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"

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
  std::fprintf(out, "AR%g OD%g ", static_cast<double>(stats->ar),
               static_cast<double>(stats->od));
  if (standard) std::fprintf(out, "CS%g ", static_cast<double>(stats->cs));
  std::fprintf(out, "HP%g\n", static_cast<double>(stats->hp));
  std::fprintf(out, "300 hitwindow: %g ms\n",
               static_cast<double>(stats->hitwindow_300));
  std::fprintf(out, "%hu circles, %hu sliders, %hu spinners\n", map->ncircles,
               map->nsliders, map->nspinners);

  if (!standard) {
    std::fprintf(out, "%d max combo\n", in->max_combo);
    std::fprintf(out, "%g stars\n", calc->stars);
  } else {
    std::fprintf(out, "%d/%dx\n", in->combo, in->max_combo);
    // Taps between consecutive circles and sliders; wraps to 65535 for a
    // map with neither.
    double d = static_cast<double>(
        static_cast<uint16_t>(map->ncircles + map->nsliders - 1));
    std::fprintf(out, "%hu spacing singletaps (%g%%)\n", calc->nsingles,
                 calc->nsingles / d * 100.0);
    std::fprintf(out, "%hu notes within singletap bpm threshold (%g%%)\n",
                 calc->nsingles_threshold,
                 calc->nsingles_threshold / d * 100.0);
    std::fputs("\n", out);
    std::fprintf(out, "%g stars (%g aim, %g speed)\n", calc->stars,
                 calc->aim_stars, calc->speed_stars);
  }

  std::fprintf(out, "%g%%\n",
               std::floor(res->accuracy * 100.0 * 100.0 + 0.5) / 100.0);
  if (standard) std::fprintf(out, "%g aim pp\n", round2(res->aim_pp));
  std::fprintf(out, "%g speed pp\n", round2(res->speed_pp));
  std::fprintf(out, "%g acc pp\n\n", round2(res->acc_pp));
  std::fprintf(out, "%g pp\n", round2(res->pp));
  return 0;
}

}  // namespace quorl
