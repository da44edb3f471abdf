// The port's own storage texts: every replacement and start-up wording is
// exactly as long as its area, keeps the game's bytes before the area's first
// text pointer, is text in the game's character code ended as the game's text
// routine expects, and shows text from every pointer that leads into it.
#include "kesvara/pal_storage_port_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kesvara::pal_storage_text_areas;

// Walks the game's text format from `at`: the number of characters shown
// before the end control, or -1 when the bytes are no well-formed text (an
// unknown control, a code outside the font, no end, or anything but zeros
// after the end).
int shown_characters(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    int shown = 0;
    while (at < bytes.size()) {
        const std::uint8_t b = bytes[at];
        if (b == 255) {
            if (at + 1 >= bytes.size()) return -1;
            const std::uint8_t code = bytes[at + 1];
            at += 2;
            if (code == 17) {
                for (; at < bytes.size(); ++at)
                    if (bytes[at] != 0) return -1;
                return shown;
            }
            if (code != 16) return -1;
            continue;
        }
        if (b > 64) return -1;  // GameTextCode: blank, digits, letters, '.', '?'
        if (b != 0) ++shown;
        ++at;
    }
    return -1;
}

TEST(PalStoragePortTexts, LeadsAreTheBytesBeforeTheFirstTextPointer) {
    struct Case {
        std::size_t area, lead;
    };
    // Area start and first text pointer, as the table of text areas gives them.
    const Case cases[] = {{0, 0}, {3, 3}, {5, 1}, {6, 0}, {10, 2}, {20, 3}, {28, 2}, {40, 3}, {42, 2}};
    for (const Case& c : cases) EXPECT_EQ(kesvara::pal_storage_text_lead(c.area), c.lead) << "area " << c.area;
}

TEST(PalStoragePortTexts, EveryFormFillsItsAreaAndShowsTextFromEveryPointer) {
    for (std::size_t i = 0; i < pal_storage_text_areas.size(); ++i) {
        SCOPED_TRACE("area " + std::to_string(i));
        const kesvara::StorageTextArea& area = pal_storage_text_areas[i];
        const std::size_t lead = kesvara::pal_storage_text_lead(i);
        const std::vector<std::uint8_t> game_lead(lead, 0xA5);
        const bool own_startup = area.forms == kesvara::StorageTextForms::game_startup_replacement;
        const std::vector<std::uint8_t> startup = kesvara::pal_storage_port_startup(i);
        EXPECT_EQ(startup.empty(), !own_startup);
        for (const std::vector<std::uint8_t>& part : {kesvara::pal_storage_port_replacement(i), startup}) {
            if (part.empty()) continue;
            ASSERT_EQ(part.size(), area.length - lead);
            const std::vector<std::uint8_t> whole = kesvara::pal_storage_whole_form(i, game_lead, part);
            ASSERT_EQ(whole.size(), area.length);
            EXPECT_TRUE(std::equal(game_lead.begin(), game_lead.end(), whole.begin())) << "the game's lead kept";
            for (const kesvara::StorageTextKey& key : kesvara::pal_storage_text_keys) {
                if (key.area != i) continue;
                const std::size_t at = key.pointer - (area.start & 0x1FFFFFFFu);
                EXPECT_GT(shown_characters(whole, at), 0) << "from pointer " << key.pointer;
            }
        }
    }
}

// The selected area's replacement is recognised by the port's own bytes: those
// from its text pointer to its end, and nothing of the game's around them.
TEST(PalStoragePortTexts, TheSelectionComparesThePortsBytesOnly) {
    const kesvara::PalStorageSelectionBytes selection = kesvara::pal_storage_replacement_selection();
    const std::vector<std::uint8_t> part = kesvara::pal_storage_port_replacement(kesvara::pal_storage_selected_area);
    ASSERT_EQ(part.size(), 15u);
    for (std::size_t i = 0; i < 20; ++i) {
        const std::uint32_t address = kesvara::pal_storage_selected_start + static_cast<std::uint32_t>(i);
        const bool port = address >= 0x801F235Fu && address <= 0x801F236Du;
        EXPECT_EQ(selection.compared[i] != 0, port) << std::hex << address;
        if (port) EXPECT_EQ(selection.values[i], part[address - 0x801F235Fu]) << std::hex << address;
    }
}

}  // namespace
