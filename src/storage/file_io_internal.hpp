// File helpers of the storage code: bounded reads, and the durable writes of
// the base library under their storage names.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/durable_file.hpp"

namespace kesvara::file_detail {

using base::FileHandle;
using base::PublishMessages;
using base::publish_durably;
using base::write_all;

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
