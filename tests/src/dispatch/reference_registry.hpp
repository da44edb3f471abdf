// The section registry's walk as written out in words, for comparing the
// indexed registry against it: sections in registration order, entries in
// order, verified ranges kept as plain sorted lists.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "guest/guest.h"
#include "kesvara/section_registry.hpp"

namespace dispatch_test {

using Registry = kesvara::SectionRegistry<guest_function>;
using Range = std::pair<std::uint32_t, std::uint32_t>;

// Distinct native functions, each leaving its number in v0.
template <int N>
void numbered(std::uint8_t*, guest_context* ctx) {
    // The memory argument is never touched, which is what lets number_of pass null for it.
    ctx->r2 = N;
}

// fn hands out numbers 0 to 511. Larger ones, such as the synthetic profile's 520, have to name
// numbered<N> directly.
constexpr int function_count = 512;

template <std::size_t... I>
constexpr std::array<guest_function*, sizeof...(I)> make_functions(std::index_sequence<I...>) {
    // Expands to numbered<0>, numbered<1> and so on, so the index in the array equals the number
    // the function writes.
    return {&numbered<static_cast<int>(I)>...};
}
inline constexpr auto functions = make_functions(std::make_index_sequence<function_count>{});

// Throws std::out_of_range outside the table; a negative number becomes a huge index and throws as
// well.
inline guest_function* fn(int n) { return functions.at(static_cast<std::size_t>(n)); }

// The number of a native function, or -1 for null.
inline int number_of(guest_function* function) {
    // The number is found by running the function on a zeroed context, so this suits only
    // functions that accept null memory.
    if (function == nullptr) return -1;
    guest_context ctx{};
    function(nullptr, &ctx);
    return static_cast<int>(ctx.r2);
}

class ReferenceRegistry {
public:
    struct Section {
        Registry::Section section;
        // Sorted half-open ranges [start, end), as offsets from the section's vram.
        std::vector<Range> verified;
        // Set once a single verified range spans the whole section. Cutting ranges later does not
        // clear it.
        bool active = false;
    };

    void add(const Registry::Section& section) { sections_.push_back(Section{section, {}, false}); }

    guest_function* find(std::uint32_t address) const {
        for (const Section& s : sections_) {
            if (!s.active) continue;
            // The end is summed in 64 bits so that a section reaching the top of the address space
            // does not wrap. The bound is text_size, not size: with text 0x100 of 0x200 bytes at
            // 0x80200000, address 0x80200100 is passed over.
            if (address < s.section.vram || std::uint64_t{address} >= std::uint64_t{s.section.vram} + s.section.text_size)
                continue;
            // Only an entry's exact start matches. An entry that is not callable does not end the
            // search, so a later section sharing the load address can still answer.
            for (const auto& entry : s.section.entries)
                if (s.section.vram + entry.offset == address && callable(s, entry)) return entry.function;
        }
        return nullptr;
    }

    void apply_dma(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
        for (Section& s : sections_) {
            std::uint32_t start = 0, end = 0;
            if (!clip(s, ram, size, start, end)) continue;
            // The copy belongs to this section when it lands at the same displacement as in the
            // ROM. ROM 0x10040 to 0x80200040 is 0x40 on both sides for a section at ROM 0x10000;
            // for one at 0x20000 the ROM side is negative, hence the signed 64-bit arithmetic.
            if (std::int64_t{rom} - s.section.rom == std::int64_t{ram} - s.section.vram) {
                s.verified.emplace_back(start, end);
                std::sort(s.verified.begin(), s.verified.end());
                std::vector<Range> merged;
                for (const Range& r : s.verified) {
                    // Touching ranges are joined too: {0, 0x100} and {0x100, 0x200} become {0,
                    // 0x200}. covered accepts only one range spanning the request, so leaving them
                    // apart would fail an entry across the seam.
                    if (!merged.empty() && r.first <= merged.back().second)
                        merged.back().second = std::max(merged.back().second, r.second);
                    else
                        merged.push_back(r);
                }
                s.verified = merged;
                if (!s.active)
                    for (const Range& r : s.verified)
                        if (r.first == 0 && r.second >= s.section.size) s.active = true;
            } else {
                // Bytes from elsewhere in the ROM have overwritten this part, so it no longer
                // counts as verified.
                cut(s, start, end);
            }
        }
    }

