// Standard input and output as the console: raw mode (termios), key
// decoding, ANSI frames of the changed cells, plain output for pipes, and
// the restore on every way out (normal end, exit(), fatal signals).
// The only file that includes termios or writes escape codes.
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
#include <thread>

#include "core/runtime_error.h"

namespace ofdm {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kEscapeSilenceMs = 30;                            // ms without a byte after ESC: lone Escape key
constexpr std::size_t kMaxCsiLength = 16;                       // bytes; longer is garbage, dropped
constexpr std::size_t kReadChunk = 256;                         // bytes per read(2)
constexpr auto kFrameInterval = std::chrono::milliseconds(16);  // about 60 frames/s
// A poll without waiting asks the kernel at most this often: a search loop
// that polls a million times then costs clock reads, not system calls.
constexpr auto kInputPollInterval = std::chrono::milliseconds(1);
// update() looks at the clock only every checkEvery calls. The interval
// adapts: callers that come faster than kDenseGap (a search loop) are checked
// up to every kMaxCheckEvery calls, slow callers on every call, so a rare
// progress line is drawn at once and a million calls cost almost nothing.
constexpr unsigned kMaxCheckEvery = 64;  // calls
constexpr auto kDenseGap = std::chrono::milliseconds(1);
constexpr auto kSparseGap = std::chrono::milliseconds(8);

constexpr int kAnsiForeground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
constexpr int kAnsiDefaultForeground = 39;
constexpr int kAnsiDefaultBackground = 49;
constexpr int kAnsiBackgroundOffset = 10;

// ---- state the signal handlers and atexit need (plain data only) ----

termios gSavedTermios{};
termios gRawTermios{};
volatile sig_atomic_t gRawActive = 0;   // raw mode entered, not yet left
volatile sig_atomic_t gAnsiActive = 0;  // ANSI output drawn, not yet restored
volatile sig_atomic_t gLastRow = 0;     // last non-empty row drawn (0: none)
volatile sig_atomic_t gResized = 0;     // SIGWINCH seen
// The signal hook. gHookReady is cleared while the function is replaced, so
// a handler never calls one half assigned.
std::function<void()> gSignalHook;
volatile sig_atomic_t gHookReady = 0;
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

// Async-signal-safe: fixed buffer, write(2), tcsetattr(3).
void restoreTerminalState() {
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
  if (gRawActive) {
    gRawActive = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
  }
}

void onFatalSignal(int sig) {
  const int savedErrno = errno;
  restoreTerminalState();
  if (gHookReady) gSignalHook();
  // The default action ends the program once this handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  errno = savedErrno;
}

void onWinch(int) { gResized = 1; }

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
  errno = savedErrno;
}

void restoreAtExit() { restoreTerminalState(); }

int lastNonEmptyRow(const TextScreen& s, int rows) {
  for (int r = rows; r >= 1; --r) {
    if (!s.rowTrimmed(r).empty()) return r;
  }
  return 0;
}

// Control characters (C0, DEL, C1) would act on the terminal: shown blank.
char32_t displayChar(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return U' ';
  return c;
}

void appendCursorTo(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

}  // namespace

// ---------------------------------------------------------------- decoder

