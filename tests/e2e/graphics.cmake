# The window presenter under Xvfb: its pixels on screen against the
# framebuffer's PNG. Only with SDL2 in the build; skipped without Xvfb.
if(SDL2_FOUND)
  add_executable(window_presenter_check ${CMAKE_CURRENT_SOURCE_DIR}/window_presenter_check.cpp)
  target_link_libraries(window_presenter_check PRIVATE ofdm_display ofdm_base PNG::PNG)
  add_test(NAME e2e.window_presenter
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window_presenter.sh $<TARGET_FILE:window_presenter_check>)
  set_tests_properties(e2e.window_presenter PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
