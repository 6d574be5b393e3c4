// The expression builder: begin and the space estimate, constants, null
// pre-instructions, copy merging, labels, base renumbering, the end's
// post-optimisation, enquiries and every refusal; images are read back by
// the independent Python reader.
#include "common/adf/ade/ade_test_support.h"

using namespace adetest;

namespace {

constexpr i2 kIntToFloat = 1148;  // float := int, null code -2001, routine adu_1flt_coerce
constexpr i2 kCharEq = 234;       // char = char, a comparison

// Each test starts with an open build in a zeroed 1024-byte image. Tests that loop over cases call
// SetUp again for each one, so every case builds from an empty image at offset 144, and the fixed
// offsets in the expectations depend on that.
class Builder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(adftest::init_session(scb_), E_DB_OK);
        // assign rewrites the whole buffer, so after a repeated SetUp no bytes of the previous
        // case's instructions are left behind.
        cx_.assign(1024, 0);
        ASSERT_EQ(ade_bgn_comp(&scb_, cx_.data(), 1024), E_DB_OK);
    }
    // Takes the operands by value, so what the builder writes back into them, such as a label's
    // new offset or a zeroed length, is lost with the copy. Tests that need those changes call
    // ade_instr_gen directly. bad receives the index of an operand refused for its alignment.
    DB_STATUS gen(i2 icode, i4 seg, std::vector<ADE_CX_OPERAND> ops, i4* bad = nullptr) {
        return ade_instr_gen(&scb_, cx_.data(), icode, seg, static_cast<i4>(ops.size()), ops.data(), nullptr,
                             bad);
    }
    // The used size is also the offset at which the next record will be placed, which is how tests
    // learn an instruction's address before generating it.
    i4 used() const { return hdr(cx_).cx_used; }
    // Segments are numbered from 1, the header's array from 0. The reference points into a
    // function-local static that the next call overwrites, so read what you need from one segment
    // before asking for another, and ask again after changing the image.
    const ADE_CX_SEGMENT& seg(i4 s) const {
        static ADE_CX h;
        h = hdr(cx_);
        return h.cx_seg[s - 1];
    }
    // Returns the size of the finished image. It uses EXPECT because gtest's ASSERT macros can
    // only return from void functions. After this call the builder refuses further instructions
    // and constants.
    i4 end() {
        i4 n = 0;
        EXPECT_EQ(ade_end_comp(&scb_, cx_.data(), &n), E_DB_OK);
        return n;
    }
    ADF_SESSION_BLOCK scb_{};
    std::vector<char> cx_;
};

// Instance ids map to lookup rows as the catalog lays them out: the
// built-ins by id, added ones from 8192 after them, extensions from 16383
// at their base; an id between the ranges has no row.
TEST(InstanceRows, IdsMapToTheirRangesRows) {
    ADF_SERVER_BLOCK g{};
    // With these limits the built-ins fill rows 0 to 100, the added ids start at row 101 and the
    // extensions at row 120.
    g.srv_fi_builtin_max = 100;
    g.srv_fi_ext_base = 120;
    g.srv_fi_max = 16390;
    // The row lookup reads the global server block, so a local one is swapped in for the test. It
    // has to be put back before g goes out of scope, or later tests would follow a dangling
    // pointer.
    ADF_SERVER_BLOCK* const saved = Adf_globs;
    Adf_globs = &g;
    // Worked rows: 8200 is 8 past 8192, so 101 + 8 = 109; 16390 is 7 past 16383, so 120 + 7 = 127.
    // 16391 lies above srv_fi_max and has no row, like the negative id and those in the gap from
    // 101 to 8191.
    const std::pair<i4, i4> cases[] = {{0, 0},     {100, 100},  {101, -1},   {8091, -1},
                                       {8191, -1}, {8192, 101}, {8200, 109}, {16383, 120},
                                       {16390, 127}, {16391, -1}, {-1, -1}};
    // EXPECT rather than ASSERT: a failing row must not leave the test before the global pointer
    // is restored.
    for (const auto& [fi, row] : cases) EXPECT_EQ(ade::fil_row(fi), row) << fi;
    Adf_globs = saved;
}

// The header takes 144 bytes, so 143 is the largest size that must fail and 144 the smallest that
// must work. The 0x55 fill makes visible which bytes the builder writes.
TEST_F(Builder, BeginNeedsTheWholeHeader) {
    std::vector<char> b(200, 0x55);
    EXPECT_EQ(ade_bgn_comp(&scb_, b.data(), 143), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD5506_NO_SPACE);
    ASSERT_EQ(ade_bgn_comp(&scb_, b.data(), 144), E_DB_OK);
    // The negative major number marks a build still open; after ade_end_comp the same field reads
    // 1. An empty segment has -1 as its first and last offset, and the used size already counts
    // the header.
    EXPECT_EQ(read_back(b),
              "header major=-1114 minor=0 size=144 used=144 last_const=-1 consts=0 vlts=0 hi_base=0 free_base=8\n"
              "seg 1 first=-1 last=-1 count=0 flags=0\nseg 2 first=-1 last=-1 count=0 flags=0\n"
              "seg 3 first=-1 last=-1 count=0 flags=0\nseg 4 first=-1 last=-1 count=0 flags=0\n");
    // Bytes the header leaves unwritten keep what the caller had there.
    EXPECT_EQ(b[16], 0x55);
    EXPECT_EQ(b[40], 0x55);
}

