// The whole contents of a file as bytes, for the suites that read maps and
// captured output. Empty when the file cannot be opened.
#ifndef QUORL_TESTS_READ_FILE_H_
#define QUORL_TESTS_READ_FILE_H_

#include <cstdio>
#include <string>

namespace quorl_test {

inline std::string read_file(const std::string& path) {
  std::string s;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace quorl_test

#endif  // QUORL_TESTS_READ_FILE_H_
