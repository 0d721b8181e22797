/* The C interface over many maps on one core: for each map, open the file,
 * rate one play (98%, no mods) and free the handle, against reading the
 * same files whole with stdio. Prints maps per second of both and their
 * ratio (the cost of a map through the interface in units of reading it),
 * best of ROUNDS rounds each.
 *
 * usage: capi_maps_bench ROUNDS MAP.osu...   (list a map more than once to
 * weigh it; the files stay in the page cache after the first round) */
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "quorl_c.h"

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static char buffer[1 << 16];

/* Reads every file whole; returns the bytes read (kept, so that the loop
 * is not optimized away). */
static size_t read_round(char** paths, int n) {
  size_t total = 0;
  for (int i = 0; i < n; ++i) {
    FILE* f = fopen(paths[i], "rb");
    if (!f) continue;
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) total += got;
    fclose(f);
  }
  return total;
}

static double rate_round(char** paths, int n) {
  quorl_settings s;
  quorl_settings_init(&s);
  quorl_play p;
  quorl_play_init(&p);
  p.use_accuracy = 1;
  p.accuracy_percent = 98.0;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    quorl_map* map = NULL;
    if (quorl_map_open_file(paths[i], QUORL_MODE_FROM_MAP, &map, NULL) != 0) {
      continue;
    }
    quorl_performance perf;
    if (quorl_map_performance(map, &s, &p, &perf) == 0) sum += perf.pp;
    quorl_map_free(map);
  }
  return sum;
}

int main(int argc, char** argv) {
  if (argc < 3 || atoi(argv[1]) <= 0) {
    fprintf(stderr, "usage: %s ROUNDS MAP.osu...\n", argv[0]);
    return 2;
  }
  const int rounds = atoi(argv[1]);
  char** paths = argv + 2;
  const int n = argc - 2;
  double best_read = 1e30, best_rate = 1e30;
  size_t bytes = 0;
  double pp = 0.0;
  for (int r = 0; r < rounds; ++r) {
    double t0 = now();
    bytes = read_round(paths, n);
    double t1 = now();
    pp = rate_round(paths, n);
    double t2 = now();
    if (t1 - t0 < best_read) best_read = t1 - t0;
    if (t2 - t1 < best_rate) best_rate = t2 - t1;
  }
  printf(
      "{\"maps\":%d,\"bytes\":%zu,\"read_maps_per_s\":%.0f,"
      "\"rate_maps_per_s\":%.0f,\"rate_over_read\":%.2f,\"pp_sum\":%.6g}\n",
      n, bytes, n / best_read, n / best_rate, best_rate / best_read, pp);
  return 0;
}
