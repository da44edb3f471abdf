// The football stage hooks over the match overlay's four stages compiled for
// the console and translated by the game-generation tool: each stage logs what
// it read of its record's pad sample, and the third calls the first by address
// through the call dispatch, where the hooks answer again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "guest/guest.h"
#include "input_ports_internal.hpp"
#include "virtual_pads.hpp"
#include "kesvara/game_profile.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_football_input.hpp"
#include "support/generated_game.hpp"
#include "kesvara/section_registry.hpp"
#include "support/synthetic_football_input.hpp"

namespace {

using kesvara::ControllerScheme;
using kesvara::FootballBindings;
using kesvara::PalFootballInputResult;
using kesvara::PhysicalControl;
using Result = kesvara::PalFootballInputResult;
using namespace test_support;

// Checks the hooks that lend a football stage a translated copy of a pad's physical buttons.
// FootballInput sets a port's live input and calls a stage by address; the stage logs what it read
// into guest memory, seen() decodes that log, and captured stderr gives the trace. The
// FootballTranslation tests call the translation directly, mostly with HostStage, whose static
// members take the place of the log. FootballTrace drives the tracing function alone. The ports
// and the trace table outlive a single test, so the fixtures reset what they depend on before
// comparing output.
constexpr std::uint32_t normalize_stage = 0x801D4880u;
constexpr std::uint32_t special_stage = 0x801D4CC0u;
constexpr std::uint32_t process_stage = 0x801D5A74u;
constexpr std::uint32_t auxiliary_stage = 0x801D5E1Cu;
// The word here counts the entries the stages have logged. Entries are 16 bytes and start at
// 0x80100010, so entry 2 lies at 0x80100030.
constexpr std::uint32_t log_count = 0x80100000u;

// Physical control masks.
constexpr std::uint16_t south = 1u << 0, west = 1u << 2, north = 1u << 3, r2 = 1u << 7;

// Dereferences the lookup without a check, so it is meant for the fixed types 1 to 5; a free
// scheme's bindings are passed separately.
FootballBindings preset(ControllerScheme scheme) { return *kesvara::scheme_bindings(scheme); }

// What one stage saw of its record's sample.
struct Seen {
    std::uint32_t stage;
    std::uint32_t source;
    // The halves at offsets 2 and 4 of the sample, which the translation replaces.
    std::uint16_t held, pressed;
    // The halves at offsets 0 and 8 of the sample. A translated sample must carry these over from
    // the game's own, which is why the expectations take them from own().
    std::uint16_t first, last;
    // Compares all the fields, so a vector of entries also checks the order and number of the
    // stages that ran.
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    // The text is 70 characters with the fields at their full width, so it fits with its
    // terminator.
    char text[96];
    std::snprintf(text, sizeof text, "{%08X source=%08X held=%04X pressed=%04X first=%04X last=%04X}", seen.stage,
                  seen.source, seen.held, seen.pressed, seen.first, seen.last);
    return out << text;
}

// Runs the stages through the real call dispatch, with guest memory belonging to the test and
// ports belonging to the process.
class FootballInput : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::once_flag once;
        // The registrations are process-wide, while a repeated test run sets the suite up again;
        // the flag keeps them from being made twice.
        std::call_once(once, [] {
            test_support::register_generated_game();
            kesvara::install_hook_handlers(kesvara::football_stage_handlers());
            kesvara::platform::install_port_preference_access();
        });
    }

    // Also called directly by the fallback test between its cases, so it has to restore everything
    // a case can change: guest memory, log, trace table and ports.
    void SetUp() override {
        set_football_match(ram);
        ram.set_word(log_count, 0);
        // A situation is printed once until the table is emptied. Without this, a test could find
        // its trace lines already used up by an earlier one.
        kesvara::football_input_detail::reset_trace_table();
        for (unsigned port = 0; port < 4; ++port) set_port(port, {}, ControllerScheme::type1);
    }

    static void set_port(unsigned port, kesvara::platform::FootballSiInput sample, ControllerScheme scheme,
                         FootballBindings free = preset(ControllerScheme::type1)) {
        // The ports are shared state guarded by the input mutex, so the three fields are replaced
        // under it as one change.
        std::lock_guard lock(kesvara::platform::input_detail::input_mutex());
        kesvara::platform::Port& live = kesvara::platform::input_detail::ports()[port];
        // The sample's members are held mask, pressed mask, sequence number and whether a gamepad
        // supplied it: {south | north, north, 7, true} is traced as seq=7 gamepad=1.
        live.football_si_input = sample;
        live.football_scheme = scheme;
        // These bindings matter when the scheme is `free`; the fixed types bring their own.
        live.free_football_bindings = free;
    }

    // The stage at the address through the call dispatch; the trace it printed.
    std::string call(std::uint32_t address, guest_context& ctx) {
        testing::internal::CaptureStderr();
        // The lookup returns the hook, not the stage, so the whole path from dispatch to
        // translation is exercised.
        get_function(address)(ram.rdram(), &ctx);
        return testing::internal::GetCapturedStderr();
    }

    std::vector<Seen> seen() const {
        std::vector<Seen> out;
        for (std::uint32_t i = 0; i < ram.word(log_count); ++i) {
            const std::uint32_t entry = 0x80100010u + 16 * i;
            // The third word of an entry packs held in its upper half and pressed in its lower:
            // 0x98100410 gives held 9810 and pressed 0410. The fourth packs first and last the
            // same way.
            out.push_back({ram.word(entry), ram.word(entry + 4), static_cast<std::uint16_t>(ram.word(entry + 8) >> 16),
                           static_cast<std::uint16_t>(ram.word(entry + 8)),
                           static_cast<std::uint16_t>(ram.word(entry + 12) >> 16),
                           static_cast<std::uint16_t>(ram.word(entry + 12))});
        }
        return out;
    }

    // What a stage sees of the port's own sample.
    Seen own(std::uint32_t stage, unsigned port) const {
        // Reads guest memory at the time of the call, so it describes the sample as the test set
        // it as long as nothing has altered it since.
        const std::uint32_t sample = football_sample(port);
        return {stage, sample, ram.half(sample + 2), ram.half(sample + 4), ram.half(sample), ram.half(sample + 8)};
    }

    SyntheticGuestRam ram;
};

