// Synthetic guest memory for the prompt texts: the title screen with its
// title model, object tree, font sheet and frame display list, and the seven
// encoded menu messages at the PAL offsets with a text record for each. The
// digests are SHA-256 of the scene's own bytes (the title model's over the
// scene's own normalised copy).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"
#include "guest/guest_memory.hpp"
#include "kesvara/profile_entry.hpp"
#include "prompt_detail.hpp"
#include "support/display_list_writer.hpp"

namespace prompt_text_test {

inline kesvara::ProfileDigest digest_of(std::span<const std::uint8_t> bytes, std::uint32_t address = 0x80000000u) {
    return {true, address, static_cast<std::uint32_t>(bytes.size()), base::sha256(bytes)};
}

// Guest memory of 8 MiB written through the guest's byte order.
struct Memory {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x800000, 0);

    std::uint8_t* data() { return bytes.data(); }
    std::span<std::uint8_t> span() { return bytes; }
    void byte(std::uint32_t at, std::uint8_t v) { runtime::write_u8(bytes.data(), 0x80000000u | at, v); }
    std::uint8_t byte(std::uint32_t at) const { return runtime::read_u8(bytes.data(), 0x80000000u | at); }
    void half(std::uint32_t at, std::uint16_t v) { runtime::write_u16(bytes.data(), 0x80000000u | at, v); }
    void word(std::uint32_t at, std::uint32_t v) { runtime::write_u32(bytes.data(), 0x80000000u | (at & 0x7FFFFFu), v); }
    std::uint32_t word(std::uint32_t at) const { return runtime::read_u32(bytes.data(), 0x80000000u | (at & 0x7FFFFFu)); }
    void put(std::uint32_t at, std::span<const std::uint8_t> b) {
        for (std::size_t i = 0; i < b.size(); ++i) byte(at + std::uint32_t(i), b[i]);
    }
    std::vector<std::uint8_t> get(std::uint32_t at, std::uint32_t size) const {
        std::vector<std::uint8_t> out(size);
        for (std::uint32_t i = 0; i < size; ++i) out[i] = byte(at + i);
        return out;
    }
};

// --- The title screen -------------------------------------------------------

constexpr std::uint32_t list_base = 0x800D0320u;
constexpr std::uint32_t screen_record = 0x80100000u;
constexpr std::uint32_t model = 0x80200000u;
constexpr std::uint32_t objects = 0x80145624u;
constexpr std::uint32_t root = objects + 152 * 3;
constexpr std::array<std::uint8_t, 20> texture_numbers{22, 22, 24, 24, 22, 25, 22, 25, 22, 24,
                                                       26, 27, 22, 27, 22, 25, 22, 24, 22, 27};
// The root's children name the lists in this order; the frame calls them in another.
constexpr std::array<std::uint32_t, 20> child_lists{7, 3, 19, 0, 12, 5, 16, 1, 9, 14, 2, 18, 11, 6, 17, 4, 10, 15, 8, 13};
constexpr std::array<std::uint32_t, 20> call_lists{4, 11, 0, 15, 8, 19, 2, 13, 6, 17, 1, 10, 3, 18, 7, 12, 5, 16, 9, 14};

constexpr std::uint32_t texture_of(std::uint32_t number) { return 0x300000u + number * 0x1000u; }
constexpr std::uint32_t list_address(std::uint32_t list) { return model + 0x500 + 176 * list; }
constexpr std::uint32_t child_record(std::uint32_t k) { return objects + 152 * (10 + k); }

struct TitleScene {
    Memory memory;
    kesvara::prompt_detail::TitlePromptDigests digests;
    std::uint32_t start = list_base + 8;
    std::uint32_t end = 0;
    std::array<std::uint32_t, 20> quads{};  // where the twenty calls are, in the order of the list

