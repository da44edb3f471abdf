#include <fcntl.h>

#include <cstdio>

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/durable_file.hpp"

namespace base::durable_detail {
namespace {

int system_link(const char* from, const char* to) { return ::link(from, to); }
int system_rename(const char* from, const char* to) { return ::rename(from, to); }
int system_exchange(const char* first, const char* second) {
    return ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
}
constexpr NameCalls system_calls{system_link, system_rename, system_exchange};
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
    const bool moved = replace ? name_calls().rename(temporary.c_str(), target.c_str()) == 0
                               : name_calls().link(temporary.c_str(), target.c_str()) == 0;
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
                // No exchange on this file system: the target moves aside
                // first and comes back if the new file cannot take its name.
                if (calls.rename(target.c_str(), oldPath.c_str()) != 0) {
                    throw ReplaceError(Step::keep_old, "cannot keep", oldPath, errno);
                }
                if (calls.rename(newPath.c_str(), target.c_str()) != 0) {
                    const int error = errno;
                    calls.rename(oldPath.c_str(), target.c_str());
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
