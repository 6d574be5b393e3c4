// Date formatting and conversions: the text of every type under every date
// format and precision, the interval word form and its cut, date_gmt, and
// the conversions between date types with their refusals.
#include <gtest/gtest.h>

#include <string>

#include "common/adf/adc/adf_test_session.h"
#include "common/adf/adu/adu_date_test.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adufi.h"

using datetest::Bytes;
using datetest::FixedClock;
using datetest::hex;
using datetest::unhex;

namespace {

// One ADF session per test, without a time zone until a test assigns scb_time_zone. The
// constructor uses EXPECT because ASSERT returns from its function and cannot stand in a
// constructor, so a failed start is reported but the test goes on.
struct Session {
    ADF_SESSION_BLOCK scb;
    Session() { EXPECT_EQ(adftest::init_session(scb), E_DB_OK); }
    // Takes the length from err_text_length, so it does not rely on a terminating zero in
    // err_buffer.
    std::string message() const {
        return std::string(scb.scb_error.err_buffer, static_cast<size_t>(scb.scb_error.err_text_length));
    }
};

struct Out {
    DB_STATUS status;
    std::string text;
};

// The text of a value into a varchar of `room` bytes.
Out text_of(Session& s, i2 type, const std::string& bytes, i2 prec = 0, i4 room = 80, i2 into = DB_VCH_TYPE) {
    Bytes in = unhex(bytes);
    DB_VALUE_DESC v{in.data(), static_cast<i4>(in.size()), type, prec, -1};
    // Varchar and text results begin with a two-byte count, so their buffer is room + 2 bytes long
    // and db_length covers both. Other results get exactly room bytes.
    const bool counted = into == DB_VCH_TYPE || into == DB_TXT_TYPE;
    // The 0xEE fill makes bytes the routine left unwritten visible in the returned text, instead
    // of letting them pass for zeros or blanks.
    Bytes out(static_cast<size_t>(room + (counted ? 2 : 0)), 0xEE);
    DB_VALUE_DESC r{out.data(), static_cast<i4>(out.size()), into, 0, -1};
    const DB_STATUS st = adu_6datetostr(&s.scb, &v, &r);
    // Fixed-width results come back whole, padding included, so callers must compare with the
    // padded text.
    if (!counted) return {st, std::string(out.begin(), out.end())};
    u_i2 n;
    std::memcpy(&n, out.data(), 2);
    // A count that was never written reads 0xEEEE, or 61166, from the fill. Being above room, it
    // yields an empty text rather than a read past the buffer.
    return {st, std::string(out.begin() + 2, out.begin() + 2 + (n <= room ? n : 0))};
}

// A date without a time of day, in hex for unhex; it shows as 02-jan-2020 under format 0.
const char* const k2020_01_02 = "1d00e4070100020000000000";

}  // namespace

TEST(AduDateText, VarneldateUnderEveryDateFormat) {
    Session s;
    // Indexed by the format number, so the order must follow the numbers 0 to 9. Formats 0 and 7
    // give the same text.
    const char* want[] = {"02-jan-2020", "02/01/20",    "2020-01-02", "200102",     "02.01.2020",
                          "2020-jan-02", "jan-02-2020", "02-jan-2020", "02/01/2020", "20200102"};
    // 10:30:15.250 GMT (no session zone): the fraction is never shown.
    const char* timed = "3d00e40701000200d2034102";
    for (u_i4 f = 0; f < 10; ++f) {
        s.scb.scb_date_format = f;
        const Out o = text_of(s, DB_DTE_TYPE, k2020_01_02);
        EXPECT_EQ(o.status, E_DB_OK);
        EXPECT_EQ(o.text, want[f]) << "format " << f;
        const Out t = text_of(s, DB_DTE_TYPE, timed, 3);
        // The time part does not vary with the format: it follows one blank as 10:30:15, even
        // though precision 3 was asked for.
        EXPECT_EQ(t.text, std::string(want[f]) + " 10:30:15") << "format " << f;
    }
    // "ansi" and beyond have no output form for absolute values.
    for (u_i4 f : {10u, 11u}) {
        // The session keeps format 11 after this loop, so the interval below is converted under a
        // format that has just been refused for a date.
        s.scb.scb_date_format = f;
        EXPECT_EQ(text_of(s, DB_DTE_TYPE, k2020_01_02).status, E_DB_ERROR);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD5060_DATE_FMT_NO_OUTPUT);
        // The message must name the refused number, so a missing or wrong parameter is caught as
        // well as a wrong error code.
        EXPECT_NE(s.message().find("date format " + std::to_string(f)), std::string::npos) << s.message();
    }
    // Intervals do not depend on the format.
    EXPECT_EQ(text_of(s, DB_DTE_TYPE, "120000000000030000000000").text, "3 days");
}

