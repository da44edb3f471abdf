# Compiles one HLSL shader to SPIR-V embedded in a C header, and fails when the
# compiler fails, leaves no output or only warns about the entry point.
# Arguments: GLSLANG, SOURCE, STAGE, ENTRY, NAME, OUTPUT.
file(REMOVE ${OUTPUT})
execute_process(
    COMMAND ${GLSLANG} -D -V -S ${STAGE} -e ${ENTRY} --vn ${NAME} -o ${OUTPUT} ${SOURCE}
    RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Compiling ${SOURCE} failed:\n${log}")
endif()
if(NOT EXISTS ${OUTPUT})
    message(FATAL_ERROR "Compiling ${SOURCE} left no output:\n${log}")
endif()
string(TOLOWER "${log}" lowered)
if(lowered MATCHES "entry")
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "Compiling ${SOURCE} did not find entry point ${ENTRY}:\n${log}")
endif()
