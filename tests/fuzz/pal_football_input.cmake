kesvara_fuzzer(fuzz_pal_football_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/pal_football_input_fuzz.cpp
               LIBS kesvara_hooks kesvara_patches kesvara_dispatch kesvara_platform runtime_core)
target_include_directories(fuzz_pal_football_input PRIVATE ${PROJECT_SOURCE_DIR}/tests)
