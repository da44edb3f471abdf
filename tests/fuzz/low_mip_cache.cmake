kesvara_fuzzer(fuzz_low_mip_cache SOURCES ${CMAKE_CURRENT_LIST_DIR}/low_mip_cache_fuzz.cpp LIBS prism_texture_cache)
target_include_directories(fuzz_low_mip_cache PRIVATE ${PROJECT_SOURCE_DIR}/prism/texture_cache)
