// Date parsing: one table of texts per result type and date format with a
// fixed clock (2026-06-15 12:00:00.123456789 GMT, zone offset 0), the
// century cutoff and the precision, and what each gives: the stored value
// field by field, or the error and a piece of its text.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adu/adu_dtparse_test.h"

namespace {

using dttest::Parsed;

// One row of the table. The members after want have defaults, so a plain success row names only
// text, type, format and result. Rows are filled by position, which means a new member belongs at
// the end or every longer row shifts.
struct Case {
    std::string text;
    i2 type;
    u_i4 format;       // session date format
    std::string want;  // show() of the result, or "" with an error
    // Zero means the parse must succeed and want is compared. Any other value means it must fail
    // with this code, and want is ignored.
    i4 err = 0;
    std::string in_text = {};  // a piece the error's text must hold
    // With the clock in 2026, a cutoff of 50 puts year 30 in 2030 and year 70 in 1970. A cutoff of
    // 10 keeps 20 in 2020 but moves 05 on to 2105. With -1 the year 70 becomes 2070. A year
    // written with three digits, such as 020, is taken literally as 20.
    i4 cutoff = -1;
    // Fraction digits kept in the result. For the same text, 9 stores ns=123456789 and 3 stores
    // ns=123000000.
    i2 prec = 0;
    // With 1, the precision comes from the text: 15.25 is stored as 37815250 ms and the result
    // reports precision 2. With 0, the given precision of 0 holds and the fraction is dropped. A
    // text without a fraction keeps the precision passed in, as the row with 4 shows.
    i4 operand = 0;
    i2 out_prec = -1;  // the result's precision afterwards (-1: not checked)
    i2 source = DB_VCH_TYPE;
};

// The values go straight into the session's date format. Formats 8 and 9 have no name here and
// appear in the table as numbers.
constexpr u_i4 US = 0, MULTI = 1, FINLAND = 2, ISO = 3, GERMAN = 4, YMD = 5, MDY = 6, DMY = 7, ANSI = 10;
constexpr i2 DTE = DB_DTE_TYPE, ADTE = DB_ADTE_TYPE, TMWO = DB_TMWO_TYPE, TMW = DB_TMW_TYPE, TSWO = DB_TSWO_TYPE,
             TSW = DB_TSW_TYPE, TSTMP = DB_TSTMP_TYPE, INYM = DB_INYM_TYPE, INDS = DB_INDS_TYPE;

// Defined before the table because the rows copy it while the table is being built, and objects in
// one source file are initialised in the order they are written.
const std::string kJan2 = "st=1d y=2020 m=1 d=2 ms=0";

// Times with a zone are stored in GMT. 10:30:00 -05:00 is 37800 s plus 300 minutes, hence s=55800
// with z=-300, while a type without a zone ignores the offset and keeps 37800. 01:00 +05:30 is
// 3600 - 19800 = -16200 s, which borrows a day and becomes 70200 s on 1 January.
const std::vector<Case> kCases = {
    // All-numeric dates under the formats.
    {"1/2/2020", DTE, US, kJan2},
    {"1/2/2020", DTE, DMY, "st=1d y=2020 m=2 d=1 ms=0"},
    {"1/2/2020", DTE, MULTI, "st=1d y=2020 m=2 d=1 ms=0"},
    {"2020-1-2", DTE, US, kJan2},
    {"2020-1-2", DTE, MULTI, kJan2},
    {"2020-1-2", DTE, FINLAND, kJan2},
    {"2020-1-2", DTE, ISO, kJan2},
    {"2020-1-2", DTE, GERMAN, kJan2},
    {"2020-1-2", DTE, YMD, kJan2},
    {"2020-1-2", DTE, MDY, kJan2},
    {"2020-1-2", DTE, DMY, kJan2},
    {"2020-1-2", DTE, 8, kJan2},
    {"2020-1-2", DTE, 9, kJan2},
    {"2020-1-2", DTE, ANSI, kJan2},
    {"2020_1_2", DTE, ANSI, kJan2},
    {"1/2/2020", DTE, ANSI, "", E_AD5052_DATE_BAD, "1/2/2020"},
    {"01-02-2020", DTE, US, kJan2},
    {"01-02-03", DTE, US, "st=1d y=2003 m=1 d=2 ms=0"},
    {"01-02-03", ADTE, US, "", E_AD5070_ANSIDATE_BAD, "01-02-03"},
    {"15.01.2020", DTE, GERMAN, "st=1d y=2020 m=1 d=15 ms=0"},
    {"2020.01.15", DTE, US, "st=1d y=2020 m=1 d=15 ms=0"},
    {"2020.01.15", DTE, GERMAN, "", E_AD5055_DATEDAY, "2020"},
    {"1-2", DTE, US, "st=1d y=2026 m=1 d=2 ms=0"},
    {"1-2", DTE, DMY, "st=1d y=2026 m=2 d=1 ms=0"},
    // Month names: at the start or after '-' only.
    {"15-jan-2020", DTE, US, "st=1d y=2020 m=1 d=15 ms=0"},
    {"15-JANUARY-2020", DTE, DMY, "st=1d y=2020 m=1 d=15 ms=0"},
    {"2020-jan-15", DTE, YMD, "st=1d y=2020 m=1 d=15 ms=0"},
    {"15 jan 2020", DTE, US, "", E_AD5052_DATE_BAD, "15 jan 2020"},
    {"jan-15-2020", DTE, MDY, "st=1d y=2020 m=1 d=15 ms=0"},
    {"jan-15-2020", DTE, US, "", E_AD5052_DATE_BAD},
    // Compact six-digit forms and the century rule.
    {"010220", DTE, US, kJan2},
    {"010220", DTE, GERMAN, "st=1d y=2020 m=2 d=1 ms=0"},
    {"200102", DTE, ISO, kJan2},
    {"20200102", DTE, ISO, kJan2},
    {"0102", DTE, ISO, "st=1d y=2026 m=1 d=2 ms=0"},
    {"1/2/30", DTE, US, "st=1d y=2030 m=1 d=2 ms=0", 0, {}, 50},
    {"1/2/70", DTE, US, "st=1d y=1970 m=1 d=2 ms=0", 0, {}, 50},
    {"1/2/70", DTE, US, "st=1d y=2070 m=1 d=2 ms=0"},
    {"1/2/20", DTE, US, "st=1d y=2020 m=1 d=2 ms=0", 0, {}, 10},
    {"1/2/05", DTE, US, "st=1d y=2105 m=1 d=2 ms=0", 0, {}, 10},
    {"1/2/020", DTE, US, "st=1d y=20 m=1 d=2 ms=0"},
    {"1/2/20", ADTE, US, "", E_AD5067_ANSI_TWO_DIGIT_YEAR},
    {"01/02/2020", ADTE, US, "2020-01-02"},
    {"2020-01-02", ADTE, GERMAN, "2020-01-02"},
    // Times, am and pm, today's date filled in.
    {"10:30", DTE, US, "st=3d y=2026 m=6 d=15 ms=37800000"},
    {"10:30", TMWO, US, "s=37800 ns=0 z=0"},
    {"10:30", ADTE, US, "", E_AD5070_ANSIDATE_BAD},
    {"12:15 am", TMWO, US, "s=900 ns=0 z=0"},
    {"12:15 pm", TMWO, US, "s=44100 ns=0 z=0"},
    {"1:00 PM", TMWO, US, "s=46800 ns=0 z=0"},
    {"10:30:15.123456789123", TMWO, US, "s=37815 ns=123456789 z=0", 0, {}, -1, 9},
    {"10:30:15.123456789", TMWO, US, "s=37815 ns=123000000 z=0", 0, {}, -1, 3},
    {"1/2/2020 10:30", DTE, US, "st=3d y=2020 m=1 d=2 ms=37800000"},
    {"2020-01-02 10:30", DTE, US, "st=3d y=2020 m=1 d=2 ms=37800000"},
    {"2020-01-02 10:30", TSWO, DMY, "2020-01-02 s=37800 ns=0 z=0"},
    {"01-02-2020 10:30", DTE, US, "st=3d y=2020 m=1 d=2 ms=37800000"},
    {"25:00", TMWO, US, "", E_AD5056_DATETIME, "25"},
    {"10:61", TMWO, US, "", E_AD5056_DATETIME, "61"},
    // Zones into each type.
    {"2020-01-02 10:30:00 -05:00", TSW, US, "2020-01-02 s=55800 ns=0 z=-300"},
    {"2020-01-02 10:30:00 -05:00", TSWO, US, "2020-01-02 s=37800 ns=0 z=0"},
    {"2020-01-02 10:30:00 -05:00", DTE, US, "st=3d y=2020 m=1 d=2 ms=55800000"},
    {"2020-01-02 10:30:00", TSTMP, US, "2020-01-02 s=37800 ns=0 z=0"},
    {"2020-01-02 23:30:00 +05:30", TSW, US, "2020-01-02 s=64800 ns=0 z=330"},
    {"2020-01-02 01:00:00 +05:30", TSW, US, "2020-01-01 s=70200 ns=0 z=330"},
    {"10:30:00-00:30", TMW, US, "s=39600 ns=0 z=-30"},
    {"10:30:00+14:00", TMW, US, "s=73800 ns=0 z=840"},
    {"10:30:00+15:00", TMW, US, "", E_AD5072_TIMEZONE_BAD, "10:30:00+15:00"},
    {"10:30:00-12:60", TMW, US, "", E_AD5072_TIMEZONE_BAD},
    {"10:30 est", TMW, US, "s=55800 ns=0 z=-300"},
    {"10:30 gmt5", TMW, US, "s=19800 ns=0 z=300"},
    {"10:30 pm est", TMW, US, "s=12600 ns=0 z=-300"},
    {"10:30 nosuchzone", TMW, US, "", E_AD5072_TIMEZONE_BAD},
    // Operand precision.
    {"2020-01-02 10:30:15.25", DTE, US, "st=3d y=2020 m=1 d=2 ms=37815250", 0, {}, -1, 0, 1, 2},
    {"2020-01-02 10:30:15.25", DTE, US, "st=3d y=2020 m=1 d=2 ms=37815000", 0, {}, -1, 0, 0, 0},
    {"2020-01-02 10:30:15", DTE, US, "st=3d y=2020 m=1 d=2 ms=37815000", 0, {}, -1, 4, 1, 4},
    // Intervals: words and the interval types.
    {"3 days 4 hours", DTE, US, "st=32 y=0 m=0 d=3 ms=14400000"},
    {"-1 year 6 months", DTE, US, "st=0a y=0 m=-6 d=0 ms=0"},
    {"1:30 hours 5 days", DTE, US, "st=32 y=0 m=0 d=5 ms=5400000"},
    {"90 mins", DTE, US, "st=22 y=0 m=0 d=0 ms=5400000"},
    {"40000 months", DTE, US, "st=0e y=3333 m=4 d=0 ms=0"},
    {"2 weeks", DTE, US, "", E_AD5052_DATE_BAD, "2 weeks"},
    {"3 days 2 days", DTE, US, "", E_AD5052_DATE_BAD},
    {"3 days", TSW, US, "", E_AD5074_TIMESTAMPZ_BAD},
    {"1:30 hours 2 pm", DTE, US, "", E_AD5059_INTERVAL_AMPM},
    {"10000 years", DTE, US, "", E_AD505A_DATEYROVFLO, "10000"},
    {"4000000 days", DTE, US, "", E_AD5062_INTERVAL_RANGE, "4000000"},
    {"200000 months", DTE, US, "", E_AD5062_INTERVAL_RANGE, "months"},
    {"1-6", INYM, US, "y=1 m=6"},
    {"-1-6", INYM, US, "y=-1 m=-6"},
    {"14", INYM, US, "y=14 m=0"},
    {"3 10:30:00", INDS, US, "d=3 s=37800 ns=0"},
    {"-3 10:30:00", INDS, US, "d=-3 s=-37800 ns=0"},
    {"3 10:30:00.5", INDS, US, "d=3 s=37800 ns=500000000", 0, {}, -1, 3},
    {"1-6", INDS, US, "", E_AD5076_INTERVAL_DS_BAD},
    {"3 10:30:00", INYM, US, "", E_AD5075_INTERVAL_YM_BAD},
    {"2020-01-02", INYM, US, "", E_AD5075_INTERVAL_YM_BAD},
    {"+5", DTE, US, "st=06 y=5 m=0 d=0 ms=0"},
    // Now and today.
    {"now", DTE, US, "st=3d y=2026 m=6 d=15 ms=43200000"},
    {"today", DTE, DMY, "st=1d y=2026 m=6 d=15 ms=0"},
    {"TODAY", ADTE, US, "2026-06-15"},
    {"now", TMW, US, "s=43200 ns=123456789 z=0", 0, {}, -1, 9},
    {"now", TSWO, US, "2026-06-15 s=43200 ns=123456789 z=0", 0, {}, -1, 9},
    {"today 10:00", DTE, US, "", E_AD5052_DATE_BAD},
    {"now", DTE, ANSI, "", E_AD5052_DATE_BAD},
    // Blank texts, limits, characters, ranges.
    {"", DTE, US, "empty"},
    {"   ", DTE, US, "empty"},
    {"", ADTE, US, "", E_AD5070_ANSIDATE_BAD},
    {"  ", TMWO, US, "", E_AD5071_TIME_BAD},
    {"99999999999", DTE, US, "", E_AD5052_DATE_BAD, "99999999999"},
    {"2020-01-02 abcdefghijklmnopq", DTE, US, "", E_AD5052_DATE_BAD},
    {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", DTE, US, "", E_AD5052_DATE_BAD},
    {"2020-01-02 #", DTE, US, "", E_AD5058_DATE_BAD_CHAR, "2020-01-02 #"},
    {"2020-13-01", DTE, US, "", E_AD5054_DATEMONTH, "13"},
    {"2020-02-30", DTE, US, "", E_AD5055_DATEDAY, "30"},
    {"2020-02-29", DTE, US, "st=1d y=2020 m=2 d=29 ms=0"},
    {"1900-02-29", DTE, US, "", E_AD5055_DATEDAY, "29"},
    {"1700-02-29", ADTE, US, "1700-02-29"},
    {"0000-01-01", DTE, US, "", E_AD5053_DATEYEAR, "0"},
    {"1/2/70000 10:30", DTE, US, "", E_AD5053_DATEYEAR, "70000"},
    {"2147483639 days 2147483639 hours", DTE, US, "", E_AD5062_INTERVAL_RANGE, "days"},
    {"9999-12-31 23:59:59 -01:00", TSW, US, "", E_AD5053_DATEYEAR, "10000"},
    {"2020-01-02", TSW, US, "2020-01-02 s=0 ns=0 z=0"},
    // National characters are read as their local text.
    {"2020-01-02", DTE, US, kJan2, 0, {}, -1, 0, 0, -1, DB_NVCHR_TYPE},
    {"15-jan-2020", DTE, US, "st=1d y=2020 m=1 d=15 ms=0", 0, {}, -1, 0, 0, -1, DB_NCHR_TYPE},
    {"xx", TMWO, US, "", E_AD5071_TIME_BAD, "xx", -1, 0, 0, -1, DB_NVCHR_TYPE},
    {"2020-01-02", DTE, US, kJan2, 0, {}, -1, 0, 0, -1, DB_CHA_TYPE},
};

// The sign rules for intervals differ by form, and the rows depend on it. In "-1 year 6 months"
// the minus belongs to the year alone, so the result is -12 + 6 = -6 months. In "-1-6" it covers
// both parts and gives y=-1 m=-6. Large counts carry upward: 40000 months is 3333 years and 4
// months.
TEST(AduDateParse, TableOfTexts) {
    dttest::Session s;
    for (const Case& c : kCases) {
        // One session serves the whole table, so the format and the cutoff are set again for every
        // row. Otherwise a row would inherit the settings of the one before it.
        s.scb.scb_date_format = c.format;
        s.scb.scb_year_cutoff = c.cutoff;
        const Parsed p = dttest::parse(s.scb, c.text, c.type, c.prec, c.operand, c.source);
        // Names the text, the type and the format in every failure message, since many rows share
        // the same text and differ only in the other two.
        const std::string what = "'" + c.text + "' into " + std::to_string(c.type) + " format " +
                                 std::to_string(c.format);
        if (c.err != 0) {
            EXPECT_NE(p.status, E_DB_OK) << what << " gave " << p.value;
            EXPECT_EQ(p.err, c.err) << what << ": " << p.text;
            // A row that gives no piece passes here, because an empty string is found at position
            // 0 of any text.
            EXPECT_NE(p.text.find(c.in_text), std::string::npos) << what << ": " << p.text;
            continue;
        }
        EXPECT_EQ(p.status, E_DB_OK) << what << ": " << std::hex << p.err << " " << p.text;
        EXPECT_EQ(p.value, c.want) << what;
        // A negative value cannot be a precision, so it marks the rows that do not look at what
        // the parser left in the descriptor.
        if (c.out_prec >= 0) {
            EXPECT_EQ(p.prec, c.out_prec) << what;
        }
    }
}

// A failed parse leaves the result as it was; the session's current-time
// flags come back as they were with the parser's own bits added.
TEST(AduDateParse, FailureWritesNothingAndFlagsAreMerged) {
    dttest::Session s;
    fiharness::Value src = fiharness::str(DB_VCH_TYPE, "2020-13-01");
    fiharness::Value res(DB_DTE_TYPE, 12);
    // Fills the whole result with a byte pattern, so that even a single field stored before the
    // month 13 is refused would show up in the loop below.
    std::memset(res.data(), 0x5A, 12);
    // A bit set beforehand must survive a parse that has no need of the clock.
    s.scb.scb_curtime_flags = 0x80;
    EXPECT_NE(adu_14strtodate(&s.scb, &src.desc, &res.desc), E_DB_OK);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<u_i1>(res.data()[i]), 0x5A) << i;
    EXPECT_EQ(s.scb.scb_curtime_flags, 0x80);

    fiharness::Value now = fiharness::str(DB_VCH_TYPE, "now");
    s.scb.scb_curtime_flags = 0x01;
    EXPECT_EQ(adu_14strtodate(&s.scb, &now.desc, &res.desc), E_DB_OK);
    // Compares the whole flag word, so a stray extra bit fails the test just as a lost one does.
    EXPECT_EQ(s.scb.scb_curtime_flags, ADU_CT_NOW_TODAY | ADU_CT_CONSULTED);
}

// The syntax error shows at most 59 bytes of the text; a source whose text
// cannot be addressed still gets the target type's syntax error.
TEST(AduDateParse, SyntaxErrorText) {
    dttest::Session s;
    // The text is 76 bytes long. Its run of 70 letters is more than the reader takes as one word,
    // so the parse ends in the syntax error whose text is wanted here.
    const std::string long_text = "1/2/3 " + std::string(70, 'x');
    const Parsed p = dttest::parse(s.scb, long_text, DB_DTE_TYPE);
    EXPECT_EQ(p.err, E_AD5052_DATE_BAD);
    // The closing quote right after the 59th byte is what proves the cut: 6 bytes of date and
    // blank, then 53 of the 70 letters.
    EXPECT_NE(p.text.find("'" + long_text.substr(0, 59) + "'"), std::string::npos) << p.text;

    // An integer has no text to show, yet the error must still be chosen by the result type, here
    // the timestamp's.
    fiharness::Value number = fiharness::integer(20200102);
    fiharness::Value res(DB_TSWO_TYPE, 14);
    EXPECT_NE(adu_21ansi_strtodt(&s.scb, &number.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD5073_TIMESTAMP_BAD);
}

// Every catalog row that names the two parsers reaches them: date() of a
// text, and ansidate() and the other constructors.
TEST(AduDateParse, CatalogRowsReachTheParser) {
    dttest::Session s;
    // The catalog is searched by routine address, so each function is converted to the common
    // routine type in the same way as the catalog rows hold it.
    const ADF_ROUTINE routines[] = {adf_routine(&adu_14strtodate), adf_routine(&adu_21ansi_strtodt)};
    for (ADF_ROUTINE r : routines) {
        const std::vector<i2> ids = fiharness::rows_of(r);
        // Without this check, a routine that no row names would leave the loop below with nothing
        // to do and the test would pass.
        ASSERT_FALSE(ids.empty());
        for (i2 id : ids) {
            const ADI_FI_ROW* fi = nullptr;
            ASSERT_EQ(adi_fidesc(&s.scb, id, &fi), E_DB_OK);
            if (fi->fi_type != ADI_NORM_FUNC) continue;  // coercions: the caller gives the length
            // Only the four plain character types are tried, since fiharness::str builds the
            // argument in the type the row names. Rows with other argument types are passed over.
            if (fi->fi_dtarg1 != DB_VCH_TYPE && fi->fi_dtarg1 != DB_CHA_TYPE && fi->fi_dtarg1 != DB_TXT_TYPE &&
                fi->fi_dtarg1 != DB_CHR_TYPE)
                continue;
            // The two interval types need a text of their own form. The other results all get the
            // full timestamp, which also has to be accepted where the result keeps only its date
            // or its time.
            const char* text = fi->fi_dtresult == DB_INYM_TYPE   ? "1-6"
                               : fi->fi_dtresult == DB_INDS_TYPE ? "3 10:00:00"
                                                                 : "2020-01-02 10:30:00";
            fiharness::Value v = fiharness::str(fi->fi_dtarg1, text);
            // The call goes through the catalog row instead of straight to the parser, and only
            // its status is checked. The values themselves are the concern of the table test.
            const fiharness::Result got = fiharness::call_fi(s.scb, fi, {&v});
            EXPECT_EQ(got.status, E_DB_OK) << "instance " << id << " " << got.where << std::hex << got.err_id;
        }
    }
}

}  // namespace

namespace {

// A stored value of `type` built field by field from random numbers, in the
// form the parser writes (time of day in GMT, fraction cut to `prec`).
fiharness::Value random_value(std::mt19937& rng, i2 type, i2 prec, i4 first_year, i4 last_year) {
    // Both ends are included, so the ranges below are written with the largest value allowed.
    auto pick = [&](i4 lo, i4 hi) { return std::uniform_int_distribution<i4>(lo, hi)(rng); };
    fiharness::Value v(type, dttest::stored_length(type));
    v.desc.db_prec = prec;
    char* p = v.data();
    // unit becomes 10 to the power 9 - prec, and dividing and multiplying by it clears the digits
    // beyond the precision. With prec 3 it is 1000000, and 123456789 becomes 123000000. With prec
    // 0 it reaches 1000000000, which still fits an i4.
    i4 unit = 1;
    for (i4 i = prec; i < 9; ++i) unit *= 10;
    const i4 ns = prec > 0 ? pick(0, 999999999) / unit * unit : 0;
    const i2 year = static_cast<i2>(pick(first_year, last_year));
    const i4 month = pick(1, 12);
    // The month size depends on the year, so year and month are drawn first. That lets 29 February
    // occur in leap years only.
    const i4 day = pick(1, adu_2monthsize(month, year));
    const i4 seconds = pick(0, 86399);
    // Only the two types with a zone of their own get an offset. The range runs from -12:59 to
    // +14:00, the limits the converter accepts.
    const i4 zone = type == DB_TMW_TYPE || type == DB_TSW_TYPE ? pick(-779, 840) : 0;
    // The offset is stored with a base added and with the high byte first, whereas the other
    // multi-byte fields are copied in the machine's own byte order.
    const u_i2 zf = static_cast<u_i2>(ADU_TZ_BASE + zone);
    const char zone_bytes[2] = {static_cast<char>(zf >> 8), static_cast<char>(zf & 0xFF)};
    switch (type) {
        case DB_DTE_TYPE: {
            const bool timed = pick(0, 1) == 1;
            const i4 ms = timed ? seconds * 1000 : 0;
            const u_i2 low = static_cast<u_i2>(day);
            const i2 m = static_cast<i2>(month);
            // The status bytes are the ones the parser gives such values in the table above: st=3d
            // for a date with a time and st=1d for a date alone, whose milliseconds must then be
            // 0.
            p[0] = static_cast<char>(timed ? 0x3D : 0x1D);
            p[1] = 0;
            std::memcpy(p + 2, &year, 2);
            std::memcpy(p + 4, &m, 2);
            std::memcpy(p + 6, &low, 2);
            std::memcpy(p + 8, &ms, 4);
            break;
        }
        case DB_ADTE_TYPE:
            std::memcpy(p, &year, 2);
            p[2] = static_cast<char>(month);
            p[3] = static_cast<char>(day);
            break;
        case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE:
            std::memcpy(p, &seconds, 4);
            std::memcpy(p + 4, &ns, 4);
            std::memcpy(p + 8, zone_bytes, 2);
            break;
        case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE:
            std::memcpy(p, &year, 2);
            p[2] = static_cast<char>(month);
            p[3] = static_cast<char>(day);
            std::memcpy(p + 4, &seconds, 4);
            std::memcpy(p + 8, &ns, 4);
            std::memcpy(p + 12, zone_bytes, 2);
            break;
        case DB_INYM_TYPE: {
            const i2 y = static_cast<i2>(pick(-9999, 9999));
            // The months take the sign of the year, as the parser stores them. Only when the year
            // is 0 can the months choose their own sign, and then -11 to 11 is allowed.
            const i4 mo = y == 0 ? pick(-11, 11) : y > 0 ? pick(0, 11) : -pick(0, 11);
            std::memcpy(p, &y, 2);
            p[2] = static_cast<char>(mo);
            break;
        }
        // Any type not named above ends up here, so a new type in the round trip needs its own
        // case or it would be filled in with this layout.
        default: {  // interval day to second: one sign for all three fields
            const i4 sign = pick(0, 1) == 1 ? -1 : 1;
            const i4 d = sign * pick(0, 3652047), s = sign * seconds, n = sign * ns;
            std::memcpy(p, &d, 4);
            std::memcpy(p + 4, &s, 4);
            std::memcpy(p + 8, &n, 4);
            break;
        }
    }
    return v;
}

// Values written by the formatter under each date format that has an
// output form, and parsed back, are the values they were.
TEST(AduDateParse, FormatterRoundTrip) {
    dttest::Session s;
    // The fixed seed makes a failing value come back on the next run with the same standard
    // library.
    std::mt19937 rng(20261214);
    struct Kind {
        i2 type;
        i2 prec;
    };
    // Each pair gives a type and the fraction digits its values carry. The precisions vary between
    // 0 and 9, so that fractions cut at different places are written and read back.
    const Kind kinds[] = {{DB_DTE_TYPE, 0},  {DB_ADTE_TYPE, 0}, {DB_TMWO_TYPE, 0}, {DB_TMWO_TYPE, 6},
                          {DB_TMW_TYPE, 3},  {DB_TME_TYPE, 0},  {DB_TSWO_TYPE, 9}, {DB_TSW_TYPE, 0},
                          {DB_TSTMP_TYPE, 2}, {DB_INYM_TYPE, 0}, {DB_INDS_TYPE, 0}, {DB_INDS_TYPE, 4}};
    // Under format 0 all twelve pairs run with 200 values each, and the other nine formats run the
    // one varneldate pair: 2400 + 1800 = 4200 values in all.
    for (u_i4 format = 0; format <= 9; ++format) {
        s.scb.scb_date_format = format;
        // Formats that write two-digit years read them back in this century.
        const bool two_digit = format == 1 || format == 3;
        for (const Kind& k : kinds) {
            if (format != 0 && k.type != DB_DTE_TYPE) continue;  // only varneldate follows the format
            for (int i = 0; i < 200; ++i) {
                fiharness::Value v = random_value(rng, k.type, k.prec, two_digit ? 2000 : 1, two_digit ? 2099 : 9999);
                fiharness::Value text(DB_VCH_TYPE, 62);
                // Stops at the first value the formatter refuses, because there would be no text
                // to parse back.
                ASSERT_EQ(adu_6datetostr(&s.scb, &v.desc, &text.desc), E_DB_OK)
                    << dttest::show(k.type, v.data()) << std::hex << " " << s.scb.scb_error.err_id;
                const std::string written = fiharness::bytes_of(text);
                // The precision has to be the one the value was built with, since a smaller one
                // would cut the fraction and the comparison would fail.
                const dttest::Parsed back = dttest::parse(s.scb, written, k.type, k.prec);
                // Both sides are compared in their printed form, so a failure shows which field
                // differs, together with the text that was written.
                EXPECT_EQ(back.value, dttest::show(k.type, v.data()))
                    << "'" << written << "' under format " << format << std::hex << " " << back.err;
            }
        }
    }
}

}  // namespace
