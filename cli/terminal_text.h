// Map text that the program echoes on stderr (warnings, the line where a
// parse stopped) may hold any byte. On a terminal its control bytes are
// shown as "cat -v" shows them, so that a crafted map cannot send control
// sequences to it; into a pipe or a file every byte goes out as it is.
#ifndef QUORL_CLI_TERMINAL_TEXT_H_
#define QUORL_CLI_TERMINAL_TEXT_H_

#include <cstddef>
#include <cstdio>

namespace quorl {

// Writes the `n` bytes at `text` to `out` with the control bytes shown:
// "^@" to "^_" for 0x00 to 0x1f (tab and newline stay), "^?" for 0x7f, and
// the C1 controls U+0080 to U+009F, which a terminal may obey in their
// UTF-8 form, as "cat -v" shows those two bytes ("M-BM-^[" for U+009B).
// Every other byte, UTF-8 text included, goes out as it is.
void write_shown(std::FILE* out, const char* text, size_t n);

// True when stderr is a terminal.
bool stderr_is_terminal();

}  // namespace quorl

#endif  // QUORL_CLI_TERMINAL_TEXT_H_
