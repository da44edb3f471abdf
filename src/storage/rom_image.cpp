// Reading the player's game image (raw or inside a ZIP archive), bringing it to
// big-endian order, proving it by SHA-256, and storing it in the data folder.
#include "kesvara/rom_image.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "base/byte_order.hpp"
#include "base/durable_file.hpp"
#include "base/sha256.hpp"
#include "kesvara/pal_revision.hpp"
#include "rom_image_internal.hpp"

namespace kesvara {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t rom_size = 16u * 1024 * 1024;
constexpr std::uint64_t input_limit = 64u * 1024 * 1024;
constexpr std::size_t compare_chunk = 64 * 1024;
constexpr std::size_t write_piece = 1024 * 1024;

// What writes each piece of a stored image; null stands for base::write_all.
std::atomic<rom_detail::PieceWriter> piece_writer{nullptr};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

[[noreturn]] void fail_system(int error, const char* message) {
    throw std::system_error(error, std::generic_category(), message);
}

// Large buffers ask for transparent huge pages before they are first touched:
// filling 16 MiB of fresh small pages costs thousands of page faults, which on
// some virtual machines take longer than reading and hashing the image.
void advise_huge_pages(const void* data, std::size_t size) {
    constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + size) & ~(huge_page - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // only a hint
}

// A zero-filled byte vector of `size` bytes, backed by huge pages where the
// system grants them.
std::vector<std::uint8_t> allocate_buffer(std::size_t size) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(size);
    advise_huge_pages(buffer.data(), size);
    buffer.resize(size);
    return buffer;
}

bool has_byte_order_mark(std::span<const std::uint8_t> bytes) {
    return base::image_byte_order(bytes) != base::ImageByteOrder::unknown;
}

// ---------------------------------------------------------------------------
// ZIP archives

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool is_image_member_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(name.substr(dot));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == ".z64" || extension == ".n64" || extension == ".v64";
}

std::vector<std::uint8_t> extract_image_member(std::span<const std::uint8_t> archive_bytes) {
    constexpr const char* unreadable = "Cannot read input: unrecognized ROM or invalid ZIP archive";
    // The smallest archive is its 22-byte end record; an empty buffer would
    // otherwise open as a new, empty archive.
    if (archive_bytes.size() < 22) fail(unreadable);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (source == nullptr) fail(unreadable);
    zip_error_init(&error);
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        fail(unreadable);
    }

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count <= 0) fail("ZIP archive must contain exactly one ROM member");

    std::size_t candidates = 0;
    zip_uint64_t index = 0;
    zip_uint64_t recorded_size = 0;
    bool encrypted = false;
    bool supported_method = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0 ||
            (stat.valid & ZIP_STAT_NAME) == 0) {
            fail("Cannot read ZIP member metadata");
        }
        if (stat.name == nullptr) fail("Cannot read ZIP member name");
        const std::string_view name(stat.name);  // may be empty: no extension, so no candidate
        if (!name.empty() && name.back() == '/') continue;  // a folder entry
        if (!is_image_member_name(name)) continue;
        ++candidates;
        index = static_cast<zip_uint64_t>(i);
        recorded_size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || stat.encryption_method != ZIP_EM_NONE;
        supported_method = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 &&
                           (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
    }
    if (candidates != 1) fail("ZIP archive must contain exactly one ROM member");
    if (recorded_size != rom_size) fail("ZIP member has unsupported decompressed size: expected exactly 16 MiB");
    if (encrypted || !supported_method) fail("ZIP ROM member is encrypted or uses unsupported compression");

    constexpr const char* corrupt = "Cannot extract ZIP ROM member: corrupt data or CRC mismatch";
    std::vector<std::uint8_t> image = allocate_buffer(rom_size);
    {
        std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive.get(), index, 0));
        if (!member) fail(corrupt);
        std::size_t filled = 0;
        while (filled < image.size()) {
            const zip_int64_t got = zip_fread(member.get(), image.data() + filled, image.size() - filled);
            if (got <= 0) fail(corrupt);
            filled += static_cast<std::size_t>(got);
        }
        // The CRC and the length are checked when the member reaches its end.
        std::uint8_t extra = 0;
        if (zip_fread(member.get(), &extra, 1) != 0) fail(corrupt);
        if (zip_fclose(member.release()) != 0) fail(corrupt);
    }
    return image;
}