// The estimate is rounded up to a multiple of 8, as 251 to 256 and 172 to 176. With no
// instructions and no constants it is the bare header of 144. The row with 1000 instructions shows
// the upper limit of 16000.
TEST_F(Builder, SpaceEstimate) {
    struct Case {
        u_i4 language;
        i4 instrs, ops, consts, bytes, want;
    } cases[] = {
        {DB_QUEL, 1, 2, 0, 0, 256},       // 207 + 16 + 28 = 251, up to 256
        {DB_SQL, 1, 2, 0, 0, 280},        // 207 + 40 + 28 = 275
        {DB_QUEL, 0, 0, 1, 5, 176},       // 144 + 23 + 5 = 172
        {DB_SQL, 1000, 4000, 10, 100, 16000},
        {DB_QUEL, 0, 0, 0, 0, 144},
    };
    for (const Case& c : cases) {
        // The language must be set in the session block before the call, since it changes the
        // cost: the same single instruction with two operands adds 16 bytes under QUEL and 40
        // under SQL.
        scb_.scb_query_language = c.language;
        // Starting from -1, a result the function failed to write cannot pass for an estimate.
        i4 space = -1;
        EXPECT_EQ(ade_cx_space(&scb_, c.instrs, c.ops, c.consts, c.bytes, &space), E_DB_OK);
        EXPECT_EQ(space, c.want) << c.instrs << " " << c.ops;
    }
}

// A constant is a 16-byte prefix and then its value padded to 8 bytes. Five bytes take 16 + 8 =
// 24, nine take 16 + 16 = 32. The three records here start at 144, 168 and 192, and the image ends
// at 224.
TEST_F(Builder, ConstantsTakeSixteenBytesAndTheirValueRoundedToEight) {
    struct Case {
        i4 len;
        i4 takes;
    } cases[] = {{5, 24}, {8, 24}, {9, 32}};
    i4 before = used();
    // Constants form a chain from newest to oldest: the header names the last one and each record
    // begins with the offset of the one before it. The first record holds -1, which ends the
    // chain.
    i4 prev = -1;
    for (const Case& c : cases) {
        std::string text(static_cast<size_t>(c.len), 'x');
        DB_VALUE_DESC v{text.data(), c.len, DB_CHA_TYPE, 0, 0};
        ADE_CX_OPERAND op{};
        ASSERT_EQ(ade_const_gen(&scb_, cx_.data(), &v, &op), E_DB_OK);
        EXPECT_EQ(used() - before, c.takes) << c.len;
        EXPECT_EQ(op.opr_base, ADE_CXBASE);
        // The operand handed back addresses the value itself, relative to the image, so it skips
        // the prefix: 160 for the record at 144.
        EXPECT_EQ(op.opr_offset, before + 16);
        // The padding stays out of the operand; a 5-byte value keeps length 5 although 8 bytes are
        // reserved for it.
        EXPECT_EQ(op.opr_len, c.len);
        EXPECT_EQ(hdr(cx_).cx_last_const, before);
        EXPECT_EQ(ade::ld<i4>(cx_.data(), before), prev);
        prev = before;
        before = used();
    }
    EXPECT_EQ(hdr(cx_).cx_const_count, 3);
}

