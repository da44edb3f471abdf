// Readers of the files inside one mod package: a ZIP archive (on disk or in
// memory) or a folder of loose files. Names are used exactly as given: no
// case folding, no trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/mods/mod_errors.hpp"

struct zip;

namespace runtime::mods {

// The largest file a package reader hands out, in bytes. Larger entries
// (or entries that claim to be larger) are reported as unreadable.
inline constexpr std::size_t max_package_file_size = std::size_t{256} << 20;

class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    // The whole file; exists is false (and the result empty) when the
    // package has no readable regular file of that name.
    virtual std::vector<char> read_file(const std::string& name, bool& exists) const = 0;
    virtual bool file_exists(const std::string& name) const = 0;
    // The size of a file the package holds, as the package records it (for an
    // archive entry, the size its directory claims); nothing when it holds none.
    virtual std::optional<std::uint64_t> file_size(const std::string& name) const = 0;
};

// Why `read_file` refuses a file the package holds, when it is its size:
// "NAME is N bytes, over the limit of M bytes". Empty for any other file.
std::string oversized_file_detail(const ModFileHandle& handle, const std::string& name);

class ZipModFileHandle final : public ModFileHandle {
public:
    // An archive file: error is FileReadError when the file cannot be
    // opened, InvalidZipFile when it is not a readable archive.
    ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error);
    // An archive in memory; the bytes are not copied and must outlive the handle.
    ZipModFileHandle(std::span<const std::byte> data, ModOpenError& error);
    ~ZipModFileHandle() override;
    ZipModFileHandle(const ZipModFileHandle&) = delete;
    ZipModFileHandle& operator=(const ZipModFileHandle&) = delete;

    std::vector<char> read_file(const std::string& name, bool& exists) const override;
    bool file_exists(const std::string& name) const override;
    std::optional<std::uint64_t> file_size(const std::string& name) const override;

private:
    ::zip* archive = nullptr;
};

class LooseModFileHandle final : public ModFileHandle {
public:
    // The caller has established that the path is a folder; error is Good.
    LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error);

    std::vector<char> read_file(const std::string& name, bool& exists) const override;
    bool file_exists(const std::string& name) const override;
    std::optional<std::uint64_t> file_size(const std::string& name) const override;

private:
    std::filesystem::path root_path;
};

}  // namespace runtime::mods
