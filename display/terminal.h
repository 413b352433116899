// The real terminal: raw mode with termios, ANSI colours, changed-cell
// output throttled to a frame rate, and the key source reading standard
// input. The only file pair that knows about termios and escape codes.
// Restores the terminal on every way out, signals included.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/console.h"
#include "display/keyboard.h"

namespace ofdm {

// Turns the bytes of standard input into keys. An escape sequence of an
// arrow, editing or function key becomes one key (xterm, VT220 and Linux
// console forms); unknown sequences are dropped whole. '\r' and '\n' give
// kKeyEnter ("\r\n" only one), 127 and 8 give kKeyBackspace. UTF-8 letters
// up to U+00FF give their Latin-1 code, others are dropped. A lone ESC stays
// pending until the caller, after a short silence, calls flushPending().
class KeyDecoder {
 public:
  void feed(unsigned char byte, std::deque<int>& out);
  // True while an escape sequence or UTF-8 character is incomplete.
  bool pending() const;
  // The input fell silent: a lone ESC becomes kKeyEscape, an incomplete
  // sequence is dropped.
  void flushPending(std::deque<int>& out);

 private:
  enum class State { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };
  void finishCsi(unsigned char final, std::deque<int>& out);
  State state_ = State::Ground;
  std::string params_;      // parameter bytes of a CSI sequence
  char32_t utf8Value_ = 0;  // code point being assembled
  int utf8Remaining_ = 0;   // continuation bytes still expected
  bool lastWasCr_ = false;
};

// SGR parameters of a palette colour (0..15, Default) as foreground
// (30-37, 90-97, 39) or background (40-47, 100-107, 49).
int ansiForeground(Colour c);
int ansiBackground(Colour c);

// One frame as escape codes: every cell of `next` inside columns x rows
// that differs from `prev` (all of them, after clearing the terminal, when
// prev is null), then the cursor at next's cursor (clipped) and shown. The
// cursor is hidden while the cells are drawn. Empty when nothing changed.
std::string composeFrame(const TextScreen* prev, const TextScreen& next, int columns, int rows);

// The way out of a drawn screen: every row inside columns x rows written
// again with the same characters in the terminal's default colours (so the
// shell that follows does not inherit the blue cells), the cursor shown and
// placed at the start of the row below the last non-empty one.
std::string composeExitFrame(const TextScreen& screen, int columns, int rows);

// The whole frame of a terminal smaller than 80 by 25: one line saying what
// the analyser needs and what the terminal has, cut to its width.
std::string composeTooSmallFrame(int columns, int rows);

// Plain output for a standard output that is no terminal: each call gives
// the rows that are new or changed since the previous call, as text lines
// with trailing blanks removed. A cleared screen starts over; rows scrolled
// out keep their place in the log. Blank rows are not written.
class PlainDumper {
 public:
  std::string dump(const TextScreen& screen);

 private:
  std::vector<std::string> shown_ = std::vector<std::string>(TextScreen::kRows);
  unsigned long long clearCount_ = 0;
  unsigned long long scrollCount_ = 0;
};

// Standard input and output as console. Output on a tty: the terminal is
// cleared once at the start (no alternate screen, so the last screen stays
// at the end), update() draws the changed cells at most about 60 times a
// second, flush() at once. A terminal smaller than 80 by 25 shows one line
// saying so instead, and the screen is drawn whole when a resize makes it
// fit. Output that is no tty is
// written as plain lines by flush() only (PlainDumper). Only one Terminal
// may exist at a time.
class Terminal : public ScreenBackend, public KeySource {
 public:
  // Enters raw mode when standard input is a tty; output is ANSI when
  // standard output is a tty, plain otherwise.
  Terminal();
  ~Terminal() override;  // restores the terminal
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Drawing throws RuntimeError(101) when standard output cannot be written.
  void update(const TextScreen& screen) override;
  void flush(const TextScreen& screen) override;
  // On a tty as flush(); plain output writes the typed line once, whole, at
  // the next flush.
  void echo(const TextScreen& screen) override;
  // Reads what standard input holds (waits up to timeoutMs for it, -1: no
  // limit). End of input or a read error closes the source.
  void poll(std::deque<int>& out, int timeoutMs) override;
  bool closed() const override;

  // Shows `overlay` instead of the console's screen until cleared (the
  // terminal presenter of the graphics uses this). nullptr: back to normal.
  // Each switch redraws the whole terminal; update() and flush() then draw
  // the overlay, whatever screen they are given.
  void setOverlay(const TextScreen* overlay);

  bool outputIsTty() const;
  // Restore the terminal now (idempotent); used by the fatal path. Draws the
  // last frame's text again in the default colours (composeExitFrame), shows
  // the cursor, puts it below the last non-empty row with a line break, and
  // leaves raw mode. Draws nothing the last frame did not hold: flush the
  // console before. Nothing is drawn after it.
  void restore();

  // `hook` runs on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE after the
  // terminal is restored and before the signal's default action ends the
  // program (removing work files). It runs inside the signal handler: keep
  // it to async-signal-safe calls such as unlink(), and keep what it
  // captures alive while a Terminal exists. Not run at a normal end. One
  // hook; a new one replaces it, an empty one removes it.
  static void onSignal(std::function<void()> hook);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Real clock for pause().
class SleepClock : public DelayClock {
 public:
  void sleepMicroseconds(long long us) override;
};

}  // namespace ofdm
