# Registration of test suites (cmake/test_suites.cmake) for two programs of
# one folder that both have a suite of the same name: CTest lists a folder's
# programs in one scope, and each program must still get its own test.
#   cmake -DSCRIPT=<test_suites.cmake> -DWORK=<folder> -P suites_check.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/lister.sh "#!/bin/sh\nprintf 'Shared.\\n  One\\n  Two\\nOwn.\\n  Three\\n'\n")
file(CHMOD ${WORK}/lister.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(program first second)
    set(KESVARA_SUITES_PREFIX ${program})
    set(KESVARA_SUITES_PROGRAM ${WORK}/lister.sh)
    set(KESVARA_SUITES_FILE ${WORK}/${program}.cmake)
    set(KESVARA_SUITES_WORKING_DIR ${WORK})
    set(KESVARA_SUITES_LABELS unit)
    set(KESVARA_SUITES_ENVIRONMENT "")
    set(KESVARA_SUITES_TIMEOUT 10)
    include(${SCRIPT})
    file(READ ${WORK}/${program}.cmake text)
    foreach(expected "${program}.Shared]==] .*--gtest_filter=Shared[.][*].* COST 2[)]"
                     "${program}.Own]==] .*--gtest_filter=Own[.][*].* COST 1[)]")
        if(NOT text MATCHES "${expected}")
            message(FATAL_ERROR "${program}: no test matching \"${expected}\" in:\n${text}")
        endif()
    endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK})
