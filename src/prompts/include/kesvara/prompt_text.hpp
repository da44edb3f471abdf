// The title screen's start text ("PRESS START"), rewritten in guest memory
// just before the game registers it so that it names the control the player
// has to press; the game's own text goes back whenever a label cannot be shown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kesvara {

// Where one release keeps the start text and how the routine registering it
// is called.
struct TitlePromptLayout {
    std::uint32_t offset = 0;              // RDRAM offset of the text's first byte
    std::uint64_t expected_argument = 0;   // the routine's first argument (a0)
    std::array<char, 12> game_text{};      // the game's text, NUL-padded
};

namespace prompt_detail {

// Recognises the game's text, or the text it wrote last, and replaces it with
// the label's text or with the game's own text.
class TitleTextGuard {
public:
    // Throws std::invalid_argument "Invalid title prompt layout" when the 12
    // bytes pass the end of RAM, the text is empty or its twelfth byte is set.
    explicit TitleTextGuard(const TitlePromptLayout& layout);

    // True when the label's text is now in guest memory.
    bool prepare(std::uint8_t* memory, std::uint64_t first_argument, std::uint64_t text_address,
                 std::string_view label);

private:
    TitlePromptLayout layout;
    std::uint8_t* memory = nullptr;
    std::array<char, 12> written{};
    bool replaced = false;
    // The label `written` was made from while `replaced` is set.
    std::array<char, 11> label_of_written{};
    std::size_t label_size = 0;
    // The game's text and `written` as the host holds their three guest words
    // (used when the text starts a guest word).
    std::array<std::uint32_t, 3> game_words{};
    std::array<std::uint32_t, 3> written_words{};
};

}  // namespace prompt_detail

// Installs the one title text guard. Throws std::invalid_argument for a bad
// layout and std::logic_error when a guard is already installed (it stays).
void configure_title_prompt(const TitlePromptLayout& layout);

// The installed guard's answer for one call of the routine; false without one.
bool prepare_title_prompt(std::uint8_t* memory, std::uint64_t first_argument, std::uint64_t text_address,
                          std::string_view label);

}  // namespace kesvara
