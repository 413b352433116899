// Standard input and output as the console: raw mode (termios), reading
// keys and query replies, writing the composed frames, and the restore on
// every way out (normal end, exit(), fatal signals). The only file that
// includes termios or writes to the terminal.
#include "display/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "core/runtime_error.h"

namespace ofdm {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kEscapeSilenceMs = 30;                            // ms without a byte after ESC: lone Escape key
constexpr std::size_t kReadChunk = 256;                         // bytes per read(2)
constexpr auto kFrameInterval = std::chrono::milliseconds(16);  // about 60 frames/s
// A poll without waiting asks the kernel at most this often: a search loop
// that polls a million times then costs clock reads, not system calls.
constexpr auto kInputPollInterval = std::chrono::milliseconds(1);
// update() and a poll without waiting look at the clock only now and then
// (ClockStride): callers that come faster than a dense gap (a search loop)
// are looked at up to every most-th call, and once a gap is longer than a
// sparse one at every call again, so a rare progress line is drawn at once,
// a key is seen within a few milliseconds, and a million calls cost a
// counter each.
constexpr unsigned kMaxCheckEvery = 1024;  // calls
constexpr auto kDenseGap = std::chrono::milliseconds(1);
constexpr auto kSparseGap = std::chrono::milliseconds(8);
constexpr unsigned kMaxPollCheckEvery = 64;  // calls
constexpr auto kDensePollGap = std::chrono::microseconds(100);

// Counts calls and says when one should look at the clock; the stride
// between looks doubles while they come closer than `dense` and falls back
// to every call after a gap longer than `sparse`.
class ClockStride {
 public:
  bool due() {
    if (++since_ < every_) return false;
    since_ = 0;
    return true;
  }
  // The clock read at a due call.
  void looked(SteadyClock::time_point now, SteadyClock::duration dense, SteadyClock::duration sparse, unsigned most) {
    const auto gap = now - last_;
    last_ = now;
    if (gap < dense) {
      every_ = std::min(every_ * 2, most);
    } else if (gap > sparse) {
      every_ = 1;
    }
  }

