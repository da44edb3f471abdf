/*
 * Keeps one pak image per port in memory and mirrors it to a file; block reads are answered from
 * memory alone. The constructor takes the folder lock, reads the existing images, then snapshots
 * changed ones and creates missing ones. After that a block write either publishes the whole image
 * at once or, between begin_file_write and finish_file_write, changes memory alone until the
 * commit. One mutex guards the state of all four ports, and failed disk work comes back as a
 * status code with its text kept for last_error.
 */
#include "kesvara/controller_pak.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/durable_file.hpp"

namespace kesvara {
namespace {

namespace fs = std::filesystem;

// Blocks 0 to 1023 of 32 bytes each make up the 32768-byte image, so block 1024 is the first index
// past it and can serve as the bank selector without hiding data.
constexpr std::uint16_t memory_blocks = 1024;
constexpr std::uint16_t bank_select_block = 1024;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

void check_port(unsigned port) {
    if (port > 3) throw std::out_of_range("Controller Pak port");
}

// True when the path exists; refuses anything but a regular file.
bool regular_or_absent(const fs::path& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) fail("Controller Pak storage target is not a regular file");
    return true;
}

ControllerPakImage read_image(const fs::path& path) {
    regular_or_absent(path);
    // Checked before reading, since the read below takes just 32768 bytes and would not notice
    // that a longer file goes on.
    if (fs::file_size(path) != controller_pak_size) {
        fail("Controller Pak image must be exactly 32768 bytes; original preserved: " + path.string());
    }
    ControllerPakImage image{};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!in || static_cast<std::size_t>(in.gcount()) != image.size()) fail("Cannot read Controller Pak image");
    return image;
}

void publish(const fs::path& target, const ControllerPakImage& image, bool replace) {
    regular_or_absent(target);
    base::publish_durably(target,
                          std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), replace,
                          {"Cannot create temporary Controller Pak image", "Cannot synchronize Controller Pak image",
                           "Cannot atomically publish Controller Pak image",
                           "Cannot open Controller Pak directory for synchronization",
                           "Cannot synchronize Controller Pak directory"});
}

// Publishes a port's new image over the old one. An image that took its name
// becomes `current` even when the folder cannot be flushed after it, so that
// memory keeps matching the disk and the next write is not refused as an
// outside change; the failure is still reported.
void publish_image(const fs::path& target, const ControllerPakImage& image, ControllerPakImage& current) {
    try {
        publish(target, image, true);
    } catch (const base::FolderSyncError&) {
        // Other exceptions leave `current` alone, so memory then still holds the old image and a
        // retry compares against that.
        current = image;
        throw;
    }
}

ControllerPakIdentity random_identity() {
    std::random_device random("default");
    ControllerPakIdentity identity{};
    for (auto& byte : identity) byte = static_cast<std::uint8_t>(random() & 0xFF);
    return identity;
}

// True when the file at `path` is a regular file holding exactly `image`.
bool holds_image(const fs::path& path, const ControllerPakImage& image) {
    // A missing, wrong-sized or unreadable snapshot counts as different, so the constructor writes
    // a new one instead of refusing to start.
    try {
        return read_image(path) == image;
    } catch (const std::exception&) {
        return false;
    }
}

fs::path snapshot_path(const fs::path& image_file, std::uint64_t n) {
    return fs::path(image_file.native() + ".preserved-" + std::to_string(n));
}

// The highest n for which the folder holds image name + ".preserved-" + n, if
// any: the newest snapshot, since each one is numbered after the one before.
std::optional<std::uint64_t> newest_snapshot(const fs::path& image_file) {
    const std::string prefix = image_file.filename().native() + ".preserved-";
    std::optional<std::uint64_t> newest;
    for (const fs::directory_entry& entry : fs::directory_iterator(image_file.parent_path())) {
        const std::string name = entry.path().filename().native();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size());
        std::uint64_t n = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // Accepts just the form snapshot_path writes: "3.old" stops before the end, "007" reads as
        // 7 but prints as "7", and a number too large for 64 bits sets `error`.
        if (error != std::errc() || end != digits.data() + digits.size() || std::to_string(n) != digits) continue;
        if (!newest || n > *newest) newest = n;
    }
    return newest;
}

}  // namespace

