// Presenters of the graphics surface: an SDL2 window when a display is
// there, else a rendering in the terminal; none in tests.
#pragma once

#include <memory>

#include "display/graphics_surface.h"
#include "display/keyboard.h"

namespace ofdm {

class Terminal;

// Window presenter. Keys typed into the window go to `keyboard`; closing the
// window acts as ENTER. Returns nullptr when SDL2 is not built in or no
// display can be opened.
std::unique_ptr<Presenter> makeWindowPresenter(Keyboard& keyboard);

// Draws the framebuffer into the terminal's cells (texts at their cells),
// shown through the terminal's overlay until hide().
std::unique_ptr<Presenter> makeTerminalPresenter(Terminal& terminal);

// The presenter for this run: the window when a display is there, else the
// terminal rendering.
std::unique_ptr<Presenter> makeBestPresenter(Keyboard& keyboard, Terminal& terminal);

}  // namespace ofdm
