// The numeric coercions against reference tables computed with Python's
// decimal and float (adc_cvcases_gen.h), and their errors and exceptions.

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/ex.h"
#include "common/adf/adc/adc_cvcases_gen.h"
#include "common/hdr/adc.h"

namespace {

// Runs the integer, decimal and float coercions and checks the status they return, the exception
// they offer and the bytes they store. A test typically wraps its source and target buffers in
// descriptors and hands them to run(), which installs a handler, calls the coercion and passes
// status and exception back separately. Expected results come from the generated tables or, for
// limits and refusals, from values written in the test. A refused source or length gives a failing
// status with its id in the session's error block, whereas an overflow gives E_DB_OK and an
// exception number. The handlers leave that number in this shared variable, so it must be read
// before the next conversion.
STATUS g_raised = 0;

// The number stored is the one the tests compare with EX_INT_OVERFLOW and its kin. Returning
// EX_CONTINUE sends control back into the coercion, which then finishes and returns its status.
STATUS record_and_continue(EX_SIGNAL_INFO* info) {
    g_raised = info->exarg_num;
    return EX_CONTINUE;
}

using Coercion = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*);

// Runs one coercion under a frame whose handler lets the routine go on, as
// the math-exception mode "warn" does; *raised is the exception offered.
DB_STATUS run(Coercion fn, ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* from, DB_VALUE_DESC* into,
              STATUS* raised) {
    // Cleared for each call, so that 0 afterwards means this conversion offered no exception,
    // whatever the previous one did.
    g_raised = 0;
    EX_HANDLER_FRAME frame;
    EXsetup(record_and_continue, &frame);
    // The direct call of setjmp yields 0 and goes on to the coercion. A nonzero return means the
    // frame was unwound, which is reported as -1 in place of a coercion status.
    if (setjmp(frame.ex_jmpbuf)) {
        EXdelete();
        *raised = g_raised;
        return -1;
    }
    const DB_STATUS st = fn(scb, from, into);
    // The frame is a local variable, so it has to be taken off the handler stack before this
    // function returns, here as on the unwinding path.
    EXdelete();
    *raised = g_raised;
    return st;
}

