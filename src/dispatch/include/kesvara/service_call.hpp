// The common body in front of the game's console-library routines that the
// port answers, and the check of guest record pointers the port's services
// take from the game.
#pragma once

#include <cstdint>

#include "guest/guest.h"

namespace kesvara {

// Reports the routine on standard error the first time the game uses it
// ("[Service] %08X %s"), then serves it: most routines by their runtime
// service; the audio, task-start, cartridge-DMA, controller and rumble
// routines by the port's own handling around or instead of it; a thread
// yield and a raw RDP submission stop the program. The result is what the
// service or the handling leaves in v0. A refused record pointer or transfer
// stops the program with its reason.
void call_service(std::uint32_t address, const char* name, guest_function* service, std::uint8_t* rdram,
                  guest_context* ctx);

// Validates a pointer to a guest record of `size` bytes as a register holds
// it and returns its KSEG0 form. Throws std::invalid_argument with the reason:
// not a sign-extended 32-bit value, not word aligned, not KSEG0 or KSEG1, or
// the record would end past the console's RAM (past the page above it when
// allow_device_page is true).
std::uint32_t normalize_pi_pointer(std::uint64_t value, std::uint32_t size, bool allow_device_page);

// The platform's audio output queue as the audio routines reach it: the bytes
// left in the buffer playing now, and the hand-over of the next buffer (0
// accepted, -1 refused). The program installs the platform's functions; until
// then nothing plays: the length is 0 and every buffer is accepted and
// dropped.
struct PlatformAudio {
    std::uint32_t (*audio_length)() = nullptr;
    int (*submit_audio)(std::uint8_t* rdram, std::uint32_t address, std::uint32_t byte_count) = nullptr;
};
void install_platform_audio(PlatformAudio audio);

}  // namespace kesvara
