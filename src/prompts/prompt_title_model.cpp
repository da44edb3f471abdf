// The title model's start prompt: proof of the title screen, the twenty glyph
// quads in the frame's display list and the text line drawn in their place.
#include "kesvara/prompt_title_model.hpp"

#include <algorithm>
#include <cstring>

#include "base/sha256.hpp"
#include "guest/guest_memory.hpp"
#include "prompt_detail.hpp"

namespace kesvara {
namespace {

// Proves from guest memory that the title screen and its model are present, finds the twenty glyph
// quads in the frame's display list, and plans a text line to replace them. Planning reads memory
// and goes from cheap word checks to hashes, giving up at the first mismatch. Suppression makes
// the plan again, compares it with the given one, and only then clears the twenty list commands.
// The model digest is taken over a copy whose addresses are normalised, so it holds wherever the
// model is loaded.
constexpr std::uint32_t ram_size = 0x800000u;
// The block starts with twenty 64-byte pieces (0x500 bytes). The lists follow and end at 0x500 +
// 20 * 176 = 0x12C0, where the records begin.
constexpr std::uint32_t model_size = 0x1610u;
constexpr std::uint32_t lists_at = 0x500u;    // twenty 176-byte display lists
constexpr std::uint32_t records_at = 0x12C0u; // twenty 40-byte records
constexpr std::uint32_t list_size = 176u;
constexpr std::uint32_t quad_count = 20u;
constexpr std::uint32_t objects = 0x80145624u;  // 285 object records of 152 bytes

// The texture number each glyph list uses; lists with one number share one texture.
constexpr std::array<std::uint8_t, quad_count> texture_numbers{22, 22, 24, 24, 22, 25, 22, 25, 22, 24,
                                                               26, 27, 22, 27, 22, 25, 22, 24, 22, 27};

// The big-endian guest word at a guest address, the address masked into RAM.
// Every caller reads at a multiple of 4.
std::uint32_t guest_word(std::span<const std::uint8_t> memory, std::uint32_t address) {
    std::uint32_t value;
    // The mask makes 0x80145624 and 0x145624 name the same place. No byte swap is needed, because
    // guest words are held in host order.
    std::memcpy(&value, memory.data() + (address & 0x7FFFFFu), 4);
    return value;
}

// SHA-256 of a word-aligned guest range in the guest's byte order: whole
// pieces are swapped with a fixed count, so that the loop is vectorised.
base::Sha256Digest hash_words(std::span<const std::uint8_t> memory, std::uint32_t at, std::uint32_t size) {
    constexpr std::uint32_t piece_words = 512;
    base::Sha256 hasher;
    std::array<std::uint32_t, piece_words> piece;
    const auto swap = [&](const std::uint8_t* from, std::uint32_t words) {
        for (std::uint32_t i = 0; i < words; ++i) {
            std::uint32_t w;
            std::memcpy(&w, from + 4 * i, 4);
            piece[i] = __builtin_bswap32(w);
        }
    };
    std::uint32_t done = 0;
    for (; size - done >= 4 * piece_words; done += 4 * piece_words) {
        swap(memory.data() + at + done, piece_words);
        hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), 4 * piece_words));
    }
    // The tail is swapped in whole words, so the size must be a multiple of 4. The 0x3000 bytes of
    // the font are six full pieces and leave no tail, while the 32-byte range is all tail.
    if (done < size) {
        swap(memory.data() + at + done, (size - done) / 4);
        hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), size - done));
    }
    return hasher.finish();
}

// The presence and length tests come first, so an absent digest or one for another size fails
// without any hashing.
bool proven(std::span<const std::uint8_t> memory, std::uint32_t at, std::uint32_t size, const ProfileDigest& digest) {
    return digest.present && digest.length == size && digest.matches(hash_words(memory, at, size));
}

bool valid_object(std::uint32_t record) {
    // An address below the table wraps to a large unsigned number and fails the same upper bound.
    // The limit 0xA937 is 285 * 152 - 1, the table's last byte.
    const std::uint32_t from = record - objects;
    return from <= 0xA937u && from % 152u == 0;
}

