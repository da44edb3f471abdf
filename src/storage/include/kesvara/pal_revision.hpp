// The one supported game image, compiled into the program.
#pragma once

#include <string_view>

namespace kesvara {

struct RomRevision {
    // SHA-256 of the canonical 16 MiB big-endian image, 64 lower-case
    // hexadecimal characters. A build that was not given the digest holds a
    // text that no image can match.
    std::string_view sha256;
    // File name of the stored image in the data folder.
    std::string_view stored_file_name;
    // How the release is named to the player.
    std::string_view description;
};

extern const RomRevision pal_revision;

}  // namespace kesvara
