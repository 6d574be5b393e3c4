// The interpreter's state-carrying pseudo-operations: aggregates through
// their workspaces, average finishes, singletons, key building, key and
// sort comparison, IN lists, VLT placement and its space, redeem, and the
// count location. Each runs as a small raw image over the test's buffers.
#include <cmath>

#include "common/adf/ade/ade_test_support.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adulo.h"
#include "common/hdr/adunum.h"
#include "common/hdr/aduredeem.h"
#include "tools/testsupport/lo_store.h"

using namespace adetest;

namespace {

// Datatype codes as the operands carry them. A negated code marks the nullable form, whose length
// is one byte more for the null indicator at the end: a four-byte integer is opr(4, kInt, ...),
// its nullable form opr(5, -kInt, ...).
constexpr i2 kInt = 30, kFlt = 31, kDec = 10, kMoney = 5, kChar = 20, kVarchar = 21, kText = 37, kNchar = 26,
             kDate = 3;

// Fixture for tests that run a hand-built image. A test puts raw values into buf_, names them in
// operands as bases 8 to 13, runs a segment and reads back buf_, rb_ and the error in scb_. The
// buffers keep their contents from one run to the next, which lets an aggregate's workspace live
// across several segments.
class State : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(adftest::init_session(scb_), E_DB_OK); }
    // Runs segment `seg` of img over bases 8.. (buf_[0], buf_[1], ...).
    DB_STATUS run(RawImage& img, i4 seg = 2) {
        // bases_ has no initializer, and a VLT allocation writes into it during a run, so every
        // entry is cleared before the fixed ones are set. A base that a test forgot is then null
        // and not a leftover pointer.
        for (void*& b : bases_) b = nullptr;
        bases_[ADE_CXBASE] = img.buf.data();
        bases_[ADE_VLTBASE] = vlt_;
        for (size_t i = 0; i < 6; ++i) bases_[8 + i] = buf_[i];
        // The run block is made anew for this run, so nothing in rb_ carries over from an earlier
        // one. A test that has to resume a run must therefore call ade_execute_cx itself, as the
        // redeem test does.
        rb_ = run_block(img.buf.data(), seg, bases_);
        return ade_execute_cx(&scb_, &rb_);
    }
    // Runs a single instruction in an image of its own. The image is destroyed on return, so
    // bases_[ADE_CXBASE] then points at freed memory; read the results from rb_ and buf_ and do
    // not execute again without going through run().
    DB_STATUS run1(i2 icode, std::vector<ADE_CX_OPERAND> ops, i4 seg = 2) {
        RawImage img;
        img.add(seg, icode, std::move(ops));
        return run(img, seg);
    }
    void clear() { std::memset(buf_, 0, sizeof buf_); }
    template <class T>
    void put(size_t k, T v, size_t at = 0) {
        // Copies bytes because `at` may be an offset that is not aligned for T. There is no bounds
        // check: k must be below 6 and at + sizeof v at most 160.
        std::memcpy(buf_[k] + at, &v, sizeof v);
    }
    template <class T>
    T get(size_t k, size_t at = 0) const {
        T v;
        std::memcpy(&v, buf_[k] + at, sizeof v);
        return v;
    }
    std::string err_text() const { return adetest::err_text(scb_); }
    bool not_built(const std::string& routine) const { return adetest::not_built(scb_, routine); }
    ADF_SESSION_BLOCK scb_{};
    void* bases_[16];
    // 160 is a multiple of 8, so the alignment of the whole array holds for every row as well. A
    // row must also have room for the 120-byte aggregate workspace that the tests place in it.
    alignas(8) char buf_[6][160];
    alignas(8) char vlt_[256];
    ADE_CX_RUN_BLOCK rb_{};
};

// ---------------------------------------------------------------------------
// Lists.

