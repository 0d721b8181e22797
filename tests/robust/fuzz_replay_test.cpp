// Replays inputs through a fuzz harness in the ordinary build (and the
// sanitizer build of CI): every input that once made a harness fail, kept
// in tests/robust/regressions/, and for the whole-path harness the shared
// maps behind a few parameter headers. The harness aborts on any fault it
// detects, which ends this test with the harness's description.
//
// Built twice, once per harness (QUORL_REPLAY_PREFIX names the files that
// belong to it): both harnesses define the libFuzzer entry points.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/read_file.h"
#include "tests/support/shared_maps.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> files_in(const std::string& dir,
                                  const std::string& prefix) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0)
      out.push_back(dir + "/" + name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

void run_one(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()),
                         input.size());
}

#ifdef QUORL_REPLAY_PIPELINE
#define FuzzReplay PipelineFuzzReplay
#else
#define FuzzReplay GrammarFuzzReplay
#endif

class FuzzReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The harness sends the library's warnings to /dev/null through the C
    // stream stderr; gtest's own reports go to stdout.
    saved_stderr_ = stderr;
    int argc = 0;
    char** argv = nullptr;
    LLVMFuzzerInitialize(&argc, &argv);
  }
  static void TearDownTestSuite() { stderr = saved_stderr_; }
  static std::FILE* saved_stderr_;
};

std::FILE* FuzzReplay::saved_stderr_ = nullptr;

TEST_F(FuzzReplay, Regressions) {
  const std::string dir =
      std::string(QUORL_SOURCE_DIR) + "/tests/robust/regressions";
  std::vector<std::string> inputs = files_in(dir, QUORL_REPLAY_PREFIX);
  for (const std::string& path : inputs) {
    SCOPED_TRACE(path);
    run_one(quorl_test::read_file(path));
  }
}

#ifdef QUORL_REPLAY_PIPELINE
// Each shared map behind headers that choose: the defaults; the stream
// reader; taiko with DoubleTime, a miss and 96.5 %; HardRock, HalfTime and
// score version 2 behind a padding line across the window's refill;
// infinite and NaN overrides with a mods text that needs escaping.
TEST_F(FuzzReplay, SharedMapsBehindHeaders) {
  if (!quorl_test::have_shared_maps()) {
    GTEST_SKIP() << quorl_test::shared_maps_skip_reason();
  }
  std::vector<std::string> headers;
  std::string h(72, '\0');
  headers.push_back(h);
  h[0] = 1;
  headers.push_back(h);
  h = std::string(72, '\0');
  h[0] = 2 | 4;
  h[1] = 2;
  h[2] = 1;
  h[4] = 0x40;
  h[10] = 1;
  h[16] = 96;
  h[17] = static_cast<char>(128);
  headers.push_back(h);
  h = std::string(72, '\0');
  h[0] = 1;
  h[1] = 16 | 4;
  h[3] = 3;  // score version 2
  h[4] = 0x10;
  h[5] = 0x01;  // HardRock and HalfTime
  h[64] = 0x18;
  h[65] = 0x15;
  headers.push_back(h);
  h = std::string(72, '\0');
  h[0] = static_cast<char>(8 | 16 | 32 | 64 | 128);
  h[1] = 1 | 8;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan_f = std::numeric_limits<float>::quiet_NaN();
  const double nan_d = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(&h[24], &inf, 4);
  std::memcpy(&h[28], &nan_f, 4);
  std::memcpy(&h[36], &nan_d, 8);
  std::memcpy(&h[52], &inf, 4);
  std::memcpy(&h[56], "hd\"\\;\n\x01t", 8);
  headers.push_back(h);
  size_t maps = 0;
  for (const std::string& path : quorl_test::shared_maps()) {
    const std::string map = quorl_test::read_file(path);
    ++maps;
    for (size_t i = 0; i < headers.size(); ++i) {
      SCOPED_TRACE(path + ", header " + std::to_string(i));
      run_one(headers[i] + map);
    }
  }
  EXPECT_GT(maps, 0u);
}
#endif

}  // namespace
