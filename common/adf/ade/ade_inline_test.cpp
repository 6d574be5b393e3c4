// The instances the interpreter performs itself, against independent
// references: ade_inline_ref.py computes integer results with Python's
// integers, float results in IEEE doubles, packed decimals with Python's
// decimal and the mathematical functions with math; this program runs each
// case as a one-instruction expression and compares. The table cases that
// follow pin the rest: predicates, sign and abs of floats, narrowing.
#include <csetjmp>
#include <cmath>
#include <sstream>

#include "cl/hdr/ex.h"
#include "common/adf/ade/ade_test_support.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adudtparse.h"

using namespace adetest;

namespace {

constexpr i2 kInt = 30, kFlt = 31, kDec = 10, kBool = 38;

STATUS g_raised = 0;
STATUS continue_after(EX_SIGNAL_INFO* info) {
    if (g_raised == 0) g_raised = info->exarg_num;
    return EX_CONTINUE;
}

// Runs under a handler that records the first exception and continues.
// Holds nothing with a destructor: the frame's jump buffer is never used
// by a continuing handler.
DB_STATUS run_guarded(ADF_SESSION_BLOCK* scb, ADE_CX_RUN_BLOCK* rb) {
    g_raised = 0;
    EX_HANDLER_FRAME frame;
    EXsetup(continue_after, &frame);
    if (setjmp(frame.ex_jmpbuf)) {
        EXdelete();
        return E_DB_SEVERE + 1;  // unwound: no status of the run
    }
    const DB_STATUS s = ade_execute_cx(scb, rb);
    EXdelete();
    return s;
}

class Inline : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(adftest::init_session(scb_), E_DB_OK); }
    // One instruction over bases 8.. (one per operand) in segment 2.
    DB_STATUS run1(i2 fi, const std::vector<ADE_CX_OPERAND>& ops) {
        RawImage img;
        img.add(2, fi, ops);
        img.set_flags(2, seg_flags_);
        return run(img, 2);
    }
    // Segment `seg` of img over bases 8, 9, 10 (buf_[0..2]).
    DB_STATUS run(RawImage& img, i4 seg) {
        for (void*& b : bases_) b = nullptr;
        bases_[ADE_CXBASE] = img.buf.data();
        for (size_t i = 0; i < 3; ++i) bases_[8 + i] = buf_[i];
        rb_ = run_block(img.buf.data(), seg, bases_);
        return run_guarded(&scb_, &rb_);
    }
    template <class T>
    void put(size_t k, T v, i4 len = sizeof(T)) {
        std::memset(buf_[k], 0, sizeof buf_[k]);
        std::memcpy(buf_[k], &v, static_cast<size_t>(len));
    }
    void put_int(size_t k, i8 v, i4 w) {
        std::memset(buf_[k], 0, sizeof buf_[k]);
        std::memcpy(buf_[k], &v, static_cast<size_t>(w));  // little-endian: the low bytes
    }
    i8 get_int(size_t k, i4 w) const {
        switch (w) {
        case 8: { i8 v; std::memcpy(&v, buf_[k], 8); return v; }
        case 4: { i4 v; std::memcpy(&v, buf_[k], 4); return v; }
        case 2: { i2 v; std::memcpy(&v, buf_[k], 2); return v; }
        default: return static_cast<i1>(buf_[k][0]);
        }
    }
    void put_flt(size_t k, f8 v, i4 l) {
        if (l == 4) put(k, static_cast<f4>(v)); else put(k, v);
    }
    f8 get_flt(size_t k, i4 l) const {
        if (l == 4) { f4 v; std::memcpy(&v, buf_[k], 4); return v; }
        f8 v; std::memcpy(&v, buf_[k], 8); return v;
    }
    void put_hex(size_t k, const std::string& hex) {
        std::memset(buf_[k], 0, sizeof buf_[k]);
        for (size_t i = 0; i + 1 < hex.size(); i += 2) buf_[k][i / 2] = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    std::string get_hex(size_t k, i4 bytes) const {
        std::string s;
        char b[3];
        for (i4 i = 0; i < bytes; ++i) {
            std::snprintf(b, sizeof b, "%02x", static_cast<u_i1>(buf_[k][i]));
            s += b;
        }
        return s;
    }
    std::string err_text() const { return adetest::err_text(scb_); }
    bool not_built(const std::string& routine) const { return adetest::not_built(scb_, routine); }
    ADF_SESSION_BLOCK scb_{};
    u_i2 seg_flags_ = 0;
    void* bases_[16];
    char buf_[3][48];
    ADE_CX_RUN_BLOCK rb_{};
};

std::vector<std::string> reference_cases() {
    const std::string f = QZ_TEST_FILE;
    const std::string cmd = "/usr/bin/python3 " + f.substr(0, f.rfind('/')) + "/ade_inline_ref.py";
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) lines.emplace_back(line);
    if (p != nullptr) pclose(p);
    return lines;
}

// "!0x10A64" names an exception; anything else is a value.
bool is_exc(const std::string& e) { return !e.empty() && e[0] == '!'; }
STATUS exc_of(const std::string& e) { return static_cast<STATUS>(std::stoul(e.substr(1), nullptr, 16)); }

i2 dt_of(const std::string& t) { return t == "f" ? kFlt : kInt; }