TEST_F(FootballInput, HooksAnswerTheFourStagesOfTheMatchOverlay) {
    const std::array<std::pair<std::uint32_t, guest_function*>, 4> hooks{{
        {normalize_stage, kesvara::normalize_football_controller},
        {special_stage, kesvara::process_special_football_controller},
        {process_stage, kesvara::process_football_controller},
        {auxiliary_stage, kesvara::process_auxiliary_football_controller},
    }};
    for (const auto& [address, hook] : hooks) {
        EXPECT_EQ(get_function(address), hook) << std::hex << address;
        const auto& rows = kesvara::PalGameProfile::hooks;
        // The address is copied into the capture under its own name because not every compiler
        // lets a lambda capture a structured binding directly.
        const auto* row = std::find_if(rows.begin(), rows.end(), [&, address = address](const auto& r) { return r.address == address; });
        // Both checks stop the test before the row, and then its section name, are dereferenced.
        ASSERT_NE(row, rows.end());
        ASSERT_NE(row->section, nullptr) << "the rows hold only while the match overlay is loaded";
        EXPECT_STREQ(row->section, "overlay_25aaf0_801ad820");
    }
}

// Pressing west and R2 under type1 on a port whose game type is 0 makes the
// game see A and R, with Start and the D-pad of its own sample and nothing
// else of it; afterwards the stack, the record and sp are as they were.
TEST_F(FootballInput, TheStageSeesTheTranslatedSampleAndEverythingIsRestored) {
    // The game's own sample also holds L and B, which a translated sample drops.
    set_football_sample(ram, 1, 0x1800 | 0x0020 | 0x4000 | 0x8004, 0x0400 | 0x0020);
    // Fills the 32 bytes below the stack pointer with the distinct values C0 to DF. The hook
    // borrows this area for the lent sample, so a byte left unrestored or put back in the wrong
    // place shows up.
    for (std::uint32_t i = 0; i < 32; ++i) ram.set_byte(football_sp - 32 + i, static_cast<std::uint8_t>(0xC0 + i));
    // Guest addresses start at 0x80000000, which is subtracted to get an index into the host's
    // bytes.
    const std::vector<std::uint8_t> stack_before(ram.bytes().begin() + (football_sp - 32 - 0x80000000u),
                                                 ram.bytes().begin() + (football_sp - 0x80000000u));
    set_port(1, {west | r2, r2, 5, true}, ControllerScheme::type1);
    guest_context ctx = football_context(1);
    const guest_context ctx_before = ctx;

    call(special_stage, ctx);

    // Held comes out as 0x9810: 0x1800 stays from the game's sample, west gives 0x8000 and R2
    // gives 0x0010, while 0x4000, 0x0020 and 0x0004 are dropped. Pressed is 0x0410: 0x0400 stays
    // and R2, the one control newly pressed, adds 0x0010.
    const Seen translated{special_stage, football_sp - 16, 0x1800 | 0x8010, 0x0400 | 0x0010,
                          own(special_stage, 1).first, own(special_stage, 1).last};
    EXPECT_EQ(seen(), std::vector<Seen>{translated});
    EXPECT_EQ(kesvara::pal_football_input_result(), Result::applied);
    const std::vector<std::uint8_t> stack_after(ram.bytes().begin() + (football_sp - 32 - 0x80000000u),
                                                ram.bytes().begin() + (football_sp - 0x80000000u));
    EXPECT_EQ(stack_after, stack_before);
    // The record's word at 0x24 points to its pad sample. It is redirected to the stack copy for
    // the duration of the stage and must point to the port's own sample again.
    EXPECT_EQ(ram.word(football_record(1) + 0x24), football_sample(1));
    EXPECT_EQ(ctx.r29, ctx_before.r29);
}

