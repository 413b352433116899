ofdm_test(test_report test_report.cpp)
target_link_libraries(test_report PRIVATE ofdm_report_lib ofdm_synth_lib)
add_dependencies(test_report ofdm-report)
