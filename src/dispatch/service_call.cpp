// The common body of the bound console-library routines and the port's own
// handling of ten of them.
#include "kesvara/service_call.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <stdexcept>
#include <unordered_set>

#include "dispatch_internal.hpp"
#include "guest/guest_memory.hpp"
#include "kesvara/game_boot.hpp"
#include "kesvara/pal_real_names.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/transform_submission.hpp"
#include "oslayer/audio.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/pi.hpp"
#include "service_internal.hpp"

namespace kesvara {
namespace {

// Routines already reported; guarded by the trace mutex, never cleared.
std::unordered_set<std::uint32_t> traced_services;

// Null until the program installs a function. The guest threads load the pointer with acquire,
// which pairs with the release store in install_platform_audio.
std::atomic<std::uint32_t (*)()> platform_audio_length{nullptr};
std::atomic<int (*)(std::uint8_t*, std::uint32_t, std::uint32_t)> platform_submit_audio{nullptr};

// The console library's pak error codes.
constexpr std::uint32_t pfs_no_pack = 1;
// Returned for a port number above 3, without calling the service.
constexpr std::uint32_t pfs_invalid_argument = 5;
// Replaces the service's "no pack" answer in serve_motor_init when the port holds an accessory of
// the kind that calls for it.
constexpr std::uint32_t pfs_wrong_device = 11;

// The console's PAL video clock, and the same in single precision.
constexpr std::uint32_t pal_video_clock = 49656530u;
// Single-precision values of this size are 4 apart, so 49656530 becomes 49656528. audio_rate uses
// this one to find the divider and the integer to work out the rate.
constexpr float pal_video_clock_single = 49656528.0f;

// Guest registers are 64 bits wide; a 32-bit argument is their lower half.
std::uint32_t low_word(gpr value) { return static_cast<std::uint32_t>(value); }

std::span<const std::uint8_t> console_ram(const std::uint8_t* rdram) {
    return {rdram, static_cast<std::size_t>(service_detail::rdram_bytes)};
}

// The game gets back the rate actually set, which can differ from the one it asked for. A refused
// rate answers -1 and leaves the platform's frequency unchanged.
void serve_audio_frequency(guest_context* ctx) {
    const std::int64_t rate = service_detail::audio_rate(low_word(ctx->r4));
    if (rate < 0) {
        ctx->r2 = runtime::sign_extend(0xFFFFFFFFu);
        return;
    }
    oslayer::set_audio_frequency(static_cast<std::uint32_t>(rate));
    runtime::set_result(ctx, static_cast<std::uint32_t>(rate));
}

void serve_audio_length(guest_context* ctx) {
    const auto length = platform_audio_length.load(std::memory_order_acquire);
    ctx->r2 = length == nullptr ? 0 : std::uint64_t{length()};
}

// The buffer address and length go to the platform as the game passed them, with no check here.
// The int result is widened with its sign, so -1 fills all 64 bits of v0.
void serve_next_audio_buffer(std::uint8_t* rdram, guest_context* ctx) {
    const auto submit = platform_submit_audio.load(std::memory_order_acquire);
    const int result = submit == nullptr ? 0 : submit(rdram, low_word(ctx->r4), low_word(ctx->r5));
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(result));
}

// The task's snapshots go to the trackers before the task starts, all under
// the submission mutex.
void serve_task_start(guest_function* service, std::uint8_t* rdram, guest_context* ctx) {
    // Only the reads below use the normalized address; r4 is not changed, so the service sees the
    // game's own pointer. 64 bytes is the size of an OSTask.
    const std::uint32_t task = normalize_pi_pointer(ctx->r4, 64, false);
    const std::uint32_t type = runtime::read_u32(rdram, task + 0x00);
    TransformTaskFingerprint fingerprint;
    fingerprint.ucode = runtime::read_u32(rdram, task + 0x10);
    fingerprint.ucode_data = runtime::read_u32(rdram, task + 0x18);
    fingerprint.data_ptr = runtime::read_u32(rdram, task + 0x30);
    fingerprint.data_size = runtime::read_u32(rdram, task + 0x34);
    const std::span<const std::uint8_t> ram = console_ram(rdram);
    // Taken after the task has been read and held until the service returns or throws. Releasing
    // it before the service call would let another task's snapshots slip in between.
    std::lock_guard lock(transform_submission_mutex());
    submit_transform_metadata(ram, type, fingerprint);
    submit_menu_sprite_metadata(type, fingerprint, ram);
    submit_pal_shadow_metadata(ram, type, fingerprint);
    service(rdram, ctx);
}

// Checks both record pointers before the port number, so a bad pointer stops the program even when
// the port is out of range too. The service receives both in sign-extended KSEG0 form.
void serve_motor_init(guest_function* service, std::uint8_t* rdram, guest_context* ctx) {
    ctx->r4 = runtime::sign_extend(normalize_pi_pointer(ctx->r4, 24, false));
    ctx->r5 = runtime::sign_extend(normalize_pi_pointer(ctx->r5, 104, false));
    const std::uint32_t port = low_word(ctx->r6);
    if (port > 3) {
        runtime::set_result(ctx, pfs_invalid_argument);
        return;
    }
    service(rdram, ctx);
    // Only a "no pack" answer is changed, and only where the port's configured accessory is kind
    // 2; success and other errors pass through.
    if (low_word(ctx->r2) == pfs_no_pack && installed_pak_accessory(static_cast<int>(port)) == 2)
        runtime::set_result(ctx, pfs_wrong_device);
}

// After the service: each port that reports no error shows an accessory
// exactly when the port has one configured.
void correct_accessory_status(std::uint8_t* rdram, std::uint32_t status_array) {
    // A status entry takes 4 bytes, with the accessory status in byte 2 and the error in byte 3. A
    // port that reports an error keeps what the service wrote.
    for (std::uint32_t port = 0; port < 4; ++port) {
        const std::uint32_t entry = status_array + port * 4;
        if (runtime::read_u8(rdram, entry + 3) != 0) continue;
        const bool accessory = installed_pak_accessory(static_cast<int>(port)) != 0;
        runtime::write_u8(rdram, entry + 2, accessory ? 1 : 0);
    }
}

// All three pointers are checked before a register is changed. The status address is kept in a
// local because the correction runs after the service, which may have changed the registers.
void serve_controller_init(guest_function* service, std::uint8_t* rdram, guest_context* ctx) {
    const std::uint32_t status = normalize_pi_pointer(ctx->r6, 16, false);
    const std::uint64_t pattern = ctx->r5;
    // The pattern points to a single byte and need not be word aligned, so its low two bits are
    // set aside for the check and put back afterwards: 0x80012346 is checked as 0x80012344 and
    // passed on as 0x80012346.
    const std::uint32_t pattern_word = normalize_pi_pointer(pattern & ~std::uint64_t{3}, 4, false);
    const std::uint32_t queue = normalize_pi_pointer(ctx->r4, 24, false);
    ctx->r6 = runtime::sign_extend(status);
    ctx->r5 = runtime::sign_extend(pattern_word | static_cast<std::uint32_t>(pattern & 3u));
    ctx->r4 = runtime::sign_extend(queue);
    service(rdram, ctx);
    correct_accessory_status(rdram, status);
}

void serve_controller_query(guest_function* service, std::uint8_t* rdram, guest_context* ctx) {
    const std::uint32_t status = normalize_pi_pointer(ctx->r4, 16, false);
    ctx->r4 = runtime::sign_extend(status);
    service(rdram, ctx);
    correct_accessory_status(rdram, status);
}

// The check throws before anything is moved, so a refused transfer leaves guest memory and the
// queue untouched. Once the transfer has been performed the game gets 0.
void serve_cartridge_dma(std::uint8_t* rdram, guest_context* ctx) {
    const service_detail::CartridgeDma dma = service_detail::check_cartridge_dma(rdram, ctx->r4, ctx->r5, ctx->r6);
    service_detail::perform_cartridge_dma(rdram, dma);
    ctx->r2 = 0;
}

// Routines are told apart by name, not by address, so the spelling in the service list has to
// match the strings in call_service exactly.
bool named(const char* name, const char* routine) { return std::strcmp(name, routine) == 0; }

}  // namespace

