// Durable file writes: descriptors that close themselves, complete writes, and
// the one way this program publishes a file so that a crash leaves either the
// old or the new contents (temporary file, write, flush, fsync, rename, fsync
// of the folder).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace base {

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

// Writes all `size` bytes, repeating writes interrupted by a signal. False when
// a write fails (errno tells why) or writes nothing (errno is then EIO).
inline bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t offset = 0;
    while (offset < size) {
        const ssize_t written = ::write(fd, bytes + offset, size - offset);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        offset += static_cast<std::size_t>(written);
    }
    return true;
}
inline bool write_all(int fd, std::string_view text) { return write_all(fd, text.data(), text.size()); }

// Flushes a folder's entries (creations, renames, removals) to the disk. On
// failure errno tells why.
enum class FolderSync { synced, cannot_open, cannot_synchronize };
FolderSync synchronize_folder(const std::filesystem::path& folder);

// The messages publish_durably fails with, one per step.
struct PublishMessages {
    const char* create;              // creating the temporary file
    const char* synchronize;         // writing, flushing or closing it
    const char* publish;             // moving it into place
    const char* open_folder;         // opening the folder to flush it
    const char* synchronize_folder;  // flushing or closing the folder
};

// Writes `bytes` to a fresh temporary file beside `target`, flushes it, moves
// it into place and flushes the folder. With `replace` an existing target is
// replaced atomically; without, the target must not exist yet. A failed step
// throws std::runtime_error with its message and leaves no temporary file.
void publish_durably(const std::filesystem::path& target, std::string_view bytes, bool replace,
                     const PublishMessages& messages);

// The renderer's rule for its own files: writes and flushes `bytes` to
// "<target>.new" (created or truncated), puts it in place of the target by a
// rename and flushes the folder. With `keep_old` an existing target stays as
// "<target>.old" (a backup): the new file and the target exchange names in one
// step, so the target's name holds a whole file at every moment, and the
// previous file then takes the backup's name. Where names cannot be exchanged
// (FAT, exFAT, some network mounts) the target is renamed to the backup first
// and the new file renamed into place, as the rule has it. No step needs a
// hard link, which those file systems lack and the kernel refuses for a file
// of another user. A failed step throws ReplaceError naming the step and its
// path, and removes ".new" once it is this call's file; the target keeps its
// contents.
class ReplaceError : public std::filesystem::filesystem_error {
public:
    // Opening ".new" fails apart: nothing was written yet.
    enum class Step { open_new, write_new, keep_old, replace, synchronize_folder };
    ReplaceError(Step step, const char* what, const std::filesystem::path& path, int error)
        : std::filesystem::filesystem_error(what, path, std::error_code(error, std::system_category())),
          step(step) {}
    Step step;
};
void replace_keeping_old(const std::filesystem::path& target, std::string_view bytes, bool keep_old);

}  // namespace base

namespace base::durable_detail {

// The system calls by which the durable writes move names, in a table that
// tests replace to model a file system that refuses one of them. Each returns
// 0, or -1 with errno set, as the system call does.
struct NameCalls {
    int (*link)(const char* from, const char* to);
    int (*rename)(const char* from, const char* to);
    int (*exchange)(const char* first, const char* second);  // swaps the two names atomically
};
const NameCalls& name_calls();
// Puts `calls` in place (null: the system's) and returns the table before.
const NameCalls* set_name_calls(const NameCalls* calls);

}  // namespace base::durable_detail
