#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/durable_file.hpp"

namespace base::durable_detail {
namespace {

int system_link(const char* from, const char* to) { return ::link(from, to); }
int system_rename(const char* from, const char* to) { return ::rename(from, to); }
int system_exchange(const char* first, const char* second) {
    return ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
}
int system_rename_noreplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
constexpr NameCalls system_calls{system_link, system_rename, system_exchange, system_rename_noreplace};
std::atomic<const NameCalls*> installed{&system_calls};

}  // namespace

const NameCalls& name_calls() { return *installed.load(std::memory_order_acquire); }
const NameCalls* set_name_calls(const NameCalls* calls) {
    return installed.exchange(calls != nullptr ? calls : &system_calls, std::memory_order_acq_rel);
}

}  // namespace base::durable_detail

namespace base {

namespace fs = std::filesystem;
using durable_detail::name_calls;
using durable_detail::NameCalls;

FolderSync synchronize_folder(const fs::path& folder) {
    FileHandle handle;
    handle.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() < 0) return FolderSync::cannot_open;
    const bool synced = ::fsync(handle.get()) == 0;
    const int error = errno;
    const bool closed = handle.close() == 0;
    if (!synced) errno = error;
    return synced && closed ? FolderSync::synced : FolderSync::cannot_synchronize;
}

