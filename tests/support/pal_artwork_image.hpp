// A test-side encoder of the game's asset compression, written from its token
// table, and a synthetic 16 MiB game image holding the Options-screen artwork
// (assets 21 and 66, the palettes) where the game keeps it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace test_support {

// Token streams, chunk by chunk. Each token kind can be asked for directly,
// so tests can build malformed streams too.
class AssetChunk {
public:
    AssetChunk& literal(std::span<const std::uint8_t> bytes) {  // 0 to 31 bytes
        tokens_.push_back(static_cast<std::uint8_t>(0x80 | bytes.size()));
        tokens_.insert(tokens_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    AssetChunk& reference(std::uint32_t distance, std::uint32_t length) {  // distance 0-1023, length 2-33
        tokens_.push_back(static_cast<std::uint8_t>((length - 2) << 2 | distance >> 8));
        tokens_.push_back(static_cast<std::uint8_t>(distance));
        return *this;
    }
    AssetChunk& run(std::uint8_t value, std::uint32_t count) {  // 2-33 copies
        tokens_.push_back(static_cast<std::uint8_t>(0xA0 | (count - 2)));
        tokens_.push_back(value);
        return *this;
    }
    AssetChunk& zeros(std::uint32_t count) {  // 2-32 short form, up to 257 long form
        if (count <= 32) {
            tokens_.push_back(static_cast<std::uint8_t>(0xE0 | (count - 2)));
        } else {
            tokens_.push_back(0xFF);
            tokens_.push_back(static_cast<std::uint8_t>(count - 2));
        }
        return *this;
    }
    AssetChunk& raw(std::uint8_t byte) {
        tokens_.push_back(byte);
        return *this;
    }
    const std::vector<std::uint8_t>& tokens() const { return tokens_; }

    // Encodes bytes with every token kind: zero runs, value runs, the longest
    // earlier match (overlapping ones included), literals otherwise.
    AssetChunk& encode(std::span<const std::uint8_t> data, std::span<const std::uint8_t> history = {}) {
        std::vector<std::uint8_t> all(history.begin(), history.end());
        all.insert(all.end(), data.begin(), data.end());
        std::size_t pos = history.size();
        std::vector<std::uint8_t> pending;
        const auto flush = [&] {
            for (std::size_t i = 0; i < pending.size(); i += 31)
                literal(std::span(pending).subspan(i, std::min<std::size_t>(31, pending.size() - i)));
            pending.clear();
        };
        while (pos < all.size()) {
            std::size_t same = 1;
            while (pos + same < all.size() && all[pos + same] == all[pos] && same < 257) ++same;
            if (all[pos] == 0 && same >= 2) {
                flush();
                zeros(static_cast<std::uint32_t>(same));
                pos += same;
                continue;
            }
            std::size_t best = 0, best_distance = 0;
            for (std::size_t d = 1; d <= std::min<std::size_t>(1023, pos); ++d) {
                std::size_t n = 0;
                while (n < 33 && pos + n < all.size() && all[pos + n - d] == all[pos + n]) ++n;
                if (n > best) best = n, best_distance = d;
            }
            if (best >= 3 && best >= std::min<std::size_t>(same, 33)) {
                flush();
                reference(static_cast<std::uint32_t>(best_distance), static_cast<std::uint32_t>(best));
                pos += best;
            } else if (same >= 3) {
                flush();
                const std::size_t n = std::min<std::size_t>(same, 33);
                run(all[pos], static_cast<std::uint32_t>(n));
                pos += n;
            } else {
                pending.push_back(all[pos++]);
            }
        }
        flush();
        return *this;
    }

private:
    std::vector<std::uint8_t> tokens_;
};

// The chunks of an asset laid out as the game stores them: a big-endian
// length header (header included) before each chunk's tokens, each further
// chunk at the next multiple of 16, the gap filled with `fill`.
inline std::vector<std::uint8_t> asset_bytes(const std::vector<AssetChunk>& chunks, std::uint8_t fill = 0x77) {
    std::vector<std::uint8_t> out;
    for (const AssetChunk& chunk : chunks) {
        while (out.size() % 16 != 0) out.push_back(fill);
        const auto length = static_cast<std::uint32_t>(chunk.tokens().size() + 4);
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
        out.insert(out.end(), chunk.tokens().begin(), chunk.tokens().end());
    }
    return out;
}

// Splits the data into chunks of `piece` bytes, each encoded against the
// output so far.
inline std::vector<std::uint8_t> encode_asset(std::span<const std::uint8_t> data, std::size_t piece = 0x4000) {
    std::vector<AssetChunk> chunks;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const std::size_t n = std::min(piece, data.size() - at);
        const std::size_t from = at > 1023 ? at - 1023 : 0;
        chunks.emplace_back().encode(data.subspan(at, n), data.subspan(from, at - from));
    }
    return asset_bytes(chunks);
}

inline void put_be32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Places an asset's stored bytes at `at` and its table entry for `number`.
inline void put_asset(std::vector<std::uint8_t>& image, std::uint32_t number, std::uint32_t at,
                      std::span<const std::uint8_t> stored, bool flag_bit = false) {
    std::copy(stored.begin(), stored.end(), image.begin() + at);
    put_be32(image, 0x972B4 + 8 * number, at | (flag_bit ? 0x80000000u : 0u));
    put_be32(image, 0x972B4 + 8 * number + 4, at + static_cast<std::uint32_t>(stored.size()));
}

inline std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// The synthetic artwork's decoded assets: 21 holds the menu font, glyph g's
// ink ending at column `synthetic_glyph_last_column(g)` (none for -1), and the
// cursor marker; 66 has pixels that encode their byte offsets.
inline int synthetic_glyph_last_column(std::size_t g) { return g % 5 == 4 ? -1 : static_cast<int>((g * 7) % 16); }

inline std::vector<std::uint8_t> synthetic_font_asset() {
    std::vector<std::uint8_t> asset(0x26F40);
    for (std::size_t i = 0; i < asset.size(); ++i) asset[i] = static_cast<std::uint8_t>((i / 64) % 7);
    std::vector<std::uint8_t> font(8192, 0x33);  // no ink anywhere but below
    for (std::size_t g = 0; g < 56; ++g) {
        const int last = synthetic_glyph_last_column(g);
        if (last < 0) continue;
        const std::size_t y = (g / 8) * 16 + (g % 16), x = (g % 8) * 16 + static_cast<std::size_t>(last);
        std::uint8_t& byte = font[y * 64 + x / 2];
        byte = x % 2 == 0 ? static_cast<std::uint8_t>((byte & 0x0F) | 0x80) : static_cast<std::uint8_t>((byte & 0xF0) | 0x9);
    }
    std::copy(font.begin(), font.end(), asset.begin() + 0x1A740);
    for (std::size_t i = 0; i < 128; ++i) asset[0x22780 + i] = static_cast<std::uint8_t>(0xC0 + i);
    return asset;
}

inline std::vector<std::uint8_t> synthetic_words_asset() {
    std::vector<std::uint8_t> asset(0x2C00);
    for (std::size_t i = 0; i < asset.size(); ++i) asset[i] = static_cast<std::uint8_t>((i * 37 + (i >> 8) * 11) ^ (i >> 4));
    return asset;
}

// The synthetic artwork and a 16 MiB image holding both assets and the five
// palettes where the game keeps them.
struct SyntheticArtwork {
    static int glyph_last_column(std::size_t g) { return synthetic_glyph_last_column(g); }

    SyntheticArtwork()
        : font_asset(synthetic_font_asset()), words_asset(synthetic_words_asset()), image(random_bytes(0x1000000, 99)) {
        for (std::uint32_t n = 0; n < 80; ++n) {
            put_be32(image, 0x972B4 + 8 * n, 0);
            put_be32(image, 0x972B4 + 8 * n + 4, 0);
        }
        put_asset(image, 21, 0x400000, encode_asset(font_asset), true);
        put_asset(image, 66, 0x480000, encode_asset(words_asset));
    }

    std::vector<std::uint8_t> font_asset;
    std::vector<std::uint8_t> words_asset;
    std::vector<std::uint8_t> image;
};

}  // namespace test_support
