/*
 * Checks the controller ports from device state to game read. Virtual pads or the fixture's key
 * array hold the raw state, sample() moves it into the ports, and get_input, device and the
 * football reads report it, so tests change a device, sample, then read. Rumble travels the other
 * way: a request waits in the port until a sample whose time is due sends it to the pad, which
 * records it. Ports, bindings and gates are shared state, which is why table tests reset the ports
 * and close the controllers around each row.
 */
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <utility>

#include "virtual_pads.hpp"

namespace kesvara::platform {
namespace {

using testing::PortTest;
using testing::RumbleRecord;
using testing::VirtualPad;

// Whether a game controller drove the port's latest physical sample.
bool from_pad(std::uint32_t port) {
    // The ports are shared between the sampling and the reading thread, so direct access from a
    // test takes the same mutex.
    std::lock_guard lock(input_detail::input_mutex());
    return input_detail::ports()[port].physical_input.from_pad;
}

constexpr std::uint16_t xbox_vendor = 0x045e, sony_vendor = 0x054c, nintendo_vendor = 0x057e;

// The odd starting values are markers: a read that fails must leave them in place, which shows
// that get_input did not write its outputs.
struct Read {
    bool ok = false;
    std::uint16_t buttons = 0xABCD;
    float x = 7.0f;
    float y = 7.0f;
};

// This is a full game read, not a peek. Each call advances the port's sequence number, refreshes
// what football_si_input returns and may print a route line, so the number of calls matters in the
// tests that check those.
Read read(int port) {
    Read result;
    result.ok = get_input(port, &result.buttons, &result.x, &result.y);
    return result;
}

// The response curve as the controls are meant to feel: a 15 % dead zone,
// then t * (t/2 + 1/2) of the distance beyond it, capped at full deflection.
void expected_curve(float x, float y, float& out_x, float& out_y) {
    const float m = std::sqrt(x * x + y * y);
    // Leaving here also keeps the divisions by m below away from zero when the stick is at rest.
    if (m <= 0.15f) {
        out_x = out_y = 0.0f;
        return;
    }
    // For x = 0.575 and y = 0, t is 0.425 / 0.85 = 0.5 and s is 0.5 * 0.75 = 0.375.
    const float t = (std::min(m, 1.0f) - 0.15f) / 0.85f;
    const float s = t * (0.5f * t + 0.5f);
    // Dividing by the uncapped length keeps the direction and limits only the size. A full
    // diagonal (1, 1) has m = 1.414 and s = 1, which gives about 0.707 on each axis and a length
    // of 1.
    out_x = x / m * s;
    out_y = y / m * s;
}

TEST(InputFamily, ControllerTypesMapToFamilies) {
    // Only the PlayStation and Switch types expect a family of their own. The other types in the
    // table, unknown and virtual included, fall back to xbox.
    const std::pair<SDL_GameControllerType, Family> cases[] = {
        {SDL_CONTROLLER_TYPE_UNKNOWN, Family::xbox},
        {SDL_CONTROLLER_TYPE_XBOX360, Family::xbox},
        {SDL_CONTROLLER_TYPE_XBOXONE, Family::xbox},
        {SDL_CONTROLLER_TYPE_PS3, Family::playstation},
        {SDL_CONTROLLER_TYPE_PS4, Family::playstation},
        {SDL_CONTROLLER_TYPE_PS5, Family::playstation},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, Family::nintendo_switch},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, Family::nintendo_switch},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT, Family::nintendo_switch},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, Family::nintendo_switch},
        {SDL_CONTROLLER_TYPE_VIRTUAL, Family::xbox},
        {SDL_CONTROLLER_TYPE_AMAZON_LUNA, Family::xbox},
        {SDL_CONTROLLER_TYPE_GOOGLE_STADIA, Family::xbox},
        {SDL_CONTROLLER_TYPE_NVIDIA_SHIELD, Family::xbox},
    };
    for (const auto& [type, family] : cases) {
        EXPECT_EQ(input_detail::family_of_type(type), family) << "type " << type;
    }
}

