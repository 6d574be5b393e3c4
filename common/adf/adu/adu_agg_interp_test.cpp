// Aggregates through compiled expressions: the same random rows (with
// NULLs) go once straight through an instance's begin, next and end
// routines and once through an expression that the builder compiled
// (begin in the initialising segment, next behind its NULL test in the main
// segment, end in the finishing one), run by the interpreter. Both must give
// the same bytes. The interpreter's inline sums, extremes and counts are
// held to the same answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/cv.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/adf/ade/ade_test_support.h"
#include "common/adf/adu/adu_test_num.h"
#include "common/hdr/ade.h"
#include "common/hdr/adi.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"

namespace {

using fiharness::Value;

template <class F>
ADF_ROUTINE R(F f) {
    return adf_routine(f);
}

// A column of random values, about one in six NULL.
struct Column {
    const char* name;
    i2 type;
    std::vector<Value> values;
    std::vector<bool> null;
};

Column make_column(const char* name, i2 type, std::mt19937_64& rng, i4 rows, bool all_null = false) {
    Column c{name, type, {}, {}};
    for (i4 k = 0; k < rows; ++k) {
        const i8 r = static_cast<i8>(rng() % 2000001) - 1000000;
        switch (type) {
        case DB_INT_TYPE: c.values.push_back(fiharness::integer(r * 997, 4)); break;
        case DB_FLT_TYPE: c.values.push_back(adunumtest::flt(std::ldexp(static_cast<f8>(r), static_cast<int>(rng() % 21) - 10))); break;
        case DB_MNY_TYPE: c.values.push_back(adunumtest::money(static_cast<f8>(r * 1234))); break;
        case DB_DEC_TYPE: {
            const i8 cents = r * 100003;
            char t[40];
            std::snprintf(t, sizeof t, "%s%lld.%02lld", cents < 0 ? "-" : "", static_cast<long long>(std::llabs(cents) / 100),
                          static_cast<long long>(std::llabs(cents) % 100));
            c.values.push_back(adunumtest::dec(t, 12, 2));
            break;
        }
        default: {  // varchar(12) of a few letters
            std::string s;
            for (u_i8 n = rng() % 12; n > 0; --n) s += static_cast<char>('a' + rng() % 5);
            c.values.push_back(fiharness::str(DB_VCH_TYPE, s, 12));
            break;
        }
        }
        c.null.push_back(all_null || rng() % 6 == 0);
    }
    return c;
}

// The instance whose next routine is `next` over a first argument of
// `arg` (DB_NODT: an instance without arguments).
const ADI_FI_LOOKUP_ROW* instance(ADF_ROUTINE next, i2 arg) {
    for (i2 id : fiharness::rows_of(next)) {
        const ADI_FI_LOOKUP_ROW& l = Adf_globs->srv_fil_table[id];
        if (l.fil_fi->fi_dtarg1 == arg || (arg == DB_NODT && l.fil_fi->fi_numargs == 0)) return &l;
    }
    return nullptr;
}

// The workspace as the caller of either path lays it out: the instance's
// id and a work value of the room the catalog asks for.
struct Workspace {
    alignas(16) ADF_AGG_WORKSPACE ws{};
    std::vector<char> work;
    explicit Workspace(const ADI_FI_ROW* fi) : work(static_cast<size_t>(std::max<i4>(fi->fi_work_size, 8)), 0) {
        ws.ag_fi = fi->fi_id;
        ws.ag_work = {work.data(), static_cast<i4>(work.size()), 0, 0, -1};
    }
};

class AggregatesThroughExpressions : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(adftest::init_session(scb), E_DB_OK); }

    // The result value sized by the instance's rule for the column.
    Value result_for(const ADI_FI_ROW* fi, Column& c) {
        DB_VALUE_DESC r{nullptr, 0, fi->fi_dtresult, 0, -1};
        DB_VALUE_DESC* args[1] = {&c.values[0].desc};
        EXPECT_EQ(adi_0calclen(&scb, &fi->fi_lenrule, fi->fi_numargs > 0 ? 1 : 0, args, &r), E_DB_OK);
        Value out(r.db_datatype, r.db_length);
        out.desc.db_prec = r.db_prec;
        return out;
    }

    // Straight through the routines; NULL rows are left out as the
    // interpreter's NULL test leaves them out. The status of the end.
    DB_STATUS direct(const ADI_FI_LOOKUP_ROW* l, Column& c, Value& res) {
        Workspace w(l->fil_fi);
        EXPECT_EQ(adf_routine_as<ADF_AGBEGIN_FUNC>(l->fil_agbegin)(&scb, &w.ws), E_DB_OK);
        for (size_t k = 0; k < c.values.size(); ++k) {
            if (c.null[k]) continue;
            EXPECT_EQ(adf_routine_as<ADF_AGNEXT_FUNC>(w.ws.ag_next)(&scb, &c.values[k].desc, &w.ws), E_DB_OK)
                << std::hex << scb.scb_error.err_id;
        }
        return adf_routine_as<ADF_AGEND_FUNC>(w.ws.ag_end)(&scb, &w.ws, &res.desc);
    }

    // Through an expression: base 8 the nullable result, base 9 the
    // workspace, base 10 the row's nullable value. The result's NULL
    // indicator in *is_null.
    DB_STATUS compiled(const ADI_FI_LOOKUP_ROW* l, Column& c, Value& res, bool* is_null,
                       i2 end_op = ADE_AGG_END_NULL) {
        std::vector<char> cx(4096);
        const i4 vlen = c.values[0].desc.db_length;
        const i4 rlen = res.desc.db_length;
        const i2 prec = c.values[0].desc.db_prec;
        ADE_CX_OPERAND ws_op = adetest::opr(sizeof(ADF_AGG_WORKSPACE), 0, 9, 0);
        ADE_CX_OPERAND begin_ops[1] = {ws_op};
        ADE_CX_OPERAND next_ops[2] = {ws_op, adetest::opr(vlen + 1, static_cast<i2>(-c.type), 10, 0, prec)};
        // The plain end writes a non-nullable result.
        const bool nullable = end_op != ADE_AGG_END;
        ADE_CX_OPERAND end_ops[2] = {
            adetest::opr(rlen + (nullable ? 1 : 0),
                         static_cast<i2>(nullable ? -res.desc.db_datatype : res.desc.db_datatype), 8, 0,
                         res.desc.db_prec),
            ws_op};
        i4 bad = -1, used = 0;
        EXPECT_EQ(ade_bgn_comp(&scb, cx.data(), static_cast<i4>(cx.size())), E_DB_OK);
        EXPECT_EQ(ade_instr_gen(&scb, cx.data(), ADE_AGG_BEGIN, ADE_SEG_AGG_INIT, 1, begin_ops, nullptr, &bad), E_DB_OK);
        EXPECT_EQ(ade_instr_gen(&scb, cx.data(), ADE_AGG_NEXT, ADE_SEG_MAIN, 2, next_ops, nullptr, &bad), E_DB_OK);
        EXPECT_EQ(ade_instr_gen(&scb, cx.data(), end_op, ADE_SEG_AGG_FINISH, 2, end_ops, nullptr, &bad), E_DB_OK);
        EXPECT_EQ(ade_end_comp(&scb, cx.data(), &used), E_DB_OK) << std::hex << scb.scb_error.err_id;

        Workspace w(l->fil_fi);
        std::vector<char> out(static_cast<size_t>(rlen + 1), 0x5A);
        alignas(16) char row[64] = {};
        void* bases[16] = {};
        bases[ADE_CXBASE] = cx.data();
        bases[8] = out.data();
        bases[9] = &w.ws;
        bases[10] = row;
        auto run = [&](i4 seg) {
            ADE_CX_RUN_BLOCK rb = adetest::run_block(cx.data(), seg, bases);
            return ade_execute_cx(&scb, &rb);
        };
        if (DB_STATUS s = run(ADE_SEG_AGG_INIT); s != E_DB_OK) return s;
        for (size_t k = 0; k < c.values.size(); ++k) {
            std::memcpy(row, c.values[k].data(), static_cast<size_t>(vlen));
            row[vlen] = c.null[k] ? 1 : 0;
            if (DB_STATUS s = run(ADE_SEG_MAIN); s != E_DB_OK) return s;
        }
        const DB_STATUS s = run(ADE_SEG_AGG_FINISH);
        std::memcpy(res.data(), out.data(), static_cast<size_t>(rlen));
        *is_null = nullable && (out[static_cast<size_t>(rlen)] & 1) != 0;
        return s;
    }

    ADF_SESSION_BLOCK scb{};
};

