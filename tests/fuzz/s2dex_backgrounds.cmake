kesvara_fuzzer(fuzz_s2dex_backgrounds SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2dex_backgrounds_fuzz.cpp
               LIBS prism_interpreter prism_state guest PkgConfig::XXHASH)
target_include_directories(fuzz_s2dex_backgrounds PRIVATE ${PROJECT_SOURCE_DIR}/tests)
