/*
 * Exercises option values while a Config is in use: setting, applying and reverting them, the
 * callbacks this causes, and the dependencies that disable or hide one option by the value of
 * another. In direct mode a set changes the stored value at once and calls back with Permanent. In
 * staged mode it changes a temporary value and calls back with Temporary, until an apply stores it
 * or a revert drops it. Update reports pile up inside the Config, grouped by option index, so
 * expected lists cover everything since the Config was built.
 */
#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

#include "runtime/config/config.hpp"

using namespace runtime::config;
using Update = ConfigOptionUpdateType;

namespace {

using Call = std::tuple<OptionValue, OptionValue, OptionChangeContext>;

// Records every call of an option's change callback.
struct Recorder {
    // Each entry holds the new value first, then the old one, then the context.
    std::vector<Call> calls;
    OptionChangeCallback callback() {
        // The lambda keeps a pointer to this Recorder, so the Recorder must stay alive and in
        // place for as long as the Config may call it.
        return [this](OptionValue n, OptionValue o, OptionChangeContext c) { calls.emplace_back(n, o, c); };
    }
};

// Values run from 0 to count - 1, with names "c0", "c1" and so on; choices(4) therefore ends at
// value 3.
std::vector<ConfigOptionEnumOption> choices(std::uint32_t count) {
    std::vector<ConfigOptionEnumOption> result;
    for (std::uint32_t i = 0; i < count; ++i) result.push_back({i, "c" + std::to_string(i), "C"});
    return result;
}

// Gives the updates of one option in the order they were reported. An option without a report
// gives an empty list, so callers can compare directly without checking for a group first.
std::vector<Update> updates_of(const Config& config, std::size_t index) {
    for (const auto& report : config.get_update_reports())
        if (report.option_index == index) return report.updates;
    return {};
}

// Option A (enumeration, 4 choices) and option B that depends on it.
struct Dependent : ::testing::Test {
    // This Config works in direct mode. Indexes follow the order of adding, so A is 0 and B is 1,
    // and the tests below rely on these numbers.
    Config config{"t", "t", false};
    void SetUp() override {
        config.add_enum_option("A", "A", "", choices(4), 0);
        config.add_bool_option("B", "B", "", false);
    }
};

TEST_F(Dependent, DisableFollowsSourceValues) {
    // The arguments are the dependent option, its source, and the source values that disable it.
    config.add_option_disable_dependency("B", "A", {2u, 3u});
    struct Step {
        std::uint32_t value;
        std::size_t disabled_reports;
    };
    // Reports accumulate: each change of B's state adds one Disabled.
    for (const Step& step : {Step{2, 1}, Step{3, 1}, Step{1, 2}, Step{1, 2}, Step{2, 3}}) {
        // Traced: 2 disables B (one report), 3 leaves it disabled (still one), 1 enables it (two),
        // 1 again changes nothing, and 2 disables it once more (three). Disabled is thus reported
        // in both directions.
        config.set_option_value("A", step.value);
        EXPECT_EQ(updates_of(config, 1), std::vector<Update>(step.disabled_reports, Update::Disabled))
            << "A = " << step.value;
    }
    // Setting A through set_option_value leaves no report on A itself; only its dependent gets
    // one.
    EXPECT_TRUE(updates_of(config, 0).empty());
}

TEST_F(Dependent, AlternativesNeverMatchAcrossKinds) {
    ConfigOptionDependency dependency;
    // The dependent index comes first, then the source index, then the matching values.
    dependency.add_option_dependency(1, 0, {true});
    // The number one, the text "true" and the empty value all differ in kind from the bool true,
    // so none matches. The entry for option 1 is still in the result as false, otherwise at()
    // would throw.
    for (const OptionValue& v : {OptionValue(1u), OptionValue(std::string("true")), OptionValue(1.0), OptionValue()})
        EXPECT_FALSE(dependency.check_option_dependencies(0, v).at(1)) << v.index();
    EXPECT_TRUE(dependency.check_option_dependencies(0, true).at(1));
    // Nothing depends on option 5, so there is no entry at all.
    EXPECT_TRUE(dependency.check_option_dependencies(5, true).empty());

    ConfigOptionDependency numbers;
    numbers.add_option_dependency(1, 0, {0.0, std::numeric_limits<double>::quiet_NaN()});
    // Doubles compare by the usual floating-point rules: -0.0 equals the listed 0.0, but NaN is
    // not equal to itself, so listing NaN can never produce a match.
    EXPECT_TRUE(numbers.check_option_dependencies(0, -0.0).at(1));
    EXPECT_FALSE(numbers.check_option_dependencies(0, std::numeric_limits<double>::quiet_NaN()).at(1));
}

TEST_F(Dependent, DeclaredHiddenStaysHidden) {
    Config c("t", "t", false);
    c.add_bool_option("secret", "S", "", false, /*hidden=*/true);
    // An option declared hidden ignores updates in either direction and reports none of them.
    c.update_option_hidden(std::size_t{0}, true);
    c.update_option_hidden(std::string("secret"), false);
    EXPECT_TRUE(c.is_config_option_hidden(0));
    EXPECT_TRUE(c.get_update_reports().empty());

    // B was not declared hidden, so a dependency may both hide it and show it again.
    config.add_option_hidden_dependency("B", "A", {1u});
    config.set_option_value("A", 1u);
    EXPECT_TRUE(config.is_config_option_hidden(1));
    config.set_option_value("A", 0u);
    EXPECT_FALSE(config.is_config_option_hidden(1));
    // One report is for hiding and one for showing; the update kind does not tell which, so a
    // reader has to ask for the current state.
    EXPECT_EQ(updates_of(config, 1), (std::vector<Update>{Update::Hidden, Update::Hidden}));
}

TEST_F(Dependent, DisablingSettledBeforeHiding) {
    config.add_option_disable_dependency("B", "A", {1u});
    config.add_option_hidden_dependency("B", "A", {1u});
    // This single change meets both dependencies, so the order of the two reports shows the order
    // in which they are derived.
    config.set_option_value("A", 1u);
    EXPECT_EQ(updates_of(config, 1), (std::vector<Update>{Update::Disabled, Update::Hidden}));
}

TEST_F(Dependent, NoSourceNoReports) {
    // B is the source of nothing, and neither Config has a dependency, so these calls must pass
    // without effect, even with no options at all.
    config.derive_option_dependencies(1);
    config.derive_all_config_option_dependencies();
    Config empty;
    empty.derive_all_config_option_dependencies();
    EXPECT_TRUE(config.get_update_reports().empty());
}

TEST_F(Dependent, EnumChoiceDisabling) {
    EXPECT_FALSE(config.get_enum_option_disabled(0, 2));
    config.update_enum_option_disabled("A", 2, true);
    // Repeating the same state still adds a report, so the three calls give three reports.
    // Dependency updates differ: they report only when the state changes.
    config.update_enum_option_disabled("A", 2, true);
    EXPECT_TRUE(config.get_enum_option_disabled(0, 2));
    config.update_enum_option_disabled("A", 2, false);
    EXPECT_FALSE(config.get_enum_option_disabled(0, 2));
    EXPECT_EQ(updates_of(config, 0), std::vector<Update>(3, Update::EnumDisabled));
}

TEST_F(Dependent, StagedTemporaryValueDrivesDependencies) {
    Config staged("s", "s", true);
    staged.add_enum_option("A", "A", "", choices(3), 0);
    staged.add_bool_option("B", "B", "", false);
    staged.add_option_disable_dependency("B", "A", {2u});
    // The stored value of A stays 0 while the temporary one becomes 2. B is disabled at once,
    // before anything is applied.
    staged.set_option_value("A", 2u);
    EXPECT_EQ(staged.get_option_value("A"), OptionValue(0u));
    EXPECT_EQ(updates_of(staged, 1), std::vector<Update>{Update::Disabled});
}

TEST(ConfigValues, DirectModeCallbacks) {
    Config config("t", "t", false);
    config.add_number_option("speed", "Speed", "", 0, 10, 1, 1, false, 1.0);
    // The option is its own source here, so setting it to 2.0 disables it.
    config.add_option_disable_dependency("speed", "speed", {2.0});
    Recorder rec;
    config.add_option_change_callback("speed", rec.callback());
    config.set_option_value("speed", 2.0);
    config.set_option_value("speed", 2.0);  // no callback, but the dependency is derived again
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], Call(2.0, 1.0, OptionChangeContext::Permanent));
    // There is one report although the dependency was derived twice, because the second time found
    // the option already disabled.
    EXPECT_EQ(updates_of(config, 0), std::vector<Update>{Update::Disabled});

    // Setting an unknown id must not create an entry in storage, and reading it gives the empty
    // value.
    config.set_option_value("nothing", 5.0);
    EXPECT_EQ(config.get_option_value("nothing"), OptionValue());
    EXPECT_FALSE(config.get_config_storage().contains("nothing"));
    EXPECT_FALSE(config.is_dirty());
}

