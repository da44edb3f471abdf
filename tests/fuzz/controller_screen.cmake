kesvara_fuzzer(fuzz_controller_screen SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_screen_fuzz.cpp LIBS kesvara_drawing base)
