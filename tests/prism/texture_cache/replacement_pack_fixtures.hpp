// A small texture pack written by the tests: an explicit PNG twice the size of
// its texture, an automatic Prism-named BC1 DDS of two levels, a "ui/*" image
// shifted by a filter, and a streamed PNG with a low-mip record. Written as a
// folder or as a zipped pack under "textures" (stored, deflate, method 93
// and an unsupported method-14 entry).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/raw_zip_writer.hpp"
#include "replacement_image_fixtures.hpp"

namespace pack_fixtures {

// The textures the pack replaces: 16 x 8 texels each.
constexpr uint32_t TextureWidth = 16;
constexpr uint32_t TextureHeight = 8;
constexpr uint64_t ExplicitHash = 0x1111222233334444ull;
constexpr uint64_t AutoHash = 0x0123456789abcdefull;
constexpr uint64_t ShiftHash = 0x5555666677778888ull;
constexpr uint64_t StreamHash = 0x99990000aaaabbbbull;

inline std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

struct Pack {
    // Relative path to the file's bytes.
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<uint8_t> explicitPixels;  // 32 x 16 RGBA
    std::vector<uint8_t> shiftPixels;     // 16 x 8 RGBA
    std::vector<uint8_t> streamPixels;    // 32 x 16 RGBA
    std::vector<uint8_t> lowMipPixels;    // 4 x 4 RGBA
    std::vector<uint8_t> ddsLevel0;       // 4 BC1 blocks
};

inline std::string textureEntry(const std::string& path, uint64_t hash, const char* operation) {
    return "{\"path\": \"" + path + "\", \"hashes\": {\"prism\": \"" + hex(hash) + "\", \"rice\": \"\"}, \"operation\": \"" + operation +
           "\"}";
}

inline std::string database(const std::vector<std::string>& entries, uint32_t hashVersion = 5) {
    std::string text = "{\"configuration\": {\"autoPath\": \"prism\", \"configurationVersion\": 3, \"defaultOperation\": \"stream\", "
                       "\"defaultShift\": \"none\", \"hashVersion\": " +
                       std::to_string(hashVersion) + "}, \"textures\": [";
    for (size_t i = 0; i < entries.size(); i++) {
        text += (i == 0 ? "" : ", ") + entries[i];
    }
    text += "], \"operationFilters\": [], \"shiftFilters\": [{\"wildcard\": \"ui/*\", \"shift\": \"half\"}], \"extraFiles\": []}";
    return text;
}

inline std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The whole pack; withPreload false leaves the DDS out.
inline Pack makePack(bool withPreload = true) {
    using namespace replacement_fixtures;
    Pack pack;
    pack.explicitPixels = noise(32 * 16 * 4, 1);
    pack.shiftPixels = noise(16 * 8 * 4, 2);
    pack.streamPixels = noise(32 * 16 * 4, 3);
    pack.lowMipPixels = noise(4 * 4 * 4, 4);
    pack.files["explicit/big.png"] = pngFromPixels(pack.explicitPixels, 32, 16, 4);
    pack.files["ui/button.png"] = pngFromPixels(pack.shiftPixels, 16, 8, 4);
    pack.files["streamed/tex.png"] = pngFromPixels(pack.streamPixels, 32, 16, 4);

    std::vector<std::string> entries = {textureEntry("explicit/big", ExplicitHash, "stall"),
                                        textureEntry("ui/button", ShiftHash, "stall"),
                                        textureEntry("streamed/tex", StreamHash, "stream")};
    if (withPreload) {
        std::vector<uint8_t> dds = ddsHeader(dx10(71, 8, 8, 2));
        pack.ddsLevel0 = exactBC1Level(4, 5);
        const std::vector<uint8_t> level1 = exactBC1Level(1, 6);
        dds.insert(dds.end(), pack.ddsLevel0.begin(), pack.ddsLevel0.end());
        dds.insert(dds.end(), level1.begin(), level1.end());
        pack.files["auto/" + hex(AutoHash) + ".dds"] = dds;
        entries.push_back(textureEntry("", AutoHash, "preload"));
    }
    pack.files["prism.json"] = bytesOf(database(entries));

    std::vector<uint8_t> lowMip;
    LowMipSpec record;
    record.width = 4;
    record.height = 4;
    record.dxgiFormat = 28;
    record.sizes = {64};
    record.pitches = {16};
    record.path = "streamed/tex.png";
    record.levels = {pack.lowMipPixels};
    appendLowMipRecord(lowMip, record);
    pack.files["prism-low-mip-cache.bin"] = lowMip;
    return pack;
}

inline void writeFolder(const std::filesystem::path& root, const std::map<std::string, std::vector<uint8_t>>& files) {
    for (const auto& [name, bytes] : files) {
        const std::filesystem::path path = root / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

// The files under "textures/": the database stored, PNGs deflated, the DDS by
// method 93, and a method-14 entry beside them.
inline void writeZip(const std::filesystem::path& path, const std::map<std::string, std::vector<uint8_t>>& files) {
    std::vector<test_support::RawZipEntry> entries;
    for (const auto& [name, bytes] : files) {
        const std::string data(bytes.begin(), bytes.end());
        const std::string entryName = "textures/" + name;
        if (name.ends_with(".png")) {
            entries.push_back(test_support::deflate_entry(entryName, data));
        } else if (name.ends_with(".dds")) {
            entries.push_back(test_support::zstd_entry(entryName, data));
        } else {
            entries.push_back(test_support::stored_entry(entryName, data));
        }
    }
    entries.push_back(test_support::raw_entry("textures/other/lzma.png", 14, "not lzma data", "not lzma data"));
    const std::string archive = test_support::build_raw_zip(test_support::raw_zip(entries));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), std::streamsize(archive.size()));
}

}  // namespace pack_fixtures
