# Console layer: screen model, keyboard, console operations, terminal backend.
set(CONSOLE_SOURCES
  text_screen.cpp
  keyboard.cpp
  console.cpp
  terminal.cpp
)