// The same through the platform: a game controller's X (west) and right
// trigger (R2), read by the game's controller read, reach the stage as A and R.
TEST_F(FootballInput, APadsWestAndRightTriggerReachTheStageAsAAndR) {
    namespace input = kesvara::platform::input_detail;
    // Set before the subsystem starts, because SDL chooses its joystick drivers then.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    input::reset_ports();
    {
        // The pad lives in an inner block so that its controller is closed while the pad still
        // exists, and both are gone before SDL's subsystem is shut down.
        kesvara::platform::testing::VirtualPad pad(0x054c, 0x05c4);
        input::add_controllers();
        pad.button(SDL_CONTROLLER_BUTTON_X, true);
        // 20000 of the axis's 32767 is far enough for the analogue trigger to count as R2 held.
        pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000);
        // A keyboard with no key down. The turn keeps a bare pointer to this array, so it must
        // live until the ports have been sampled.
        std::vector<std::uint8_t> keyboard(SDL_NUM_SCANCODES, 0);
        input::SampleTurn turn;
        turn.keyboard = keyboard.data();
        turn.keyboard_size = static_cast<int>(keyboard.size());
        input::sample_ports(turn);
        std::uint16_t buttons = 0;
        float x = 0, y = 0;
        ASSERT_TRUE(kesvara::platform::get_input(0, &buttons, &x, &y));

        guest_context ctx = football_context(0);
        const std::string trace = call(special_stage, ctx);
        const Seen game = own(special_stage, 0);
        // Both controls went down since the ports were reset, so A and R appear in pressed as well
        // as in held. The other bits, 0x1800 and 0x1000, come from the game's own sample.
        EXPECT_EQ(seen(), (std::vector<Seen>{{special_stage, football_sp - 16, 0x1800 | 0x8010, 0x1000 | 0x8010,
                                              game.first, game.last}}));
        EXPECT_EQ(trace,
                  "[Controls] stage=801D4CC0 port=1 seq=1 gamepad=1 scheme=type1 projection=entry\n"
                  "[Controls] stage=801D4CC0 port=1 seq=1 gamepad=1 scheme=type1 projection=applied\n");
        input::close_controllers();
    }
    // Leaves no trace of the virtual pad in the shared ports for the tests that follow.
    input::reset_ports();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// The third stage calls the first twice by address: the nested calls see the
// outer call's translated sample and are not traced.
TEST_F(FootballInput, ANestedStageIsTracedOnceAndSeesItsCallersSample) {
    set_port(2, {south | north, north, 7, true}, ControllerScheme::type2);
    guest_context ctx = football_context(2);
    const std::string trace = call(process_stage, ctx);

    // type2: south passes (A), north lobs (C-left under type 0).
    const Seen outer = own(0, 2);
    // Held is 0x9802 and pressed 0x1002. South is held without being newly pressed, so its 0x8000
    // is missing from pressed.
    const std::uint16_t held = 0x1800 | 0x8000 | 0x0002, pressed = 0x1000 | 0x0002;
    // The outer stage logs between its two nested calls. All three entries have the same source,
    // 16 below the outer stack pointer, which shows that a nested call does not lend a second copy
    // further down the stack.
    const std::vector<Seen> expected{
        {normalize_stage, football_sp - 16, held, pressed, outer.first, outer.last},
        {process_stage, football_sp - 16, held, pressed, outer.first, outer.last},
        {normalize_stage, football_sp - 16, held, pressed, outer.first, outer.last},
    };
    EXPECT_EQ(seen(), expected);
    EXPECT_EQ(trace,
              "[Controls] stage=801D5A74 port=3 seq=7 gamepad=1 scheme=type2 projection=entry\n"
              "[Controls] stage=801D5A74 port=3 seq=7 gamepad=1 scheme=type2 projection=applied\n");
    EXPECT_EQ(kesvara::pal_football_input_result(), Result::applied) << "not the nested calls' result";
    EXPECT_EQ(ram.word(football_record(2) + 0x24), football_sample(2));
}