// Reads two hex digits per byte: "0123456C" gives the four bytes 01 23 45 6C. A single digit left
// at the end is dropped, and empty text gives an empty vector.
std::vector<u_i1> unhex(const char* hex) {
    std::vector<u_i1> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<u_i1>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// Writes the high half of each byte first, in capitals and without separators, so 0x5C becomes
// "5C". Expected strings must use capitals too, since they are compared as text.
std::string tohex(const u_i1* b, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// The descriptor only points at data, so the buffer has to outlive it. Fields not set here are
// zero from the braces.
DB_VALUE_DESC desc(void* data, i4 len, i2 type, i2 prec = 0) {
    DB_VALUE_DESC d{};
    d.db_data = data;
    d.db_length = len;
    d.db_datatype = type;
    d.db_prec = prec;
    d.db_collation = -1;
    return d;
}

// Precision goes in the high byte and scale in the low one: ps(5, 2) is 5 * 256 + 2 = 1282.
i2 ps(int p, int s) { return static_cast<i2>(p * 256 + s); }

// A decimal(prec, scale) target whose buffer is filled with 0xEE, so that a
// write past its end shows in the byte after it.
struct DecTarget {
    // Precision 39 needs 39 / 2 + 1 = 20 bytes, so 21 leave one byte to watch behind the value for
    // precisions up to 39.
    u_i1 out[21];
    // A packed decimal has a half byte per digit and one for the sign: precision 5 takes 3 bytes,
    // and so does precision 4, with a half byte left over.
    size_t size;
    DB_VALUE_DESC into;
    // The descriptor built here points into this object's own buffer. A copied DecTarget would
    // still describe the buffer of the original, so use it where it was constructed.
    DecTarget(int prec, int scale) : size(static_cast<size_t>(prec / 2 + 1)) {
        std::memset(out, 0xEE, sizeof out);
        into = desc(out, static_cast<i4>(size), DB_DEC_TYPE, ps(prec, scale));
    }
    // Overflow offered, or no exception and the packed value `want`.
    void expect(STATUS raised, bool overflow, const char* want) const {
        // On overflow the stored bytes are not looked at, only the exception number.
        if (overflow) {
            EXPECT_EQ(raised, EX_DEC_OVERFLOW);
        } else {
            EXPECT_EQ(raised, 0u);
            EXPECT_EQ(tohex(out, size), want);
        }
    }
};

// Holds the session block and the text buffer that the tests share with the coercions. GoogleTest
// builds a new fixture for each test, so a setting such as the decimal character does not carry
// over to the next one.
class Coerce : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroing first leaves the decimal character unset and the error id at 0; a test that
        // needs another setting adds it itself.
        std::memset(&scb_, 0, sizeof scb_);
        scb_.scb_max_string = 32000;
        scb_.scb_math_mode = ADX_WRN_MATHEX;
        scb_.scb_query_language = DB_SQL;
    }
    // A varchar value holding `text`.
    DB_VALUE_DESC varchar(const std::string& text) {
        // The value is a two-byte count followed by the characters: "2,5" takes 5 bytes with a
        // count of 3. Each call refills the one buffer and may move it, so a descriptor from an
        // earlier call must not be used after a later one.
        vch_.assign(text.size() + 2, 0);
        const u_i2 n = static_cast<u_i2>(text.size());
        std::memcpy(vch_.data(), &n, 2);
        std::memcpy(vch_.data() + 2, text.data(), text.size());
        return desc(vch_.data(), static_cast<i4>(vch_.size()), DB_VCH_TYPE);
    }
    // `from` into a four-byte float: the nearest float, or overflow offered
    // and zero stored.
    void expect_f4(DB_VALUE_DESC* from, bool overflow, double want) {
        // The preset -1 differs from the zero expected on overflow, so a coercion that stores
        // nothing is noticed there.
        f4 f = -1;
        DB_VALUE_DESC into = desc(&f, 4, DB_FLT_TYPE);
        STATUS raised;
        // A failed ASSERT leaves only this helper, not the test that called it. That is why the
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(run(adu_1flt_coerce, &scb_, from, &into, &raised), E_DB_OK);
        if (overflow) {
            EXPECT_EQ(raised, EX_FLT_OVERFLOW);
            EXPECT_EQ(f, 0.0f);
        } else {
            EXPECT_EQ(raised, 0u);
            // Widening a float to a double is exact, so this equality accepts no neighbouring
            // float.
            EXPECT_EQ(static_cast<f8>(f), want);
        }
    }
    // Its error id is not cleared between runs. The tests therefore check the failing status along
    // with the id, which by itself could be left from an earlier call.
    ADF_SESSION_BLOCK scb_;
    std::vector<char> vch_;
};

// Each row is converted twice from the same packed bytes, first into an eight-byte and then into a
// four-byte float. The narrower one may overflow where the wider does not, so the table carries a
// separate flag for it.
TEST_F(Coerce, DecimalToFloatIsTheNearestDouble) {
    for (const DecToFltCase& c : kDecToFlt) {
        SCOPED_TRACE(std::string(c.text) + " as decimal(" + std::to_string(c.prec) + "," +
                     std::to_string(c.scale) + ")");
        std::vector<u_i1> pk = unhex(c.packed);
        DB_VALUE_DESC from = desc(pk.data(), static_cast<i4>(pk.size()), DB_DEC_TYPE, ps(c.prec, c.scale));
        f8 d = -1;
        DB_VALUE_DESC into = desc(&d, 8, DB_FLT_TYPE);
        STATUS raised;
        ASSERT_EQ(run(adu_1flt_coerce, &scb_, &from, &into, &raised), E_DB_OK);
        EXPECT_EQ(raised, 0u);
        // Compared without a tolerance: a result one step away from the nearest double fails.
        EXPECT_EQ(d, c.f8);
        ASSERT_NO_FATAL_FAILURE(expect_f4(&from, c.f4_overflow, c.f4));
    }
}

