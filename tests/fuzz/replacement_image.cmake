kesvara_fuzzer(fuzz_replacement_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/replacement_image_fuzz.cpp LIBS prism_texture_cache PkgConfig::STB)
target_include_directories(fuzz_replacement_image PRIVATE ${PROJECT_SOURCE_DIR}/prism/texture_cache)