 private:
  unsigned since_ = 0;
  unsigned every_ = 1;
  SteadyClock::time_point last_{};
};

// ---- state the signal handlers and atexit need (plain data only) ----

termios gSavedTermios{};
termios gRawTermios{};
volatile sig_atomic_t gRawActive = 0;      // raw mode entered, not yet left
volatile sig_atomic_t gAnsiActive = 0;     // ANSI output drawn, not yet restored
volatile sig_atomic_t gLastRow = 0;        // last non-empty row drawn (0: none)
volatile sig_atomic_t gRunning = 0;        // a Terminal exists, not yet restored
volatile sig_atomic_t gResized = 0;        // SIGWINCH or a resume seen: text frames drawn anew
volatile sig_atomic_t gRedrawGraphic = 0;  // the same for the graphic screen up now
// The size asked of a terminal smaller than the screen (composeGrowRequest),
// and the size it had, asked back on the way out when the request was
// granted (0: nothing asked).
volatile sig_atomic_t gGrownColumns = 0;
volatile sig_atomic_t gGrownRows = 0;
volatile sig_atomic_t gOriginalColumns = 0;
volatile sig_atomic_t gOriginalRows = 0;
// The signal hook. gHookReady is cleared while the pair is replaced, so a
// handler never calls one half assigned.
Terminal::SignalHook gSignalHook = nullptr;
void* gSignalHookContext = nullptr;
volatile sig_atomic_t gHookReady = 0;
// The bytes that take a graphic screen off the terminal while one is up
// (kitty images stay placed across a clear), then the clear itself.
constexpr std::size_t kGraphicCleanupCapacity = 256;  // bytes
char gGraphicCleanup[kGraphicCleanupCapacity];
std::size_t gGraphicCleanupLength = 0;
volatile sig_atomic_t gGraphicActive = 0;
constexpr std::string_view kClearTerminal = "\x1b[0m\x1b[H\x1b[2J";
std::atomic<bool> gAtexitInstalled{false};
// The way out of the last frame drawn (composeExitFrame), ready for the
// signal handlers, which cannot compose it: two buffers, one being written
// while the other, named by gExitFrameIndex, stays complete (-1: none).
constexpr std::size_t kExitFrameCapacity = 16384;  // bytes; 25 full rows of 4-byte characters fit
char gExitFrame[2][kExitFrameCapacity];
std::size_t gExitFrameLength[2] = {0, 0};
volatile sig_atomic_t gExitFrameIndex = -1;

// Also the signals of a crash: the terminal is given back before the
// default action ends the program.
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
struct sigaction gOldActions[std::size(kFatalSignals)];
struct sigaction gOldWinch;
struct sigaction gOldStop;
struct sigaction gOldCont;
// The signals that end the program at the operator's or the system's
// request: the last line then says so (kInterruptedLine). A crash is
// reported by the shell.
bool isInterruption(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT; }

// write(2) of all bytes, ignoring failures: used on the way out.
void writeQuietly(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Appends a decimal number without allocating (signal handlers use it).
std::size_t appendNumber(char* buffer, std::size_t at, int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 12);
  while (n > 0) buffer[at++] = digits[--n];
  return at;
}

// Async-signal-safe: fixed buffer, write(2).
void clearGraphic() {
  if (!gGraphicActive) return;
  gGraphicActive = 0;
  writeQuietly(gGraphicCleanup, gGraphicCleanupLength);
  writeQuietly(kClearTerminal.data(), kClearTerminal.size());
}

// Asks a terminal that was grown at the start for its own size again, if
// it still has the size it was given. Async-signal-safe.
void shrinkBack() {
  if (gGrownRows == 0) return;
  winsize ws{};
  const bool unchanged =
      ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col == gGrownColumns && ws.ws_row == gGrownRows;
  gGrownRows = 0;
  if (!unchanged) return;
  char buffer[32];
  std::size_t n = 0;
  for (const char c : std::string_view("\x1b[8;")) buffer[n++] = c;
  n = appendNumber(buffer, n, gOriginalRows);
  buffer[n++] = ';';
  n = appendNumber(buffer, n, gOriginalColumns);
  buffer[n++] = 't';
  writeQuietly(buffer, n);
}

// Async-signal-safe: fixed buffer, write(2), tcsetattr(3).
void restoreTerminalState() {
  // A graphic screen covered the console's screen: that text was not on
  // the terminal when the program ended, so it is not drawn again.
  if (gAnsiActive && gGraphicActive) {
    clearGraphic();
    gExitFrameIndex = -1;
    gLastRow = 0;
  }
  if (gAnsiActive && gExitFrameIndex >= 0) {
    gAnsiActive = 0;
    const int i = gExitFrameIndex;
    writeQuietly(gExitFrame[i], gExitFrameLength[i]);
  }
  if (gAnsiActive) {
    gAnsiActive = 0;
    char buffer[64];
    std::size_t n = 0;
    for (const char c : std::string_view("\x1b[0m\x1b[?25h\x1b[")) buffer[n++] = c;
    const int row = gLastRow > 0 ? gLastRow : 1;
    n = appendNumber(buffer, n, row);
    buffer[n++] = ';';
    buffer[n++] = '1';
    buffer[n++] = 'H';
    if (gLastRow > 0) {
      // Below the last text, so the shell prompt does not overwrite it.
      buffer[n++] = '\r';
      buffer[n++] = '\n';
    }
    writeQuietly(buffer, n);
  }
  shrinkBack();
  if (gRawActive) {
    gRawActive = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
  }
}

void onFatalSignal(int sig) {
  const int savedErrno = errno;
  const bool running = gRunning;  // a Terminal exists and was not restored: this signal ends the run
  gRunning = 0;
  restoreTerminalState();
  if (running && isInterruption(sig)) {
    // The cursor stands at the start of the row below the last text.
    char line[32];
    std::size_t n = 0;
    for (const char c : kInterruptedLine) line[n++] = c;
    line[n++] = '\r';
    line[n++] = '\n';
    writeQuietly(line, n);
  }
  if (gHookReady) gSignalHook(gSignalHookContext);
  // The default action ends the program once this handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  errno = savedErrno;
}

void onWinch(int) {
  gResized = 1;
  gRedrawGraphic = 1;
}

// Also after SIGSTOP, which no handler sees: whatever the shell wrote
// meanwhile is drawn over.
void onCont(int) {
  gResized = 1;
  gRedrawGraphic = 1;
}

// Ctrl-Z: the shell gets its terminal back as it was while the program is
// stopped; on resuming, raw mode returns and the last frame is drawn anew
// (the resize path does that at the next wait or output).
void onStop(int) {
  const int savedErrno = errno;
  if (gRawActive) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
  if (gAnsiActive) {
    constexpr std::string_view kReset = "\x1b[0m\x1b[?25h";
    writeQuietly(kReset.data(), kReset.size());
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);  // stopped here until SIGCONT
  ::sigaction(SIGTSTP, &mine, nullptr);
  if (gRawActive) ::tcsetattr(STDIN_FILENO, TCSANOW, &gRawTermios);
  gResized = 1;
  gRedrawGraphic = 1;
  errno = savedErrno;
}

void restoreAtExit() { restoreTerminalState(); }

}  // namespace

