// Catalog augmentation: a datatype, an operator, a pair of complementary
// comparisons and a function instance added at run time are found by
// resolution and their routines run; every refusal leaves the old block in
// use.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cl/hdr/tr.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adc.h"
#include "common/hdr/adg.h"
#include "common/hdr/adi.h"

namespace {

// Builds requests to extend the server catalogs and hands each to adg_sz_augment for a size, then
// to adg_augment with a buffer of that size. Success makes the global Adf_globs point at the new
// block in that buffer; a refusal must leave it on the original block. The fixture's resolve
// helper and the adi, adc and MO calls then look the added items up through the block in use, and
// the routines found are called on 4-byte integers. Since Adf_globs is shared and the buffers are
// local to a test, the original pointer has to be put back after each successful call before other
// work goes on.
constexpr i2 kType = 16384;     // the added datatype
constexpr i2 kOp = 16384;       // the added function "add_one"
// Datatypes, operators and function instances are numbered separately, so 16384 can stand for one
// of each here without a clash.
constexpr i2 kAddOne = 16384;   // its instance (integer -> integer)
constexpr i2 kNe = 16385;       // "<>" of two added values
constexpr i2 kEq = 16386;       // "=" of two added values
constexpr i2 kToInt = 16387;    // coercion of an added value into integer
// These two are operators the catalog already has. The request adds instances to them for the new
// type and does not define the operators again.
constexpr i2 kOpNe = 0;
constexpr i2 kOpEq = 8;

// Routines of the added type: values are 4-byte integers.
DB_STATUS lenchk(ADF_SESSION_BLOCK*, i4, const DB_VALUE_DESC* in, DB_VALUE_DESC* out) {
    *out = *in;
    // Any length passes, because the result description is a plain copy of the input one.
    return E_DB_OK;
}
DB_STATUS getempty(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v) {
    // Four zero bytes read back through int_of as 0, so the empty value of the type is the integer
    // 0. The length in the descriptor is not consulted.
    std::memset(v->db_data, 0, 4);
    return E_DB_OK;
}
DB_STATUS valchk(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*) { return E_DB_OK; }
// Default and worst width are both 11, enough for the longest 4-byte integer, "-2147483648": a
// sign and ten digits.
DB_STATUS tmlen(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*, i4* def, i4* worst) {
    *def = *worst = 11;
    return E_DB_OK;
}
// Reports the same width as tmlen but writes no text into the output value.
DB_STATUS tmcvt(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*, DB_VALUE_DESC*, i4* width) {
    *width = 11;
    return E_DB_OK;
}
DB_STATUS dbtoev(ADF_SESSION_BLOCK*, const DB_VALUE_DESC* db, DB_VALUE_DESC* ev) {
    *ev = *db;
    // The copied descriptor still points at the caller's data. Changing the type alone is enough
    // because the added type has the layout of a 4-byte integer.
    ev->db_datatype = DB_INT_TYPE;
    return E_DB_OK;
}

// Installed by the case that defines a long type; the other requests leave this routine out.
DB_STATUS seglen(ADF_SESSION_BLOCK*, i2, DB_VALUE_DESC*) { return E_DB_OK; }

i4 int_of(const DB_VALUE_DESC* v) {
    i4 x = 0;
    // Copying the bytes avoids any demand on the alignment of db_data. The length is taken to be 4
    // and not checked.
    std::memcpy(&x, v->db_data, 4);
    return x;
}
// The result buffer belongs to the caller and must have room for 4 bytes.
DB_STATUS add_one(ADF_SESSION_BLOCK*, DB_VALUE_DESC* a, DB_VALUE_DESC* res) {
    const i4 x = int_of(a) + 1;
    std::memcpy(res->db_data, &x, 4);
    return E_DB_OK;
}
// Multiplies so that a conversion which ran this routine can be told from one that merely copied
// the bytes: 7 becomes 70, not 7.
DB_STATUS ten_times(ADF_SESSION_BLOCK*, DB_VALUE_DESC* a, DB_VALUE_DESC* res) {
    const i4 x = int_of(a) * 10;
    std::memcpy(res->db_data, &x, 4);
    return E_DB_OK;
}
// Gives a three-way order and not a truth value, so one routine serves both "=" and "<>": 5
// against 7 gives -1, equal values give 0.
DB_STATUS compare(ADF_SESSION_BLOCK*, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* cmp) {
    *cmp = int_of(a) < int_of(b) ? -1 : int_of(a) > int_of(b) ? 1 : 0;
    return E_DB_OK;
}

// Instances keep a bare pointer to their argument list, so these arrays have to outlive every
// request that uses them.
const i2 kIntArg[] = {DB_INT_TYPE};
const i2 kTypeArgs[] = {kType, kType};

// The request every case starts from, with its definitions.
struct Request {
    // Templates for the vectors below. The constructor copies them, so a case that wants a
    // different definition must change dts[0] or ops[0], not dt or op.
    ADF_DT_DEFINITION dt{};
    ADF_OP_DEFINITION op{};
    std::vector<ADF_FI_DEFINITION> fis;
    std::vector<ADF_OP_DEFINITION> ops;
    std::vector<ADF_DT_DEFINITION> dts;
    // Holds raw pointers into the vectors of this same object. A copied Request would still point
    // at the vectors of the one it was copied from, so cases work on a Request in place.
    ADF_ADD_REQUEST rq{};