// A nullable type is the negated type number with one more byte of length for the null indicator,
// so float 31 of 8 bytes becomes -31 of 9. Which pre-instruction comes first depends on the side
// that is nullable: argument only gives REJECT, result only CLEAR, both RESULT, neither none.
TEST_F(Builder, NullPreInstructionFollowsTheNullableOperands) {
    struct Case {
        i2 result_dt;
        i4 result_len;
        i2 arg_dt;
        i4 arg_len;
        i2 want_code;   // 0: none
        i4 want_nops;
        // An instruction takes 8 bytes plus 24 for each operand, hence 32 with one operand and 56
        // with two.
        i4 want_size;
    } cases[] = {
        {31, 8, -30, 5, ADE_NULL_REJECT, 1, 32},
        {-31, 9, 30, 4, ADE_NULL_CLEAR, 1, 32},
        {-31, 9, -30, 5, ADE_NULL_RESULT, 2, 56},
        {31, 8, 30, 4, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(gen(kIntToFloat, 2, {opr(c.result_len, c.result_dt, 8, 0), opr(c.arg_len, c.arg_dt, 9, 0)}),
                  E_DB_OK);
        const ADE_CX_SEGMENT& s = seg(2);
        // Without a pre-instruction the conversion is the segment's first instruction; otherwise
        // main_at moves to the one behind it. With RESULT the pre-instruction is at 144, the
        // conversion at 200, and the image ends at 256.
        i4 main_at = s.seg_first;
        if (c.want_code != 0) {
            const ADE_CX_INSTR pre = ade::load_ins(cx_.data(), s.seg_first);
            EXPECT_EQ(pre.ins_icode, c.want_code);
            EXPECT_EQ(pre.ins_nops, c.want_nops);
            EXPECT_EQ(pre.ins_next, s.seg_first + c.want_size);
            EXPECT_EQ(s.seg_count, 2);
            // Pre-instruction operands keep their nullable form.
            for (i4 k = 0; k < pre.ins_nops; ++k) EXPECT_LT(ade::load_opr(cx_.data(), s.seg_first, k).opr_dt, 0);
            main_at = pre.ins_next;
        }
        EXPECT_EQ(s.seg_last, main_at);
        EXPECT_EQ(used(), main_at + 56);
        // The main instruction sees non-nullable operands.
        const ADE_CX_OPERAND r = ade::load_opr(cx_.data(), main_at, 0);
        const ADE_CX_OPERAND a = ade::load_opr(cx_.data(), main_at, 1);
        // The builder strips the null byte and the sign only when it has put a pre-instruction in
        // front to deal with the NULL. In the last case the operands were plain from the start.
        if (c.want_code != 0) {
            EXPECT_EQ(r.opr_dt, 31);
            EXPECT_EQ(r.opr_len, 8);
            EXPECT_EQ(a.opr_dt, 30);
            EXPECT_EQ(a.opr_len, 4);
        }
    }
}

// Both operands use the same offset, so ranges that touch do so in source and target alike. In the
// gap case the copies of bytes 0-3 and 8-11 stay separate until the one of 4-7 arrives; then a
// single copy of 12 bytes from offset 0 remains.
TEST_F(Builder, AdjacentCopiesMergeIntoOne) {
    struct Case {
        const char* what;
        i2 icode;
        std::vector<std::pair<i8, i4>> copies;  // (offset in both bases, length)
        i4 want_count;
        i8 want_off;
        i4 want_len;
    } cases[] = {
        {"follows", ADE_COPY, {{0, 4}, {4, 4}}, 1, 0, 8},
        {"precedes", ADE_COPY, {{4, 4}, {0, 4}}, 1, 0, 8},
        {"gap filled", ADE_COPY, {{0, 4}, {8, 4}, {4, 4}}, 1, 0, 12},
        {"not adjacent", ADE_COPY, {{0, 4}, {8, 4}}, 2, 0, 4},
        {"never merged", ADE_COPY_NOMERGE, {{0, 4}, {4, 4}}, 2, 0, 4},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const auto& [off, len] : c.copies)
            ASSERT_EQ(gen(c.icode, 2, {opr(len, 20, 8, off), opr(len, 20, 9, off)}), E_DB_OK);
        const ADE_CX_SEGMENT& s = seg(2);
        EXPECT_EQ(s.seg_count, c.want_count) << c.what;
        const ADE_CX_OPERAND o0 = ade::load_opr(cx_.data(), s.seg_first, 0);
        const ADE_CX_OPERAND o1 = ade::load_opr(cx_.data(), s.seg_first, 1);
        EXPECT_EQ(o0.opr_offset, c.want_off) << c.what;
        EXPECT_EQ(o0.opr_len, c.want_len) << c.what;
        EXPECT_EQ(o1.opr_len, c.want_len) << c.what;
        // The no-merge form exists only while building: it is stored under the ordinary copy code,
        // so the interpreter sees no difference.
        EXPECT_EQ(ade::load_ins(cx_.data(), s.seg_first).ins_icode, ADE_COPY);
        // A merged copy also gives its space back. After the three copies of the gap case the used
        // size is 144 + 56 = 200, not 312.
        EXPECT_EQ(used(), 144 + 56 * c.want_count) << c.what;
    }
}

TEST_F(Builder, CopiesDoNotMergeAcrossABranchTarget) {
    ADE_CX_OPERAND lab[1] = {opr(0, 0, ADE_LABBASE, 0)};
    ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), ADE_BRANCH, 2, 1, lab, nullptr, nullptr), E_DB_OK);
    ASSERT_EQ(gen(ADE_COPY, 2, {opr(4, 20, 8, 0), opr(4, 20, 9, 0)}), E_DB_OK);
    // The branch takes 144 to 175 and the first copy 176 to 231, so the label resolves to 232,
    // where the next instruction will be placed.
    const i4 target = used();
    ASSERT_EQ(ade_lab_resolve(&scb_, cx_.data(), lab), E_DB_OK);
    ASSERT_EQ(gen(ADE_COPY, 2, {opr(4, 20, 8, 8), opr(4, 20, 9, 8)}), E_DB_OK);
    // This copy of bytes 4-7 touches both earlier ones, 0-3 and 8-11. Joining it to the first
    // would be wrong, because a run that takes the branch jumps over that instruction and would
    // miss these bytes. So the result at the target covers 4 to 11.
    ASSERT_EQ(gen(ADE_COPY, 2, {opr(4, 20, 8, 4), opr(4, 20, 9, 4)}), E_DB_OK);
    // The last copy joins the one at the target, not the one before it.
    EXPECT_EQ(seg(2).seg_count, 3);
    const ADE_CX_OPERAND joined = ade::load_opr(cx_.data(), target, 0);
    EXPECT_EQ(joined.opr_offset, 4);
    EXPECT_EQ(joined.opr_len, 8);
    EXPECT_EQ(ade::load_opr(cx_.data(), target - 56, 0).opr_len, 4);
    EXPECT_EQ(static_cast<i4>(ade::load_opr(cx_.data(), 144, 0).opr_offset), target);
}

