/*
 * Tests the controller preferences of four ports as JSON text, as checked values, as live platform
 * state and as a stored file. The platform is replaced by two functions over a global array,
 * registered during static initialisation, so apply and capture can be observed without devices.
 * That array and its install counter are shared by the tests, which set what they rely on first. A
 * recurring point is the exception type: bad values passed in by code are invalid arguments, while
 * the same values found in the stored file are runtime errors.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kesvara/input_preferences.hpp"
#include "storage_test_support.hpp"
#include "support/process.hpp"

// A stand-in for the platform's live port state.
namespace fake_platform {
// Written by apply and read by snapshot, so a test can compare it directly with the preferences it
// applied.
std::array<kesvara::platform::PortPreferences, 4> ports{};
// Counts calls to apply. This tells a refused apply from one that installed values equal to those
// already there.
int installs = 0;
}  // namespace fake_platform

namespace fake_platform {
std::array<kesvara::platform::PortPreferences, 4> snapshot() { return ports; }
void apply(const std::array<kesvara::platform::PortPreferences, 4>& new_ports) {
    ports = new_ports;
    ++installs;
}
// The comma expression turns the registration call into an initialiser, so it runs before main
// starts the tests. Nothing reads the variable itself.
[[maybe_unused]] const bool installed = (kesvara::platform::set_port_preference_access({&snapshot, &apply}), true);
}  // namespace fake_platform

namespace {

using namespace storage_test;
using kesvara::InputPreferences;
using kesvara::PhysicalControl;
using kesvara::platform::Family;

// Holds just the two required members; vibration and the football members are left to their
// defaults. The value -1 occurs three times, so button numbers need not be unique.
const std::string default_port =
    R"({"manualFamily": "auto", "buttons": [0, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14]})";

// A file text whose first port is `first` and whose other three are the defaults.
std::string with_first_port(const std::string& first) {
    // The argument goes in as raw text and need not be an object; one refused case passes "[]".
    return R"({"schemaVersion": 1, "ports": [)" + first + ", " + default_port + ", " + default_port + ", " +
           default_port + "]}";
}

TEST(InputPreferencesText, DefaultsPrintAndParseBack) {
    const InputPreferences defaults = kesvara::default_input_preferences();
    const std::string text = kesvara::serialize_input_preferences(defaults);
    // Length and line count, together with the start, middle and end checked below, pin the layout
    // without a full copy of the text. A change to a default or to the indent shows up here.
    EXPECT_EQ(text.size(), 1846u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 129);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("{\n  \"ports\": [\n    {\n      \"buttons\": [\n        0,\n        1,\n", 0), 0u);
    EXPECT_NE(text.find("\"freeFootballBindings\": [\n        \"west\",\n        \"north\",\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\"vibration\": true\n    }\n  ],\n  \"schemaVersion\": 1\n}\n"));
    EXPECT_EQ(kesvara::parse_input_preferences(text), defaults);

    // Looks at the last port, because defaults that filled only the first would otherwise go
    // unnoticed.
    const auto& port = defaults.ports[3];
    EXPECT_TRUE(port.vibration);
    EXPECT_EQ(port.manual_family, Family::automatic);
    EXPECT_EQ(port.buttons, (std::array<std::int32_t, 14>{0, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14}));
    EXPECT_EQ(port.football_scheme, kesvara::ControllerScheme::type1);
    EXPECT_EQ(port.free_football_bindings,
              (std::array<PhysicalControl, 8>{PhysicalControl::west, PhysicalControl::north, PhysicalControl::south,
                                              PhysicalControl::east, PhysicalControl::r1, PhysicalControl::l1,
                                              PhysicalControl::l2, PhysicalControl::r2}));
}

TEST(InputPreferencesText, ChangedPreferencesRoundTrip) {
    InputPreferences preferences = kesvara::default_input_preferences();
    auto& port = preferences.ports[2];
    // The changes are spread over three ports, so swapped or merged ports would break the
    // comparison. The buttons include both limits, -1 and 20, and the bindings name each of the
    // eight controls once, as validation demands.
    port.vibration = false;
    port.manual_family = Family::nintendo_switch;
    port.buttons = {20, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 19, 18, 17};
    port.football_scheme = kesvara::ControllerScheme::free;
    port.free_football_bindings = {PhysicalControl::r2, PhysicalControl::l2, PhysicalControl::r1, PhysicalControl::l1,
                                   PhysicalControl::north, PhysicalControl::west, PhysicalControl::east,
                                   PhysicalControl::south};
    preferences.ports[1].manual_family = Family::playstation;
    preferences.ports[0].football_scheme = kesvara::ControllerScheme::type5;
    EXPECT_EQ(kesvara::parse_input_preferences(kesvara::serialize_input_preferences(preferences)), preferences);
}

TEST(InputPreferencesText, PartialPortsKeepDefaults) {
    const InputPreferences parsed = kesvara::parse_input_preferences(
        with_first_port(R"({"manualFamily": "xbox", "buttons": [20, -1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14]})"));
    // Members left out keep their defaults, but a given button list replaces the whole array. Here
    // it differs from the default only in its first two entries.
    InputPreferences expected = kesvara::default_input_preferences();
    expected.ports[0].manual_family = Family::xbox;
    expected.ports[0].buttons[0] = 20;
    expected.ports[0].buttons[1] = -1;
    EXPECT_EQ(parsed, expected);
}

TEST(InputPreferencesText, RefusedTextsAndTheirMessages) {
    const std::string buttons = R"("buttons": [0, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14])";
    // The two football members are accepted only as a pair. The text has no comma at either end,
    // so its users add them.
    const std::string free_pair =
        R"("footballScheme": "type2", "freeFootballBindings": ["south", "east", "west", "north", "l1", "r1", "l2", "r2"])";
    auto port = [&](const std::string& members) { return with_first_port("{" + members + "}"); };
    struct Case {
        std::string text;
        const char* message;
        // Set for the one row whose text is well formed but breaks the permutation rule. That
        // failure has the same type as when serialize is given such values.
        bool invalid_argument = false;
    };
    // Most rows spoil one member of an otherwise valid port. The "type6" row also has numeric
    // bindings, which shows that the scheme name is checked first. Names are case-sensitive, so
    // "Xbox" and "R2" fail. 18446744073709551615 is 2^64 - 1, which would become the accepted
    // value -1 if narrowed before the range check. The "type3" row shows that bindings must be a
    // full permutation even when the scheme is not "free".
    const Case cases[] = {
        {port(R"("manualFamily": "auto", "vibration": true, "vibration": false, )" + buttons),
         "Duplicate input preferences key"},
        {R"({"schemaVersion": 2, "ports": []})", "Invalid input preferences schema"},
        {R"({"schemaVersion": 1.0, "ports": [{}, {}, {}, {}]})", "Invalid input preferences schema"},
        {R"({"schemaVersion": 1, "ports": [{}, {}, {}]})", "Invalid input preferences schema"},
        {R"({"schemaVersion": 1, "ports": [{}, {}, {}, {}], "extra": 0})", "Invalid input preferences schema"},
        {port(buttons), "Invalid controller preferences"},
        {port(R"("manualFamily": "auto", "buttons": [0, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13])"),
         "Invalid controller preferences"},
        {with_first_port("[]"), "Invalid controller preferences"},
        {port(R"("manualFamily": "auto", "footballScheme": "type1", )" + buttons),
         "Invalid controller preference fields"},
        {port(R"("manualFamily": "auto", "schemaVersion": 1, )" + buttons), "Invalid controller preference fields"},
        {port(R"("manualFamily": "auto", "footballScheme": 1, "freeFootballBindings": [], )" + buttons),
         "Invalid football controller preferences"},
        {port(R"("manualFamily": "auto", "footballScheme": "type6", "freeFootballBindings": [1,2,3,4,5,6,7,8], )" +
              buttons),
         "Unknown football controller scheme"},
        {port(R"("manualFamily": "auto", "footballScheme": "free", "freeFootballBindings": [1,2,3,4,5,6,7,8], )" +
              buttons),
         "Football physical controls must be named positions"},
        {port(R"("manualFamily": "auto", "footballScheme": "free", "freeFootballBindings": ["south", "east", "west", "north", "l1", "r1", "l2", "R2"], )" +
              buttons),
         "Unknown football physical control"},
        {port(R"("manualFamily": "auto", "vibration": 1, )" + buttons), "Vibration preference must be a boolean"},
        {port(R"("manualFamily": "Xbox", )" + buttons), "Unknown manual controller family"},
        {port(R"("manualFamily": "auto", "buttons": [21, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14])"),
         "Invalid controller button mapping"},
        {port(R"("manualFamily": "auto", "buttons": [-2, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14])"),
         "Invalid controller button mapping"},
        {port(R"("manualFamily": "auto", "buttons": [3.0, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14])"),
         "Invalid controller button mapping"},
        {port(R"("manualFamily": "auto", "buttons": [18446744073709551615, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14])"),
         "Invalid controller button mapping"},
        {port(R"("manualFamily": "auto", "footballScheme": "type3", "freeFootballBindings": ["south", "south", "west", "north", "l1", "r1", "l2", "r2"], )" +
              buttons),
         "Free football controls must be a complete permutation", true},
        // Malformed JSON ends in a runtime error, never in a library exception.
        {"", "Invalid input preferences schema"},
        {"{} []", "Invalid input preferences schema"},
        {"/* c */ {}", "Invalid input preferences schema"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.invalid_argument) {
            // std::invalid_argument derives from std::logic_error, not std::runtime_error, so the
            // two kinds of failure need separate expectations.
            expect_failure<std::invalid_argument>([&] { kesvara::parse_input_preferences(c.text); }, c.message);
        } else {
            expect_failure([&] { kesvara::parse_input_preferences(c.text); }, c.message);
        }
    }
    // The same keys in four port objects, and a full pair with vibration.
    EXPECT_NO_THROW(kesvara::parse_input_preferences(port(R"("manualFamily": "auto", "vibration": false, )" +
                                                          free_pair + ", " + buttons)));
}