// Here the family comes from a vendor and product id through SDL's own type detection, where the
// test above passes the type directly. The last row is an id pair that expects the xbox fallback.
TEST_F(PortTest, PadsOfEachMakerGetTheirFamily) {
    struct Case {
        std::uint16_t vendor, product;
        Family family;
    };
    const Case cases[] = {
        {xbox_vendor, 0x028e, Family::xbox},           {xbox_vendor, 0x02ea, Family::xbox},
        {sony_vendor, 0x0268, Family::playstation},    {sony_vendor, 0x05c4, Family::playstation},
        {sony_vendor, 0x0ce6, Family::playstation},    {nintendo_vendor, 0x2009, Family::nintendo_switch},
        {nintendo_vendor, 0x2006, Family::nintendo_switch}, {nintendo_vendor, 0x2007, Family::nintendo_switch},
        {0x18d1, 0x9400, Family::xbox},  // Stadia
        {0x1949, 0x0419, Family::xbox},  // Luna
        {0x0955, 0x7214, Family::xbox},  // Shield
        {0x1234, 0x5678, Family::xbox},
    };
    for (const Case& c : cases) {
        // Each row needs its pad on port 0, so the ports start empty. The controller is closed at
        // the end of the row, before the pad object goes out of scope.
        input_detail::reset_ports();
        VirtualPad pad(c.vendor, c.product);
        input_detail::add_controllers();
        EXPECT_EQ(controller_family(0), c.family)
            << std::hex << c.vendor << ":" << c.product << " type " << std::dec
            << SDL_GameControllerTypeForIndex(0);
        input_detail::close_controllers();
    }
}

TEST_F(PortTest, PadsTakeTheFirstFreePortAndComeBackAfterRemoval) {
    VirtualPad first(xbox_vendor, 0x028e), second(sony_vendor, 0x05c4);
    input_detail::add_controllers();
    input_detail::add_controllers();  // no pad is taken twice
    sample();
    EXPECT_EQ(device(0).device, 1u);
    EXPECT_EQ(device(1).device, 1u);
    EXPECT_EQ(device(2).device, 0u);
    EXPECT_EQ(controller_family(1), Family::playstation);

    // Removal goes by instance id and frees port 0 only; the second pad stays on port 1 and does
    // not move down.
    input_detail::remove_controller(first.instance());
    first.detach();
    sample();
    EXPECT_EQ(device(0).device, 1u) << "port 0 without a pad is the keyboard";
    EXPECT_EQ(device(1).device, 1u);

    // The new pad takes port 0, the lowest free one, so port 1 must still report the PlayStation
    // pad.
    VirtualPad third(nintendo_vendor, 0x2009);
    input_detail::add_controllers();
    EXPECT_EQ(controller_family(0), Family::nintendo_switch);
    EXPECT_EQ(controller_family(1), Family::playstation);
}

TEST_F(PortTest, AFifthPadFindsNoPort) {
    std::vector<std::unique_ptr<VirtualPad>> pads;
    for (int i = 0; i < 5; ++i) pads.push_back(std::make_unique<VirtualPad>(xbox_vendor, 0x028e));
    input_detail::add_controllers();
    sample();
    for (int port = 0; port < 4; ++port) EXPECT_EQ(device(port).device, 1u);
    // The extra pad is pressed to show that its input does not leak into a port that belongs to
    // another pad.
    pads[4]->button(SDL_CONTROLLER_BUTTON_A, true);
    sample();
    for (int port = 0; port < 4; ++port) EXPECT_EQ(read(port).buttons, 0) << port;
}

