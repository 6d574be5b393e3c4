// The expression interpreter: segments, the comparison state with AND, OR,
// NOT and branches, null pre-instructions, copies, the generic call by
// operand count, warnings, the resumable stop, VLT placement, the
// substitute base array, float checks and damaged images. Instances run
// through probe routines placed in a test copy of the server block.
#include <algorithm>
#include <csetjmp>
#include <cmath>

#include "cl/hdr/ex.h"
#include "common/adf/ade/ade_test_support.h"

using namespace adetest;

namespace {

constexpr i2 kIntEq = 6;          // integer = integer (comparison, null code -2003)
constexpr i2 kIntToFloat = 1148;  // float := integer

// What the next probe call answers. Like the call counter it is global, because a routine has no
// way to reach the fixture, so SetUp resets both.
DB_STATUS g_status = E_DB_OK;
// Where the last call was told to put its result; the test of the resumable stop compares it with
// the address it expects.
void* g_result_data = nullptr;

// Writes 0x11 into every result byte and answers g_status.
DB_STATUS probe_one(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* arg, DB_VALUE_DESC* res) {
    ++g_calls;
    g_result_data = res->db_data;
    // The request to be called again is made once: the status goes back to OK first, so the
    // repeated call completes. Nothing is written to the result in the first round.
    if (g_status == E_DB_INFO) {
        g_status = E_DB_OK;
        scb->scb_error.err_id = E_AD0002_INCOMPLETE;
        return E_DB_INFO;
    }
    // A negative length would turn into a huge size_t, so nothing is written in that case.
    std::memset(res->db_data, 0x11, static_cast<size_t>(res->db_length > 0 ? res->db_length : 0));
    return g_status;
}

// A routine of a result with length -2: writes five bytes and says so.
DB_STATUS probe_long(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC* res) {
    ++g_calls;
    std::memset(res->db_data, 'L', 5);
    // Setting the length in the descriptor is how a routine tells the interpreter how much of the
    // open-ended result it used.
    res->db_length = 5;
    return E_DB_OK;
}

// Tests fill slots of bases_ with the addresses of local variables, build an image and run it. An
// operand's base is an index into that table. Images come from the builder through gen, or from
// RawImage where the builder would choose differently or refuse.
class Exec : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(adftest::init_session(scb_), E_DB_OK);
        g_calls = 0;
        g_status = E_DB_OK;
        cx_.assign(1024, 0);
        ASSERT_EQ(ade_bgn_comp(&scb_, cx_.data(), 1024), E_DB_OK);
        // SetUp clears the table, so a test must set its bases after calling it again, not before.
        for (void*& b : bases_) b = nullptr;
        bases_[ADE_CXBASE] = cx_.data();
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the opcode in the
    // message tells which instruction was refused.
    void gen(i2 icode, std::vector<ADE_CX_OPERAND> ops, i4 seg = 2) {
        ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), icode, seg, static_cast<i4>(ops.size()), ops.data(), nullptr,
                                nullptr),
                  E_DB_OK)
            << icode;
    }
    // Runs any finished image. The run block is cleared first, so execution starts at the
    // segment's beginning; a test that wants to resume must call ade_execute_cx itself. A VLT base
    // of -1 means the run has none.
    DB_STATUS run(void* cx, i4 seg = 2) {
        bases_[ADE_CXBASE] = cx;
        rb_ = ADE_CX_RUN_BLOCK{};
        rb_.rb_cx = cx;
        rb_.rb_seg = seg;
        rb_.rb_nbases = 16;
        rb_.rb_vlt_base = -1;
        rb_.rb_bases = bases_;
        probes_.activate();
        return ade_execute_cx(&scb_, &rb_);
    }
    // Ends the build and then runs, so what executes is the image after the end's clean-up of
    // trailing ANDs and pad markers. It can be called once per build, which is why loops go
    // through SetUp.
    DB_STATUS run(i4 seg = 2) {
        i4 used = 0;
        ade_end_comp(&scb_, cx_.data(), &used);
        return run(cx_.data(), seg);
    }
    ADF_SESSION_BLOCK scb_{};
    std::vector<char> cx_;
    void* bases_[16];
    ADE_CX_RUN_BLOCK rb_{};
    ProbeBlock probes_;
};

// Two marker bytes that the copies after a decision fill from "xy".
struct Marks {
    // The table receives the addresses of this object's own members, so the object has to live
    // until the run is over and must not be copied or moved.
    explicit Marks(void** bases) {
        bases[11] = src;
        bases[12] = &m1;
        bases[13] = &m2;
    }
    char src[2] = {'x', 'y'};
    char m1 = '-', m2 = '-';
};

// A nullable integer value: 4 bytes and the null byte.
struct NInt {
    // The indicator follows directly behind the 4 value bytes, so operands on such a value have
    // type -30 and length 5.
    explicit NInt(i4 v, bool null = false) {
        std::memcpy(b, &v, 4);
        b[4] = null ? 1 : 0;
    }
    char b[8];
};

