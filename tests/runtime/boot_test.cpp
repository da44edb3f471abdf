// The boot routine of translated code: everything the boot does to guest
// memory and the register file, with no stored image and no callback.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guest/guest_memory.hpp"
#include "runtime/boot.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/overlays.hpp"
#include "support/guest_memory.hpp"
#include "support/process.hpp"

namespace {

using namespace runtime;

void resident_function(std::uint8_t*, guest_context*) {}
void overlay_function(std::uint8_t*, guest_context*) {}

TEST(Boot, InitLoadsTheResidentSectionCopiesTheBootSegmentAndWritesTheBootValues) {
    test_support::expect_child_ok([] {
        // The image: a header, then the boot segment from offset 0x1000.
        std::vector<std::uint8_t> image(0x120000);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
        set_rom_contents(std::vector<std::uint8_t>(image));

        // The resident section inside the boot range; an overlay outside it.
        static const FuncEntry resident[] = {{resident_function, 0, 0x40}};
        static const FuncEntry overlay[] = {{overlay_function, 0, 0x40}};
        static SectionTableEntry sections[] = {{0x110000, 0x80300000u, 0x100, overlay, 1, nullptr, 0, 0},
                                               {0x1000, 0x80000400u, 0x8000, resident, 1, nullptr, 0, 1}};
        overlays::register_overlays({sections, 2, 2}, {nullptr, 0});
        static SectionTableEntry no_patch_sections[1] = {};
        const std::uint8_t patch_bytes[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x42};
        overlays::register_patches(patch_bytes, sizeof patch_bytes, no_patch_sections, 0);

        test_support::GuestMemory mem;
        std::uint8_t* rdram = mem.rdram();
        for (std::uint32_t at : {0x80000300u, 0x80000308u, 0x8000030Cu, 0x80000318u}) write_u32(rdram, at, 0x5A5A5A5Au);
        guest_context ctx;
        std::memset(&ctx, 0xCC, sizeof ctx);
        ctx.fr_mode = 1;
        ctx.f_odd = reinterpret_cast<std::uint32_t*>(&ctx.f1);

        init(rdram, &ctx, sign_extend(0x80000400u));

        // The boot segment: 1 MiB of the image from offset 0x1000 at the entry address.
        bool copied = true;
        for (std::uint32_t i = 0; i < boot_copy_size && copied; ++i) copied = read_u8(rdram, 0x80000400u + i) == image[0x1000 + i];
        CHILD_CHECK(copied);
        CHILD_CHECK(read_u8(rdram, 0x80000400u + boot_copy_size) == 0);
        // Only the resident section is loaded, at its link address.
        CHILD_CHECK(section_addresses != nullptr && section_addresses[1] == static_cast<std::int32_t>(0x80000400u));
        CHILD_CHECK(kesvara_runtime_get_function(static_cast<std::int32_t>(0x80000400u)) == resident_function);
        // The patch data at its address, byte by byte.
        for (std::uint32_t i = 0; i < sizeof patch_bytes; ++i) CHILD_CHECK(read_u8(rdram, patch_data_address + i) == patch_bytes[i]);
        // The FR = 0 layout; nothing else of the record changes.
        CHILD_CHECK(ctx.fr_mode == 0);
        CHILD_CHECK(ctx.f_odd == reinterpret_cast<std::uint32_t*>(&ctx.f0) + 1);
        CHILD_CHECK(ctx.r4 == 0xCCCCCCCCCCCCCCCCull && ctx.cop0_status == 0xCCCCCCCCu);
        // The boot values.
        CHILD_CHECK(read_u32(rdram, 0x80000300u) == 1);
        CHILD_CHECK(read_u32(rdram, 0x80000308u) == 0xB0000000u);
        CHILD_CHECK(read_u32(rdram, 0x8000030Cu) == 0);
        CHILD_CHECK(read_u32(rdram, 0x80000318u) == 0x800000u);
        // The image in the cartridge store is the one given, not a stored one.
        CHILD_CHECK(get_rom().size() == image.size());
    });
}

}  // namespace