// The label the title line can show: the game font's letters, digits and the
// space, 1 to 22 of them.
struct MappedLabel {
    std::array<char, 22> text{};
    std::size_t size = 0;
};

// Appends to out, so it must arrive empty, and a refused label may leave it partly filled. Case is
// kept, and hyphens become spaces.
bool map_label(std::string_view label, MappedLabel& out) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"+", "Plus"},          {"-", "Minus"},           {"\u00D7", "Cross"},
        {"\u25CB", "Circle"},   {"\u25A1", "Square"},     {"\u25B3", "Triangle"},
    };
    // Only a label that is a single symbol is named: "+" becomes "Plus", but "A+" is refused below
    // for its plus sign.
    for (const auto& [from, to] : names)
        if (label == from) {
            label = to;
            break;
        }
    if (label.empty() || label.size() > out.text.size()) return false;
    for (char c : label) {
        if (c == '-') c = ' ';
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')) return false;
        out.text[out.size++] = c;
    }
    return true;
}

// The title screen's fixed words, before anything is copied or hashed.
std::optional<std::uint32_t> title_list_base(std::span<const std::uint8_t> memory) {
    const std::uint32_t screen = guest_word(memory, 0xBE944);
    if (screen != 1 && screen != 2) return std::nullopt;
    if (guest_word(memory, 0xBE960) != 0x80086FD0u) return std::nullopt;
    const std::uint32_t state = guest_word(memory, 0xBE948);
    // On screen 1 the comparison is unsigned, so negative states fail as large numbers. Screen 2
    // allows a signed range from -11 to 100.
    if (screen == 1 ? state > 999 : (static_cast<std::int32_t>(state) < -11 || static_cast<std::int32_t>(state) > 100))
        return std::nullopt;
    const std::uint32_t list = guest_word(memory, 0xA4AA4);
    if (list != 0x800D0320u && list != 0x800E0380u) return std::nullopt;
    return list;
}

bool screen_record(std::span<const std::uint8_t> memory) {
    const std::uint32_t v = guest_word(memory, 0x9E02C);
    // The upper limit leaves 24 bytes in RAM, enough for the last halfword read at offset 22.
    if (v < 0x80000000u || v > 0x807FFFE8u || v % 4 != 0) return false;
    const std::uint32_t at = v & 0x7FFFFFu;
    return runtime::read_u8(memory.data(), runtime::guest_base + at + 18) == 0 &&
           runtime::read_u16(memory.data(), runtime::guest_base + at + 20) == 320 &&
           runtime::read_u16(memory.data(), runtime::guest_base + at + 22) == 240;
}

