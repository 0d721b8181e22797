// The calculation of a run: the rating layer's stages, and the records the
// output modules read, filled from its result.
#include "cli/cli.h"

namespace quorl {

void output_records(const rating_result* result, strain_calc* calc,
                    map_stats* stats, pp_input* in, pp_result* res) {
  const rating_difficulty& d = result->difficulty;
  calc->stars = d.stars;
  calc->aim_stars = d.aim_stars;
  calc->speed_stars = d.speed_stars;
  calc->nsingles = d.nsingles;
  calc->nsingles_threshold = d.nsingles_threshold;
  *stats = d.stats;
  *in = result->play;
  *res = result->pp;
}

int run_calculation(beatmap* map, const cli_params* params, strain_calc* calc,
                    map_stats* stats, pp_input* in, pp_result* res) {
  int rc = strain_calc_init(calc);
  if (rc < 0) return rc;
  grammar_verdict v;
  verdict_from_params(params, in, &v);
  rating_result result;
  rc = rate(map, &v.request, stderr_messages(), &result, nullptr);
  if (rc < 0) return rc;
  calc->beatmap = map;
  output_records(&result, calc, stats, in, res);
  return rc;
}

}  // namespace quorl
