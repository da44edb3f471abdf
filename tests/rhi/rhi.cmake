# Tests of the GPU interface. Pure functions run anywhere; the GPU tests run on
# Mesa's lavapipe with the validation layer, and fail on any validation message.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)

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
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${rhi_shader_dir}
        COMMAND ${CMAKE_COMMAND} -DGLSLANG=${GLSLANG_VALIDATOR} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/shaders/${file}.hlsl
                -DSTAGE=${stage} -DENTRY=${entry} -DNAME=${name} -DOUTPUT=${output}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/compile_shader.cmake
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shaders/${file}.hlsl ${CMAKE_CURRENT_SOURCE_DIR}/compile_shader.cmake
        COMMENT "Compiling shader ${file}.hlsl"
        VERBATIM)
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
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${rhi_shader_dir}
        COMMAND ${CMAKE_COMMAND} -DGLSLANG=${GLSLANG_VALIDATOR} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/shaders/${file}
                -DSTAGE=${stage} -DNAME=${name} -DOUTPUT=${output}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/compile_shader.cmake
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shaders/${file} ${CMAKE_CURRENT_SOURCE_DIR}/compile_shader.cmake
        COMMENT "Compiling shader ${file}"
        VERBATIM)
    list(APPEND rhi_shader_headers ${output})
endforeach()
add_custom_target(rhi_test_shaders DEPENDS ${rhi_shader_headers})

add_library(rhi_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/rhi_test_device.cpp)
target_include_directories(rhi_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${rhi_shader_dir})
target_link_libraries(rhi_test_support PUBLIC rhi GTest::gtest)
target_compile_options(rhi_test_support PUBLIC -Wno-missing-field-initializers)
add_dependencies(rhi_test_support rhi_test_shaders)

kesvara_test(rhi_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/rhi_tables_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rhi_builders_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rhi_device_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rhi_resources_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rhi_commands_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rhi_pipelines_test.cpp
    LIBS rhi_test_support rhi)

# Acceleration structures, ray-tracing pipelines, binding tables and tracing.
kesvara_test(rhi_raytracing_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rhi_raytracing_test.cpp
    LIBS rhi_test_support rhi)

# Steady-state recording and submission must not allocate: counted by a
# replaced global operator new, so this runs as a binary of its own.
kesvara_test(rhi_allocation_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rhi_allocation_test.cpp
    LIBS rhi_test_support rhi)

# Presentation to an SDL window on an Xvfb display that the test starts.
find_package(SDL2 CONFIG REQUIRED)
kesvara_test(rhi_swap_chain_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rhi_swap_chain_test.cpp
    LIBS rhi_test_support rhi SDL2::SDL2)

# Resource creation and submission from several threads at once.
kesvara_test(rhi_threaded_tests THREADED
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rhi_threaded_test.cpp
    LIBS rhi_test_support rhi)
