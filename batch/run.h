// The run over a collection: the walk in one thread, the ratings in a pool
// of workers, and the records written in input order by the calling thread.
#ifndef QUORL_BATCH_RUN_H_
#define QUORL_BATCH_RUN_H_

#include "batch/options.h"

namespace quorl {
namespace batch {

// Rates everything `options` names and writes the records on standard
// output. Returns the exit status: 0 when every map was rated, 1 when one
// failed or the output could not be written. Ctrl-C ends the process by
// its signal once the records written so far are whole.
int run_batch(const batch_options& options);

}  // namespace batch
}  // namespace quorl

#endif  // QUORL_BATCH_RUN_H_
