// The run of the program: usage and version, the parameters, the input,
// the reader, the calculation stages, the output module and the exit
// status. One pass; a failed stage skips to the output with its code.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/open_file.h"
#include "cli/cli.h"
#include "cli/terminal_text.h"

namespace quorl {

namespace {

// The invocation name, for the usage text.
const char* invocation_name = "quorl";

// Set when the process was started with its standard output closed.
bool stdout_was_closed = false;

// With descriptor 1 closed, the map would be opened as descriptor 1, where
// the results are written. A read-only /dev/null takes the place instead:
// writes to it fail as they would on a closed descriptor, and a run that
// prints is reported as a failed write.
void guard_closed_stdout() {
#ifdef _WIN32
  // No handle behind descriptor 1 (-1), or a descriptor that the C runtime
  // set up without one (-2): the read-only NUL device takes its place.
  const intptr_t handle = _get_osfhandle(1);
  if (handle != -1 && handle != -2) return;
  stdout_was_closed = true;
  int fd = _open("NUL", _O_RDONLY | _O_BINARY);
  if (fd >= 0 && fd != 1) {
    _dup2(fd, 1);
    _close(fd);
  }
#else
  if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  stdout_was_closed = true;
  int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0 && fd != STDOUT_FILENO) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
#endif
}

// The name the program was started by. Windows puts the whole path of the
// executable there, which the usage text leaves out, with its ".exe".
const char* program_name(const char* argv0) {
#ifdef _WIN32
  static char name[64];
  const char* base = argv0;
  for (const char* c = argv0; *c; ++c) {
    if (*c == '\\' || *c == '/' || *c == ':') base = c + 1;
  }
  size_t n = std::strlen(base);
  if (n >= 4 && strcmp_nocase(base + n - 4, ".exe") == 0) n -= 4;
  if (n == 0 || n >= sizeof name) return "quorl";
  std::memcpy(name, base, n);
  name[n] = '\0';
  return name;
#else
  return argv0;
#endif
}

// Map text that the program echoes (warnings, where a parse stopped) with
// its control bytes shown escaped when stderr is a terminal; into a pipe or
// a file, every byte as it is.
class terminal_sink final : public message_sink {
 public:
  void message(const char* text, size_t n) override {
    write_shown(stderr, text, n);
  }
};

terminal_sink the_terminal_sink;

message_sink* echo_sink() {
  static message_sink* const sink =
      stderr_is_terminal() ? &the_terminal_sink : stderr_messages();
  return sink;
}

void print_usage() {
  // Eight lines of letter art, then one empty line.
  std::fprintf(stderr,
               "                                        __\n"
               "                                       / /\n"
               "   ____ _   __  __   ____     _____   / /\n"
               "  / __ \xe2\x8e\xbb/  / / / /  / __ \\   / ___/  / /\n"
               " / /_/ /  / /_/ /  / /_/ /  / /     / /\n"
               " \\__  /   \\____/   \\____/  /_/     /_/\n"
               "   / /\n"
               "  /_/\n\n");
  std::fprintf(stderr, "usage: %s /path/to/file.osu parameters\n\n",
               invocation_name);
  std::fprintf(
      stderr,
      "set filename to '-' to read from standard input\nall parameters are "
      "case insensitive\n\n-o[output_module]\n    output module. pass ? to "
      "list modules (quorl - -o?)\n    default: text\n    example: "
      "-ojson\n\n[accuracy]%%\n    accuracy percentage\n    default: 100%%\n"
      "    example: 95%%\n\n[n]x100\n    amount of 100s\n    default: 0\n    "
      "example: 2x100\n\n");
  std::fprintf(
      stderr,
      "[n]x50\n    amount of 50s\n    default: 0\n    example: 2x50\n\n[n]xm\n"
      "[n]xmiss\n[n]m\n    amount of misses\n    default: 0\n    example: "
      "1m\n\n[combo]x\n    highest combo achieved\n    default: full combo "
      "(calculated from map data)\n    example: 500x\n\nscorev[n]\n    "
      "scoring system\n    default: 1\n    example: scorev2\n\n");
  std::fprintf(
      stderr,
      "ar[n]\n    base approach rate override\n    default: map's base "
      "approach rate\n    example: AR5\n\nod[n]\n    base overall difficulty "
      "override\n    default: map's base overall difficulty\n    example: "
      "OD10\n\ncs[n]\n    base circle size override\n    default: map's base "
      "circle size\n    example: CS6.5\n\n-st[n]\n    the maximum 1/2 bpm "
      "that is considered singletappable for the singletap stats.\n    "
      "default: 240\n    example: -st260\n\n");
  std::fprintf(
      stderr,
      "-m[n]\n    gamemode id override for converted maps\n    default: uses "
      "the map's gamemode\n    example: -m1\n\n-taiko\n    forces gamemode to "
      "taiko for converted maps\n    default: disabled\n\n-touch\n    "
      "calculates pp for touchscreen / touch devices. can \n    also be "
      "specified as mod TD\n\n[n]speed\n    override speed stars. useful for "
      "maps with incorrect star rating\n    default: uses computed speed "
      "stars\n    example: 3.5speed\n\n");
  std::fprintf(
      stderr,
      "[n]aim\n    override aim stars. useful for maps with incorrect star "
      "rating\n    default: uses computed aim stars\n    example: 2.4aim\n");
}

bool is_version_request(const char* arg) {
  return arg[0] == '-' && arg[1] != '\0' &&
         (strcmp_nocase(arg + 1, "version") == 0 ||
          strcmp_nocase(arg + 1, "v") == 0);
}

// Standard output carries the results: a write that failed, now or while
// printing, turns the run into a failure instead of a silent success.
int finish_stdout(int status) {
  int err = std::fflush(stdout) == 0 ? 0 : errno;
  if (err == 0 && !std::ferror(stdout) && !stdout_was_closed) return status;
  if (stdout_was_closed) err = EBADF;
  if (err == 0) err = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "stdout: %s\n", std::strerror(err));
  return 1;
}

