// Entry point of the quorl command-line calculator.
#include "cli/cli.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

// Windows: the arguments arrive in UTF-16 (wmain) and go on in UTF-8, the
// paths' encoding everywhere in quorl; the standard streams carry bytes as
// they are, with no CR LF and no end at a 0x1A byte (binary mode).
int wmain(int argc, wchar_t** wargv) {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  std::vector<char*> argv(static_cast<size_t>(argc) + 1, nullptr);
  for (int i = 0; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0,
                                      nullptr, nullptr);
    argv[i] = static_cast<char*>(std::malloc(n > 0 ? n : 1));
    if (!argv[i]) return 1;
    argv[i][0] = '\0';
    if (n > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, argv[i], n, nullptr,
                          nullptr);
    }
  }
  return quorl::cli_run(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  return quorl::cli_run(argc, argv);
}
#endif
