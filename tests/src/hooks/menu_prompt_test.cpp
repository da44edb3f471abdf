// The sprite wrapper's chain over pieces of the test's own: each piece writes
// a line when called and answers as the case says, so a call is the list of
// its lines; the requests handed to the prompt preparation are kept whole.
#include "menu_prompt_internal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesvara/menu_prompt_draws.hpp"
#include "support/guest_memory.hpp"

namespace {

namespace mp = kesvara::menu_prompt;
using kesvara::PhysicalControl;
using kesvara::PromptSpriteResult;
using kesvara::platform::Action;
using kesvara::platform::Family;

constexpr std::uint64_t sprite = 0xFFFFFFFF80123450ull;  // a0 as the game passes it, sign-extended

void game_routine(std::uint8_t*, guest_context*) {}

// What the pieces answer.
struct World {
    bool routines = true;      // every routine is the game's own
    bool overlay = true;       // the Options screen's routine is loaded
    bool saved_data = false;   // the sprite is a saved-data label
    bool menus_open = false;
    bool pc_row = false;       // the sprite is the Options screen's seventh label
    bool may_be_prompt = true;  // the sprite passes the prompt recognition's first tests
    std::optional<std::uint32_t> port;  // the prompt's port as recognised
    std::uint32_t family = 1;           // the family of every prompt
    PromptSpriteResult first, second;   // the two preparations' answers
    kesvara::ControllerScheme scheme = kesvara::ControllerScheme::type1;
    bool ball = false;
    bool draws = true;         // the engine text and prompt sprite drawers succeed
};
World world;
std::vector<std::string> log;

struct Prepared {
    std::uint64_t sprite;
    std::vector<std::string> requests;  // "family name port" of start, field, extra, trio
};
std::vector<Prepared> prepared;
std::vector<kesvara::EngineTextLine> texts;
int port_reads = 0;    // calls of the sprite-port and prompt steps

std::string describe(const kesvara::PromptGlyphRequest& r) {
    return std::to_string(r.family) + " " + std::string(r.name) + " " + std::to_string(r.port);
}

// Prompts named after their port and action: "p1a4" is port 1's L.
kesvara::platform::Prompt prompt_of(std::uint32_t port, Action action) {
    const std::string name = "p" + std::to_string(port) + "a" + std::to_string(static_cast<int>(action));
    return {name + " label", name, world.family};
}

const mp::SpriteSteps steps{
    [](std::uint32_t address) -> guest_function* {
        if (address == mp::options_entry_routine) return world.overlay ? game_routine : nullptr;
        return world.routines ? game_routine : nullptr;
    },
    [](std::span<std::uint8_t>, const guest_context&, guest_function* routine) {
        EXPECT_EQ(routine, &game_routine);
        log.push_back("saved data");
        return world.saved_data;
    },
    [] { return world.menus_open; },
    [](std::span<const std::uint8_t>, std::uint64_t s) -> std::optional<kesvara::PalOptionsPcLabel> {
        EXPECT_EQ(s, sprite);
        log.push_back("pc row?");
        if (!world.pc_row) return std::nullopt;
        return kesvara::PalOptionsPcLabel{40, 150, 128, 16, true};
    },
    [](std::span<std::uint8_t>, const guest_context&, std::string_view label, std::int32_t x, std::int32_t y,
       bool selected, const kesvara::PalOptionsSkinFunctions&) {
        log.push_back(std::string(label) + " at " + std::to_string(x) + "," + std::to_string(y) +
                      (selected ? " selected" : ""));
        return true;
    },
    [] { return kesvara::PalOptionsSkinFunctions{}; },
    [](const std::uint8_t*, std::uint64_t s) {
        EXPECT_EQ(s, sprite);
        return world.may_be_prompt;
    },
    [](std::uint8_t*, std::uint64_t, std::optional<std::uint32_t> fallback) {
        EXPECT_EQ(fallback, 3u);
        ++port_reads;
        return world.port;
    },
    []() -> std::uint32_t {
        ++port_reads;
        return 3;
    },
    [](std::uint32_t port, std::span<const Action> actions, std::span<kesvara::platform::Prompt> out) {
        ++port_reads;
        ASSERT_GE(out.size(), actions.size());
        for (std::size_t i = 0; i < actions.size(); ++i) out[i] = prompt_of(port, actions[i]);
    },
    [](std::uint8_t*, std::uint64_t s, const mp::StartRequests& start, const mp::FieldRequests& field,
       const std::optional<kesvara::PromptGlyphRequest>& extra, const std::optional<mp::TrioRequests>& trio) {
        Prepared p{s, {}};
        for (const auto& r : start) p.requests.push_back(describe(r));
        for (const auto& r : field) p.requests.push_back(describe(r));
        p.requests.push_back(extra ? describe(*extra) : "none");
        if (trio)
            for (const auto& r : *trio) p.requests.push_back(describe(r));
        prepared.push_back(p);
        log.push_back("prepare");
        return prepared.size() == 1 ? world.first : world.second;
    },
    [] {
        std::array<kesvara::platform::PortPreferences, 4> ports{};
        for (auto& p : ports) {
            p.football_scheme = world.scheme;
            p.free_football_bindings = {PhysicalControl::south, PhysicalControl::east, PhysicalControl::west,
                                        PhysicalControl::north, PhysicalControl::l1,   PhysicalControl::r1,
                                        PhysicalControl::r2,    PhysicalControl::l2};
        }
        return ports;
    },
    [](Family family, PhysicalControl control) -> std::optional<std::string> {
        return "f" + std::to_string(static_cast<int>(family)) + "c" + std::to_string(static_cast<int>(control));
    },
    [](std::span<std::uint8_t>, const guest_context&, std::span<const kesvara::EngineTextLine> lines,
       guest_function* text) {
        EXPECT_EQ(text, &game_routine);
        texts.assign(lines.begin(), lines.end());
        log.push_back("texts");
        return world.draws;
    },
    [](std::span<std::uint8_t>, const guest_context&, const PromptSpriteResult&,
       const kesvara::PalPromptSpriteFunctions& f) {
        EXPECT_TRUE(f.initialize_sprite == game_routine && f.attach_texture == game_routine &&
                    f.draw_sprite == game_routine && f.draw_text == game_routine);
        log.push_back("glyphs");
        return world.draws;
    },
    [](std::span<std::uint8_t>, guest_context&, bool wide, guest_function* routine) {
        EXPECT_EQ(routine, &game_routine);
        EXPECT_TRUE(wide);
        log.push_back("ball?");
        return world.ball;
    },
    [] { return true; },
    [](std::uint8_t*, guest_context* ctx, bool wide) {
        EXPECT_EQ(static_cast<std::uint64_t>(ctx->r4), sprite);
        EXPECT_TRUE(wide);
        log.push_back("game");
    },
};

PromptSpriteResult result(std::uint8_t status, std::uint8_t kind, std::size_t texts, std::size_t icons) {
    PromptSpriteResult r;
    r.status = status;
    r.kind = kind;
    r.text_count = static_cast<std::uint8_t>(texts);
    for (std::size_t i = 0; i < std::min<std::size_t>(texts, 8); ++i)
        r.texts[i] = {static_cast<std::int16_t>(10 + i), static_cast<std::int16_t>(20 + i), "T" + std::to_string(i),
                      static_cast<std::uint8_t>(8 + i), static_cast<std::uint8_t>(i % 2)};
    r.icon_count = static_cast<std::uint8_t>(icons);
    return r;
}

class MenuPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        world = {};
        test_support::reset_call_context(ctx);
        ctx.r4 = sprite;
    }
    std::vector<std::string> call() {
        log.clear();
        prepared.clear();
        texts.clear();
        port_reads = 0;
        mp::draw_sprite(steps, memory.rdram(), &ctx);
        return log;
    }

    test_support::GuestMemory memory;
    guest_context ctx;
};