TEST_F(PortTest, PortsWithoutPadsReadNothing) {
    sample();
    for (int port = 1; port < 4; ++port) {
        const Read r = read(port);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.buttons, 0xABCD) << "outputs stay untouched";
        EXPECT_EQ(r.x, 7.0f);
        EXPECT_EQ(device(port).device, 0u);
        EXPECT_EQ(device(port).pak, 0u);
    }
    // Port 0 answers without a pad because the keyboard stands behind it, but it reports no pak,
    // since there is nothing to rumble.
    EXPECT_TRUE(read(0).ok);
    EXPECT_EQ(device(0).device, 1u);
    EXPECT_EQ(device(0).pak, 0u);
    // Port numbers outside 0 to 3, negative ones included, count as not connected, and the read
    // simply returns false.
    EXPECT_FALSE(read(4).ok);
    EXPECT_FALSE(read(-1).ok);
    EXPECT_EQ(device(4).device, 0u);
}

TEST_F(PortTest, CallbackRecordReachesThePorts) {
    VirtualPad pad(xbox_vendor, 0x028e);
    input_detail::add_controllers();
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    sample();
    // The game reaches the ports through this table of callbacks, so the test repeats the poll,
    // read, device and rumble steps through it.
    const oslayer::input::callbacks_t callbacks = input_callbacks();
    ASSERT_NE(callbacks.poll_devices, nullptr);
    callbacks.poll_devices();
    std::uint16_t buttons = 0;
    float x = 1, y = 1;
    ASSERT_TRUE(callbacks.read_controller(0, &buttons, &x, &y));
    EXPECT_EQ(buttons, buttons::a);
    // The device and the pak each fill one 32-bit half of the value, both 1 here. An empty port
    // gives 0 for both.
    EXPECT_EQ(callbacks.device_info(0), 0x0000000100000001ull) << "standard controller with a rumble pak";
    EXPECT_EQ(callbacks.device_info(2), 0u);
    callbacks.set_rumble_state(0, true);
    sample(50);
    EXPECT_EQ(pad.rumbles, (std::vector<RumbleRecord>{{40960, 40960}}));
}

