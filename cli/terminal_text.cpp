#include "cli/terminal_text.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorl {

namespace {

// "^X" for a byte below 0x20, "^?" for 0x7f.
void put_control(std::FILE* out, unsigned char c) {
  std::fputc('^', out);
  std::fputc(c == 0x7f ? '?' : c + 0x40, out);
}

}  // namespace

void write_shown(std::FILE* out, const char* text, size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t plain = 0;  // start of the bytes not yet written
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    const bool c0 = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f;
    const bool c1 =
        c == 0xc2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] < 0xa0;
    if (!c0 && !c1) continue;
    std::fwrite(p + plain, 1, i - plain, out);
    if (c0) {
      put_control(out, c);
    } else {
      std::fputs("M-BM-", out);
      put_control(out, static_cast<unsigned char>(p[i + 1] - 0x80));
      ++i;
    }
    plain = i + 1;
  }
  std::fwrite(p + plain, 1, n - plain, out);
}

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(2) != 0;
#else
  return isatty(2) != 0;
#endif
}

}  // namespace quorl
