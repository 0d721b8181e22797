// Lists the shared maps folder.
#include "tests/support/shared_maps.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#ifndef QUORL_SHARED_MAPS
#error "QUORL_SHARED_MAPS must name the shared maps folder"
#endif

namespace quorl_test {

const char* shared_maps_dir() {
  return QUORL_SHARED_MAPS;
}

// stat follows symbolic links, so a link to a folder counts as one; a plain file or a failing stat
// gives false.
bool have_shared_maps() {
  struct stat st;
  return stat(QUORL_SHARED_MAPS, &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> shared_maps() {
  std::vector<std::string> paths;
  DIR* dir = opendir(QUORL_SHARED_MAPS);
  if (dir == nullptr) return paths;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // The size check runs first, so the subtraction can't wrap on short names, and a file named
    // just ".osu" is left out. Case matters: "a.osu" passes, "a.OSU" doesn't.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".osu") == 0) {
      paths.push_back(std::string(QUORL_SHARED_MAPS) + "/" + name);
    }
  }
  closedir(dir);
  // readdir promises no order; sorting keeps it stable between runs.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string shared_maps_skip_reason() {
  return std::string("no shared maps folder at ") + QUORL_SHARED_MAPS +
         ": to run this test, configure with "
         "-DQUORL_SHARED_MAPS=/path/to/a/folder/of/maps (.osu files)";
}

}  // namespace quorl_test