// A run begins with the state TRUE, so a segment that decides nothing counts as satisfied.
TEST_F(Exec, AnEmptySegmentEndsTrue) {
    for (i4 seg = 1; seg <= 4; ++seg) {
        SetUp();
        EXPECT_EQ(run(seg), E_DB_OK);
        EXPECT_EQ(rb_.rb_state, ADE_TRUE);
        EXPECT_EQ(rb_.rb_resume, 0);
    }
}

TEST_F(Exec, ComparisonThenAnd) {
    // Set once before the loop: SetUp renews the session and the image but leaves the chosen
    // probes alone.
    probes_.set(kIntEq, probe_eq);
    struct Case {
        i4 a, b;
        bool a_null;
        i4 want_state;
        char want_stored;  // 'n': STORE_STATE not reached
    } cases[] = {
        {5, 5, false, ADE_TRUE, 1},
        {5, 6, false, ADE_FALSE, 'n'},
        {5, 5, true, ADE_FALSE, 'n'},  // UNKNOWN, which AND ends with FALSE
    };
    for (const Case& c : cases) {
        SetUp();
        NInt a(c.a, c.a_null), b(c.b);
        // The letter is none of the values the state can store, so it shows that the instruction
        // was not reached.
        char stored = 'n';
        bases_[8] = a.b;
        bases_[9] = b.b;
        bases_[10] = &stored;
        gen(kIntEq, {opr(5, -30, 8, 0), opr(5, -30, 9, 0)});
        // AND lets a TRUE pass and ends the segment otherwise. In the third case the NULL makes
        // the state UNKNOWN without a comparison, and the AND turns that into FALSE. It survives
        // the end of the build because another instruction follows it.
        gen(ADE_AND, {});
        gen(ADE_STORE_STATE, {opr(1, 38, 10, 0)});
        EXPECT_EQ(run(), E_DB_OK);
        EXPECT_EQ(rb_.rb_state, c.want_state) << c.a << c.a_null;
        EXPECT_EQ(stored, c.want_stored) << c.a << c.a_null;
    }
}

TEST_F(Exec, NotOrAndBranches) {
    probes_.set(kIntEq, probe_eq);
    // Where the label is resolved decides which copies a taken branch skips: inside lies between
    // them and skips the first, beyond lies after both, where the segment ends. Operations without
    // a label use none.
    enum Label { none, inside, beyond };
    struct Case {
        const char* what;
        i2 op;          // after the comparison
        bool equal;
        bool null;
        Label label;
        i4 want_state;
        bool want_m1, want_m2;  // the copies after it ran
    } cases[] = {
        {"NOT of TRUE", ADE_NOT, true, false, none, ADE_FALSE, true, true},
        {"NOT of FALSE", ADE_NOT, false, false, none, ADE_TRUE, true, true},
        {"NOT of UNKNOWN", ADE_NOT, true, true, none, ADE_UNKNOWN, true, true},
        {"unless-true, TRUE", ADE_BRANCH_UNLESS_TRUE, true, false, beyond, ADE_TRUE, true, true},
        {"unless-true past the end", ADE_BRANCH_UNLESS_TRUE, false, false, beyond, ADE_FALSE, false, false},
        {"unless-true inside", ADE_BRANCH_UNLESS_TRUE, false, false, inside, ADE_FALSE, false, true},
        {"if-true past the end", ADE_BRANCH_IF_TRUE, true, false, beyond, ADE_TRUE, false, false},
        {"if-true, FALSE", ADE_BRANCH_IF_TRUE, false, false, beyond, ADE_FALSE, true, true},
        {"branch past the end", ADE_BRANCH, false, false, beyond, ADE_FALSE, false, false},
        {"branch inside", ADE_BRANCH, true, false, inside, ADE_TRUE, false, true},
        {"reset of UNKNOWN", ADE_BRANCH_RESET, true, true, inside, ADE_TRUE, false, true},
        {"reset of TRUE", ADE_BRANCH_RESET, true, false, inside, ADE_TRUE, true, true},
    };
    for (const Case& c : cases) {
        SetUp();
        // The comparison gives TRUE for equal values and FALSE for 5 against 6. With a NULL the
        // state is UNKNOWN, whatever the values.
        NInt a(5, c.null), b(c.equal ? 5 : 6);
        Marks m(bases_);
        bases_[8] = a.b;
        bases_[9] = b.b;
        gen(kIntEq, {opr(5, -30, 8, 0), opr(5, -30, 9, 0)});
        // The same array goes to the branch and later to ade_lab_resolve, which finds the branch
        // through it; gen would have worked on a copy.
        ADE_CX_OPERAND lab[1] = {opr(0, 0, ADE_LABBASE, 0)};
        if (c.label == none)
            gen(c.op, {});
        else
            ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), c.op, 2, 1, lab, nullptr, nullptr), E_DB_OK);
        // No-merge copies remain two separate instructions, so a label can fall between them.
        gen(ADE_COPY_NOMERGE, {opr(1, 20, 12, 0), opr(1, 20, 11, 0)});
        if (c.label == inside) ade_lab_resolve(&scb_, cx_.data(), lab);
        gen(ADE_COPY_NOMERGE, {opr(1, 20, 13, 0), opr(1, 20, 11, 1)});
        if (c.label == beyond) ade_lab_resolve(&scb_, cx_.data(), lab);
        EXPECT_EQ(run(), E_DB_OK) << c.what;
        // Branches leave the state as it was, except the reset: it jumps only on UNKNOWN and makes
        // it TRUE, while with TRUE it falls through and both copies run.
        EXPECT_EQ(rb_.rb_state, c.want_state) << c.what;
        EXPECT_EQ(m.m1 == 'x', c.want_m1) << c.what;
        EXPECT_EQ(m.m2 == 'y', c.want_m2) << c.what;
    }
}

