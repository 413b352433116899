set(GRAPHICS_SOURCES
  graphics_surface.cpp
  font.cpp
  png_export.cpp
  presenter_window.cpp
  presenter_terminal.cpp
)
