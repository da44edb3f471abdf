kesvara_fuzzer(fuzz_pal_drawing SOURCES ${CMAKE_CURRENT_LIST_DIR}/pal_drawing_fuzz.cpp LIBS kesvara_drawing base)
