// Columns of a retrieve read row after row into host variables: the
// conversion kept with each column of the row descriptor holds for the host
// variable it was chosen for, and a new descriptor in the same layout
// starts afresh. Driven with exact server bytes through the stand-in of the
// communication facility.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cv.h"
#include "embed/runtime/lq_fuzz.h"

using cgcfake::Body;

namespace {

// Errors are checked in the session, not printed.
i4 quiet(i4*) { return 0; }

class FetchPlan : public ::testing::Test {
protected:
    void SetUp() override {
        QZLQthThread();
        QZglbcb->error_handler = quiet;
    }
};

// GCA_TD_DATA of one unnamed column, its rows compressed or not.
std::string descriptor(i2 type, i4 length, i2 prec, bool compressed = false) {
    Body b;
    b.i4v(length).i4v(compressed ? GCA_RESULT_COMP : 0).i4v(1).i4v(1);
    b.i4v(0).i4v(length).i2v(type).i2v(prec).i4v(0);
    return b.b;
}

std::string packed(const char* text, int p, int s) {
    std::string b(static_cast<size_t>(CV_PK_BYTES(p)), '\0');
    EXPECT_EQ(CVapk(text, '.', p, s, b.data()), OK) << text;
    return b;
}

template <typename T>
std::string bytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// One row's value and the host variable it is read into.
struct Fetch {
    std::string value;   // the column's bytes in the row
    i2 host_type;
    u_i2 host_len;
    std::string want;    // the host variable's bytes afterwards
    i4 error;            // the session's local error afterwards (0: none)
    bool pad = false;    // C strings padded (the session's switch)
};

struct Query {
    i2 type;
    i4 length;
    i2 prec;
    std::vector<Fetch> rows;
    bool compressed = false;   // varying values sent at their own length
};

// Runs the queries one after another on one session, so that each new
// descriptor is built in the layout the one before used.
void run(lqfuzz::Session& s, const std::vector<Query>& queries) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    CGC_ASSOC_BLOCK* cgc = s.block.cgc;
    for (size_t q = 0; q < queries.size(); ++q) {
        SCOPED_TRACE("query " + std::to_string(q));
        const Query& query = queries[q];
        std::string tuples;
        for (const Fetch& f : query.rows) tuples += f.value;
        QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
        const std::string td = descriptor(query.type, query.length, query.prec, query.compressed);
        cgcfake::queue(s.scope.f, GCA_TDESCR, td, 1000);
        cgcfake::queue(s.scope.f, GCA_TUPLES, tuples, 1000);
        cgcfake::queue(s.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
        ASSERT_EQ(QZcgc_read_results(cgc, true, GCA_TDESCR), 0);
        ASSERT_EQ(QZrdDescribe(GCA_TDESCR, &s.ses->ses_rowdesc), 0);
        auto* column = reinterpret_cast<LQ_ROW_COLUMN*>(s.ses->ses_rowdesc.rd_cols + sizeof(LQ_ROW_HEADER));
        for (size_t r = 0; r < query.rows.size(); ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            const Fetch& f = query.rows[r];
            s.ses->ses_err1 = s.ses->ses_err2 = 0;
            s.ses->ses_qflags &= ~(QF_ERROR | QF_WARNING);
            s.ses->ses_adh.pad_cstrings = f.pad;
            ASSERT_GT(QZcgc_more_data(cgc, GCA_TUPLES), 0);
            std::string host(f.want.size(), '\x5a');
            ADH_HOST_VALUE hv{f.host_type, f.host_len, host.data(), nullptr};
            QZgetdata(thr, column, &hv, 1, query.compressed ? CGC_GET_COLUMN : 0);
            EXPECT_EQ(host, f.want);
            EXPECT_EQ(s.ses->ses_err1, f.error);
        }
        while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
        }
    }
}

TEST_F(FetchPlan, EachDescriptorChoosesAgain) {
    lqfuzz::Session s;
    // An integer column into doubles, then a decimal column of the same
    // width into doubles in the layout it leaves: the decimal's bytes are
    // no integer.
    run(s, {{DB_INT_TYPE, 8, 0,
             {{bytes<i8>(1), DB_FLT_TYPE, 8, bytes<f8>(1), 0},
              {bytes<i8>(-7), DB_FLT_TYPE, 8, bytes<f8>(-7), 0}}},
            {DB_DEC_TYPE, 8, 15 * 256 + 2,
             {{packed("1.25", 15, 2), DB_FLT_TYPE, 8, bytes<f8>(1.25), 0},
              {packed("-19181.10", 15, 2), DB_FLT_TYPE, 8, bytes<f8>(-19181.1), 0}}},
            {DB_INT_TYPE, 8, 0, {{bytes<i8>(3), DB_FLT_TYPE, 8, bytes<f8>(3), 0}}}});
}