TEST_F(Inline, ArithmeticAndComparisonsAgreeWithTheReferences) {
    const std::vector<std::string> cases = reference_cases();
    ASSERT_GT(cases.size(), 20000u) << "the reference script did not run";
    i4 checked = 0;
    for (const std::string& line : cases) {
        SCOPED_TRACE(line);
        std::istringstream in(line);
        std::string kind, e;
        i4 fi = 0;
        in >> kind >> fi;
        if (kind == "int") {
            i4 w1, w2, wr;
            i8 a, b;
            in >> w1 >> w2 >> wr >> a >> b >> e;
            put_int(1, a, w1);
            put_int(2, b, w2);
            ASSERT_EQ(run1(static_cast<i2>(fi), {opr(wr, kInt, 8, 0), opr(w1, kInt, 9, 0), opr(w2, kInt, 10, 0)}), E_DB_OK);
            if (is_exc(e)) EXPECT_EQ(g_raised, exc_of(e));
            else {
                EXPECT_EQ(g_raised, 0);
                EXPECT_EQ(get_int(0, wr), std::stoll(e));
            }
        } else if (kind == "un") {
            i4 w, wr;
            i8 a;
            in >> w >> wr >> a >> e;
            put_int(1, a, w);
            ASSERT_EQ(run1(static_cast<i2>(fi), {opr(wr, kInt, 8, 0), opr(w, kInt, 9, 0)}), E_DB_OK);
            if (is_exc(e)) {
                EXPECT_EQ(g_raised, exc_of(e));
                EXPECT_EQ(get_int(0, wr), a);  // the value the width cannot negate, unchanged
            } else {
                EXPECT_EQ(g_raised, 0);
                EXPECT_EQ(get_int(0, wr), std::stoll(e));
            }
        } else if (kind == "icmp") {
            i4 w1, w2, want;
            i8 a, b;
            in >> w1 >> w2 >> a >> b >> want;
            put_int(0, a, w1);
            put_int(1, b, w2);
            ASSERT_EQ(run1(static_cast<i2>(fi), {opr(w1, kInt, 8, 0), opr(w2, kInt, 9, 0)}), E_DB_OK);
            EXPECT_EQ(rb_.rb_state, want ? ADE_TRUE : ADE_FALSE);
        } else if (kind == "flt" || kind == "fcmp") {
            std::string t1, t2, sa, sb;
            i4 l1, l2, lr = 0;
            in >> t1 >> l1 >> t2 >> l2;
            if (kind == "flt") in >> lr;
            in >> sa >> sb >> e;
            const size_t first = kind == "flt" ? 1 : 0;
            if (t1 == "f") put_flt(first, std::strtod(sa.c_str(), nullptr), l1); else put_int(first, std::stoll(sa), l1);
            if (t2 == "f") put_flt(first + 1, std::strtod(sb.c_str(), nullptr), l2); else put_int(first + 1, std::stoll(sb), l2);
            std::vector<ADE_CX_OPERAND> ops;
            if (kind == "flt") ops.push_back(opr(lr, kFlt, 8, 0));
            ops.push_back(opr(l1, dt_of(t1), static_cast<i2>(8 + first), 0));
            ops.push_back(opr(l2, dt_of(t2), static_cast<i2>(9 + first), 0));
            ASSERT_EQ(run1(static_cast<i2>(fi), ops), E_DB_OK);
            if (is_exc(e)) EXPECT_EQ(g_raised, exc_of(e));
            else if (kind == "fcmp") {
                EXPECT_EQ(g_raised, 0);
                EXPECT_EQ(rb_.rb_state, std::stoi(e) ? ADE_TRUE : ADE_FALSE);
            } else {
                EXPECT_EQ(g_raised, 0);
                const f8 want = std::strtod(e.c_str(), nullptr), got = get_flt(0, lr);
                EXPECT_TRUE(want == got && std::signbit(want) == std::signbit(got)) << got;
            }
        } else if (kind == "math") {
            i4 l;
            std::string x;
            in >> l >> x >> e;
            put_flt(1, std::strtod(x.c_str(), nullptr), l);
            ASSERT_EQ(run1(static_cast<i2>(fi), {opr(l, kFlt, 8, 0), opr(l, kFlt, 9, 0)}), E_DB_OK);
            const f8 want = std::strtod(e.c_str(), nullptr);
            EXPECT_NEAR(get_flt(0, l), want, std::fabs(want) * (l == 4 ? 1e-7 : 1e-15));
        } else if (kind == "dec") {
            i4 pa, sa, pb, sb, pr, sr;
            std::string a, b;
            in >> pa >> sa >> a >> pb >> sb >> b >> pr >> sr >> e;
            put_hex(1, a);
            put_hex(2, b);
            std::memset(buf_[0], 0x5A, sizeof buf_[0]);
            const i4 bytes = pr / 2 + 1;
            ASSERT_EQ(run1(static_cast<i2>(fi), {opr(bytes, kDec, 8, 0, static_cast<i2>(pr * 256 + sr)),
                                                 opr(pa / 2 + 1, kDec, 9, 0, static_cast<i2>(pa * 256 + sa)),
                                                 opr(pb / 2 + 1, kDec, 10, 0, static_cast<i2>(pb * 256 + sb))}),
                      E_DB_OK);
            if (is_exc(e)) EXPECT_EQ(g_raised, exc_of(e));
            else {
                EXPECT_EQ(g_raised, 0);
                EXPECT_EQ(get_hex(0, bytes), e);
            }
            EXPECT_EQ(static_cast<u_i1>(buf_[0][bytes]), 0x5A) << "wrote past the result";
        } else {
            FAIL() << "unknown case";
        }
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<i4>(cases.size()));
}

TEST_F(Inline, FloatSignAbsAndUnaryMinusKeepTheirSigns) {
    struct Case {
        i2 fi;
        f8 x;
        f8 want;
    } cases[] = {
        {1313, -0.0, 0}, {1313, NAN, 1}, {1313, -2.5, -1}, {1313, 1e-310, 1},
        {111, -0.0, 0.0}, {111, -3.5, 3.5}, {111, 2.0, 2.0},
        {78, 0.0, -0.0}, {78, -1.25, 1.25}, {75, -0.0, -0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fi) + " " + std::to_string(c.x));
        put_flt(1, c.x, 8);
        const bool sign = c.fi == 1313;
        ASSERT_EQ(run1(c.fi, {opr(sign ? 4 : 8, sign ? kInt : kFlt, 8, 0), opr(8, kFlt, 9, 0)}), E_DB_OK);
        if (sign) {
            EXPECT_EQ(get_int(0, 4), static_cast<i8>(c.want));
        } else {
            EXPECT_EQ(get_flt(0, 8), c.want);
            EXPECT_EQ(std::signbit(get_flt(0, 8)), std::signbit(c.want));
        }
    }
    // A NaN's sign bit is flipped by unary minus in the 4-byte width too.
    put_flt(1, NAN, 4);
    ASSERT_EQ(run1(78, {opr(4, kFlt, 8, 0), opr(4, kFlt, 9, 0)}), E_DB_OK);
    EXPECT_TRUE(std::isnan(get_flt(0, 4)));
    EXPECT_NE(std::signbit(get_flt(0, 4)), std::signbit(static_cast<f4>(NAN)));
}

