// Hash images and histograms: the images per datatype (in place or built),
// the property that values equal under adc_compare have equal images, the
// histogram type and length of each column type, cells, and the bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/adf/adu/adu_lcoll_image.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adc.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/adi.h"
#include "tools/testsupport/fi_harness.h"

namespace {

class Hash : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(adftest::init_session(scb_), E_DB_OK); }

    // The image of v in a buffer of the value's length (plus `extra`).
    std::vector<u_i1> image(DB_VALUE_DESC v, bool* in_place = nullptr) {
        buf_.assign(static_cast<size_t>(v.db_length) + 4, 0xEE);
        DB_VALUE_DESC img{buf_.data(), v.db_length, DB_BYTE_TYPE, 0, -1};
        EXPECT_EQ(adc_hashprep(&scb_, &v, &img), E_DB_OK) << std::hex << scb_.scb_error.err_id;
        const u_i1* p = static_cast<const u_i1*>(img.db_data);
        if (in_place) *in_place = p != buf_.data();
        // A built image stays within the value's length.
        if (p == buf_.data()) {
            EXPECT_EQ(buf_[static_cast<size_t>(v.db_length)], 0xEE);
        }
        return {p, p + img.db_length};
    }

    ADF_SESSION_BLOCK scb_;
    std::vector<u_i1> buf_;
};

using adftest::counted;

