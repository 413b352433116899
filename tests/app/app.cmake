ofdm_test(test_app test_session.cpp test_quality_question.cpp test_numbers.cpp)
target_link_libraries(test_app PRIVATE ofdm_synth_lib)
