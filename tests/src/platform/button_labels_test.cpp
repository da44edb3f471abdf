/*
 * Checks the names shown to the player for buttons, sticks, triggers and keys. A test usually
 * creates virtual pads, lets add_controllers give them to ports in creation order, changes the
 * family or the bindings of a port, and then compares the resulting labels and prompts. Without a
 * pad, port 0 is named by its keyboard keys. Ports, bindings and the active prompt port are shared
 * state, so tests that loop over pads reset the ports at the start of each round and close the
 * controllers before the pads go away.
 */
#include <stdexcept>

#include "virtual_pads.hpp"

namespace kesvara::platform {
namespace {

using testing::PortTest;
using testing::VirtualPad;

// Family numbers as Prompt::family and ControlsHelp::manual_family carry them. A manual_family of
// 0 means that no family was set by hand.
constexpr std::uint32_t xbox = 1, playstation = 2, nintendo = 3;

TEST_F(PortTest, ButtonLabelsFollowTheFamily) {
    VirtualPad pad(0x045e, 0x028e);
    input_detail::add_controllers();
    struct Case {
        std::int32_t button;
        const char *xbox, *playstation, *nintendo;
    };
    // Each row names one physical button in all three families. The face buttons go by position,
    // so button 0 is A on Xbox but B on Nintendo, and -1 stands for no button at all.
    const Case cases[] = {
        {-1, "Unbound", "Unbound", "Unbound"},
        {0, "A", "Cross", "B"},
        {1, "B", "Circle", "A"},
        {2, "X", "Square", "Y"},
        {3, "Y", "Triangle", "X"},
        {4, "View", "Share", "-"},
        {5, "Xbox", "PS", "Home"},
        {6, "Menu", "Options", "+"},
        {7, "LS", "L3", "Left stick"},
        {8, "RS", "R3", "Right stick"},
        {9, "LB", "L1", "L"},
        {10, "RB", "R1", "R"},
        {11, "D-pad up", "D-pad up", "D-pad up"},
        {12, "D-pad down", "D-pad down", "D-pad down"},
        {13, "D-pad left", "D-pad left", "D-pad left"},
        {14, "D-pad right", "D-pad right", "D-pad right"},
        {15, "Share", "Microphone", "Capture"},
        {16, "Paddle 1", "Paddle 1", "Paddle 1"},
        {17, "Paddle 3", "Paddle 2", "Paddle 2"},
        {18, "Paddle 2", "Paddle 3", "Paddle 3"},
        {19, "Paddle 4", "Paddle 4", "Paddle 4"},
        {20, "Touchpad", "Touchpad", "Touchpad"},
    };
    // The same port and the same pad serve all three families, which shows that the label follows
    // set_family and not the ids of the connected pad.
    for (const Case& c : cases) {
        set_family(0, Family::xbox);
        EXPECT_EQ(physical_button_label(0, c.button), c.xbox) << c.button;
        set_family(0, Family::playstation);
        EXPECT_EQ(physical_button_label(0, c.button), c.playstation) << c.button;
        set_family(0, Family::nintendo_switch);
        EXPECT_EQ(physical_button_label(0, c.button), c.nintendo) << c.button;
    }
    // The table covers -1 to 20, so 21 and -2 are the nearest values outside it on either side,
    // and 4 is the first port past 0 to 3.
    EXPECT_THROW(physical_button_label(0, 21), std::out_of_range);
    EXPECT_THROW(physical_button_label(0, -2), std::out_of_range);
    EXPECT_THROW(physical_button_label(4, 0), std::out_of_range);
}

TEST_F(PortTest, OnlyAPs3PadsStartReadsStart) {
    VirtualPad ps3(0x054c, 0x0268), ps4(0x054c, 0x05c4);
    input_detail::add_controllers();
    // Both pads belong to the PlayStation family, yet button 6 reads differently, so this label
    // depends on the pad model as well as on the family.
    EXPECT_EQ(physical_button_label(0, 6), "Start");
    EXPECT_EQ(physical_button_label(1, 6), "Options");
    EXPECT_EQ(prompt(0, Action::start), (Prompt{"Start", "Start", playstation}));
}

TEST_F(PortTest, PlayStationPadPromptsWithDefaultBindings) {
    VirtualPad pad(0x054c, 0x0ce6);
    input_detail::add_controllers();
    // A Prompt holds the full label, a short form of it and the family number. For buttons such as
    // L1 the two texts are the same.
    EXPECT_EQ(prompt(0, Action::a), (Prompt{"Cross", "×", playstation}));
    EXPECT_EQ(prompt(0, Action::b), (Prompt{"Circle", "○", playstation}));
    EXPECT_EQ(prompt(0, Action::c_up), (Prompt{"Triangle", "△", playstation}));
    EXPECT_EQ(prompt(0, Action::c_down), (Prompt{"Square", "□", playstation}));
    // With the default bindings, C up and C down sit on face buttons while C left and C right are
    // named by the right stick, whose short form is R and an arrow.
    EXPECT_EQ(prompt(0, Action::c_left), (Prompt{"Right stick left", "R←", playstation}));
    EXPECT_EQ(prompt(0, Action::c_right), (Prompt{"Right stick right", "R→", playstation}));
    EXPECT_EQ(prompt(0, Action::z), (Prompt{"L2", "L2", playstation}));
    EXPECT_EQ(prompt(0, Action::d_up), (Prompt{"D-pad up", "D↑", playstation}));
    EXPECT_EQ(prompt(0, Action::l), (Prompt{"L1", "L1", playstation}));
}

TEST_F(PortTest, UnboundPromptsNameTheFallbacks) {
    struct Case {
        std::uint16_t vendor, product;
        Action action;
        Prompt expected;
    };
    // Once the button is unbound, Z is still named by the left trigger and the C buttons by the
    // right stick. A and the D-pad have no such second input, so they read Unbound but keep the
    // family of the pad.
    const Case cases[] = {
        {0x045e, 0x028e, Action::z, {"Left trigger", "LT", xbox}},
        {0x057e, 0x2009, Action::z, {"ZL", "ZL", nintendo}},
        {0x045e, 0x028e, Action::c_up, {"Right stick up", "R↑", xbox}},
        {0x045e, 0x028e, Action::c_down, {"Right stick down", "R↓", xbox}},
        {0x045e, 0x028e, Action::a, {"Unbound", "Unbound", xbox}},
        {0x057e, 0x2009, Action::d_right, {"Unbound", "Unbound", nintendo}},
    };
    for (const Case& c : cases) {
        // Ports are reset first so that the binding removed in one round does not carry over into
        // the next.
        input_detail::reset_ports();
        VirtualPad pad(c.vendor, c.product);
        input_detail::add_controllers();
        bind_button(0, c.action, -1);
        EXPECT_EQ(prompt(0, c.action), c.expected) << c.expected.label;
        // Must come before the end of the round, where the virtual pad is destroyed.
        input_detail::close_controllers();
    }
}

TEST_F(PortTest, NintendoPadFollowsTheManualFamily) {
    VirtualPad pad(0x057e, 0x2009);
    input_detail::add_controllers();
    EXPECT_EQ(prompt(0, Action::a), (Prompt{"B", "B", nintendo}));
    // The binding stays on button 0; only its name changes, from B in the Nintendo layout to A in
    // the Xbox layout.
    set_family(0, Family::xbox);
    EXPECT_EQ(prompt(0, Action::a), (Prompt{"A", "A", xbox}));
    const ControlsHelp help = controls_help(0);
    EXPECT_EQ(help.a, (Prompt{"A", "A", xbox}));
    EXPECT_EQ(help.b, (Prompt{"B", "B", xbox}));
    EXPECT_EQ(help.start, (Prompt{"Menu", "Menu", xbox}));
    EXPECT_EQ(help.manual_family, xbox);
}

TEST_F(PortTest, PaddleLabelsDifferOnXbox) {
    // The order of creation decides the ports: the Xbox pad is on port 0 and the other on port 1.
    VirtualPad xbox_pad(0x045e, 0x02ea), sony_pad(0x054c, 0x05c4);
    input_detail::add_controllers();
    // Both ports get identical bindings, so a difference in the labels can come only from the
    // family: button 17 is Paddle 3 on Xbox and Paddle 2 elsewhere, and button 18 the other way
    // round.
    bind_button(0, Action::a, 17);
    bind_button(0, Action::b, 18);
    bind_button(1, Action::a, 17);
    bind_button(1, Action::b, 18);
    EXPECT_EQ(prompt(0, Action::a).label, "Paddle 3");
    EXPECT_EQ(prompt(0, Action::b).label, "Paddle 2");
    EXPECT_EQ(prompt(1, Action::a).label, "Paddle 2");
    EXPECT_EQ(prompt(1, Action::b).label, "Paddle 3");
}

TEST_F(PortTest, KeyboardPromptsNameTheKeys) {
    const std::pair<Action, const char*> cases[] = {
        {Action::a, "Z"},          {Action::b, "X"},      {Action::start, "Return"}, {Action::z, "Left Shift"},
        {Action::l, "Q"},          {Action::r, "E"},      {Action::c_up, "I"},       {Action::c_down, "K"},
        {Action::c_left, "J"},     {Action::c_right, "L"}, {Action::d_up, "T"},      {Action::d_down, "G"},
        {Action::d_left, "F"},     {Action::d_right, "H"},
    };
    for (const auto& [action, name] : cases) {
        // Key names have no short form, so both texts of a keyboard prompt are equal.
        EXPECT_EQ(prompt(0, action), (Prompt{name, name, keyboard_family})) << name;
    }
    const ExitPrompts exit = main_exit_prompts();
    // The exit prompts come in a fixed order: the one that opens the prompt, then the inputs of A
    // and B. On the keyboard the opening key is Y, which none of the port's actions uses.
    EXPECT_EQ(exit.prompts[0], (Prompt{"Y", "Y", keyboard_family}));
    EXPECT_EQ(exit.prompts[1], (Prompt{"Z", "Z", keyboard_family}));
    EXPECT_EQ(exit.prompts[2], (Prompt{"X", "X", keyboard_family}));
    EXPECT_EQ(exit.port, 0u);
    const ControlsHelp help = controls_help(0);
    EXPECT_EQ(help.start, (Prompt{"Return", "Return", keyboard_family}));
    EXPECT_EQ(help.manual_family, 0u);
    EXPECT_THROW(prompt(4, Action::a), std::out_of_range);
    // The table above lists all fourteen actions; the value 14 is no action and is refused.
    EXPECT_THROW(prompt(0, static_cast<Action>(14)), std::out_of_range);
    EXPECT_THROW(controls_help(4), std::out_of_range);
}

// The key named for a console button is the key whose press gives port 0
// that button when the keyboard is sampled.
TEST_F(PortTest, KeyboardKeyLabelsNameTheKeyThatSendsEachButton) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {buttons::a, "Z"},       {buttons::b, "X"},       {buttons::start, "Return"}, {buttons::z, "Left Shift"},
        {buttons::l, "Q"},       {buttons::r, "E"},       {buttons::c_up, "I"},       {buttons::c_down, "K"},
        {buttons::c_left, "J"},  {buttons::c_right, "L"}, {buttons::d_up, "T"},       {buttons::d_down, "G"},
        {buttons::d_left, "F"},  {buttons::d_right, "H"},
    };
    for (const auto& [button, name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(keyboard_key_label(button), name);
        // The label is looked up as an SDL key name, so it has to be spelled exactly as SDL spells
        // it or the lookup gives SDL_SCANCODE_UNKNOWN.
        const SDL_Scancode key = SDL_GetScancodeFromName(name);
        ASSERT_NE(key, SDL_SCANCODE_UNKNOWN);
        keyboard[key] = 1;
        sample();
        // The key is let go before the next round, so each sample sees one key. The comparison
        // below is of the whole button word, which also proves that the key sends nothing else.
        keyboard[key] = 0;
        std::lock_guard lock(input_detail::input_mutex());
        EXPECT_EQ(input_detail::ports()[0].buttons, button);
    }
    // No button, two buttons at once, and a single bit that belongs to none of the buttons above
    // all give an empty label and no exception.
    for (const std::uint16_t none : {std::uint16_t{0}, std::uint16_t{0x8001}, std::uint16_t{0x0040}}) {
        EXPECT_EQ(keyboard_key_label(none), "") << none;
    }
}

TEST_F(PortTest, PromptsTogetherAreEachActionsPrompt) {
    const std::array<Action, 5> actions{Action::a, Action::z, Action::c_up, Action::start, Action::a};
    std::array<Prompt, 6> out;
    // The output has one slot more than there are actions. This marker shows that prompts writes
    // five entries and leaves the sixth alone.
    out[5] = {"kept", "kept", 9};
    prompts(0, actions, out);
    for (std::size_t i = 0; i < actions.size(); ++i) EXPECT_EQ(out[i], prompt(0, actions[i])) << i;
    EXPECT_EQ(out[1], (Prompt{"Left Shift", "Left Shift", keyboard_family}));
    EXPECT_EQ(out[5], (Prompt{"kept", "kept", 9}));
    EXPECT_THROW(prompts(4, actions, out), std::out_of_range);
    const std::array<Action, 2> bad{Action::a, static_cast<Action>(14)};
    EXPECT_THROW(prompts(0, bad, out), std::out_of_range);
    // An output span with four slots for five actions is refused as a bad argument, while a bad
    // port or action is out of range.
    EXPECT_THROW(prompts(0, actions, std::span(out).first(4)), std::invalid_argument);
}

TEST_F(PortTest, ExitPromptsFollowTheLastUsedPort) {
    struct Case {
        std::uint16_t vendor, product;
        const char* open;
        std::uint32_t family;
        const char* a;
    };
    const Case cases[] = {
        {0x045e, 0x028e, "Y", xbox, "A"},
        {0x054c, 0x05c4, "Triangle", playstation, "Cross"},
        {0x057e, 0x2009, "X", nintendo, "B"},
    };
    for (const Case& c : cases) {
        input_detail::reset_ports();
        // The first pad takes port 0 so that the pad under test lands on port 1. Answers taken
        // from port 0 by mistake would show up in the two rounds whose second pad is of another
        // family.
        VirtualPad keyboard_side(0x045e, 0x028e), pad(c.vendor, c.product);
        input_detail::add_controllers();
        {
            std::lock_guard lock(input_detail::input_mutex());
            input_detail::active_prompt_port() = 1;
        }
        const ExitPrompts exit = main_exit_prompts();
        EXPECT_EQ(exit.prompts[0], (Prompt{c.open, c.open, c.family})) << c.open;
        EXPECT_EQ(exit.prompts[1].label, c.a);
        EXPECT_EQ(exit.prompts[2].family, c.family);
        EXPECT_EQ(exit.port, 1u);
        input_detail::close_controllers();
    }
}

// The port reported with the prompts is the one they were named for, also
// where the port's pad is gone (the active input port then falls back to 0)
// and clamped to 3 above it.
TEST_F(PortTest, ExitPromptsReportThePortTheyWereNamedFor) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{2, 2}, {3, 3}, {7, 3}};
    for (const auto& [last_used, reported] : cases) {
        {
            std::lock_guard lock(input_detail::input_mutex());
            input_detail::active_prompt_port() = last_used;
        }
        const ExitPrompts exit = main_exit_prompts();
        EXPECT_EQ(exit.port, reported) << last_used;
        EXPECT_EQ(exit.prompts[0], (Prompt{"Y", "Y", keyboard_family})) << "no pad: the keys name it";
    }
}

}  // namespace
}  // namespace kesvara::platform
