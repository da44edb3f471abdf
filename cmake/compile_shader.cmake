# Compiles one shader to SPIR-V, checks the module with spirv-val and embeds
# it in C++ source. Run by the rules of cmake/shaders.cmake, never by hand.
#
# HLSL (ENTRY given) is compiled with the project's fixed flags: HLSL input,
# SPIR-V for Vulkan, storage images without a declared format (the binding
# decides the texel format), the named entry point; glslang only warns about a
# wrong or missing entry point, so any complaint about it is an error here.
# GLSL (no ENTRY) serves the stages glslang's HLSL front end cannot produce
# (ray tracing), with main as the entry point, and fails on any warning.
#
# SPECIALIZABLE modules are read by the renderer's SPIR-V respecialiser, which
# handles a narrower form of SPIR-V than glslang's optimised output (loop
# phis, specialisation-constant operations): they are compiled with -Od,
# their entry points inlined and their local stores folded by spirv-opt
# (--inline-entry-points-exhaustive --eliminate-local-single-store
# --eliminate-local-single-block --eliminate-dead-code-aggressive), and their
# debug text stripped.
# DUAL_SOURCE fragment modules write a second colour for dual-source blending
# (SV_TARGET1, the blend alpha). glslang ignores [[vk::index(1)]], so that
# output is moved from location 1 to location 0, index 1 in the disassembly
# (before any stripping); the module is then reassembled and checked again.
#
# Arguments: GLSLANG, SPIRV_VAL, [SPIRV_OPT], SOURCE, STAGE, [ENTRY], TARGET_ENV,
#   [SPECIALIZABLE], [DUAL_SOURCE] and [UNOPTIMIZED] (ON or OFF; UNOPTIMIZED
#   compiles with -Od and nothing more),
#   [DEFINES] and [INCLUDES] as lists joined with "|", NAME, KIND, OUTPUT,
#   [HEADER] (KIND blob: the extern header the translation unit includes).
# KIND blob writes a translation unit defining the byte array <NAME>BlobSPIRV
#   (aligned to four bytes) and its length <NAME>BlobSPIRV_size;
# KIND words writes a header with the 32-bit words as the array <NAME>.
# The checked module itself is kept beside OUTPUT as <OUTPUT>.spv.
cmake_minimum_required(VERSION 3.25)

set(module ${OUTPUT}.spv)
file(REMOVE ${OUTPUT} ${module})

# Defines and include folders; the language and stage flags follow.
set(source_flags)
if(DEFINES)
    string(REPLACE "|" ";" defines "${DEFINES}")
    foreach(define ${defines})
        list(APPEND source_flags -D${define})
    endforeach()
endif()
if(INCLUDES)
    string(REPLACE "|" ";" includes "${INCLUDES}")
    foreach(include ${includes})
        list(APPEND source_flags -I${include})
    endforeach()
endif()
set(flags -V --target-env ${TARGET_ENV} -S ${STAGE} ${source_flags})
if(SPECIALIZABLE OR UNOPTIMIZED)
    list(APPEND flags -Od)
endif()
if(ENTRY)
    list(APPEND flags -D -e ${ENTRY} --nsf)
    set(complaint "entry")
else()
    set(complaint "warning")
endif()

execute_process(
    COMMAND ${GLSLANG} ${flags} -o ${module} ${SOURCE}
    RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Compiling ${SOURCE} (${NAME}) failed:\n${log}")
endif()
if(NOT EXISTS ${module})
    message(FATAL_ERROR "Compiling ${SOURCE} (${NAME}) left no output:\n${log}")
endif()
string(TOLOWER "${log}" lowered)
if(lowered MATCHES "${complaint}")
    file(REMOVE ${module})
    message(FATAL_ERROR "Compiling ${SOURCE} (${NAME}) failed (${complaint}):\n${log}")
endif()

# glslang names the block type of `ConstantBuffer<T> name` (push constants
# and constant buffers) after the variable; the module gets each declared type
# name T back, read from the preprocessed source, so that the variant's own
# defines apply.
if(ENTRY)
    execute_process(
        COMMAND ${GLSLANG} -D -E -S ${STAGE} -e ${ENTRY} ${source_flags} ${SOURCE}
        RESULT_VARIABLE result OUTPUT_VARIABLE preprocessed ERROR_VARIABLE log)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Preprocessing ${SOURCE} (${NAME}) failed:\n${log}")
    endif()
    set(space "[ \t\r\n]*")
    set(identifier "[A-Za-z_][A-Za-z0-9_]*")
    string(REGEX MATCHALL "ConstantBuffer${space}<${space}${identifier}${space}>${space}${identifier}"
           declarations "${preprocessed}")
    if(declarations)
        get_filename_component(tools ${SPIRV_VAL} DIRECTORY)
        find_program(SPIRV_DIS spirv-dis HINTS ${tools} REQUIRED)
        find_program(SPIRV_AS spirv-as HINTS ${tools} REQUIRED)
        execute_process(COMMAND ${SPIRV_DIS} --raw-id ${module} RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE log)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "spirv-dis failed on ${NAME}:\n${log}")
        endif()
        string(REGEX MATCHALL "OpDecorate %[0-9]+ Block" blocks "${text}")
        foreach(declaration ${declarations})
            string(REGEX REPLACE "ConstantBuffer${space}<${space}(${identifier})${space}>${space}(${identifier})"
                   "\\1;\\2" pair "${declaration}")
            list(GET pair 0 type)
            list(GET pair 1 variable)
            # A resource the entry point never uses is not in the module.
            foreach(block ${blocks})
                string(REGEX REPLACE "OpDecorate (%[0-9]+) Block" "\\1" id "${block}")
                string(REPLACE "OpName ${id} \"${variable}\"" "OpName ${id} \"${type}\"" text "${text}")
            endforeach()
        endforeach()
        file(WRITE ${module}.s "${text}")
        execute_process(COMMAND ${SPIRV_AS} --preserve-numeric-ids --target-env ${TARGET_ENV} -o ${module} ${module}.s
                        RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
        file(REMOVE ${module}.s)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "spirv-as failed on ${NAME}:\n${log}")
        endif()
    endif()
