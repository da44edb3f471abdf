// What the platform's start-up and shutdown do with the audio output, and the
// seams its tests drive: the clock the queue drains by and the microcode
// chooser over a given game's audio microcode.
#pragma once

#include <cstdint>

#include "oslayer/os_task.hpp"
#include "runtime/rsp.hpp"

namespace kesvara::platform {

// Takes the playback device the window start-up opened paused (48 kHz,
// signed 16-bit little-endian stereo, queue mode): clears the started flag
// and sets the game's rate to 48000, which creates the converter.
void attach_audio_device(std::uint32_t device);

// Frees the converter, closes the device and resets the whole queue: no
// buffer, clock not started, rate 48000, not started.
void close_audio_output();

// The clock the queue drains by, in nanoseconds; null restores the steady
// clock. The queue restarts its clock on the next operation.
using AudioClock = std::uint64_t (*)();
void set_audio_clock(AudioClock clock);

// The game's audio microcode: where its text lies in RDRAM, its first two
// instruction words, and its translated function.
struct AudioMicrocode {
    std::uint32_t address;
    std::uint32_t first_word;
    std::uint32_t second_word;
    runtime::rsp::microcode_t* microcode;
};

// The supported game's audio microcode; its function is null in a build
// without the translated game code.
const AudioMicrocode& game_audio_microcode();

// The chooser over one audio microcode: `microcode` for an audio task (type
// 2) whose text address without its segment bits is `address` and whose
// first two words in `rdram` are the expected ones; otherwise null after the
// line "Unknown RSP task: ..." on standard error. A null rdram chooses nothing.
runtime::rsp::microcode_t* choose_rsp_microcode(const AudioMicrocode& microcode, const std::uint8_t* rdram,
                                                const OSTask* task);

}  // namespace kesvara::platform
