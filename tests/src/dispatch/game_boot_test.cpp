/*
 * Checks the boot step, the memory-clear hook, the controller pak hook and the fatal stop against
 * a small section table. boot() registers that table and runs on_game_init, whose copy makes the
 * resident section active; load_overlay() then activates the overlay. Most tests act in a child
 * process, because a stop ends the process and the registry and installed callbacks are shared by
 * the whole process. The parent then compares exit status and output, where the order of lines
 * shows the order of steps.
 */
#include "kesvara/game_boot.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch_internal.hpp"
#include "guest/guest_memory.hpp"
#include "kesvara/debug_console.hpp"
#include "kesvara/section_registry.hpp"
#include "oslayer/callbacks.hpp"
#include "reference_registry.hpp"
#include "support/process.hpp"

namespace {

using namespace dispatch_test;

// The game's memory-clearing routine: prints its arguments on standard output.
void clear_routine(std::uint8_t*, guest_context* ctx) {
    // Clears nothing: the printed line is the evidence that the hook ran the routine, and with
    // which arguments. Both are cut to 32 bits, and the count is shown signed.
    std::printf("clear %08X %d\n", static_cast<unsigned>(ctx->r4), static_cast<int>(ctx->r5));
}

// A resident section holding the entry, the clearing routine and osPfsInitPak,
// and an overlay at 0x801AD820 whose functions lie around 0x801AD900.
std::vector<kesvara::GeneratedFunction> boot_resident_functions{
    {0x0, 0x20, &numbered<1>, nullptr, 0},
    {0x5C950, 0x40, &clear_routine, nullptr, 0},
    {0x609D0, 0x20, &numbered<4>, nullptr, 0},
};
// Offsets from the overlay's start: 0x801AD820 + 0xE0 = 0x801AD900, up to 0x801AD910. The function
// that depends on this range has its code at 0x801AD960, so it can be lost without its own bytes
// being touched.
const kesvara::GeneratedDependency jump_table[] = {{0xE0, 0xF0}};
std::vector<kesvara::GeneratedFunction> boot_overlay_functions{
    {0x0, 0x40, &numbered<30>, nullptr, 0},      // 0x801AD820..860
    {0xC0, 0x40, &numbered<31>, nullptr, 0},     // 0x801AD8E0..920: the cleared bytes
    {0x100, 0x20, &numbered<32>, nullptr, 0},    // 0x801AD920..940: just after them
    {0x140, 0x20, &numbered<33>, jump_table, 1}, // its jump table at 0x801AD900..910
};
// The resident offsets are chosen to meet the hooks' addresses: 0x80000400 + 0x5C950 = 0x8005CD50
// and 0x80000400 + 0x609D0 = 0x80060DD0. The table points into the vectors above, so they must be
// initialised before it and must not grow afterwards.
const kesvara::GeneratedSection boot_sections[] = {
    {"resident", 0x1000, 0x80000400, 0x62000, 0x62000, boot_resident_functions.data(), boot_resident_functions.size()},
    {"overlay_200000_801ad820", 0x200000, 0x801AD820, 0x400, 0x300, boot_overlay_functions.data(),
     boot_overlay_functions.size()},
};

// Built zero-filled on first use; later calls return the same bytes, so they are shared within a
// process.
std::vector<std::uint8_t>& ram() {
    static std::vector<std::uint8_t> bytes(0x800000);
    return bytes;
}

// Registering alone makes no function findable; a copy has to bring the section in first.
void register_game() {
    kesvara::register_sections(kesvara::section_registry(), {boot_sections, std::size(boot_sections)});
}

// The boot copy covers 0x80000400 to 0x80100400: the whole resident section, but not the overlay,
// which needs load_overlay().
void boot() {
    register_game();
    guest_context ctx{};
    kesvara::on_game_init(ram().data(), &ctx);
}

// Takes the overlay's whole 0x400 bytes from its own ROM address. The sections must already be
// registered.
void load_overlay() { copy(kesvara::section_registry(), 0x200000, 0x801AD820, 0x400); }

// The fatal-message box as a line on standard output.
void print_box(const char* title, const char* message) { std::printf("box: %s | %s\n", title, message); }

TEST(RuntimeMessage, WritesTheLineShowsTheBoxAndReturns) {
    auto child = test_support::run_in_child([] {
        kesvara::set_runtime_message_box(&print_box);
        kesvara::runtime_message("Something broke");
        // Reached because runtime_message reports without ending the process, unlike the fatal
        // stop tested below.
        std::printf("returned\n");
    });
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.stderr_text, "[Runtime] Something broke\n");
    EXPECT_EQ(child.stdout_text, "box: KESVARA: execution stopped | Something broke\nreturned\n");
}