// ---------------------------------------------------------------- terminal

struct Terminal::Impl {
  bool inputTty = false;
  bool outputTty = false;
  bool inputClosed = false;
  bool restored = false;
  bool outputFailed = false;
  KeyDecoder decoder;
  std::deque<int> held;                 // keys read during a query, not yet handed out
  bool graphic = false;                 // a graphic screen has the terminal
  std::function<void()> graphicRedraw;  // draws the graphic screen whole at the current size

  int columns = TextScreen::kColumns;  // drawn part: the terminal's size, at most 80 x 25
  int rows = TextScreen::kRows;
  int firstRow = 1;                            // screen row in the terminal's top row (firstShownRow)
  int terminalColumns = TextScreen::kColumns;  // the terminal's own size
  int terminalRows = TextScreen::kRows;
  TextScreen lastDrawn;
  bool haveLast = false;                   // false: next frame redraws all
  const TextScreen* lastSource = nullptr;  // screen the last frame came from
  unsigned long long lastVersion = 0;

  ClockStride updateStride;
  SteadyClock::time_point lastRender{};
  ClockStride pollStride;
  SteadyClock::time_point lastInputPoll{};

  PlainDumper plain;

  int pixelWidth = 0;  // the terminal's text area in pixels, 0: unknown
  int pixelHeight = 0;

  void querySize() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      terminalColumns = ws.ws_col;
      terminalRows = ws.ws_row;
      pixelWidth = ws.ws_xpixel;
      pixelHeight = ws.ws_ypixel;
    } else {
      pixelWidth = 0;
      pixelHeight = 0;
      terminalColumns = TextScreen::kColumns;
      terminalRows = TextScreen::kRows;
    }
    columns = std::min(terminalColumns, TextScreen::kColumns);
    rows = std::min(terminalRows, TextScreen::kRows);
  }

  bool tooSmall() const { return terminalColumns < TextScreen::kColumns || terminalRows < kMinimumTerminalRows; }

  // Keeps the way out of `screen` ready for restoreTerminalState().
  void storeExitFrame(const TextScreen& screen) {
    const std::string exit = composeExitFrame(screen, columns, rows, firstRow);
    if (exit.size() > kExitFrameCapacity) return;  // keeps the previous one
    const int next = gExitFrameIndex == 0 ? 1 : 0;
    std::copy(exit.begin(), exit.end(), gExitFrame[next]);
    gExitFrameLength[next] = exit.size();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gExitFrameIndex = next;
  }

  void writeAll(const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      const ssize_t n = ::write(STDOUT_FILENO, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          pollfd out{STDOUT_FILENO, POLLOUT, 0};
          ::poll(&out, 1, -1);
          continue;
        }
        outputFailed = true;
        throw RuntimeError(error_code::kDiskWrite);
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void render(const TextScreen& screen) {
    if (restored || outputFailed) return;
    if (gResized) {
      gResized = 0;
      querySize();
      haveLast = false;
    }
    if (haveLast && lastSource == &screen && lastVersion == screen.version()) return;
    // A terminal too small for the screen gets one line saying so, once per
    // size; the screen is drawn whole again when a resize makes it fit.
    std::string frame;
    if (tooSmall()) {
      if (!haveLast) frame = composeTooSmallFrame(terminalColumns, terminalRows);
    } else {
      // One row short: the row left out follows the screen's text, and a
      // change of it moves every row, so the frame is drawn whole.
      const int first = firstShownRow(screen, rows);
      if (first != firstRow) haveLast = false;
      firstRow = first;
      frame = composeFrame(haveLast ? &lastDrawn : nullptr, screen, columns, rows, firstRow);
    }
    lastDrawn = screen;
    haveLast = true;
    lastSource = &screen;
    lastVersion = screen.version();
    gLastRow = std::max(lastNonEmptyRow(screen, rows + firstRow - 1) - (firstRow - 1), 0);
    storeExitFrame(screen);
    lastRender = SteadyClock::now();
    if (!frame.empty()) writeAll(frame);
  }

  // After a resize or a resume, during a wait: the last frame drawn anew at
  // the new size, or the graphic screen up now drawn whole.
  void redrawAfterResize() {
    if (graphic) {
      if (gRedrawGraphic && outputTty && !restored && !outputFailed && graphicRedraw) {
        gRedrawGraphic = 0;
        graphicRedraw();
      }
      return;
    }
    if (!gResized || !outputTty || !haveLast) return;
    const TextScreen copy = lastDrawn;
    haveLast = false;
    render(copy);
    lastSource = nullptr;
  }

  // One read(2); false when nothing more can come.
  bool readSome(std::deque<int>& out) {
    unsigned char buffer[kReadChunk];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      inputClosed = true;
      decoder.flushPending(out);
      return false;
    }
    const std::size_t before = out.size();
    for (ssize_t i = 0; i < n; ++i) decoder.feed(buffer[i], out);
    markLineEndsTypedWithAKey(out, before);
    return true;
  }

  // Reads what is there and waits, while a sequence is incomplete, for its
  // rest (a lone ESC is the Escape key after a short silence). False when
  // nothing more can come.
  bool readWhole(std::deque<int>& out) {
    if (!readSome(out)) return false;
    while (decoder.pending()) {
      pollfd more{STDIN_FILENO, POLLIN, 0};
      const int n = ::poll(&more, 1, kEscapeSilenceMs);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        decoder.flushPending(out);
        return true;
      }
      if (!readSome(out)) return false;
    }
    return true;
  }
};

