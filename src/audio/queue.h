#pragma once
// A bounded queue that many threads may push to and pop from without a
// lock (a ring of cells, each with a sequence number saying whose turn it
// is). Neither side allocates or frees: a popped value is moved out, so the
// device thread can take sounds in, and hand ended ones back, without ever
// releasing memory itself.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace qv::audio {

template <class T, std::size_t N>
class BoundedQueue {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "N must be a power of two");

public:
    BoundedQueue() {
        for (std::size_t i = 0; i < N; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // False when full; v is left as it was then.
    bool TryPush(T& v) {
        std::size_t pos = enq_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& c = cells_[pos & (N - 1)];
            const std::size_t seq = c.seq.load(std::memory_order_acquire);
            const auto dif = std::intptr_t(seq) - std::intptr_t(pos);
            if (dif == 0) {
                if (enq_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    c.value = std::move(v);
                    c.seq.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (dif < 0) {
                return false;
            } else {
                pos = enq_.load(std::memory_order_relaxed);
            }
        }
    }

    // Moves the oldest value into out (which should be empty, so nothing is
    // released here); false when empty.
    bool TryPop(T& out) {
        std::size_t pos = deq_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& c = cells_[pos & (N - 1)];
            const std::size_t seq = c.seq.load(std::memory_order_acquire);
            const auto dif = std::intptr_t(seq) - std::intptr_t(pos + 1);
            if (dif == 0) {
                if (deq_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    out = std::move(c.value);
                    c.seq.store(pos + N, std::memory_order_release);
                    return true;
                }
            } else if (dif < 0) {
                return false;
            } else {
                pos = deq_.load(std::memory_order_relaxed);
            }
        }
    }

    // A snapshot, exact only when no other thread is at work.
    std::size_t SizeApprox() const {
        return enq_.load(std::memory_order_acquire) - deq_.load(std::memory_order_acquire);
    }

private:
    struct Cell {
        std::atomic<std::size_t> seq{0};
        T value{};
    };
    std::array<Cell, N> cells_;
    alignas(64) std::atomic<std::size_t> enq_{0};
    alignas(64) std::atomic<std::size_t> deq_{0};
};

}  // namespace qv::audio
