// Test support: a console driven by a key script, with no terminal behind
// it, and whole-screen comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stage/analyser.h"
#include "display/console.h"
#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "input/work_file.h"

namespace ofdm::test {

struct ScriptedDialogue {
  ScriptedKeys keys;
  Keyboard keyboard;
  Console console{keyboard, nullptr, nullptr};
  GraphicsSurface graphics{nullptr};
  ListingFile listing;
  std::unique_ptr<AnalysisState> state = std::make_unique<AnalysisState>();
  Analyser analyser{*state, console, graphics, listing};

  ScriptedDialogue() { keyboard.addSource(&keys); }

  // Keys that come only when the program waits for them, one per wait: a
  // key typed ahead would interrupt a computation that polls the keyboard.
  ScriptedDialogue& answer(const std::string& keys) {
    for (char c : keys) this->keys.afterPolls(kNever).type(std::string(1, c));
    return *this;
  }
  static constexpr long kNever = 1'000'000'000'000L;

  std::string row(int r) const { return console.screen().rowTrimmed(r); }

  // The whole screen, for failure messages.
  std::string dump() const {
    std::string out;
    for (int r = 1; r <= TextScreen::kRows; ++r) out += std::to_string(r) + "|" + row(r) + "\n";
    return out;
  }

  // Rows 1..25 against `expected` (row 1 first); rows beyond it must be empty.
  void expectScreen(const std::vector<std::string>& expected) const {
    for (int r = 1; r <= TextScreen::kRows; ++r) {
      const std::string want = r <= static_cast<int>(expected.size()) ? expected[static_cast<std::size_t>(r - 1)] : "";
      EXPECT_EQ(row(r), want) << "row " << r;
    }
  }
};

// Answers each wait for a key with the next key of a script, and keeps the
// text screen as that wait found it (and whether a graphic screen was up), so
// a test can read every screen of a whole dialogue afterwards. Polls during
// a computation find nothing. At the end of the script the source is closed.
class RecordingKeys : public KeySource {
 public:
  struct Wait {
    std::vector<std::string> rows;  // rows 1..25, trailing blanks trimmed
    bool graphics = false;          // a graphic screen was shown
    // Where the stack stood when the program asked for this key: the same
    // question asked from the same loop finds it at the same address.
    std::uintptr_t stackAt = 0;
    std::string text() const {
      std::string out;
      for (const std::string& r : rows) out += r + "\n";
      return out;
    }
  };

  RecordingKeys(const Console& console, const GraphicsSurface& graphics) : console_(console), graphics_(graphics) {}
  void script(const std::string& keys) { keys_ += keys; }

  void poll(std::deque<int>& out, int timeoutMs) override {
    if (timeoutMs == 0 || next_ >= keys_.size()) return;
    Wait w;
    for (int r = 1; r <= TextScreen::kRows; ++r) w.rows.push_back(console_.screen().rowTrimmed(r));
    w.graphics = graphics_.active();
    w.stackAt = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    waits.push_back(std::move(w));
    const char c = keys_[next_++];
    out.push_back(c == '\n' ? kKeyEnter : static_cast<unsigned char>(c));
  }
  bool closed() const override { return next_ >= keys_.size(); }

  std::vector<Wait> waits;

 private:
  const Console& console_;
  const GraphicsSurface& graphics_;
  std::string keys_;
  std::size_t next_ = 0;
};

}  // namespace ofdm::test
