// A fixed ring with one writer and one reader: neither side ever waits on
// the other or allocates, so a real-time thread may be either end.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace tv {

template <class T, size_t Capacity>
class SpscRing {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two, so the indexes may wrap");

public:
    // Writer only. False when the reader has fallen this far behind: the
    // writer decides whether to drop the item or try again later.
    bool push(const T& item)
    {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity)
            return false;
        slots_[tail & (Capacity - 1)] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Reader only.
    bool pop(T& item)
    {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return false;
        item = slots_[head & (Capacity - 1)];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Either side, as a glance: the other side may be moving.
    bool empty() const
    {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

private:
    std::array<T, Capacity> slots_{};
    // Apart, so the two threads do not share a cache line.
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

} // namespace tv
