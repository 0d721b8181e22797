// Map text echoed on stderr: its control bytes escaped as "cat -v" shows
// them when stderr is a terminal, every byte as it is anywhere else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/terminal_text.h"
#include "tests/support/process.h"

namespace {

std::string shown(const std::string& text) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  quorl::write_shown(out, text.data(), text.size());
  std::fclose(out);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(TerminalText, ControlBytesAsCatShowsThem) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain text\tand a tab\n", "plain text\tand a tab\n"},
      {std::string("\0\x01\x1b[2J\x7f\r", 8), "^@^A^[[2J^?^M"},
      {"\xc2\x9b"
       "31m",
       "M-BM-^[31m"},  // U+009B, the C1 control sequence introducer
      {"\xc2\xa0 \xe3\x82\xaf\xc3\xa9", "\xc2\xa0 \xe3\x82\xaf\xc3\xa9"},
      {"\xc2", "\xc2"},
      {"\x9b\xff", "\x9b\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.in), c.want) << c.in;
}

// quorl with its stderr on a pseudo-terminal; returns what the terminal got.
std::string stderr_on_terminal(const std::string& map_path) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return "no pty";
  if (grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);  // no translation of the bytes on the way
  tcsetattr(slave, TCSANOW, &t);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(slave, 2);
    execl(quorl_test::quorl_binary(), "quorl", map_path.c_str(), "-onull",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    got.append(buf, static_cast<size_t>(n));
  }
  int status;
  waitpid(pid, &status, 0);
  close(master);
  return got;
}

TEST(TerminalText, ProgramEscapesEchoedMapTextOnATerminalOnly) {
  const std::string map =
      std::string("osu file format v14\n\n[Meta\x1b]0;x\x07", 32);
  const std::string path = quorl_test::write_file("escape.osu", map);
  const std::string got = stderr_on_terminal(path);
  if (got == "no pty") GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(got,
            "last parser line: [Meta^[]0;x^G\n"
            "last parser position: ]0;x^G\n");
  // Into a pipe, the same bytes as they are.
  quorl_test::run_job job;
  job.args = {path, "-onull"};
  EXPECT_EQ(quorl_test::run_quorl(job).err,
            "last parser line: [Meta\x1b]0;x\x07\n"
            "last parser position: ]0;x\x07\n");
}

}  // namespace
