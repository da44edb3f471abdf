// Durable file writes: descriptors that close themselves, complete writes, and
// the one way this program publishes a file so that a crash leaves either the
// old or the new contents (temporary file, write, flush, fsync, rename, fsync
// of the folder).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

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

// Who may read a published file: the owner alone (0600), or, for a file that
// replaces another, whoever could read the one it replaces (its permission
// bits; a new file gets 0666 less the process's file-creation mask).
enum class FileMode { owner_only, keep_previous };

// The folder could not be flushed after the new file took its name: the file
// is in place and whole, but a power failure may still bring back the folder
// as it was before.
class FolderSyncError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes `bytes` to a fresh temporary file beside `target`, flushes it, moves
// it into place and flushes the folder. A target that is a symbolic link is
// written where the link leads; the link stays. With `replace` an existing
// target is replaced atomically; without, the target must not exist yet and
// is never replaced: a hard link publishes it, or where the file system has
// none, a rename that refuses to replace, or where that is refused too, an
// exclusive create of the target itself (see write_new_exclusively). Each
// write first removes the temporary files that an earlier, interrupted write
// of the same target left behind. A failed step throws std::runtime_error
// with its message and leaves no temporary file; a failure to flush the
// folder after the target took its name throws FolderSyncError.
void publish_durably(const std::filesystem::path& target, std::string_view bytes, bool replace,
                     const PublishMessages& messages, FileMode mode = FileMode::owner_only);

// Where a write of `path` lands: the end of the chain of symbolic links at
// its last component, or `path` itself when that is no link. Throws
// std::runtime_error for a chain that does not end (a loop).
std::filesystem::path written_path(const std::filesystem::path& path);

// True for the errors by which a file system refuses a hard link or a rename
// that does not replace, as opposed to failing one (FAT and exFAT have no
// hard links; FUSE mounts may lack the non-replacing rename).
bool name_call_refused(int error);

// Gives the whole, flushed file `temporary` (holding `bytes`) the name
// `target` without ever replacing an entry there: by a hard link, else by a
// rename that refuses to replace, else by write_new_exclusively with `mode`.
// `temporary`'s name is gone afterwards, whatever the outcome. Returns 0, or
// the error (EEXIST when `target` exists).
int publish_new_name(const std::filesystem::path& temporary, const std::filesystem::path& target,
                     std::string_view bytes, unsigned mode);

// Creates `target` exclusively (never replacing an entry), writes `bytes`,
// flushes it and the folder. While it runs, target + unfinished_suffix marks
// the target as possibly half-written; set_aside_unfinished finds such a
// target after a crash. Returns 0, or the error; a failure removes what it
// created.
int write_new_exclusively(const std::filesystem::path& target, std::string_view bytes, unsigned mode);
inline constexpr std::string_view unfinished_suffix = ".writing";

// Copies the file at `from` to `to`, which must not exist yet, with the
// source's permission bits, and flushes the copy. Returns 0, or the error; a
// failed copy removes `to`.
int copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// Finds the files of `folder` whose name begins with `name_prefix` and that a
// crash left half-written by write_new_exclusively, and moves each aside to
// its name + ".unfinished-" + the lowest free number from 0, so that the
// name is free for a whole file again. Returns the names given; a file that
// cannot be moved keeps its mark for the next call. Call it where no other
// writer of those names runs (under the folder's lock).
std::vector<std::filesystem::path> set_aside_unfinished(const std::filesystem::path& folder,
                                                        std::string_view name_prefix);

// The renderer's rule for its own files: writes and flushes `bytes` to
// "<target>.new" (created or truncated), puts it in place of the target by a
// rename and flushes the folder. With `keep_old` an existing target stays as
// "<target>.old" (a backup): the new file and the target exchange names in one
// step, so the target's name holds a whole file at every moment, and the
// previous file then takes the backup's name. Where names cannot be exchanged
// (FAT, exFAT, some network mounts) the target is copied to the backup and
// the new file then renamed over the target, so that the target's name never
// goes missing there either. No step needs a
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
    int (*rename_noreplace)(const char* from, const char* to);  // fails with EEXIST when `to` exists
};
const NameCalls& name_calls();
// Puts `calls` in place (null: the system's) and returns the table before.
const NameCalls* set_name_calls(const NameCalls* calls);

}  // namespace base::durable_detail