// With 5 = 5 the OR jumps behind the AND, so the first copy is skipped and the second runs. With 5
// = 6 it goes on to the alternative; as that is only a copy here, the state is still FALSE at the
// AND, which ends the segment before the second copy.
TEST_F(Exec, OrSkipsPastTheNextAnd) {
    probes_.set(kIntEq, probe_eq);
    for (bool equal : {true, false}) {
        SetUp();
        NInt a(5), b(equal ? 5 : 6);
        Marks m(bases_);
        bases_[8] = a.b;
        bases_[9] = b.b;
        gen(kIntEq, {opr(5, -30, 8, 0), opr(5, -30, 9, 0)});
        gen(ADE_OR, {});
        gen(ADE_COPY_NOMERGE, {opr(1, 20, 12, 0), opr(1, 20, 11, 0)});
        gen(ADE_AND, {});
        gen(ADE_COPY_NOMERGE, {opr(1, 20, 13, 0), opr(1, 20, 11, 1)});
        EXPECT_EQ(run(), E_DB_OK);
        EXPECT_EQ(m.m1 == 'x', !equal);
        EXPECT_EQ(m.m2 == 'y', equal);
        EXPECT_EQ(rb_.rb_state, equal ? ADE_TRUE : ADE_FALSE);
    }
}