TEST(InputPreferencesText, SizeLimit) {
    std::string text = kesvara::serialize_input_preferences(kesvara::default_input_preferences());
    // The default text is 1846 bytes, so 14538 spaces bring it to exactly 16384, the largest
    // accepted size. One more byte is refused.
    text.append(16384 - text.size(), ' ');
    EXPECT_NO_THROW(kesvara::parse_input_preferences(text));
    text.push_back(' ');
    expect_failure([&] { kesvara::parse_input_preferences(text); }, "Input preferences exceed size limit");
}

TEST(InputPreferencesValidation, EachRuleWithItsMessage) {
    struct Case {
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own small change to the defaults.
        void (*change)(InputPreferences&);
        const char* message;
    };
    // The invalid values sit in different ports to show that validation reaches beyond the first.
    // A control outside the enum gets the same message as a repeated one, since either way the
    // eight bindings are no permutation.
    const Case cases[] = {
        {[](InputPreferences& p) { p.ports[3].manual_family = static_cast<Family>(4); },
         "Invalid manual controller family"},
        {[](InputPreferences& p) { p.ports[1].football_scheme = static_cast<kesvara::ControllerScheme>(6); },
         "Invalid football controller scheme"},
        {[](InputPreferences& p) { p.ports[0].free_football_bindings[7] = static_cast<PhysicalControl>(8); },
         "Free football controls must be a complete permutation"},
        {[](InputPreferences& p) { p.ports[2].buttons[13] = 25; }, "Invalid controller button mapping"},
        {[](InputPreferences& p) { p.ports[2].buttons[0] = -2; }, "Invalid controller button mapping"},
    };
    for (const Case& c : cases) {
        InputPreferences preferences = kesvara::default_input_preferences();
        c.change(preferences);
        expect_failure<std::invalid_argument>([&] { kesvara::serialize_input_preferences(preferences); }, c.message);
        // Cleared for each row, so an install left over from an earlier row or test cannot affect
        // the count below.
        fake_platform::ports = {};
        fake_platform::installs = 0;
        expect_failure<std::invalid_argument>([&] { kesvara::apply_input_preferences(preferences); }, c.message);
        // Validation of all ports must finish before the platform is touched. The first row has
        // its fault in port 3, and still nothing is installed for ports 0 to 2.
        EXPECT_EQ(fake_platform::installs, 0);
    }
}

