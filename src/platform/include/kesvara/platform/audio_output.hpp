// The game's audio output: the console's two-entry audio DMA queue, modelled
// by arithmetic on the steady clock at the game's sample rate, and the
// conversion of every buffer to 48 kHz on the playback device. The choice of
// the translated microcode that runs an RSP task lives here as well.
#pragma once

#include <cstdint>

#include "oslayer/callbacks.hpp"
#include "oslayer/os_task.hpp"
#include "runtime/rsp.hpp"

namespace kesvara::platform {

// The game's hand-over of its next buffer: 0 when accepted (or the length is
// 0), -1 when the buffer is refused: no guest memory, an address outside RAM
// and outside KSEG0/KSEG1, address or length not a multiple of 8, a length
// above 256 KiB, a range past the 8 MiB of RAM, or two buffers already queued.
int submit_audio(std::uint8_t* rdram, std::uint32_t address, std::uint32_t length);

// Bytes left in the buffer playing now, a multiple of 8; 0 when nothing plays.
std::uint32_t audio_length();

// 0 with no buffer queued, 0x40000000 (busy) with one, 0xC0000000 (busy and
// full) with two.
std::uint32_t audio_status();

inline constexpr std::uint32_t audio_status_busy = 0x40000000u;
inline constexpr std::uint32_t audio_status_full = 0x80000000u;

// The record the runtime's audio interface calls: submit samples, frames
// queued and frequency changed. Each throws std::runtime_error on a request
// the queue cannot serve.
oslayer::audio_callbacks_t audio_callbacks();

// The translated microcode for an RSP task, or null (after one line on
// standard error) when there is none.
runtime::rsp::microcode_t* rsp_microcode(const OSTask* task);

// Publishes guest memory to the threads that read it outside the game's
// calls (the RSP task thread); null withdraws it.
void set_rdram(std::uint8_t* rdram);

}  // namespace kesvara::platform
