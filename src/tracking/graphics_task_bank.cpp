// A bounded walk of a graphics task's display list in guest memory.
#include "kesvara/graphics_task_bank.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
#include <vector>

#include "kesvara/transform_submission.hpp"
#include "task_list_walk.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kesvara {
namespace {

// Probe::run follows a display list from the task's start through its calls, branches and segment
// changes, and gives up with no answer at the first command it cannot account for. In collect mode
// it goes on to the end of the outermost list, gathering model matrices and the first known
// projection bank; otherwise it stops at the first projection load and answers with its bank. The
// functions at the end each set up one Probe, with any segments, watched list or avatar marks
// given before the run, and read its results afterwards.
constexpr std::uint32_t memory_size = tracked_guest_memory_size;
// Counted in commands of 8 bytes, so 0x20000 stands for 1 MiB of list. It is also what stops a
// list that branches back to itself.
constexpr std::uint32_t probe_budget = 0x20000;
constexpr std::uint32_t avatar_budget = 0x4000;
constexpr std::size_t call_depth = 31;

struct MicrocodePair {
    std::uint32_t ucode;
    std::uint32_t ucode_data;
};
constexpr std::array<MicrocodePair, 2> pal_microcode{{{0x69AD0u, 0x99EF0u}, {0x6AE60u, 0x9A310u}}};

// A KSEG0, KSEG1 or plain physical value below 8 MiB (segment bases and
// microcode addresses).
std::optional<std::uint32_t> direct_address(std::uint32_t value) {
    if (value < memory_size) return value;
    // 0x00012340, 0x80012340 and 0xA0012340 all give 0x12340. Testing the lower bound first keeps
    // the subtraction from wrapping.
    if (value >= 0x80000000u && value - 0x80000000u < memory_size) return value - 0x80000000u;
    if (value >= 0xA0000000u && value - 0xA0000000u < memory_size) return value - 0xA0000000u;
    return std::nullopt;
}

// What a collected walk of the menu-avatar proof watches for.
struct AvatarMarks {
    const PalMenuAvatarProof* proof = nullptr;
    // Bit i is set once record i's matrix has been loaded. 38 is the largest record count that
    // avatar_task_bank lets through.
    std::bitset<38> marked;
    // Fixed by the first matrix that matches a record; later matches must come from the same half.
    std::optional<std::uint32_t> half;
};

constexpr std::uint32_t extension_marker = 0xE0525464u;

// Opcodes the walk passes over without looking at their second word: no-ops,
// the geometry commands it leaves alone and the RDP's state and primitive
// commands (the extension marker, an 0xE0 word, excepted). Every other
// command is decided on its own.
constexpr std::array<bool, 256> passed_over_opcodes = [] {
    std::array<bool, 256> table{};
    for (std::uint32_t opcode : {0x00u, 0x01u, 0x02u, 0x05u, 0x06u, 0x07u, 0x08u, 0xD7u, 0xD8u, 0xD9u, 0xDCu, 0xE0u})
        table[opcode] = true;
    // 0xE1 stays out of the table because the walk has to keep its second word for a later 0xDD
    // command.
    for (std::uint32_t opcode = 0xE2u; opcode <= 0xFFu; ++opcode) table[opcode] = true;
    return table;
}();

bool passed_over(std::uint32_t w0) { return passed_over_opcodes[w0 >> 24] && w0 != extension_marker; }

// Whether the four commands at `at` are all passed over: one branch for four.
bool four_passed_over(const std::uint8_t* at) {
    std::array<std::uint32_t, 4> w0;
    for (std::size_t i = 0; i < 4; ++i) std::memcpy(&w0[i], at + 8 * i, 4);
    // Joined with & and not &&, so that all the tests run and only the final result is branched
    // on.
    return (passed_over_opcodes[w0[0] >> 24] & (w0[0] != extension_marker) & passed_over_opcodes[w0[1] >> 24] &
            (w0[1] != extension_marker) & passed_over_opcodes[w0[2] >> 24] & (w0[2] != extension_marker) &
            passed_over_opcodes[w0[3] >> 24] & (w0[3] != extension_marker)) != 0;
}

#if defined(__SSE2__)
// Bit i set when command i of the sixteen at `at` is passed over.
std::uint32_t sixteen_passed_over(const std::uint8_t* at) {
    // The first words of four commands.
    auto first_words = [at](std::size_t block) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32 * block)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32 * block + 16)));
        // Picks 32-bit lanes 0 and 2 of both loads, which are the first words of four consecutive
        // 8-byte commands; the second words are dropped.
        return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    };
    const __m128i w[4] = {first_words(0), first_words(1), first_words(2), first_words(3)};
    // Bytes in command order: the opcodes, and 0xFF for the extension marker.
    auto bytes = [&w](auto lane) {
        // Packing saturates, but opcodes are at most 0xFF, so they pass through both steps
        // unchanged.
        return _mm_packus_epi16(_mm_packs_epi32(lane(w[0]), lane(w[1])), _mm_packs_epi32(lane(w[2]), lane(w[3])));
    };
    const __m128i op = bytes([](__m128i v) { return _mm_srli_epi32(v, 24); });
    // Signed packing at both steps keeps a match at all ones: -1 narrows to 0xFF here, where the
    // unsigned pack used for the opcodes would turn it into 0.
    const __m128i marker = _mm_packs_epi16(
        _mm_packs_epi32(_mm_cmpeq_epi32(w[0], _mm_set1_epi32(static_cast<int>(extension_marker))),
                        _mm_cmpeq_epi32(w[1], _mm_set1_epi32(static_cast<int>(extension_marker)))),
        _mm_packs_epi32(_mm_cmpeq_epi32(w[2], _mm_set1_epi32(static_cast<int>(extension_marker))),
                        _mm_cmpeq_epi32(w[3], _mm_set1_epi32(static_cast<int>(extension_marker)))));
    // Shifted by 0x1E, 0xE2-0xFF and 0x00-0x02 become 0x00-0x20, 0x05-0x08
    // 0x23-0x26, 0xD7-0xD9 0xF5-0xF7, 0xDC 0xFA and 0xE0 0xFE.
    const __m128i y = _mm_add_epi8(op, _mm_set1_epi8(0x1E));
    // SSE2 has no unsigned byte comparison, so v <= limit is tested as min(v, limit) == v.
    auto at_most = [](__m128i v, char limit) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(limit)), v); };
    const __m128i low = at_most(y, 0x20);
    // Subtracting the start of the range makes one comparison check both ends: opcode 0x08 gives
    // 0x26 - 0x23 = 3 and passes, while 0x04 gives 0x22 - 0x23 = 0xFF and fails.
    const __m128i geometry = at_most(_mm_sub_epi8(y, _mm_set1_epi8(0x23)), 3);
    const __m128i rdp = at_most(_mm_sub_epi8(y, _mm_set1_epi8(static_cast<char>(0xF5))), 2);
    const __m128i single = _mm_or_si128(_mm_cmpeq_epi8(y, _mm_set1_epi8(static_cast<char>(0xFA))),
                                        _mm_cmpeq_epi8(y, _mm_set1_epi8(static_cast<char>(0xFE))));
    const __m128i passed = _mm_or_si128(_mm_or_si128(low, geometry), _mm_or_si128(rdp, single));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(marker, passed)));
}
#endif

