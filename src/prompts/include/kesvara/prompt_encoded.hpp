// Menu messages stored in the game's one-byte text code whose button word is
// rewritten to name the player's control. A message is proven by its digest
// before it is touched; a rewrite that cannot be completed gives the game its
// bytes back.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesvara {

// One replacement inside a message.
struct EncodedPromptEdit {
    std::uint32_t offset = 0;  // from the message's first byte
    std::uint32_t length = 0;  // room for the new words
    std::uint32_t slot = 0;    // label 0 (A), 1 (B) or 2 (Start)
    std::string prefix;
    std::string suffix;
};

struct EncodedPromptMessage {
    std::uint32_t offset = 0;  // RDRAM offset
    std::uint32_t length = 0;  // end marker included
    std::string sha256;        // 64 lower-case hexadecimal characters
    std::vector<EncodedPromptEdit> edits;
};

struct EncodedPromptLayout {
    std::vector<EncodedPromptMessage> messages;
};

struct EncodedPromptState {
    std::vector<std::uint8_t> game_bytes;
    std::vector<std::uint8_t> written;
    bool active = false;
};

class EncodedPromptGuard {
public:
    // Takes the layout's messages and validates them; throws
    // std::invalid_argument naming the first fault.
    explicit EncodedPromptGuard(EncodedPromptLayout layout);

    // Rewrites the message the text record (the text routine's a0) draws with
    // the labels; true when the message now holds them.
    bool prepare(std::span<std::uint8_t> memory, std::uint64_t record, const std::array<std::string_view, 3>& labels);

private:
    // Proves, rebuilds and writes the message at `index` of the layout.
    bool rewrite(std::uint8_t* memory, std::size_t index, const std::array<std::string_view, 3>& labels);

    std::vector<EncodedPromptMessage> messages;
    std::vector<EncodedPromptState> states;
    std::uint8_t* memory = nullptr;
    std::vector<std::array<std::uint8_t, 32>> digests;  // the messages' digests, decoded once
    std::vector<std::uint32_t> offsets;                  // the messages' offsets, searched on every draw
    std::vector<std::array<std::string, 3>> written_labels;  // the labels each message's `written` was built from
    std::vector<std::vector<std::uint8_t>> written_host;      // each `written` as the host holds its guest words
};

// The seven messages of the supported PAL English release that have a digest
// in the game profile.
EncodedPromptLayout pal_en_encoded_prompt_layout();

// Installs the one guard built from a copy of the layout. Throws
// std::invalid_argument for a bad layout and std::logic_error when a guard is
// already installed (it stays).
void configure_encoded_menu_prompts(const EncodedPromptLayout& layout);

// The installed guard's answer for one text draw; false without one.
bool prepare_encoded_menu_prompt(std::span<std::uint8_t> memory, std::uint64_t record,
                                 const std::array<std::string_view, 3>& labels);

}  // namespace kesvara
