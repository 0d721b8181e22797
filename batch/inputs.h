// The maps of a run, in input order: the files and folders of the command
// line and the list read from standard input, folders searched for *.osu.
#ifndef QUORL_BATCH_INPUTS_H_
#define QUORL_BATCH_INPUTS_H_

#include <atomic>
#include <functional>
#include <string>

#include "batch/options.h"

namespace quorl {
namespace batch {

// One map to rate, or a place that could not be searched: then `error` is
// a negative code and `message` says why, and the record is a failure.
struct work_item {
  std::string path;
  int error = 0;
  std::string message;
};

// Receives the items in order; returns false to stop the walk.
using item_sink = std::function<bool(work_item&&)>;

// Walks the inputs of `options`. A folder gives its *.osu files (any case
// of the extension) and those of its subfolders, each folder's entries in
// byte order of their names, subfolders where their names fall; a folder
// reached again through a symbolic link to one of its own parents is
// skipped, so a loop ends there. A file given by name is rated whatever
// its name. "-" reads the list on standard input, one entry per line (a
// final carriage return is dropped) or NUL-separated; empty entries are
// skipped. Returns false when the sink stopped it.
bool walk_inputs(const batch_options& options, const item_sink& sink);

// Counts what walk_inputs would give, for the progress line. Returns -1
// when the count cannot be known beforehand (a list on standard input) or
// when `stop` became true.
long long count_inputs(const batch_options& options,
                       const std::atomic<bool>* stop);

}  // namespace batch
}  // namespace quorl

#endif  // QUORL_BATCH_INPUTS_H_
