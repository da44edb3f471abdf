/*
 * Feeds JSON text to parse_manifest and checks the error code, the parameter that names the
 * culprit and, on success, the filled ModManifest and Config. The helpers build up in layers:
 * manifest_with supplies the required keys, parse turns the outcome into a Result, and
 * parse_options wraps a list of options into a config_schema. The first half covers the manifest's
 * own keys, the second the option schema and the dependencies between options. Several cases hold
 * more than one error on purpose, which pins the order in which the parser checks things.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/mods/mod_manifest.hpp"

using namespace runtime::mods;
using runtime::config::Config;
using runtime::config::ConfigOptionEnum;
using runtime::config::ConfigOptionNumber;
using runtime::config::OptionValue;
using E = ModOpenError;

namespace {

// Built from the range of the text, so the parser gets no terminating zero.
std::vector<char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The required keys, followed by whatever the case adds (text inside the object).
std::string manifest_with(const std::string& extra) {
    // The extra text lands after the required keys, so it may repeat one of them. Tests that pass
    // "version" or "authors" again rely on the later value winning.
    return R"({"game_id": "kesvara", "id": "tweaks", "display_name": "Tweaks", "version": "1.2.0",
               "authors": ["me"], "minimum_runtime_version": "0.1.0")" +
           (extra.empty() ? std::string() : ", " + extra) + "}";
}

// The outcome of one parse. On failure param holds the key or the text at fault, depending on the
// error code.
struct Result {
    E error;
    std::string param;
};

// The "<unset>" mark makes it visible when an error is returned without a parameter. On success
// the parameter is blanked, so its content is not part of what the tests compare. config may be
// null, in which case the schema is checked but nothing is stored.
Result parse(const std::string& text, ModManifest& manifest, Config* config) {
    std::string param = "<unset>";
    const E error = parse_manifest(manifest, bytes(text), param, config);
    return {error, error == E::Good ? std::string() : param};
}

Result parse(const std::string& text) {
    ModManifest manifest;
    Config config;
    return parse(text, manifest, &config);
}

TEST(Manifest, Failures) {
    // JSON comments and text after the closing brace count as parse failures. Required keys are
    // checked in a fixed order, so a manifest with only an id fails on game_id first. A bad
    // dependency reports its own text, such as "lib:1.0", instead of the key. The row with both
    // "bad-id" and a numeric optional_dependencies expects the type error: both lists have their
    // type checked before the strings of the first are read.
    struct Case {
        std::string text;
        E error;
        std::string param;
    } cases[] = {
        {"", E::ManifestParseFailed, ""},
        {"{\"id\": 1 /* note */}", E::ManifestParseFailed, ""},
        {manifest_with("") + " {}", E::ManifestParseFailed, ""},
        {"[1, 2]", E::ManifestSchemaInvalid, ""},
        {R"({"id": "x"})", E::ManifestFieldMissing, "game_id"},
        {R"({"game_id": 5, "id": "x"})", E::ManifestFieldTypeIncorrect, "game_id"},
        {R"({"game_id": "g"})", E::ManifestFieldMissing, "id"},
        {R"({"game_id": "g", "id": "x", "display_name": ["a"]})", E::ManifestFieldTypeIncorrect, "display_name"},
        {manifest_with(R"("enabled_by_default": 1)"), E::ManifestFieldTypeIncorrect, "enabled_by_default"},
        {manifest_with(R"("custom_gamemode": "yes")"), E::ManifestFieldTypeIncorrect, "custom_gamemode"},
        {manifest_with(R"("description": null)"), E::ManifestFieldTypeIncorrect, "description"},
        {manifest_with(R"("dependencies": "other")"), E::ManifestFieldTypeIncorrect, "dependencies"},
        {manifest_with(R"("dependencies": ["bad-id"], "optional_dependencies": 3)"), E::ManifestFieldTypeIncorrect,
         "optional_dependencies"},
        {manifest_with(R"("dependencies": ["bad-id"])"), E::DependencyStringInvalid, "bad-id"},
        {manifest_with(R"("dependencies": ["9lives"])"), E::DependencyStringInvalid, "9lives"},
        {manifest_with(R"("dependencies": [":1.0.0"])"), E::DependencyStringInvalid, ":1.0.0"},
        {manifest_with(R"("dependencies": ["lib:1.0"])"), E::DependencyStringInvalid, "lib:1.0"},
        {manifest_with(R"("optional_dependencies": [""])"), E::DependencyStringInvalid, ""},
        {manifest_with(R"("native_libraries": ["a"])"), E::ManifestFieldTypeIncorrect, "native_libraries"},
        {manifest_with(R"("native_libraries": {"a": [1]})"), E::ManifestFieldTypeIncorrect, "native_libraries"},
        {manifest_with(R"("native_libraries": {"../evil": ["f"]})"), E::ManifestSchemaInvalid, "native_libraries"},
        {manifest_with(R"("config_schema": [])"), E::ManifestFieldTypeIncorrect, "config_schema"},
        {manifest_with(R"("config_schema": {})"), E::ConfigSchemaFieldMissing, "options"},
        {manifest_with(R"("config_schema": {"options": {}})"), E::ManifestFieldTypeIncorrect, "options"},
    };
    for (const Case& c : cases) {
        const Result r = parse(c.text);
        EXPECT_EQ(r.error, c.error) << c.text;
        // For parse and schema failures an empty param in the table means that it is not compared.
        // For the other codes empty is a real expectation: the optional dependency "" is itself
        // the faulty text.
        if (!c.param.empty() || (c.error != E::ManifestParseFailed && c.error != E::ManifestSchemaInvalid)) {
            EXPECT_EQ(r.param, c.param) << c.text;
        }
    }
}

