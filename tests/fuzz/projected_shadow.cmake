kesvara_fuzzer(fuzz_projected_shadow SOURCES ${CMAKE_CURRENT_LIST_DIR}/projected_shadow_fuzz.cpp
               LIBS kesvara_tracking)
target_include_directories(fuzz_projected_shadow PRIVATE ${PROJECT_SOURCE_DIR}/tests)
