// The error reporter and the arithmetic-exception mapping: kinds, user
// numbers, SQLSTATEs and texts from the message files; exceptions by math
// mode; counted warnings reported one after the other.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"

namespace {

// The facility is started once per test process, by the first Session, and its block is static so
// that it stays allocated for later tests. This is a void function because ASSERT_EQ returns from
// the function it stands in and cannot be used in a constructor. After a failed start the block is
// no longer empty, so later sessions do not try again.
void start_once() {
    static std::vector<char> block;
    if (block.empty()) {
        block.resize(static_cast<size_t>(adg_srv_size()));
        ASSERT_EQ(adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(block.data()), adg_srv_size(), nullptr, 0),
                  E_DB_OK);
    }
}

// A zeroed session block whose error buffer is the object's own `text`. Because the block points
// into the same object, a Session must not be copied: the copy would write its messages into the
// original.
struct Session {
    ADF_SESSION_BLOCK scb{};
    char text[1500]{};
    explicit Session(u_i2 mode = ADX_ERR_MATHEX) {
        // Must run before Adf_globs is read, since start-up comes first.
        start_once();
        scb.scb_server = Adf_globs;
        scb.scb_message_language = 1;
        scb.scb_math_mode = mode;
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
    }
    // Cut by the recorded length, not by a NUL, so it also shows whether the reporter set that
    // length correctly.
    std::string message() const { return std::string(text, static_cast<size_t>(scb.scb_error.err_text_length)); }
    std::string sqlstate() const { return std::string(scb.scb_error.err_sqlstate, 5); }
};

// Everything but the exception number is zero, so the number alone tells the cases apart.
EX_SIGNAL_INFO raised(u_i4 exception) {
    EX_SIGNAL_INFO info{};
    info.exarg_num = exception;
    return info;
}

}  // namespace

TEST(AduError, InternalErrorWithText) {
    Session s;
    EXPECT_EQ(aduErrorFcn(&s.scb, E_AD2004_BAD_DTID, "test", 7, 0), E_DB_ERROR);
    const ADF_ERROR_INFO& e = s.scb.scb_error;
    EXPECT_EQ(e.err_kind, ADF_ERR_INTERNAL);
    EXPECT_EQ(e.err_id, E_AD2004_BAD_DTID);
    EXPECT_EQ(e.err_lookup_id, E_AD2004_BAD_DTID);
    EXPECT_STREQ(e.err_file, "test");
    EXPECT_EQ(e.err_line, 7);
    // The reporter itself writes only 5000B, so 5000A must have come from the message lookup.
    EXPECT_EQ(s.sqlstate(), "5000A");
    EXPECT_NE(s.message().find("E_AD2004_BAD_DTID"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("datatype id is not valid"), std::string::npos) << s.message();
}

TEST(AduError, UserErrorTakesTheUserNumbersText) {
    Session s;
    EXPECT_EQ(aduErrorFcn(&s.scb, E_AD1121_INTOVF_ERROR, "test", 1, 0), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_kind, ADF_ERR_USER);
    EXPECT_EQ(s.scb.scb_error.err_user_number, 4200);
    EXPECT_EQ(s.scb.scb_error.err_lookup_id, 4200);
    // err_id keeps the status although the text and the lookup id have moved to the user number.
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD1121_INTOVF_ERROR);
    EXPECT_EQ(s.sqlstate(), "22003");
    EXPECT_NE(s.message().find("Integer overflow"), std::string::npos) << s.message();
}

