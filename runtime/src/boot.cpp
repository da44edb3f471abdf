/*
 * Prepares guest memory and the CPU context for boot: it sets up overlays, copies the boot code
 * from the ROM, applies patch data and fills in low-memory boot values.
 */
#include "runtime/boot.hpp"

#include "guest/guest_memory.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/overlays.hpp"

void init(std::uint8_t* rdram, guest_context* ctx, gpr entrypoint) {
    using namespace runtime;
    overlays::init_overlays();
    load_overlays(boot_rom_offset, static_cast<std::int32_t>(entrypoint), boot_copy_size);
    do_rom_read(rdram, entrypoint, boot_cart_address, boot_copy_size);
    overlays::read_patch_data(rdram, sign_extend(patch_data_address));

    ctx->fr_mode = 0;
    // Points at the second 32-bit word of f0, four bytes in.
    ctx->f_odd = reinterpret_cast<std::uint32_t*>(&ctx->f0) + 1;

    write_u32(rdram, 0x80000300u, 1);            // television type
    write_u32(rdram, 0x80000308u, 0xB0000000u);  // cartridge base address
    write_u32(rdram, 0x8000030Cu, 0);            // reset type
    write_u32(rdram, 0x80000318u, 0x800000u);    // memory size
}
