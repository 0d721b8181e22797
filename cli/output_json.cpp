// The JSON output module: one object, without a final newline. Every text
// is written as a JSON string with its control bytes and the bytes that are
// not well-formed UTF-8 escaped, and non-finite numbers are replaced, so
// that the object always parses even for a map with odd metadata (a title
// in Latin-1, say) or settings, or a crafted mods text.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "cli/json_escape.h"

namespace quorl {

namespace {

// JSON has no infinities or NaNs: an infinity becomes -1, a NaN 0.
double finite_or_flag(double v) {
  if (std::isnan(v)) return 0.0;
  if (std::isinf(v)) return -1.0;
  return v;
}

float finite_or_flag(float v) {
  return static_cast<float>(finite_or_flag(static_cast<double>(v)));
}

}  // namespace

int output_json(std::FILE* out, int result, beatmap* map, map_stats* stats,
                const char* mods_str, strain_calc* calc, pp_input* in,
                pp_result* res) {
  std::fputs("{\"quorl_version\":\"" QUORL_VERSION_STRING "\",", out);
  if (result < 0) {
    std::fprintf(out, "\"code\":%d,", result);
    std::fputs("\"errstr\":", out);
    json_write_string(out, result_message(result));
    std::fputs("}", out);
    return 0;
  }

  res->pp = finite_or_flag(res->pp);
  res->aim_pp = finite_or_flag(res->aim_pp);
  res->speed_pp = finite_or_flag(res->speed_pp);
  res->acc_pp = finite_or_flag(res->acc_pp);
  calc->stars = finite_or_flag(calc->stars);
  calc->aim_stars = finite_or_flag(calc->aim_stars);
  calc->speed_stars = finite_or_flag(calc->speed_stars);
  stats->od = finite_or_flag(stats->od);
  stats->ar = finite_or_flag(stats->ar);
  stats->cs = finite_or_flag(stats->cs);
  stats->hp = finite_or_flag(stats->hp);

  std::fputs("\"code\":200,\"errstr\":\"no error\",", out);
  std::fputs("\"artist\":", out);
  json_write_string(out, map->artist);
  if (std::strcmp(map->artist, map->artist_unicode) != 0) {
    std::fputs(",\"artist_unicode\":", out);
    json_write_string(out, map->artist_unicode);
  }
  std::fputs(",\"title\":", out);
  json_write_string(out, map->title);
  if (std::strcmp(map->title, map->title_unicode) != 0) {
    std::fputs(",\"title_unicode\":", out);
    json_write_string(out, map->title_unicode);
  }
  std::fputs(",\"creator\":", out);
  json_write_string(out, map->creator);
  std::fputs(",\"version\":", out);
  json_write_string(out, map->version);
  std::fputs(",\"mods_str\":", out);
  json_write_string(out, mods_str ? mods_str : "");
  std::fprintf(out,
               ",\"mods\":%u,\"od\":%g,\"ar\":%g,\"cs\":%g,\"hp\":%g,"
               "\"combo\":%d,\"max_combo\":%d,\"num_circles\":%hu,"
               "\"num_sliders\":%hu,\"num_spinners\":%hu,\"misses\":%hu,"
               "\"score_version\":%u,\"stars\":%.17g,\"speed_stars\":%.17g,"
               "\"aim_stars\":%.17g,\"nsingles\":%hu,"
               "\"nsingles_threshold\":%hu,\"aim_pp\":%.17g,"
               "\"speed_pp\":%.17g,\"acc_pp\":%.17g,\"pp\":%.17g}",
               in->mods, static_cast<double>(stats->od),
               static_cast<double>(stats->ar), static_cast<double>(stats->cs),
               static_cast<double>(stats->hp), in->combo, in->max_combo,
               map->ncircles, map->nsliders, map->nspinners, in->nmiss,
               in->score_version, calc->stars, calc->speed_stars,
               calc->aim_stars, calc->nsingles, calc->nsingles_threshold,
               res->aim_pp, res->speed_pp, res->acc_pp, res->pp);
  return 0;
}

}  // namespace quorl