// The model block's words, its normalised copy's digest and the object tree.
bool model_proven(std::span<const std::uint8_t> memory, std::uint32_t model, const ProfileDigest& digest) {
    static constexpr std::array<std::uint32_t, 11> header{0, 0x1610, 0x228, 0x1F8, 0x12C0, 0x41700000u,
                                                          0x3DCCCCCDu, 0x1E00, 1, 0, 0x32323200u};
    for (std::uint32_t i = 0; i < header.size(); ++i) {
        // Word 9, at 0x85428, holds the model's own address and so varies with where it was
        // loaded. The 0 in the table is just a filler for it.
        const std::uint32_t expected = i == 9 ? model : header[i];
        if (guest_word(memory, 0x85404 + 4 * i) != expected) return false;
    }

    // The addresses are rewritten in a copy, so guest memory stays as the game left it.
    std::array<std::uint32_t, model_size / 4> copy;
    std::memcpy(copy.data(), memory.data() + (model & 0x7FFFFFu), model_size);
    std::array<std::uint32_t, 28> textures{};  // by texture number, 0 until met
    for (std::uint32_t i = 0; i < quad_count; ++i) {
        const std::uint32_t list = lists_at + list_size * i;
        const std::uint32_t record = records_at + 40 * i;
        if (copy[(list + 0x9C) / 4] != model + 64 * i) return false;
        // The records point to the lists in reverse: record 0 to offset 0x1210, which is list 19,
        // and record 19 to 0x500, which is list 0.
        if (copy[record / 4] != model + 0x1210 - list_size * i) return false;
        const std::uint32_t texture = copy[(list + 0x44) / 4];
        if (texture < 1 || texture > 0x7FFFFFu || texture % 8 != 0) return false;
        const std::uint8_t number = texture_numbers[i];
        // Lists with one number must agree on the address. Lists 0 and 1 both use number 22, so
        // the second must repeat the first. Zero can mark an unmet number because a texture
        // address of 0 was refused above.
        if (textures[number] == 0) textures[number] = texture;
        else if (textures[number] != texture) return false;
        // Load-dependent addresses give way to fixed values, such as 0xC0000016 for texture 22, so
        // the digest does not depend on where the model or its textures lie. This must come after
        // the checks, which need the real addresses.
        copy[(list + 0x44) / 4] = 0xC0000000u + number;
        copy[(list + 0x9C) / 4] = 64 * i;
        copy[record / 4] = 0x1210 - list_size * i;
    }
    for (std::uint32_t& w : copy) w = __builtin_bswap32(w);
    if (!digest.present || digest.length != model_size ||
        !digest.matches(base::sha256(std::span(reinterpret_cast<const std::uint8_t*>(copy.data()), model_size))))
        return false;

    const std::uint32_t root = guest_word(memory, 0xBE958);
    if (!valid_object(root) || guest_word(memory, root + 0x24) != 0 || guest_word(memory, root + 0x44) != 0 ||
        guest_word(memory, root + 0x80) != 0x800A7490u)
        return false;
    // Walks the root's children, first at 0x48 and then by the link at 0x4C. Each must name a
    // different glyph list, so after twenty steps every list has been met once. The fixed count
    // also ends the walk if the links form a loop.
    std::uint32_t seen = 0;
    std::uint32_t child = guest_word(memory, root + 0x48);
    for (std::uint32_t n = 0; n < quad_count; ++n) {
        if (!valid_object(child) || guest_word(memory, child + 0x44) != root) return false;
        const std::uint32_t from = guest_word(memory, child + 0x24) - model - lists_at;
        if (from >= quad_count * list_size || from % list_size != 0) return false;
        const std::uint32_t bit = 1u << (from / list_size);
        if (seen & bit) return false;
        seen |= bit;
        child = guest_word(memory, child + 0x4C);
    }
    return child == 0;
}

}  // namespace

