# Compiles one shader to SPIR-V embedded in a C header, and fails when the
# compiler fails, leaves no output or complains. HLSL is compiled when ENTRY is
# given (glslang only warns about a wrong entry point, so that is an error
# here); GLSL otherwise, for the stages glslang's HLSL front end cannot
# produce (ray tracing), with main as the entry point.
# Arguments: GLSLANG, SOURCE, STAGE, [ENTRY], NAME, OUTPUT.
file(REMOVE ${OUTPUT})
if(ENTRY)
    set(language_flags -D -e ${ENTRY})
    set(complaint "entry")
else()
    set(language_flags --target-env vulkan1.2)
    set(complaint "warning")
endif()
execute_process(
    COMMAND ${GLSLANG} -V ${language_flags} -S ${STAGE} --vn ${NAME} -o ${OUTPUT} ${SOURCE}
    RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Compiling ${SOURCE} failed:\n${log}")
endif()
if(NOT EXISTS ${OUTPUT})
    message(FATAL_ERROR "Compiling ${SOURCE} left no output:\n${log}")
endif()
string(TOLOWER "${log}" lowered)
if(lowered MATCHES "${complaint}")
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "Compiling ${SOURCE} failed (${complaint}):\n${log}")
endif()
