# cmake -DELF=<game.elf> -DPROFILE=<profile.txt> -DHEADER=<radar_sites.h> -P radar_sites.cmake
# Finds the calls of the radar routine (0x802A5290) in the linked program and
# writes the profile row that wraps them all and the header that names its
# register calls in address order.
execute_process(COMMAND mips-linux-gnu-nm -S ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "ffffffff802a5290 ([0-9a-f]+) T radar" found "${symbols}")
if(NOT found)
    message(FATAL_ERROR "the radar routine is not at 0x802A5290")
endif()
math(EXPR stop "0x802a5290 + 0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
execute_process(COMMAND mips-linux-gnu-objdump -d --start-address=0x802a5290 --stop-address=${stop} ${ELF}
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(sites)
set(register_sites)
foreach(line IN LISTS lines)
    if(line MATCHES "^ *([0-9a-f]+):\t[0-9a-f]+ \t(jal|jalr)\t")
        list(APPEND sites "0x${CMAKE_MATCH_1}")
        if(CMAKE_MATCH_2 STREQUAL "jalr")
            list(APPEND register_sites "0x${CMAKE_MATCH_1}u")
        endif()
    endif()
endforeach()
list(LENGTH sites count)
list(LENGTH register_sites register_count)
if(NOT count EQUAL 7 OR NOT register_count EQUAL 4)
    message(FATAL_ERROR "the radar routine has ${count} calls, ${register_count} through a register: ${sites}")
endif()
list(JOIN sites " " site_text)
file(WRITE ${PROFILE}
     "wrap_calls overlay_376010_802a4380 0x802A5290 kesvara_pal_radar_body kesvara_pal_radar_call ${site_text}\n")
list(JOIN register_sites ", " register_text)
file(WRITE ${HEADER} "#define RADAR_REGISTER_SITES {${register_text}}\n#define RADAR_SITE_COUNT ${count}\n")