TEST_F(Builder, LabelsChainUntilResolvedAndVerifyMovesTargetsOntoInstructions) {
    // The array is passed straight to ade_instr_gen, not through gen, because the label operand
    // carries state from call to call: the builder stores the latest reference in it and
    // ade_lab_resolve starts from there.
    ADE_CX_OPERAND lab[1] = {opr(0, 0, ADE_LABBASE, 0)};
    ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), ADE_BRANCH_UNLESS_TRUE, 2, 1, lab, nullptr, nullptr), E_DB_OK);
    EXPECT_EQ(lab[0].opr_offset, 152);  // the caller's label points at the referring record
    ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), ADE_BRANCH, 2, 1, lab, nullptr, nullptr), E_DB_OK);
    EXPECT_EQ(lab[0].opr_offset, 184);
    EXPECT_EQ(ade::load_opr(cx_.data(), 176, 0).opr_offset, 152);  // link to the older reference
    ASSERT_EQ(gen(ADE_COPY, 2, {opr(4, 20, 8, 0), opr(4, 20, 9, 0)}), E_DB_OK);
    // Resolving walks the chain of references and writes the target into each. The branches lie at
    // 144 and 176 and the copy at 208 to 263, so both get 264, the place of the instruction
    // generated next.
    ASSERT_EQ(ade_lab_resolve(&scb_, cx_.data(), lab), E_DB_OK);
    ASSERT_EQ(gen(ADE_COPY_NOMERGE, 2, {opr(4, 20, 10, 0), opr(4, 20, 11, 0)}), E_DB_OK);
    EXPECT_EQ(ade::load_opr(cx_.data(), 144, 0).opr_offset, 264);
    EXPECT_EQ(ade::load_opr(cx_.data(), 176, 0).opr_offset, 264);
    EXPECT_TRUE(seg(2).seg_flags & ADE_SEG_BRANCH);
    end();

    struct Case {
        i8 target;
        i8 want;
    } cases[] = {{264, 264}, {230, 264}, {900, 264 + 56}, {100, 144}};
    // The target is overwritten directly in the image and then repaired. 230 falls inside the copy
    // and moves up to the next instruction at 264; 900 moves to 320, just behind the last
    // instruction, which means the end of the segment; 100 lies in the header and moves to 144.
    for (const Case& c : cases) {
        ADE_CX_OPERAND o = ade::load_opr(cx_.data(), 144, 0);
        o.opr_offset = c.target;
        ade::store_opr(cx_.data(), 144, 0, o);
        ASSERT_EQ(ade_verify_labs(&scb_, cx_.data()), E_DB_OK);
        EXPECT_EQ(ade::load_opr(cx_.data(), 144, 0).opr_offset, c.want) << c.target;
    }
}

TEST_F(Builder, BasesRenumberFromEightUp) {
    ASSERT_EQ(gen(ADE_COPY_NOMERGE, 1, {opr(4, 20, 8, 0), opr(4, 20, 9, 0)}), E_DB_OK);
    ASSERT_EQ(gen(ADE_COPY_NOMERGE, 3, {opr(4, 20, 10, 0), opr(4, 20, 0, 0)}), E_DB_OK);
    // The highest base is kept over all segments and tells how long a renumbering map must be:
    // bases 8 to 10 need three entries.
    EXPECT_EQ(hdr(cx_).cx_hi_base, 10);
    end();
    // The map is indexed by base minus 8, and a negative entry leaves the base as it is: 8 becomes
    // 20, 9 stays, 10 becomes 7. Bases below 8 have no entry, so the constant base 0 is untouched.
    // The second instruction, at 200, shows that other segments are renumbered too.
    const i4 map[] = {20, -1, 7};
    ASSERT_EQ(ade_global_bases(&scb_, cx_.data(), map), E_DB_OK);
    EXPECT_EQ(ade::load_opr(cx_.data(), 144, 0).opr_base, 20);
    EXPECT_EQ(ade::load_opr(cx_.data(), 144, 1).opr_base, 9);
    EXPECT_EQ(ade::load_opr(cx_.data(), 200, 0).opr_base, 7);
    EXPECT_EQ(ade::load_opr(cx_.data(), 200, 1).opr_base, 0);
}

