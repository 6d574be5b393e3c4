// Test aid for threads that a test cancels.
//
// The address sanitizer leaves a cancelled thread's stack marked as the
// frames that the cancel unwound had it, and then trips over those marks
// as it ends the thread itself; a thread_local object's destructor, which
// runs once those frames are gone, clears the marks of the whole stack
// (only the thread library's own frames are left on it). A thread that may
// be cancelled calls cancelled_thread::arm() first.
#pragma once

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace cancelled_thread {

struct MarksCleared {
    ~MarksCleared() {
#if defined(__SANITIZE_ADDRESS__)
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) __asan_unpoison_memory_region(low, size);
        pthread_attr_destroy(&attr);
#endif
    }
};

inline void arm() {
    static thread_local MarksCleared cleared;
    (void)&cleared;
}

}  // namespace cancelled_thread
