// Replays random texture-memory load records into TMEM and hashes random
// tile descriptors over it. Every replay ends, changes nothing of the RDP
// but TMEM and reads nothing outside the guest-memory window; the hasher
// reads nothing outside TMEM.
//
// Input: records of 20 bytes each: type (byte 0, modulo 3), the descriptor's
// fmt, siz, line, tmem, palette, uls, ult, lrs, lrt, then the texture's
// address, fmt, siz and width; every record is also hashed with width and
// height from its coordinates, tlut from the type byte and a version 0-5.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "guest/guest_memory.hpp"
#include "prism/prism_load_types.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_tmem_hasher.hpp"

namespace {

struct Harness {
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    std::uint32_t mi = 0;
    Prism::State state{rdram, &mi, [] {}};

    Harness() {
        if (rdram == nullptr) std::abort();
        for (std::uint32_t i = 0; i < 0x10000; i++) rdram[i] = std::uint8_t(i * 7);
    }
};

std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    Prism::RDP& rdp = *h.state.rdp;
    constexpr std::size_t recordBytes = 20;
    for (std::size_t at = 0; at + recordBytes <= size && at < 64 * recordBytes; at += recordBytes) {
        const std::uint8_t* r = data + at;
        Prism::LoadTile tile;
        tile.fmt = r[1] & 7;
        tile.siz = r[2] & 3;
        tile.line = u16(r + 3) & 0x1FF;
        tile.tmem = u16(r + 5) & 0x1FF;
        tile.palette = r[7] & 0xF;
        tile.uls = u16(r + 8) & 0xFFF;
        tile.ult = u16(r + 10) & 0xFFF;
        tile.lrs = u16(r + 12) & 0xFFF;
        tile.lrt = u16(r + 14) & 0xFFF;
        Prism::LoadTexture texture;
        std::uint32_t address;
        std::memcpy(&address, r + 16, 4);
        texture.address = address & 0xFFFFFF;
        texture.fmt = r[1] >> 5;
        texture.siz = (r[2] >> 2) & 3;
        texture.width = std::uint16_t(((r[2] >> 4) | (r[7] & 0xF0)) + 1) << 2;

        const auto tiles = rdp.tiles;
        const auto image = rdp.texture;
        switch (r[0] % 3) {
        case 0: rdp.loadTileOperation(tile, texture, false); break;
        case 1: rdp.loadBlockOperation(tile, texture, false); break;
        default: rdp.loadTLUTOperation(tile, texture, false); break;
        }
        if (!(tiles == rdp.tiles) || !(image == rdp.texture)) std::abort();

        Prism::LoadTile hashed = tile;
        hashed.palette = r[7];  // the hasher keeps to the four bits it reads
        const std::uint16_t width = u16(r + 12) >> 2;
        const std::uint16_t height = u16(r + 14) >> 2;
        (void)Prism::TMEMHasher::hash(rdp.TMEM.data(), hashed, width, height, r[0] >> 6, (r[0] >> 2) % 6);
    }
    return 0;
}