// Each pointer is stored on its own; a null member puts the matching routine back to its
// nothing-plays answer.
void install_platform_audio(PlatformAudio audio) {
    platform_audio_length.store(audio.audio_length, std::memory_order_release);
    platform_submit_audio.store(audio.submit_audio, std::memory_order_release);
}

void call_service(std::uint32_t address, const char* name, guest_function* service, std::uint8_t* rdram,
                  guest_context* ctx) {
    {
        // The lock covers only the report and is released before the service runs, which may block
        // for long.
        std::lock_guard lock(dispatch_detail::trace_mutex());
        if (traced_services.insert(address).second)
            std::fprintf(stderr, "[Service] %08X %s\n", static_cast<unsigned>(address), name);
    }

    if (named(name, "osYieldThread"))
        dispatch_detail::stop_execution(
            "The original game requested osYieldThread, which is not implemented by this runtime.");
    if (named(name, "osDpSetNextBuffer"))
        dispatch_detail::stop_execution("The original game requested raw RDP submission, which is not integrated yet.");
    // The audio routines stand outside the try block, so an exception from the platform's
    // functions passes to the caller instead of stopping the program here.
    if (named(name, "osAiSetFrequency")) return serve_audio_frequency(ctx);
    if (named(name, "osAiGetLength")) return serve_audio_length(ctx);
    if (named(name, "osAiSetNextBuffer")) return serve_next_audio_buffer(rdram, ctx);

    // The rest check guest records; a refusal, or any failure of what they
    // call, stops the program once every mutex they took is released. A
    // guest thread unwinding because it ends (at quit, or destroyed) is no
    // failure: it passes on to the thread's root, which expects it.
    try {
        if (named(name, "osSpTaskStartGo")) return serve_task_start(service, rdram, ctx);
        if (named(name, "osEPiStartDma")) return serve_cartridge_dma(rdram, ctx);
        if (named(name, "osMotorInit")) return serve_motor_init(service, rdram, ctx);
        if (named(name, "osContInit")) return serve_controller_init(service, rdram, ctx);
        if (named(name, "osContGetQuery")) return serve_controller_query(service, rdram, ctx);
    } catch (const oslayer::thread_terminated&) {
        // This handler has to stay ahead of the std::exception one, which would otherwise catch
        // the unwinding if the type derives from it.
        throw;
    } catch (const std::exception& error) {
        dispatch_detail::stop_execution(error.what());
    }
    // Routines without special handling reach their service with registers unchanged, and their
    // exceptions are not turned into a stop here.
    service(rdram, ctx);
}