using Lines = std::vector<std::string>;

// Each replacement in turn is the first that draws, and ends the call; a
// sprite no step takes reaches the game's routine.
TEST_F(MenuPrompt, TheFirstReplacementThatDrawsEndsTheCall) {
    struct Case {
        const char* name;
        void (*set)(World&);
        Lines expected;
    };
    const Case cases[] = {
        {"saved data", [](World& w) { w.saved_data = w.pc_row = w.ball = true; }, {"saved data"}},
        {"pc row", [](World& w) { w.pc_row = w.ball = true; },
         {"saved data", "pc row?", "PC Settings at 40,150 selected"}},
        {"prompt", [](World& w) { w.first = result(2, 1, 0, 2); w.ball = true; },
         {"saved data", "pc row?", "prepare", "glyphs"}},
        {"ball", [](World& w) { w.first = result(1, 1, 0, 0); w.ball = true; },
         {"saved data", "pc row?", "prepare", "ball?"}},
        {"game", [](World&) {}, {"saved data", "pc row?", "prepare", "ball?", "game"}},
        // The row label waits for the Options screen's routine and closed PC menus.
        {"menu open", [](World& w) { w.pc_row = w.menus_open = true; }, {"saved data", "prepare", "ball?", "game"}},
        {"no overlay", [](World& w) { w.pc_row = true; w.overlay = false; },
         {"saved data", "prepare", "ball?", "game"}},
        // Without the game's own sprite routine, neither the labels nor the ball.
        {"not the game's", [](World& w) { w.routines = false; w.saved_data = w.ball = true; },
         {"pc row?", "prepare", "game"}},
        // A sprite that cannot be a prompt is not offered to the preparation.
        {"no prompt", [](World& w) { w.may_be_prompt = false; w.first = result(2, 1, 0, 2); },
         {"saved data", "pc row?", "ball?", "game"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = {};
        c.set(world);
        EXPECT_EQ(call(), c.expected);
    }
}

// The port and its prompts are read only for a sprite that may be a prompt.
TEST_F(MenuPrompt, PromptsAreReadOnlyForAPossiblePrompt) {
    world.may_be_prompt = false;
    EXPECT_EQ(call().back(), "game");
    EXPECT_EQ(port_reads, 0);
    EXPECT_TRUE(prepared.empty());
    world.may_be_prompt = true;
    EXPECT_EQ(call().back(), "game");
    EXPECT_EQ(port_reads, 3);
    EXPECT_EQ(prepared.size(), 1u);
}

// Every request carries the recognised port, or port 0 when none is told:
// A and B, C left, right, up, down, Start, then L, Z, R.
TEST_F(MenuPrompt, RequestsCarryThePromptsPort) {
    for (const std::optional<std::uint32_t> port : {std::optional<std::uint32_t>(2), std::optional<std::uint32_t>()}) {
        world.port = port;
        world.family = 3;
        call();
        ASSERT_EQ(prepared.size(), 1u);
        EXPECT_EQ(prepared[0].sprite, sprite);
        const std::string p = std::to_string(port.value_or(0));
        const auto r = [&](int action) { return "3 p" + p + "a" + std::to_string(action) + " " + p; };
        EXPECT_EQ(prepared[0].requests, (Lines{r(0), r(1), r(8), r(9), r(6), r(7), r(2), r(4), r(3), r(5)}));
    }
}

// A prepared prompt of kind 7 on a pad shows the controls bound to Curve and
// Cursor in place of Z and R, in the Start prompt's family; the keyboard, any
// other kind or an unprepared result keeps L, Z, R.
TEST_F(MenuPrompt, FootballPromptsNameTheBoundControls) {
    struct Case {
        std::uint32_t family;
        kesvara::ControllerScheme scheme;
        std::uint8_t status, kind;
        std::vector<std::string> trio;  // after the second preparation; empty when there is none
    };
    // Type 1's Curve and Cursor are the preset's; the free binding has them on r2 and l2.
    const auto preset = *kesvara::scheme_bindings(kesvara::ControllerScheme::type1);
    const std::string curve = "f2c" + std::to_string(static_cast<int>(preset[6]));
    const std::string cursor = "f2c" + std::to_string(static_cast<int>(preset[7]));
    const Case cases[] = {
        {2, kesvara::ControllerScheme::free, 2, 7, {"2 p1a4 1", "2 f2c7 1", "2 f2c6 1"}},
        {2, kesvara::ControllerScheme::type1, 2, 7, {"2 p1a4 1", "2 " + curve + " 1", "2 " + cursor + " 1"}},
        {4, kesvara::ControllerScheme::free, 2, 7, {}},
        {2, kesvara::ControllerScheme::free, 2, 6, {}},
        {2, kesvara::ControllerScheme::free, 1, 7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.family << " " << int(c.kind));
        world = {};
        world.port = 1;
        world.family = c.family;
        world.scheme = c.scheme;
        world.first = result(c.status, c.kind, 0, 1);
        world.second = result(2, 7, 1, 0);
        const Lines lines = call();
        ASSERT_EQ(prepared.size(), c.trio.empty() ? 1u : 2u);
        const Lines first_trio(prepared[0].requests.end() - 3, prepared[0].requests.end());
        const std::string f = std::to_string(c.family);
        EXPECT_EQ(first_trio, (Lines{f + " p1a4 1", f + " p1a3 1", f + " p1a5 1"}));
        if (c.trio.empty()) continue;
        EXPECT_EQ(Lines(prepared[1].requests.begin(), prepared[1].requests.end() - 3),
                  Lines(prepared[0].requests.begin(), prepared[0].requests.end() - 3));
        EXPECT_EQ(Lines(prepared[1].requests.end() - 3, prepared[1].requests.end()), c.trio);
        EXPECT_EQ(lines.back(), "texts");  // the second result is the one drawn
    }
}

// A prepared result of texts only is drawn with the game's font at its own
// places, sizes and styles.
TEST_F(MenuPrompt, TextsAreDrawnWithTheGamesFont) {
    world.first = result(2, 4, 3, 0);
    EXPECT_EQ(call().back(), "texts");
    ASSERT_EQ(texts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& t = world.first.texts[i];
        EXPECT_EQ(texts[i], (kesvara::EngineTextLine{t.x, t.y, t.text, t.size, t.style}));
    }
}

// A prepared prompt that cannot be drawn ends the program with its message.
TEST_F(MenuPrompt, AnUndrawablePreparedPromptStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        PromptSpriteResult result;
        bool routines, draws;
        const char* message;
    };
    const Case cases[] = {
        {result(2, 1, 0, 0), true, true, "The original font is unavailable for this remapped control prompt\\."},
        {result(2, 1, 9, 0), true, true, "The original font is unavailable for this remapped control prompt\\."},
        {result(2, 1, 2, 0), false, true, "The original font is unavailable for this remapped control prompt\\."},
        {result(2, 1, 2, 0), true, false, "The original game could not safely draw the remapped control prompt\\."},
        {result(2, 1, 0, 1), false, true, "The original game could not safely draw the physical control glyphs\\."},
        {result(2, 1, 2, 1), true, false, "The original game could not safely draw the physical control glyphs\\."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        world = {};
        world.first = c.result;
        world.routines = c.routines;
        world.draws = c.draws;
        EXPECT_EXIT(call(), ::testing::ExitedWithCode(1), std::string("\\[Runtime\\] ") + c.message);
    }
}

}  // namespace