// The images are put together by hand because the builder picks the null code itself from the
// instance and its operands. Here each code stands before the same plain copy, whose effect shows
// whether it was skipped.
TEST_F(Exec, NullPreInstructions) {
    struct Case {
        i2 code;
        bool input_null;
        bool want_skip;
        // RESULT passes the input's NULL on to the result or clears the indicator, and CLEAR sets
        // it to 0 without regard to the input. The codes that get only the input leave the
        // result's indicator alone.
        i4 want_indicator;  // result's null byte after, -1 unchanged
        i4 want_state;
        // Only the two skip codes raise this flag, and only when they met a NULL, so the caller
        // can learn that a value was left out.
        i4 want_flag;
        i4 want_err;        // 0: status 0
    } cases[] = {
        {ADE_NULL_RESULT, true, true, 1, ADE_TRUE, 0, 0},
        {ADE_NULL_RESULT, false, false, 0, ADE_TRUE, 0, 0},
        {ADE_NULL_SKIP, true, true, -1, ADE_TRUE, 1, 0},
        {ADE_NULL_SKIP, false, false, -1, ADE_TRUE, 0, 0},
        {ADE_NULL_UNKNOWN, true, true, -1, ADE_UNKNOWN, 0, 0},
        {ADE_NULL_RESULT_UNKNOWN, true, true, 1, ADE_UNKNOWN, 0, 0},
        {ADE_NULL_RESULT_UNKNOWN, false, false, 0, ADE_TRUE, 0, 0},
        {ADE_NULL_AGG_SKIP, true, true, -1, ADE_TRUE, 1, 0},
        {ADE_NULL_AGG_SKIP, false, false, 0, ADE_TRUE, 0, 0},
        {ADE_NULL_CLEAR, true, false, 0, ADE_TRUE, 0, 0},
        {ADE_NULL_REJECT, true, true, -1, ADE_FALSE, 0, E_AD1012_NULL_TO_NONNULL},
        {ADE_NULL_REJECT, false, false, -1, ADE_TRUE, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        RawImage img;
        // The indicator starts as 7, neither of the values 0 and 1 that the codes write, so an
        // untouched byte can be told apart.
        char result[5] = {'r', 'r', 'r', 'r', 7};
        char input[5] = {'a', 'b', 'c', 'd', static_cast<char>(c.input_null ? 1 : 0)};
        bases_[8] = result;
        bases_[9] = input;
        // Skip and reject codes test from operand 0: the input comes first.
        const bool input_first = c.code == ADE_NULL_SKIP || c.code == ADE_NULL_UNKNOWN || c.code == ADE_NULL_REJECT;
        if (input_first)
            img.add(2, c.code, {opr(5, -20, 9, 0)});
        else
            img.add(2, c.code, {opr(5, -20, 8, 0), opr(5, -20, 9, 0)});
        // The copy covers the 4 value bytes and not the indicator; what the fifth byte holds
        // afterwards is therefore the work of the null code alone.
        img.add(2, ADE_COPY, {opr(4, 20, 8, 0), opr(4, 20, 9, 0)});
        const DB_STATUS s = run(img.buf.data());
        if (c.want_err != 0) {
            EXPECT_EQ(s, E_DB_ERROR);
            EXPECT_EQ(scb_.scb_error.err_id, c.want_err);
        } else {
            EXPECT_EQ(s, E_DB_OK) << c.code;
        }
        EXPECT_EQ(result[0] == 'a', !c.want_skip) << c.code << c.input_null;
        EXPECT_EQ(result[4], c.want_indicator < 0 ? 7 : c.want_indicator) << c.code << c.input_null;
        EXPECT_EQ(rb_.rb_state, c.want_state) << c.code << c.input_null;
        EXPECT_EQ(rb_.rb_null_skipped, c.want_flag) << c.code << c.input_null;
    }
}

// Operand 0 is the result and the rest are arguments. Counts outside what the generic call can
// pass must be refused without calling the routine, because they would lead to a call with the
// wrong number of arguments.
TEST_F(Exec, GenericCallByOperandCount) {
    probes_.set(kIntToFloat, probe_one);
    struct Case {
        i4 nops;
        DB_STATUS routine;
        i4 want_status;
        i4 want_err;
        bool want_called;
    } cases[] = {
        {2, E_DB_OK, E_DB_OK, -1, true},
        {2, E_DB_WARN, E_DB_WARN, -1, true},    // a warning lets the run go on
        {2, E_DB_ERROR, E_DB_ERROR, -1, true},  // an error ends it
        {6, E_DB_OK, E_DB_SEVERE, E_AD9998_INTERNAL_ERROR, false},
        {0, E_DB_OK, E_DB_SEVERE, E_AD9998_INTERNAL_ERROR, false},
    };
    for (const Case& c : cases) {
        SetUp();
        g_status = c.routine;
        // Rows with an expected error of -1 leave the number unchecked, as the probe sets none
        // with a warning or an error.
        scb_.scb_error.err_id = -1;
        char res[8] = {}, arg[4] = {}, src = 'z', mark = '-';
        bases_[8] = res;
        bases_[9] = arg;
        bases_[10] = &src;
        bases_[11] = &mark;
        RawImage img;
        std::vector<ADE_CX_OPERAND> ops = {opr(8, 31, 8, 0)};
        // Six operands are a result and five arguments. The image is built by hand because the
        // builder refuses such counts for this instance.
        for (i4 i = 1; i < c.nops; ++i) ops.push_back(opr(4, 30, 9, 0));
        if (c.nops == 0) ops.clear();
        img.add(2, kIntToFloat, ops);
        // A following instruction tells whether the run went on: the mark changes after OK and
        // after a warning, but not after an error or a refusal.
        img.add(2, ADE_COPY, {opr(1, 20, 11, 0), opr(1, 20, 10, 0)});
        EXPECT_EQ(run(img.buf.data()), c.want_status) << c.nops;
        if (c.want_err >= 0) {
            EXPECT_EQ(scb_.scb_error.err_id, c.want_err) << c.nops;
        }
        EXPECT_EQ(g_calls > 0, c.want_called);
        EXPECT_EQ(mark == 'z', c.want_status == E_DB_OK || c.want_status == E_DB_WARN) << c.nops;
    }
}

TEST_F(Exec, AnInstanceWithoutRoutineIsReported) {
    // Every instance without a routine is performed inline: take one away.
    probes_.set(kIntToFloat, static_cast<ADF_FI_FUNC1>(nullptr));
    gen(kIntToFloat, {opr(8, 31, 8, 0), opr(4, 30, 9, 0)});
    f8 acc = 0;
    i4 v = 1;
    bases_[8] = &acc;
    bases_[9] = &v;
    // Building succeeds without a routine, since the builder checks only operands; the gap is
    // reported when the instruction is executed.
    EXPECT_EQ(run(), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD8999_FUNC_NOT_IMPLEMENTED);
}

// A value of one datatype as a predicate's operand: its stored bytes.
struct TypedValue {
    const char* name;
    i2 dt;
    std::vector<u_i1> bytes;
    // Used by decimals only, with the precision in the high byte and the scale in the low one: 5 *
    // 256 + 2 for decimal(5,2).
    i2 prec = 0;
};

std::vector<u_i1> bytes_of(const void* p, size_t n) {
    const auto* b = static_cast<const u_i1*>(p);
    return {b, b + n};
}
// Varying text starts with a two-byte count. Only the first byte is set and the second stays 0,
// which suits a little-endian host and strings shorter than 256 characters.
std::vector<u_i1> counted_text(const std::string& s) {
    std::vector<u_i1> out(2 + s.size());
    out[0] = static_cast<u_i1>(s.size());
    std::copy(s.begin(), s.end(), out.begin() + 2);
    return out;
}

// Named objects, because bytes_of needs an address to read from. They must stand before the values
// built from them, which are initialised in order.
const i4 kInt42 = 42;
const f8 kFlt = 2.5;
const f8 kMny = 1250.5;
const TypedValue kInt{"integer 42", DB_INT_TYPE, bytes_of(&kInt42, 4)};
const TypedValue kFloat{"float 2.5", DB_FLT_TYPE, bytes_of(&kFlt, 8)};
const TypedValue kDec{"decimal(5,2) 12.50", DB_DEC_TYPE, {0x01, 0x25, 0x0C}, 5 * 256 + 2};
const TypedValue kMoney{"money 1250.5", DB_MNY_TYPE, bytes_of(&kMny, 8)};
const TypedValue kChar{"char(3) 'ab '", DB_CHA_TYPE, {'a', 'b', ' '}};
const TypedValue kVchNum{"varchar '12'", DB_VCH_TYPE, counted_text("12")};
const TypedValue kVchDec{"varchar '1.5'", DB_VCH_TYPE, counted_text("1.5")};
const TypedValue kText{"text 'abc'", DB_TXT_TYPE, counted_text("abc")};
const TypedValue kC{"c 'x'", DB_CHR_TYPE, {'x'}};
const TypedValue kAnsi{"ansidate", DB_ADTE_TYPE, {0, 0, 0, 0}};
const TypedValue kFalse{"boolean false", DB_BOO_TYPE, {0}};
const TypedValue kTrue{"boolean true", DB_BOO_TYPE, {1}};
const TypedValue kLvch{"long varchar", DB_LVCH_TYPE, std::vector<u_i1>(32, 0)};

// Comparisons of one argument and of none compile through the builder and
// run: every such instance of the catalog, on a NULL, a present nullable
// and a non-nullable value of each type it is given here. Their operand
// counts as the catalog gives them (one, none) are what the builder takes.
TEST_F(Exec, PredicatesOfOneArgumentAndOfNoneCompileAndRun) {
    constexpr i4 T = ADE_TRUE, F = ADE_FALSE, U = ADE_UNKNOWN;
    constexpr i4 kNotRun = 99;  // the instance has neither routine nor inline code
    struct Case {
        i2 fi;
        // Points to namespace constants or to the array typed in this test, so that array has to
        // outlive the loop that runs the cases.
        const TypedValue* value;
        i4 if_null, if_present;  // the state for a NULL value, for a present one
    };
    std::vector<Case> cases;
    // IS NULL and IS NOT NULL of any type: no null pre-instruction.
    for (const TypedValue* v : {&kInt, &kFloat, &kDec, &kMoney, &kChar, &kVchNum, &kText, &kC, &kAnsi, &kTrue,
                                &kLvch}) {
        cases.push_back({516, v, T, F});
        cases.push_back({517, v, F, T});
    }
    // IS UNKNOWN, IS TRUE, IS FALSE and their negations take a boolean and
    // see its NULL themselves.
    for (const TypedValue* v : {&kFalse, &kTrue}) {
        // These tests give a definite answer for a NULL and never UNKNOWN: the positive ones say
        // FALSE, apart from 1431, which is TRUE exactly for a NULL, and their negations say the
        // opposite.
        const bool t = v == &kTrue;
        cases.push_back({1431, v, T, F});
        cases.push_back({1432, v, F, T});
        cases.push_back({1418, v, F, t ? F : T});
        cases.push_back({1419, v, T, t ? T : F});
        cases.push_back({1420, v, F, t ? T : F});
        cases.push_back({1421, v, T, t ? F : T});
    }
    // IS INTEGER, IS DECIMAL, IS FLOAT and their negations: NULL is unknown.
    struct Numeric {
        const TypedValue* v;
        bool integer, decimal, floating;
    } numeric[] = {
        {&kInt, true, true, true},      {&kFloat, false, true, true},     {&kDec, false, true, true},
        {&kMoney, false, true, true},   {&kVchNum, true, true, true},     {&kVchDec, false, true, true},
        {&kText, false, false, false},  {&kChar, false, false, false},
    };
    for (const Numeric& n : numeric) {
        cases.push_back({1357, n.v, U, n.integer ? T : F});
        cases.push_back({1358, n.v, U, n.integer ? F : T});
        cases.push_back({1359, n.v, U, n.decimal ? T : F});
        cases.push_back({1360, n.v, U, n.decimal ? F : T});
        cases.push_back({1361, n.v, U, n.floating ? T : F});
        cases.push_back({1362, n.v, U, n.floating ? F : T});
    }
    // IS NULL and IS NOT NULL of one type each (135-146, 147-158): the
    // catalog gives them no routine and the interpreter no code, so they
    // compile and their run reports the missing function.
    const TypedValue typed[] = {
        {"c", DB_CHR_TYPE, {'x'}},          {"char", DB_CHA_TYPE, {'x'}},
        {"varchar", DB_VCH_TYPE, counted_text("x")}, {"text", DB_TXT_TYPE, counted_text("x")},
        kInt, kFloat, kDec, kMoney,
        {"date", DB_DTE_TYPE, std::vector<u_i1>(12, 0)}, kLvch,
        {"long byte", DB_LBYTE_TYPE, std::vector<u_i1>(32, 0)},
        {"long nvarchar", DB_LNVCHR_TYPE, std::vector<u_i1>(32, 0)},
    };
    // The two id ranges list the types in the same order as the array, so index 4, the integer,
    // belongs to 139 and 151. Reordering the array would give the builder types it refuses.
    for (i2 k = 0; k < 12; ++k) {
        cases.push_back({static_cast<i2>(135 + k), &typed[k], kNotRun, kNotRun});
        cases.push_back({static_cast<i2>(147 + k), &typed[k], kNotRun, kNotRun});
    }

    for (const Case& c : cases) {
        const TypedValue& v = *c.value;
        const i4 len = static_cast<i4>(v.bytes.size());
        // NULL, present and nullable, not nullable.
        for (i4 form = 0; form < 3; ++form) {
            SCOPED_TRACE(std::to_string(c.fi) + " on " + v.name + (form == 0 ? ", NULL" : form == 1 ? ", nullable" : ""));
            SetUp();
            // The longest value has 32 bytes, so 48 leave room for its null byte. The array is
            // zeroed, which makes a present nullable value without further work, and aligned to 8
            // for the floats at offset 0.
            alignas(8) u_i1 data[48] = {};
            std::memcpy(data, v.bytes.data(), v.bytes.size());
            if (form == 0) data[len] = 1;
            bases_[8] = data;
            ADE_CX_OPERAND op = form < 2 ? opr(len + 1, static_cast<i2>(-v.dt), 8, 0, v.prec)
                                         : opr(len, v.dt, 8, 0, v.prec);
            i4 bad = -1;
            ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), c.fi, ADE_SEG_MAIN, 1, &op, nullptr, &bad), E_DB_OK)
                << std::hex << scb_.scb_error.err_id;
            const DB_STATUS st = run();
            // Rows that cannot run have the mark in both columns, so testing one of them is
            // enough. Their state is not examined, since the run ended with an error.
            if (c.if_null == kNotRun) {
                EXPECT_EQ(st, E_DB_ERROR);
                EXPECT_EQ(scb_.scb_error.err_id, E_AD8999_FUNC_NOT_IMPLEMENTED);
                continue;
            }
            ASSERT_EQ(st, E_DB_OK) << std::hex << scb_.scb_error.err_id;
            EXPECT_EQ(rb_.rb_state, form == 0 ? c.if_null : c.if_present);
        }
    }
    // qz_false and qz_true take no operand at all.
    for (const auto& [fi, want] : {std::pair<i2, i4>{894, F}, {895, T}}) {
        SetUp();
        ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), fi, ADE_SEG_MAIN, 0, nullptr, nullptr, nullptr), E_DB_OK) << fi;
        ASSERT_EQ(run(), E_DB_OK);
        EXPECT_EQ(rb_.rb_state, want) << fi;
    }
    // A predicate still refuses an operand of a type it does not take, and
    // a second operand.
    SetUp();
    // One array serves both refusals: given one operand, the boolean test 1420 objects to the
    // integer's type; given both, 516 takes any type and so objects to the count.
    ADE_CX_OPERAND two[2] = {opr(4, DB_INT_TYPE, 8, 0), opr(4, DB_INT_TYPE, 9, 0)};
    EXPECT_EQ(ade_instr_gen(&scb_, cx_.data(), 1420, ADE_SEG_MAIN, 1, two, nullptr, nullptr), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD5503_BAD_DTID_FOR_FIID);
    EXPECT_EQ(ade_instr_gen(&scb_, cx_.data(), 516, ADE_SEG_MAIN, 2, two, nullptr, nullptr), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD5502_WRONG_NUM_OPRS);
}