TEST_F(Inline, DecimalSignAbsNegateAndMixedIntegers) {
    // -12.50 as decimal(5,2); 3 as a 4-byte integer.
    put_hex(1, "01250d");
    ASSERT_EQ(run1(1314, {opr(2, kInt, 8, 0), opr(3, kDec, 9, 0, 5 * 256 + 2)}), E_DB_OK);
    EXPECT_EQ(get_int(0, 2), -1);
    ASSERT_EQ(run1(538, {opr(3, kDec, 8, 0, 5 * 256 + 2), opr(3, kDec, 9, 0, 5 * 256 + 2)}), E_DB_OK);
    EXPECT_EQ(get_hex(0, 3), "01250c");
    ASSERT_EQ(run1(531, {opr(3, kDec, 8, 0, 5 * 256 + 2), opr(3, kDec, 9, 0, 5 * 256 + 2)}), E_DB_OK);
    EXPECT_EQ(get_hex(0, 3), "01250c");
    // decimal(5,2) * integer: 16 digits, scale 2 (11 + 5, 2 + 0).
    put_int(2, 3, 4);
    ASSERT_EQ(run1(524, {opr(9, kDec, 8, 0, 16 * 256 + 2), opr(3, kDec, 9, 0, 5 * 256 + 2), opr(4, kInt, 10, 0)}),
              E_DB_OK);
    EXPECT_EQ(get_hex(0, 9), "00000000000003750d");
    // The same product into decimal(3,2) does not fit: decimal overflow.
    ASSERT_EQ(run1(524, {opr(2, kDec, 8, 0, 3 * 256 + 2), opr(3, kDec, 9, 0, 5 * 256 + 2), opr(4, kInt, 10, 0)}),
              E_DB_OK);
    EXPECT_EQ(g_raised, EX_DEC_OVERFLOW);
    // sign of a decimal zero of either sign is 0.
    put_hex(1, "00000d");
    ASSERT_EQ(run1(1314, {opr(2, kInt, 8, 0), opr(3, kDec, 9, 0, 5 * 256 + 2)}), E_DB_OK);
    EXPECT_EQ(get_int(0, 2), 0);
}

TEST_F(Inline, PredicatesAndConstantsSetTheState) {
    struct Case {
        i2 fi;
        i4 len;
        i2 dt;
        u_i1 null_byte;
        i4 want;
    } cases[] = {
        {516, 5, -kInt, 1, ADE_TRUE}, {516, 5, -kInt, 0, ADE_FALSE}, {516, 4, kInt, 1, ADE_FALSE},
        {517, 5, -kInt, 1, ADE_FALSE}, {517, 5, -kInt, 0, ADE_TRUE}, {517, 4, kInt, 1, ADE_TRUE},
        {1431, 2, -kBool, 1, ADE_TRUE}, {1432, 2, -kBool, 1, ADE_FALSE}, {1432, 1, kBool, 0, ADE_TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fi);
        std::memset(buf_[0], 0, sizeof buf_[0]);
        buf_[0][c.len - 1] = static_cast<char>(c.null_byte);
        ASSERT_EQ(run1(c.fi, {opr(c.len, c.dt, 8, 0)}), E_DB_OK);
        EXPECT_EQ(rb_.rb_state, c.want);
    }
    ASSERT_EQ(run1(894, {}), E_DB_OK);
    EXPECT_EQ(rb_.rb_state, ADE_FALSE);
    EXPECT_EQ(rb_.rb_value, -1);
    ASSERT_EQ(run1(895, {}), E_DB_OK);
    EXPECT_EQ(rb_.rb_state, ADE_TRUE);
    EXPECT_EQ(rb_.rb_value, 0);
    // Booleans compare as signed bytes; nullable operands are read without
    // their null bytes.
    put(0, static_cast<u_i2>(0x0001));
    put(1, static_cast<u_i2>(0x0000));
    ASSERT_EQ(run1(1428, {opr(2, -kBool, 8, 0), opr(2, -kBool, 9, 0)}), E_DB_OK);  // >
    EXPECT_EQ(rb_.rb_state, ADE_TRUE);
    put_int(0, 7, 4);
    put_int(1, 7, 4);
    buf_[1][4] = 0;
    ASSERT_EQ(run1(6, {opr(4, kInt, 8, 0), opr(5, -kInt, 9, 0)}), E_DB_OK);
    EXPECT_EQ(rb_.rb_state, ADE_TRUE);
}

TEST_F(Inline, AnInstructionShortOfOperandsEndsTheRun) {
    EXPECT_EQ(run1(50, {opr(8, kInt, 8, 0), opr(8, kInt, 9, 0)}), E_DB_SEVERE);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD9998_INTERNAL_ERROR);
    EXPECT_EQ(run1(6, {opr(8, kInt, 8, 0)}), E_DB_SEVERE);
    EXPECT_EQ(run1(516, {}), E_DB_SEVERE);
}

}  // namespace

