# Builds the microcode database against a table file the way the build does,
# and checks that the build accepts or refuses it.
#   -DCASE=accept|wrong_size|missing_row|unknown_row|bad_line -DTABLE=<synthetic table>
#   -DSOURCE_DIR=<project> -DWORK=<scratch folder> -DCXX=<compiler>
file(MAKE_DIRECTORY "${WORK}")
file(READ "${TABLE}" text)
if(CASE STREQUAL "wrong_size")
    # One row moves to a size the database has no segment of.
    string(REGEX REPLACE "\nL3DEX2_FIFO_ACCLAIM 0xEA0 " "\nL3DEX2_FIFO_ACCLAIM 0xEA8 " text "${text}")
    set(expected "text segments do not have the expected count and sizes")
elseif(CASE STREQUAL "missing_row")
    string(REGEX REPLACE "\nL3DEX2_FIFO_2_08 [^\n]*" "" text "${text}")
    set(expected "leaves rows without digests")
elseif(CASE STREQUAL "unknown_row")
    string(APPEND text "F3DEX2_FIFO_2_09 0x1390 0x1 0x420 0x2\n")
    set(expected "names a row that does not exist")
elseif(CASE STREQUAL "bad_line")
    string(APPEND text "F3DEX2_FIFO_2_08 0x1390\n")
    set(expected "expected NAME TEXT_SIZE TEXT_HASH DATA_SIZE DATA_HASH")
endif()
file(WRITE "${WORK}/table.txt" "${text}")

execute_process(
    COMMAND ${CMAKE_COMMAND} -DTABLE=${WORK}/table.txt -DOUTPUT=${WORK}/prism_gbi_table.inc
            -P ${SOURCE_DIR}/prism/interpreter/gbi_table.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    execute_process(
        COMMAND ${CXX} -std=c++20 -fsyntax-only -I${WORK} -I${SOURCE_DIR}/prism/interpreter
                -I${SOURCE_DIR}/prism/interpreter/include -I${SOURCE_DIR}/guest/include
                ${SOURCE_DIR}/prism/interpreter/prism_gbi.cpp
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()

if(CASE STREQUAL "accept")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the complete table was refused:\n${output}")
    endif()
elseif(result EQUAL 0)
    message(FATAL_ERROR "the table (${CASE}) was accepted")
elseif(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "the table (${CASE}) was refused for another reason:\n${output}")
endif()