TEST(Manifest, VersionFields) {
    // "1.0.0 beta" fails because of the space, while the full manifest below has "1.0.0-beta"
    // accepted. "65536.0.0" has the right shape and is refused for the size of its first part.
    struct Case {
        const char* key;
        const char* value;
        E error;
    } cases[] = {
        {"version", "1.0", E::VersionStringInvalid},
        {"version", "1.0.0 beta", E::VersionStringInvalid},
        {"version", "65536.0.0", E::VersionStringInvalid},
        {"minimum_runtime_version", "x", E::MinimumVersionStringInvalid},
    };
    for (const Case& c : cases) {
        std::string text = R"({"game_id": "g", "id": "x", "display_name": "X", "authors": [], "version": "1.0.0",
                                "minimum_runtime_version": "1.0.0"})";
        // The quote before the key matters: without it, a search for version could also match the
        // end of minimum_runtime_version. With it, exactly the wanted key is swapped and the other
        // keeps its valid 1.0.0.
        const std::string from = std::string("\"") + c.key + "\": \"1.0.0\"";
        text.replace(text.find(from), from.size(), std::string("\"") + c.key + "\": \"" + c.value + "\"");
        const Result r = parse(text);
        EXPECT_EQ(r.error, c.error) << c.value;
        // The parameter is the rejected version text; which of the two keys it came from can be
        // told only from the error code.
        EXPECT_EQ(r.param, c.value);
    }
}

TEST(Manifest, UnsafeIdsAreRefused) {
    for (const char* id : {"", ".", "..", "../x", "a/b", "/abs", "a\\\\b", "nul\\u0000x"}) {
        // Version, authors and minimum version are left out, so expecting the id error also pins
        // that the id is checked before those keys are missed.
        const std::string text = R"({"game_id": "g", "id": ")" + std::string(id) + R"(", "display_name": "X"})";
        const Result r = parse(text);
        EXPECT_EQ(r.error, E::ManifestSchemaInvalid) << id;
        EXPECT_EQ(r.param, "id") << id;
    }
    // Other unusual ids are the mod's business.
    EXPECT_EQ(parse(R"({"game_id": "g", "id": "my-mod.v2", "display_name": "X", "version": "1.0.0",
                        "authors": [], "minimum_runtime_version": "1.0.0"})")
                  .error,
              E::Good);
}