TEST_F(Coerce, DecimalToIntegerDropsTheFraction) {
    for (const DecToIntCase& c : kDecToInt) {
        SCOPED_TRACE(std::string(c.packed) + " into " + std::to_string(c.len) + " bytes");
        std::vector<u_i1> pk = unhex(c.packed);
        DB_VALUE_DESC from = desc(pk.data(), static_cast<i4>(pk.size()), DB_DEC_TYPE, ps(c.prec, c.scale));
        // The pattern fills the bytes a narrow target leaves untouched, so reading too many of
        // them back would give a wrong number instead of a lucky zero.
        i8 out = 0x5555555555555555;
        DB_VALUE_DESC into = desc(&out, c.len, DB_INT_TYPE);
        STATUS raised;
        ASSERT_EQ(run(adu_1int_coerce, &scb_, &from, &into, &raised), E_DB_OK);
        if (c.overflow) {
            EXPECT_EQ(raised, EX_INT_OVERFLOW);
            continue;
        }
        EXPECT_EQ(raised, 0u);
        // Stays false for a length other than 1, 2, 4 or 8, so a bad table row fails the test and
        // is not compared with a leftover 0.
        bool ok = false;
        i8 got = 0;
        // Only the first c.len bytes belong to the result. Going through a variable of that width
        // extends the sign: two bytes FF FF become -1 in got.
        switch (c.len) {
        case 1: got = *reinterpret_cast<i1*>(&out); ok = true; break;
        case 2: { i2 v; std::memcpy(&v, &out, 2); got = v; ok = true; break; }
        case 4: { i4 v; std::memcpy(&v, &out, 4); got = v; ok = true; break; }
        case 8: got = out; ok = true; break;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(got, c.expect);
    }
}

// Stores `v` as an integer of `len` bytes.
void put_int(void* buf, int len, long long v) {
    // The value is cut to the target width, so callers pass one that fits. Any length other than
    // 1, 2 or 4 writes eight bytes, which buf must have room for.
    switch (len) {
    case 1: { i1 x = static_cast<i1>(v); std::memcpy(buf, &x, 1); break; }
    case 2: { i2 x = static_cast<i2>(v); std::memcpy(buf, &x, 2); break; }
    case 4: { i4 x = static_cast<i4>(v); std::memcpy(buf, &x, 4); break; }
    default: { i8 x = v; std::memcpy(buf, &x, 8); break; }
    }
}

TEST_F(Coerce, IntegerToDecimal) {
    for (const IntToDecCase& c : kIntToDec) {
        SCOPED_TRACE(std::to_string(c.value) + " (" + std::to_string(c.len) + " bytes) into decimal(" +
                     std::to_string(c.prec) + "," + std::to_string(c.scale) + ")");
        // Aligned for the widest integer; with a shorter length the remaining bytes stay unset and
        // lie outside the descriptor.
        alignas(8) char in[8];
        put_int(in, c.len, c.value);
        DB_VALUE_DESC from = desc(in, c.len, DB_INT_TYPE);
        DecTarget t(c.prec, c.scale);
        STATUS raised;
        ASSERT_EQ(run(adu_1dec_coerce, &scb_, &from, &t.into, &raised), E_DB_OK);
        t.expect(raised, c.overflow, c.packed);
        // Checked on overflow rows too. It watches the single byte behind the value, not the rest
        // of the buffer.
        EXPECT_EQ(t.out[t.size], 0xEE) << "wrote past the target";
    }
}

// Source and target have their own precision and scale, and the source's byte count comes from its
// hex text. An overflow is still a successful status here, as the handler lets the routine go on.
TEST_F(Coerce, DecimalToDecimalCutsSurplusFractionDigits) {
    for (const DecToDecCase& c : kDecToDec) {
        SCOPED_TRACE(std::string(c.from) + " (" + std::to_string(c.p1) + "," + std::to_string(c.s1) +
                     ") into (" + std::to_string(c.p2) + "," + std::to_string(c.s2) + ")");
        std::vector<u_i1> pk = unhex(c.from);
        DB_VALUE_DESC from = desc(pk.data(), static_cast<i4>(pk.size()), DB_DEC_TYPE, ps(c.p1, c.s1));
        DecTarget t(c.p2, c.s2);
        STATUS raised;
        ASSERT_EQ(run(adu_1dec_coerce, &scb_, &from, &t.into, &raised), E_DB_OK);
        t.expect(raised, c.overflow, c.into);
        EXPECT_EQ(t.out[t.size], 0xEE);
    }
}

TEST_F(Coerce, FloatToDecimalThroughFifteenFractionDigits) {
    for (const FltToDecCase& c : kFltToDec) {
        // std::to_string prints six decimals, so a very small value appears as 0.000000 in a
        // failure message although the exact double is converted.
        SCOPED_TRACE(std::to_string(c.value) + " into (" + std::to_string(c.prec) + "," +
                     std::to_string(c.scale) + ")");
        f8 v = c.value;
        DB_VALUE_DESC from = desc(&v, 8, DB_FLT_TYPE);
        DecTarget t(c.prec, c.scale);
        STATUS raised;
        ASSERT_EQ(run(adu_1dec_coerce, &scb_, &from, &t.into, &raised), E_DB_OK);
        t.expect(raised, c.overflow, c.packed);
    }
}

TEST_F(Coerce, TextToFloat) {
    for (const TextToFltCase& c : kTextToFlt) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        DB_VALUE_DESC from = varchar(c.text);
        f8 d = -1;
        DB_VALUE_DESC into = desc(&d, 8, DB_FLT_TYPE);
        STATUS raised;
        const DB_STATUS st = run(adu_1flt_coerce, &scb_, &from, &into, &raised);
        // Text that is no number is refused through the status and the session's error id; the
        // target is not examined then.
        if (c.bad) {
            EXPECT_EQ(st, E_DB_ERROR);
            EXPECT_EQ(scb_.scb_error.err_id, E_AD5003_BAD_CVTONUM);
            continue;
        }
        ASSERT_EQ(st, E_DB_OK);
        EXPECT_EQ(d, c.f8);
        ASSERT_NO_FATAL_FAILURE(expect_f4(&from, c.f4_overflow, c.f4));
    }
}

