// The title screen's start text: recognition, label mapping and the game's
// text put back.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kesvara/prompt_text.hpp"
#include "prompt_text_scene.hpp"

namespace {

using kesvara::TitlePromptLayout;
using kesvara::prompt_detail::TitleTextGuard;
using prompt_text_test::Memory;

// The text's offset in RAM. The address below names the same byte as the guest does: 0x80000000 +
// 0x9AB98.
constexpr std::uint32_t text_at = 0x9AB98;
constexpr std::uint64_t text_address = 0x8009AB98u;

// The rest of the array stays zero. The copy has no bounds check, so s must not exceed 12
// characters.
std::array<char, 12> text12(std::string_view s) {
    std::array<char, 12> out{};
    std::copy(s.begin(), s.end(), out.begin());
    return out;
}

// The 1 is the first argument that prepare must be called with for this layout; the tests further
// down pass 0 and 2 and are refused.
TitlePromptLayout pal_layout(std::uint32_t offset = text_at) { return {offset, 1, text12("PRESS START")}; }

// Returns all twelve bytes, zeros included, so results have to be compared with padded text.
std::string guest_text(const Memory& m, std::uint32_t at = text_at) {
    const auto bytes = m.get(at, 12);
    return std::string(bytes.begin(), bytes.end());
}
// s must not be longer than 12, or the unsigned subtraction wraps.
std::string padded(std::string_view s) { return std::string(s) + std::string(12 - s.size(), '\0'); }

struct Scene {
    Memory memory;
    // Eleven characters and the literal's closing zero make the twelve bytes.
    Scene() { memory.put(text_at, std::span(reinterpret_cast<const std::uint8_t*>("PRESS START"), 12)); }
};

TEST(TitleText, LabelsBecomeTheTwelveGuestBytes) {
    struct Case {
        std::string_view label;
        std::string_view text;  // what guest memory holds afterwards
        bool replaced;
    };
    // "PRESS " is kept while the line fits in eleven characters, which leaves the twelfth byte
    // zero: "PRESS CROSS" has 11, but "PRESS CIRCLE" would have 12 and becomes "CIRCLE". A label
    // of twelve, such as "Right Shift1", doesn't fit even alone.
    const Case cases[] = {
        {"Start", "PRESS START", true},   {"A", "PRESS A", true},          {"Cross", "PRESS CROSS", true},
        {"Circle", "CIRCLE", true},       {"Left Shift", "LEFT SHIFT", true}, {"+", "PRESS PLUS", true},
        {"-", "PRESS MINUS", true},       {"D-pad up", "D PAD UP", true},  {"f12", "PRESS F12", true},
        {"Right Shift", "RIGHT SHIFT", true},
        // Unusable labels give the game's text back.
        {"", "PRESS START", false},       {"Right Shift1", "PRESS START", false}, {" A", "PRESS START", false},
        {"A ", "PRESS START", false},     {"-A", "PRESS START", false}, {"\u00D7", "PRESS START", false},
        {"A+B", "PRESS START", false},    {"L.", "PRESS START", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label));
        Scene scene;
        TitleTextGuard guard(pal_layout());
        // First a usable label, so that an unusable one has to put the game's text back.
        ASSERT_TRUE(guard.prepare(scene.memory.data(), 1, text_address, "Circle"));
        ASSERT_EQ(guest_text(scene.memory), padded("CIRCLE"));
        std::vector<std::uint8_t> expected = scene.memory.bytes;
        Memory want;
        want.bytes = expected;
        want.put(text_at, std::span(reinterpret_cast<const std::uint8_t*>(padded(c.text).data()), 12));
        // False means that the label was not used, not that memory stayed as it was: "CIRCLE" is
        // turned back into "PRESS START" by the same call.
        EXPECT_EQ(guard.prepare(scene.memory.data(), 1, text_address, c.label), c.replaced);
        EXPECT_EQ(guest_text(scene.memory), padded(c.text));
        EXPECT_TRUE(scene.memory.bytes == want.bytes) << "bytes beside the text changed";
    }
}