TEST(Manifest, FullManifest) {
    ModManifest manifest;
    Config config;
    // "version" repeats a required key to override it, and "unknown_key" must be ignored rather
    // than refused.
    const Result r = parse(manifest_with(R"(
        "description": "Long", "short_description": "Short", "version": "1.0.0-beta",
        "enabled_by_default": false, "custom_gamemode": true,
        "dependencies": ["base", "lib:1.2.0", "*", "."],
        "optional_dependencies": ["base:2.0.0", "extra"],
        "native_libraries": {"zeta": ["z1", "z2"], "alpha": []},
        "unknown_key": 42)"),
                           manifest, &config);
    ASSERT_EQ(r.error, E::Good) << r.param;
    // The manifest gives game_id as a single string, which is stored as a list of one.
    EXPECT_EQ(manifest.mod_game_ids, std::vector<std::string>{"kesvara"});
    EXPECT_EQ(manifest.mod_id, "tweaks");
    EXPECT_EQ(manifest.display_name, "Tweaks");
    EXPECT_EQ(manifest.description, "Long");
    EXPECT_EQ(manifest.short_description, "Short");
    EXPECT_EQ(manifest.authors, std::vector<std::string>{"me"});
    // The suffix is kept with its hyphen.
    EXPECT_EQ(manifest.version, (runtime::Version{1, 0, 0, "-beta"}));
    EXPECT_EQ(manifest.minimum_runtime_version, (runtime::Version{0, 1, 0, ""}));
    EXPECT_FALSE(manifest.enabled_by_default);
    EXPECT_TRUE(manifest.custom_gamemode);

    ASSERT_EQ(manifest.dependencies.size(), 6u);
    // Both dependency lists end up in one vector, the four required ones first and then the two
    // optional ones, in the order written. A dependency without a version gets 0.0.0, and "*" and
    // "." are accepted as ids although they are not ordinary names.
    const std::vector<std::tuple<std::string, runtime::Version, bool>> expected{
        {"base", {0, 0, 0, ""}, false}, {"lib", {1, 2, 0, ""}, false}, {"*", {0, 0, 0, ""}, false},
        {".", {0, 0, 0, ""}, false},    {"base", {2, 0, 0, ""}, true}, {"extra", {0, 0, 0, ""}, true},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(manifest.dependencies[i].mod_id, std::get<0>(expected[i]));
        EXPECT_EQ(manifest.dependencies[i].version, std::get<1>(expected[i]));
        EXPECT_EQ(manifest.dependencies[i].optional, std::get<2>(expected[i]));
    }
    // "base" is listed twice, at 0 as required and at 4 as optional. The index by id keeps the
    // first, so a lookup finds the required one.
    EXPECT_EQ(manifest.dependencies_by_id.at("base"), 0u);
    EXPECT_EQ(manifest.dependencies_by_id.at("extra"), 5u);

    // Libraries come out sorted by name: "zeta" is written first but ends up second. The exports
    // inside a library keep their written order, and an empty export list is allowed.
    ASSERT_EQ(manifest.native_libraries.size(), 2u);
    EXPECT_EQ(manifest.native_libraries[0].name, "alpha");
    EXPECT_TRUE(manifest.native_libraries[0].exports.empty());
    EXPECT_EQ(manifest.native_libraries[1].name, "zeta");
    EXPECT_EQ(manifest.native_libraries[1].exports, (std::vector<std::string>{"z1", "z2"}));
    // Without a config_schema key the configuration is simply left with no options.
    EXPECT_TRUE(config.get_config_schema().options.empty());
}

TEST(Manifest, Defaults) {
    // An untouched ModManifest differs from a parsed one: it is disabled and has the version
    // -1.-1.-1. Parsing turns enabled_by_default on when the key is absent, so the struct's own
    // defaults do not stand for a manifest's defaults.
    ModManifest fresh;
    EXPECT_EQ(fresh.version, (runtime::Version{-1, -1, -1, ""}));
    EXPECT_FALSE(fresh.enabled_by_default);

    ModManifest manifest;
    ASSERT_EQ(parse(manifest_with(R"("authors": [])"), manifest, nullptr).error, E::Good);
    EXPECT_TRUE(manifest.authors.empty());
    EXPECT_TRUE(manifest.enabled_by_default);
    EXPECT_FALSE(manifest.custom_gamemode);
    EXPECT_EQ(manifest.description, "");

    // One entry that is not a string makes the whole list faulty, and the key is reported instead
    // of the entry.
    EXPECT_EQ(parse(manifest_with(R"("authors": ["a", 1])")).param, "authors");
}

