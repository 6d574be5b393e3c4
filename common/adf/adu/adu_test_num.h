// Set-up shared by the tests of money, rounding, the small types and the
// text form of values: running a routine under an exception frame whose
// handler lets it go on (as the "warn" math mode does), and building
// money, float and decimal values.
#pragma once

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "common/hdr/adunum.h"
#include "tools/testsupport/fi_harness.h"

namespace adunumtest {

inline STATUS& raised_slot() {
    static STATUS raised = 0;
    return raised;
}

inline STATUS record_and_continue(EX_SIGNAL_INFO* info) {
    raised_slot() = info->exarg_num;
    return EX_CONTINUE;
}

// Runs `body` under a frame that records the exception offered and lets
// the raiser go on; the exception (0 when none).
inline STATUS continuing(const std::function<void()>& body) {
    raised_slot() = 0;
    EX_HANDLER_FRAME frame;
    EXsetup(record_and_continue, &frame);
    if (setjmp(frame.ex_jmpbuf)) {
        EXdelete();
        return raised_slot() != 0 ? raised_slot() : STATUS(-1);
    }
    body();
    EXdelete();
    return raised_slot();
}

inline fiharness::Value money(f8 cents) {
    fiharness::Value v(DB_MNY_TYPE, 8);
    std::memcpy(v.data(), &cents, 8);
    return v;
}

inline fiharness::Value flt(f8 x, i4 width = 8) {
    fiharness::Value v(DB_FLT_TYPE, width);
    if (width == 4) {
        const f4 f = static_cast<f4>(x);
        std::memcpy(v.data(), &f, 4);
    } else {
        std::memcpy(v.data(), &x, 8);
    }
    return v;
}

inline f8 f8_of(const fiharness::Value& v) {
    if (v.desc.db_length == 4) {
        f4 f;
        std::memcpy(&f, v.data(), 4);
        return f;
    }
    f8 x;
    std::memcpy(&x, v.data(), 8);
    return x;
}

// A decimal of precision p and scale s from its text ("-123.45").
inline fiharness::Value dec(const std::string& text, i4 p, i4 s) {
    fiharness::Value v(DB_DEC_TYPE, CV_PK_BYTES(p));
    v.desc.db_prec = DB_PS_ENCODE(p, s);
    EXPECT_EQ(CVapk(text.c_str(), '.', p, s, v.data()), OK) << text;
    return v;
}

// The text of a decimal value, left-justified, with all its scale digits.
inline std::string dec_text(const fiharness::Value& v) {
    const i4 p = DB_P_DECODE(v.desc.db_prec), s = DB_S_DECODE(v.desc.db_prec);
    char buf[64];
    i4 len = 0;
    CVpka(v.data(), p, s, '.', p + 3, s, CV_PKLEFTJUST, buf, &len);
    std::string t(buf, static_cast<size_t>(len));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// Writes `text` into a new temporary file; its path (empty on failure).
inline std::string temp_file(const std::string& text) {
    char path[] = "/tmp/qz-adunum-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!ok) std::remove(path);
    return ok ? path : std::string();
}

// Runs /usr/bin/python3 with `args`; its exit status, its output (standard
// error too) in *out.
inline int python(const std::string& args, std::string* out) {
    FILE* p = popen(("/usr/bin/python3 " + args + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) *out += buf;
    return pclose(p);
}

// Runs a Python script given as text; its exit status and output.
inline int python_script(const std::string& script, std::string* out) {
    const std::string path = temp_file(script);
    if (path.empty()) return -1;
    const int rc = python(path, out);
    std::remove(path.c_str());
    return rc;
}

}  // namespace adunumtest