// Every status the facility's header defines, and every status the
// reporter treats as a user error, reaches the reporter's caller
// with its text: a missing text would turn it into 0x21020 of class 5 (an
// error where a warning was meant). Each gets three parameters that serve
// both %c and %d.
TEST(AduError, EveryStatusFindsItsText) {
    // "inline constexpr i4 <name> = <value>;" lines of the header.
    const std::string header = QZ_SOURCE_DIR "/common/hdr/aderr.h";
    // The header is read from the source tree at run time, so a status added there is tested
    // without a change here. This depends on each definition keeping the one-line form.
    std::ifstream in(header);
    ASSERT_TRUE(in) << header;
    std::vector<std::pair<std::string, i4>> statuses, users;
    const std::string lead = "inline constexpr i4 ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(lead, 0) != 0) continue;
        const size_t eq = line.find(" = ");
        ASSERT_NE(eq, std::string::npos) << line;
        const std::string name = line.substr(lead.size(), eq - lead.size());
        // Base 0 lets the conversion take hexadecimal and decimal values alike, and it stops at
        // the semicolon.
        const i4 value = static_cast<i4>(std::stol(line.substr(eq + 3), nullptr, 0));
        (name.rfind("US_", 0) == 0 ? users : statuses).emplace_back(name, value);
    }
    // If the header's layout changed, no line would match and the loops below would pass with
    // nothing to check; these minimums make that fail.
    ASSERT_GT(statuses.size(), 50u);
    ASSERT_GT(users.size(), 5u);

    Session s;
    // A reference into the session, so it shows the result of the latest report.
    const ADF_ERROR_INFO& e = s.scb.scb_error;
    // Read as text "7", or as the 4-byte integer its first bytes make.
    static const char seven[8] = "7";
    // Size -1 marks NUL-terminated text. The report lambda below passes size 0 instead, which
    // aduErrorFcn turns into -1, so both ways give the lookup the same parameters.
    ER_MSG_PARAM params[3] = {{-1, const_cast<char*>(seven)}, {-1, const_cast<char*>(seven)},
                              {-1, const_cast<char*>(seven)}};
    // Asks the message files directly, past the reporter's tables, so a missing text is told apart
    // from a missing table entry. The size passed is one less than the buffer, to leave room for
    // the NUL.
    const auto has_text = [&params](i4 n) {
        char buf[400];
        i4 len = 0;
        CL_SYSCALL_ERROR err;
        return ERslookup(n, nullptr, 0, nullptr, buf, sizeof buf - 1, 1, &len, &err, 3, params) == OK && len > 0;
    };
    // The reporter does not clear err_user_number for internal errors, so it is zeroed here;
    // otherwise a number left from the previous report would make the next status look like a user
    // error. A count of 6 is three pairs, the most that the reporter accepts.
    const auto report = [&s](i4 n) {
        s.scb.scb_error.err_user_number = 0;
        return aduErrorFcn(&s.scb, n, "test", 1, 6, 0, seven, 0, seven, 0, seven);
    };
    // Start-up's statuses, reported without a session, are unknown to the
    // reporter; their texts are looked up directly.
    for (const auto& [name, n] : statuses) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(has_text(n));
        report(n);
        // Statuses missing from the reporter's tables come back as E_AD1025_UNKNOWN_ERROR and are
        // passed over, but that status itself must still be reported under its own id.
        if (e.err_id == E_AD1025_UNKNOWN_ERROR && n != E_AD1025_UNKNOWN_ERROR) continue;
        EXPECT_EQ(e.err_id, n) << std::hex << "reported as 0x" << e.err_id << ": " << s.message();
    }
    for (const auto& [name, n] : users) EXPECT_TRUE(has_text(n)) << name;
    // The user number is set only by a user error's report (cleared before
    // each): it tells which statuses are user errors, whether their text
    // (under a number of their own or the status itself) was found or not.
    i4 user_errors = 0, own = 0;
    // The span covers every entry of the reporter's tables, and also numbers that no header
    // constant names. Unlisted numbers end as an internal error, leave the user number at 0 and
    // are skipped.
    for (i4 n = 0x20000; n <= 0x29FFF; ++n) {
        report(n);
        if (e.err_user_number == 0) continue;
        ++user_errors;
        // Adds one when the user number differs from the status, which is the case for the
        // user_own entries.
        own += e.err_user_number != n;
        EXPECT_EQ(e.err_id, n) << std::hex << "0x" << n << " (user number " << std::dec << e.err_user_number
                               << ") reported as " << std::hex << "0x" << e.err_id << ": " << s.message();
        EXPECT_GT(e.err_text_length, 0) << std::hex << "0x" << n;
    }
    // Lower limits, not exact counts: the tables hold 65 statuses with a number of their own and
    // 78 that use the status itself, 143 together. A few can be removed without touching the test,
    // but losing a whole table fails it.
    EXPECT_GE(own, 60);
    EXPECT_GE(user_errors, 130);
}

