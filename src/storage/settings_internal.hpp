// Helpers shared by the settings files: strict JSON parsing, descriptors,
// complete writes and bounded reads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kesvara::settings_detail {

class FileHandle {
public:
    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the result; the descriptor is gone either way.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 ? 0 : ::close(fd);
    }

private:
    int fd_ = -1;
};

// Writes all of `text`, repeating writes interrupted by a signal. False when a
// write fails or writes nothing.
inline bool write_all(int fd, std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        const ssize_t written = ::write(fd, text.data() + offset, text.size() - offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        offset += static_cast<std::size_t>(written);
    }
    return true;
}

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

// Parses one strict JSON value (no comments, nothing after it). Malformed text
// ends in a runtime error with `malformed_message`, so that callers that catch
// runtime errors see every refusal; exceptions thrown by the callback pass.
inline nlohmann::json parse_strict(std::string_view text, const nlohmann::json::parser_callback_t& callback,
                                   const char* malformed_message) {
    try {
        return nlohmann::json::parse(text.begin(), text.end(), callback, true, false);
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error(malformed_message);
    }
}

inline bool is_integer_equal_to(const nlohmann::json& value, std::int64_t expected) {
    if (value.is_number_unsigned()) return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
    if (value.is_number_integer()) return value.get<std::int64_t>() == expected;
    return false;
}

}  // namespace kesvara::settings_detail