    TitleScene() {
        Memory& m = memory;
        m.word(0xBE944, 1);
        m.word(0xBE960, 0x80086FD0u);
        m.word(0xBE948, 5);
        m.word(0xA4AA4, list_base);
        m.word(0x9E02C, screen_record);
        m.byte((screen_record & 0x7FFFFF) + 18, 0);
        m.half((screen_record & 0x7FFFFF) + 20, 320);
        m.half((screen_record & 0x7FFFFF) + 22, 240);
        m.word(0xBEA1C, 0x80087460u);
        for (std::uint32_t i = 0; i < 32; ++i) m.byte(0x87460 + i, std::uint8_t(0xA0 + i));
        const std::array<std::uint32_t, 11> header{0, 0x1610, 0x228, 0x1F8, 0x12C0, 0x41700000u, 0x3DCCCCCDu,
                                                   0x1E00, 1, model, 0x32323200u};
        for (std::uint32_t i = 0; i < 11; ++i) m.word(0x85404 + 4 * i, header[i]);

        // The model block: patterned bytes, the twenty lists' texture and
        // vertex-group words and the records' list words; the normalised copy
        // holds texture numbers and offsets from the block instead.
        std::vector<std::uint8_t> normalised(0x1610);
        for (std::uint32_t i = 0; i < 0x1610; ++i) normalised[i] = std::uint8_t(i * 7 + 3);
        m.put(model & 0x7FFFFF, normalised);
        const auto be = [&](std::uint32_t at, std::uint32_t v) {
            for (std::uint32_t b = 0; b < 4; ++b) normalised[at + b] = std::uint8_t(v >> (24 - 8 * b));
        };
        for (std::uint32_t i = 0; i < 20; ++i) {
            const std::uint32_t list = 0x500 + 176 * i, record = 0x12C0 + 40 * i;
            m.word(model + list + 0x44, texture_of(texture_numbers[i]));
            m.word(model + list + 0x9C, model + 64 * i);
            m.word(model + record, model + 0x1210 - 176 * i);
            be(list + 0x44, 0xC0000000u + texture_numbers[i]);
            be(list + 0x9C, 64 * i);
            be(record, 0x1210 - 176 * i);
        }

        // The object tree: the root and its twenty children.
        m.word(0xBE958, root);
        m.word(root + 0x24, 0);
        m.word(root + 0x44, 0);
        m.word(root + 0x80, 0x800A7490u);
        m.word(root + 0x48, child_record(0));
        for (std::uint32_t k = 0; k < 20; ++k) {
            m.word(child_record(k) + 0x44, root);
            m.word(child_record(k) + 0x24, list_address(child_lists[k]));
            m.word(child_record(k) + 0x4C, k + 1 < 20 ? child_record(k + 1) : 0);
        }

        std::vector<std::uint8_t> font(0x3000);
        for (std::uint32_t i = 0; i < font.size(); ++i) font[i] = std::uint8_t(i * 13 + i / 256);
        m.put(0x352800, font);

        digests.words = digest_of(m.get(0x87460, 32), 0x80087460u);
        digests.model = digest_of(normalised);
        digests.font = digest_of(font, 0x80352800u);
        build_list();
    }

    // The frame's display list: other commands and other models' calls around
    // the twenty matrix-and-call pairs.
    void build_list(std::uint32_t shift = 0) {
        namespace f3 = test_support::dl::f3dex2;
        std::vector<test_support::dl::Command> commands;
        commands.push_back({0xE7000000u, 0});  // the first command at `start` is no call
        for (std::uint32_t k = 0; k < 20; ++k) {
            if (k % 5 == 0) {
                commands.push_back(f3::matrixRaw(0x80110800u, 3));
                commands.push_back(f3::displayList(0x80250000u + 8 * k));  // another model
            }
            commands.push_back(f3::matrixRaw(0x80110000u + 64 * k, 3));
            quads[k] = start + shift + 8 * std::uint32_t(commands.size());
            commands.push_back(f3::displayList(list_address(call_lists[k])));
        }
        commands.push_back(f3::displayList(model + 0x500 - 176));  // before the glyph lists
        commands.push_back({0xDF000000u, 0});
        for (std::uint32_t at = list_base; at < list_base + 0x400; at += 4) memory.word(at, 0);
        std::uint32_t at = start + shift;
        for (const auto& c : commands) {
            memory.word(at, c.w0);
            memory.word(at + 4, c.w1);
            at += 8;
        }
        end = at;
        memory.word(0x9E0C8, end + 0x40);
    }

