// Runs a test body on a thread of its own and aborts the binary with a
// message when the body has not returned within the limit, so that a hang
// fails at once and by name instead of stalling the run.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace raster_test {

inline void finishOrAbort(const char *what, const std::function<void()> &body,
                          std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread runner([&] {
        body();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish: a thread is blocked for good\n", what);
        std::abort();
    }
    runner.join();
}

} // namespace raster_test
