// The real terminal: raw mode with termios, ANSI colours, changed-cell
// output throttled to a frame rate, and the key source reading standard
// input. The only file pair that knows about termios and escape codes.
// Restores the terminal on every way out, signals included.
#pragma once

#include <memory>

#include "display/console.h"
#include "display/keyboard.h"

namespace ofdm {

class Terminal : public ScreenBackend, public KeySource {
 public:
  // Enters raw mode when standard input is a tty; output is ANSI when
  // standard output is a tty, plain otherwise.
  Terminal();
  ~Terminal() override;  // restores the terminal
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void update(const TextScreen& screen) override;
  void flush(const TextScreen& screen) override;
  void poll(std::deque<int>& out, int timeoutMs) override;
  bool closed() const override;

  // Shows `overlay` instead of the console's screen until cleared (the
  // terminal presenter of the graphics uses this). nullptr: back to normal.
  void setOverlay(const TextScreen* overlay);

  bool outputIsTty() const;
  // Restore the terminal now (idempotent); used by the fatal path.
  void restore();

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
