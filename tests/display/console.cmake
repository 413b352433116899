# The console layer needs only the display and base libraries.
add_executable(test_console test_console.cpp test_console_terminal.cpp)
target_link_libraries(test_console PRIVATE ofdm_display ofdm_base GTest::gtest_main)
gtest_discover_tests(test_console)