TEST(InputStick, CurveTable) {
    struct Case {
        std::int16_t x, y;
    };
    // The values are raw SDL axis readings. -4000 and 3000 are each inside 4915, yet their length
    // of 5000 is about 0.153 of the range, so this row lies just outside the dead zone: the zone
    // is a circle and not a limit per axis.
    const Case cases[] = {
        {0, 0},          {4915, 0},        {-4000, 3000},  {18841, 0},       {0, -18841},
        {32767, -32768}, {-32768, 32767},  {32767, 0},     {10000, -20000},  {-3277, 4000},
    };
    for (const Case& c : cases) {
        float x = 0, y = 0, ex = 0, ey = 0;
        input_detail::stick_curve(c.x, c.y, x, y);
        // SDL counts down as positive, hence the minus on y. The clamp is needed because the raw
        // range is lopsided: -32768 / 32767 is slightly below -1.
        expected_curve(std::clamp(c.x / 32767.0f, -1.0f, 1.0f), std::clamp(-c.y / 32767.0f, -1.0f, 1.0f), ex, ey);
        EXPECT_NEAR(x, ex, 1e-5f) << c.x << "," << c.y;
        EXPECT_NEAR(y, ey, 1e-5f) << c.x << "," << c.y;
    }
    float x = 0, y = 0;
    // 18841 / 32767 is 0.575, so t is 0.5 and the result 0.5 * (0.25 + 0.5) = 0.375.
    input_detail::stick_curve(18841, 0, x, y);  // halfway between the dead zone and the edge
    EXPECT_NEAR(x, 0.375f, 1e-4f);
    input_detail::stick_curve(32767, -32768, x, y);  // full diagonal
    EXPECT_NEAR(std::hypot(x, y), 1.0f, 1e-5f);
    EXPECT_GT(y, 0.0f) << "up is positive";
    // The dead zone ends at 0.15 * 32767 = 4915.05, so 4915 is the last whole reading inside it on
    // a single axis.
    input_detail::stick_curve(4915, 0, x, y);  // inside the dead zone
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST_F(PortTest, PadStickReadsThroughTheCurve) {
    VirtualPad pad(xbox_vendor, 0x028e);
    input_detail::add_controllers();
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    sample();
    const Read r = read(0);
    ASSERT_TRUE(r.ok);
    // Both axes at full give a length of 1.414, capped to 1, so each keeps 1 / 1.414, or about
    // 0.707. The y value is negative because the stick is pulled down.
    EXPECT_NEAR(r.x, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(r.y, -std::sqrt(0.5f), 1e-5f);
}

TEST_F(PortTest, RightStickAndTriggerFallbacks) {
    struct Case {
        const char* name;
        Action rebound;  // rebound to another button first (count: none)
        std::int32_t button;
        SDL_GameControllerAxis axis;
        std::int16_t value;
        std::uint16_t expected;
    };
    // The right stick stands in for a C button while that action has its default binding or none
    // (-1), and stops once it is bound to some other button. The left trigger likewise gives Z
    // only until Z is bound. -13000 / 32767 is about 0.397, just short of the 0.4 the stick needs,
    // and the trigger's threshold lies between 9990 and 10010.
    const Case cases[] = {
        {"right stick left", Action::count, 0, SDL_CONTROLLER_AXIS_RIGHTX, -20000, buttons::c_left},
        {"right stick right", Action::count, 0, SDL_CONTROLLER_AXIS_RIGHTX, 20000, buttons::c_right},
        {"right stick up with C up on Y", Action::count, 0, SDL_CONTROLLER_AXIS_RIGHTY, -20000, buttons::c_up},
        {"right stick down with C down on X", Action::count, 0, SDL_CONTROLLER_AXIS_RIGHTY, 20000, buttons::c_down},
        {"right stick below 0.4", Action::count, 0, SDL_CONTROLLER_AXIS_RIGHTX, -13000, 0},
        {"C up on another button", Action::c_up, 5, SDL_CONTROLLER_AXIS_RIGHTY, -20000, 0},
        {"C up unbound", Action::c_up, -1, SDL_CONTROLLER_AXIS_RIGHTY, -20000, buttons::c_up},
        {"C left bound", Action::c_left, 7, SDL_CONTROLLER_AXIS_RIGHTX, -20000, 0},
        {"C down on another button", Action::c_down, 8, SDL_CONTROLLER_AXIS_RIGHTY, 20000, 0},
        {"trigger past the threshold", Action::count, 0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 10010, buttons::z},
        {"trigger short of the threshold", Action::count, 0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 9990, 0},
        {"trigger while Z bound", Action::z, 4, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, 0},
    };
    for (const Case& c : cases) {
        // A binding changed by one row would otherwise carry over into the next.
        input_detail::reset_ports();
        VirtualPad pad(xbox_vendor, 0x028e);
        input_detail::add_controllers();
        if (c.rebound != Action::count) bind_button(0, c.rebound, c.button);
        // SDL reports triggers from 0 to 32767 and sticks over the signed range, so the two kinds
        // have separate setters.
        if (c.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT) {
            pad.trigger(c.axis, c.value);
        } else {
            pad.axis(c.axis, c.value);
        }
        sample();
        EXPECT_EQ(read(0).buttons, c.expected) << c.name;
        input_detail::close_controllers();
    }
}

TEST_F(PortTest, BoundButtonsSetTheirBits) {
    VirtualPad pad(xbox_vendor, 0x028e);
    input_detail::add_controllers();
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    pad.button(SDL_CONTROLLER_BUTTON_Y, true);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    sample();
    EXPECT_EQ(read(0).buttons, buttons::a | buttons::start | buttons::c_up | buttons::d_right);
    // Button 0 is SDL_CONTROLLER_BUTTON_A, which is still held. Unbinding action a with -1 and
    // giving button 0 to action b makes the same press set the b bit, while the other three bits
    // stay.
    bind_button(0, Action::a, -1);
    bind_button(0, Action::b, 0);
    sample();
    EXPECT_EQ(read(0).buttons, buttons::b | buttons::start | buttons::c_up | buttons::d_right);
}

TEST_F(PortTest, KeyboardDrivesPortZero) {
    keyboard[SDL_SCANCODE_Z] = 1;
    keyboard[SDL_SCANCODE_RETURN] = 1;
    keyboard[SDL_SCANCODE_LSHIFT] = 1;
    keyboard[SDL_SCANCODE_H] = 1;
    keyboard[SDL_SCANCODE_D] = 1;
    // UP and S belong to different key groups but act on the same stick axis in opposite
    // directions, so y sums to 0.
    keyboard[SDL_SCANCODE_UP] = 1;
    keyboard[SDL_SCANCODE_S] = 1;
    sample();
    const Read r = read(0);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.buttons, buttons::a | buttons::start | buttons::z | buttons::d_right);
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.y, 0.0f) << "up and down cancel";
    const FootballEditorInput physical = football_physical_input(0);
    // Keys can set editor fields such as finish and previous, but the sample is not marked as
    // coming from a pad and its pressed mask stays 0.
    EXPECT_TRUE(physical.finish);
    EXPECT_TRUE(physical.previous);
    EXPECT_FALSE(from_pad(0));
    EXPECT_EQ(physical.pressed, 0);
}

