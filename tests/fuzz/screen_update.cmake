kesvara_fuzzer(fuzz_screen_update SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_update_fuzz.cpp
               LIBS prism_state guest)
