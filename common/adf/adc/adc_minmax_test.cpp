// The lowest and highest values of the datatypes: what adc_minmaxdv writes
// and answers for lengths, and that adc_isminmax recognises exactly those
// values, in and out of a UTF-8 session, for every catalog row that has
// both services.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adc.h"
#include "common/hdr/adi.h"

namespace {

class MinMax : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(adftest::init_session(scb_), E_DB_OK); }

    // The lowest (high = false) or highest value of a type in a buffer of
    // `len` bytes (0x5A where nothing was written).
    std::vector<u_i1> bound(i2 type, i4 len, bool high, i2 prec = 0, i2 coll = -1) {
        std::vector<u_i1> buf(static_cast<size_t>(len), 0x5A);
        DB_VALUE_DESC d{buf.data(), len, type, prec, coll};
        EXPECT_EQ(high ? adc_minmaxdv(&scb_, nullptr, &d) : adc_minmaxdv(&scb_, &d, nullptr), E_DB_OK)
            << type << " " << std::hex << scb_.scb_error.err_id;
        return buf;
    }

    // The err_id adc_isminmax leaves (0 for neither bound).
    i4 verdict(std::vector<u_i1>& buf, i2 type, i2 prec = 0, i2 coll = -1) {
        DB_VALUE_DESC d{buf.data(), static_cast<i4>(buf.size()), type, prec, coll};
        const DB_STATUS st = adc_isminmax(&scb_, &d);
        EXPECT_EQ(st, scb_.scb_error.err_id ? E_DB_WARN : E_DB_OK) << type;
        return scb_.scb_error.err_id;
    }

    ADF_SESSION_BLOCK scb_;
};

