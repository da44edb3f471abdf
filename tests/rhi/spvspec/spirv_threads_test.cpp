// Specialisation runs on several threads at once over one shared Shader, and
// the steady state of a warm thread that allocates nothing.
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "spirv_test_support.hpp"

namespace {

std::atomic<bool> countingAllocations{false};
std::atomic<uint64_t> allocationCount{0};

}  // namespace

// Replaces the global allocator for the whole program, so allocations made through it inside the
// specialiser are counted too, on whichever thread they happen.
void* operator new(size_t size) {
    if (countingAllocations.load(std::memory_order_relaxed)) {
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like exhausted memory, so a zero size asks for
    // one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The memory came from malloc, so both the plain and the sized form must hand it to free.
void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

using namespace spvspec_test;

TEST(OptimizerThreads, ConcurrentRunsOnOneShaderMatchSerialRuns) {
    const Words words = loadFixture("switch");
    spvspec::Shader shader;
    ASSERT_TRUE(shader.parse(words.data(), words.size() * 4));

    constexpr uint32_t selectorCount = 4;
    std::vector<std::vector<uint8_t>> expected(selectorCount);
    for (uint32_t s = 0; s < selectorCount; s++) {
        const spvspec::SpecConstant constant{0, {s}};
        ASSERT_TRUE(spvspec::Optimizer::run(shader, &constant, 1, expected[s]));
    }
    // Were the outputs equal for different selectors, a run that mixed up its constants could go
    // unnoticed below.
    ASSERT_NE(expected[1], expected[2]);

    std::atomic<uint32_t> mismatches{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> out;
            for (uint32_t i = 0; i < 200; i++) {
                // The thread number shifts the sequence: at i = 5 the four threads take selectors
                // 1, 2, 3 and 0, so different values run side by side.
                const uint32_t s = (i + t) % selectorCount;
                const spvspec::SpecConstant constant{0, {s}};
                if (!spvspec::Optimizer::run(shader, &constant, 1, out) || out != expected[s]) {
                    // Threads only count mismatches; the check is made once, after all have
                    // joined.
                    mismatches++;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0u);
}

TEST(OptimizerThreads, WarmRunsDoNotAllocate) {
    const Words words = loadFixture("nested");
    spvspec::Shader shader;
    ASSERT_TRUE(shader.parse(words.data(), words.size() * 4));
    const std::vector<spvspec::SpecConstant> thenSide{{3, {1}}};
    const std::vector<spvspec::SpecConstant> elseSide{{3, {9}}};

    std::vector<uint8_t> out;
    // Both sides run once before counting, so buffers kept between runs, such as the output's
    // capacity, have already grown for either result.
    ASSERT_TRUE(spvspec::Optimizer::run(shader, thenSide.data(), 1, out));
    ASSERT_TRUE(spvspec::Optimizer::run(shader, elseSide.data(), 1, out));

    allocationCount = 0;
    countingAllocations = true;
    // Results are gathered in a flag and checked after counting stops, keeping the test
    // framework's own allocations out of the count.
    bool ok = true;
    for (int i = 0; i < 10; i++) {
        // The run stands left of &&, so an earlier failure does not skip later runs. Even rounds
        // take the else side, odd ones the then side.
        ok = spvspec::Optimizer::run(shader, (i % 2 ? thenSide : elseSide).data(), 1, out) && ok;
    }
    countingAllocations = false;
    EXPECT_TRUE(ok);
    EXPECT_EQ(allocationCount.load(), 0u);
}

}  // namespace
