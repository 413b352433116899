// The real terminal on a pseudo terminal: raw mode entered and given back,
// the graphics query answered, answered late, or never answered, and the
// keys typed while it waits. The terminal runs in a child process whose
// standard input and output are the pty; the test plays the terminal
// emulator on the other side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "display/terminal.h"
#include "display/terminal_graphics.h"

namespace ofdm {
namespace {

struct Emulator {
  std::string answerAtOnce;  // written as soon as the query is seen
  std::string answerLater;   // written once the query gave up
};

struct Outcome {
  bool rawDuringRun = false;
  bool cookedAfter = false;
  long long queryMs = -1;  // how long the query waited
  TerminalAbilities abilities;
  std::string keys;  // keys poll() handed out after the query, as characters
};

// Reads what the child wrote to the pty until `stop` returns, so that its
// writes never block; collects the bytes in `seen`.
void drain(int master, std::string& seen, int timeoutMs) {
  pollfd p{master, POLLIN, 0};
  while (::poll(&p, 1, timeoutMs) > 0) {
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return;
    seen.append(buffer, static_cast<std::size_t>(n));
    timeoutMs = 0;
  }
}

Outcome run(const Emulator& emulator) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "no pty";
  int results[2];
  int go[2];
  if (::pipe(results) != 0 || ::pipe(go) != 0) ADD_FAILURE() << "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    std::string report;
    {
      Terminal terminal;
      termios mode{};
      ::tcgetattr(STDIN_FILENO, &mode);
      report += (mode.c_lflag & ICANON) == 0 ? "raw\n" : "cooked\n";
      const auto start = std::chrono::steady_clock::now();
      const TerminalAbilities a =
          readAbilities(terminal.query(kGraphicsQuery, isPrimaryDeviceAttributes, kGraphicsQueryTimeoutMs));
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      report += std::to_string(ms) + ' ' + std::to_string(a.sixel) + ' ' + std::to_string(a.kitty) + ' ' +
                std::to_string(a.cellWidth) + ' ' + std::to_string(a.cellHeight) + '\n';
      (void)!::write(go[1], "g", 1);
      std::deque<int> keys;
      for (int i = 0; i < 20 && keys.size() < 2 && !terminal.closed(); ++i) terminal.poll(keys, 50);
      for (int k : keys) report += static_cast<char>(k);
      report += '\n';
    }
    (void)!::write(results[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(results[1]);
  std::string seen;
  for (int i = 0; i < 100 && seen.find("\x1b[c") == std::string::npos; ++i) drain(master, seen, 20);
  EXPECT_NE(seen.find(kGraphicsQuery), std::string::npos) << "the query was sent";
  if (!emulator.answerAtOnce.empty())
    (void)!::write(master, emulator.answerAtOnce.data(), emulator.answerAtOnce.size());
  char g = 0;
  pollfd gp{go[0], POLLIN, 0};
  for (int i = 0; i < 100 && ::poll(&gp, 1, 0) == 0; ++i) drain(master, seen, 20);
  (void)!::read(go[0], &g, 1);
  if (!emulator.answerLater.empty()) (void)!::write(master, emulator.answerLater.data(), emulator.answerLater.size());
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) drain(master, seen, 20);
  Outcome o;
  termios after{};
  ::tcgetattr(slave, &after);
  o.cookedAfter = (after.c_lflag & ICANON) != 0 && (after.c_lflag & ECHO) != 0;
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(results[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
  ::close(results[0]);
  ::close(go[0]);
  ::close(go[1]);
  ::close(master);
  ::close(slave);
  int sixel = 0, kitty = 0;
  char raw[16] = {};
  char keys[64] = {};
  const int fields = std::sscanf(report.c_str(), "%15s %lld %d %d %d %d %63[^\n]", raw, &o.queryMs, &sixel, &kitty,
                                 &o.abilities.cellWidth, &o.abilities.cellHeight, keys);
  EXPECT_GE(fields, 6) << report;
  o.rawDuringRun = std::string(raw) == "raw";
  o.abilities.sixel = sixel != 0;
  o.abilities.kitty = kitty != 0;
  o.keys = keys;
  return o;
}

TEST(TerminalQuery, AnsweredLateOrNeverItEndsAndLeaksNoKeys) {
  struct Case {
    const char* name;
    Emulator emulator;
    bool sixel, kitty;
    int cellWidth, cellHeight;
    bool timesOut;
    const char* keys;
  } cases[] = {
      {"kitty and sixel, with a key typed before the replies",
       {"y\x1b_Gi=31;OK\x1b\\\x1b[6;20;10t\x1b[?62;4;22c", "n"},
       true,
       true,
       10,
       20,
       false,
       "yn"},
      {"device attributes only", {"\x1b[?1;2c", "n"}, false, false, 0, 0, false, "n"},
      {"never answers", {"", "yn"}, false, false, 0, 0, true, "yn"},
      {"answers after the wait", {"", "\x1b_Gi=31;OK\x1b\\\x1b[?62;4cyn"}, false, false, 0, 0, true, "yn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(c.emulator);
    EXPECT_TRUE(o.rawDuringRun);
    EXPECT_TRUE(o.cookedAfter) << "canonical mode and echo back";
    EXPECT_EQ(o.abilities.sixel, c.sixel);
    EXPECT_EQ(o.abilities.kitty, c.kitty);
    EXPECT_EQ(o.abilities.cellWidth, c.cellWidth);
    EXPECT_EQ(o.abilities.cellHeight, c.cellHeight);
    if (c.timesOut) {
      EXPECT_GE(o.queryMs, kGraphicsQueryTimeoutMs - 10);
      EXPECT_LT(o.queryMs, kGraphicsQueryTimeoutMs + 500);
    } else {
      EXPECT_LT(o.queryMs, kGraphicsQueryTimeoutMs);
    }
    EXPECT_EQ(o.keys, c.keys) << "keys kept in order, replies never among them";
  }
}

// A terminal one row short is asked to grow; where it did, it is asked back
// to its own size on the way out, and a terminal large enough is asked
// nothing.
TEST(TerminalSize, SmallTerminalIsAskedToGrowAndBackWhereItDid) {
  struct Case {
    const char* name;
    unsigned short rows;
    bool grows;
    bool asked;
    bool askedBack;
  } cases[] = {
      {"80 by 24, grows", 24, true, true, true},
      {"80 by 24, keeps its size", 24, false, true, false},
      {"80 by 25", 25, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = c.rows;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(slave, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
      {
        Terminal terminal;
        char g = 0;
        (void)!::read(go[0], &g, 1);  // the emulator has answered (or not)
      }
      ::_exit(0);
    }
    std::string seen;
    const std::string grow = "\x1b[8;25;80t";
    for (int i = 0; i < 50 && seen.find("\x1b[2J") == std::string::npos; ++i) drain(master, seen, 20);
    EXPECT_EQ(seen.find(grow) != std::string::npos, c.asked) << seen;
    if (c.grows) {
      size.ws_row = 25;
      ::ioctl(master, TIOCSWINSZ, &size);
    }
    (void)!::write(go[1], "g", 1);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) drain(master, seen, 20);
    drain(master, seen, 20);
    EXPECT_EQ(seen.find("\x1b[8;24;80t") != std::string::npos, c.askedBack) << seen;
    ::close(go[0]);
    ::close(go[1]);
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace ofdm
