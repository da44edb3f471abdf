kesvara_fuzzer(fuzz_prompt_texts SOURCES ${CMAKE_CURRENT_LIST_DIR}/prompt_texts_fuzz.cpp
               LIBS kesvara_prompts base)
target_include_directories(fuzz_prompt_texts PRIVATE ${PROJECT_SOURCE_DIR}/tests
                           ${PROJECT_SOURCE_DIR}/tests/src/prompts ${PROJECT_SOURCE_DIR}/src/prompts)