std::uint32_t normalize_pi_pointer(std::uint64_t value, std::uint32_t size, bool allow_device_page) {
    // The upper half may be zero, or all ones when bit 31 of the lower half is set. Both
    // 0x0000000080001000 and 0xFFFFFFFF80001000 pass, while 0xFFFFFFFF00001000 does not.
    const auto high = static_cast<std::uint32_t>(value >> 32);
    const auto low = static_cast<std::uint32_t>(value);
    if (!(high == 0 || (high == 0xFFFFFFFFu && (low & 0x80000000u) != 0)))
        throw std::invalid_argument("PI structure pointer has invalid 64-bit extension");
    if ((low & 3u) != 0) throw std::invalid_argument("PI structure pointer must be word aligned");
    // Plain physical addresses are refused with their own reason, and a null pointer ends here as
    // well.
    if (low <= 0x1FFFFFFFu) throw std::invalid_argument("PI structure pointer must use KSEG0 or KSEG1");
    if (low < 0x80000000u || low > 0xBFFFFFFFu)
        throw std::invalid_argument("PI pointer is not a physical RDRAM or KSEG address");
    // The record may end exactly on the limit: 24 bytes at 0x807FFFE8 end at 0x800000 and pass, at
    // 0x807FFFEC they do not. The sum is made in 64 bits so that a large size cannot wrap.
    const std::uint64_t limit = allow_device_page ? 0x801000u : 0x800000u;
    if (std::uint64_t{low & 0x1FFFFFFFu} + size > limit)
        throw std::invalid_argument("PI transfer exceeds verified device or RDRAM bounds");
    // Dropping the segment bits and setting bit 31 turns KSEG1 into KSEG0: 0xA0001000 becomes
    // 0x80001000.
    return (low & 0x1FFFFFFFu) | 0x80000000u;
}

