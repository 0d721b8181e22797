// The JSON string escaper on a table of byte strings: every well-formed
// UTF-8 length passes unchanged, every kind of malformed byte becomes its
// \u00xx escape, and a sequence cut off by the end of the text is
// malformed. The output module writes each of its texts through it.
#include "cli/json_escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorl {
namespace {

std::string escaped(const std::string& text) {
  std::string out(json_escaped_max(text.size()), '\0');
  out.resize(json_escape(text.data(), text.size(), out.data()));
  return out;
}

struct row {
  const char* what;
  std::string in;
  std::string out;  // without the quotes
};

const row rows[] = {
    {"empty", "", ""},
    {"ASCII", "Title 1", "Title 1"},
    {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
    {"control bytes", std::string("\x01\t\n\x1f", 4),
     "\\u0001\\u0009\\u000a\\u001f"},
    {"DEL is not a control byte in JSON", "\x7f", "\x7f"},
    // Well-formed, each length at the ends of its ranges.
    {"2 bytes", "caf\xc3\xa9 \xc2\x80\xdf\xbf", "caf\xc3\xa9 \xc2\x80\xdf\xbf"},
    {"3 bytes", "\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf",
     "\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
    {"4 bytes",
     "\xf0\x90\x80\x80\xf0\x9f\x8e\xb5\xf3\xbf\xbf\xbf\xf4\x8f\xbf\xbf",
     "\xf0\x90\x80\x80\xf0\x9f\x8e\xb5\xf3\xbf\xbf\xbf\xf4\x8f\xbf\xbf"},
    // Malformed: each byte that is not part of a well-formed sequence.
    {"Latin-1", "caf\xe9", "caf\\u00e9"},
    {"lone continuation bytes", "\x80x\xbf", "\\u0080x\\u00bf"},
    {"overlong 2 bytes (C0, C1)", "\xc0\xaf\xc1\xbf",
     "\\u00c0\\u00af\\u00c1\\u00bf"},
    {"overlong 3 bytes", "\xe0\x80\xaf\xe0\x9f\xbf",
     "\\u00e0\\u0080\\u00af\\u00e0\\u009f\\u00bf"},
    {"overlong 4 bytes", "\xf0\x80\x80\xaf\xf0\x8f\xbf\xbf",
     "\\u00f0\\u0080\\u0080\\u00af\\u00f0\\u008f\\u00bf\\u00bf"},
    {"surrogates", "\xed\xa0\x80\xed\xbf\xbf",
     "\\u00ed\\u00a0\\u0080\\u00ed\\u00bf\\u00bf"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},
    {"lead bytes F5 to FF", "\xf5\x80\x80\x80\xfe\xff",
     "\\u00f5\\u0080\\u0080\\u0080\\u00fe\\u00ff"},
    {"sequence broken by ASCII",
     "\xe2\x82"
     "A\xc3z",
     "\\u00e2\\u0082A\\u00c3z"},
    {"lead byte then a lead byte", "\xc3\xc3\xa9", "\\u00c3\xc3\xa9"},
    {"2 bytes cut by the end", "ok\xc3", "ok\\u00c3"},
    {"3 bytes cut by the end", "ok\xe2\x82", "ok\\u00e2\\u0082"},
    {"4 bytes cut by the end", "ok\xf0\x9f\x8e", "ok\\u00f0\\u009f\\u008e"},
};

TEST(JsonEscape, TableOfByteStrings) {
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(escaped(r.in), "\"" + r.out + "\"");
  }
}

TEST(JsonEscape, StreamWriterWritesTheSameBytes) {
  for (const row& r : rows) {
    if (r.in.find('\0') != std::string::npos) continue;
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    EXPECT_TRUE(json_write_string(out, r.in.c_str()));
    std::fclose(out);
    EXPECT_EQ(std::string(buf, len), escaped(r.in)) << r.what;
    std::free(buf);
  }
}

TEST(JsonEscape, WorstCaseFitsTheBound) {
  const std::string all_bad(100, '\xff');
  EXPECT_EQ(escaped(all_bad).size(), json_escaped_max(all_bad.size()));
}

}  // namespace
}  // namespace quorl