TEST(AduError, ClassesAndSignalsWithoutText) {
    struct Case {
        i4 number;
        DB_STATUS cls;
    } cases[] = {{0x20001, 0}, {0x22009, 5}, {0x2200A, 5}, {0x20115, 4}, {0x21014, 5}, {0x25505, 5}};
    // 0x20001 lies below 0x20100 and so is class 0, 0x20115 is a warning (4), and the rest are
    // errors (5); having no text does not change the class.
    for (const Case& c : cases) {
        Session s;
        // A marker value, so that 5000B can only have been written by the report under test.
        std::memcpy(s.scb.scb_error.err_sqlstate, "XXXXX", 5);
        EXPECT_EQ(aduErrorFcn(&s.scb, c.number, "test", 1, 0), c.cls) << std::hex << c.number;
        EXPECT_EQ(s.scb.scb_error.err_kind, ADF_ERR_INTERNAL);
        EXPECT_EQ(s.sqlstate(), "5000B");
        EXPECT_EQ(s.scb.scb_error.err_text_length, 0);
    }
    // These values sit on or just below the limits in adu_status_class, where a wrong comparison
    // would show.
    EXPECT_EQ(adu_status_class(0x20002), E_DB_INFO);
    EXPECT_EQ(adu_status_class(0x200FF), E_DB_OK);
    EXPECT_EQ(adu_status_class(0x20100), E_DB_WARN);
    EXPECT_EQ(adu_status_class(0x28FFF), E_DB_ERROR);
    EXPECT_EQ(adu_status_class(0x29000), E_DB_SEVERE);
}

// No session means no record to inspect; the returned class is the whole result.
TEST(AduError, NullBlockGivesTheClassOnly) {
    EXPECT_EQ(aduErrorFcn(nullptr, E_AD9999_INTERNAL_ERROR, "test", 1, 0), E_DB_SEVERE);
    EXPECT_EQ(aduErrorFcn(nullptr, E_AD2004_BAD_DTID, "test", 1, 0), E_DB_ERROR);
}

TEST(AduError, ZeroClearsTheIdAndPosition) {
    Session s;
    // An ordinary error first fills the fields, so that the zeros below are seen to come from the
    // reset and not from a new session.
    aduErrorFcn(&s.scb, E_AD2004_BAD_DTID, "test", 9, 0);
    EXPECT_EQ(aduErrorFcn(&s.scb, 0, "other", 3, 0), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0);
    EXPECT_EQ(s.scb.scb_error.err_line, 0);
    EXPECT_EQ(s.scb.scb_error.err_file, nullptr);
    EXPECT_EQ(s.scb.scb_error.err_lookup_id, 0);
    EXPECT_GT(s.scb.scb_error.err_text_length, 0) << "the text stays";
}

TEST(AduError, UnknownNumberIsReportedWithItsValue) {
    Session s;
    // By its own value 0x10A61 would be E_DB_OK, so E_DB_ERROR shows that the class comes from the
    // substitute error. The original number appears in the text as eight hexadecimal digits.
    EXPECT_EQ(aduErrorFcn(&s.scb, 0x10A61, "test", 1, 0), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD1025_UNKNOWN_ERROR);
    EXPECT_NE(s.message().find("00010A61"), std::string::npos) << s.message();
}