TEST_F(PortTest, PortZeroInKeyboardModeIgnoresItsPad) {
    VirtualPad pad(xbox_vendor, 0x028e);
    input_detail::add_controllers();
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    keyboard[SDL_SCANCODE_Z] = 1;
    sample();
    EXPECT_EQ(read(0).buttons, buttons::b) << "the pad drives port 0 once it is assigned";
    {
        // The pad's B and the Z key both stay down, so the flag alone switches the result from b
        // to a. The braces release the mutex before sample() works on the same ports.
        std::lock_guard lock(input_detail::input_mutex());
        input_detail::ports()[0].keyboard_active = true;
    }
    sample();
    EXPECT_EQ(read(0).buttons, buttons::a);
    EXPECT_FALSE(from_pad(0));
    EXPECT_FALSE(football_si_input(0).gamepad);
    EXPECT_EQ(prompt(0, Action::a), (Prompt{"Z", "Z", keyboard_family}));
}

TEST_F(PortTest, MenusSuppressReadsAndRumble) {
    // The gate lambdas capture nothing, so the state they use has to be static. It outlives the
    // test body and is therefore set again at the start.
    static std::atomic<bool> menu_open{false};
    static std::atomic<int> releases{0};
    menu_open = false;
    releases = 0;
    input_detail::InputGates gates;
    gates.settings_menu_open = [] { return menu_open.load(); };
    gates.set_input_release = [] { ++releases; };
    input_detail::set_input_gates(gates);

    VirtualPad pad(xbox_vendor, 0x028e);
    input_detail::add_controllers();
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    sample();
    menu_open = true;
    // No sample lies between opening the menu and this read, so the suppression happens at read
    // time. The port still counts as connected and returns true, with zeros in place of the held
    // button and stick, and calls the release gate once.
    const Read r = read(0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.buttons, 0);
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.y, 0.0f);
    EXPECT_EQ(releases.load(), 1);
    rumble(0, true);
    sample(50);
    EXPECT_TRUE(pad.rumbles.empty()) << "the refresh at 50 ms found the request ignored";

    menu_open = false;
    // The sampled state was kept while the menu was open, so the held button and stick come back
    // without another sample.
    const Read after = read(0);
    EXPECT_EQ(after.buttons, buttons::a);
    EXPECT_EQ(after.x, 1.0f);
    // The request made under the menu was dropped and not postponed, so rumble has to be asked for
    // again.
    rumble(0, true);
    sample(100);
    EXPECT_EQ(pad.rumbles, (std::vector<RumbleRecord>{{40960, 40960}}));
}