    Request() {
        dt.dtd_object_type = ADF_DTD_TYPE;
        std::strcpy(dt.dtd_name, "ztype");
        dt.dtd_id = kType;
        // The compare bit 0x40 has to stay set while dtd_compare is left out: the cases below show
        // 0xA0 refused for lack of a compare routine, and 0xC0 refused as an inconsistent set of
        // bits.
        dt.dtd_attributes = 0xE0;  // no keys, no compare, no histograms
        dt.dtd_lenchk = lenchk;
        dt.dtd_getempty = getempty;
        dt.dtd_valchk = valchk;
        dt.dtd_tmlen = tmlen;
        dt.dtd_tmcvt = tmcvt;
        dt.dtd_dbtoev = dbtoev;
        dts = {dt};

        op.fod_object_type = ADF_FOD_TYPE;
        std::strcpy(op.fod_name, "add_one");
        op.fod_id = kOp;
        op.fod_type = ADI_NORM_FUNC;
        ops = {op};

        // The order is binding: comparisons come before normal functions, and within one kind the
        // operator ids ascend, here 0 and then 8. Swapping entries is refused with 0x28009.
        fis = {comparison(kNe, kEq, kOpNe), comparison(kEq, kNe, kOpEq), function()};
        // With 0 here the ids must come from the high range, which is why 8200 is refused as an
        // operator id. The low range needs ADF_ADD_LOW_RANGE.
        rq.add_header.hdr_type = 0;
        sync();
    }
    // Makes one half of a complementary pair. Both halves have to be in the request and name each
    // other through cmpl, or it is refused with 0x2800F.
    static ADF_FI_DEFINITION comparison(i2 id, i2 cmpl, i2 op) {
        ADF_FI_DEFINITION f{};
        f.fid_object_type = ADF_FID_TYPE;
        f.fid_id = id;
        f.fid_cmplmnt = cmpl;
        f.fid_opid = op;
        f.fid_optype = ADI_COMPARISON;
        f.fid_numargs = 2;
        f.fid_args = kTypeArgs;
        f.fid_result = DB_BOO_TYPE;
        f.fid_rltype = 7;
        f.fid_rlength = 1;
        // adf_routine drops the signature, so a caller has to convert back with the matching type,
        // ADF_FI_CMPFUNC for comparisons and ADF_FI_FUNC1 for functions of one argument.
        f.fid_routine = adf_routine(compare);
        return f;
    }
    static ADF_FI_DEFINITION function() {
        ADF_FI_DEFINITION f{};
        f.fid_object_type = ADF_FID_TYPE;
        f.fid_id = kAddOne;
        // -1 stands for no complement. That is accepted for a function but refused for a
        // comparison.
        f.fid_cmplmnt = -1;
        f.fid_opid = kOp;
        f.fid_optype = ADI_NORM_FUNC;
        f.fid_numargs = 1;
        f.fid_args = kIntArg;
        f.fid_result = DB_INT_TYPE;
        f.fid_rltype = 7;
        f.fid_rlength = 4;
        f.fid_routine = adf_routine(add_one);
        return f;
    }
    // Starts from function() and so keeps its single argument, integer result and missing
    // complement. With fid_numargs at 1, just the first entry of kTypeArgs counts. It has to be
    // placed after the function in the request.
    static ADF_FI_DEFINITION coercion() {
        ADF_FI_DEFINITION f = function();
        f.fid_id = kToInt;
        f.fid_opid = 52;  // named after int4
        f.fid_optype = ADI_COERCION;
        f.fid_args = kTypeArgs;
        f.fid_routine = adf_routine(ten_times);
        return f;
    }
    // Points the request at the vectors and makes the total add up.
    void sync() {
        // Must be called again after a vector grows or shrinks, since the counts go stale and
        // growth may move the elements. Changing an element in place needs no call.
        rq.add_dt_count = static_cast<i4>(dts.size());
        rq.add_dts = dts.empty() ? nullptr : dts.data();
        rq.add_op_count = static_cast<i4>(ops.size());
        rq.add_ops = ops.empty() ? nullptr : ops.data();
        rq.add_fi_count = static_cast<i4>(fis.size());
        rq.add_fis = fis.empty() ? nullptr : fis.data();
        // The starting request gives 1 + 1 + 3 = 5. Sizing refuses a total that differs from the
        // sum.
        rq.add_total = rq.add_dt_count + rq.add_op_count + rq.add_fi_count;
    }
};

class Augment : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
        // The block made at start-up is kept here both as the base for comparisons and as the
        // pointer to restore.
        original = adftest::started();
        Adf_globs = original;
    }
    void TearDown() override { Adf_globs = original; }

    // Resolves `op` over `types`; the instance's id, or -1.
    i4 resolve(i2 op, std::vector<i2> types) {
        ADI_RSLV_REQUEST r{};
        r.rq_op = op;
        r.rq_count = static_cast<i2>(types.size());
        for (size_t i = 0; i < types.size(); ++i) r.rq_types[i] = types[i];
        // A failed call and a successful one without a best instance both count as not found, so
        // callers can test for -1 alone.
        if (adi_resolve(&scb, &r, false) != E_DB_OK || r.rq_best == nullptr) return -1;
        return r.rq_best->fi_id;
    }

    ADF_SESSION_BLOCK scb;
    ADF_SERVER_BLOCK* original = nullptr;
};

