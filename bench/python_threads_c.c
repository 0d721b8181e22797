/* The C interface's side of bench/python_bench.py's thread figures: the
 * same work as the Python thread pool (open a map from its bytes, rate one
 * play, free it, over the maps given in turn), from T pthreads, each doing
 * its share. Prints one line per thread count: "T maps_per_second".
 * Usage: python_threads_c TOTAL MAP.osu... */
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "quorl_c.h"

#define MAX_MAPS 16

static char* maps[MAX_MAPS];
static size_t sizes[MAX_MAPS];
static int nmaps;
static long share;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static char* read_all(const char* path, size_t* n) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* data = malloc(size > 0 ? (size_t)size : 1);
  *n = data ? fread(data, 1, (size_t)size, f) : 0;
  fclose(f);
  return data;
}

static void* work(void* arg) {
  (void)arg;
  quorl_settings s;
  quorl_settings_init(&s);
  s.mods = QUORL_MOD_HD;
  quorl_play play;
  quorl_play_init(&play);
  play.use_accuracy = 1;
  play.accuracy_percent = 98.0;
  for (long i = 0; i < share; ++i) {
    quorl_map* map = NULL;
    quorl_performance r;
    if (quorl_map_open_buffer(maps[i % nmaps], sizes[i % nmaps],
                              QUORL_MODE_FROM_MAP, &map, NULL) < 0 ||
        quorl_map_performance(map, &s, &play, &r) < 0) {
      abort();
    }
    quorl_map_free(map);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc - 2 > MAX_MAPS) {
    fprintf(stderr, "usage: %s TOTAL MAP.osu...\n", argv[0]);
    return 2;
  }
  long total = atol(argv[1]);
  for (nmaps = 0; nmaps < argc - 2; ++nmaps) {
    maps[nmaps] = read_all(argv[2 + nmaps], &sizes[nmaps]);
    if (!maps[nmaps]) return 2;
  }
  for (int threads = 1; threads <= 8; threads *= 2) {
    pthread_t ids[8];
    share = total / threads;
    double t0 = now();
    for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, work, NULL);
    for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
    printf("%d %.1f\n", threads, (double)(share * threads) / (now() - t0));
  }
  return 0;
}