namespace {

TEST_F(Inline, AssertFailsTheRunWithItsNumberOrMessage) {
    struct Case {
        const char* what;
        bool cond_null;
        u_i1 cond;
        i2 mdt;
        i4 mlen;
        i8 number;  // integer message
        bool msg_null;
        DB_STATUS want;
        i4 want_err;
    } cases[] = {
        {"true copies the boolean", false, 1, kInt, 4, 4711, false, E_DB_OK, 0},
        {"false with an error number", false, 0, kInt, 4, 0x21012, false, E_DB_ERROR, 0x21012},
        {"NULL condition fails too", true, 1, kInt, 4, 0x21012, false, E_DB_ERROR, 0x21012},
        {"8 bytes: the low 32 bits", false, 0, kInt, 8, (i8{1} << 40) + 0x21012, false, E_DB_ERROR, 0x21012},
        {"0 would pass: unknown error", false, 0, kInt, 4, 0, false, E_DB_ERROR, E_AD1025_UNKNOWN_ERROR},
        {"a warning number: unknown error", false, 0, kInt, 4, 0x20500, false, E_DB_ERROR, E_AD1025_UNKNOWN_ERROR},
        {"the resumable stop: unknown error", false, 0, kInt, 4, 0x20002, false, E_DB_ERROR, E_AD1025_UNKNOWN_ERROR},
        {"a NULL message", false, 0, -kInt, 5, 4711, true, E_DB_SEVERE, E_AD9998_INTERNAL_ERROR},
        {"a message of another type", false, 0, kFlt, 8, 0, false, E_DB_SEVERE, E_AD9998_INTERNAL_ERROR},
        {"a varchar message", false, 0, 21, 6, 0, false, E_DB_ERROR, 0x2106C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(buf_, 0, sizeof buf_);
        buf_[1][0] = static_cast<char>(c.cond);
        buf_[1][1] = c.cond_null ? 1 : 0;
        if (c.mdt == 21) std::memcpy(buf_[2], "\x04\x00oops", 6);
        else std::memcpy(buf_[2], &c.number, static_cast<size_t>(c.mlen > 8 ? 8 : c.mlen));
        if (c.msg_null) buf_[2][c.mlen - 1] = 1;
        buf_[0][0] = 9;
        const DB_STATUS s = run1(c.mdt == 21 ? 1477 : 1476,
                                 {opr(1, kBool, 8, 0), opr(2, -kBool, 9, 0), opr(c.mlen, c.mdt, 10, 0)});
        EXPECT_EQ(s, c.want);
        if (c.want == E_DB_OK) EXPECT_EQ(buf_[0][0], 1);
        else EXPECT_EQ(scb_.scb_error.err_id, c.want_err);
    }
}

TEST_F(Inline, SinglechkAndRowCount) {
    struct Case {
        u_i1 indicator;
        i2 result_dt;
        DB_STATUS want;
        i4 want_err;
    } cases[] = {
        {0, kInt, E_DB_OK, 0}, {2, -kInt, E_DB_ERROR, 0x21028}, {1, kInt, E_DB_ERROR, E_AD1012_NULL_TO_NONNULL},
        {1, -kInt, E_DB_OK, 0},
    };
    for (const Case& c : cases) {
        std::memset(buf_, 0, sizeof buf_);
        put_int(1, 42, 4);
        buf_[1][4] = static_cast<char>(c.indicator);
        const i4 len = c.result_dt < 0 ? 5 : 4;
        EXPECT_EQ(run1(1474, {opr(len, c.result_dt, 8, 0), opr(5, -kInt, 9, 0)}), c.want);
        if (c.want == E_DB_OK) EXPECT_EQ(get_int(0, 4), 42);
        else EXPECT_EQ(scb_.scb_error.err_id, c.want_err);
    }
    EXPECT_EQ(run1(1474, {opr(4, kInt, 8, 0), opr(4, kInt, 9, 0)}), E_DB_SEVERE);

    // qz_row_count(5, 0) gives 6 and keeps it in its first argument;
    // (5, 1) gives 0.
    for (i4 w : {1, 2, 4, 8}) {
        put_int(1, 5, w);
        put_int(2, 0, 4);
        ASSERT_EQ(run1(595, {opr(4, kInt, 8, 0), opr(w, kInt, 9, 0), opr(4, kInt, 10, 0)}), E_DB_OK);
        EXPECT_EQ(get_int(0, 4), 6);
        EXPECT_EQ(get_int(1, w), 6);
        put_int(2, 1, 4);
        ASSERT_EQ(run1(595, {opr(4, kInt, 8, 0), opr(w, kInt, 9, 0), opr(4, kInt, 10, 0)}), E_DB_OK);
        EXPECT_EQ(get_int(0, 4), 0);
        EXPECT_EQ(get_int(1, w), 0);
    }
    put_int(1, i8{1} << 40, 8);
    EXPECT_EQ(run1(595, {opr(4, kInt, 8, 0), opr(8, kInt, 9, 0), opr(4, kInt, 10, 0)}), E_DB_SEVERE);
    EXPECT_EQ(run1(595, {opr(3, kInt, 8, 0), opr(4, kInt, 9, 0), opr(4, kInt, 10, 0)}), E_DB_SEVERE);
}

}  // namespace

namespace {

TEST_F(Inline, SessionStatisticsAreZeroAndTheOthersReachTheirRoutines) {
    for (i2 fi = 202; fi <= 209; ++fi) {
        put_int(0, -1, 8);
        ASSERT_EQ(run1(fi, {opr(4, kInt, 8, 0)}), E_DB_OK) << fi;
        EXPECT_EQ(get_int(0, 8), 0xFFFFFFFF00000000ll) << fi;  // only the i32 written
    }
    // The query constants and the session information answer through the
    // function library: its answer, or while it is not built its
    // placeholder's report, never a generic call's missing routine.
    for (i2 fi : {194, 442, 197, 198, 199, 200, 201, 1233, 1234, 1235, 1236, 1237, 210, 211, 212, 596, 618, 651}) {
        const bool text = fi >= 210 && fi != 1233 && fi != 1234 && fi != 1235 && fi != 1236 && fi != 1237;
        const DB_STATUS s = run1(fi, {opr(text ? 34 : 4, text ? i2{21} : kInt, 8, 0)});
        EXPECT_TRUE(s == E_DB_OK || scb_.scb_error.err_id == E_AD9998_INTERNAL_ERROR) << fi;
    }
}

}  // namespace

namespace {

// unorm(varchar) is the normalisation pseudo-operation under an fi id:
// both succeed with the same bytes, the composed form that Python's
// unicodedata.normalize('NFC', 'e\u0301') gives, "\xc3\xa9".
TEST_F(Inline, UnormIsTheNormalisationPseudoOperation) {
    // As a UTF-8 installation's sessions are set up.
    scb_.scb_unicode_collation = ucoltest::table();
    ASSERT_EQ(adg_setnfc(&scb_), E_DB_OK);
    std::string got[2];
    const i2 codes[2] = {1388, ADE_UNORM};
    for (int k = 0; k < 2; ++k) {
        std::memset(buf_, 0, sizeof buf_);
        std::memcpy(buf_[1], "\x03\x00" "e\xcc\x81", 5);
        ASSERT_EQ(run1(codes[k], {opr(22, 21, 8, 0), opr(22, 21, 9, 0)}), E_DB_OK)
            << codes[k] << " " << std::hex << scb_.scb_error.err_id;
        got[k] = get_hex(0, 22);
    }
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0].substr(0, 8), "0200c3a9");
}

}  // namespace

