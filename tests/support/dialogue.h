// Test support: a console driven by a key script, with no terminal behind
// it, and whole-screen comparison.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/analyser.h"
#include "display/console.h"
#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "input/listing_file.h"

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

}  // namespace ofdm::test
