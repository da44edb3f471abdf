// A clock for the configuration-saving thread that only the test moves. The
// thread's waits poll the queue in short real slices and time out only when
// the test has advanced the clock past their deadline; the test can wait
// until the thread is blocked on a given deadline. Those waits give up after a
// minute: a loaded machine running the sanitizers may take many seconds to
// drain thousands of queued messages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "runtime/mods/mod_context.hpp"

namespace modloader_test {

class ManualClock final : public runtime::mods::ModConfigClock {
public:
    time_point now() override {
        std::lock_guard lock(mutex);
        return current;
    }

    bool wait_until(time_point deadline,
                    const std::function<bool(std::optional<std::chrono::microseconds>)>& take) override {
        bool announced = false;
        while (true) {
            if (take(std::chrono::milliseconds(1))) {
                std::lock_guard lock(mutex);
                waiting_for.reset();
                return true;
            }
            std::lock_guard lock(mutex);
            ++empty_polls_;
            changed.notify_all();
            if (deadline != time_point::max() && current >= deadline) {
                waiting_for.reset();
                return false;
            }
            if (!announced) {
                announced = true;
                waiting_for = deadline;
                if (deadline == time_point::max()) ++idle_waits;
                changed.notify_all();
            }
        }
    }

    void advance(std::chrono::nanoseconds step) {
        std::lock_guard lock(mutex);
        current += step;
    }

    // Blocks until the thread waits for a message with this deadline (max:
    // without limit) and, when `after_polls` is given, has found the queue
    // empty since empty_polls() returned it: a wait announced before that may
    // still have messages behind it that were posted meanwhile.
    bool wait_for_deadline(time_point deadline, std::optional<std::size_t> after_polls = std::nullopt) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return waiting_for == deadline && (!after_polls || empty_polls_ > *after_polls);
        });
    }

    // How many times the thread has polled the queue and found it empty.
    std::size_t empty_polls() {
        std::lock_guard lock(mutex);
        return empty_polls_;
    }

    // Blocks until the thread has begun waiting without limit `count` times in all.
    bool wait_for_idle_waits(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return idle_waits >= count; });
    }

    std::size_t idle_wait_count() {
        std::lock_guard lock(mutex);
        return idle_waits;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    time_point current{};
    std::optional<time_point> waiting_for;
    std::size_t idle_waits = 0;
    std::size_t empty_polls_ = 0;
};

}  // namespace modloader_test