TEST_F(Exec, AResumableStopContinuesAtItsInstruction) {
    probes_.set(kIntToFloat, probe_one);
    g_status = E_DB_INFO;  // the first call asks to be called again
    char res[32] = {}, arg[4] = {'A', 0, 0, 0};
    bases_[8] = res;
    bases_[9] = arg;
    RawImage img;
    // The copy before the stopping instruction leaves a trace at byte 30, which later shows
    // whether it has run a second time.
    img.add(2, ADE_COPY, {opr(1, 20, 8, 30), opr(1, 20, 9, 0)});
    const i4 at = img.add(2, kIntToFloat, {opr(8, 31, 8, 16), opr(4, 30, 9, 0)});
    img.set_flags(2, ADE_SEG_VLT);
    // The stop leaves the offset of the instruction in the run block. In this first round the
    // result goes to the operand's own place, base plus 16.
    EXPECT_EQ(run(img.buf.data()), E_DB_INFO);
    EXPECT_EQ(rb_.rb_resume, at);
    EXPECT_EQ(g_result_data, res + 16);
    EXPECT_EQ(res[30], 'A');
    // Again with the same run block: only the stopped instruction runs,
    // its result at the bare base.
    res[30] = 0;
    EXPECT_EQ(ade_execute_cx(&scb_, &rb_), E_DB_OK);
    EXPECT_EQ(g_result_data, res);
    EXPECT_EQ(res[30], 0);
    EXPECT_EQ(rb_.rb_resume, 0);
    EXPECT_EQ(g_calls, 2);
}

