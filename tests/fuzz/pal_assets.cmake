kesvara_fuzzer(fuzz_pal_assets SOURCES ${CMAKE_CURRENT_LIST_DIR}/pal_assets_fuzz.cpp LIBS kesvara_drawing_base)
