#include "base/open_file.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorl {

#ifdef _WIN32

namespace {

// The UTF-16 form of a UTF-8 text; null (errno EINVAL or ENOMEM) when it is
// not UTF-8. The caller frees it.
wchar_t* widen(const char* text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  auto* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * n));
  if (!wide) {
    errno = ENOMEM;
    return nullptr;
  }
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, n);
  return wide;
}

}  // namespace

bool is_directory_utf8(const char* path) {
  wchar_t* wide = widen(path);
  if (!wide) return false;
  struct _stat64 st;
  const bool dir = _wstat64(wide, &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
  std::free(wide);
  return dir;
}

std::FILE* open_file_utf8(const char* path) {
  wchar_t* wide = widen(path);
  if (!wide) return nullptr;
  struct _stat64 st;
  std::FILE* stream = nullptr;
  if (_wstat64(wide, &st) == 0 && (st.st_mode & _S_IFDIR) != 0) {
    errno = EISDIR;
  } else {
    stream = _wfopen(wide, L"rb");
  }
  std::free(wide);
  return stream;
}

#else

bool is_directory_utf8(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* open_file_utf8(const char* path) {
  return std::fopen(path, "rb");
}

#endif

}  // namespace quorl
