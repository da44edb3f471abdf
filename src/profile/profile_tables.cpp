#include "kesvara/profile_tables.hpp"

#include <algorithm>
#include <cstdio>

#include "base/sha256.hpp"
#include "kesvara/pal_asset_decoder.hpp"

namespace kesvara::profile {

std::vector<std::string_view> line_words(std::string_view line) {
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

namespace {

constexpr std::uint32_t image_bytes = 0x1000000;
constexpr std::uint32_t ram_start = 0x80000000u;
constexpr std::uint32_t ram_end = 0x80800000u;

std::string line_error(std::size_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}


template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        ++number;
        if (!visit(number, line_words(text.substr(0, end)))) return;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::uint32_t> parse_hex(std::string_view text, std::size_t max_digits) {
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// "0x" and up to eight hexadecimal digits, or a decimal number below 2^32.
std::optional<std::uint32_t> parse_number(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x') return parse_hex(text.substr(2), 8);
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool identifier(std::string_view text) {
    if (text.empty() || text.size() > 64 || (text[0] >= '0' && text[0] <= '9')) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

struct Section {
    std::uint32_t rom;
    std::uint32_t vram;
};

// "resident" or "overlay_<rom>_<vram>" in lower-case hexadecimal without
// leading zeros.
std::optional<Section> parse_section(std::string_view name) {
    if (name == "resident") return Section{0x1000u, 0x80000400u};
    constexpr std::string_view prefix = "overlay_";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t cut = name.find('_');
    if (cut == std::string_view::npos) return std::nullopt;
    const std::string_view rom_text = name.substr(0, cut), vram_text = name.substr(cut + 1);
    for (std::string_view part : {rom_text, vram_text}) {
        if (part.size() > 1 && part[0] == '0') return std::nullopt;
        if (std::any_of(part.begin(), part.end(), [](char c) { return hex_digit(c) < 0; })) return std::nullopt;
    }
    const auto rom = parse_hex(rom_text, 8), vram = parse_hex(vram_text, 8);
    if (!rom || !vram || *rom >= image_bytes || *vram < ram_start || *vram >= ram_end) return std::nullopt;
    return Section{*rom, *vram};
}

// "asset_<number>" in decimal without leading zeros: a decoded game asset.
std::optional<std::uint32_t> parse_asset(std::string_view name) {
    constexpr std::string_view prefix = "asset_";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    name.remove_prefix(prefix.size());
    if (name.empty() || name.size() > 4 || (name.size() > 1 && name[0] == '0')) return std::nullopt;
    std::uint32_t number = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return number;
}

}  // namespace

TableRead parse_entry_table(std::string_view text) {
    TableRead out;
    std::vector<Entry> entries;
    for_each_line(text, [&](std::size_t line, const std::vector<std::string_view>& words) {
        if (words.empty()) return true;
        if (words.size() != 5) {
            out.error = line_error(line, "expected NAME ADDRESS LENGTH KIND SOURCE");
            return false;
        }
        Entry entry;
        entry.line = line;
        entry.name = std::string(words[0]);
        if (!identifier(words[0])) {
            out.error = line_error(line, "not an entry name: \"" + entry.name + "\"");
            return false;
        }
        if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == entry.name; })) {
            out.error = line_error(line, "duplicate entry " + entry.name);
            return false;
        }
        const auto address = parse_number(words[1]);
        const auto length = parse_number(words[2]);
        if (!address || *address % 4 != 0 || *address < ram_start || !length || *length == 0 ||
            std::uint64_t{*address} + *length > ram_end) {
            out.error = line_error(line, "range of " + entry.name + " is outside guest RAM");
            return false;
        }
        entry.address = *address;
        entry.length = *length;
        if (words[3] == "digest") {
            entry.kind = Kind::digest;
        } else if (words[3] == "words" && *length % 4 == 0 && *length <= 4096) {
            entry.kind = Kind::words;
        } else {
            out.error = line_error(line, "bad kind of " + entry.name + " (digest, or words of a multiple of 4 bytes)");
            return false;
        }
        entry.source = std::string(words[4]);
        if (parse_asset(entry.source)) {
            if (entry.kind != Kind::digest) {
                out.error = line_error(line, "asset entry " + entry.name + " must be a digest");
                return false;
            }
        } else if (entry.source != "supplied") {
            const auto section = parse_section(entry.source);
            if (!section || entry.address < section->vram) {
                out.error = line_error(line, "bad source section of " + entry.name + ": " + entry.source);
                return false;
            }
        }
        entries.push_back(std::move(entry));
        return true;
    });
    if (out.error.empty()) out.entries = std::move(entries);
    return out;
}

SuppliedRead parse_digest_file(std::string_view text, std::span<const Entry> entries) {
    SuppliedRead out;
    std::vector<std::optional<Value>> values(entries.size());
    for_each_line(text, [&](std::size_t line, const std::vector<std::string_view>& words) {
        if (words.empty()) return true;
        const std::string name(words[0]);
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
        if (found == entries.end()) {
            out.error = line_error(line, "unknown entry \"" + name + "\"");
            return false;
        }
        if (found->source != "supplied") {
            out.error = line_error(line, "entry " + name + " is read from the image, not supplied");
            return false;
        }
        std::optional<Value>& slot = values[static_cast<std::size_t>(found - entries.begin())];
        if (slot) {
            out.error = line_error(line, "duplicate entry " + name);
            return false;
        }
        Value value;
        if (found->kind == Kind::digest) {
            const bool shaped = words.size() == 2 && words[1].size() == 64 &&
                                std::all_of(words[1].begin(), words[1].end(), [](char c) { return hex_digit(c) >= 0; });
            if (!shaped) {
                out.error = line_error(line, "bad digest of " + name + " (64 lower-case hexadecimal characters)");
                return false;
            }
            for (std::size_t i = 0; i < 32; ++i)
                value.digest[i] = static_cast<std::uint8_t>(hex_digit(words[1][2 * i]) << 4 | hex_digit(words[1][2 * i + 1]));
        } else {
            const std::size_t count = found->length / 4;
            if (words.size() != count + 1) {
                out.error = line_error(line, "bad words of " + name + " (" + std::to_string(count) + " words)");
                return false;
            }
            for (std::size_t i = 1; i < words.size(); ++i) {
                const auto word = words[i].size() == 8 ? parse_hex(words[i], 8) : std::nullopt;
                if (!word) {
                    out.error = line_error(line, "bad words of " + name + " (eight hexadecimal characters each)");
                    return false;
                }
                value.words.push_back(*word);
            }
        }
        slot = std::move(value);
        return true;
    });
    if (out.error.empty()) out.values = std::move(values);
    return out;
}

ImageRange image_range(const Entry& entry, std::size_t image_size) {
    const auto section = parse_section(entry.source);
    if (!section) return {std::nullopt, "entry " + entry.name + " is not read from the image"};
    const std::uint64_t offset = std::uint64_t{section->rom} + (entry.address - section->vram);
    if (offset + entry.length > image_size) {
        char text[96];
        std::snprintf(text, sizeof text, " (image offset 0x%llx, %u bytes) lies past the image",
                      static_cast<unsigned long long>(offset), static_cast<unsigned>(entry.length));
        return {std::nullopt, "range of " + entry.name + text};
    }
    return {static_cast<std::uint32_t>(offset), {}};
}

Profile build_profile(std::span<const Entry> entries, const std::vector<std::optional<Value>>* supplied,
                      std::span<const std::uint8_t> image) {
    Profile out;
    std::vector<std::optional<Value>> values(entries.size());
    if (image.empty()) {
        out.values = std::move(values);
        return out;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (entry.source == "supplied") {
            if (supplied != nullptr && i < supplied->size()) values[i] = (*supplied)[i];
            continue;
        }
        if (const auto asset = parse_asset(entry.source)) {
            const std::vector<std::uint8_t> decoded = unpack_pal_asset(image, *asset);
            if (decoded.size() != entry.length) {
                out.error = "asset " + std::to_string(*asset) + " of " + entry.name + " does not decode to " +
                            std::to_string(entry.length) + " bytes";
                return out;
            }
            Value value;
            value.digest = base::sha256(decoded);
            values[i] = std::move(value);
            continue;
        }
        const ImageRange range = image_range(entry, image.size());
        if (!range.offset) {
            out.error = range.error;
            return out;
        }
        const std::span<const std::uint8_t> bytes = image.subspan(*range.offset, entry.length);
        Value value;
        if (entry.kind == Kind::digest) {
            const std::string hex = base::sha256_hex(bytes);
            for (std::size_t b = 0; b < 32; ++b)
                value.digest[b] = static_cast<std::uint8_t>(hex_digit(hex[2 * b]) << 4 | hex_digit(hex[2 * b + 1]));
        } else {
            for (std::size_t w = 0; w + 4 <= bytes.size(); w += 4)
                value.words.push_back(std::uint32_t{bytes[w]} << 24 | std::uint32_t{bytes[w + 1]} << 16 |
                                      std::uint32_t{bytes[w + 2]} << 8 | bytes[w + 3]);
        }
        values[i] = std::move(value);
    }
    out.values = std::move(values);
    return out;
}

std::string profile_header(std::span<const Entry> entries, const std::vector<std::optional<Value>>& values,
                           const std::string& name_space) {
    std::string out =
        "// Generated by kesvara_profile from the game-profile entry table: the range digests and\n"
        "// code words of the supported image. Do not edit.\n"
        "#pragma once\n\n#include \"kesvara/profile_entry.hpp\"\n\nnamespace " + name_space + " {\n\nusing kesvara::ProfileDigest;\nusing kesvara::ProfileWords;\n\n";
    char text[64];
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const std::optional<Value>& value = values[i];
        std::snprintf(text, sizeof text, "0x%08Xu", static_cast<unsigned>(entry.address));
        const std::string address = text;
        if (entry.kind == Kind::digest) {
            out += "inline constexpr ProfileDigest " + entry.name + "{" + (value ? "true" : "false") + ", " + address +
                   ", " + std::to_string(entry.length) + "u, {";
            for (std::size_t b = 0; b < 32; ++b) {
                std::snprintf(text, sizeof text, "%s0x%02X", b == 0 ? "" : ", ", value ? value->digest[b] : 0u);
                out += text;
            }
            out += "}};\n";
        } else {
            const std::size_t count = entry.length / 4;
            out += "inline constexpr ProfileWords<" + std::to_string(count) + "> " + entry.name + "{" +
                   (value ? "true" : "false") + ", " + address + ", {";
            for (std::size_t w = 0; w < count; ++w) {
                std::snprintf(text, sizeof text, "%s0x%08Xu", w == 0 ? "" : ", ",
                              value ? static_cast<unsigned>(value->words[w]) : 0u);
                out += text;
            }
            out += "}};\n";
        }
    }
    out += "\n}  // namespace " + name_space + "\n";
    return out;
}

}  // namespace kesvara::profile
