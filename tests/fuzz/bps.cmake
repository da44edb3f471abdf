kesvara_fuzzer(fuzz_bps SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bps.cpp LIBS runtime_core)
