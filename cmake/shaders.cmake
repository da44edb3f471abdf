# The project's one shader rule. Shaders are written in HLSL (GLSL only for the
# ray-tracing stages glslang's HLSL front end cannot produce), compiled at build
# time by glslangValidator to SPIR-V, checked by spirv-val for the same Vulkan
# version and embedded in the program; nothing is compiled at run time. The
# commands live in compile_shader.cmake beside this file.
#
#   kesvara_shader_library(<target> HEADER <name.h>)
#       A static library of embedded modules, with the extern header <name.h>
#       generated in its build folder (on its public include path).
#   kesvara_shader_module(<target> MODULE <Module> SOURCE <file> STAGE <stage>
#                         [ENTRY <entry>] [DEFINES <NAME[=value]>...] [DEPENDS <file>...]
#                         [INCLUDES <folder>...] [SPECIALIZABLE] [DUAL_SOURCE] [UNOPTIMIZED])
#       Adds one module to the library: the byte array <Module>BlobSPIRV
#       (aligned to four bytes) and its length <Module>BlobSPIRV_size. STAGE is
#       glslang's stage name (vert, frag, comp, ...); ENTRY defaults to VSMain,
#       PSMain or CSMain by stage. Variants of one source differ by DEFINES.
#       DEPENDS names headers the source includes (the source's own folder is
#       on the include path, INCLUDES adds more). SPECIALIZABLE prepares a
#       module for the SPIR-V respecialiser: compiled without optimisation,
#       then inlined and cleaned by spirv-opt and stripped of debug text (see
#       compile_shader.cmake). DUAL_SOURCE moves a pixel shader's SV_TARGET1
#       output to location 0, index 1 (dual-source blending). UNOPTIMIZED
#       compiles with -Od alone, which keeps inputs the program does not read
#       in its interface (a pixel program paired with a vertex program that
#       writes them).
#   kesvara_shader_library_end(<target>)
#       Writes the extern header and the table of every module registered;
#       call it once, after the last kesvara_shader_module of the library.
#   kesvara_shader_words(<output.h> NAME <array> SOURCE <file> STAGE <stage>
#                        [ENTRY <entry>] [TARGET_ENV <env>] [DEFINES ...])
#       The same compilation into a header holding the module as the array of
#       32-bit words <array> (test shaders). Without ENTRY the source is GLSL.
#
# HLSL always compiles for Vulkan 1.0 (SPIR-V 1.0) with storage images of
# unknown format: the descriptor decides the texel format, so one module serves
# RGBA8 and RGBA16 targets alike.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)
find_program(SPIRV_OPT spirv-opt REQUIRED)
set(KESVARA_SHADER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/compile_shader.cmake)

function(_kesvara_shader_entry stage out)
    if(stage STREQUAL "vert")
        set(${out} VSMain PARENT_SCOPE)
    elseif(stage STREQUAL "frag")
        set(${out} PSMain PARENT_SCOPE)
    elseif(stage STREQUAL "comp")
        set(${out} CSMain PARENT_SCOPE)
    else()
        message(FATAL_ERROR "No default entry point for the shader stage ${stage}")
    endif()
endfunction()