void KeyDecoder::feed(unsigned char byte, std::deque<int>& out) {
  switch (state_) {
    case State::Ground:
      if (byte == 0x1B) {
        state_ = State::Escape;
        lastWasCr_ = false;
        return;
      }
      if (byte == '\n' && lastWasCr_) {
        lastWasCr_ = false;  // the LF of a CR LF line end
        return;
      }
      lastWasCr_ = byte == '\r';
      if (byte == '\r' || byte == '\n') {
        out.push_back(kKeyEnter);
      } else if (byte == 0x7F || byte == 0x08) {
        out.push_back(kKeyBackspace);
      } else if (byte < 0x80) {
        out.push_back(byte);
      } else if ((byte & 0xE0) == 0xC0) {
        utf8Value_ = byte & 0x1F;
        utf8Remaining_ = 1;
        state_ = State::Utf8;
      } else if ((byte & 0xF0) == 0xE0) {
        utf8Value_ = byte & 0x0F;
        utf8Remaining_ = 2;
        state_ = State::Utf8;
      } else if ((byte & 0xF8) == 0xF0) {
        utf8Value_ = byte & 0x07;
        utf8Remaining_ = 3;
        state_ = State::Utf8;
      }
      // A stray continuation byte is dropped.
      return;

    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::Ground;  // broken character: dropped, byte taken anew
        feed(byte, out);
        return;
      }
      utf8Value_ = (utf8Value_ << 6) | (byte & 0x3F);
      if (--utf8Remaining_ == 0) {
        state_ = State::Ground;
        if (utf8Value_ >= 0xA0 && utf8Value_ <= 0xFF) out.push_back(static_cast<int>(utf8Value_));
      }
      return;

    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        params_.clear();
      } else if (byte == 'O') {
        state_ = State::Ss3;
        params_.clear();
      } else if (byte == 0x1B) {
        out.push_back(kKeyEscape);  // ESC ESC: the first was a lone Escape
      } else {
        out.push_back(kKeyEscape);
        state_ = State::Ground;
        feed(byte, out);
      }
      return;

    case State::Ss3:
      if ((byte >= '0' && byte <= '9') || byte == ';') {
        if (params_.size() < kMaxCsiLength) {
          params_.push_back(static_cast<char>(byte));
          return;
        }
        state_ = State::Ground;
        return;
      }
      state_ = State::Ground;
      switch (byte) {
        case 'A':
          out.push_back(kKeyUp);
          break;
        case 'B':
          out.push_back(kKeyDown);
          break;
        case 'C':
          out.push_back(kKeyRight);
          break;
        case 'D':
          out.push_back(kKeyLeft);
          break;
        case 'H':
          out.push_back(kKeyHome);
          break;
        case 'F':
          out.push_back(kKeyEnd);
          break;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
          out.push_back(kKeyF1 + (byte - 'P'));
          break;
        default:
          break;  // keypad and unknown keys: dropped
      }
      return;

    case State::Csi:
      if (params_.empty() && byte == '[') {
        state_ = State::LinuxFunction;
        return;
      }
      if (byte >= 0x20 && byte <= 0x3F) {
        if (params_.size() >= kMaxCsiLength) {
          state_ = State::Ground;
          return;
        }
        params_.push_back(static_cast<char>(byte));
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        finishCsi(byte, out);
        return;
      }
      state_ = byte == 0x1B ? State::Escape : State::Ground;
      return;

    case State::LinuxFunction:
      state_ = State::Ground;
      if (byte >= 'A' && byte <= 'E') out.push_back(kKeyF1 + (byte - 'A'));
      return;
  }
}

void KeyDecoder::finishCsi(unsigned char final, std::deque<int>& out) {
  state_ = State::Ground;
  // Private sequences (mouse reports, replies) start with < = > ?.
  if (!params_.empty() && params_[0] >= '<' && params_[0] <= '?') return;
  const int first = std::atoi(params_.c_str());
  switch (final) {
    case 'A':
      out.push_back(kKeyUp);
      return;
    case 'B':
      out.push_back(kKeyDown);
      return;
    case 'C':
      out.push_back(kKeyRight);
      return;
    case 'D':
      out.push_back(kKeyLeft);
      return;
    case 'H':
      out.push_back(kKeyHome);
      return;
    case 'F':
      out.push_back(kKeyEnd);
      return;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      out.push_back(kKeyF1 + (final - 'P'));
      return;
    case '~':
      break;
    default:
      return;
  }
  switch (first) {
    case 1:
    case 7:
      out.push_back(kKeyHome);
      return;
    case 2:
      out.push_back(kKeyInsert);
      return;
    case 3:
      out.push_back(kKeyDelete);
      return;
    case 4:
    case 8:
      out.push_back(kKeyEnd);
      return;
    case 5:
      out.push_back(kKeyPageUp);
      return;
    case 6:
      out.push_back(kKeyPageDown);
      return;
    default:
      break;
  }
  if (first >= 11 && first <= 15)
    out.push_back(kKeyF1 + (first - 11));  // F1..F5
  else if (first >= 17 && first <= 21)
    out.push_back(kKeyF1 + 5 + (first - 17));  // F6..F10
  else if (first == 23 || first == 24)
    out.push_back(kKeyF1 + 10 + (first - 23));  // F11, F12
}

bool KeyDecoder::pending() const { return state_ != State::Ground; }

void KeyDecoder::flushPending(std::deque<int>& out) {
  if (state_ == State::Escape) out.push_back(kKeyEscape);
  state_ = State::Ground;
  params_.clear();
}

// ---------------------------------------------------------------- frames

int ansiForeground(Colour c) {
  const int i = static_cast<int>(c);
  return i >= 0 && i < 16 ? kAnsiForeground[i] : kAnsiDefaultForeground;
}

int ansiBackground(Colour c) {
  const int i = static_cast<int>(c);
  return i >= 0 && i < 16 ? kAnsiForeground[i] + kAnsiBackgroundOffset : kAnsiDefaultBackground;
}

