// The recognised screens of the supported image built in the synthetic scene
// at their own places: the handicap, replay, pause, set-play, field-start and
// region screens and the team-direction lists, with the fixed digests computed
// over their bytes.
#pragma once

#include "prompt_detail.hpp"
#include "prompt_scene.hpp"

namespace prompt_test {

// A table apart from the three of the base scene, reached through the word at 0x76AE4.
constexpr std::uint32_t field_table = 0x103000;
// The spacing fits the sizes used below: the pause image is 64 by 64 at four bits a texel, 0x800
// bytes, and the start image is 64 by 56, 0x700 bytes.
constexpr std::uint32_t pause_image = 0x114000, start_image_texels = 0x115000;
constexpr std::uint32_t replay_images[2] = {0x116000, 0x117000};
constexpr std::uint32_t handicap_texels = 0x118000;
// These two areas touch: 128 by 32 texels take 0x800 bytes, so the first ends exactly where the
// second begins. A larger fill of the first would spill into the second.
constexpr std::uint32_t region_texels[2] = {0x119000, 0x119800};
constexpr std::uint32_t pause_sprite = 0x13D8E0, start_sprite = 0x13CF08, handicap_sprite = 0x13D100;
constexpr std::uint32_t region_sprite = 0x13D200, team_sprite = 0x13D300;

// Adds the screens to a finished Scene, whose constructor runs first. Some proofs live in `layout`
// and others in `fixed`, and prove() renews both. Calling relayout() on its own renews just the
// part that Scene knows, so use prove() after changing bytes here.
struct ScreenScene : Scene {
    kesvara::prompt_detail::PromptSpriteDigests fixed;

    // Holds the raw digest together with the guest address and length it covers, unlike
    // Scene::hash, which returns text. The bytes are read in guest order.
    static kesvara::ProfileDigest digest(const Scene& s, std::uint32_t at, std::uint32_t size) {
        const auto bytes = s.bytes(at, size);
        return {true, kseg0(at), size, base::sha256(bytes)};
    }

    // A sprite record drawn at the origin, with the given proof bytes.
    void origin_sprite(std::uint32_t at, std::uint32_t table, std::uint32_t index, std::uint32_t list_at,
                       std::uint8_t b4, std::uint8_t b5) {
        // Clearing these fields puts the record at (0, 0), unlike the base scene's sprite, which
        // stands at (100, 150).
        word(at + 8, 0);
        half(at + 28, 0);
        half(at + 32, 0);
        half(at + 36, 0);
        word(at + 20, kseg0(table + 12 * index));
        word(at + 48, kseg0(list_at));
        word(at + 52, kseg0(palette));
        // The two bytes vary by screen: the pause and handicap sprites carry 1 and 9, the field
        // start and replay sprites 1 and 11, and the region and team sprites 0 and 0.
        byte(at + 4, b4);
        byte(at + 5, b5);
    }

    // The pattern rises by 13 and wraps at 256, so seed 1 gives 1, 14, 27. Different seeds give
    // areas different contents, so that one cannot pass for another by accident.
    void fill(std::uint32_t at, std::uint32_t size, std::uint8_t seed) {
        for (std::uint32_t i = 0; i < size; ++i) byte(at + i, std::uint8_t(seed + i * 13));
    }

    // The order matters at the end: sprites, lists and state bytes may be written in groups, but
    // prove() has to follow them all.
    ScreenScene() {
        word(0x76AE4, kseg0(field_table));
        entry(field_table, 141, 0x00400040, 0x030F0000, pause_image);
        entry(field_table, 142, 0x00400038, 0x030F0000, start_image_texels);
        entry(field_table, 23, 0x00700018, 0x01000000, replay_images[0]);
        entry(field_table, 249, 0x00500018, 0x03030000, replay_images[1]);
        entry(main_table, 13, 0x00400010, 0x01090000, handicap_texels);
        // The region screen uses two neighbouring entries of the same size and format that differ
        // in their texels.
        entry(0x104000, 119, 0x00800020, 0x01000000, region_texels[0]);
        entry(0x104000, 120, 0x00800020, 0x01000000, region_texels[1]);
        word(0x76B90, kseg0(0x104000));
        fill(pause_image, 0x800, 1);
        fill(start_image_texels, 0x700, 2);
        // The lengths follow from the entries above: 112 by 24 texels at half a byte each is
        // 0x540, and 80 by 24 is 0x3C0.
        fill(replay_images[0], 0x540, 3);
        fill(replay_images[1], 0x3C0, 4);
        fill(handicap_texels, 512, 5);
        fill(region_texels[0], 2048, 6);
        fill(region_texels[1], 2048, 7);
        fill(0x25EA00, 120, 8);
        fill(0x25FC90, 36, 9);
        // Addresses and sizes come from the same table that the digests use in prove(), so the two
        // cannot drift apart.
        for (std::uint32_t i = 0; i < 5; ++i)
            fill(kesvara::prompt_detail::setplay_consumers[i].list, kesvara::prompt_detail::setplay_consumers[i].list_size,
                 std::uint8_t(10 + i));
        for (const auto& row : kesvara::prompt_detail::replay_consumers) fill(row.list, row.list_size, 20);
        fill(0x2AAFC0, 24, 21);
        fill(0x1E7E58, 408, 22);
        fill(0x7AA008, 692, 23);
        fill(0x49158, 764, 24);
        fill(0x876B0, 48, 25);
        fill(0x1BE700, 60, 26);
        fill(0x2AE8DC, 24, 27);
        // Must equal the region layout's `flag_value`, which prove() sets to 1 for this address.
        byte(0x12DE56, 1);
        byte(0x12DE55, 1);
        byte(0x12DE37, 2);
        // Screen bytes beside the record: the replay screens' values.
        byte(0x13B446, 6);
        byte(0x13B44C, 4);

        origin_sprite(pause_sprite, field_table, 141, 0x25EA00, 1, 9);
        origin_sprite(start_sprite, field_table, 142, 0x25FC90, 1, 11);
        // Three replay sprites use two textures: the second and third both show entry 249 and
        // differ in their lists.
        origin_sprite(0x13E1C8, field_table, 23, 0x25BCA0, 1, 11);
        origin_sprite(0x13E204, field_table, 249, 0x25BCD0, 1, 11);
        origin_sprite(0x13E0D8, field_table, 249, 0x25BE74, 1, 11);
        origin_sprite(handicap_sprite, main_table, 13, 0x2AAFC0, 1, 9);
        origin_sprite(region_sprite, 0x104000, 119, 0x1BE700, 0, 0);
        // The team directions reuse the base scene's direction strip, entry 8 of the main table,
        // with a list of their own.
        origin_sprite(team_sprite, main_table, 8, 0x1BE5E0, 0, 0);

        // Team directions: eight entries showing cells 0-3 in turn, and two.
        for (std::uint32_t i = 0; i < 8; ++i) {
            const std::uint32_t at = 0x1BE5E0 + 12 * i;
            byte(at, 0x80);
            byte(at + 1, 16);
            byte(at + 2, 16);
            half(at + 4, std::uint16_t(10 + 30 * i));
            half(at + 6, std::uint16_t(100 + i));
            half(at + 8, std::uint16_t((i % 4) * 0x200));
        }
        // Writes just the flag and the column. Size and position keep the memory's initial zeros.
        for (std::uint32_t i = 0; i < 2; ++i) {
            const std::uint32_t at = 0x2AEA80 + 12 * i;
            byte(at, 0x80);
            half(at + 8, std::uint16_t(i * 0x200));
        }
        // The base constructor took its digests before any of these bytes existed, so they are
        // computed again together with the new ones.
        prove();
    }