TEST_F(Coerce, TextToInteger) {
    for (const TextToIntCase& c : kTextToInt) {
        SCOPED_TRACE(std::string("text '") + c.text + "' into " + std::to_string(c.len) + " bytes");
        DB_VALUE_DESC from = varchar(c.text);
        alignas(8) char out[8] = {};
        DB_VALUE_DESC into = desc(out, c.len, DB_INT_TYPE);
        STATUS raised;
        const DB_STATUS st = run(adu_1int_coerce, &scb_, &from, &into, &raised);
        if (c.bad) {
            EXPECT_EQ(st, E_DB_ERROR);
            EXPECT_EQ(scb_.scb_error.err_id, E_AD5003_BAD_CVTONUM);
            continue;
        }
        ASSERT_EQ(st, E_DB_OK);
        // Well-formed text that is too large for the width is not a bad number: the status stays
        // E_DB_OK and the exception alone tells of it.
        if (c.overflow) {
            EXPECT_EQ(raised, EX_INT_OVERFLOW);
            continue;
        }
        EXPECT_EQ(raised, 0u);
        // The expected integer is written in the same width and byte order as the result, so the
        // two can be compared as bytes.
        alignas(8) char want[8] = {};
        put_int(want, c.len, c.expect);
        EXPECT_EQ(std::memcmp(out, want, static_cast<size_t>(c.len)), 0);
    }
}

TEST_F(Coerce, TextToDecimal) {
    for (const TextToDecCase& c : kTextToDec) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        DB_VALUE_DESC from = varchar(c.text);
        DecTarget t(c.prec, c.scale);
        STATUS raised;
        const DB_STATUS st = run(adu_1dec_coerce, &scb_, &from, &t.into, &raised);
        if (c.bad) {
            EXPECT_EQ(st, E_DB_ERROR);
            EXPECT_EQ(scb_.scb_error.err_id, E_AD5003_BAD_CVTONUM);
            continue;
        }
        ASSERT_EQ(st, E_DB_OK);
        t.expect(raised, c.overflow, c.packed);
    }
}

