// The one supported game image, compiled into the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace kesvara {

struct RomRevision {
    // Name of the controller-pak folder under "saves".
    std::string_view storage_id;
    // SHA-256 of the canonical 16 MiB big-endian image, 64 lower-case
    // hexadecimal characters. A build that was not given the digest holds a
    // text that no image can match.
    std::string_view sha256;
    // File name of the stored image in the data folder.
    std::string_view stored_file_name;
    // How the release is named to the player.
    std::string_view description;
    std::uint32_t television_type = 0;  // 0 PAL
    std::uint32_t video_interrupts_per_second = 0;
    std::uint32_t video_clock_hz = 0;
    std::uint32_t audio_microcode_address = 0;  // image offset of the audio microcode
};

extern const RomRevision pal_revision;

}  // namespace kesvara
