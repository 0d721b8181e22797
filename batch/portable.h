// What quorl-batch takes from POSIX, for Windows (mingw-w64): folder entries
// without a type (each is looked at with stat), no inode numbers, the
// processor count, and the signals there are. Elsewhere it adds nothing.
#ifndef QUORL_BATCH_PORTABLE_H_
#define QUORL_BATCH_PORTABLE_H_

#include <dirent.h>

#ifdef _WIN32
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <thread>

// gmtime_s takes its arguments the other way round.
inline std::tm* gmtime_r(const std::time_t* t, std::tm* out) {
  return gmtime_s(out, t) == 0 ? out : nullptr;
}

#ifndef S_ISSOCK
#define S_ISSOCK(mode) 0
#endif
#ifndef S_ISBLK
#define S_ISBLK(mode) 0
#endif
// A file's time of change in nanoseconds (seconds only there).
#define QUORL_MTIME_NS(st) (static_cast<int64_t>((st).st_mtime) * 1000000000)

// No symbolic links to tell apart.
inline int lstat(const char* path, struct stat* st) {
  return stat(path, st);
}

#ifndef DT_UNKNOWN
#define DT_UNKNOWN 0
#define DT_DIR 4
#define DT_REG 8
#define DT_LNK 10
#endif
#define QUORL_DIRENT_TYPE(d) DT_UNKNOWN
// Windows gives every file the inode number 0, so the search for loops
// through the folders on the path finds nothing to go by.
#define QUORL_FOLDER_IDS 0
// Opening never blocks there, and no file becomes the controlling terminal.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace quorl {
namespace batch {
inline int portable_jobs() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}
// Ctrl-C and SIGTERM; a closed reader shows up as a failed write (there is
// no SIGPIPE, nor SIGHUP).
inline void portable_signals(void (*on_signal)(int)) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}
}  // namespace batch
}  // namespace quorl
#else
#define QUORL_MTIME_NS(st)                                  \
  (static_cast<int64_t>((st).st_mtim.tv_sec) * 1000000000 + \
   (st).st_mtim.tv_nsec)
#define QUORL_DIRENT_TYPE(d) ((d)->d_type)
#define QUORL_FOLDER_IDS 1
#endif

#endif  // QUORL_BATCH_PORTABLE_H_
