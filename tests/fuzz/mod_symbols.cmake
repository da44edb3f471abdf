kesvara_fuzzer(fuzz_mod_symbols SOURCES ${CMAKE_CURRENT_LIST_DIR}/mod_symbols_fuzz.cpp LIBS recompiler recompiler_live)