// Only the final AND of segment 2 goes, since nothing follows that it could guard; the one in
// segment 1 stays. The copy takes 144 to 199 and the two ANDs 200 and 208.
TEST_F(Builder, EndDropsATrailingAndOfTheMainSegment) {
    ASSERT_EQ(gen(ADE_COPY, 2, {opr(4, 20, 8, 0), opr(4, 20, 9, 0)}), E_DB_OK);
    ASSERT_EQ(gen(ADE_AND, 2, {}), E_DB_OK);
    ASSERT_EQ(gen(ADE_AND, 1, {}), E_DB_OK);
    EXPECT_EQ(end(), 216);  // the AND of segment 1 lies behind the dropped one
    EXPECT_EQ(seg(2).seg_count, 1);
    EXPECT_EQ(seg(2).seg_last, 144);
    // Dropping an instruction means unlinking it: the copy before it becomes the last and its link
    // is set to -1.
    EXPECT_EQ(ade::load_ins(cx_.data(), 144).ins_next, -1);
    EXPECT_EQ(seg(1).seg_count, 1);

    SetUp();
    ASSERT_EQ(gen(ADE_COPY, 2, {opr(4, 20, 8, 0), opr(4, 20, 9, 0)}), E_DB_OK);
    ASSERT_EQ(gen(ADE_AND, 2, {}), E_DB_OK);
    // Here the dropped AND is the last record of the image, so its 8 bytes are given back and the
    // size falls from 208 to 200.
    EXPECT_EQ(end(), 200);
    SetUp();
    ASSERT_EQ(gen(ADE_AND, 2, {}), E_DB_OK);
    EXPECT_EQ(end(), 152);  // a lone AND stays
    EXPECT_EQ(seg(2).seg_count, 1);
    // The version request fills two i2 values, while most of the other enquiries write i4, so the
    // type of the array must match the request.
    i2 version[2] = {};
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_08REQ_VERSION, version), E_DB_OK);
    EXPECT_EQ(version[0], 1);
    EXPECT_EQ(version[1], 0);
}

// Padding starts switched on. If some character comparison runs with it on, the markers stay and
// the segment gets the pad flag; if none does, all of them are removed. OFF then ON, or two
// toggles, end with it on and keep 3 instructions; a single toggle leaves it off and only the
// comparison remains.
TEST_F(Builder, PadMarkersStayOnlyWhereACharacterComparisonNeedsThem) {
    struct Case {
        std::vector<i2> before;  // markers before the comparison
        i4 want_count;
        bool want_pad;
    } cases[] = {
        {{}, 1, true},
        {{ADE_PAD_OFF}, 1, false},
        {{ADE_PAD_OFF, ADE_PAD_ON}, 3, true},
        {{ADE_PAD_TOGGLE, ADE_PAD_TOGGLE}, 3, true},
        {{ADE_PAD_TOGGLE}, 1, false},
    };
    for (const Case& c : cases) {
        SetUp();
        for (i2 m : c.before) ASSERT_EQ(gen(m, 2, {}), E_DB_OK);
        ASSERT_EQ(gen(kCharEq, 2, {opr(3, 20, 8, 0), opr(3, 20, 9, 0)}), E_DB_OK);
        end();
        EXPECT_EQ(seg(2).seg_count, c.want_count) << c.before.size();
        EXPECT_EQ((seg(2).seg_flags & ADE_SEG_PAD) != 0, c.want_pad) << c.before.size();
    }
    // Markers without any comparison go.
    SetUp();
    // The marker asks for padding, but a copy compares nothing, so it is removed and the flag
    // stays clear.
    ASSERT_EQ(gen(ADE_PAD_ON, 1, {}), E_DB_OK);
    ASSERT_EQ(gen(ADE_COPY, 1, {opr(4, 20, 8, 0), opr(4, 20, 9, 0)}), E_DB_OK);
    end();
    EXPECT_EQ(seg(1).seg_count, 1);
    EXPECT_EQ(seg(1).seg_flags & ADE_SEG_PAD, 0);
}