struct ControllerPakStore::State {
    struct FileWrite {
        ControllerPakImage before;
        std::thread::id owner;
    };

    explicit State(fs::path pak_folder) : folder(std::move(pak_folder)) {}
    // Also runs when the store's constructor throws after taking the lock, because state_ is
    // already complete by then; a lock_fd of -1 means there is nothing to release.
    ~State() {
        if (lock_fd >= 0) {
            ::flock(lock_fd, LOCK_UN);
            ::close(lock_fd);
        }
    }

    // File names count from 1, so port 0 lives in controller-pak-1.mpk.
    fs::path path(unsigned port) const { return folder / ("controller-pak-" + std::to_string(port + 1) + ".mpk"); }

    // A transaction on the port that the calling thread does not own.
    bool foreign_transaction(unsigned port) const {
        return file_writes[port].has_value() && file_writes[port]->owner != std::this_thread::get_id();
    }

    const fs::path folder;
    int lock_fd = -1;
    mutable std::mutex mutex;
    // Outside a transaction this is what the store last read from or published to the port's file;
    // inside one it is the working copy and runs ahead of the file.
    std::array<ControllerPakImage, 4> images{};
    std::array<std::optional<FileWrite>, 4> file_writes;
    std::array<PakAccessory, 4> accessories{PakAccessory::none, PakAccessory::none, PakAccessory::none,
                                            PakAccessory::none};
    std::array<bool, 4> accessory_set{};
    std::array<bool, 4> accessory_changed{};
    std::string error;
};

ControllerPakImage formatted_controller_pak(const ControllerPakIdentity& identity) {
    ControllerPakImage image{};
    std::uint8_t* id = image.data() + 0x20;
    std::memcpy(id, identity.data(), identity.size());
    id[0x18] = 0x00;  // device id 0x0001
    id[0x19] = 0x01;
    id[0x1A] = 1;  // bank count
    id[0x1B] = 0;  // version
    // Both sums run over the 14 big-endian words in bytes 0x00 to 0x1B and wrap at 16 bits. A word
    // of 0x0001 adds 0x0001 to one and 0xFFFE to the other, so the two totals together come to
    // 0xFFF2 modulo 65536.
    std::uint16_t sum = 0;
    std::uint16_t inverse = 0;
    for (int i = 0; i < 14; ++i) {
        const auto word = static_cast<std::uint16_t>((id[2 * i] << 8) | id[2 * i + 1]);
        sum = static_cast<std::uint16_t>(sum + word);
        inverse = static_cast<std::uint16_t>(inverse + static_cast<std::uint16_t>(~word));
    }
    id[0x1C] = static_cast<std::uint8_t>(sum >> 8);
    id[0x1D] = static_cast<std::uint8_t>(sum);
    id[0x1E] = static_cast<std::uint8_t>(inverse >> 8);
    id[0x1F] = static_cast<std::uint8_t>(inverse);
    // Copied last, since the copies must carry the finished checksums. With the original they lie
    // in blocks 1, 3, 4 and 6, inside the range that write_block protects.
    for (const std::size_t copy : {0x60u, 0x80u, 0xC0u}) std::memcpy(image.data() + copy, id, 32);

    // Both 256-byte pages get the same 128 two-byte entries. Entries 5 to 127 are 123 marks of 3,
    // which add up to 369 or 0x171, and the low byte 0x71 goes into entry 0; changing the marks
    // needs a new value there.
    for (const std::size_t page : {0x100u, 0x200u}) {
        image[page + 1] = 0x71;  // entry 0: the index page's checksum
        for (std::size_t entry = 5; entry < 128; ++entry) image[page + 2 * entry + 1] = 0x03;  // free page
    }
    return image;
}

