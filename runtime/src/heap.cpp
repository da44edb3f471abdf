// Constant-time allocator over one arena in guest memory.
//
// Free blocks sit in 32 segregated lists, list i holding the blocks whose size
// lies in [2^i, 2^(i+1)); a mask marks the non-empty lists. An allocation
// rounds its block size up to the next power of two and takes the head of the
// lowest non-empty list at or above it, so any block found fits without a
// search; failing that it tries the head of the request's own list. The rest
// of a block that is larger than needed is split off as a new free block.
// Every block links to its physical neighbours, so a freed block merges with
// free neighbours in constant time.
//
// All bookkeeping is 32-bit words in guest memory, offsets relative to the
// arena start (0 means "none": the arena header lives there). Block tags mix
// in a salt drawn at every set-up, so blocks of an earlier heap over the same
// memory are never taken for live ones.

#include "runtime/heap.hpp"

#include <bit>
#include <chrono>
#include <cstdio>

#include "runtime/exports.hpp"
#include "guest/guest_memory.hpp"

namespace runtime {

namespace {

constexpr std::uint32_t arena_magic = 0x4B484550u;  // "KHEP"
constexpr std::uint32_t used_mark = 0x55534544u;    // "USED"
constexpr std::uint32_t free_mark = 0x46524545u;    // "FREE"
constexpr std::uint32_t dead_mark = 0x44454144u;    // "DEAD": header absorbed by a merge
constexpr unsigned bin_count = 32;
constexpr std::uint64_t window_size = guest_window_size;

struct ArenaHeader {
    std::uint32_t magic;
    std::uint32_t arena_size;     // bytes from the arena start to the end of the window
    std::uint32_t nonempty_bins;  // bit i set when bins[i] is not empty
    std::uint32_t salt;
    std::uint32_t bins[bin_count];  // first free block of each size class
};
static_assert(sizeof(ArenaHeader) == heap_header_size);

struct Block {
    std::uint32_t tag;
    std::uint32_t size;  // bytes of the whole block, header included
    std::uint32_t prev;  // physical neighbours
    std::uint32_t next;
    // Payload; a free block keeps its list links here.
    std::uint32_t next_free;
    std::uint32_t prev_free;
};
static_assert(sizeof(Block) <= heap_min_block_size);
static_assert(heap_header_size % heap_alignment == 0);

// Offset of the arena from rdram. Out of range until a heap is set up.
std::uint32_t heap_offset = static_cast<std::uint32_t>(window_size);

bool arena_fits(std::uint32_t offset) { return std::uint64_t{offset} + heap_min_arena_size <= window_size; }

// The heap over this guest memory, or null when none is set up there.
ArenaHeader* heap_of(std::uint8_t* rdram) {
    if (!arena_fits(heap_offset)) return nullptr;
    auto* h = reinterpret_cast<ArenaHeader*>(rdram + heap_offset);
    if (h->magic != arena_magic || h->arena_size != window_size - heap_offset) return nullptr;
    return h;
}

inline Block& block_at(ArenaHeader* h, std::uint32_t off) {
    return *reinterpret_cast<Block*>(reinterpret_cast<std::uint8_t*>(h) + off);
}

inline std::uint32_t used_tag(const ArenaHeader* h, std::uint32_t off) { return h->salt ^ off ^ used_mark; }
inline std::uint32_t free_tag(const ArenaHeader* h, std::uint32_t off) { return h->salt ^ off ^ free_mark; }
inline std::uint32_t dead_tag(const ArenaHeader* h, std::uint32_t off) { return h->salt ^ off ^ dead_mark; }

inline unsigned bin_of(std::uint32_t size) { return static_cast<unsigned>(std::bit_width(size)) - 1; }

void push_free(ArenaHeader* h, std::uint32_t off) {
    Block& b = block_at(h, off);
    const unsigned bin = bin_of(b.size);
    const std::uint32_t head = h->bins[bin];
    b.tag = free_tag(h, off);
    b.next_free = head;
    b.prev_free = 0;
    if (head != 0) block_at(h, head).prev_free = off;
    h->bins[bin] = off;
    h->nonempty_bins |= 1u << bin;
}

void unlink_free(ArenaHeader* h, std::uint32_t off) {
    Block& b = block_at(h, off);
    const unsigned bin = bin_of(b.size);
    if (b.prev_free != 0)
        block_at(h, b.prev_free).next_free = b.next_free;
    else
        h->bins[bin] = b.next_free;
    if (b.next_free != 0) block_at(h, b.next_free).prev_free = b.prev_free;
    if (h->bins[bin] == 0) h->nonempty_bins &= ~(1u << bin);
}

// A block of this heap that is allocated now: tag, size and both physical
// neighbour links must agree. Every read stays inside the arena.
bool is_live_block(ArenaHeader* h, std::uint32_t off) {
    const Block& b = block_at(h, off);
    if (b.tag != used_tag(h, off)) return false;
    const std::uint32_t size = b.size;
    if (size < heap_min_block_size || size % heap_alignment != 0 || size > h->arena_size - off) return false;
    const std::uint32_t end = off + size;
    if (end == h->arena_size) {
        if (b.next != 0) return false;
    } else if (b.next != end || block_at(h, end).prev != off) {
        return false;
    }
    if (off == heap_header_size) return b.prev == 0;
    const std::uint32_t p = b.prev;
    if (p < heap_header_size || p >= off || p % heap_alignment != 0) return false;
    const Block& pb = block_at(h, p);
    return pb.next == off && pb.size == off - p;
}

void warn_refused_free(std::uint64_t offset, const char* reason) {
    if (offset < guest_reservation_size)
        std::fprintf(stderr, "[WARN] Runtime heap: refusing to free 0x%08X: %s\n",
                     static_cast<unsigned>(guest_base + static_cast<std::uint32_t>(offset)), reason);
    else
        std::fprintf(stderr, "[WARN] Runtime heap: refusing to free a pointer outside guest memory\n");
}

// Frees the payload at this byte offset from rdram.
void release(std::uint8_t* rdram, std::uint64_t offset) {
    ArenaHeader* h = heap_of(rdram);
    if (h == nullptr) {
        warn_refused_free(offset, "no heap is set up");
        return;
    }
    const std::uint64_t first_payload = std::uint64_t{heap_offset} + heap_header_size + heap_block_overhead;
    if (offset < first_payload || offset >= window_size || offset % heap_alignment != 0) {
        warn_refused_free(offset, "not a block of the heap");
        return;
    }
    std::uint32_t off = static_cast<std::uint32_t>(offset - heap_offset - heap_block_overhead);
    if (!is_live_block(h, off)) {
        warn_refused_free(offset, "not a live block of the heap");
        return;
    }

    Block* b = &block_at(h, off);
    const std::uint32_t next = b->next;
    if (b->prev != 0 && block_at(h, b->prev).tag == free_tag(h, b->prev)) {
        const std::uint32_t p = b->prev;
        Block& pb = block_at(h, p);
        unlink_free(h, p);
        pb.size += b->size;
        pb.next = next;
        if (next != 0) block_at(h, next).prev = p;
        b->tag = dead_tag(h, off);
        off = p;
        b = &pb;
    }
    if (next != 0 && block_at(h, next).tag == free_tag(h, next)) {
        Block& nb = block_at(h, next);
        unlink_free(h, next);
        b->size += nb.size;
        b->next = nb.next;
        if (nb.next != 0) block_at(h, nb.next).prev = off;
        nb.tag = dead_tag(h, next);
    }
    push_free(h, off);
}

std::uint32_t fresh_salt(const ArenaHeader* previous) {
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    std::uint32_t salt = static_cast<std::uint32_t>(x);
    if (previous != nullptr && salt == previous->salt) ++salt;
    return salt;
}

}  // namespace

void init_heap(std::uint8_t* rdram, std::uint32_t heap_start) {
    const std::uint32_t start = (heap_start + 15u) & ~15u;
    heap_offset = start - guest_base;
    if (!arena_fits(heap_offset)) {
        std::fprintf(stderr,
                     "[WARN] No room for the runtime heap at 0x%08X (it needs 0x%X bytes below 0xA0000000); "
                     "running without a heap\n",
                     static_cast<unsigned>(start), static_cast<unsigned>(heap_min_arena_size));
        return;
    }
    const auto arena_size = static_cast<std::uint32_t>(window_size - heap_offset);
    std::printf("Initializing runtime heap at offset 0x%08X with size 0x%08X\n", static_cast<unsigned>(heap_offset),
                static_cast<unsigned>(arena_size));
    std::fflush(stdout);

    auto* h = reinterpret_cast<ArenaHeader*>(rdram + heap_offset);
    const std::uint32_t salt = fresh_salt(heap_of(rdram));
    *h = ArenaHeader{};
    h->magic = arena_magic;
    h->arena_size = arena_size;
    h->salt = salt;
    Block& first = block_at(h, heap_header_size);
    first.size = arena_size - heap_header_size;
    first.prev = 0;
    first.next = 0;
    push_free(h, heap_header_size);
}

void* alloc(std::uint8_t* rdram, std::size_t size) {
    ArenaHeader* h = heap_of(rdram);
    if (h == nullptr || size == 0 || size > h->arena_size - heap_header_size - heap_block_overhead) return nullptr;
    std::uint32_t needed = (static_cast<std::uint32_t>(size) + heap_block_overhead + 15u) & ~15u;
    if (needed < heap_min_block_size) needed = heap_min_block_size;

    // Any block in a list at or above the next power of two fits.
    const unsigned fit_bin = static_cast<unsigned>(std::bit_width(needed - 1));
    const std::uint32_t fitting = fit_bin < bin_count ? h->nonempty_bins & (~0u << fit_bin) : 0;
    std::uint32_t off;
    if (fitting != 0) {
        off = h->bins[std::countr_zero(fitting)];
    } else {
        off = h->bins[bin_of(needed)];
        if (off == 0 || block_at(h, off).size < needed) return nullptr;
    }

    Block& b = block_at(h, off);
    unlink_free(h, off);
    if (b.size - needed >= heap_min_block_size) {
        const std::uint32_t rest = off + needed;
        Block& r = block_at(h, rest);
        r.size = b.size - needed;
        r.prev = off;
        r.next = b.next;
        if (b.next != 0) block_at(h, b.next).prev = rest;
        b.next = rest;
        b.size = needed;
        push_free(h, rest);
    }
    b.tag = used_tag(h, off);
    return reinterpret_cast<std::uint8_t*>(h) + off + heap_block_overhead;
}

void free(std::uint8_t* rdram, void* ptr) {
    if (ptr == nullptr) return;
    release(rdram, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(ptr) -
                                              reinterpret_cast<std::uintptr_t>(rdram)));
}

void register_heap_exports() {
    overlays::register_base_export("runtime_alloc", runtime_alloc);
    overlays::register_base_export("runtime_free", runtime_free);
}

}  // namespace runtime

extern "C" {

void runtime_alloc(uint8_t* rdram, guest_context* ctx) {
    void* block = runtime::alloc(rdram, static_cast<std::uint32_t>(ctx->r4));
    ctx->r2 = block == nullptr ? 0 : runtime::sign_extend(runtime::guest_address_of(rdram, block));
}

void runtime_free(uint8_t* rdram, guest_context* ctx) {
    const auto address = static_cast<std::uint32_t>(ctx->r4);
    if (address == 0) return;
    // rdram + sign-extended address + 0x80000000, as a byte offset from rdram.
    runtime::release(rdram, static_cast<std::uint32_t>(address - runtime::guest_base));
}
}