TEST(InputPreferencesPlatform, CaptureAndApplyGoThroughThePlatform) {
    InputPreferences preferences = kesvara::default_input_preferences();
    preferences.ports[1].vibration = false;
    fake_platform::installs = 0;
    kesvara::apply_input_preferences(preferences);
    // All four ports are installed in one call, not one call per port.
    EXPECT_EQ(fake_platform::installs, 1);
    EXPECT_EQ(fake_platform::ports, preferences.ports);
    EXPECT_EQ(kesvara::capture_input_preferences(), preferences);
}

// Each test gets its own folder, and target() names the file that load and save use inside it.
class InputPreferencesFile : public ::testing::Test {
protected:
    fs::path target() const { return folder_ / "input-preferences.json"; }
    TempFolder folder_;
};

TEST_F(InputPreferencesFile, MissingFileAndFolder) {
    EXPECT_EQ(kesvara::load_input_preferences(folder_.path()), kesvara::default_input_preferences());
    EXPECT_TRUE(fs::is_empty(folder_.path()));
    const fs::path missing = folder_ / "missing";
    // Unlike the graphics settings, a missing folder also loads as defaults. Saving does not
    // create the folder and fails at its first step there, the temporary file.
    EXPECT_EQ(kesvara::load_input_preferences(missing), kesvara::default_input_preferences());
    expect_failure([&] { kesvara::save_input_preferences(missing, kesvara::default_input_preferences()); },
                   "Cannot create input preferences temporary file");
}

