// Archive fuzzer: the input is an .osz (zip) file, read by quorl-batch's
// archive reader from memory. Besides the sanitizers' findings, a run fails
// (abort) when a member handed out is larger than the reader's limit, has
// no bytes and no failure, or a failure without a reason, and when the
// archive fails without a code and a message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch/archive.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "\n*** archive: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string message;
  unsigned sum = 0;
  const int rc = quorl::batch::read_archive_buffer(
      data, size,
      [&](const quorl::batch::archive_member& m) {
        if (m.error < 0) {
          if (m.message.empty()) fail("a member's failure without a reason");
          return;
        }
        if (m.size > quorl::batch::max_member_bytes) fail("member too large");
        if (m.size > 0 && !m.data) fail("member without bytes");
        for (size_t i = 0; i < m.size; ++i) {
          sum += static_cast<unsigned char>(m.data[i]);
        }
      },
      &message);
  if (rc > 0 || (rc < 0 && message.empty())) fail("archive failure");
  return static_cast<int>(sum & 0);
}
