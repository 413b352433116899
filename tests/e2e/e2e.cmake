foreach(case introduction function-key recording signal interrupt suspend)
  add_test(NAME e2e_terminal_${case}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/terminal_session.sh ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(e2e_terminal_${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
