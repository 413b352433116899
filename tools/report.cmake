# ofdm-report: the analyser's stages without dialogue, as JSON Lines.
add_library(ofdm_report_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/report.cpp)
target_link_libraries(ofdm_report_lib PUBLIC ofdm nlohmann_json::nlohmann_json)

add_executable(ofdm-report ${CMAKE_CURRENT_LIST_DIR}/ofdm_report_main.cpp)
target_link_libraries(ofdm-report PRIVATE ofdm_report_lib)
