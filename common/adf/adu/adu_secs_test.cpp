// Seconds since 1970 as text: _date, _date4, _time and gmt_timestamp. The
// date forms of every date format as a table; random instants in a pinned
// zone checked against Python's datetime (the blank tens digit and the
// lower-case month are this system's own and are compared as such).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_date_test.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_num.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

namespace {

class Seconds : public ::testing::Test {
  protected:
    CharsetSession s{Charset::single};
    // Bound to the session block inside s, so s has to be declared before it.
    ADF_SESSION_BLOCK& scb = s.scb;

    using Fn = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*);
    // Converts n, held as an integer of the given byte width, and returns the result's bytes. For
    // varchar the value is made two bytes longer than room to hold the length count; other types
    // get exactly room bytes and come back blank-filled. A failed status is reported but the call
    // still returns, so it suits inputs that are meant to succeed.
    std::string run(Fn fn, i8 n, i2 type = DB_VCH_TYPE, i4 room = 25, i4 width = 4) {
        Value v = fiharness::integer(n, width);
        Value out(type, room + (type == DB_VCH_TYPE ? 2 : 0));
        const DB_STATUS st = fn(&scb, &v.desc, &out.desc);
        EXPECT_EQ(st, E_DB_OK) << s.text;
        return fiharness::bytes_of(out);
    }
};

TEST_F(Seconds, ShortDateFormsOfEveryFormat) {
    struct Case {
        u_i4 format;
        i8 n;
        const char* date;
        const char* date4;
    };
    // Formats 5 and 6 change the order of the short form, while the other formats listed keep
    // day-month-year there and differ in the four-digit form. 1234567890 is 23:31:30 UTC on 13
    // February 2009 and 86400 is midnight UTC on 2 January 1970, so these rows hold for a session
    // zone that moves neither over a day boundary.
    const Case cases[] = {
        {0, 86400, " 2-jan-70", "02-jan-1970"},
        {7, 86400, " 2-jan-70", "02-jan-1970"},
        {1, 86400, " 2-jan-70", "02/01/1970"},
        {8, 86400, " 2-jan-70", "02/01/1970"},
        {2, 86400, " 2-jan-70", "1970-01-02"},
        {3, 86400, " 2-jan-70", "19700102"},
        {9, 86400, " 2-jan-70", "19700102"},
        {4, 86400, " 2-jan-70", "02.01.1970"},
        {5, 86400, "70-jan-02", "1970-jan-02"},
        {5, 946771200, " 0-jan-02", "2000-jan-02"},   // the tens digit of year 00
        {6, 86400, "jan-02-70", "jan-02-1970"},
        {0, 1234567890, "13-feb-09", "13-feb-2009"},
        {5, 1234567890, " 9-feb-13", "2009-feb-13"},
        {5, 1000000000, " 1-sep-09", "2001-sep-09"},
        {0, -5, "31-dec-69", "31-dec-1969"},   // before 1970: the last day of 1969
        {3, INT32_MAX, "19-jan-38", "20380119"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.n));
        scb.scb_date_format = c.format;
        // The short form fills its nine characters exactly, so the blank tens digit is part of the
        // comparison.
        EXPECT_EQ(run(adu_1cvrt_date, c.n, DB_CHR_TYPE, 9), c.date);
        EXPECT_EQ(run(adu_1cvrt_date4, c.n), c.date4);
    }
}

