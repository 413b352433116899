# Timing kernels on synthesized and constructed signals, and the timing
# stages through the real console with scripted keys.
ofdm_test(test_timing
  test_timing_signals.cpp
  test_acf.cpp
  test_acf_grading.cpp
  test_baud_search.cpp
  test_baud_decision.cpp
)
target_link_libraries(test_timing PRIVATE ofdm_synth_lib)
