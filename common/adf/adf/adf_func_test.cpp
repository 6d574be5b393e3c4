// Single function-instance calls: checks, nulls, the result length, work
// space on the stack and allocated, the direct call and the one-off
// expression it falls back to, and the bare quick call.
#include "cl/hdr/cm.h"
#include "common/adf/ade/ade_test_support.h"

using namespace adetest;

namespace {

constexpr i2 kIntEq = 6;          // integer = integer, boolean result, null code -2003
constexpr i2 kIntToFloat = 1148;  // float := integer, routine adu_1flt_coerce
constexpr i2 kDbmsinfo = 397;     // varchar result of 66 bytes

// Work space length that the last probe_with_work call received. SetUp zeroes it, so a value left
// by another test cannot pass for a new one.
i4 g_work_len = 0;

// An integer-to-float routine that also takes a work space and fills it.
DB_STATUS probe_with_work(ADF_SESSION_BLOCK*, DB_VALUE_DESC* arg, DB_VALUE_DESC* work, DB_VALUE_DESC* res) {
    ++g_calls;
    g_work_len = work->db_length;
    // Writing the full stated length makes the probe use the space to its last byte, so the buffer
    // behind it must be as long as its descriptor says.
    std::memset(work->db_data, 0x5A, static_cast<size_t>(work->db_length));
    i4 v;
    std::memcpy(&v, arg->db_data, 4);
    const f8 f = v;
    std::memcpy(res->db_data, &f, 8);
    return E_DB_OK;
}

// A negative datatype marks a nullable value, and the length then counts the null byte: a nullable
// integer is -30 with 5 bytes, a plain one 30 with 4. The zero collation lies outside 1..7, so
// adf_func turns it into -1.
DB_VALUE_DESC dv(void* data, i4 len, i2 dt) { return DB_VALUE_DESC{data, len, dt, 0, 0}; }

class Func : public ::testing::Test {
protected:
    // Tests with several cases may call this again between them. It starts the session block
    // afresh and zeroes the call counter, so that counts and error numbers belong to one case.
    void SetUp() override {
        ASSERT_EQ(adftest::init_session(scb_), E_DB_OK);
        probes_.activate();
        g_calls = 0;
        g_work_len = 0;
    }
    // The zeroed block leaves cb_fi_row null, which makes adf_func take the row from its table;
    // tests that need a changed row set that field afterwards. The argument list must fit cb_args.
    ADF_CALL_BLOCK call(i2 fi, DB_VALUE_DESC result, std::vector<DB_VALUE_DESC> args, u_i2 flags = 0) {
        ADF_CALL_BLOCK cb{};
        cb.cb_fi_id = fi;
        cb.cb_pat_flags = flags;
        cb.cb_result = result;
        cb.cb_nargs = static_cast<i4>(args.size());
        for (size_t i = 0; i < args.size(); ++i) cb.cb_args[i] = args[i];
        return cb;
    }
    ADF_SESSION_BLOCK scb_{};
    ProbeBlock probes_;
};

TEST_F(Func, EqualityWithANullArgument) {
    probes_.set(kIntEq, probe_eq);
    struct Case {
        bool a_null, result_nullable;
        DB_STATUS want;
        i4 want_err;
        // The result bytes start as 9 and 8. A NULL argument leaves the value byte at 9 and turns
        // the null byte from 8 into 9, because only bit 0 is added. A present argument gives the
        // value 1 and clears the null byte, if the result has one.
        u_i1 want_byte0, want_null;
    } cases[] = {
        {true, true, E_DB_OK, 0, 9, 9},   // bit 0 of the null byte set
        {true, false, E_DB_ERROR, E_AD1012_NULL_TO_NONNULL, 9, 8},
        {false, true, E_DB_OK, 0, 1, 0},
        {false, false, E_DB_OK, 0, 1, 8},
    };
    for (const Case& c : cases) {
        // Without a new start for each row, g_calls would add up across the cases and the check
        // for 0 or 1 below would fail.
        SetUp();
        char a[5] = {7, 0, 0, 0, static_cast<char>(c.a_null)};
        char b[4] = {7, 0, 0, 0};
        u_i1 res[2] = {9, 8};
        ADF_CALL_BLOCK cb = call(kIntEq, dv(res, c.result_nullable ? 2 : 1, c.result_nullable ? -38 : 38),
                                 {dv(a, 5, -30), dv(b, 4, 30)});
        EXPECT_EQ(adf_func(&scb_, &cb), c.want);
        if (c.want_err != 0) {
            EXPECT_EQ(scb_.scb_error.err_id, c.want_err);
        }
        EXPECT_EQ(res[0], c.want_byte0) << c.a_null << c.result_nullable;
        EXPECT_EQ(res[1], c.want_null) << c.a_null << c.result_nullable;
        // A NULL argument settles the call before the routine is reached, whether the result can
        // hold the NULL or the call is refused.
        EXPECT_EQ(g_calls, c.a_null ? 0 : 1);
    }
}

TEST_F(Func, DirectCallsOfComparisonsAndConversions) {
    probes_.set(kIntEq, probe_eq);
    for (i4 other : {7, 8}) {
        char a[4] = {7, 0, 0, 0};
        char b[4] = {static_cast<char>(other), 0, 0, 0};
        u_i1 res = 9;
        // This flag value on its own still allows the direct call; only other nonzero flags lead
        // to the one-off expression.
        ADF_CALL_BLOCK cb = call(kIntEq, dv(&res, 1, 38), {dv(a, 4, 30), dv(b, 4, 30)}, ADF_PAT_NCHAR_ESCAPE);
        ASSERT_EQ(adf_func(&scb_, &cb), E_DB_OK);
        EXPECT_EQ(res, other == 7 ? 1 : 0);
    }
    i4 v = 42;
    f8 f = 0;
    ADF_CALL_BLOCK cb = call(kIntToFloat, dv(&f, 8, 31), {dv(&v, 4, 30)});
    cb.cb_args[0].db_collation = 9;  // outside 1..7
    ASSERT_EQ(adf_func(&scb_, &cb), E_DB_OK);
    EXPECT_EQ(f, 42.0);
    // adf_func corrects the collation in the caller's own call block, not in a copy, so the change
    // is visible here.
    EXPECT_EQ(cb.cb_args[0].db_collation, -1);
}

TEST_F(Func, AnInstanceWithoutRoutineGoesThroughAnExpression) {
    // Integer equality has no routine: the interpreter performs it.
    char a[4] = {1, 0, 0, 0}, b[4] = {2, 0, 0, 0};
    u_i1 res = 9;
    // No probe is set in this test, so the instance has no routine and adf_func builds an
    // expression. Comparing 1 with 1 must give 1, and the second call, 1 with 2, must give 0.
    ADF_CALL_BLOCK cb = call(kIntEq, dv(&res, 1, 38), {dv(a, 4, 30), dv(a, 4, 30)}, ADF_PAT_NCHAR_ESCAPE);
    EXPECT_EQ(adf_func(&scb_, &cb), E_DB_OK);
    EXPECT_EQ(res, 1);
    cb = call(kIntEq, dv(&res, 1, 38), {dv(a, 4, 30), dv(b, 4, 30)}, ADF_PAT_NCHAR_ESCAPE);
    EXPECT_EQ(adf_func(&scb_, &cb), E_DB_OK);
    EXPECT_EQ(res, 0);
}

// Predicates of one argument and of none have no routine: each kind runs
// through the one-off expression, on a NULL and a present argument.
TEST_F(Func, PredicatesRunThroughTheOneOffExpression) {
    struct Case {
        const char* what;
        i2 fi;
        i2 arg_dt;  // 0: no argument
        // The length includes the null byte. The varchar's 5 bytes are a two-byte count, two bytes
        // of room and the null byte; the value 1 in its first byte makes the count 1, and 'x'
        // becomes its only character.
        i4 arg_len;
        u_i1 value;  // first byte of the present argument
        u_i1 if_null, if_present;  // the result's value byte (its null bit for a NULL unknown)
    } cases[] = {
        {"is null", 516, -DB_INT_TYPE, 5, 7, 1, 0},
        {"is not null", 517, -DB_VCH_TYPE, 5, 1, 0, 1},
        {"is unknown", 1431, -DB_BOO_TYPE, 2, 0, 1, 0},
        {"is true", 1420, -DB_BOO_TYPE, 2, 1, 0, 1},
        {"is not false", 1419, -DB_BOO_TYPE, 2, 0, 1, 0},
        {"is integer", 1357, -DB_INT_TYPE, 5, 7, 1, 1},  // NULL: the result is NULL
        {"qz_true", 895, 0, 0, 0, 0, 1},
        {"qz_false", 894, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (const bool null : {true, false}) {
            // An instance without arguments has nothing to make NULL, so it runs once, as the
            // present case.
            if (null && c.arg_dt == 0) continue;
            SCOPED_TRACE(std::string(c.what) + (null ? " of NULL" : ""));
            alignas(8) char arg[8] = {static_cast<char>(c.value)};
            if (c.arg_dt == -DB_VCH_TYPE) arg[2] = 'x';
            // The null byte is the last byte of the argument. Without an argument the index falls
            // back to 0, which does no harm since no descriptor is passed.
            arg[c.arg_len > 0 ? c.arg_len - 1 : 0] = null ? 1 : 0;
            u_i1 res[2] = {9, 8};
            std::vector<DB_VALUE_DESC> args;
            if (c.arg_dt != 0) args.push_back(dv(arg, c.arg_len, c.arg_dt));
            ADF_CALL_BLOCK cb = call(c.fi, dv(res, 2, -DB_BOO_TYPE), args);
            ASSERT_EQ(adf_func(&scb_, &cb), E_DB_OK) << std::hex << scb_.scb_error.err_id;
            // Here NULL goes in and NULL comes out, so only the null bit means anything and the
            // value byte is not compared.
            if (null && c.fi == 1357) {
                EXPECT_EQ(res[1] & 1, 1);
                continue;
            }
            EXPECT_EQ(res[0], null ? c.if_null : c.if_present);
            EXPECT_EQ(res[1], 0);
        }
    }
}

TEST_F(Func, AnEscapeForcesTheExpressionPath) {
    probes_.set(kIntEq, probe_eq);
    char a[4] = {3, 0, 0, 0};
    u_i1 res = 9;
    // The probe could serve this comparison directly, but the escape flag sends it through
    // run_one_off. The answer for 3 = 3 must be the same on that path.
    ADF_CALL_BLOCK cb = call(kIntEq, dv(&res, 1, 38), {dv(a, 4, 30), dv(a, 4, 30)}, ADF_PAT_ESCAPE);
    cb.cb_escape[0] = '\\';
    ASSERT_EQ(adf_func(&scb_, &cb), E_DB_OK);
    EXPECT_EQ(res, 1);

    // In a UTF-8 installation the escape's first byte gives its length;
    // the builder refuses a 3-byte escape, which only the expression path
    // meets.
    const u_i1 was_utf8 = CM_isUTF8;
    // The character set switches are global to the process. They are saved here and put back
    // before the first expectation that follows, so a failed check cannot leave UTF-8 mode on for
    // later tests.
    const i4* was_bytes = CM_UTF8Bytes;
    CM_isUTF8 = 1;
    CM_UTF8Bytes = CM_BytesForUTF8;
    cb.cb_escape[0] = static_cast<u_i1>(0xE2);
    const DB_STATUS s = adf_func(&scb_, &cb);
    // Read before the second call, which uses the same session block and could replace the error.
    const i4 err = scb_.scb_error.err_id;
    // The 3-byte escape stays in the block, but with no flags the call is direct and does not look
    // at it. That it succeeds shows the refusal came from the expression path.
    cb.cb_pat_flags = 0;
    const DB_STATUS direct = adf_func(&scb_, &cb);
    CM_isUTF8 = was_utf8;
    CM_UTF8Bytes = was_bytes;
    EXPECT_EQ(s, E_DB_ERROR);
    EXPECT_EQ(err, E_AD5511_BAD_DTLEN_FOR_ESCAPE);
    EXPECT_EQ(direct, E_DB_OK);
}

TEST_F(Func, WorkSpaceOnTheStackAndBeyond) {
    probes_.set(kIntToFloat, probe_with_work);
    const ADI_FI_ROW* base_row = nullptr;
    ASSERT_EQ(adi_fidesc(&scb_, kIntToFloat, &base_row), E_DB_OK);
    // Both sides of the 4096-byte limit: 100 and 4096 use the stack buffer, 4097 and 20000 are
    // allocated.
    for (i4 size : {100, 4096, 4097, 20000}) {
        // The table's row is shared, so the work space is added to a copy. adf_func takes the row
        // from the call block but still finds the routine, here the probe, through the instance
        // id.
        ADI_FI_ROW row = *base_row;
        row.fi_flags |= ADI_F4_WORKSPACE;
        row.fi_work_size = size;
        i4 v = -5;
        f8 f = 0;
        ADF_CALL_BLOCK cb = call(kIntToFloat, dv(&f, 8, 31), {dv(&v, 4, 30)});
        cb.cb_fi_row = &row;
        ASSERT_EQ(adf_func(&scb_, &cb), E_DB_OK) << size;
        // The routine is told the size its row asks for, not the size of the buffer behind it: 100
        // stays 100 although the stack buffer holds 4096.
        EXPECT_EQ(g_work_len, size);
        EXPECT_EQ(f, -5.0);
    }
}

TEST_F(Func, Refusals) {
    const ADI_FI_ROW* eq = nullptr;
    ASSERT_EQ(adi_fidesc(&scb_, kIntEq, &eq), E_DB_OK);
    static ADI_FI_ROW skip_row = *eq;
    // adf_func honours the codes for no handling, NULL result and unknown. This one is none of
    // them, and it is refused only because the case below passes a nullable argument.
    skip_row.fi_null_pre = ADE_NULL_SKIP;
    static ADI_FI_ROW five_args = *eq;
    five_args.fi_numargs = 5;
    const i4 agg_start = Adf_globs->srv_group_start[ADI_AGG_FUNC - 1];
    // A negative start would index before the table, so the test stops here if there is no
    // aggregate to take an id from.
    ASSERT_GE(agg_start, 0);
    const i2 agg_id = Adf_globs->srv_fi_table[agg_start].fi_id;

    char i4v[5] = {1, 0, 0, 0, 0};
    char text[80] = {};
    u_i1 res[2] = {};
    struct Case {
        const char* what;
        i2 fi;
        const ADI_FI_ROW* row;
        DB_VALUE_DESC result;
        std::vector<DB_VALUE_DESC> args;
        // The value -1 stands for E_AD1012_NULL_TO_NONNULL; the loop below translates it.
        i4 want;
    } cases[] = {
        {"negative id", -1, nullptr, dv(res, 1, 38), {}, E_AD2010_BAD_FIID},
        {"id beyond the table", 32000, nullptr, dv(res, 1, 38), {}, E_AD2010_BAD_FIID},
        {"aggregate", agg_id, nullptr, dv(res, 1, 38), {}, E_AD4001_FI_IS_AGGREGATE},
        {"five arguments", kIntEq, &five_args, dv(res, 1, 38), {}, E_AD2010_BAD_FIID},
        {"result of the wrong type", kIntToFloat, nullptr, dv(text, 8, 20), {dv(i4v, 4, 30)}, E_AD5503_BAD_DTID_FOR_FIID},
        {"argument of the wrong type", kIntToFloat, nullptr, dv(text, 8, 31), {dv(text, 4, 20)}, E_AD5503_BAD_DTID_FOR_FIID},
        {"bad argument length", kIntToFloat, nullptr, dv(text, 8, 31), {dv(i4v, 3, 30)}, E_AD2005_BAD_DTLEN},
        {"short result", kDbmsinfo, nullptr, dv(text, 10, 21), {dv(text, 10, 21)}, E_AD5504_BAD_RESULT_LEN},
        {"NULL into a non-nullable result", kIntToFloat, nullptr, dv(text, 8, 31), {dv(i4v, 5, -30)}, -1},
        {"null code the call cannot honour", kIntEq, &skip_row, dv(res, 1, 38), {dv(i4v, 5, -30), dv(i4v, 4, 30)}, E_AD9999_INTERNAL_ERROR},
    };
    // The descriptors hold the address of i4v, so this late change reaches the cases already
    // built. Only those with length 5 include the null byte; those with length 3 or 4 do not see
    // it.
    i4v[4] = 1;  // the nullable integer is NULL
    for (Case& c : cases) {
        ADF_CALL_BLOCK cb = call(c.fi, c.result, c.args);
        cb.cb_fi_row = c.row;
        // Statuses are ordered by severity, so anything at least as bad as an error counts as a
        // refusal; the error number then tells the cases apart.
        EXPECT_GE(adf_func(&scb_, &cb), E_DB_ERROR) << c.what;
        EXPECT_EQ(scb_.scb_error.err_id, c.want < 0 ? E_AD1012_NULL_TO_NONNULL : c.want) << c.what;
    }
}

TEST_F(Func, QuickCall) {
    probes_.set(kIntEq, probe_eq);
    i4 a = 4, b = 4;
    u_i1 r = 9;
    // The bare call takes the result first and the arguments after it, in one array of five.
    DB_VALUE_DESC v[5] = {dv(&r, 1, 38), dv(&a, 4, 30), dv(&b, 4, 30), {}, {}};
    ASSERT_EQ(adf_exec_quick(&scb_, kIntEq, v), E_DB_OK);
    EXPECT_EQ(r, 1);
    f8 f = 0;
    DB_VALUE_DESC c[5] = {dv(&f, 8, 31), dv(&a, 4, 30), {}, {}, {}};
    ASSERT_EQ(adf_exec_quick(&scb_, kIntToFloat, c), E_DB_OK);
    EXPECT_EQ(f, 4.0);
    // The id is checked before any descriptor is used, so the same array can serve all three
    // refusals.
    for (i2 bad : {i2{-1}, i2{32000}, i2{0x7FFF}}) {
        EXPECT_EQ(adf_exec_quick(&scb_, bad, c), E_DB_ERROR) << bad;
        EXPECT_EQ(scb_.scb_error.err_id, E_AD2010_BAD_FIID);
    }
    // An inline instance has no routine for the bare call.
    probes_.set(kIntEq, static_cast<ADF_FI_CMPFUNC>(nullptr));
    // The row still exists but its routine is gone. Unlike adf_func, the bare call has no
    // expression to fall back to and reports a bad id.
    EXPECT_EQ(adf_exec_quick(&scb_, kIntEq, v), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2010_BAD_FIID);
}

}  // namespace
