kesvara_fuzzer(fuzz_tmem_loads SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmem_loads_fuzz.cpp
               LIBS prism_state guest PkgConfig::XXHASH)
target_include_directories(fuzz_tmem_loads PRIVATE ${PROJECT_SOURCE_DIR}/tests)
