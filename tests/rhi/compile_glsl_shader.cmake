# Compiles one GLSL shader to SPIR-V embedded in a C header, for the stages that
# glslang's HLSL front end cannot produce (ray tracing). The entry point is main.
# Arguments: GLSLANG, SOURCE, STAGE, NAME, OUTPUT.
file(REMOVE ${OUTPUT})
execute_process(
    COMMAND ${GLSLANG} -V --target-env vulkan1.2 -S ${STAGE} --vn ${NAME} -o ${OUTPUT} ${SOURCE}
    RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Compiling ${SOURCE} failed:\n${log}")
endif()
if(NOT EXISTS ${OUTPUT})
    message(FATAL_ERROR "Compiling ${SOURCE} left no output:\n${log}")
endif()
string(TOLOWER "${log}" lowered)
if(lowered MATCHES "warning")
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "Compiling ${SOURCE} warned:\n${log}")
endif()
