kesvara_fuzzer(fuzz_framebuffer_tracking SOURCES ${CMAKE_CURRENT_LIST_DIR}/framebuffer_tracking_fuzz.cpp
               LIBS prism_framebuffer_manager guest)
