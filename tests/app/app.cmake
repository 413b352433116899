ofdm_test(test_app test_session.cpp)
target_link_libraries(test_app PRIVATE ofdm_synth_lib)