// Precision cuts the fraction and does not round it: .123456789 at 6 gives .123456, and .250 at 1
// gives .2. Precision 12, above the nine digits there are, shows no fraction at all.
TEST(AduDateText, EveryTypeAndPrecision) {
    // A time without a date takes its zone offset from the current day, so the clock is held in
    // January. On a summer day 15:56 GMT would show as 11:56 instead of 10:56.
    FixedClock clock(1579089600);  // 2020-01-15 12:00:00 GMT
    Session s;
    // Assigns the zone and stops the test if there is none, since the expected local times depend
    // on it.
    ASSERT_NE(s.scb.scb_time_zone = datetest::zone("AMERICA-NEW_YORK"), nullptr);
    struct Case {
        i2 type;
        const char* bytes;
        // For year-to-month intervals this is the zero-fill width of the years, and a width other
        // than 0 also drops the month's leading zero: 1-02 at 0 becomes 0001-2 at 4. The sign
        // comes on top of the width, so 3 gives -001-6.
        i2 prec;
        const char* text;
    } cases[] = {
        {DB_ADTE_TYPE, "e407021d", 0, "2020-02-29"},
        {DB_TMW_TYPE, "5046000000000000" "3d4a", 0, "10:30:00+05:30"},
        {DB_TMW_TYPE, "5046000080b2e60e" "3d4a", 3, "10:30:00.250+05:30"},
        {DB_TMW_TYPE, "5046000080b2e60e" "3d4a", 1, "10:30:00.2+05:30"},
        {DB_TMW_TYPE, "50460000" "15cd5b07" "3a20", 9, "21:00:00.123456789-08:00"},
        {DB_TMW_TYPE, "50460000" "15cd5b07" "3a20", 6, "21:00:00.123456-08:00"},
        {DB_TMW_TYPE, "50460000" "15cd5b07" "3a20", 12, "21:00:00-08:00"},
        // Stored GMT 15:56, shown in the session's zone (EST in January).
        {DB_TME_TYPE, "10e00000000000003c00", 0, "10:56:00"},
        {DB_TMWO_TYPE, "10e00000000000003c00", 0, "15:56:00"},
        {DB_TMWO_TYPE, "10e0000040420f003c00", 2, "15:56:00.00"},
        {DB_TSWO_TYPE, "d007020f" "10e00000" "00000000" "3c00", 0, "2000-02-15 15:56:00"},
        {DB_TSTMP_TYPE, "d007020f" "10e00000" "00000000" "3c00", 0, "2000-02-15 10:56:00"},
        {DB_TSW_TYPE, "d007020f" "10e00000" "00000000" "3cb4", 0, "2000-02-15 18:56:00+03:00"},
        {DB_TSW_TYPE, "d007020f" "10e00000" "80b2e60e" "3cb4", 4, "2000-02-15 18:56:00.2500+03:00"},
        {DB_INYM_TYPE, "ffff" "fa", 0, "-1-06"},
        {DB_INYM_TYPE, "0100" "02", 0, "1-02"},
        {DB_INYM_TYPE, "0100" "02", 4, "0001-2"},
        {DB_INYM_TYPE, "ffff" "fa", 3, "-001-6"},
        {DB_INDS_TYPE, "fdffffff" "e0e3ffff" "00000000", 0, "-3 02:00:00"},
        {DB_INDS_TYPE, "03000000" "201c0000" "80b2e60e", 3, "3 02:00:00.250"},
        {DB_INDS_TYPE, "00000000" "00000000" "804d19f1", 2, "-0 00:00:00.25"},
        {DB_DTE_TYPE, "0e00ffff" "faff" "0000" "00000000", 0, "-1 yrs -6 mos"},
        {DB_DTE_TYPE, "120000000000000000000000", 0, "0 days"},
        {DB_DTE_TYPE, "220000000000000000000000", 0, "0 hrs"},
        {DB_DTE_TYPE, "3e00010006000300" "4031f700", 0, "1 yrs 6 mos 3 days 4 hrs 30 mins"},
        {DB_DTE_TYPE, "2200000000000000" "90eefeff", 0, "-1 mins -10 secs"},
        {DB_DTE_TYPE, "000000000000000000000000", 0, ""},
    };
    for (const Case& c : cases) {
        const Out o = text_of(s, c.type, c.bytes, c.prec);
        EXPECT_EQ(o.status, E_DB_OK) << c.text;
        EXPECT_EQ(o.text, c.text) << "type " << c.type << " prec " << c.prec;
    }
}