TEST_F(Seconds, EmptyResultsAndFaults) {
    // Zero means an empty text rather than 1 January 1970. A varchar shows this as length zero, a
    // fixed-length result as blanks over its full width.
    EXPECT_EQ(run(adu_1cvrt_date, 0), "");
    EXPECT_EQ(run(adu_2cvrt_time, 0), "");
    EXPECT_EQ(run(adu_1cvrt_date4, 0, DB_CHR_TYPE, 11), std::string(11, ' '));
    // Seconds are dropped, not rounded: 13:07:59 stays 13:07.
    EXPECT_EQ(run(adu_2cvrt_time, 3600 * 13 + 60 * 7 + 59), "13:07");
    EXPECT_EQ(run(adu_2cvrt_time, 59, DB_CHR_TYPE, 5), "00:00");
    // Whole days fall away: 3 * 86400 + 61 leaves 61 seconds, which is 00:01. The 8-byte width is
    // accepted because the value itself is small.
    EXPECT_EQ(run(adu_2cvrt_time, 86400 * 3 + 61, DB_VCH_TYPE, 25, 8), "00:01");
    // Widths and ranges.
    struct Fault {
        Fn fn;
        i8 n;
        i4 width;
        const char* text;
    };
    // The overflow rows use 8-byte integers whose values lie beyond 32 bits, in either direction;
    // the length rows use widths that no integer type has. Each function puts its own prefix in
    // the message, which tells the rows apart.
    const Fault faults[] = {
        {adu_1cvrt_date, 1LL << 40, 8, "cvrt_date value overflow"},
        {adu_1cvrt_date, 1, 3, "cvrt_date value length"},
        {adu_1cvrt_date4, -(1LL << 40), 8, "cvdate4 value overflow"},
        {adu_1cvrt_date4, 1, 5, "cvdate4 value length"},
        {adu_2cvrt_time, 1LL << 33, 8, "cvtime value overflow"},
        {adu_2cvrt_time, 1, 3, "cvtime value length"},
        {adu_18cvrt_gmt, 1LL << 35, 8, "cvgmt value overflow"},
        {adu_18cvrt_gmt, 1, 6, "cvgmt value length"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.text);
        // 27 bytes are the varchar count plus 25 characters, so a short result cannot be the cause
        // of the error.
        Value v = fiharness::integer(f.n, f.width), out(DB_VCH_TYPE, 27);
        EXPECT_NE(f.fn(&scb, &v.desc, &out.desc), E_DB_OK);
        EXPECT_EQ(scb.scb_error.err_id, E_AD9998_INTERNAL_ERROR);
        EXPECT_NE(std::string(s.text).find(f.text), std::string::npos) << s.text;
    }
    // A date format without a short form: 0x25060 naming it.
    scb.scb_date_format = 10;
    // The instant is nonzero because 0 gives an empty text instead of a formatted date.
    Value v = fiharness::integer(86400), out(DB_VCH_TYPE, 27);
    for (Fn fn : {adu_1cvrt_date, adu_1cvrt_date4}) {
        EXPECT_NE(fn(&scb, &v.desc, &out.desc), E_DB_OK);
        EXPECT_EQ(scb.scb_error.err_id, E_AD5060_DATE_FMT_NO_OUTPUT);
        EXPECT_NE(std::string(s.text).find("10"), std::string::npos) << s.text;
    }
}

// Random instants in New York: the local date and time of Python's
// datetime, in this system's forms.
TEST_F(Seconds, LocalFormsAgainstPython) {
    // The zone must be in the session before the first conversion, as Python computes the expected
    // texts for the same zone.
    scb.scb_time_zone = datetest::zone("AMERICA-NEW_YORK");
    ASSERT_NE(scb.scb_time_zone, nullptr);
    // A fixed seed makes mt19937 yield the same instants on each run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(1970);
    // check() rebuilds the three texts from Python's local time and counts differences. A local
    // year before 1970 is pinned to 31 December 1969 with its hour and minute kept; for n = 1 New
    // York is at 19:00 on that day.
    std::string script =
        "import datetime,zoneinfo\nz=zoneinfo.ZoneInfo('America/New_York')\nbad=0\n"
        "def check(n,d,d4,t):\n"
        "  global bad\n"
        "  l=datetime.datetime.fromtimestamp(n,z)\n"
        "  if l.year<1970: l=datetime.datetime(1969,12,31,l.hour,l.minute)\n"
        "  m=l.strftime('%b').lower()\n"
        "  w=(('%2d'%l.day)+'-'+m+'-'+('%02d'%(l.year%100)), '%02d-%s-%04d'%(l.day,m,l.year), '%02d:%02d'%(l.hour,l.minute))\n"
        "  if (d,d4,t)!=w:\n"
        "    bad+=1; print('mismatch',n,(d,d4,t),w)\n";
    for (int i = 0; i < 400; ++i) {
        // The first 20 instants step by seven hours from second 1, so they cross from local 1969
        // into 1970 and meet different hours. The others lie in 1 to 2147483647: the remainder is
        // at most 2147483646, and adding 1 keeps out 0, whose result is empty.
        const i8 n = i < 20 ? static_cast<i8>(i) * 3600 * 7 + 1 : static_cast<i8>(rng() % 2147483647u) + 1;
        scb.scb_date_format = 0;
        const std::string d = run(adu_1cvrt_date, n), d4 = run(adu_1cvrt_date4, n), t = run(adu_2cvrt_time, n);
        // The texts go unescaped into single-quoted Python literals, which works because the
        // expected forms hold neither quotes nor backslashes.
        script += "check(" + std::to_string(n) + ",'" + d + "','" + d4 + "','" + t + "')\n";
    }
    script += "print(bad)\n";
    std::string out;
    EXPECT_EQ(adunumtest::python_script(script, &out), 0) << out;
    // The script ends normally even after mismatches, so the output is the real check: a mismatch
    // line or a count other than 0 breaks the equality.
    EXPECT_EQ(out, "0\n") << out;
}

