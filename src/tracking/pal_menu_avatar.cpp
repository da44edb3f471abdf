// The proof that the game's avatar menu screen is showing, from guest memory
// alone: its object nodes, the avatars' model records and matrix slots, and
// the grid's two extra records with the content they draw.
#include "kesvara/pal_menu_avatar.hpp"

#include <algorithm>
#include <cstring>

#include "kesvara/pal_profile_values.hpp"
#include "kesvara/transform_submission.hpp"
#include "task_list_walk.hpp"

namespace kesvara {
namespace {

// Turns raw guest memory into a proof holding records and matrix slots, or into nothing. Control
// runs through the memory size, the screen fields, the code words, the object node list and then
// one or two tables of 19 records, whose links must stay inside their own model. `Ram` checks no
// bounds, so an address read from memory is tested against a range, a pool or the node area before
// it is followed. A failure on this path refuses the whole proof; only the two extra grid records
// are optional, and a refused one leaves its slot empty.
constexpr std::uint32_t memory_size = tracked_guest_memory_size;
constexpr std::uint32_t ram_base = 0x80000000u;

constexpr std::uint32_t screen_pointer = 0x8009E02Cu;
constexpr std::uint32_t main_screen = 0x8013B418u;
constexpr std::uint32_t object_list_head = 0x80077390u;
constexpr std::uint32_t node_area = 0x801E7070u;
constexpr std::uint32_t node_size = 116;
constexpr std::uint32_t node_count = 220;
constexpr std::uint32_t slot_tables = 0x801A07CCu;
// The same as `slot_tables` + 256, the table the second model is read from; a zero first word here
// means there is only one model.
constexpr std::uint32_t second_slot_table = 0x801A08CCu;
constexpr std::uint32_t grid_vertices = 0x800BD9D8u;
constexpr std::uint32_t grid_list = 0x800BD9E0u;
constexpr std::uint32_t extra_records = 0x802ACD78u;
constexpr std::uint32_t first_half = 0x800A7848u;
constexpr std::uint32_t second_half = 0x800AC948u;
// Offset of the last 64-byte slot, so a half holds 0x50C0 / 64 + 1 = 324 slots. The two halves
// touch: `first_half` + 0x5100 is `second_half`.
constexpr std::uint32_t last_slot_offset = 0x50C0u;
constexpr std::uint32_t grid_low = 0x801B0000u;

// Each block address serves twice: the code words are compared there, and a list node counts when
// its function word equals it.
constexpr std::uint32_t first_block = 0x802BDA2Cu;
constexpr std::uint32_t two_model_block = 0x802A0C48u;
constexpr std::uint32_t third_block = 0x802A8434u;

struct Pool {
    std::uint32_t base;
    std::uint32_t count;
    std::uint32_t stride;
};
// The pools are adjacent: 285 * 152 bytes after its base, `pool_a` ends where `pool_b` begins, so
// the count is what keeps the two kinds of record apart.
constexpr Pool pool_a{0x80145624u, 285, 152};
constexpr Pool pool_b{0x8014FF5Cu, 900, 96};

// A view of guest memory that does no bounds check; callers must have checked the size of the span
// and the address first.
class Ram {
public:
    explicit Ram(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Reads by the memory rule at KSEG0 addresses inside the 8 MiB.
    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t value;
        std::memcpy(&value, bytes_.data() + (address - ram_base), 4);
        return value;
    }
    // Guest words are kept in host order, so the halves within a word are swapped (offset ^ 2) and
    // the bytes reversed (offset ^ 3): the byte at guest offset 0x13B446 is read from 0x13B445.
    std::uint16_t half(std::uint32_t address) const {
        std::uint16_t value;
        std::memcpy(&value, bytes_.data() + ((address - ram_base) ^ 2u), 2);
        return value;
    }
    std::uint8_t byte(std::uint32_t address) const { return bytes_[(address - ram_base) ^ 3u]; }

private:
    std::span<const std::uint8_t> bytes_;
};

// Accepts only the exact start of a record. In `pool_a`, base + 152 is record 1, while base + 153
// fails on the remainder and base + 285 * 152 on the count.
bool in_pool(std::uint32_t address, const Pool& pool) {
    if (address < pool.base) return false;
    const std::uint32_t offset = address - pool.base;
    return offset / pool.stride < pool.count && offset % pool.stride == 0;
}

// Both bits must be set, hence the comparison with the mask; a test for non-zero would accept
// either one alone.
bool drawn_flags(std::uint32_t flags) { return (flags & 0x80400000u) == 0x80400000u; }

// A matrix slot of one arena half, as a physical address.
std::optional<std::uint32_t> arena_slot(std::uint32_t address, std::uint32_t half) {
    // The lower bound comes first because the unsigned subtraction after it would wrap for a
    // smaller address.
    if (address < half || address - half > last_slot_offset || (address - half) % 64 != 0) return std::nullopt;
    return address - ram_base;
}

bool block_present(const Ram& ram, std::uint32_t address, std::span<const std::uint32_t> words) {
    // An empty block would match any memory, so it counts as absent.
    if (words.empty()) return false;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (ram.word(address + 4 * static_cast<std::uint32_t>(i)) != words[i]) return false;
    return true;
}

// `last` is the highest start at which the data still ends by 0x80700000: 30 vertices of 16 bytes
// give 0x806FFE20, the 216-byte list gives 0x806FFF28.
bool in_range(std::uint32_t address, std::uint32_t last) { return address >= grid_low && address <= last && address % 8 == 0; }

// Compares the whole 216-byte list: one leading command, four strips of 48 bytes, and a tail at 8
// + 4 * 48 = 200. Only the vertex addresses depend on where the grid lies.
bool grid_list_matches(const Ram& ram, std::uint32_t list, std::uint32_t vertices) {
    if (ram.word(list) != 0xDE000000u || ram.word(list + 4) != 0x80084488u) return false;
    for (std::uint32_t t = 0; t < 4; ++t) {
        std::uint32_t at = list + 8 + 48 * t;
        // A row is 6 * 16 = 96 bytes, so strip t loads 12 vertices, rows t and t + 1.
        if (ram.word(at) != 0x0100C018u || ram.word(at + 4) != vertices + 96 * t) return false;
        for (std::uint32_t d = 0; d < 5; ++d) {
            at += 8;
            // Corner indices are stored doubled. For d = 0 the two triangles are 0, 1, 6 and 1, 7,
            // 6, which make one cell between the two rows.
            const std::uint32_t first = 0x06000000u | (2 * d) << 16 | (2 * d + 2) << 8 | (2 * d + 12);
            const std::uint32_t second = (2 * d + 2) << 16 | (2 * d + 14) << 8 | (2 * d + 12);
            if (ram.word(at) != first || ram.word(at + 4) != second) return false;
        }
    }
    return ram.word(list + 200) == 0xE3001801u && ram.word(list + 204) == 0x000000C0u &&
           ram.word(list + 208) == 0xDF000000u && ram.word(list + 212) == 0;
}

// Expects five rows of six vertices. Vertex 8 is column 2, row 1, so x = -60, y = -100, s = 0x4C0
// and t = 449. Only z may vary, from -80 to 80; bytes 12 to 15 of a vertex are not compared.
bool grid_vertices_match(const Ram& ram, std::uint32_t vertices) {
    // A table, because the columns are not evenly spaced: the steps are 0x240 or 0x280.
    constexpr std::int32_t texture_s[6] = {0, 0x240, 0x4C0, 0x700, 0x980, 0xC00};
    for (std::uint32_t l = 0; l < 30; ++l) {
        const std::uint32_t at = vertices + 16 * l;
        const auto column = static_cast<std::int32_t>(l % 6);
        const auto row = static_cast<std::int32_t>(l / 6);
        const auto x = static_cast<std::int16_t>(ram.half(at));
        const auto y = static_cast<std::int16_t>(ram.half(at + 2));
        const auto z = static_cast<std::int16_t>(ram.half(at + 4));
        const auto s = static_cast<std::int16_t>(ram.half(at + 8));
        const auto t = static_cast<std::int16_t>(ram.half(at + 10));
        if (x != 120 * column - 300 || y != 100 * row - 200 || z < -80 || z > 80 || ram.half(at + 6) != 0 ||
            s != texture_s[column] || t != 512 * row - 63)
            return false;
    }
    return true;
}

// 64-bit FNV-1a over three words of the record and the two areas that `g` and `f` point to. Those
// pointers are hashed too, so equal content at another address gives another hash. A result of 0
// becomes 1, which keeps a filled slot distinct from an empty one.
std::uint64_t content_hash(const Ram& ram, std::uint32_t record, std::uint32_t g, std::uint32_t f) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto add = [&](std::uint32_t address, std::uint32_t length) {
        for (std::uint32_t i = 0; i < length; ++i) {
            hash ^= ram.byte(address + i);
            hash *= 0x100000001b3ull;
        }
    };
    add(record + 84, 4);
    add(record + 92, 4);
    add(record + 136, 4);
    add(g, 768);
    add(f, 512);
    return hash == 0 ? 1 : hash;
}

// The grid's extra records as slots; both stay zero when the grid fails.
void prove_grid(const Ram& ram, PalMenuAvatarProof& proof) {
    const std::uint32_t vertices = ram.word(grid_vertices);
    const std::uint32_t list = ram.word(grid_list);
    if (!in_range(vertices, 0x806FFE20u) || !in_range(list, 0x806FFF28u)) return;
    if (!grid_list_matches(ram, list, vertices) || !grid_vertices_match(ram, vertices)) return;
    const auto records_begin = proof.scope.records.begin();
    const auto records_end = records_begin + proof.scope.record_count;
    // Each record is judged alone: a `continue` leaves its slot empty, and slot 1 can be filled
    // while slot 0 is not.
    for (std::uint32_t e = 0; e < 2; ++e) {
        const std::uint32_t record = ram.word(extra_records + 4 * e);
        // The pool test must stay first, since it makes the reads at the record's offsets valid.
        if (!in_pool(record, pool_a) || !drawn_flags(ram.word(record + 40)) || ram.word(record + 36) != list ||
            ram.word(record + 68) != 0 || ram.word(record + 72) != 0 || ram.word(record + 132) != 0)
            continue;
        const std::uint32_t g = ram.word(record + 92);
        const std::uint32_t f = ram.word(record + 136);
        if (!in_range(g, 0x806FFD00u) || !in_range(f, 0x806FFE00u)) continue;
        // The matrix slots are only checked here, not kept in the proof.
        if (!arena_slot(ram.word(record + 24), first_half) || !arena_slot(ram.word(record + 28), second_half)) continue;
        // A record that already belongs to a model, or that fills slot 0, must not be reported
        // twice.
        if (std::find(records_begin, records_end, record) != records_end) continue;
        if (e == 1 && record == proof.scope.slots[0].record) continue;
        proof.scope.slots[e] = {record, 0, content_hash(ram, record, g, f)};
    }
}

// A block the profile lacks stays empty, and the word count test then treats it as not found.
avatar_detail::CodeBlocks profile_blocks() {
    avatar_detail::CodeBlocks blocks;
    if (pal_profile::pal_menu_avatar_code_a.present) blocks.first = pal_profile::pal_menu_avatar_code_a.words;
    if (pal_profile::pal_menu_avatar_code_b.present) blocks.second = pal_profile::pal_menu_avatar_code_b.words;
    if (pal_profile::pal_menu_avatar_code_c.present) blocks.third = pal_profile::pal_menu_avatar_code_c.words;
    return blocks;
}

}  // namespace