// The state of one walk. It holds the guest memory and microcode pairs as spans and the avatar
// marks as a pointer, so all of these must outlive it. Segments and results are not reset by run,
// so each walk needs a new Probe.
class Probe {
public:
    Probe(std::span<const std::uint8_t> memory, std::array<std::uint32_t, 2> projection_banks,
          std::span<const MicrocodePair> microcode_pairs, std::uint32_t budget = probe_budget)
        : memory_(memory), projection_banks_(projection_banks), microcode_pairs_(microcode_pairs), budget_(budget) {
        // Segment 0 begins with base 0, so plain physical addresses resolve from the start. The
        // other segments are refused until something sets them.
        segment_valid_[0] = true;
    }

    // The number is not checked and must be below 16; run gets it from a masked field and
    // graphics_task_bank from a loop over 16 entries.
    void set_segment(std::uint32_t number, std::uint32_t base) {
        segments_[number] = base;
        segment_valid_[number] = true;
    }
    // The target is compared with physical positions as given, so it must be a physical address
    // and not a KSEG0 one.
    void watch(std::uint32_t target) { target_ = target; }
    void watch_avatar(AvatarMarks* marks) { avatar_ = marks; }

    std::optional<std::uint32_t> run(std::uint64_t start, bool collect);

    const std::vector<std::uint32_t>& matrices() const { return matrices_; }
    std::vector<std::uint32_t> take_matrices() { return std::move(matrices_); }
    std::optional<std::uint32_t> projection_bank() const { return projection_bank_; }
    bool reached() const { return reached_; }

private:
    // Does no bounds check; the walk must have made sure that the whole command lies within
    // memory.
    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t value;
        std::memcpy(&value, memory_.data() + address, 4);
        return value;
    }

    // An address operand: segmented (bit 31 clear), KSEG0 or KSEG1.
    std::optional<std::uint32_t> resolve(std::uint32_t value) const {
        if ((value & 0x80000000u) == 0) {
            // Bits 28 to 30 must be clear, which leaves the segment number in bits 24 to 27. With
            // segment 6 at 0x200000, 0x06001000 resolves to 0x201000.
            if (value > 0x0FFFFFFFu) return std::nullopt;
            const std::uint32_t segment = (value >> 24) & 0xFu;
            if (!segment_valid_[segment]) return std::nullopt;
            const std::uint64_t physical = std::uint64_t{segments_[segment]} + (value & 0xFFFFFFu);
            if (physical >= memory_size) return std::nullopt;
            return static_cast<std::uint32_t>(physical);
        }
        if (value >= 0x80000000u && value - 0x80000000u < memory_size) return value - 0x80000000u;
        if (value >= 0xA0000000u && value - 0xA0000000u < memory_size) return value - 0xA0000000u;
        return std::nullopt;
    }

    // Returns false only when the walk must be given up. An address that belongs to no record is
    // passed by with true, as a list may load other matrices too.
    bool mark_avatar(std::uint32_t address) {
        const PalMenuAvatarProof& proof = *avatar_->proof;
        for (std::size_t i = 0; i < proof.scope.record_count; ++i) {
            const auto& halves = proof.matrix_slots[i];
            // If both halves share the address, the load cannot tell which half is being drawn.
            if (address == halves[0] && address == halves[1]) return false;
            std::optional<std::uint32_t> half;
            if (address == halves[0]) half = 0;
            if (address == halves[1]) half = 1;
            if (!half) continue;
            // One task must draw all its records from the same half, so a mix of the two proves
            // nothing.
            if (avatar_->half && *avatar_->half != *half) return false;
            avatar_->half = half;
            avatar_->marked.set(i);
        }
        return true;
    }

    std::span<const std::uint8_t> memory_;
    std::array<std::uint32_t, 2> projection_banks_;
    std::array<std::uint32_t, 16> segments_{};
    std::array<bool, 16> segment_valid_{};
    std::vector<std::uint32_t> matrices_;
    std::optional<std::uint32_t> target_;
    bool reached_ = false;
    std::span<const MicrocodePair> microcode_pairs_;
    std::optional<std::uint32_t> projection_bank_;
    std::uint32_t budget_;
    AvatarMarks* avatar_ = nullptr;
};

