kesvara_fuzzer(fuzz_input_preferences SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_fuzz.cpp LIBS kesvara_storage)
