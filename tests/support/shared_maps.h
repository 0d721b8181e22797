// The folder of real maps that the corpus tests, fuzz replays and
// benchmarks read when it is there (the CMake option QUORL_SHARED_MAPS,
// ../shared/maps beside the checkout by default).
#ifndef QUORL_TESTS_SUPPORT_SHARED_MAPS_H_
#define QUORL_TESTS_SUPPORT_SHARED_MAPS_H_

#include <string>
#include <vector>

namespace quorl_test {

// The configured folder.
const char* shared_maps_dir();

// True when the folder exists.
bool have_shared_maps();

// The paths of its .osu files, sorted; empty without the folder.
std::vector<std::string> shared_maps();

// Why a test that needs the folder is skipped, and how to give it one.
std::string shared_maps_skip_reason();

}  // namespace quorl_test

#endif  // QUORL_TESTS_SUPPORT_SHARED_MAPS_H_