TEST_F(Augment, AddedDefinitionsResolveAndRun) {
    const i4 builtin_eq = resolve(kOpEq, {DB_INT_TYPE, DB_INT_TYPE});
    ASSERT_GT(builtin_eq, 0);
    const ADI_OP_ROW* eq_before = nullptr;
    // Several rows can carry the same operator id under different names. The first one is kept,
    // and its name is used later to find the same row in the new table.
    for (const ADI_OP_ROW* o = original->srv_op_table; o->op_id != -1; ++o)
        if (o->op_id == kOpEq && eq_before == nullptr) eq_before = o;
    ASSERT_NE(eq_before, nullptr);

    Request r;
    // Preset to a value no check expects, so the 0 tested below must have been written by the
    // call.
    i4 err = -1;
    const i4 size = adg_sz_augment(&r.rq, &err);
    ASSERT_EQ(err, 0);
    ASSERT_GT(size, adg_srv_size());
    // The new block lives in this vector, so it must not be freed or resized while Adf_globs
    // points into it.
    std::vector<char> mem(static_cast<size_t>(size));
    auto* blk = reinterpret_cast<ADF_SERVER_BLOCK*>(mem.data());
    ASSERT_EQ(adg_augment(&r.rq, size, blk, &err), E_DB_OK) << std::hex << err;
    EXPECT_EQ(err, 0);
    ASSERT_EQ(Adf_globs, blk);
    EXPECT_EQ(blk->srv_header.hdr_size, size);
    EXPECT_EQ(blk->srv_fi_count, original->srv_fi_count + 3);
    // The highest added instance id is 16386. This is an id, unlike srv_fi_count, which counts
    // rows.
    EXPECT_EQ(blk->srv_fi_max, kEq);
    // The request has two comparisons and a function but no coercion, so this count must not move.
    EXPECT_EQ(blk->srv_coercion_count, original->srv_coercion_count);
    // The pointer must refer to the bit array inside the new block. A plain copy of the old header
    // would leave it aimed at the old block's array.
    EXPECT_EQ(blk->srv_trace.tv_bits, blk->srv_trace.tv_bit_array);

    // The function: resolved, described, run.
    ASSERT_EQ(resolve(kOp, {DB_INT_TYPE}), kAddOne);
    const ADI_FI_ROW* fi = nullptr;
    ASSERT_EQ(adi_fidesc(&scb, kAddOne, &fi), E_DB_OK);
    EXPECT_EQ(fi->fi_null_pre, -2001);
    EXPECT_EQ(fi->fi_dtresult, DB_INT_TYPE);
    ADF_ROUTINE routine = nullptr;
    ASSERT_EQ(adi_function(&scb, fi, &routine), E_DB_OK);
    // 41 goes in and 42 comes out, which shows that the routine supplied in the request was the
    // one called.
    i4 in = 41, out = 0;
    DB_VALUE_DESC a{&in, 4, DB_INT_TYPE, 0, -1}, res{&out, 4, DB_INT_TYPE, 0, -1};
    ASSERT_EQ(adf_routine_as<ADF_FI_FUNC1>(routine)(&scb, &a, &res), E_DB_OK);
    EXPECT_EQ(out, 42);

    // The comparisons: resolved over the added type, complements paired.
    ASSERT_EQ(resolve(kOpEq, {kType, kType}), kEq);
    ASSERT_EQ(resolve(kOpNe, {kType, kType}), kNe);
    ASSERT_EQ(adi_fidesc(&scb, kEq, &fi), E_DB_OK);
    EXPECT_EQ(fi->fi_cmplmnt, kNe);
    EXPECT_EQ(fi->fi_null_pre, -2003);
    ASSERT_EQ(adi_function(&scb, fi, &routine), E_DB_OK);
    // 5 against 7 must give -1. Starting cmp at 0 keeps an untouched result from passing.
    i4 x = 5, y = 7, cmp = 0;
    DB_VALUE_DESC vx{&x, 4, kType, 0, -1}, vy{&y, 4, kType, 0, -1};
    ASSERT_EQ(adf_routine_as<ADF_FI_CMPFUNC>(routine)(&scb, &vx, &vy, &cmp), E_DB_OK);
    EXPECT_EQ(cmp, -1);

    // The built-in catalogs are all still there.
    EXPECT_EQ(resolve(kOpEq, {DB_INT_TYPE, DB_INT_TYPE}), builtin_eq);
    // Each operator finds its instances as one run of rows starting at op_first_fi. Adding rows
    // for operators 0 and 8 moves the runs behind them, so each run is checked to hold its own
    // operator's instances.
    for (const ADI_OP_ROW* o = blk->srv_op_table; o->op_id != -1; ++o) {
        for (i4 k = 0; k < o->op_cntfi; ++k)
            ASSERT_EQ(blk->srv_fi_table[o->op_first_fi + k].fi_opid, o->op_id) << o->op_name;
        // The id alone could match another row with a different name, so the name is compared too.
        // The row must have gained exactly one instance.
        if (o->op_id == kOpEq && std::strcmp(o->op_name, eq_before->op_name) == 0) {
            EXPECT_EQ(o->op_cntfi, eq_before->op_cntfi + 1);
        }
        if (o->op_id == kOp) {
            EXPECT_EQ(o->op_cntfi, 1);
        }
    }
    char name[64] = {};
    ASSERT_EQ(adi_tyname(&scb, kType, name), E_DB_OK);
    EXPECT_STREQ(name, "ztype");
    EXPECT_EQ(adi_dtrow(kType)->dt_stat, 0xE0u | 0x16u);

    // The managed-object view shows the new block's rows.
    char value[64];
    i4 lvalue = sizeof value, perms = 0;
    // The last built-in datatype sits in row 84, so the added one takes row 85, where the end row
    // stood before.
    ASSERT_EQ(MOget(-1, "exp.adf.adg.dt_name", "85", &lvalue, value, &perms), OK);
    EXPECT_STREQ(value, "ztype");

    // The old block is the caller's and still whole.
    Adf_globs = original;
    EXPECT_EQ(resolve(kOp, {DB_INT_TYPE}), -1);
    EXPECT_EQ(resolve(kOpEq, {DB_INT_TYPE, DB_INT_TYPE}), builtin_eq);
}

