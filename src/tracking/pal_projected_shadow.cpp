// The projected shadows: every proof and every vertex is computed before the
// first write, so a refusal leaves guest memory exactly as it was.
#include "kesvara/pal_projected_shadow.hpp"

#include <array>
#include <cmath>
#include <optional>

#include "pal_shadow_blocks.hpp"

namespace kesvara {
namespace {

using namespace shadow_guest;

// The lists of the game's soft player shadows: a shared head, the vertex
// load and quads, a shared tail.
constexpr std::array<std::uint32_t, 18> soft_head{
    0xE200001Cu, 0x00504A50u, 0xD9FFFFFFu, 0x00200005u, 0xD9FEFBFFu, 0x00000000u, 0xE3001A01u, 0x00000020u,
    0xFCFFFFFFu, 0xFFFDF8FCu, 0xFA000000u, 0x000000FFu, 0xD7000000u, 0xFFFFFFFFu, 0xDA380003u, 0x801A3F00u,
    0xD9FFFBFFu, 0x00000000u};
// Two words make one quad, with corner indices doubled: the first pair is triangles 0, 1, 2 and 3,
// 1, 2. The 8-vertex list uses only the first two quads.
constexpr std::array<std::uint32_t, 8> soft_quads{0x06000204u, 0x00060204u, 0x06080A0Cu, 0x000E0A0Cu,
                                                  0x06101214u, 0x00161214u, 0x06181A1Cu, 0x001E1A1Cu};
constexpr std::array<std::uint32_t, 4> soft_tail{0xE3001A01u, 0x00000030u, 0xDF000000u, 0x00000000u};

// Compares the list piece by piece: 18 head words, the vertex load, two words for each quad, four
// tail words. A list other than `soft_list_16` is taken as the 8-vertex one, so the caller must
// pass one of those two.
bool soft_list_intact(const Ram& ram, std::uint32_t list) {
    const std::uint32_t quads = list == soft_list_16 ? 4 : 2;
    std::uint32_t at = list;
    if (!words_at(ram, at, soft_head)) return false;
    at += 4 * soft_head.size();
    if (ram.word(at) != (list == soft_list_16 ? 0x01010020u : 0x01008010u) || ram.word(at + 4) != 0x05000000u)
        return false;
    at += 8;
    if (!words_at(ram, at, std::span(soft_quads).first(2 * quads))) return false;
    return words_at(ram, at + 8 * quads, soft_tail);
}

bool finite(float v) { return std::isfinite(v); }

// A ground point in tenths of a world unit. It has no y because `write_block` stores the same
// height for each vertex.
struct Vertex {
    std::int16_t x;
    std::int16_t z;
};

// Slightly below the 16-bit maximum of 32767, so rounding cannot push an accepted value out of
// range.
constexpr float coordinate_limit = 32760.0f;

// lroundf for |v| <= 32760, without the library call: halves away from zero.
// Truncation and the fraction are exact in single precision at this size.
std::int16_t rounded(float v) {
    // The cast truncates toward zero, so the fraction keeps the sign of `v`: -2.5 gives -2 and
    // -0.5, then -3.
    int whole = static_cast<int>(v);
    const float fraction = v - static_cast<float>(whole);
    if (fraction >= 0.5f) ++whole;
    else if (fraction <= -0.5f) --whole;
    return static_cast<std::int16_t>(whole);
}

// A computed point as a vertex, or nothing when it lies outside the range.
std::optional<Vertex> vertex(float x, float z) {
    // Written as a negated "inside" test so that NaN, for which each comparison is false, is
    // refused too. It also keeps the integer cast in `rounded` within range.
    if (!(x >= -coordinate_limit && x <= coordinate_limit && z >= -coordinate_limit && z <= coordinate_limit))
        return std::nullopt;
    return Vertex{rounded(x), rounded(z)};
}

// The cosines and sines of the outlines' fixed angles, computed once in
// single precision exactly as each point would compute them.
struct Turn {
    float c;
    float s;
};
const std::array<Turn, 16>& ellipse_angles() {
    static const std::array<Turn, 16> turns = [] {
        std::array<Turn, 16> t{};
        for (int i = 0; i < 16; ++i) {
            // Steps of pi / 8, or 22.5 degrees: 16 points go round once without repeating the
            // first.
            const float theta = static_cast<float>(i) * 0.3926991f;
            t[i] = {std::cos(theta), std::sin(theta)};
        }
        return t;
    }();
    return turns;
}
// Around a segment's end at (60 j - 90) degrees for j = 0..3, around its
// start at (60 (j - 4) + 90) degrees for j = 4..7.
const std::array<Turn, 8>& outline_angles() {
    static const std::array<Turn, 8> turns = [] {
        std::array<Turn, 8> t{};
        for (int j = 0; j < 8; ++j) {
            // Gives -90, -30, 30, 90 and then 90, 150, 210, 270: two half circles that together
            // run once round a segment.
            const float degrees = j < 4 ? static_cast<float>(60 * j - 90) : static_cast<float>(60 * (j - 4) + 90);
            const float theta = degrees * 0.017453292f;
            t[j] = {std::cos(theta), std::sin(theta)};
        }
        return t;
    }();
    return turns;
}

// What `write_block` needs for one shadow. `vertices` only refers to the caller's array, which
// must live until the call returns.
struct Block {
    std::uint32_t owner;
    std::uint32_t partner;
    std::uint32_t frame_index;
    std::uint32_t slot;
    std::uint32_t colour;
    bool ball;
    std::span<const Vertex> vertices;
};

// Writes a whole block; returns the address of its command list.
std::uint32_t write_block(WritableRam& out, const Block& block) {
    const std::uint32_t base = block_base(block.frame_index, block.slot);
    const auto count = static_cast<std::uint32_t>(block.vertices.size());
    out.word(base + 0x00, block_magic);
    out.word(base + 0x04, block.owner);
    out.word(base + 0x08, block.partner);
    out.word(base + 0x0C, block.frame_index);
    out.word(base + 0x10, count);
    out.word(base + 0x14, base + block_commands);
    out.word(base + 0x18, block.ball ? 0x90u : 0x160u);
    out.word(base + 0x1C, block.colour);
    for (std::uint32_t i = 0; i < count; ++i) {
        // As whole words: x and y = 1, z and the flag 0, s and t 0, and the
        // colour 255, 255, 255, 255.
        const std::uint32_t v = base + block_vertices + 16 * i;
        // The cast to 16 bits without sign comes before the widening, so a negative x fills only
        // the upper half: -2 becomes 0xFFFE0001.
        out.word(v + 0, std::uint32_t{static_cast<std::uint16_t>(block.vertices[i].x)} << 16 | 1u);
        out.word(v + 4, std::uint32_t{static_cast<std::uint16_t>(block.vertices[i].z)} << 16);
        out.word(v + 8, 0);
        out.word(v + 12, 0xFFFFFFFFu);
    }
    const auto words = projected_shadow_detail::commands(base, block.colour, block.ball);
    for (std::uint32_t i = 0; i < words.size(); ++i) out.word(base + block_commands + 4 * i, words[i]);
    return base + block_commands;
}

// Projects the ball along the light onto the ground as an ellipse of 16 points, and points the
// ball's child record at the new list. The steps up to the `WritableRam` only read and compute.
bool project_ball(std::span<std::uint8_t> memory, std::uint32_t ball,
                  const projected_shadow_detail::BallPrologue& prologue) {
    const Ram ram(memory);
    const auto child = proven_ball(ram, ball, prologue);
    if (!child) return false;
    const std::uint32_t index = ram.word(frame_index_word);
    const std::uint32_t style = ram.word(shadow_style_word);
    // The child must still use the game's own list, so a ball already switched to a block is
    // refused until that list is put back.
    if (index > 1 || style > 2 || ram.word(*child + at_list) != ball_shadow_list) return false;

    const float x = ram.f32(ball);
    const float y = ram.f32(ball + 0x04);
    const float z = ram.f32(ball + 0x08);
    // This must precede the limits below: NaN would pass them, since a comparison with it is
    // false.
    if (!finite(x) || !finite(y) || !finite(z)) return false;
    // With slopes of at most 2, these limits keep the centre within (2500 + 2 * 300) * 10 = 31000
    // tenths, inside `coordinate_limit`.
    if (std::fabs(x) > 2500.0f || std::fabs(z) > 2500.0f || y < 0.0f || y > 300.0f) return false;

    // Ground shift in x and z for each unit of height. Style 2 uses a steeper light whose z part
    // points toward z = 0; z = 0 itself takes +2.
    float a = -0.5f;
    float b = 0.5f;
    if (style == 2) {
        a = 2.0f;
        b = z > 0.0f ? -2.0f : 2.0f;
    }
    // Never zero, as `a` and `b` are non-zero constants, so the divisions are defined.
    const float length = std::hypot(a, b);
    const float ua = a / length;
    const float ub = b / length;
    // The ellipse is 14 tenths wide to each side of the light's direction and longer along it:
    // style 2 has length squared 8, so 14 * sqrt(9) = 42.
    const float major = 14.0f * std::sqrt(length * length + 1.0f);
    // From world units to tenths: x = 100, y = 20 and a = -0.5 give 900.
    const float cx = (x + a * y) * 10.0f;
    const float cz = (z + b * y) * 10.0f;

    std::array<Vertex, 16> vertices{};
    for (int i = 0; i < 16; ++i) {
        const float c = ellipse_angles()[i].c;
        const float s = ellipse_angles()[i].s;
        // Turns the point (major * c, 14 * s) so that its long axis follows the unit vector (ua,
        // ub), then moves it to the centre.
        const float px = ua * (major * c) + cx - ub * (14.0f * s);
        const float pz = ub * (major * c) + cz + ua * (14.0f * s);
        const auto v = vertex(px, pz);
        if (!v) return false;
        vertices[i] = *v;
    }

    WritableRam out(memory);
    const std::uint32_t list =
        write_block(out, {ball, ball, index, ball_slot, style == 0 ? 0x60u : 0x40u, true, vertices});
    // Last, so that the child names the block only once it is complete.
    out.word(*child + at_list, list);
    return true;
}

struct Joint {
    float x;
    float y;
    float z;
};

// A body part as two indices into the joint array and a radius in tenths, the unit of the
// vertices.
struct Segment {
    int start;
    int end;
    float radius;
};
// The position matters: entry 4 is the one `project_player` lengthens, and entry k fills vertices
// 8k to 8k + 7.
constexpr std::array<Segment, 10> segments{{{1, 0, 7}, {0, 4, 9}, {3, 2, 7}, {2, 4, 9}, {4, 5, 15},
                                            {5, 6, 7}, {6, 7, 6}, {5, 8, 7}, {8, 9, 6}, {5, 10, 10}}};

// The light offset from the game's soft shadow quads: the quad whose first
// and last vertex alphas sum highest points from joint 5 along the light.
std::optional<std::array<float, 2>> soft_light_offset(const Ram& ram, std::uint32_t list, std::uint32_t vertices,
                                                      const Joint& hip) {
    // The height divides below, so values under 0.1 are refused, and NaN with them through the
    // negated test.
    if (ram.word(shadow_style_word) != 2 || !(hip.y >= 0.1f) || !soft_list_intact(ram, list)) return std::nullopt;
    const std::uint32_t quads = list == soft_list_16 ? 4 : 2;
    std::uint32_t best = 0;
    std::uint32_t best_sum = 0;
    for (std::uint32_t q = 0; q < quads; ++q) {
        // A vertex has 16 bytes with its alpha at byte 15, so a quad's first and last alphas are
        // at 15 and 48 + 15 = 63. On equal sums the earlier quad stays.
        const std::uint32_t sum =
            std::uint32_t{ram.byte(vertices + 64 * q + 15)} + ram.byte(vertices + 64 * q + 63);
        if (sum > best_sum) {
            best_sum = sum;
            best = q;
        }
    }
    // With all those alphas at zero no quad shows a direction.
    if (best_sum == 0) return std::nullopt;
    const std::uint32_t quad = vertices + 64 * best;
    const int x1 = ram.s16(quad + 16);
    const int x2 = ram.s16(quad + 32);
    const int z1 = ram.s16(quad + 20);
    const int z2 = ram.s16(quad + 36);
    // The midpoint of the quad's two middle vertices, relative to the joint and divided by its
    // height. A midpoint x of 200 with the joint at x = 10, y = 5 gives (200 - 100) / 50 = 2.
    const float u = (static_cast<float>(x1 + x2) * 0.5f - hip.x * 10.0f) / (hip.y * 10.0f);
    const float o = (static_cast<float>(z1 + z2) * 0.5f - hip.z * 10.0f) / (hip.y * 10.0f);
    if (!finite(u) || !finite(o)) return std::nullopt;
    // Both parts must have a size near 2, with either sign; another value refuses the shadow
    // instead of being clamped.
    const auto within = [](float v) { return std::fabs(v) >= 1.5f && std::fabs(v) <= 2.5f; };
    if (!within(u) || !within(o)) return std::nullopt;
    return std::array<float, 2>{u, o};
}

// Builds a player's shadow from ten segments between joints, each drawn as a rounded outline of
// eight points. It proves the record, player, slot, vertex buffer and joints, then picks the
// light, computes all 80 vertices and only then writes.
bool project_player(std::span<std::uint8_t> memory, std::uint32_t record) {
    const Ram ram(memory);
    const std::uint32_t player = ram.word(record + at_link_b);
    const std::uint32_t index = ram.word(frame_index_word);
    const std::uint32_t list = ram.word(record + at_list);
    // Record and player must name each other. The pool test comes before the read through
    // `player`.
    if (!pool1(player) || index > 1 || ram.word(player + at_link_a) != record) return false;
    if (list != near_list_b && list != near_list_c && list != soft_list_16 && list != soft_list_8) return false;
    if (!verified_pal_near_shadow_list(memory)) return false;

    // The slot must name the player and the player must name the slot. Its number then selects the
    // block to write.
    std::optional<std::uint32_t> slot;
    for (std::uint32_t j = 0; j < near_slot_count && !slot; ++j)
        if (ram.word(near_slot_address(j)) == player && ram.word(player + at_near_slot) == near_slot_address(j))
            slot = j;
    if (!slot) return false;

    const std::uint32_t vertex_slot_pointer = ram.word(record + at_vertex_slot);
    if (!vertex_slot(vertex_slot_pointer)) return false;
    const std::uint32_t buffer = ram.word(vertex_slot_pointer);
    // The buffer holds one part of 0x280 bytes for each frame index, and the record must point to
    // the current one: index 1 means buffer + 0x280.
    if (!vertex_buffer(buffer) || ram.word(record + at_shadow_vertices) != buffer + index * 0x280) return false;

    std::array<Joint, 11> joint{};
    for (std::uint32_t k = 0; k < joint.size(); ++k) {
        joint[k] = {ram.f32(joints + 12 * k), ram.f32(joints + 12 * k + 4), ram.f32(joints + 12 * k + 8)};
        const Joint& p = joint[k];
        if (!finite(p.x) || !finite(p.y) || !finite(p.z)) return false;
        if (std::fabs(p.x) > 2500.0f || std::fabs(p.z) > 2500.0f || std::fabs(p.y) > 300.0f) return false;
    }
    // The joints are read from one fixed address, whichever player is handled; this distance test
    // ties them to the present one. The negated form also refuses NaN in the player's position.
    if (!(std::fabs(joint[4].x - ram.f32(player + 0x00)) <= 32.0f) ||
        !(std::fabs(joint[4].z - ram.f32(player + 0x08)) <= 32.0f))
        return false;

    // The two near lists keep this fixed light, the same as the ball's default; the soft lists
    // replace it with the measured one or refuse.
    float u = -0.5f;
    float o = 0.5f;
    if (list == soft_list_16 || list == soft_list_8) {
        const auto offset = soft_light_offset(ram, list, ram.word(record + at_shadow_vertices), joint[5]);
        if (!offset) return false;
        u = (*offset)[0];
        o = (*offset)[1];
    }

    std::array<Vertex, 80> vertices{};
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const Segment& segment = segments[k];
        const Joint& s = joint[segment.start];
        // A copy, since the next line changes it and joint 5 also ends or starts other segments.
        Joint e = joint[segment.end];
        // Extends entry 4 upward or downward by 80% of its height difference: from 10 to 15
        // becomes 10 to 19.
        if (k == 4) e.y = e.y + (e.y - s.y) * 0.8f;
        const float ax = s.x * 10.0f + u * (s.y * 10.0f);
        const float az = s.z * 10.0f + o * (s.y * 10.0f);
        const float bx = e.x * 10.0f + u * (e.y * 10.0f);
        const float bz = e.z * 10.0f + o * (e.y * 10.0f);
        const float dx = bx - ax;
        const float dz = bz - az;
        const float length = std::hypot(dx, dz);
        float dir_x = 1.0f;
        float dir_z = 0.0f;
        // Joints that project to nearly the same point have no usable direction. The default (1,
        // 0) avoids the division and leaves a round outline.
        if (length > 0.01f) {
            dir_x = dx / length;
            dir_z = dz / length;
        }
        const float r = segment.radius;
        for (int j = 0; j < 8; ++j) {
            const bool at_end = j < 4;
            const float c = outline_angles()[j].c;
            const float sn = outline_angles()[j].s;
            const float px = at_end ? bx : ax;
            const float pz = at_end ? bz : az;
            // The fixed angle is turned into the segment's direction. With direction (1, 0) and
            // radius 7, points 0 and 3 lie 7 below and above the end in z, points 4 and 7 lie 7
            // above and below the start, so the eight run round the outline in order.
            const float vx = dir_x * (c * r) + px - dir_z * (r * sn);
            const float vz = dir_z * (c * r) + pz + (r * sn) * dir_x;
            const auto v = vertex(vx, vz);
            // This can fail even with joints in range: a lengthened height of 780 and a slope of
            // 2.5 shift a point by 19500 tenths.
            if (!v) return false;
            vertices[8 * k + static_cast<std::size_t>(j)] = *v;
        }
    }