// Parses a manifest whose schema holds the given options (JSON array text).
Result parse_options(const std::string& options, Config* config) {
    // The manifest is thrown away, so callers see the outcome only through the Result and the
    // configuration they pass in.
    ModManifest manifest;
    return parse(manifest_with(R"("config_schema": {"options": )" + options + "}"), manifest, config);
}

TEST(ManifestSchema, OptionFailures) {
    // Type names are case sensitive ("enum" fails, "Enum" works), while enum choices are not, so
    // "Low" and "low" collide. An element that is not an object, like 7, is reported as lacking
    // its id. An enum default is given by name: the number 0 is a type error even though there is
    // a first choice, and a name that is not among the choices is an invalid default.
    struct Case {
        std::string options;
        E error;
        std::string param;
    } cases[] = {
        {R"([{"id": "a", "name": "A"}])", E::ConfigSchemaFieldMissing, "type"},
        {R"([{"id": "a", "name": "A", "type": "enum"}])", E::ConfigSchemaFieldTypeIncorrect, "type"},
        {R"([{"name": "A", "type": "Bool"}])", E::ConfigSchemaFieldMissing, "id"},
        {R"([{"id": 3, "name": "A", "type": "Bool"}])", E::ConfigSchemaFieldTypeIncorrect, "id"},
        {R"([{"id": "a", "type": "Bool"}])", E::ConfigSchemaFieldMissing, "name"},
        {R"([{"id": "a", "name": "A", "description": 1, "type": "Bool"}])", E::ConfigSchemaFieldTypeIncorrect,
         "description"},
        {R"([7])", E::ConfigSchemaFieldMissing, "id"},
        {R"([{"id": "a", "name": "A", "type": "Enum", "options": ["Low", "Medium", "low"]}])",
         E::DuplicateEnumStrings, "options"},
        {R"([{"id": "a", "name": "A", "type": "Enum", "options": ["Low", 2]}])", E::ConfigSchemaFieldTypeIncorrect,
         "options"},
        {R"([{"id": "a", "name": "A", "type": "Enum", "options": "Low"}])", E::ConfigSchemaFieldTypeIncorrect,
         "options"},
        {R"([{"id": "a", "name": "A", "type": "Enum", "default": "x"}])", E::ConfigSchemaDefaultInvalid, "default"},
        {R"([{"id": "a", "name": "A", "type": "Enum", "options": ["x"], "default": 0}])",
         E::ConfigSchemaFieldTypeIncorrect, "default"},
        {R"([{"id": "a", "name": "A", "type": "Number", "percent": 1}])", E::ConfigSchemaFieldTypeIncorrect,
         "percent"},
        {R"([{"id": "a", "name": "A", "type": "Number", "max": "10"}])", E::ConfigSchemaFieldTypeIncorrect, "max"},
        {R"([{"id": "a", "name": "A", "type": "String", "default": false}])", E::ConfigSchemaFieldTypeIncorrect,
         "default"},
        {R"([{"id": "a", "name": "A", "type": "Bool", "default": "true"}])", E::ConfigSchemaFieldTypeIncorrect,
         "default"},
    };
    for (const Case& c : cases) {
        // A fresh configuration for each row keeps options added before a failure from reaching
        // the next row.
        Config config;
        const Result r = parse_options(c.options, &config);
        EXPECT_EQ(r.error, c.error) << c.options;
        EXPECT_EQ(r.param, c.param) << c.options;
        // Without a configuration the schema is checked all the same.
        EXPECT_EQ(parse_options(c.options, nullptr).error, c.error) << c.options;
    }
}

