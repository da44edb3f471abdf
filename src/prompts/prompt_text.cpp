// The title screen's start text.
#include "kesvara/prompt_text.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "guest/guest_memory.hpp"

namespace kesvara {
namespace {

// Swaps the twelve bytes of the title screen's start text in guest memory for a line built from
// the caller's label, and puts the game's own text back when that label cannot be shown. One guard
// is installed by configuration, and until then prepare calls return false. Each call checks its
// arguments, recognises the bytes in place as the game's or its own, and only then writes. The
// guard and the text it remembers are shared state, reached under one mutex.
std::unique_ptr<prompt_detail::TitleTextGuard> title_guard;
std::mutex title_mutex;

// The label as the game's title font can show it, or nothing; at most 11
// characters, without a leading or trailing space.
struct MappedLabel {
    std::array<char, 11> text{};
    std::size_t size = 0;
};

std::optional<MappedLabel> map_label(std::string_view label) {
    if (label == "+") label = "PLUS";
    else if (label == "-") label = "MINUS";
    if (label.empty() || label.size() > 11) return std::nullopt;
    MappedLabel out;
    for (char c : label) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c == '-') c = ' ';
        else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) return std::nullopt;
        out.text[out.size++] = c;
    }
    // Both indexes are valid because an empty label was refused above and each accepted character
    // added one, so size is at least 1. A label such as "-A" is refused here, since its hyphen has
    // become a leading space.
    if (out.text[0] == ' ' || out.text[out.size - 1] == ' ') return std::nullopt;
    return out;
}

// Twelve text bytes as the host holds the three guest words they fill.
std::array<std::uint32_t, 3> host_words(const std::array<char, 12>& text) {
    std::array<std::uint32_t, 3> out;
    std::memcpy(out.data(), text.data(), 12);
    // On a little-endian host the bytes "PRES" become the word 0x50524553, so one comparison of
    // three words can stand in for twelve guest byte reads.
    for (std::uint32_t& w : out) w = __builtin_bswap32(w);
    return out;
}

}  // namespace

namespace prompt_detail {

TitleTextGuard::TitleTextGuard(const TitlePromptLayout& layout_in) : layout(layout_in) {
    // The highest offset, 0x7FFFF4, leaves exactly twelve bytes before 0x800000. The game's text
    // must start with a character and end in a zero byte.
    if (layout.offset > 0x7FFFF4u || layout.game_text[0] == 0 || layout.game_text[11] != 0)
        throw std::invalid_argument("Invalid title prompt layout");
    game_words = host_words(layout.game_text);
}

bool TitleTextGuard::prepare(std::uint8_t* base, std::uint64_t first_argument, std::uint64_t text_address,
                             std::string_view label) {
    const std::uint64_t address = runtime::guest_base + std::uint64_t{layout.offset};
    // The text address may come as a plain 32-bit guest address or in its sign-extended form with
    // the upper 32 bits set; both name the same place.
    if (base == nullptr || first_argument != layout.expected_argument ||
        (text_address != address && text_address != (0xFFFFFFFF00000000ull | address)))
        return false;
    // Text written into another memory block proves nothing about this one, so the guard forgets
    // its replacement when the base changes.
    if (base != memory) {
        memory = base;
        replaced = false;
    }
    std::array<char, 12> found;
    if (layout.offset % 4 == 0) {  // three whole guest words, compared as the host holds them
        std::array<std::uint32_t, 3> held;
        std::memcpy(held.data(), base + layout.offset, 12);
        const bool game = held == game_words;
        const bool ours = replaced && held == written_words;
        // Neither the game's text nor ours is there, so the bytes belong to something else. They
        // are left alone and the earlier replacement is forgotten.
        if (!game && !ours) {
            replaced = false;
            return false;
        }
        if (ours && label.size() == label_size && std::memcmp(label.data(), label_of_written.data(), label_size) == 0)
            return true;  // our text for this label is in place
        found = game ? layout.game_text : written;
    } else {
        for (std::uint32_t i = 0; i < 12; ++i)
            found[i] = static_cast<char>(runtime::read_u8(base, runtime::guest_base + layout.offset + i));
        if (found != layout.game_text && !(replaced && found == written)) {
            replaced = false;
            return false;
        }
        if (replaced && found == written && label.size() == label_size &&
            std::memcmp(label.data(), label_of_written.data(), label_size) == 0)
            return true;
    }

    std::array<char, 12> text{};
    const std::optional<MappedLabel> mapped = map_label(label);
    if (mapped) {
        std::size_t at = 0;
        // "PRESS " takes six bytes, so a label of up to five fits with the closing zero: "Enter"
        // gives "PRESS ENTER", 11 characters. A longer one such as "Backspace" stands alone as
        // "BACKSPACE".
        if (mapped->size <= 5)
            for (char c : std::string_view("PRESS ")) text[at++] = c;
        std::memcpy(text.data() + at, mapped->text.data(), mapped->size);
    } else {
        text = layout.game_text;
    }
    // The byte writes are skipped when the wanted text is already in place, for instance when the
    // label is unusable and the game's own text was found.
    if (text != found)
        for (std::uint32_t i = 0; i < 12; ++i)
            runtime::write_u8(base, runtime::guest_base + layout.offset + i, static_cast<std::uint8_t>(text[i]));
    written = text;
    written_words = host_words(text);
    replaced = mapped.has_value();
    label_size = replaced ? label.size() : 0;  // a usable label has at most 11 bytes
    if (replaced) std::memcpy(label_of_written.data(), label.data(), label_size);
    return replaced;
}

}  // namespace prompt_detail

void configure_title_prompt(const TitlePromptLayout& layout) {
    // The guard is built before the lock is taken, so an invalid layout throws without touching
    // the installed one.
    auto guard = std::make_unique<prompt_detail::TitleTextGuard>(layout);
    std::lock_guard lock(title_mutex);
    if (title_guard) throw std::logic_error("Title prompt is already configured");
    title_guard = std::move(guard);
}

bool prepare_title_prompt(std::uint8_t* memory, std::uint64_t first_argument, std::uint64_t text_address,
                          std::string_view label) {
    std::lock_guard lock(title_mutex);
    return title_guard && title_guard->prepare(memory, first_argument, text_address, label);
}

}  // namespace kesvara
