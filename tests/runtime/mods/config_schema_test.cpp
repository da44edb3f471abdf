/*
 * Checks how options are declared: the identity and file name of a Config, the defaults that each
 * add call fills in, lookups by id and by index, and what a failed lookup throws. Adding an option
 * appends it to the schema and puts its default into storage, so the tests read values back
 * without setting them first. The enumeration and boolean word helpers are tested without a
 * Config. Each test builds the objects it needs, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/config/config.hpp"

using namespace runtime::config;

namespace {

TEST(ConfigSchema, ModConfigIdentity) {
    Config config;
    EXPECT_EQ(config.get_name(), "Mod Config");
    EXPECT_TRUE(config.is_mod());
    EXPECT_FALSE(config.uses_staged_edits());
    EXPECT_EQ(config.get_id(), "");
    // An empty id gives an empty file name, not a bare ".json".
    EXPECT_EQ(config.get_file_name(), "");
    config.set_id("tweaks");
    EXPECT_EQ(config.get_file_name(), "tweaks.json");

    Config plain("Graphics", "graphics", true);
    EXPECT_FALSE(plain.is_mod());
    EXPECT_EQ(plain.get_file_name(), "graphics.json");
}

TEST(ConfigSchema, PercentOptionDefaults) {
    Config config;
    config.add_percent_number_option("volume", "Volume", "", 75.0);
    const auto& details = std::get<ConfigOptionNumber>(config.get_option("volume").details);
    EXPECT_EQ(details.min, 0.0);
    EXPECT_EQ(details.max, 100.0);
    EXPECT_EQ(details.step, 1.0);
    EXPECT_EQ(details.precision, 0);
    EXPECT_TRUE(details.percent);
    EXPECT_EQ(config.get_option_value("volume"), OptionValue(75.0));
}

TEST(ConfigSchema, RepeatedIdFollowsNewestOption) {
    Config config;
    config.add_bool_option("a", "first", "", false);
    config.add_string_option("b", "b", "", "x");
    config.add_bool_option("a", "third", "", true);
    // A repeated id does not replace the earlier entry: all three stay in order. The id "a" now
    // leads to index 2, while index 0 still reaches the first option.
    ASSERT_EQ(config.get_config_schema().options.size(), 3u);
    EXPECT_EQ(config.get_option("a").name, "third");
    EXPECT_EQ(config.get_option(std::size_t{0}).name, "first");
    EXPECT_EQ(config.get_option_value("a"), OptionValue(true));
}

TEST(ConfigSchema, StagedModeFillsBothStorages) {
    Config staged("s", "s", true);
    staged.add_enum_option("mode", "Mode", "", {{0, "Off", "Off"}, {1, "On", "On"}}, 1);
    // Both maps start with the same default, so a newly added option has no pending edit.
    EXPECT_EQ(staged.get_config_storage().at("mode"), OptionValue(1u));
    EXPECT_EQ(staged.get_temp_config_storage().at("mode"), OptionValue(1u));

    Config direct("d", "d", false);
    direct.add_enum_option("mode", "Mode", "", {{0, "Off", "Off"}}, 0);
    EXPECT_TRUE(direct.get_temp_config_storage().empty());
}

TEST(ConfigSchema, LookupFailuresThrowWithText) {
    Config config;
    for (const char* id : {"a", "b", "c"}) config.add_bool_option(id, id, "", false);
    try {
        // Three options make 0 to 2 the valid indexes, so 3 is the first one past the end.
        config.get_option(std::size_t{3});
        FAIL() << "no throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option index out of range: 3");
    }
    try {
        config.get_option(std::string("nope"));
        FAIL() << "no throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option ID not found: nope");
    }
    EXPECT_FALSE(config.has_option("nope"));
    EXPECT_TRUE(config.has_option("c"));
}

TEST(ConfigSchema, MismatchedDetailsThrowAfterAppending) {
    Config config;
    // The type says Bool but the details hold the string alternative. The option is already in the
    // schema when reading its details throws, so the size is 1 afterwards.
    ConfigOption option{"x", "X", "", false, ConfigOptionType::Bool, ConfigOptionString{"s"}};
    EXPECT_THROW(config.add_option(option), std::bad_variant_access);
    EXPECT_EQ(config.get_config_schema().options.size(), 1u);
}

TEST(ConfigSchema, EnumChoiceLookups) {
    ConfigOptionEnum e{{{0, "Low", "Low"}, {1, "High", "High"}}, 0};
    // This must be an ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(e.find_option_from_string("HIGH"), e.options.end());
    EXPECT_EQ(e.find_option_from_string("HIGH")->value, 1u);
    // The whole name has to match; the beginning of "High" is not enough.
    EXPECT_EQ(e.find_option_from_string("Hi"), e.options.end());
    EXPECT_EQ(e.find_option_from_value(2), e.options.end());
    // A new choice needs both a free name, compared without case, and a free value. Here "low"
    // clashes with "Low" although 5 is free, and below "Mid" is free but 1 is taken.
    EXPECT_FALSE(e.can_add_option("low", 5));
    EXPECT_FALSE(e.can_add_option("Mid", 1));
    EXPECT_TRUE(e.can_add_option("Mid", 2));
    EXPECT_TRUE(ConfigOptionEnum{}.can_add_option("anything", 0));

    // Only ASCII letters fold: É (C3 89) and é (C3 A9) stay different.
    ConfigOptionEnum accented{{{0, "\xC3\x89t\xC3\xA9", "x"}}, 0};
    EXPECT_EQ(accented.find_option_from_string("\xC3\xA9T\xC3\xA9"), accented.options.end());
    // The accented letters have the same bytes as the stored ones, and only t and T differ, which
    // fold together.
    EXPECT_NE(accented.find_option_from_string("\xC3\x89T\xC3\xA9"), accented.options.end());
}

TEST(ConfigSchema, BoolWords) {
    for (const char* yes : {"YES", "On", "true", "tRuE"}) EXPECT_TRUE(check_config_option_bool_string(yes)) << yes;
    // Unknown words count as false instead of raising an error. "yes " shows that blanks are not
    // trimmed, and "1" that digits are not accepted.
    for (const char* no : {"No", "OFF", "false", "maybe", "1", "", "yes "})
        EXPECT_FALSE(check_config_option_bool_string(no)) << no;
}

}  // namespace
