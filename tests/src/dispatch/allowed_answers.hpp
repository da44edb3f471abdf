// Threads that resolve guest addresses while another changes what is loaded:
// every answer they see must be one the reference walk allows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace dispatch_test {

// Three threads answer the probes while `change` runs on this thread; every
// answer any of them saw must be one the reference allows at that address.
template <typename Answer, typename Change>
inline void expect_only_allowed_answers(const std::vector<std::uint32_t>& probes,
                                 const std::map<std::uint32_t, std::set<int>>& allowed, Answer answer, Change change) {
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    constexpr int readers = 3;
    std::vector<std::map<std::uint32_t, std::set<int>>> seen(readers);
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            started.fetch_add(1);
            do {
                for (std::uint32_t address : probes) seen[r][address].insert(answer(address));
            } while (!done.load());
        });
    }
    while (started.load() < readers) std::this_thread::yield();
    change();
    done = true;
    for (auto& t : threads) t.join();

    for (int r = 0; r < readers; ++r) {
        for (const auto& [address, answers] : seen[r]) {
            const auto it = allowed.find(address);
            for (int a : answers)
                EXPECT_TRUE(it != allowed.end() && it->second.count(a))
                    << std::hex << address << " answered " << std::dec << a;
        }
    }
}

}  // namespace dispatch_test