// An instruction must be checked completely before anything is written. A caller can then correct
// its operands and go on with the same image.
TEST_F(Builder, RefusalsLeaveTheImageAsItWas) {
    struct Case {
        const char* what;
        i2 icode;
        i4 seg;
        // Operands are given as length, type, base and offset. In the key-build rows the last
        // operand is no value: its length field carries the mode and its type field the operator,
        // which is why one row fails on length 4 and another on type 99.
        std::vector<ADE_CX_OPERAND> ops;
        i4 want;
        // Set only in the alignment rows, where it is the index of the offending operand. In the
        // list row operand 1 at offset 3 is named, while operand 2 at offset 8 is aligned.
        i4 want_bad = -1;
    } cases[] = {
        {"segment 0", ADE_AND, 0, {}, E_AD5500_BAD_SEG},
        {"segment 5", ADE_AND, 5, {}, E_AD5500_BAD_SEG},
        {"aggregate begin in segment 2", ADE_AGG_BEGIN, 2, {opr(8, 30, 8, 0)}, E_AD5501_SEG_DOES_NOT_MATCH},
        {"VLT placement outside segment 4", ADE_VLT_ALLOC, 2, {opr(8, 30, 8, 0), opr(4, 30, 8, 0)}, E_AD5501_SEG_DOES_NOT_MATCH},
        {"AND with an operand", ADE_AND, 2, {opr(4, 30, 8, 0)}, E_AD5502_WRONG_NUM_OPRS},
        {"coercion with three operands", kIntToFloat, 2, {opr(8, 31, 8, 0), opr(4, 30, 9, 0), opr(4, 30, 10, 0)}, E_AD5502_WRONG_NUM_OPRS},
        {"coercion into char", kIntToFloat, 2, {opr(8, 20, 8, 0), opr(4, 30, 9, 0)}, E_AD5503_BAD_DTID_FOR_FIID},
        {"coercion from float", kIntToFloat, 2, {opr(8, 31, 8, 0), opr(8, 31, 9, 0)}, E_AD5503_BAD_DTID_FOR_FIID},
        {"comparison of char and integer", kCharEq, 2, {opr(3, 20, 8, 0), opr(4, 30, 9, 0)}, E_AD5503_BAD_DTID_FOR_FIID},
        {"redeem without length -2", ADE_REDEEM, 2, {opr(10, 22, 8, 0), opr(8, 30, 9, 0), opr(8, 30, 10, 0)}, E_AD5504_BAD_RESULT_LEN},
        {"float at offset 4", kIntToFloat, 2, {opr(8, 31, 8, 4), opr(4, 30, 9, 0)}, E_AD5505_UNALIGNED, 0},
        {"integer at offset 2", kIntToFloat, 2, {opr(8, 31, 8, 0), opr(4, 30, 9, 2)}, E_AD5505_UNALIGNED, 1},
        {"list with one misaligned constant", ADE_IN_LIST, 2, {opr(4, 30, 8, 0), opr(4, 30, 0, 3), opr(4, 30, 0, 8)}, E_AD5505_UNALIGNED, 1},
        {"key type not integer", ADE_KEY_BUILD, 2, {opr(2, 20, 8, 0), opr(4, 30, 8, 8), opr(4, 30, 8, 16), opr(4, 30, 8, 24), opr(1, 8, 0, 0)}, E_AD5507_BAD_DTID_FOR_KEYBLD},
        {"key type of 4 bytes", ADE_KEY_BUILD, 2, {opr(4, 30, 8, 0), opr(4, 30, 8, 8), opr(4, 30, 8, 16), opr(4, 30, 8, 24), opr(1, 8, 0, 0)}, E_AD5508_BAD_DTLEN_FOR_KEYBLD},
        {"key mode 4", ADE_KEY_BUILD, 2, {opr(2, 30, 8, 0), opr(4, 30, 8, 8), opr(4, 30, 8, 16), opr(4, 30, 8, 24), opr(4, 8, 0, 0)}, E_AD5509_BAD_RANGEKEY_FLAG},
        {"key operator 99", ADE_KEY_BUILD, 2, {opr(2, 30, 8, 0), opr(4, 30, 8, 8), opr(4, 30, 8, 16), opr(4, 30, 8, 24), opr(1, 99, 0, 0)}, E_AD3002_BAD_KEYOP},
        {"escape of integer type", ADE_SET_ESCAPE, 2, {opr(2, 30, 13, 0)}, E_AD5510_BAD_DTID_FOR_ESCAPE},
        {"3-byte UTF-8 escape", ADE_SET_ESCAPE, 2, {opr(3, 20, 13, 0)}, E_AD5511_BAD_DTLEN_FOR_ESCAPE},
        {"pattern flags of char type", ADE_SET_ESCAPE, 2, {opr(1, 20, 13, 0), opr(2, 20, 14, 0)}, E_AD5512_BAD_DTID_FOR_PATFLAGS},
        {"pattern flags of 4 bytes", ADE_SET_ESCAPE, 2, {opr(1, 20, 13, 0), opr(4, 30, 14, 0)}, E_AD5513_BAD_DTLEN_FOR_PATFLAGS},
        {"state into an integer", ADE_STORE_STATE, 2, {opr(1, 30, 8, 0)}, E_AD5514_BAD_DTID_FOR_STATE},
        {"state into a 2-byte boolean", ADE_STORE_STATE, 2, {opr(2, 38, 8, 0)}, E_AD5515_BAD_DTLEN_FOR_STATE},
        {"unknown datatype", ADE_PM_ENCODE, 2, {opr(4, 120, 8, 0)}, E_AD2004_BAD_DTID},
        {"datatype 0", ADE_PM_ENCODE, 2, {opr(4, 0, 8, 0)}, E_AD2004_BAD_DTID},
        {"opcode -1028", -1028, 2, {}, E_AD2010_BAD_FIID},
        {"an id beyond the catalog", 32000, 2, {}, E_AD2010_BAD_FIID},
    };
    // One valid copy comes first, so the comparison also covers segment links and counts that are
    // in use.
    ASSERT_EQ(gen(ADE_COPY, 2, {opr(4, 20, 8, 0), opr(4, 20, 9, 0)}), E_DB_OK);
    // The snapshot takes all 1024 bytes, so a half-written record behind the used part would be
    // noticed as well.
    const std::vector<char> before = cx_;
    for (Case& c : cases) {
        i4 bad = -1;
        // At least E_DB_ERROR is required and not an exact status, because a refusal may be
        // reported as more severe. The error number is what tells the cases apart.
        EXPECT_GE(gen(c.icode, c.seg, c.ops, &bad), E_DB_ERROR) << c.what;
        EXPECT_EQ(scb_.scb_error.err_id, c.want) << c.what;
        EXPECT_EQ(bad, c.want_bad) << c.what;
        EXPECT_EQ(cx_, before) << c.what;
    }
    // The operand whose length a pseudo-operation zeroes is the caller's.
    std::vector<ADE_CX_OPERAND> agg = {opr(44, 30, 8, 0)};
    ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), ADE_AGG_CLEAR, 1, 1, agg.data(), nullptr, nullptr), E_DB_OK);
    EXPECT_EQ(agg[0].opr_len, 0);
}