struct AggCase {
    const char* name;
    ADF_ROUTINE next;
    i2 arg;
};

TEST_F(AggregatesThroughExpressions, SameAnswersAsTheRoutinesCalledStraight) {
    const AggCase cases[] = {
        {"count(integer)", R(adu_N2a_count), DB_INT_TYPE},
        {"any(float)", R(adu_N1a_any), DB_FLT_TYPE},
        {"sum(integer)", R(adu_N4i_sum_i), DB_INT_TYPE},
        {"avg(integer)", R(adu_N3i_avg_i), DB_INT_TYPE},
        {"min(integer)", R(adu_N5i_min_i), DB_INT_TYPE},
        {"sum(float)", R(adu_N4f_sum_f), DB_FLT_TYPE},
        {"avg(float)", R(adu_N3f_avg_f), DB_FLT_TYPE},
        {"max(float)", R(adu_N6f_max_f), DB_FLT_TYPE},
        {"sum(money)", R(adu_N4m_sum_mny), DB_MNY_TYPE},
        {"avg(money)", R(adu_N3m_avg_mny), DB_MNY_TYPE},
        {"min(money)", R(adu_N5m_min_mny), DB_MNY_TYPE},
        {"sum(decimal)", R(adu_N4n_sum_dec), DB_DEC_TYPE},
        {"avg(decimal)", R(adu_N3n_avg_dec), DB_DEC_TYPE},
        {"max(decimal)", R(adu_N6n_max_dec), DB_DEC_TYPE},
        {"min(varchar)", R(adu_N5s_min_str), DB_VCH_TYPE},
        {"max(varchar)", R(adu_N6s_max_str), DB_VCH_TYPE},
    };
    std::mt19937_64 rng(7113);
    for (const AggCase& a : cases) {
        for (bool all_null : {false, true}) {
            SCOPED_TRACE(std::string(a.name) + (all_null ? ", every row NULL" : ""));
            const ADI_FI_LOOKUP_ROW* l = instance(a.next, a.arg);
            ASSERT_NE(l, nullptr);
            Column c = make_column(a.name, a.arg, rng, 150, all_null);
            Value want = result_for(l->fil_fi, c), got = result_for(l->fil_fi, c);
            bool is_null = false;
            ASSERT_EQ(compiled(l, c, got, &is_null), E_DB_OK) << std::hex << scb.scb_error.err_id;
            if (all_null && a.next != R(adu_N2a_count)) {
                // An empty group is NULL without the end routine (which,
                // for a decimal average, would divide by a count of 0).
                EXPECT_TRUE(is_null);
                continue;
            }
            ASSERT_EQ(direct(l, c, want), E_DB_OK) << std::hex << scb.scb_error.err_id;
            EXPECT_FALSE(is_null);
            // A counted result's content is its count and the bytes it counts.
            EXPECT_EQ(fiharness::bytes_of(got), fiharness::bytes_of(want)) << "result length " << got.desc.db_length;
        }
    }
}

