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
set(KESVARA_PAL_RADAR_BODY OFF)
if(NOT KESVARA_GENERATED_DIR STREQUAL "")
    if(NOT EXISTS "${KESVARA_GENERATED_DIR}/sources.cmake")
        message(FATAL_ERROR "KESVARA_GENERATED_DIR holds no sources.cmake: ${KESVARA_GENERATED_DIR}")
    endif()
    include("${KESVARA_GENERATED_DIR}/sources.cmake")
    if(KESVARA_GENERATED_SOURCES STREQUAL "")
        message(FATAL_ERROR "${KESVARA_GENERATED_DIR}/sources.cmake names no KESVARA_GENERATED_SOURCES")
    endif()
    # The radar routine translated with its four marker calls through a
    # register and its three entity-pass calls wrapped (the profile's
    # wrap_calls row): the hook library installs the radar callback over it.
    # A generation whose sites differed made no copy, and the radar hook stays
    # off as in a build without the game.
    if(EXISTS "${KESVARA_GENERATED_DIR}/wrapped_calls.c")
        file(STRINGS "${KESVARA_GENERATED_DIR}/wrapped_calls.c" _kesvara_radar_body
             REGEX "^const uint32_t kesvara_pal_radar_body_register_site_count = 4;$")
        if(_kesvara_radar_body)
            set(KESVARA_PAL_RADAR_BODY ON)
        endif()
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

# The supported image itself, for the game-profile step (kesvara_profile): the
# range digests and code words the port proves game bytes against are read
# from it, and must match KESVARA_PAL_ROM_SHA256. Without it every entry of the
# generated profile is absent and every proof against one refuses.
set(KESVARA_PAL_ROM_IMAGE "" CACHE FILEPATH "The supported game image (empty: the profile's entries are absent)")
if(NOT KESVARA_PAL_ROM_IMAGE STREQUAL "")
    if(NOT EXISTS "${KESVARA_PAL_ROM_IMAGE}")
        message(FATAL_ERROR "KESVARA_PAL_ROM_IMAGE names no file: ${KESVARA_PAL_ROM_IMAGE}")
    endif()
    if(KESVARA_PAL_ROM_SHA256 STREQUAL "")
        message(FATAL_ERROR "KESVARA_PAL_ROM_IMAGE needs KESVARA_PAL_ROM_SHA256")
    endif()
else()
    message(STATUS "KESVARA_PAL_ROM_IMAGE is not set: the game profile's digests and words are absent")
endif()

# The digest file: values of the profile's entries that are no plain copy of
# the image (the game builds them at run time). One "NAME VALUE" line each.
set(KESVARA_PAL_PROFILE_DIGESTS "" CACHE FILEPATH "Digest file of the game profile's supplied entries (empty: none)")
if(NOT KESVARA_PAL_PROFILE_DIGESTS STREQUAL "" AND NOT EXISTS "${KESVARA_PAL_PROFILE_DIGESTS}")
    message(FATAL_ERROR "KESVARA_PAL_PROFILE_DIGESTS names no file: ${KESVARA_PAL_PROFILE_DIGESTS}")
endif()
if(KESVARA_PAL_PROFILE_DIGESTS STREQUAL "")
    message(STATUS "KESVARA_PAL_PROFILE_DIGESTS is not set: the game profile's supplied entries are absent")
endif()

# kesvara_pal_profile_header(OUTPUT header ENTRIES table [IMAGE image SHA256 digest]
#                            [DIGESTS file] [NAMESPACE name] TARGET target)
# Runs kesvara_profile at build time; `target` builds the header.
function(kesvara_pal_profile_header)
    cmake_parse_arguments(ARG "" "OUTPUT;ENTRIES;IMAGE;SHA256;DIGESTS;NAMESPACE;TARGET" "DEPENDS" ${ARGN})
    set(arguments --entries ${ARG_ENTRIES} --output ${ARG_OUTPUT})
    set(depends kesvara_profile ${ARG_ENTRIES} ${ARG_DEPENDS})
    if(ARG_IMAGE)
        list(APPEND arguments --image ${ARG_IMAGE} --sha256 ${ARG_SHA256})
        list(APPEND depends ${ARG_IMAGE})
    endif()
    if(ARG_DIGESTS)
        list(APPEND arguments --digests ${ARG_DIGESTS})
        list(APPEND depends ${ARG_DIGESTS})
    endif()
    if(ARG_NAMESPACE)
        list(APPEND arguments --namespace ${ARG_NAMESPACE})
    endif()
    add_custom_command(OUTPUT ${ARG_OUTPUT}
        COMMAND kesvara_profile ${arguments}
        DEPENDS ${depends}
        VERBATIM)
    add_custom_target(${ARG_TARGET} DEPENDS ${ARG_OUTPUT})
endfunction()

# The folder of the patch sources that come with the profile: patches whose
# bodies carry out game routines no part of the port restates (the sky patch,
# pal_wide_sky.c). Without it those patches are left out and their hooks run
# the game's own routines.
set(KESVARA_PAL_PATCH_DIR "" CACHE PATH "Folder of the game-profile patch sources (empty: none)")
if(NOT KESVARA_PAL_PATCH_DIR STREQUAL "")
    if(NOT EXISTS "${KESVARA_PAL_PATCH_DIR}/pal_wide_sky.c")
        message(FATAL_ERROR "KESVARA_PAL_PATCH_DIR holds no pal_wide_sky.c: ${KESVARA_PAL_PATCH_DIR}")
    endif()
else()
    message(STATUS "KESVARA_PAL_PATCH_DIR is not set: no widescreen sky, native frame pacing, maximum-detail "
                   "models and shadows, high-resolution sprite edges or rumble-screen skips")
endif()

# The storage texts: the bytes of the game's own texts on the storage screens
# (the format is in src/profile/include/kesvara/storage_text_file.hpp); the
# start-up wordings and replacements are the port's own
# (src/profile/pal_storage_port_texts.cpp). The profile step refuses a file
# whose texts differ in length from the port's table of text areas. Without it
# no storage text is recognised or rewritten.
set(KESVARA_PAL_STORAGE_TEXTS "" CACHE FILEPATH "Storage-text file of the game profile (empty: none)")
if(NOT KESVARA_PAL_STORAGE_TEXTS STREQUAL "" AND NOT EXISTS "${KESVARA_PAL_STORAGE_TEXTS}")
    message(FATAL_ERROR "KESVARA_PAL_STORAGE_TEXTS names no file: ${KESVARA_PAL_STORAGE_TEXTS}")
endif()
if(KESVARA_PAL_STORAGE_TEXTS STREQUAL "")
    message(STATUS "KESVARA_PAL_STORAGE_TEXTS is not set: the storage screens keep the game's own texts")
endif()