template <class T>
T at(const std::vector<u_i1>& b, size_t off) {
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

TEST_F(MinMax, LengthsOfTheLowestAndHighestValues) {
    scb_.scb_max_string = 2000;
    const struct {
        i2 type;
        i4 lowest, highest;
    } cases[] = {
        {DB_DTE_TYPE, 12, 12},   {DB_ADTE_TYPE, 4, 4},    {DB_MNY_TYPE, 8, 8},
        {DB_TMW_TYPE, 10, 10},   {DB_TSTMP_TYPE, 14, 14}, {DB_DEC_TYPE, 1, 20},
        {DB_LOGKEY_TYPE, 16, 16}, {DB_TABKEY_TYPE, 8, 8}, {DB_BIT_TYPE, 1, 2000},
        {DB_VBIT_TYPE, 4, 2004}, {DB_CHA_TYPE, 1, 2000},  {DB_VCH_TYPE, 2, 2002},
        {DB_BYTE_TYPE, 1, 2000}, {DB_VBYTE_TYPE, 2, 2002}, {DB_NCHR_TYPE, 2, 32000},
        {DB_NVCHR_TYPE, 2, 32000}, {DB_INT_TYPE, 1, 8},   {DB_FLT_TYPE, 4, 8},
        {DB_CHR_TYPE, 1, 2000},  {DB_INYM_TYPE, 3, 3},    {DB_INDS_TYPE, 12, 12},
        {DB_TXT_TYPE, 2, 2002},  {DB_BOO_TYPE, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        DB_VALUE_DESC lo{nullptr, -1, c.type, 0, -1}, hi = lo;
        ASSERT_EQ(adc_minmaxdv(&scb_, &lo, &hi), E_DB_OK);
        EXPECT_EQ(lo.db_length, c.lowest);
        EXPECT_EQ(hi.db_length, c.highest);
        // A nullable query is answered with the null byte counted.
        DB_VALUE_DESC nlo{nullptr, -1, static_cast<i2>(-c.type), 0, -1}, nhi = nlo;
        ASSERT_EQ(adc_minmaxdv(&scb_, &nlo, &nhi), E_DB_OK);
        EXPECT_EQ(nlo.db_length, c.lowest + 1);
        EXPECT_EQ(nhi.db_length, c.highest + 1);
    }
    // A UTF-8 session that collates by weights halves the character bounds.
    scb_.scb_utf8 = 1;
    for (const auto& [type, coll, want] : {std::tuple{DB_CHA_TYPE, 1, 1000}, {DB_CHA_TYPE, 7, 2000},
                                           {DB_VCH_TYPE, 1, 1002}, {DB_TXT_TYPE, 7, 2002},
                                           {DB_CHR_TYPE, 1, 1000}}) {
        DB_VALUE_DESC hi{nullptr, -1, type, 0, static_cast<i2>(coll)};
        ASSERT_EQ(adc_minmaxdv(&scb_, nullptr, &hi), E_DB_OK);
        EXPECT_EQ(hi.db_length, want) << type << " " << coll;
    }
}

TEST_F(MinMax, ValuesWritten) {
    // Integers of each length against the two's-complement limits.
    const struct {
        i4 len;
        i8 lo, hi;
    } ints[] = {{1, -128, 127}, {2, -32768, 32767}, {4, INT32_MIN, INT32_MAX}, {8, INT64_MIN, INT64_MAX}};
    for (const auto& c : ints) {
        auto lo = bound(DB_INT_TYPE, c.len, false);
        auto hi = bound(DB_INT_TYPE, c.len, true);
        i8 l = 0, h = 0;
        std::memcpy(&l, lo.data(), static_cast<size_t>(c.len));
        std::memcpy(&h, hi.data(), static_cast<size_t>(c.len));
        if (c.len < 8) {  // sign-extend
            const int shift = 64 - 8 * c.len;
            l = (l << shift) >> shift;
            h = (h << shift) >> shift;
        }
        EXPECT_EQ(l, c.lo) << c.len;
        EXPECT_EQ(h, c.hi) << c.len;
    }
    // The 4-byte float bounds: the single-precision numbers nearest to
    // -1e37 and 1e37 (Python: struct.pack('<f', 1e37) is 0x7CF0BDC2).
    EXPECT_EQ(at<u_i4>(bound(DB_FLT_TYPE, 4, false), 0), 0xFCF0BDC2u);
    EXPECT_EQ(at<u_i4>(bound(DB_FLT_TYPE, 4, true), 0), 0x7CF0BDC2u);
    EXPECT_EQ(at<f8>(bound(DB_FLT_TYPE, 8, true), 0), 1e37);

    // Decimal: all nines, odd precision 5 (3 bytes) and even precision 4.
    EXPECT_EQ(bound(DB_DEC_TYPE, 3, false, 5 * 256), (std::vector<u_i1>{0x99, 0x99, 0x9D}));
    EXPECT_EQ(bound(DB_DEC_TYPE, 3, true, 4 * 256 + 2), (std::vector<u_i1>{0x09, 0x99, 0x9C}));

    // varneldate: all zero, and 9999-12-31 with the last millisecond.
    EXPECT_EQ(bound(DB_DTE_TYPE, 12, false), std::vector<u_i1>(12, 0));
    const auto dte = bound(DB_DTE_TYPE, 12, true);
    EXPECT_EQ(dte[0], 0x3D);
    EXPECT_EQ(dte[1], 0);
    EXPECT_EQ(at<i2>(dte, 2), 9999);
    EXPECT_EQ(at<i2>(dte, 4), 12);
    EXPECT_EQ(at<i2>(dte, 6), 31);
    EXPECT_EQ(at<i4>(dte, 8), 86399999);

    // A time keeps its zone bytes.
    const auto tm = bound(DB_TMW_TYPE, 10, true);
    EXPECT_EQ(at<i4>(tm, 0), 86399);
    EXPECT_EQ(at<i4>(tm, 4), 999999999);
    EXPECT_EQ(tm[8], 0x5A);
    EXPECT_EQ(tm[9], 0x5A);

    // Varying values: the count, then the fill; the lowest text is empty
    // and leaves its bytes.
    EXPECT_EQ(bound(DB_VCH_TYPE, 5, true), (std::vector<u_i1>{3, 0, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bound(DB_VBYTE_TYPE, 5, false), (std::vector<u_i1>{3, 0, 0, 0, 0}));
    EXPECT_EQ(bound(DB_TXT_TYPE, 5, false), (std::vector<u_i1>{0, 0, 0x5A, 0x5A, 0x5A}));
    EXPECT_EQ(bound(DB_NVCHR_TYPE, 6, true), (std::vector<u_i1>{2, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    const auto vbit = bound(DB_VBIT_TYPE, 6, false);
    EXPECT_EQ(at<i4>(vbit, 0), 2);
    EXPECT_EQ(bound(DB_CHR_TYPE, 3, false), (std::vector<u_i1>{' ', ' ', ' '}));
    EXPECT_EQ(bound(DB_MNY_TYPE, 8, false), [] {
        std::vector<u_i1> b(8);
        const f8 m = -99999999999999.0;
        std::memcpy(b.data(), &m, 8);
        return b;
    }());

    // UTF-8: 0xFF bytes as well; no character has one, and such bytes sort
    // after every character (MinMaxUtf8 checks that against values).
    scb_.scb_utf8 = 1;
    EXPECT_EQ(bound(DB_CHA_TYPE, 5, true), (std::vector<u_i1>(5, 0xFF)));
    EXPECT_EQ(bound(DB_VCH_TYPE, 6, true), (std::vector<u_i1>{4, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bound(DB_CHR_TYPE, 6, true), (std::vector<u_i1>(6, 0xFF)));
}

TEST_F(MinMax, NullableBoundsAreWrittenAsValues) {
    std::vector<u_i1> lo(5, 0x01), hi(5, 0x01);
    DB_VALUE_DESC l{lo.data(), 5, -DB_INT_TYPE, 0, -1}, h{hi.data(), 5, -DB_INT_TYPE, 0, -1};
    ASSERT_EQ(adc_minmaxdv(&scb_, &l, &h), E_DB_OK);
    EXPECT_EQ(at<i4>(lo, 0), INT32_MIN);
    EXPECT_EQ(at<i4>(hi, 0), INT32_MAX);
    EXPECT_EQ(lo[4], 0);
    EXPECT_EQ(hi[4], 0);
    EXPECT_EQ(l.db_length, 5);
}

TEST_F(MinMax, Refusals) {
    EXPECT_EQ(adc_minmaxdv(&scb_, nullptr, nullptr), E_DB_OK);
    i4 i = 0;
    f8 f = 0;
    DB_VALUE_DESC a{&i, 4, DB_INT_TYPE, 0, -1}, b{&f, 8, DB_FLT_TYPE, 0, -1};
    EXPECT_EQ(adc_minmaxdv(&scb_, &a, &b), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD3001_DTS_NOT_SAME);
    // The nullable and the plain form are different datatypes here.
    DB_VALUE_DESC na{&i, 4, -DB_INT_TYPE, 0, -1};
    EXPECT_EQ(adc_minmaxdv(&scb_, &na, &a), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD3001_DTS_NOT_SAME);
    // A bad length is the length check's error.
    DB_VALUE_DESC three{&i, 3, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(adc_minmaxdv(&scb_, &three, nullptr), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2005_BAD_DTLEN);
    // Unknown datatypes, and decimal, which has no min-max test.
    DB_VALUE_DESC bad{&i, 4, 127, 0, -1};
    EXPECT_EQ(adc_minmaxdv(&scb_, &bad, nullptr), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
    u_i1 pk[3] = {0, 0, 0x0C};
    DB_VALUE_DESC dec{pk, 3, DB_DEC_TYPE, 5 * 256, -1};
    EXPECT_EQ(adc_isminmax(&scb_, &dec), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
    // No descriptor: a severe status with the id set and no report.
    scb_.scb_error.err_id = 0;
    EXPECT_EQ(adc_isminmax(&scb_, nullptr), E_DB_SEVERE);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD9000_BAD_PARAM);
}

TEST_F(MinMax, NullIsReportedByTheDispatcher) {
    std::vector<u_i1> v = {0, 0, 0, 0x80, 1};  // the value part is the lowest integer
    EXPECT_EQ(verdict(v, -DB_INT_TYPE), E_AD0119_IS_NULL);
    EXPECT_EQ(v, (std::vector<u_i1>{0, 0, 0, 0x80, 1}));
    v[4] = 0;
    EXPECT_EQ(verdict(v, -DB_INT_TYPE), E_AD0117_IS_MINIMUM);
    v = {5, 0, 0, 0, 0};
    EXPECT_EQ(verdict(v, -DB_INT_TYPE), 0);
}

// Sample lengths of every datatype that has both services (the catalog is
// walked, so a row without a sample fails the test).
const std::map<i2, std::pair<i4, i2>> SAMPLES = {
    {DB_DTE_TYPE, {12, 0}},  {DB_ADTE_TYPE, {4, 0}},  {DB_MNY_TYPE, {8, 0}},   {DB_TMWO_TYPE, {10, 0}},
    {DB_TMW_TYPE, {10, 0}},  {DB_TME_TYPE, {10, 0}},  {DB_TSWO_TYPE, {14, 0}}, {DB_TSW_TYPE, {14, 0}},
    {DB_TSTMP_TYPE, {14, 0}}, {DB_LOGKEY_TYPE, {16, 0}}, {DB_TABKEY_TYPE, {8, 0}}, {DB_BIT_TYPE, {3, 0}},
    {DB_VBIT_TYPE, {7, 0}},  {DB_CHA_TYPE, {5, 0}},   {DB_VCH_TYPE, {7, 0}},   {DB_BYTE_TYPE, {4, 0}},
    {DB_VBYTE_TYPE, {6, 0}}, {DB_NCHR_TYPE, {6, 0}},  {DB_NVCHR_TYPE, {8, 0}}, {DB_INT_TYPE, {4, 0}},
    {DB_FLT_TYPE, {4, 0}},   {DB_CHR_TYPE, {5, 0}},   {DB_INYM_TYPE, {3, 0}},  {DB_INDS_TYPE, {12, 0}},
    {DB_TXT_TYPE, {6, 0}},   {DB_BOO_TYPE, {1, 0}},   {DB_NBR_TYPE, {9, 0}},   {DB_LTXT_TYPE, {9, 0}},
};

TEST_F(MinMax, IsMinMaxRecognisesWhatMinMaxDvWrites) {
    for (const u_i1 utf8 : {0, 1}) {
        scb_.scb_utf8 = utf8;
        i4 checked = 0;
        for (i4 ix = 1; ix < ADI_DT_INDEX_SLOTS; ++ix) {
            const ADI_DT_ROW* row = Adf_globs->srv_dt_index[ix];
            if (row == nullptr || row->dt_services.minmaxdv == nullptr || row->dt_services.isminmax == nullptr)
                continue;
            const i2 type = row->dt_id;
            // Bit varying is the exception: its lowest and highest values
            // carry counts the bound patterns do not.
            if (type == DB_VBIT_TYPE) continue;
            SCOPED_TRACE(::testing::Message() << "type " << type << " utf8 " << int{utf8});
            if (type == DB_PAT_TYPE) {
                // Its row names the routines, which have no case for it.
                DB_VALUE_DESC q{nullptr, -1, type, 0, -1};
                EXPECT_EQ(adc_minmaxdv(&scb_, &q, nullptr), E_DB_SEVERE);
                EXPECT_EQ(scb_.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
                continue;
            }
            const auto sample = SAMPLES.find(type);
            ASSERT_NE(sample, SAMPLES.end());
            const auto [len, prec] = sample->second;
            for (const i2 coll : {i2{-1}, i2{7}}) {
                auto lo = bound(type, len, false, prec, coll);
                auto hi = bound(type, len, true, prec, coll);
                EXPECT_EQ(verdict(lo, type, prec, coll), E_AD0117_IS_MINIMUM);
                EXPECT_EQ(verdict(hi, type, prec, coll), E_AD0118_IS_MAXIMUM);
                // One byte off either bound is neither (the time zone bytes
                // and a text's bytes behind an empty count are not looked at).
                std::vector<u_i1> mid = lo;
                size_t off = 1 % mid.size();
                if (type == DB_TXT_TYPE) off = 0;  // the count
                if (type == DB_DTE_TYPE || type == DB_VCH_TYPE || type == DB_VBYTE_TYPE ||
                    type == DB_NVCHR_TYPE || type == DB_LTXT_TYPE)
                    off = 2;  // past the status bytes or the count
                mid[off] ^= 0x01;
                EXPECT_NE(verdict(mid, type, prec, coll), E_AD0117_IS_MINIMUM) << off;
                ++checked;
            }
        }
        EXPECT_GE(checked, 2 * 25);
    }
}

}  // namespace