void write_text(const char* text) {
  echo_sink()->message(text, std::strlen(text));
}

void write_bytes(span s) {
  if (s.begin && s.end > s.begin) {
    echo_sink()->message(s.begin, static_cast<size_t>(s.end - s.begin));
  }
}

// Where the parse stopped, on stderr.
void report_parse_failure(span last_line, span last_position) {
  write_text("last parser line: ");
  write_bytes(last_line);
  write_text("\nlast parser position: ");
  write_bytes(last_position);
  write_text("\n");
}

// Everything the output stage hands to the module, kept for the whole run,
// and what holds the map's memory until the module has printed.
struct run_records {
  std::FILE* input;
  beatmap_reader* reader;
  beatmap map;
  strain_calc calc;
  map_stats stats;
  pp_input in;
  pp_result res;
};

// Opens the input, sets up the reader, parses the map and rates it, with
// every message on stderr as it comes (shown escaped on a terminal).
int read_and_calculate(const char* path, const rating_request* request,
                       run_records* r) {
  if (std::strcmp(path, "-") == 0) {
    r->input = stdin;
  } else {
    r->input = open_file_utf8(path);
    if (!r->input) {
      // Elsewhere a folder opens and fails when it is read, as below.
      if (errno == EISDIR) {
        report_parse_failure(span{nullptr, nullptr}, span{nullptr, nullptr});
        return RC_IO;
      }
      std::perror("fopen");
      return RC_IO;
    }
  }

  r->reader = static_cast<beatmap_reader*>(std::malloc(sizeof(beatmap_reader)));
  beatmap_reader* reader = r->reader;
  if (!reader) return RC_OUT_OF_MEMORY;
  int rc = beatmap_reader_init(reader);
  if (rc < 0) return rc;

  rating_error error;
  rc = read_map(reader, &r->map, map_source{r->input, nullptr, 0}, request,
                echo_sink(), &error);
  if (rc < 0) {
    report_parse_failure(error.last_line, error.last_position);
    return rc;
  }

  rating_result result;
  rc = rate(&r->map, request, echo_sink(), &result, nullptr);
  if (rc < 0) return rc;
  output_records(&result, &r->calc, &r->stats, &r->in, &r->res);
  return rc;
}

// Once the output is out, so that a caller that runs the program in process
// many times (the fuzz harness) does not accumulate memory or open files.
void release(run_records* r) {
  strain_calc_free(&r->calc);
  if (r->reader) {
    beatmap_reader_free(r->reader);
    std::free(r->reader);
  }
  if (r->input && r->input != stdin) std::fclose(r->input);
}

}  // namespace

int cli_run(int argc, char** argv) {
  guard_closed_stdout();
  if (argc > 0 && argv[0]) invocation_name = program_name(argv[0]);
  if (argc < 2) {
    print_usage();
    return 1;
  }
  if (is_version_request(argv[1])) {
    std::fputs(QUORL_VERSION_STRING "\n", stdout);
    return finish_stdout(0);
  }

  grammar_verdict verdict;
  grammar_verdict_init(&verdict);
  run_records r{};
  pp_input_init(&r.in);

  int result;
  read_params(argc - 2, argv + 2, &verdict);
  print_verdict(stdout, &verdict);
  switch (verdict.outcome) {
    case GRAMMAR_LISTED:
      return finish_stdout(0);
    case GRAMMAR_REJECTED:
      result = RC_SYNTAX;
      break;
    case GRAMMAR_ACCEPTED:
    default:
      result = read_and_calculate(argv[1], &verdict.request, &r);
      break;
  }

  bool found = output_stage(stdout, verdict.output_module_name, result, &r.map,
                            &r.stats, verdict.mods_str, &r.calc, &r.in, &r.res);
  release(&r);
  if (!found) return 1;
  const int status = result < 0 ? 1 : 0;
  // The null module prints nothing, so nothing can have been lost: the
  // state of standard output does not decide its status.
  if (std::strcmp(verdict.output_module_name, "null") == 0) return status;
  return finish_stdout(status);
}

}  // namespace quorl
