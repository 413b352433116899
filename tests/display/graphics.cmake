# Graphics layer: drawing, font, PNG export, terminal rendering. Needs only
# the display and base libraries.
add_executable(test_graphics
  ${CMAKE_CURRENT_SOURCE_DIR}/test_graphics_surface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/test_graphics_png.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/test_graphics_cells.cpp
)
target_link_libraries(test_graphics PRIVATE ofdm_display ofdm_base PNG::PNG GTest::gtest_main)
gtest_discover_tests(test_graphics WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