// The added coercion's routine sits in the lookup row its id maps to,
// after the built-in rows, not in the row numbered by the id.
TEST_F(Augment, AddedCoercionConverts) {
    Request r;
    r.fis.push_back(Request::coercion());
    // Needed after push_back: the instance count goes from 3 to 4, the total from 5 to 6, and the
    // vector's storage may have moved.
    r.sync();
    i4 err = -1;
    const i4 size = adg_sz_augment(&r.rq, &err);
    ASSERT_EQ(err, 0);
    std::vector<char> mem(static_cast<size_t>(size));
    auto* blk = reinterpret_cast<ADF_SERVER_BLOCK*>(mem.data());
    ASSERT_EQ(adg_augment(&r.rq, size, blk, &err), E_DB_OK) << std::hex << err;
    // The lookup table has fewer rows than the number 16387, so using the id directly as an index
    // would run past its end.
    ASSERT_LT(blk->srv_fil_bytes / static_cast<i4>(sizeof(ADI_FI_LOOKUP_ROW)), kToInt);

    ADF_ROUTINE routine = nullptr;
    // Starts as true so that the false expected below has to come from the call.
    bool workspace = true;
    ASSERT_EQ(adc_cvroutine(&scb, kType, DB_INT_TYPE, &routine, &workspace), E_DB_OK);
    EXPECT_EQ(routine, adf_routine(ten_times));
    EXPECT_FALSE(workspace);

    // The full conversion path must reach ten_times: 7 becomes 70.
    i4 in = 7, out = 0;
    DB_VALUE_DESC from{&in, 4, kType, 0, -1}, into{&out, 4, DB_INT_TYPE, 0, -1};
    ASSERT_EQ(adc_cvinto(&scb, &from, &into), E_DB_OK);
    EXPECT_EQ(out, 70);
}

