#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/durable_file.hpp"

namespace base {

namespace fs = std::filesystem;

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

void publish_durably(const fs::path& target, std::string_view bytes, bool replace, const PublishMessages& messages) {
    static std::atomic<std::uint64_t> sequence{0};
    std::random_device random("default");
    const std::uint32_t draw = random();
    const fs::path temporary(target.native() + ".tmp-" + std::to_string(draw) + "-" +
                             std::to_string(sequence.fetch_add(1)));

    FileHandle file;
    file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) throw std::runtime_error(messages.create);
    const bool written = write_all(file.get(), bytes) && ::fsync(file.get()) == 0;
    const bool closed = file.close() == 0;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        throw std::runtime_error(messages.synchronize);
    }

    // A link never replaces a file; the temporary name goes either way.
    const bool moved = replace ? ::rename(temporary.c_str(), target.c_str()) == 0
                               : ::link(temporary.c_str(), target.c_str()) == 0;
    if (!moved || !replace) ::unlink(temporary.c_str());
    if (!moved) throw std::runtime_error(messages.publish);

    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    switch (synchronize_folder(parent)) {
    case FolderSync::synced:
        break;
    case FolderSync::cannot_open:
        throw std::runtime_error(messages.open_folder);
    case FolderSync::cannot_synchronize:
        throw std::runtime_error(messages.synchronize_folder);
    }
}

void replace_keeping_old(const fs::path& target, std::string_view bytes, bool keep_old) {
    using Step = ReplaceError::Step;
    const fs::path newPath(target.native() + ".new");
    const fs::path oldPath(target.native() + ".old");

    FileHandle file;
    file.reset(::open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) throw ReplaceError(Step::open_new, "cannot open", newPath, errno);

    bool linkedOld = false;
    try {
        if (!write_all(file.get(), bytes)) throw ReplaceError(Step::write_new, "cannot write", newPath, errno);
        if (::fsync(file.get()) != 0) throw ReplaceError(Step::write_new, "cannot synchronize", newPath, errno);
        if (file.close() != 0) throw ReplaceError(Step::write_new, "cannot close", newPath, errno);

        std::error_code missing;
        if (fs::exists(target, missing)) {
            std::error_code removed;
            fs::remove(oldPath, removed);
            if (removed) throw ReplaceError(Step::keep_old, "cannot remove", oldPath, removed.value());
            if (::link(target.c_str(), oldPath.c_str()) != 0) {
                throw ReplaceError(Step::keep_old, "cannot keep", oldPath, errno);
            }
            linkedOld = true;
        }
        if (::rename(newPath.c_str(), target.c_str()) != 0) {
            throw ReplaceError(Step::replace, "cannot rename", newPath, errno);
        }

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
        ::unlink(newPath.c_str());
        if (linkedOld && !keep_old) ::unlink(oldPath.c_str());
        throw;
    }
    if (linkedOld && !keep_old) ::unlink(oldPath.c_str());
}

}  // namespace base