// The word form stops where the result is full: the years stay whole, a
// later part that does not fit is dropped, a days part only past 26.
TEST(AduDateText, IntervalWordsAreCutToTheResult) {
    // The full text has 32 characters. Room 30 loses the minutes, 20 the hours as well, 12 the
    // days and 8 the months; at 3 the years part itself is cut to "1 y". In the last check "9999
    // yrs 11 mos" takes 15 characters, and " 99999 days" would bring it to 26, more than the 22
    // given.
    Session s;
    const char* v = "3e00010006000300" "4031f700";  // 1 yrs 6 mos 3 days 4 hrs 30 mins
    struct Case {
        i4 room;
        const char* text;
    } cases[] = {{58, "1 yrs 6 mos 3 days 4 hrs 30 mins"}, {30, "1 yrs 6 mos 3 days 4 hrs"},
                 {20, "1 yrs 6 mos 3 days"},               {12, "1 yrs 6 mos "},
                 {8, "1 yrs"},                             {3, "1 y"}};
    for (const Case& c : cases) {
        const Out o = text_of(s, DB_DTE_TYPE, v, 0, c.room, DB_CHA_TYPE);
        // A char result is blank-padded, so the expected text is filled up to room: for 8 that is
        // "1 yrs" and three blanks. A row's text must not be longer than its room, or the unsigned
        // pad length would wrap to a huge number.
        EXPECT_EQ(o.text, std::string(c.text) + std::string(c.room - std::string(c.text).size(), ' ')) << c.room;
    }
    // Days past the width are dropped once the text reaches 26 characters.
    // 9999 yrs 11 mos 99999 days into 22 bytes.
    EXPECT_EQ(text_of(s, DB_DTE_TYPE, "1e01" "0f27" "0b00" "9f86" "00000000", 0, 22).text, "9999 yrs 11 mos");
}

// The zero-fill width of a year-to-month interval comes from the value's
// precision, which a peer may send: whatever it is, the text stays within
// the 58-byte work buffer.
TEST(AduDateText, YearMonthWidthIsCutToTheWorkBuffer) {
    Session s;
    for (i2 prec : {i2{56}, i2{57}, i2{100}, i2{32767}}) {
        // A room of 200 is wider than the texts here, so the cut seen is that of the work buffer
        // and not of the result.
        const Out o = text_of(s, DB_INYM_TYPE, "0100" "02", prec, 200);
        ASSERT_EQ(o.status, E_DB_OK);
        // 56 digits and "-2" make exactly 58 bytes. Precision 56 just fits, and the larger ones
        // must give the same text.
        EXPECT_EQ(o.text, std::string(56, '0').replace(55, 1, "1") + "-2") << prec;
    }
    // The sign and the second month digit each take one place from the zero fill: 1 + 52 + 2 + 3
    // is 58 again.
    const Out neg = text_of(s, DB_INYM_TYPE, "f6ff" "f5", 32767, 200);  // -10 years -11 months
    EXPECT_EQ(neg.text, "-" + std::string(52, '0') + "10-11");
}

