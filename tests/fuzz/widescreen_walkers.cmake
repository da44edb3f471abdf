kesvara_fuzzer(fuzz_widescreen_walkers SOURCES ${CMAKE_CURRENT_LIST_DIR}/widescreen_walkers_fuzz.cpp
               LIBS kesvara_guest_span base)
target_include_directories(fuzz_widescreen_walkers PRIVATE ${PROJECT_SOURCE_DIR}/tests)