TEST(ConfigValues, StagedEditsApplyAndTrackDirtiness) {
    Config config("t", "t", true);
    config.add_enum_option("mode", "Mode", "", choices(2), 0);
    Recorder rec;
    config.add_option_change_callback("mode", rec.callback());

    config.set_option_value("mode", 1u);
    EXPECT_TRUE(config.is_dirty());
    // Going back to the stored value clears the dirty state without an apply, so dirtiness rests
    // on comparing values and not on whether an edit took place.
    config.set_option_value("mode", 0u);
    EXPECT_FALSE(config.is_dirty());
    EXPECT_EQ(config.get_option_value("mode"), OptionValue(0u));
    EXPECT_EQ(rec.calls, (std::vector<Call>{{1u, 0u, OptionChangeContext::Temporary},
                                            {0u, 1u, OptionChangeContext::Temporary}}));

    rec.calls.clear();
    config.set_option_value("mode", 1u);
    // Applying calls back a second time with the same pair of values, now as Permanent, because
    // the old value is taken from the stored 0.
    config.apply_option_value(std::string("mode"));
    EXPECT_EQ(config.get_option_value("mode"), OptionValue(1u));
    EXPECT_FALSE(config.is_dirty());
    config.apply_option_value(std::string("mode"));  // already applied: no callback
    EXPECT_EQ(rec.calls, (std::vector<Call>{{1u, 0u, OptionChangeContext::Temporary},
                                            {1u, 0u, OptionChangeContext::Permanent}}));
}

