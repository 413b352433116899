# ofdm-synth: the recording generator as a library (tests call it in-process)
# and its thin executable.
add_library(ofdm_synth_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/synth.cpp)
target_link_libraries(ofdm_synth_lib PUBLIC ofdm_base PRIVATE nlohmann_json::nlohmann_json)

add_executable(ofdm-synth ${CMAKE_CURRENT_LIST_DIR}/ofdm_synth_main.cpp)
target_link_libraries(ofdm-synth PRIVATE ofdm_synth_lib)
