// The CPU front end of replacement images: which kind a file is, and for a
// DDS file its upload layout, for a PNG file its size, all checked before
// anything is decoded or created on the GPU.
#pragma once

#include <cstdint>

#include "prism_dds.hpp"

namespace Prism {

enum class ReplacementImageKind : std::uint32_t { Unknown = 0, DDS = 1, PNG = 2 };

struct ReplacementImagePlan {
    ReplacementImageKind kind = ReplacementImageKind::Unknown;
    // The upload layout of a DDS file.
    dds::Layout dds;
    // The size of a PNG image, decoded to 8-bit RGBA.
    std::uint32_t pngWidth = 0;
    std::uint32_t pngHeight = 0;
    const char* error = nullptr;  // null when the file can be loaded
    bool ok() const { return error == nullptr; }
};

// Recognises the file by its first four bytes and checks it against a GPU
// whose textures are at most maxSide texels a side. A PNG is only sized here
// (from its header): one larger than maxSide a side or than 2 GiB - 1 in RGBA
// is refused before it is decoded.
ReplacementImagePlan planReplacementImage(const std::uint8_t* bytes, std::uint64_t byteCount, std::uint32_t maxSide);

}  // namespace Prism
