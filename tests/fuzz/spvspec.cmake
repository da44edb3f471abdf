# SPIR-V module parser and specialiser over arbitrary words.
kesvara_fuzzer(fuzz_spvspec
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/spvspec_fuzz.cpp
    LIBS spvspec)