Terminal::Terminal() : impl_(std::make_unique<Impl>()) {
  Impl& t = *impl_;
  t.inputTty = ::isatty(STDIN_FILENO) == 1;
  t.outputTty = ::isatty(STDOUT_FILENO) == 1;

  if (t.inputTty && ::tcgetattr(STDIN_FILENO, &gSavedTermios) == 0) {
    termios raw = gSavedTermios;
    // Keys one by one, no echo (the console echoes), no flow control, CR
    // kept as typed. ISIG stays on: Ctrl-C raises SIGINT, whose handler
    // restores the terminal. TCSANOW keeps the keys typed ahead.
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    gRawTermios = raw;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) gRawActive = 1;
  }

  struct sigaction fatal {};
  fatal.sa_handler = onFatalSignal;
  sigemptyset(&fatal.sa_mask);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    ::sigaction(kFatalSignals[i], &fatal, &gOldActions[i]);
  }
  struct sigaction winch {};
  winch.sa_handler = onWinch;
  winch.sa_flags = SA_RESTART;
  sigemptyset(&winch.sa_mask);
  ::sigaction(SIGWINCH, &winch, &gOldWinch);
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, &gOldStop);
  struct sigaction cont {};
  cont.sa_handler = onCont;
  cont.sa_flags = SA_RESTART;
  sigemptyset(&cont.sa_mask);
  ::sigaction(SIGCONT, &cont, &gOldCont);
  gRunning = 1;
  if (!gAtexitInstalled.exchange(true)) std::atexit(restoreAtExit);

  if (t.outputTty) {
    t.querySize();
    gLastRow = 0;
    gExitFrameIndex = -1;
    gAnsiActive = 1;
    // A terminal smaller than the screen is asked to grow; where it does,
    // the resize comes as SIGWINCH and the screen is drawn anew.
    const std::string grow = composeGrowRequest(t.terminalColumns, t.terminalRows);
    if (!grow.empty()) {
      gOriginalColumns = t.terminalColumns;
      gOriginalRows = t.terminalRows;
      gGrownColumns = std::max(t.terminalColumns, TextScreen::kColumns);
      gGrownRows = std::max(t.terminalRows, TextScreen::kRows);
    }
    t.writeAll(grow + "\x1b[H\x1b[2J");
  }
}

Terminal::~Terminal() {
  restore();
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    ::sigaction(kFatalSignals[i], &gOldActions[i], nullptr);
  }
  ::sigaction(SIGWINCH, &gOldWinch, nullptr);
  ::sigaction(SIGTSTP, &gOldStop, nullptr);
  ::sigaction(SIGCONT, &gOldCont, nullptr);
}

void Terminal::update(const TextScreen& screen) {
  Impl& t = *impl_;
  // The counter first: a search loop calls this a million times, and most
  // calls end here.
  if (!t.updateStride.due()) return;
  if (!t.outputTty || t.restored || t.graphic) return;
  const TextScreen& s = screen;
  if (t.haveLast && t.lastSource == &s && t.lastVersion == s.version() && !gResized) return;
  const auto now = SteadyClock::now();
  t.updateStride.looked(now, kDenseGap, kSparseGap, kMaxCheckEvery);
  if (now - t.lastRender >= kFrameInterval) t.render(s);
}

void Terminal::flush(const TextScreen& screen) {
  Impl& t = *impl_;
  if (t.restored || t.outputFailed || t.graphic) return;
  const TextScreen& s = screen;
  if (t.outputTty) {
    t.render(s);
  } else {
    const std::string text = t.plain.dump(s);
    if (!text.empty()) t.writeAll(text);
  }
}

