// A player's library: maps inside .osz archives, and the database of
// --db, which rates only what is new or changed. The run hands these items
// here; this code hands each map's bytes back to the records.
#ifndef QUORL_BATCH_LIBRARY_H_
#define QUORL_BATCH_LIBRARY_H_

#include <string>

#include "batch/inputs.h"
#include "batch/options.h"

namespace quorl {
namespace batch {

// The path of an archive's member in records and in the database: the
// archive's path, a slash, and the member's name as the archive spells it
// ("Songs/1 A - B.osz/A - B (C) [Hard].osu"). The archive is the first
// component that is a file, so the path cannot name anything else.
std::string member_path(const std::string& archive, const std::string& member);

// The MD5 of a map's bytes, in lower-case hexadecimal (empty when built
// without libmd).
std::string md5_of(const char* data, size_t size);

// With --db, true when the item is a map (or an archive of maps) that the
// database holds as it is now, by its file's size and modification time:
// it is counted as found, and needs no rating. The walk asks, so that
// such maps cost a stat and no work item.
bool skip_unchanged(const batch_options& options, const work_item& item);

// True when the item goes through rate_library_item: an archive, or any
// map of a run with --db.
bool library_item(const batch_options& options, const work_item& item);

// Rates the item's maps (an archive's members one by one) and appends their
// records. Returns false when any record is a failure.
bool rate_library_item(const batch_options& options, const work_item& item,
                       std::string* out);

}  // namespace batch
}  // namespace quorl

#endif  // QUORL_BATCH_LIBRARY_H_