namespace {

constexpr i2 kChar = 20, kVarchar = 21, kText = 37, kC = 32, kNchar = 26, kNvarchar = 27;

// A single-byte installation for the direct comparison: the test tree is
// UTF-8, whose sessions compare through the general routine.
class SingleByte {
public:
    explicit SingleByte(ADF_SESSION_BLOCK& scb) : scb_(scb), utf8_(scb.scb_utf8) {
        Adf_globs->srv_flags &= ~(ADF_SRV_FLAG_MULTIBYTE | ADF_SRV_FLAG_UTF8);
        scb_.scb_utf8 = 0;
    }
    ~SingleByte() { scb_.scb_utf8 = utf8_; }

private:
    ProbeBlock block_;
    ADF_SESSION_BLOCK& scb_;
    u_i1 utf8_;
};

// The six comparison ids of each string family, in the order = <> < <= > >=.
struct Family {
    i2 dt;
    i2 ids[6];
};
constexpr Family kText6{kText, {1, 9, 41, 17, 25, 33}};
constexpr Family kChar6{kChar, {234, 236, 244, 238, 240, 242}};
constexpr Family kVarchar6{kVarchar, {235, 237, 245, 239, 241, 243}};

// Values as the operand holds them: char as its bytes, varchar and text
// behind their counts.
std::string stored(i2 dt, const std::string& v) {
    if (dt == kChar) return v;
    std::string out(2, '\0');
    out[0] = static_cast<char>(v.size() & 0xFF);
    out[1] = static_cast<char>(v.size() >> 8);
    return out + v;
}

// The direct comparison: unsigned bytes over the common prefix, then the
// longer side's tail against blanks, where a byte below 0x21 makes the
// longer side lower. Expected orders are written out by hand.
TEST_F(Inline, StringsCompareDirectlyWithTheTailByteRule) {
    struct Case {
        std::string a, b;
        i4 order;  // -1, 0, 1
    } cases[] = {
        {"abc", "abc  ", 0},
        {"abc", "abc\t", 1},       // a tab in the longer side's tail: the longer side is lower
        {"abc", "abc \x01", 1},    // blanks first, then the control byte decides
        {"abc", "abc !", -1},      // '!' (0x21) is no control byte
        {"abc", "abd", -1},
        {"ab\x80", "ab\x7f", 1},   // bytes compare unsigned
        {"", "   ", 0},
        {"", "a", -1},
        {"b", "abc", 1},
        {"ab\x1f", "ab", -1},      // the tail of the first side
    };
    SingleByte single(scb_);
    for (const Family& f : {kText6, kChar6, kVarchar6}) {
        for (const Case& c : cases) {
            const std::string a = stored(f.dt, c.a), b = stored(f.dt, c.b);
            SCOPED_TRACE("type " + std::to_string(f.dt) + " '" + c.a + "' vs '" + c.b + "'");
            const bool truth[6] = {c.order == 0, c.order != 0, c.order < 0, c.order <= 0, c.order > 0, c.order >= 0};
            for (int k = 0; k < 6; ++k) {
                std::memset(buf_, 0, sizeof buf_);
                std::memcpy(buf_[0], a.data(), a.size());
                std::memcpy(buf_[1], b.data(), b.size());
                // Varying operands get room beyond their counts.
                const i4 la = f.dt == kChar ? static_cast<i4>(a.size()) : 20;
                const i4 lb = f.dt == kChar ? static_cast<i4>(b.size()) : 20;
                ASSERT_EQ(run1(f.ids[k], {opr(la, f.dt, 8, 0), opr(lb, f.dt, 9, 0)}), E_DB_OK) << f.ids[k] << err_text();
                EXPECT_EQ(rb_.rb_state, truth[k] ? ADE_TRUE : ADE_FALSE) << f.ids[k];
            }
        }
    }
    // A nullable operand is compared without its null byte.
    std::memset(buf_, 0, sizeof buf_);
    std::memcpy(buf_[0], "ab", 2);
    std::memcpy(buf_[1], "ab", 2);
    buf_[1][2] = 0;
    ASSERT_EQ(run1(234, {opr(2, kChar, 8, 0), opr(3, -kChar, 9, 0)}), E_DB_OK);
    EXPECT_EQ(rb_.rb_state, ADE_TRUE);
}

// A count is checked against the operand and the session's longest string
// before any byte behind it is read.
TEST_F(Inline, AVaryingCountBeyondItsRoomIsRefused) {
    struct Case {
        const char* what;
        u_i2 count;
        i4 len;
        i4 max_string;
        i4 err;
    } cases[] = {
        {"count past the operand", 30, 12, 32000, 0x21014},
        {"count past the longest string", 8, 12, 5, 0x21014},
        {"no room for a count: a damaged image", 0, 1, 32000, E_AD9998_INTERNAL_ERROR},
    };
    SingleByte single(scb_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(buf_, 'x', sizeof buf_);
        std::memcpy(buf_[0], &c.count, 2);
        std::memcpy(buf_[1], "\x01\x00x", 3);
        scb_.scb_max_string = c.max_string;
        for (i2 fi : {i2{235}, i2{1}}) {
            const i2 dt = fi == 1 ? kText : kVarchar;
            EXPECT_NE(run1(fi, {opr(c.len, dt, 8, 0), opr(12, dt, 9, 0)}), E_DB_OK) << fi;
            EXPECT_EQ(scb_.scb_error.err_id, c.err) << fi;
        }
    }
    scb_.scb_max_string = 32000;
    // Counts are checked before either route is chosen, so the general
    // routine never gets such a value either.
    scb_.scb_utf8 = 1;
    std::memcpy(buf_[0], "\x09\x00" "abc", 5);
    std::memcpy(buf_[1], "\x01\x00" "a", 3);
    EXPECT_EQ(run1(235, {opr(5, kVarchar, 8, 0), opr(12, kVarchar, 9, 0)}), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, 0x21014);
}

// c, nchar, nvarchar and the any-type comparisons always take the general
// comparison, and so do text, char and varchar under a collation, the QUEL
// pattern mode, a multi-byte set or a UTF-8 session: their answers are
// checked.
TEST_F(Inline, GeneralComparisonsReachTheLexicalRoutines) {
    struct Case {
        const char* what;
        i2 fi;
        i2 dt;
        std::string a, b;
        u_i2 seg_flags;
        u_i1 utf8;
        const char* routine;
        i4 want;  // the state once the routine is built
    } cases[] = {
        {"c ignores blanks", 0, kC, "a b", "ab", 0, 0, "adu_lexcomp", ADE_TRUE},
        {"any type as numbers", 1347, kVarchar, stored(kVarchar, "10"), stored(kVarchar, "10.0"), 0, 0,
         "adu_lexnumcomp", ADE_TRUE},
        // Pattern code 1 (any sequence): a match only in QUEL pattern mode.
        {"char in QUEL pattern mode", 234, kChar, "abc", std::string("a\x01"), ADE_SEG_PAD, 0, "adu_lexcomp",
         ADE_TRUE},
        {"varchar in a UTF-8 session", 235, kVarchar, stored(kVarchar, "ab"), stored(kVarchar, "ab"), 0, 1,
         "adu_lexcomp", ADE_TRUE},
        // The collation ties 'ab' with 'ab' and a tab; the blank padding
        // puts the tab below.
        {"varchar > in a UTF-8 session", 241, kVarchar, stored(kVarchar, "ab"), stored(kVarchar, "ab\t"), 0, 1,
         "adu_lexcomp", ADE_TRUE},
        {"nchar", 983, kNchar, std::string("a\0b\0", 4), std::string("a\0b\0", 4), 0, 0, "adu_lexcomp", ADE_TRUE},
        {"nvarchar", 985, kNvarchar, std::string("\x01\0a\0", 4), std::string("\x01\0a\0", 4), 0, 0,
         "adu_lexcomp", ADE_TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(buf_, 0, sizeof buf_);
        std::memcpy(buf_[0], c.a.data(), c.a.size());
        std::memcpy(buf_[1], c.b.data(), c.b.size());
        seg_flags_ = c.seg_flags;
        scb_.scb_utf8 = c.utf8;
        // A UTF-8 session compares through its Unicode collation table.
        scb_.scb_unicode_collation = c.utf8 != 0 ? ucoltest::table() : nullptr;
        const bool fixed = c.dt == kC || c.dt == kChar || c.dt == kNchar;
        const DB_STATUS s = run1(c.fi, {opr(fixed ? static_cast<i4>(c.a.size()) : 20, c.dt, 8, 0),
                                        opr(fixed ? static_cast<i4>(c.b.size()) : 20, c.dt, 9, 0)});
        ASSERT_EQ(s, E_DB_OK) << std::hex << scb_.scb_error.err_id << " " << err_text() << " from "
                              << (scb_.scb_error.err_file != nullptr ? scb_.scb_error.err_file : "");
        EXPECT_EQ(rb_.rb_state, c.want);
    }
    seg_flags_ = 0;
    scb_.scb_utf8 = 0;
    scb_.scb_unicode_collation = nullptr;
}

// LIKE and pattern compilation hand the value, the pattern and the escape
// to the pattern engine and take its answer.
TEST_F(Inline, LikeAndPatcompReachThePatternEngine) {
    for (i2 fi : {246, 247, 248, 249, 1000, 1376, 1378, 250, 251, 252, 253, 1001, 1377, 1379}) {
        std::memset(buf_, 0, sizeof buf_);
        std::memcpy(buf_[0], "\x03\x00" "abc", 5);
        std::memcpy(buf_[1], "\x02\x00" "a%", 4);
        const DB_STATUS s = run1(fi, {opr(20, kVarchar, 8, 0), opr(20, kVarchar, 9, 0)});
        const bool positive = fi <= 249 || fi == 1000 || fi == 1376 || fi == 1378;
        ASSERT_EQ(s, E_DB_OK) << fi << " " << err_text();
        EXPECT_EQ(rb_.rb_state, positive ? ADE_TRUE : ADE_FALSE) << fi;
    }
    // A national pattern compiles through the Unicode collation table.
    scb_.scb_unicode_collation = ucoltest::table();
    for (i2 fi : {1392, 1393, 1394}) {
        std::memset(buf_, 0, sizeof buf_);
        if (fi == 1394) std::memcpy(buf_[1], "\x02\x00" "a\0%\0", 6);
        else std::memcpy(buf_[1], "\x02\x00" "a%", 4);
        const DB_STATUS s = run1(fi, {opr(40, kVarchar, 8, 0), opr(20, fi == 1394 ? kNvarchar : kVarchar, 9, 0)});
        ASSERT_EQ(s, E_DB_OK) << fi << " " << std::hex << scb_.scb_error.err_id << " " << err_text();
        EXPECT_NE(get_hex(0, 40), std::string(80, '0')) << fi << ": nothing compiled";
    }
    scb_.scb_unicode_collation = nullptr;
}

}  // namespace

namespace {

constexpr i2 kMoney = 5;

// Inline aggregates, one row per run: accumulators keep their values
// between runs of the per-row segment.
TEST_F(Inline, CountAnySumAndAverageAccumulate) {
    std::memset(buf_, 0, sizeof buf_);
    for (int row = 0; row < 3; ++row) {
        ASSERT_EQ(run1(396, {opr(4, kInt, 8, 0)}), E_DB_OK);
        ASSERT_EQ(run1(90, {opr(4, kInt, 8, 0), opr(8, kFlt, 9, 0)}), E_DB_OK);
    }
    EXPECT_EQ(get_int(0, 4), 6);
    // any: 1 in the accumulator's width.
    for (i4 w : {1, 2, 4}) {
        put_int(0, -1, 8);
        ASSERT_EQ(run1(81, {opr(w, kInt, 8, 0), opr(4, kInt, 9, 0)}), E_DB_OK);
        EXPECT_EQ(get_int(0, 8), (i8{-1} << (8 * w)) | 1) << w;
    }
    // sum(integer) into an 8-byte accumulator from 2- and 4-byte values;
    // beyond the 64-bit range the integer overflow is raised.
    put_int(0, 0, 8);
    for (i8 v : {i8{30000}, i8{-5}, i8{7}}) {
        put_int(1, v, 2);
        ASSERT_EQ(run1(109, {opr(8, kInt, 8, 0), opr(2, kInt, 9, 0)}), E_DB_OK);
    }
    EXPECT_EQ(get_int(0, 8), 30002);
    put_int(0, INT64_MAX - 1, 8);
    put_int(1, 2, 4);
    ASSERT_EQ(run1(109, {opr(8, kInt, 8, 0), opr(4, kInt, 9, 0)}), E_DB_OK);
    EXPECT_EQ(g_raised, EX_INT_OVERFLOW);
    // sum(float) in the accumulator's width, no range check.
    put_flt(0, 1.5, 4);
    put_flt(1, 2.25, 8);
    ASSERT_EQ(run1(108, {opr(4, kFlt, 8, 0), opr(8, kFlt, 9, 0)}), E_DB_OK);
    EXPECT_EQ(get_flt(0, 4), 3.75);
    // avg accumulation: f64 sum in op 0, i32 count in op 2.
    std::memset(buf_, 0, sizeof buf_);
    struct Row { i2 fi; i2 dt; i4 len; f8 v; } rows[] = {
        {87, kFlt, 4, 0.5}, {87, kFlt, 8, 2.0}, {88, kInt, 2, -3}, {89, kMoney, 8, 10.25},
    };
    for (const Row& r : rows) {
        if (r.dt == kInt) put_int(1, static_cast<i8>(r.v), r.len); else put_flt(1, r.v, r.len);
        ASSERT_EQ(run1(r.fi, {opr(8, kFlt, 8, 0), opr(r.len, r.dt, 9, 0), opr(4, kInt, 10, 0)}), E_DB_OK);
    }
    EXPECT_EQ(get_flt(0, 8), 9.75);
    EXPECT_EQ(get_int(2, 4), 4);
}

TEST_F(Inline, MoneySumStopsAtItsLimits) {
    struct Case { f8 acc, v; i4 err; } cases[] = {
        {99999999999998.0, 1.0, 0}, {99999999999999.0, 1.0, 0x25031}, {-99999999999999.0, -0.5, 0x25032},
    };
    for (const Case& c : cases) {
        put_flt(0, c.acc, 8);
        put_flt(1, c.v, 8);
        const DB_STATUS s = run1(110, {opr(8, kMoney, 8, 0), opr(8, kMoney, 9, 0)});
        if (c.err == 0) {
            ASSERT_EQ(s, E_DB_OK);
            EXPECT_EQ(get_flt(0, 8), c.acc + c.v);
        } else {
            EXPECT_EQ(s, E_DB_ERROR);
            EXPECT_EQ(scb_.scb_error.err_id, c.err);
            EXPECT_EQ(get_flt(0, 8), c.acc) << "the accumulator keeps its last sum";
        }
    }
}

TEST_F(Inline, DecimalSumAndAverageAddInTheAccumulatorsScale) {
    // decimal(7,2) accumulator 100.50 plus decimal(5,1) 12.3 gives 112.80.
    put_hex(0, "0010050c");
    put_hex(1, "00123c");
    put_int(2, 0, 4);
    ASSERT_EQ(run1(537, {opr(4, kDec, 8, 0, 7 * 256 + 2), opr(3, kDec, 9, 0, 5 * 256 + 1)}), E_DB_OK);
    EXPECT_EQ(get_hex(0, 4), "0011280c");
    ASSERT_EQ(run1(533, {opr(4, kDec, 8, 0, 7 * 256 + 2), opr(3, kDec, 9, 0, 5 * 256 + 1), opr(4, kInt, 10, 0)}),
              E_DB_OK);
    EXPECT_EQ(get_hex(0, 4), "0012510c");
    EXPECT_EQ(get_int(2, 4), 1);
    // A sum whose integer part outgrows the accumulator: decimal overflow.
    put_hex(0, "9999999c");
    put_hex(1, "00010c");
    ASSERT_EQ(run1(537, {opr(4, kDec, 8, 0, 7 * 256 + 2), opr(3, kDec, 9, 0, 5 * 256 + 2)}), E_DB_OK);
    EXPECT_EQ(g_raised, EX_DEC_OVERFLOW);
}

TEST_F(Inline, MinAndMaxReplaceByTheirOrder) {
    struct Case {
        const char* what;
        i2 fi;
        i2 dt;
        i4 len;
        f8 acc, v, want;
    } cases[] = {
        {"max float", 98, kFlt, 8, 1.0, 2.0, 2.0},     {"max float keeps", 98, kFlt, 8, 3.0, 2.0, 3.0},
        {"max float NaN", 98, kFlt, 8, 1.0, NAN, 1.0}, {"min float f32", 104, kFlt, 4, 1.0, -2.5, -2.5},
        {"max integer", 99, kInt, 2, -4, 3, 3},        {"min integer", 105, kInt, 8, -4, 3, -4},
        {"max money", 100, kMoney, 8, 1.25, 1.5, 1.5}, {"min money", 106, kMoney, 8, 1.25, 1.5, 1.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.dt == kInt) {
            put_int(0, static_cast<i8>(c.acc), c.len);
            put_int(1, static_cast<i8>(c.v), c.len);
        } else {
            put_flt(0, c.acc, c.len);
            put_flt(1, c.v, c.len);
        }
        ASSERT_EQ(run1(c.fi, {opr(c.len, c.dt, 8, 0), opr(c.len, c.dt, 9, 0)}), E_DB_OK);
        EXPECT_EQ(c.dt == kInt ? static_cast<f8>(get_int(0, c.len)) : get_flt(0, c.len), c.want);
    }
    // Decimals: 1.5 against 1.25 (decimal(3,2)).
    put_hex(0, "125c");
    put_hex(1, "150c");
    ASSERT_EQ(run1(536, {opr(2, kDec, 8, 0, 3 * 256 + 2), opr(2, kDec, 9, 0, 3 * 256 + 2)}), E_DB_OK);
    EXPECT_EQ(get_hex(0, 2), "125c");
    ASSERT_EQ(run1(535, {opr(2, kDec, 8, 0, 3 * 256 + 2), opr(2, kDec, 9, 0, 3 * 256 + 2)}), E_DB_OK);
    EXPECT_EQ(get_hex(0, 2), "150c");
    // Strings compare through the general routine with the pattern flag
    // off, whatever the run's mode.
    seg_flags_ = ADE_SEG_PAD;
    std::memset(buf_, 0, sizeof buf_);
    std::memcpy(buf_[0], "\x01\x00" "a", 3);
    std::memcpy(buf_[1], "\x01\x00" "b", 3);
    const DB_STATUS s = run1(263, {opr(12, 21, 8, 0), opr(12, 21, 9, 0)});
    seg_flags_ = 0;
    ASSERT_EQ(s, E_DB_OK) << err_text();
    EXPECT_EQ(get_hex(0, 3), "010062");
}

// stddev and variance: sums per row, the result in the finishing segment.
TEST_F(Inline, StddevAndVarianceFinish) {
    struct Case {
        i2 fi;
        std::vector<f8> rows;
        bool nullable;
        DB_STATUS want;
        f8 value;  // NAN: NULL
    } cases[] = {
        {846, {1, 2, 3}, true, E_DB_OK, 2.0 / 3.0},
        {847, {1, 2, 3}, true, E_DB_OK, 1.0},
        {844, {2, 4, 4, 4, 5, 5, 7, 9}, false, E_DB_OK, 2.0},
        {845, {5}, true, E_DB_OK, NAN},
        {845, {5}, false, E_DB_ERROR, 0},
        {844, {}, true, E_DB_OK, NAN},
        {846, {1000.5, 1001.5, 1002.5}, false, E_DB_OK, 2.0 / 3.0},
        // Values that share a large offset keep their spread.
        {847, {1e8, 1e8 + 1, 1e8 + 2}, false, E_DB_OK, 1.0},
        {845, {1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16}, false, E_DB_OK, std::sqrt(30.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fi) + " over " + std::to_string(c.rows.size()));
        std::memset(buf_, 0, sizeof buf_);
        // buf 0: sum, buf 1 value, buf 2: squared deviations, count at buf 2 + 8.
        RawImage img;
        img.add(2, c.fi, {opr(8, kFlt, 8, 0), opr(8, kFlt, 9, 0), opr(8, kFlt, 10, 0), opr(4, kInt, 10, 8)});
        for (f8 x : c.rows) {
            put_flt(1, x, 8);
            ASSERT_EQ(run(img, 2), E_DB_OK);
        }
        // Finishing: the result at buf 1 + 16, sum, deviations and count as above.
        char* result = buf_[1] + 16;
        std::memset(result, 7, 16);
        RawImage fin;
        const i4 rlen = c.nullable ? 9 : 8;
        fin.add(3, c.fi, {opr(rlen, c.nullable ? -kFlt : kFlt, 9, 16), opr(8, kFlt, 8, 0), opr(8, kFlt, 10, 0),
                          opr(4, kInt, 10, 8)});
        ASSERT_EQ(run(fin, 3), c.want);
        if (c.want != E_DB_OK) {
            EXPECT_EQ(scb_.scb_error.err_id, E_AD1012_NULL_TO_NONNULL);
            continue;
        }
        if (std::isnan(c.value)) {
            EXPECT_EQ(result[8], 1);
            continue;
        }
        f8 got;
        std::memcpy(&got, result, 8);
        EXPECT_NEAR(got, c.value, 1e-12 + std::fabs(c.value) * 1e-12);
        if (c.nullable) {
            EXPECT_EQ(result[8], 0);
        }
    }
}

TEST_F(Inline, SingletonKeepsTheFirstValueAndCountsASecond) {
    std::memset(buf_, 0, sizeof buf_);
    put_int(1, 41, 4);
    ASSERT_EQ(run1(1463, {opr(5, -kInt, 8, 0), opr(4, kInt, 9, 0), opr(4, kInt, 10, 0)}), E_DB_OK);
    EXPECT_EQ(get_int(0, 4), 41);
    EXPECT_EQ(get_int(2, 4), 1);
    put_int(1, 42, 4);
    ASSERT_EQ(run1(1463, {opr(5, -kInt, 8, 0), opr(4, kInt, 9, 0), opr(4, kInt, 10, 0)}), E_DB_OK);
    EXPECT_EQ(get_int(0, 4), 41);
    EXPECT_EQ(get_int(2, 4), 2);
    EXPECT_EQ(run1(1463, {opr(4, kInt, 8, 0), opr(4, kInt, 9, 0), opr(4, kInt, 10, 0)}), E_DB_SEVERE);
    EXPECT_NE(err_text().find("singleton not nullable"), std::string::npos);
}

// A varneldate of 12 bytes: status, day bits 16..23, year, month, day bits
// 0..15, milliseconds.
std::string varneldate(u_i1 status, i2 year, i2 month, i4 day, i4 ms) {
    char b[12] = {};
    b[0] = static_cast<char>(status);
    b[1] = static_cast<char>(day >> 16);
    std::memcpy(b + 2, &year, 2);
    std::memcpy(b + 4, &month, 2);
    const u_i2 low = static_cast<u_i2>(day & 0xFFFF);
    std::memcpy(b + 6, &low, 2);
    std::memcpy(b + 8, &ms, 4);
    return std::string(b, 12);
}

std::string hex(const std::string& bytes) {
    std::string s;
    char b[3];
    for (char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", static_cast<u_i1>(c));
        s += b;
    }
    return s;
}

constexpr u_i1 kIv = 0x02, kMon = 0x08, kDay = 0x10, kTime = 0x20, kAbs = 0x01, kYear = 0x04;

// sum(date) adds intervals into the accumulator and normalises; absolute
// dates are only counted in the session's date-total warning. A running
// sum beyond an interval's years or days ends the run.
TEST_F(Inline, DateSumAddsIntervals) {
    const std::string years_9999 = varneldate(kIv | kYear, 9999, 0, 0, 0);
    const std::string days_max = varneldate(kIv | kDay, 0, 0, 3652047, 0);
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        std::string want;
        i4 warnings;
        i4 error = 0;  // of the last row
    } cases[] = {
        {"one month and two months", {varneldate(kIv | kMon, 0, 1, 0, 0), varneldate(kIv | kMon, 0, 2, 0, 0)},
         varneldate(kIv | kMon, 0, 3, 0, 0), 0},
        {"1 day 12 h and 1 day 13 h carry into a third day",
         {varneldate(kIv | kDay | kTime, 0, 0, 1, 43200000), varneldate(kIv | kDay | kTime, 0, 0, 1, 46800000)},
         varneldate(kIv | kDay | kTime, 0, 0, 3, 3600000), 0},
        {"an absolute date is skipped",
         {varneldate(kIv | kMon, 0, 1, 0, 0), varneldate(kAbs | kYear | kMon | kDay, 2020, 5, 1, 0)},
         varneldate(kIv | kMon, 0, 1, 0, 0), 1},
        {"years beyond 9999", {years_9999, years_9999}, years_9999, 0, E_AD505A_DATEYROVFLO},
        {"days beyond an interval's", {days_max, days_max}, days_max, 0, E_AD5062_INTERVAL_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(buf_, 0, sizeof buf_);
        const i4 warned = scb_.scb_warn_counts[ADF_WARN_DATETOT];
        for (size_t i = 0; i < c.rows.size(); ++i) {
            std::memcpy(buf_[1], c.rows[i].data(), 12);
            const DB_STATUS s = run1(465, {opr(12, 3, 8, 0), opr(12, 3, 9, 0), opr(4, kInt, 10, 0)});
            if (i + 1 < c.rows.size() || c.error == 0) {
                ASSERT_EQ(s, E_DB_OK) << err_text();
            } else {
                ASSERT_NE(s, E_DB_OK);
                EXPECT_EQ(scb_.scb_error.err_id, c.error);
            }
        }
        EXPECT_EQ(get_hex(0, 12), hex(c.want)) << "the accumulator keeps its last sum";
        EXPECT_EQ(scb_.scb_warn_counts[ADF_WARN_DATETOT] - warned, c.warnings);
    }
}

// avg(date) accumulates months and seconds per row; the finish divides.
// One month and two months average to 1 month 15 days 18,873 s: the odd
// month is 30.436875 days, halved.
TEST_F(Inline, DateAverageAccumulatesAndFinishes) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        std::string want;  // the finished average
    } cases[] = {
        {"one and two months", {varneldate(kIv | kMon, 0, 1, 0, 0), varneldate(kIv | kMon, 0, 2, 0, 0)},
         varneldate(kIv | kMon | kDay | kTime, 0, 1, 15, 18873000)},
        {"2 days and 1 day 6 h", {varneldate(kIv | kDay, 0, 0, 2, 0), varneldate(kIv | kDay | kTime, 0, 0, 1, 21600000)},
         varneldate(kIv | kDay | kTime, 0, 0, 1, 54000000)},
        {"an absolute date does not count",
         {varneldate(kIv | kDay, 0, 0, 4, 0), varneldate(kAbs | kYear | kMon | kDay, 2020, 5, 1, 0)},
         varneldate(kIv | kDay, 0, 0, 4, 0)},
        // 36000 months: more than the record's 16-bit month field holds.
        {"one interval of 3000 years", {varneldate(kIv | kYear, 3000, 0, 0, 0)},
         varneldate(kIv | kYear, 3000, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(buf_, 0, sizeof buf_);
        // buf 0: the accumulator, buf 1 the row, buf 2 the count.
        for (const std::string& row : c.rows) {
            std::memcpy(buf_[1], row.data(), 12);
            ASSERT_EQ(run1(464, {opr(24, 3, 8, 0), opr(12, 3, 9, 0), opr(4, kInt, 10, 0)}), E_DB_OK) << err_text();
        }
        // The result at buf 2 + 16, behind the count.
        char* result = buf_[2] + 16;
        std::memset(result, 0, 12);
        result[12] = 1;
        RawImage fin;
        fin.add(3, ADE_AVG_END, {opr(13, -3, 10, 16), opr(24, 3, 8, 0), opr(4, kInt, 10, 0)});
        ASSERT_EQ(run(fin, 3), E_DB_OK) << err_text();
        EXPECT_EQ(hex(std::string(result, 12)), hex(c.want));
        EXPECT_EQ(result[12], 0) << "the indicator is cleared";
    }
}

}  // namespace