// ---------------------------------------------------------------------------
// Reading

[[noreturn]] void fail_input(std::string cause) { throw RomInputError("Cannot open ROM input", std::move(cause)); }

std::string open_failure_cause(int error) {
    if (error == ENOENT) return "no such file";
    return std::strerror(error);
}

// What a file of this type is, for a path that names no regular file.
std::string not_regular_cause(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a game image";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO), not a game image";
    if (S_ISSOCK(mode)) return "a socket, not a game image";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a game image";
    return "not a regular file";
}

// Reads the whole input file. It is opened without blocking, so that a named
// pipe or a device given as the image is refused instead of waiting for a
// writer, and only a regular file is read.
std::vector<std::uint8_t> read_input(const fs::path& path) {
    base::FileHandle file;
    file.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) fail_input(open_failure_cause(errno));
    struct stat status;
    if (::fstat(file.get(), &status) != 0) fail_input(std::strerror(errno));
    if (!S_ISREG(status.st_mode)) fail_input(not_regular_cause(status.st_mode));
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail_input(std::strerror(errno));
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > input_limit) {
        fail("ROM/ZIP input size exceeds the 64 MiB archive limit");
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size == 0) throw RomInputError("Cannot read input: unrecognized ROM or invalid ZIP archive", "an empty file");

    // The header decides the size rule before the whole input is read.
    std::vector<std::uint8_t> buffer = allocate_buffer(size);
    std::size_t filled = 0;
    const auto read_some = [&](std::size_t until) {
        while (filled < until) {
            const ssize_t got = ::read(file.get(), buffer.data() + filled, until - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            filled += static_cast<std::size_t>(got);
        }
        return true;
    };
    if (!read_some(std::min<std::size_t>(size, 4)) && size >= 4) fail("Cannot read ROM input header");
    if (has_byte_order_mark(buffer) && size != rom_size) fail("Unsupported raw ROM size: expected exactly 16 MiB");
    if (!read_some(size)) fail("Cannot read complete ROM input");
    std::uint8_t extra = 0;
    ssize_t more;
    do {
        more = ::read(file.get(), &extra, 1);
    } while (more < 0 && errno == EINTR);
    if (more != 0) fail("ROM input changed while reading");
    return buffer;
}

void check_image(std::span<const std::uint8_t> bytes, std::string_view expected_sha256) {
    if (bytes.size() != rom_size) fail("Unsupported ROM size: expected exactly 16 MiB");
    if (base::image_byte_order(bytes) != base::ImageByteOrder::big_endian) {
        fail("Expected canonical big-endian N64 ROM bytes");
    }
    // Without the digest no image can be proved: that is the build's lack, not
    // the player's file.
    if (expected_sha256.empty()) {
        fail("This build carries no digest of the supported game image.\n"
             "See \"Building with a game profile\" in the README.");
    }
    const std::string digest = base::sha256_hex(bytes);
    if (digest.size() != 64 || expected_sha256.size() != 64 || digest != expected_sha256) {
        fail("Unsupported or corrupted KESVARA ROM: SHA-256 does not match " + std::string(pal_revision.description));
    }
}

// ---------------------------------------------------------------------------
// Storage

std::atomic<std::uint64_t> sequence{0};

fs::path checked_target(const fs::path& destination) {
    if (destination.empty() || !destination.has_filename()) fail("ROM destination must name a file");
    return fs::absolute(destination).lexically_normal();
}

// The folder the image goes to is taken as given (the launcher resolves the
// data folder once at start, and its ancestors may be links); the stored file
// inside it must not be one.
void check_destination(const fs::path& target, bool must_not_exist) {
    struct stat status;
    if (::lstat(target.c_str(), &status) != 0) {
        if (errno != ENOENT) fail_system(errno, "Cannot inspect ROM destination");
        return;
    }
    if (S_ISLNK(status.st_mode)) fail("ROM output paths must not contain symlinks");
    if (must_not_exist) fail("ROM destination already exists; refusing to overwrite it");
}

