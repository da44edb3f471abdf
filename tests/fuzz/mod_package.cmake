kesvara_fuzzer(fuzz_mod_package SOURCES ${CMAKE_CURRENT_LIST_DIR}/mod_package_fuzz.cpp LIBS runtime_mods)