TEST(ConfigValues, RevertRestoresStoredValues) {
    Config config("t", "t", true);
    config.add_enum_option("a", "A", "", choices(3), 0);
    config.add_bool_option("b", "B", "", false);
    config.add_string_option("c", "C", "", "x");
    Recorder ra, rb;
    config.add_option_change_callback("a", ra.callback());
    config.add_option_change_callback("b", rb.callback());
    config.set_option_value("a", 2u);
    config.set_option_value("b", true);
    // Dropping the calls made by the edits leaves only those that the revert causes.
    ra.calls.clear();
    rb.calls.clear();

    config.revert_temp_config();
    EXPECT_FALSE(config.is_dirty());
    EXPECT_EQ(config.get_temp_option_value("a"), OptionValue(0u));
    EXPECT_EQ(ra.calls, (std::vector<Call>{{0u, 2u, OptionChangeContext::Temporary}}));
    EXPECT_EQ(rb.calls, (std::vector<Call>{{false, true, OptionChangeContext::Temporary}}));
    // Option c was never edited, yet the revert reports Value for it as well.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(updates_of(config, i), std::vector<Update>{Update::Value});
}

TEST(ConfigValues, DirectModeRevertKeepsAndApplyStoresTheDefault) {
    Config config("t", "t", false);
    config.add_number_option("speed", "Speed", "", 0, 10, 1, 1, false, 1.0);
    Recorder rec;
    config.add_option_change_callback("speed", rec.callback());
    config.set_option_value("speed", 4.0);
    rec.calls.clear();

    // Direct mode has no pending edits, so a revert must neither touch the stored 4.0 nor call
    // back.
    config.revert_temp_config();
    EXPECT_EQ(config.get_option_value("speed"), OptionValue(4.0));
    EXPECT_TRUE(rec.calls.empty());

    // Direct mode keeps no temporary value: applying stores the default, and
    // applying again changes nothing more.
    config.apply_option_value(std::string("speed"));
    EXPECT_EQ(config.get_option_value("speed"), OptionValue(1.0));
    config.apply_option_value(config.get_option("speed"));
    EXPECT_EQ(config.get_option_value("speed"), OptionValue(1.0));
    // Only the first apply calls back, going from 4.0 to 1.0; the second finds 1.0 already stored.
    EXPECT_EQ(rec.calls, (std::vector<Call>{{1.0, 4.0, OptionChangeContext::Permanent}}));
    EXPECT_FALSE(config.is_dirty());
    EXPECT_TRUE(config.get_update_reports().empty());
}

