// A synthetic football match in guest memory for the shadow tests: the scene
// record, the ball with its shadow child, one player with its shadow record,
// near shadow slot and vertex buffer, the joint table, the arena of frame
// index 0 and the game's four shadow lists, written from the game's words.
#pragma once

#include <array>
#include <cstdint>

#include "support/synthetic_guest_ram.hpp"

namespace shadow_test {

// Records sit 152 bytes apart, so pool1(3) is 0x80145624 + 456 = 0x801457EC. Indices up to 284
// stay below the start of pool2: 285 * 152 = 43320 bytes is exactly the gap between the two bases.
inline constexpr std::uint32_t pool1(std::uint32_t i) { return 0x80145624u + 152 * i; }
inline constexpr std::uint32_t pool2(std::uint32_t i) { return 0x8014FF5Cu + 96 * i; }

inline constexpr std::uint32_t ball = pool1(3);
inline constexpr std::uint32_t ball_child = pool2(5);
// The ball's shadow child is not its first child. The constructor links it behind this record, so
// a walk from the ball has to take one sibling step to reach it.
inline constexpr std::uint32_t ball_first_child = pool2(4);
inline constexpr std::uint32_t player = pool1(10);
inline constexpr std::uint32_t player_shadow = pool1(11);
inline constexpr std::uint32_t near_slot = 2;
// Slots are 256 bytes apart, which puts slot 2 at 0x801A09CC. The tests expect the player's
// projected block to follow the same slot number, at 2 * 0x800 from the start of its bank.
inline constexpr std::uint32_t near_slot_address = 0x801A07CCu + 256 * near_slot;
inline constexpr std::uint32_t vertex_slot = 0x800A5250u + 64 * 3;
inline constexpr std::uint32_t vertex_buffer = 0x80200000u;
inline constexpr std::uint32_t joints = 0x8012AAF0u;

// Synthetic prologue words of the ball routine.
inline constexpr std::array<std::uint32_t, 12> prologue{0x27BDFFD0u, 0xAFB40024u, 0x0080A025u, 0xAFB30020u,
                                                        0x3C13802Bu, 0x267324F8u, 0x3C048013u, 0x2484DE74u,
                                                        0xAFBF0028u, 0xAFB2001Cu, 0xAFB10018u, 0xAFB00014u};

inline constexpr std::array<std::uint32_t, 32> ball_shadow_list{
    0xDE000000u, 0x80086448u, 0xE3001201u, 0x00002000u, 0xFCFFFFFFu, 0xFFFDF2F9u, 0xFA000000u, 0x00000000u,
    0xE3001001u, 0x00000000u, 0xD7000002u, 0x80008000u, 0xFD900000u, 0x8021AF80u, 0xF5900000u, 0x07094250u,
    0xE6000000u, 0x00000000u, 0xF3000000u, 0x070FF400u, 0xE7000000u, 0x00000000u, 0xF5800400u, 0x00094250u,
    0xF2000000u, 0x0007C07Cu, 0x01004008u, 0x802B2478u, 0x06000204u, 0x00000406u, 0xDF000000u, 0x00000000u};

// The 48 words fill 0xC0 bytes, so once written at 0x80083AD0 the list ends exactly at 0x80083B90,
// the address the player's shadow record names as its list. Adding words here would run over that
// address.
inline constexpr std::array<std::uint32_t, 48> near_list{
    0xE200001Cu, 0x005049F8u, 0xD7000000u, 0xFFFFFFFFu, 0xE2001D00u, 0x00000004u, 0xEE000000u, 0x7FFF7FFFu,
    0xDA380003u, 0x801A3F00u, 0xD9FFFBFFu, 0x00000000u, 0x0101C038u, 0x05000000u, 0x06000204u, 0x00040602u,
    0x06080A0Cu, 0x000C0E0Au, 0x06101214u, 0x00141612u, 0x06181A1Cu, 0x001C1E1Au, 0x06202224u, 0x00242622u,
    0x06282A2Cu, 0x002C2E2Au, 0x06303234u, 0x00343632u, 0x06040608u, 0x00080A06u, 0x06141618u, 0x00181A16u,
    0x062C2E30u, 0x0030322Eu, 0x0100C018u, 0x050001C0u, 0x06000204u, 0x00040602u, 0x06080A0Cu, 0x000C0E0Au,
    0x06101214u, 0x00141612u, 0x06040608u, 0x00080A06u, 0xE2001D00u, 0x00000000u, 0xDF000000u, 0x00000000u};

// Takes 0x80 bytes from 0x80083CE0 and therefore ends where soft_list_8 begins, at 0x80083D60.
// Both lie inside the list range that set_frame_index tests.
inline constexpr std::array<std::uint32_t, 32> soft_list_16{
    0xE200001Cu, 0x00504A50u, 0xD9FFFFFFu, 0x00200005u, 0xD9FEFBFFu, 0x00000000u, 0xE3001A01u, 0x00000020u,
    0xFCFFFFFFu, 0xFFFDF8FCu, 0xFA000000u, 0x000000FFu, 0xD7000000u, 0xFFFFFFFFu, 0xDA380003u, 0x801A3F00u,
    0xD9FFFBFFu, 0x00000000u, 0x01010020u, 0x05000000u, 0x06000204u, 0x00060204u, 0x06080A0Cu, 0x000E0A0Cu,
    0x06101214u, 0x00161214u, 0x06181A1Cu, 0x001E1A1Cu, 0xE3001A01u, 0x00000030u, 0xDF000000u, 0x00000000u};

inline constexpr std::array<std::uint32_t, 28> soft_list_8{
    0xE200001Cu, 0x00504A50u, 0xD9FFFFFFu, 0x00200005u, 0xD9FEFBFFu, 0x00000000u, 0xE3001A01u,
    0x00000020u, 0xFCFFFFFFu, 0xFFFDF8FCu, 0xFA000000u, 0x000000FFu, 0xD7000000u, 0xFFFFFFFFu,
    0xDA380003u, 0x801A3F00u, 0xD9FFFBFFu, 0x00000000u, 0x01008010u, 0x05000000u, 0x06000204u,
    0x00060204u, 0x06080A0Cu, 0x000E0A0Cu, 0xE3001A01u, 0x00000030u, 0xDF000000u, 0x00000000u};

struct Point {
    float x, y, z;
};

// Eleven joints of a standing player around (100, 0, -50).
inline constexpr std::array<Point, 11> standing{{{100, 18, -50},
                                                 {100, 10, -48},
                                                 {104, 20, -50},
                                                 {96, 20, -50},
                                                 {100, 25, -50},
                                                 {100, 45, -50},
                                                 {102, 52, -51},
                                                 {103, 60, -52},
                                                 {95, 48, -50},
                                                 {92, 40, -49},
                                                 {105, 48, -50}}};

// The constructor leaves a complete scene at frame index 0, and the other methods then change
// parts of it. They write through to guest memory and keep no state of their own, so a test may
// also overwrite single words in ram between calls.
class Match {
public:
    test_support::SyntheticGuestRam ram;

