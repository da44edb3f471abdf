kesvara_fuzzer(fuzz_display_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_list_fuzz.cpp
               LIBS prism_interpreter prism_state guest PkgConfig::XXHASH)
target_include_directories(fuzz_display_list PRIVATE ${PROJECT_SOURCE_DIR}/tests)
