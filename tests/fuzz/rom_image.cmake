kesvara_fuzzer(fuzz_rom_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/rom_image_fuzz.cpp LIBS kesvara_storage)
target_include_directories(fuzz_rom_image PRIVATE ${PROJECT_SOURCE_DIR}/src/storage)