TEST_F(FetchPlan, AnotherHostVariableGetsItsOwnConversion) {
    lqfuzz::Session s;
    run(s, {{DB_INT_TYPE, 4, 0,
             {{bytes<i4>(5), DB_INT_TYPE, 8, bytes<i8>(5), 0},
              {bytes<i4>(6), DB_FLT_TYPE, 8, bytes<f8>(6), 0},
              {bytes<i4>(7), DB_INT_TYPE, 2, bytes<i2>(7), 0},
              {bytes<i4>(8), DB_INT_TYPE, 8, bytes<i8>(8), 0}}},
            {DB_DEC_TYPE, 8, 15 * 256 + 2,
             {{packed("2.50", 15, 2), DB_FLT_TYPE, 8, bytes<f8>(2.5), 0},
              {packed("12.99", 15, 2), DB_INT_TYPE, 4, bytes<i4>(12), 0},
              {packed("0.10", 15, 2), DB_FLT_TYPE, 8, bytes<f8>(0.1), 0}}}});
}

TEST_F(FetchPlan, OverflowInAPlannedColumnIsReportedForThatRow) {
    lqfuzz::Session s;
    const std::string untouched(1, '\x5a');
    run(s, {{DB_INT_TYPE, 8, 0,
             {{bytes<i8>(5), DB_INT_TYPE, 1, bytes<i1>(5), 0},
              {bytes<i8>(300), DB_INT_TYPE, 1, untouched, static_cast<i4>(E_LQ000B_CVT_OVERFLOW_COLUMN)},
              {bytes<i8>(-128), DB_INT_TYPE, 1, bytes<i1>(-128), 0}}}});
}

// Values that go straight into their host variable keep doing so row
// after row, ended by the padding switch as it stands at each row; another
// variable of the column takes its own road, and the first one its again.
TEST_F(FetchPlan, ValuesReadStraightIntoTheirVariableFollowThePaddingSwitch) {
    lqfuzz::Session s;
    const std::string z(1, '\x5a');
    run(s, {{DB_CHA_TYPE, 4, 0,
             {{"ab  ", DB_CHR_TYPE, 6, std::string("ab  \0", 5) + z, 0},
              {"cd  ", DB_CHR_TYPE, 6, std::string("cd    \0", 7), 0, true},
              {"efgh", DB_CHR_TYPE, 6, std::string("efgh\0", 5) + z, 0},
              {"ijkl", DB_CHA_TYPE, 4, "ijkl", 0},
              {"mn  ", DB_CHR_TYPE, 6, std::string("mn    \0", 7), 0, true},
              {"op  ", DB_CHR_TYPE, 0, std::string("op  \0", 5), 0, true},
              {"qr  ", DB_CHR_TYPE, 6, std::string("qr  \0", 5) + z, 0}}},
            {DB_FLT_TYPE, 8, 0,
             {{bytes<f8>(1.5), DB_FLT_TYPE, 8, bytes<f8>(1.5), 0},
              {bytes<f8>(-0.0), DB_FLT_TYPE, 8, bytes<f8>(-0.0), 0},
              {bytes<f8>(2), DB_INT_TYPE, 8, bytes<i8>(2), 0},
              {bytes<f8>(7.25), DB_FLT_TYPE, 8, bytes<f8>(7.25), 0}}}});
}

// A compressed varchar: its count, its text, and the null byte of a
// nullable column.
std::string counted(const std::string& text, bool nullable, bool null = false) {
    const u_i2 n = static_cast<u_i2>(text.size());
    std::string b(reinterpret_cast<const char*>(&n), 2);
    b += text;
    if (nullable) b.push_back(null ? '\1' : '\0');
    return b;
}