TEST_F(Builder, NoSpaceAndNotCompiling) {
    // 168 bytes leave 24 after the header: too little for a copy with two operands, which needs
    // 56, but just enough for a constant of up to 8 bytes.
    std::vector<char> b(168, 0);
    ASSERT_EQ(ade_bgn_comp(&scb_, b.data(), 168), E_DB_OK);
    ADE_CX_OPERAND ops[2] = {opr(4, 20, 8, 0), opr(4, 20, 9, 0)};
    EXPECT_EQ(ade_instr_gen(&scb_, b.data(), ADE_COPY, 2, 2, ops, nullptr, nullptr), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD5506_NO_SPACE);
    char v[9] = "12345678";
    DB_VALUE_DESC dv{v, 9, DB_CHA_TYPE, 0, 0};
    ADE_CX_OPERAND op{};
    EXPECT_EQ(ade_const_gen(&scb_, b.data(), &dv, &op), E_DB_ERROR);  // 32 bytes > 24 free
    EXPECT_EQ(scb_.scb_error.err_id, E_AD5506_NO_SPACE);
    // That this still fits shows that the two refusals before it used up no space: the record
    // needs all of the 24 bytes.
    dv.db_length = 8;
    EXPECT_EQ(ade_const_gen(&scb_, b.data(), &dv, &op), E_DB_OK);  // exactly 24
    EXPECT_EQ(hdr(b).cx_used, 168);

    i4 n = 0;
    ASSERT_EQ(ade_end_comp(&scb_, b.data(), &n), E_DB_OK);
    // The image is full as well as finished, yet the answer is that no build is in progress: that
    // state is tested before the space.
    EXPECT_EQ(ade_instr_gen(&scb_, b.data(), ADE_AND, 2, 0, nullptr, nullptr, nullptr), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD550C_COMP_NOT_IN_PROG);
    EXPECT_EQ(ade_const_gen(&scb_, b.data(), &dv, &op), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD550C_COMP_NOT_IN_PROG);
    // Once the build has ended the size can no longer be changed, but announcing the size the
    // image already has is accepted.
    EXPECT_EQ(ade_inform_space(&scb_, b.data(), 200), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD550C_COMP_NOT_IN_PROG);
    EXPECT_EQ(ade_inform_space(&scb_, b.data(), 168), E_DB_OK);
}

TEST_F(Builder, VaryingInstancesAreFlagged) {
    struct Case {
        i2 fi;
        i4 want;
    } cases[] = {{kIntToFloat, 0}};
    for (const Case& c : cases) {
        SetUp();
        i4 varying = 0;
        // Calls the builder directly because gen passes no place for the varying flag. The flag
        // tells the caller whether an instance's result depends on more than its operands.
        ADE_CX_OPERAND ops[2] = {opr(8, 31, 8, 0), opr(4, 30, 9, 0)};
        ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), c.fi, 2, 2, ops, &varying, nullptr), E_DB_OK);
        EXPECT_EQ(varying, c.want);
    }
    // dbmsinfo (397) depends on the session.
    const ADI_FI_ROW* row = nullptr;
    // The operand types are taken from the catalog row, so the instruction matches what the
    // builder checks without type numbers being repeated here.
    ASSERT_EQ(adi_fidesc(&scb_, 397, &row), E_DB_OK);
    std::vector<ADE_CX_OPERAND> ops = {opr(32, row->fi_dtresult, 8, 0), opr(32, row->fi_dtarg1, 9, 0)};
    i4 varying = 0;
    ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), 397, 2, 2, ops.data(), &varying, nullptr), E_DB_OK);
    EXPECT_EQ(varying, 1);
}

TEST_F(Builder, Enquiries) {
    ASSERT_EQ(gen(ADE_COPY, 1, {opr(4, 20, 8, 0), opr(4, 20, 9, 0)}), E_DB_OK);
    ASSERT_EQ(gen(kIntToFloat, 2, {opr(8, 31, 8, 0), opr(5, -30, 9, 0)}), E_DB_OK);
    // Requests about segments fill three entries, for segments 1 to 3 in that order; the others
    // write one value, or two for a version.
    i4 v[3] = {};
    void* p[3] = {};
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_01REQ_BYTES_ALLOCATED, v), E_DB_OK);
    EXPECT_EQ(v[0], 1024);
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_02REQ_BYTES_USED, v), E_DB_OK);
    // The sum is the header, the copy, and for the conversion from a nullable integer a 32-byte
    // reject pre-instruction with the 56-byte conversion. Segment 2 therefore counts two
    // instructions although only one was asked for.
    EXPECT_EQ(v[0], 144 + 56 + 32 + 56);
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_03REQ_NUM_INSTRS, v), E_DB_OK);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 0);
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_10REQ_FIRST_OFFSETS, v), E_DB_OK);
    EXPECT_EQ(v[0], 144);
    EXPECT_EQ(v[1], 200);
    EXPECT_EQ(v[2], -1);
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_11REQ_FIRST_POINTERS, p), E_DB_OK);
    EXPECT_EQ(p[1], cx_.data() + 200);
    // An empty segment answers -1 when offsets are asked for, and a null pointer when pointers
    // are.
    EXPECT_EQ(p[2], nullptr);
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_12REQ_HALF_SIZES, v), E_DB_OK);
    // Sizes are given in units of two bytes: 56 / 2 = 28 for segment 1 and 88 / 2 = 44 for segment
    // 2.
    EXPECT_EQ(v[0], 28);
    EXPECT_EQ(v[1], (32 + 56) / 2);
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_14REQ_LAST_OFFSETS, v), E_DB_OK);
    EXPECT_EQ(v[1], 232);
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_06REQ_HIGHEST_BASE, v), E_DB_OK);
    EXPECT_EQ(v[0], 9);
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_07REQ_FIRST_FREE_BASE, v), E_DB_OK);
    EXPECT_EQ(v[0], 8);
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_09REQ_HEADER_SIZE, v), E_DB_OK);
    EXPECT_EQ(v[0], 144);
    i2 version[2] = {};
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_08REQ_VERSION, version), E_DB_OK);
    // The version of an image still being built is the compiling mark, whereas the builder's own
    // version, asked for next, is 1 in any state.
    EXPECT_EQ(version[0], ADE_CX_COMPILING);
    ASSERT_EQ(ade_cxinfo(&scb_, cx_.data(), ADE_13REQ_BUILDER_VERSION, version), E_DB_OK);
    EXPECT_EQ(version[0], 1);
    EXPECT_EQ(ade_cxinfo(&scb_, cx_.data(), 16, v), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD550F_BAD_CXREQUEST);
}

