// The .osu members of an .osz archive (a zip file), read into memory one at
// a time without extracting anything to disk.
#ifndef QUORL_BATCH_ARCHIVE_H_
#define QUORL_BATCH_ARCHIVE_H_

#include <cstddef>
#include <functional>
#include <string>

namespace quorl {
namespace batch {

// A member larger than this, by its declared or its real size, is not
// read: no map comes near it, and memory stays bounded by the threads.
constexpr size_t max_member_bytes = 64u << 20;
// An archive listing more members than this is refused as a whole.
constexpr long long max_archive_members = 100000;

// One .osu member: its bytes, or why they could not be had (`error` a
// negative code, `message` the reason: encrypted, too large, an unsafe or
// duplicate name, a damaged entry). `data` is valid during the call only.
struct archive_member {
  std::string name;
  int error = 0;
  std::string message;
  const char* data = nullptr;
  size_t size = 0;
};

using member_sink = std::function<void(const archive_member&)>;

// True for a name ending in .osz, in any case.
bool is_archive_name(const std::string& path);

// Hands each member whose name ends in .osu (any case) to `sink`, in the
// archive's order; other members are skipped. Returns 0, or a negative
// code when the archive cannot be read at all (not a zip file, truncated,
// too many members), with the reason in `*message`.
int read_archive_file(const std::string& path, const member_sink& sink,
                      std::string* message);
int read_archive_buffer(const void* data, size_t size, const member_sink& sink,
                        std::string* message);

}  // namespace batch
}  // namespace quorl

#endif  // QUORL_BATCH_ARCHIVE_H_