TEST_F(FetchPlan, CompressedValuesConvertAsTheyDidBeforeTheyWerePlanned) {
    lqfuzz::Session s;
    const std::string z(12, '\x5a');
    auto cstr = [&](const std::string& t) { return t + '\0' + z.substr(0, 10 - t.size()); };
    auto vch = [&](const std::string& t) { return counted(t, false) + z.substr(0, 9 - t.size()); };
    // The first row chooses the conversion; a count beyond the column's
    // width is a short read whether or not one was chosen, and the rows
    // after it are read from where it ends.
    Query nullable{-DB_VCH_TYPE, 13, 0,
                   {{counted("abc", true), DB_CHR_TYPE, 10, cstr("abc"), 0},
                    {counted("", true), DB_CHR_TYPE, 10, cstr(""), 0},
                    {counted("", true, true), DB_CHR_TYPE, 10, z.substr(0, 11),
                     static_cast<i4>(E_LQ000E_NULL_NO_INDICATOR)},
                    {counted("0123456789A", true), DB_CHR_TYPE, 10, z.substr(0, 11),
                     static_cast<i4>(E_LQ0040_SHORT_READ)},
                    {counted("0123456789", true), DB_CHR_TYPE, 10, cstr("0123456789"), 0},
                    {counted("z", true), DB_CHR_TYPE, 10, cstr("z"), 0}}};
    nullable.compressed = true;
    // A varchar variable one byte shorter than the column is no direct read.
    Query plain{DB_VCH_TYPE, 12, 0,
                {{counted("ab", false), DB_VCH_TYPE, 11, vch("ab"), 0},
                 {counted("012345678", false), DB_VCH_TYPE, 11, vch("012345678"), 0},
                 {counted("0123456789A", false), DB_VCH_TYPE, 11, z.substr(0, 11),
                  static_cast<i4>(E_LQ0040_SHORT_READ)},
                 {counted("", false), DB_VCH_TYPE, 11, vch(""), 0}}};
    plain.compressed = true;
    run(s, {nullable, plain});
}

// A column's values read one row after another into one host variable,
// and what each read left: the variable's bytes, its indicator, the error,
// the statement's flags and the datatype error of the session's block.
struct Routed {
    const char* what;
    i2 type;
    i4 length;
    i2 prec;
    bool compressed;
    i2 host_type;
    u_i2 host_len;
    bool pad;
    u_i1 route;   // the route the first value leaves
    std::vector<std::string> values;
};

struct Stored {
    std::string host;
    i2 ind;
    i4 err;
    i4 qflags;
    i4 err_id;
    bool operator==(const Stored&) const = default;
};

// `general`: the column's choice is forgotten before each value, so that
// each takes the general road on its own.
std::vector<Stored> read_routed(lqfuzz::Session& s, const Routed& c, bool general, u_i1* route) {
    CGC_ASSOC_BLOCK* cgc = s.block.cgc;
    std::string tuples;
    for (const std::string& v : c.values) tuples += v;
    QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
    cgcfake::queue(s.scope.f, GCA_TDESCR, descriptor(c.type, c.length, c.prec, c.compressed), 1000);
    cgcfake::queue(s.scope.f, GCA_TUPLES, tuples, 1000);
    cgcfake::queue(s.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
    std::vector<Stored> out;
    if (QZcgc_read_results(cgc, true, GCA_TDESCR) != 0 || QZrdDescribe(GCA_TDESCR, &s.ses->ses_rowdesc) != 0) {
        ADD_FAILURE() << "no descriptor";
        return out;
    }
    auto* column = reinterpret_cast<LQ_ROW_COLUMN*>(s.ses->ses_rowdesc.rd_cols + sizeof(LQ_ROW_HEADER));
    for (size_t r = 0; r < c.values.size(); ++r) {
        s.ses->ses_err1 = s.ses->ses_err2 = 0;
        s.ses->ses_qflags &= ~(QF_ERROR | QF_WARNING);
        s.ses->ses_adh.pad_cstrings = c.pad;
        s.ses->ses_adfcb->scb_error.err_id = 0x5a5a;
        if (general) {
            column->rc_plan = ADH_PLAN_NONE;
            column->rc_route = LQ_ROUTE_NONE;
            column->rc_host_type = 0;
            column->rc_host_len = 0;
        }
        if (QZcgc_more_data(cgc, GCA_TUPLES) <= 0) {
            ADD_FAILURE() << "no row " << r;
            break;
        }
        Stored st{std::string(c.host_len + 9u, '\x5a'), 0x5a5a, 0, 0, 0};
        ADH_HOST_VALUE hv{c.host_type, c.host_len, st.host.data(), &st.ind};
        QZgetdata(QZLQthThread(), column, &hv, 1, c.compressed ? CGC_GET_COLUMN : 0);
        st.err = s.ses->ses_err1;
        st.qflags = s.ses->ses_qflags & (QF_ERROR | QF_WARNING);
        st.err_id = s.ses->ses_adfcb->scb_error.err_id;
        out.push_back(st);
        if (r == 0) *route = column->rc_route;
    }
    while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
    }
    return out;
}