void Terminal::echo(const TextScreen& screen) {
  if (impl_->outputTty) flush(screen);
}

void Terminal::poll(std::deque<int>& out, int timeoutMs) {
  Impl& t = *impl_;
  if (!t.held.empty()) {
    out.insert(out.end(), t.held.begin(), t.held.end());
    t.held.clear();
    return;
  }
  if (t.inputClosed) return;
  if (timeoutMs == 0) {
    if (!t.pollStride.due()) return;
    const auto now = SteadyClock::now();
    t.pollStride.looked(now, kDensePollGap, kInputPollInterval, kMaxPollCheckEvery);
    if (now - t.lastInputPoll < kInputPollInterval) return;
    t.lastInputPoll = now;
  }
  t.redrawAfterResize();
  pollfd in{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&in, 1, timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) {
      t.redrawAfterResize();
      return;
    }
    t.inputClosed = true;
    return;
  }
  if (ready == 0) return;
  t.readWhole(out);
  // Replies to queries that gave up waiting: never keys, dropped here.
  t.decoder.takeReplies();
}

bool Terminal::closed() const { return impl_->inputClosed && impl_->held.empty(); }

Terminal::Size Terminal::size() const {
  const Impl& t = *impl_;
  // Asked anew (a resize may have come while a graphic screen was up),
  // without touching what the text frames know, so their redraw still sees
  // the resize.
  winsize ws{};
  if (t.outputTty && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return Size{ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel};
  }
  return Size{t.terminalColumns, t.terminalRows, t.pixelWidth, t.pixelHeight};
}

bool Terminal::canQuery() const {
  const Impl& t = *impl_;
  return t.inputTty && t.outputTty && gRawActive && !t.inputClosed && !t.restored && !t.outputFailed;
}

std::vector<TerminalReply> Terminal::query(std::string_view request, bool (*last)(const TerminalReply&),
                                           int timeoutMs) {
  Impl& t = *impl_;
  std::vector<TerminalReply> replies;
  if (!canQuery()) return replies;
  t.writeAll(std::string(request));
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool done = false;
    for (TerminalReply& r : t.decoder.takeReplies()) {
      done = done || last(r);
      replies.push_back(std::move(r));
    }
    if (done) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) break;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      t.inputClosed = true;
      break;
    }
    if (ready == 0) break;
    if (!t.readWhole(t.held)) break;
  }
  return replies;
}

void Terminal::beginGraphic(std::string_view cleanup, std::function<void()> redraw) {
  Impl& t = *impl_;
  if (t.restored) return;
  t.graphic = true;
  t.graphicRedraw = std::move(redraw);
  gRedrawGraphic = 0;
  if (!t.outputTty) return;
  gGraphicActive = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::size_t n = std::min(cleanup.size(), kGraphicCleanupCapacity);
  std::copy_n(cleanup.data(), n, gGraphicCleanup);
  gGraphicCleanupLength = n;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gGraphicActive = 1;
}

void Terminal::drawGraphic(std::string_view bytes) {
  Impl& t = *impl_;
  if (!t.graphic || !t.outputTty || t.restored || t.outputFailed || bytes.empty()) return;
  t.writeAll(std::string(bytes));
}

void Terminal::logGraphic(const TextScreen& cells) {
  Impl& t = *impl_;
  if (!t.graphic || t.outputTty || t.restored || t.outputFailed) return;
  const std::string text = t.plain.dump(cells);
  if (!text.empty()) t.writeAll(text);
}

void Terminal::endGraphic() {
  Impl& t = *impl_;
  if (!t.graphic) return;
  t.graphic = false;
  t.graphicRedraw = nullptr;
  t.haveLast = false;  // the next frame draws the console's screen whole
  if (t.outputTty && !t.restored && !t.outputFailed) {
    const std::string cleanup(gGraphicCleanup, gGraphicCleanupLength);
    gGraphicActive = 0;
    t.writeAll(cleanup + std::string(kClearTerminal));
  }
  gGraphicActive = 0;
}

bool Terminal::outputIsTty() const { return impl_->outputTty; }

void Terminal::restore() {
  impl_->restored = true;
  gRunning = 0;
  restoreTerminalState();
}

void Terminal::onSignal(SignalHook hook, void* context) {
  gHookReady = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gSignalHook = hook;
  gSignalHookContext = context;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gHookReady = hook != nullptr ? 1 : 0;
}

void SleepClock::sleepMicroseconds(long long us) {
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

}  // namespace ofdm