TEST(AduError, WrongParameterCountsKeepTheClass) {
    const i4 v = 5;
    // 8 is even but needs four slots where there are three; 3 is within the limit but leaves a
    // size without its pointer. The calls are written out separately because a variable argument
    // list cannot be built from `count`.
    for (i4 count : {8, 3}) {
        Session s;
        const DB_STATUS st = count == 8 ? aduErrorFcn(&s.scb, E_AD1001_BAD_DATE_FMT, "t", 1, 8, 4, &v, 4, &v, 4, &v, 4, &v)
                                        : aduErrorFcn(&s.scb, E_AD1001_BAD_DATE_FMT, "t", 1, 3, 4, &v, 4);
        EXPECT_EQ(st, E_DB_ERROR) << count;
        EXPECT_EQ(s.scb.scb_error.err_id, E_AD1021_BAD_ERROR_PARAMS) << count;
        EXPECT_EQ(s.scb.scb_error.err_lookup_id, E_AD1021_BAD_ERROR_PARAMS) << count;
    }
    Session w;
    // The loop above cannot show this, because its status and the substitute are both errors. Here
    // a warning stays E_DB_WARN although err_id is replaced.
    EXPECT_EQ(aduErrorFcn(&w.scb, E_AD0121_INTOVF_WARN, "t", 1, 3, 4, &v, 4), E_DB_WARN)
        << "the class of the reported number is kept";
}

TEST(AduError, ParametersReachTheText) {
    Session s;
    const u_i4 fmt = 12;
    // Size 4 with an address passes a binary integer, which the message formats as the digits 12.
    aduErrorFcn(&s.scb, E_AD1001_BAD_DATE_FMT, "t", 1, 2, 4, &fmt);
    EXPECT_NE(s.message().find("12"), std::string::npos) << s.message();
}

TEST(AduError, TextParameterOfLengthZeroIsNulTerminated) {
    Session s;
    const char* where = "strleft len length";
    aduErrorFcn(&s.scb, E_AD9998_INTERNAL_ERROR, "t", 1, 2, 0, where);
    EXPECT_NE(s.message().find("strleft len length"), std::string::npos) << s.message();
    Session none;
    // A null pointer keeps size 0, so it is not taken for NUL-terminated text. A failed lookup
    // would have lowered the result to E_DB_ERROR, so E_DB_SEVERE also shows that the text was
    // found.
    EXPECT_EQ(aduErrorFcn(&none.scb, E_AD9998_INTERNAL_ERROR, "t", 1, 2, 0, nullptr), E_DB_SEVERE);
}

TEST(AduError, NoBufferStillRecordsTheError) {
    Session s;
    // The buffer size stays at 1500: the null pointer alone must be enough to skip the lookup. The
    // SQLSTATE is then the general 5000B instead of the 22003 that this error gets with its text.
    s.scb.scb_error.err_buffer = nullptr;
    EXPECT_EQ(aduErrorFcn(&s.scb, E_AD1121_INTOVF_ERROR, "t", 1, 0), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_kind, ADF_ERR_USER);
    EXPECT_EQ(s.scb.scb_error.err_user_number, 4200);
    EXPECT_EQ(s.sqlstate(), "5000B");
    EXPECT_EQ(s.scb.scb_error.err_text_length, 0);
}

TEST(AduError, TextNeverOverrunsASmallBuffer) {
    Session s;
    // The array is 24 bytes but the session is told 16, so the last eight serve as guard bytes.
    // The reporter keeps one of the 16 for the NUL and offers the lookup 15.
    char small[24];
    std::memset(small, '#', sizeof small);
    s.scb.scb_error.err_buffer = small;
    s.scb.scb_error.err_buffer_size = 16;
    aduErrorFcn(&s.scb, E_AD2004_BAD_DTID, "t", 1, 0);
    // Holds whether the lookup cuts the text or refuses it as too long; the test does not depend
    // on which.
    EXPECT_LE(s.scb.scb_error.err_text_length, 16);
    for (size_t i = 16; i < sizeof small; ++i) EXPECT_EQ(small[i], '#') << i;
}

TEST(AduError, OmeErrorCopiesAtMostTheBuffer) {
    Session s;
    s.scb.scb_error.err_buffer_size = 5;
    EXPECT_EQ(adu_ome_error(&s.scb, 0x21000, "a longer text"), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_kind, ADF_ERR_USER);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x21000);
    EXPECT_EQ(s.scb.scb_error.err_text_length, 5);
    // Read straight from the buffer with an explicit length, because the copied text fills all
    // five bytes and has no NUL.
    EXPECT_EQ(std::string(s.text, 5), "a lon");
    EXPECT_EQ(adu_ome_error(nullptr, 0x21000, "x"), E_DB_ERROR);
}