// One change to the starting request and the outcome it must have. Rows with err 0 and status 0
// are requests that must be accepted, mostly at the edge of a rule that another row breaks.
struct Refusal {
    const char* what;
    // Receives a fresh Request. A change that resizes a vector calls sync itself, while one that
    // falsifies a count or pointer in rq must not, or sync would repair it.
    std::function<void(Request&)> change;
    i4 err;
    DB_STATUS status;  // of adg_augment (-1: adg_sz_augment refuses)
};

// Each case is sized first. Errors in the counts stop there, while faulty definitions still get a
// size and are refused by adg_augment. In the negative count case the total drops by 4 along with
// the count, from 3 to -1, so the sum still agrees and the sign is what gets refused.
TEST_F(Augment, RefusalsKeepTheOldBlock) {
    const std::vector<Refusal> cases = {
        {"counts that do not add up", [](Request& r) { r.rq.add_total++; }, 0x29000, -1},
        {"a negative count", [](Request& r) { r.rq.add_fi_count = -1; r.rq.add_total -= 4; }, 0x29000, -1},
        // Operators.
        {"operator object type", [](Request& r) { r.ops[0].fod_object_type = 0x210; }, 0x28001, 5},
        {"operator id below the range", [](Request& r) { r.ops[0].fod_id = 100; }, 0x28002, 5},
        {"operator id below the high range",
         [](Request& r) { r.ops[0].fod_id = 8200; }, 0x28002, 5},
        {"operator of type OPERATOR", [](Request& r) { r.ops[0].fod_type = ADI_OPERATOR; }, 0x28003, 5},
        {"operator name with a digit first", [](Request& r) { std::strcpy(r.ops[0].fod_name, "1abc"); },
         0x28015, 5},
        {"operator name with a blank", [](Request& r) { std::strcpy(r.ops[0].fod_name, "a b"); }, 0x28015, 5},
        {"operator name of 32 letters filling the field",
         [](Request& r) { std::memset(r.ops[0].fod_name, 'a', 32); r.fis.pop_back(); r.sync(); }, 0, 0},
        {"operator id given twice",
         [](Request& r) { r.ops.push_back(r.ops[0]); std::strcpy(r.ops[1].fod_name, "other"); r.sync(); },
         0x28016, 5},
        {"operators counted but missing",
         [](Request& r) { r.rq.add_ops = nullptr; }, 0x28000, 5},
        // Function instances.
        {"instance object type", [](Request& r) { r.fis[2].fid_object_type = 0x211; }, 0x28001, 5},
        {"length rule code 5", [](Request& r) { r.fis[2].fid_rltype = 5; }, 0x2800B, 5},
        {"instance id below the range", [](Request& r) { r.fis[2].fid_id = 100; }, 0x2800C, 5},
        {"complement below the range", [](Request& r) { r.fis[0].fid_cmplmnt = 100; }, 0x2800C, 5},
        {"first instance of type 7",
         [](Request& r) { r.fis = {r.fis[2]}; r.fis[0].fid_optype = ADI_COPY_COERCION; r.sync(); },
         0x2800D, 5},
        {"first instance of type 0", [](Request& r) { r.fis[0].fid_optype = 0; }, 0x2800D, 5},
        {"instances out of rank order",
         [](Request& r) { std::swap(r.fis[0], r.fis[2]); }, 0x28009, 5},
        {"instances out of operator order", [](Request& r) { std::swap(r.fis[0], r.fis[1]); }, 0x28009, 5},
        {"a comparison of three arguments", [](Request& r) { r.fis[0].fid_numargs = 3; }, 0x2800E, 5},
        {"a function of five arguments", [](Request& r) { r.fis[2].fid_numargs = 5; }, 0x2800E, 5},
        {"a comparison without complement",
         [](Request& r) { r.fis[0].fid_cmplmnt = -1; }, 0x2800F, 5},
        {"a complement that does not name it back",
         [](Request& r) { r.fis[1].fid_cmplmnt = 16390; }, 0x2800F, 5},
        {"arguments counted but missing", [](Request& r) { r.fis[2].fid_args = nullptr; }, 0x28010, 5},
        {"an id the catalog has", [](Request& r) { r.fis[2].fid_id = 16385; }, 0x28011, 5},
        {"no routine", [](Request& r) { r.fis[2].fid_routine = nullptr; }, 0x28013, 5},
        {"instances counted but missing", [](Request& r) { r.rq.add_fis = nullptr; }, 0x2800A, 5},
        {"an instance of an unknown operator",
         [](Request& r) { r.fis[2].fid_opid = 16390; }, 0x28002, 5},
        {"an operator whose instance has another type",
         [](Request& r) { r.fis[2].fid_optype = ADI_PRED_FUNC; }, 0x28019, 5},
        // Datatypes.
        {"datatype object type", [](Request& r) { r.dts[0].dtd_object_type = 0x211; }, 0x28001, 5},
        {"datatype id below the range", [](Request& r) { r.dts[0].dtd_id = 100; }, 0x28006, 5},
        {"datatype id above the range", [](Request& r) { r.dts[0].dtd_id = kType + 128; }, 0x28006, 5},
        {"attribute outside 0x3E0", [](Request& r) { r.dts[0].dtd_attributes = 0x4E0; }, 0x28006, 5},
        {"long without all three", [](Request& r) { r.dts[0].dtd_attributes = 0x1A0; }, 0x28006, 5},
        {"no compare but keys", [](Request& r) { r.dts[0].dtd_attributes = 0xC0; }, 0x28006, 5},
        {"long with an unknown underlying type",
         [](Request& r) { r.dts[0].dtd_attributes = 0x1E0; r.dts[0].dtd_underlying = 100; }, 0x28006, 5},
        {"datatype name empty", [](Request& r) { r.dts[0].dtd_name[0] = '\0'; }, 0x28014, 5},
        {"no length check", [](Request& r) { r.dts[0].dtd_lenchk = nullptr; }, 0x28007, 5},
        {"compare needed without 0x40",
         [](Request& r) { r.dts[0].dtd_attributes = 0xA0; }, 0x28007, 5},
        {"datatypes counted but missing", [](Request& r) { r.rq.add_dts = nullptr; }, 0x28005, 5},
        {"an instance over an unknown argument type",
         [](Request& r) { r.dts[0].dtd_id = kType + 1; }, 0x28018, 5},
        {"an instance with an unknown result type",
         [](Request& r) { r.fis[2].fid_result = 16500; }, 0x28017, 5},
        {"a long type over varchar",
         [](Request& r) {
             // This is the starting 0xE0 with 0x100 added. The same value without 0x40, 0x1A0, is
             // refused in a case above, as is an underlying type the catalog does not know.
             r.dts[0].dtd_attributes = 0x1E0;
             r.dts[0].dtd_underlying = DB_VCH_TYPE;
             r.dts[0].dtd_xform = adc_lvch_xform;
             r.dts[0].dtd_seglen = seglen;
         },
         0, 0},
        {"the low id range",
         [](Request& r) {
             // Static because the instances keep the pointer after this function has returned.
             static const i2 low_args[] = {8192, 8192};
             r.rq.add_header.hdr_type = ADF_ADD_LOW_RANGE;
             // Trace output is requested here so that its formatting also runs with ids of the low
             // range.
             r.rq.add_flags = ADF_ADD_TRACE;  // the trace lines are formatted too
             r.dts[0].dtd_id = 8192;
             r.ops[0].fod_id = 8192;
             // The ids of the pair and their mutual references have to move together: 8193 names
             // 8194 and 8194 names 8193.
             r.fis[0].fid_id = 8193;
             r.fis[0].fid_cmplmnt = 8194;
             r.fis[1].fid_id = 8194;
             r.fis[1].fid_cmplmnt = 8193;
             // The arguments must follow the datatype's new id. Left at 16384 they would name a
             // type that is in neither the catalog nor the request.
             r.fis[0].fid_args = r.fis[1].fid_args = low_args;
             r.fis[2].fid_id = 8192;
             r.fis[2].fid_opid = 8192;
         },
         0, 0},
        {"a definition taken as it is",
         [](Request& r) { r.dts[0].dtd_object_type = ADF_DEF_UNCHECKED; r.dts[0].dtd_lenchk = nullptr; },
         0, 0},
    };
    // Taken before the first case as the answer that must come back after each refusal.
    const i4 builtin_eq = resolve(kOpEq, {DB_INT_TYPE, DB_INT_TYPE});
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        Request r;
        c.change(r);
        i4 err = -7;
        const i4 size = adg_sz_augment(&r.rq, &err);
        if (c.status == -1) {
            EXPECT_EQ(size, -1);
            EXPECT_EQ(err, c.err);
            // Without a size there is no buffer to build in, so the case ends here.
            continue;
        }
        ASSERT_GT(size, 0);
        std::vector<char> mem(static_cast<size_t>(size));
        auto* blk = reinterpret_cast<ADF_SERVER_BLOCK*>(mem.data());
        EXPECT_EQ(adg_augment(&r.rq, size, blk, &err), c.status);
        EXPECT_EQ(err, c.err) << std::hex << err;
        if (c.status == E_DB_OK) {
            // Whatever the range, the added function resolves and has its routine.
            const i2 op = r.ops.empty() ? 0 : r.ops[0].fod_id;
            // The function is the last instance in most accepted requests. The 32-letter name case
            // has dropped it, so its last instance belongs to "=" and the lookup is skipped.
            if (!r.fis.empty() && r.fis.back().fid_opid == op) {
                EXPECT_EQ(resolve(op, {DB_INT_TYPE}), r.fis.back().fid_id);
            }
        } else {
            // A refusal may have written into the buffer, but the global pointer must not have
            // moved to it.
            EXPECT_EQ(Adf_globs, original);
            EXPECT_EQ(resolve(kOpEq, {DB_INT_TYPE, DB_INT_TYPE}), builtin_eq);
        }
        // Has to happen before mem goes out of scope at the end of this pass, or the next case
        // would work from a freed block.
        Adf_globs = original;
    }
}

