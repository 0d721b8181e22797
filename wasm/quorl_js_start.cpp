// What the package runs once, right after it instantiates the module.
//
// V8 runs each function in its baseline compiler's code first, and compiles
// it again with its optimising one on another thread once the function has
// run enough. exact_pow is the largest function a rating calls (about a
// tenth of the module's code) and among the most called: a single rating of
// a small map crosses that threshold late, and Node, before a script exits,
// waits for the optimising compile it started (about 4 ms). Calling it a few
// hundred times here starts that compile at once, so that it runs while the
// script parses its map and rates it; in a long-running program it only
// comes earlier. The calls take about 50 us.
#include "base/exact_math.h"

// A volatile pointer: the calls must reach the one exact_pow that the
// ratings call, not an inlined copy of it.
static double (*volatile warm_pow)(double, double) = quorl::exact_pow;

extern "C" double quorl_js_start(int calls) {
  double sum = 0;
  for (int i = 0; i < calls; ++i) sum += warm_pow(1.0 + i * 0x1p-10, 0.99);
  return sum;
}
