// Set-up shared by the date parser's and the date-part functions' tests: a
// session with a fixed clock (2026-06-15 12:00:00.123456789 GMT), no zone
// table (every zone offset 0), and helpers that parse a text into a type
// and show a stored value field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adudtparse.h"
#include "tools/testsupport/fi_harness.h"

namespace dttest {

// 2026-06-15 12:00:00 GMT, a Monday.
inline constexpr i8 kNowSeconds = 1781524800;
inline constexpr i4 kNowNanos = 123456789;

inline void fixed_clock(i8* seconds, i4* nanoseconds) {
    *seconds = kNowSeconds;
    *nanoseconds = kNowNanos;
}

inline i4 stored_length(i2 type) {
    switch (type) {
        case DB_DTE_TYPE: return 12;
        case DB_ADTE_TYPE: return 4;
        case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE: return 10;
        case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE: return 14;
        case DB_INYM_TYPE: return 3;
        default: return 12;
    }
}

template <typename T>
T at(const char* p, int off) {
    T x;
    std::memcpy(&x, p + off, sizeof x);
    return x;
}

// The zone field in minutes (current form only).
inline int zone_of(const char* p) {
    return ((static_cast<u_i1>(p[0]) << 8) | static_cast<u_i1>(p[1])) - ADU_TZ_BASE;
}

// A stored value shown field by field, from its layout alone.
inline std::string show(i2 type, const char* p) {
    char b[160];
    switch (type) {
        case DB_DTE_TYPE: {
            const int day = (static_cast<i1>(p[1]) << 16) | at<u_i2>(p, 6);
            if (p[0] == 0) return "empty";
            std::snprintf(b, sizeof b, "st=%02x y=%d m=%d d=%d ms=%d", static_cast<u_i1>(p[0]), at<i2>(p, 2),
                          at<i2>(p, 4), day, at<i4>(p, 8));
            break;
        }
        case DB_ADTE_TYPE:
            std::snprintf(b, sizeof b, "%04d-%02d-%02d", at<i2>(p, 0), static_cast<i1>(p[2]), static_cast<i1>(p[3]));
            break;
        case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE:
            std::snprintf(b, sizeof b, "s=%d ns=%d z=%d", at<i4>(p, 0), at<i4>(p, 4), zone_of(p + 8));
            break;
        case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE:
            std::snprintf(b, sizeof b, "%04d-%02d-%02d s=%d ns=%d z=%d", at<i2>(p, 0), static_cast<i1>(p[2]),
                          static_cast<i1>(p[3]), at<i4>(p, 4), at<i4>(p, 8), zone_of(p + 12));
            break;
        case DB_INYM_TYPE:
            std::snprintf(b, sizeof b, "y=%d m=%d", at<i2>(p, 0), static_cast<i1>(p[2]));
            break;
        default:
            std::snprintf(b, sizeof b, "d=%d s=%d ns=%d", at<i4>(p, 0), at<i4>(p, 4), at<i4>(p, 8));
            break;
    }
    return b;
}

struct Session {
    ADF_SESSION_BLOCK scb;
    ADU_CLOCK_FN before = nullptr;
    Session() {
        EXPECT_EQ(adftest::init_session(scb), E_DB_OK);
        scb.scb_year_cutoff = -1;
        scb.scb_unicode_collation = ucoltest::table();  // national-character sources
        before = adu_set_clock(fixed_clock);
    }
    ~Session() { adu_set_clock(before); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

struct Parsed {
    DB_STATUS status = E_DB_OK;
    i4 err = 0;
    std::string value;   // show() of the result, when the parse succeeded
    i2 prec = 0;         // the result's precision afterwards
    std::string text;    // the error's text
};

// Parses `text` (a varchar, or `source_type`) into `type` of precision `prec`.
inline Parsed parse(ADF_SESSION_BLOCK& scb, const std::string& text, i2 type, i2 prec = 0, i4 operand = 0,
                    i2 source_type = DB_VCH_TYPE) {
    fiharness::Value src = fiharness::str(source_type, text);
    if (source_type == DB_NVCHR_TYPE || source_type == DB_NCHR_TYPE) {
        std::string units;
        for (char c : text) {
            units.push_back(c);
            units.push_back('\0');
        }
        src = fiharness::str(source_type, units);
    }
    fiharness::Value res(type, stored_length(type));
    res.desc.db_prec = prec;
    std::memset(res.data(), 0x5A, static_cast<size_t>(res.desc.db_length));
    scb.scb_error.err_id = 0;
    Parsed p;
    p.status = adu_0parsedate(&scb, &src.desc, &res.desc, operand);
    p.err = scb.scb_error.err_id;
    p.prec = res.desc.db_prec;
    if (p.status == E_DB_OK) p.value = show(type, res.data());
    if (scb.scb_error.err_buffer != nullptr && p.status != E_DB_OK)
        p.text.assign(scb.scb_error.err_buffer, static_cast<size_t>(scb.scb_error.err_text_length));
    return p;
}

// A value of `type` parsed from `text` (operand mode keeps its fraction);
// fails the test when the text does not parse.
inline fiharness::Value value_of(ADF_SESSION_BLOCK& scb, const std::string& text, i2 type = DB_DTE_TYPE,
                                 i2 prec = 0) {
    fiharness::Value src = fiharness::str(DB_VCH_TYPE, text);
    fiharness::Value res(type, stored_length(type));
    res.desc.db_prec = prec;
    EXPECT_EQ(adu_0parsedate(&scb, &src.desc, &res.desc, 1), E_DB_OK) << text << std::hex << " " << scb.scb_error.err_id;
    return res;
}

}  // namespace dttest
