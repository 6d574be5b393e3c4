// The front end's number conversions: integer and float widths without the
// catalogs, booleans, money, NULLs, the decimal-text scanner, coercibility,
// type names, and overflow from a protected conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cl/hdr/cv.h"
#include "common/hdr/aderr.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/afe.h"
#include "embed/hdr/fe.h"

namespace {

// The front end is started once for the whole program, and each call hands out a copy, so an error
// id left by one test doesn't show in the next.
ADF_SESSION_BLOCK session() {
    static ADF_SESSION_BLOCK* cb = [] {
        setenv("QZ_TIMEZONE_NAME", "GMT", 1);
        return FEadfcb();
    }();
    ADF_SESSION_BLOCK s = *cb;
    // Replaces the capabilities set at start-up rather than adding to them, so the tests run with
    // the same set whatever the start-up found.
    s.scb_peer_caps = ADF_CAP_DECIMAL | ADF_CAP_BYTES | ADF_CAP_LONG | ADF_CAP_INT8;
    return s;
}

// One conversion and its outcome. Lengths may be ones the type doesn't allow; err_id is compared
// only when the status is not E_DB_OK, and result only when it is.
struct NumCase {
    i2 from_type;
    i4 from_len;
    f8 from;      // as a double; integers are stored at their width
    i2 into_type;
    i4 into_len;
    DB_STATUS status;
    i4 err_id;
    f8 result;
};

// Writes v at the width the descriptor will claim. The bytes are copied with memcpy, so out needs
// no alignment, but it needs room for 8 bytes because an unlisted length is stored as 8.
void store(i2 type, i4 len, f8 v, void* out) {
    if (type == DB_FLT_TYPE) {
        if (len == 4) { const f4 x = static_cast<f4>(v); std::memcpy(out, &x, 4); }
        else std::memcpy(out, &v, 8);
        return;
    }
    // Passing through i8 drops a fraction before the value is cut to its width.
    const i8 i = static_cast<i8>(v);
    switch (len) {
    case 1: { const i1 x = static_cast<i1>(i); std::memcpy(out, &x, 1); break; }
    case 2: { const i2 x = static_cast<i2>(i); std::memcpy(out, &x, 2); break; }
    case 4: { const i4 x = static_cast<i4>(i); std::memcpy(out, &x, 4); break; }
    default: std::memcpy(out, &i, 8);
    }
}

// The reverse of store. Widening every type to f8 lets one comparison serve the whole table.
f8 load(i2 type, i4 len, const void* in) {
    if (type == DB_FLT_TYPE) {
        if (len == 4) { f4 x; std::memcpy(&x, in, 4); return x; }
        f8 x; std::memcpy(&x, in, 8); return x;
    }
    switch (len) {
    case 1: { i1 x; std::memcpy(&x, in, 1); return x; }
    case 2: { i2 x; std::memcpy(&x, in, 2); return x; }
    case 4: { i4 x; std::memcpy(&x, in, 4); return x; }
    default: { i8 x; std::memcpy(&x, in, 8); return static_cast<f8>(x); }
    }
}

TEST(NumberConversion, WidthsAndOverflow) {
    // Several rows sit just past a limit: -129 is one below the smallest i1, and 2147483648 one
    // above the largest i4. 1e19 exceeds the i8 maximum of about 9.22e18. -2.9 gives -2 because
    // the fraction is cut off, not rounded. Lengths 3 and 16 are no integer widths and give an
    // error, where overflow gives a warning.
    const NumCase cases[] = {
        {DB_INT_TYPE, 4, 300, DB_INT_TYPE, 1, E_DB_WARN, E_AD0121_INTOVF_WARN, 0},
        {DB_INT_TYPE, 4, 300, DB_INT_TYPE, 2, E_DB_OK, 0, 300},
        {DB_INT_TYPE, 4, -129, DB_INT_TYPE, 1, E_DB_WARN, E_AD0121_INTOVF_WARN, 0},
        {DB_INT_TYPE, 1, -128, DB_INT_TYPE, 8, E_DB_OK, 0, -128},
        {DB_INT_TYPE, 8, 2147483648.0, DB_INT_TYPE, 4, E_DB_WARN, E_AD0121_INTOVF_WARN, 0},
        {DB_FLT_TYPE, 8, 1e19, DB_INT_TYPE, 8, E_DB_WARN, E_AD0121_INTOVF_WARN, 0},
        {DB_FLT_TYPE, 8, -2.9, DB_INT_TYPE, 4, E_DB_OK, 0, -2},
        {DB_FLT_TYPE, 4, 2.5, DB_FLT_TYPE, 8, E_DB_OK, 0, 2.5},
        {DB_FLT_TYPE, 8, 0.1, DB_FLT_TYPE, 4, E_DB_OK, 0, static_cast<f8>(0.1f)},
        {DB_INT_TYPE, 8, 9007199254740993.0, DB_FLT_TYPE, 8, E_DB_OK, 0, 9007199254740992.0},
        {DB_INT_TYPE, 4, 5, DB_INT_TYPE, 3, E_DB_ERROR, E_AD2005_BAD_DTLEN, 0},
        {DB_INT_TYPE, 16, 5, DB_INT_TYPE, 4, E_DB_ERROR, E_AD2005_BAD_DTLEN, 0},
    };
    for (const NumCase& c : cases) {
        // A fresh session for each row, so the error id checked below can't be left over from the
        // row before.
        ADF_SESSION_BLOCK cb = session();
        alignas(8) u_i1 in[16] = {}, out[16] = {};
        // The row with length 16 stores only 8 bytes, while its descriptor still says 16, which is
        // what the conversion has to refuse.
        store(c.from_type, c.from_len > 8 ? 8 : c.from_len, c.from, in);
        DB_VALUE_DESC f{in, c.from_len, c.from_type, 0, -1};
        DB_VALUE_DESC t{out, c.into_len, c.into_type, 0, -1};
        const DB_STATUS st = afe_cvinto(&cb, &f, &t);
        EXPECT_EQ(st, c.status) << c.from << " into " << c.into_type << "/" << c.into_len;
        if (st != E_DB_OK) {
            EXPECT_EQ(cb.scb_error.err_id, c.err_id) << c.from;
        } else {
            EXPECT_EQ(load(c.into_type, c.into_len, out), c.result) << c.from;
        }
    }
}

TEST(NumberConversion, BooleanIntoIntegerWidths) {
    ADF_SESSION_BLOCK cb = session();
    u_i1 b = 1;
    DB_VALUE_DESC f{&b, 1, DB_BOO_TYPE, 0, -1};
    for (const i4 w : {1, 2, 4, 8}) {
        alignas(8) u_i1 out[8];
        // The fill shows up a conversion that writes too few bytes: a single byte of 1 in a 4-byte
        // integer would leave AA in the other three, and the value loaded would not be 1.
        std::memset(out, 0xAA, sizeof out);
        DB_VALUE_DESC t{out, w, DB_INT_TYPE, 0, -1};
        EXPECT_EQ(afe_cvinto(&cb, &f, &t), E_DB_OK);
        EXPECT_EQ(load(DB_INT_TYPE, w, out), 1.0) << w;
    }
    char text[4];
    DB_VALUE_DESC c{text, 4, DB_CHA_TYPE, 0, -1};
    // A boolean goes into each integer width but not into character text.
    EXPECT_EQ(afe_cvinto(&cb, &f, &c), E_DB_ERROR);
}

TEST(NumberConversion, MoneyIntoIntegerTruncatesUnits) {
    ADF_SESSION_BLOCK cb = session();
    // Money is held as a double counting hundredths, so 12345 is 123.45, and the integer takes the
    // 123.
    const f8 cents = 12345;
    i4 out = 0;
    DB_VALUE_DESC f{const_cast<f8*>(&cents), 8, DB_MNY_TYPE, 0, -1};
    DB_VALUE_DESC t{&out, 4, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(afe_cvinto(&cb, &f, &t), E_DB_OK);
    EXPECT_EQ(out, 123);
}

TEST(NumberConversion, NullsAndTypeZero) {
    ADF_SESSION_BLOCK cb = session();
    // Eight bytes for the float and a ninth for the NULL flag, which is why the nullable
    // descriptors below have length 9.
    u_i1 src[9] = {};
    src[8] = 1;  // NULL
    DB_VALUE_DESC f{src, 9, static_cast<i2>(-DB_FLT_TYPE), 0, -1};
    u_i1 dst[9] = {};
    DB_VALUE_DESC nn{dst, 8, DB_FLT_TYPE, 0, -1};
    // A NULL needs a target with a flag byte; the same source succeeds below once the target is
    // nullable.
    EXPECT_EQ(afe_cvinto(&cb, &f, &nn), E_DB_ERROR);
    EXPECT_EQ(cb.scb_error.err_id, E_AD1012_NULL_TO_NONNULL);
    DB_VALUE_DESC nullable{dst, 9, static_cast<i2>(-DB_INT_TYPE), 0, -1};
    EXPECT_EQ(afe_cvinto(&cb, &f, &nullable), E_DB_OK);
    EXPECT_EQ(dst[8] & 1, 1);
    // Cleared so that the next check proves the second conversion set the flag itself.
    dst[8] = 0;
    // A source of type DB_NODT has no value and no flag of its own, yet it arrives as NULL in a
    // nullable target.
    DB_VALUE_DESC none{src, 0, DB_NODT, 0, -1};
    EXPECT_EQ(afe_cvinto(&cb, &none, &nullable), E_DB_OK);
    EXPECT_EQ(dst[8] & 1, 1);
}

TEST(NumberConversion, DecimalOverflowIntoIntegerHostIsReportedAsHostOverflow) {
    ADF_SESSION_BLOCK cb = session();
    // Sized for 39 digits, so both values below fit in the one buffer.
    u_i1 pk[CV_PK_BYTES(39)] = {};
    ASSERT_EQ(CVapk("99999999999", '.', 11, 0, pk), OK);
    // The precision goes in the high byte and a scale of 0 in the low one. Eleven nines fit the
    // decimal but not a 4-byte integer, whose largest value is 2147483647.
    DB_VALUE_DESC col{pk, CV_PK_BYTES(11), DB_DEC_TYPE, 11 * 256, -1};
    i4 host = 0;
    ADH_HOST_VALUE hv{DB_INT_TYPE, 4, &host, nullptr};
    // Only failure is asked for here; the error id on the next line is what tells this overflow
    // from others.
    EXPECT_NE(adh_dbcvtev(&cb, &col, &hv), E_DB_OK);
    EXPECT_EQ(cb.scb_error.err_id, E_AD1013_EMBEDDED_NUMOVF);
    ASSERT_EQ(CVapk("-12345.67", '.', 7, 2, pk), OK);
    DB_VALUE_DESC ok{pk, CV_PK_BYTES(7), DB_DEC_TYPE, 7 * 256 + 2, -1};
    EXPECT_EQ(adh_dbcvtev(&cb, &ok, &hv), E_DB_OK);
    // The fraction is cut off: rounding -12345.67 would have given -12346.
    EXPECT_EQ(host, -12345);
}

// ---------------------------------------------------------------------------

TEST(DecimalText, Scanner) {
    // The last two rows stand on either side of the limit: 40 digits are refused, while 39 pass
    // with a length of 39 / 2 + 1 = 20. In "  -7 " the blanks and the sign count for nothing, so
    // its precision is 1.
    struct Case {
        const char* text;
        i4 ret, len, prec, scale;
    } cases[] = {
        {"12.50", 0, 3, 4, 2},  {"  -7 ", 0, 1, 1, 0},   {"+.5", 0, 1, 1, 1},
        {"-", 1, 0, 0, 0},      {"12.5x", 1, 0, 0, 0},   {"", 1, 0, 0, 0},
        {"1234567890123456789012345678901234567890", 1, 0, 0, 0},
        {"123456789012345678901234567890123456789", 0, 20, 39, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that the scanner itself writes the zeros expected for refused
        // text.
        i4 len = -1, prec = -1, scale = -1;
        EXPECT_EQ(afe_dec_info(c.text, '.', &len, &prec, &scale), c.ret) << c.text;
        EXPECT_EQ(len, c.len) << c.text;
        EXPECT_EQ(prec, c.prec) << c.text;
        EXPECT_EQ(scale, c.scale) << c.text;
    }
    i4 a, b, c;
    EXPECT_EQ(afe_dec_info(nullptr, '.', &a, &b, &c), 1);
}

TEST(Coercibility, FrontEndRulesBeforeTheCatalog) {
    ADF_SESSION_BLOCK cb = session();
    // The negative target checks that nullability plays no part in the answer.
    EXPECT_TRUE(afe_tycoerce(&cb, DB_DEC_TYPE, -DB_FLT_TYPE));
    EXPECT_TRUE(afe_tycoerce(&cb, DB_INT_TYPE, DB_MNY_TYPE));
    EXPECT_FALSE(afe_tycoerce(&cb, DB_FLT_TYPE, DB_CHR_TYPE));
    EXPECT_FALSE(afe_tycoerce(&cb, DB_CHA_TYPE, DB_INT_TYPE));
    EXPECT_TRUE(afe_tycoerce(&cb, DB_DTE_TYPE, DB_VCH_TYPE));
    // Long text is accepted even for a boolean, because the source alone decides.
    EXPECT_TRUE(afe_tycoerce(&cb, DB_LTXT_TYPE, DB_BOO_TYPE));
}

TEST(TypeNames, ForTheConversionError) {
    ADF_SESSION_BLOCK cb = session();
    AFE_TYPE_NAME n;
    // The stored length is 2 bytes of count, 20 of text and 1 for the NULL flag; the name shows
    // only the 20. No data is needed, since only the descriptor is read.
    DB_VALUE_DESC vch{nullptr, 23, static_cast<i2>(-DB_VCH_TYPE), 0, -1};
    ASSERT_EQ(afe_tyoutput(&cb, &vch, &n), E_DB_OK);
    EXPECT_EQ(n.nullability, AFE_NULLABLE);
    EXPECT_STREQ(n.text, "varchar(20)");
    DB_VALUE_DESC i8v{nullptr, 8, DB_INT_TYPE, 0, -1};
    ASSERT_EQ(afe_tyoutput(&cb, &i8v, &n), E_DB_OK);
    EXPECT_EQ(n.nullability, AFE_NOT_NULLABLE);
    EXPECT_STREQ(n.text, "i8");
    // Ten digits pack into 10 / 2 + 1 = 6 bytes, but the name takes its numbers from db_prec, not
    // from the length.
    DB_VALUE_DESC dec{nullptr, 6, DB_DEC_TYPE, 10 * 256 + 2, -1};
    ASSERT_EQ(afe_tyoutput(&cb, &dec, &n), E_DB_OK);
    EXPECT_STREQ(n.text, "decimal(10,2)");
}

TEST(ErrorReport, ClassesAndBadParameterCount) {
    ADF_SESSION_BLOCK cb = session();
    EXPECT_EQ(afe_error(&cb, 0x21012, 0), E_DB_WARN);
    EXPECT_EQ(afe_error(&cb, 0x22004, 0), E_DB_ERROR);
    // 0x9999 is above 0x3FFF, so 0x4000 comes off and leaves 0x5999, beyond the last step at
    // 0x3000 and therefore severe.
    EXPECT_EQ(afe_error(&cb, 0x29999, 0), E_DB_SEVERE);
    // The count of 3 is odd and no arguments follow it, which works because afe_error refuses the
    // count before reading any. The warning id is replaced, so the status is that of the new
    // error.
    EXPECT_EQ(afe_error(&cb, 0x21012, 3), E_DB_ERROR);
    EXPECT_EQ(cb.scb_error.err_id, E_AF6014_BAD_PARAM_COUNT);
    EXPECT_EQ(cb.scb_error.err_kind, ADF_ERR_USER);
    EXPECT_GT(cb.scb_error.err_text_length, 0);
}

}  // namespace
