// The console operations the stages use: the text screen, colours, text and
// number output, line input of numbers, key polling and reading, pauses and
// the wait for ENTER. Output goes to the screen model; a backend (terminal)
// shows it, throttled, and is always brought up to date before a wait.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/numbers.h"
#include "display/keyboard.h"
#include "display/text_screen.h"

namespace ofdm {

// Shows the screen model somewhere (a terminal, plain output, nothing).
class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  // Called often; the backend decides whether enough time has passed.
  virtual void update(const TextScreen& screen) = 0;
  // Must show the screen now (before any wait for input, and at the end).
  virtual void flush(const TextScreen& screen) = 0;
  // Shows a character just echoed in line input, before the wait for the
  // next key of the same line. A backend that logs lines may leave it to the
  // next flush().
  virtual void echo(const TextScreen& screen) { flush(screen); }
};

// Clock of pause(); tests replace it so that nothing sleeps.
class DelayClock {
 public:
  virtual ~DelayClock() = default;
  virtual void sleepMicroseconds(long long us) = 0;
};

class Console {
 public:
  // backend and clock may be null (tests): no output, pauses return at once.
  Console(Keyboard& keyboard, ScreenBackend* backend, DelayClock* clock);

  void clearScreen();
  void moveCursor(int column, int row);
  void setTextMode(int mode);  // 3: 80 by 25 colour; clears the screen
  void setTextColour(int colour);
  void setBackground(int colour);

  void write(std::string_view text);
  void writeLine(std::string_view text = {});
  void writeInt(long long value, int width);
  void writeReal(Ext value, int width, int decimals);

  // One number from typed lines (echoed; Backspace edits). Blanks and empty
  // lines before it are skipped; the token up to the next blank or the line
  // end must form a number of the asked form as a whole; the rest of the line
  // is dropped. readInt also refuses values beyond the signed 16-bit range.
  // nullopt: refused.
  std::optional<int> readInt();
  std::optional<Real> readReal();

  bool keyWaiting();
  // One key as the answer to a question, not echoed. An ENTER typed with it
  // in one go ("y" and ENTER by habit) goes with it.
  int readKey();
  // Blocks until a key is waiting and leaves it unread ("press any key for
  // exit" screens). Throws RuntimeError(100) when no key can come any more.
  void waitForKey();
  void pause(int units);  // one unit = 1 us
  void waitForEnter();    // reads and drops one line, no echo

  // Brings the backend up to date now and runs the refresh hook.
  void flush();
  // Run before every wait and on every pause (the graphics presenter hooks
  // in here so a plot grows point by point).
  void setRefreshHook(std::function<void()> hook);

  TextScreen& screen();
  const TextScreen& screen() const;

 private:
  std::string readLineEchoed();
  void changed();
  Keyboard& keyboard_;
  ScreenBackend* backend_;
  DelayClock* clock_;
  TextScreen screen_;
  std::function<void()> refreshHook_;
  // keyWaiting() tells the backend of a screen that has not changed since
  // it last did only every kIdleUpdateEvery calls: enough for the throttled
  // backend to draw its last frame, and a search loop that asks a million
  // times does not pay a call each time.
  static constexpr unsigned kIdleUpdateEvery = 64;  // calls
  unsigned long long updatedVersion_ = ~0ULL;
  unsigned idleCalls_ = 0;
};

// In the header, as Keyboard::keyWaiting: called before every block of a
// search.
inline bool Console::keyWaiting() {
  if (screen_.version() != updatedVersion_ || ++idleCalls_ >= kIdleUpdateEvery) {
    updatedVersion_ = screen_.version();
    idleCalls_ = 0;
    changed();
  }
  return keyboard_.keyWaiting();
}

}  // namespace ofdm
