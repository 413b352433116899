// The console operations of the stages over the screen model, the keyboard,
// a backend that shows the screen and a delay clock. Knows nothing of
// terminals: output only changes the model and tells the backend.
#include "display/console.h"

#include <cfloat>
#include <cmath>

#include "core/number_format.h"

namespace ofdm {

namespace {

constexpr std::size_t kMaxLineLength = 127;  // characters of one typed line
constexpr int kPaletteMask = 0x0F;           // 16 colours

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The token of a typed line: the run after the leading blanks up to the next
// blank or the line end. Empty when the line holds only blanks.
std::string_view firstToken(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !isBlank(line[end])) ++end;
  return line.substr(start, end - start);
}

Colour paletteColour(int colour) { return static_cast<Colour>(colour & kPaletteMask); }

}  // namespace

Console::Console(Keyboard& keyboard, ScreenBackend* backend, DelayClock* clock)
    : keyboard_(keyboard), backend_(backend), clock_(clock) {}

void Console::changed() {
  if (backend_ != nullptr) backend_->update(screen_);
}

void Console::clearScreen() {
  screen_.clear();
  changed();
}

void Console::moveCursor(int column, int row) {
  screen_.moveCursor(column, row);
  changed();
}

void Console::setTextMode(int /*mode*/) {
  // Only 80 by 25 colour text exists here; the colours stay as they are.
  clearScreen();
}

void Console::setTextColour(int colour) { screen_.setForeground(paletteColour(colour)); }
void Console::setBackground(int colour) { screen_.setBackground(paletteColour(colour)); }

void Console::write(std::string_view text) {
  screen_.write(text);
  changed();
}

void Console::writeLine(std::string_view text) {
  screen_.write(text);
  screen_.write("\n");
  changed();
}

void Console::writeInt(long long value, int width) { write(formatInt(value, width)); }

void Console::writeReal(Ext value, int width, int decimals) { write(formatFixed(value, width, decimals)); }

std::string Console::readLineEchoed() {
  std::string line;
  bool firstKey = true;
  for (;;) {
    if (firstKey) {
      flush();
      firstKey = false;
    } else {
      if (backend_ != nullptr) backend_->echo(screen_);
      if (refreshHook_) refreshHook_();
    }
    const int key = keyboard_.readKey();
    if (key == kKeyEnter || key == '\n') {
      write("\n");
      return line;
    }
    if (key == kKeyBackspace) {
      if (line.empty()) continue;
      line.pop_back();
      // Step back over the echoed character, also across a wrapped row end.
      int column = screen_.cursorColumn() - 1;
      int row = screen_.cursorRow();
      if (column < 1) {
        column = TextScreen::kColumns;
        row = row > 1 ? row - 1 : 1;
      }
      screen_.moveCursor(column, row);
      screen_.cell(column, row) = Cell{U' ', screen_.foreground(), screen_.background()};
      changed();
      continue;
    }
    // Editing and special keys other than Backspace and Enter do nothing.
    if (key >= kKeySpecial || key < ' ' || key == 0x7F) continue;
    if (line.size() >= kMaxLineLength) continue;
    const char c = static_cast<char>(key);
    line.push_back(c);
    write(std::string_view(&c, 1));
  }
}

std::optional<int> Console::readInt() {
  for (;;) {
    const std::string line = readLineEchoed();
    const std::string_view token = firstToken(line);
    if (token.empty()) continue;  // empty line: keep waiting on the next one
    const std::optional<long long> value = parseIntegerToken(token);
    if (!value || !fitsInt16(*value)) return std::nullopt;
    return static_cast<int>(*value);
  }
}

std::optional<Real> Console::readReal() {
  for (;;) {
    const std::string line = readLineEchoed();
    const std::string_view token = firstToken(line);
    if (token.empty()) continue;
    const std::optional<Ext> value = parseRealToken(token);
    // A value beyond the storage type cannot be kept: refused like a word.
    if (!value || std::fabs(*value) > static_cast<Ext>(DBL_MAX)) return std::nullopt;
    return static_cast<Real>(*value);
  }
}

int Console::readKey() {
  flush();
  return keyboard_.readAnswerKey();
}

void Console::waitForKey() {
  flush();
  keyboard_.waitForKey();
}

void Console::pause(int units) {
  // A long pause holds a text for the operator to read: it must be on the
  // screen before the wait, not at the next throttled update. The short
  // pauses of a growing curve leave the throttling to the backend.
  constexpr int kReadablePause = 100'000;  // us
  if (units >= kReadablePause) {
    flush();
  } else {
    if (refreshHook_) refreshHook_();
    changed();
  }
  if (clock_ != nullptr && units > 0) clock_->sleepMicroseconds(units);
}

void Console::waitForEnter() {
  flush();
  for (;;) {
    const int key = keyboard_.readKey();
    if (key == kKeyEnter || key == '\n') return;
  }
}

void Console::flush() {
  if (backend_ != nullptr) backend_->flush(screen_);
  if (refreshHook_) refreshHook_();
}

void Console::setRefreshHook(std::function<void()> hook) { refreshHook_ = std::move(hook); }

TextScreen& Console::screen() { return screen_; }
const TextScreen& Console::screen() const { return screen_; }

}  // namespace ofdm