std::string composeFrame(const TextScreen* prev, const TextScreen& next, int columns, int rows) {
  columns = std::clamp(columns, 0, TextScreen::kColumns);
  rows = std::clamp(rows, 0, TextScreen::kRows);
  std::string body;
  if (prev == nullptr) body = "\x1b[39;49m\x1b[H\x1b[2J";
  int atRow = -1;  // where the terminal's cursor stands after our output
  int atColumn = -1;
  int sgrFg = -1;  // colours last set in this frame (unknown at its start)
  int sgrBg = -1;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const Cell& cell = next.cell(c, r);
      if (prev != nullptr && prev->cell(c, r) == cell) continue;
      if (r != atRow || c != atColumn) appendCursorTo(body, r, c);
      const int fg = ansiForeground(cell.fg);
      const int bg = ansiBackground(cell.bg);
      if (fg != sgrFg || bg != sgrBg) {
        body += "\x1b[" + std::to_string(fg) + ';' + std::to_string(bg) + 'm';
        sgrFg = fg;
        sgrBg = bg;
      }
      appendUtf8(body, displayChar(cell.ch));
      atRow = r;
      atColumn = c + 1;
    }
  }
  const bool cursorMoved =
      prev == nullptr || prev->cursorColumn() != next.cursorColumn() || prev->cursorRow() != next.cursorRow();
  if (body.empty() && !cursorMoved) return {};
  std::string out = "\x1b[?25l";
  out += body;
  if (rows > 0 && columns > 0) {
    appendCursorTo(out, std::min(next.cursorRow(), rows), std::min(next.cursorColumn(), columns));
  }
  out += "\x1b[?25h";
  return out;
}

std::string composeExitFrame(const TextScreen& screen, int columns, int rows) {
  columns = std::clamp(columns, 0, TextScreen::kColumns);
  rows = std::clamp(rows, 0, TextScreen::kRows);
  std::string out = "\x1b[0m";
  for (int r = 1; r <= rows; ++r) {
    int last = 0;  // last column with a visible character
    for (int c = columns; c >= 1 && last == 0; --c) {
      if (displayChar(screen.cell(c, r).ch) != U' ') last = c;
    }
    appendCursorTo(out, r, 1);
    for (int c = 1; c <= last; ++c) appendUtf8(out, displayChar(screen.cell(c, r).ch));
    out += "\x1b[K";  // the rest of the row in the default colours
  }
  out += "\x1b[?25h";
  const int lastRow = lastNonEmptyRow(screen, rows);
  appendCursorTo(out, std::max(lastRow, 1), 1);
  // Below the last text, so the shell prompt does not overwrite it.
  if (lastRow > 0) out += "\r\n";
  return out;
}

std::string composeTooSmallFrame(int columns, int rows) {
  std::string text = "The analyser needs " + std::to_string(TextScreen::kColumns) + " by " +
                     std::to_string(TextScreen::kRows) + ", the terminal is " + std::to_string(columns) + " by " +
                     std::to_string(rows);
  if (columns >= 0 && static_cast<std::size_t>(columns) < text.size()) text.resize(static_cast<std::size_t>(columns));
  return "\x1b[?25l\x1b[0m\x1b[H\x1b[2J" + text + "\x1b[?25h";
}

