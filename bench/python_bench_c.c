/* The C interface's side of bench/python_bench.py: the same work as the
 * Python side, timed in-process. `python_bench_c MAP.osu ITERATIONS CALLS`
 * prints one JSON object of seconds per operation; `python_bench_c threads
 * TOTAL MAP.osu...` does the thread pool's work (open a map from its bytes,
 * rate one play, free it, over the maps in turn) from 1, 2, 4 and 8
 * pthreads, each doing its share, and prints "T maps_per_second" lines.
 *
 * Built with QUORL_BENCH_GIL (and Python's embedding flags), `python_bench_c
 * gil TOTAL HELD_NS PAIRS WAIT MAP.osu...` does the same work from threads that
 * hold CPython's GIL between the maps, as the module's callers do: each map
 * is rated with the GIL released around the C calls, in one stretch
 * (PAIRS 1) or two (PAIRS 2: the open, then the rating and the free, as
 * from_bytes() and performance() release it), and HELD_NS nanoseconds of
 * busy work under the GIL per map stand for the caller's Python code. What
 * this reaches is what CPython's hand-off of the GIL allows the module.
 * WAIT 1 takes the GIL back as the module does (python/src/gil_handoff.c,
 * compiled in), WAIT 0 as CPython does. */
#ifdef QUORL_BENCH_GIL
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "gil_handoff.h"
#else
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#endif
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "quorl_c.h"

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

#define MAX_MAPS 16

static char* maps[MAX_MAPS];
static size_t sizes[MAX_MAPS];
static int nmaps;
static long share;

// The play every thread rates: HD at 98%.
static void hd_at_98(quorl_settings* s, quorl_play* play) {
  quorl_settings_init(s);
  s->mods = QUORL_MOD_HD;
  quorl_play_init(play);
  play->use_accuracy = 1;
  play->accuracy_percent = 98.0;
}

