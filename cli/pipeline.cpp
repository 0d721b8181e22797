// The calculation stages of a run: the user's overrides, the star ratings,
// the settings shown to the user and the performance of the play. The
// first failing stage ends them with its result code.
#include "cli/cli.h"

namespace quorl {

namespace {

// Hit counts from the accuracy percentage, for the modes that have a
// conversion; returns a negative code when the note count cannot be found.
int counts_for_accuracy(const beatmap* map, const cli_params* params,
                        pp_input* in) {
  if (map->mode == GAMEMODE_STANDARD) {
    counts_from_accuracy(params->accuracy_percent,
                         static_cast<uint16_t>(map->nhitobjects), in->nmiss,
                         &in->n300, &in->n100, &in->n50);
  } else if (map->mode == GAMEMODE_TAIKO) {
    // In taiko the notes are the combo-giving hits, sliders played as
    // separate hits included.
    int notes = beatmap_max_combo(map);
    if (notes < 0) return notes;
    taiko_counts_from_accuracy(params->accuracy_percent,
                               static_cast<uint16_t>(notes), in->nmiss,
                               &in->n300, &in->n100);
  }
  return 0;
}

}  // namespace

int run_calculation(beatmap* map, const cli_params* params, strain_calc* calc,
                    map_stats* stats, pp_input* in, pp_result* res) {
  // Base settings first: difficulty, performance and display all see them.
  if (params->overrides & OVERRIDE_AR) map->ar = params->ar_override;
  if (params->overrides & OVERRIDE_OD) map->od = params->od_override;
  if (params->overrides & OVERRIDE_CS) map->cs = params->cs_override;

  int rc = strain_calc_init(calc);
  if (rc < 0) return rc;
  if (params->overrides & OVERRIDE_SINGLETAP) {
    calc->singletap_threshold = params->singletap_threshold;
  }

  rc = calc_difficulty(calc, map, params->mods);
  if (rc < 0) return rc;

  if (params->overrides & OVERRIDE_AIM_STARS) {
    calc->aim_stars = params->aim_stars_override;
  }
  if (params->overrides & OVERRIDE_SPEED_STARS) {
    calc->speed_stars = params->speed_stars_override;
    // A taiko map has one strain: its total is the "speed" rating.
    if (map->mode == GAMEMODE_TAIKO) calc->stars = params->speed_stars_override;
  }

  // Display values only. calc_difficulty has already refused every mode
  // that mods_apply would refuse, so its result is not needed.
  stats->ar = map->ar;
  stats->od = map->od;
  stats->cs = map->cs;
  stats->hp = map->hp;
  mods_apply(map->mode, params->mods, stats, ~0);

  in->mods = params->mods;
  in->aim_stars = calc->aim_stars;
  in->speed_stars = calc->speed_stars;

  if (params->accuracy_given) {
    rc = counts_for_accuracy(map, params, in);
    if (rc < 0) return rc;
  }
  return ppv2p_from_beatmap(map, res, in);
}

}  // namespace quorl
