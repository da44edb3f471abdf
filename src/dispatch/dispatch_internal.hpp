// State of the dispatch unit shared with the port's services and hooks that
// live beside it: the most recent cartridge copy, its mutex, and the stop.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "guest/guest.h"

namespace kesvara::dispatch_detail {

// A cartridge copy: image offset, guest address (KSEG0) and byte count.
struct DmaRecord {
    std::uint32_t rom = 0;
    std::uint32_t ram = 0;
    std::uint32_t size = 0;
};

// Guards last_dma() and the services' record of what they reported. Taken
// before the registry mutex when both are held, never after it.
std::mutex& trace_mutex();
// The most recent cartridge copy; all zero until the boot copy is recorded.
DmaRecord& last_dma();

// The text of the unmapped-call stop.
std::string unmapped_call_message(std::uint32_t address, const std::vector<std::string>& active_sections,
                                  const DmaRecord& last);

// The port's fatal stop: hands the message to the fatal-message sink, flushes
// both streams and ends the process with status 1 without static destructors
// (other host threads still use the registry).
[[noreturn]] void stop_execution(const std::string& message);

// init_controller_pak over a given copy of the game's own routine.
void init_controller_pak_with(std::uint8_t* rdram, guest_context* ctx, guest_function* original);

}  // namespace kesvara::dispatch_detail
