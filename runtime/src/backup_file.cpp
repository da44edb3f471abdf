#include "runtime/backup_file.hpp"

#include <cstdint>
#include <iterator>
#include <span>
#include <string>

#include "base/durable_file.hpp"
#include "runtime/file_helpers.hpp"

namespace runtime {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

// A file that is a symbolic link is written where the link leads, with its
// ".temp" and ".bak" beside that file; the link itself stays. False for a
// chain of links that does not end.
bool resolved(const std::filesystem::path& path, std::filesystem::path& out) {
    try {
        out = base::written_path(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The whole file as bytes; false when it cannot be opened or read.
bool read_whole(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// Puts the bytes in place as the target's whole new content, durably: a crash
// leaves the target's old content or the new one.
bool publish(const std::filesystem::path& target, const std::string& bytes) {
    return write_file(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::ofstream open_output_file_with_backup(const std::filesystem::path& requested, std::ios_base::openmode mode) {
    std::filesystem::path path;
    if (!resolved(requested, path)) return std::ofstream();
    return std::ofstream(with_suffix(path, ".temp"), mode | std::ios_base::out | std::ios_base::trunc);
}

bool finalize_output_file_with_backup(const std::filesystem::path& requested) {
    namespace fs = std::filesystem;
    fs::path path;
    if (!resolved(requested, path)) return false;
    const fs::path temp = with_suffix(path, ".temp");
    std::error_code ec;
    std::string content;
    if (!fs::is_regular_file(temp, ec) || !read_whole(temp, content)) return false;

    // The previous content is copied to the backup first.
    const fs::file_status status = fs::status(path, ec);
    if (fs::status_known(status) && fs::exists(status)) {
        std::string previous;
        if (!read_whole(path, previous) || !publish(with_suffix(path, ".bak"), previous)) return false;
    }

    // Then the new content is copied over P; P holds the old or the new bytes, never a part.
    if (!publish(path, content)) return false;
    fs::remove(temp, ec);
    return true;
}

bool write_file_with_backup(const std::filesystem::path& requested, std::string_view bytes) {
    std::filesystem::path path;
    if (!resolved(requested, path)) return false;
    {
        std::ofstream out = open_output_file_with_backup(path, std::ios_base::binary);
        if (!out.good()) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (out.fail()) {
            // A short or failed write must never replace the good file.
            std::error_code ec;
            std::filesystem::remove(with_suffix(path, ".temp"), ec);
            return false;
        }
    }
    return finalize_output_file_with_backup(path);
}

std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios_base::openmode mode) {
    std::ifstream stream(path, mode | std::ios_base::in);
    if (stream.is_open()) return stream;
    return open_input_backup_file(path, mode);
}

std::ifstream open_input_backup_file(const std::filesystem::path& requested, std::ios_base::openmode mode) {
    std::filesystem::path path;
    if (!resolved(requested, path)) return std::ifstream();
    return std::ifstream(with_suffix(path, ".bak"), mode | std::ios_base::in);
}

}  // namespace runtime