bool same_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size != bytes.size()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> chunk(std::min(compare_chunk, bytes.size()));
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t length = std::min(compare_chunk, bytes.size() - offset);
        in.read(chunk.data(), static_cast<std::streamsize>(length));
        if (!in || static_cast<std::size_t>(in.gcount()) != length) return false;
        if (std::memcmp(chunk.data(), bytes.data() + offset, length) != 0) return false;
        offset += length;
    }
    return in.peek() == std::ifstream::traits_type::eof();
}

std::uint32_t random_value() {
    std::random_device device("default");
    return device();
}

fs::path temporary_path(const fs::path& folder) {
    const std::uint64_t n = sequence.fetch_add(1);
    const std::uint32_t a = random_value();
    const std::uint32_t b = random_value();
    return folder / (".kesvara-import-" + std::to_string(a) + "-" + std::to_string(b) + "-" + std::to_string(n));
}

class ImportLock {
public:
    explicit ImportLock(const fs::path& target) {
        const fs::path lock_path = fs::path(target.native() + ".import-lock");
        fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) fail_system(errno, "Cannot lock ROM storage");
        struct stat status;
        if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd_);
            fail("ROM storage lock must be a regular file");
        }
        int result;
        do {
            result = ::flock(fd_, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            ::close(fd_);
            fail_system(error, "Cannot acquire ROM storage lock");
        }
    }
    ImportLock(const ImportLock&) = delete;
    ImportLock& operator=(const ImportLock&) = delete;
    ~ImportLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }

private:
    int fd_ = -1;
};

// Writes the whole span to the temporary file, straight from the caller's
// bytes in pieces of at most 1 MiB, then flushes and closes it.
void write_and_close(base::FileHandle& file, std::span<const std::uint8_t> bytes) {
    const rom_detail::PieceWriter writer = piece_writer.load();
    for (std::size_t offset = 0; offset < bytes.size(); offset += write_piece) {
        const std::size_t length = std::min(write_piece, bytes.size() - offset);
        const bool written = writer != nullptr ? writer(file.get(), bytes.data() + offset, length)
                                               : base::write_all(file.get(), bytes.data() + offset, length);
        if (!written) fail_system(errno, "Cannot write ROM file");
    }
    if (::fsync(file.get()) != 0) fail_system(errno, "Cannot flush ROM file");
    if (file.close() != 0) fail_system(errno, "Cannot close ROM file");
}

// The checks of the byte-order normalisation; returns the order found.
base::ImageByteOrder checked_byte_order(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes.size() % 4 != 0) fail("ROM is truncated or not word-aligned");
    const base::ImageByteOrder order = base::image_byte_order(bytes);
    if (order == base::ImageByteOrder::unknown) fail("Unrecognized N64 ROM byte-order magic");
    return order;
}

}  // namespace

