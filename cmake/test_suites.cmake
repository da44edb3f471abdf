# Registers the GoogleTest suites of one test program with CTest, one CTest
# test per suite (`program.Suite` runs `program --gtest_filter=Suite.*`), so
# that a suite's tests share one process and their suite-wide set-up. The list is
# made when CTest starts and again whenever the program is rebuilt.
#
# At configure time: kesvara_add_test_suites(<target> LABELS ... ENVIRONMENT ...
#                                            TIMEOUT <seconds per test>)
# At test time this file is included with KESVARA_SUITES_PROGRAM set and
# writes the add_test() calls to KESVARA_SUITES_FILE.

set(_kesvara_test_suites_script ${CMAKE_CURRENT_LIST_FILE})

function(kesvara_add_test_suites target)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
    set(tests_file ${base}_suites.cmake)
    set(include_file ${base}_suites_include.cmake)
    string(CONCAT content
        "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
        "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
        "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
        "     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
        "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${_kesvara_test_suites_script}]==])\n"
        "    set(KESVARA_SUITES_PREFIX [==[${target}]==])\n"
        "    set(KESVARA_SUITES_PROGRAM [==[$<TARGET_FILE:${target}>]==])\n"
        "    set(KESVARA_SUITES_FILE [==[${tests_file}]==])\n"
        "    set(KESVARA_SUITES_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
        "    set(KESVARA_SUITES_LABELS [==[${ARG_LABELS}]==])\n"
        "    set(KESVARA_SUITES_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n"
        "    set(KESVARA_SUITES_TIMEOUT [==[${ARG_TIMEOUT}]==])\n"
        "    include([==[${_kesvara_test_suites_script}]==])\n"
        "  endif()\n"
        "  include([==[${tests_file}]==])\n"
        "else()\n"
        "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    file(GENERATE OUTPUT ${include_file} CONTENT "${content}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

if(NOT DEFINED KESVARA_SUITES_PROGRAM)
    return()
endif()

# Test time: list the program's tests and write one add_test() per suite.
execute_process(COMMAND ${KESVARA_SUITES_PROGRAM} --gtest_list_tests
                WORKING_DIRECTORY ${KESVARA_SUITES_WORKING_DIR}
                TIMEOUT 60
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE listing_errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${KESVARA_SUITES_PROGRAM} failed (${result}):\n"
                        "${listing}${listing_errors}")
endif()

# `Suite.` lines (with an optional `  # TypeParam = ...`) start a suite;
# indented lines are its tests. Suites or tests named DISABLED_ do not run.
# Every program of a folder is listed in the same CTest scope: the counts are
# kept per program, so that a suite name another program of the folder also
# uses is still registered.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite ${CMAKE_MATCH_1})
    elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
        set(test ${CMAKE_MATCH_1})
        if(NOT suite MATCHES "(^|/)DISABLED_" AND NOT test MATCHES "^DISABLED_")
            set(count count_${KESVARA_SUITES_PREFIX}.${suite})
            if(NOT DEFINED ${count})
                list(APPEND suites ${suite})
                set(${count} 0)
            endif()
            math(EXPR ${count} "${${count}} + 1")
        endif()
    endif()
endforeach()

set(out "")
foreach(suite IN LISTS suites)
    set(count ${count_${KESVARA_SUITES_PREFIX}.${suite}})
    # A hang guard per suite that grows with its number of tests; the
    # larger suites start first when CTest has no timings yet.
    math(EXPR timeout "${KESVARA_SUITES_TIMEOUT} * ${count}")
    if(timeout GREATER 1800)
        set(timeout 1800)
    endif()
    set(name ${KESVARA_SUITES_PREFIX}.${suite})
    string(APPEND out
        "add_test([==[${name}]==] [==[${KESVARA_SUITES_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES"
        " WORKING_DIRECTORY [==[${KESVARA_SUITES_WORKING_DIR}]==]"
        " LABELS [==[${KESVARA_SUITES_LABELS}]==]"
        " ENVIRONMENT [==[${KESVARA_SUITES_ENVIRONMENT}]==]"
        " TIMEOUT ${timeout} COST ${count})\n")
endforeach()
file(WRITE ${KESVARA_SUITES_FILE} "${out}")