// The answer depends on the mode. Without collect it is the bank, 0 or 1, of the first projection
// load. With collect it is the first known bank, or 2 if none was loaded, and with avatar marks it
// is the half drawn. No value means that the walk failed.
std::optional<std::uint32_t> Probe::run(std::uint64_t start, bool collect) {
    std::optional<std::uint32_t> position;
    if (start <= 0xFFFFFFFFull) {
        position = resolve(static_cast<std::uint32_t>(start));
    } else if ((start >> 32) == 0xFFFFFFFFu && (start & 0x80000000u) != 0) {
        position = resolve(static_cast<std::uint32_t>(start));
    }
    if (!position) return std::nullopt;
    std::array<std::uint32_t, call_depth> stack{};
    std::size_t depth = 0;
    std::uint32_t count = 0;
    // The second word of the last 0xE1 command, which gives the microcode data address when an
    // 0xDD command comes.
    std::uint32_t half = 0;
    bool extended = false;
    std::uint32_t pos = *position;

    // A position that is misaligned or has no room for a whole command ends the loop, and with it
    // the walk fails.
    while (pos % 8 == 0 && pos <= memory_size - 8) {
        if (count >= budget_) return std::nullopt;
        if (passed_over(word(pos))) {
            // A run of such commands in one step, within the budget and memory.
            const std::uint32_t room = std::min(budget_ - count, (memory_size - pos) / 8);
            const std::uint32_t from = pos;
            std::uint32_t n = 1;
            bool ended = false;
#if defined(__SSE2__)
            // Sixteen at a time; a block of fewer ends the run exactly. (A
            // full block steps by the constant, so that the next block's
            // loads need not wait for this one's answer.)
            while (room - n >= 16) {
                const std::uint32_t passed = sixteen_passed_over(memory_.data() + from + 8 * n);
                if (passed != 0xFFFFu) {
                    // Counts the passed commands ahead of the first one that is not: a mask ending
                    // in binary 0111 adds 3. That command is then decided by the next turn of the
                    // outer loop.
                    n += static_cast<std::uint32_t>(std::countr_one(passed));
                    ended = true;
                    break;
                }
                n += 16;
            }
#endif
            if (!ended) {
                while (room - n >= 4 && four_passed_over(memory_.data() + from + 8 * n)) n += 4;
                while (n < room && passed_over(word(from + 8 * n))) ++n;
            }
            // A run skips over positions, so the target is checked against the whole of it. A run
            // of 4 from 0x1000 covers 0x1000 to 0x101F: target 0x1010 counts as reached, while
            // 0x1014 lies inside a command and does not.
            if (target_ && *target_ >= from && *target_ - from < 8 * n && (*target_ - from) % 8 == 0) reached_ = true;
            count += n;
            pos = from + 8 * n;
            continue;
        }
        if (target_ && *target_ == pos) reached_ = true;
        const std::uint32_t w0 = word(pos);
        const std::uint32_t w1 = word(pos + 4);
        const std::uint32_t opcode = w0 >> 24;
        ++count;
        std::uint32_t next = pos + 8;

        if (w0 == extension_marker) {
            // Once seen, the marker allows the 0x64 commands for the rest of the walk, in nested
            // lists as well; before it they make the walk fail.
            if (w1 != 0x10000064u) return std::nullopt;
            extended = true;
        } else if (opcode == 0x64) {
            if (!extended) return std::nullopt;
            // The length is in 8-byte commands, including the first. It stays 0 for an unknown
            // first word or a second word out of range, and that fails the walk.
            std::uint32_t length = 0;
            switch (w0) {
                case 0x64000002u: length = w1 <= 0x0FFFFFFFu ? 3 : 0; break;
                case 0x64000005u: length = w1 < 0x4000000u ? 2 : 0; break;
                case 0x64000006u: length = w1 <= 0xFFFFFFu ? 2 : 0; break;
                case 0x64000017u:
                case 0x64000018u: length = w1 == 0 ? 1 : 0; break;
                case 0x64000033u: length = w1 <= 2 ? 1 : 0; break;
                default: break;
            }
            if (length == 0) return std::nullopt;
            // `count` already includes the first command, so only length - 1 are added. A command
            // of length 3 moves the position on by 24 bytes and the count by 2 more.
            if (std::uint64_t{pos} + 8 * length > memory_size || count - 1 + length > budget_) return std::nullopt;
            count += length - 1;
            next = pos + 8 * length;
        } else if (opcode == 0xE1) {
            half = w1;
        } else if (opcode == 0xDB) {
            // Index 6 sets a segment base, and the low half of the word is the segment number
            // times 4. The mask admits only multiples of 4 up to 0x3C, so 0xDB060018 sets segment
            // 6. Other indices change nothing the walk uses.
            if (((w0 >> 16) & 0xFFu) == 6) {
                if ((w0 & 0xFFC3u) != 0) return std::nullopt;
                const std::optional<std::uint32_t> base = direct_address(w1);
                if (!base) return std::nullopt;
                set_segment((w0 & 0xFFFFu) / 4, *base);
            }
        } else if (opcode == 0xDE) {
            if ((w0 & ~0x10000u) != 0xDE000000u) return std::nullopt;
            const std::optional<std::uint32_t> list = resolve(w1);
            if (!list) return std::nullopt;
            // With bit 16 clear this is a call and the return position is stacked; with it set it
            // is a branch, and the current list is not returned to.
            if (w0 == 0xDE000000u) {
                if (depth == call_depth) return std::nullopt;
                stack[depth++] = pos + 8;
            }
            next = *list;
        } else if (opcode == 0xDF) {
            // A collecting walk accepts the end command only in its exact form; the plain bank
            // search does not look at its operands.
            if (collect && (w0 != 0xDF000000u || w1 != 0)) return std::nullopt;
            if (depth > 0) {
                next = stack[--depth];
            } else {
                // The outermost list has ended without a projection load, so the bank search has
                // no answer.
                if (!collect) return std::nullopt;
                if (avatar_ != nullptr) {
                    const std::size_t records = avatar_->proof->scope.record_count;
                    // The half counts only if the matrix of every record in the proof was loaded.
                    for (std::size_t i = 0; i < records; ++i)
                        if (!avatar_->marked.test(i)) return std::nullopt;
                    return avatar_->half;
                }
                // 2 tells a complete walk that met neither projection bank from one that failed,
                // which gives no value.
                return projection_bank_ ? *projection_bank_ : 2u;
            }
        } else if (opcode == 0xDA) {
            if ((w0 & 0xFFFFF8u) != 0x380000u) return std::nullopt;
            const std::optional<std::uint32_t> matrix = resolve(w1);
            // The matrix takes 64 bytes, so its last possible start is memory_size - 64.
            if (!matrix || *matrix % 8 != 0 || *matrix > memory_size - 64) return std::nullopt;
            // Bit 1 is load and bit 2 is projection: 2 loads a model-view matrix and 6 a
            // projection. Multiplied matrices match neither test and are passed by.
            if ((w0 & 6u) == 2u && collect) {
                if (avatar_ != nullptr) {
                    if (!mark_avatar(*matrix)) return std::nullopt;
                } else {
                    matrices_.push_back(*matrix);
                }
            } else if ((w0 & 6u) == 6u) {
                std::optional<std::uint32_t> bank;
                if (*matrix == projection_banks_[1]) {
                    bank = 1;
                } else if (*matrix == projection_banks_[0]) {
                    bank = 0;
                }
                // The first projection load settles the bank search even if it is neither bank;
                // the answer is then no value, and later loads are not tried.
                if (!collect) return bank;
                if (!projection_bank_ && bank) projection_bank_ = bank;
            }
        } else if (opcode == 0xDD) {
            // A change of microcode is followed only when collecting, and only to one of the given
            // pairs, as the opcodes after it are read with the same meanings.
            if (!collect) return std::nullopt;
            const std::optional<std::uint32_t> ucode = direct_address(w1);
            const std::optional<std::uint32_t> ucode_data = direct_address(half);
            if (!ucode || !ucode_data || w0 != 0xDD0007FFu) return std::nullopt;
            bool accepted = false;
            for (const MicrocodePair& pair : microcode_pairs_)
                accepted = accepted || (pair.ucode == *ucode && pair.ucode_data == *ucode_data);
            if (!accepted) return std::nullopt;
        } else if (opcode == 0x03 || opcode == 0x04 || (opcode >= 0x09 && opcode <= 0xD6)) {
            return std::nullopt;
        }
        pos = next;
    }
    return std::nullopt;
}