// Every way the hook leaves the game its own sample, with the lines it prints.
TEST_F(FootballInput, FallbacksRunTheStageWithTheGamesOwnSample) {
    // Two entries now name the same action, so the eight bindings are no longer a permutation.
    FootballBindings duplicate = preset(ControllerScheme::type1);
    duplicate[1] = duplicate[0];
    struct Case {
        const char* name;
        kesvara::platform::FootballSiInput sample;
        ControllerScheme scheme;
        FootballBindings free;
        // Applied after the match, the port and the context are ready, so a case alters exactly
        // what it needs to make one check fail.
        void (*change)(SyntheticGuestRam&, guest_context&);
        const char* trace;
    };
    const auto none = [](SyntheticGuestRam&, guest_context&) {};
    // In the foreign packet case the record points to 8013B472, port 3's sample: samples are 10
    // bytes apart, so that is 30 past 8013B454. The trace then shows seq=0 and gamepad=0 although
    // the port was set to 9 and true. The profile is six halves from offset 0x72 of the record, so
    // writing offset 0x7C changes the last one, traced as 0010.
    const Case cases[] = {
        {"keyboard", {west, west, 3, false}, ControllerScheme::type1, preset(ControllerScheme::type1), none,
         "[Controls] stage=801D5E1C port=1 seq=3 gamepad=0 scheme=type1 projection=entry\n"
         "[Controls] stage=801D5E1C port=1 seq=3 gamepad=0 scheme=type1 projection=no-gamepad "
         "object=80127468 sp=FFFFFFFF800A2000 source=8013B454 profile=0001,0008,0004,8000,4000,0002\n"},
        {"no read yet", {0, 0, 0, true}, ControllerScheme::type3, preset(ControllerScheme::type1), none,
         "[Controls] stage=801D5E1C port=1 seq=0 gamepad=1 scheme=type3 projection=entry\n"
         "[Controls] stage=801D5E1C port=1 seq=0 gamepad=1 scheme=type3 projection=no-si-sample "
         "object=80127468 sp=FFFFFFFF800A2000 source=8013B454 profile=0001,0008,0004,8000,4000,0002\n"},
        {"foreign packet", {west, west, 9, true}, ControllerScheme::type4, preset(ControllerScheme::type1),
         [](SyntheticGuestRam& ram, guest_context&) { ram.set_word(football_record(0) + 0x24, football_sample(3)); },
         "[Controls] stage=801D5E1C port=1 seq=0 gamepad=0 scheme=type4 projection=entry\n"
         "[Controls] stage=801D5E1C port=1 seq=0 gamepad=0 scheme=type4 projection=foreign-packet "
         "object=80127468 sp=FFFFFFFF800A2000 source=8013B472 profile=0001,0008,0004,8000,4000,0002\n"},
        {"unknown profile", {west, 0, 9, true}, ControllerScheme::type5, preset(ControllerScheme::type1),
         [](SyntheticGuestRam& ram, guest_context&) { ram.set_half(football_record(0) + 0x7C, 0x0010); },
         "[Controls] stage=801D5E1C port=1 seq=9 gamepad=1 scheme=type5 projection=entry\n"
         "[Controls] stage=801D5E1C port=1 seq=9 gamepad=1 scheme=type5 projection=unknown-profile "
         "object=80127468 sp=FFFFFFFF800A2000 source=8013B454 profile=0001,0008,0004,8000,4000,0010\n"},
        {"free binding not a permutation", {west, 0, 9, true}, ControllerScheme::free, duplicate, none,
         "[Controls] stage=801D5E1C port=1 seq=9 gamepad=1 scheme=free projection=entry\n"
         "[Controls] stage=801D5E1C port=1 seq=9 gamepad=1 scheme=free projection=invalid-bindings "
         "object=80127468 sp=FFFFFFFF800A2000 source=8013B454 profile=0001,0008,0004,8000,4000,0002\n"},
        {"stack misaligned", {west, 0, 9, true}, ControllerScheme::type1, preset(ControllerScheme::type1),
         [](SyntheticGuestRam&, guest_context& ctx) { ctx.r29 += 4; },
         "[Controls] stage=801D5E1C port=1 seq=9 gamepad=1 scheme=type1 projection=entry\n"
         "[Controls] stage=801D5E1C port=1 seq=9 gamepad=1 scheme=type1 projection=invalid-stack "
         "object=80127468 sp=FFFFFFFF800A2004 source=8013B454 profile=0001,0008,0004,8000,4000,0002\n"},
        {"normalisation table changed", {west, 0, 9, true}, ControllerScheme::type1, preset(ControllerScheme::type1),
         [](SyntheticGuestRam& ram, guest_context&) { ram.set_half(football_normalization + 10, 0x0002); },
         "[Controls] stage=801D5E1C port=1 seq=9 gamepad=1 scheme=type1 projection=entry\n"
         "[Controls] stage=801D5E1C port=1 seq=9 gamepad=1 scheme=type1 projection=unknown-normalization-table "
         "object=80127468 sp=FFFFFFFF800A2000 source=8013B454 profile=0001,0008,0004,8000,4000,0002\n"},
        {"pressed but not held", {west, north, 9, true}, ControllerScheme::type1, preset(ControllerScheme::type1),
         none,
         "[Controls] stage=801D5E1C port=1 seq=9 gamepad=1 scheme=type1 projection=entry\n"
         "[Controls] stage=801D5E1C port=1 seq=9 gamepad=1 scheme=type1 projection=invalid-physical-sample "
         "object=80127468 sp=FFFFFFFF800A2000 source=8013B454 profile=0001,0008,0004,8000,4000,0002\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh start the log would keep the previous cases' entries, and the entry
        // line, printed once per port, would be missing from the second case on.
        SetUp();
        set_port(0, c.sample, c.scheme, c.free);
        guest_context ctx = football_context(0);
        c.change(ram, ctx);
        // Copied after the change, so the comparison shows what the hook did and not what the case
        // itself altered.
        const SyntheticGuestRam before = ram;
        const guest_context ctx_before = ctx;
        const std::string trace = call(auxiliary_stage, ctx);

        // Follows the record's pointer instead of assuming port 0's sample, since the foreign
        // packet case expects the stage to read port 3's.
        const std::uint32_t source = before.word(football_record(0) + 0x24);
        const Seen game_sample{auxiliary_stage, source, before.half(source + 2), before.half(source + 4),
                               before.half(source), before.half(source + 8)};
        EXPECT_EQ(seen(), std::vector<Seen>{game_sample});
        EXPECT_EQ(trace, c.trace);
        // The misaligned case also has to keep its stack pointer, 0x800A2004: the hook refuses it
        // but does not correct it.
        EXPECT_EQ(ctx.r29, ctx_before.r29);
        // Nothing was lent: the record and the samples are as they were.
        for (std::uint32_t address = football_record(0); address < football_record(1); address += 4)
            EXPECT_EQ(ram.word(address), before.word(address)) << std::hex << address;
        for (std::uint32_t address = football_sample(0); address < football_sample(4); address += 2)
            EXPECT_EQ(ram.half(address), before.half(address)) << std::hex << address;
    }
}

// The stage function alone names its stage in the trace: the hook's form
// without the address finds it among the four.
TEST_F(FootballInput, TheStageIsFoundFromItsFunction) {
    set_port(3, {west, west, 1, true}, ControllerScheme::type1);
    guest_context ctx = football_context(3);
    testing::internal::CaptureStderr();
    // The section registry yields the game's stage, where get_function() would yield the hook. The
    // address argument is left out, yet the trace must still say 801D4CC0.
    kesvara::run_football_controller_stage(ram.rdram(), &ctx, kesvara::section_registry().find(special_stage));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Controls] stage=801D4CC0 port=4 seq=1 gamepad=1 scheme=type1 projection=entry\n"
              "[Controls] stage=801D4CC0 port=4 seq=1 gamepad=1 scheme=type1 projection=applied\n");
    EXPECT_EQ(seen().size(), 1u);
}

