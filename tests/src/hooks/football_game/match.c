/* The match overlay's four football controller stages, each called with a
 * port's controller record. Every stage appends to a log the test reads what
 * it saw of the record's pad sample: the sample's address, its held and newly
 * pressed halfwords, and its first and last halfwords. The third stage calls
 * the first by address, before and after logging itself, as the game's
 * stages call one another. */
#include <stdint.h>

#include "support/guest/guest_access.h"

#define LOG_COUNT (*(volatile uint32_t*)0x80100000u)
#define LOG_ENTRY(i) ((volatile uint32_t*)(0x80100010u + 16u * (i)))

typedef void (*stage_function)(uint8_t* record);

static void log_sample(uint32_t stage, uint8_t* record) {
    const uint8_t* sample = *(const uint8_t* volatile*)(record + 0x24);
    const uint32_t i = LOG_COUNT;
    volatile uint32_t* entry = LOG_ENTRY(i);
    entry[0] = stage;
    entry[1] = (uint32_t)sample;
    entry[2] = ((uint32_t) * (const volatile uint16_t*)(sample + 2) << 16) | *(const volatile uint16_t*)(sample + 4);
    entry[3] = ((uint32_t) * (const volatile uint16_t*)(sample + 0) << 16) | *(const volatile uint16_t*)(sample + 8);
    LOG_COUNT = i + 1;
}

AT(801D4880) void normalize_controller(uint8_t* record) { log_sample(0x801D4880u, record); }
AT(801D4CC0) void process_special_controller(uint8_t* record) { log_sample(0x801D4CC0u, record); }
AT(801D5A74) void process_controller(uint8_t* record) {
    ((stage_function)0x801D4880u)(record);
    log_sample(0x801D5A74u, record);
    ((stage_function)0x801D4880u)(record);
}
AT(801D5E1C) void process_auxiliary_controller(uint8_t* record) { log_sample(0x801D5E1Cu, record); }
