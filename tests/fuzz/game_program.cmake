kesvara_fuzzer(fuzz_game_program SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_program_fuzz.cpp LIBS recompiler_gamegen)
