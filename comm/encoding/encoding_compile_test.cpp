// The descriptor catalogue and its compiler: counts and references of the
// catalogue, compiled listings, error programs, host sizes against the host
// body structures.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "comm/hdr/gco.h"
#include "comm/hdr/gcohost.h"

namespace {

// Walks a compiled program one instruction at a time and copies each opcode with its operands,
// whose number comes from gco_op_operands. The tests compare the resulting vector with a
// written-out program, so an operand that happens to equal an opcode cannot end the walk early.
std::vector<i2> listing(GCO_PROGRAM p) {
    std::vector<i2> out;
    for (i4 i = 0;; ) {
        i4 op = p[i];
        for (i4 k = 0; k <= gco_op_operands[op]; ++k) out.push_back(p[i + k]);
        // ERROR ends the listing only as the first instruction, where it is the whole program.
        // Further on it is an ordinary step: the response program has ERROR 0 before its DONE.
        if (op == OP_DONE || op == OP_RETURN || (op == OP_ERROR && i == 0)) break;
        i += 1 + gco_op_operands[op];
        // Keeps a program without an end instruction from running the loop on without limit.
        if (i > 400) break;
    }
    return out;
}

// Compares addresses, not names: a second descriptor with the same name would not count as part of
// the catalogue.
bool in_catalogue(const GCA_OBJECT_DESC* od) {
    for (auto* c : gco_catalogue)
        if (c == od) return true;
    return false;
}

TEST(Catalogue, CountsAndReferences) {
    // The set drops repeated pointers, so a descriptor listed twice would lower the count below
    // 145.
    std::set<const GCA_OBJECT_DESC*> all(std::begin(gco_catalogue), std::end(gco_catalogue));
    EXPECT_EQ(all.size(), 145u);
    EXPECT_EQ(all.count(nullptr), 0u);
    i4 messages = 0;
    for (auto* od : gco_msg_ods)
        if (od) {
            ++messages;
            EXPECT_TRUE(in_catalogue(od)) << od->data_object_name;
        }
    // Counts the table entries that have a descriptor. The empty ones belong to types without a
    // body.
    EXPECT_EQ(messages, 72);
    for (i4 d = 0; d < gco_l_ddt_ods; ++d) {
        ASSERT_NE(gco_ddt_ods[d], nullptr) << d;
        EXPECT_TRUE(in_catalogue(gco_ddt_ods[d])) << d;
    }
    EXPECT_TRUE(in_catalogue(gco_od_data_value));
    for (auto* od : gco_catalogue) {
        // The lowest bit is set in each descriptor, and only the next two may be added to it.
        EXPECT_TRUE(od->flags == 1 || od->flags == 3 || od->flags == 5 || od->flags == 7)
            << od->data_object_name;
        EXPECT_GT(od->el_count, 0) << od->data_object_name;
        for (i4 i = 0; i < od->el_count; ++i) {
            const GCA_ELEMENT& e = od->ddr_list[i];
            // An element either refers to another descriptor, which must be in the catalogue too,
            // or is an atom, whose type then has to lie in the atom range. Following references
            // therefore never leaves the catalogue.
            if (e.od_ptr) {
                EXPECT_TRUE(in_catalogue(e.od_ptr)) << od->data_object_name << " " << i;
            } else {
                EXPECT_TRUE(e.tpl.type >= GCO_ATOM_CHAR && e.tpl.type <= GCO_ATOM_FLOAT);
            }
        }
    }
}

// Bodies that several message types share, and the types without a body.
TEST(Catalogue, SharedBodies) {
    struct Group { std::vector<i4> types; const char* name; };
    const Group groups[] = {
        {{4, 5, 28}, "GCA_ER_DATA"},
        {{7, 10, 11, 27, 31}, "GCA_RE_DATA"},
        {{3, 8, 12, 30, 34, 35, 82}, "GCA_EMPTY_DESC"},
        {{13, 14, 36, 37}, "GCA_Q_DATA"},
        {{21, 80}, "GCA_TD_DATA"},
        {{22, 25}, "GCA_TU_DATA"},
        {{44}, "GCA_XA_TX_DATA"},
        {{90, 91, 92, 93, 94}, "GCA_XA_DATA"},
        {{81}, "GCA_OBJECT_DESC"},
        {{2}, "GCA_SESSION_PARMS"},
    };
    for (const Group& g : groups)
        for (i4 t : g.types) {
            // Must be fatal, since the name is read through the pointer next.
            ASSERT_NE(gco_msg_ods[t], nullptr) << t;
            EXPECT_STREQ(gco_msg_ods[t]->data_object_name, g.name) << t;
        }
    for (i4 t : {0, 1, 51, 52, 63, 72, 79, 83, 89, 95})
        EXPECT_EQ(gco_msg_ods[t], nullptr) << t;
    // Three locator, time and timestamp kinds share one descriptor each.
    EXPECT_EQ(gco_ddt_ods[26], gco_ddt_ods[36]);
    EXPECT_EQ(gco_ddt_ods[26], gco_ddt_ods[56]);
    EXPECT_EQ(gco_ddt_ods[64], gco_ddt_ods[68]);
    EXPECT_EQ(gco_ddt_ods[70], gco_ddt_ods[74]);
}

TEST(Compiler, ResponseListing) {
    ASSERT_EQ(gco_comp_msg(27, 9), OK);
    // The 56 after the message type is the host size: ten 4-byte integers make 40, and 16
    // characters complete it. The 2 after JNINP is the length of ERROR with its operand.
    std::vector<i2> want = {OP_MARK,     OP_MSG_BEGIN, 27,          56,        OP_PUSH_LIT,
                            10,          OP_CV_I4,     OP_PUSH_LIT, 16,        OP_CHAR_LIMIT,
                            OP_CV_CHAR,  OP_SKIP_INPUT, OP_PAD,     OP_JNINP,  2,
                            OP_ERROR,    0,            OP_DONE};
    EXPECT_EQ(listing(gco_msg_prog(27)), want);
}

TEST(Compiler, ErrorPrograms) {
    // Compiling a type inside the table but without a descriptor succeeds; the result is a program
    // that holds just the error, unlike the indexes outside the table below.
    ASSERT_EQ(gco_comp_msg(51, 9), OK);
    EXPECT_EQ(listing(gco_msg_prog(51)), (std::vector<i2>{OP_ERROR, GCO_E_NO_MSG_OD}));
    // Outside the tables: refused, nothing indexed.
    EXPECT_NE(gco_comp_msg(103, 9), OK);
    EXPECT_NE(gco_comp_msg(-1, 9), OK);
    EXPECT_NE(gco_comp_ddt(88, 9), OK);
    EXPECT_EQ(gco_msg_prog(103), nullptr);
    EXPECT_EQ(gco_ddt_prog(-3), nullptr);

    // want is the code for one value and size its host size. For {-21, 0, 11} the negative type
    // means nullable, so one byte of the 11 goes to the null indicator: PUSH_LIT gets 10, the call
    // goes to 21, next to the plain varchar's 20, and the size stays 11.
    struct Case { GCA_TPL tpl; i4 flags; std::vector<i2> want; i4 size; };
    const Case cases[] = {
        {{60, 0, 10}, 0, {OP_ERROR, GCO_E_NO_TPL_OD}, 0},          // security label: no entry
        {{30, 0, 3}, 0, {OP_ERROR, GCO_E_NO_TPL_OD}, 0},           // no 3-byte integer
        {{20, 0, 40000}, 0, {OP_ERROR, GCO_E_NO_TPL_OD}, 0},       // beyond an operand
        {{21, 0, 1}, 0, {OP_ERROR, GCO_E_NO_TPL_OD}, 0},           // shorter than its count
        {{-30, 0, 0}, 0, {OP_ERROR, GCO_E_NO_TPL_OD}, 0},          // nullable without a byte
        {{30, 0, 4}, 0, {OP_CALL_DDT, 4}, 4},
        {{-30, 0, 5}, 0, {OP_CALL_DDT, 5}, 5},
        {{-21, 0, 11}, 0, {OP_PUSH_LIT, 10, OP_CALL_DDT, 21}, 11},   // nullable varchar
        {{21, 0, 10}, 0x02, {OP_PUSH_LIT, 10, OP_CALL_DDT, 22}, 2},  // compressed: compiled size
        {{20, 0, 7}, 0, {OP_PUSH_LIT, 7, OP_CALL_DDT, 18}, 7},
        {{3, 0, 12}, 0, {OP_CALL_DDT, 60}, 12},
        {{22, 0, 0}, 0, {OP_CALL_DDT, 24}, 18},                      // long varchar: fixed host size
    };
    for (const Case& c : cases) {
        i2 buf[16] = {};
        i2* pos = buf;
        i4 size = 0;
        // Moves pos past the last word it writes, so the range from buf to pos is exactly the
        // generated code.
        gco_comp_tpl(&c.tpl, &pos, &size, c.flags);
        EXPECT_EQ(std::vector<i2>(buf, pos), c.want) << c.tpl.type << "/" << c.tpl.length;
        EXPECT_EQ(size, c.size) << c.tpl.type << "/" << c.tpl.length;
    }
}

TEST(Compiler, TypeProgramShapes) {
    // The sizes follow from the listings. Index 60 converts two 1-byte, three 2-byte and one
    // 4-byte integer, 2 + 6 + 4 = 12, and index 83 has 16 bytes and one more, 17.
    struct Case { i4 index; std::vector<i2> want; i4 size; };
    const Case cases[] = {
        {20, {OP_PUSH_LIT, 1, OP_CV_I2, OP_PUSH_REFI2, OP_PUSH_VCH, 1, OP_CV_CHAR, OP_SKIP_INPUT,
              OP_UPD_REFI2, OP_CV_PAD, OP_RETURN}, 3},
        {22, {OP_PUSH_LIT, 1, OP_CV_I2, OP_PUSH_REFI2, OP_DV_ADJUST, OP_PUSH_VCH, 1, OP_CV_CHAR,
              OP_SKIP_INPUT, OP_UPD_REFI2, OP_ADJUST_PAD, OP_POP, OP_RETURN}, 2},
        {18, {OP_DIVIDE, 1, OP_CHAR_LIMIT, OP_CV_CHAR, OP_SKIP_INPUT, OP_PAD, OP_RETURN}, 1},
        {49, {OP_DIVIDE, 2, OP_CV_I2, OP_PUSH_LIT, 1, OP_CV_I1, OP_RETURN}, 3},
        {60, {OP_PUSH_LIT, 2, OP_CV_I1, OP_PUSH_LIT, 3, OP_CV_I2, OP_PUSH_LIT, 1, OP_CV_I4,
              OP_RETURN}, 12},
        {83, {OP_PUSH_LIT, 16, OP_CV_BYTE, OP_PUSH_LIT, 1, OP_CV_I1, OP_RETURN}, 17},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(gco_comp_ddt(c.index, 9), OK);
        EXPECT_EQ(listing(gco_ddt_prog(c.index)), c.want) << gcx_gco_type[c.index];
        EXPECT_EQ(gco_ddt_size(c.index), c.size) << gcx_gco_type[c.index];
    }
    // Every fixed-size value's nullable form is one byte longer.
    for (i4 d = 0; d < gco_l_ddt_ods; d += 2) {
        ASSERT_EQ(gco_comp_ddt(d, 9), OK);
        ASSERT_EQ(gco_comp_ddt(d + 1, 9), OK);
        // An even index is the plain kind and the odd one after it the nullable form. Kinds
        // without this flag are compiled as well, but their sizes are not compared.
        if (gco_ddt_ods[d]->flags & GCO_OD_FIXED_HOST) {
            EXPECT_EQ(gco_ddt_size(d + 1), gco_ddt_size(d) + 1) << gcx_gco_type[d];
        }
    }
}

// An explicit array with no count before it, and a list whose object does
// not have two elements, compile into their error codes.
TEST(Compiler, MalformedDescriptors) {
    static const GCA_ELEMENT lone[] = {{{GCO_ATOM_CHAR, 0, 1}, nullptr, GCA_VAREXPAR}};
    static const GCA_OBJECT_DESC od_lone = {"lone", 3, 1, lone};
    // The list element points to od_lone, which has one element where a list needs two, so the
    // list error is expected here and not the array error of od_lone itself.
    static const GCA_ELEMENT bad_list_el[] = {{{0, 0, 0}, &od_lone, GCA_VARLSTAR}};
    static const GCA_OBJECT_DESC od_bad_list = {"bad list", 3, 1, bad_list_el};
    // 170 lies outside the atom types, and without a descriptor pointer the element can be nothing
    // but an atom.
    static const GCA_ELEMENT odd_atom[] = {{{170, 0, 4}, nullptr, GCA_NOTARRAY}};
    static const GCA_OBJECT_DESC od_odd = {"odd", 3, 1, odd_atom};
    struct Case { const GCA_OBJECT_DESC* od; i2 code; };
    for (const Case& c : {Case{&od_lone, GCO_E_EXPAR_TPL}, Case{&od_bad_list, GCO_E_LIST},
                          Case{&od_odd, GCO_E_ATOM}}) {
        i2 buf[64];
        i4 size;
        i4 n = gco_comp_object(c.od, true, buf, 64, &size);
        // A malformed descriptor still yields a program of positive length; the fault shows only
        // as an ERROR instruction inside it.
        ASSERT_GT(n, 0);
        bool found = false;
        // Looks for the opcode and its code as neighbours anywhere in the words, because other
        // instructions may come before the error. The bound keeps the second word inside the
        // program.
        for (i4 i = 0; i + 1 < n; ++i) found |= buf[i] == OP_ERROR && buf[i + 1] == c.code;
        EXPECT_TRUE(found) << c.od->data_object_name;
    }
}

// Host sizes the compiler computes equal the host body structures.
TEST(Compiler, HostSizes) {
    namespace h = gca_host;
    struct Case { i4 type; size_t size; };
    const Case cases[] = {
        {27, sizeof(h::GCA_RE_DATA)}, {13, sizeof(h::GCA_Q_DATA)},        {28, sizeof(h::GCA_ER_DATA)},
        {21, sizeof(h::GCA_TD_DATA)}, {2, sizeof(h::GCA_SESSION_PARMS)}, {6, sizeof(h::GCA_TX_DATA)},
        {26, sizeof(h::GCA_AK_DATA)}, {81, sizeof(h::GCA_OBJECT_DESC)},   {16, sizeof(h::GCA_ID)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(gco_comp_msg(c.type, 9), OK);
        GCO_PROGRAM p = gco_msg_prog(c.type);
        // Confirms the shape seen in the response listing, MARK, MSG_BEGIN, type, size, without
        // which p[3] would not be the host size.
        ASSERT_EQ(p[1], OP_MSG_BEGIN);
        EXPECT_EQ(static_cast<size_t>(p[3]), c.size) << c.type;
    }
    // These structures are found by name and compiled directly, so the size comes from the
    // compiler's output argument and not from a program word. The catalogue name and the
    // structure's name may differ, as for GCA_ELEMENT.
    struct Nested { const char* name; size_t size; };
    const Nested nested[] = {
        {"GCA_DATA_VALUE", sizeof(h::GCA_DATA_VALUE)}, {"GCA_NAME", sizeof(h::GCA_NAME)},
        {"GCA_E_ELEMENT", sizeof(h::GCA_E_ELEMENT)},   {"GCA_COL_ATT", sizeof(h::GCA_COL_ATT)},
        {"GCA_USER_DATA", sizeof(h::GCA_USER_DATA)},   {"GCN_VAL", sizeof(h::GCN_VAL)},
        {"GCA_ELEMENT", sizeof(h::GCA_TO_ELEMENT)},    {"GCA_DBMS_VALUE", sizeof(h::GCA_DBMS_VALUE)},
    };
    for (const Nested& n : nested) {
        const GCA_OBJECT_DESC* od = nullptr;
        for (auto* c : gco_catalogue)
            if (std::string(c->data_object_name) == n.name) od = c;
        ASSERT_NE(od, nullptr) << n.name;
        i2 buf[GCO_PROG_MAX];
        i4 size = 0;
        ASSERT_GT(gco_comp_object(od, true, buf, GCO_PROG_MAX, &size), 0);
        EXPECT_EQ(static_cast<size_t>(size), n.size) << n.name;
    }
}

// Every program of the catalogue compiles within the buffer; rows share one
// default program.
TEST(Compiler, PrecompileAll) {
    EXPECT_EQ(gco_init(true), OK);
    // Types without a descriptor are included: they have an error program, not a null pointer.
    for (i4 t = 0; t < gco_l_msg_ods; ++t) EXPECT_NE(gco_msg_prog(t), nullptr) << t;
    for (i4 d = 0; d < gco_l_ddt_ods; ++d) {
        ASSERT_NE(gco_ddt_prog(d), nullptr) << d;
        // Stricter than for messages: no value kind may compile into a bare error.
        EXPECT_NE(gco_ddt_prog(d)[0], OP_ERROR) << gcx_gco_type[d];
    }
    ASSERT_NE(gco_tuple_prog, nullptr);
    EXPECT_EQ(gco_msg_prog(22)[0], OP_MARK);
    // Compares lengths only. The message type can itself be a word of the program, so two types
    // sharing a body need not match word for word.
    EXPECT_EQ(listing(gco_msg_prog(22)).size(), listing(gco_msg_prog(25)).size());
}

TEST(Compiler, RowPrograms) {
    // Two columns: integer and varchar, 16-byte entries and their names.
    char desc[64] = {};
    // Fills the length at 4, the type at 8 and the name length at 12 of an entry. memcpy is needed
    // because the second entry starts at an odd address offset.
    auto put = [&](char* at, i4 len, i2 type, i4 name_len) {
        std::memcpy(at + 4, &len, 4);
        std::memcpy(at + 8, &type, 2);
        std::memcpy(at + 12, &name_len, 4);
    };
    put(desc, 4, 30, 3);
    // The first entry takes 16 bytes and its name 3, so the next begins at 19. A wrong step over
    // the name would read a false type and length here.
    put(desc + 19, 12, 21, 0);
    for (i4 flags : {0, GCO_COMPRESSED}) {
        // Room for 11 words a column and the closing RETURN, 23 in all; this row uses 5 for the
        // integer, 7 for the varchar and the RETURN, 13.
        i2 buf[2 * 11 + 1];
        i2* pos = buf;
        EXPECT_TRUE(gco_comp_tdescr(flags, 2, desc, true, &pos));
        // Compression leaves the integer column alone. For the varchar it changes the called
        // program from 20 to 22 and the size after IMP_BEGIN from 12 to 2, the count alone, while
        // the declared length 12 is still pushed.
        std::vector<i2> want = {OP_MARK, OP_IMP_BEGIN, 4, OP_CALL_DDT, 4,
                                OP_MARK, OP_IMP_BEGIN, static_cast<i2>(flags ? 2 : 12),
                                OP_PUSH_LIT, 12, OP_CALL_DDT, static_cast<i2>(flags ? 22 : 20),
                                OP_RETURN};
        EXPECT_EQ(std::vector<i2>(buf, pos), want);
    }
}

}  // namespace