TEST(AduDateText, ResultsThatAreNotStrings) {
    Session s;
    Bytes in = unhex(k2020_01_02);
    DB_VALUE_DESC v{in.data(), 12, DB_DTE_TYPE, 0, -1};
    // Sixteen bytes would hold the 11-character text, so the refusals come from the result type
    // and not from lack of space.
    char out[16];
    // The cast is needed because unary minus yields an int, and the elements of the list must
    // share one type.
    for (i2 t : {DB_INT_TYPE, static_cast<i2>(-DB_VCH_TYPE), DB_DTE_TYPE}) {
        DB_VALUE_DESC r{out, 16, t, 0, -1};
        // A wrong result type counts as an internal fault, hence E_DB_SEVERE, where a date format
        // without output gives E_DB_ERROR.
        EXPECT_EQ(adu_6datetostr(&s.scb, &v, &r), E_DB_SEVERE) << t;
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
    }
    // c and char results are blank-padded; text results counted.
    EXPECT_EQ(text_of(s, DB_DTE_TYPE, k2020_01_02, 0, 14, DB_CHR_TYPE).text, "02-jan-2020   ");
    // Same room as the line above, but the count of 11 ends the text, so no blanks follow.
    EXPECT_EQ(text_of(s, DB_DTE_TYPE, k2020_01_02, 0, 14, DB_TXT_TYPE).text, "02-jan-2020");
}

// The result has 25 characters, 23 of text and two blanks, or 25 blanks for an empty date. A zoned
// value ignores the session's zone. A timestamp without a zone is read as New York time, so 15:56
// becomes 20:56. A date without a time stays at midnight, unshifted, and a bare time takes its day
// from the fixed clock.
TEST(AduDateGmt, TextsAndRefusal) {
    FixedClock clock(1579089600);  // 2020-01-15 12:00:00 GMT
    Session s;
    ASSERT_NE(s.scb.scb_time_zone = datetest::zone("AMERICA-NEW_YORK"), nullptr);
    struct Case {
        i2 type;
        const char* bytes;
        const char* text;
    } cases[] = {
        {DB_DTE_TYPE, "000000000000000000000000", "                         "},
        {DB_DTE_TYPE, "3d00e40701000200" "d8024102", "2020_01_02 10:30:15 GMT  "},
        {DB_DTE_TYPE, k2020_01_02, "2020_01_02 00:00:00 GMT  "},
        {DB_TSW_TYPE, "d007020f" "10e00000" "00000000" "3cb4", "2000_02_15 15:56:00 GMT  "},
        {DB_TSWO_TYPE, "d007020f" "10e00000" "00000000" "3c00", "2000_02_15 20:56:00 GMT  "},
        {DB_TMW_TYPE, "5046000000000000" "3d4a", "2020_01_15 05:00:00 GMT  "},
    };
    for (const Case& c : cases) {
        Bytes in = unhex(c.bytes);
        DB_VALUE_DESC v{in.data(), static_cast<i4>(in.size()), c.type, 0, -1};
        char out[25];
        DB_VALUE_DESC r{out, 25, DB_CHA_TYPE, 0, -1};
        // The test stops here on failure because out is not initialised and all 25 bytes are
        // compared next; the trailing blanks must come from the routine.
        ASSERT_EQ(adu_dgmt(&s.scb, &v, &r), E_DB_OK) << c.text;
        EXPECT_EQ(std::string(out, 25), c.text);
    }
    // An interval is no point in time, so it has no GMT form. This holds for the varneldate that
    // contains 3 days as well as for the day-to-second type.
    for (const auto& [type, bytes] : {std::pair<i2, const char*>{DB_DTE_TYPE, "120000000000030000000000"},
                                      {DB_INDS_TYPE, "030000000000000000000000"}}) {
        Bytes in = unhex(bytes);
        DB_VALUE_DESC v{in.data(), static_cast<i4>(in.size()), type, 0, -1};
        char out[25];
        DB_VALUE_DESC r{out, 25, DB_CHA_TYPE, 0, -1};
        EXPECT_EQ(adu_dgmt(&s.scb, &v, &r), E_DB_ERROR);
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD5061_DGMT_ON_INTERVAL);
    }
}

