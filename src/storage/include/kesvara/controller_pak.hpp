// The four 32 KiB controller-pak images of the ports, kept in memory and in one
// file per port in the pak folder, under a process lock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kesvara {

// What the player has plugged into a port's controller.
enum class PakAccessory : std::uint32_t { none = 0, rumble = 1, controller = 2 };

// The answers of the console's pak library.
namespace pak_code {
constexpr int success = 0;
constexpr int no_pak = 1;
constexpr int new_pak = 2;
constexpr int failure = 4;
constexpr int invalid_argument = 5;
constexpr int wrong_device = 11;
}  // namespace pak_code

constexpr std::size_t controller_pak_size = 32768;
constexpr std::size_t controller_pak_block_size = 32;

using ControllerPakImage = std::array<std::uint8_t, controller_pak_size>;
using ControllerPakBlock = std::array<std::uint8_t, controller_pak_block_size>;
using ControllerPakIdentity = std::array<std::uint8_t, 24>;

// A freshly formatted pak with the given identity bytes.
ControllerPakImage formatted_controller_pak(const ControllerPakIdentity& identity);

class ControllerPakStore {
public:
    // Locks the folder, loads the existing images (keeping a snapshot of each
    // one that differs from its newest snapshot) and formats missing ones.
    explicit ControllerPakStore(const std::filesystem::path& folder);
    ~ControllerPakStore();
    ControllerPakStore(const ControllerPakStore&) = delete;
    ControllerPakStore& operator=(const ControllerPakStore&) = delete;
    ControllerPakStore(ControllerPakStore&&) = delete;
    ControllerPakStore& operator=(ControllerPakStore&&) = delete;

    void set_accessory(unsigned port, PakAccessory accessory);
    PakAccessory accessory(unsigned port) const;
    int status(unsigned port);
    unsigned plugged_mask() const;

    int read_block(unsigned port, std::uint16_t block, ControllerPakBlock& out) const;
    int write_block(unsigned port, std::uint16_t block, const ControllerPakBlock& data, bool force);

    // Groups the block writes of the calling thread on one port; the commit
    // publishes the image once and keeps the previous one as ".bak".
    int begin_file_write(unsigned port);
    int finish_file_write(unsigned port, bool commit);

    std::filesystem::path image_path(unsigned port) const;
    std::string last_error() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace kesvara