TEST(RuntimeMessage, WithoutABoxOnlyTheLine) {
    auto child = test_support::run_in_child([] { kesvara::runtime_message("quiet"); });
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.stderr_text, "[Runtime] quiet\n");
    EXPECT_EQ(child.stdout_text, "");
}

TEST(FatalStop, FlushesBothStreamsAndEndsWithStatus1) {
    auto child = test_support::run_in_child([] {
        kesvara::set_runtime_message_box(&print_box);
        // Pending in the buffers when the stop comes.
        std::fputs("pending out", stdout);
        // Full buffering keeps the next line in memory, so it reaches the parent only if the stop
        // flushes standard error.
        std::setvbuf(stderr, nullptr, _IOFBF, 4096);
        std::fputs("pending err\n", stderr);
        // An ordinary exit would run this handler and print its line. The expected output lacks
        // it, so the stop must flush the streams and end without the exit handlers.
        std::atexit([] { std::puts("static destructors ran"); });
        boot();
        guest_context ctx{};
        // A physical address with a positive count is refused, which triggers the stop before the
        // clearing routine runs.
        ctx.r4 = 0x00100000;
        ctx.r5 = 16;
        kesvara::clear_original_guest_memory(ram().data(), &ctx);
        std::puts("not reached");
    });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.stdout_text,
              "pending outbox: KESVARA: execution stopped | PI structure pointer must use KSEG0 or KSEG1\n");
    EXPECT_EQ(child.stderr_text,
              "pending err\n"
              "[Boot] IPL television identity 0 (50 VI/s)\n"
              "[DMA] ROM 00001000 -> RAM 80000400 size 00100000\n"
              "[Runtime] PI structure pointer must use KSEG0 or KSEG1\n");
}

// At namespace scope so that the sink, a lambda without captures, can store the pointer here.
std::uint8_t* handed_rdram = nullptr;