// gmt_timestamp writes through the GMT date writer of the date code.
TEST_F(Seconds, GmtTimestamp) {
    // Here 0 gives a full timestamp, unlike in the date and time functions, and -5 gives the same
    // text as 0. 86400 + 3661 is 01:01:01 on 2 January 1970.
    Value zero = fiharness::integer(0), minus = fiharness::integer(-5), day = fiharness::integer(86400 + 3661);
    Value a(DB_CHA_TYPE, 25), b(DB_CHA_TYPE, 25), c(DB_CHA_TYPE, 25);
    const DB_STATUS st = adu_18cvrt_gmt(&scb, &zero.desc, &a.desc);
    ASSERT_EQ(st, E_DB_OK) << s.text;
    ASSERT_EQ(adu_18cvrt_gmt(&scb, &minus.desc, &b.desc), E_DB_OK) << s.text;
    ASSERT_EQ(adu_18cvrt_gmt(&scb, &day.desc, &c.desc), E_DB_OK) << s.text;
    EXPECT_EQ(fiharness::bytes_of(a), fiharness::bytes_of(b));
    EXPECT_NE(fiharness::bytes_of(a).find("1970"), std::string::npos) << fiharness::bytes_of(a);
    EXPECT_NE(fiharness::bytes_of(c).find("01:01:01"), std::string::npos) << fiharness::bytes_of(c);
    // Random instants against Python's datetime in UTC (the zone of the
    // session plays no part).
    scb.scb_time_zone = datetest::zone("AMERICA-NEW_YORK");
    std::mt19937 rng(25);
    // The expected text is 25 characters long: 10 for the date, a blank, 8 for the time, " GMT"
    // and two trailing blanks. These blanks matter because the fixed-length result is compared in
    // full.
    std::string script = "import datetime\nbad=0\ndef check(n,g):\n  global bad\n"
                         "  w=datetime.datetime.fromtimestamp(n,datetime.timezone.utc).strftime('%Y_%m_%d %H:%M:%S GMT  ')\n"
                         "  if g!=w: bad+=1; print('mismatch',n,repr(g),repr(w))\n";
    for (int i = 0; i < 200; ++i) {
        // The range is again 1 to 2147483647, the largest signed 32-bit value.
        const i8 n = static_cast<i8>(rng() % 2147483647u) + 1;
        Value v = fiharness::integer(n), out(DB_CHA_TYPE, 25);
        ASSERT_EQ(adu_18cvrt_gmt(&scb, &v.desc, &out.desc), E_DB_OK) << s.text;
        script += "check(" + std::to_string(n) + ",'" + fiharness::bytes_of(out) + "')\n";
    }
    script += "print(bad)\n";
    std::string report;
    EXPECT_EQ(adunumtest::python_script(script, &report), 0) << report;
    EXPECT_EQ(report, "0\n") << report;
}

}  // namespace
