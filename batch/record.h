// Rating one map for every play of the run and writing its records, as
// JSON Lines or CSV rows, into a sink that takes them record by record.
#ifndef QUORL_BATCH_RECORD_H_
#define QUORL_BATCH_RECORD_H_

#include <string>

#include "batch/inputs.h"
#include "batch/options.h"

namespace quorl {
namespace batch {

// Where the records of one map go, in order: each is appended whole to
// `text`, then record_done() is called, which may take the text so far
// out (leaving `text` empty) so that a map with many plays is not held
// whole.
class record_sink {
 public:
  std::string text;
  virtual void record_done() = 0;

 protected:
  ~record_sink() = default;
};

// The CSV header row, line feed included.
std::string csv_header();

// Opens the map of `item`, rates it for every mods set and accuracy of
// `options` and gives one record per play to `out` (a single failure
// record when the map cannot be opened). Returns false when any record is
// a failure.
bool rate_item(const batch_options& options, const work_item& item,
               record_sink* out);

// The same for a map held in memory (an archive's member, or a file read
// whole to be hashed), with `path` for its records.
bool rate_buffer(const batch_options& options, const std::string& path,
                 const void* data, size_t size, std::string* out);

// The same for the regular file at `path`, read by the reader's window
// (for a map too large to hold whole).
bool rate_path(const batch_options& options, const std::string& path,
               std::string* out);

// Appends the failure record of a map that was not rated.
void append_failure_record(const batch_options& options,
                           const std::string& path, int code,
                           const char* message, std::string* out);

}  // namespace batch
}  // namespace quorl

#endif  // QUORL_BATCH_RECORD_H_