TEST(GameBoot, OnGameInitValuesAndLinesInOrder) {
    auto child = test_support::run_in_child([] {
        unsetenv("KESVARA_TRACE_DMA");  // the boot line is written regardless
        register_game();
        kesvara::install_platform_rdram_sink([](std::uint8_t* rdram) { handed_rdram = rdram; });
        // Filled with ones first, so that the zero read back later must have been written by
        // on_game_init.
        runtime::write_u32(ram().data(), 0x80000300, 0xFFFFFFFFu);
        CHILD_CHECK(kesvara::section_registry().find(0x80000400) == nullptr);
        guest_context ctx{};
        kesvara::on_game_init(ram().data(), &ctx);
        CHILD_CHECK(handed_rdram == ram().data());
        CHILD_CHECK_EQ(runtime::read_u32(ram().data(), 0x80000300), 0u);
        const auto last = kesvara::dispatch_detail::last_dma();
        CHILD_CHECK_EQ(last.rom, 0x1000u);
        CHILD_CHECK_EQ(last.ram, 0x80000400u);
        CHILD_CHECK_EQ(last.size, 0x100000u);
        CHILD_CHECK_EQ(number_of(kesvara::section_registry().find(0x80000400)), 1);
        // The overlay is registered too, but no copy has loaded it, so it is not listed.
        CHILD_CHECK(kesvara::section_registry().active_names() == std::vector<std::string>{"resident"});
        // The port's rows of the game's profile now answer.
        CHILD_CHECK(get_function(0x80003B88) == &kesvara::debug_console_callback);
        // The registry has clear_routine at this address and numbered<4> at the next one, so these
        // checks show that get_function prefers the port's function over the loaded one.
        CHILD_CHECK(get_function(0x8005CD50) == &kesvara::clear_original_guest_memory);
        CHILD_CHECK(get_function(0x80060DD0) == &kesvara::init_controller_pak);
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    EXPECT_EQ(child.stderr_text,
              "[Boot] IPL television identity 0 (50 VI/s)\n"
              "[DMA] ROM 00001000 -> RAM 80000400 size 00100000\n");
}

TEST(GameBoot, TheClearHookFallsThroughWhenItsRoutineIsOverwritten) {
    test_support::expect_child_ok([] {
        boot();
        CHILD_CHECK(get_function(0x8005CD50) == &kesvara::clear_original_guest_memory);
        // The routine spans 0x8005CD50 to 0x8005CD90. Four bytes from another ROM address, 0x10
        // into it, are enough for the registry to drop the whole function.
        copy(kesvara::section_registry(), 0x900000, 0x8005CD60, 4);  // foreign bytes in the routine
        CHILD_CHECK(kesvara::section_registry().find(0x8005CD50) == nullptr);
    });
}

#ifdef KESVARA_NO_GENERATED_CODE
TEST(GameBoot, EnterGameWithoutTranslatedCodeStops) {
    auto child = test_support::run_in_child([] {
        guest_context ctx{};
        kesvara::enter_game(ram().data(), &ctx);
    });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.stderr_text,
              "[Boot] Executing original KESVARA entry at 80000400\n"
              "[Runtime] This build carries no translated game code.\n");
}
#endif

// start and count are 64 bits wide so that a case can set the upper half of the register. A null
// stop also means exit status 0.
struct ClearCase {
    const char* what;
    std::uint64_t start;
    std::uint64_t count;  // a1 as the register holds it
    const char* stop;     // null: no stop
    bool ran;
};

TEST(ClearOriginalGuestMemory, ChecksRunsTheRoutineAndForgetsTheRange) {
    // The address rules apply to positive counts; with 0 or -5 the routine runs whatever the
    // start. KSEG0 addresses pass with an upper half of zeros or of sign bits, but not with 1
    // there. For the limit, 0x807FFFF0 + 16 is exactly 0x80800000, and 17 goes one byte past. In
    // the last case physical 1 + 0x7FFFFFFF = 0x80000000, which would turn negative in a signed
    // 32-bit sum and seem to fit.
    const ClearCase cases[] = {
        {"KSEG0", 0x801AD900, 16, nullptr, true},
        {"unaligned KSEG0", 0x80100001, 4, nullptr, true},
        {"KSEG1, sign-extended", 0xFFFFFFFFA01AD900ull, 16, nullptr, true},
        {"ends at 8 MiB", 0x807FFFF0, 16, nullptr, true},
        {"count 0, any start", 0x00100000, 0, nullptr, true},
        {"negative count, any start", 0x12345678, 0xFFFFFFFFFFFFFFFBull, nullptr, true},
        {"physical start", 0x00100000, 16, "PI structure pointer must use KSEG0 or KSEG1", false},
        {"start 0x1FFFFFFF", 0x1FFFFFFF, 1, "PI structure pointer must use KSEG0 or KSEG1", false},
        {"KUSEG", 0x40000000, 16, "PI pointer is not a physical RDRAM or KSEG address", false},
        {"KSSEG", 0xFFFFFFFFC0000000ull, 16, "PI pointer is not a physical RDRAM or KSEG address", false},
        {"bad extension", 0x0000000180000000ull, 16, "PI structure pointer has invalid 64-bit extension", false},
        {"past 8 MiB", 0x807FFFF0, 17, "PI transfer exceeds verified device or RDRAM bounds", false},
        {"count near 2^31", 0x80000001, 0x7FFFFFFF, "PI transfer exceeds verified device or RDRAM bounds", false},
    };
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = test_support::run_in_child([&c] {
            boot();
            guest_context ctx{};
            ctx.r4 = c.start;
            ctx.r5 = c.count;
            kesvara::clear_original_guest_memory(ram().data(), &ctx);
        });
        const std::string boot_lines =
            "[Boot] IPL television identity 0 (50 VI/s)\n[DMA] ROM 00001000 -> RAM 80000400 size 00100000\n";
        char ran[64];
        // The routine receives the registers as the caller set them: the KSEG1 case prints
        // A01AD900, not the KSEG0 form, and the negative count prints -5.
        std::snprintf(ran, sizeof ran, "clear %08X %d\n", static_cast<unsigned>(c.start), static_cast<int>(c.count));
        EXPECT_EQ(child.exit_status, c.stop ? 1 : 0);
        EXPECT_EQ(child.stdout_text, c.ran ? std::string(ran) : std::string());
        EXPECT_EQ(child.stderr_text, boot_lines + (c.stop ? "[Runtime] " + std::string(c.stop) + "\n" : ""));
    }
}

