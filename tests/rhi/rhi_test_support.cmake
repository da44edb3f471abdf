# The render interface's shared test device (rhi_test_support) and the shaders
# it carries, defined by the tests and, in trees without them, by the
# benchmarks that open their device through it.
# Test shaders go through the project's shader rule (cmake/shaders.cmake) into
# headers of 32-bit words.
set(rhi_shader_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
set(rhi_shader_headers)
foreach(shader
        "fill_cs comp CSMain FillCS"
        "texel_copy_cs comp CSMain TexelCopyCS"
        "triangle_vs vert VSMain TriangleVS"
        "triangle_ps frag PSMain TrianglePS")
    separate_arguments(parts UNIX_COMMAND "${shader}")
    list(GET parts 0 file)
    list(GET parts 1 stage)
    list(GET parts 2 entry)
    list(GET parts 3 name)
    set(output ${rhi_shader_dir}/${file}.spv.h)
    kesvara_shader_words(${output} NAME ${name} SOURCE ${CMAKE_CURRENT_LIST_DIR}/shaders/${file}.hlsl STAGE ${stage} ENTRY ${entry})
    list(APPEND rhi_shader_headers ${output})
endforeach()
# Ray-tracing stages are written in GLSL: glslang's HLSL front end has no
# acceleration-structure type.
foreach(shader
        "trace_rg.rgen rgen TraceRG"
        "trace_ms.rmiss rmiss TraceMS"
        "trace_ch.rchit rchit TraceCH")
    separate_arguments(parts UNIX_COMMAND "${shader}")
    list(GET parts 0 file)
    list(GET parts 1 stage)
    list(GET parts 2 name)
    get_filename_component(base ${file} NAME_WE)
    set(output ${rhi_shader_dir}/${base}.spv.h)
    kesvara_shader_words(${output} NAME ${name} SOURCE ${CMAKE_CURRENT_LIST_DIR}/shaders/${file} STAGE ${stage} TARGET_ENV vulkan1.2)
    list(APPEND rhi_shader_headers ${output})
endforeach()
add_custom_target(rhi_test_shaders DEPENDS ${rhi_shader_headers})

add_library(rhi_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/rhi_test_device.cpp)
target_include_directories(rhi_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${rhi_shader_dir})
# The GPU tests reach the Vulkan objects behind the interface (handles, layouts,
# the device's queues), so they see the library's private headers.
target_link_libraries(rhi_test_support PUBLIC rhi rhi_vulkan_internals GTest::gtest)
target_compile_options(rhi_test_support PUBLIC -Wno-missing-field-initializers)
add_dependencies(rhi_test_support rhi_test_shaders)
