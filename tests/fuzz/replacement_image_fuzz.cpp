// The CPU front end of pack images over fuzzed files. A DDS file that plans
// has every level inside the upload and every source row inside the file,
// and its fill (the same the GPU upload uses) reads and writes only those;
// a PNG that plans is small enough for the device and decodes to its planned
// size or not at all.
#include <stb_image.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "prism_replacement_image.hpp"

namespace {

constexpr std::uint32_t MaxSide = 16384;
// Larger uploads are planned but not filled here, to keep runs fast.
constexpr std::uint64_t MaxFilled = 64ull << 20;

void checkDDS(const Prism::dds::Layout& layout, const std::uint8_t* data, std::size_t size) {
    if (layout.mipLevels == 0 || layout.mipLevels > Prism::dds::MaxLevels) std::abort();
    if (layout.width == 0 || layout.height == 0 || layout.width > MaxSide || layout.height > MaxSide) std::abort();
    if (layout.uploadSize > Prism::dds::MaxImageBytes) std::abort();
    std::uint64_t end = 0;
    for (std::uint32_t i = 0; i < layout.mipLevels; i++) {
        const Prism::dds::Level& level = layout.levels[i];
        if (level.offset < end || level.offset % 512 != 0 || level.offset % layout.formatSize != 0) std::abort();
        if (level.rowPitch < (level.rowBytes + 255) / 256 * 256 || level.rowPitch % layout.formatSize != 0) std::abort();
        if (std::uint64_t(level.rowWidth) < level.width) std::abort();
        end = level.offset + std::uint64_t(level.rows) * level.rowPitch;
        if (end > layout.uploadSize) std::abort();
        if (level.sourceOffset + std::uint64_t(level.sourceRows) * level.sourceRowBytes > size) std::abort();
    }
    if (end != layout.uploadSize) std::abort();
    if (layout.uploadSize <= MaxFilled) {
        std::vector<std::uint8_t> upload(layout.uploadSize);
        Prism::dds::fillUpload(layout, data, upload.data());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Prism::ReplacementImagePlan plan = Prism::planReplacementImage(data, size, MaxSide);
    if (!plan.ok()) return 0;
    if (plan.kind == Prism::ReplacementImageKind::DDS) {
        // The fill must read only the file: a copy of exactly its bytes.
        std::vector<std::uint8_t> exact(data, data + size);
        checkDDS(plan.dds, exact.data(), exact.size());
        return 0;
    }
    if (plan.kind != Prism::ReplacementImageKind::PNG || plan.pngWidth == 0 || plan.pngHeight == 0) std::abort();
    if (std::uint64_t(plan.pngWidth) * plan.pngHeight > (1u << 20)) return 0;
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), &width, &height, &channels, 4);
    if (pixels != nullptr) {
        if (std::uint32_t(width) != plan.pngWidth || std::uint32_t(height) != plan.pngHeight) std::abort();
        stbi_image_free(pixels);
    }
    return 0;
}