ControllerPakStore::ControllerPakStore(const fs::path& folder) : state_(std::make_unique<State>(folder)) {
    State& s = *state_;
    fs::create_directories(folder);

    const fs::path lock_path = folder / "controller-pak.lock";
    regular_or_absent(lock_path);
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("Cannot open Controller Pak process lock");
    // The flock belongs to the opened file, so a second store on the same folder in this process
    // is turned away too. LOCK_NB makes that an immediate error instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        fail("Controller Pak storage is locked by another process");
    }
    s.lock_fd = fd;

    // Where images are published by writing them under their own name (file
    // systems without hard links), a crash can leave one half-written; it is
    // moved aside so that the port gets a whole image again.
    base::set_aside_unfinished(folder, "controller-pak-");

    // The first pass checks and reads all four ports before the second writes anything, so one
    // image of the wrong size stops the start before snapshots or new images are made.
    std::array<bool, 4> exists{};
    for (unsigned port = 0; port < 4; ++port) {
        exists[port] = regular_or_absent(s.path(port));
        if (exists[port]) s.images[port] = read_image(s.path(port));
    }
    for (unsigned port = 0; port < 4; ++port) {
        const fs::path image_file = s.path(port);
        if (exists[port]) {
            // A snapshot only when the image differs from the newest one, so
            // that starts without saves do not fill the folder. Snapshots
            // removed by hand may leave gaps below it.
            const std::optional<std::uint64_t> newest = newest_snapshot(image_file);
            if (!newest || !holds_image(snapshot_path(image_file, *newest), s.images[port])) {
                // Numbers go up from the newest: none gives 0, a newest of 4 gives 5, and gaps
                // below stay unused.
                publish(snapshot_path(image_file, newest ? *newest + 1 : 0), s.images[port], false);
            }
        } else {
            s.images[port] = formatted_controller_pak(random_identity());
            publish(image_file, s.images[port], false);
        }
    }
}

ControllerPakStore::~ControllerPakStore() = default;

void ControllerPakStore::set_accessory(unsigned port, PakAccessory accessory) {
    check_port(port);
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    // Stays set until status reports it, so taking a pak out and putting the same kind back still
    // counts as a change.
    if (s.accessory_set[port] && s.accessories[port] != accessory) s.accessory_changed[port] = true;
    s.accessories[port] = accessory;
    s.accessory_set[port] = true;
}

PakAccessory ControllerPakStore::accessory(unsigned port) const {
    check_port(port);
    std::lock_guard lock(state_->mutex);
    return state_->accessories[port];
}

int ControllerPakStore::status(unsigned port) {
    if (port > 3) return pak_code::invalid_argument;
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    // Tested before the flag is cleared, so a change made while the port is empty is kept and
    // reported as new_pak, once, when something is plugged in again.
    if (s.accessories[port] == PakAccessory::none) return pak_code::no_pak;
    if (s.accessory_changed[port]) {
        s.accessory_changed[port] = false;
        return pak_code::new_pak;
    }
    return pak_code::success;
}

unsigned ControllerPakStore::plugged_mask() const {
    std::lock_guard lock(state_->mutex);
    unsigned mask = 0;
    for (unsigned port = 0; port < 4; ++port) {
        // Port n sets bit n, whatever the accessory is: ports 0 and 2 in use give 1 + 4 = 5.
        if (state_->accessories[port] != PakAccessory::none) mask |= 1u << port;
    }
    return mask;
}

int ControllerPakStore::read_block(unsigned port, std::uint16_t block, ControllerPakBlock& out) const {
    if (port > 3) return pak_code::invalid_argument;
    std::lock_guard lock(state_->mutex);
    const State& s = *state_;
    if (s.accessories[port] == PakAccessory::none) return pak_code::no_pak;
    if (s.accessories[port] != PakAccessory::controller) return pak_code::wrong_device;
    if (block >= memory_blocks) return pak_code::invalid_argument;
    // Another thread must not see a half-finished transaction; the owner reads back its own
    // pending writes.
    if (s.foreign_transaction(port)) return pak_code::failure;
    std::memcpy(out.data(), s.images[port].data() + block * controller_pak_block_size, controller_pak_block_size);
    return pak_code::success;
}

