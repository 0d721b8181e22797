// quorl-batch --replays: each replay's map found by its MD5 among the maps
// of the inputs (folders, archives, files) or of the --db database, and the
// replay rated as it was played.
#ifndef QUORL_BATCH_REPLAYS_H_
#define QUORL_BATCH_REPLAYS_H_

#include <string>

#include "batch/options.h"

namespace quorl {
namespace batch {

// Where a map of a given MD5 is: a file, or an archive's member.
struct map_location {
  std::string path;  // as records give it
  std::string archive, member;
};

// Rates the replays of `options.replays` and prints one JSON record per
// replay (with --db, stores them in its scores table instead). With --db
// and inputs, the database is brought up to date first. Returns the exit
// status: 0 when every replay was rated.
int run_replays(const batch_options& options);

}  // namespace batch
}  // namespace quorl

#endif  // QUORL_BATCH_REPLAYS_H_