// Every route stores each value exactly as the general road stores it on
// its own, and leaves to that road what it does not take: NULLs, values
// that do not fit, counts beyond their width, bytes that are no decimal.
TEST_F(FetchPlan, RoutedValuesMatchTheGeneralRoad) {
    const std::string bad_dec = std::string(7, '\x12') + "\xfc";   // a nibble that is no digit
    auto nul = [](std::string v, bool null = false) { return v + (null ? '\1' : '\0'); };
    const Routed cases[] = {
        {"int4 into int8", DB_INT_TYPE, 4, 0, false, DB_INT_TYPE, 8, false, LQ_ROUTE_INT_INT8,
         {bytes<i4>(5), bytes<i4>(-7), bytes<i4>(2147483647), bytes<i4>(-2147483647 - 1)}},
        {"int1 into int8", DB_INT_TYPE, 1, 0, false, DB_INT_TYPE, 8, false, LQ_ROUTE_INT_INT8,
         {bytes<i1>(-3), bytes<i1>(127), bytes<i1>(-128)}},
        {"int2 into float8", DB_INT_TYPE, 2, 0, false, DB_FLT_TYPE, 8, false, LQ_ROUTE_NUM_FLT8,
         {bytes<i2>(-300), bytes<i2>(32767)}},
        {"int8 into float8", DB_INT_TYPE, 8, 0, false, DB_FLT_TYPE, 8, false, LQ_ROUTE_NUM_FLT8,
         {bytes<i8>(9007199254740993LL), bytes<i8>(-1)}},
        {"nullable int4 into int8", -DB_INT_TYPE, 5, 0, false, DB_INT_TYPE, 8, false, LQ_ROUTE_INT_INT8,
         {nul(bytes<i4>(9)), nul(bytes<i4>(0), true), nul(bytes<i4>(-9))}},
        {"float4 into float8", DB_FLT_TYPE, 4, 0, false, DB_FLT_TYPE, 8, false, LQ_ROUTE_NUM_FLT8,
         {bytes<f4>(1.1f), bytes<f4>(-0.0f), bytes<f4>(3e38f)}},
        {"nullable float8 into float8", -DB_FLT_TYPE, 9, 0, false, DB_FLT_TYPE, 8, false, LQ_ROUTE_NUM_FLT8,
         {nul(bytes<f8>(0.1)), nul(bytes<f8>(7), true), nul(bytes<f8>(-2.5e300))}},
        {"float8 into int8", DB_FLT_TYPE, 8, 0, false, DB_INT_TYPE, 8, false, LQ_ROUTE_NONE,
         {bytes<f8>(2.75), bytes<f8>(-3), bytes<f8>(1e30)}},
        {"decimal into float8", DB_DEC_TYPE, 8, 15 * 256 + 2, false, DB_FLT_TYPE, 8, false, LQ_ROUTE_DEC_FLT8,
         {packed("1.25", 15, 2), packed("-19181.10", 15, 2), bad_dec, packed("9999999999999.99", 15, 2)}},
        {"nullable decimal into float8", -DB_DEC_TYPE, 4, 5 * 256 + 0, false, DB_FLT_TYPE, 8, false,
         LQ_ROUTE_DEC_FLT8, {nul(packed("12345", 5, 0)), nul(packed("0", 5, 0), true), nul(packed("-1", 5, 0))}},
        {"char into its own C string", DB_CHA_TYPE, 6, 0, false, DB_CHR_TYPE, 6, false, LQ_ROUTE_COPY_CSTR,
         {"ab    ", "abcdef", "      "}},
        {"char into a longer padded C string", DB_CHA_TYPE, 4, 0, false, DB_CHR_TYPE, 7, true, LQ_ROUTE_COPY_CSTR,
         {"ab  ", "wxyz"}},
        {"char into a C string of length 0", DB_CHA_TYPE, 4, 0, false, DB_CHR_TYPE, 0, true, LQ_ROUTE_COPY_CSTR,
         {"cd  ", "efgh"}},
        {"char into a shorter C string", DB_CHA_TYPE, 6, 0, false, DB_CHR_TYPE, 4, false, LQ_ROUTE_NONE,
         {"ab    ", "abcd  ", "abcdef", "a     "}},
        {"char into char", DB_CHA_TYPE, 3, 0, false, DB_CHA_TYPE, 3, false, LQ_ROUTE_COPY, {"xyz", "a  "}},
        {"nullable char into a C string", -DB_CHA_TYPE, 7, 0, false, DB_CHR_TYPE, 6, false, LQ_ROUTE_TEXT_CSTR,
         {nul("ab    "), nul("      ", true), nul("abcdef")}},
        {"nullable c into a longer padded C string", -DB_CHR_TYPE, 4, 0, false, DB_CHR_TYPE, 6, true,
         LQ_ROUTE_TEXT_CSTR, {nul("ab "), nul("xyz"), nul("   ", true), nul("a  ")}},
        {"nullable char into a C string of length 0", -DB_CHA_TYPE, 5, 0, false, DB_CHR_TYPE, 0, true,
         LQ_ROUTE_TEXT_CSTR, {nul("a b "), nul("wxyz")}},
        {"nullable char into a shorter C string", -DB_CHA_TYPE, 5, 0, false, DB_CHR_TYPE, 3, false, LQ_ROUTE_NONE,
         {nul("ab  "), nul("abcd")}},
        {"byte into a C string", DB_BYTE_TYPE, 3, 0, false, DB_CHR_TYPE, 5, true, LQ_ROUTE_TEXT_CSTR,
         {"abc", "x y"}},
        {"varchar into a C string", DB_VCH_TYPE, 12, 0, true, DB_CHR_TYPE, 10, false, LQ_ROUTE_VTEXT_CSTR,
         {counted("abc", false), counted("", false), counted("0123456789", false), counted("0123456789A", false),
          counted("z", false)}},
        {"varchar into a padded C string", DB_VCH_TYPE, 12, 0, true, DB_CHR_TYPE, 10, true, LQ_ROUTE_VTEXT_CSTR,
         {counted("abc", false), counted("0123456789", false), counted("", false)}},
        {"nullable varchar into a C string", -DB_VCH_TYPE, 13, 0, true, DB_CHR_TYPE, 10, false,
         LQ_ROUTE_VTEXT_CSTR,
         {counted("abc", true), counted("", true, true), counted("0123456789AB", true), counted("q", true)}},
        {"uncompressed varchar into a C string", DB_VCH_TYPE, 6, 0, false, DB_CHR_TYPE, 8, false,
         LQ_ROUTE_VTEXT_CSTR,
         {counted("ab", false) + "??", counted("abcd", false), std::string("\x05\0abcd", 6),
          counted("", false) + "zzzz"}},
        {"text into a C string", DB_TXT_TYPE, 8, 0, true, DB_CHR_TYPE, 6, false, LQ_ROUTE_VTEXT_CSTR,
         {counted("one", false), counted("sixsix", false)}},
        {"uncompressed varchar into varchar", DB_VCH_TYPE, 6, 0, false, DB_VCH_TYPE, 6, false,
         LQ_ROUTE_COPY_COUNTED, {counted("ab", false) + "??", std::string("\x05\0abcd", 6), counted("wxyz", false)}},
    };
    for (const Routed& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Stored> routed, general;
        u_i1 route = 0xff, unused = 0;
        {
            lqfuzz::Session s;
            routed = read_routed(s, c, false, &route);
        }
        {
            lqfuzz::Session s;
            general = read_routed(s, c, true, &unused);
        }
        EXPECT_EQ(route, c.route);
        ASSERT_EQ(routed.size(), c.values.size());
        ASSERT_EQ(general.size(), c.values.size());
        for (size_t r = 0; r < c.values.size(); ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            EXPECT_EQ(routed[r].host, general[r].host);
            EXPECT_EQ(routed[r].ind, general[r].ind);
            EXPECT_EQ(routed[r].err, general[r].err);
            EXPECT_EQ(routed[r].qflags, general[r].qflags);
            EXPECT_EQ(routed[r].err_id, general[r].err_id);
        }
    }
}

}  // namespace
