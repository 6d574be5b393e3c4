// Aids of the date tests: byte strings written as hex, and a clock that
// stands still where a test puts it.
#pragma once

#include <string>
#include <vector>

#include "cl/hdr/pm.h"
#include "cl/hdr/tm.h"
#include "common/hdr/adudate.h"

namespace datetest {

using Bytes = std::vector<u_i1>;

inline Bytes unhex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<u_i1>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (u_i1 c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// A zone of the installation by its zone name (for example
// "AMERICA-NEW_YORK"), loading the configuration store once; null when it
// cannot be loaded.
inline TM_ZONE_TABLE* zone(const char* name) {
    static const bool loaded = [] {
        STATUS st = PMinit();
        if (st == PM_DUP_INIT) st = OK;
        return st == OK && PMload(nullptr, nullptr) == OK;
    }();
    TM_ZONE_TABLE* z = nullptr;
    if (!loaded || TMtz_load(name, &z) != OK) return nullptr;
    return z;
}

// Installs a clock reading `seconds` (GMT since 1970) and `nanoseconds`
// for the life of the object; `set` moves it.
class FixedClock {
  public:
    explicit FixedClock(i8 seconds, i4 nanoseconds = 0) {
        now() = seconds;
        nanos() = nanoseconds;
        old_ = adu_set_clock(read);
    }
    ~FixedClock() { adu_set_clock(old_); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
    void set(i8 seconds, i4 nanoseconds = 0) {
        now() = seconds;
        nanos() = nanoseconds;
    }

  private:
    static i8& now() {
        static i8 v = 0;
        return v;
    }
    static i4& nanos() {
        static i4 v = 0;
        return v;
    }
    static void read(i8* s, i4* ns) {
        *s = now();
        *ns = nanos();
    }
    ADU_CLOCK_FN old_;
};

}  // namespace datetest
