# Compiler, linker, cache and sanitizer settings shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# A fast linker when one is installed.
foreach(linker mold lld)
    find_program(KESVARA_LINKER_${linker} ld.${linker})
    if(KESVARA_LINKER_${linker})
        add_link_options(-fuse-ld=${linker})
        break()
    endif()
endforeach()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(KESVARA_SANITIZE)
    list(JOIN KESVARA_SANITIZE "," _kesvara_san)
    add_compile_options(-fsanitize=${_kesvara_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_kesvara_san})
    # clang's undefined-behaviour set also checks float-to-integer conversions
    # that overflow (GCC's does not). The C sources are translated guest code,
    # whose conversions stand for the console's own and overflow as its do:
    # they keep GCC's set, the C++ sources get clang's whole set.
    if(CMAKE_C_COMPILER_ID STREQUAL "Clang" AND KESVARA_SANITIZE MATCHES "undefined")
        add_compile_options($<$<COMPILE_LANGUAGE:C>:-fno-sanitize=float-cast-overflow>)
    endif()
endif()

# Helper: a static library for one subsystem, with its public include folder.
# Every library has a layer in cmake/layers.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
function(kesvara_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    kesvara_library_layer(${name} layer)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# Coverage instrumentation for the fuzzers, in the tree that builds them (with
# clang); the fuzzers link libFuzzer.
if(KESVARA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