// Without a stage function the call is traced and returns: there is nothing
// of the game's to run.
TEST_F(FootballInput, AMissingStageIsTracedAndNothingRuns) {
    set_port(0, {west, west, 4, true}, ControllerScheme::type1);
    guest_context ctx = football_context(0);
    const guest_context ctx_before = ctx;
    const SyntheticGuestRam before = ram;
    testing::internal::CaptureStderr();
    // With no function to look the stage up by, its address has to be passed for the trace to name
    // it.
    kesvara::run_football_controller_stage(ram.rdram(), &ctx, nullptr, normalize_stage);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Controls] stage=801D4880 port=1 seq=4 gamepad=1 scheme=type1 projection=entry\n"
              "[Controls] stage=801D4880 port=1 seq=4 gamepad=1 scheme=type1 projection=missing-original "
              "object=80127468 sp=FFFFFFFF800A2000 source=8013B454 profile=0001,0008,0004,8000,4000,0002\n");
    EXPECT_TRUE(ram.bytes() == before.bytes());
    // Compares the whole context, so any register changed along the way would fail here, not just
    // the stack pointer.
    EXPECT_EQ(std::memcmp(&ctx, &ctx_before, sizeof ctx), 0);
}

// A call on an object that is no controller record runs the stage untraced.
TEST_F(FootballInput, AnotherObjectRunsTheStageUntraced) {
    set_port(0, {west, west, 1, true}, ControllerScheme::type1);
    guest_context ctx = football_context(0);
    // Four bytes into port 0's record is no record's start, so the hook cannot tie the call to a
    // port.
    ctx.r4 += 4;
    // The stage reads its sample pointer at 0x24 from whatever object it gets, so one is planted
    // there. The address 0x80100800 leaves room for 127 log entries before it.
    ram.set_word(football_record(0) + 4 + 0x24, 0x80100800u);
    EXPECT_EQ(call(normalize_stage, ctx), "");
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].source, 0x80100800u);
}

// --- The translation alone, with a host stage that records what it saw. ---

struct HostStage {
    // The stage is passed as a plain function pointer and cannot carry state, so what it saw goes
    // into static members. `calls` has to be zeroed before a call is judged; the others keep the
    // values of the last run.
    static inline int calls = 0;
    static inline std::uint32_t source = 0;
    static inline std::uint16_t held = 0, pressed = 0;
    static inline std::uint64_t sp = 0;
    static void run(std::uint8_t* rdram, guest_context* ctx) {
        ++calls;
        const std::span<const std::uint8_t> ram(rdram, SyntheticGuestRam::size);
        // Takes the same path as a game stage: the object in r4, the sample pointer at 0x24 in it,
        // then the halves at 2 and 4. Only the low 32 bits of r4 form the address.
        source = kesvara::span_word(ram, static_cast<std::uint32_t>(ctx->r4) + 0x24);
        held = kesvara::span_half(ram, source + 2);
        pressed = kesvara::span_half(ram, source + 4);
        // Kept at 64 bits so that the test can also check the sign extension of the stack pointer.
        sp = ctx->r29;
    }
};

