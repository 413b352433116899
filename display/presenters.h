// Presenters of the graphics surface: an SDL2 window when a display is
// there, else a rendering in the terminal; none in tests.
#pragma once

#include <memory>

#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "display/text_screen.h"

namespace ofdm {

class Terminal;

// Window presenter. Keys typed into the window go to `keyboard`; closing the
// window acts as ENTER; a hidden window counts as a closed key source.
// Returns nullptr when SDL2 is not built in, no display is named (DISPLAY,
// WAYLAND_DISPLAY), or SDL can reach it only through a driver whose windows
// nobody sees (offscreen, dummy), as with a stale DISPLAY. Should the window
// not be shown at its first frame, `fallback` (when given) shows every
// display from then on.
std::unique_ptr<Presenter> makeWindowPresenter(Keyboard& keyboard, std::unique_ptr<Presenter> fallback = nullptr);

// Draws the framebuffer into the terminal's cells (texts at their cells),
// shown through the terminal's overlay until hide().
std::unique_ptr<Presenter> makeTerminalPresenter(Terminal& terminal);

// The terminal rendering as a pure function: each of the 80 by 25 cells
// covers 8 by 19.2 pixels and shows a braille character whose 2 by 4 dots
// mark the sub-areas holding any non-background pixel, in the cell's most
// frequent colour, on palette entry 0 mapped to the nearest of the 16
// colours. The labels are written into their cells instead of their glyph
// pixels.
TextScreen renderToCells(const Framebuffer& fb, const std::array<Rgb, 16>& palette,
                         const std::vector<TextLabel>& labels);

// The presenter for this run: the window when a real display is there,
// else the terminal rendering (also when the window cannot be shown).
std::unique_ptr<Presenter> makeBestPresenter(Keyboard& keyboard, Terminal& terminal);

}  // namespace ofdm
