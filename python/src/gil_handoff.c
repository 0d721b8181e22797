/* The GIL's state is CPython's own: it is read here, for 3.11 only (where
 * it lives in the runtime's ceval state), through the interpreter's
 * internal headers. Other versions take the GIL as CPython does. */
#include <patchlevel.h>

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 && \
    defined(__GNUC__) && defined(__has_include)
#if __has_include(<internal/pycore_runtime.h>)
#define QUORL_GIL_STATE 1
#endif
#endif

#ifdef QUORL_GIL_STATE
#define Py_BUILD_CORE 1
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "gil_handoff.h"

#ifdef QUORL_GIL_STATE
#include <internal/pycore_runtime.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static inline void cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* The longest a thread waits awake at a time: about what a few threads
 * hold the GIL for between calls. Past it the thread sleeps for NAP_NS,
 * then waits awake again. */
#define WAIT_NS 50000
#define NAP_NS 50000

/* Set once the GIL's state is seen where the headers put it. */
static int enabled;

/* Set while a thread watches the GIL. */
static int watcher;

/* Set by quorl_py_save_thread when the thread runs in the main
 * interpreter, whose state lives in the runtime's own storage: the only
 * one read while the thread holds no GIL. */
static __thread int t_main_interpreter;

static int gil_held(void) {
  struct _gil_runtime_state* gil = &_PyRuntime.ceval.gil;
  if (_Py_atomic_load_relaxed(
          &_PyRuntime._main_interpreter.ceval.gil_drop_request)) {
    return 0;
  }
  if (_Py_atomic_load_relaxed(&gil->locked) > 0) return 1;
#ifdef __GLIBC__
  /* The thread that let the GIL go holds the mutex that guards it for a
   * moment longer; a thread that locks the mutex then would sleep on it. */
  return __atomic_load_n(&gil->mutex.__data.__lock, __ATOMIC_RELAXED) != 0;
#else
  return 0;
#endif
}

/* True once another thread shuts the interpreter down. CPython then ends
 * a thread that comes back for the GIL by unwinding its stack
 * (pthread_exit), which the C++ frames of the call cannot pass: the
 * process would abort. Such a thread stops here for good instead, as
 * later CPython versions have it; the process ends without it. */
static int must_stop(const PyThreadState* state) {
  const uintptr_t finalizing = _Py_atomic_load_relaxed(&_PyRuntime._finalizing);
  return finalizing != 0 && finalizing != (uintptr_t)state;
}

static void stop_thread(void) {
  for (;;) pause();
}

PyThreadState* quorl_py_save_thread(void) {
  t_main_interpreter = PyThreadState_GetInterpreter(PyThreadState_Get()) ==
                       PyInterpreterState_Main();
  return PyEval_SaveThread();
}

int quorl_py_handoff_init(void) {
  /* Called with the GIL held: the GIL must read as held by this thread,
   * and the interpreter's recursion limit as Python gives it, or the
   * interpreter is not laid out as these headers say. */
  /* QUORL_GIL_HANDOFF=0 in the environment leaves the GIL to CPython. */
  const char* setting = getenv("QUORL_GIL_HANDOFF");
  if (setting && strcmp(setting, "0") == 0) {
    enabled = 0;
    return 0;
  }
  const PyThreadState* self = PyThreadState_Get();
  const struct _gil_runtime_state* gil = &_PyRuntime.ceval.gil;
  enabled = _Py_atomic_load_relaxed(&gil->locked) == 1 &&
            _Py_atomic_load_relaxed(&gil->last_holder) == (uintptr_t)self &&
            self->interp->ceval.recursion_limit == Py_GetRecursionLimit();
  return enabled;
}

/* How often the GIL went from one thread to another. */
static unsigned long switch_number(void) {
  return __atomic_load_n(&_PyRuntime.ceval.gil.switch_number, __ATOMIC_RELAXED);
}

static void nap(long ns) {
  struct timespec t = {0, ns};
  nanosleep(&t, NULL);
}

void quorl_py_restore_thread(PyThreadState* state) {
  if (enabled && must_stop(state)) stop_thread();
  if (!enabled || !t_main_interpreter || !gil_held()) {
    PyEval_RestoreThread(state);
    return;
  }
  /* Up to CPython's switch interval in all, after which CPython's own
   * queue takes the thread. */
  const long long start = now_ns();
  const long long limit =
      (long long)_PyRuntime.ceval.gil.interval * 1000 + start;
  long long end = start + WAIT_NS;
  unsigned long switches = switch_number();
  int watching = 0;
  for (unsigned i = 1;; ++i) {
    if (!watching) {
      watching = !__atomic_load_n(&watcher, __ATOMIC_RELAXED) &&
                 !__atomic_exchange_n(&watcher, 1, __ATOMIC_ACQUIRE);
    }
    if (watching && !gil_held()) break;
    if (i % 32 == 0) {
      if (must_stop(state)) {
        if (watching) __atomic_store_n(&watcher, 0, __ATOMIC_RELEASE);
        stop_thread();
      }
      const long long t = now_ns();
      if (t > end) {
        /* One thread kept the GIL all along (running Python code, which
         * lets it go only when asked): CPython's queue asks it. */
        if (t > limit || switch_number() == switches) break;
        /* Many threads want the GIL: this one sleeps for a while on its
         * own, so that the GIL goes round the others without it. */
        if (watching) __atomic_store_n(&watcher, 0, __ATOMIC_RELEASE);
        watching = 0;
        nap(NAP_NS);
        end = now_ns() + WAIT_NS;
        switches = switch_number();
      }
    }
    cpu_relax();
  }
  PyEval_RestoreThread(state);
  if (watching) __atomic_store_n(&watcher, 0, __ATOMIC_RELEASE);
}

#else

int quorl_py_handoff_init(void) {
  return 0;
}

PyThreadState* quorl_py_save_thread(void) {
  return PyEval_SaveThread();
}

void quorl_py_restore_thread(PyThreadState* state) {
  PyEval_RestoreThread(state);
}

#endif