TEST_F(PortTest, RumbleIsRenewedAndStoppedOnTheFiftyMillisecondSchedule) {
    VirtualPad pad(xbox_vendor, 0x028e);
    input_detail::add_controllers();
    rumble(0, true);
    // The first sample sends the request at once and sets the next slot 50 ms later. The stop
    // asked for after 1000 therefore waits through 1010 and 1049 and goes out at 1050, and the new
    // start waits from 1060 to 1100.
    sample(1000);
    ASSERT_EQ(pad.rumbles, (std::vector<RumbleRecord>{{40960, 40960}}));
    rumble(0, false);
    sample(1010);
    sample(1049);
    EXPECT_EQ(pad.rumbles, (std::vector<RumbleRecord>{{40960, 40960}})) << "the motors are next addressed at 1050";
    sample(1050);
    EXPECT_EQ(pad.rumbles, (std::vector<RumbleRecord>{{40960, 40960}, {0, 0}}));
    rumble(0, true);
    sample(1060);
    EXPECT_EQ(pad.rumbles.back(), (RumbleRecord{0, 0}));
    sample(1100);
    EXPECT_EQ(pad.rumbles.back(), (RumbleRecord{40960, 40960}));
}

TEST_F(PortTest, TurningVibrationOffStopsARunningRumbleAtOnce) {
    VirtualPad pad(xbox_vendor, 0x028e);
    input_detail::add_controllers();
    install_port_preference_access();
    rumble(0, true);
    sample(0);
    ASSERT_EQ(pad.rumbles.back(), (RumbleRecord{40960, 40960}));
    auto prefs = port_preferences();
    prefs[0].vibration = false;
    // No sample follows before the check, so the stop comes from applying the preferences and does
    // not wait for the 50 ms slot.
    apply_port_preferences(prefs);
    EXPECT_EQ(pad.rumbles.back(), (RumbleRecord{0, 0}));
    // With vibration off, a new request must not start the motors, even when the next slot is due.
    rumble(0, true);
    sample(50);
    EXPECT_EQ(pad.rumbles.back(), (RumbleRecord{0, 0}));
}

TEST_F(PortTest, FocusLossClearsThePortsAndStopsRumble) {
    VirtualPad pad(xbox_vendor, 0x028e);
    input_detail::add_controllers();
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    rumble(0, true);
    sample(0);
    ASSERT_EQ(pad.rumbles.back(), (RumbleRecord{40960, 40960}));
    // The turn is built by hand because it has to be one without focus.
    input_detail::SampleTurn turn;
    turn.focused = false;
    turn.now_ms = 20;
    input_detail::sample_ports(turn);
    EXPECT_EQ(read(0).buttons, 0);
    EXPECT_EQ(football_physical_input(0), FootballEditorInput{});
    // Focus is back on this turn and nothing has called rumble(0, false), so motors at 0 show that
    // the old request does not resume.
    sample(50);
    EXPECT_EQ(pad.rumbles.back(), (RumbleRecord{0, 0})) << "the request ended with the focus";
}

