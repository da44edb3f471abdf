// Shared pieces of the pack file-system tests: archive files in a temporary
// folder and the bytes a file system loads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "prism/prism_filesystem.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace pack_test {

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The bytes the non-virtual load gives, or "<failed>".
inline std::string loaded(const Prism::FileSystem& fs, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    return fs.load(path, bytes) ? as_text(bytes) : std::string("<failed>");
}

// Every path the walk visits, sorted.
inline std::vector<std::string> walked(const Prism::FileSystem& fs) {
    std::vector<std::string> paths;
    for (auto it = fs.begin(); !(it == fs.end()); ++it) paths.push_back(*it);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A text of `size` bytes that compresses somewhat but not trivially.
inline std::string sample(std::size_t size, std::uint32_t seed = 1) {
    std::string text(size, '\0');
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        text[i] = static_cast<char>("abcdefgh"[(state >> 24) & 7] + ((i / 64) & 1));
    }
    return text;
}

}  // namespace pack_test
