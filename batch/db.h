// The --db database: an SQLite file of maps, ratings, runs (and scores of
// replays) that a later run over the same library brings up to date. The
// workers ask what the database knows of a map; the writer thread stores
// each batch of records in one transaction, so that a run killed at any
// point leaves whole maps.
#ifndef QUORL_BATCH_DB_H_
#define QUORL_BATCH_DB_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/replays.h"

namespace quorl {
namespace batch {

// The schema's version, in PRAGMA user_version; application_id marks the
// file as quorl-batch's.
constexpr int db_schema_version = 1;
constexpr int32_t db_application_id = 0x71726c62;  // "qrlb"

// What the database holds of a map at the start of the run.
struct known_map {
  int64_t file_size = 0;
  int64_t file_mtime_ns = 0;
  std::string md5;
  // Rated by this quorl version for this run's request: its ratings stand
  // while its bytes are the same.
  bool current = false;
  // Found unchanged by this run's walk (set by db_mark_found).
  mutable std::atomic<bool> found{false};
};

// Opens or creates the database of `options.db_path`, refuses one of
// another schema or program (printing why), records the run and reads
// what it knows. False: the run must not start.
bool db_start(const batch_options& options);

// What the database knew of the map at `path` (the text form of the
// path, as records give it), or null. Safe from any thread once started.
const known_map* db_known(const std::string& path);
// The paths of the maps the database knew inside the archive `path`.
const std::vector<std::string>* db_archive_members(const std::string& path);

// Counts a map that the walk found unchanged: it needs no rating, and is
// not gone. Safe from any thread.
void db_mark_found(const known_map* map);

// Stores the records of whole maps, as the library items wrote them, in
// one transaction. False (after printing why) when the database fails.
bool db_write(const std::string& text);

// Ends the run: `complete` marks it ended; with `remove_gone` too, the maps
// that were not found are removed. Prints a summary with the run's
// `seconds` unless `quiet`. False when the database fails.
bool db_finish(bool complete, bool remove_gone, bool quiet, double seconds);

// Hands every rated map's MD5 and place to `sink` (for the replays).
void db_map_locations(const std::function<void(const std::string& md5,
                                               map_location&& where)>& sink);

}  // namespace batch
}  // namespace quorl

#endif  // QUORL_BATCH_DB_H_
