/*
 * Checks the defaults of the configuration record, how out-of-range values are clamped, and how
 * the record is written to and read from JSON. The table tests edit one default record into the
 * input and another into the expected result, then compare whole records, so a change to an
 * unrelated field fails as well. Reads start from a record with no default left in it, which
 * exposes a field that was not reset. The final test ties the parts together: random records must
 * pass validation unchanged, then survive a write and a read exactly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "prism/prism_emulator_configuration.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_user_configuration.hpp"

namespace {

using Prism::ConfigurationJSON;
using Prism::UserConfiguration;
using UC = UserConfiguration;

// These are the values that reading must stop at when a JSON number does not fit a 32-bit field.
// They also serve as the most extreme integer inputs for validation.
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// A configuration that differs from the defaults in every field.
UserConfiguration nonDefault() {
    // A new field needs a line here. Reads start from this record, so a field left at its default
    // could not reveal that reading failed to reset it.
    UserConfiguration c;
    c.graphicsAPI = UC::GraphicsAPI::Vulkan;
    c.resolution = UC::Resolution::Manual;
    c.displayBuffering = 1;
    c.antialiasing = UC::Antialiasing::MSAA4X;
    // 3.5, like 2.25 and 1.25 below, is exact in binary, so its JSON text is short and can be
    // searched for literally.
    c.resolutionMultiplier = 3.5;
    c.downsampleMultiplier = 4;
    c.filtering = UC::Filtering::Linear;
    c.aspectRatio = UC::AspectRatio::Expand;
    c.aspectTarget = 2.25;
    c.extAspectRatio = UC::AspectRatio::Manual;
    c.extAspectTarget = 1.25;
    c.upscale2D = UC::Upscale2D::All;
    c.threePointFiltering = false;
    c.refreshRate = UC::RefreshRate::Manual;
    c.refreshRateTarget = 144;
    c.internalColorFormat = UC::InternalColorFormat::High;
    c.hardwareResolve = UC::HardwareResolve::Disabled;
    c.idleWorkActive = false;
    c.developerMode = true;
    return c;
}

// Spells out each default as a literal, so a changed default has to be changed here on purpose.
// The JSON tests build their expected records from these same defaults.
TEST(UserConfiguration, DefaultsFollowTheFieldTable) {
    const UserConfiguration c;
    EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::Automatic);
    EXPECT_EQ(c.resolution, UC::Resolution::WindowIntegerScale);
    EXPECT_EQ(c.displayBuffering, 0);
    EXPECT_EQ(c.antialiasing, UC::Antialiasing::None);
    EXPECT_EQ(c.resolutionMultiplier, 2.0);
    EXPECT_EQ(c.downsampleMultiplier, 1);
    EXPECT_EQ(c.filtering, UC::Filtering::AntiAliasedPixelScaling);
    EXPECT_EQ(c.aspectRatio, UC::AspectRatio::Original);
    // This is 16/9 rounded to float and widened back to double. Dividing 16.0 by 9.0 in double
    // gives 1.7777777777777777, which would fail this exact comparison.
    EXPECT_EQ(c.aspectTarget, 1.7777777910232544);
    EXPECT_EQ(c.extAspectRatio, UC::AspectRatio::Original);
    EXPECT_EQ(c.extAspectTarget, 1.7777777910232544);
    EXPECT_EQ(c.upscale2D, UC::Upscale2D::ScaledOnly);
    EXPECT_TRUE(c.threePointFiltering);
    EXPECT_EQ(c.refreshRate, UC::RefreshRate::Original);
    EXPECT_EQ(c.refreshRateTarget, 60);
    EXPECT_EQ(c.internalColorFormat, UC::InternalColorFormat::Automatic);
    EXPECT_EQ(c.hardwareResolve, UC::HardwareResolve::Automatic);
    EXPECT_TRUE(c.idleWorkActive);
    EXPECT_FALSE(c.developerMode);
    EXPECT_EQ(UC::ResolutionMultiplierLimit, 32);

    // The defaults must pass validation unchanged. The clamping table depends on it: its expected
    // records are defaults with one edit that are never validated themselves.
    UserConfiguration validated = c;
    validated.validate();
    EXPECT_EQ(validated, c);
}

TEST(UserConfiguration, EmulatorAndEnhancementDefaults) {
    const Prism::EmulatorConfiguration e;
    EXPECT_TRUE(e.ditherPostBlendNoise);
    EXPECT_FALSE(e.ditherPostBlendNoiseNegative);
    EXPECT_TRUE(e.framebufferRenderToRAM);
    EXPECT_TRUE(e.framebufferCopyWithGPU);

    const Prism::EnhancementConfiguration h;
    EXPECT_TRUE(h.framebufferReinterpretationFixULS);
    EXPECT_EQ(h.presentationMode, Prism::EnhancementConfiguration::PresentationMode::SkipBuffering);
    // Pins the number as well as the name, so reordering the enumerators fails here even though
    // the comparison by name above would still hold.
    EXPECT_EQ(std::int32_t(h.presentationMode), 1);
    EXPECT_TRUE(h.presentationRemoveBlackBorders);
    EXPECT_TRUE(h.rectFixLRWithScissor);
    EXPECT_FALSE(h.f3dexForceBranch);
    EXPECT_TRUE(h.s2dexFixBilerpMismatch);
    EXPECT_TRUE(h.s2dexFramebufferFastPath);
    EXPECT_FALSE(h.textureScaleLOD);
}

// Each function edits its own default record, so a row mentions just the fields it is about and
// the rest must come out at their defaults.
struct ValidateCase {
    const char* name;
    std::function<void(UserConfiguration&)> set;     // the value before validation
    std::function<void(UserConfiguration&)> expect;  // the value after validation
};

// Integers, reals and most enumerators move to the nearer end of their range: Resolution(5)
// becomes Manual and Filtering(-2) becomes Nearest. The graphics API differs, because -3, 9, D3D12
// and Metal all become Automatic while Vulkan stays.
TEST(UserConfiguration, ValidateClampsEveryField) {
    // The lower limit of both aspect targets is the float 0.1 widened to double,
    // 0.10000000149011612. The double 0.1 lies just below it, so even that input is raised. Rows
    // with in-range input, such as the Vulkan and bool rows, prove that accepted values are kept.
    const ValidateCase cases[] = {
        {"antialiasing 7", [](UC& c) { c.antialiasing = UC::Antialiasing(7); },
         [](UC& c) { c.antialiasing = UC::Antialiasing::MSAA8X; }},
        {"antialiasing -1", [](UC& c) { c.antialiasing = UC::Antialiasing(-1); },
         [](UC& c) { c.antialiasing = UC::Antialiasing::None; }},
        {"refresh target 5", [](UC& c) { c.refreshRateTarget = 5; }, [](UC& c) { c.refreshRateTarget = 10; }},
        {"refresh target 5000", [](UC& c) { c.refreshRateTarget = 5000; }, [](UC& c) { c.refreshRateTarget = 1000; }},
        {"api Metal", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Metal; },
         [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Automatic; }},
        {"api D3D12", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::D3D12; },
         [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Automatic; }},
        {"api -3", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI(-3); },
         [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Automatic; }},
        {"api 9", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI(9); },
         [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Automatic; }},
        {"api Vulkan", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Vulkan; },
         [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Vulkan; }},
        {"downsample 0", [](UC& c) { c.downsampleMultiplier = 0; }, [](UC& c) { c.downsampleMultiplier = 1; }},
        {"downsample -7", [](UC& c) { c.downsampleMultiplier = -7; }, [](UC& c) { c.downsampleMultiplier = 1; }},
        {"downsample 33", [](UC& c) { c.downsampleMultiplier = 33; }, [](UC& c) { c.downsampleMultiplier = 32; }},
        {"multiplier -1", [](UC& c) { c.resolutionMultiplier = -1.0; }, [](UC& c) { c.resolutionMultiplier = 0.0; }},
        {"multiplier 40", [](UC& c) { c.resolutionMultiplier = 40.0; }, [](UC& c) { c.resolutionMultiplier = 32.0; }},
        {"display buffering 2", [](UC& c) { c.displayBuffering = 2; }, [](UC& c) { c.displayBuffering = 1; }},
        {"display buffering -1", [](UC& c) { c.displayBuffering = -1; }, [](UC& c) { c.displayBuffering = 0; }},
        {"aspect target 0.05", [](UC& c) { c.aspectTarget = 0.05; },
         [](UC& c) { c.aspectTarget = 0.10000000149011612; }},
        {"aspect target 0.1", [](UC& c) { c.aspectTarget = 0.1; },
         [](UC& c) { c.aspectTarget = 0.10000000149011612; }},
        {"aspect target 500", [](UC& c) { c.aspectTarget = 500.0; }, [](UC& c) { c.aspectTarget = 100.0; }},
        {"ext aspect target 0", [](UC& c) { c.extAspectTarget = 0.0; },
         [](UC& c) { c.extAspectTarget = 0.10000000149011612; }},
        {"ext aspect target 101", [](UC& c) { c.extAspectTarget = 101.0; }, [](UC& c) { c.extAspectTarget = 100.0; }},
        {"resolution 5", [](UC& c) { c.resolution = UC::Resolution(5); },
         [](UC& c) { c.resolution = UC::Resolution::Manual; }},
        {"filtering -2", [](UC& c) { c.filtering = UC::Filtering(-2); },
         [](UC& c) { c.filtering = UC::Filtering::Nearest; }},
        {"aspect ratio 3", [](UC& c) { c.aspectRatio = UC::AspectRatio(3); },
         [](UC& c) { c.aspectRatio = UC::AspectRatio::Manual; }},
        {"ext aspect ratio -1", [](UC& c) { c.extAspectRatio = UC::AspectRatio(-1); },
         [](UC& c) { c.extAspectRatio = UC::AspectRatio::Original; }},
        {"upscale 2D 4", [](UC& c) { c.upscale2D = UC::Upscale2D(4); }, [](UC& c) { c.upscale2D = UC::Upscale2D::All; }},
        {"refresh rate -4", [](UC& c) { c.refreshRate = UC::RefreshRate(-4); },
         [](UC& c) { c.refreshRate = UC::RefreshRate::Original; }},
        {"colour format 3", [](UC& c) { c.internalColorFormat = UC::InternalColorFormat(3); },
         [](UC& c) { c.internalColorFormat = UC::InternalColorFormat::Automatic; }},
        {"hardware resolve -1", [](UC& c) { c.hardwareResolve = UC::HardwareResolve(-1); },
         [](UC& c) { c.hardwareResolve = UC::HardwareResolve::Disabled; }},
        {"bools stay", [](UC& c) { c.threePointFiltering = false, c.idleWorkActive = false, c.developerMode = true; },
         [](UC& c) { c.threePointFiltering = false, c.idleWorkActive = false, c.developerMode = true; }},
        {"saturated integers", [](UC& c) { c.displayBuffering = int32Max, c.refreshRateTarget = int32Min; },
         [](UC& c) { c.displayBuffering = 1, c.refreshRateTarget = 10; }},
    };
    // For "downsample 33", actual holds 33 and expected holds 32 before validation runs on actual
    // alone. Comparing whole records also catches validation that disturbs a second field.
    for (const ValidateCase& test : cases) {
        SCOPED_TRACE(test.name);
        UserConfiguration actual, expected;
        test.set(actual);
        test.expect(expected);
        actual.validate();
        EXPECT_EQ(actual, expected);
    }
}

// An enumerator outside the table counts as one sample, which is not what validation makes of it:
// Antialiasing(7) is clamped to MSAA8X, so eight samples. The count therefore depends on whether
// the record was validated first.
TEST(UserConfiguration, SampleCountsAndGraphicsAPI) {
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing::None), 1u);
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing::MSAA2X), 2u);
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing::MSAA4X), 4u);
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing::MSAA8X), 8u);
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing(9)), 1u);
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing(-1)), 1u);
    UserConfiguration c;
    c.antialiasing = UC::Antialiasing::MSAA8X;
    EXPECT_EQ(c.msaaSampleCount(), 8u);

    // D3D12 and Metal are refused here, yet the unnamed value 7 is reported as supported. A true
    // result does not prove that the value is a real enumerator.
    EXPECT_FALSE(UC::isGraphicsAPISupported(UC::GraphicsAPI::D3D12));
    EXPECT_FALSE(UC::isGraphicsAPISupported(UC::GraphicsAPI::Metal));
    EXPECT_TRUE(UC::isGraphicsAPISupported(UC::GraphicsAPI::Vulkan));
    EXPECT_TRUE(UC::isGraphicsAPISupported(UC::GraphicsAPI::Automatic));
    EXPECT_TRUE(UC::isGraphicsAPISupported(UC::GraphicsAPI(7)));
    // Automatic is resolved to Vulkan, while an explicit choice passes through, even Metal and
    // D3D12, which are reported as unsupported above. Resolving is no substitute for validating.
    EXPECT_EQ(UC::resolveGraphicsAPI(UC::GraphicsAPI::Automatic), UC::GraphicsAPI::Vulkan);
    EXPECT_EQ(UC::resolveGraphicsAPI(UC::GraphicsAPI::Vulkan), UC::GraphicsAPI::Vulkan);
    EXPECT_EQ(UC::resolveGraphicsAPI(UC::GraphicsAPI::Metal), UC::GraphicsAPI::Metal);
    EXPECT_EQ(UC::resolveGraphicsAPI(UC::GraphicsAPI::D3D12), UC::GraphicsAPI::D3D12);
}

// Uses EXPECT rather than ASSERT because a fatal assertion returns without a value and so cannot
// be used in a function that returns a string. After a failed write the caller still gets whatever
// text was produced.
std::string written(const UserConfiguration& c) {
    std::ostringstream out;
    EXPECT_TRUE(ConfigurationJSON::write(c, out));
    return out.str();
}

// Compares byte for byte, so the key order, the four-space indent and the final newline are all
// fixed. Keys are sorted by name, not by their order in the record, and a new field has to be
// inserted at its sorted place.
TEST(ConfigurationJSON, DefaultOutputIsExact) {
    // Real fields keep a decimal point even for whole values, as in 2.0, while integer fields such
    // as 60 have none. The aspect targets carry enough digits to read back as the same double.
    const std::string expected =
        "{\n"
        "    \"configuration\": {\n"
        "        \"antialiasing\": \"None\",\n"
        "        \"aspectRatio\": \"Original\",\n"
        "        \"aspectTarget\": 1.7777777910232544,\n"
        "        \"developerMode\": false,\n"
        "        \"displayBuffering\": 0,\n"
        "        \"downsampleMultiplier\": 1,\n"
        "        \"extAspectRatio\": \"Original\",\n"
        "        \"extAspectTarget\": 1.7777777910232544,\n"
        "        \"filtering\": \"AntiAliasedPixelScaling\",\n"
        "        \"graphicsAPI\": \"Automatic\",\n"
        "        \"hardwareResolve\": \"Automatic\",\n"
        "        \"idleWorkActive\": true,\n"
        "        \"internalColorFormat\": \"Automatic\",\n"
        "        \"refreshRate\": \"Original\",\n"
        "        \"refreshRateTarget\": 60,\n"
        "        \"resolution\": \"WindowIntegerScale\",\n"
        "        \"resolutionMultiplier\": 2.0,\n"
        "        \"threePointFiltering\": true,\n"
        "        \"upscale2D\": \"ScaledOnly\"\n"
        "    }\n"
        "}\n";
    EXPECT_EQ(written(UserConfiguration()), expected);
}

// Takes one non-default value per enum field and looks for fragments, so this test does not depend
// on order or indent. The exact layout is checked by the default output above.
TEST(ConfigurationJSON, WritesEveryEnumeratorByName) {
    const std::string text = written(nonDefault());
    for (const char* line : {"\"graphicsAPI\": \"Vulkan\"", "\"resolution\": \"Manual\"", "\"antialiasing\": \"MSAA4X\"",
                             "\"filtering\": \"Linear\"", "\"aspectRatio\": \"Expand\"", "\"extAspectRatio\": \"Manual\"",
                             "\"upscale2D\": \"All\"", "\"refreshRate\": \"Manual\"", "\"internalColorFormat\": \"High\"",
                             "\"hardwareResolve\": \"Disabled\"", "\"resolutionMultiplier\": 3.5",
                             "\"refreshRateTarget\": 144", "\"developerMode\": true"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// Writing does not clamp. Antialiasing(9) is saved as "None", the first name, although validation
// moves a value that is too high to MSAA8X, so validating before or after saving gives different
// results. For the graphics API the first name is D3D12, which validation later turns into
// Automatic.
TEST(ConfigurationJSON, EnumeratorsOutsideTheirTableWriteTheFirstName) {
    UserConfiguration c;
    c.graphicsAPI = UC::GraphicsAPI(-1);
    c.antialiasing = UC::Antialiasing(9);
    c.hardwareResolve = UC::HardwareResolve(3);
    const std::string text = written(c);
    EXPECT_NE(text.find("\"graphicsAPI\": \"D3D12\""), std::string::npos);
    EXPECT_NE(text.find("\"antialiasing\": \"None\""), std::string::npos);
    EXPECT_NE(text.find("\"hardwareResolve\": \"Disabled\""), std::string::npos);
}

// The stream is already bad before the write, so nothing can be inserted. The failure has to come
// back as the return value, since this stream is not set to throw.
TEST(ConfigurationJSON, WriteReportsABadStream) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(ConfigurationJSON::write(UserConfiguration(), out));
}

// The expected edits go on a default record and not on the caller's old values, because reading
// replaces the whole record, even when it fails.
struct ReadCase {
    const char* text;
    bool success;
    std::function<void(UserConfiguration&)> expect;  // applied to the defaults
};

// A successful read fills missing keys with defaults and ignores unknown ones. A syntax error, a
// wrong root or section type, or a wrong type in a bool or number field fails the whole read and
// leaves the defaults.
TEST(ConfigurationJSON, ReadTable) {
    // Makes no edit, so the expected record stays at its defaults. It serves both the documents
    // that set nothing and the ones that fail.
    const auto defaults = [](UC&) {};
    // Enum fields never fail here: an unknown name, a number or null selects the first enumerator,
    // so "Huge" gives Original. Number fields accept bools as 0 or 1 and drop fractions towards
    // zero, so 59.9 gives 59 and -2.7 gives -2, not -3. That -2 also shows that reading leaves
    // range checks to validation. Integers beyond 32 bits stop at the nearest limit, whether
    // written as 1e12 or as a full 64-bit value.
    const ReadCase cases[] = {
        {R"({})", true, defaults},
        {R"({"other": {"resolution": "Manual"}})", true, defaults},
        {R"({"configuration": {}})", true, defaults},
        {R"({"configuration": {"resolution": "Huge"}})", true,
         [](UC& c) { c.resolution = UC::Resolution::Original; }},
        {R"({"configuration": {"antialiasing": 2, "graphicsAPI": null}})", true,
         [](UC& c) { c.antialiasing = UC::Antialiasing::None, c.graphicsAPI = UC::GraphicsAPI::D3D12; }},
        {R"({"configuration": {"downsampleMultiplier": true}})", true, [](UC& c) { c.downsampleMultiplier = 1; }},
        {R"({"configuration": {"displayBuffering": false, "resolutionMultiplier": true}})", true,
         [](UC& c) { c.displayBuffering = 0, c.resolutionMultiplier = 1.0; }},
        {R"({"configuration": {"refreshRateTarget": 59.9, "downsampleMultiplier": -2.7}})", true,
         [](UC& c) { c.refreshRateTarget = 59, c.downsampleMultiplier = -2; }},
        {R"({"configuration": {"displayBuffering": 1e12, "refreshRateTarget": -1e12}})", true,
         [](UC& c) { c.displayBuffering = int32Max, c.refreshRateTarget = int32Min; }},
        {R"({"configuration": {"displayBuffering": 18446744073709551615, "refreshRateTarget": -9223372036854775808}})",
         true, [](UC& c) { c.displayBuffering = int32Max, c.refreshRateTarget = int32Min; }},
        {R"({"configuration": {"graphicsAPI": "Vulkan", "antialiasing": "MSAA8X", "resolutionMultiplier": 1.5,
              "aspectTarget": 2, "developerMode": true, "upscale2D": "All"}})",
         true,
         [](UC& c) {
             // The text gives aspectTarget as the integer 2, which a real field accepts as 2.0.
             // Fields the text leaves out must be at their defaults.
             c.graphicsAPI = UC::GraphicsAPI::Vulkan, c.antialiasing = UC::Antialiasing::MSAA8X;
             c.resolutionMultiplier = 1.5, c.aspectTarget = 2.0, c.developerMode = true;
             c.upscale2D = UC::Upscale2D::All;
         }},
        {R"({"configuration": {"threePointFiltering": 1}})", false, defaults},
        {R"({"configuration": {"resolutionMultiplier": "2"}})", false, defaults},
        {R"({"configuration": {"refreshRateTarget": null}})", false, defaults},
        {R"({"configuration": {"displayBuffering": [1]}})", false, defaults},
        {R"({"configuration": {"developerMode": "true"}})", false, defaults},
        {R"({"configuration": []})", false, defaults},
        {R"({"configuration": 5})", false, defaults},
        {R"([])", false, defaults},
        {R"([{"configuration": {}}])", false, defaults},
        {R"("configuration")", false, defaults},
        {R"({"configuration": {"resolution": "Manual")", false, defaults},
        {R"({} trailing)", false, defaults},
        {"", false, defaults},
    };
    for (const ReadCase& test : cases) {
        SCOPED_TRACE(test.text);
        // Starting away from the defaults gives the comparison its force. If reading `{}` left
        // absent fields alone, refreshRateTarget would stay 144 instead of becoming 60. In the
        // cut-off document, the "Manual" already seen must not survive either.
        UserConfiguration actual = nonDefault();
        UserConfiguration expected;
        test.expect(expected);
        std::istringstream in(test.text);
        const ConfigurationJSON::ReadResult result = ConfigurationJSON::read(actual, in);
        EXPECT_EQ(result.success, test.success);
        // Later tests pass the result straight to ASSERT_TRUE, so its conversion to bool has to
        // agree with the success member.
        EXPECT_EQ(bool(result), test.success);
        EXPECT_EQ(actual, expected);
        if (test.success) {
            EXPECT_EQ(result.errorText, "");
        } else {
            // Searching backwards from position 0 can match just at the start, so a result of 0
            // means the text begins with this prefix. The rest of the message is left open because
            // its wording belongs to the JSON library.
            EXPECT_EQ(result.errorText.rfind("JSON parsing error: [json.exception.", 0), 0u) << result.errorText;
            // Must stop the test here, because calling back() on an empty string is undefined.
            ASSERT_FALSE(result.errorText.empty());
            EXPECT_EQ(result.errorText.back(), '\n');
        }
    }
}

// Follows three numbers through both stages: reading limits them to what 32 bits can hold, then
// validation brings them into the range of their field.
TEST(ConfigurationJSON, IntegersBeyond32BitsSaturateThenValidateClamps) {
    UserConfiguration c;
    std::istringstream in(R"({"configuration": {"displayBuffering": 1e12, "downsampleMultiplier": 1e12,
                                                 "refreshRateTarget": -1e12}})");
    ASSERT_TRUE(ConfigurationJSON::read(c, in));
    // Converting a double such as 1e12 directly to a 32-bit integer is undefined in C++, so the
    // value has to be limited before it is converted. Wrapping around instead could turn a huge
    // number into a plausible small one.
    EXPECT_EQ(c.displayBuffering, int32Max);
    EXPECT_EQ(c.downsampleMultiplier, int32Max);
    EXPECT_EQ(c.refreshRateTarget, int32Min);
    // The sign survived the first stage, so each value lands on the correct side: the two large
    // ones on their upper limits 1 and 32, the negative one on the lower limit 10.
    c.validate();
    EXPECT_EQ(c.displayBuffering, 1);
    EXPECT_EQ(c.downsampleMultiplier, 32);
    EXPECT_EQ(c.refreshRateTarget, 10);
}

// Random records inside the ranges `validate` keeps.
UserConfiguration randomValid(std::mt19937& rng) {
    // Both ends are included, so pick(0, 2) can give 0, 1 or 2. The generator is captured by
    // reference; a copy would make each call repeat the same draw.
    auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto real = [&rng](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
    UserConfiguration c;
    // D3D12 and Metal are left out because validation would replace them with Automatic and the
    // record would no longer equal itself afterwards.
    c.graphicsAPI = pick(0, 1) ? UC::GraphicsAPI::Vulkan : UC::GraphicsAPI::Automatic;
    // The casts rely on enumerators numbered from 0 without gaps. When an enumerator is added, the
    // upper bound here must rise or the new one is never drawn.
    c.resolution = UC::Resolution(pick(0, 2));
    c.displayBuffering = pick(0, 1);
    c.antialiasing = UC::Antialiasing(pick(0, 3));
    c.resolutionMultiplier = real(0.0, 32.0);
    c.downsampleMultiplier = pick(1, 32);
    c.filtering = UC::Filtering(pick(0, 2));
    c.aspectRatio = UC::AspectRatio(pick(0, 2));
    // The lower bound comes from the class and not from a literal 0.1, which validation raises
    // slightly, as the clamping table shows.
    c.aspectTarget = real(UC::MinimumAspectTarget, 100.0);
    c.extAspectRatio = UC::AspectRatio(pick(0, 2));
    // Rounding through float yields doubles of the same kind as the default aspect target, while
    // aspectTarget above covers doubles of full precision. The rounding cannot pass 100.0, which
    // is itself an exact float.
    c.extAspectTarget = double(float(real(UC::MinimumAspectTarget, 100.0)));
    c.upscale2D = UC::Upscale2D(pick(0, 2));
    c.threePointFiltering = pick(0, 1);
    c.refreshRate = UC::RefreshRate(pick(0, 2));
    c.refreshRateTarget = pick(10, 1000);
    c.internalColorFormat = UC::InternalColorFormat(pick(0, 2));
    c.hardwareResolve = UC::HardwareResolve(pick(0, 2));
    c.idleWorkActive = pick(0, 1);
    c.developerMode = pick(0, 1);
    return c;
}

TEST(ConfigurationJSON, RandomValidRecordsReadBackEqual) {
    // The fixed seed repeats the same records with a given standard library, so a failing one can
    // be reproduced.
    std::mt19937 rng(20261217);
    for (int i = 0; i < 500; i++) {
        const UserConfiguration original = randomValid(rng);
        // Checks the generator before the JSON code. If its ranges drift from those of validation,
        // the message points there and not at the round trip.
        UserConfiguration validated = original;
        validated.validate();
        ASSERT_EQ(validated, original) << "the generator must make valid records";

        std::stringstream file;
        ASSERT_TRUE(ConfigurationJSON::write(original, file));
        // Reading into a record full of other values means a field that is written but not read
        // back shows up as a difference.
        UserConfiguration back = nonDefault();
        // Reading starts at the beginning of what was just written, since the stream keeps
        // separate read and write positions. str() still returns the full text after the read, so
        // the message shows the whole document.
        ASSERT_TRUE(ConfigurationJSON::read(back, file)) << file.str();
        ASSERT_EQ(back, original) << file.str();
    }
}

}  // namespace
