// The machine-readable modules over many maps: the JSON output always
// parses, and the binary record, read back by examples/binary, carries the
// same values as the JSON object. Uses the shared real maps when they are
// present, and the fixture maps always.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/shared_maps.h"

namespace {

using quorl_test::run_program;
using quorl_test::run_result;

// Each map runs through the built quorl binary under each parameter set. One test saves the JSON
// outputs to files and hands them to a single Python script. The other, built only with
// QUORL_READ_BINARY defined, pipes the binary record through the reader and compares it with a
// JSON run of the same arguments. Both tests count what they covered, so an empty or failing
// corpus can't pass.
const std::string fixtures = QUORL_SOURCE_DIR "/tests/cli/fixtures/";

// With an error_code, opening a missing directory gives an end iterator instead of an exception,
// so the result is empty. Directory order is unspecified; sorting keeps runs in the same sequence.
std::vector<std::string> maps_in(const std::string& dir) {
  std::vector<std::string> maps;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".osu") maps.push_back(e.path().string());
  }
  std::sort(maps.begin(), maps.end());
  return maps;
}

// The shared maps may be absent, in which case the fixtures and the demo map still give the tests
// work.
std::vector<std::string> all_maps() {
  std::vector<std::string> maps = maps_in(fixtures);
  maps.push_back(QUORL_SOURCE_DIR "/examples/maps/demo.osu");
  for (const std::string& m : quorl_test::shared_maps()) maps.push_back(m);
  return maps;
}

const std::vector<std::vector<std::string>> parameter_sets = {
    {},
    {"+HDDT", "98%", "1m"},
    {"-taiko"},
    {"+EZHTFL", "90%", "3x100", "2m", "300x", "scorev2"},
    {"ar11", "od11", "cs7"},
    {"-taiko", "95%", "+HR\"\t", "3.5speed"},
    {"+HD\xe9\xed\xa0\x80"},  // a mods text that is not UTF-8
};

// The shell's command -v exits 0 when the name is found on PATH, so nothing of Python itself runs
// here.
bool have_python() {
  return run_program("/bin/sh", {"-c", "command -v python3"}).status == 0;
}

const char json_check[] = R"(
import json, sys
bad = 0
for path in sys.argv[1:]:
    text = open(path, "rb").read()
    try:
        # Bytes, as a strict reader gets them: json.loads refuses a text
        # that is not UTF-8.
        d = json.loads(text)
        assert d["quorl_version"] == "1.1.40"
        assert d["code"] == 200 or (d["code"] < 0 and isinstance(d["errstr"], str))
        if d["code"] == 200:
            for k in ("stars", "pp", "od", "ar", "cs", "hp"):
                assert isinstance(d[k], (int, float)), k
    except Exception as e:
        bad += 1
        print(path, repr(e), text[:300])
sys.exit(1 if bad else 0)
)";

