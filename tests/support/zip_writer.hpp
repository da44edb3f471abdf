// Builds ZIP archives for tests with libzip's writer (targets that use it link libzip::zip).
#pragma once

#include <zip.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace test_support {

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = false;
    bool directory = false;  // a folder entry; name without the trailing "/"
};

// Writes the entries, in order, to a new archive file.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open failed");
    for (const ZipEntry& e : entries) {
        if (e.directory) {
            if (zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_dir_add");
            continue;
        }
        // The source copies nothing: the data lives until zip_close.
        zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip_file_add");
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 9);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

// The bytes of such an archive.
inline std::vector<std::byte> zip_bytes(const std::vector<ZipEntry>& entries) {
    test_support::TempDir dir;
    write_zip(dir / "a.zip", entries);
    const std::string text = test_support::read_text(dir / "a.zip");
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

inline void put_u32(std::vector<std::byte>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

// Rewrites the uncompressed size that the local and central headers of every
// entry declare.
inline void declare_size(std::vector<std::byte>& bytes, std::uint32_t size) {
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        std::uint32_t sig = 0;
        for (int k = 0; k < 4; ++k) sig |= std::to_integer<std::uint32_t>(bytes[i + k]) << (8 * k);
        if (sig == 0x04034b50u && i + 26 <= bytes.size()) put_u32(bytes, i + 22, size);
        if (sig == 0x02014b50u && i + 28 <= bytes.size()) put_u32(bytes, i + 24, size);
    }
}

}  // namespace test_support
