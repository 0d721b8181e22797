/* Taking the GIL back after a call that ran without it. */
#ifndef QUORL_PY_GIL_HANDOFF_H
#define QUORL_PY_GIL_HANDOFF_H

#include <Python.h>

#ifdef __cplusplus
extern "C" {
#endif

/* PyEval_RestoreThread(state), after waiting on the CPU for a short while
 * when another thread holds the GIL. CPython puts a thread that finds the
 * GIL held to sleep on a condition variable, and waking it takes longer
 * than most threads hold the GIL between two calls that release it: with
 * a few threads rating maps, they spend their time waking each other. A
 * thread that waits awake takes the GIL as soon as it is let go. One
 * thread at a time watches the GIL, the others wait for their turn; a
 * thread that waited 50 us while the GIL went round other threads naps
 * for 50 us on its own (more threads want the GIL than it serves), and it
 * queues as CPython has it after CPython's switch interval, or at once
 * when one thread kept the GIL all along (running Python code, which only
 * lets it go when a thread in CPython's queue asks). A thread that has waited
 * in CPython's queue for that interval (its drop request) is left to take the
 * GIL. Where the GIL's state cannot be read, this is PyEval_RestoreThread. */
void quorl_py_restore_thread(PyThreadState* state);

/* PyEval_SaveThread(), noting what quorl_py_restore_thread needs to know of
 * the thread while it still holds the GIL. */
PyThreadState* quorl_py_save_thread(void);

/* Called once, with the GIL held: 1 when the GIL's state can be read (and
 * quorl_py_restore_thread waits as above), else 0. */
int quorl_py_handoff_init(void);

#ifdef __cplusplus
}
#endif

#endif
