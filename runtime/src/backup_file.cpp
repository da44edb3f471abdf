#include "runtime/backup_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace runtime {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

// Flushes a file or folder to the disk.
bool sync_path(const std::filesystem::path& path, bool directory) {
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::ofstream open_output_file_with_backup(const std::filesystem::path& path, std::ios_base::openmode mode) {
    return std::ofstream(with_suffix(path, ".temp"), mode | std::ios_base::out | std::ios_base::trunc);
}

bool finalize_output_file_with_backup(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const fs::path temp = with_suffix(path, ".temp");
    const fs::path backup = with_suffix(path, ".bak");
    std::error_code ec;

    // The new content must be on the disk before it replaces anything.
    if (!fs::is_regular_file(temp, ec) || !sync_path(temp, false)) return false;

    const fs::file_status status = fs::status(path, ec);
    if (fs::status_known(status) && fs::exists(status)) {
        if (!fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec) || ec) return false;
        if (!sync_path(backup, false)) return false;
    }

    // The rename is atomic: P holds either the old or the new content, never a part.
    if (::rename(temp.c_str(), path.c_str()) != 0) return false;
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    sync_path(folder, true);
    return true;
}

std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios_base::openmode mode) {
    std::ifstream stream(path, mode | std::ios_base::in);
    if (stream.is_open()) return stream;
    return open_input_backup_file(path, mode);
}

std::ifstream open_input_backup_file(const std::filesystem::path& path, std::ios_base::openmode mode) {
    return std::ifstream(with_suffix(path, ".bak"), mode | std::ios_base::in);
}

}  // namespace runtime
