# Speed of the timing kernels (ACF, symbol length search).
add_executable(ofdm-bench-timing ${CMAKE_CURRENT_LIST_DIR}/bench_timing.cpp)
target_link_libraries(ofdm-bench-timing PRIVATE ofdm_timing_kernels ofdm_synth_lib benchmark::benchmark)