namespace service_detail {

// Returns the rate the console's clock divider would really give, or -1. A request for 32000 gives
// 1551.77, rounded to a divider of 1552, and 49656530 / 1552 is 31995.
std::int64_t audio_rate(std::uint32_t requested) {
    if (requested == 0) return -1;
    // The added half makes the truncating cast below round to the nearest divider.
    const float dac = pal_video_clock_single / static_cast<float>(requested) + 0.5f;
    // Rates the conversion cannot hold are refused with the small ones.
    if (!(dac < 4294967296.0f)) return -1;
    const auto divider = static_cast<std::uint32_t>(dac);
    // High requests give small dividers: 400000 comes to 124 and is refused. This also keeps zero
    // out of the division below.
    if (divider <= 131) return -1;
    // A rate the platform's audio output cannot play is refused here, where
    // the game gets its answer, and not later on the thread that plays it.
    const std::uint32_t rate = pal_video_clock / divider;
    if (rate < lowest_playable_rate || rate > highest_playable_rate) return -1;
    return rate;
}

// Gathers and checks the whole transfer without writing to guest memory. Every refusal is an
// exception, which call_service turns into a stop; a returned record is ready for
// perform_cartridge_dma.
CartridgeDma check_cartridge_dma(const std::uint8_t* rdram, gpr handle_register, gpr message_register,
                                 gpr direction_register) {
    // Only the handle may lie in the page above RAM; the message and the queue must be within RAM.
    const std::uint32_t handle = normalize_pi_pointer(handle_register, 92, true);
    const std::uint32_t message = normalize_pi_pointer(message_register, 24, false);
    CartridgeDma dma;
    dma.direction = low_word(direction_register);
    if (dma.direction > 1) throw std::invalid_argument("Unsupported PI DMA direction");

    // Unlike the record pointers, the buffer may also be given as a physical address. Both forms
    // are reduced to a physical one for the bound and alignment checks.
    const std::uint32_t ram = runtime::read_u32(rdram, message + runtime::pi::io_mesg::dram_address);
    std::uint32_t physical_ram = 0;
    if (ram < 0x20000000u)
        physical_ram = ram;
    else if (ram >= 0x80000000u && ram <= 0xBFFFFFFFu)
        physical_ram = ram & 0x1FFFFFFFu;
    else
        throw std::invalid_argument("PI pointer is not a physical RDRAM or KSEG address");
    dma.size = runtime::read_u32(rdram, message + runtime::pi::io_mesg::size);
    // In 64 bits: a size near 2^32 must not wrap back inside the bound.
    if (std::uint64_t{physical_ram} + dma.size > rdram_bytes)
        throw std::invalid_argument("PI transfer exceeds verified device or RDRAM bounds");

    // The two parts are joined with OR, so an offset and a full address give the same result: base
    // 0xB0000000 with 0x1000 or with 0xB0001000 is 0xB0001000.
    const std::uint32_t device = runtime::read_u32(rdram, handle + runtime::pi::handle::base) |
                                 runtime::read_u32(rdram, message + runtime::pi::io_mesg::dev_address);
    dma.device = device & runtime::pi::physical_mask;
    dma.ram = physical_ram | 0x80000000u;
    const gpr queue = runtime::sign_extend(runtime::read_u32(rdram, message + runtime::pi::io_mesg::queue));

    // The ROM bit is tested first, so an address with both this bit and the SRAM bit set counts as
    // ROM.
    if ((device & 0x10000000u) != 0) {
        if (dma.direction == 1) throw std::invalid_argument("Cartridge ROM is read-only");
        dma.rom_offset = dma.device - runtime::pi::rom_base;
        if (std::uint64_t{dma.rom_offset} + dma.size > rom_bytes)
            throw std::invalid_argument("PI transfer exceeds verified device or RDRAM bounds");
        // A ROM transfer needs an even device address and a RAM address on an 8-byte boundary.
        if ((device & 1u) != 0 || (physical_ram & 7u) != 0)
            throw std::invalid_argument("ROM PI DMA violates PI address alignment");
        // As a signed 32-bit value the KSEG0 address is negative, so widening it later gives the
        // sign-extended form.
        dma.queue = static_cast<std::int32_t>(normalize_pi_pointer(queue, 24, false));
        // An empty ROM transfer changes no memory, so it skips the name rewrite and the section
        // registry.
        dma.kind = dma.size == 0 ? CartridgeDma::Kind::rom_empty : CartridgeDma::Kind::rom_copy;
        return dma;
    }
    // SRAM may be read or written, and the ROM alignment rule is not applied to it.
    if ((device & 0x08000000u) != 0) {
        if (std::uint64_t{dma.device - runtime::pi::sram_base} + dma.size > sram_bytes)
            throw std::invalid_argument("PI transfer exceeds verified device or RDRAM bounds");
        dma.queue = static_cast<std::int32_t>(normalize_pi_pointer(queue, 24, false));
        dma.kind = CartridgeDma::Kind::sram;
        return dma;
    }
    throw std::invalid_argument("PI device address is not supported cartridge ROM or SRAM");
}

void perform_cartridge_dma(std::uint8_t* rdram, const CartridgeDma& dma) {
    // SRAM and empty ROM transfers go to the runtime's own DMA together with their queue; the
    // steps below are for ROM copies that carry data.
    if (dma.kind != CartridgeDma::Kind::rom_copy) {
        do_dma(rdram, dma.queue, runtime::sign_extend(dma.ram), dma.device, dma.size, dma.direction);
        return;
    }
    SectionRegistry<guest_function>& registry = section_registry();
    {
        // The copy, the name rewrite and the registry update share one lock, so whoever holds this
        // mutex does not meet new bytes with old sections. The rewrite has to follow the read,
        // which would otherwise overwrite the names.
        std::lock_guard lock(registry.mutex());
        runtime::do_rom_read(rdram, runtime::sign_extend(dma.ram), dma.device, dma.size);
        pal_real_names_override().apply({rdram, static_cast<std::size_t>(rdram_bytes)}, dma.rom_offset, dma.ram,
                                        dma.size);
        registry.apply_dma(dma.rom_offset, dma.ram, dma.size);
    }
    {
        // Taken only after the registry's mutex is released, so this function never holds both.
        std::lock_guard lock(dispatch_detail::trace_mutex());
        dispatch_detail::last_dma() = {dma.rom_offset, dma.ram, dma.size};
        // The variable only has to exist; its value is not looked at.
        if (std::getenv("KESVARA_TRACE_DMA") != nullptr)
            std::fprintf(stderr, "[DMA] ROM %08X -> RAM %08X size %08X\n", static_cast<unsigned>(dma.rom_offset),
                         static_cast<unsigned>(dma.ram), static_cast<unsigned>(dma.size));
    }
    // Sent last, with both locks released: a guest thread waiting on the queue may use the loaded
    // data as soon as the message arrives.
    oslayer::enqueue_external_message_src(dma.queue, 0, false, oslayer::EventMessageSource::Pi);
}

}  // namespace service_detail
}  // namespace kesvara