TEST_F(Augment, RequestsRefusedBeforeAnyWork) {
    Request r;
    i4 err = -1;
    EXPECT_EQ(adg_sz_augment(nullptr, &err), -1);
    EXPECT_EQ(err, 0x29000);
    const i4 size = adg_sz_augment(&r.rq, &err);
    ASSERT_GT(size, 0);
    std::vector<char> mem(static_cast<size_t>(size));
    auto* blk = reinterpret_cast<ADF_SERVER_BLOCK*>(mem.data());
    err = -1;
    EXPECT_EQ(adg_augment(nullptr, size, blk, &err), E_DB_ERROR);
    EXPECT_EQ(err, 0x29000);
    // The arguments are spoiled one at a time with the others kept valid. With a null error
    // pointer the status is the only sign of the refusal.
    EXPECT_EQ(adg_augment(&r.rq, size, nullptr, &err), E_DB_ERROR);
    EXPECT_EQ(adg_augment(&r.rq, size, blk, nullptr), E_DB_ERROR);
    // A buffer 8 bytes short is enough to be refused with 0x29003.
    EXPECT_EQ(adg_augment(&r.rq, size - 8, blk, &err), E_DB_ERROR);
    EXPECT_EQ(err, 0x29003);
    // A request larger than the one sized does not fit either.
    r.fis.push_back(Request::function());
    // A new id, so that the instance does not repeat one already in the request.
    r.fis.back().fid_id = 16390;
    r.sync();
    EXPECT_EQ(adg_augment(&r.rq, size, blk, &err), E_DB_ERROR);
    EXPECT_EQ(err, 0x29003);
    EXPECT_EQ(Adf_globs, original);
}

