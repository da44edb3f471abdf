# The texture cache's upload thread, decode pass and lock counting on lavapipe
# with validation, checked against the CPU texel reference of tests/support.
kesvara_test(prism_texture_upload_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_upload_test.cpp
    LIBS prism_texture_cache prism_shader_library rhi_test_support
    INCLUDES ${CMAKE_CURRENT_LIST_DIR})

# Producers, a render-like thread and a frame thread on one cache.
kesvara_test(prism_texture_upload_threaded_tests THREADED
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_upload_threaded_test.cpp
    LIBS prism_texture_cache prism_shader_library rhi_test_support
    INCLUDES ${CMAKE_CURRENT_LIST_DIR})

# A steady frame of the cache's readers must not allocate: counted by a
# replaced global operator new, so this runs as a binary of its own.
kesvara_test(prism_texture_cache_allocation_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_cache_allocation_test.cpp
    LIBS test_support_allocation_counter prism_texture_cache prism_shader_library rhi_test_support
    INCLUDES ${CMAKE_CURRENT_LIST_DIR})