    Match() {
        // This word points at the scene record. The two bytes written next lie at offsets 0x2E and
        // 0x34 from it and together form the scene number the tests see: 6 and 4 give 0x604.
        ram.set_word(0x8009E02Cu, 0x8013B418u);
        ram.set_byte(0x8013B446u, 6);
        ram.set_byte(0x8013B44Cu, 4);
        // The player's list pointer has not been written yet at this point, so the vertex pointer
        // at +0x5C does not depend on this call. It gets its frame 0 value from the explicit write
        // further down.
        set_frame_index(0);
        ram.set_word(0x800839E0u, 1);
        write(0x80083AD0u, near_list);
        write(0x802B2780u, ball_shadow_list);
        write(0x80083CE0u, soft_list_16);
        write(0x80083D60u, soft_list_8);
        write(0x802A472Cu, prologue);

        // The ball, its first child and its shadow child.
        ram.set_word(0x802B57D0u, ball);
        ram.set_word(0x802B43F4u, ball_child);
        // The same address at which the prologue words were written above, so the ball's routine
        // pointer leads to code that matches the prologue handed to the tracker.
        ram.set_word(ball + 0x7C, 0x802A472Cu);
        ram.set_word(ball + 0x24, 0x802B25B8u);  // bit 7 is the game's
        ram.set_word(ball + 0x28, 0x80004000u);
        // The links run both ways: +0x48 leads to the first child, +0x44 back to the parent, +0x4C
        // to the next sibling and +0x50 to the previous one. The player and its shadow record
        // below are joined by the same +0x4C and +0x50 pair.
        ram.set_word(ball + 0x48, ball_first_child);
        ram.set_word(ball_first_child + 0x44, ball);
        ram.set_word(ball_first_child + 0x4C, ball_child);
        ram.set_word(ball_child + 0x44, ball);
        ram.set_word(ball_child + 0x50, ball_first_child);
        ram.set_word(ball_child + 0x28, 0x80004001u);
        // Must stay equal to the address at which ball_shadow_list was written above.
        ram.set_word(ball_child + 0x24, 0x802B2780u);
        place_ball(120.0f, 0.0f, 80.0f);

        // A player and its shadow record.
        ram.set_word(player_shadow + 0x50, player);
        ram.set_word(player + 0x4C, player_shadow);
        ram.set_word(player_shadow + 0x28, 0x80004000u);
        ram.set_word(player_shadow + 0x7C, 0x80037498u);
        ram.set_word(player_shadow + 0x24, 0x80083B90u);
        ram.set_word(near_slot_address, player);
        // Slot and player name each other. Moving the player to another slot means changing both
        // words.
        ram.set_word(player + 0x84, near_slot_address);
        // The buffer can be reached in two ways, through the vertex slot and directly through
        // +0x5C. The slot holds the base of the buffer, while +0x5C holds the half for the current
        // frame index; at index 0 the two are equal.
        ram.set_word(player_shadow + 0x80, vertex_slot);
        ram.set_word(vertex_slot, vertex_buffer);
        ram.set_word(player_shadow + 0x5C, vertex_buffer);
        place_player(standing);
    }