namespace avatar_detail {

std::optional<PalMenuAvatarProof> verified_pal_menu_avatar(std::span<const std::uint8_t> rdram,
                                                           const CodeBlocks& blocks) {
    // The precondition of each `Ram` read below.
    if (rdram.size() != memory_size) return std::nullopt;
    const Ram ram(rdram);
    if (ram.word(screen_pointer) != main_screen || ram.byte(0x8013B446u) != 6 || ram.byte(0x8013B44Cu) != 7 ||
        ram.byte(0x8013B452u) != 0 || ram.byte(0x8013B42Au) != 0 || ram.word(0x8013B42Cu) != 0x014000F0u)
        return std::nullopt;

    // The exact word counts keep a shorter block from passing on fewer words. One matching block
    // is enough to go on, but only nodes that run a matched block are counted later.
    const bool first = blocks.first.size() == 15 && block_present(ram, first_block, blocks.first);
    const bool second = blocks.second.size() == 16 && block_present(ram, two_model_block, blocks.second);
    const bool third = blocks.third.size() == 16 && block_present(ram, third_block, blocks.third);
    if (!first && !second && !third) return std::nullopt;

    std::uint32_t node = ram.word(object_list_head);
    if (node == 0) return std::nullopt;
    bool counted = false;
    bool two_model_node = false;
    // A node seen twice means the list loops; refusing it bounds the walk to 220 steps.
    std::array<bool, node_count> visited{};
    while (node != 0) {
        // The start must lie on a node boundary in the 220 * 116 byte area, or the index would be
        // meaningless.
        if (node < node_area || node - node_area >= node_count * node_size || (node - node_area) % node_size != 0)
            return std::nullopt;
        const std::uint32_t index = (node - node_area) / node_size;
        if (visited[index]) return std::nullopt;
        visited[index] = true;
        const std::uint32_t function = ram.word(node + 12);
        if ((first && function == first_block) || (second && function == two_model_block) ||
            (third && function == third_block)) {
            counted = true;
            two_model_node = two_model_node || function == two_model_block;
        }
        node = ram.word(node);
    }
    if (!counted) return std::nullopt;

    PalMenuAvatarProof proof;
    proof.scope.scene = 0x0607;
    // A second model needs both a node that runs `two_model_block` and a filled second table,
    // which gives 38 records instead of 19.
    const std::uint32_t models = two_model_node && ram.word(second_slot_table) != 0 ? 2 : 1;
    proof.scope.record_count = static_cast<std::uint8_t>(19 * models);
    for (std::uint32_t m = 0; m < models; ++m) {
        const std::uint32_t table = slot_tables + 256 * m;
        for (std::uint32_t k = 0; k < 19; ++k) {
            const std::uint32_t record = ram.word(table + 4 * k);
            // Entry 0 comes from `pool_a` and the other 18 from `pool_b`. One bad entry refuses
            // the whole proof.
            if (!in_pool(record, k == 0 ? pool_a : pool_b) || !drawn_flags(ram.word(record + 40))) return std::nullopt;
            // The search covers all records taken so far, so the second model cannot share one
            // with the first.
            const auto taken = proof.scope.records.begin() + 19 * m + k;
            if (std::find(proof.scope.records.begin(), taken, record) != taken) return std::nullopt;
            const std::optional<std::uint32_t> slot0 = arena_slot(ram.word(record + 24), first_half);
            const std::optional<std::uint32_t> slot1 = arena_slot(ram.word(record + 28), second_half);
            if (!slot0 || !slot1) return std::nullopt;
            *taken = record;
            proof.matrix_slots[19 * m + k] = {*slot0, *slot1};
        }
    }
    // A second pass, because a link may name a record that stands later in the table. The root
    // must point back to its own table and on to entry 1; the links of the others must be zero or
    // name one of the same 19.
    for (std::uint32_t m = 0; m < models; ++m) {
        const auto model = proof.scope.records.begin() + 19 * m;
        if (ram.word(model[0] + 132) != slot_tables + 256 * m || ram.word(model[0] + 72) != model[1])
            return std::nullopt;
        for (std::uint32_t k = 1; k < 19; ++k) {
            for (std::uint32_t link : {68u, 72u, 76u, 80u}) {
                const std::uint32_t other = ram.word(model[k] + link);
                if (other != 0 && std::find(model, model + 19, other) == model + 19) return std::nullopt;
            }
        }
    }
    // The result is not tested: a failed grid still leaves a valid proof of the models.
    if (two_model_node) prove_grid(ram, proof);
    return proof;
}

}  // namespace avatar_detail

std::optional<PalMenuAvatarProof> verified_pal_menu_avatar(std::span<const std::uint8_t> rdram) {
    static const avatar_detail::CodeBlocks blocks = profile_blocks();
    return avatar_detail::verified_pal_menu_avatar(rdram, blocks);
}

std::optional<std::uint32_t> pal_menu_avatar_task_bank(std::span<const std::uint8_t> rdram,
                                                       std::uint64_t data_pointer, const PalMenuAvatarProof& proof) {
    return probe_detail::avatar_task_bank(rdram, data_pointer, proof);
}

}  // namespace kesvara
