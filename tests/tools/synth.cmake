# Tests of the recording generator. Linked against the generator alone, so they
# build whatever state the analyser libraries are in; the executable is a
# dependency because one test runs it.
add_executable(test_synth
  ${CMAKE_CURRENT_LIST_DIR}/test_synth_signal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_synth_files.cpp
)
target_link_libraries(test_synth PRIVATE ofdm_synth_lib nlohmann_json::nlohmann_json
  GTest::gtest_main)
add_dependencies(test_synth ofdm-synth)
gtest_discover_tests(test_synth WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES ENVIRONMENT "OFDM_BUILD_DIR=${CMAKE_BINARY_DIR}")