// The plain end operation calls the end routine for an empty group too:
// each answers its type's empty value (0), the decimal average included,
// which divided by the count of 0 before.
TEST_F(AggregatesThroughExpressions, PlainEndOfAnEmptyGroupGivesTheEmptyValue) {
    std::mt19937_64 rng(71131);
    const AggCase cases[] = {
        {"avg(decimal)", R(adu_N3n_avg_dec), DB_DEC_TYPE},
        {"sum(decimal)", R(adu_N4n_sum_dec), DB_DEC_TYPE},
        {"avg(integer)", R(adu_N3i_avg_i), DB_INT_TYPE},
        {"sum(money)", R(adu_N4m_sum_mny), DB_MNY_TYPE},
    };
    for (const AggCase& a : cases) {
        SCOPED_TRACE(a.name);
        const ADI_FI_LOOKUP_ROW* l = instance(a.next, a.arg);
        ASSERT_NE(l, nullptr);
        Column c = make_column(a.name, a.arg, rng, 20, true);
        Value got = result_for(l->fil_fi, c), empty = result_for(l->fil_fi, c);
        std::memset(got.data(), 0x5A, static_cast<size_t>(got.desc.db_length));
        ASSERT_EQ(adc_getempty(&scb, &empty.desc), E_DB_OK);
        bool is_null = true;
        const STATUS raised = adunumtest::continuing([&] {
            EXPECT_EQ(compiled(l, c, got, &is_null, ADE_AGG_END), E_DB_OK) << std::hex << scb.scb_error.err_id;
        });
        EXPECT_EQ(raised, 0u);
        EXPECT_FALSE(is_null);
        EXPECT_EQ(std::string(got.data(), static_cast<size_t>(got.desc.db_length)),
                  std::string(empty.data(), static_cast<size_t>(empty.desc.db_length)));
    }
}