TEST_F(Exec, ResultsOfLengthMinusTwoSettleTheNextPlacement) {
    probes_.set(kIntToFloat, probe_long);
    char vlt[64];
    std::memset(vlt, '.', sizeof vlt);
    char src[4] = {'a', 'b', 'c', 'd'}, arg[4] = {};
    bases_[8] = vlt;
    bases_[9] = arg;
    bases_[10] = src;
    RawImage img;
    // An offset of -1 means the next free place in the VLT area. How far that moves is known only
    // after the routine has returned its length.
    img.add(2, kIntToFloat, {opr(ADE_LEN_LONG, 21, 8, -1), opr(4, 30, 9, 0)});
    // The five bytes written before settle this placement at offset 5, so the copy fills 5 to 8
    // and the next free byte is 9.
    img.add(2, ADE_COPY, {opr(4, 20, 8, -1), opr(4, 20, 10, 0)});
    img.set_flags(2, ADE_SEG_VLT);
    bases_[ADE_CXBASE] = img.buf.data();
    // Filled by hand because run sets no VLT base: here it is base 8, with the 64 bytes of the
    // array as its space. For the same reason the probes are activated here.
    rb_ = ADE_CX_RUN_BLOCK{img.buf.data(), 2, 16, 0, 0, 0, 8, 0, 64, bases_};
    probes_.activate();
    EXPECT_EQ(ade_execute_cx(&scb_, &rb_), E_DB_OK);
    // The tenth character must still be the filler, which shows that nothing was written past the
    // nine bytes used.
    EXPECT_EQ(std::string(vlt, 10), "LLLLLabcd.");
    EXPECT_EQ(rb_.rb_vlt_space, 9);  // bytes consumed
}