TEST_F(Augment, TraceLinesWithTheTraceBit) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("adg_augment_trace_" + std::to_string(getpid()));
    CL_SYSCALL_ERROR syserr{};
    ASSERT_EQ(TRset_file(TR_F_OPEN, file.c_str(), static_cast<i4>(file.string().size()), &syserr), OK);
    Request r;
    r.rq.add_flags = ADF_ADD_TRACE;
    i4 err = -1;
    const i4 size = adg_sz_augment(&r.rq, &err);
    std::vector<char> mem(static_cast<size_t>(size));
    EXPECT_EQ(adg_augment(&r.rq, size, reinterpret_cast<ADF_SERVER_BLOCK*>(mem.data()), &err), E_DB_OK);
    // The next call builds into the same buffer, so the block in use must be the original one and
    // not the block stored there.
    Adf_globs = original;
    // Makes the second call fail on the operator, which yields the "refused with 00028003" line.
    r.ops[0].fod_type = ADI_OPERATOR;
    EXPECT_EQ(adg_augment(&r.rq, size, reinterpret_cast<ADF_SERVER_BLOCK*>(mem.data()), &err), E_DB_ERROR);
    // Closed before the file is read back, so that all the trace text is in it.
    TRset_file(TR_F_CLOSE, nullptr, 0, &syserr);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(file);
    const std::string t = text.str();
    // Ids appear in decimal and in hexadecimal, 16384 being 00004000. The first line comes from
    // sizing, with 1 + 1 + 3 = 5, and the last one from the refused call.
    for (const char* line : {
             "Adg_sz_augment: Adding 1. datatypes, 1. functions, & 3. fi's: Total: 5.",
             "Ad0_opinit: Adding operator add_one (16384./00004000), fod_type 4./00000004",
             "Ad0_dtinit: Adding datatype ztype (16384./00004000) into table",
             "fid_type 1., newfid_id 16386., newfid_opid 8., newfid_type 1.",
             "Ad0_dtinit: Successfully added 1. datatype definitions",
             "Ad0_fiinit: Moving function instance for fid_id",
             "Ad0_opinit: Operator definition 0. refused with 00028003",
         })
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t.substr(0, 2000);
}

}  // namespace
