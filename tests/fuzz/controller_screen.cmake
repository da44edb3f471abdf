kesvara_fuzzer(fuzz_controller_screen SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_screen_fuzz.cpp
               LIBS kesvara_hooks kesvara_dispatch kesvara_platform kesvara_menus kesvara_storage runtime_core guest)
target_include_directories(fuzz_controller_screen PRIVATE ${PROJECT_SOURCE_DIR}/tests)
