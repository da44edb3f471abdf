kesvara_fuzzer(fuzz_task_bank SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_bank_fuzz.cpp
               LIBS kesvara_tracking)
target_include_directories(fuzz_task_bank PRIVATE ${PROJECT_SOURCE_DIR}/tests)
