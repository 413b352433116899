# The formats are part of the pure base library; nothing else is needed.
add_executable(test_number_format test_number_format.cpp)
target_link_libraries(test_number_format PRIVATE ofdm_base GTest::gtest_main)
gtest_discover_tests(test_number_format)
