// Presenters of the graphics surface: an SDL2 window when a display is
// there, else a rendering in the terminal; none in tests.
#pragma once

#include <memory>

#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "display/terminal_frame.h"
#include "display/text_screen.h"

namespace ofdm {

class Terminal;

// Window presenter. Keys typed into the window go to `keyboard`; closing the
// window acts as ENTER; a hidden window counts as a closed key source.
// Returns nullptr when SDL2 is not built in, no display is named (DISPLAY,
// WAYLAND_DISPLAY), or SDL can reach it only through a driver whose windows
// nobody sees (offscreen, dummy), as with a stale DISPLAY. Should the window
// not be shown at its first frame, `fallback` (when given) shows every
// display from then on. While the window shows a graphic screen, `terminal`
// (when given) shows one line saying so.
std::unique_ptr<Presenter> makeWindowPresenter(Keyboard& keyboard, std::unique_ptr<Presenter> fallback = nullptr,
                                               Terminal* terminal = nullptr);

// How the terminal presenter shows the framebuffer. Detect asks the
// terminal at the first display: kitty graphics where it answers the kitty
// query, sixel where its device attributes name sixel, cells otherwise.
enum class TerminalGraphicsMode { Detect, Sixel, Kitty, Cells };

// Shows the framebuffer in the terminal: as pixels (sixel or kitty, scaled
// to the terminal's cells where it reports their size), or drawn in the
// terminal's cells (braille dots, ASCII in a locale that is not UTF-8, the
// texts in their cells). The console's screen comes back whole after hide().
std::unique_ptr<Presenter> makeTerminalPresenter(Terminal& terminal,
                                                 TerminalGraphicsMode mode = TerminalGraphicsMode::Detect);

// Characters of the cell rendering.
enum class CellGlyphs { Braille, Ascii };

// The framebuffer in columns x rows cells: each cell covers 640 / columns by
// 480 / rows pixels and shows a braille character whose 2 by 4 dots mark
// the sub-areas holding any non-background pixel (with Ascii, a character
// of a similar shape), in the cell's most frequent colour, on palette entry
// 0 mapped to the nearest of the 16 colours. The labels are written into
// the cells at their place instead of their glyph pixels.
CellGrid renderToGrid(const Framebuffer& fb, const std::array<Rgb, 16>& palette, const std::vector<TextLabel>& labels,
                      int columns, int rows, CellGlyphs glyphs);

// renderToGrid in the 80 by 25 cells of a text screen, with braille.
TextScreen renderToCells(const Framebuffer& fb, const std::array<Rgb, 16>& palette,
                         const std::vector<TextLabel>& labels);

// True when the locale of the environment (LC_ALL, LC_CTYPE, LANG, the
// first one set) names UTF-8.
bool localeIsUtf8();

// The presenter named by OFDM_PRESENTER (window, sixel, kitty, braille),
// else the window when a real display is there, else the terminal
// presenter, which asks the terminal what it can show. A window that cannot
// be made or shown leaves the graphics to the terminal.
std::unique_ptr<Presenter> makeBestPresenter(Keyboard& keyboard, Terminal& terminal);

}  // namespace ofdm
