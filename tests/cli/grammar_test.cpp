// The parameter grammar in process: which form takes a parameter, and what
// it leaves in the parameter state and the play fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace quorl {
namespace {

// Each test hands a list of parameters to parse(), which runs parse_params on writable copies and
// gathers the outcome, the state left behind, the folded texts and both output streams in one
// value. The grammar lowercases parameters in place and keeps pointers into them, so that value
// must own the strings its pointers refer to. A table covers single parameters; the other tests
// cover rejection, repetition and order.
struct parsed {
  grammar_outcome outcome;
  cli_params params;
  pp_input in;
  std::vector<std::string> folded;  // the parameters after the grammar ran
  std::string out;
  std::string err;
};

// Taking the strings by value gives the grammar its own buffers to write in, even when a test
// passes literals.
parsed parse(std::vector<std::string> args) {
  parsed p{};
  cli_params_init(&p.params);
  pp_input_init(&p.in);
  std::vector<char*> argv;
  // These pointers stay good because `args` is not resized or reassigned afterwards.
  for (std::string& a : args) argv.push_back(a.data());
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  // Captures stderr around the grammar alone, so p.err holds exactly its messages.
  testing::internal::CaptureStderr();
  p.outcome = parse_params(out, static_cast<int>(argv.size()), argv.data(),
                           &p.params, &p.in);
  p.err = testing::internal::GetCapturedStderr();
  // Closing the memory stream brings buf and len up to date; reading them earlier could miss
  // buffered output. The buffer then has to be freed here.
  std::fclose(out);
  p.out.assign(buf, len);
  std::free(buf);
  // Moving a `parsed` hands over the vector's storage without moving its strings, so the
  // re-pointed texts survive the return and `p = parse(...)`. A copy would still point into the
  // original.
  p.folded = args;
  // The texts point into `args`; re-point them into the copy that is kept.
  for (size_t k = 0; k < args.size(); ++k) {
    const char* b = args[k].data();
    const char* e = b + args[k].size();
    auto repoint = [&](const char*& t) {
      // The end is included because "-o" leaves a module name that points at the terminator. With
      // "+hDdT", mods_str lies at offset 1 and ends up at offset 1 of the kept copy. A pointer
      // outside this parameter, such as the default "text", is left alone.
      if (t >= b && t <= e) t = p.folded[k].data() + (t - b);
    };
    repoint(p.params.output_module_name);
    if (p.params.mods_str) repoint(p.params.mods_str);
  }
  return p;
}

// The table rows below restate these defaults for the fields their parameter must not touch.
TEST(Grammar, DefaultsWithoutParameters) {
  parsed p = parse({});
  EXPECT_EQ(p.outcome, GRAMMAR_ACCEPTED);
  EXPECT_STREQ(p.params.output_module_name, "text");
  EXPECT_EQ(p.params.mods_str, nullptr);
  EXPECT_EQ(p.params.mods, 0u);
  EXPECT_EQ(p.params.overrides, 0u);
  EXPECT_EQ(p.params.accuracy_given, 0);
  EXPECT_EQ(p.params.accuracy_percent, 100.0);
  EXPECT_EQ(p.params.singletap_threshold, 125.0);
  EXPECT_EQ(p.in.combo, -1);
  EXPECT_EQ(p.in.n300, 0xffff);
  EXPECT_EQ(p.in.score_version, 1u);
}

// One parameter and the fields it must leave. Unlisted fields keep their
// defaults, which every row checks.
struct form_case {
  const char* param;
  uint32_t overrides;
  double accuracy;  // accuracy_percent; accuracy_given is set when != 100
  // The counts have 16 bits, which is why the "-1m" row expects 65535, that is 65536 - 1.
  uint16_t n100, n50, nmiss;
  int32_t combo;
  uint32_t score_version;
  float ar, od, cs;
  uint32_t mode;
  double speed, aim;
  uint32_t mods;
};

// Several rows pin lenient parsing. "2.5x100" drops the fraction and counts 2, and "s", "scor" and
// "scorev" are accepted without changing score_version. "ar" or just "a" sets the override flag
// but leaves the value 0. In "+HDXHR" the unknown X is stepped over and HR is still found.
const form_case form_cases[] = {
    // param, overrides, accuracy, n100, n50, nmiss, combo, score_version,
    // ar, od, cs, mode, speed, aim, mods
    {"95%", 0, 95, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"99.5%", 0, 99.5, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"2x100", 0, 100, 2, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"2.5x100", 0, 100, 2, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"3x50", 0, 100, 0, 3, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"1m", 0, 100, 0, 0, 1, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"1xm", 0, 100, 0, 0, 1, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"1XMISS", 0, 100, 0, 0, 1, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"-1m", 0, 100, 0, 0, 65535, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"3m", 0, 100, 0, 0, 3, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"500x", 0, 100, 0, 0, 0, 500, 1, 0, 0, 0, 0, 0, 0, 0},
    {"scorev2", 0, 100, 0, 0, 0, -1, 2, 0, 0, 0, 0, 0, 0, 0},
    {"ScoreV2", 0, 100, 0, 0, 0, -1, 2, 0, 0, 0, 0, 0, 0, 0},
    {"scorev", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"s", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"scor", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"scorev ", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"AR9.5", OVERRIDE_AR, 100, 0, 0, 0, -1, 1, 9.5f, 0, 0, 0, 0, 0, 0},
    {"ar", OVERRIDE_AR, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"a", OVERRIDE_AR, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"ar \t", OVERRIDE_AR, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"OD10", OVERRIDE_OD, 100, 0, 0, 0, -1, 1, 0, 10, 0, 0, 0, 0, 0},
    {"o", OVERRIDE_OD, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"CS6.5", OVERRIDE_CS, 100, 0, 0, 0, -1, 1, 0, 0, 6.5f, 0, 0, 0, 0},
    {"c", OVERRIDE_CS, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"-m1", OVERRIDE_MODE, 100, 0, 0, 0, -1, 1, 0, 0, 0, 1, 0, 0, 0},
    {"-M3", OVERRIDE_MODE, 100, 0, 0, 0, -1, 1, 0, 0, 0, 3, 0, 0, 0},
    {"-taiko", OVERRIDE_MODE, 100, 0, 0, 0, -1, 1, 0, 0, 0, 1, 0, 0, 0},
    {"3.5speed", OVERRIDE_SPEED_STARS, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 3.5, 0,
     0},
    {"2.4aim", OVERRIDE_AIM_STARS, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 2.4, 0},
    {"-touch", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, MOD_TOUCH_DEVICE},
    {"+hdhr", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0,
     MOD_HIDDEN | MOD_HARDROCK},
    {"+HDXHR", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0,
     MOD_HIDDEN | MOD_HARDROCK},
    {"+NOMOD", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"+td", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, MOD_TOUCH_DEVICE},
    {"+nfezhdhrdthtncflsotd", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0x175f},
    // The scan consumes "HD" at position 0, so the "DT" straddling it is
    // never seen; a one-letter tail is skipped.
    {"+hdtd", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0,
     MOD_HIDDEN | MOD_TOUCH_DEVICE},
    {"+NOMODT", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"+", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
    {" \t\r\n", 0, 100, 0, 0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0},
};

TEST(Grammar, EachFormSetsItsField) {
  for (const form_case& c : form_cases) {
    SCOPED_TRACE(std::string("parameter '") + c.param + "'");
    parsed p = parse({c.param});
    // ASSERT leaves the whole test, so the first rejected row also stops the rows after it.
    ASSERT_EQ(p.outcome, GRAMMAR_ACCEPTED) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.params.overrides, c.overrides);
    EXPECT_EQ(p.params.accuracy_percent, c.accuracy);
    // The flag is derived from the accuracy, so a row with exactly 100% would expect it to be 0.
    EXPECT_EQ(p.params.accuracy_given, c.accuracy != 100 ? 1 : 0);
    EXPECT_EQ(p.in.n100, c.n100);
    EXPECT_EQ(p.in.n50, c.n50);
    EXPECT_EQ(p.in.nmiss, c.nmiss);
    EXPECT_EQ(p.in.combo, c.combo);
    EXPECT_EQ(p.in.score_version, c.score_version);
    EXPECT_EQ(p.params.ar_override, c.ar);
    EXPECT_EQ(p.params.od_override, c.od);
    EXPECT_EQ(p.params.cs_override, c.cs);
    EXPECT_EQ(p.params.mode_override, c.mode);
    EXPECT_EQ(p.params.speed_stars_override, c.speed);
    EXPECT_EQ(p.params.aim_stars_override, c.aim);
    EXPECT_EQ(p.params.mods, c.mods);
    EXPECT_EQ(p.params.singletap_threshold, 125.0);
    EXPECT_STREQ(p.params.output_module_name, "text");
    EXPECT_EQ(p.in.n300, 0xffff);
  }
}

TEST(Grammar, RejectedParametersStopTheGrammar) {
  // The forms "%", "x", "m" and "-st" need a number, unlike "ar", and text left over after a form,
  // as in "ar-" or "scorevx", is refused.
  const char* rejected[] = {"%",       "x",   "-m",  "m",       "-st",
                            "-stx",    "-",   "xyz", "-TOUCHx", "ar-",
                            "scorevx", "1.5", "aim"};
  for (const char* r : rejected) {
    SCOPED_TRACE(r);
    // Had the grammar gone on, "2m" would leave nmiss at 2 and "-ojson" would change the module
    // name.
    parsed p = parse({r, "2m", "-ojson"});
    EXPECT_EQ(p.outcome, GRAMMAR_REJECTED);
    std::string folded = p.folded[0];
    EXPECT_EQ(p.err, ">" + folded + "\n");
    // Later parameters are not looked at.
    EXPECT_EQ(p.in.nmiss, 0);
    EXPECT_STREQ(p.params.output_module_name, "text");
  }
  // The loop compares the message with the folded text itself; this case spells out the lowercase
  // result.
  parsed p = parse({"-STX"});
  EXPECT_EQ(p.err, ">-stx\n");
}

TEST(Grammar, FoldsInPlaceAndKeepsTexts) {
  parsed p = parse({"-oJSON", "+hDdT", "AR9.5"});
  EXPECT_EQ(p.outcome, GRAMMAR_ACCEPTED);
  EXPECT_STREQ(p.params.output_module_name, "json");
  // The text starts after the plus sign, so the "+" is not part of it.
  EXPECT_STREQ(p.params.mods_str, "HDDT");
  EXPECT_EQ(p.folded[0], "-ojson");
  EXPECT_EQ(p.folded[1], "+HDDT");  // folded down, then the mods up again
  EXPECT_EQ(p.folded[2], "ar9.5");
  EXPECT_EQ(p.params.mods, MOD_HIDDEN | MOD_DOUBLETIME);

  p = parse({"-o"});
  EXPECT_EQ(p.outcome, GRAMMAR_ACCEPTED);
  // An empty module name passes the grammar; output_stage is what refuses it later.
  EXPECT_STREQ(p.params.output_module_name, "");
}

// Numbers are replaced and mod bits are added up, but mods_str keeps just the last "+" text. So
// "+hd", "-touch" and "+dt" leave three mods set beside the text "DT".
TEST(Grammar, LaterParametersWinAndModsAccumulate) {
  parsed p = parse({"ar5", "ar7", "+hd", "-touch", "+dt", "2m", "ar", "1m",
                    "scorev2", "scorev"});
  EXPECT_EQ(p.outcome, GRAMMAR_ACCEPTED);
  EXPECT_EQ(p.params.ar_override, 7.0f);  // "ar" alone keeps the 7
  EXPECT_EQ(p.params.mods, MOD_HIDDEN | MOD_TOUCH_DEVICE | MOD_DOUBLETIME);
  EXPECT_STREQ(p.params.mods_str, "DT");
  EXPECT_EQ(p.in.nmiss, 1);
  // "scorev" without its 2 does not take back the earlier "scorev2".
  EXPECT_EQ(p.in.score_version, 2u);
}

TEST(Grammar, SingletapThresholdFromBpm) {
  parsed p = parse({"-st260"});
  EXPECT_EQ(p.outcome, GRAMMAR_ACCEPTED);
  EXPECT_EQ(p.params.overrides, OVERRIDE_SINGLETAP);
  // The threshold is half a beat in milliseconds: 60000 / 260 is about 230.77, and half of that
  // about 115.38. The comparison is exact, so a different order of operations could fail on the
  // last bit.
  EXPECT_EQ(p.params.singletap_threshold, 60000.0 / 260.0 * 0.5);
  EXPECT_EQ(p.params.singletap_threshold, 115.38461538461539);
  p = parse({"-st240"});
  // 60000 / 240 * 0.5 is 125, the same as the default.
  EXPECT_EQ(p.params.singletap_threshold, 125.0);
  p = parse({"-st0"});
  // A bpm of zero is accepted and divides to infinity.
  EXPECT_TRUE(std::isinf(p.params.singletap_threshold));
}

TEST(Grammar, ModuleListingEndsTheGrammar) {
  parsed p = parse({"-o?", "garbage"});
  // "garbage" would be rejected if it were reached; the empty stderr shows that the listing
  // stopped the grammar first.
  EXPECT_EQ(p.outcome, GRAMMAR_LISTED);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out.rfind("null\nno output\n-\ntext\nplain text\n-\njson\n", 0),
            0u);
  // The last separator must be the final three bytes, so the listing ends with one after its last
  // module.
  EXPECT_EQ(p.out.size() - p.out.rfind("\n-\n"), 3u);
}

// ends_with follows strcmp and returns 0 for a match. A suffix longer than the text does not
// match, and an empty suffix matches.
TEST(Grammar, Helpers) {
  EXPECT_EQ(strcmp_nocase("VeRsIoN", "version"), 0);
  EXPECT_LT(strcmp_nocase("a", "b"), 0);
  EXPECT_GT(strcmp_nocase("ab", "a"), 0);
  EXPECT_NE(strcmp_nocase("v", "version"), 0);
  EXPECT_EQ(ends_with("1xmiss", "xmiss"), 0);
  EXPECT_EQ(ends_with("x", "x"), 0);
  EXPECT_NE(ends_with("m", "xm"), 0);
  EXPECT_NE(ends_with("", "x"), 0);
  EXPECT_EQ(ends_with("abc", ""), 0);
}

}  // namespace
}  // namespace quorl