    WritableRam out(memory);
    const std::uint32_t commands =
        write_block(out, {record, player, index, *slot, list == near_list_b ? 0x60u : 0x40u, false, vertices});
    out.word(record + at_list, commands);
    // `write_block` returns the address of the commands; going back by `block_commands` gives the
    // base, and from there the vertices.
    out.word(record + at_shadow_vertices, commands - block_commands + block_vertices);
    return true;
}

}  // namespace

namespace projected_shadow_detail {

// Checks what both kinds of shadow share, then lets the record's routine word choose the ball or
// the player. False means that nothing was written.
bool project(std::span<std::uint8_t> memory, std::uint64_t record, const BallPrologue& prologue) {
    const auto address = register_address(record);
    // The size must be checked before the first read through `Ram`.
    if (!address || !pool1(*address) || memory.size() != memory_size) return false;
    const Ram ram(memory);
    if (ram.word(scene_pointer) != scene_record) return false;
    const std::uint32_t scene = scene_value(ram);
    if (scene != 0x604u && scene != 0x610u) return false;
    if (ram.byte(first_epoch_byte) != 0 || !both_flag_bits(ram, *address)) return false;
    const std::uint32_t routine = ram.word(*address + at_routine);
    if (routine == ball_routine) return project_ball(memory, *address, prologue);
    if (routine == player_routine) return project_player(memory, *address);
    return false;
}

// Undoes only the ball's list pointer, and only if a ball block is recognised for this record; the
// block itself and player records stay as they are.
void restore(std::span<std::uint8_t> memory, std::uint64_t record, const BallPrologue& prologue) {
    const auto address = register_address(record);
    if (!address || memory.size() != memory_size) return;
    bool linked = false;
    // Tries both frame indices instead of the current one, so a block written under the other
    // index is found as well.
    for (std::uint32_t index = 0; index < 2 && !linked; ++index) {
        const auto block = recognise(memory, *address, index, prologue);
        linked = block && block->ball;
    }
    if (!linked) return;
    const auto child = proven_ball(Ram(memory), *address, prologue);
    if (!child) return;
    WritableRam(memory).word(*child + at_list, ball_shadow_list);
}

}  // namespace projected_shadow_detail

bool project_pal_shadow(std::span<std::uint8_t> memory, std::uint64_t record) {
    // Built on the first call and reused afterwards.
    static const auto prologue = projected_shadow_detail::profile_ball_prologue();
    return projected_shadow_detail::project(memory, record, prologue);
}

void restore_pal_ball_shadow(std::span<std::uint8_t> memory, std::uint64_t record) {
    static const auto prologue = projected_shadow_detail::profile_ball_prologue();
    projected_shadow_detail::restore(memory, record, prologue);
}

}  // namespace kesvara