TEST(Corpus, JsonAlwaysParses) {
  if (!have_python()) GTEST_SKIP() << "python3 not found";
  std::vector<std::string> files;
  int successes = 0;
  for (const std::string& map : all_maps()) {
    for (const auto& params : parameter_sets) {
      std::vector<std::string> args = {map};
      args.insert(args.end(), params.begin(), params.end());
      args.push_back("-ojson");
      run_result r = run_program(QUORL_BINARY, args);
      // The exit status and the JSON must tell the same story: 0 with code 200, otherwise 1. A
      // crash ends with some other status and fails here too.
      EXPECT_EQ(r.status,
                r.out.find("\"code\":200,") != std::string::npos ? 0 : 1)
          << map;
      if (r.status == 0) ++successes;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
      // The vector's size before the push numbers the file, giving json0.json, json1.json and so
      // on without clashes.
      files.push_back(quorl_test::write_file(
          "json" + std::to_string(files.size()) + ".json", r.out));
    }
  }
  EXPECT_GT(successes, 0);
  std::string script = quorl_test::write_file("check.py", json_check);
  std::vector<std::string> args = {script};
  args.insert(args.end(), files.begin(), files.end());
  // env looks python3 up on PATH, so the name goes before the script and its file arguments.
  run_result check = run_program("/usr/bin/env", [&] {
    std::vector<std::string> a = {"python3"};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  }());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

#ifdef QUORL_READ_BINARY
// The decoded text of a JSON string value that starts at `at`.
std::string json_string_at(const std::string& json, size_t at) {
  std::string s;
  // `at` is the opening quote; the text runs to the next quote that no backslash precedes.
  for (size_t k = at + 1; k < json.size() && json[k] != '"'; ++k) {
    if (json[k] != '\\') {
      s += json[k];
    } else if (json[++k] == 'u') {
      s += static_cast<char>(std::stoi(json.substr(k + 1, 4), nullptr, 16));
      // Stops on the last hex digit; the loop's increment then steps past it.
      k += 4;
    } else {
      s += json[k];
    }
  }
  return s;
}

std::string json_value(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<absent>";
  // Skips the key, its two quotes and the colon: "pp": is 2 + 3 = 5 characters.
  at += key.size() + 3;
  if (json[at] == '"') return json_string_at(json, at);
  return json.substr(at, json.find_first_of(",}", at) - at);
}

// JSON writes an infinity as -1 and a NaN as 0; the record keeps the bits.
std::string as_json_number(const std::string& printed) {
  if (printed == "inf" || printed == "-inf") return "-1";
  if (printed == "nan" || printed == "-nan") return "0";
  return printed;
}

TEST(Corpus, BinaryRecordMatchesJson) {
  int compared = 0;
  for (const std::string& map : all_maps()) {
    for (const auto& params : parameter_sets) {
      std::string line;
      // Single quotes pass the tab, the double quote and the raw bytes through the shell
      // unchanged. A parameter holding a single quote would break this command line.
      for (const std::string& p : params) line += " '" + p + "'";
      std::string json =
          run_program(QUORL_BINARY,
                      [&] {
                        std::vector<std::string> a = {map};
                        a.insert(a.end(), params.begin(), params.end());
                        a.push_back("-ojson");
                        return a;
                      }())
              .out;
      // A pipeline's status is that of its last command, so decoded.status belongs to the reader.
      // The first program's stderr is dropped, leaving just the reader's messages in decoded.err.
      run_result decoded = run_program(
          "/bin/sh",
          {"-c", std::string("'") + QUORL_BINARY + "' '" + map + "'" + line +
                     " -obinary 2>/dev/null | '" + QUORL_READ_BINARY + "'"});
      SCOPED_TRACE(map + line);
      bool ok = json.find("\"code\":200,") != std::string::npos;
      EXPECT_EQ(decoded.status, ok ? 0 : 1) << decoded.err;
      EXPECT_EQ(decoded.err, "");
      // The record's number, then one "name: value" line per field.
      ASSERT_EQ(decoded.out.rfind("record: 1\n", 0), 0u) << decoded.out;
      size_t at = decoded.out.find('\n') + 1;
      while (at < decoded.out.size()) {
        size_t end = decoded.out.find('\n', at);
        std::string field = decoded.out.substr(at, end - at);
        at = end + 1;
        // Splits at the first separator, so a title that contains ": " stays whole in the value.
        size_t colon = field.find(": ");
        std::string key = field.substr(0, colon);
        std::string value = field.substr(colon + 2);
        std::string expected = json_value(json, key);
        // The record stores success as 0, where the JSON says 200; failure codes are compared as
        // they are.
        if (key == "code" && value == "0") value = "200";
        // The JSON leaves out a Unicode field equal to its plain one, while the record has both,
        // so the plain value is the one to compare.
        if (expected == "<absent>" && key == "artist_unicode")
          expected = json_value(json, "artist");
        if (expected == "<absent>" && key == "title_unicode")
          expected = json_value(json, "title");
        EXPECT_EQ(as_json_number(value), expected) << key;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
}
#endif

}  // namespace
