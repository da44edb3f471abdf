// Bounded reads of the settings files; durable writes come from base.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace kesvara::file_detail {

enum class ReadResult { ok, cannot_open, read_error };

// Reads at most `limit` bytes of the file into `text`.
inline ReadResult read_limited(const std::filesystem::path& path, std::size_t limit, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ReadResult::cannot_open;
    text.assign(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    if (in.bad()) return ReadResult::read_error;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return ReadResult::ok;
}

}  // namespace kesvara::file_detail