// One image with a constant, a zeroed aggregate operand, a branch, a null pre-instruction and a
// VLT placement is read back without the builder's code, so a mistake shared by writing and
// loading here would still show.
TEST_F(Builder, TheIndependentReaderSeesEveryField) {
    const char text[] = "abcde";
    // The collation 3 is given only here. It must turn up both in the constant's record and in the
    // operand that refers to it.
    DB_VALUE_DESC v{const_cast<char*>(text), 5, DB_CHA_TYPE, 0, 3};
    ADE_CX_OPERAND k{};
    ASSERT_EQ(ade_const_gen(&scb_, cx_.data(), &v, &k), E_DB_OK);                       // 144..167
    ASSERT_EQ(gen(ADE_AGG_CLEAR, 1, {opr(44, 30, 8, 16)}), E_DB_OK);                      // 168..199
    ADE_CX_OPERAND lab[1] = {opr(0, 0, ADE_LABBASE, 0)};
    ASSERT_EQ(ade_instr_gen(&scb_, cx_.data(), ADE_BRANCH_IF_TRUE, 2, 1, lab, nullptr, nullptr), E_DB_OK);  // 200..231
    ASSERT_EQ(gen(kIntToFloat, 2, {opr(9, -31, 10, 24, 0), opr(5, -30, 9, 4)}), E_DB_OK);  // 232..287, 288..343
    // Resolved before the copy is generated, so the branch at 200 gets the copy's offset 344 and
    // skips both the pre-instruction and the conversion.
    ASSERT_EQ(ade_lab_resolve(&scb_, cx_.data(), lab), E_DB_OK);
    ASSERT_EQ(gen(ADE_COPY, 2, {opr(5, 20, 8, 64), k}), E_DB_OK);                        // 344..399
    ASSERT_EQ(gen(ADE_VLT_ALLOC, 4, {opr(10, 7, 11, 0), opr(4, 21, 12, 0)}), E_DB_OK);   // 400..455
    end();
    // The size stays the 1024 bytes allocated while used is 456. The constant's value starts at
    // 160, behind its prefix. The pre-instruction keeps types -31 and -30 while the conversion
    // behind it has 31 and 30.
    EXPECT_EQ(read_back(cx_),
              "header major=1 minor=0 size=1024 used=456 last_const=144 consts=1 vlts=1 hi_base=12 free_base=8\n"
              "seg 1 first=168 last=168 count=1 flags=0\n"
              "ins 168 next=-1 op=-1033 n=1\n"
              "opr len=0 dt=30 base=8 off=16 prec=0 coll=0\n"
              "seg 2 first=200 last=344 count=4 flags=2\n"
              "ins 200 next=232 op=-1022 n=1\n"
              "opr len=0 dt=0 base=4 off=344 prec=0 coll=0\n"
              "ins 232 next=288 op=-2001 n=2\n"
              "opr len=9 dt=-31 base=10 off=24 prec=0 coll=0\n"
              "opr len=5 dt=-30 base=9 off=4 prec=0 coll=0\n"
              "ins 288 next=344 op=1148 n=2\n"
              "opr len=8 dt=31 base=10 off=24 prec=0 coll=0\n"
              "opr len=4 dt=30 base=9 off=4 prec=0 coll=0\n"
              "ins 344 next=-1 op=-1004 n=2\n"
              "opr len=5 dt=20 base=8 off=64 prec=0 coll=0\n"
              "opr len=5 dt=20 base=0 off=160 prec=0 coll=3\n"
              "seg 3 first=-1 last=-1 count=0 flags=0\n"
              "seg 4 first=400 last=400 count=1 flags=4\n"
              "ins 400 next=-1 op=-1008 n=2\n"
              "opr len=10 dt=7 base=11 off=0 prec=0 coll=0\n"
              "opr len=4 dt=21 base=12 off=0 prec=0 coll=0\n"
              "const 144 prev=-1 len=5 dt=20 prec=0 coll=3 value=6162636465\n");
}

}  // namespace