// The run block's own slots lead to a decoy, so the copy can only succeed if operands are looked
// up in the other array.
TEST_F(Exec, TheSubstituteBaseArrayReplacesTheRunBlocksBases) {
    char src = 's', dst = '-', wrong = '-';
    void* alt[16] = {};
    alt[3] = &wrong;
    alt[8] = &dst;
    alt[9] = &src;
    bases_[8] = &wrong;
    bases_[9] = &wrong;
    bases_[1] = &wrong;
    bases_[ADE_ALT_BASES] = alt;
    gen(ADE_COPY, {opr(1, 20, 8, 0), opr(1, 20, 9, 0)});
    EXPECT_EQ(run(), E_DB_OK);
    EXPECT_EQ(dst, 's');
    // The substitute array is written to during the run: it receives the image and VLT bases from
    // the run block's table, and its slot 3, filled beforehand, is cleared.
    EXPECT_EQ(alt[ADE_CXBASE], cx_.data());
    EXPECT_EQ(alt[ADE_VLTBASE], &wrong);
    EXPECT_EQ(alt[3], nullptr);
}

TEST_F(Exec, DescriptorsNullChecksAndTheStoredState) {
    char src[6] = "hello";
    DB_VALUE_DESC data_desc{}, val_desc{};
    // A one-byte integer and its indicator, which is 1, so as an operand of type -30 and length 2
    // it is NULL.
    char flag_null[2] = {0, 1};
    char target = 0;
    bases_[8] = &data_desc;
    bases_[9] = src;
    bases_[10] = &val_desc;
    bases_[11] = flag_null;
    bases_[12] = &target;
    // The descriptor gets the address of the source and not a copy, so it is valid only as long as
    // the bytes it describes. Length, type and precision come from the operand.
    gen(ADE_MAKE_DATADESC, {opr(24, 30, 8, 0), opr(5, 20, 9, 0)});
    gen(ADE_MAKE_VALDESC, {opr(24, 30, 10, 0), opr(4, 21, 9, 0, 3)});
    // Stored before the check that fails: no comparison has run, so the state is still TRUE and 1
    // is written. Results of instructions before an error remain in place.
    gen(ADE_STORE_STATE, {opr(1, 38, 12, 0)});
    // Looks at each operand in turn; the first is not nullable and passes, the second is NULL and
    // ends the run.
    gen(ADE_NULL_CHECK, {opr(1, 30, 12, 0), opr(2, -30, 11, 0)});
    EXPECT_EQ(run(), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD1012_NULL_TO_NONNULL);
    EXPECT_EQ(data_desc.db_data, src);
    EXPECT_EQ(data_desc.db_length, 5);
    EXPECT_EQ(val_desc.db_data, src);
    EXPECT_EQ(val_desc.db_datatype, 21);
    EXPECT_EQ(val_desc.db_prec, 3);
    EXPECT_EQ(target, 1);
}

