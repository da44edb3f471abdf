# The game profile's build settings: every value that only the supported game
# image can supply. All are empty by default; a build without them still builds
# and runs, and refuses or skips what needs them. The constants the port knows
# without the image stand in src/dispatch/include/kesvara/game_profile.hpp.

# SHA-256 of the supported release's canonical 16 MiB big-endian image. Without
# it every image is refused as unsupported.
set(KESVARA_PAL_ROM_SHA256 "" CACHE STRING
    "SHA-256 (64 lower-case hexadecimal characters) of the supported game image")
if(NOT KESVARA_PAL_ROM_SHA256 STREQUAL "" AND NOT KESVARA_PAL_ROM_SHA256 MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "KESVARA_PAL_ROM_SHA256 must be 64 lower-case hexadecimal characters")
endif()
string(LENGTH "${KESVARA_PAL_ROM_SHA256}" _kesvara_sha_length)
if(NOT _kesvara_sha_length EQUAL 0 AND NOT _kesvara_sha_length EQUAL 64)
    message(FATAL_ERROR "KESVARA_PAL_ROM_SHA256 must be 64 lower-case hexadecimal characters")
endif()
if(KESVARA_PAL_ROM_SHA256 STREQUAL "")
    message(STATUS "KESVARA_PAL_ROM_SHA256 is not set: every game image will be refused")
endif()

# Folder of the translated game code written by the game-generation step. Its
# sources.cmake sets KESVARA_GENERATED_SOURCES to the folder's sources, which
# define the translated functions and kesvara::generated_sections(). Without
# it the build registers no game sections.
set(KESVARA_GENERATED_DIR "" CACHE PATH "Folder of the translated game code (empty: none)")
set(KESVARA_GENERATED_SOURCES "")
if(NOT KESVARA_GENERATED_DIR STREQUAL "")
    if(NOT EXISTS "${KESVARA_GENERATED_DIR}/sources.cmake")
        message(FATAL_ERROR "KESVARA_GENERATED_DIR holds no sources.cmake: ${KESVARA_GENERATED_DIR}")
    endif()
    include("${KESVARA_GENERATED_DIR}/sources.cmake")
    if(KESVARA_GENERATED_SOURCES STREQUAL "")
        message(FATAL_ERROR "${KESVARA_GENERATED_DIR}/sources.cmake names no KESVARA_GENERATED_SOURCES")
    endif()
else()
    message(STATUS "KESVARA_GENERATED_DIR is not set: no translated game code is built in")
endif()

# The microcode table: sizes and XXH3-64 digests of the microcodes whose
# digests the renderer does not carry. One row a line,
#   NAME TEXT_SIZE TEXT_HASH DATA_SIZE DATA_HASH
# (hexadecimal with 0x; '#' starts a comment). The build refuses a table that
# does not complete the database. Without it only the carried rows identify.
set(KESVARA_GBI_TABLE "" CACHE FILEPATH "Microcode table file (empty: only the carried microcodes identify)")
if(NOT KESVARA_GBI_TABLE STREQUAL "" AND NOT EXISTS "${KESVARA_GBI_TABLE}")
    message(FATAL_ERROR "KESVARA_GBI_TABLE names no file: ${KESVARA_GBI_TABLE}")
endif()
if(KESVARA_GBI_TABLE STREQUAL "")
    message(STATUS "KESVARA_GBI_TABLE is not set: only the microcodes whose digests the renderer carries identify")
endif()

# The real-name roster: a text file of exactly 2,332 lines in the order of the
# game's player records, one name per line, each 3 to 8 characters of the
# blank, the digits, A-Z, a-z and the full stop. It becomes the port's built-in
# roster (kesvara::pal_default_real_names). Without it the roster is empty and
# the start-up check of the historical player names refuses.
set(KESVARA_PAL_ROSTER_FILE "" CACHE FILEPATH "Roster of the historical player names (empty: none)")
set(KESVARA_PAL_ROSTER_INC "${CMAKE_BINARY_DIR}/game_profile/pal_roster.inc")
set(_kesvara_roster_text "")
if(NOT KESVARA_PAL_ROSTER_FILE STREQUAL "")
    if(NOT EXISTS "${KESVARA_PAL_ROSTER_FILE}")
        message(FATAL_ERROR "KESVARA_PAL_ROSTER_FILE does not exist: ${KESVARA_PAL_ROSTER_FILE}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KESVARA_PAL_ROSTER_FILE}")
    file(STRINGS "${KESVARA_PAL_ROSTER_FILE}" _kesvara_roster_names)
    list(LENGTH _kesvara_roster_names _kesvara_roster_count)
    if(NOT _kesvara_roster_count EQUAL 2332)
        message(FATAL_ERROR "KESVARA_PAL_ROSTER_FILE holds ${_kesvara_roster_count} names, not 2332")
    endif()
    foreach(_name IN LISTS _kesvara_roster_names)
        if(NOT _name MATCHES "^[ 0-9A-Za-z.][ 0-9A-Za-z.][ 0-9A-Za-z.][ 0-9A-Za-z.]?[ 0-9A-Za-z.]?[ 0-9A-Za-z.]?[ 0-9A-Za-z.]?[ 0-9A-Za-z.]?$")
            message(FATAL_ERROR "KESVARA_PAL_ROSTER_FILE: not a roster name: \"${_name}\"")
        endif()
        string(APPEND _kesvara_roster_text "    \"${_name}\",\n")
    endforeach()
else()
    message(STATUS "KESVARA_PAL_ROSTER_FILE is not set: the built-in roster is empty")
endif()
file(CONFIGURE OUTPUT "${KESVARA_PAL_ROSTER_INC}" CONTENT "${_kesvara_roster_text}")
