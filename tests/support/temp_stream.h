// std::tmpfile, also for Windows, where msvcrt's names its files in a way
// that two test processes running at once can both pick.
#ifndef QUORL_TESTS_SUPPORT_TEMP_STREAM_H_
#define QUORL_TESTS_SUPPORT_TEMP_STREAM_H_

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorl_test {

// A new empty file open for update in binary mode, removed when closed.
inline std::FILE* temp_stream() {
#ifdef _WIN32
  wchar_t dir[MAX_PATH];
  wchar_t name[MAX_PATH];
  if (GetTempPathW(MAX_PATH, dir) == 0) return nullptr;
  if (GetTempFileNameW(dir, L"qrl", 0, name) == 0) return nullptr;
  return _wfopen(name, L"w+bD");  // D: deleted when closed
#else
  return std::tmpfile();
#endif
}

}  // namespace quorl_test

#endif  // QUORL_TESTS_SUPPORT_TEMP_STREAM_H_
