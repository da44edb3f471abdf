// The real-name roster: the port's names of the historical players, written
// over the names of the game's player records each time the game copies part
// of its player table from the cartridge into RAM. Only the copy in guest RAM
// changes, never the image.
//
// The roster itself and the digest of the supported image are game-profile
// build settings (cmake/game_profile.cmake); without them the roster is empty
// and `configure` refuses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kesvara {

namespace real_names_detail {
struct Access;
}

// One name in the game's character code: blank 0, '0'-'9' 1-10, 'A'-'Z'
// 11-36, 'a'-'z' 37-62, '.' 63; bytes past the name's length are 0. No end
// marker.
using PalPlayerName = std::array<std::uint8_t, 8>;

class PalRealNames {
public:
    static constexpr std::size_t name_count = 2332;
    static constexpr std::size_t name_bytes = 8;

    // Player table in the image: records of 56 bytes, the name at +24.
    static constexpr std::uint32_t table_start = 0x2F1290u;
    static constexpr std::uint32_t table_end = 0x3110B0u;
    static constexpr std::uint32_t record_bytes = 56;
    static constexpr std::uint32_t name_offset = 24;
    // The game copies the table to the physical RAM address of its ROM offset
    // minus this.
    static constexpr std::uint32_t ram_distance = 0x131650u;

    // Checks that the image is the supported release (16 MiB, its SHA-256)
    // and encodes the 2,332 names; true when the roster is ready. Any refusal
    // leaves it not ready. Never throws for bad input.
    bool configure(std::span<const std::uint8_t> image, std::span<const std::string_view> names);

    // After a cartridge copy of `size` bytes from `rom_offset` to guest
    // `ram_address` into the 8 MiB `rdram`: writes the encoded names over the
    // name-field bytes the copy holds; returns the number of bytes written.
    // Transfers that do not match the game's copy of the table write nothing.
    std::uint64_t apply(std::span<std::uint8_t> rdram, std::uint32_t rom_offset, std::uint32_t ram_address,
                        std::uint32_t size) const;

    bool ready() const { return ready_; }

private:
    friend struct real_names_detail::Access;
    bool configure_against(std::span<const std::uint8_t> image, std::span<const std::string_view> names,
                           std::string_view expected_digest);

    std::array<PalPlayerName, name_count> names_{};
    bool ready_ = false;
};

// The process's one roster: not ready until configure succeeds.
PalRealNames& pal_real_names_override();

// The built-in roster in the game's record order: 2,332 names in a build made
// with the roster setting, none without it.
std::span<const std::string_view> pal_default_real_names();

// Encodes one name: 1 to 8 characters of the set above, not all blanks.
std::optional<PalPlayerName> encode_pal_player_name(std::string_view name);

}  // namespace kesvara
