kesvara_fuzzer(fuzz_pi_dma_checks SOURCES ${CMAKE_CURRENT_LIST_DIR}/pi_dma_checks_fuzz.cpp
               LIBS kesvara_dispatch runtime_core)
target_include_directories(fuzz_pi_dma_checks PRIVATE ${PROJECT_SOURCE_DIR}/src/dispatch)