    // The layout and the fixed digests over the bytes as they are now.
    void prove() {
        relayout();
        using kesvara::PromptFontImageLayout;
        // Sizes and list lengths are given twice, once as plain values and once inside the
        // digests, and have to stay equal. The last value is the address of the byte set to 2
        // above, while the start image passes 0 there.
        layout.field_pause = PromptFontImageLayout{0x76AE4, 141, 0x00400040, 0x030F0000, 0x800, 0x25EA00, 120,
                                                   hash(pause_image, 0x800), hash(0x25EA00, 120), 0x12DE37};
        layout.field_start = PromptFontImageLayout{0x76AE4, 142, 0x00400038, 0x030F0000, 0x700, 0x25FC90, 36,
                                                   hash(start_image_texels, 0x700), hash(0x25FC90, 36), 0};
        kesvara::PromptRegionLayout r;
        r.table = 0x76B90;
        r.index = 119;
        r.list = 0x1BE700;
        // Hash 0 belongs to entry 119, the index given above, and hash 1 to entry 120 after it.
        r.texel_hashes = {hash(region_texels[0], 2048), hash(region_texels[1], 2048)};
        r.palette_hash = hash(palette, 32);
        r.list_hash = hash(0x1BE700, 60);
        r.flag = 0x12DE56;
        r.flag_value = 1;
        r.block = 0x876B0;
        r.block_hash = hash(0x876B0, 48);
        r.style = 4;
        r.second_list = 0x2AE8DC;
        r.second_list_hash = hash(0x2AE8DC, 24);
        layout.regions = r;
        // The lengths are the entry counts times 12: 96 bytes for eight entries and 24 for two.
        layout.team_directions[0] = kesvara::PromptTeamDirectionLayout{0x1BE5E0, 8, hash(0x1BE5E0, 96)};
        layout.team_directions[1] = kesvara::PromptTeamDirectionLayout{0x2AEA80, 2, hash(0x2AEA80, 24)};

        fixed.high_sprite_edges = digest(*this, 0x7AA008, 692);
        fixed.high_screen_code = digest(*this, 0x49158, 764);
        fixed.handicap_texels = digest(*this, handicap_texels, 512);
        fixed.handicap_list = digest(*this, 0x2AAFC0, 24);
        fixed.replay_block = digest(*this, 0x1E7E58, 408);
        // Ordered by replay sprite and not by texture, which is why the second image appears
        // twice. The lists below follow the same order.
        fixed.replay_images = {digest(*this, replay_images[0], 0x540), digest(*this, replay_images[1], 0x3C0),
                               digest(*this, replay_images[1], 0x3C0)};
        for (std::size_t i = 0; i < 3; ++i)
            fixed.replay_lists[i] = digest(*this, kesvara::prompt_detail::replay_consumers[i].list,
                                           kesvara::prompt_detail::replay_consumers[i].list_size);
        // Index i must match the loop that filled these lists, where list i received seed 10 + i.
        for (std::size_t i = 0; i < 5; ++i)
            fixed.setplay_lists[i] = digest(*this, kesvara::prompt_detail::setplay_consumers[i].list,
                                            kesvara::prompt_detail::setplay_consumers[i].list_size);
    }

    // The handicap screen's bytes beside the screen record.
    void handicap_screen() { byte(0x13B44C, 7); }

    // The 640x544 screen of the supported image.
    void high_resolution(bool pause) {
        byte(screen + 18, 1);
        half(screen + 20, 640);
        half(screen + 22, 544);
        word(0x13B430, 0x80700000);
        // Written in both cases, so calling this again with the other value switches between pause
        // and no pause.
        byte(0x13B452, pause ? 1 : 0);
    }
};

}  // namespace prompt_test