int ControllerPakStore::write_block(unsigned port, std::uint16_t block, const ControllerPakBlock& data, bool force) {
    if (port > 3) return pak_code::invalid_argument;
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (s.accessories[port] == PakAccessory::none) return pak_code::no_pak;
    if (s.accessories[port] != PakAccessory::controller) return pak_code::wrong_device;
    if (s.foreign_transaction(port)) return pak_code::failure;
    if (block == bank_select_block) {
        // Zeros select the one bank there is, which needs no work; a nonzero byte asks for a bank
        // that this pak does not have.
        for (const std::uint8_t byte : data) {
            if (byte != 0) return pak_code::wrong_device;
        }
        return pak_code::success;
    }
    if (block >= memory_blocks) return pak_code::invalid_argument;
    // Blocks 1 to 6 are bytes 0x20 to 0xDF, with the id block and its copies. Without `force` the
    // data is dropped yet success is returned, so the caller gets no sign of it.
    if (block >= 1 && block <= 6 && !force) return pak_code::success;

    ControllerPakImage updated = s.images[port];
    std::memcpy(updated.data() + block * controller_pak_block_size, data.data(), controller_pak_block_size);
    if (s.file_writes[port].has_value()) {
        s.images[port] = updated;
        return pak_code::success;
    }
    try {
        // Refuses to overwrite a file that something else changed; a missing or wrong-sized file
        // throws from read_image and ends the same way.
        if (read_image(s.path(port)) != s.images[port]) {
            fail("Controller Pak image changed outside the locked process; write refused");
        }
        if (updated == s.images[port]) return pak_code::success;
        // The backup goes first: if it fails, the image file has not been touched. Identical data
        // has returned above, so the .bak is not replaced by a copy of an image that stays
        // current.
        publish(fs::path(s.path(port).native() + ".bak"), s.images[port], true);
        publish_image(s.path(port), updated, s.images[port]);
        s.images[port] = updated;
        s.error.clear();
        return pak_code::success;
    } catch (const std::exception& error) {
        s.error = error.what();
        return pak_code::failure;
    }
}

int ControllerPakStore::begin_file_write(unsigned port) {
    if (port > 3) return pak_code::invalid_argument;
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (s.accessories[port] == PakAccessory::none) return pak_code::no_pak;
    if (s.accessories[port] != PakAccessory::controller) return pak_code::wrong_device;
    // One transaction per port, also for the thread that already owns it, since a second begin
    // would lose the image to roll back to.
    if (s.file_writes[port].has_value()) return pak_code::failure;
    try {
        if (read_image(s.path(port)) != s.images[port]) {
            fail("Save image changed outside the locked process; write refused");
        }
    } catch (const std::exception& error) {
        s.error = error.what();
        return pak_code::failure;
    }
    s.file_writes[port] = State::FileWrite{s.images[port], std::this_thread::get_id()};
    return pak_code::success;
}

int ControllerPakStore::finish_file_write(unsigned port, bool commit) {
    if (port > 3) return pak_code::invalid_argument;
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!s.file_writes[port].has_value()) return pak_code::invalid_argument;
    if (s.foreign_transaction(port)) return pak_code::failure;

    // Rolls back and closes the transaction before the disk is involved, so an abort, a missing
    // pak or a refused commit leaves the port at its earlier image and open to other threads.
    const ControllerPakImage contents = s.images[port];
    s.images[port] = s.file_writes[port]->before;
    s.file_writes[port].reset();
    if (!commit) return pak_code::success;
    // The accessory may have been changed since begin_file_write; the pending writes are then
    // lost.
    if (s.accessories[port] == PakAccessory::none) return pak_code::no_pak;
    if (s.accessories[port] != PakAccessory::controller) return pak_code::wrong_device;
    try {
        if (read_image(s.path(port)) != s.images[port]) {
            fail("Save image changed outside the locked process; commit refused");
        }
        if (contents != s.images[port]) {
            publish(fs::path(s.path(port).native() + ".bak"), s.images[port], true);
            publish_image(s.path(port), contents, s.images[port]);
            s.images[port] = contents;
        }
        s.error.clear();
        return pak_code::success;
    } catch (const std::exception& error) {
        s.error = error.what();
        return pak_code::failure;
    }
}

fs::path ControllerPakStore::image_path(unsigned port) const {
    check_port(port);
    return state_->path(port);
}

std::string ControllerPakStore::last_error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

}  // namespace kesvara