    std::optional<kesvara::TitlePromptPlan> plan(std::string_view label) const {
        return kesvara::prompt_detail::plan_pal_title_prompt(memory.bytes, start, end, label, digests);
    }
};

// --- The encoded menu messages ---------------------------------------------

struct MessageRow {
    std::uint32_t offset, length, edit_offset, edit_length;
};
constexpr std::array<MessageRow, 7> message_rows{{
    {0x1EEF18, 0x72, 0x50, 0x1E},
    {0x1EEF8C, 0x74, 0x52, 0x1E},
    {0x1F2304, 0x4E, 0x33, 0x17},
    {0x1F23BC, 0x25, 0x00, 0x0F},
    {0x2DD8C0, 0x56, 0x34, 0x1E},
    {0x2DDB2C, 0x45, 0x23, 0x1E},
    {0x2DDB74, 0x44, 0x22, 0x1E},
}};

// Text records, one per message, 36 bytes apart.
constexpr std::uint32_t records = 0x150000;
constexpr std::uint32_t record_of(std::size_t message) { return records + 36 * std::uint32_t(message); }
constexpr std::uint64_t record_register(std::size_t message) {
    return 0xFFFFFFFF80000000ull | record_of(message);
}

// GameTextCode as the game's font table numbers its characters.
inline std::vector<std::uint8_t> codes(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (char c : text) {
        if (c == ' ' || c == '-') out.push_back(0);
        else if (c >= '0' && c <= '9') out.push_back(std::uint8_t(1 + (c - '0')));
        else if (c >= 'A' && c <= 'Z') out.push_back(std::uint8_t(11 + (c - 'A')));
        else if (c >= 'a' && c <= 'z') out.push_back(std::uint8_t(37 + (c - 'a')));
        else if (c == '.') out.push_back(63);
        else throw std::invalid_argument("no code");
    }
    return out;
}

struct EncodedScene {
    Memory memory;
    std::array<std::vector<std::uint8_t>, 7> game;  // the messages' game bytes
    kesvara::prompt_detail::EncodedPromptDigests digests;

    EncodedScene() {
        for (std::size_t i = 0; i < 7; ++i) {
            const MessageRow& row = message_rows[i];
            std::vector<std::uint8_t>& bytes = game[i];
            bytes.resize(row.length);
            for (std::uint32_t b = 0; b < row.length; ++b) bytes[b] = std::uint8_t((b * 5 + i) % 64);
            // A control pair outside the edit's span (before it where there is room).
            const std::uint32_t pair = row.edit_offset >= 4 ? row.edit_offset - 3 : row.edit_offset + row.edit_length + 1;
            bytes[pair] = 0xF8;
            bytes[pair + 1] = 0x02;
            bytes[row.length - 2] = 0xFF;
            bytes[row.length - 1] = 0x11;
            memory.put(row.offset, bytes);
            digests[i] = digest_of(bytes, 0x80000000u | row.offset);
            memory.word(record_of(i) + 4, 0xFF00FFFFu);  // byte +5 is 0
            memory.word(record_of(i) + 20, 0x80000000u | row.offset);
        }
    }

    kesvara::EncodedPromptLayout layout() const { return kesvara::prompt_detail::pal_en_encoded_prompt_layout(digests); }

    std::vector<std::uint8_t> message(std::size_t i) const {
        return memory.get(message_rows[i].offset, message_rows[i].length);
    }
    // The game bytes with the edit span holding the text's codes, then blanks.
    std::vector<std::uint8_t> expected(std::size_t i, std::string_view text) const {
        std::vector<std::uint8_t> out = game[i];
        const MessageRow& row = message_rows[i];
        std::fill_n(out.begin() + row.edit_offset, row.edit_length, 0);
        const std::vector<std::uint8_t> c = codes(text);
        std::copy(c.begin(), c.end(), out.begin() + row.edit_offset);
        return out;
    }
};

}  // namespace prompt_text_test