// An image may have been changed since it was built, so the interpreter has to check links,
// operand counts, bases and constant offsets itself. Any of these faults gives the internal error
// and no partial result to rely on.
TEST_F(Exec, DamagedImagesAreRefused) {
    struct Case {
        const char* what;
        // The damage works on a raw image. A NOT takes 8 bytes, so a + 8 is the second one and
        // linking it to a would loop forever. The label at 144 points at the branch itself. The
        // constant at 200 starts exactly where that image ends, and the one at 8 lies inside the
        // header.
        void (*damage)(RawImage&);
    } cases[] = {
        {"link backwards", [](RawImage& r) {
             const i4 a = r.add(2, ADE_NOT, {});
             r.add(2, ADE_NOT, {});
             r.set_next(a + 8, a);
         }},
        {"link past the used part", [](RawImage& r) { r.set_next(r.add(2, ADE_NOT, {}), 4000); }},
        {"label behind the branch", [](RawImage& r) {
             r.add(2, ADE_BRANCH, {opr(0, 0, ADE_LABBASE, 144)});
             r.add(2, ADE_NOT, {});
         }},
        {"base beyond the run block's", [](RawImage& r) { r.add(2, ADE_COPY, {opr(1, 20, 40, 0), opr(1, 20, 9, 0)}); }},
        {"unknown pseudo-operation", [](RawImage& r) { r.add(2, -1036, {}); }},
        {"too many operands", [](RawImage& r) { r.add(2, ADE_COPY, std::vector<ADE_CX_OPERAND>(65, opr(1, 20, 9, 0))); }},
        {"copy without operands", [](RawImage& r) { r.add(2, ADE_COPY, {}); }},
        {"constant past the image", [](RawImage& r) { r.add(2, ADE_COPY, {opr(4, 20, 9, 0), opr(4, 20, ADE_CXBASE, 200)}); }},
        {"constant in the header", [](RawImage& r) { r.add(2, ADE_COPY, {opr(4, 20, 9, 0), opr(4, 20, ADE_CXBASE, 8)}); }},
    };
    char scratch[8] = {};
    for (const Case& c : cases) {
        SetUp();
        // Base 9 is valid, so the damage described is the only reason for the refusal.
        bases_[9] = scratch;
        // The buffer is larger than the link target 4000, so that case proves that links are held
        // against the used part and not the allocated size. It also has room for the 65 operands,
        // 8 + 65 * 24 = 1568 bytes.
        RawImage img(4096);
        c.damage(img);
        EXPECT_EQ(run(img.buf.data()), E_DB_SEVERE) << c.what;
        EXPECT_EQ(scb_.scb_error.err_id, E_AD9998_INTERNAL_ERROR) << c.what;
    }
}

STATUS g_raised = 0;
STATUS continue_after(EX_SIGNAL_INFO* info) {
    g_raised = info->exarg_num;
    // Continuing returns control to the check that raised the exception, so it comes back normally
    // and the test can read what was recorded.
    return EX_CONTINUE;
}

// The check under a handler that continues; false if the frame was unwound.
// Its own function, so no loop state lives across the setjmp.
bool fltchk_continued(f8 value, i4 len) {
    g_raised = 0;
    EX_HANDLER_FRAME frame;
    EXsetup(continue_after, &frame);
    // Reached with a non-zero value only when a handler has unwound to this frame. Both ways out
    // call EXdelete, since the frame is a local variable and must not stay registered after the
    // return.
    if (setjmp(frame.ex_jmpbuf)) {
        EXdelete();
        return false;
    }
    // The length decides the range that is checked: 4 bytes mean single precision, 8 bytes double.
    const ADE_CX_OPERAND res = opr(len, 31, 8, 0);
    ad0_fltchk(&res, value);
    EXdelete();
    return true;
}

TEST(FloatCheck, RaisesOverflowThroughTheCallersFrame) {
    struct Case {
        f8 value;
        i4 len;
        bool raises;
    } cases[] = {
        {1.0, 8, false}, {INFINITY, 8, true}, {NAN, 8, true}, {-INFINITY, 4, true},
        {3.5e38, 8, false}, {3.5e38, 4, true}, {-3.5e38, 4, true}, {3.4e38, 4, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(fltchk_continued(c.value, c.len)) << "unwound";
        EXPECT_EQ(g_raised == EX_FLT_OVERFLOW, c.raises) << c.value << " " << c.len;
    }
}

}  // namespace
