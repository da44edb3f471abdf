# The texture-memory decode, framebuffer and RSP programs, checked against the
# CPU references of tests/support and the tests' own maths.
kesvara_test(prism_fb_rsp_shader_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/texture_decode_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/framebuffer_passes_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rsp_passes_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/framebuffer_reference_test.cpp
    LIBS rhi_test_support prism_shaders
    INCLUDES ${CMAKE_CURRENT_LIST_DIR})
