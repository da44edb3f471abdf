/*
 * Serves the guest's cartridge transfers by copying between guest memory and the ROM or save data
 * during the call itself. The DMA entry points read their arguments from guest registers or a
 * message block, form a physical address and pass it on; the address decides whether ROM or SRAM
 * is meant. Ranges are checked before any copy, and a refused one gives a warning. The completion
 * message is posted after the copy call returns, so a guest thread woken by it finds the transfer
 * done.
 */
#include "runtime/pi.hpp"

#include <cstdio>
#include <span>
#include <stdexcept>

#include "oslayer/error_handling.hpp"
#include "oslayer/message_queues.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/save_type.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/save.hpp"

namespace {

using namespace runtime::pi;

// True when [address, address + size) lies inside mapped guest memory.
bool guest_range_ok(std::uint64_t ram, std::uint64_t size) {
    return runtime::in_guest_window(static_cast<std::uint32_t>(ram), size);
}

// The caller must have made sure that physical is at least rom_base, or the subtraction wraps. The
// sum is 64-bit so that a large size cannot wrap into range. With a ROM of 0x800000 bytes, 4 bytes
// at offset 0x7FFFFC still fit and 8 do not.
bool rom_range_ok(std::uint32_t physical, std::uint64_t size) {
    return std::uint64_t{physical - rom_base} + size <= runtime::get_rom().size();
}

// Same rule as for ROM, with sram_base as the lower bound that the caller has to guarantee.
bool sram_range_ok(std::uint32_t physical, std::uint64_t size) {
    return std::uint64_t{physical - sram_base} + size <= runtime::save_buffer_size();
}

void warn_out_of_range(const char* what, std::uint32_t physical, std::uint32_t size, std::uint64_t ram) {
    std::fprintf(stderr, "[WARN] PI DMA %s out of range, phys address 0x%08X, size 0x%X, rdram address 0x%08X\n",
                 what, physical, size, static_cast<std::uint32_t>(ram));
}

void post_completion(std::int32_t queue) {
    oslayer::enqueue_external_message_src(queue, 0, false, oslayer::EventMessageSource::Pi);
}

// The line is a parameter so that the exit report names the place of the check and not this
// helper.
[[noreturn]] void sram_not_allowed(int line) {
    oslayer::error_handling::message_box("Attempted to use SRAM saving with other save type");
    oslayer::error_handling::quick_exit(__FILE__, line, "do_dma", 1);
}

// Copies size bytes of cartridge ROM to guest memory when both ranges are
// inside what exists; false (after a warning) otherwise.
bool rom_to_guest(std::uint8_t* rdram, std::uint64_t ram, std::uint32_t physical, std::uint32_t size) {
    // An empty request succeeds before the range checks, so it gives no warning even when its
    // addresses are out of range.
    if (size == 0) return true;
    if (!rom_range_ok(physical, size) || !guest_range_ok(ram, size)) {
        warn_out_of_range("read", physical, size, ram);
        return false;
    }
    runtime::do_rom_read(rdram, ram, physical, size);
    return true;
}

// Shows the message and ends the program, because the raw calls have no implementation to fall
// back on. name also serves as the function name in the exit report.
[[noreturn]] void raw_dma_stub(const char* name, int line) {
    char text[1024];
    std::snprintf(text, sizeof(text),
                  "Stub `%s` function called!\n"
                  "Most games do not call this function directly, which means the console library function\n"
                  "that uses this function was not properly named.\n\n"
                  "If you triggered this message, please make sure you have properly identified\n"
                  "every console library function on your recompiled game. If you are sure every console library\n"
                  "function has been identified and you still get this problem then report it\n"
                  "with the game you are running and the steps to reproduce the issue.\n\n"
                  "The application will close now.",
                  name);
    oslayer::error_handling::message_box(text);
    oslayer::error_handling::quick_exit(__FILE__, line, name, 1);
}

// Fills only the handle fields written here. The base matters most: the EPi calls read it back
// from guest memory and combine it with their device address.
void write_handle(std::uint8_t* rdram, std::uint32_t address, std::uint8_t type, std::uint32_t base) {
    runtime::write_u8(rdram, address + handle::type, type);
    runtime::write_u8(rdram, address + handle::domain, 0);
    runtime::write_u32(rdram, address + handle::base, base);
}

}  // namespace

// Chooses the target by address: rom_base and above is ROM, from sram_base up to rom_base is SRAM,
// and anything lower only gives a warning. A nonzero direction means from guest memory to the
// cartridge, which only SRAM accepts. For example, physical 0x08000100 is offset 0x100 in the save
// data.
void do_dma(std::uint8_t* rdram, std::int32_t queue, std::uint64_t ram, std::uint32_t physical, std::uint32_t size,
            std::uint32_t direction) {
    const bool write = direction != 0;
    if (physical >= rom_base) {
        if (write) throw std::runtime_error("ROM DMA write unimplemented");
        // The result can be ignored, since a refusal has already been reported and the completion
        // is posted either way.
        rom_to_guest(rdram, ram, physical, size);
    } else if (physical < sram_base) {
        std::fprintf(stderr, "[WARN] PI DMA %s unknown region, phys address 0x%08X\n", write ? "write to" : "read from",
                     physical);
    } else {
        // The save type is checked before the range, so even an empty or out-of-range SRAM request
        // ends the program when the game has no SRAM.
        if (!runtime::sram_allowed()) sram_not_allowed(__LINE__);
        if (!sram_range_ok(physical, size) || !guest_range_ok(ram, size)) {
            warn_out_of_range(write ? "write" : "read", physical, size, ram);
        } else if (size != 0) {
            const auto address = static_cast<std::int32_t>(ram);
            if (write) {
                runtime::save_write(rdram, address, physical - sram_base, size);
            } else {
                runtime::save_read(rdram, address, physical - sram_base, size);
            }
        }
    }
    // Also after a refused request: the requester waits for this message.
    post_completion(queue);
}

