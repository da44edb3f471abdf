// Boot callbacks, the fatal-message sink, and the hooks on the game's
// memory-clearing and controller-pak initialisation routines.
#include "kesvara/game_boot.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "dispatch_internal.hpp"
#include "guest/guest_memory.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/service_call.hpp"
#include "oslayer/callbacks.hpp"

namespace kesvara {
namespace {

// These three pointers may be null, and their users test for that. Release stores pair with
// acquire loads, so a thread that sees a pointer also sees what was written before it was
// installed.
std::atomic<RuntimeMessageBox> message_box{nullptr};
std::atomic<PlatformRdramSink> rdram_sink{nullptr};
std::atomic<PakAccessoryLookup> accessory_lookup{nullptr};

constexpr std::uint32_t clear_routine = 0x8005CD50u;
constexpr std::uint32_t pak_init_routine = 0x80060DD0u;

// The console library's pak error codes.
constexpr std::uint32_t pfs_no_pack = 1;
constexpr std::uint32_t pfs_controller_failure = 4;
constexpr std::uint32_t pfs_invalid_argument = 5;
constexpr std::uint32_t pfs_wrong_device = 11;

// The checks of the clear's start and count; the message of the first that
// fails, or null.
const char* refused_clear(std::uint64_t start, std::uint32_t count) {
    const auto high = static_cast<std::uint32_t>(start >> 32);
    const auto low = static_cast<std::uint32_t>(start);
    // Accepts a 32-bit address that is zero extended or, with bit 31 set, sign extended:
    // 0xFFFFFFFF80100000 passes, 0xFFFFFFFF00100000 does not.
    if (!(high == 0 || (high == 0xFFFFFFFFu && (low & 0x80000000u) != 0)))
        return "PI structure pointer has invalid 64-bit extension";
    const std::uint32_t word = low & ~3u;
    // Only the message differs between this test and the next: addresses up to 0x1FFFFFFF stop
    // here, those outside KSEG0 and KSEG1 above that stop on the next line.
    if (word <= 0x1FFFFFFFu) return "PI structure pointer must use KSEG0 or KSEG1";
    if (word < 0x80000000u || word > 0xBFFFFFFFu) return "PI pointer is not a physical RDRAM or KSEG address";
    // The sum is 64 bits wide, so a large count cannot wrap. From 0x807FFFF0 a count of 0x10 ends
    // exactly at the limit and passes, 0x11 is refused.
    if (std::uint64_t{low & 0x1FFFFFFFu} + count > 0x800000u)
        return "PI transfer exceeds verified device or RDRAM bounds";
    return nullptr;
}

}  // namespace

// The text is written and flushed before the box is shown, so it is out whatever the box does.
void runtime_message(const char* message) {
    std::fprintf(stderr, "[Runtime] %s\n", message);
    std::fflush(stderr);
    if (RuntimeMessageBox show = message_box.load(std::memory_order_acquire))
        show("KESVARA: execution stopped", message);
}

void set_runtime_message_box(RuntimeMessageBox show) { message_box.store(show, std::memory_order_release); }

void install_platform_rdram_sink(PlatformRdramSink sink) { rdram_sink.store(sink, std::memory_order_release); }

void install_pak_accessory_lookup(PakAccessoryLookup lookup) {
    accessory_lookup.store(lookup, std::memory_order_release);
}

// A port outside 0 to 3 and a missing lookup both give 0, which init_controller_pak_with answers
// as no pak.
int installed_pak_accessory(int port) {
    if (port < 0 || port > 3) return 0;
    const PakAccessoryLookup lookup = accessory_lookup.load(std::memory_order_acquire);
    return lookup == nullptr ? 0 : lookup(port);
}

void on_game_init(std::uint8_t* rdram, guest_context*) {
    if (PlatformRdramSink sink = rdram_sink.load(std::memory_order_acquire)) sink(rdram);
    runtime::write_u32(rdram, 0x80000300u, 0);  // television type: PAL
    std::fprintf(stderr, "[Boot] IPL television identity %u (%u VI/s)\n", 0u, 50u);

    // The runtime's boot copy of the first MiB of game code.
    constexpr dispatch_detail::DmaRecord boot{0x1000u, 0x80000400u, 0x100000u};
    // The trace mutex is taken before the registry mutex, the order required wherever both are
    // held. It stays held to the end, so its other holders find the copy's record and the registry
    // in step.
    std::lock_guard trace(dispatch_detail::trace_mutex());
    dispatch_detail::last_dma() = boot;
    std::fprintf(stderr, "[DMA] ROM %08X -> RAM %08X size %08X\n", static_cast<unsigned>(boot.rom),
                 static_cast<unsigned>(boot.ram), static_cast<unsigned>(boot.size));
    SectionRegistry<guest_function>& registry = section_registry();
    std::lock_guard lock(registry.mutex());
    registry.apply_dma(boot.rom, boot.ram, boot.size);
}

void enter_game(std::uint8_t* rdram, guest_context* ctx) {
    std::fprintf(stderr, "[Boot] Executing original KESVARA entry at 80000400\n");
    guest_function* entry = generated_entrypoint();
    // stop_execution does not return, so the call below has a function to run.
    if (entry == nullptr) dispatch_detail::stop_execution("This build carries no translated game code.");
    entry(rdram, ctx);
}

void clear_original_guest_memory(std::uint8_t* rdram, guest_context* ctx) {
    // Read before the routine runs, because guest code may change r4 and r5 and the invalidation
    // still needs both values.
    const std::uint64_t start = ctx->r4;
    const auto count = static_cast<std::int32_t>(ctx->r5);
    // The count is signed: 0xFFFFFFFF is -1 and takes this path, with no address check and no
    // invalidation.
    if (count <= 0) {
        run_original_guest(clear_routine, rdram, ctx);
        return;
    }
    const auto bytes = static_cast<std::uint32_t>(count);
    // The check precedes the routine, so a refused range ends the process before any byte is
    // cleared.
    if (const char* refusal = refused_clear(start, bytes)) dispatch_detail::stop_execution(refusal);
    run_original_guest(clear_routine, rdram, ctx);
    // Folds KSEG1 onto KSEG0, so clearing through 0xA0100000 invalidates 0x80100000.
    const std::uint32_t kseg0 = (static_cast<std::uint32_t>(start) & 0x1FFFFFFFu) | 0x80000000u;
    section_registry().invalidate(kseg0, bytes);
}

namespace dispatch_detail {

// Answers from the host's view of the port and runs the game's routine only for accessory 2. The
// first failing check decides the result: port, then device, then accessory, then pointers. Port 4
// therefore gives code 5 even with no device present.
void init_controller_pak_with(std::uint8_t* rdram, guest_context* ctx, guest_function* original) {
    const auto port = static_cast<std::uint32_t>(ctx->r6);
    if (port > 3) {
        runtime::set_result(ctx, pfs_invalid_argument);
        return;
    }
    const oslayer::input::callbacks_t& input = oslayer::input::installed_callbacks();
    const std::uint64_t device = input.device_info == nullptr ? 0 : input.device_info(static_cast<int>(port));
    // Only the low 32 bits are tested, and an absent device_info callback gives the same answer as
    // no device.
    if (static_cast<std::uint32_t>(device) == 0) {
        runtime::set_result(ctx, pfs_controller_failure);
        return;
    }
    switch (installed_pak_accessory(static_cast<int>(port))) {
    case 2: {
        std::uint32_t queue = 0, pfs = 0;
        // Both pointers are converted before either register is written, so a refusal leaves r4
        // and r5 as the game passed them.
        try {
            queue = normalize_pi_pointer(ctx->r4, 24, false);
            pfs = normalize_pi_pointer(ctx->r5, 104, false);
        } catch (const std::invalid_argument&) {
            runtime::set_result(ctx, pfs_invalid_argument);
            return;
        }
        // Registers hold 32-bit addresses sign extended to 64 bits: 0x80100000 is stored as
        // 0xFFFFFFFF80100000.
        ctx->r4 = runtime::sign_extend(queue);
        ctx->r5 = runtime::sign_extend(pfs);
        call_service(pak_init_routine, "osPfsInitPak", original, rdram, ctx);
        return;
    }
    case 1:
        runtime::set_result(ctx, pfs_wrong_device);
        return;
    // Takes 0 and any other value the lookup may return.
    default:
        runtime::set_result(ctx, pfs_no_pack);
        return;
    }
}

}  // namespace dispatch_detail

void init_controller_pak(std::uint8_t* rdram, guest_context* ctx) {
    dispatch_detail::init_controller_pak_with(rdram, ctx, &kesvara_original_80060DD0);
}

}  // namespace kesvara