TEST(ClearOriginalGuestMemory, ForgetsOnlyTheFunctionsTheClearTouches) {
    test_support::expect_child_ok([] {
        boot();
        load_overlay();
        // Confirms that all four functions answer before the clear, so that a missing one
        // afterwards is the clear's doing.
        for (int n = 0; n < 4; ++n) CHILD_CHECK_EQ(number_of(get_function(0x801AD820 + std::array{0x0, 0xC0, 0x100, 0x140}[n])), 30 + n);
        guest_context ctx{};
        // The range is 0x801AD900 to 0x801AD910. Function 30 ends at 0x801AD860 and 32 starts at
        // 0x801AD920, so both stay; 31 spans 0x801AD8E0 to 0x801AD920 and is hit.
        ctx.r4 = 0xFFFFFFFFA01AD900ull;  // KSEG1: the same bytes
        ctx.r5 = 16;
        kesvara::clear_original_guest_memory(ram().data(), &ctx);
        auto& registry = kesvara::section_registry();
        CHILD_CHECK_EQ(number_of(registry.find(0x801AD820)), 30);
        CHILD_CHECK(registry.find(0x801AD8E0) == nullptr);  // its code
        CHILD_CHECK_EQ(number_of(registry.find(0x801AD920)), 32);
        CHILD_CHECK(registry.find(0x801AD960) == nullptr);  // its jump table
        CHILD_CHECK_EQ(number_of(registry.find(0x80000400)), 1);
    });
}

TEST(ClearOriginalGuestMemory, CountZeroChangesNothing) {
    test_support::expect_child_ok([] {
        boot();
        load_overlay();
        guest_context ctx{};
        // The overlay's first byte: forgetting even one byte here would drop function 30.
        ctx.r4 = 0x801AD820;
        ctx.r5 = 0;
        kesvara::clear_original_guest_memory(ram().data(), &ctx);
        for (std::uint32_t address : {0x801AD820u, 0x801AD8E0u, 0x801AD920u, 0x801AD960u})
            CHILD_CHECK(kesvara::section_registry().find(address) != nullptr);
    });
}

TEST(ClearOriginalGuestMemory, StopsWhenTheRoutineIsNotLoaded) {
    auto child = test_support::run_in_child([] {
        register_game();  // no boot copy: nothing is loaded
        guest_context ctx{};
        // A valid address and count, so the stop can only be due to the routine not being loaded.
        ctx.r4 = 0x80100000;
        ctx.r5 = 16;
        kesvara::clear_original_guest_memory(ram().data(), &ctx);
    });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.stdout_text, "");
    EXPECT_EQ(child.stderr_text, "[Runtime] Verified original hook body is not active in the selected code map.\n");
}

