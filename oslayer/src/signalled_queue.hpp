// A multi-producer, multi-consumer queue with a counting semaphore whose timed
// waits run on the monotonic clock, so a step of the wall clock can neither
// stall nor hurry a waiter. Items come out in the order they were posted.
// Internal to this layer: only its own sources and tests include it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace oslayer::internal {

// Counting semaphore: a spinning fast path on an atomic count, and a slow path
// that blocks on a condition variable with steady-clock deadlines. A negative
// count is the number of blocked waiters.
class MonotonicSemaphore {
public:
    explicit MonotonicSemaphore(std::int64_t initial = 0, int spins = 10000) : count_(initial), spins_(spins) {}
    MonotonicSemaphore(const MonotonicSemaphore&) = delete;
    MonotonicSemaphore& operator=(const MonotonicSemaphore&) = delete;

    void signal() {
        const std::int64_t old = count_.fetch_add(1, std::memory_order_release);
        if (old < 0) {
            // Notify under the lock: once the waiter can see the wake-up it
            // may return and destroy this semaphore.
            std::lock_guard lock(mutex_);
            ++wakeups_;
            cv_.notify_one();
        }
    }

    bool try_wait() {
        std::int64_t old = count_.load(std::memory_order_relaxed);
        while (old > 0) {
            if (count_.compare_exchange_weak(old, old - 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    void wait() { (void)wait_until(std::chrono::steady_clock::time_point::max()); }

    bool wait_for(std::chrono::nanoseconds timeout) {
        if (timeout <= std::chrono::nanoseconds::zero()) return try_wait();
        const auto now = std::chrono::steady_clock::now();
        const auto limit = std::chrono::steady_clock::time_point::max() - now;
        return wait_until(timeout >= limit ? std::chrono::steady_clock::time_point::max() : now + timeout);
    }

    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        if (try_wait()) return true;
        for (int spin = spins_; spin > 0; --spin) {
            if (try_wait()) return true;
        }
        if (count_.fetch_sub(1, std::memory_order_acquire) > 0) return true;
        {
            std::unique_lock lock(mutex_);
            const auto woken = [this] { return wakeups_ > 0; };
            if (deadline == std::chrono::steady_clock::time_point::max()) {
                cv_.wait(lock, woken);
            } else {
                cv_.wait_until(lock, deadline, woken);
            }
            if (wakeups_ > 0) {
                --wakeups_;
                return true;
            }
        }
        // Timed out while still counted as a waiter: withdraw, unless a
        // signaller already saw us and is about to hand over a wake-up.
        for (;;) {
            std::int64_t old = count_.load(std::memory_order_acquire);
            if (old < 0 &&
                count_.compare_exchange_strong(old, old + 1, std::memory_order_relaxed, std::memory_order_relaxed))
                return false;
            {
                std::lock_guard lock(mutex_);
                if (wakeups_ > 0) {
                    --wakeups_;
                    return true;
                }
            }
            std::this_thread::yield();
        }
    }

private:
    std::atomic<std::int64_t> count_;
    int spins_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::int64_t wakeups_ = 0;
};

// The elements live in a ring that only grows, so a queue in steady use
// allocates nothing; a short lock guards the ring, and the semaphore carries
// the blocking and timed waits.
template <typename T>
class SignalledQueue {
public:
    explicit SignalledQueue(std::size_t initial_capacity) : ring_(initial_capacity == 0 ? 1 : initial_capacity) {}

    // Never waits for a consumer; false when the ring could not grow.
    bool enqueue(const T& item) {
        {
            std::lock_guard lock(mutex_);
            if (size_ == ring_.size() && !grow()) return false;
            ring_[(head_ + size_) % ring_.size()] = item;
            ++size_;
        }
        items_.signal();
        return true;
    }

    bool try_dequeue(T& out) {
        if (!items_.try_wait()) return false;
        take(out);
        return true;
    }

    void wait_dequeue(T& out) {
        items_.wait();
        take(out);
    }

    bool wait_dequeue_for(T& out, std::chrono::nanoseconds timeout) {
        if (!items_.wait_for(timeout)) return false;
        take(out);
        return true;
    }

private:
    bool grow() {
        try {
            std::vector<T> bigger(ring_.size() * 2);
            for (std::size_t i = 0; i < size_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
            ring_.swap(bigger);
            head_ = 0;
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // The semaphore counted this element, so the ring holds it.
    void take(T& out) {
        std::lock_guard lock(mutex_);
        out = ring_[head_];
        head_ = (head_ + 1) % ring_.size();
        --size_;
    }

    std::mutex mutex_;
    std::vector<T> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    MonotonicSemaphore items_{0, 0};
};

}  // namespace oslayer::internal