TEST(AduError, ErrorNVHasItsOwnPosition) {
    Session s;
    const i4 v = 3;
    // No file or line is passed in; the position checked below is the constant one that
    // adu_errorNV supplies.
    EXPECT_EQ(adu_errorNV(&s.scb, E_AD1001_BAD_DATE_FMT, 2, 4, &v), E_DB_ERROR);
    EXPECT_STREQ(s.scb.scb_error.err_file, "aduerror");
    EXPECT_EQ(s.scb.scb_error.err_line, 1253);
}

TEST(AdxHandler, ExceptionsByMode) {
    // Exceptions 0x10A30 to 0x10A64 here follow the mode: ignored, counted as a warning, or
    // reported as their own error. 0x10A72, 0x10A76 and 0x11301 stay errors under the ignore or
    // warn modes tested, and ADX_IGN_ALL_MATHEX is what silences 0x10A74 and 0x11301. Mode 7 gives
    // the bad-mode error, and the unrecognised 0x10A10 gives a warning that is not counted.
    struct Case {
        u_i4 exception;
        u_i2 mode;
        DB_STATUS cls;
        i4 err_id;
        i4 counter;  // -1: none counted
    } cases[] = {
        {0x10A64, ADX_IGN_MATHEX, E_DB_OK, E_AD0001_EX_IGNORE, -1},
        {0x10A64, ADX_WRN_MATHEX, E_DB_WARN, E_AD0115_EX_WARNING, ADF_WARN_INTOVF},
        {0x10A64, ADX_ERR_MATHEX, E_DB_ERROR, E_AD1121_INTOVF_ERROR, -1},
        {0x10A63, ADX_ERR_MATHEX, E_DB_ERROR, E_AD1120_INTDIV_ERROR, -1},
        {0x10A60, ADX_WRN_MATHEX, E_DB_WARN, E_AD0115_EX_WARNING, ADF_WARN_FLTDIV},
        {0x10A61, ADX_ERR_MATHEX, E_DB_ERROR, E_AD1123_FLTOVF_ERROR, -1},
        {0x10A62, ADX_ERR_MATHEX, E_DB_ERROR, E_AD1124_FLTUND_ERROR, -1},
        {0x10A30, ADX_ERR_MATHEX, E_DB_ERROR, E_AD1125_MNYDIV_ERROR, -1},
        {0x10A40, ADX_WRN_MATHEX, E_DB_WARN, E_AD0115_EX_WARNING, ADF_WARN_DECDIV},
        {0x10A41, ADX_ERR_MATHEX, E_DB_ERROR, E_AD1127_DECOVF_ERROR, -1},
        {0x10A41, ADX_IGN_ALL_MATHEX, E_DB_OK, E_AD0001_EX_IGNORE, -1},
        {0x10A41, 7, E_DB_ERROR, E_AD6001_BAD_MATHEX_MODE, -1},
        {0x10A72, ADX_IGN_MATHEX, E_DB_ERROR, E_AD1122_FLTDIV_ERROR, -1},
        {0x10A76, ADX_WRN_MATHEX, E_DB_ERROR, E_AD1121_INTOVF_ERROR, -1},
        {0x10A74, ADX_IGN_ALL_MATHEX, E_DB_OK, E_AD0001_EX_IGNORE, -1},
        {0x11301, ADX_ERR_MATHEX, E_DB_ERROR, E_AD6000_BAD_MATH_ARG, -1},
        {0x11301, ADX_IGN_MATHEX, E_DB_ERROR, E_AD6000_BAD_MATH_ARG, -1},
        {0x11301, ADX_IGN_ALL_MATHEX, E_DB_OK, E_AD0001_EX_IGNORE, -1},
        {0x10A10, ADX_ERR_MATHEX, E_DB_WARN, E_AD0116_EX_UNKNOWN, -1},
    };
    for (const Case& c : cases) {
        // A new session for each case starts all warning counters at zero, so the counts below
        // belong to one exception.
        Session s(c.mode);
        EX_SIGNAL_INFO info = raised(c.exception);
        EXPECT_EQ(adx_handler(&s.scb, &info), c.cls) << std::hex << c.exception << " mode " << c.mode;
        EXPECT_EQ(s.scb.scb_error.err_id, c.err_id) << std::hex << c.exception << " mode " << c.mode;
        // Every counter is checked, not just the expected one, so a warning added to the wrong
        // counter fails as well.
        for (i4 k = 0; k < ADF_WARN_COUNTERS; ++k)
            EXPECT_EQ(s.scb.scb_warn_counts[k], k == c.counter ? 1 : 0) << std::hex << c.exception;
        EXPECT_EQ(s.scb.scb_warn_total, c.counter >= 0 ? 1 : 0);
    }
}

