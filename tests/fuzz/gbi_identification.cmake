kesvara_fuzzer(fuzz_gbi_identification SOURCES ${CMAKE_CURRENT_LIST_DIR}/gbi_identification_fuzz.cpp
               LIBS prism_interpreter guest PkgConfig::XXHASH)
