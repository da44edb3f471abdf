kesvara_fuzzer(fuzz_pal_menu_screens SOURCES ${CMAKE_CURRENT_LIST_DIR}/pal_menu_screens_fuzz.cpp LIBS kesvara_drawing kesvara_menus base)
