// Test aid: the library's calls that a fork child and its parent's threads
// make, each a call of the C library's that takes a lock of its own (or
// once did), as rows of a table; and threads that make them over and over.
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <thread>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/cx.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mh.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/tm.h"

namespace clibcalls {

inline void look_up_host() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (qzCLgetaddrinfo(nullptr, "1", &hints, &list) == 0) freeaddrinfo(list);
}
inline void look_up_user() {
    char buf[1024];
    passwd entry;
    qzCLgetpwuid(getuid(), &entry, buf, sizeof buf);
}
// A failing call's message: time-stamped, with the system's error text.
inline void fail_a_call() {
    CL_SYSCALL_ERROR sys{};
    sys.errnum = EACCES;
    char text[ER_MAX_LEN + 1];
    i4 length = 0;
    CL_SYSCALL_ERROR err{};
    ERslookup(ME_OUT_OF_MEMORY, &sys, ER_TIMESTAMP, nullptr, text, sizeof text, ER_DEFAULT_LANGUAGE, &length, &err, 0,
              nullptr);
}
inline void utc_text() {
    TM_INSTANT now{};
    char text[32];
    TMnow(&now);
    TMstr(&now, text);
}
inline void zone() {
    i4 minutes = 0;
    TMzone(&minutes);
}
inline void locale() {
    char charset[64];
    CM_getcharset(charset);
}
inline void error_text() {
    for (int e = 1; e < 140; e += 7) (void)qzCLstrerror(e);
    (void)qzCLstrerror(100000);  // unknown: formatted
}
inline void random_number() { (void)MHrand(); }
inline void load_library() {
    void* lib = nullptr;
    CX_LIB_FUNC f[1];
    const char* names[] = {"cos"};
    if (cx_dl_load_lib("libm.so.6", &lib, f, names, 1) == OK && lib != nullptr) {
        PCclib_load_begin();
        dlclose(lib);
        PCclib_load_end();
    }
}

struct Call {
    const char* name;
    void (*use)();
    bool under_registry;  // counted by the fork (PCclib_begin); else it takes no lock of the C library's
};
inline constexpr Call kCalls[] = {
    {"host lookups", look_up_host, true},   {"user lookups", look_up_user, true},
    {"UTC time text", utc_text, false},     {"the system's zone", zone, true},
    {"locale", locale, true},               {"error texts", error_text, true},
    {"random numbers", random_number, true}, {"loading a library", load_library, true},
    {"a failing call's message", fail_a_call, false},
};

inline void every_call() {
    for (const Call& c : kCalls) c.use();
}

// Threads of the parent that make calls over and over, `each` threads a
// call (none at 0), until stopped; stop() waits for them to end.
class Callers {
public:
    Callers(int each, std::initializer_list<void (*)()> uses) {
        for (void (*use)() : uses)
            for (int t = 0; t < each; ++t)
                threads_.emplace_back([this, use] {
                    while (!stop_.load(std::memory_order_relaxed)) use();
                });
    }
    Callers(const Callers&) = delete;
    Callers& operator=(const Callers&) = delete;
    ~Callers() { stop(); }
    void stop() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace clibcalls