namespace {

fs::path parent_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `name` is `file` + ".tmp-" + digits + "-" + digits: the name of a
// temporary file of publish_durably for that file.
bool is_temporary_of(std::string_view name, std::string_view file) {
    constexpr std::string_view infix = ".tmp-";
    if (!name.starts_with(file) || name.substr(file.size()).substr(0, infix.size()) != infix) return false;
    const std::string_view rest = name.substr(file.size() + infix.size());
    const std::size_t dash = rest.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// A writer holds an exclusive lock on its temporary file until the file has
// its final name, so a temporary file whose lock can be taken belongs to a
// writer that died. Those are removed; a live writer's file is left alone.
void remove_abandoned_temporaries(const fs::path& target) {
    const std::string file = target.filename().native();
    std::error_code error;
    fs::directory_iterator entries(parent_of(target), error);
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
        if (!is_temporary_of(entry.path().filename().native(), file)) continue;
        FileHandle stray;
        stray.reset(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened;
        struct stat named;
        if (stray.get() < 0 || ::fstat(stray.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (::flock(stray.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // The name may have moved on meanwhile (published, or taken anew).
        // It goes while the lock is held, so that a writer that created the
        // file but has not locked it yet finds it gone once it has the lock.
        if (::lstat(entry.path().c_str(), &named) == 0 && same_file(opened, named)) ::unlink(entry.path().c_str());
    }
}

// Creates a fresh temporary file beside `target` and locks it (see
// remove_abandoned_temporaries). Returns the descriptor, or -1 with errno.
int create_locked_temporary(const fs::path& target, unsigned mode, fs::path& temporary) {
    static std::atomic<std::uint64_t> sequence{0};
    for (int attempt = 0;; ++attempt) {
        std::random_device random("default");
        const std::uint32_t draw = random();
        temporary = fs::path(target.native() + ".tmp-" + std::to_string(draw) + "-" +
                             std::to_string(sequence.fetch_add(1)));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return -1;
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        // Between the creation and the lock, another writer's clean-up may
        // have taken the file for an abandoned one and removed it.
        struct stat opened;
        struct stat named;
        if (locked != 0 || (::fstat(fd, &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
                            same_file(opened, named))) {
            return fd;  // a file system without locks: nothing removes it either
        }
        ::close(fd);
        if (attempt == 7) {
            errno = EEXIST;
            return -1;
        }
    }
}

unsigned current_umask() {
    // Read, not set: setting the mask to learn it would race with other threads.
    FileHandle status;
    status.reset(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char text[4096];
    const ssize_t size = status.get() < 0 ? -1 : ::read(status.get(), text, sizeof text - 1);
    if (size > 0) {
        text[size] = '\0';
        if (const char* line = std::strstr(text, "\nUmask:")) return static_cast<unsigned>(std::strtoul(line + 7, nullptr, 8));
    }
    return 022;
}

}  // namespace

int copy_file_durably(const fs::path& from, const fs::path& to) {
    FileHandle source;
    source.reset(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (source.get() < 0 || ::fstat(source.get(), &status) != 0) return errno;
    FileHandle copy;
    copy.reset(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 0777));
    if (copy.get() < 0) return errno;
    char buffer[16384];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || (got > 0 && !write_all(copy.get(), buffer, static_cast<std::size_t>(got)))) {
            error = errno;
            break;
        }
        if (got == 0) {
            if (::fsync(copy.get()) != 0 || copy.close() != 0) error = errno;
            break;
        }
    }
    if (error != 0) {
        copy.reset();
        ::unlink(to.c_str());
    }
    return error;
}

fs::path written_path(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::error_code error;
        const fs::path destination = fs::read_symlink(current, error);
        if (error) return current;
        current = (destination.is_absolute() ? destination : parent_of(current) / destination).lexically_normal();
    }
    throw std::runtime_error("Too many levels of symbolic links: " + path.string());
}

bool name_call_refused(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == ENOSYS || error == EINVAL;
}

int write_new_exclusively(const fs::path& target, std::string_view bytes, unsigned mode) {
    const fs::path marker(target.native() + std::string(unfinished_suffix));
    const fs::path folder = parent_of(target);
    const auto folder_synced = [&folder] { return synchronize_folder(folder) == FolderSync::synced; };

    // The mark is on the disk before the target's name can be. A mark that
    // exists already is an earlier write's, whose target may be half-written:
    // it stays until that target is set aside or replaced.
    FileHandle mark;
    mark.reset(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool earlier_mark = mark.get() < 0 && errno == EEXIST;
    if (earlier_mark) mark.reset(::open(marker.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (mark.get() < 0) return errno;
    if (::fsync(mark.get()) != 0 || mark.close() != 0 || !folder_synced()) {
        const int error = errno;
        if (!earlier_mark) ::unlink(marker.c_str());
        return error;
    }

    FileHandle file;
    file.reset(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) {
        const int error = errno;
        if (!earlier_mark) ::unlink(marker.c_str());
        return error;
    }
    const bool written = write_all(file.get(), bytes) && ::fsync(file.get()) == 0;
    const bool closed = file.close() == 0;
    if (!written || !closed || !folder_synced()) {
        const int error = errno != 0 ? errno : EIO;
        ::unlink(target.c_str());
        ::unlink(marker.c_str());
        return error;
    }
    ::unlink(marker.c_str());
    return 0;
}

int publish_new_name(const fs::path& temporary, const fs::path& target, std::string_view bytes, unsigned mode) {
    const NameCalls& calls = name_calls();
    int error = 0;
    if (calls.link(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        if (name_call_refused(error)) {
            if (calls.rename_noreplace(temporary.c_str(), target.c_str()) == 0) return 0;
            error = errno;
            if (name_call_refused(error)) error = write_new_exclusively(target, bytes, mode);
        }
    }
    ::unlink(temporary.c_str());
    return error;
}

std::vector<fs::path> set_aside_unfinished(const fs::path& folder, std::string_view name_prefix) {
    std::vector<fs::path> moved;
    std::vector<fs::path> marks;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().native();
        if (name.size() > unfinished_suffix.size() && name.size() >= name_prefix.size() + unfinished_suffix.size() &&
            name.starts_with(name_prefix) && name.ends_with(unfinished_suffix)) {
            marks.push_back(entry.path());
        }
    }
    for (const fs::path& mark : marks) {
        const std::string& text = mark.native();
        const fs::path target(text.substr(0, text.size() - unfinished_suffix.size()));
        struct stat status;
        if (::lstat(target.c_str(), &status) == 0) {
            if (!S_ISREG(status.st_mode)) continue;
            fs::path aside;
            int taken = 0;
            for (std::uint64_t n = 0;; ++n) {
                aside = fs::path(target.native() + ".unfinished-" + std::to_string(n));
                taken = ::lstat(aside.c_str(), &status) == 0 ? 0 : errno;
                if (taken != 0) break;
            }
            if (taken != ENOENT || name_calls().rename(target.c_str(), aside.c_str()) != 0) continue;
            moved.push_back(aside);
        } else if (errno != ENOENT) {
            continue;
        }
        ::unlink(mark.c_str());
    }
    if (!marks.empty()) (void)synchronize_folder(folder);
    return moved;
}

void publish_durably(const fs::path& requested, std::string_view bytes, bool replace, const PublishMessages& messages,
                     FileMode mode) {
    const fs::path target = written_path(requested);
    remove_abandoned_temporaries(target);

    // The temporary file is created with the final permission bits, or with
    // the owner's alone until the previous file's bits are copied.
    unsigned create_mode = 0600;
    int copied_mode = -1;
    if (mode == FileMode::keep_previous) {
        struct stat previous;
        if (::stat(target.c_str(), &previous) == 0) {
            copied_mode = static_cast<int>(previous.st_mode & 07777);
        } else {
            create_mode = 0666 & ~current_umask();
        }
    }

    fs::path temporary;
    FileHandle file;
    file.reset(create_locked_temporary(target, create_mode, temporary));
    if (file.get() < 0) throw std::runtime_error(messages.create);
    // The lock lives on in this second descriptor until the name is given.
    FileHandle lock;
    lock.reset(::dup(file.get()));
    if (copied_mode >= 0) (void)::fchmod(file.get(), static_cast<mode_t>(copied_mode));  // FAT keeps no bits
    const bool written = lock.get() >= 0 && write_all(file.get(), bytes) && ::fsync(file.get()) == 0;
    const bool closed = file.close() == 0;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        throw std::runtime_error(messages.synchronize);
    }

    if (replace) {
        if (name_calls().rename(temporary.c_str(), target.c_str()) != 0) {
            ::unlink(temporary.c_str());
            throw std::runtime_error(messages.publish);
        }
    } else {
        // The temporary name goes after the publish: unlocked first, as a
        // FUSE mount keeps a file removed while open under a hidden name. A
        // new name has one writer at a time (its store's lock), so no other
        // writer's clean-up can meanwhile take it for an abandoned file.
        lock.reset();
        if (publish_new_name(temporary, target, bytes, create_mode) != 0) throw std::runtime_error(messages.publish);
    }
    lock.reset();

    switch (synchronize_folder(parent_of(target))) {
    case FolderSync::synced:
        break;
    case FolderSync::cannot_open:
        throw FolderSyncError(messages.open_folder);
    case FolderSync::cannot_synchronize:
        throw FolderSyncError(messages.synchronize_folder);
    }
}

void replace_keeping_old(const fs::path& target, std::string_view bytes, bool keep_old) {
    using Step = ReplaceError::Step;
    const fs::path newPath(target.native() + ".new");
    const fs::path oldPath(target.native() + ".old");

    FileHandle file;
    file.reset(::open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) throw ReplaceError(Step::open_new, "cannot open", newPath, errno);

    bool newIsOurs = true;  // ".new" holds this call's file and goes on failure
    try {
        if (!write_all(file.get(), bytes)) throw ReplaceError(Step::write_new, "cannot write", newPath, errno);
        if (::fsync(file.get()) != 0) throw ReplaceError(Step::write_new, "cannot synchronize", newPath, errno);
        if (file.close() != 0) throw ReplaceError(Step::write_new, "cannot close", newPath, errno);

        std::error_code missing;
        const bool previous = fs::exists(target, missing);
        if (previous) {
            std::error_code removed;
            fs::remove(oldPath, removed);
            if (removed) throw ReplaceError(Step::keep_old, "cannot remove", oldPath, removed.value());
        }
        if (previous && keep_old) {
            const NameCalls& calls = name_calls();
            if (calls.exchange(newPath.c_str(), target.c_str()) == 0) {
                // The target names the new file; ".new" the previous one,
                // which now takes the backup's name.
                if (calls.rename(newPath.c_str(), oldPath.c_str()) != 0) {
                    const int error = errno;
                    newIsOurs = calls.exchange(newPath.c_str(), target.c_str()) == 0;
                    throw ReplaceError(Step::keep_old, "cannot keep", oldPath, error);
                }
            } else {
                // No exchange on this file system: the backup is a copy, so
                // the target keeps its name until the new file replaces it.
                if (const int error = copy_file_durably(target, oldPath); error != 0) {
                    throw ReplaceError(Step::keep_old, "cannot keep", oldPath, error);
                }
                if (calls.rename(newPath.c_str(), target.c_str()) != 0) {
                    const int error = errno;
                    ::unlink(oldPath.c_str());
                    throw ReplaceError(Step::replace, "cannot rename", newPath, error);
                }
            }
        } else if (name_calls().rename(newPath.c_str(), target.c_str()) != 0) {
            throw ReplaceError(Step::replace, "cannot rename", newPath, errno);
        }
        newIsOurs = false;

        const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
        switch (synchronize_folder(parent)) {
        case FolderSync::synced:
            break;
        case FolderSync::cannot_open:
            throw ReplaceError(Step::synchronize_folder, "cannot open folder", parent, errno);
        case FolderSync::cannot_synchronize:
            throw ReplaceError(Step::synchronize_folder, "cannot synchronize folder", parent, errno);
        }
    } catch (...) {
        file.reset();
        if (newIsOurs) ::unlink(newPath.c_str());
        throw;
    }
}

}  // namespace base