TEST_F(PortTest, PreferencesInstallAllOrNothing) {
    install_port_preference_access();
    const auto before = port_preferences();
    for (const PortPreferences& port : before) EXPECT_EQ(port, default_port_preferences());

    struct Case {
        const char* message;
        void (*spoil)(PortPreferences&);
    };
    // The rejected values sit right at the limits: families end at 3, schemes at 5, physical
    // controls at 7, and buttons run from -1 for unbound to 20. Free bindings must not name the
    // same control twice.
    const Case cases[] = {
        {"Invalid controller family", [](PortPreferences& p) { p.manual_family = static_cast<Family>(4); }},
        {"Invalid football controller preferences",
         [](PortPreferences& p) { p.football_scheme = static_cast<ControllerScheme>(6); }},
        {"Invalid football controller preferences",
         [](PortPreferences& p) { p.free_football_bindings[1] = p.free_football_bindings[0]; }},
        {"Invalid football controller preferences",
         [](PortPreferences& p) { p.free_football_bindings[7] = static_cast<PhysicalControl>(8); }},
        {"Invalid controller button", [](PortPreferences& p) { p.buttons[13] = 21; }},
        {"Invalid controller button", [](PortPreferences& p) { p.buttons[0] = -2; }},
    };
    for (const Case& c : cases) {
        auto prefs = before;
        // Every port also gets valid changes and the bad value goes into the last one. Code that
        // stored ports while still checking them would leave ports 0 to 2 altered, and the
        // comparison below would show it.
        for (auto& port : prefs) {
            port.vibration = false;
            port.manual_family = Family::playstation;
        }
        c.spoil(prefs[3]);
        try {
            apply_port_preferences(prefs);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(port_preferences(), before) << "no port changed";
    }

    auto prefs = before;
    prefs[2].manual_family = Family::nintendo_switch;
    // Entry 3 of the button array belongs to Action::z, as the get_binding check at the end
    // confirms.
    prefs[2].buttons[3] = 4;
    prefs[2].football_scheme = ControllerScheme::free;
    prefs[1].vibration = false;
    apply_port_preferences(prefs);
    EXPECT_EQ(port_preferences(), prefs);
    EXPECT_EQ(controller_family(2), Family::nintendo_switch);
    EXPECT_EQ(get_binding(2, Action::z), 4);
}

TEST_F(PortTest, SingleFieldOperationsCheckTheirRange) {
    // Turns the outcome of a call into text, so one comparison covers both the exception type and
    // its message. A call that does not throw gives "none".
    const auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const std::out_of_range& error) {
            return error.what();
        }
        return "none";
    };
    EXPECT_EQ(message([] { controller_family(4); }), "Controller port");
    // One message covers every argument of an operation: a bad port and a bad family both read
    // "Controller family", and a bad port, action or button all read "Controller action".
    EXPECT_EQ(message([] { set_family(4, Family::xbox); }), "Controller family");
    EXPECT_EQ(message([] { set_family(0, static_cast<Family>(4)); }), "Controller family");
    EXPECT_EQ(message([] { bind_button(4, Action::a, 0); }), "Controller action");
    EXPECT_EQ(message([] { bind_button(0, static_cast<Action>(14), 0); }), "Controller action");
    EXPECT_EQ(message([] { bind_button(0, Action::a, 21); }), "Controller action");
    EXPECT_EQ(message([] { bind_button(0, Action::a, -2); }), "Controller action");
    EXPECT_EQ(message([] { get_binding(0, static_cast<Action>(14)); }), "Controller action");
    EXPECT_EQ(message([] { get_binding(4, Action::a); }), "Controller action");
    set_family(1, Family::playstation);
    EXPECT_EQ(controller_family(1), Family::playstation);
    bind_button(3, Action::d_left, -1);
    EXPECT_EQ(get_binding(3, Action::d_left), -1);
    // The football reads differ from the setters here: a port out of range gives an empty value
    // and no exception.
    EXPECT_EQ(football_physical_input(4), FootballEditorInput{});
    EXPECT_EQ(football_si_input(4), FootballSiInput{});
}

TEST_F(PortTest, FootballReadsReportNewlyPressedControls) {
    VirtualPad pad(sony_vendor, 0x05c4);
    input_detail::add_controllers();
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000);
    sample();
    // The game read is what moves the sample into the football record, so it has to come between
    // sample() and football_si_input.
    read(0);
    FootballSiInput si = football_si_input(0);
    EXPECT_TRUE(si.gamepad);
    EXPECT_EQ(si.mask, 0x81);
    EXPECT_EQ(si.newly_pressed, 0x81);
    EXPECT_EQ(si.sequence, 1u);
    pad.button(SDL_CONTROLLER_BUTTON_X, true);
    sample();
    read(0);
    si = football_si_input(0);
    EXPECT_EQ(si.mask, 0x85);
    // Only bits missing from the previous read count as new: 0x85 without 0x81 leaves 0x04, the X
    // button. A and the trigger are still held and are not reported again.
    EXPECT_EQ(si.newly_pressed, 0x04);
    EXPECT_EQ(si.sequence, 2u);

    // A match stage reads the same sample with the port's own scheme and free binding.
    install_port_preference_access();
    auto prefs = port_preferences();
    prefs[0].football_scheme = ControllerScheme::free;
    // Swapping two entries keeps each control bound once, which the preference check demands.
    std::swap(prefs[0].free_football_bindings[0], prefs[0].free_football_bindings[5]);
    prefs[1].football_scheme = ControllerScheme::type4;
    apply_port_preferences(prefs);
    const FootballStageInput stage = football_stage_input(0);
    // Looking at the football input consumes nothing: with no game read in between, the sequence
    // is still 2 and the new press still 0x04.
    EXPECT_EQ(stage.sample, si);
    EXPECT_EQ(stage.scheme, ControllerScheme::free);
    EXPECT_EQ(stage.free_bindings, prefs[0].free_football_bindings);
    EXPECT_EQ(football_stage_input(1).scheme, ControllerScheme::type4);
    EXPECT_EQ(football_stage_input(4).sample, FootballSiInput{});
}