static void* work(void* arg) {
  (void)arg;
  quorl_settings s;
  quorl_play play;
  hd_at_98(&s, &play);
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

static int threads_main(int argc, char** argv) {
  if (argc < 4 || argc - 3 > MAX_MAPS) {
    fprintf(stderr, "usage: %s threads TOTAL MAP.osu...\n", argv[0]);
    return 2;
  }
  long total = atol(argv[2]);
  for (nmaps = 0; nmaps < argc - 3; ++nmaps) {
    maps[nmaps] = read_all(argv[3 + nmaps], &sizes[nmaps]);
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

#ifdef QUORL_BENCH_GIL
static long held_ns;
static int pairs;
static int module_wait;

static void restore(PyThreadState* state) {
  if (module_wait) {
    quorl_py_restore_thread(state);
  } else {
    PyEval_RestoreThread(state);
  }
}

/* Busy work for ns nanoseconds, with the GIL held. */
static void hold(long ns) {
  if (ns <= 0) return;
  double end = now() + (double)ns * 1e-9;
  while (now() < end) {
  }
}

static void* gil_work(void* arg) {
  (void)arg;
  PyGILState_STATE state = PyGILState_Ensure();
  quorl_settings s;
  quorl_play play;
  hd_at_98(&s, &play);
  for (long i = 0; i < share; ++i) {
    quorl_map* map = NULL;
    quorl_performance r;
    int rc;
    PyThreadState* state = PyEval_SaveThread();
    rc = quorl_map_open_buffer(maps[i % nmaps], sizes[i % nmaps],
                               QUORL_MODE_FROM_MAP, &map, NULL);
    if (pairs == 1 && rc >= 0) {
      rc = quorl_map_performance(map, &s, &play, &r);
      quorl_map_free(map);
    }
    restore(state);
    if (rc < 0) abort();
    if (pairs == 2) {
      hold(held_ns / 2);
      state = PyEval_SaveThread();
      rc = quorl_map_performance(map, &s, &play, &r);
      quorl_map_free(map);
      restore(state);
      if (rc < 0) abort();
      hold(held_ns - held_ns / 2);
    } else {
      hold(held_ns);
    }
  }
  PyGILState_Release(state);
  return NULL;
}

static int gil_main(int argc, char** argv) {
  if (argc < 7 || argc - 6 > MAX_MAPS) {
    fprintf(stderr, "usage: %s gil TOTAL HELD_NS PAIRS WAIT MAP.osu...\n",
            argv[0]);
    return 2;
  }
  long total = atol(argv[2]);
  held_ns = atol(argv[3]);
  pairs = atoi(argv[4]);
  module_wait = atoi(argv[5]);
  if (pairs != 1 && pairs != 2) return 2;
  for (nmaps = 0; nmaps < argc - 6; ++nmaps) {
    maps[nmaps] = read_all(argv[6 + nmaps], &sizes[nmaps]);
    if (!maps[nmaps]) return 2;
  }
  Py_InitializeEx(0);
  if (module_wait && !quorl_py_handoff_init()) {
    fprintf(stderr, "the GIL's state cannot be read here\n");
    return 2;
  }
  PyThreadState* main_state = PyEval_SaveThread();
  for (int threads = 1; threads <= 8; threads *= 2) {
    pthread_t ids[8];
    share = total / threads;
    double t0 = now();
    for (int t = 0; t < threads; ++t)
      pthread_create(&ids[t], NULL, gil_work, NULL);
    for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
    printf("%d %.1f\n", threads, (double)(share * threads) / (now() - t0));
  }
  PyEval_RestoreThread(main_state);
  Py_FinalizeEx();
  return 0;
}
#endif

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "threads") == 0)
    return threads_main(argc, argv);
#ifdef QUORL_BENCH_GIL
  if (argc > 1 && strcmp(argv[1], "gil") == 0) return gil_main(argc, argv);
#endif
  if (argc != 4) {
    fprintf(stderr, "usage: %s MAP.osu ITERATIONS CALLS\n", argv[0]);
    return 2;
  }
  size_t n = 0;
  char* data = read_all(argv[1], &n);
  int iterations = atoi(argv[2]);
  long calls = atol(argv[3]);
  if (!data || iterations <= 0 || calls <= 0) return 2;

  quorl_settings s;
  quorl_settings_init(&s);
  s.mods = QUORL_MOD_HD | QUORL_MOD_DT;
  quorl_play play;
  quorl_play_init(&play);
  play.use_accuracy = 1;
  play.accuracy_percent = 98.0;
  quorl_performance r;
  double sink = 0.0;

  /* One play from the bytes: open, rate, free. */
  double t0 = now();
  for (int i = 0; i < iterations; ++i) {
    quorl_map* map = NULL;
    if (quorl_map_open_buffer(data, n, QUORL_MODE_FROM_MAP, &map, NULL) < 0)
      return 1;
    if (quorl_map_performance(map, &s, &play, &r) < 0) return 1;
    sink += r.pp;
    quorl_map_free(map);
  }
  double one_play = (now() - t0) / iterations;

  /* The default pp table from the bytes: 4 mods sets x 4 accuracies. */
  const uint32_t mods[4] = {0, QUORL_MOD_HD, QUORL_MOD_HR, QUORL_MOD_DT};
  const double acc[4] = {95, 98, 99, 100};
  double pp[16];
  t0 = now();
  for (int i = 0; i < iterations; ++i) {
    quorl_map* map = NULL;
    if (quorl_map_open_buffer(data, n, QUORL_MODE_FROM_MAP, &map, NULL) < 0)
      return 1;
    quorl_settings nm;
    quorl_settings_init(&nm);
    if (quorl_map_pp_table(map, &nm, &play, mods, 4, acc, 4, pp) < 0) return 1;
    sink += pp[15];
    quorl_map_free(map);
  }
  double table = (now() - t0) / iterations;

  /* One call on a rated setting: the cost of a call itself. */
  quorl_map* map = NULL;
  if (quorl_map_open_buffer(data, n, QUORL_MODE_FROM_MAP, &map, NULL) < 0)
    return 1;
  quorl_map_performance(map, &s, &play, &r);
  t0 = now();
  for (long i = 0; i < calls; ++i) {
    quorl_map_performance(map, &s, &play, &r);
    sink += r.pp;
  }
  double call = (now() - t0) / (double)calls;
  quorl_map_free(map);

  printf(
      "{\"one_play\": %.9g, \"pp_table\": %.9g, \"cached_call\": %.9g, "
      "\"sink\": %.17g}\n",
      one_play, table, call, sink);
  free(data);
  return 0;
}
