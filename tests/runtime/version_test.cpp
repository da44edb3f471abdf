/*
 * Checks Version's text reading and writing against tables: accepted texts must fill every field,
 * refused ones must change none, and to_string writes the numbers without leading zeros.
 */
#include <gtest/gtest.h>

#include "runtime/version.hpp"

using runtime::Version;

namespace {

TEST(Version, AcceptedTextsAndTheirFields) {
    struct Case {
        const char* text;
        Version expected;
        const char* written;
    } cases[] = {
        {"1.2.3", {1, 2, 3, ""}, "1.2.3"},
        {"1.2.3-beta.1", {1, 2, 3, "-beta.1"}, "1.2.3-beta.1"},
        {"1.2.3+", {1, 2, 3, "+"}, "1.2.3+"},
        {"01.002.3", {1, 2, 3, ""}, "1.2.3"},
        {"0.7.1", {0, 7, 1, ""}, "0.7.1"},
        {"65535.0.65535+x y", {65535, 0, 65535, "+x y"}, "65535.0.65535+x y"},
    };
    for (const Case& c : cases) {
        // Starting from other values, suffix included, shows that a text without a suffix clears
        // the old one rather than leaving "old" behind.
        Version v{9, 9, 9, "old"};
        ASSERT_TRUE(Version::from_string(c.text, v)) << c.text;
        EXPECT_EQ(v, c.expected) << c.text;
        EXPECT_EQ(v.to_string(), c.written);
    }
}

TEST(Version, RefusedTextsLeaveTheVersionUntouched) {
    const char* refused[] = {"",      "1.2",    "1.2.",     "1..3",   ".1.2",   "1.2.3.4", "1.2.3 ",
                             "1.2.3a", " 1.2.3", "-1.2.3",  "65536.0.0", "1.65536.0", "1.2.65536", "1.2.+3",
                             "0x1.2.3", "1.-2.3", "1.2.-3", "1.2.3_"};
    for (const char* text : refused) {
        Version v{4, 5, 6, "-keep"};
        EXPECT_FALSE(Version::from_string(text, v)) << '"' << text << '"';
        EXPECT_EQ(v, (Version{4, 5, 6, "-keep"})) << text;
    }
}

// from_string refuses texts such as "-1.2.3", so a version like this can be built directly but not
// read back from its text.
TEST(Version, NegativeNumbersAreWrittenWithTheirSign) {
    EXPECT_EQ((Version{-1, -1, -1, ""}).to_string(), "-1.-1.-1");
}

}  // namespace
