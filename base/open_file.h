// Opening a file by a path in UTF-8 on every system: fopen where paths are
// bytes, _wfopen on Windows, where fopen reads a path in the ANSI code page
// and cannot name most files.
#ifndef QUORL_BASE_OPEN_FILE_H_
#define QUORL_BASE_OPEN_FILE_H_

#include <cstdio>

namespace quorl {

// fopen(path, "rb"); null with errno set on failure. On Windows a folder
// fails with EISDIR, the reason the other systems give when it is read.
std::FILE* open_file_utf8(const char* path);

// True when `path` names a folder.
bool is_directory_utf8(const char* path);

}  // namespace quorl

#endif  // QUORL_BASE_OPEN_FILE_H_