namespace prompt_detail {

std::optional<TitlePromptPlan> plan_pal_title_prompt(std::span<const std::uint8_t> memory, std::uint32_t start,
                                                     std::uint32_t end, std::string_view label,
                                                     const TitlePromptDigests& digests) {
    if (!title_state_word(memory)) return std::nullopt;
    const std::optional<std::uint32_t> list = title_list_base(memory);
    if (!list) return std::nullopt;
    if (start % 8 != 0 || end % 8 != 0 || start < *list + 8 || start >= end) return std::nullopt;
    const std::uint32_t limit = guest_word(memory, 0x9E0C8);
    // The limit must reach the end of the range and lie no further than 0x10008 bytes past the
    // list base, which keeps the scanned range inside that list.
    if (limit > *list + 0x10008u || limit < end) return std::nullopt;
    if (!screen_record(memory)) return std::nullopt;
    MappedLabel mapped;
    if (!map_label(label, mapped)) return std::nullopt;
    if (guest_word(memory, 0xBEA1C) != 0x80087460u || !proven(memory, 0x87460, 32, digests.words)) return std::nullopt;
    const std::uint32_t model = guest_word(memory, 0x85428);
    // The highest model address, 0x807FE9F0, leaves exactly 0x1610 bytes in RAM, so model_proven
    // can copy the block without passing the end.
    if (model < 0x80000000u || model > 0x807FE9F0u || model % 8 != 0) return std::nullopt;
    if (!model_proven(memory, model, digests.model)) return std::nullopt;
    if (!proven(memory, 0x352800, 0x3000, digests.font)) return std::nullopt;

    std::array<std::uint32_t, quad_count> quads{};
    std::uint32_t found = 0;
    std::uint32_t seen = 0;
    for (std::uint32_t at = start; at < end; at += 8) {
        if (guest_word(memory, at) != 0xDE000000u) continue;
        const std::uint32_t from = guest_word(memory, at + 4) - model - lists_at;
        if (from >= quad_count * list_size) continue;  // another model's list
        // A target inside the glyph lists must be the start of one, and there must be room before
        // it for the matrix command. The count test also keeps the write to quads within its
        // twenty slots.
        if (from % list_size != 0 || found == quad_count || at < start + 8) return std::nullopt;
        const std::uint32_t matrix = guest_word(memory, at - 4);
        // The command just before must load a matrix, and its address must leave 64 bytes in RAM.
        // A glyph drawn in any other way ends the plan.
        if (guest_word(memory, at - 8) != 0xDA380003u || matrix < 0x80000000u || matrix > 0x807FFFC0u || matrix % 8 != 0)
            return std::nullopt;
        const std::uint32_t bit = 1u << (from / list_size);
        if (seen & bit) return std::nullopt;
        seen |= bit;
        quads[found++] = at;
    }
    if (found != quad_count) return std::nullopt;

    TitlePromptPlan plan;
    plan.text.reserve(6 + mapped.size);
    plan.text.append("PRESS ").append(mapped.text.data(), mapped.size);
    // Centres the line on a 320-pixel screen at 6 pixels a character: "PRESS Enter" has 11, so x
    // is (320 - 66) / 2 = 127. The longest line, 28 characters, gives 76.
    plan.x = static_cast<std::int16_t>((320 - 6 * static_cast<std::int32_t>(plan.text.size())) >> 1);
    plan.y = 164;
    plan.size = 12;
    plan.style = 0;
    // Keeps the label as given, not the mapped text, because suppression maps it again when it
    // repeats the plan.
    plan.label = label;
    plan.start = start;
    plan.end = end;
    plan.list_base = *list;
    plan.model = model;
    plan.quads = quads;
    return plan;
}

bool suppress_pal_title_prompt(std::span<std::uint8_t> memory, const TitlePromptPlan& plan,
                               const TitlePromptDigests& digests) {
    // Memory may have changed since the plan was made, so everything is proven again before a
    // write. A second call on the same list returns false, because the cleared commands are no
    // longer found.
    const std::optional<TitlePromptPlan> again = plan_pal_title_prompt(memory, plan.start, plan.end, plan.label, digests);
    if (!again || again->list_base != plan.list_base || again->model != plan.model || again->quads != plan.quads)
        return false;
    // Clears the whole 8-byte command that calls each glyph list. The matrix commands before them
    // stay, and nothing in the list moves.
    for (std::uint32_t at : plan.quads) std::memset(memory.data() + (at & 0x7FFFFFu), 0, 8);
    return true;
}

}  // namespace prompt_detail

namespace prompt_detail {

std::optional<TitlePromptPlan> plan_compiled_title_prompt(std::span<const std::uint8_t> memory, std::uint32_t start,
                                                          std::uint32_t end, std::string_view label) {
    return plan_pal_title_prompt(memory, start, end, label, pal_title_prompt_digests());
}

}  // namespace prompt_detail

// Uses the same digests as plan_compiled_title_prompt, so a plan from there can be confirmed here.
bool suppress_pal_title_prompt(std::span<std::uint8_t> memory, const TitlePromptPlan& plan) {
    return prompt_detail::suppress_pal_title_prompt(memory, plan, prompt_detail::pal_title_prompt_digests());
}

}  // namespace kesvara
