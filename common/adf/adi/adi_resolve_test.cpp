// Operator resolution and the family adaptation of instances. A small
// operator and instance catalog replaces the block's for the resolution
// cases, so that each case shows one rule.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"

namespace {

constexpr i2 OP_TIE = 500;
constexpr i2 OP_NAT = 502;

// fi_id, cmplmnt, type, flags, opid, lenrule, work, null_pre, nargs, result, args
const ADI_FI_ROW kFis[] = {
    {100, -1, ADI_COMPARISON, 0, 8, {7, 1, 0}, 0, -2003, 2, 38, 30, 30, 0, 0},
    {101, -1, ADI_COMPARISON, 0, 8, {7, 1, 0}, 0, -2003, 2, 38, 31, 31, 0, 0},
    {102, -1, ADI_COMPARISON, 0x800, 8, {7, 1, 0}, 0, -2003, 2, 38, 20, 20, 0, 0},
    {103, -1, ADI_COMPARISON, 0, 8, {7, 1, 0}, 0, -2003, 2, 38, 39, 39, 0, 0},
    {110, -1, ADI_OPERATOR, 0, 3, {7, 4, 0}, 0, -2001, 2, 30, 30, 30, 0, 0},
    {111, -1, ADI_OPERATOR, 0, 3, {7, 8, 0}, 0, -2001, 2, 31, 31, 31, 0, 0},
    {112, -1, ADI_OPERATOR, 0x200, 3, {7, 25, 0}, 0, -2001, 2, 3, 3, 3, 0, 0},
    {120, -1, ADI_NORM_FUNC, 0, OP_TIE, {7, 8, 0}, 0, -2001, 2, 31, 30, 31, 0, 0},
    {121, -1, ADI_NORM_FUNC, 0, OP_TIE, {7, 8, 0}, 0, -2001, 2, 31, 31, 30, 0, 0},
    {122, -1, ADI_NORM_FUNC, 0x2000, 501, {7, 8, 0}, 0, -2001, 1, 30, 30, 0, 0, 0},
    // National-type counts over (nchar, nvarchar): two national types, then
    // a tie that wins with one, then two again at a worse rank.
    {130, -1, ADI_NORM_FUNC, 0, OP_NAT, {7, 8, 0}, 0, -2001, 2, 27, 21, 27, 0, 0},
    {131, -1, ADI_NORM_FUNC, 0, OP_NAT, {7, 8, 0}, 0, -2001, 2, 30, 20, 27, 0, 0},
    {132, -1, ADI_NORM_FUNC, 0, OP_NAT, {7, 8, 0}, 0, -2001, 2, 27, 37, 27, 0, 0},
    {-99, -1, 0, 0, -1, {0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
};

// name, id, type, use, qlangs, systems, count, first
const ADI_OP_ROW kOps[] = {
    {"=", 8, ADI_COMPARISON, ADI_INFIX, 3, 7, 4, 0},
    {"+", 3, ADI_OPERATOR, ADI_INFIX, 3, 7, 3, 4},
    {"exists", 71, ADI_AGG_FUNC, ADI_PREFIX, 2, 7, 0, -1},
    {"tie", OP_TIE, ADI_NORM_FUNC, ADI_PREFIX, 3, 1, 2, 7},
    {"sqlonly", 501, ADI_NORM_FUNC, ADI_PREFIX, 3, 1, 1, 9},
    {"nat", OP_NAT, ADI_NORM_FUNC, ADI_PREFIX, 3, 1, 3, 10},
    {"", -1, 0, 0, 0, 0, 0, -1},
};

class AdiResolve : public ::testing::Test {
  protected:
    ADF_SESSION_BLOCK scb{};
    char text[1500]{};
    const ADI_OP_ROW* saved_ops = nullptr;
    const ADI_FI_ROW* saved_fis = nullptr;

    void SetUp() override {
        static std::vector<char> block;
        if (block.empty()) {
            block.resize(static_cast<size_t>(adg_srv_size()));
            ASSERT_EQ(adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(block.data()), adg_srv_size(), nullptr, 0),
                      E_DB_OK);
        }
        scb.scb_server = Adf_globs;
        scb.scb_message_language = 1;
        scb.scb_query_language = DB_SQL;
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
        saved_ops = Adf_globs->srv_op_table;
        saved_fis = Adf_globs->srv_fi_table;
    }
    void TearDown() override {
        Adf_globs->srv_op_table = saved_ops;
        Adf_globs->srv_fi_table = saved_fis;
    }
    void use_fixture() {
        Adf_globs->srv_op_table = kOps;
        Adf_globs->srv_fi_table = kFis;
    }
    // Resolves op over the types; the best instance's fi id, or -1 with the
    // error id in err().
    i2 resolve(i2 op, std::initializer_list<i2> types, bool prefer = false) {
        ADI_RSLV_REQUEST rq{};
        rq.rq_op = op;
        rq.rq_count = static_cast<i2>(types.size());
        i4 i = 0;
        for (i2 t : types)
            if (i < ADI_MAX_RSLV_ARGS) rq.rq_types[i++] = t;
        status = adi_resolve(&scb, &rq, prefer);
        return status == E_DB_OK && rq.rq_best ? rq.rq_best->fi_id : -1;
    }
    i4 err() const { return scb.scb_error.err_id; }
    DB_STATUS status = 0;
};

}  // namespace

TEST_F(AdiResolve, ExactMatchEndsTheSearch) {
    use_fixture();
    EXPECT_EQ(resolve(8, {30, 30}), 100);
    EXPECT_EQ(resolve(8, {-30, 30}), 100) << "nullable forms resolve as their base";
    EXPECT_EQ(resolve(3, {31, 31}), 111);
}

TEST_F(AdiResolve, FewestCoercionsThenPrecedence) {
    use_fixture();
    // integer = float: both (30,30) and (31,31) need one coercion; float
    // ranks lower in the SQL precedence column.
    EXPECT_EQ(resolve(8, {30, 31}), 101);
    EXPECT_EQ(resolve(3, {30, 31}), 111);
}

TEST_F(AdiResolve, AnyTypeComparisonOfNumberAndText) {
    use_fixture();
    // The (any, any) comparison takes a number and a string without coercion.
    EXPECT_EQ(resolve(8, {30, 20}), 103);
    // Two numbers are not for it.
    EXPECT_NE(resolve(8, {30, 10}), 103);
}

TEST_F(AdiResolve, EqualCandidatesAreAmbiguous) {
    use_fixture();
    EXPECT_EQ(resolve(OP_TIE, {30, 30}), -1);
    EXPECT_EQ(status, E_DB_ERROR);
    EXPECT_EQ(err(), E_AD2063_FUNC_AMBIGUOUS);
}

// With a national-character argument, an instance with more national types
// wins. One coercion each: 130 (two national types) is best until 131 ties
// with it on rank and wins on storage class (one national type); 132 then
// has more national types than the best, 131, and wins though it ranks
// worse. Kept at 130's count, it would lose.
TEST_F(AdiResolve, ATieThatReplacesTheBestBringsItsNationalCount) {
    use_fixture();
    EXPECT_EQ(resolve(OP_NAT, {26, 27}), 132);
}

TEST_F(AdiResolve, RefusedRequests) {
    use_fixture();
    EXPECT_EQ(resolve(8, {30, 30, 30, 30, 30, 30}), -1);
    EXPECT_EQ(err(), E_AD2060_BAD_NUM_OPERANDS);
    EXPECT_EQ(resolve(999, {30}), -1);
    EXPECT_EQ(err(), E_AD2002_BAD_OPID);
    EXPECT_EQ(resolve(71, {30}), -1);
    EXPECT_EQ(err(), E_AD2062_NO_FUNC_FOUND) << "exists has no instances";
    EXPECT_EQ(resolve(8, {30}), -1);
    EXPECT_EQ(err(), E_AD2061_BAD_OP_COUNT);
    EXPECT_EQ(resolve(8, {30, 9999}), -1);
    EXPECT_EQ(err(), E_AD2004_BAD_DTID);
    EXPECT_EQ(resolve(3, {38, 38}), -1);
    EXPECT_EQ(err(), E_AD2062_NO_FUNC_FOUND) << "booleans coerce into no number";
}

TEST_F(AdiResolve, LanguageExcludesInstances) {
    use_fixture();
    EXPECT_EQ(resolve(501, {30}), 122);
    scb.scb_query_language = DB_QUEL;
    EXPECT_EQ(resolve(501, {30}), -1);
    EXPECT_EQ(err(), E_AD2061_BAD_OP_COUNT);
}

TEST_F(AdiResolve, LongCoercionRequestTakesTheCoercionRow) {
    // The real catalog: a coercion request from long varchar.
    EXPECT_EQ(resolve(ADI_RSLV_COERCE_ANY, {DB_LVCH_TYPE, DB_VCH_TYPE}) >= 0, true);
    i2 fi = -1;
    ASSERT_EQ(adi_ficoerce(&scb, DB_LVCH_TYPE, DB_VCH_TYPE, &fi), E_DB_OK);
    EXPECT_EQ(resolve(ADI_RSLV_COERCE_ANY, {DB_LVCH_TYPE, DB_VCH_TYPE}), fi);
}

TEST_F(AdiResolve, RealCatalogExistsHasNoInstances) {
    EXPECT_EQ(resolve(71, {30}), -1);
    EXPECT_EQ(err(), E_AD2062_NO_FUNC_FOUND);
    EXPECT_EQ(resolve(90, {30}), -1);
    EXPECT_EQ(err(), E_AD2062_NO_FUNC_FOUND);
}

TEST_F(AdiResolve, DateFamilyAdaptation) {
    const ADI_FI_ROW& plus = kFis[6];  // "+" (date, date) -> date, result follows the first
    ADI_RSLV_REQUEST rq{};
    rq.rq_op = 3;
    rq.rq_count = 2;
    rq.rq_types[0] = DB_ADTE_TYPE;
    rq.rq_types[1] = DB_INDS_TYPE;
    i2 need = 0;
    ASSERT_EQ(adi_need_dtfamily_resolve(&scb, &plus, &rq, &need), E_DB_OK);
    EXPECT_EQ(need, 1);
    ADI_FI_ROW copy{};
    ASSERT_EQ(adi_dtfamily_resolve(&scb, &plus, &copy, &rq), E_DB_OK);
    EXPECT_EQ(copy.fi_dtresult, DB_ADTE_TYPE);
    EXPECT_EQ(copy.fi_lenrule.lr_length, 4);
    EXPECT_EQ(copy.fi_dtarg1, DB_ADTE_TYPE);
    EXPECT_EQ(copy.fi_dtarg2, DB_INDS_TYPE);

    // The family head itself needs nothing and leaves the row as it is.
    rq.rq_types[0] = DB_DTE_TYPE;
    rq.rq_types[1] = DB_DTE_TYPE;
    ASSERT_EQ(adi_need_dtfamily_resolve(&scb, &plus, &rq, &need), E_DB_OK);
    EXPECT_EQ(need, 0);
    ASSERT_EQ(adi_dtfamily_resolve(&scb, &plus, &copy, &rq), E_DB_OK);
    EXPECT_EQ(copy.fi_dtresult, DB_DTE_TYPE);
    EXPECT_EQ(copy.fi_lenrule.lr_length, 25);

    EXPECT_EQ(adi_dtfamily_resolve(&scb, nullptr, &copy, &rq), E_DB_SEVERE);
    EXPECT_EQ(err(), E_AD9998_INTERNAL_ERROR);
}

TEST_F(AdiResolve, BothResultFlagsTakeTheWidestDateMember) {
    ADI_FI_ROW row = kFis[6];
    row.fi_flags = 0x600;
    ADI_RSLV_REQUEST rq{};
    rq.rq_count = 2;
    rq.rq_types[0] = DB_ADTE_TYPE;
    rq.rq_types[1] = DB_TSWO_TYPE;
    ADI_FI_ROW copy{};
    ASSERT_EQ(adi_dtfamily_resolve(&scb, &row, &copy, &rq), E_DB_OK);
    EXPECT_EQ(copy.fi_dtresult, DB_TSWO_TYPE);
    EXPECT_EQ(copy.fi_dtarg1, DB_TSWO_TYPE);
    EXPECT_EQ(copy.fi_dtarg2, DB_TSWO_TYPE);
    EXPECT_EQ(copy.fi_lenrule.lr_length, 14);
}

TEST_F(AdiResolve, UnionOfTwoDates) {
    ADI_FI_ROW row = kFis[6];
    ADI_RSLV_REQUEST rq{};
    rq.rq_op = ADI_RSLV_COERCE;
    rq.rq_count = 2;
    rq.rq_types[0] = DB_ADTE_TYPE;
    rq.rq_types[1] = DB_TSW_TYPE;
    ADI_FI_ROW copy{};
    ASSERT_EQ(adi_dtfamily_resolve_union(&scb, &row, &copy, &rq), E_DB_OK);
    EXPECT_EQ(copy.fi_dtarg1, DB_TSW_TYPE);
    EXPECT_EQ(copy.fi_dtarg2, DB_TSW_TYPE);
    rq.rq_types[1] = DB_INT_TYPE;
    EXPECT_EQ(adi_dtfamily_resolve_union(&scb, &row, &copy, &rq), E_DB_SEVERE);
}
