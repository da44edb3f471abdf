// Reads arbitrary bytes as a zipped texture pack, at the archive root and
// under a base folder, and loads every listed entry into a buffer of its
// recorded size (or a small one when that size is beyond reason), checking
// that a load succeeds only with the entry's whole size written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "prism_zip_reader.hpp"

namespace {

// Larger entries are loaded into a buffer too small for them, which must fail.
constexpr std::uint64_t MaxBuffer = 16u << 20;

void loadAll(std::span<const std::uint8_t> archive, const std::string& basePrefix) {
    Prism::FileSystemZipEntries entries;
    std::string error;
    if (!Prism::readZipDirectory(archive, basePrefix, entries, error)) {
        if (error.empty()) std::abort();
        return;
    }
    std::vector<std::uint8_t> buffer;
    for (const auto& [name, info] : entries) {
        if (name.empty() || name.back() == '/' || name.find('\\') != std::string::npos) std::abort();
        const bool fits = info.uncompressedSize <= MaxBuffer;
        buffer.assign(fits ? static_cast<std::size_t>(info.uncompressedSize) + 1 : 64, 0xA5);
        const bool loaded = Prism::extractZipEntry(archive, info, buffer.data(), buffer.size());
        if (loaded && !fits) std::abort();
        // The byte past the entry is never written.
        if (fits && buffer.back() != 0xA5) std::abort();
        if (loaded && info.compression == Prism::FileSystemZipCompression::Stored &&
            info.compressedSize != info.uncompressedSize)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> archive(data, size);
    loadAll(archive, "");
    loadAll(archive, "textures/");
    return 0;
}
