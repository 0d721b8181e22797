/* Rates a map through the shared C interface: the star rating and pp of a
 * play, its "pp if FC", a small pp table and the peak of its strain
 * timeline. Accuracy is given and printed in percent. Build it against an
 * installed quorl:
 *
 *   cc rate.c $(pkg-config --cflags --libs quorl-c) -o rate
 *   ./rate map.osu [mods] [accuracy]
 */
#include <stdio.h>
#include <stdlib.h>

#include <quorl_c.h>

/* A text the map lacks is null. */
static const char* text_or_none(const quorl_map* map, quorl_text which) {
  const char* text = quorl_map_text(map, which);
  return text ? text : "(none)";
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s map.osu [mods] [accuracy]\n", argv[0]);
    return 2;
  }
  quorl_map* map = NULL;
  quorl_parse_error* error = NULL;
  int rc = quorl_map_open_file(argv[1], QUORL_MODE_FROM_MAP, &map, &error);
  if (rc != QUORL_OK) {
    fprintf(
        stderr, "%s: %s\n", argv[1],
        error ? quorl_parse_error_message(error) : quorl_result_message(rc));
    size_t line_length = 0;
    const char* line =
        error ? quorl_parse_error_last_line(error, &line_length) : NULL;
    if (line && line_length > 0) {
      fprintf(stderr, "last parser line: %s\n", line);
    }
    quorl_parse_error_free(error);
    return 1;
  }

  quorl_settings settings;
  quorl_settings_init(&settings);
  size_t bad = 0;
  if (argc > 2 && quorl_mods_parse(argv[2], &settings.mods, &bad) != QUORL_OK) {
    fprintf(stderr, "unknown mod at \"%s\"\n", argv[2] + bad);
    quorl_map_free(map);
    return 2;
  }
  quorl_play play;
  quorl_play_init(&play);
  if (argc > 3) {
    play.use_accuracy = 1;
    play.accuracy_percent = atof(argv[3]);
  }

  quorl_performance perf, fc;
  rc = quorl_map_performance(map, &settings, &play, &perf);
  if (rc == QUORL_OK)
    rc = quorl_map_performance_if_fc(map, &settings, &play, &fc);
  if (rc != QUORL_OK) {
    /* The calculation's own messages say more than the code. */
    fputs(quorl_map_warnings(map, NULL), stderr);
    fprintf(stderr, "%s\n", quorl_result_message(rc));
    quorl_map_free(map);
    return 1;
  }
  printf("%s - %s [%s]\n", text_or_none(map, QUORL_TEXT_ARTIST),
         text_or_none(map, QUORL_TEXT_TITLE),
         text_or_none(map, QUORL_TEXT_VERSION));
  printf("stars %.17g aim %.17g speed %.17g\n", perf.difficulty.stars,
         perf.difficulty.aim_stars, perf.difficulty.speed_stars);
  printf("pp %.17g (if FC %.17g) accuracy %.2f%%\n", perf.pp, fc.pp,
         perf.accuracy * 100.0);

  const uint32_t mods[] = {0, QUORL_MOD_HD, QUORL_MOD_HR, QUORL_MOD_DT};
  const double acc[] = {95, 98, 99, 100};
  double table[4 * 4];
  if (quorl_map_pp_table(map, &settings, &play, mods, 4, acc, 4, table) ==
      QUORL_OK) {
    for (int i = 0; i < 4; ++i) {
      char name[24];
      quorl_mods_format(mods[i], name, sizeof name);
      printf("%-4s", i == 0 ? "NM" : name);
      for (int j = 0; j < 4; ++j) printf(" %8.2f", table[i * 4 + j]);
      printf("\n");
    }
  }

  const quorl_strain_point* points = NULL;
  size_t n = 0;
  if (quorl_map_strains(map, &settings, QUORL_STRAIN_SPEED, &points, &n) ==
          QUORL_OK &&
      n > 0) {
    size_t top = 0;
    for (size_t i = 1; i < n; ++i) {
      if (points[i].strain > points[top].strain) top = i;
    }
    /* Strain sections start at map times; the mods' clock rate (DT 1.5,
     * HT 0.75) turns them into the time a player hears. */
    printf("%zu strain sections, hardest at %.0f ms of map time", n,
           points[top].time_ms);
    if (perf.difficulty.speed_multiplier != 1.0f) {
      printf(" (%.0f ms as heard)",
             points[top].time_ms / perf.difficulty.speed_multiplier);
    }
    printf("\n");
  }
  fputs(quorl_map_warnings(map, NULL), stderr);
  quorl_map_free(map);
  return 0;
}