std::string PlainDumper::dump(const TextScreen& screen) {
  if (screen.clearCount() != clearCount_) {
    for (auto& row : shown_) row.clear();
    clearCount_ = screen.clearCount();
    scrollCount_ = screen.scrollCount();
  }
  const unsigned long long scrolled = screen.scrollCount() - scrollCount_;
  scrollCount_ = screen.scrollCount();
  if (scrolled > 0) {
    const auto shift = static_cast<std::size_t>(
        std::min<unsigned long long>(scrolled, static_cast<unsigned long long>(TextScreen::kRows)));
    std::rotate(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(shift), shown_.end());
    for (std::size_t i = shown_.size() - shift; i < shown_.size(); ++i) shown_[i].clear();
  }
  std::string out;
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    std::string text = screen.rowTrimmed(r);
    std::string& shown = shown_[static_cast<std::size_t>(r - 1)];
    if (text == shown) continue;
    shown = text;
    if (text.empty()) continue;
    out += text;
    out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------- terminal

struct Terminal::Impl {
  bool inputTty = false;
  bool outputTty = false;
  bool inputClosed = false;
  bool restored = false;
  bool outputFailed = false;
  KeyDecoder decoder;

  int columns = TextScreen::kColumns;  // drawn part: the terminal's size, at most 80 x 25
  int rows = TextScreen::kRows;
  int terminalColumns = TextScreen::kColumns;  // the terminal's own size
  int terminalRows = TextScreen::kRows;
  TextScreen lastDrawn;
  bool haveLast = false;                   // false: next frame redraws all
  const TextScreen* lastSource = nullptr;  // screen the last frame came from
  unsigned long long lastVersion = 0;
  const TextScreen* overlay = nullptr;

  unsigned sinceCheck = 0;
  unsigned checkEvery = 1;
  SteadyClock::time_point lastCheck{};
  SteadyClock::time_point lastRender{};
  SteadyClock::time_point lastInputPoll{};

  PlainDumper plain;

  void querySize() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      terminalColumns = ws.ws_col;
      terminalRows = ws.ws_row;
    } else {
      terminalColumns = TextScreen::kColumns;
      terminalRows = TextScreen::kRows;
    }
    columns = std::min(terminalColumns, TextScreen::kColumns);
    rows = std::min(terminalRows, TextScreen::kRows);
  }

  bool tooSmall() const { return terminalColumns < TextScreen::kColumns || terminalRows < TextScreen::kRows; }

  // Keeps the way out of `screen` ready for restoreTerminalState().
  void storeExitFrame(const TextScreen& screen) {
    const std::string exit = composeExitFrame(screen, columns, rows);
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
      frame = composeFrame(haveLast ? &lastDrawn : nullptr, screen, columns, rows);
    }
    lastDrawn = screen;
    haveLast = true;
    lastSource = &screen;
    lastVersion = screen.version();
    gLastRow = lastNonEmptyRow(screen, rows);
    storeExitFrame(screen);
    lastRender = SteadyClock::now();
    if (!frame.empty()) writeAll(frame);
  }

  // After a resize, during a wait: the last frame drawn anew at the new size.
  void redrawAfterResize() {
    if (!gResized || !outputTty || !haveLast) return;
    const TextScreen copy = lastDrawn;
    haveLast = false;
    render(copy);
    lastSource = nullptr;
  }

  const TextScreen& shown(const TextScreen& screen) const { return overlay != nullptr ? *overlay : screen; }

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
  if (!gAtexitInstalled.exchange(true)) std::atexit(restoreAtExit);

  if (t.outputTty) {
    t.querySize();
    gLastRow = 0;
    gExitFrameIndex = -1;
    gAnsiActive = 1;
    t.writeAll("\x1b[H\x1b[2J");
  }
}

Terminal::~Terminal() {
  restore();
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    ::sigaction(kFatalSignals[i], &gOldActions[i], nullptr);
  }
  ::sigaction(SIGWINCH, &gOldWinch, nullptr);
  ::sigaction(SIGTSTP, &gOldStop, nullptr);
}

void Terminal::update(const TextScreen& screen) {
  Impl& t = *impl_;
  if (!t.outputTty || t.restored) return;
  const TextScreen& s = t.shown(screen);
  if (t.haveLast && t.lastSource == &s && t.lastVersion == s.version() && !gResized) return;
  if (++t.sinceCheck < t.checkEvery) return;
  t.sinceCheck = 0;
  const auto now = SteadyClock::now();
  const auto gap = now - t.lastCheck;
  t.lastCheck = now;
  if (gap < kDenseGap) {
    t.checkEvery = std::min(t.checkEvery * 2, kMaxCheckEvery);
  } else if (gap > kSparseGap) {
    t.checkEvery = std::max(t.checkEvery / 2, 1U);
  }
  if (now - t.lastRender >= kFrameInterval) t.render(s);
}

void Terminal::flush(const TextScreen& screen) {
  Impl& t = *impl_;
  if (t.restored || t.outputFailed) return;
  const TextScreen& s = t.shown(screen);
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
  if (t.inputClosed) return;
  if (timeoutMs == 0) {
    const auto now = SteadyClock::now();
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
  if (!t.readSome(out)) return;
  // An ESC may begin a sequence whose rest is still on its way.
  while (t.decoder.pending()) {
    pollfd more{STDIN_FILENO, POLLIN, 0};
    const int n = ::poll(&more, 1, kEscapeSilenceMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t.decoder.flushPending(out);
      return;
    }
    if (!t.readSome(out)) return;
  }
}

bool Terminal::closed() const { return impl_->inputClosed; }

void Terminal::setOverlay(const TextScreen* overlay) {
  Impl& t = *impl_;
  t.overlay = overlay;
  t.haveLast = false;
  if (overlay != nullptr && t.outputTty) t.render(*overlay);
}

bool Terminal::outputIsTty() const { return impl_->outputTty; }

void Terminal::restore() {
  impl_->restored = true;
  restoreTerminalState();
}

void Terminal::onSignal(std::function<void()> hook) {
  gHookReady = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gSignalHook = std::move(hook);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gHookReady = gSignalHook ? 1 : 0;
}

void SleepClock::sleepMicroseconds(long long us) {
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

}  // namespace ofdm
