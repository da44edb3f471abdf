// Package readers over libzip and over plain folders.

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "runtime/mods/mod_files.hpp"

namespace runtime::mods {
namespace {

// Opens an archive over a source; on failure the source is released and
// null returned. An empty source is not an archive (libzip would treat it
// as a new, empty one).
zip_t* open_archive(zip_source_t* source) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(source, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size == 0) {
        zip_source_free(source);
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) zip_source_free(source);
    return archive;
}

// Reads exactly `size` bytes of an entry. The buffer grows as the data
// arrives, so an entry that only claims a large size costs no large
// allocation. The extra read at the end lets libzip check the CRC.
bool read_entry(zip_t* archive, zip_uint64_t index, std::size_t size, std::vector<char>& out) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) return false;
    constexpr std::size_t first_chunk = std::size_t{1} << 20;
    out.assign(std::min(size, first_chunk), 0);
    std::size_t got = 0;
    bool ok = true;
    while (got < size) {
        if (got == out.size()) out.resize(std::min(size, out.size() * 2), 0);
        const zip_int64_t n = zip_fread(file, out.data() + got, out.size() - got);
        if (n <= 0) {
            ok = false;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (ok) {
        char extra;
        ok = zip_fread(file, &extra, 1) == 0;
    }
    zip_fclose(file);
    if (!ok) out.clear();
    return ok;
}

// A name that stays inside the package folder: relative, without ".."
// components and without NUL bytes.
bool stays_inside(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return false;
    const std::filesystem::path path(name);
    if (path.is_absolute() || path.has_root_path()) return false;
    return std::none_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

// The index of the entry with exactly this name (raw bytes, case-sensitive,
// folder part included), or -1.
zip_int64_t locate(zip_t* archive, const std::string& name) {
    if (archive == nullptr || name.find('\0') != std::string::npos) return -1;
    return zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
}

}  // namespace

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = ModOpenError::FileReadError;
        return;
    }
    zip_error_t zerror;
    zip_error_init(&zerror);
    // The source owns the stream from here on and closes it when released.
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &zerror);
    zip_error_fini(&zerror);
    if (source == nullptr) {
        std::fclose(file);
        error = ModOpenError::FileReadError;
        return;
    }
    archive = open_archive(source);
    error = archive != nullptr ? ModOpenError::Good : ModOpenError::InvalidZipFile;
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::byte> data, ModOpenError& error) {
    zip_error_t zerror;
    zip_error_init(&zerror);
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &zerror);
    zip_error_fini(&zerror);
    archive = source != nullptr ? open_archive(source) : nullptr;
    error = archive != nullptr ? ModOpenError::Good : ModOpenError::InvalidZipFile;
}

ZipModFileHandle::~ZipModFileHandle() {
    if (archive != nullptr) zip_discard(archive);
}

bool ZipModFileHandle::file_exists(const std::string& name) const { return locate(archive, name) >= 0; }

std::optional<std::uint64_t> ZipModFileHandle::file_size(const std::string& name) const {
    const zip_int64_t index = locate(archive, name);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    return st.size;
}

std::vector<char> ZipModFileHandle::read_file(const std::string& name, bool& exists) const {
    exists = false;
    const zip_int64_t index = locate(archive, name);
    if (index < 0) return {};
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > max_package_file_size)
        return {};
    std::vector<char> result;
    if (!read_entry(archive, static_cast<zip_uint64_t>(index), static_cast<std::size_t>(st.size), result)) return {};
    exists = true;
    return result;
}

LooseModFileHandle::LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error) : root_path(path) {
    error = ModOpenError::Good;
}

bool LooseModFileHandle::file_exists(const std::string& name) const {
    if (!stays_inside(name)) return false;
    std::error_code ec;
    const auto status = std::filesystem::status(root_path / name, ec);
    return !ec && std::filesystem::is_regular_file(status);
}

std::optional<std::uint64_t> LooseModFileHandle::file_size(const std::string& name) const {
    if (!file_exists(name)) return std::nullopt;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(root_path / name, ec);
    if (ec) return std::nullopt;
    return size;
}

std::vector<char> LooseModFileHandle::read_file(const std::string& name, bool& exists) const {
    exists = false;
    if (!file_exists(name)) return {};
    std::ifstream in(root_path / name, std::ios::binary);
    if (!in.good()) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || static_cast<std::uint64_t>(size) > max_package_file_size || !in.good()) return {};
    std::vector<char> result(static_cast<std::size_t>(size));
    in.read(result.data(), size);
    // A file that shrank while being read is not handed out with a zero-filled tail.
    if (in.gcount() != size) return {};
    exists = true;
    return result;
}

std::string oversized_file_detail(const ModFileHandle& handle, const std::string& name) {
    const std::optional<std::uint64_t> size = handle.file_size(name);
    if (!size || *size <= max_package_file_size) return {};
    return name + " is " + std::to_string(*size) + " bytes, over the limit of " +
           std::to_string(max_package_file_size) + " bytes";
}

}  // namespace runtime::mods