// The guard remembers the text it wrote last, so "PRESS A" is accepted as the starting point for
// "PRESS CROSS" on the second call.
TEST(TitleText, RecognisesOnlyTheGameTextOrItsOwnLastText) {
    Scene scene;
    TitleTextGuard guard(pal_layout());
    EXPECT_TRUE(guard.prepare(scene.memory.data(), 1, text_address, "A"));
    EXPECT_TRUE(guard.prepare(scene.memory.data(), 1, 0xFFFFFFFF8009AB98ull, "Cross"));  // sign-extended register
    EXPECT_EQ(guest_text(scene.memory), padded("PRESS CROSS"));

    // A text that is neither the game's nor ours is left alone, and ours is
    // forgotten: it is not recognised when it comes back.
    scene.memory.put(text_at, std::span(reinterpret_cast<const std::uint8_t*>("LOADING\0\0\0\0"), 12));
    const std::vector<std::uint8_t> foreign = scene.memory.bytes;
    EXPECT_FALSE(guard.prepare(scene.memory.data(), 1, text_address, "B"));
    EXPECT_EQ(scene.memory.bytes, foreign);
    scene.memory.put(text_at, std::span(reinterpret_cast<const std::uint8_t*>(padded("PRESS CROSS").data()), 12));
    const std::vector<std::uint8_t> stale = scene.memory.bytes;
    EXPECT_FALSE(guard.prepare(scene.memory.data(), 1, text_address, "B"));
    EXPECT_EQ(scene.memory.bytes, stale);

    // The game's text is recognised again.
    scene.memory.put(text_at, std::span(reinterpret_cast<const std::uint8_t*>("PRESS START"), 12));
    EXPECT_TRUE(guard.prepare(scene.memory.data(), 1, text_address, "B"));
    EXPECT_EQ(guest_text(scene.memory), padded("PRESS B"));

    // A new guest memory holding our text is not ours.
    Memory other;
    // The bytes equal the guard's last text and only the memory differs, so what the guard
    // remembers must be tied to the memory it wrote to.
    other.put(text_at, std::span(reinterpret_cast<const std::uint8_t*>(padded("PRESS B").data()), 12));
    const std::vector<std::uint8_t> before = other.bytes;
    EXPECT_FALSE(guard.prepare(other.data(), 1, text_address, "A"));
    EXPECT_EQ(other.bytes, before);
}

TEST(TitleText, OtherCallsOfTheRoutineTouchNothing) {
    Scene scene;
    TitleTextGuard guard(pal_layout());
    const std::vector<std::uint8_t> before = scene.memory.bytes;
    struct Call {
        std::uint64_t a0, a1;
    };
    // The first argument is compared in all 64 bits. The second must be 0x8009AB98 with an upper
    // half of zeros or of sign bits; the bare offset, the 0xA0000000 mirror of the same byte and
    // other upper halves are refused.
    const Call calls[] = {
        {0, text_address},           {2, text_address},         {0xFFFFFFFF00000001ull, text_address},
        {1, text_address + 4},       {1, 0x0009AB98u},           {1, 0xA009AB98u},
        {1, 0x000000018009AB98ull},  {1, 0x7FFFFFFF8009AB98ull},
    };
    for (const Call& c : calls) EXPECT_FALSE(guard.prepare(scene.memory.data(), c.a0, c.a1, "A")) << c.a0 << " " << c.a1;
    EXPECT_FALSE(guard.prepare(nullptr, 1, text_address, "A"));
    EXPECT_EQ(scene.memory.bytes, before);
}

TEST(TitleText, LayoutBounds) {
    // Gives an empty string when the guard can be built. An exception of another type escapes and
    // fails the test.
    const auto message = [](const TitlePromptLayout& layout) -> std::string {
        try {
            TitleTextGuard guard(layout);
            return "";
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
    };
    // 0x7FFFF4 + 12 is 0x800000, exactly the end of RAM; one byte further is refused. An empty
    // text and one without a closing zero are refused as well.
    EXPECT_EQ(message(pal_layout(0x7FFFF4)), "");
    EXPECT_EQ(message(pal_layout(0x7FFFF5)), "Invalid title prompt layout");
    EXPECT_EQ(message({text_at, 1, text12("")}), "Invalid title prompt layout");
    TitlePromptLayout full = pal_layout();
    full.game_text = {'P', 'R', 'E', 'S', 'S', ' ', 'S', 'T', 'A', 'R', 'T', '!'};
    EXPECT_EQ(message(full), "Invalid title prompt layout");

    // The last twelve bytes of RAM.
    Memory m;
    m.put(0x7FFFF4, std::span(reinterpret_cast<const std::uint8_t*>("PRESS START"), 12));
    TitleTextGuard guard(pal_layout(0x7FFFF4));
    EXPECT_TRUE(guard.prepare(m.data(), 1, 0x807FFFF4u, "Z"));
    EXPECT_EQ(guest_text(m, 0x7FFFF4), padded("PRESS Z"));
}

}  // namespace
