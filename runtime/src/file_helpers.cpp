#include "runtime/file_helpers.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "base/durable_file.hpp"

namespace runtime {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (!in) return {};
    return bytes;
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // The texts are not shown: the caller learns only that the write failed.
    static constexpr base::PublishMessages messages{"create", "synchronize", "publish", "open folder",
                                                    "synchronize folder"};
    try {
        base::publish_durably(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              true, messages, base::FileMode::keep_previous);
        return true;
    } catch (const base::FolderSyncError&) {
        // The new file is in place and whole; only its folder's entry may not
        // have reached the disk yet.
        std::fprintf(stderr, "[WARN] Wrote \"%s\", but its folder could not be flushed to the disk\n",
                     path.c_str());
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace runtime
