ofdm_test(test_acf_plot ${CMAKE_CURRENT_SOURCE_DIR}/test_acf_plot.cpp)