TEST(AdxHandler, DomainErrorIsUser4209) {
    Session s;
    EX_SIGNAL_INFO info = raised(0x11301);
    // The handler reports E_AD6000_BAD_MATH_ARG, and the reporter's user_own table maps status
    // 0x26000 to 4209.
    adx_handler(&s.scb, &info);
    EXPECT_EQ(s.scb.scb_error.err_user_number, 4209);
    EXPECT_EQ(s.scb.scb_error.err_kind, ADF_ERR_USER);
}

TEST(AdxHandler, CountedWarningsAreReportedOneByOne) {
    Session s(ADX_WRN_MATHEX);
    EX_SIGNAL_INFO intovf = raised(0x10A64);
    EX_SIGNAL_INFO fltovf = raised(0x10A61);
    // Two integer overflows and one floating-point overflow make two counters non-zero and a total
    // of 3.
    adx_handler(&s.scb, &intovf);
    adx_handler(&s.scb, &intovf);
    adx_handler(&s.scb, &fltovf);
    ASSERT_EQ(s.scb.scb_warn_total, 3);

    // Each call reports one non-zero counter, with its count in the text, and clears it, so a
    // caller must repeat the call until it gets E_DB_OK. Integer overflow comes before
    // floating-point overflow.
    EXPECT_EQ(adx_chkwarn(&s.scb), E_DB_WARN);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD0121_INTOVF_WARN);
    EXPECT_EQ(s.scb.scb_error.err_user_number, 4215);
    EXPECT_NE(s.message().find("2 times"), std::string::npos) << s.message();

    EXPECT_EQ(adx_chkwarn(&s.scb), E_DB_WARN);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD0123_FLTOVF_WARN);
    EXPECT_NE(s.message().find("1 times"), std::string::npos) << s.message();

    EXPECT_EQ(adx_chkwarn(&s.scb), E_DB_OK);
    // Since the total stays at 3, it cannot tell whether warnings are still waiting; only the
    // result of adx_chkwarn does.
    EXPECT_EQ(s.scb.scb_warn_total, 3) << "the total is not drained";
}

TEST(AdxHandler, WarningsOfTheStringAndDateCounters) {
    Session s;
    // The counters are filled by hand, because these warnings do not come from arithmetic
    // exceptions. The total is set to their sum, 4 + 2, as the handler would keep it.
    s.scb.scb_warn_counts[ADF_WARN_20102] = 4;
    s.scb.scb_warn_counts[ADF_WARN_DATETOT] = 2;
    s.scb.scb_warn_total = 6;
    // The string counter is reported before the date counter, and each call moves on to the next
    // one that is not zero.
    EXPECT_EQ(adx_chkwarn(&s.scb), E_DB_WARN);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD0102_NULL_IN_TEXT);
    EXPECT_EQ(adx_chkwarn(&s.scb), E_DB_WARN);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD0500_DATE_TOTAL);
    EXPECT_EQ(s.scb.scb_error.err_user_number, 4317);
    EXPECT_NE(s.message().find("2 times"), std::string::npos) << s.message();
}