TEST(ManifestSchema, OptionsAreAdded) {
    Config config;
    // The list mixes full and minimal options. "medium" differs from its choice by case, 2.9 is
    // not a whole number and 1e300 is far beyond an int, so the checks below show how such values
    // are brought into range.
    const Result r = parse_options(R"([
        {"id": "q", "name": "Quality", "description": "d", "type": "Enum", "options": ["Low", "Medium"],
         "default": "medium"},
        {"id": "n", "name": "N", "type": "Number", "min": -1, "max": 5.5, "step": 0.5, "precision": 2.9,
         "percent": true, "default": 3},
        {"id": "huge", "name": "H", "type": "Number", "precision": 1e300},
        {"id": "s", "name": "S", "type": "String", "default": "hello"},
        {"id": "b", "name": "B", "type": "Bool"},
        {"id": "e", "name": "E", "type": "Enum"}
    ])",
                                   &config);
    ASSERT_EQ(r.error, E::Good) << r.param;
    ASSERT_EQ(config.get_config_schema().options.size(), 6u);

    const auto& q = config.get_option(std::string("q"));
    EXPECT_EQ(q.description, "d");
    EXPECT_FALSE(q.hidden);
    const auto& choices = std::get<ConfigOptionEnum>(q.details);
    ASSERT_EQ(choices.options.size(), 2u);
    // A choice gets its position as its value, and its text serves as both key and name.
    EXPECT_EQ(choices.options[1].value, 1u);
    EXPECT_EQ(choices.options[1].key, "Medium");
    EXPECT_EQ(choices.options[1].name, "Medium");
    // The default is stored as the position of the choice and not as text: "medium" matches
    // "Medium" at position 1.
    EXPECT_EQ(config.get_option_value("q"), OptionValue(1u));

    const auto& n = std::get<ConfigOptionNumber>(config.get_option(std::string("n")).details);
    EXPECT_EQ(n.min, -1.0);
    EXPECT_EQ(n.max, 5.5);
    EXPECT_EQ(n.step, 0.5);
    // The fraction is cut off and not rounded, so 2.9 becomes 2. The "huge" option below shows the
    // upper end, where 1e300 is held at the largest 32-bit int.
    EXPECT_EQ(n.precision, 2);
    EXPECT_TRUE(n.percent);
    EXPECT_EQ(n.default_value, 3.0);
    EXPECT_EQ(std::get<ConfigOptionNumber>(config.get_option(std::string("huge")).details).precision, 2147483647);

    EXPECT_EQ(config.get_option_value("s"), OptionValue(std::string("hello")));
    // A Bool without a default starts as false. The enum after it has no choices at all, which is
    // accepted as long as no default is named.
    EXPECT_EQ(config.get_option_value("b"), OptionValue(false));
    EXPECT_TRUE(std::get<ConfigOptionEnum>(config.get_option(std::string("e")).details).options.empty());
}

