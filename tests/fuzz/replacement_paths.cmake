kesvara_fuzzer(fuzz_replacement_paths SOURCES ${CMAKE_CURRENT_LIST_DIR}/replacement_paths_fuzz.cpp
               LIBS prism_texture_cache prism_pack)
target_include_directories(fuzz_replacement_paths PRIVATE ${PROJECT_SOURCE_DIR}/tests)