TEST_F(State, InListSearchesTheSortedConstants) {
    // The expected outcome tells more than found or not found: 0 is a match, -1 below the first
    // constant, 1 above the last, 6 between two constants or an empty list, and 3 a NULL value.
    // The state holds the truth value derived from it.
    struct Case {
        const char* what;
        std::vector<i4> constants;
        i4 value;
        bool null;
        i4 outcome;
        i4 in_state;
    } cases[] = {
        {"no constants", {}, 5, false, 6, ADE_FALSE},
        {"equal to the first", {10, 20, 30}, 10, false, 0, ADE_TRUE},
        {"equal to the last", {10, 20, 30}, 30, false, 0, ADE_TRUE},
        {"equal to the middle", {10, 20, 30, 40}, 30, false, 0, ADE_TRUE},
        {"below every constant", {10, 20, 30}, 5, false, -1, ADE_FALSE},
        {"above every constant", {10, 20, 30}, 35, false, 1, ADE_FALSE},
        {"between two constants", {10, 20, 30}, 25, false, 6, ADE_FALSE},
        {"one constant, equal", {7}, 7, false, 0, ADE_TRUE},
        {"one constant, below", {7}, 6, false, -1, ADE_FALSE},
        {"a NULL value", {10, 20}, 10, true, 3, ADE_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both instructions are expected to record the same outcome in rb_value; they differ in
        // rb_state alone.
        for (i2 op : {ADE_IN_LIST, ADE_NOT_IN_LIST}) {
            clear();
            put(0, c.value);
            buf_[0][4] = c.null ? 1 : 0;
            // The value searched for comes first and the constants follow as further operands,
            // packed four bytes apart in buf_[1]. For 10, 20, 30 they lie at offsets 0, 4 and 8 of
            // base 9.
            std::vector<ADE_CX_OPERAND> ops{opr(5, -kInt, 8, 0)};
            for (size_t i = 0; i < c.constants.size(); ++i) {
                put(1, c.constants[i], 4 * i);
                ops.push_back(opr(4, kInt, 9, static_cast<i8>(4 * i)));
            }
            ASSERT_EQ(run1(op, ops), E_DB_OK) << err_text();
            EXPECT_EQ(rb_.rb_value, c.outcome);
            i4 want = c.in_state;
            // NOT swaps true and false but leaves unknown as it is, so a NULL value gives
            // ADE_UNKNOWN under both instructions.
            if (op == ADE_NOT_IN_LIST && want != ADE_UNKNOWN) want = want == ADE_TRUE ? ADE_FALSE : ADE_TRUE;
            EXPECT_EQ(rb_.rb_state, want) << op;
        }
    }
}

// Character constants of a UTF-8 session are in the collation's order
// ('az' before 'aZ'), and the search compares in it.
TEST_F(State, InListOfUtf8TextSearchesInTheCollation) {
    adutest::CharsetSession cs(adutest::Charset::utf8);
    const u_i1 utf8 = scb_.scb_utf8;
    ADU_UCOLL_TABLE* const table = scb_.scb_unicode_collation;
    scb_.scb_utf8 = 1;
    scb_.scb_unicode_collation = ucoltest::table();
    ASSERT_NE(scb_.scb_unicode_collation, nullptr);
    // The list has to be in the order the search compares in. By bytes 'Z' (0x5a) comes before 'z'
    // (0x7a), so this list is sorted for the collation but not for a byte comparison. Searching
    // for every member shows that none is missed.
    const std::vector<std::string> constants = {"az", "aZ", "b", "c"};
    for (const std::string& value : constants) {
        SCOPED_TRACE(value);
        clear();
        // A varying value is a two-byte count and then room for the characters: 2 + 4 = 6 bytes,
        // the length given in the operands.
        const std::vector<u_i1> v = adftest::counted(value, 4);
        std::memcpy(buf_[0], v.data(), v.size());
        std::vector<ADE_CX_OPERAND> ops{opr(6, kVarchar, 8, 0)};
        for (size_t i = 0; i < constants.size(); ++i) {
            const std::vector<u_i1> c = adftest::counted(constants[i], 4);
            // Constants stand 8 bytes apart although each takes 6, so the offsets 0, 8, 16 and 24
            // here must agree with those in the operands below.
            std::memcpy(buf_[1] + 8 * i, c.data(), c.size());
            ops.push_back(opr(6, kVarchar, 9, static_cast<i8>(8 * i)));
        }
        ASSERT_EQ(run1(ADE_IN_LIST, ops), E_DB_OK) << err_text();
        EXPECT_EQ(rb_.rb_value, 0);
        EXPECT_EQ(rb_.rb_state, ADE_TRUE);
    }
    scb_.scb_utf8 = utf8;
    scb_.scb_unicode_collation = table;
}

// ---------------------------------------------------------------------------
// Key and sort comparison.

TEST_F(State, KeyAndSortCompareRecordTheOutcome) {
    // The two comparisons treat NULL differently. The key comparison gives it outcomes of its own
    // (3 first, 4 second, 5 both) and stops the run. The sort comparison ranks NULL above a value
    // and takes two NULLs as equal. In both, an outcome other than 0 ends the run with a false
    // state.
    struct Case {
        const char* what;
        i2 op;
        i4 a, b;
        bool a_null, b_null;
        i4 outcome;
        i4 state;  // TRUE: the run went on
    } cases[] = {
        {"key: both NULL", ADE_KEY_COMPARE, 1, 1, true, true, 5, ADE_FALSE},
        {"key: first NULL", ADE_KEY_COMPARE, 1, 1, true, false, 3, ADE_FALSE},
        {"key: second NULL", ADE_KEY_COMPARE, 1, 1, false, true, 4, ADE_FALSE},
        {"key: lower", ADE_KEY_COMPARE, -3, 2, false, false, -1, ADE_FALSE},
        {"key: higher", ADE_KEY_COMPARE, 9, 2, false, false, 1, ADE_FALSE},
        {"key: equal goes on", ADE_KEY_COMPARE, 2, 2, false, false, 0, ADE_TRUE},
        {"sort: both NULL go on", ADE_SORT_COMPARE, 1, 2, true, true, 0, ADE_TRUE},
        {"sort: first NULL sorts last", ADE_SORT_COMPARE, 1, 1, true, false, 1, ADE_FALSE},
        {"sort: second NULL", ADE_SORT_COMPARE, 1, 1, false, true, -1, ADE_FALSE},
        {"sort: lower", ADE_SORT_COMPARE, 1, 2, false, false, -1, ADE_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        put(0, c.a);
        // The second side is a two-byte integer against a four-byte one, so the comparison has to
        // widen it. Its null byte is therefore at offset 2, while that of the first side is at
        // offset 4.
        put(1, static_cast<i2>(c.b));
        buf_[0][4] = c.a_null;
        buf_[1][2] = c.b_null;
        rb_.rb_value = 77;
        ASSERT_EQ(run1(c.op, {opr(5, -kInt, 8, 0), opr(3, -kInt, 9, 0)}), E_DB_OK);
        EXPECT_EQ(rb_.rb_value, c.outcome);
        EXPECT_EQ(rb_.rb_state, c.state);
    }
}

// Floats, decimals (through the datatype's compare) and the string rules.
TEST_F(State, KeyCompareByDatatype) {
    clear();
    put(0, 1.5f);
    // A four-byte float against an eight-byte one: the length of each operand, not the shared
    // datatype code, decides how its value is read.
    put(1, 2.0);
    ASSERT_EQ(run1(ADE_KEY_COMPARE, {opr(4, kFlt, 8, 0), opr(8, kFlt, 9, 0)}), E_DB_OK);
    EXPECT_EQ(rb_.rb_value, -1);
    // decimal(3,1): 12.5 against 12.4
    clear();
    // Packed decimals hold two digits to a byte with the sign in the last half byte, so 12.5 takes
    // the digits 1, 2, 5 and a plus sign. The operand's fourth detail is precision * 256 + scale,
    // here 3 * 256 + 1.
    std::memcpy(buf_[0], "\x12\x5c", 2);
    std::memcpy(buf_[1], "\x12\x4c", 2);
    ASSERT_EQ(run1(ADE_KEY_COMPARE, {opr(2, kDec, 8, 0, 3 * 256 + 1), opr(2, kDec, 9, 0, 3 * 256 + 1)}), E_DB_OK);
    EXPECT_EQ(rb_.rb_value, 1);

    // Without a collation, in a single-byte installation: text counts
    // trailing blanks, char and varchar do not, a control byte in the tail
    // makes the longer side lower.
    ProbeBlock block;
    // The multibyte and UTF-8 flags of the server block and the UTF-8 flag of the session are all
    // turned off, so that the cases below meet the single-byte rules.
    block.block().srv_flags &= ~(ADF_SRV_FLAG_MULTIBYTE | ADF_SRV_FLAG_UTF8);
    const u_i1 utf8 = scb_.scb_utf8;
    scb_.scb_utf8 = 0;
    // For varchar the shorter side counts as padded with blanks. "ab" against "ab\t" therefore
    // compares a blank (0x20) with a tab (0x09) and the first side is higher, outcome 1. Text has
    // no such padding, so "ab" is lower than "ab ".
    struct Case {
        i2 dt;
        std::string a, b;
        i4 outcome;
    } cases[] = {
        {kText, "ab", "ab ", -1}, {kText, "abc", "ab", 1}, {kText, "ab", "ab", 0},
        {kVarchar, "ab", "ab  ", 0}, {kVarchar, "ab", "ab\t", 1}, {kVarchar, "ab", "ac", -1},
        {kChar, "ab ", "ab", 0}, {kChar, "b", "a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dt) + " '" + c.a + "' '" + c.b + "'");
        clear();
        i4 la = static_cast<i4>(c.a.size()), lb = static_cast<i4>(c.b.size());
        if (c.dt == kChar) {
            std::memcpy(buf_[0], c.a.data(), c.a.size());
            std::memcpy(buf_[1], c.b.data(), c.b.size());
        } else {
            const std::vector<u_i1> a = adftest::counted(c.a, 10), b = adftest::counted(c.b, 10);
            std::memcpy(buf_[0], a.data(), a.size());
            std::memcpy(buf_[1], b.data(), b.size());
            // The varying types are given their full length, 2 bytes of count and 10 of
            // characters, whatever the string's size; the count inside tells how much is used.
            // Fixed char has no count, so there the operand length is the string's own.
            la = lb = 12;
        }
        ASSERT_EQ(run1(ADE_KEY_COMPARE, {opr(la, c.dt, 8, 0), opr(lb, c.dt, 9, 0)}), E_DB_OK) << err_text();
        EXPECT_EQ(rb_.rb_value, c.outcome);
    }
    // A varying count beyond the session's longest string.
    scb_.scb_max_string = 1;
    clear();
    // The count of 2 is above the limit of 1 just set, though it fits the 12-byte operand. The
    // literal is split because a hex escape runs on over hex digits: "\x00ab" would take the a and
    // b into the escape.
    std::memcpy(buf_[0], "\x02\x00" "ab", 4);
    EXPECT_EQ(run1(ADE_KEY_COMPARE, {opr(12, kVarchar, 8, 0), opr(12, kVarchar, 9, 0)}), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, 0x21014);
    // The limit goes back up before the next check, which is meant to fail on its datatypes and
    // not on a length.
    scb_.scb_max_string = 32000;
    scb_.scb_utf8 = utf8;
    // nchar against a type that is no national string.
    EXPECT_EQ(run1(ADE_KEY_COMPARE, {opr(4, kNchar, 8, 0), opr(4, kInt, 9, 0)}), E_DB_SEVERE);
    EXPECT_NE(err_text().find("adex nvtype"), std::string::npos) << err_text();
}

// Damaged operands and values (found by the comparison fuzz harness): each
// ends the run with a status instead of a read outside the value.
TEST_F(State, KeyCompareRefusesWhatItCannotRead) {
    // Each case breaks one agreement between an operand and its value. A varchar operand of 6
    // bytes has room for 4 characters, so a count of 9 is refused. A decimal of precision 5 needs
    // 5 / 2 + 1 = 3 bytes, so a length of 2 is refused.
    struct Case {
        const char* what;
        ADE_CX_OPERAND a, b;
        std::string a_bytes;
        i4 err;
    } cases[] = {
        {"a nullable operand without room for its null byte", opr(8, kVarchar, 8, 0), opr(0, -kVarchar, 9, 0),
         std::string("\x01\x00x", 3), E_AD9998_INTERNAL_ERROR},
        {"a varying operand without room for its count", opr(1, kVarchar, 8, 0), opr(8, kVarchar, 9, 0), "", E_AD9998_INTERNAL_ERROR},
        {"a count past its operand", opr(6, kVarchar, 8, 0), opr(8, kVarchar, 9, 0), std::string("\x09\x00" "abcd", 6),
         0x21014},
        {"an nvarchar count past its operand", opr(6, kNchar + 1, 8, 0), opr(6, kNchar + 1, 9, 0),
         std::string("\x03\x00" "abcd", 6), 0x21014},
        {"a float of two bytes", opr(2, kFlt, 8, 0), opr(8, kFlt, 9, 0), "", E_AD9998_INTERNAL_ERROR},
        {"a decimal shorter than its precision", opr(2, kDec, 8, 0, 5 * 256 + 2), opr(3, kDec, 9, 0, 5 * 256 + 2),
         "", E_AD9998_INTERNAL_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        std::memcpy(buf_[0], c.a_bytes.data(), c.a_bytes.size());
        // Both comparisons must refuse the same operands with the same error, so neither has a
        // looser check than the other.
        for (i2 op : {ADE_KEY_COMPARE, ADE_SORT_COMPARE}) {
            const DB_STATUS s = run1(op, {c.a, c.b});
            EXPECT_NE(s, E_DB_OK);
            EXPECT_EQ(scb_.scb_error.err_id, c.err);
        }
    }
    // An empty c value compares as blanks (the string table's comparison
    // would read a length of 0 as "up to a NUL").
    ProbeBlock block;
    block.block().srv_flags &= ~(ADF_SRV_FLAG_MULTIBYTE | ADF_SRV_FLAG_UTF8);
    const u_i1 utf8 = scb_.scb_utf8;
    scb_.scb_utf8 = 0;
    clear();
    std::memcpy(buf_[1], "  ", 2);
    // The first operand is a nullable c value of length 1, which is its null byte alone: no
    // characters, and not NULL because the byte is 0. It has to equal the two blanks on the other
    // side.
    ASSERT_EQ(run1(ADE_KEY_COMPARE, {opr(1, -32, 8, 0), opr(2, 32, 9, 0)}), E_DB_OK) << err_text();
    EXPECT_EQ(rb_.rb_value, 0);
    // Now the second character is 'a', which is above the blank that stands in for the missing
    // one, so the empty value is lower.
    std::memcpy(buf_[1], " a", 2);
    ASSERT_EQ(run1(ADE_KEY_COMPARE, {opr(1, -32, 8, 0), opr(2, 32, 9, 0)}), E_DB_OK) << err_text();
    EXPECT_EQ(rb_.rb_value, -1);
    scb_.scb_utf8 = utf8;
}

// ---------------------------------------------------------------------------
// Key building.

TEST_F(State, KeyBuildChecksTheKeyTypeAgainstItsMode) {
    // Whether a key type is accepted depends on the operator and the mode together. Equality gives
    // an exact key in modes 1 and 3 but is refused in mode 2; greater-than gives a low key in
    // modes 1 and 2 but is refused in mode 3.
    struct Case {
        i2 opid;
        i4 mode;
        i4 want_type;  // 0: refused with 0x2550A
    } cases[] = {
        {ADC_OP_EQ, 1, ADC_KEXACT}, {ADC_OP_EQ, 2, 0}, {ADC_OP_EQ, 3, ADC_KEXACT},
        {ADC_OP_GT, 1, ADC_KLOWKEY}, {ADC_OP_GT, 2, ADC_KLOWKEY}, {ADC_OP_GT, 3, 0},
        {ADC_OP_LE, 3, 0}, {ADC_OP_NE, 3, ADC_KNOTEQ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.opid) + " mode " + std::to_string(c.mode));
        clear();
        put(3, i4{42});
        put(0, i2{-1});
        // The fifth operand carries settings in its fields: the mode travels as its length and the
        // operator id as its datatype. The value to build from is the 42 at base 11, and the
        // resulting key type arrives as a two-byte integer at base 8.
        const DB_STATUS s = run1(ADE_KEY_BUILD, {opr(2, kInt, 8, 0), opr(4, kInt, 9, 0), opr(4, kInt, 10, 0),
                                                 opr(4, kInt, 11, 0), opr(c.mode, c.opid, 13, 0)});
        if (c.want_type == 0) {
            EXPECT_EQ(s, E_DB_ERROR);
            EXPECT_EQ(scb_.scb_error.err_id, 0x2550A);
        } else {
            ASSERT_EQ(s, E_DB_OK) << err_text();
            EXPECT_EQ(get<i2>(0), c.want_type);
        }
    }
    // A mode of 4 is a malformed instruction and not a mismatch of key type and mode, so it ends
    // with a severe status and names the routine instead of giving 0x2550A.
    EXPECT_EQ(run1(ADE_KEY_BUILD, {opr(2, kInt, 8, 0), opr(4, kInt, 9, 0), opr(4, kInt, 10, 0),
                                   opr(4, kInt, 11, 0), opr(4, ADC_OP_EQ, 13, 0)}),
              E_DB_SEVERE);
    EXPECT_NE(err_text().find("adex keybld"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Aggregates through their workspaces, with probe routines.

DB_STATUS probe_begin(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE* ws);
// Adds one value to the running total and counts it. The count matters beyond this routine:
// ADE_AGG_END_NULL takes a group whose ag_count is still 0 as empty.
DB_STATUS probe_next(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    i4 x;
    std::memcpy(&x, v->db_data, 4);
    ws->ag_itotal += x;
    ++ws->ag_count;
    return E_DB_OK;
}
// What probe_end shall do and what it was given pass through globals, since its signature has no
// room for test data. A test that sets g_end_status must put it back to E_DB_OK for those that
// follow.
DB_STATUS g_end_status = E_DB_OK;
DB_VALUE_DESC g_end_res{};
// Records the result descriptor before anything else, so a call is noticed even when the routine
// then fails. A test clears g_end_res beforehand and takes a non-null db_data as proof of the
// call.
DB_STATUS probe_end(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    g_end_res = *res;
    if (g_end_status != E_DB_OK) return aduErrorFcn(scb, E_AD1012_NULL_TO_NONNULL, "test", 0, 0);
    const i4 v = static_cast<i4>(ws->ag_itotal);
    std::memcpy(res->db_data, &v, 4);
    return E_DB_OK;
}
// Leaves the next and end routines in the workspace, where the later instructions can find them,
// and zeroes the total and the count. Without that reset a reused workspace would carry the
// previous group into the new one.
DB_STATUS probe_begin(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE* ws) {
    ws->ag_next = adf_routine(probe_next);
    ws->ag_end = adf_routine(probe_end);
    ws->ag_count = 0;
    ws->ag_itotal = 0;
    return E_DB_OK;
}

constexpr i2 kSumInt = 109, kCountAny = 90;

// Begin, next and end are in segments 1, 2 and 3 of one image and run in that order. Between runs
// the aggregate exists only in the workspace in buf_[1], so that buffer must not be cleared until
// the end has run.
TEST_F(State, AggregateBeginNextAndEndThroughTheWorkspace) {
    ProbeBlock probes;
    // Registers the probes under both function instance ids, so the difference the cases below
    // expect between sum and count comes from the id and not from the routines.
    probes.set_agg(kSumInt, probe_begin, probe_next, probe_end);
    probes.set_agg(kCountAny, probe_begin, probe_next, probe_end);
    clear();
    put(1, kSumInt);  // the caller stores the fi id
    RawImage img;
    img.add(1, ADE_AGG_BEGIN, {opr(120, 0, 9, 0)});
    img.add(2, ADE_AGG_NEXT, {opr(120, 0, 9, 0), opr(4, kInt, 10, 0)});
    img.add(3, ADE_AGG_END_NULL, {opr(5, -kInt, 8, 0), opr(120, 0, 9, 0)});
    ASSERT_EQ(run(img, 1), E_DB_OK);
    EXPECT_EQ(get<i4>(1, offsetof(ADF_AGG_WORKSPACE, ag_count)), 0);
    // The next segment runs once per row: 5 + 7 - 2 gives the 10 expected from the end routine.
    for (i4 v : {5, 7, -2}) {
        put(2, v);
        ASSERT_EQ(run(img, 2), E_DB_OK);
    }
    ASSERT_EQ(run(img, 3), E_DB_OK);
    EXPECT_EQ(get<i4>(0), 10);
    EXPECT_EQ(buf_[0][4], 0);
    // The end routine saw the result without its null byte.
    EXPECT_EQ(g_end_res.db_length, 4);
    // The result operand has length 5 and a negated type, yet the end routine gets length 4 and
    // the plain type. The null byte is handled outside the routine, which need not know of it.
    EXPECT_EQ(g_end_res.db_datatype, kInt);

    // An empty group: NULL, or 0x21012 for a non-nullable result; a count
    // still calls its end routine.
    struct Case {
        // ADE_AGG_END_NULL decides by itself that the group is empty and skips the sum's end
        // routine. ADE_AGG_END_BY_ID calls the routine and turns its null-to-nonnull error into
        // NULL if the result can hold it; otherwise the error ends the run.
        i2 fi;
        i2 end_op;
        i2 dt;
        DB_STATUS routine;
        DB_STATUS want;
        u_i1 indicator;
        bool called;
    } cases[] = {
        {kSumInt, ADE_AGG_END_NULL, -kInt, E_DB_OK, E_DB_OK, 1, false},
        {kSumInt, ADE_AGG_END_NULL, kInt, E_DB_OK, E_DB_ERROR, 9, false},
        {kCountAny, ADE_AGG_END_NULL, kInt, E_DB_OK, E_DB_OK, 9, true},
        {kSumInt, ADE_AGG_END_BY_ID, -kInt, E_DB_OK, E_DB_OK, 0, true},
        {kSumInt, ADE_AGG_END_BY_ID, -kInt, E_DB_ERROR, E_DB_OK, 1, true},  // its 0x21012 into NULL
        {kSumInt, ADE_AGG_END_BY_ID, kInt, E_DB_ERROR, E_DB_ERROR, 9, true},
        {kSumInt, ADE_AGG_END, kInt, E_DB_OK, E_DB_OK, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fi) + " " + std::to_string(c.end_op) + " " + std::to_string(c.dt));
        clear();
        put(1, c.fi);
        // The id is also stored at base 10 as a four-byte integer, because ADE_AGG_END_BY_ID takes
        // it from an operand of its own, added below for that instruction alone.
        put(2, static_cast<i4>(c.fi));
        // Filling the result with 9 makes an untouched byte visible: an indicator of 9 in the
        // table means nothing was written, where a 0 left by clear() would look like a valid
        // not-NULL mark.
        std::memset(buf_[0], 9, 8);
        g_end_status = c.routine;
        g_end_res = DB_VALUE_DESC{};
        const i4 len = c.dt < 0 ? 5 : 4;
        RawImage e;
        e.add(1, ADE_AGG_BEGIN, {opr(120, 0, 9, 0)});
        std::vector<ADE_CX_OPERAND> ops{opr(len, c.dt, 8, 0), opr(120, 0, 9, 0)};
        if (c.end_op == ADE_AGG_END_BY_ID) ops.push_back(opr(4, kInt, 10, 0));
        e.add(3, c.end_op, ops);
        // Segment 2 is left out on purpose: begin followed directly by end is what makes the group
        // empty.
        ASSERT_EQ(run(e, 1), E_DB_OK);
        EXPECT_EQ(run(e, 3), c.want);
        EXPECT_EQ(g_end_res.db_data != nullptr, c.called);
        if (c.dt < 0) {
            EXPECT_EQ(static_cast<u_i1>(buf_[0][4]), c.indicator);
        }
        if (!c.called) {
            EXPECT_EQ(buf_[0][0], 9);
        }
    }
    g_end_status = E_DB_OK;
}

TEST_F(State, AggClearZeroesItsFortyFourBytes) {
    std::memset(buf_, 0x5A, sizeof buf_);
    ASSERT_EQ(run1(ADE_AGG_CLEAR, {opr(44, 0, 8, 0)}), E_DB_OK);
    EXPECT_EQ(std::string(buf_[0], 44), std::string(44, '\0'));
    // The byte just past the workspace keeps its fill, so the instruction clears exactly 44 bytes
    // and does not run on into what follows.
    EXPECT_EQ(buf_[0][44], 0x5A);
}

// ---------------------------------------------------------------------------
// Average finishes: sum at op 1, count at op 2.

TEST_F(State, AverageFinishesByResultType) {
    // A value of -1 means the result bytes must stay as they were. For an empty group ADE_AVG_END
    // sets the null indicator, or fails if there is none, while ADE_AVG_END_KEEP leaves even the
    // indicator alone.
    struct Case {
        const char* what;
        i2 op;
        i2 dt;
        i4 len;
        f8 sum;
        i4 n;
        DB_STATUS want;
        f8 value;
        u_i1 indicator;
    } cases[] = {
        {"float", ADE_AVG_END, -kFlt, 9, 10.0, 4, E_DB_OK, 2.5, 0},
        {"integer into f32", ADE_AVG_END, kInt, 4, 7.0, 2, E_DB_OK, 3.5, 9},
        {"empty into NULL", ADE_AVG_END, -kFlt, 9, 0, 0, E_DB_OK, -1, 1},
        {"empty, not nullable", ADE_AVG_END, kFlt, 8, 0, 0, E_DB_ERROR, -1, 9},
        {"empty is kept", ADE_AVG_END_KEEP, -kFlt, 9, 0, 0, E_DB_OK, -1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        std::memset(buf_[0], 9, 9);
        put(1, c.sum);
        put(2, c.n);
        EXPECT_EQ(run1(c.op, {opr(c.len, c.dt, 8, 0), opr(8, kFlt, 9, 0), opr(4, kInt, 10, 0)}, 3), c.want);
        if (c.value >= 0) {
            // The result length picks the float's width: up to 5 bytes (4 and a null byte) it is a
            // four-byte float, even in the case whose operand is typed as an integer, where 7 / 2
            // must come out as 3.5.
            EXPECT_EQ(c.len <= 5 ? get<f4>(0) : get<f8>(0), c.value);
        } else {
            EXPECT_EQ(buf_[0][0], 9);  // untouched
        }
        if (c.dt < 0) {
            EXPECT_EQ(static_cast<u_i1>(buf_[0][c.len - 1]), c.indicator);
        }
    }
    // decimal(5,2) sum 10.00 over 3 into decimal(7,3): 3.333
    clear();
    std::memcpy(buf_[1], "\x01\x00\x0c", 3);
    put(2, i4{3});
    ASSERT_EQ(run1(ADE_AVG_END, {opr(4, kDec, 8, 0, 7 * 256 + 3), opr(3, kDec, 9, 0, 5 * 256 + 2),
                                 opr(4, kInt, 10, 0)}, 3),
              E_DB_OK);
    // The quotient is cut at the result's scale of 3. Precision 7 takes 4 bytes: digits 0003333
    // and the sign. The explicit length is needed because the expected bytes begin with a NUL.
    EXPECT_EQ(std::string(buf_[0], 4), std::string("\x00\x03\x33\x3c", 4));
    // money (in cents) rounds to the nearest whole cent.
    const struct {
        f8 sum, want;
    } money[] = {{1000.0, 333.0}, {-1000.0, -333.0}, {2000.0, 667.0}};
    // The count in buf_[2] is still the 3 of the decimal case, as nothing has cleared it. So 1000
    // / 3 = 333.33 rounds to 333, and 2000 / 3 = 666.67 to 667; the negative sum mirrors the
    // first.
    for (const auto& m : money) {
        SCOPED_TRACE(m.sum);
        put(1, m.sum);
        ASSERT_EQ(run1(ADE_AVG_END, {opr(8, kMoney, 8, 0), opr(8, kFlt, 9, 0), opr(4, kInt, 10, 0)}, 3), E_DB_OK)
            << err_text();
        EXPECT_EQ(get<f8>(0), m.want);
    }
    // Past the money range: the rounding routine's error ends the run.
    put(1, 1e20);
    // A count of 1 makes the average equal to the sum, so the range error comes from the money
    // value itself and not from the division.
    put(2, i4{1});
    EXPECT_EQ(run1(ADE_AVG_END, {opr(8, kMoney, 8, 0), opr(8, kFlt, 9, 0), opr(4, kInt, 10, 0)}, 3), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD5031_MONEY_TOO_BIG);
}

// The date average's finish, the remainder month at 30.436875 days.
TEST(DateAverage, FinishOverTheAccumulator) {
    // In the first case 3 months over 2 leave half a month: 0.5 * 30.436875 = 15.2184375 days,
    // that is 15 days and 0.2184375 * 86400 = 18,873 seconds. In the second, 1 s and 750,000,000
    // ns over 2 give 0.875 s. In the last, 36005 months are 3000 years and 5 months.
    struct Case {
        const char* what;
        f8 seconds;
        i4 nanos, flags, months, n;
        i2 year, month;
        i4 day, secs, out_nanos;
        u_i1 status;
    } cases[] = {
        {"intervals of one and two months", 0, 0, 2, 3, 2, 0, 1, 15, 18873, 0, 2 | 8 | 0x10 | 0x20},
        {"1.5 s and 0.25 s", 1.0, 750000000, 0, 0, 2, 0, 0, 0, 0, 875000000, 0x20},
        {"two days over two", 2 * 86400.0, 0, 2, 0, 2, 0, 0, 1, 0, 0, 2 | 0x10},
        {"3000 years and 5 months over one", 0, 0, 2, 36005, 1, 3000, 5, 0, 0, 0, 2 | 8},
    };
    ADF_SESSION_BLOCK scb{};  // only an average beyond the record is reported
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The accumulator is raw memory of 24 bytes: seconds as a float at offset 0, then
        // four-byte integers for nanoseconds at 8, flags at 12 and months at 16. These offsets
        // must match what date_average reads.
        alignas(8) char acc[24] = {};
        std::memcpy(acc, &c.seconds, 8);
        std::memcpy(acc + 8, &c.nanos, 4);
        std::memcpy(acc + 12, &c.flags, 4);
        std::memcpy(acc + 16, &c.months, 4);
        ADU_DATE_INTERNAL d;
        ASSERT_EQ(ade::date_average(&scb, acc, c.n, &d), E_DB_OK);
        EXPECT_EQ(d.year, c.year);
        EXPECT_EQ(d.month, c.month);
        EXPECT_EQ(d.day, c.day);
        EXPECT_EQ(d.seconds, c.secs);
        EXPECT_EQ(d.nanoseconds, c.out_nanos);
        EXPECT_EQ(d.status, c.status);
    }
}

// The accumulator of intervals of one and two months over 2 rows finishes
// as 1 month 15 days 18,873 s; once an empty value was seen the result
// keeps its own value.
TEST_F(State, DateAverageFinishPacksTheAverage) {
    // The packed form of the first case above. Its leading 0x3a is the status 2 | 8 | 0x10 | 0x20,
    // and the last four bytes hold 18,873 seconds as 18,873,000 milliseconds, low byte first.
    const std::string one_month_and_a_half("\x3a\x00\x00\x00\x01\x00\x0f\x00\xa8\xfa\x1f\x01", 12);
    const std::string four_days("\x12\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00", 12);
    for (const bool seen : {false, true}) {
        SCOPED_TRACE(seen ? "an empty value seen" : "all values");
        clear();
        std::memcpy(buf_[0], four_days.data(), 12);
        // The indicator starts as NULL in both rounds, so the final check shows that it is cleared
        // even when the value beside it is left unchanged.
        buf_[0][12] = 1;
        put(1, i4{1} << 1, 12);  // interval flag
        put(1, i4{3}, 16);       // months
        // Byte 20 of the accumulator records that an empty value was seen. It overrides the sums:
        // with it set, the four days already in the result must survive.
        buf_[1][20] = seen ? 1 : 0;
        put(2, i4{2});
        ASSERT_EQ(run1(ADE_AVG_END, {opr(13, -kDate, 8, 0), opr(24, kDate, 9, 0), opr(4, kInt, 10, 0)}, 3), E_DB_OK)
            << err_text();
        EXPECT_EQ(std::string(buf_[0], 12), seen ? four_days : one_month_and_a_half);
        EXPECT_EQ(buf_[0][12], 0) << "the indicator is cleared";
    }
}

// ---------------------------------------------------------------------------
// Singleton.

TEST_F(State, SingletonCopiesAndMarksASecondValue) {
    // The count chooses the indicator. With no row the result becomes NULL, or the run fails if it
    // is not nullable; one row copies the value with indicator 0; with a count of 2 the value is
    // there too, but an indicator of 2 marks that it was not the single one.
    struct Case {
        i2 dt;
        i4 count;
        DB_STATUS want;
        u_i1 indicator;
    } cases[] = {
        {-kInt, 0, E_DB_OK, 1}, {kInt, 0, E_DB_SEVERE, 0}, {-kInt, 1, E_DB_OK, 0}, {-kInt, 2, E_DB_OK, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        clear();
        put(1, i4{77});
        put(2, c.count);
        const i4 len = c.dt < 0 ? 5 : 4;
        EXPECT_EQ(run1(ADE_SINGLETON, {opr(len, c.dt, 8, 0), opr(len, c.dt, 9, 0), opr(4, kInt, 10, 0)}), c.want);
        if (c.want != E_DB_OK) {
            EXPECT_NE(err_text().find("ADE_SINGLETON not nullable"), std::string::npos);
            continue;
        }
        EXPECT_EQ(static_cast<u_i1>(buf_[0][4]), c.indicator);
        if (c.count > 0) {
            EXPECT_EQ(get<i4>(0), 77);
        }
    }
}

// ---------------------------------------------------------------------------
// VLT placement and space. Rule 7 gives the rule's own length; rule 1 the
// first argument's.

constexpr i2 kFixedRule = 7, kFirstArgRule = 1;

// Entries are rounded up to 8 bytes. The varchar of 12 takes 16; the char of 5 with its two-byte
// length word takes 7, so 8; the last varchar takes 14, so 16. They therefore start at 0, 16 and
// 24.
TEST_F(State, VltAllocPlacesEachTemporaryAfterItsLengthWord) {
    RawImage img;
    // varchar of 12, char of 5, then a varchar as long as base 9's varchar
    // argument given with length -1 (14 bytes behind it).
    img.add(4, ADE_VLT_ALLOC, {opr(12, kFixedRule, 10, 0), opr(12, kVarchar, 0, 0)});
    img.add(4, ADE_VLT_ALLOC, {opr(5, kFixedRule, 11, 0), opr(5, kChar, 0, 0)});
    // A length of -1 has the argument's size taken from the value itself: the count of 12 in
    // buf_[1] plus its own two bytes gives 14, and the first-argument rule passes that on to the
    // result.
    img.add(4, ADE_VLT_ALLOC, {opr(0, kFirstArgRule, 12, 0), opr(0, kVarchar, 0, 0), opr(-1, kVarchar, 9, 0)});
    clear();
    std::memcpy(buf_[1], "\x0c\x00" "abcdefghijkl", 14);
    std::memset(vlt_, 0x5A, sizeof vlt_);
    // The image is raw bytes, so the header is copied out, changed and copied back. The number of
    // VLT instructions must be set there, since ade_vlt_space returns 0 when it is 0.
    ADE_CX h = hdr(img.buf);
    h.cx_vlt_count = 3;
    std::memcpy(img.buf.data(), &h, sizeof h);
    ASSERT_EQ(run(img, 4), E_DB_OK) << err_text();
    char* const v = vlt_;
    // For a varchar the length word is the value's own count, so the base points straight at it. A
    // char has no count, so its base points two bytes on, past the word.
    EXPECT_EQ(bases_[10], v);
    EXPECT_EQ(ade::ld<u_i2>(v, 0), 10);
    EXPECT_EQ(bases_[11], v + 16 + 2);
    EXPECT_EQ(ade::ld<u_i2>(v, 16), 5);
    EXPECT_EQ(bases_[12], v + 16 + 8);
    EXPECT_EQ(ade::ld<u_i2>(v, 24), 12);

    i4 space = -1;
    ASSERT_EQ(ade_vlt_space(&scb_, img.buf.data(), 0, bases_, &space), E_DB_OK);
    // The space computed beforehand must agree with what the allocation used, or a buffer of that
    // size would be too small for the run.
    EXPECT_EQ(space, 16 + 8 + 16);
}

TEST_F(State, VltSpaceSumsTheEntriesRoundedToEight) {
    // The case of a varchar of 10 and a char of 5: 10 rounded to 16, then
    // 16 + 7 to 24.
    RawImage img;
    img.add(4, ADE_VLT_ALLOC, {opr(10, kFixedRule, 10, 0), opr(10, kVarchar, 0, 0)});
    img.add(4, ADE_VLT_ALLOC, {opr(5, kFixedRule, 11, 0), opr(5, kChar, 0, 0)});
    ADE_CX h = hdr(img.buf);
    h.cx_vlt_count = 2;
    std::memcpy(img.buf.data(), &h, sizeof h);
    i4 space = -1;
    ASSERT_EQ(ade_vlt_space(&scb_, img.buf.data(), 0, bases_, &space), E_DB_OK);
    EXPECT_EQ(space, 24);
    // An argument of length -1 takes an earlier entry of its base: the
    // varchar entry of base 10 (10 bytes) gives a varchar argument 10.
    img.add(4, ADE_VLT_ALLOC, {opr(0, kFirstArgRule, 12, 0), opr(0, kVarchar, 0, 0), opr(-1, kVarchar, 10, 0)});
    // The new entry is 10 bytes long by way of base 10, which rounds to 16 and brings the total
    // from 24 to 40.
    ASSERT_EQ(ade_vlt_space(&scb_, img.buf.data(), 0, bases_, &space), E_DB_OK);
    EXPECT_EQ(space, 24 + 16);
    // No VLT instructions counted in the header: 0.
    h.cx_vlt_count = 0;
    std::memcpy(img.buf.data(), &h, sizeof h);
    ASSERT_EQ(ade_vlt_space(&scb_, img.buf.data(), 0, bases_, &space), E_DB_OK);
    EXPECT_EQ(space, 0);
}

// More than 100 entries move to an allocated table.
TEST_F(State, VltSpaceBeyondItsLocalTable) {
    const i4 n = 150;
    // The image is sized for all 150 instructions: 56 bytes for each, on top of the header and
    // some spare room.
    RawImage img(ADE_CX_HDR_SIZE + n * (8 + 48) + 64);
    for (i4 i = 0; i < n; ++i) img.add(4, ADE_VLT_ALLOC, {opr(6, kFixedRule, 10, 0), opr(6, kVarchar, 0, 0)});
    ADE_CX h = hdr(img.buf);
    h.cx_vlt_count = static_cast<i2>(n);
    std::memcpy(img.buf.data(), &h, sizeof h);
    i4 space = -1;
    ASSERT_EQ(ade_vlt_space(&scb_, img.buf.data(), 0, bases_, &space), E_DB_OK);
    // All entries name base 10, yet each is counted: 6 bytes round to 8, and 150 * 8 = 1200.
    EXPECT_EQ(space, n * 8);
}

// ---------------------------------------------------------------------------
// Redeem and the count location.

// REDEEM delivers a long value of 200 bytes from the segment store into a
// VLT space of 100 bytes, of which a later VLT result takes 10: each piece
// is at most the 90 bytes left, the run stops resumably after each but the
// last, and the pieces joined are the value's export stream. The first
// piece goes to the result's offset (8), a resumed one to the bare base.
TEST_F(State, RedeemCallsTheLongValueRoutine) {
    lostore::Store store(scb_.scb_server, 64);
    std::string text;
    for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
    const fiharness::Value lv = store.make(DB_LVCH_TYPE, text);
    ASSERT_EQ(lv.desc.db_length, ADF_PERIPHERAL_SIZE);
    // Eight-byte integers as elements give the workspace its alignment. The size in bytes is
    // rounded up to whole elements, and work_len is that rounded size.
    std::vector<i8> work((sizeof(ADU_REDEEM_WORKSPACE) + 33000) / 8 + 1);
    const i4 work_len = static_cast<i4>(work.size() * 8);
    constexpr i4 kSpace = 100, kLater = 10;

    RawImage img;
    constexpr i4 kFirstAt = 8;
    img.add(2, ADE_REDEEM, {opr(ADE_LEN_LONG, DB_LVCH_TYPE, 12, kFirstAt), opr(ADF_PERIPHERAL_SIZE, DB_LVCH_TYPE, 9, 0),
                            opr(work_len, 0, 11, 0)});
    // The offset of -1 leaves the place of this copy open: it lands directly behind whatever the
    // redeem delivered, which differs from call to call.
    img.add(2, ADE_COPY, {opr(kLater, kChar, 12, -1), opr(kLater, kChar, 10, 0)});
    img.set_flags(2, ADE_SEG_VLT);
    clear();
    std::memcpy(buf_[1], lv.data(), ADF_PERIPHERAL_SIZE);
    std::memcpy(buf_[2], "0123456789", kLater);
    for (void*& b : bases_) b = nullptr;
    bases_[ADE_CXBASE] = img.buf.data();
    for (size_t i = 0; i < 3; ++i) bases_[8 + i] = buf_[i];
    bases_[11] = work.data();
    bases_[12] = vlt_;
    // Built once, outside the loop, because rb_resume carries the point of resumption from one
    // call to the next. For this reason the test sets up its bases itself instead of using run().
    rb_ = run_block(img.buf.data(), 2, bases_);
    rb_.rb_vlt_base = 12;

    std::string stream;
    std::vector<i4> pieces;
    DB_STATUS s = E_DB_INFO;
    // The run is repeated while it reports an incomplete value. The limit of 20 calls ends the
    // test if the value is never finished.
    for (int call = 0; call < 20 && s == E_DB_INFO; ++call) {
        std::memset(vlt_, 0x5A, sizeof vlt_);
        // This field works both ways: it holds the room on entry and the bytes used on return, so
        // it has to be set again before every call.
        rb_.rb_vlt_space = kSpace;
        const i4 at = call == 0 ? kFirstAt : 0;
        s = ade_execute_cx(&scb_, &rb_);
        ASSERT_TRUE(s == E_DB_OK || s == E_DB_INFO) << std::hex << s << " " << scb_.scb_error.err_id << " " << err_text();
        if (s == E_DB_INFO) {
            EXPECT_EQ(scb_.scb_error.err_id, E_AD0002_INCOMPLETE);
            EXPECT_NE(rb_.rb_resume, 0) << "the run stops resumably at the redeem";
            pieces.push_back(rb_.rb_vlt_space);
        } else {
            // Only on the last call does the later copy run, and its 10 bytes are included in the
            // space used. They are taken off to get the length of the redeemed piece.
            EXPECT_EQ(rb_.rb_resume, 0);
            // The later result follows the last piece.
            pieces.push_back(rb_.rb_vlt_space - kLater);
            EXPECT_EQ(std::string(vlt_ + pieces.back(), kLater), "0123456789");
        }
        // The byte after the piece is still the fill while the value is incomplete. On the last
        // call it is the '0' that begins the later result.
        EXPECT_EQ(vlt_[at + pieces.back()], s == E_DB_OK ? '0' : '\x5a') << "nothing written past the piece";
        if (at > 0) {
            EXPECT_EQ(vlt_[at - 1], '\x5a') << "nothing written before the piece";
        }
        stream.append(vlt_ + at, static_cast<size_t>(pieces.back()));
    }
    ASSERT_EQ(s, E_DB_OK);
    ASSERT_GE(pieces.size(), 3u) << "200 bytes take three pieces of 90";
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_GT(pieces[i], 0) << i;
        EXPECT_LE(pieces[i], kSpace - kLater) << i;
    }
    EXPECT_EQ(pieces[0], kSpace - kLater) << "the first piece fills the room it is given";
    // header 2, length 0:200, counted segments, end marker.
    ASSERT_GE(stream.size(), 16u);
    i4 h[3];
    std::memcpy(h, stream.data(), 12);
    EXPECT_EQ(h[0], 2);
    EXPECT_EQ(h[1], 0);
    EXPECT_EQ(h[2], 200);
    std::string data;
    size_t at = 12;
    // Reads the segments of the joined stream: an indicator of 1 is followed by a two-byte count
    // and that many bytes, and an indicator of 0 ends the value. Each length is checked against
    // the stream before it is read, so a wrong count fails the test instead of reading past the
    // end.
    for (;;) {
        i4 ind = -1;
        ASSERT_LE(at + 4, stream.size());
        std::memcpy(&ind, stream.data() + at, 4);
        at += 4;
        if (ind == 0) break;
        ASSERT_EQ(ind, 1);
        ASSERT_LE(at + 2, stream.size());
        u_i2 n;
        std::memcpy(&n, stream.data() + at, 2);
        at += 2;
        ASSERT_LE(at + n, stream.size());
        data.append(stream, at, n);
        at += n;
    }
    // The end marker must be the last thing in the stream; bytes left over would mean that a piece
    // was delivered twice or was too long.
    EXPECT_EQ(at, stream.size());
    EXPECT_EQ(data, text);
}

// The search takes the first counting instruction, here 396, and not the later 90. The address is
// its operand's base plus offset: base 10 is buf_[2], and the offset is 8.
TEST_F(State, CountLocationFindsTheFirstCount) {
    RawImage img;
    img.add(2, 6, {opr(4, kInt, 8, 0), opr(4, kInt, 9, 0)});
    img.add(2, 396, {opr(4, kInt, 10, 8)});
    img.add(2, 90, {opr(4, kInt, 11, 0)});
    for (void*& b : bases_) b = nullptr;
    for (size_t i = 0; i < 6; ++i) bases_[8 + i] = buf_[i];
    // The run block gets just the image and the bases, since locating the count executes nothing.
    rb_ = ADE_CX_RUN_BLOCK{};
    rb_.rb_cx = img.buf.data();
    rb_.rb_bases = bases_;
    void* at = nullptr;
    i4 n = -1;
    EXPECT_EQ(ade_countstar_loc(&scb_, &rb_, &at, &n), E_DB_OK);
    EXPECT_EQ(at, buf_[2] + 8);
    EXPECT_EQ(n, 3);
    // Through the substitute base array of base 6.
    void* alt[16] = {};
    // With a substitute array in place, base 10 is looked up there. The result moves from buf_[2]
    // to buf_[4] while the operand's offset of 8 still applies.
    alt[10] = buf_[4];
    bases_[ADE_ALT_BASES] = alt;
    EXPECT_EQ(ade_countstar_loc(&scb_, &rb_, &at, &n), E_DB_OK);
    EXPECT_EQ(at, buf_[4] + 8);
    // Without a count nothing is written.
    RawImage none;
    none.add(2, 6, {opr(4, kInt, 8, 0), opr(4, kInt, 9, 0)});
    rb_.rb_cx = none.buf.data();
    // Both outputs are preset to values a successful search would replace. The call still returns
    // E_DB_OK, so a caller has to preset them in the same way to notice that there was no count.
    at = nullptr;
    n = -1;
    EXPECT_EQ(ade_countstar_loc(&scb_, &rb_, &at, &n), E_DB_OK);
    EXPECT_EQ(at, nullptr);
    EXPECT_EQ(n, -1);
}

}  // namespace
