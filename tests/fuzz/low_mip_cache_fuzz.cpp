// Reads low-mip cache files. A file either fails whole, with no record, or
// every record it gives lies inside it: each level inside the file, its rows
// at its pitch inside the level, the pitch covering a row of the level, and
// the copy's row width covering the level's width; paths are unique and have
// no backslash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "prism_dds.hpp"
#include "prism_low_mip_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Prism::LowMipCacheParse parse = Prism::parseLowMipCache(data, size, 16384);
    if (!parse.ok()) {
        if (!parse.records.empty() || parse.errorOffset >= size) std::abort();
        return 0;
    }
    std::unordered_set<std::string> paths;
    for (const Prism::LowMipCacheRecord& record : parse.records) {
        if (!paths.insert(record.path).second || record.path.find('\\') != std::string::npos) std::abort();
        if (record.levels.empty() || record.format == rhi::RenderFormat::UNKNOWN) std::abort();
        const std::uint32_t block = Prism::dds::blockSide(record.format);
        const std::uint32_t formatSize = rhi::RenderFormatSize(record.format);
        std::uint64_t memory = 0;
        for (const Prism::LowMipCacheLevel& level : record.levels) {
            const std::uint64_t rowBytes = (level.width + block - 1) / block * std::uint64_t(formatSize);
            const std::uint64_t rows = (level.height + block - 1) / block;
            if (level.offset % 512 != 0 || level.offset + level.size > size) std::abort();
            if (level.rowPitch < rowBytes || rows * level.rowPitch > level.size) std::abort();
            if (std::uint64_t(level.rowWidth) < level.width || std::uint64_t(level.rowWidth) / block * formatSize != level.rowPitch) std::abort();
            memory += level.size;
        }
        if (memory != record.memorySize) std::abort();
    }
    return 0;
}