TEST(ConfigValues, UpdateReportsGroupByOption) {
    Config config("t", "t", false);
    for (int i = 0; i < 4; ++i) config.add_bool_option("o" + std::to_string(i), "O", "", false);
    config.report_config_option_update(3, Update::Hidden);
    config.report_config_option_update(3, Update::Value);
    config.report_config_option_update(1, Update::Disabled);
    config.report_config_option_update(3, Update::Value);
    const auto& reports = config.get_update_reports();
    // Groups stand in the order of each option's first report, so 3 comes before 1. The last
    // update of option 3 joins its existing group, and its repeated Value is kept.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].option_index, 3u);
    EXPECT_EQ(reports[0].updates, (std::vector<Update>{Update::Hidden, Update::Value, Update::Value}));
    EXPECT_EQ(reports[1].option_index, 1u);
    EXPECT_EQ(reports[1].updates, std::vector<Update>{Update::Disabled});
}

TEST(ConfigValues, UpdatesReportEvenWithoutChange) {
    Config config("t", "t", false);
    config.add_bool_option("flag", "F", "", false);
    config.add_enum_option("mode", "M", "", choices(2), 0);
    // The flag is already false, but update_option_value reports it anyway, whereas
    // set_option_value adds no Value report.
    config.update_option_value("flag", false);
    config.update_option_description("flag", "new text");
    config.update_option_enum_details("mode", "detail");
    EXPECT_EQ(updates_of(config, 0), (std::vector<Update>{Update::Value, Update::Description}));
    EXPECT_EQ(updates_of(config, 1), std::vector<Update>{Update::EnumDetails});
    EXPECT_EQ(config.get_option("flag").description, "new text");
    EXPECT_EQ(config.get_enum_option_details(1), "detail");
    // Option 0 is a bool and has no enumeration details, so the answer is empty text.
    EXPECT_EQ(config.get_enum_option_details(0), "");

    // Unknown ids touch nothing.
    config.update_option_value("ghost", true);
    config.update_option_description("ghost", "x");
    config.update_option_enum_details("ghost", "x");
    config.add_option_change_callback("ghost", [](OptionValue, OptionValue, OptionChangeContext) { FAIL(); });
    // The count is still two, one group for each real option; the calls for the unknown id added
    // none.
    EXPECT_EQ(config.get_update_reports().size(), 2u);
    EXPECT_FALSE(config.has_option("ghost"));
}

TEST(ConfigValues, SecondCallbackReplacesFirst) {
    Config config("t", "t", false);
    config.add_bool_option("flag", "F", "", false);
    Recorder first, second;
    config.add_option_change_callback("flag", first.callback());
    config.add_option_change_callback("flag", second.callback());
    // An option holds one callback, so only the later Recorder hears of this change.
    config.set_option_value("flag", true);
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(second.calls.size(), 1u);
}

TEST(ConfigValues, DefaultsByType) {
    Config config("t", "t", false);
    config.add_string_option("s", "S", "", "text");
    config.add_enum_option("e", "E", "", choices(2), 1);
    EXPECT_EQ(config.get_option_default_value("s"), OptionValue(std::string("text")));
    EXPECT_EQ(config.get_option_default_value("e"), OptionValue(1u));
    EXPECT_EQ(config.get_option_default_value("x"), OptionValue());
    // Direct mode has no temporary storage, yet this read gives the default text, not an empty
    // value.
    EXPECT_EQ(config.get_temp_option_value("s"), OptionValue(std::string("text")));
}

}  // namespace