// Each check in turn refuses with its result, leaving guest memory and the
// context untouched; the edges of each range are accepted.
TEST(FootballTranslation, EveryCheckRefusesWithItsResult) {
    FootballBindings duplicate = preset(ControllerScheme::type1);
    duplicate[7] = duplicate[6];
    struct Case {
        const char* name;
        Result result;
        void (*change)(SyntheticGuestRam&, guest_context&);
        // The defaults describe a call that is accepted, so a row spells out its arguments only up
        // to the one that makes it differ.
        std::uint16_t held = west | r2, pressed = west;
        FootballBindings bindings = preset(ControllerScheme::type1);
        // Length of the memory handed over. Four bytes less than the full size is already refused.
        std::size_t memory = SyntheticGuestRam::size;
        bool stage = true;
        // For controller types 0 and 1, west gives 0x8000 and R2 gives 0x0010. Type 2 turns west
        // into 0x0004 instead, so its row expects 0x1814.
        std::uint16_t guest_held = 0x1800 | 0x8010;  // when applied
    };
    const auto none = [](SyntheticGuestRam&, guest_context&) {};
    // The range limits are tried from both sides: stack pointers 800A06F8 and 800A42D8 are
    // accepted, and one step of 8 beyond either, 800A06F0 and 800A42E0, is refused. Records are
    // 168 bytes apart, so adding 84 lands in the middle of one, and going back two from port 1
    // lands just before port 0's.
    const Case cases[] = {
        {"applied", Result::applied, none},
        {"a0 and sp zero-extended", Result::applied,
         [](SyntheticGuestRam&, guest_context& ctx) {
             // A register may hold its address sign-extended or zero-extended, so an upper half of
             // FFFFFFFF or 0 passes for 0x800A2000. An upper half of 1 is refused, and so is
             // FFFFFFFF over 0x00127468, whose own sign bit is clear.
             ctx.r4 &= 0xFFFFFFFFu;
             ctx.r29 &= 0xFFFFFFFFu;
         }},
        {"lowest stack pointer", Result::applied,
         [](SyntheticGuestRam&, guest_context& ctx) { ctx.r29 = 0xFFFFFFFF800A06F8ull; }},
        {"highest stack pointer", Result::applied,
         [](SyntheticGuestRam&, guest_context& ctx) { ctx.r29 = 0xFFFFFFFF800A42D8ull; }},
        {"controller type 1", Result::applied,
         [](SyntheticGuestRam& ram, guest_context&) { set_football_profile(ram, 1, football_profiles[1]); },
         west | r2, west, preset(ControllerScheme::type1), SyntheticGuestRam::size, true, 0x1800 | 0x8010},
        {"controller type 2", Result::applied,
         [](SyntheticGuestRam& ram, guest_context&) { set_football_profile(ram, 1, football_profiles[2]); },
         west | r2, west, preset(ControllerScheme::type1), SyntheticGuestRam::size, true, 0x1800 | 0x0004 | 0x0010},
        {"memory not 8 MiB", Result::invalid_memory, none, west | r2, west, preset(ControllerScheme::type1),
         SyntheticGuestRam::size - 4},
        {"no stage", Result::missing_original, none, west | r2, west, preset(ControllerScheme::type1),
         SyntheticGuestRam::size, false},
        {"a0 upper half not its sign", Result::noncanonical_context,
         [](SyntheticGuestRam&, guest_context& ctx) { ctx.r4 = 0xFFFFFFFF00000000ull | 0x00127468u; }},
        {"sp upper half neither", Result::noncanonical_context,
         [](SyntheticGuestRam&, guest_context& ctx) { ctx.r29 = 0x00000001800A2000ull; }},
        {"pressed not held", Result::invalid_physical_sample, none, west, west | north},
        {"mask of 256", Result::invalid_physical_sample, none, 0x100, 0},
        {"inside a record", Result::invalid_object, [](SyntheticGuestRam&, guest_context& ctx) { ctx.r4 += 84; }},
        {"a fifth record", Result::invalid_object,
         [](SyntheticGuestRam&, guest_context& ctx) { ctx.r4 = 0xFFFFFFFF00000000ull | football_record(4); }},
        {"before the records", Result::invalid_object,
         [](SyntheticGuestRam&, guest_context& ctx) { ctx.r4 -= 2 * 168; }},
        {"sp not a multiple of 8", Result::invalid_stack, [](SyntheticGuestRam&, guest_context& ctx) { ctx.r29 -= 4; }},
        {"sp below the stack", Result::invalid_stack,
         [](SyntheticGuestRam&, guest_context& ctx) { ctx.r29 = 0xFFFFFFFF800A06F0ull; }},
        {"sp above the stack", Result::invalid_stack,
         [](SyntheticGuestRam&, guest_context& ctx) { ctx.r29 = 0xFFFFFFFF800A42E0ull; }},
        {"another port's sample", Result::foreign_packet,
         [](SyntheticGuestRam& ram, guest_context&) { ram.set_word(football_record(1) + 0x24, football_sample(0)); }},
        {"profile of no type", Result::unknown_profile,
         [](SyntheticGuestRam& ram, guest_context&) { ram.set_half(football_record(1) + 0x72, 0x0002); }},
        {"normalisation table changed", Result::unknown_normalization_table,
         [](SyntheticGuestRam& ram, guest_context&) { ram.set_half(football_normalization, 0x4000); }},
        {"binding not a permutation", Result::invalid_bindings, none, west | r2, west, duplicate},
    };
    SyntheticGuestRam ram;
    set_football_match(ram);
    // The 0x8004 in the game's own sample must not show through: a result of 0x9810 proves that
    // the 0x0004 was dropped.
    set_football_sample(ram, 1, 0x1800 | 0x8004, 0x1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each case, so that one case's change cannot make a later one fail a different
        // check.
        SyntheticGuestRam case_ram = ram;
        guest_context ctx = football_context(1);
        c.change(case_ram, ctx);
        const SyntheticGuestRam before = case_ram;
        const guest_context ctx_before = ctx;
        HostStage::calls = 0;
        // Shortens the view alone; the memory behind it stays whole, so it can still be compared
        // afterwards.
        const bool applied = kesvara::apply_pal_football_input(case_ram.span().first(c.memory), ctx, c.held,
                                                               c.pressed, c.bindings,
                                                               c.stage ? HostStage::run : nullptr);
        EXPECT_EQ(kesvara::pal_football_input_result(), c.result);
        EXPECT_EQ(applied, c.result == Result::applied);
        // On a refusal the translation does not run the stage itself. That is left to the caller,
        // which can tell from the false result.
        EXPECT_EQ(HostStage::calls, applied ? 1 : 0);
        EXPECT_TRUE(case_ram.bytes() == before.bytes()) << "guest memory changed";
        EXPECT_EQ(std::memcmp(&ctx, &ctx_before, sizeof ctx), 0) << "context changed";
        if (applied) {
            const auto sp = static_cast<std::uint32_t>(ctx_before.r29);
            // For a stack pointer of 0x800A2000 the lent sample is at 0x800A1FF0 and the stage
            // runs with 0x800A1FE0, so its own frame grows down from below the sample.
            EXPECT_EQ(HostStage::source, sp - 16);
            // The stage gets a sign-extended stack pointer even when the caller's was
            // zero-extended; the context's own form is restored afterwards.
            EXPECT_EQ(HostStage::sp, 0xFFFFFFFF00000000ull | (sp - 32));
            EXPECT_EQ(HostStage::held, c.guest_held);
        }
    }
}