// Each refusal names what the value was and what was asked for. For a varneldate the first text
// depends on its content, not just its type: null, absolute or interval.
TEST(AduDateConvert, RefusalsCarryTheirTwoTexts) {
    Session s;
    struct Case {
        i2 from;
        const char* bytes;
        i2 into;
        const char* first;
        const char* second;
    } cases[] = {
        {DB_ADTE_TYPE, "e407021d", DB_TMWO_TYPE, "ansidate", "target"},
        {DB_ADTE_TYPE, "e407021d", DB_INDS_TYPE, "ansidate", "target"},
        {DB_TMW_TYPE, "5046000000000000" "3d4a", DB_ADTE_TYPE, "time", "ansidate"},
        {DB_INYM_TYPE, "010002", DB_INDS_TYPE, "interval", "any other"},
        {DB_INDS_TYPE, "030000000000000000000000", DB_TSW_TYPE, "interval", "any other"},
        {DB_DTE_TYPE, "000000000000000000000000", DB_ADTE_TYPE, "varneldate null", "non-varneldate"},
        {DB_DTE_TYPE, k2020_01_02, DB_INYM_TYPE, "absolute, date", "interval"},
        {DB_DTE_TYPE, "120000000000030000000000", DB_ADTE_TYPE, "interval", "absolute, date"},
    };
    for (const Case& c : cases) {
        Bytes in = unhex(c.bytes);
        DB_VALUE_DESC v{in.data(), static_cast<i4>(in.size()), c.from, 0, -1};
        // Fourteen bytes hold the longest date type used here, a timestamp, so no row can fail for
        // want of space.
        Bytes out(14);
        DB_VALUE_DESC r{out.data(), 14, c.into, 0, -1};
        EXPECT_EQ(adu_2datetodate(&s.scb, &v, &r), E_DB_ERROR) << c.from << " -> " << c.into;
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD5066_DATE_COERCION);
        const std::string m = s.message();
        // Both texts are looked for anywhere in the message, so their order is not checked.
        EXPECT_NE(m.find(c.first), std::string::npos) << m;
        EXPECT_NE(m.find(c.second), std::string::npos) << m;
    }
}

// A date that becomes a timestamp gets midnight; a time gets the current day, hence the fixed
// clock and e407010f in the last row. The result's precision limits the fraction 15cd5b07: 9 keeps
// it, 3 shortens it to c0d45407 and 0 clears it.
TEST(AduDateConvert, AllowedConversions) {
    FixedClock clock(1579089600);  // 2020-01-15 12:00:00 GMT
    Session s;
    struct Case {
        i2 from;
        const char* bytes;
        i2 into;
        i2 prec;
        const char* want;
    } cases[] = {
        {DB_ADTE_TYPE, "e407021d", DB_ADTE_TYPE, 0, "e407021d"},
        {DB_ADTE_TYPE, "e407021d", DB_TSWO_TYPE, 0, "e407021d" "00000000" "00000000" "3c00"},
        {DB_ADTE_TYPE, "e407021d", DB_DTE_TYPE, 0, "1d00e40702001d0000000000"},
        {DB_TSW_TYPE, "d007020f" "10e00000" "15cd5b07" "3cb4", DB_TSW_TYPE, 3, "d007020f" "10e00000" "c0d45407" "3cb4"},
        {DB_TSW_TYPE, "d007020f" "10e00000" "15cd5b07" "3cb4", DB_TSW_TYPE, 0, "d007020f" "10e00000" "00000000" "3cb4"},
        {DB_TSW_TYPE, "d007020f" "10e00000" "15cd5b07" "3cb4", DB_ADTE_TYPE, 0, "d007020f"},
        {DB_TSW_TYPE, "d007020f" "10e00000" "15cd5b07" "3cb4", DB_TMW_TYPE, 9, "10e00000" "15cd5b07" "3cb4"},
        {DB_DTE_TYPE, "120000000000030000000000", DB_INDS_TYPE, 0, "030000000000000000000000"},
        {DB_INYM_TYPE, "010002", DB_DTE_TYPE, 0, "0e0001000200000000000000"},
        {DB_TMWO_TYPE, "10e00000000000003c00", DB_TMWO_TYPE, 0, "10e00000000000003c00"},
        {DB_TMW_TYPE, "5046000000000000" "3d4a", DB_TSW_TYPE, 0, "e407010f" "50460000" "00000000" "3d4a"},
    };
    for (const Case& c : cases) {
        Bytes in = unhex(c.bytes);
        DB_VALUE_DESC v{in.data(), static_cast<i4>(in.size()), c.from, 0, -1};
        // The buffer takes its size from the expected bytes, so db_length is exact for each target
        // type.
        Bytes out(unhex(c.want).size());
        DB_VALUE_DESC r{out.data(), static_cast<i4>(out.size()), c.into, c.prec, -1};
        ASSERT_EQ(adu_2datetodate(&s.scb, &v, &r), E_DB_OK) << c.from << " -> " << c.into;
        // Comparing hex covers the whole value, including the two zone bytes that end the time and
        // timestamp types.
        EXPECT_EQ(hex(out), c.want) << c.from << " -> " << c.into;
    }
}
