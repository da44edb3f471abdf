// The projected-shadow blocks as guest data: their command lists, their
// recognition, and the proofs of the game's shadow lists and ball records
// that the builder, the tracker and the bridge share.
#include <array>
#include <cmath>
#include <optional>

#include "kesvara/pal_profile_values.hpp"
#include "kesvara/pal_projected_shadow.hpp"
#include "pal_shadow_blocks.hpp"

namespace kesvara {
namespace {

using namespace shadow_guest;

// Decides whether a record's shadow list is one of the projected blocks, and hands back where its
// vertices and commands lie. recognise asks proven_ball whether the record is the ball, derives
// the slot from the list address, compares the block header with the live links, and last compares
// the commands with a fresh build from commands. A mismatch in those later checks yields no
// result, and guest memory is only read. The word tables are the expected contents of the ball and
// near shadow lists.
constexpr std::array<std::uint32_t, 32> ball_shadow_words{
    0xDE000000u, 0x80086448u, 0xE3001201u, 0x00002000u, 0xFCFFFFFFu, 0xFFFDF2F9u, 0xFA000000u, 0x00000000u,
    0xE3001001u, 0x00000000u, 0xD7000002u, 0x80008000u, 0xFD900000u, 0x8021AF80u, 0xF5900000u, 0x07094250u,
    0xE6000000u, 0x00000000u, 0xF3000000u, 0x070FF400u, 0xE7000000u, 0x00000000u, 0xF5800400u, 0x00094250u,
    0xF2000000u, 0x0007C07Cu, 0x01004008u, 0x802B2478u, 0x06000204u, 0x00000406u, 0xDF000000u, 0x00000000u};

constexpr std::array<std::uint32_t, 48> near_shadow_words{
    0xE200001Cu, 0x005049F8u, 0xD7000000u, 0xFFFFFFFFu, 0xE2001D00u, 0x00000004u, 0xEE000000u, 0x7FFF7FFFu,
    0xDA380003u, 0x801A3F00u, 0xD9FFFBFFu, 0x00000000u, 0x0101C038u, 0x05000000u,
    0x06000204u, 0x00040602u, 0x06080A0Cu, 0x000C0E0Au, 0x06101214u, 0x00141612u, 0x06181A1Cu, 0x001C1E1Au,
    0x06202224u, 0x00242622u, 0x06282A2Cu, 0x002C2E2Au, 0x06303234u, 0x00343632u,
    0x06040608u, 0x00080A06u, 0x06141618u, 0x00181A16u, 0x062C2E30u, 0x0030322Eu,
    0x0100C018u, 0x050001C0u,
    0x06000204u, 0x00040602u, 0x06080A0Cu, 0x000C0E0Au, 0x06101214u, 0x00141612u,
    0x06040608u, 0x00080A06u,
    0xE2001D00u, 0x00000000u, 0xDF000000u, 0x00000000u};

}  // namespace

namespace shadow_guest {

bool words_at(const Ram& ram, std::uint32_t address, std::span<const std::uint32_t> words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        if (ram.word(address + 4 * static_cast<std::uint32_t>(i)) != words[i]) return false;
    return true;
}

// The ball proofs: the record is the game's ball, with its routine,
// lists and shadow child as the game links them. The child on success.
std::optional<std::uint32_t> proven_ball(const Ram& ram, std::uint32_t ball,
                                         const projected_shadow_detail::BallPrologue& prologue) {
    // Without a prologue to compare, no record counts as the ball, and recognise goes on to test
    // it as a near shadow.
    if (!prologue) return std::nullopt;
    // Bit 0x80 of the list pointer is ignored, so 0x802B2538 and 0x802B25B8 both pass.
    if (ball != ram.word(ball_record_pointer) || ram.word(ball + at_routine) != ball_routine ||
        (ram.word(ball + at_list) & ~0x80u) != ball_list || !both_flag_bits(ram, ball))
        return std::nullopt;
    if (!words_at(ram, ball_routine, *prologue) || !words_at(ram, ball_shadow_list, ball_shadow_words))
        return std::nullopt;
    const std::uint32_t child = ram.word(ball_child_pointer);
    const std::uint32_t first = ram.word(ball + at_first_child);
    // The ball must have exactly two children: the first links on to the shadow child, that child
    // links back, and its zero at_link_a ends the chain.
    if (!pool2(child) || !pool2(first) || child == first) return std::nullopt;
    if (ram.word(first + at_parent) != ball || ram.word(first + at_link_a) != child) return std::nullopt;
    if (ram.word(child + at_parent) != ball || ram.word(child + at_link_b) != first) return std::nullopt;
    if (ram.word(child + at_link_a) != 0 || ram.word(child + at_first_child) != 0) return std::nullopt;
    if (!both_flag_bits(ram, child)) return std::nullopt;
    return child;
}

}  // namespace shadow_guest

namespace projected_shadow_detail {

std::array<std::uint32_t, command_words> commands(std::uint32_t base, std::uint32_t primitive_colour, bool ball) {
    // A ball list fills 36 words; the rest stay zero, and recognise compares them too.
    std::array<std::uint32_t, command_words> words{};
    std::size_t n = 0;
    // Pairs are written without a bound check, so command_words must cover the longer, non-ball
    // list: 44 commands, or 88 words.
    const auto put = [&](std::uint32_t w0, std::uint32_t w1) {
        words[n++] = w0;
        words[n++] = w1;
    };
    put(0xE200001Cu, 0x005049F8u);
    put(0xD7000000u, 0xFFFFFFFFu);
    put(0xE2001D00u, 0x00000000u);
    put(0xE7000000u, 0x00000000u);
    put(0xFCFFFFFFu, 0xFFFDF6FBu);
    put(0xFA000000u, primitive_colour);
    put(0xDA380003u, 0x801A3F00u);
    put(0xD9FFFBFFu, 0x00000000u);
    if (ball) {
        put(0x01010020u, base + block_vertices);
        // Seven commands of two triangles fan 16 vertices from vertex 0, with indices doubled: i =
        // 1 gives 0x06000204 and 0x00000406, triangles 0-1-2 and 0-2-3.
        for (std::uint32_t i = 1; i <= 13; i += 2)
            put(0x06000000u | ((i * 2) << 8) | ((i + 1) * 2), ((i + 1) * 2) << 8 | ((i + 2) * 2));
    } else {
        // Three octagons per 24-vertex load, each a fan from its first point.
        const auto octagons = [&](std::uint32_t count) {
            // An octagon takes three commands, six triangles. For k = 8 and i = 1 the words are
            // 0x06101214 and 0x00101416, a fan from vertex 8.
            for (std::uint32_t k = 0; k < count; k += 8)
                for (std::uint32_t i = 1; i <= 5; i += 2)
                    put(0x06000000u | ((2 * k) << 16) | ((2 * (k + i)) << 8) | (2 * (k + i + 1)),
                        ((2 * k) << 16) | ((2 * (k + i + 1)) << 8) | (2 * (k + i + 2)));
        };
        // A vertex takes 16 bytes, so 24 of them span 0x180, and the four loads cover 24 + 24 + 24
        // + 8 = 80 vertices. Indices start again at 0 after a load.
        put(0x01018030u, base + block_vertices);
        octagons(24);
        put(0x01018030u, base + block_vertices + 0x180);
        octagons(24);
        put(0x01018030u, base + block_vertices + 0x300);
        octagons(24);
        put(0x01008010u, base + block_vertices + 0x480);
        octagons(8);
    }
    put(0xE2001D00u, 0x00000000u);
    put(0xDF000000u, 0x00000000u);
    return words;
}

BallPrologue profile_ball_prologue() {
    if (!pal_profile::pal_ball_prologue_code.present) return std::nullopt;
    return pal_profile::pal_ball_prologue_code.words;
}

std::optional<ProjectedShadowBlock> recognise(std::span<const std::uint8_t> memory, std::uint32_t record,
                                              std::uint32_t index, const BallPrologue& prologue) {
    if (memory.size() != memory_size || index > 1 || !pool1(record)) return std::nullopt;
    const Ram ram(memory);
    const auto child = proven_ball(ram, record, prologue);
    const bool ball = child.has_value();
    // The ball's block hangs on its shadow child, a near shadow's on the record itself.
    const std::uint32_t shadow = ball ? *child : record;
    const std::uint32_t list = ram.word(shadow + at_list);
    const std::uint32_t area = area_base + index * area_size;
    // 0xD000 is 26 slots of 0x800 bytes, and the lower bound keeps the slot subtraction from
    // wrapping. With index 1, list 0x807F0D80 gives slot 1 and vertices at 0x807F0840.
    if (list < area + block_commands || list >= area + 0xD000u || list % block_size != block_commands)
        return std::nullopt;
    const std::uint32_t slot = (list - block_commands - area) / block_size;
    const std::uint32_t vertices = list - block_commands + block_vertices;
    std::uint32_t partner = record;
    if (ball) {
        if (slot != ball_slot) return std::nullopt;
    } else {
        if (slot >= near_slot_count) return std::nullopt;
        partner = ram.word(record + at_link_b);
        // The slot taken from the list address must point to the partner and the partner back to
        // it, so a block left from another pairing is refused.
        if (!pool1(partner) || ram.word(near_slot_address(slot)) != partner ||
            ram.word(partner + at_near_slot) != near_slot_address(slot))
            return std::nullopt;
        if (ram.word(record + at_shadow_vertices) != vertices) return std::nullopt;
    }
    const std::uint32_t base = list - block_commands;
    const std::uint32_t colour = ram.word(base + 0x1C);
    // The header must repeat what was derived above. The ball is its own partner, with 16 vertices
    // and 0x90 command bytes (36 words); a near shadow has 80 and 0x160 (88 words). The colour may
    // be 0x40 or 0x60.
    if (ram.word(base) != block_magic || ram.word(base + 0x04) != record || ram.word(base + 0x08) != partner ||
        ram.word(base + 0x0C) != index || ram.word(base + 0x10) != (ball ? 16u : 80u) ||
        ram.word(base + 0x14) != list || ram.word(base + 0x18) != (ball ? 0x90u : 0x160u) ||
        (colour & ~0x20u) != 0x40u)
        return std::nullopt;
    if (!words_at(ram, list, commands(base, colour, ball))) return std::nullopt;
    return ProjectedShadowBlock{vertices, list, ball};
}

}  // namespace projected_shadow_detail

bool verified_pal_near_shadow_list(std::span<const std::uint8_t> memory) {
    // Ram does no size check, so the size test has to come first.
    return memory.size() == memory_size && words_at(Ram(memory), near_list, near_shadow_words);
}

std::optional<ProjectedShadowBlock> pal_projected_shadow(std::span<const std::uint8_t> memory, std::uint32_t record,
                                                         std::uint32_t frame_index) {
    // The profile is read once, on the first call, and later calls reuse that prologue.
    static const auto prologue = projected_shadow_detail::profile_ball_prologue();
    return projected_shadow_detail::recognise(memory, record, frame_index, prologue);
}

}  // namespace kesvara