// The lent sample and stack are put back when the stage throws.
TEST(FootballTranslation, AStageThatThrowsLeavesEverythingAsItWas) {
    SyntheticGuestRam ram;
    set_football_match(ram);
    guest_context ctx = football_context(2);
    const SyntheticGuestRam before = ram;
    const guest_context ctx_before = ctx;
    const auto throwing = [](std::uint8_t*, guest_context*) { throw std::runtime_error("guest thread ends"); };
    // The exception has to pass through to the caller, so the restoring must happen while the
    // stack unwinds and not after a normal return.
    EXPECT_THROW(kesvara::apply_pal_football_input(ram.span(), ctx, west, west, preset(ControllerScheme::type1),
                                                   throwing),
                 std::runtime_error);
    EXPECT_TRUE(ram.bytes() == before.bytes());
    EXPECT_EQ(std::memcmp(&ctx, &ctx_before, sizeof ctx), 0);
}

// Every held and pressed mask reaches the stage as the scheme library
// translates it, on one thread through changes of binding and controller
// type (a translation kept from the previous call must not outlive them).
TEST(FootballTranslation, EveryMaskUnderEveryBindingAndTypeIsTheSchemesWord) {
    FootballBindings free = preset(ControllerScheme::type3);
    // Exchanging two entries keeps the bindings a permutation, which the translation requires.
    std::swap(free[0], free[7]);
    std::vector<FootballBindings> bindings;
    for (const ControllerScheme scheme : {ControllerScheme::type1, ControllerScheme::type2, ControllerScheme::type3,
                                          ControllerScheme::type4, ControllerScheme::type5})
        bindings.push_back(preset(scheme));
    bindings.push_back(free);
    SyntheticGuestRam ram;
    set_football_match(ram);
    // The game's own sample holds every button: only Start and the D-pad stay.
    set_football_sample(ram, 1, 0xFFFF, 0xFFFF);
    // Row by row, the type going up and down: each call after the first
    // changes either the type or the binding, never both.
    for (std::size_t b = 0; b < bindings.size(); ++b) {
        const FootballBindings& binding = bindings[b];
        for (std::uint32_t step = 0; step < 3; ++step) {
            // Even rows take the types as 0, 1, 2 and odd rows as 2, 1, 0. Row 0 ends on type 2
            // and row 1 starts on it, so at that point the binding alone changes.
            const std::uint32_t profile = b % 2 == 0 ? step : 2 - step;
            set_football_profile(ram, 1, football_profiles[profile]);
            for (std::uint16_t held = 0; held < 256; ++held) {
                // Pressed must be a subset of held or the call is refused. The two masks alternate
                // so that neighbouring controls differ: held 0xFF gives pressed 0x55 in one step
                // and 0xAA in the next.
                const auto pressed = static_cast<std::uint16_t>(held & (step % 2 == 0 ? 0x55 : 0xAA));
                guest_context ctx = football_context(1);
                ASSERT_TRUE(kesvara::apply_pal_football_input(ram.span(), ctx, held, pressed, binding, HostStage::run))
                    << profile << ' ' << b << ' ' << held;
                // With the game's sample at 0xFFFF, 0x1F00 is what remains of it, the bits of
                // Start and the D-pad; everything else must come from the scheme's word.
                ASSERT_EQ(HostStage::held, 0x1F00 | *kesvara::football_guest_pad(binding, held, profile))
                    << profile << ' ' << b << ' ' << held;
                ASSERT_EQ(HostStage::pressed, 0x1F00 | *kesvara::football_guest_pad(binding, pressed, profile))
                    << profile << ' ' << b << ' ' << held;
            }
        }
    }
}

// --- The trace table. ---

class FootballTrace : public testing::Test {
protected:
    // Needs no registered game or ports: the tracing function is given the memory and the
    // situation directly.
    void SetUp() override {
        kesvara::football_input_detail::reset_trace_table();
        set_football_match(ram);
    }
    std::string trace(unsigned port, unsigned stage, std::uint64_t sequence, bool gamepad, ControllerScheme scheme,
                      Result projection, std::span<const std::uint8_t> memory = {}) {
        // An empty span stands for the whole guest memory, so this helper cannot pass a memory of
        // length zero.
        if (memory.empty()) memory = ram.span();
        // Port 4 is a deliberate out-of-range value. It borrows port 0's context and record so
        // that the address helpers stay in range, while the tracing function still receives the 4.
        const guest_context ctx = football_context(port < 4 ? port : 0);
        testing::internal::CaptureStderr();
        kesvara::trace_pal_football_stage(memory, ctx, port, stage, football_record(port < 4 ? port : 0), sequence,
                                          gamepad, scheme, projection);
        return testing::internal::GetCapturedStderr();
    }
    SyntheticGuestRam ram;
};

