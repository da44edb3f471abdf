// The console's audio interface as seen by guest code: the output rate, the
// hand-off of filled guest buffers and the length query, all passed on to the
// platform's audio callbacks.
#pragma once

#include <cstdint>

namespace oslayer {

// Tells the platform the initial 48 kHz rate.
void init_audio();
void set_audio_frequency(std::uint32_t hz);
// Hands byte_count / 2 samples at the guest address to the platform, in place.
void queue_audio_buffer(std::uint8_t* rdram, std::int32_t guest_address, std::uint32_t byte_count);
// Bytes still queued beyond the allowance the game expects to be in flight.
std::uint32_t get_remaining_audio_bytes();

}  // namespace oslayer