TEST_F(InputPreferencesFile, SaveAndLoadRoundTrip) {
    InputPreferences preferences = kesvara::default_input_preferences();
    preferences.ports[0].manual_family = Family::playstation;
    kesvara::save_input_preferences(folder_.path(), kesvara::default_input_preferences());
    // The second save finds a file in place, so it covers both the check of the stored file and
    // its replacement.
    kesvara::save_input_preferences(folder_.path(), preferences);
    EXPECT_EQ(read_text(target()), kesvara::serialize_input_preferences(preferences));
    EXPECT_EQ(kesvara::load_input_preferences(folder_.path()), preferences);
    EXPECT_EQ(entries(folder_.path()), std::set<std::string>{"input-preferences.json"});
    // No permission bit for group or others may be set.
    EXPECT_EQ(permissions(target()) & 0077, 0u);
}

TEST_F(InputPreferencesFile, ExistingFileIsCheckedBeforeEverySave) {
    const std::string oversized(16385, ' ');
    write_file(target(), oversized);
    expect_failure([&] { kesvara::load_input_preferences(folder_.path()); }, "Input preferences exceed size limit");
    // Save reads the stored file first and refuses to replace one it cannot accept, so damaged
    // content stays on disk unchanged. The same holds below for "{", which is small enough but
    // does not parse.
    expect_failure([&] { kesvara::save_input_preferences(folder_.path(), kesvara::default_input_preferences()); },
                   "Input preferences exceed size limit");
    EXPECT_EQ(read_text(target()), oversized);

    write_file(target(), std::string("{"));
    expect_failure([&] { kesvara::save_input_preferences(folder_.path(), kesvara::default_input_preferences()); },
                   "Invalid input preferences schema");
    EXPECT_EQ(read_text(target()), "{");

    InputPreferences invalid = kesvara::default_input_preferences();
    invalid.ports[0].manual_family = static_cast<Family>(4);
    // With the damaged file gone the folder is empty, so the last check can show that a save
    // refused for its argument creates nothing, not even a temporary file.
    fs::remove(target());
    expect_failure<std::invalid_argument>([&] { kesvara::save_input_preferences(folder_.path(), invalid); },
                                          "Invalid manual controller family");
    EXPECT_TRUE(fs::is_empty(folder_.path()));
}

