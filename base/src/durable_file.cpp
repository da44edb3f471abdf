#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>

#include "base/durable_file.hpp"

namespace base {

namespace fs = std::filesystem;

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
    FileHandle folder;
    folder.reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throw std::runtime_error(messages.open_folder);
    const bool synced = ::fsync(folder.get()) == 0;
    if (folder.close() != 0 || !synced) throw std::runtime_error(messages.synchronize_folder);
}

}  // namespace base
