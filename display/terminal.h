// The real terminal: raw mode with termios, frames written throttled to a
// frame rate, graphic screens written as the presenter composed them,
// queries and their replies, and the key source reading standard input.
// The only file pair that knows termios or writes to the terminal; the
// escape codes are composed in terminal_frame and terminal_graphics.
// Restores the terminal on every way out, signals included.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "display/console.h"
#include "display/key_decoder.h"
#include "display/keyboard.h"
#include "display/terminal_frame.h"

namespace ofdm {

// Standard input and output as console. Output on a tty: the terminal is
// cleared once at the start (no alternate screen, so the last screen stays
// at the end), update() draws the changed cells at most about 60 times a
// second, flush() at once. A terminal smaller than 80 by 25 is asked to grow
// (and asked back to its size on the way out where it did); one row short,
// the screen is shown without a row that is blank at the time
// (firstShownRow); smaller than 80 by 24, one line says so instead, and the
// screen is drawn whole when a resize makes it fit. Output that is no tty is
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

  // The terminal's own size: cells, and pixels where the kernel knows them
  // (0 otherwise).
  struct Size {
    int columns = TextScreen::kColumns;
    int rows = TextScreen::kRows;
    int pixelWidth = 0;
    int pixelHeight = 0;
  };
  Size size() const;

  // True when queries can be answered: both ends a terminal, raw mode on,
  // input open.
  bool canQuery() const;
  // Writes `request` and collects the terminal's replies until one makes
  // `last` true or timeoutMs passes (a terminal that never answers costs
  // that long once). Keys typed meanwhile are kept, in order, for poll().
  // Nothing is written, and nothing returned, when canQuery() is false.
  std::vector<TerminalReply> query(std::string_view request, bool (*last)(const TerminalReply&), int timeoutMs);

  // A graphic screen takes the terminal: from beginGraphic() to endGraphic()
  // the console's screens are not drawn (the console keeps its model), and
  // drawGraphic() writes the presenter's bytes as they are. `cleanup` takes
  // the graphic off the terminal (deleting placed images); it is written at
  // endGraphic() and on every way out while the graphic is up. endGraphic()
  // clears the terminal, and the next flush draws the console's screen
  // whole, exactly as it was left. `redraw` (when given) draws the graphic
  // screen whole at the terminal's size now; it runs in poll() after a
  // resize and after the program is resumed (SIGCONT), when whatever the
  // shell wrote meanwhile is on the terminal.
  void beginGraphic(std::string_view cleanup, std::function<void()> redraw = {});
  void drawGraphic(std::string_view bytes);
  // Output that is no terminal: the graphic screen's cells go to the plain
  // log, as a text screen would.
  void logGraphic(const TextScreen& cells);
  void endGraphic();

  bool outputIsTty() const;
  // Restore the terminal now (idempotent); used by the fatal path. Draws the
  // last frame's text again in the default colours (composeExitFrame), shows
  // the cursor, puts it below the last non-empty row with a line break, and
  // leaves raw mode. Draws nothing the last frame did not hold: flush the
  // console before. Nothing is drawn after it. While a graphic screen is up
  // it is taken off and the terminal left blank: the console's screen under
  // it was not on the terminal at the end.
  void restore();

  // `hook(context)` runs on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE
  // after the terminal is restored and before the signal's default action
  // ends the program (removing work files). SIGINT, SIGTERM, SIGHUP and
  // SIGQUIT also write kInterruptedLine on a line of its own below the last
  // screen, so the shell prompt does not follow a screen that reads as if
  // the program were still working. It runs inside the signal
  // handler: keep it to async-signal-safe calls such as unlink(), and keep
  // `context` alive while a Terminal exists. Not run at a normal end. One
  // hook; a new one replaces it, nullptr removes it.
  using SignalHook = void (*)(void* context);
  static void onSignal(SignalHook hook, void* context);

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
