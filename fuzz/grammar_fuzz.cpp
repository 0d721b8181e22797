// Parameter grammar fuzzer: the input, cut at its zero bytes, is the list
// of parameters after the map path (each in its own heap block, so that a
// read past a terminator is seen). Every run must end in one of the three
// outcomes, each with exactly its output:
//   accepted: nothing on stdout or stderr;
//   listing:  the module listing on stdout, nothing on stderr, and one of
//             the parameters (folded) is "-o?";
//   rejected: nothing on stdout and ">%s\n" with one parameter, as folded,
//             on stderr; the parameters after it are left as they were.
// Every parameter the grammar looked at is folded: lower case, or a "+"
// followed by upper case (the mods text), and the texts the grammar keeps
// point into the parameters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "quorl.h"

namespace {

using namespace quorl;

constexpr size_t kMaxParams = 24;

std::FILE* g_report = nullptr;
std::string g_listing;

[[noreturn]] void fail(const std::string& what, const std::vector<std::string>& original) {
  std::fprintf(g_report, "\n*** grammar: %s\n*** parameters:", what.c_str());
  for (const std::string& p : original) {
    std::fputs(" \"", g_report);
    for (unsigned char c : p) {
      if (c >= 0x20 && c < 0x7f) {
        std::fputc(c, g_report);
      } else {
        std::fprintf(g_report, "\\x%02x", c);
      }
    }
    std::fputc('"', g_report);
  }
  std::fputc('\n', g_report);
  std::fflush(g_report);
  std::abort();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool folded_lower(const std::string& before, const char* after) {
  if (std::strlen(after) != before.size()) return false;
  for (size_t i = 0; i < before.size(); ++i)
    if (after[i] != lower(before[i])) return false;
  return true;
}

bool folded_mods(const std::string& before, const char* after) {
  if (before.empty() || before[0] != '+' || std::strlen(after) != before.size()) return false;
  for (size_t i = 1; i < before.size(); ++i)
    if (after[i] != upper(lower(before[i]))) return false;
  return after[0] == '+';
}

std::string capture_listing() {
  char* text = nullptr;
  size_t length = 0;
  std::FILE* out = open_memstream(&text, &length);
  list_output_modules(out);
  std::fclose(out);
  std::string s(text, length);
  std::free(text);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_report = stderr;
  g_listing = capture_listing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> original;
  size_t start = 0;
  for (size_t i = 0; i <= size && original.size() < kMaxParams; ++i) {
    if (i == size || data[i] == 0) {
      original.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
      start = i + 1;
    }
  }
  std::vector<char*> argv;
  for (const std::string& p : original) {
    char* copy = static_cast<char*>(std::malloc(p.size() + 1));
    std::memcpy(copy, p.c_str(), p.size() + 1);
    argv.push_back(copy);
  }

  cli_params params;
  cli_params_init(&params);
  pp_input in;
  pp_input_init(&in);
  char* out_text = nullptr;
  size_t out_length = 0;
  char* err_text = nullptr;
  size_t err_length = 0;
  std::FILE* out = open_memstream(&out_text, &out_length);
  std::FILE* err = open_memstream(&err_text, &err_length);
  std::FILE* saved = stderr;
  stderr = err;
  grammar_outcome outcome =
      parse_params(out, static_cast<int>(argv.size()), argv.data(), &params, &in);
  stderr = saved;
  std::fclose(out);
  std::fclose(err);
  const std::string printed(out_text, out_length);
  const std::string warned(err_text, err_length);
  std::free(out_text);
  std::free(err_text);

  // The parameters the grammar looked at: all of them, or up to the one
  // that ended it.
  size_t looked_at = argv.size();
  switch (outcome) {
    case GRAMMAR_ACCEPTED:
      if (!printed.empty()) fail("accepted, yet printed on stdout", original);
      if (!warned.empty()) fail("accepted, yet printed on stderr: " + warned, original);
      break;
    case GRAMMAR_LISTED: {
      if (printed != g_listing) fail("the listing differs", original);
      if (!warned.empty()) fail("listed, yet printed on stderr", original);
      looked_at = 0;
      while (looked_at < argv.size() && std::strcmp(argv[looked_at], "-o?") != 0) ++looked_at;
      if (looked_at == argv.size()) fail("listed without a \"-o?\" parameter", original);
      ++looked_at;
      break;
    }
    case GRAMMAR_REJECTED: {
      if (!printed.empty()) fail("rejected, yet printed on stdout", original);
      looked_at = 0;
      for (; looked_at < argv.size(); ++looked_at) {
        std::string expected = ">";
        expected += argv[looked_at];
        expected += '\n';
        if (warned == expected) break;
      }
      if (looked_at == argv.size()) fail("rejection message names no parameter: " + warned, original);
      ++looked_at;
      break;
    }
    default:
      fail("outcome " + std::to_string(static_cast<int>(outcome)), original);
  }
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i < looked_at) {
      if (!folded_lower(original[i], argv[i]) && !folded_mods(original[i], argv[i]))
        fail("parameter " + std::to_string(i) + " folded wrongly", original);
    } else if (original[i] != argv[i]) {
      fail("parameter " + std::to_string(i) + " changed after the grammar stopped", original);
    }
  }
  // The kept texts point into the parameters.
  auto inside = [&](const char* p, size_t offset) {
    for (size_t i = 0; i < looked_at; ++i)
      if (p == argv[i] + offset) return true;
    return false;
  };
  if (params.mods_str != nullptr && !(inside(params.mods_str, 1) && params.mods_str[-1] == '+'))
    fail("mods_str does not follow a \"+\"", original);
  if (std::strcmp(params.output_module_name, "text") != 0 &&
      !(inside(params.output_module_name, 2) && params.output_module_name[-2] == '-'))
    fail("output_module_name does not follow \"-o\"", original);

  for (char* p : argv) std::free(p);
  return 0;
}
