// The maps of a run, in input order: the files and folders of the command
// line and the list read from standard input, folders searched for *.osu.
#ifndef QUORL_BATCH_INPUTS_H_
#define QUORL_BATCH_INPUTS_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "batch/options.h"

namespace quorl {
namespace batch {

// How the map of an item is opened when it is not the file at its path
// (a member of an archive, an entry of a collection's database).
class map_opener {
 public:
  virtual ~map_opener() = default;
  // As quorl_map_open_file. `*reason`, when the open fails, may be set to
  // say why in plain words (the error's own message is used otherwise).
  virtual int open(int32_t mode, quorl_map** map, quorl_parse_error** error,
                   std::string* reason) const = 0;
};

// One map to rate, or a place that could not be searched or a file that
// is not rated: then `error` is a negative code and `reason` says why, and
// the record is a failure.
struct work_item {
  std::string path;
  int error = 0;
  std::string reason;
  // Null: the regular file at `path`, opened without blocking.
  std::shared_ptr<const map_opener> opener;
};

// Receives the items in order; returns false to stop the walk.
using item_sink = std::function<bool(work_item&&)>;

// A source of items other than the files and folders of the command line
// (for example a collection's database): options.sources are walked after
// the inputs, in their order.
class input_source {
 public:
  virtual ~input_source() = default;
  // Gives the items in order; returns false when the sink stopped it.
  virtual bool walk(const item_sink& sink) const = 0;
  // The number of items walk would give, or -1 when not known beforehand.
  virtual long long count() const { return -1; }
};

// Walks the inputs of `options`. A folder gives its *.osu files (any case
// of the extension) and those of its subfolders, each folder's entries in
// byte order of their names, subfolders where their names fall; a folder
// reached again through a symbolic link to one of its own parents is
// skipped, so a loop ends there. A file given by name is rated whatever
// its name. "-" reads the list on standard input, one entry per line (a
// final carriage return is dropped) or NUL-separated; empty entries are
// skipped. Only regular files are rated: a FIFO, device or socket, named
// or found under a *.osu name (through a link too), gives a failure item
// that says what it is, and nothing is opened that could block. Returns
// false when the sink stopped it.
bool walk_inputs(const batch_options& options, const item_sink& sink);

// "not a regular file: a FIFO" and the like, for a file of that st_mode.
std::string not_regular_reason(unsigned mode);

// Counts what walk_inputs would give, for the progress line. Returns -1
// when the count cannot be known beforehand (a list on standard input) or
// when `stop` became true.
long long count_inputs(const batch_options& options,
                       const std::atomic<bool>* stop);

}  // namespace batch
}  // namespace quorl

#endif  // QUORL_BATCH_INPUTS_H_
