// The shipped reader of the binary module, examples/binary/read_binary.c, on
// what users hand it: streams of records (the module appends to a file),
// failure records among them, and streams that break inside a record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorl_version.h"
#include "tests/support/process.h"

namespace {

using quorl_test::run_program;
using quorl_test::run_result;

const std::string demo = QUORL_SOURCE_DIR "/examples/maps/demo.osu";

std::string record(const std::vector<std::string>& args) {
  std::vector<std::string> a = args;
  a.push_back("-obinary");
  return run_program(QUORL_BINARY, a).out;
}

run_result read(const std::string& stream) {
  return run_program(QUORL_READ_BINARY, {}, stream);
}

// The printed lines of a single record read alone, without its number line.
std::string fields(const std::string& one) {
  run_result r = read(one);
  EXPECT_EQ(r.out.rfind("record: 1\n", 0), 0u) << r.out;
  return r.out.substr(r.out.find('\n') + 1);
}

const std::vector<std::string> plays[] = {
    {demo},
    {demo + ".missing"},  // a failure record
    {demo, "-taiko", "+HR", "95%"},
};

TEST(ReadBinary, EveryRecordOfAStreamNumbered) {
  std::string stream, expected;
  int n = 0;
  for (const auto& p : plays) {
    std::string one = record(p);
    stream += one;
    if (n > 0) expected += "\n";
    expected += "record: " + std::to_string(++n) + "\n" + fields(one);
  }
  run_result r = read(stream);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);  // one record is a failure record

  r = read(record(plays[0]) + record(plays[2]));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n\nrecord: 2\n"), std::string::npos) << r.out;
}

TEST(ReadBinary, FailureRecordShowsItsCode) {
  run_result r = read(record(plays[1]));
  EXPECT_EQ(r.out, "record: 1\nquorl_version: " QUORL_VERSION_STRING
                   "\ncode: -5\nerrstr: i/o error\n");
  EXPECT_EQ(r.status, 1);
}

// Cut at every byte: the records before the cut are printed, nothing of the
// cut one, and the message names the byte where the stream broke.
TEST(ReadBinary, CutStreamPrintsOnlyWholeRecords) {
  const std::string first = record(plays[0]);
  const std::string second = record(plays[1]) + record(plays[2]);
  const std::string whole = first + second;
  const std::string first_out = read(first).out;
  const size_t failure_end = first.size() + 15;
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    if (cut == first.size() || cut == failure_end) continue;  // whole records
    SCOPED_TRACE("cut at " + std::to_string(cut));
    run_result r = read(whole.substr(0, cut));
    EXPECT_EQ(r.status, 2);
    // Which record the cut falls in, and where that record starts.
    int number = cut < first.size() ? 1 : cut < failure_end ? 2 : 3;
    size_t start = number == 1 ? 0 : number == 2 ? first.size() : failure_end;
    if (number == 1) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.out.substr(0, first_out.size()), first_out);
      EXPECT_EQ(r.out.find("record: " + std::to_string(number)),
                std::string::npos);
    }
    EXPECT_EQ(r.err, "record " + std::to_string(number) + " (from byte " +
                         std::to_string(start) +
                         ") is cut off: the stream breaks at byte " +
                         std::to_string(cut) + "\n");
  }
}

TEST(ReadBinary, BytesThatAreNotARecord) {
  struct row {
    const char* what;
    std::string stream;
    std::string err;
  };
  std::string one = record(plays[0]);
  std::string bad_terminator = one;
  bad_terminator[15 + 2 + 20] = 'x';  // after the 20-byte artist
  const row rows[] = {
      {"empty input", "", "no quorl binary record on standard input\n"},
      {"text", "hello", "no quorl binary record at byte 0\n"},
      {"garbage after a record", one + "\n",
       "no quorl binary record at byte " + std::to_string(one.size()) + "\n"},
      {"a text without its zero byte", bad_terminator,
       "record 1 (from byte 0) is malformed: the stream breaks at byte 37\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    run_result got = read(r.stream);
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(got.status, 2);
  }
}

}  // namespace
