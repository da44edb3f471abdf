# The texture packs' zip reader over arbitrary bytes, every entry loaded.
kesvara_fuzzer(fuzz_pack_zip SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_zip_fuzz.cpp LIBS prism_pack)
target_include_directories(fuzz_pack_zip PRIVATE ${PROJECT_SOURCE_DIR}/prism/pack)