TEST(ManifestSchema, Dependencies) {
    // These options take positions 0, 1 and 2, so the dependent option appended later is number 3.
    // The text ends in a comma to make room for it.
    const std::string base = R"(
        {"id": "mode", "name": "M", "type": "Enum", "options": ["Off", "Low", "High"]},
        {"id": "flag", "name": "F", "type": "Bool"},
        {"id": "text", "name": "T", "type": "String"},
    )";
    struct Case {
        std::string dependent;  // the last option's dependency keys
        E error;
        // For an enum source these are positions among its choices: "low" and "HIGH" match
        // regardless of case and give 1 and 2. An unknown name ends the list, so Low, Nope, High
        // records only 1, and with Nope in front nothing remains and the dependency is invalid. A
        // Bool source takes a single true or false instead of a list, and a String source cannot
        // be used.
        std::vector<OptionValue> disable_values;  // recorded for the source "mode" or "flag"
    } cases[] = {
        {R"("disabled_from": {"id": "mode", "matches": ["low", "HIGH"]})", E::Good, {1u, 2u}},
        {R"("disabled_from": {"id": "mode", "matches": ["Low", "Nope", "High"]})", E::Good, {1u}},
        {R"("disabled_from": {"id": "mode", "matches": ["Nope", "Low"]})", E::DisableDependencyInvalid, {}},
        {R"("disabled_from": {"id": "mode", "matches": ["Low", 1]})", E::DisableDependencyInvalid, {}},
        {R"("disabled_from": {"id": "mode", "matches": "Low"})", E::DisableDependencyInvalid, {}},
        {R"("disabled_from": {"id": "flag", "matches": true})", E::Good, {true}},
        {R"("disabled_from": {"id": "flag", "matches": [true]})", E::DisableDependencyInvalid, {}},
        {R"("disabled_from": {"id": "text", "matches": ["a"]})", E::DisableDependencyInvalid, {}},
        {R"("disabled_from": {"id": "ghost", "matches": true})", E::DisableDependencyInvalid, {}},
        {R"("disabled_from": {"matches": true})", E::DisableDependencyInvalid, {}},
        {R"("disabled_from": {"id": "flag"})", E::DisableDependencyInvalid, {}},
        {R"("disabled_from": ["flag"])", E::DisableDependencyInvalid, {}},
        {R"("hidden_from": {"id": "flag", "matches": 1})", E::HiddenDependencyInvalid, {}},
        {R"("disabled_from": 1, "hidden_from": 1)", E::DisableDependencyInvalid, {}},
    };
    for (const Case& c : cases) {
        Config config;
        const std::string options =
            "[" + base + R"({"id": "dep", "name": "D", "type": "Bool", )" + c.dependent + "}]";
        const Result r = parse_options(options, &config);
        EXPECT_EQ(r.error, c.error) << c.dependent;
        // The parameter names the dependency key itself, whatever is wrong inside it. When both
        // keys are faulty, disabled_from is reported first.
        if (c.error == E::DisableDependencyInvalid) {
            EXPECT_EQ(r.param, "disabled_from");
        }
        if (c.error == E::HiddenDependencyInvalid) {
            EXPECT_EQ(r.param, "hidden_from");
        }
        if (c.error != E::Good) continue;
        const auto& values = config.get_config_schema().disable_dependencies.values_by_dependent;
        // Values are stored under the position of the dependent option, here 3. The assertion
        // stops the test before at() would throw for a missing entry.
        ASSERT_TRUE(values.contains(3)) << c.dependent;
        EXPECT_EQ(values.at(3), c.disable_values) << c.dependent;
    }
}

TEST(ManifestSchema, DependenciesDriveStates) {
    Config config;
    ASSERT_EQ(parse_options(R"([
        {"id": "flag", "name": "F", "type": "Bool", "default": true},
        {"id": "dep", "name": "D", "type": "Bool", "hidden_from": {"id": "flag", "matches": false}}
    ])",
                            &config)
                  .error,
              E::Good);
    // "dep" is at position 1 and is hidden while "flag" is false. Its state follows
    // set_option_value directly, in both directions, with no separate refresh call.
    config.set_option_value("flag", false);
    EXPECT_TRUE(config.is_config_option_hidden(1));
    config.set_option_value("flag", true);
    EXPECT_FALSE(config.is_config_option_hidden(1));
}

TEST(ManifestSchema, OptionErrorsComeBeforeDependencies) {
    Config config;
    // The first option depends on "ghost", which does not exist, and the second has a text where
    // min needs a number. The later error is the one reported, because the options' own keys are
    // checked through the whole list before dependencies are resolved.
    const Result r = parse_options(R"([
        {"id": "a", "name": "A", "type": "Bool", "disabled_from": {"id": "ghost", "matches": true}},
        {"id": "b", "name": "B", "type": "Number", "min": "low"}
    ])",
                                   &config);
    EXPECT_EQ(r.error, E::ConfigSchemaFieldTypeIncorrect);
    EXPECT_EQ(r.param, "min");
    // Without a configuration, dependencies are not examined.
    EXPECT_EQ(parse_options(R"([{"id": "a", "name": "A", "type": "Bool", "disabled_from": 5}])", nullptr).error,
              E::Good);
}

}  // namespace