// The interpreter's own sums, extremes and counts: an accumulator in the
// caller's data, one inline step per row. A sum or an extreme keeps its
// accumulator nullable (NULL until a value arrives: a NULL row is skipped,
// where a non-nullable one would refuse it); a count's is a plain integer.
// Their answers must be those of the routines above.
TEST_F(AggregatesThroughExpressions, InlineAggregatesAgree) {
    std::mt19937_64 rng(71130);
    struct Inline {
        const char* name;
        ADF_ROUTINE next;
        i2 arg;
        i4 acc_len;
        i2 acc_prec;
        bool nullable;
    } cases[] = {
        // count over any type is the inline count (a count over integers
        // alone goes through the generic call, whose op 0 is a workspace).
        {"count(integer)", R(adu_N2a_count), DB_INT_TYPE, 4, 0, false},
        {"sum(integer)", R(adu_N4i_sum_i), DB_INT_TYPE, 8, 0, true},
        {"min(integer)", R(adu_N5i_min_i), DB_INT_TYPE, 4, 0, true},
        {"max(float)", R(adu_N6f_max_f), DB_FLT_TYPE, 8, 0, true},
        {"sum(float)", R(adu_N4f_sum_f), DB_FLT_TYPE, 8, 0, true},
        {"sum(decimal)", R(adu_N4n_sum_dec), DB_DEC_TYPE, 16, static_cast<i2>(DB_PS_ENCODE(31, 2)), true},
    };
    for (const Inline& a : cases) {
        SCOPED_TRACE(a.name);
        const bool counts = a.next == R(adu_N2a_count);
        const ADI_FI_LOOKUP_ROW* l = instance(a.next, counts ? DB_ALL_TYPE : a.arg);
        ASSERT_NE(l, nullptr);
        Column c = make_column(a.name, a.arg, rng, 150);
        Value want = result_for(l->fil_fi, c);
        ASSERT_EQ(direct(l, c, want), E_DB_OK);

        std::vector<char> cx(4096);
        const i4 vlen = c.values[0].desc.db_length;
        const i2 acc_type = counts ? DB_INT_TYPE : a.arg;
        ADE_CX_OPERAND ops[2] = {
            adetest::opr(a.acc_len + (a.nullable ? 1 : 0), static_cast<i2>(a.nullable ? -acc_type : acc_type), 8, 0,
                         a.acc_prec),
            adetest::opr(vlen + 1, static_cast<i2>(-a.arg), 9, 0, c.values[0].desc.db_prec)};
        i4 bad = -1, used = 0;
        ASSERT_EQ(ade_bgn_comp(&scb, cx.data(), static_cast<i4>(cx.size())), E_DB_OK);
        ASSERT_EQ(ade_instr_gen(&scb, cx.data(), l->fil_fi->fi_id, ADE_SEG_MAIN, 2, ops, nullptr, &bad), E_DB_OK)
            << std::hex << scb.scb_error.err_id;
        ASSERT_EQ(ade_end_comp(&scb, cx.data(), &used), E_DB_OK);

        // The accumulator's first value: 0, or the far end for an extreme.
        alignas(16) char acc[32] = {}, row[32] = {};
        if (a.arg == DB_DEC_TYPE) {
            ASSERT_EQ(CVapk("0", '.', 31, 2, acc), OK);
        } else if (a.next == R(adu_N6f_max_f)) {
            const f8 lowest = -HUGE_VAL;
            std::memcpy(acc, &lowest, 8);
        } else if (a.next == R(adu_N5i_min_i)) {
            const i4 highest = INT32_MAX;
            std::memcpy(acc, &highest, 4);
        }
        if (a.nullable) acc[a.acc_len] = 1;
        void* bases[16] = {};
        bases[ADE_CXBASE] = cx.data();
        bases[8] = acc;
        bases[9] = row;
        for (size_t k = 0; k < c.values.size(); ++k) {
            std::memcpy(row, c.values[k].data(), static_cast<size_t>(vlen));
            row[vlen] = c.null[k] ? 1 : 0;
            ADE_CX_RUN_BLOCK rb = adetest::run_block(cx.data(), ADE_SEG_MAIN, bases);
            ASSERT_EQ(ade_execute_cx(&scb, &rb), E_DB_OK) << std::hex << scb.scb_error.err_id;
        }
        if (a.nullable) {
            EXPECT_EQ(acc[a.acc_len], 0) << "a value arrived: the accumulator is no longer NULL";
        }

        if (a.arg == DB_DEC_TYPE) {
            Value v(DB_DEC_TYPE, 16);
            v.desc.db_prec = a.acc_prec;
            std::memcpy(v.data(), acc, 16);
            EXPECT_EQ(adunumtest::dec_text(v), adunumtest::dec_text(want));
        } else if (a.arg == DB_FLT_TYPE) {
            f8 x;
            std::memcpy(&x, acc, 8);
            EXPECT_EQ(x, adunumtest::f8_of(want));
        } else {
            i8 x = 0;
            if (a.acc_len == 8) {
                std::memcpy(&x, acc, 8);
            } else {
                i4 y;
                std::memcpy(&y, acc, 4);
                x = y;
            }
            EXPECT_EQ(x, fiharness::int_of(want));
        }
    }
}

}  // namespace