# Adds the command that compiles SOURCE into OUTPUT (of the given KIND).
function(_kesvara_shader_command)
    cmake_parse_arguments(ARG "SPECIALIZABLE;DUAL_SOURCE;UNOPTIMIZED" "OUTPUT;KIND;NAME;SOURCE;STAGE;ENTRY;TARGET_ENV;HEADER"
                          "DEFINES;DEPENDS;INCLUDES" ${ARGN})
    get_filename_component(source ${ARG_SOURCE} ABSOLUTE)
    get_filename_component(source_dir ${source} DIRECTORY)
    get_filename_component(output_dir ${ARG_OUTPUT} DIRECTORY)
    string(REPLACE ";" "|" defines "${ARG_DEFINES}")
    set(includes ${source_dir})
    foreach(folder ${ARG_INCLUDES})
        get_filename_component(folder ${folder} ABSOLUTE)
        list(APPEND includes ${folder})
    endforeach()
    string(REPLACE ";" "|" includes "${includes}")
    set(specializable OFF)
    if(ARG_SPECIALIZABLE)
        set(specializable ON)
    endif()
    set(dual_source OFF)
    if(ARG_DUAL_SOURCE)
        set(dual_source ON)
    endif()
    set(unoptimized OFF)
    if(ARG_UNOPTIMIZED)
        set(unoptimized ON)
    endif()
    set(depends)
    foreach(file ${ARG_DEPENDS})
        get_filename_component(file ${file} ABSOLUTE)
        list(APPEND depends ${file})
    endforeach()
    add_custom_command(
        OUTPUT ${ARG_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
        COMMAND ${CMAKE_COMMAND} -DGLSLANG=${GLSLANG_VALIDATOR} -DSPIRV_VAL=${SPIRV_VAL} -DSPIRV_OPT=${SPIRV_OPT}
                -DSOURCE=${source} -DSTAGE=${ARG_STAGE} -DENTRY=${ARG_ENTRY} -DTARGET_ENV=${ARG_TARGET_ENV}
                -DDEFINES=${defines} -DINCLUDES=${includes} -DSPECIALIZABLE=${specializable} -DDUAL_SOURCE=${dual_source}
                -DUNOPTIMIZED=${unoptimized}
                -DNAME=${ARG_NAME}
                -DKIND=${ARG_KIND}
                -DHEADER=${ARG_HEADER} -DOUTPUT=${ARG_OUTPUT} -P ${KESVARA_SHADER_SCRIPT}
        DEPENDS ${source} ${depends} ${KESVARA_SHADER_SCRIPT}
        COMMENT "Compiling shader ${ARG_NAME}"
        VERBATIM)
endfunction()

function(kesvara_shader_library target)
    cmake_parse_arguments(ARG "" "HEADER" "" ${ARGN})
    kesvara_library_layer(${target} layer)
    set(include_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_include)
    set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}_modules.cpp)
    add_library(${target} STATIC ${table})
    target_include_directories(${target} PUBLIC ${include_dir})
    set_target_properties(${target} PROPERTIES
        KESVARA_SHADER_HEADER ${ARG_HEADER}
        KESVARA_SHADER_INCLUDE_DIR ${include_dir}
        KESVARA_SHADER_TABLE ${table}
        KESVARA_SHADER_MODULES ""
        KESVARA_SHADER_ENDED FALSE)
endfunction()

function(kesvara_shader_module target)
    cmake_parse_arguments(ARG "SPECIALIZABLE;DUAL_SOURCE;UNOPTIMIZED" "MODULE;SOURCE;STAGE;ENTRY" "DEFINES;DEPENDS;INCLUDES" ${ARGN})
    if(NOT ARG_MODULE OR NOT ARG_SOURCE OR NOT ARG_STAGE)
        message(FATAL_ERROR "kesvara_shader_module needs MODULE, SOURCE and STAGE")
    endif()
    get_target_property(ended ${target} KESVARA_SHADER_ENDED)
    if(ended)
        message(FATAL_ERROR "Shader module ${ARG_MODULE} registered after kesvara_shader_library_end(${target})")
    endif()
    get_target_property(modules ${target} KESVARA_SHADER_MODULES)
    if(ARG_MODULE IN_LIST modules)
        message(FATAL_ERROR "Shader module ${ARG_MODULE} registered twice")
    endif()
    if(NOT ARG_ENTRY)
        _kesvara_shader_entry(${ARG_STAGE} ARG_ENTRY)
    endif()
    set(specializable)
    if(ARG_SPECIALIZABLE)
        set(specializable SPECIALIZABLE)
    endif()
    if(ARG_DUAL_SOURCE)
        list(APPEND specializable DUAL_SOURCE)
    endif()
    if(ARG_UNOPTIMIZED)
        list(APPEND specializable UNOPTIMIZED)
    endif()
    get_target_property(header ${target} KESVARA_SHADER_HEADER)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_spirv/${ARG_MODULE}.cpp)
    _kesvara_shader_command(OUTPUT ${output} KIND blob NAME ${ARG_MODULE} SOURCE ${ARG_SOURCE} STAGE ${ARG_STAGE}
                            ENTRY ${ARG_ENTRY} TARGET_ENV vulkan1.0 HEADER ${header}
                            DEFINES ${ARG_DEFINES} DEPENDS ${ARG_DEPENDS} INCLUDES ${ARG_INCLUDES}
                            ${specializable})
    target_sources(${target} PRIVATE ${output})
    set_property(TARGET ${target} APPEND PROPERTY KESVARA_SHADER_MODULES ${ARG_MODULE})
    set_property(TARGET ${target} APPEND PROPERTY KESVARA_SHADER_STAGES ${ARG_STAGE})
    set_property(TARGET ${target} APPEND PROPERTY KESVARA_SHADER_ENTRIES ${ARG_ENTRY})