std::array<MicrocodePair, 2> layout_pairs(const TransformGuestLayout& layout) {
    return {{{layout.microcode[0].ucode, layout.microcode[0].ucode_data},
             {layout.microcode[1].ucode, layout.microcode[1].ucode_data}}};
}

}  // namespace

std::optional<GraphicsTaskModelReferences> graphics_task_model_references(std::span<const std::uint8_t> rdram,
                                                                          std::uint64_t data_pointer,
                                                                          const TransformGuestLayout& layout) {
    if (rdram.size() != memory_size) return std::nullopt;
    // Kept in a local because the Probe holds only a span over it.
    const std::array<MicrocodePair, 2> pairs = layout_pairs(layout);
    Probe probe(rdram, layout.perspective_addresses, pairs);
    const std::optional<std::uint32_t> bank = probe.run(data_pointer, true);
    if (!bank) return std::nullopt;
    // The matrices are in the order of their loads, with repeats kept, and the bank may be 2.
    return GraphicsTaskModelReferences{probe.take_matrices(), bank};
}

bool graphics_task_reaches_list(std::span<const std::uint8_t> rdram, std::uint64_t data_pointer, std::uint32_t list,
                                const TransformGuestLayout& layout) {
    if (rdram.size() != memory_size) return false;
    const std::array<MicrocodePair, 2> pairs = layout_pairs(layout);
    Probe probe(rdram, layout.perspective_addresses, pairs);
    probe.watch(list);
    // The whole walk must succeed: a list that was reached before a later command failed still
    // gives false. reached() has a meaning only after run, so the order of the two matters.
    return probe.run(data_pointer, true).has_value() && probe.reached();
}

