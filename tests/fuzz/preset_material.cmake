kesvara_fuzzer(fuzz_preset_material SOURCES ${CMAKE_CURRENT_LIST_DIR}/preset_material_fuzz.cpp LIBS prism_preset)