endfunction()

function(kesvara_shader_library_end target)
    get_target_property(header ${target} KESVARA_SHADER_HEADER)
    get_target_property(include_dir ${target} KESVARA_SHADER_INCLUDE_DIR)
    get_target_property(table ${target} KESVARA_SHADER_TABLE)
    get_target_property(modules ${target} KESVARA_SHADER_MODULES)
    get_target_property(stages ${target} KESVARA_SHADER_STAGES)
    get_target_property(entries ${target} KESVARA_SHADER_ENTRIES)
    set_target_properties(${target} PROPERTIES KESVARA_SHADER_ENDED TRUE)

    set(declarations "")
    set(rows "")
    set(index 0)
    foreach(module ${modules})
        list(GET stages ${index} stage)
        list(GET entries ${index} entry)
        string(APPEND declarations "extern const uint8_t ${module}BlobSPIRV[];\nextern const size_t ${module}BlobSPIRV_size;\n")
        string(APPEND rows "    {\"${module}\", \"${stage}\", \"${entry}\", ${module}BlobSPIRV, ${module}BlobSPIRV_size},\n")
        math(EXPR index "${index} + 1")
    endforeach()
    list(LENGTH modules count)
    file(GENERATE OUTPUT ${include_dir}/${header} CONTENT
"// Generated by the shader build (cmake/shaders.cmake); do not edit.
// The embedded SPIR-V modules of ${target}: each is a byte array aligned to
// four bytes, with its length in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

${declarations}
namespace kesvara_shaders {

// One embedded module as the build registered it.
struct EmbeddedModule {
    const char *module;  // the name before BlobSPIRV
    const char *stage;   // glslang's stage name: vert, frag, comp, ...
    const char *entry;   // the entry point
    const uint8_t *code;
    size_t size;
};

// Every module of ${target}, in registration order.
extern const EmbeddedModule ${target}Modules[${count}];

} // namespace kesvara_shaders
")
    file(GENERATE OUTPUT ${table} CONTENT
"// Generated by the shader build (cmake/shaders.cmake); do not edit.
#include \"${header}\"

namespace kesvara_shaders {

const EmbeddedModule ${target}Modules[${count}] = {
${rows}};

} // namespace kesvara_shaders
")
endfunction()

function(kesvara_shader_words output)
    cmake_parse_arguments(ARG "" "NAME;SOURCE;STAGE;ENTRY;TARGET_ENV" "DEFINES;DEPENDS" ${ARGN})
    if(NOT ARG_TARGET_ENV)
        set(ARG_TARGET_ENV vulkan1.0)
    endif()
    _kesvara_shader_command(OUTPUT ${output} KIND words NAME ${ARG_NAME} SOURCE ${ARG_SOURCE} STAGE ${ARG_STAGE}
                            ENTRY "${ARG_ENTRY}" TARGET_ENV ${ARG_TARGET_ENV}
                            DEFINES ${ARG_DEFINES} DEPENDS ${ARG_DEPENDS})
endfunction()