TEST_F(Coerce, TextBeyondTheDoubleRangeIsNoNumber) {
    // Text that overflows or underflows a double fails its conversion into a
    // double, which every numeric coercion reports as no number.
    const Coercion all[] = {adu_1int_coerce, adu_1dec_coerce, adu_1flt_coerce};
    // A double ends near 1.8e308 at the top and near 4.9e-324 at the bottom, so these exponents
    // lie outside on both sides.
    for (const char* text : {"1e400", "-1e400", "1e-400"}) {
        for (Coercion fn : all) {
            SCOPED_TRACE(text);
            DB_VALUE_DESC from = varchar(text);
            alignas(8) char out[20] = {};
            // The target has to suit the routine: three bytes for decimal(5,2), eight for an
            // integer or a float.
            DB_VALUE_DESC into = fn == adu_1dec_coerce
                                     ? desc(out, 3, DB_DEC_TYPE, ps(5, 2))
                                     : desc(out, 8, fn == adu_1int_coerce ? DB_INT_TYPE : DB_FLT_TYPE);
            STATUS raised;
            EXPECT_EQ(run(fn, &scb_, &from, &into, &raised), E_DB_ERROR);
            EXPECT_EQ(scb_.scb_error.err_id, E_AD5003_BAD_CVTONUM);
            // The failure comes as an error, not as an overflow exception, even for 1e400.
            EXPECT_EQ(raised, 0u);
        }
    }
}

TEST_F(Coerce, NationalTextIsBoundedBeforeConversion) {
    // nchar of 1005 code units (2010 bytes): too long for the integer
    // coercion before any conversion; decimal and float take up to 2008
    // converted bytes, so 2009 code units is refused by them.
    std::vector<u_i2> units(1005, u_i2('1'));
    // 1005 units of two bytes make 2010, just above the 2008 that the integer coercion allows.
    DB_VALUE_DESC from = desc(units.data(), 2010, DB_NCHR_TYPE);
    i8 i = 0;
    DB_VALUE_DESC into = desc(&i, 8, DB_INT_TYPE);
    STATUS raised;
    EXPECT_EQ(run(adu_1int_coerce, &scb_, &from, &into, &raised), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD5004_OVER_MAXTUP);

    std::vector<u_i2> many(2009, u_i2('1'));
    from = desc(many.data(), 2 * 2009, DB_NCHR_TYPE);
    f8 d = 0;
    into = desc(&d, 8, DB_FLT_TYPE);
    EXPECT_EQ(run(adu_1flt_coerce, &scb_, &from, &into, &raised), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD5004_OVER_MAXTUP);

    // nvarchar: 2 * count + 2 above 2008 for the integer coercion.
    std::vector<u_i2> nv(1100, u_i2('1'));
    // The first unit is the count, so 2 * 1004 + 2 = 2010 exceeds 2008. The count decides here,
    // while the 1100 units of the buffer leave ample room for it.
    nv[0] = 1004;
    from = desc(nv.data(), 2 * 1100, DB_NVCHR_TYPE);
    into = desc(&i, 8, DB_INT_TYPE);
    EXPECT_EQ(run(adu_1int_coerce, &scb_, &from, &into, &raised), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD5004_OVER_MAXTUP);
}

TEST_F(Coerce, DecimalCharacterOfTheSession) {
    // The character counts only together with this flag; with both set, "2,5" reads as 2.5.
    scb_.scb_decimal_set = 1;
    scb_.scb_decimal_char = ',';
    DB_VALUE_DESC from = varchar("2,5");
    f8 d = 0;
    DB_VALUE_DESC into = desc(&d, 8, DB_FLT_TYPE);
    STATUS raised;
    ASSERT_EQ(run(adu_1flt_coerce, &scb_, &from, &into, &raised), E_DB_OK);
    EXPECT_EQ(d, 2.5);
}

