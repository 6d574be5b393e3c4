// Test aid: threads on stacks of the test's own, placed so that their
// thread ids agree in their low 32 bits (the thread library keeps a
// thread's record at the same place of a stack it is given, so stacks 4 GiB
// apart give ids 4 GiB apart).
#pragma once

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace placedstacks {

inline constexpr size_t kStack = size_t{1} << 20;
inline constexpr size_t kApart = size_t{1} << 32;

// Room for `count` stacks, each kApart after the one before, reserved
// without memory behind the gaps.
class Stacks {
public:
    explicit Stacks(int count) : size_(kApart * static_cast<size_t>(count - 1) + kStack) {
        void* at = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at == MAP_FAILED) return;
        base_ = static_cast<char*>(at);
        for (int i = 0; i < count; ++i)
            if (mprotect(stack(i), kStack, PROT_READ | PROT_WRITE) != 0) {
                munmap(base_, size_);
                base_ = nullptr;
                return;
            }
    }
    ~Stacks() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    Stacks(const Stacks&) = delete;
    Stacks& operator=(const Stacks&) = delete;
    bool ok() const { return base_ != nullptr; }
    char* stack(int i) const { return base_ + kApart * static_cast<size_t>(i); }

    // Starts thread i on its stack; false when it cannot.
    bool start(int i, pthread_t* thread, void* (*run)(void*), void* arg) const {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        const bool ok = pthread_attr_setstack(&attr, stack(i), kStack) == 0 &&
                        pthread_create(thread, &attr, run, arg) == 0;
        pthread_attr_destroy(&attr);
        return ok;
    }

private:
    size_t size_;
    char* base_ = nullptr;
};

// Whether the ids differ and agree in their low 32 bits.
inline bool low_bits_agree(pthread_t a, pthread_t b) {
    const auto x = static_cast<uint64_t>(a), y = static_cast<uint64_t>(b);
    return x != y && (x & 0xFFFFFFFFu) == (y & 0xFFFFFFFFu);
}

}  // namespace placedstacks