// The platform's devices and the pak store's accessories, per port.
std::uint32_t device_kind[4];
std::uint32_t pak_kind[4];
int accessory[4];
// No test raises these counters in the parent process, so the numbers a child prints are its own.
int device_queries = 0;
int original_runs = 0;

// Packs the pak kind in the upper 32 bits and the device in the lower: pak 2 with device 1 gives
// 0x200000001. The arrays have four entries, so the hook has to reject a bad port before asking.
std::uint64_t device_info(int port) {
    ++device_queries;
    return (std::uint64_t{pak_kind[port]} << 32) | device_kind[port];
}

// Stands in for the game's routine and returns 0, which tells a run apart from the hook's own
// nonzero results.
void original_pak_init(std::uint8_t*, guest_context* ctx) {
    ++original_runs;
    ctx->r2 = 0;
}

// Input registers and platform state first, then the expected r2 and whether the routine ran and
// the platform was asked.
struct PakCase {
    const char* what;
    std::uint64_t port;
    std::uint32_t device;
    std::uint32_t pak;  // what the platform reports beside the device: not asked
    int accessory;
    std::uint64_t queue;
    std::uint64_t pfs;
    std::uint64_t v0;
    bool ran;
    bool asked;  // the platform was asked for the device
};

TEST(InitControllerPak, Results) {
    constexpr std::uint64_t queue = 0xFFFFFFFF80100000ull, pfs = 0xFFFFFFFF80100020ull;
    // The cases fix the order of checks: a bad port gives 5 with no device query, while bad
    // pointers give 5 after it. The accessory lookup decides between 11 for accessory 1, 1 for
    // none, and going on for 2; the pak kind reported by the platform plays no part. The last case
    // puts the OSPfs size at 0x68: 0x807FFF98 + 0x68 = 0x80800000, whereas 0x807FFFA0 would end 8
    // bytes beyond.
    const PakCase cases[] = {
        {"controller pak", 1, 1, 1, 2, queue, pfs, 0, true, true},
        {"KSEG1 pointers", 1, 1, 1, 2, 0xFFFFFFFFA0100000ull, 0xFFFFFFFFA0100020ull, 0, true, true},
        {"port 4", 4, 1, 1, 2, queue, pfs, 5, false, false},
        {"port -1", 0xFFFFFFFFFFFFFFFFull, 1, 1, 2, queue, pfs, 5, false, false},
        {"no device", 2, 0, 1, 2, queue, pfs, 4, false, true},
        {"rumble pak", 3, 1, 2, 1, queue, pfs, 11, false, true},
        {"no accessory", 0, 1, 1, 0, queue, pfs, 1, false, true},
        {"unaligned queue", 1, 1, 1, 2, 0xFFFFFFFF80100002ull, pfs, 5, false, true},
        {"OSPfs past 8 MiB", 1, 1, 1, 2, queue, 0xFFFFFFFF807FFFA0ull, 5, false, true},
        {"physical queue", 1, 1, 1, 2, 0x00100000, pfs, 5, false, true},
        {"OSPfs ends at 8 MiB", 1, 1, 1, 2, queue, 0xFFFFFFFF807FFF98ull, 0, true, true},
    };
    for (const PakCase& c : cases) {
        SCOPED_TRACE(c.what);
        // In a child: the routine's report is once per process.
        auto child = test_support::run_in_child([&c] {
            oslayer::input::callbacks_t input{};
            input.device_info = &device_info;
            oslayer::input::set_callbacks(input);
            kesvara::install_pak_accessory_lookup([](int port) { return accessory[port]; });
            for (int p = 0; p < 4; ++p) {
                device_kind[p] = c.device;
                pak_kind[p] = c.pak;
                accessory[p] = c.accessory;
            }
            guest_context ctx{};
            ctx.r4 = c.queue;
            ctx.r5 = c.pfs;
            ctx.r6 = c.port;
            // None of the expected results is 0x77, so a path that forgot to set r2 would be
            // noticed.
            ctx.r2 = 0x77;
            kesvara::dispatch_detail::init_controller_pak_with(ram().data(), &ctx, &original_pak_init);
            std::printf("%llx %d %d %llx %llx", static_cast<unsigned long long>(ctx.r2), original_runs,
                        device_queries > 0 ? 1 : 0, static_cast<unsigned long long>(ctx.r4),
                        static_cast<unsigned long long>(ctx.r5));
        });
        // Accepted pointers are handed on in KSEG0 form; refused ones stay.
        auto kseg0 = [&c](std::uint64_t value) {
            // For 0xFFFFFFFFA0100000 the mask leaves 0x00100000, the OR gives 0x80100000, and sign
            // extension gives 0xFFFFFFFF80100000. When the routine did not run, the register must
            // hold its input unchanged.
            return c.ran ? runtime::sign_extend((static_cast<std::uint32_t>(value) & 0x1FFFFFFFu) | 0x80000000u) : value;
        };
        char expected[128];
        std::snprintf(expected, sizeof expected, "%llx %d %d %llx %llx", static_cast<unsigned long long>(c.v0),
                      c.ran ? 1 : 0, c.asked ? 1 : 0, static_cast<unsigned long long>(kseg0(c.queue)),
                      static_cast<unsigned long long>(kseg0(c.pfs)));
        EXPECT_EQ(child.exit_status, 0);
        EXPECT_EQ(child.stdout_text, expected);
        EXPECT_EQ(child.stderr_text, c.ran ? "[Service] 80060DD0 osPfsInitPak\n" : "");
    }
}