TEST_F(Coerce, IntegerWidthsAndFloatSources) {
    struct Case {
        long long value;
        int from_len;
        int into_len;
        bool overflow;
    };
    // The rows sit on both sides of the signed limits: 127 fits one byte and 128 does not, -128
    // fits and -129 does not. The last row widens -5 from one byte to eight and needs its sign
    // extended.
    const Case cases[] = {
        {127, 8, 1, false}, {128, 8, 1, true}, {-128, 2, 1, false}, {-129, 4, 1, true},
        {32767, 4, 2, false}, {40000, 4, 2, true}, {-2147483648LL, 8, 4, false},
        {2147483648LL, 8, 4, true}, {-5, 1, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        alignas(8) char in[8];
        put_int(in, c.from_len, c.value);
        DB_VALUE_DESC from = desc(in, c.from_len, DB_INT_TYPE);
        alignas(8) char out[8] = {};
        DB_VALUE_DESC into = desc(out, c.into_len, DB_INT_TYPE);
        STATUS raised;
        ASSERT_EQ(run(adu_1int_coerce, &scb_, &from, &into, &raised), E_DB_OK);
        EXPECT_EQ(raised, c.overflow ? EX_INT_OVERFLOW : 0u);
        if (!c.overflow) {
            alignas(8) char want[8] = {};
            put_int(want, c.into_len, c.value);
            EXPECT_EQ(std::memcmp(out, want, static_cast<size_t>(c.into_len)), 0);
        }
    }

    // Floats truncate toward zero; beyond 64 bits they overflow every width
    // (the intermediate never reached an integer); a NaN becomes 0.
    const struct {
        f8 value;
        int into_len;
        long long expect;
        bool overflow;
    } floats[] = {
        {12.7, 4, 12, false}, {-12.7, 2, -12, false}, {1e30, 4, 0, true}, {1e30, 8, 0, true},
        {-9223372036854775808.0, 8, INT64_MIN, false}, {9223372036854775808.0, 8, 0, true},
        {std::nan(""), 4, 0, false},
    };
    // The limits are not symmetric: -2^63 is itself a 64-bit integer, while 2^63 is one more than
    // INT64_MAX and overflows. Truncation turns -12.7 into -12, not -13.
    for (const auto& c : floats) {
        SCOPED_TRACE(c.value);
        f8 v = c.value;
        DB_VALUE_DESC from = desc(&v, 8, DB_FLT_TYPE);
        alignas(8) char out[8] = {};
        DB_VALUE_DESC into = desc(out, c.into_len, DB_INT_TYPE);
        STATUS raised;
        ASSERT_EQ(run(adu_1int_coerce, &scb_, &from, &into, &raised), E_DB_OK);
        EXPECT_EQ(raised, c.overflow ? EX_INT_OVERFLOW : 0u);
        if (!c.overflow) {
            alignas(8) char want[8] = {};
            put_int(want, c.into_len, c.expect);
            EXPECT_EQ(std::memcmp(out, want, static_cast<size_t>(c.into_len)), 0);
        }
    }
}

TEST_F(Coerce, IntegerToFloatRoundsToNearest) {
    // Above 2^53 doubles are 2 apart. 2^53 + 1 lies halfway and goes to the even neighbour 2^53,
    // while 2^53 + 3 goes up to 2^53 + 4. INT64_MAX rounds up to 2^63.
    const struct {
        i8 value;
        f8 expect;
    } cases[] = {
        {INT64_MAX, 9223372036854775808.0},
        {(1LL << 53) + 1, 9007199254740992.0},
        {(1LL << 53) + 3, 9007199254740996.0},
        {-7, -7.0},
    };
    for (const auto& c : cases) {
        i8 v = c.value;
        DB_VALUE_DESC from = desc(&v, 8, DB_INT_TYPE);
        f8 d = 0;
        DB_VALUE_DESC into = desc(&d, 8, DB_FLT_TYPE);
        STATUS raised;
        ASSERT_EQ(run(adu_1flt_coerce, &scb_, &from, &into, &raised), E_DB_OK);
        EXPECT_EQ(d, c.expect);
    }
}

TEST_F(Coerce, MoneySources) {
    f8 money = 123456.0;  // 1234.56 in hundredths
    DB_VALUE_DESC from = desc(&money, 8, DB_MNY_TYPE);
    i4 i = 0;
    DB_VALUE_DESC into = desc(&i, 4, DB_INT_TYPE);
    STATUS raised;
    ASSERT_EQ(run(adu_1int_coerce, &scb_, &from, &into, &raised), E_DB_OK);
    EXPECT_EQ(i, 1234);

    u_i1 pk[4];
    // decimal(7,2) takes 7 / 2 + 1 = 4 bytes: the digits 0123456 and the sign C, so the cents are
    // kept that the integer above dropped.
    into = desc(pk, 4, DB_DEC_TYPE, ps(7, 2));
    ASSERT_EQ(run(adu_1dec_coerce, &scb_, &from, &into, &raised), E_DB_OK);
    EXPECT_EQ(tohex(pk, 4), "0123456C");

    f8 d = 0;
    into = desc(&d, 8, DB_FLT_TYPE);
    // Money into a float is reported as an internal error with a severe status, unlike the plain
    // errors for bad text or lengths.
    EXPECT_EQ(run(adu_1flt_coerce, &scb_, &from, &into, &raised), E_DB_SEVERE);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
}

TEST_F(Coerce, RefusedSourcesAndLengths) {
    // A 3-byte integer source.
    char three[3] = {};
    DB_VALUE_DESC from = desc(three, 3, DB_INT_TYPE);
    i4 i = 0;
    DB_VALUE_DESC into = desc(&i, 4, DB_INT_TYPE);
    STATUS raised;
    EXPECT_EQ(run(adu_1int_coerce, &scb_, &from, &into, &raised), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2005_BAD_DTLEN);

    // An integer target of 3 bytes.
    i4 four = 1;
    from = desc(&four, 4, DB_INT_TYPE);
    into = desc(three, 3, DB_INT_TYPE);
    EXPECT_EQ(run(adu_1int_coerce, &scb_, &from, &into, &raised), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2005_BAD_DTLEN);

    // Text of 2009 characters, for all three.
    const std::string digits(2009, '1');
    const Coercion all[] = {adu_1int_coerce, adu_1dec_coerce, adu_1flt_coerce};
    // The text is one character over the limit of 2008, and each routine must refuse it for its
    // length although it consists of digits alone.
    for (Coercion fn : all) {
        from = varchar(digits);
        alignas(8) char out[20] = {};
        into = fn == adu_1dec_coerce ? desc(out, 3, DB_DEC_TYPE, ps(5, 0))
                                     : desc(out, 8, fn == adu_1int_coerce ? DB_INT_TYPE : DB_FLT_TYPE);
        EXPECT_EQ(run(fn, &scb_, &from, &into, &raised), E_DB_ERROR);
        EXPECT_EQ(scb_.scb_error.err_id, E_AD5004_OVER_MAXTUP);
    }
    // 2008 is still taken.
    from = varchar(std::string(2007, ' ') + "7");
    // The 2007 blanks and the digit make exactly 2008 characters, and the leading blanks do not
    // keep the 7 from being read.
    i8 i8v = 0;
    into = desc(&i8v, 8, DB_INT_TYPE);
    EXPECT_EQ(run(adu_1int_coerce, &scb_, &from, &into, &raised), E_DB_OK);
    EXPECT_EQ(i8v, 7);

    // A decimal target whose precision does not fit its length.
    i4 one = 1;
    // Precision 5 needs 5 / 2 + 1 = 3 bytes, one more than the target has.
    from = desc(&one, 4, DB_INT_TYPE);
    u_i1 small[2];
    into = desc(small, 2, DB_DEC_TYPE, ps(5, 0));
    EXPECT_EQ(run(adu_1dec_coerce, &scb_, &from, &into, &raised), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2005_BAD_DTLEN);
}

TEST_F(Coerce, TheFrameCanAbandonTheConversion) {
    // Under the front end's handler an overflow unwinds instead of storing.
    DB_VALUE_DESC from = varchar("40000");
    // 40000 is above the two-byte limit of 32767, and the 99 shows at the end that nothing was
    // stored.
    i2 out = 99;
    DB_VALUE_DESC into = desc(&out, 2, DB_INT_TYPE);
    EX_HANDLER_FRAME frame;
    // EX_DECLARE, unlike EX_CONTINUE, gives up the conversion: control returns to the setjmp below
    // with a nonzero value.
    EXsetup([](EX_SIGNAL_INFO* info) -> STATUS {
        g_raised = info->exarg_num;
        return EX_DECLARE;
    }, &frame);
    // The setjmp below can return twice; volatile keeps the flag in memory and not in a register
    // that the jump may spoil.
    volatile bool unwound = false;
    if (setjmp(frame.ex_jmpbuf)) {
        unwound = true;
    } else {
        adu_1int_coerce(&scb_, &from, &into);
    }
    // Reached once on either path, so the frame is removed before it goes out of scope.
    EXdelete();
    EXPECT_TRUE(unwound);
    EXPECT_EQ(g_raised, EX_INT_OVERFLOW);
    EXPECT_EQ(out, 99);
}

}  // namespace
