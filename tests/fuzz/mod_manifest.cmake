kesvara_fuzzer(fuzz_mod_manifest SOURCES ${CMAKE_CURRENT_LIST_DIR}/mod_manifest_fuzz.cpp LIBS runtime_mods)