endif()

if(DUAL_SOURCE)
    get_filename_component(tools ${SPIRV_VAL} DIRECTORY)
    find_program(SPIRV_DIS spirv-dis HINTS ${tools} REQUIRED)
    find_program(SPIRV_AS spirv-as HINTS ${tools} REQUIRED)
    if(STAGE STREQUAL "frag")
        execute_process(COMMAND ${SPIRV_DIS} --raw-id ${module} RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE log)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "spirv-dis failed on ${NAME}:\n${log}")
        endif()
        string(REGEX MATCHALL "%[0-9]+ = OpVariable %[0-9]+ Output" outputs "${text}")
        set(moved 0)
        foreach(output ${outputs})
            string(REGEX REPLACE " = .*" "" id "${output}")
            string(FIND "${text}" "OpDecorate ${id} Location 1\n" at)
            if(NOT at EQUAL -1)
                string(REPLACE "OpDecorate ${id} Location 1\n" "OpDecorate ${id} Location 0\nOpDecorate ${id} Index 1\n"
                       text "${text}")
                math(EXPR moved "${moved} + 1")
            endif()
        endforeach()
        if(NOT moved EQUAL 1)
            message(FATAL_ERROR "${NAME}: a dual-source module needs exactly one output at location 1")
        endif()
        if(moved EQUAL 1)
            file(WRITE ${module}.s "${text}")
            execute_process(COMMAND ${SPIRV_AS} --preserve-numeric-ids --target-env ${TARGET_ENV} -o ${module} ${module}.s
                            RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
            file(REMOVE ${module}.s)
            if(NOT result EQUAL 0)
                message(FATAL_ERROR "spirv-as failed on ${NAME}:\n${log}")
            endif()
            execute_process(COMMAND ${SPIRV_VAL} --target-env ${TARGET_ENV} ${module}
                            RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
            if(NOT result EQUAL 0)
                message(FATAL_ERROR "spirv-val rejects ${NAME} after moving its second output:\n${log}")
            endif()
        endif()
    endif()
endif()
if(SPECIALIZABLE)
    execute_process(
        COMMAND ${SPIRV_OPT} --target-env=${TARGET_ENV} --inline-entry-points-exhaustive --eliminate-local-single-store
                --eliminate-local-single-block --eliminate-dead-code-aggressive -o ${module} ${module}
        RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "spirv-opt failed on ${NAME}:\n${log}")
    endif()
    execute_process(COMMAND ${SPIRV_OPT} --target-env=${TARGET_ENV} --strip-debug -o ${module} ${module}
                    RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "spirv-opt --strip-debug failed on ${NAME}:\n${log}")
    endif()
endif()

execute_process(
    COMMAND ${SPIRV_VAL} --target-env ${TARGET_ENV} ${module}
    RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
    file(REMOVE ${module})
    message(FATAL_ERROR "spirv-val rejects ${NAME} from ${SOURCE}:\n${log}")
endif()

file(READ ${module} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR remainder "${digits} % 8")
if(digits EQUAL 0 OR NOT remainder EQUAL 0)
    message(FATAL_ERROR "${NAME}: a SPIR-V module is a whole number of 32-bit words")
endif()

if(KIND STREQUAL "blob")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
    file(WRITE ${OUTPUT}
        "// Generated from ${SOURCE} (stage ${STAGE}, entry ${ENTRY}); do not edit.\n"
        "#include \"${HEADER}\"\n\n"
        "alignas(4) const uint8_t ${NAME}BlobSPIRV[] = {\n    ${bytes}\n};\n"
        "const size_t ${NAME}BlobSPIRV_size = sizeof(${NAME}BlobSPIRV);\n")
elseif(KIND STREQUAL "words")
    # SPIR-V words are little-endian in the file.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])" "0x\\4\\3\\2\\1,"
           words "${hex}")
    string(REGEX REPLACE "((0x........,){8})" "\\1\n    " words "${words}")
    file(WRITE ${OUTPUT}
        "// Generated from ${SOURCE} (stage ${STAGE}); do not edit.\n"
        "#pragma once\n#include <cstdint>\n\n"
        "const uint32_t ${NAME}[] = {\n    ${words}\n};\n")
else()
    message(FATAL_ERROR "KIND must be blob or words")
endif()
