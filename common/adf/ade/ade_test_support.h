// Helpers of the expression tests: operands, a copy of the server block
// whose lookup table carries probe routines, a writer of raw images that
// bypasses the builder's checks (for the interpreter's hostile inputs), and
// the independent Python reader of images.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/adf/ade/adeint.h"

namespace adetest {

inline ADE_CX_OPERAND opr(i4 len, i2 dt, i2 base, i8 off, i2 prec = 0) {
    return ADE_CX_OPERAND{len, dt, base, off, prec, 0, {}};
}

// Calls of the probe routines since the test reset it.
inline i4 g_calls = 0;

// A comparison probe for the integer instances: two 4-byte integers.
inline DB_STATUS probe_eq(ADF_SESSION_BLOCK*, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* cmp) {
    ++g_calls;
    i4 x, y;
    std::memcpy(&x, a->db_data, 4);
    std::memcpy(&y, b->db_data, 4);
    *cmp = x < y ? -1 : x > y;
    return E_DB_OK;
}

inline ADE_CX hdr(const std::vector<char>& cx) {
    ADE_CX h;
    std::memcpy(&h, cx.data(), sizeof h);
    return h;
}

// While alive, the facility runs on a copy of the server block whose
// lookup rows can be given routines of the test's own.
class ProbeBlock {
public:
    ProbeBlock() : saved_((adftest::started(), Adf_globs)) {
        copy_ = *saved_;
        const size_t rows = static_cast<size_t>(saved_->srv_fil_bytes) / sizeof(ADI_FI_LOOKUP_ROW);
        fil_.assign(saved_->srv_fil_table, saved_->srv_fil_table + rows);
        copy_.srv_fil_table = fil_.data();
        Adf_globs = &copy_;
    }
    ~ProbeBlock() { Adf_globs = saved_; }
    // Makes the copy the facility's block again (a session's start-up
    // points the facility back at the block it was given).
    void activate() { Adf_globs = &copy_; }
    ProbeBlock(const ProbeBlock&) = delete;
    ProbeBlock& operator=(const ProbeBlock&) = delete;
    template <class F>
    void set(i2 fi, F routine) {
        fil_.at(static_cast<size_t>(fi)).fil_routine = adf_routine(routine);
    }
    // An aggregate's begin, next and end routines.
    void set_agg(i2 fi, ADF_AGBEGIN_FUNC begin, ADF_AGNEXT_FUNC next, ADF_AGEND_FUNC end) {
        ADI_FI_LOOKUP_ROW& r = fil_.at(static_cast<size_t>(fi));
        r.fil_agbegin = adf_routine(begin);
        r.fil_routine = adf_routine(next);
        r.fil_agend = adf_routine(end);
    }
    ADF_SERVER_BLOCK& block() { return copy_; }

private:
    ADF_SERVER_BLOCK* saved_;
    ADF_SERVER_BLOCK copy_;
    std::vector<ADI_FI_LOOKUP_ROW> fil_;
};

// Writes instructions straight into an image, linked into a segment, with
// no checks: the interpreter must cope with what the builder never makes.
class RawImage {
public:
    explicit RawImage(i4 size = 2048) : buf(static_cast<size_t>(size), 0) {
        ADF_SESSION_BLOCK scb{};
        ade_bgn_comp(&scb, buf.data(), size);
        set_version(1);
    }
    void set_version(i2 v) { std::memcpy(buf.data(), &v, 2); }
    // Appends an instruction; its offset.
    i4 add(i4 seg, i2 icode, std::vector<ADE_CX_OPERAND> ops) {
        ADE_CX h = hdr(buf);
        const i4 at = h.cx_used;
        const ADE_CX_INSTR in{-1, icode, static_cast<i2>(ops.size())};
        std::memcpy(buf.data() + at, &in, sizeof in);
        if (!ops.empty()) std::memcpy(buf.data() + at + 8, ops.data(), 24 * ops.size());
        ADE_CX_SEGMENT& s = h.cx_seg[seg - 1];
        if (s.seg_first < 0)
            s.seg_first = at;
        else
            std::memcpy(buf.data() + s.seg_last, &at, 4);
        s.seg_last = at;
        ++s.seg_count;
        h.cx_used = at + 8 + 24 * static_cast<i4>(ops.size());
        std::memcpy(buf.data(), &h, sizeof h);
        return at;
    }
    void set_flags(i4 seg, u_i2 flags) {
        ADE_CX h = hdr(buf);
        h.cx_seg[seg - 1].seg_flags = flags;
        std::memcpy(buf.data(), &h, sizeof h);
    }
    void set_next(i4 at, i4 next) { std::memcpy(buf.data() + at, &next, 4); }
    std::vector<char> buf;
};

// A run block for segment `seg` of the image at `cx` over `bases` (16).
inline ADE_CX_RUN_BLOCK run_block(void* cx, i4 seg, void** bases) {
    ADE_CX_RUN_BLOCK rb{};
    rb.rb_cx = cx;
    rb.rb_seg = seg;
    rb.rb_nbases = 16;
    rb.rb_vlt_base = -1;
    rb.rb_bases = bases;
    return rb;
}

// The text the last error left, and whether it is the report of a
// function-library routine that is not built yet.
inline std::string err_text(const ADF_SESSION_BLOCK& scb) {
    const ADF_ERROR_INFO& e = scb.scb_error;
    return e.err_buffer != nullptr && e.err_text_length > 0 ? std::string(e.err_buffer, e.err_text_length) : "";
}
inline bool not_built(const ADF_SESSION_BLOCK& scb, const std::string& routine) {
    return scb.scb_error.err_id == 0x29998 && err_text(scb).find(routine + " not built") != std::string::npos;
}

// The image as the independent reader prints it.
inline std::string read_back(const std::vector<char>& cx) {
    // Appended rather than added: the optimiser misreads a sum of string
    // temporaries here as reading past the first.
    std::string dir = QZ_SOURCE_DIR;
    dir += "/common/adf/ade";
    char path[] = "/tmp/ade_cx_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    const ADE_CX h = hdr(cx);
    const size_t n = h.cx_used > 0 && static_cast<size_t>(h.cx_used) <= cx.size() ? h.cx_used : cx.size();
    const bool wrote = write(fd, cx.data(), n) == static_cast<ssize_t>(n);
    close(fd);
    std::string out;
    if (wrote) {
        const std::string cmd = "/usr/bin/python3 " + dir + "/ade_cx_reader.py " + path;
        FILE* p = popen(cmd.c_str(), "r");
        char line[512];
        while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) out += line;
        if (p != nullptr) pclose(p);
    }
    std::remove(path);
    return out;
}

}  // namespace adetest