TEST_F(InputPreferencesFile, RefusedValuesInTheStoredFileAreDamageNotBadArguments) {
    // A hand-edited file that names one free football control twice.
    const std::string text = with_first_port(
        R"({"manualFamily": "auto", "buttons": [0, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14], )"
        R"("footballScheme": "free", )"
        R"("freeFootballBindings": ["south", "south", "west", "north", "l1", "r1", "l2", "r2"]})");
    // One message serves both halves of the test; only the exception type tells stored damage from
    // a bad argument.
    const std::string message = "Free football controls must be a complete permutation";
    write_file(target(), text);
    expect_failure<std::runtime_error>([&] { kesvara::load_input_preferences(folder_.path()); }, message);
    // The preferences passed in are valid here. The failure comes from the stored file that save
    // checks before replacing it.
    expect_failure<std::runtime_error>(
        [&] { kesvara::save_input_preferences(folder_.path(), kesvara::default_input_preferences()); }, message);
    EXPECT_EQ(read_text(target()), text);

    // Values handed in by code stay invalid arguments.
    expect_failure<std::invalid_argument>([&] { kesvara::parse_input_preferences(text); }, message);
    InputPreferences invalid = kesvara::default_input_preferences();
    // Copying one binding over another names a control twice and drops a control, which breaks the
    // permutation.
    invalid.ports[2].free_football_bindings[0] = invalid.ports[2].free_football_bindings[1];
    // The damaged file is still in place, so both sources are at fault. Getting the invalid
    // argument shows that the passed values are checked before the stored file.
    expect_failure<std::invalid_argument>([&] { kesvara::save_input_preferences(folder_.path(), invalid); }, message);
    expect_failure<std::invalid_argument>([&] { kesvara::apply_input_preferences(invalid); }, message);
}

TEST_F(InputPreferencesFile, OnlyRegularFilesAreRead) {
    write_file(folder_ / "good.json", kesvara::serialize_input_preferences(kesvara::default_input_preferences()));
    // The link leads to valid preferences, so it is refused for being a link and not for its
    // content.
    fs::create_symlink(folder_ / "good.json", target());
    const std::string message = "Input preferences must be a regular file";
    expect_failure([&] { kesvara::load_input_preferences(folder_.path()); }, message);
    expect_failure([&] { kesvara::save_input_preferences(folder_.path(), kesvara::default_input_preferences()); },
                   message);
    // The refused save has not replaced the link with a regular file.
    EXPECT_TRUE(fs::is_symlink(target()));
    fs::remove(target());
    fs::create_directory(target());
    expect_failure([&] { kesvara::load_input_preferences(folder_.path()); }, message);
}

TEST_F(InputPreferencesFile, UnopenableFileIsReportedAsSuch) {
    write_file(target(), kesvara::serialize_input_preferences(kesvara::default_input_preferences()));
    fs::permissions(target(), fs::perms::none);
    // Another user must be able to pass through the folder to reach the file. Without the execute
    // bit for others, the lookup would fail before the open that this test is about.
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::others_exec);
    // File permissions do not stop the superuser: read as an ordinary user then.
    const auto child = test_support::run_in_child([&] {
        // Groups and group id are dropped before the user id, because without superuser rights the
        // first two calls would no longer be allowed. If a step fails, the child prints nothing
        // and the text comparison below fails. The change cannot be undone within the process,
        // hence the child.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) return;
        // The child sends the failure message back through stdout, where the parent can compare
        // it.
        std::fputs(failure_text([&] { kesvara::load_input_preferences(folder_.path()); }).c_str(), stdout);
    });
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.stdout_text, "Cannot open input preferences");
}

}  // namespace
