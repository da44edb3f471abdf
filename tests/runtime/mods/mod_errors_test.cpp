/*
 * Pins the messages that error_to_string gives for the three mod error enums, both for named codes
 * and for numbers without a name, so a changed wording fails here.
 */
#include <gtest/gtest.h>

#include "runtime/mods/mod_errors.hpp"

using namespace runtime::mods;

namespace {

TEST(ModErrors, Texts) {
    EXPECT_EQ(error_to_string(ModOpenError::Good), "Good");
    EXPECT_EQ(error_to_string(ModLoadError::Good), "Good");
    EXPECT_EQ(error_to_string(CodeModLoadError::Good), "Good");

    EXPECT_EQ(error_to_string(ModOpenError::FileReadError), "Error reading mod file(s)");
    EXPECT_EQ(error_to_string(ModOpenError::DuplicateEnumStrings),
              "Duplicate enum strings found in mod.json (enum strings are case insensitive)");
    EXPECT_EQ(error_to_string(ModLoadError::RomPatchInvalid), "Invalid ROM patch");
    EXPECT_EQ(error_to_string(CodeModLoadError::FunctionNotHookable), "Function is not hookable");
    EXPECT_EQ(error_to_string(CodeModLoadError::ApiVersionUnsupported), "Mod DLL has an unsupported API version");
    EXPECT_EQ(error_to_string(CodeModLoadError::FileTooLarge), "Mod file is too large to read");
}

// The casts make values outside the named codes, which must still give a message holding the
// number. A new enumerator numbered 21, 8 or 25 in its enum would break the matching line.
// 0xFFFFFFFE comes out as -2, so the number is printed as signed.
TEST(ModErrors, UnknownCodes) {
    EXPECT_EQ(error_to_string(static_cast<ModOpenError>(21)), "Unknown mod opening error: 21");
    EXPECT_EQ(error_to_string(static_cast<ModLoadError>(8)), "Unknown mod loading error 8");
    EXPECT_EQ(error_to_string(static_cast<ModOpenError>(0xFFFFFFFEu)), "Unknown mod opening error: -2");
    EXPECT_EQ(error_to_string(static_cast<CodeModLoadError>(25)), "Unknown code mod loading error 25");
}

}  // namespace