std::optional<std::uint32_t> graphics_task_bank(std::span<const std::uint8_t> rdram, std::uint64_t data_pointer,
                                                std::span<const std::uint32_t, 2> banks) {
    if (rdram.size() != memory_size) return std::nullopt;
    // No microcode pairs are needed, since a walk that does not collect refuses every change of
    // microcode.
    Probe probe(rdram, {banks[0], banks[1]}, {});
    return probe.run(data_pointer, false);
}

std::optional<std::uint32_t> graphics_task_bank(std::span<const std::uint8_t> rdram, std::uint64_t data_pointer,
                                                std::span<const std::uint32_t, 2> banks,
                                                std::span<const std::uint32_t, 16> segments) {
    if (rdram.size() != memory_size) return std::nullopt;
    Probe probe(rdram, {banks[0], banks[1]}, {});
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::optional<std::uint32_t> base = direct_address(segments[i]);
        // One base outside memory refuses the task, even if the list would never use that segment.
        if (!base) return std::nullopt;
        probe.set_segment(i, *base);
    }
    return probe.run(data_pointer, false);
}

namespace probe_detail {

std::optional<std::uint32_t> avatar_task_bank(std::span<const std::uint8_t> rdram, std::uint64_t start,
                                              const PalMenuAvatarProof& proof) {
    if (rdram.size() != memory_size) return std::nullopt;
    // Limiting the count to 19 or 38 also keeps the record index within the 38 bits of the marks.
    if (proof.scope.scene != 0x0607 || (proof.scope.record_count != 19 && proof.scope.record_count != 38))
        return std::nullopt;
    // Resolved matrix addresses are below 8 MiB, so 0xFFFFFFFF matches none of them and projection
    // loads play no part in this walk.
    Probe probe(rdram, {0xFFFFFFFFu, 0xFFFFFFFFu}, pal_microcode, avatar_budget);
    AvatarMarks marks{&proof, {}, {}};
    probe.watch_avatar(&marks);
    return probe.run(start, true);
}

}  // namespace probe_detail

}  // namespace kesvara
