kesvara_fuzzer(fuzz_pc_settings_save SOURCES ${CMAKE_CURRENT_LIST_DIR}/pc_settings_save_fuzz.cpp LIBS kesvara_menus)