TEST_F(FootballTrace, NamesAndTheLinesExtension) {
    struct Case {
        ControllerScheme scheme;
        Result projection;
        bool whole_memory;
        const char* line;
    };
    // An applied projection ends the line there, whereas the others add the object, stack pointer,
    // source and profile. Values outside the named schemes and results print as `invalid` and
    // `invalid-result`.
    const Case cases[] = {
        {ControllerScheme::free, Result::applied, true,
         "[Controls] stage=801D4880 port=2 seq=12 gamepad=1 scheme=free projection=applied\n"},
        {static_cast<ControllerScheme>(6), Result::no_gamepad, true,
         "[Controls] stage=801D4880 port=2 seq=12 gamepad=1 scheme=invalid projection=no-gamepad object=80127510 "
         "sp=FFFFFFFF800A2000 source=8013B45E profile=0001,0008,0004,8000,4000,0002\n"},
        {ControllerScheme::type2, static_cast<Result>(14), true,
         "[Controls] stage=801D4880 port=2 seq=12 gamepad=1 scheme=type2 projection=invalid-result object=80127510 "
         "sp=FFFFFFFF800A2000 source=8013B45E profile=0001,0008,0004,8000,4000,0002\n"},
        // Without the whole guest memory the record is not read.
        {ControllerScheme::type3, Result::invalid_memory, false,
         "[Controls] stage=801D4880 port=2 seq=12 gamepad=1 scheme=type3 projection=invalid-memory object=80127510 "
         "sp=FFFFFFFF800A2000\n"},
    };
    for (const Case& c : cases) {
        kesvara::football_input_detail::reset_trace_table();
        // Half the memory is not empty, so the helper passes it on as it is and the line stops
        // after the stack pointer.
        const auto memory = c.whole_memory ? ram.span() : ram.span().first(SyntheticGuestRam::size / 2);
        EXPECT_EQ(trace(1, 0x801D4880u, 12, true, c.scheme, c.projection, memory), c.line);
    }
    EXPECT_STREQ(kesvara::pal_football_input_name(Result::unknown_normalization_table), "unknown-normalization-table");
}

TEST_F(FootballTrace, EntryOnceEachSituationOnceAndEightLinesAPort) {
    EXPECT_NE(trace(0, normalize_stage, 1, true, ControllerScheme::type1, Result::entry), "");
    // Stage, scheme, sequence number and gamepad all differ from the first call, and still nothing
    // is printed: the entry line depends on the port alone.
    EXPECT_EQ(trace(0, special_stage, 2, false, ControllerScheme::type2, Result::entry), "") << "entry once a run";
    EXPECT_NE(trace(0, normalize_stage, 1, true, ControllerScheme::type1, Result::applied), "");
    // The same situation with another sequence number is not new.
    EXPECT_EQ(trace(0, normalize_stage, 900, true, ControllerScheme::type1, Result::applied), "");
    // Each field of the situation makes it new: stage, scheme, gamepad, presence of a sample, projection.
    EXPECT_NE(trace(0, special_stage, 1, true, ControllerScheme::type1, Result::applied), "");
    EXPECT_NE(trace(0, normalize_stage, 1, true, ControllerScheme::type2, Result::applied), "");
    EXPECT_NE(trace(0, normalize_stage, 1, false, ControllerScheme::type1, Result::applied), "");
    // Sequence 0 means that no sample has been read. Going from 1 to 0 is therefore a new
    // situation, while going from 1 to 900 was not.
    EXPECT_NE(trace(0, normalize_stage, 0, true, ControllerScheme::type1, Result::applied), "");
    EXPECT_NE(trace(0, normalize_stage, 1, true, ControllerScheme::type1, Result::no_gamepad), "");
    // The eighth printed line of port 0, counting its entry line. It uses up the port's allowance,
    // so the next call has to be a new situation that stays silent because of the limit.
    EXPECT_NE(trace(0, auxiliary_stage, 1, true, ControllerScheme::type1, Result::no_gamepad), "");
    // Eight lines: a ninth situation is silent; other ports still trace.
    EXPECT_EQ(trace(0, process_stage, 1, true, ControllerScheme::type1, Result::no_gamepad), "");
    EXPECT_NE(trace(3, process_stage, 1, true, ControllerScheme::type1, Result::no_gamepad), "");
    // Ports run from 0 to 3, and one outside that range prints nothing.
    EXPECT_EQ(trace(4, process_stage, 1, true, ControllerScheme::type1, Result::no_gamepad), "");
    // An emptied table prints a situation it had seen before again.
    kesvara::football_input_detail::reset_trace_table();
    // Emptying the table clears the line count as well as the remembered situations, otherwise
    // port 0 would still be at its limit.
    EXPECT_NE(trace(0, normalize_stage, 1, true, ControllerScheme::type1, Result::applied), "");
    EXPECT_EQ(trace(0, normalize_stage, 1, true, ControllerScheme::type1, Result::applied), "");
}

}  // namespace

// The football game has no pak routine; its registration replaces the empty
// one of a build without translated code, whose unit also defines this copy.
extern "C" void kesvara_original_80060DD0(std::uint8_t*, guest_context*) { std::abort(); }
