// Splitting a line into fields gives what a search for each delimiter in
// turn gives, whatever the field lengths and wherever the delimiters fall.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "reader/reader_internal.h"

namespace {

using quorl::beatmap_reader;
using quorl::find_delimiter;
using quorl::span;
using quorl::split_fields;

// The fields as repeated find_delimiter calls cut them.
std::vector<std::string> reference_split(beatmap_reader* reader, span line,
                                         int max_fields, bool* trailing) {
  std::vector<std::string> fields;
  *trailing = false;
  // Each search starts just after the previous delimiter, so two commas in a row yield an empty
  // field.
  const char* pos = line.begin;
  for (;;) {
    span field;
    const char* after;
    // A nonzero return means no delimiter is left. The rest of the line becomes the last field,
    // even when it is empty, as after a final comma.
    if (find_delimiter(reader, span{pos, line.end}, ',', &field, &after) != 0) {
      fields.emplace_back(pos, line.end);
      return fields;
    }
    fields.emplace_back(field.begin, field.end);
    // Reached only when a delimiter follows the last allowed field. With a limit of 2, "a,b" is
    // not trailing but "a,b," is.
    if (static_cast<int>(fields.size()) == max_fields) {
      *trailing = true;
      return fields;
    }
    pos = after;
  }
}

TEST(SplitFields, AgreesWithRepeatedDelimiterSearch) {
  auto* reader =
      static_cast<beatmap_reader*>(std::calloc(1, sizeof(beatmap_reader)));
  // The fixed seed makes every run produce the same lines.
  std::mt19937 rng(5);
  const char alphabet[] = ",,,x-\0\xAC\x2D";  // also bytes one bit from ","
  for (int i = 0; i < 100000; ++i) {
    std::vector<char> bytes(rng() % 40);
    // Subtracting 1 drops only the string's terminator; the zero byte inside the alphabet is still
    // drawn.
    for (char& c : bytes) c = alphabet[rng() % (sizeof alphabet - 1)];
    span line{bytes.data(), bytes.data() + bytes.size()};
    for (int max_fields : {8, 11}) {
      bool expected_trailing;
      std::vector<std::string> expected =
          reference_split(reader, line, max_fields, &expected_trailing);
      // The search's position is saved and then cleared, so split_fields cannot pass on a leftover
      // value.
      span expected_position = reader->last_position;
      reader->last_position = span{nullptr, nullptr};
      span fields[11];
      bool trailing;
      int n = split_fields(reader, line, ',', fields, max_fields, &trailing);
      std::string text(bytes.begin(), bytes.end());
      ASSERT_EQ(n, static_cast<int>(expected.size())) << text;
      EXPECT_EQ(trailing, expected_trailing) << text;
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(std::string(fields[k].begin, fields[k].end), expected[k]);
      }
      // The positions are only required to agree when the whole line was split.
      if (!trailing) {
        EXPECT_EQ(reader->last_position.begin, expected_position.begin);
        EXPECT_EQ(reader->last_position.end, expected_position.end);
      }
    }
  }
  std::free(reader);
}

}  // namespace