// Runs in the parent process, so it relies on no other test installing input callbacks or a pak
// lookup outside a child. Both pointers are zero, yet the result is 4 and not 5, because the
// device is checked before them.
TEST(InitControllerPak, NothingInstalledMeansNoDevice) {
    guest_context ctx{};
    ctx.r6 = 0;
    kesvara::dispatch_detail::init_controller_pak_with(ram().data(), &ctx, &original_pak_init);
    EXPECT_EQ(ctx.r2, 4u);
    EXPECT_EQ(kesvara::installed_pak_accessory(0), 0);
}

TEST(InitControllerPak, TheGamesRoutineIsReportedOnce) {
    auto child = test_support::run_in_child([] {
        oslayer::input::callbacks_t input{};
        // Device 1 with nothing in the upper half; accessory 2 from the lookup is enough to let
        // the routine run.
        input.device_info = [](int) -> std::uint64_t { return 1; };
        oslayer::input::set_callbacks(input);
        kesvara::install_pak_accessory_lookup([](int) { return 2; });
        original_runs = 0;
        for (int i = 0; i < 3; ++i) {
            guest_context ctx{};
            ctx.r4 = 0x80100000;
            ctx.r5 = 0x80100020;
            // Ports 0, 1 and 2 in turn: the routine runs three times but is reported once, so the
            // report is per process and not per port.
            ctx.r6 = static_cast<std::uint64_t>(i);
            kesvara::dispatch_detail::init_controller_pak_with(ram().data(), &ctx, &original_pak_init);
            CHILD_CHECK_EQ(ctx.r2, 0u);
        }
        CHILD_CHECK_EQ(original_runs, 3);
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    EXPECT_EQ(child.stderr_text, "[Service] 80060DD0 osPfsInitPak\n");
}

}  // namespace

// Declared by hand with C linkage. The symbol carries no parameter types, so the linker would not
// notice if this line and the definition disagreed.
extern "C" void translated_fr_error(guest_context*, int fpr);

TEST(FatalStop, OddFloatingRegisterInThePairedModeStopsTheGame) {
    auto child = test_support::run_in_child([] {
        kesvara::set_runtime_message_box(&print_box);
        guest_context ctx{};
        // The register number goes into the message as f7. No boot is needed, since the stop does
        // not depend on loaded sections.
        translated_fr_error(&ctx, 7);
        std::puts("not reached");
    });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.stdout_text,
              "box: KESVARA: execution stopped | Odd floating register f7 used while the registers are paired "
              "(Status.FR clear)\n");
}