extern "C" {

// Transfers finish inside the call that starts them, so there is no manager thread to create and
// no bus access to hand out.
void osCreatePiManager_hle(std::uint8_t*, guest_context*) {}
void __osPiGetAccess_hle(std::uint8_t*, guest_context*) {}
void __osPiRelAccess_hle(std::uint8_t*, guest_context*) {}

// Writes the handle at a fixed guest address and returns that address. A repeated call rewrites
// the same values.
void osCartRomInit_hle(std::uint8_t* rdram, guest_context* ctx) {
    write_handle(rdram, cart_handle, 0, 0xB0000000u);
    runtime::set_result(ctx, cart_handle);
}

void osDriveRomInit_hle(std::uint8_t* rdram, guest_context* ctx) {
    write_handle(rdram, drive_handle, 1, 0xA6000000u);
    runtime::set_result(ctx, drive_handle);
}

// The message block and priority in arguments 0 and 1 are not used; here the queue comes as
// argument 6.
void osPiStartDma_hle(std::uint8_t* rdram, guest_context* ctx) {
    const std::uint32_t direction = runtime::arg_u32(rdram, ctx, 2);
    const std::uint32_t dev_address = runtime::arg_u32(rdram, ctx, 3);
    const std::uint32_t ram = runtime::arg_u32(rdram, ctx, 4);
    const std::uint32_t size = runtime::arg_u32(rdram, ctx, 5);
    const std::int32_t queue = runtime::arg_s32(rdram, ctx, 6);
    if (direction != 0) throw std::runtime_error("ROM DMA write unimplemented");
    // The device address is always taken as cartridge ROM.
    rom_to_guest(rdram, runtime::sign_extend(ram), (dev_address & physical_mask) | rom_base, size);
    post_completion(queue);
    runtime::set_result(ctx, 0);
}

// Here the queue, addresses and size come from the guest's message block, and only the handle,
// block and direction are arguments.
void osEPiStartDma_hle(std::uint8_t* rdram, guest_context* ctx) {
    const std::uint32_t pi_handle = runtime::arg_u32(rdram, ctx, 0);
    const std::uint32_t mesg = runtime::arg_u32(rdram, ctx, 1);
    const std::uint32_t direction = runtime::arg_u32(rdram, ctx, 2);
    const std::uint32_t base = runtime::read_u32(rdram, pi_handle + handle::base);
    const std::int32_t queue = static_cast<std::int32_t>(runtime::read_u32(rdram, mesg + io_mesg::queue));
    const std::uint32_t ram = runtime::read_u32(rdram, mesg + io_mesg::dram_address);
    const std::uint32_t dev_address = runtime::read_u32(rdram, mesg + io_mesg::dev_address);
    const std::uint32_t size = runtime::read_u32(rdram, mesg + io_mesg::size);
    // Bit 0x10000000 of the device address selects ROM, 0x08000000 SRAM: the
    // same split as the physical ranges of do_dma.
    do_dma(rdram, queue, runtime::sign_extend(ram), (base | dev_address) & physical_mask, size, direction);
    runtime::set_result(ctx, 0);
}

// Reads a single 4-byte word at once, with no queue and no completion message. Only ROM addresses
// are served. For others, or after a range warning, the destination word keeps its old value and
// the result is still 0.
void osEPiReadIo_hle(std::uint8_t* rdram, guest_context* ctx) {
    const std::uint32_t pi_handle = runtime::arg_u32(rdram, ctx, 0);
    const std::uint32_t dev_address = runtime::arg_u32(rdram, ctx, 1);
    const std::uint32_t word = runtime::arg_u32(rdram, ctx, 2);
    const std::uint32_t base = runtime::read_u32(rdram, pi_handle + handle::base);
    const std::uint32_t physical = (base | dev_address) & physical_mask;
    if (physical >= rom_base) {
        if (rom_range_ok(physical, 4) && guest_range_ok(word, 4)) {
            runtime::do_rom_pio(rdram, runtime::sign_extend(word), physical);
        } else {
            warn_out_of_range("read", physical, 4, word);
        }
    }
    runtime::set_result(ctx, 0);
}

// No transfer is left running after its start call returns, so the status has no busy bit to show.
void osPiGetStatus_hle(std::uint8_t*, guest_context* ctx) { runtime::set_result(ctx, 0); }

void osPiRawStartDma_hle(std::uint8_t*, guest_context*) { raw_dma_stub("osPiRawStartDma_hle", __LINE__); }

void osEPiRawStartDma_hle(std::uint8_t*, guest_context*) { raw_dma_stub("osEPiRawStartDma_hle", __LINE__); }

}  // extern "C"