TEST_F(PortTest, RouteLinesOnChangeOnlyAndAtMostTwelve) {
    static std::atomic<bool> menu_open{false};
    menu_open = false;
    input_detail::InputGates gates;
    gates.remap_menu_open = [] { return menu_open.load(); };
    input_detail::set_input_gates(gates);
    sample();
    ::testing::internal::CaptureStderr();
    // The second read of port 0 changes nothing and prints no line, but it still advances the
    // sequence. The printed port numbers start at 1.
    read(0);
    read(0);
    read(1);
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text,
              "[Controls] SI port=1 scheme=Type1 device=Keyboard connected=1 keyboard=1 physical_gamepad=0 "
              "suppressed=0 gamepad=0 sequence=1\n"
              "[Controls] SI port=2 scheme=Type1 device=Keyboard connected=0 keyboard=0 physical_gamepad=0 "
              "suppressed=0 gamepad=0 sequence=1\n");

    ::testing::internal::CaptureStderr();
    // The menu flips on each pass, so all 30 reads are changes. Port 1 has already printed one
    // line, which leaves 11 of its twelve.
    for (int i = 0; i < 30; ++i) {
        menu_open = (i % 2) == 0;
        read(0);
    }
    text = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    for (char ch : text) lines += ch == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 11u) << "twelve lines in all for port 1";
    // Two reads came before the loop, so its first read, with the menu open, is number 3.
    EXPECT_NE(text.find("suppressed=1 gamepad=0 sequence=3\n"), std::string::npos);
}

TEST_F(PortTest, ActiveInputPortNeedsAnAttachedPad) {
    VirtualPad first(xbox_vendor, 0x028e), second(xbox_vendor, 0x028e);
    input_detail::add_controllers();
    {
        std::lock_guard lock(input_detail::input_mutex());
        input_detail::active_prompt_port() = 1;
    }
    EXPECT_EQ(active_input_port(), 1u);
    // The stored prompt port still says 1, but without a pad there the answer falls back to port
    // 0.
    input_detail::remove_controller(second.instance());
    EXPECT_EQ(active_input_port(), 0u);
}

TEST_F(PortTest, GuestThreadReadsWhileTheEventPumpSamples) {
    VirtualPad pad(xbox_vendor, 0x028e);
    input_detail::add_controllers();
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    std::atomic<bool> done{false};
    std::atomic<bool> saw_a{false};
    std::thread guest([&] {
        while (!done.load()) {
            const Read r = read(0);
            if (r.ok && r.buttons == buttons::a) saw_a = true;
            rumble(0, true);
            (void)device(0);
        }
    });
    // These turns may all finish before the guest thread gets to run, so sampling goes on
    // afterwards until it has seen the A button.
    for (std::uint64_t turn = 0; turn < 2000; ++turn) sample(turn);
    while (!saw_a.load()) sample(2000);
    // The guest uses the flags and the ports, so it is joined before the locals it refers to are
    // destroyed.
    done = true;
    guest.join();
    EXPECT_GE(football_si_input(0).sequence, 1u);
}

}  // namespace
}  // namespace kesvara::platform
