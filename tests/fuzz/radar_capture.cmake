kesvara_fuzzer(fuzz_radar_capture SOURCES ${CMAKE_CURRENT_LIST_DIR}/radar_capture_fuzz.cpp
               LIBS kesvara_tracking kesvara_tracking_bridges)
target_include_directories(fuzz_radar_capture PRIVATE ${PROJECT_SOURCE_DIR}/tests)