std::vector<u_i1> str(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(Hash, ImagesPerDatatype) {
    bool in_place = false;
    // varchar: trailing blanks dropped into the buffer; none: the value.
    auto vch = counted("ab   ");
    EXPECT_EQ(image({vch.data(), 7, DB_VCH_TYPE, 0, -1}, &in_place), (std::vector<u_i1>{2, 0, 'a', 'b'}));
    EXPECT_FALSE(in_place);
    auto plain = counted("a b", 4);  // a spare byte behind the count
    EXPECT_EQ(image({plain.data(), 6, DB_VCH_TYPE, 0, -1}, &in_place), (std::vector<u_i1>{3, 0, 'a', ' ', 'b'}));
    EXPECT_TRUE(in_place);
    // varbyte: trailing zero bytes dropped.
    auto vby = counted(std::string("x\0y\0\0", 5));
    EXPECT_EQ(image({vby.data(), 7, DB_VBYTE_TYPE, 0, -1}), (std::vector<u_i1>{3, 0, 'x', 0, 'y'}));
    // text keeps its blanks, in place.
    auto txt = counted("ab  ", 6);
    EXPECT_EQ(image({txt.data(), 8, DB_TXT_TYPE, 0, -1}, &in_place), (std::vector<u_i1>{4, 0, 'a', 'b', ' ', ' '}));
    EXPECT_TRUE(in_place);
    // c: every blank dropped.
    auto c = str("a b ");
    EXPECT_EQ(image({c.data(), 4, DB_CHR_TYPE, 0, -1}), str("ab"));
    // decimal: a zero of either sign is one image; other signs stay.
    std::vector<u_i1> zp = {0, 0, 0x0C}, zm = {0, 0, 0x0D}, one = {0, 0, 0x1C}, mone = {0, 0, 0x1D};
    EXPECT_EQ(image({zm.data(), 3, DB_DEC_TYPE, 5 * 256, -1}), zp);
    EXPECT_EQ(image({zp.data(), 3, DB_DEC_TYPE, 5 * 256, -1}), zp);
    EXPECT_EQ(image({mone.data(), 3, DB_DEC_TYPE, 5 * 256, -1}), mone);
    EXPECT_NE(image({one.data(), 3, DB_DEC_TYPE, 5 * 256, -1}), mone);
    // varneldate: year, month, day and milliseconds, in place.
    std::vector<u_i1> dte(12);
    for (size_t i = 0; i < 12; ++i) dte[i] = static_cast<u_i1>(i + 1);
    EXPECT_EQ(image({dte.data(), 12, DB_DTE_TYPE, 0, -1}, &in_place),
              (std::vector<u_i1>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_TRUE(in_place);
    // nvarchar without a collation table (compared by units, trailing
    // blanks aside): its units without trailing blanks, whatever its length.
    std::vector<u_i1> nv = {1, 0, 'a', 0, 'b', 0}, nv_blank = {2, 0, 'a', 0, ' ', 0, 0, 0};
    EXPECT_EQ(image({nv.data(), 6, DB_NVCHR_TYPE, 0, -1}), (std::vector<u_i1>{'a', 0}));
    EXPECT_EQ(image({nv_blank.data(), 8, DB_NVCHR_TYPE, 0, -1}), (std::vector<u_i1>{'a', 0}));
    // bit varying: the count and its bits, unused bits of the last byte 0.
    std::vector<u_i1> vb = {10, 0, 0, 0, 0xAB, 0xFF, 0x77};
    EXPECT_EQ(image({vb.data(), 7, DB_VBIT_TYPE, 0, -1}), (std::vector<u_i1>{10, 0, 0, 0, 0xAB, 0xC0}));
    // The fixed types are their own image.
    i4 n = 42;
    EXPECT_EQ(image({&n, 4, DB_INT_TYPE, 0, -1}, &in_place), (std::vector<u_i1>{42, 0, 0, 0}));
    EXPECT_TRUE(in_place);
}

TEST_F(Hash, NullAndRefusals) {
    const struct {
        i2 type;
        i4 len;
    } nulls[] = {{-DB_INT_TYPE, 5}, {-DB_VCH_TYPE, 8}, {-DB_DEC_TYPE, 4}, {-DB_CHR_TYPE, 2}};
    for (const auto& c : nulls) {
        std::vector<u_i1> v(static_cast<size_t>(c.len - 1), 0);
        v.push_back(1);   // the null byte
        std::vector<u_i1> buf(static_cast<size_t>(c.len));
        DB_VALUE_DESC d{v.data(), c.len, c.type, 5 * 256, -1};
        DB_VALUE_DESC img{buf.data(), c.len, DB_BYTE_TYPE, 0, -1};
        ASSERT_EQ(adc_hashprep(&scb_, &d, &img), E_DB_OK) << c.type;
        EXPECT_EQ(img.db_data, null_hash);
        EXPECT_EQ(img.db_length, 3);
        // A buffer shorter than the value is refused even for NULL.
        img = {buf.data(), c.len - 1, DB_BYTE_TYPE, 0, -1};
        EXPECT_EQ(adc_hashprep(&scb_, &d, &img), E_DB_ERROR);
        EXPECT_EQ(scb_.scb_error.err_id, E_AD3010_BAD_HP_DTLEN);
    }
    // A nullable value that is not NULL is hashed as its value.
    std::vector<u_i1> v = {2, 0, 'a', ' ', 0};
    EXPECT_EQ(image({v.data(), 5, -DB_VCH_TYPE, 0, -1}), (std::vector<u_i1>{1, 0, 'a'}));
    // Dates of the ANSI types have no image; unknown types no row.
    u_i1 ad[4] = {};
    u_i1 buf[8];
    DB_VALUE_DESC d{ad, 4, DB_ADTE_TYPE, 0, -1}, img{buf, 8, DB_BYTE_TYPE, 0, -1};
    EXPECT_NE(adc_hashprep(&scb_, &d, &img), E_DB_OK);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    d.db_datatype = 127;
    EXPECT_EQ(adc_hashprep(&scb_, &d, &img), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}

// Values drawn from small alphabets so that equal pairs are common: every
// pair equal under adc_compare has equal images, and (for these types,
// whose images drop exactly what the comparison ignores) unequal pairs
// have unequal images.
TEST_F(Hash, EqualValuesHaveEqualImages) {
    std::mt19937 rng(20261214);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    struct Value {
        std::vector<u_i1> bytes;
        DB_VALUE_DESC desc;
    };
    auto make = [&](i2 type) {
        Value v;
        switch (type) {
        case DB_DEC_TYPE:  // precision 3: two bytes, digits 0 or 1, either sign
            v.bytes = {static_cast<u_i1>(pick(2)), static_cast<u_i1>((pick(2) << 4) | (pick(2) ? 0xC : 0xD))};
            v.desc = {nullptr, 2, DB_DEC_TYPE, 3 * 256 + 1, -1};
            break;
        case DB_VBYTE_TYPE: {  // up to 4 bytes of 0 and 1 in a 6-byte value
            const int n = pick(5);
            std::string s;
            for (int i = 0; i < n; ++i) s += static_cast<char>(pick(2));
            v.bytes = counted(s, 4);
            v.desc = {nullptr, 6, DB_VBYTE_TYPE, 0, -1};
            break;
        }
        default: {  // bit varying: 3 or 10 bits of one of two patterns, noise behind them
            const int bits = pick(2) ? 3 : 10;
            const u_i1 pattern = pick(2) ? 0xA5 : 0x5A;
            v.bytes = {static_cast<u_i1>(bits), 0, 0, 0, pattern, pattern};
            for (int b = bits; b < 16; ++b) {
                const u_i1 bit = static_cast<u_i1>(1 << (7 - b % 8));
                if (pick(2)) v.bytes[4 + b / 8] ^= bit;
            }
            v.desc = {nullptr, 6, DB_VBIT_TYPE, 0, -1};
            break;
        }
        }
        return v;
    };
    for (const i2 type : {DB_DEC_TYPE, DB_VBYTE_TYPE, DB_VBIT_TYPE}) {
        SCOPED_TRACE(type);
        i4 equal_pairs = 0;
        for (int round = 0; round < 400; ++round) {
            Value a = make(type), b = make(type);
            a.desc.db_data = a.bytes.data();
            b.desc.db_data = b.bytes.data();
            i4 cmp = 99;
            ASSERT_EQ(adc_compare(&scb_, &a.desc, &b.desc, &cmp), E_DB_OK);
            const auto ia = image(a.desc);
            const auto ib = image(b.desc);
            EXPECT_EQ(cmp == 0, ia == ib) << "round " << round;
            equal_pairs += cmp == 0;
        }
        EXPECT_GT(equal_pairs, 20);
    }

    // Character values, whose comparison routines belong to the string
    // library: equal means equal without trailing blanks (varchar) or
    // without any blanks (c), computed here.
    for (int round = 0; round < 300; ++round) {
        std::string s, t;
        for (int i = pick(5); i > 0; --i) s += "a "[pick(2)];
        for (int i = pick(5); i > 0; --i) t += "a "[pick(2)];
        const auto trimmed = [](std::string x) { return x.erase(x.find_last_not_of(' ') + 1); };
        const auto squeezed = [](std::string x) { return std::erase(x, ' '), x; };
        auto vs = counted(s), vt = counted(t);
        EXPECT_EQ(trimmed(s) == trimmed(t),
                  image({vs.data(), static_cast<i4>(vs.size()), DB_VCH_TYPE, 0, -1}) ==
                      image({vt.data(), static_cast<i4>(vt.size()), DB_VCH_TYPE, 0, -1}))
            << '"' << s << "\" \"" << t << '"';
        s.resize(4, ' ');
        t.resize(4, ' ');
        auto cs = str(s), ct = str(t);
        EXPECT_EQ(squeezed(s) == squeezed(t),
                  image({cs.data(), 4, DB_CHR_TYPE, 0, -1}) == image({ct.data(), 4, DB_CHR_TYPE, 0, -1}));
    }
}

// ---------------------------------------------------------------------------
// Histograms.

struct Dtln {
    const char* what;
    i2 type;
    i4 length;
    i2 prec, coll;
    i4 requested;
    i2 htype;
    i4 hlen;
    i2 hprec;
};

TEST_F(Hash, HistogramTypeAndLength) {
    const Dtln plain[] = {
        {"varchar(0)", DB_VCH_TYPE, 2, 0, -1, 0, DB_CHA_TYPE, 1, 0},
        {"varchar(10) wants 4", DB_VCH_TYPE, 12, 0, -1, 4, DB_CHA_TYPE, 4, 0},
        {"text of unknown length", DB_TXT_TYPE, -1, 0, -1, 0, DB_CHA_TYPE, 8, 0},
        {"char(3000)", DB_CHA_TYPE, 3000, 0, -1, 0, DB_CHA_TYPE, 1950, 0},
        {"c(5) wants 9", DB_CHR_TYPE, 5, 0, -1, 9, DB_CHA_TYPE, 5, 0},
        {"table_key", DB_TABKEY_TYPE, 8, 0, -1, 0, DB_CHA_TYPE, 8, 0},
        {"nchar(100) collation 1", DB_NCHR_TYPE, 200, 0, 1, 0, DB_BYTE_TYPE, 800, 0},
        {"nchar(100) ucs_basic", DB_NCHR_TYPE, 200, 0, 7, 0, DB_BYTE_TYPE, 200, 0},
        {"nvarchar(1000)", DB_NVCHR_TYPE, 2002, 0, 1, 0, DB_BYTE_TYPE, 1950, 0},
        {"byte(10) wants 4", DB_BYTE_TYPE, 10, 0, -1, 4, DB_BYTE_TYPE, 4, 0},
        {"varbyte(8)", DB_VBYTE_TYPE, 10, 0, -1, 0, DB_BYTE_TYPE, 8, 0},
        {"decimal", DB_DEC_TYPE, 3, 5 * 256, -1, 0, DB_FLT_TYPE, 8, 0},
        {"varneldate", DB_DTE_TYPE, 12, 0, -1, 0, DB_INT_TYPE, 4, 0},
        {"interval", DB_INDS_TYPE, 12, 0, -1, 0, DB_INT_TYPE, 4, 0},
        {"money", DB_MNY_TYPE, 8, 0, -1, 0, DB_INT_TYPE, 4, 0},
        {"integer2", DB_INT_TYPE, 2, 0, -1, 0, DB_INT_TYPE, 2, 0},
        {"float4", DB_FLT_TYPE, 4, 0, -1, 0, DB_FLT_TYPE, 4, 0},
        {"boolean", DB_BOO_TYPE, 1, 0, -1, 0, DB_BOO_TYPE, 1, 0},
    };
    const Dtln utf8[] = {
        {"char(10)", DB_CHA_TYPE, 10, 0, 1, 0, DB_BYTE_TYPE, 40, 0},
        {"char(10) ucs_basic", DB_CHA_TYPE, 10, 0, 7, 0, DB_BYTE_TYPE, 10, 0},
        {"varchar(1000)", DB_VCH_TYPE, 1002, 0, 1, 0, DB_BYTE_TYPE, 1950, 0},
        {"c(3)", DB_CHR_TYPE, 3, 0, 1, 0, DB_BYTE_TYPE, 12, 0},
        {"object_key stays char", DB_LOGKEY_TYPE, 16, 0, 1, 0, DB_CHA_TYPE, 16, 0},
    };
    auto run = [&](const Dtln& c) {
        SCOPED_TRACE(c.what);
        DB_VALUE_DESC col{nullptr, c.length, c.type, c.prec, c.coll};
        DB_VALUE_DESC hist{nullptr, c.requested, 0, 99, -1};
        ASSERT_EQ(adc_hg_dtln(&scb_, &col, &hist), E_DB_OK) << std::hex << scb_.scb_error.err_id;
        EXPECT_EQ(hist.db_datatype, c.htype);
        EXPECT_EQ(hist.db_length, c.hlen);
        EXPECT_EQ(hist.db_prec, c.hprec);
        // The nullable column gives the same.
        DB_VALUE_DESC ncol{nullptr, c.length + 1, static_cast<i2>(-c.type), c.prec, c.coll};
        DB_VALUE_DESC nhist{nullptr, c.requested, 0, 99, -1};
        if (c.length != -1) {
            ASSERT_EQ(adc_hg_dtln(&scb_, &ncol, &nhist), E_DB_OK);
            EXPECT_EQ(nhist.db_length, c.hlen);
        }
    };
    for (const Dtln& c : plain) run(c);
    scb_.scb_utf8 = 1;
    for (const Dtln& c : utf8) run(c);
    scb_.scb_utf8 = 0;

    // The types whose catalog rows allow no histogram.
    DB_VALUE_DESC bits{nullptr, 2, DB_BIT_TYPE, 3, -1}, hist{nullptr, 0, 0, 0, -1};
    EXPECT_EQ(adc_hg_dtln(&scb_, &bits, &hist), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD3011_BAD_HG_DTID);
    DB_VALUE_DESC lvch{nullptr, 10, DB_LVCH_TYPE, 0, -1};
    EXPECT_EQ(adc_hg_dtln(&scb_, &lvch, &hist), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}

TEST_F(Hash, HistogramCells) {
    // The cell of a value in a cell of `hlen` bytes of `htype`, with a
    // guard byte behind it.
    auto cell = [&](DB_VALUE_DESC col, i2 htype, i4 hlen) {
        std::vector<u_i1> h(static_cast<size_t>(hlen) + 1, 0xEE);
        DB_VALUE_DESC hist{h.data(), hlen, htype, 0, -1};
        EXPECT_EQ(adc_helem(&scb_, &col, &hist), E_DB_OK) << std::hex << scb_.scb_error.err_id;
        EXPECT_EQ(h.back(), 0xEE);
        h.pop_back();
        return h;
    };
    auto vch = counted("ab");
    EXPECT_EQ(cell({vch.data(), 4, DB_VCH_TYPE, 0, -1}, DB_CHA_TYPE, 5), str("ab   "));
    EXPECT_EQ(cell({vch.data(), 4, DB_TXT_TYPE, 0, -1}, DB_CHA_TYPE, 5), (std::vector<u_i1>{'a', 'b', 0, 0, 0}));
    auto chars = str("abcdef");
    EXPECT_EQ(cell({chars.data(), 6, DB_CHA_TYPE, 0, -1}, DB_CHA_TYPE, 4), str("abcd"));
    auto c = str("a b c ");
    EXPECT_EQ(cell({c.data(), 6, DB_CHR_TYPE, 0, -1}, DB_CHA_TYPE, 4), (std::vector<u_i1>{'a', 'b', 'c', 0}));
    std::vector<u_i1> bits = {0xAB, 0xCD};
    EXPECT_EQ(cell({bits.data(), 2, DB_BIT_TYPE, 4, -1}, DB_BIT_TYPE, 3), (std::vector<u_i1>{0xAB, 0xCD, 0}));
    std::vector<u_i1> vbits = {12, 0, 0, 0, 0xAB, 0xCD};  // the partial byte is not copied
    EXPECT_EQ(cell({vbits.data(), 6, DB_VBIT_TYPE, 0, -1}, DB_BIT_TYPE, 3), (std::vector<u_i1>{0xAB, 0, 0}));
    i4 n = -7;
    EXPECT_EQ(cell({&n, 4, DB_INT_TYPE, 0, -1}, DB_INT_TYPE, 4), (std::vector<u_i1>{0xF9, 0xFF, 0xFF, 0xFF}));
    u_i1 yes = 1;
    EXPECT_EQ(cell({&yes, 1, DB_BOO_TYPE, 0, -1}, DB_BOO_TYPE, 1), (std::vector<u_i1>{1}));
    u_i1 pk[3] = {0x12, 0x34, 0x5D};  // -123.45
    const auto f = cell({pk, 3, DB_DEC_TYPE, 5 * 256 + 2, -1}, DB_FLT_TYPE, 8);
    f8 x;
    std::memcpy(&x, f.data(), 8);
    EXPECT_EQ(x, -123.45);
    // A multi-byte character is copied whole or not at all.
    CM_isUTF8 = 1;
    auto utf = str("a\xC3\xA9z");
    EXPECT_EQ(cell({utf.data(), 4, DB_CHA_TYPE, 0, 7}, DB_CHA_TYPE, 2), str("a "));
    CM_isUTF8 = 0;

    // NULL has no cell; a nullable value has its value's cell.
    std::vector<u_i1> nv = {5, 0, 0, 0, 1};
    std::vector<u_i1> h(4);
    DB_VALUE_DESC col{nv.data(), 5, -DB_INT_TYPE, 0, -1}, hist{h.data(), 4, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(adc_helem(&scb_, &col, &hist), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD1050_NULL_HISTOGRAM);
    nv[4] = 0;
    EXPECT_EQ(adc_helem(&scb_, &col, &hist), E_DB_OK);
    EXPECT_EQ(h, (std::vector<u_i1>{5, 0, 0, 0}));
    hist.db_datatype = 127;
    EXPECT_EQ(adc_helem(&scb_, &col, &hist), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}

TEST_F(Hash, HistogramBounds) {
    using Service = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*, DB_VALUE_DESC*);
    const Service services[4] = {adc_hmin, adc_hmax, adc_dhmin, adc_dhmax};
    struct Fill {
        i2 type;
        i2 htype;
        u_i1 bytes[4];  // lowest, highest, default lowest, default highest
    };
    const Fill fills[] = {
        {DB_CHA_TYPE, DB_CHA_TYPE, {0x00, 0xFF, 'A', 'z'}},  {DB_VCH_TYPE, DB_CHA_TYPE, {0x00, 0xFF, 'A', 'z'}},
        {DB_CHR_TYPE, DB_CHA_TYPE, {'!', '~', 'A', 'z'}},    {DB_TXT_TYPE, DB_CHA_TYPE, {0x00, 0x7F, 'A', 'z'}},
        {DB_BYTE_TYPE, DB_BYTE_TYPE, {0x00, 0xFF, 0x00, 0xFF}}, {DB_NCHR_TYPE, DB_BYTE_TYPE, {0, 0xFF, 0, 0xFF}},
        {DB_TABKEY_TYPE, DB_CHA_TYPE, {0x00, 0xFF, 0x00, 0xFF}},
    };
    for (const Fill& f : fills) {
        for (int s = 0; s < 4; ++s) {
            std::vector<u_i1> h(7, 0xEE);
            DB_VALUE_DESC col{nullptr, 10, static_cast<i2>(-f.type), 0, -1}, hist{h.data(), 6, f.htype, 0, -1};
            ASSERT_EQ(services[s](&scb_, &col, &hist), E_DB_OK) << f.type << " " << s;
            EXPECT_EQ(h, (std::vector<u_i1>{f.bytes[s], f.bytes[s], f.bytes[s], f.bytes[s], f.bytes[s], f.bytes[s], 0xEE}))
                << f.type << " " << s;
        }
    }
    // Numeric cells.
    auto num = [&](i2 type, i4 len, i2 htype, i4 hlen, int s) {
        std::vector<u_i1> h(static_cast<size_t>(hlen), 0);
        DB_VALUE_DESC col{nullptr, len, type, 0, -1}, hist{h.data(), hlen, htype, 0, -1};
        EXPECT_EQ(services[s](&scb_, &col, &hist), E_DB_OK);
        return h;
    };
    const i8 int_cells[4][4] = {{-128, 127, 0, 100}, {-32768, 32767, 0, 1000},
                                {INT32_MIN, INT32_MAX, 0, 5000}, {INT64_MIN, INT64_MAX, 0, 5000}};
    const i4 lens[4] = {1, 2, 4, 8};
    for (int l = 0; l < 4; ++l) {
        for (int s = 0; s < 4; ++s) {
            auto h = num(DB_INT_TYPE, lens[l], DB_INT_TYPE, lens[l], s);
            i8 v = 0;
            std::memcpy(&v, h.data(), h.size());
            const int shift = 64 - 8 * lens[l];
            if (shift) v = (v << shift) >> shift;
            EXPECT_EQ(v, int_cells[l][s]) << lens[l] << " " << s;
        }
    }
    const f8 dec_cells[4] = {-1e31, 1e31, 0.0, 1000.0};
    const f8 flt_cells[4] = {-1e37, 1e37, 0.0, 1000.0};
    // 4-byte float bounds: Python's struct.pack('<f', -1e37) is 0xFCF0BDC2.
    const u_i4 f4_bits[4] = {0xFCF0BDC2, 0x7CF0BDC2, 0, 0x447A0000};
    const i4 date_cells[4] = {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX};
    const i4 money_cells[4] = {-999999999, 999999999, -999999999, 999999999};
    for (int s = 0; s < 4; ++s) {
        f8 d;
        std::memcpy(&d, num(DB_DEC_TYPE, 3, DB_FLT_TYPE, 8, s).data(), 8);
        EXPECT_EQ(d, dec_cells[s]);
        std::memcpy(&d, num(DB_FLT_TYPE, 8, DB_FLT_TYPE, 8, s).data(), 8);
        EXPECT_EQ(d, flt_cells[s]);
        u_i4 bits;
        std::memcpy(&bits, num(DB_FLT_TYPE, 4, DB_FLT_TYPE, 4, s).data(), 4);
        EXPECT_EQ(bits, f4_bits[s]);
        i4 i;
        std::memcpy(&i, num(DB_TSW_TYPE, 14, DB_INT_TYPE, 4, s).data(), 4);
        EXPECT_EQ(i, date_cells[s]);
        std::memcpy(&i, num(DB_MNY_TYPE, 8, DB_INT_TYPE, 4, s).data(), 4);
        EXPECT_EQ(i, money_cells[s]);
        EXPECT_EQ(num(DB_BOO_TYPE, 1, DB_BOO_TYPE, 1, s), (std::vector<u_i1>{static_cast<u_i1>(s % 2)}));
    }
    // A UTF-8 session bounds character columns like nchar.
    scb_.scb_utf8 = 1;
    for (int s = 0; s < 4; ++s) {
        std::vector<u_i1> h(4, 0xEE);
        DB_VALUE_DESC col{nullptr, 10, DB_CHR_TYPE, 0, 1}, hist{h.data(), 4, DB_BYTE_TYPE, 0, -1};
        ASSERT_EQ(services[s](&scb_, &col, &hist), E_DB_OK);
        EXPECT_EQ(h, std::vector<u_i1>(4, s % 2 ? 0xFF : 0x00)) << s;
    }
    scb_.scb_utf8 = 0;
    // A cell too short for its number is refused, not overrun.
    std::vector<u_i1> small(2);
    DB_VALUE_DESC col{nullptr, 8, DB_MNY_TYPE, 0, -1}, hist{small.data(), 2, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(adc_hmin(&scb_, &col, &hist), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2005_BAD_DTLEN);
    hist.db_datatype = 127;
    EXPECT_EQ(adc_hmax(&scb_, &col, &hist), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}


std::string image_of(ADF_SESSION_BLOCK* scb, const fiharness::Value& v);

// In a UTF-8 session c, char, varchar and text values are equal only when
// their type's blank and NUL rule holds them equal (the collation makes no
// other values equal), and their image is the bytes that rule compares,
// whatever the declared length: the c(1) 'a' against c(30) 'a', and
// varchar and text of lengths 1, 2 and 5 against 30. Under ucs_basic the
// byte images stay. (HashUtf8Property in common/adf/adu runs this over
// generated values.)
TEST(HashUtf8, ImagesAreTheBytesTheTypeCompares) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    using fiharness::str;
    auto image = [&](const fiharness::Value& v) {
        std::vector<u_i1> buf(static_cast<size_t>(v.desc.db_length) + 4, 0xEE);
        DB_VALUE_DESC img{buf.data(), v.desc.db_length, DB_BYTE_TYPE, 0, -1};
        EXPECT_EQ(adc_hashprep(&cs.scb, &v.desc, &img), E_DB_OK) << cs.text;
        EXPECT_EQ(buf[static_cast<size_t>(v.desc.db_length)], 0xEE);
        const u_i1* p = static_cast<const u_i1*>(img.db_data);
        return std::string(p, p + img.db_length);
    };
    const std::string nfc = "caf\xc3\xa9", nfd = "cafe\xcc\x81";
    const struct {
        i2 type;
        std::string value;
        std::string want;
    } cases[] = {
        {DB_CHR_TYPE, "a", "a"},
        {DB_CHR_TYPE, " a b ", "ab"},
        {DB_CHR_TYPE, std::string("a\0z", 3), "a"},   // a NUL ends a c value
        {DB_CHA_TYPE, "a", "a"},
        {DB_CHA_TYPE, "a\t", "a\t"},
        {DB_VCH_TYPE, "ab ", "ab"},
        {DB_VCH_TYPE, std::string("ab\0", 3), std::string("ab\0", 3)},
        {DB_TXT_TYPE, "ab ", "ab "},
        {DB_VCH_TYPE, nfc, nfc},
        {DB_VCH_TYPE, nfd, nfd},
        {DB_TXT_TYPE, "\xff", "\xff"},
    };
    for (const auto& c : cases) {
        for (const i4 size : {static_cast<i4>(c.value.size()), 30}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + " size " + std::to_string(size) + " '" + c.value + "'");
            EXPECT_EQ(image(str(c.type, c.value, size)), c.want);
        }
    }
    // char and varchar compare with each other: equal values, equal images.
    EXPECT_EQ(image(str(DB_CHA_TYPE, "ab", 5)), image(str(DB_VCH_TYPE, "ab", 30)));
    // Under ucs_basic the value's bytes without trailing blanks, in place.
    const auto basic = str(DB_VCH_TYPE, "ab  ", 6, 7);
    EXPECT_EQ(image(basic), std::string("\x02\0ab", 4));
}

// With a local collation table loaded, a UTF-8 session's character values
// compare by the table's weights, not through the Unicode collation: their
// images are a digest of those weights (trailing blanks and ignorable
// bytes take no part) and their histogram cells the byte forms of other
// sessions.
TEST(HashUtf8, ALocalCollationTableImagesItsWeights) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    std::vector<char> table = lcolltest::fixture_table();
    cs.scb.scb_local_collation = reinterpret_cast<ADU_LOCAL_COLL_TABLE*>(table.data());
    const auto v = fiharness::str(DB_VCH_TYPE, "ab  ", 10);
    std::vector<u_i1> buf(12);
    DB_VALUE_DESC img{buf.data(), 12, DB_BYTE_TYPE, 0, -1};
    ASSERT_EQ(adc_hashprep(&cs.scb, &v.desc, &img), E_DB_OK) << cs.text;
    // Two bytes: the value equals char(2) 'ab', which has room for two.
    EXPECT_EQ(img.db_length, 2);
    EXPECT_EQ(image_of(&cs.scb, v), image_of(&cs.scb, fiharness::str(DB_CHA_TYPE, "ab", 2)));
    EXPECT_EQ(image_of(&cs.scb, fiharness::str(DB_VCH_TYPE, "abcd", 10)).size(), 4u);
    EXPECT_EQ(image_of(&cs.scb, v), image_of(&cs.scb, fiharness::str(DB_VCH_TYPE, "a.b", 3)));
    EXPECT_NE(image_of(&cs.scb, v), image_of(&cs.scb, fiharness::str(DB_VCH_TYPE, "ba", 10)));
    DB_VALUE_DESC col{nullptr, 12, DB_VCH_TYPE, 0, -1}, hist{nullptr, 0, DB_NODT, 0, -1};
    ASSERT_EQ(adc_hg_dtln(&cs.scb, &col, &hist), E_DB_OK) << cs.text;
    EXPECT_EQ(hist.db_datatype, DB_BYTE_TYPE);
    EXPECT_EQ(hist.db_length, 10);  // the column's bytes, no weights
}

// nvarchar: 'ab' and 'ab ' compare equal (trailing blanks do not count),
// and so do values the collation holds equal; their images are equal at
// any declared length, and values it tells apart have other images.
TEST(HashUtf8, NationalImagesFollowTheComparison) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    auto nv = [](const std::u16string& units, i4 room, i2 collation) {
        return fiharness::str(DB_NVCHR_TYPE,
                              std::string(reinterpret_cast<const char*>(units.data()), 2 * units.size()), 2 * room,
                              collation);
    };
    auto image = [&](const fiharness::Value& v) {
        std::vector<u_i1> buf(static_cast<size_t>(v.desc.db_length), 0xEE);
        DB_VALUE_DESC img{buf.data(), v.desc.db_length, DB_BYTE_TYPE, 0, -1};
        EXPECT_EQ(adc_hashprep(&cs.scb, &v.desc, &img), E_DB_OK) << cs.text;
        const u_i1* p = static_cast<const u_i1*>(img.db_data);
        return std::string(p, p + img.db_length);
    };
    auto compare = [&](const fiharness::Value& a, const fiharness::Value& b) {
        i4 c = 99;
        EXPECT_EQ(adc_compare(&cs.scb, &a.desc, &b.desc, &c), E_DB_OK) << cs.text;
        return c;
    };
    const struct {
        std::u16string a, b;
        bool equal;
    } cases[] = {
        {u"ab", u"ab ", true},
        {u"a", u"a", true},
        {u"caf\u00e9", u"cafe\u0301", true},
        {u"ab", u"a\u0001b", true},  // a unit the collation ignores
        {u"ab", u"aB", false},
        {u"", u" ", true},
        {u"", u"\u0001", false},
    };
    // Without a collation table the comparison still finds the values
    // whose units differ in trailing blanks, or in trailing NULs when
    // nothing else is left, equal.
    cs.scb.scb_unicode_collation = nullptr;
    const auto nul2 = std::u16string(2, u'\0');
    for (const auto& [a, b] : {std::pair<std::u16string, std::u16string>{u"ab", u"ab  "}, {u"", nul2}}) {
        const auto x = nv(a, static_cast<i4>(a.size()), -1), y = nv(b, 30, -1);
        EXPECT_EQ(compare(x, y), 0);
        EXPECT_EQ(image(x), image(y));
    }
    cs.scb.scb_unicode_collation = ucoltest::table();
    for (const i2 collation : {static_cast<i2>(-1), static_cast<i2>(7)}) {
        for (const auto& c : cases) {
            for (const i4 room : {static_cast<i4>(c.b.size()), 30}) {
                const auto a = nv(c.a, static_cast<i4>(c.a.size()), collation), b = nv(c.b, room, collation);
                const bool equal = compare(a, b) == 0;
                if (collation != 7) {
                    EXPECT_EQ(equal, c.equal) << room;
                }
                EXPECT_EQ(equal, image(a) == image(b)) << "collation " << collation << " room " << room;
            }
        }
    }
}


// The order laws over values drawn from a few characters that sit close in
// the orders (NUL, controls and the blank, case pairs, a precomposed
// character and its decomposition, a character the collation ignores):
// every pair compared both ways, every triple checked for transitivity,
// and values equal exactly when their images are.
struct OrderLaws {
    std::vector<fiharness::Value> values;
    std::function<i4(const fiharness::Value&, const fiharness::Value&)> compare;
    std::function<std::string(const fiharness::Value&)> image;

    void check() const {
        const size_t n = values.size();
        std::vector<i4> c(n * n);
        std::vector<std::string> img(n);
        for (size_t i = 0; i < n; ++i) {
            img[i] = image(values[i]);
            for (size_t j = 0; j < n; ++j) {
                const i4 r = compare(values[i], values[j]);
                c[i * n + j] = r < 0 ? -1 : r > 0 ? 1 : 0;
            }
        }
        size_t bad = 0;
        for (size_t i = 0; i < n && bad < 5; ++i) {
            if (c[i * n + i] != 0) ++bad, ADD_FAILURE() << "not reflexive: value " << i;
            for (size_t j = 0; j < n && bad < 5; ++j) {
                if (c[i * n + j] != -c[j * n + i]) ++bad, ADD_FAILURE() << "not antisymmetric: " << i << ", " << j;
                if ((c[i * n + j] == 0) != (img[i] == img[j]))
                    ++bad, ADD_FAILURE() << "equal " << (c[i * n + j] == 0) << " but images differ " << (img[i] != img[j])
                                         << ": " << i << ", " << j;
                for (size_t k = 0; k < n && bad < 5; ++k) {
                    const i4 ij = c[i * n + j], jk = c[j * n + k], ik = c[i * n + k];
                    if (ij <= 0 && jk <= 0 && (ik > 0 || (ik == 0 && (ij < 0 || jk < 0))))
                        ++bad, ADD_FAILURE() << "not transitive: " << i << ", " << j << ", " << k;
                }
            }
        }
    }
};

fiharness::Value national(i2 type, const std::u16string& units, i4 room, i2 collation) {
    std::u16string u = units;
    if (type == DB_NCHR_TYPE) u.resize(static_cast<size_t>(room), u' ');
    return fiharness::str(type, std::string(reinterpret_cast<const char*>(u.data()), 2 * u.size()), 2 * room,
                          collation);
}

std::string image_of(ADF_SESSION_BLOCK* scb, const fiharness::Value& v) {
    std::vector<u_i1> buf(static_cast<size_t>(v.desc.db_length) + 4, 0xEE);
    DB_VALUE_DESC img{buf.data(), v.desc.db_length, DB_BYTE_TYPE, 0, -1};
    EXPECT_EQ(adc_hashprep(scb, &v.desc, &img), E_DB_OK) << std::hex << scb->scb_error.err_id;
    EXPECT_EQ(buf[static_cast<size_t>(v.desc.db_length)], 0xEE);
    const u_i1* p = static_cast<const u_i1*>(img.db_data);
    return std::string(p, p + img.db_length);
}

i4 compare_in(ADF_SESSION_BLOCK* scb, const fiharness::Value& a, const fiharness::Value& b) {
    i4 r = 99;
    EXPECT_EQ(adc_compare(scb, &a.desc, &b.desc, &r), E_DB_OK) << std::hex << scb->scb_error.err_id;
    return r;
}

// nchar and nvarchar in every collation: the default, case-blind, French
// and ucs_basic ('' = ' ' there, and U+0000 below both).
TEST(HashUtf8, NationalComparesAreOrdersConsistentWithTheirImages) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    const std::u16string alphabet = {u'\0', u'\u0001', u'\t', u' ', u'a', u'A', u'b', u'B', u'e', u'\u00e9', u'\u0301'};
    std::vector<std::u16string> texts = {u"", std::u16string(1, u'\0'), u" ", u"ab", u"AB", u"aB"};
    std::mt19937 rng(3121);
    while (texts.size() < 44) {
        std::u16string t;
        for (size_t k = rng() % 4; k > 0; --k) t += alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }
    for (const i2 type : {DB_NCHR_TYPE, DB_NVCHR_TYPE}) {
        for (const i2 collation : {static_cast<i2>(-1), static_cast<i2>(ADU_COLL_CASE_INSENSITIVE),
                                   static_cast<i2>(ADU_COLL_FRENCH), static_cast<i2>(ADU_COLL_UCS_BASIC)}) {
            SCOPED_TRACE("type " + std::to_string(type) + " collation " + std::to_string(collation));
            OrderLaws laws;
            for (size_t i = 0; i < texts.size(); ++i)
                laws.values.push_back(national(type, texts[i], type == DB_NCHR_TYPE ? 4 : 3 + static_cast<i4>(i % 3),
                                               collation));
            laws.compare = [&](const fiharness::Value& a, const fiharness::Value& b) { return compare_in(&cs.scb, a, b); };
            laws.image = [&](const fiharness::Value& v) { return image_of(&cs.scb, v); };
            laws.check();
        }
    }
    // The case the issue names: '' < U+0000 < ' ' = '' was no order.
    const auto empty = national(DB_NVCHR_TYPE, u"", 2, ADU_COLL_UCS_BASIC);
    const auto nul = national(DB_NVCHR_TYPE, std::u16string(1, u'\0'), 2, ADU_COLL_UCS_BASIC);
    const auto blank = national(DB_NVCHR_TYPE, u" ", 2, ADU_COLL_UCS_BASIC);
    EXPECT_LT(compare_in(&cs.scb, nul, empty), 0);
    EXPECT_LT(compare_in(&cs.scb, nul, blank), 0);
    EXPECT_EQ(compare_in(&cs.scb, empty, blank), 0);
}

// The local collation fixture with upper case weighed as lower case.
std::vector<char> case_blind_table() {
    std::vector<char> table = lcolltest::fixture_table();
    for (int b = 'A'; b <= 'Z'; ++b) {
        i2 w = 0;
        std::memcpy(&w, &table[2 * static_cast<size_t>(b + 32)], 2);
        std::memcpy(&table[2 * static_cast<size_t>(b)], &w, 2);
    }
    return table;
}

// A local collation table that holds upper and lower case alike (over the
// fixture's elements, ignorable '.' and two-weight 0xE6): c, char, varchar
// and text compare by it as orders whose equal values have equal images
// ('ab' = 'AB', 'a.b' = 'ab').
TEST(HashLocalCollation, ComparesAreOrdersConsistentWithTheirImages) {
    for (const bool case_blind : {false, true}) {
        SCOPED_TRACE(case_blind ? "case-blind table" : "fixture table");
        adutest::CharsetSession cs(adutest::Charset::single);
        std::vector<char> table = case_blind ? case_blind_table() : lcolltest::fixture_table();
        cs.scb.scb_local_collation = reinterpret_cast<ADU_LOCAL_COLL_TABLE*>(table.data());
        const std::string alphabet = {' ', 'a', 'A', 'b', 'B', '.', 'c', 'h', '\xE6', 'e', '\t'};
        std::vector<std::string> texts = {"", " ", "ab", "AB", "a.b", "ch", "\xE6", "ae"};
        std::mt19937 rng(5121);
        while (texts.size() < 48) {
            std::string t;
            for (size_t k = rng() % 5; k > 0; --k) t += alphabet[rng() % alphabet.size()];
            texts.push_back(t);
        }
        for (const i2 type : {DB_CHR_TYPE, DB_CHA_TYPE, DB_VCH_TYPE, DB_TXT_TYPE}) {
            SCOPED_TRACE("type " + std::to_string(type));
            OrderLaws laws;
            const bool fixed = type == DB_CHR_TYPE || type == DB_CHA_TYPE;
            for (size_t i = 0; i < texts.size(); ++i)
                laws.values.push_back(fiharness::str(type, texts[i], fixed ? 6 : 5 + static_cast<i4>(i % 3)));
            laws.compare = [&](const fiharness::Value& a, const fiharness::Value& b) { return compare_in(&cs.scb, a, b); };
            laws.image = [&](const fiharness::Value& v) { return image_of(&cs.scb, v); };
            laws.check();
        }
        if (case_blind) {
            const auto ab = fiharness::str(DB_VCH_TYPE, "ab", 10), AB = fiharness::str(DB_VCH_TYPE, "AB", 10);
            EXPECT_EQ(compare_in(&cs.scb, ab, AB), 0);
            EXPECT_EQ(image_of(&cs.scb, ab), image_of(&cs.scb, AB));
        }
    }
}

// Distinct values spread: 20,000 distinct values of nchar(12) and
// nvarchar(12) under the collation, and of varchar(12) under a local
// collation table, give as many images bar a few (a 2-byte image would
// give at most 65,536 and, by chance, about 17,000 here).
TEST(HashSpread, DistinctValuesHaveDistinctImages) {
    constexpr size_t kValues = 20000;
    std::mt19937 rng(3121);
    std::set<std::u16string> texts;
    while (texts.size() < kValues) {
        std::u16string t;
        for (size_t k = 1 + rng() % 12; k > 0; --k) t += static_cast<char16_t>(u'a' + rng() % 26);
        texts.insert(t);
    }
    adutest::CharsetSession cs(adutest::Charset::utf8);
    cs.scb.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
    for (const i2 type : {DB_NCHR_TYPE, DB_NVCHR_TYPE}) {
        for (const i2 collation : {static_cast<i2>(-1), static_cast<i2>(ADU_COLL_UCS_BASIC)}) {
            std::set<std::string> images;
            for (const auto& t : texts) images.insert(image_of(&cs.scb, national(type, t, 12, collation)));
            EXPECT_GE(images.size(), kValues - 5) << "type " << type << " collation " << collation;
        }
    }
    adutest::CharsetSession local(adutest::Charset::single);
    std::vector<char> table = lcolltest::fixture_table();
    local.scb.scb_local_collation = reinterpret_cast<ADU_LOCAL_COLL_TABLE*>(table.data());
    std::set<std::string> images;
    for (const auto& t : texts) {
        std::string bytes(t.begin(), t.end());
        images.insert(image_of(&local.scb, fiharness::str(DB_VCH_TYPE, bytes, 12)));
    }
    EXPECT_GE(images.size(), kValues - 5);
}

// A value for a failure's message: its type, length and bytes.
std::string shown(const fiharness::Value& v) {
    std::string o = " [" + std::to_string(v.desc.db_datatype) + "(" + std::to_string(v.desc.db_length) + ")";
    char b[4];
    for (i4 i = 0; i < v.desc.db_length; ++i) {
        std::snprintf(b, sizeof b, " %02x", static_cast<u_i1>(v.data()[i]));
        o += b;
    }
    return o + "]";
}

// Equal values of any declared lengths hash alike, in every type whose
// comparison a declared length does not enter, in every session and
// collation: the single-byte and double-byte sets, a UTF-8 session through
// the Unicode collation (default, case-blind, French, ucs_basic), and
// local collation tables (the fixture, a case-blind one). Each generated
// value is made at its shortest declared length and longer ones (nchar(1),
// c(1), char(1), varchar(0) among them), every pair is compared, and the
// image is built in a buffer of exactly the value's length. An nchar and
// the nvarchar of its units are equal and hash alike too, but under
// ucs_basic, where an nchar equals only one of its length.
TEST(HashAcrossLengths, EqualValuesOfAnyDeclaredLengthsHashAlike) {
    struct World {
        const char* name;
        adutest::Charset charset;
        bool unicode;         // the Unicode collation table loaded
        int local;            // 0 none, 1 the fixture table, 2 the case-blind one
        std::vector<i2> types;
        std::vector<i2> collations;
        std::vector<std::string> pieces;   // bytes, or UCS-2 units for the national types
    };
    const auto units = [](std::u16string u) { return std::string(reinterpret_cast<const char*>(u.data()), 2 * u.size()); };
    const std::vector<i2> chars = {DB_CHR_TYPE, DB_CHA_TYPE, DB_VCH_TYPE, DB_TXT_TYPE};
    const std::vector<std::string> national = {
        units(u"a"), units(u"A"), units(u" "), units(std::u16string(1, u'\0')), units(u"e"), units(u"\u0301"),
        units(u"\u00e9"), units(u"\u212b"), units(u"\u00c5"), units(u"\u030a"), units(u"\u00ad"), units(u"\u0001")};
    const World worlds[] = {
        {"single-byte", adutest::Charset::single, false, 0, chars, {-1}, {"a", "A", " ", "\t", std::string(1, '\0'), "b"}},
        {"double-byte", adutest::Charset::dbl, false, 0, chars, {-1}, {"a", " ", "\xA1\xA1", "\xB0\xA1", "b"}},
        {"UTF-8", adutest::Charset::utf8, true, 0, chars, {-1, ADU_COLL_UCS_BASIC},
         {"a", "A", " ", "\t", "e\xcc\x81", "\xc3\xa9", "\xef\xb7\xba", "\xff", "\xe4\xb8\x80", "\xe4\xb8\x81",
          "\xf0\x9f\x98\x80", "\xf0\x9f\x99\x81", "\xe4\xb8", std::string(1, '\0')}},
        {"UTF-8 national", adutest::Charset::utf8, true, 0, {DB_NCHR_TYPE, DB_NVCHR_TYPE},
         {-1, ADU_COLL_CASE_INSENSITIVE, ADU_COLL_FRENCH, ADU_COLL_UCS_BASIC}, national},
        {"national without a collation table", adutest::Charset::single, false, 0, {DB_NVCHR_TYPE}, {-1}, national},
        {"local fixture table", adutest::Charset::single, false, 1, chars, {-1},
         {"a", "A", " ", ".", "c", "h", "\xE6", "e", "b"}},
        {"local case-blind table", adutest::Charset::single, false, 2, chars, {-1},
         {"a", "A", " ", ".", "c", "h", "\xE6", "e", "B"}},
    };
    std::mt19937 rng(3121);
    for (const World& w : worlds) {
        adutest::CharsetSession cs(w.charset);
        if (w.unicode) {
            cs.scb.scb_unicode_collation = ucoltest::table();
            ASSERT_NE(cs.scb.scb_unicode_collation, nullptr);
        }
        std::vector<char> table = w.local == 1 ? lcolltest::fixture_table() : case_blind_table();
        if (w.local != 0) cs.scb.scb_local_collation = reinterpret_cast<ADU_LOCAL_COLL_TABLE*>(table.data());
        for (const i2 type : w.types) {
            const bool nat = type == DB_NCHR_TYPE || type == DB_NVCHR_TYPE;
            const i4 unit = nat ? 2 : 1;
            for (const i2 collation : w.collations) {
                SCOPED_TRACE(std::string(w.name) + ", type " + std::to_string(type) + ", collation " +
                             std::to_string(collation));
                // Named rows first: one character against itself longer
                // (nchar(1), c(1), char(1)), a singleton, a precomposed
                // letter and their decompositions, the two-weight byte
                // against its letters, case pairs under the case-blind
                // table, an ignorable byte.
                std::vector<std::string> texts = {"", w.pieces[0], w.pieces[1], w.pieces[0] + w.pieces[1]};
                if (nat) texts.insert(texts.end(), {units(u"\u212b"), units(u"\u00c5"), units(u"A\u030a"),
                                                    units(u"\u00e9"), units(u"e\u0301")});
                if (w.local != 0) texts.insert(texts.end(), {"\xE6", "ae", "ab", "AB", "a.b"});
                // Characters alike in their first two bytes (a c compare
                // reads no more), a NUL within one, one the end cuts.
                const bool two_bytes = w.charset == adutest::Charset::utf8 && !nat;
                if (two_bytes)
                    texts.insert(texts.end(), {"\xe4\xb8\x80", "\xe4\xb8\x81", "a \xf0\x9f\x98\x80", "a\xf0\x9f\x99\x81",
                                               std::string("\xe4\xb8\0", 3), "\xe4\xb8", "\xe4\xbc"});
                while (texts.size() < (two_bytes ? 43u : 36u)) {
                    std::string t;
                    for (size_t k = rng() % 4; k > 0; --k) t += w.pieces[rng() % w.pieces.size()];
                    texts.push_back(t);
                }
                std::vector<fiharness::Value> values;
                for (const std::string& t : texts) {
                    const i4 n = static_cast<i4>(t.size()) / unit;
                    const bool fixed = type == DB_CHR_TYPE || type == DB_CHA_TYPE || type == DB_NCHR_TYPE;
                    for (const i4 more : {0, 1, 3, 11}) {
                        const i4 room = std::max(n + more, fixed ? 1 : 0);
                        std::string padded = t;
                        if (type == DB_NCHR_TYPE)
                            for (i4 k = n; k < room; ++k) padded += units(u" ");
                        values.push_back(fiharness::str(type, padded, unit * room, collation));
                    }
                }
                std::vector<std::string> images;
                for (const auto& v : values) images.push_back(image_of(&cs.scb, v));
                size_t equal = 0, bad = 0;
                for (size_t i = 0; i < values.size() && bad < 5; ++i)
                    for (size_t j = i + 1; j < values.size() && bad < 5; ++j) {
                        i4 c = 99;
                        if (adc_compare(&cs.scb, &values[i].desc, &values[j].desc, &c) != E_DB_OK) continue;
                        if (c != 0) continue;
                        ++equal;
                        if (images[i] != images[j])
                            ++bad, ADD_FAILURE() << "equal, other images:" << shown(values[i]) << shown(values[j]);
                    }
                // Equal pairs were found to check (a text at other lengths,
                // or drawn twice), not lost to failing compares.
                EXPECT_GE(equal, texts.size());
                if (type == DB_NCHR_TYPE && collation != ADU_COLL_UCS_BASIC)
                    for (size_t i = 0; i < values.size(); ++i) {
                        const auto& d = values[i].desc;
                        const auto nv = fiharness::str(DB_NVCHR_TYPE, std::string(values[i].data(), d.db_length),
                                                       d.db_length, collation);
                        EXPECT_EQ(image_of(&cs.scb, nv), images[i]) << "nchar " << i;
                    }
            }
        }
    }
}

// The c compare of a multi-byte session reads two bytes of a character:
// values alike in those (U+4E00 and U+4E01, two emoji) are equal and hash
// alike, values apart in them stay apart, in image too. A char, varchar or
// text compare reads a character the end cuts by its lead byte alone.
TEST(HashMultiByte, ImagesReadWhatTheCompareReads) {
    using fiharness::str;
    const std::string u4e00 = "\xe4\xb8\x80", u4e01 = "\xe4\xb8\x81", u4f00 = "\xe4\xbc\x80";
    const struct {
        adutest::Charset charset;
        i2 type;
        std::string a, b;
        bool equal;
    } rows[] = {
        {adutest::Charset::utf8, DB_CHR_TYPE, u4e00, u4e01, true},
        {adutest::Charset::utf8, DB_CHR_TYPE, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81", true},
        {adutest::Charset::utf8, DB_CHR_TYPE, " \xf0\x9f\x98\x80x", "\xf0\x9f\x99\x81 x ", true},
        {adutest::Charset::utf8, DB_CHR_TYPE, std::string("\xe4\xb8\0", 3), u4e00, true},
        {adutest::Charset::utf8, DB_CHR_TYPE, std::string("\xe4\0", 2), std::string("\xe4\0z", 3), true},
        {adutest::Charset::utf8, DB_CHR_TYPE, "a\xe4\xb8", "a", true},
        {adutest::Charset::utf8, DB_CHR_TYPE, u4e00, u4f00, false},
        {adutest::Charset::utf8, DB_CHR_TYPE, u4e00, "\xe5\xb8\x80", false},
        {adutest::Charset::utf8, DB_CHR_TYPE, std::string("\xe4\0", 2), "", false},
        {adutest::Charset::dbl, DB_CHR_TYPE, "\xb0\xa1 a", "\xb0\xa1\xa1\xa1" "a", true},
        {adutest::Charset::dbl, DB_CHR_TYPE, "\xb0\xa1", "\xb0\xa2", false},
        {adutest::Charset::utf8, DB_VCH_TYPE, "a\xe4\xb8", "a\xe4\xbc", true},
        {adutest::Charset::utf8, DB_CHA_TYPE, "a\xe4\xb8", "a\xe4\xbc", true},
        {adutest::Charset::utf8, DB_TXT_TYPE, "a\xe4\xb8", "a\xe4\xbc", true},
        {adutest::Charset::utf8, DB_VCH_TYPE, "a\xe4\xb8", "a\xe5\xb8", false},
        {adutest::Charset::utf8, DB_VCH_TYPE, u4e00, u4e01, false},
        {adutest::Charset::utf8, DB_TXT_TYPE, "a\xe4\xb8", "a\xe4", false},
    };
    for (const auto& r : rows) {
        adutest::CharsetSession cs(r.charset);
        // Blanks after a cut character would complete it: only counted
        // values take more room.
        const bool counted = r.type == DB_VCH_TYPE || r.type == DB_TXT_TYPE;
        for (const i4 more : {0, counted ? 5 : 0}) {
            const auto a = str(r.type, r.a, static_cast<i4>(r.a.size()) + more, ADU_COLL_UCS_BASIC);
            const auto b = str(r.type, r.b, static_cast<i4>(r.b.size()), ADU_COLL_UCS_BASIC);
            SCOPED_TRACE(shown(a) + shown(b));
            EXPECT_EQ(compare_in(&cs.scb, a, b) == 0, r.equal);
            EXPECT_EQ(image_of(&cs.scb, a) == image_of(&cs.scb, b), r.equal);
        }
    }
}

// Generated c, char, varchar and text values of a UTF-8 session under
// ucs_basic and of a double-byte one, over bytes that make characters
// alike in their first bytes, cut ones, blanks and NULs: every equal pair
// hashes alike, and distinct images stay for most unequal pairs.
TEST(HashMultiByte, GeneratedEqualValuesHashAlike) {
    const struct {
        adutest::Charset charset;
        std::string alphabet;
    } worlds[] = {
        {adutest::Charset::utf8, std::string("\xe4\xb8\x80\x81 \0a\xf0\x9f", 9)},
        {adutest::Charset::dbl, std::string("\xb0\xa1\xa2 \0a", 6)},
    };
    std::mt19937 rng(4107);
    for (const auto& w : worlds) {
        adutest::CharsetSession cs(w.charset);
        for (const i2 type : {DB_CHR_TYPE, DB_CHA_TYPE, DB_VCH_TYPE, DB_TXT_TYPE}) {
            SCOPED_TRACE(std::string(adutest::name(w.charset)) + " type " + std::to_string(type));
            std::vector<fiharness::Value> values;
            for (int k = 0; k < 160; ++k) {
                std::string t;
                for (size_t m = rng() % 6; m > 0; --m) t += w.alphabet[rng() % w.alphabet.size()];
                values.push_back(fiharness::str(type, t, static_cast<i4>(t.size() + rng() % 3), ADU_COLL_UCS_BASIC));
            }
            std::vector<std::string> images;
            for (const auto& v : values) images.push_back(image_of(&cs.scb, v));
            size_t equal = 0, unequal = 0, apart = 0, bad = 0;
            for (size_t i = 0; i < values.size() && bad < 5; ++i)
                for (size_t j = i + 1; j < values.size() && bad < 5; ++j) {
                    if (compare_in(&cs.scb, values[i], values[j]) != 0) {
                        ++unequal;
                        apart += images[i] != images[j];
                        continue;
                    }
                    ++equal;
                    if (images[i] != images[j])
                        ++bad, ADD_FAILURE() << "equal, other images:" << shown(values[i]) << shown(values[j]);
                }
            EXPECT_GE(equal, 20u);
            EXPECT_GE(apart, unequal * 9 / 10);
        }
    }
}

// A count past a value's room reads as the room: such a value equals the
// one that counts its room, and hashes alike.
TEST(HashCounts, ACountPastTheRoomImagesAsTheRoom) {
    adutest::CharsetSession cs(adutest::Charset::single);
    for (const i2 type : {DB_VCH_TYPE, DB_TXT_TYPE, DB_VBYTE_TYPE}) {
        for (const std::string& t : {std::string(), std::string("abc")}) {
            auto over = fiharness::str(type, t, static_cast<i4>(t.size()));
            const u_i2 count = static_cast<u_i2>(t.size() + 9);
            std::memcpy(over.data(), &count, 2);
            const auto exact = fiharness::str(type, t, static_cast<i4>(t.size()) + 4);
            SCOPED_TRACE(shown(over) + shown(exact));
            EXPECT_EQ(compare_in(&cs.scb, over, exact), 0);
            EXPECT_EQ(image_of(&cs.scb, over), image_of(&cs.scb, exact));
        }
    }
}

}  // namespace
