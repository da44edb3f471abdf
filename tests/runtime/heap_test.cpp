/*
 * Tests the runtime heap in the upper part of the guest window, both through the native alloc and
 * free and through the guest calls that pass values in r4 and r2. Every fixture test sets up a
 * heap before allocating, and starting one again discards the blocks of the previous one. The
 * checks combine returned addresses, captured warnings and byte snapshots, so that a refused call
 * is shown to have changed nothing. Merging is proved by allocating the whole arena as one block
 * after everything has been freed. The final test covers the export tables by which guest code
 * finds these functions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/exports.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/heap.hpp"
#include "support/guest_memory.hpp"

using namespace runtime;

namespace {

// 512 MiB above 0x80000000, one past the last usable guest address; arenas run from their start up
// to here.
constexpr std::uint32_t window_end = 0xA0000000u;

struct Output {
    std::string out;
    std::string err;
};

// Collects what body prints on both streams. googletest allows one capture per stream at a time,
// so body must not call capture or HeapTest::init, which uses it. An ASSERT inside body leaves
// just the lambda, and the code after it still runs.
Output capture(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    // Text still in the stdio buffer has to reach the redirected stream before it is collected.
    std::fflush(stdout);
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// Counts newlines, so a message without one at its end would count as no line.
std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Bytes of guest memory a block of this request takes, before any spare tail.
std::uint32_t block_bytes(std::uint32_t size) {
    // Request plus overhead is rounded up to 16, with the smallest block size as the floor: a sum
    // of 33 becomes 48, and 48 stays 48.
    return std::max(heap_min_block_size, (size + heap_block_overhead + 15u) & ~15u);
}

// The largest request an empty arena can serve. start must already be a multiple of 16, because
// init_heap rounds it up and the arena would otherwise be smaller than computed here.
std::uint32_t max_payload(std::uint32_t start) { return window_end - start - heap_header_size - heap_block_overhead; }

class HeapTest : public testing::Test {
protected:
    // An ASSERT in a helper returns from the helper alone, so a test goes on after a failed init,
    // though it is already marked as failed.
    void init(std::uint32_t start) {
        Output o = capture([&] { init_heap(rdram, start); });
        ASSERT_TRUE(o.err.empty()) << o.err;
    }
    // Goes the way guest code does, with the size in r4 and the answer in r2. The full 64-bit
    // result is returned so that tests can check its sign extension; 0 means failure.
    std::uint64_t guest_alloc(std::uint32_t size) {
        ctx.r4 = sign_extend(size);
        runtime_alloc(rdram, &ctx);
        return ctx.r2;
    }
    void guest_free(std::uint32_t address) {
        ctx.r4 = sign_extend(address);
        runtime_free(rdram, &ctx);
    }
    // Copies the raw host bytes, which are in swizzled order within a word. That is fine for
    // comparing one snapshot with another, but not for reading guest data.
    std::vector<std::uint8_t> snapshot(std::uint32_t address, std::size_t bytes) const {
        const std::uint8_t* p = guest_pointer(rdram, address);
        return {p, p + bytes};
    }

    // Must stay above rdram: members are initialised in declaration order, and rdram takes its
    // pointer from mem.
    test_support::GuestMemory mem;
    std::uint8_t* rdram = mem.rdram();
    guest_context ctx{};
};

TEST_F(HeapTest, InitPrintsOffsetAndSizeAfterRoundingTheStart) {
    struct Case {
        std::uint32_t start;
        const char* line;
    };
    // The printed offset is relative to 0x80000000. A start of 0x81000001 rounds up to 0x81000010,
    // giving offset 0x01000010, and the size shrinks by the same 16 bytes to 0x1EFFFFF0. The last
    // row is the smallest arena accepted.
    const Case cases[] = {
        {0x81000000u, "Initializing runtime heap at offset 0x01000000 with size 0x1F000000\n"},
        {0x81000001u, "Initializing runtime heap at offset 0x01000010 with size 0x1EFFFFF0\n"},
        {0x8100000Fu, "Initializing runtime heap at offset 0x01000010 with size 0x1EFFFFF0\n"},
        {0x81000010u, "Initializing runtime heap at offset 0x01000010 with size 0x1EFFFFF0\n"},
        {window_end - heap_min_arena_size, "Initializing runtime heap at offset 0x1FFFFF50 with size 0x000000B0\n"},
    };
    for (const Case& c : cases) {
        Output o = capture([&] { init_heap(rdram, c.start); });
        EXPECT_EQ(o.out, c.line) << std::hex << c.start;
        EXPECT_EQ(o.err, "");
        // The arena starts at the rounded address: every block lies above it.
        void* p = alloc(rdram, 16);
        ASSERT_NE(p, nullptr);
        EXPECT_GE(guest_address_of(rdram, p), (c.start + 15u) & ~15u);
    }
}

TEST_F(HeapTest, ArenaWithoutRoomLeavesTheRuntimeWithoutAHeap) {
    const std::uint32_t starts[] = {
        window_end,                                 // nothing left
        window_end + 0x10,                          // above the window
        0xFFFFFFF8u,                                // rounding wraps to 0
        0x7FFFFFF0u,                                // below the guest window
        window_end - heap_min_arena_size + 16,      // one granule too small
        window_end - heap_min_arena_size + 1,       // rounds up to too small
    };
    for (std::uint32_t start : starts) {
        // Each pass begins with a working heap, so the refusal is seen to take away an existing
        // heap and not merely to fail to create one.
        init(0x81000000u);
        void* earlier = alloc(rdram, 64);
        ASSERT_NE(earlier, nullptr);

        Output o = capture([&] { init_heap(rdram, start); });
        EXPECT_EQ(o.out, "") << std::hex << start;
        EXPECT_EQ(count_lines(o.err), 1u) << o.err;
        // rfind with position 0 can match only at the beginning, so this tests for a prefix.
        EXPECT_EQ(o.err.rfind("[WARN] ", 0), 0u) << o.err;

        // Neither the refused range nor the earlier heap is used.
        o = capture([&] {
            EXPECT_EQ(alloc(rdram, 16), nullptr);
            EXPECT_EQ(guest_alloc(16), 0u);
            runtime::free(rdram, earlier);
        });
        EXPECT_EQ(o.out, "");
        // Three calls but one line in all: the failed allocations report themselves through null
        // and 0, and the free of a dead block is what calls for a warning.
        EXPECT_EQ(count_lines(o.err), 1u) << o.err;
        EXPECT_EQ(o.err.rfind("[WARN] ", 0), 0u) << o.err;
    }
}

TEST_F(HeapTest, SmallestArenaHoldsOneSmallestBlock) {
    const std::uint32_t start = window_end - heap_min_arena_size;
    init(start);
    // One byte beyond the smallest block's payload pushes the size to the next multiple of 16,
    // which this arena does not have.
    EXPECT_EQ(alloc(rdram, heap_min_block_size - heap_block_overhead + 1), nullptr);
    void* p = alloc(rdram, heap_min_block_size - heap_block_overhead);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(alloc(rdram, 1), nullptr);
    runtime::free(rdram, p);
    // The freed block must be found again at the same address, as there is no other.
    EXPECT_EQ(alloc(rdram, 1), p);

    // Room for exactly two: the first must not take the whole arena.
    init(window_end - heap_header_size - 2 * heap_min_block_size);
    void* a = alloc(rdram, 16);
    void* b = alloc(rdram, 16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(alloc(rdram, 1), nullptr);
    runtime::free(rdram, a);
    runtime::free(rdram, b);
    // This payload needs the space of both blocks plus the overhead saved by joining them, so it
    // fits only if the two frees merged.
    EXPECT_NE(alloc(rdram, 2 * heap_min_block_size - heap_block_overhead), nullptr);
}

TEST_F(HeapTest, ZeroSizeAndNullAreNoOps) {
    init(0x81000000u);
    // The snapshot begins at the arena start, so it includes the heap's own header as well as the
    // space for the first blocks.
    const auto before = snapshot(0x81000000u, 0x1000);
    Output o = capture([&] {
        EXPECT_EQ(alloc(rdram, 0), nullptr);
        // A junk value in r2 shows that the zero afterwards was really written by the call.
        ctx.r2 = 0x1234;
        EXPECT_EQ(guest_alloc(0), 0u);
        guest_free(0);
        runtime::free(rdram, nullptr);
    });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(snapshot(0x81000000u, 0x1000), before);
}

TEST_F(HeapTest, OversizedRequestsFailAndTheWholeArenaIsOneBlock) {
    const std::uint32_t start = 0x9FF00000u;
    init(start);
    // Widened before adding 1, so the request is one byte too large whatever the 32-bit value is.
    EXPECT_EQ(alloc(rdram, std::size_t{max_payload(start)} + 1), nullptr);
    // Adding the block overhead to this in 32 bits would wrap to a small size that seems to fit.
    EXPECT_EQ(alloc(rdram, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(alloc(rdram, std::size_t{1} << 40), nullptr);
    EXPECT_EQ(guest_alloc(0xFFFFFFF0u), 0u);
    void* all = alloc(rdram, max_payload(start));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(alloc(rdram, 1), nullptr);
    runtime::free(rdram, all);
}

// Random fills and drains over a 1 MiB arena: every block is aligned, inside
// the arena, disjoint from the others and keeps its contents until freed; a
// full drain merges the arena back into one block.
TEST_F(HeapTest, RandomFillAndDrainKeepsBlocksDisjointAndCoalesces) {
    const std::uint32_t start = window_end - 0x100000u;
    init(start);
    // The fixed seed makes a failing sequence repeatable with the same standard library.
    std::mt19937 rng(20240611u);

    // seed is the first byte of the pattern. Byte i holds seed + i modulo 256, so a block can be
    // verified without keeping a copy of it.
    struct Live {
        std::uint8_t* p;
        std::uint32_t size;
        std::uint8_t seed;
    };
    std::vector<Live> live;
    auto fill_until_exhausted = [&](std::uint32_t max_size) {
        std::uniform_int_distribution<std::uint32_t> size_of(1, max_size);
        // Failures are counted over the whole fill and not reset by a success. After a large
        // request fails a smaller one may still fit, so 64 failures are allowed before the arena
        // counts as full.
        for (int failures = 0; failures < 64;) {
            const std::uint32_t size = size_of(rng);
            auto* p = static_cast<std::uint8_t*>(alloc(rdram, size));
            if (p == nullptr) {
                ++failures;
                continue;
            }
            const std::uint32_t address = guest_address_of(rdram, p);
            ASSERT_EQ(address % heap_alignment, 0u);
            // The lowest possible payload lies behind the heap header and the overhead of the
            // first block.
            ASSERT_GE(address, start + heap_header_size + heap_block_overhead);
            ASSERT_LE(std::uint64_t{address} + size, window_end);
            const auto seed = static_cast<std::uint8_t>(rng());
            for (std::uint32_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(seed + i);
            live.push_back({p, size, seed});
        }
    };
    // Verifies the pattern just before freeing, so damage done by any call since the allocation is
    // found.
    auto check_and_free = [&](std::size_t index) {
        const Live& b = live[index];
        for (std::uint32_t i = 0; i < b.size; ++i)
            ASSERT_EQ(b.p[i], static_cast<std::uint8_t>(b.seed + i)) << "block clobbered at " << i;
        runtime::free(rdram, b.p);
        // The last entry fills the gap, which avoids shifting the vector. b refers to this slot,
        // so the check and the free have to come first.
        live[index] = live.back();
        live.pop_back();
    };
    auto check_disjoint = [&] {
        std::vector<Live> sorted = live;
        std::sort(sorted.begin(), sorted.end(), [](const Live& a, const Live& b) { return a.p < b.p; });
        // In address order, comparing neighbours is enough. The gap must also leave room for the
        // second block's overhead, not merely keep the payloads apart.
        for (std::size_t i = 1; i < sorted.size(); ++i)
            ASSERT_LE(sorted[i - 1].p + sorted[i - 1].size + heap_block_overhead, sorted[i].p);
    };

    for (int round = 0; round < 3; ++round) {
        fill_until_exhausted(4096);
        check_disjoint();
        // Free a random half, refill with a different size mix, drain all.
        std::shuffle(live.begin(), live.end(), rng);
        // After the shuffle the last entry is a random one, so taking from the end frees a random
        // half.
        for (std::size_t n = live.size() / 2; n > 0; --n) check_and_free(live.size() - 1);
        // The middle round refills with requests of at most 64 bytes, the others with up to 20000,
        // so holes are reused by both smaller and larger blocks.
        fill_until_exhausted(round == 1 ? 64 : 20000);
        check_disjoint();
        while (!live.empty()) check_and_free(std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng));

        void* all = alloc(rdram, max_payload(start));
        ASSERT_NE(all, nullptr) << "freed blocks did not merge back, round " << round;
        runtime::free(rdram, all);
    }

    // Exhaustion with the smallest blocks uses the whole arena: no block
    // carries more than 16 spare bytes.
    std::uint64_t used = 0;
    std::vector<void*> small;
    while (void* p = alloc(rdram, 1)) {
        small.push_back(p);
        used += block_bytes(1);
    }
    EXPECT_EQ(guest_alloc(1), 0u);
    // used leaves out spare tails, so it may fall short of the arena but not exceed it. Adding 16
    // bytes per block must then cover the arena, or some space was lost.
    EXPECT_LE(used, window_end - start - heap_header_size);
    EXPECT_GE(used + 16 * small.size(), window_end - start - heap_header_size);
    for (void* p : small) runtime::free(rdram, p);
    EXPECT_NE(alloc(rdram, max_payload(start)), nullptr);
}

TEST_F(HeapTest, GuestAddressReachesTheSameBytesAsTheHostPointer) {
    init(0x81000000u);
    register_heap_exports();
    // Fetched by name from the export table, so the registration is tested together with the call.
    guest_function* guest_alloc_export = overlays::get_base_export("runtime_alloc");
    ASSERT_NE(guest_alloc_export, nullptr);

    ctx.r4 = 100;
    guest_alloc_export(rdram, &ctx);
    const std::uint64_t v0 = ctx.r2;
    ASSERT_NE(v0, 0u);
    const auto address = static_cast<std::uint32_t>(v0);
    EXPECT_EQ(v0, sign_extend(address));
    EXPECT_EQ(address % heap_alignment, 0u);
    EXPECT_GT(address, 0x81000000u);

    std::uint8_t* host = guest_pointer(rdram, address);
    const std::uint32_t word = 0x11223344u;
    // An aligned word is stored in host order, so a plain memcpy and a guest read agree without
    // swapping.
    std::memcpy(host + 8, &word, 4);
    EXPECT_EQ(read_u32(rdram, address + 8), word);
    write_u8(rdram, address + 21, 0xAB);
    // Guest byte 21 is host byte 22, since 21 ^ 3 = 22. Flipping the offset alone works because
    // the block address is a multiple of 16.
    EXPECT_EQ(host[21 ^ 3], 0xAB);
    const char text[] = "kesvara";
    write_guest_string(rdram, address + 40, text);
    EXPECT_EQ(read_guest_string(rdram, address + 40), text);

    // A block from the native side frees through the guest export and back.
    void* p = alloc(rdram, 48);
    ASSERT_NE(p, nullptr);
    guest_free(guest_address_of(rdram, p));
    // Getting the same pointer back shows that the guest free released the block allocated
    // natively.
    EXPECT_EQ(alloc(rdram, 48), p);
    guest_free(address);
    EXPECT_EQ(guest_alloc(100), v0);
}

// Frees of anything but a live block print one warning and change no byte of
// the heap; afterwards the heap hands out exactly what an untouched heap would.
TEST_F(HeapTest, BadFreesWarnAndLeaveTheHeapIntact) {
    const std::uint32_t start = 0x81000000u;
    const std::uint32_t sizes[] = {24, 100, 16, 500, 64, 32, 200, 8};
    std::vector<std::uint32_t> blocks;
    // Runs twice and must build the same heap both times, otherwise comparing the two script
    // results would mean nothing.
    auto set_up = [&] {
        init(start);
        blocks.clear();
        for (std::uint32_t size : sizes) blocks.push_back(static_cast<std::uint32_t>(guest_alloc(size)));
        guest_free(blocks[2]);  // a hole between used neighbours
        guest_free(blocks[5]);
        guest_free(blocks[6]);  // merges into the free block before it
    };
    // Frees the five blocks set_up left in use, then mixes allocations and frees so that the
    // returned addresses depend on the state of the free space. The addresses are the evidence: a
    // heap damaged in its bookkeeping would hand out different ones.
    auto script = [&] {
        std::vector<std::uint64_t> got;
        for (std::size_t i : {0u, 1u, 3u, 4u, 7u}) guest_free(blocks[i]);
        std::vector<std::uint32_t> again;
        for (std::uint32_t size : {300u, 16u, 70000u, 40u, 1u, 4000u}) {
            got.push_back(guest_alloc(size));
            again.push_back(static_cast<std::uint32_t>(got.back()));
        }
        for (std::size_t i : {3u, 0u, 5u}) guest_free(again[i]);
        for (std::uint32_t size : {8u, 290u, 4096u}) got.push_back(guest_alloc(size));
        // Several blocks are still live here, so a sound heap answers 0; any other value would
        // overlap them.
        got.push_back(guest_alloc(max_payload(start)));
        return got;
    };

    set_up();
    const std::vector<std::uint64_t> reference = script();

    set_up();
    int local = 0;
    struct Bad {
        const char* what;
        std::function<void()> free_it;
    };
    // The lambdas refer to blocks by reference and run after the second set_up, so they use its
    // addresses. Blocks 2, 5 and 6 are already free at that point, which makes the last four rows
    // double frees.
    const std::vector<Bad> bad = {
        {"game RAM", [&] { guest_free(0x80001000u); }},
        {"heap header", [&] { guest_free(start + 0x10); }},
        {"kuseg address", [&] { guest_free(0x00001000u); }},
        {"end of window", [&] { guest_free(window_end); }},
        {"last granule", [&] { guest_free(window_end - 16); }},
        {"host stack", [&] { runtime::free(rdram, &local); }},
        {"interior", [&] { guest_free(blocks[3] + 16); }},
        {"misaligned", [&] { guest_free(blocks[1] + 4); }},
        {"header of a block", [&] { guest_free(blocks[1] - heap_block_overhead); }},
        {"free tail block", [&] { guest_free(blocks[7] + 32); }},
        {"double free", [&] { guest_free(blocks[2]); }},
        {"double free of the merged-into block", [&] { guest_free(blocks[5]); }},
        {"double free of a merged block", [&] { guest_free(blocks[6]); }},
        {"host pointer double free", [&] { runtime::free(rdram, guest_pointer(rdram, blocks[2])); }},
    };
    const auto heap_bytes = snapshot(start, 0x10000);
    for (const Bad& b : bad) {
        Output o = capture(b.free_it);
        EXPECT_EQ(o.out, "") << b.what;
        EXPECT_EQ(count_lines(o.err), 1u) << b.what << ": " << o.err;
        EXPECT_EQ(o.err.rfind("[WARN] ", 0), 0u) << b.what << ": " << o.err;
        // Compared inside EXPECT_TRUE so that a failure does not print two 64 KiB vectors.
        EXPECT_TRUE(snapshot(start, 0x10000) == heap_bytes) << b.what << " changed the heap";
    }
    // Run after all the bad frees, so it also catches damage outside the snapshot.
    EXPECT_EQ(script(), reference);
}

TEST_F(HeapTest, InitAgainDropsEveryEarlierBlock) {
    const std::uint32_t start = 0x81000000u;
    init(start);
    std::vector<void*> old;
    for (std::uint32_t size : {40u, 40u, 40u, 40u, 40u}) old.push_back(alloc(rdram, size));

    init(start);
    void* first = alloc(rdram, 40);
    EXPECT_EQ(first, old[0]);
    // Old blocks whose headers are still intact are not live blocks any more.
    for (std::size_t i : {2u, 3u, 4u}) {
        Output o = capture([&] { runtime::free(rdram, old[i]); });
        EXPECT_EQ(o.err.rfind("[WARN] ", 0), 0u) << i << ": " << o.err;
    }
    runtime::free(rdram, first);
    // The whole arena is available once first is freed, so the old blocks neither hold space nor
    // got onto the free list.
    EXPECT_NE(alloc(rdram, max_payload(start)), nullptr);

    // A heap moved higher refuses blocks below it.
    init(0x82000000u);
    // This block came from a small allocation near 0x81000000, well below the new start.
    void* below = old[1];
    Output o = capture([&] { runtime::free(rdram, below); });
    EXPECT_EQ(o.err.rfind("[WARN] ", 0), 0u) << o.err;
    EXPECT_NE(alloc(rdram, max_payload(0x82000000u)), nullptr);
}

TEST(RuntimeExports, FirstRegistrationOfANameWins) {
    register_heap_exports();
    EXPECT_EQ(overlays::get_base_export("runtime_alloc"), &runtime_alloc);
    EXPECT_EQ(overlays::get_base_export("runtime_free"), &runtime_free);
    // Offers a different function under a name already taken; the check after the repeated
    // registration must still find the original.
    overlays::register_base_export("runtime_alloc", &runtime_free);
    register_heap_exports();
    EXPECT_EQ(overlays::get_base_export("runtime_alloc"), &runtime_alloc);

    // Whole names only, and the two tables are separate.
    for (const char* name : {"runtime_allo", "runtime_alloc_", "Runtime_alloc", ""})
        EXPECT_EQ(overlays::get_base_export(name), nullptr) << name;
    EXPECT_EQ(overlays::get_ext_base_export("runtime_alloc"), nullptr);

    // The two functions leave different values in r2, the passed index or 0, so calling the entry
    // tells which one was kept.
    guest_ext_function* first = [](uint8_t*, guest_context* c, size_t mod) { c->r2 = mod; };
    guest_ext_function* second = [](uint8_t*, guest_context* c, size_t) { c->r2 = 0; };
    // If null took the name, the first-wins rule would lock out the real function registered next.
    overlays::register_ext_base_export("heap_test_ext", nullptr);  // not entered
    overlays::register_ext_base_export("heap_test_ext", first);
    overlays::register_ext_base_export("heap_test_ext", second);
    guest_ext_function* found = overlays::get_ext_base_export("heap_test_ext");
    ASSERT_EQ(found, first);
    guest_context c{};
    found(nullptr, &c, 7);
    EXPECT_EQ(c.r2, 7u);
    EXPECT_EQ(overlays::get_base_export("heap_test_ext"), nullptr);
}

}  // namespace