namespace rom_detail {

PieceWriter replace_piece_writer(PieceWriter writer) { return piece_writer.exchange(writer); }

std::vector<std::uint8_t> normalize_byte_order(std::span<const std::uint8_t> bytes) {
    const base::ImageByteOrder order = checked_byte_order(bytes);
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    advise_huge_pages(out.data(), bytes.size());
    out.assign(bytes.begin(), bytes.end());
    base::to_big_endian(out, order);
    return out;
}

void verify_rom_image(std::span<const std::uint8_t> bytes, std::string_view expected_sha256) {
    check_image(bytes, expected_sha256);
}

std::vector<std::uint8_t> read_rom_image(const fs::path& path, std::string_view expected_sha256) {
    // The image is brought to big-endian order in the buffer it was read or
    // extracted into, so it is held in memory only once.
    std::vector<std::uint8_t> image = read_input(path);
    if (!has_byte_order_mark(image)) {
        std::vector<std::uint8_t> member = extract_image_member(image);
        std::vector<std::uint8_t>().swap(image);  // release the archive
        image = std::move(member);
    }
    base::to_big_endian(image, checked_byte_order(image));
    check_image(image, expected_sha256);
    return image;
}

void write_bytes_exclusive(const fs::path& destination, std::span<const std::uint8_t> bytes) {
    const fs::path target = checked_target(destination);
    check_destination(target, true);
    fs::create_directories(target.parent_path());
    const fs::path temporary = temporary_path(target.parent_path());

    base::FileHandle file;
    file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) fail_system(errno, "Cannot create temporary ROM file");
    try {
        write_and_close(file, bytes);
        // Never replaces a file that appeared meanwhile: a hard link, or where
        // the file system has none, a rename that does not replace or an
        // exclusive create of the target.
        const int error = base::publish_new_name(
            temporary, target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
        if (error != 0) {
            throw fs::filesystem_error("cannot publish ROM file", temporary, target,
                                       std::error_code(error, std::generic_category()));
        }
    } catch (...) {
        file.reset();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

void ensure_bytes_storage(const fs::path& destination, std::span<const std::uint8_t> bytes) {
    const fs::path target = checked_target(destination);
    check_destination(target, false);
    if (same_bytes(target, bytes)) return;

    fs::create_directories(target.parent_path());
    ImportLock lock(target);

    check_destination(target, false);
    if (same_bytes(target, bytes)) return;  // another process has just stored them
    // A stored file that a crash left half-written moves aside first.
    base::set_aside_unfinished(target.parent_path(), target.filename().native());

    struct stat status;
    bool backed_up = false;
    fs::path backup;
    if (::lstat(target.c_str(), &status) != 0) {
        if (errno != ENOENT) fail_system(errno, "Cannot inspect existing ROM storage");
    } else if (!S_ISREG(status.st_mode)) {
        fail("ROM storage must be a regular file");
    } else {
        for (std::uint64_t k = 0;; ++k) {
            std::string name = target.native();
            if (k != 0) name.append(".").append(std::to_string(k));
            backup = fs::path(name + ".invalid-backup");
            const base::durable_detail::NameCalls& calls = base::durable_detail::name_calls();
            if (calls.link(target.c_str(), backup.c_str()) == 0) {
                if (::unlink(target.c_str()) != 0) {
                    fail("Previous ROM backup is preserved, but original storage could not be released");
                }
                break;
            }
            if (errno == EEXIST) continue;
            if (!base::name_call_refused(errno)) fail_system(errno, "Cannot preserve previous ROM storage");
            // No hard links here: the stored file moves to the backup name,
            // by a rename that does not replace, or where that is refused too,
            // by a rename to a name found free under the import lock.
            if (calls.rename_noreplace(target.c_str(), backup.c_str()) == 0) break;
            if (errno == EEXIST) continue;
            if (!base::name_call_refused(errno)) fail_system(errno, "Cannot preserve previous ROM storage");
            struct stat taken;
            if (::lstat(backup.c_str(), &taken) == 0) continue;
            if (errno != ENOENT || calls.rename(target.c_str(), backup.c_str()) != 0) {
                fail_system(errno, "Cannot preserve previous ROM storage");
            }
            break;
        }
        backed_up = true;
    }

    try {
        write_bytes_exclusive(target, bytes);
    } catch (const std::exception& error) {
        if (!backed_up) throw;
        fail("Previous ROM preserved in " + backup.string() + "; replacement failed: " + error.what());
    }
}

}  // namespace rom_detail

std::vector<std::uint8_t> read_rom_image(const fs::path& path) {
    return rom_detail::read_rom_image(path, pal_revision.sha256);
}

void ensure_rom_storage(const fs::path& destination, std::span<const std::uint8_t> bytes) {
    rom_detail::ensure_rom_storage(destination, bytes, pal_revision.sha256);
}

void write_rom_exclusive(const fs::path& destination, std::span<const std::uint8_t> bytes) {
    rom_detail::write_rom_exclusive(destination, bytes, pal_revision.sha256);
}

void rom_detail::ensure_rom_storage(const fs::path& destination, std::span<const std::uint8_t> bytes,
                                    std::string_view expected_sha256) {
    check_image(bytes, expected_sha256);
    ensure_bytes_storage(destination, bytes);
}

void rom_detail::write_rom_exclusive(const fs::path& destination, std::span<const std::uint8_t> bytes,
                                     std::string_view expected_sha256) {
    check_image(bytes, expected_sha256);
    write_bytes_exclusive(destination, bytes);
}

}  // namespace kesvara