    void invalidate(std::uint32_t ram, std::uint32_t size) {
        for (Section& s : sections_) {
            std::uint32_t start = 0, end = 0;
            if (clip(s, ram, size, start, end)) cut(s, start, end);
        }
    }

    std::vector<std::string> active_names() const {
        std::vector<std::string> names;
        for (const Section& s : sections_) {
            if (!s.active) continue;
            for (const auto& entry : s.section.entries) {
                // One callable entry is enough, and the break keeps the name from being listed
                // twice. An active section whose entries have all been cut is left out.
                if (callable(s, entry)) {
                    names.push_back(s.section.name);
                    break;
                }
            }
        }
        return names;
    }

    const std::vector<Section>& sections() const { return sections_; }

private:
    static bool covered(const Section& s, std::uint32_t start, std::uint32_t end) {
        for (const Range& r : s.verified)
            if (r.first <= start && r.second >= end) return true;
        return false;
    }
    static bool callable(const Section& s, const Registry::Entry& entry) {
        if (!covered(s, entry.offset, entry.offset + entry.size)) return false;
        // Dependencies may lie outside the entry and its text: the synthetic entry at 0x40 also
        // needs 0x180 to 0x190, so overwriting those bytes makes it uncallable.
        for (const Range& d : entry.dependencies)
            if (!covered(s, d.first, d.second)) return false;
        return true;
    }
    static bool clip(const Section& s, std::uint32_t ram, std::uint32_t size, std::uint32_t& start,
                     std::uint32_t& end) {
        // Both ends are held in 64 bits, then the overlap is turned into section offsets. A copy
        // to 0x801FFF00 of 0x180 bytes, against a section at 0x80200000, gives start 0 and end
        // 0x80.
        const std::uint64_t a = ram, b = std::uint64_t{ram} + size;
        const std::uint64_t lo = s.section.vram, hi = std::uint64_t{s.section.vram} + s.section.size;
        if (!(a < hi && lo < b)) return false;
        start = static_cast<std::uint32_t>(std::max(a, lo) - lo);
        end = static_cast<std::uint32_t>(std::min(b, hi) - lo);
        return true;
    }
    static void cut(Section& s, std::uint32_t start, std::uint32_t end) {
        std::vector<Range> out;
        for (const Range& r : s.verified) {
            // A range can lose an end, vanish or split in two: cutting 0x40 to 0x80 out of {0,
            // 0x200} leaves {0, 0x40} and {0x80, 0x200}, still in order.
            if (r.first < end && start < r.second) {
                if (r.first < start) out.emplace_back(r.first, start);
                if (end < r.second) out.emplace_back(end, r.second);
            } else {
                out.push_back(r);
            }
        }
        s.verified = out;
    }

    std::vector<Section> sections_;
};

// A section with entries given as (offset, size, function number).
inline Registry::Section section(std::string name, std::uint32_t rom, std::uint32_t vram, std::uint32_t size,
                                 std::uint32_t text_size,
                                 std::vector<std::tuple<std::uint32_t, std::uint32_t, int>> entries) {
    Registry::Section s;
    s.name = std::move(name);
    s.rom = rom;
    s.vram = vram;
    s.size = size;
    s.text_size = text_size;
    // Dependencies start empty; a caller that needs them sets them on the returned section, as
    // synthetic_sections does.
    for (auto [offset, length, number] : entries) s.entries.push_back(Registry::Entry{offset, fn(number), length, {}});
    return s;
}

// apply_dma under the registry mutex, as the cartridge service calls it.
inline void copy(Registry& registry, std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
    std::lock_guard lock(registry.mutex());
    registry.apply_dma(rom, ram, size);
}

}  // namespace dispatch_test
