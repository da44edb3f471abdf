// Temporary folders, file helpers and synthetic game images for the storage tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace storage_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// This is 16,777,216 bytes, the size synthetic_image uses when a test gives none.
constexpr std::size_t rom_size = 16u * 1024 * 1024;

using TempFolder = test_support::TempDir;
using test_support::read_text;

// Replaces the whole file if it exists. The parent folder must exist already, as opening a stream
// creates no folders.
inline void write_file(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A failed open leaves the stream failed, so this one check covers both the open and the
    // write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}
inline void write_file(const fs::path& path, const Bytes& bytes) { write_file(path, bytes.data(), bytes.size()); }
inline void write_file(const fs::path& path, const std::string& text) { write_file(path, text.data(), text.size()); }

// A path that cannot be opened gives an empty vector, the same as an empty file.
inline Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names of the entries in a folder.
inline std::set<std::string> entries(const fs::path& folder) {
    // The set sorts the names, so comparisons do not depend on the order in which the folder is
    // listed.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

inline unsigned permissions(const fs::path& path) {
    // Zeroed first and filled by lstat, which describes a symbolic link itself and not its target.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644.
    return status.st_mode & 07777;
}

// A canonical (big-endian) synthetic image: the byte-order mark, then a
// deterministic pattern that differs per seed.
inline Bytes synthetic_image(std::uint32_t seed, std::size_t size = rom_size) {
    Bytes bytes(size);
    // The multiplier is odd, so different seeds start from different states.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Low byte first. The second bound cuts the last word short: with size 6 it supplies two
        // bytes.
        for (std::size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
    }
    const std::uint8_t mark[4] = {0x80, 0x37, 0x12, 0x40};
    // Written last, over the pattern, so seeds differ from the fifth byte on.
    for (std::size_t k = 0; k < 4 && k < size; ++k) bytes[k] = mark[k];
    return bytes;
}

inline Bytes to_v64(const Bytes& z64) {
    Bytes out = z64;
    // 80 37 12 40 becomes 37 80 40 12. An odd last byte stays in place.
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    return out;
}
inline Bytes to_n64(const Bytes& z64) {
    Bytes out = z64;
    // Each group of four is reversed: 80 37 12 40 becomes 40 12 37 80. One to three bytes left
    // over stay as they are.
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        std::swap(out[i], out[i + 3]);
        std::swap(out[i + 1], out[i + 2]);
    }
    return out;
}

// Expects `body` to throw exactly `Exception` whose text is `message`.
template <typename Exception = std::runtime_error>
void expect_failure(const std::function<void()>& body, const std::string& message) {
    try {
        body();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const Exception& error) {
        // Classes derived from Exception arrive here too, and the whole text must match, not a
        // part of it.
        EXPECT_EQ(std::string(error.what()), message);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "other exception type: " << error.what() << " (expected: " << message << ")";
    }
}

// The text of the exception `body` throws, or "" when it returns.
inline std::string failure_text(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    // An exception with an empty text gives the same result as no exception.
    return {};
}

}  // namespace storage_test