    // Another player whose shadow the game draws from its own near list:
    // shadow record pool1(shadow_index), player pool1(player_index), the
    // buffer at `buffer` through vertex slot `slot`.
    void add_game_shadow(std::uint32_t shadow_index, std::uint32_t player_index, std::uint32_t slot,
                         std::uint32_t buffer) {
        // The two indices must differ from each other and from 3, 10 and 11, which the ball, the
        // player and the player's shadow already occupy.
        const std::uint32_t shadow = pool1(shadow_index);
        const std::uint32_t owner = pool1(player_index);
        const std::uint32_t slot_address = 0x800A5250u + 64 * slot;
        ram.set_word(shadow + 0x50, owner);
        ram.set_word(owner + 0x4C, shadow);
        ram.set_word(shadow + 0x28, 0x80004000u);
        ram.set_word(shadow + 0x7C, 0x80037498u);
        ram.set_word(shadow + 0x24, 0x80083BC8u);
        ram.set_word(shadow + 0x80, slot_address);
        ram.set_word(slot_address, buffer);
        // The frame index is read once, at the time of the call. set_frame_index later moves only
        // the built-in player's pointer, so a shadow added at index 0 keeps pointing at the first
        // 0x280 bytes until it is added again.
        ram.set_word(shadow + 0x5C, buffer + ram.word(0x8009DED0u) * 0x280u);
    }

    template <std::size_t N>
    void write(std::uint32_t address, const std::array<std::uint32_t, N>& words) {
        for (std::size_t i = 0; i < N; ++i) ram.set_word(address + 4 * static_cast<std::uint32_t>(i), words[i]);
    }

    // The frame index with the arena at the start of its half.
    void set_frame_index(std::uint32_t index) {
        ram.set_word(0x8009DED0u, index);
        // The halves are 0x5100 bytes each: index 0 starts at 0x800A7848 and index 1 at
        // 0x800AC948, whose end is 0x800B1A48. The current pointer is put at the very start
        // because the tracker refuses a frame whose arena has already been used.
        ram.set_word(0x800B1A48u, 0x800A7848u + index * 0x5100u);
        ram.set_word(0x800B1A4Cu, 0x800A7848u + index * 0x5100u + 0x5100u);
        // The vertex pointer follows the frame index only while the record still names a list in
        // the game's own range; with a list from elsewhere it is left alone. Index 1 gives
        // 0x80200000 + 0x280 = 0x80200280.
        if (index <= 1 && ram.word(player_shadow + 0x24) >= 0x80083B90u &&
            ram.word(player_shadow + 0x24) < 0x80083E00u)
            ram.set_word(player_shadow + 0x5C, vertex_buffer + index * 0x280u);
    }

    // What the game's player-shadow routine leaves in the record each frame.
    void game_draws_player(std::uint32_t list = 0x80083B90u) {
        // Unlike set_frame_index, this resets both words whatever the record held before,
        // including a list left by an earlier projection. Call it after the index has been set,
        // since the vertex pointer is computed from that word.
        ram.set_word(player_shadow + 0x24, list);
        ram.set_word(player_shadow + 0x5C, vertex_buffer + ram.word(0x8009DED0u) * 0x280u);
    }

    void place_ball(float x, float y, float z) {
        ram.set_f32(ball + 0, x);
        ram.set_f32(ball + 4, y);
        ram.set_f32(ball + 8, z);
    }

    void place_player(const std::array<Point, 11>& points) {
        // Each joint takes three consecutive floats, 12 bytes, so joint 4 starts at joints + 48.
        for (std::uint32_t k = 0; k < 11; ++k) {
            ram.set_f32(joints + 12 * k, points[k].x);
            ram.set_f32(joints + 12 * k + 4, points[k].y);
            ram.set_f32(joints + 12 * k + 8, points[k].z);
        }
        // The player's own position follows joint 4, which for the standing pose gives x = 100 and
        // z = -50. The height at player + 4 is not written.
        ram.set_f32(player + 0, points[4].x);
        ram.set_f32(player + 8, points[4].z);
    }
};

}  // namespace shadow_test
