// Catalog lookups: names, attributes and coercion sets of datatypes, the
// coercion instances (plain, COPY, family-adapted), fi rows and routines,
// operators, the segment type of long types, QUEL pattern encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adc.h"
#include "common/hdr/adu.h"

namespace {

// Checks the datatype, coercion, instance and operator lookups, then the in-place encoding of QUEL
// patterns. A test makes its own Session, whose constructor starts the server block once per
// process and then binds the session to the shared Adf_globs. The usual path goes from a lookup
// that yields an instance id, through adi_fidesc to the catalog row, and through adi_function to
// the routine. Failures are judged by the status first and the session's error id after it. The
// pattern tests go through encode(), which lays out a value, runs the encoder and returns the
// outcome as an Encoded.
struct Session {
    ADF_SESSION_BLOCK scb{};
    char text[1500]{};
    explicit Session(i4 language = DB_SQL) {
        // Static storage, so the server block outlives the sessions bound to it. It is empty just
        // for the first Session, which sizes it before startup, and the vector is not resized
        // after that.
        static std::vector<char> block;
        if (block.empty()) {
            block.resize(static_cast<size_t>(adg_srv_size()));
            EXPECT_EQ(adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(block.data()), adg_srv_size(), nullptr, 0),
                      E_DB_OK);
        }
        // Read after the startup step, so that the first session sees the global as startup left
        // it.
        scb.scb_server = Adf_globs;
        scb.scb_message_language = 1;
        scb.scb_query_language = static_cast<u_i4>(language);
        scb.scb_math_mode = ADX_ERR_MATHEX;
        // Points into this same object. A copied Session would still write its messages to the
        // original's buffer, so helpers such as encode() take it by reference.
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
    }
    i4 err() const { return scb.scb_error.err_id; }
};

}  // namespace

TEST(AdiLookup, TypeNamesSearchFromTheSecondRow) {
    Session s;
    char name[33];
    ASSERT_EQ(adi_tyname(&s.scb, DB_CHA_TYPE, name), E_DB_OK);
    EXPECT_STREQ(name, "char");
    // A negative id is the nullable form of a datatype and must give the name of its base type.
    ASSERT_EQ(adi_tyname(&s.scb, -DB_INT_TYPE, name), E_DB_OK);
    EXPECT_STREQ(name, "integer");
    // The junk makes the later check for an empty name prove that the failing call cleared the
    // buffer.
    std::strcpy(name, "junk");
    EXPECT_EQ(adi_tyname(&s.scb, 40, name), E_DB_ERROR);
    EXPECT_EQ(s.err(), E_AD2004_BAD_DTID);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(adi_tyname(&s.scb, 9999, name), E_DB_ERROR);
}

TEST(AdiLookup, DatatypeInfo) {
    Session s;
    u_i4 stat = 0;
    ASSERT_EQ(adi_dtinfo(&s.scb, -DB_LVCH_TYPE, &stat), E_DB_OK);
    // Compares the whole attribute word, so a change in any bit for long varchar fails here. The
    // locator check below masks a single bit instead.
    EXPECT_EQ(stat, 0x1e2u);
    ASSERT_EQ(adi_dtinfo(&s.scb, DB_LCLOC_TYPE, &stat), E_DB_OK);
    EXPECT_EQ(stat & AD_DT_LOCATOR, AD_DT_LOCATOR);
    for (i2 bad : {0, 1, 128, 8192, 16512, 30000}) {
        EXPECT_EQ(adi_dtinfo(&s.scb, bad, &stat), E_DB_ERROR) << bad;
        EXPECT_EQ(s.err(), E_AD2004_BAD_DTID);
    }
}

TEST(AdiLookup, CoercionOfTheNullableFormUsesTheSamePair) {
    Session s;
    // Two lookups that both left -1 would compare equal, but adi_fidesc refuses -1, so the
    // description step below would still fail.
    i2 plain = -1, nullable = -1;
    ASSERT_EQ(adi_ficoerce(&s.scb, DB_VCH_TYPE, DB_INT_TYPE, &plain), E_DB_OK);
    ASSERT_EQ(adi_ficoerce(&s.scb, -DB_VCH_TYPE, DB_INT_TYPE, &nullable), E_DB_OK);
    EXPECT_EQ(plain, nullable);
    const ADI_FI_ROW* row = nullptr;
    ASSERT_EQ(adi_fidesc(&s.scb, plain, &row), E_DB_OK);
    EXPECT_EQ(row->fi_type, ADI_COERCION);
    EXPECT_EQ(row->fi_dtarg1, DB_VCH_TYPE);
    EXPECT_EQ(row->fi_dtresult, DB_INT_TYPE);
    ADF_ROUTINE r = nullptr;
    ASSERT_EQ(adi_function(&s.scb, row, &r), E_DB_OK);
    EXPECT_EQ(r, adf_routine(&adu_1int_coerce));
}

// Follows the lookup through to the routine and compares that instead of an id, so renumbering the
// catalog does not break the test.
TEST(AdiLookup, DecimalIntoFloatReachesTheFloatCoercion) {
    Session s;
    i2 fi = -1;
    ASSERT_EQ(adi_ficoerce(&s.scb, -DB_DEC_TYPE, DB_FLT_TYPE, &fi), E_DB_OK);
    const ADI_FI_ROW* row = nullptr;
    ASSERT_EQ(adi_fidesc(&s.scb, fi, &row), E_DB_OK);
    ADF_ROUTINE r = nullptr;
    ASSERT_EQ(adi_function(&s.scb, row, &r), E_DB_OK);
    EXPECT_EQ(r, adf_routine(&adu_1flt_coerce));
}

TEST(AdiLookup, UncoercibleIsASignalWithoutText) {
    Session s;
    // A marker value: the check after the failure shows that a refused lookup leaves the caller's
    // id alone.
    i2 fi = 77;
    EXPECT_EQ(adi_ficoerce(&s.scb, DB_MNY_TYPE, DB_BOO_TYPE, &fi), E_DB_ERROR);
    EXPECT_EQ(s.err(), E_AD2009_NOCOERCION);
    // The length starts at zero in the value-initialised session block, so this must follow the
    // first failing call, before another error could write text.
    EXPECT_EQ(s.scb.scb_error.err_text_length, 0);
    EXPECT_EQ(fi, 77);
    // SQL-only coercions are refused under QUEL.
    Session quel(DB_QUEL);
    // The same integer to boolean pair is refused here and found in the SQL session below; the two
    // sessions differ in their query language alone.
    EXPECT_EQ(adi_ficoerce(&quel.scb, DB_INT_TYPE, DB_BOO_TYPE, &fi), E_DB_ERROR);
    EXPECT_EQ(quel.err(), E_AD2009_NOCOERCION);
    EXPECT_EQ(adi_ficoerce(&s.scb, DB_INT_TYPE, DB_BOO_TYPE, &fi), E_DB_OK);
    // An unknown target type is reported as a bad datatype, not as a missing coercion.
    EXPECT_EQ(adi_ficoerce(&s.scb, DB_INT_TYPE, 9999, &fi), E_DB_ERROR);
    EXPECT_EQ(s.err(), E_AD2004_BAD_DTID);
}

TEST(AdiLookup, CoercionSets) {
    Session s;
    u_i1 set[ADI_DT_SET_BYTES];
    ASSERT_EQ(adi_tycoerce(&s.scb, DB_INT_TYPE, set), E_DB_OK);
    // The set is a bitmap indexed by datatype id: id 30 is bit 6 of byte 3. It takes base ids,
    // since a negative one would index before the array.
    auto has = [&](i2 t) { return (set[t >> 3] >> (t & 7)) & 1; };
    EXPECT_TRUE(has(DB_FLT_TYPE));
    EXPECT_TRUE(has(DB_BOO_TYPE));
    EXPECT_FALSE(has(DB_DTE_TYPE));
    // Filled with set bits so that the zeros checked below must come from the failing call. A
    // caller that ignores the status then sees no coercions at all.
    std::memset(set, 0xAA, sizeof set);
    EXPECT_EQ(adi_tycoerce(&s.scb, 40, set), E_DB_ERROR);
    for (u_i1 b : set) EXPECT_EQ(b, 0);
}

TEST(AdiLookup, CopyCoercionsComeFromTheirGroupFirst) {
    Session s;
    i2 copy = -1, plain = -1;
    ASSERT_EQ(adi_cpficoerce(&s.scb, DB_INT_TYPE, DB_CHA_TYPE, &copy), E_DB_OK);
    ASSERT_EQ(adi_ficoerce(&s.scb, DB_INT_TYPE, DB_CHA_TYPE, &plain), E_DB_OK);
    // Both lookups succeed for this pair, so differing ids show that the COPY row was preferred
    // over the plain one.
    EXPECT_NE(copy, plain);
    const ADI_FI_ROW* row = nullptr;
    ASSERT_EQ(adi_fidesc(&s.scb, copy, &row), E_DB_OK);
    EXPECT_EQ(row->fi_type, ADI_COPY_COERCION);
    ADF_ROUTINE r = nullptr;
    // The status is not tested here; r starts as null, so a failed call shows up in the comparison
    // that follows.
    adi_function(&s.scb, row, &r);
    EXPECT_EQ(r, adf_routine(&adu_copascii));
    // No copy row: the plain coercion.
    ASSERT_EQ(adi_cpficoerce(&s.scb, DB_BOO_TYPE, DB_CHA_TYPE, &copy), E_DB_OK);
    ASSERT_EQ(adi_ficoerce(&s.scb, DB_BOO_TYPE, DB_CHA_TYPE, &plain), E_DB_OK);
    EXPECT_EQ(copy, plain);
    // Neither: reported again as the COPY signal.
    EXPECT_EQ(adi_cpficoerce(&s.scb, DB_MNY_TYPE, DB_BOO_TYPE, &copy), E_DB_ERROR);
    // adi_ficoerce reports E_AD2009_NOCOERCION for this same pair, so the id tells a caller which
    // of the two lookups failed.
    EXPECT_EQ(s.err(), E_AD200A_NOCOPYCOERCION);
}

TEST(AdiLookup, FamilyAdaptedCoercion) {
    Session s;
    // The adapted row goes into storage of the caller's, because the catalog row is shared and
    // const. The id still leads to the row of the family head, while the copy names the date type
    // that was asked for.
    ADI_FI_ROW copy{};
    i2 fi = -1;
    ASSERT_EQ(adi_ficoerce_full(&s.scb, DB_CHA_TYPE, DB_ADTE_TYPE, &fi, &copy), E_DB_OK);
    const ADI_FI_ROW* row = nullptr;
    ASSERT_EQ(adi_fidesc(&s.scb, fi, &row), E_DB_OK);
    EXPECT_EQ(row->fi_dtresult, DB_DTE_TYPE);
    EXPECT_EQ(copy.fi_dtresult, DB_ADTE_TYPE);
    EXPECT_EQ(copy.fi_dtarg1, DB_CHA_TYPE);
    // The id may be left out when just the adapted row is wanted. Here the family member is the
    // argument, so adaptation has to work on that side too.
    ASSERT_EQ(adi_ficoerce_full(&s.scb, DB_TSWO_TYPE, DB_VCH_TYPE, nullptr, &copy), E_DB_OK);
    EXPECT_EQ(copy.fi_dtarg1, DB_TSWO_TYPE);
    EXPECT_EQ(copy.fi_dtresult, DB_VCH_TYPE);
}

TEST(AdiLookup, FiDescriptions) {
    Session s;
    // A non-null marker, so that finding null after a failure shows that the call cleared the
    // pointer.
    const ADI_FI_ROW* row = reinterpret_cast<const ADI_FI_ROW*>(1);
    for (i2 bad : {1701, -1, 1700, 9000, 20000}) {
        EXPECT_EQ(adi_fidesc(&s.scb, bad, &row), E_DB_ERROR) << bad;
        EXPECT_EQ(row, nullptr);
        EXPECT_EQ(s.err(), E_AD2010_BAD_FIID);
    }
    // Pins one row field by field, which would expose columns shifted against the struct. Length
    // code 7 is the fixed-length rule of apply(), so the result length of this instance is 32.
    ASSERT_EQ(adi_fidesc(&s.scb, 1415, &row), E_DB_OK);
    EXPECT_EQ(row->fi_dtarg1, DB_LBYTE_TYPE);
    EXPECT_EQ(row->fi_dtresult, DB_LNVCHR_TYPE);
    EXPECT_EQ(row->fi_opid, 221);
    EXPECT_EQ(row->fi_flags, 0x24u);
    EXPECT_EQ(row->fi_work_size, 6656);
    EXPECT_EQ(row->fi_lenrule.lr_code, 7);
    EXPECT_EQ(row->fi_lenrule.lr_length, 32);
    ADF_ROUTINE r = nullptr;
    // A null row is refused with the same id as an unknown instance.
    EXPECT_EQ(adi_function(&s.scb, nullptr, &r), E_DB_ERROR);
    EXPECT_EQ(s.err(), E_AD2010_BAD_FIID);
}

TEST(AdiLookup, OperatorsByIdAndName) {
    Session s;
    char name[33];
    // Zero is a real operator id, so it cannot stand for "no operator".
    ASSERT_EQ(adi_opname(&s.scb, 0, name), E_DB_OK);
    EXPECT_STREQ(name, "<>");
    ASSERT_EQ(adi_opname(&s.scb, 74, name), E_DB_OK);
    EXPECT_STREQ(name, " +");
    ASSERT_EQ(adi_opname(&s.scb, 40, name), E_DB_OK);
    EXPECT_STREQ(name, "date");
    EXPECT_EQ(adi_opname(&s.scb, 999, name), E_DB_ERROR);
    EXPECT_EQ(s.err(), E_AD2002_BAD_OPID);
    // The buffer held "date" from the lookup above, so an empty string shows that the failure
    // cleared it.
    EXPECT_STREQ(name, "");

    // Preset to a count of 5 and a non-null pointer, to prove that an operator without instances
    // overwrites both. The status is still E_DB_OK, so a caller must look at the count before
    // using the first row.
    ADI_FI_TAB tab{5, reinterpret_cast<const ADI_FI_ROW*>(1)};
    ASSERT_EQ(adi_fitab(&s.scb, 71, &tab), E_DB_OK);  // "exists": no instances
    EXPECT_EQ(tab.tab_nfis, 0);
    EXPECT_EQ(tab.tab_first, nullptr);
    EXPECT_EQ(adi_fitab(&s.scb, -7, &tab), E_DB_ERROR);
    EXPECT_EQ(s.err(), E_AD2002_BAD_OPID);
}

TEST(AdiLookup, OperatorRowsFromTheTable) {
    struct Case {
        const char* name;
        i2 id;
        i4 type, use, qlangs, systems;
    } cases[] = {
        {"<>", 0, ADI_COMPARISON, ADI_INFIX, 3, 7},       {"like", 80, ADI_COMPARISON, ADI_INFIX, 2, 7},
        {"is null", 45, ADI_COMPARISON, ADI_POSTFIX, 3, 7}, {"is false", 222, ADI_COMPARISON, ADI_POSTFIX, 2, 3},
        {" -", 75, ADI_OPERATOR, ADI_PREFIX, 3, 7},         {"avgu", 32, ADI_AGG_FUNC, ADI_PREFIX, 1, 1},
        {"count(*)", 39, ADI_AGG_FUNC, ADI_PREFIX, 2, 3},   {"date", 40, ADI_NORM_FUNC, ADI_PREFIX, 3, 5},
        {"nvl2", 235, ADI_NORM_FUNC, ADI_PREFIX, 3, 7},     {"assert", 303, ADI_NORM_FUNC, ADI_PREFIX, 3, 1},
    };
    for (const Case& c : cases) {
        const ADI_OP_ROW* row = nullptr;
        // The table ends at the row with id -1. The scan goes by name and does not stop at a
        // match, so the last row of a name would be the one compared.
        for (const ADI_OP_ROW* o = Adi_3RO_operations; o->op_id != -1; ++o)
            if (std::strcmp(o->op_name, c.name) == 0) row = o;
        // Has to be an ASSERT: the checks below dereference the row.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->op_id, c.id) << c.name;
        EXPECT_EQ(row->op_type, c.type) << c.name;
        EXPECT_EQ(row->op_use, c.use) << c.name;
        EXPECT_EQ(row->op_qlangs, c.qlangs) << c.name;
        EXPECT_EQ(row->op_systems, c.systems) << c.name;
    }
}

TEST(AdiLookup, SegmentTypeOfLongTypes) {
    Session s;
    // Length 99 and precision 9 are markers. The descriptor is expected to be filled in although
    // the call ends in E_DB_SEVERE.
    DB_VALUE_DESC under{nullptr, 99, 0, 9, -1};
    // No peripheral-operation routine is installed in this system.
    EXPECT_EQ(adi_per_under(&s.scb, DB_LVCH_TYPE, &under), E_DB_SEVERE);
    EXPECT_EQ(s.err(), E_AD9999_INTERNAL_ERROR);
    EXPECT_EQ(under.db_datatype, DB_VCH_TYPE);
    EXPECT_EQ(under.db_length, 0);
    EXPECT_EQ(under.db_prec, 0);
    EXPECT_EQ(adi_per_under(&s.scb, DB_INT_TYPE, &under), E_DB_ERROR);
    EXPECT_EQ(s.err(), E_AD2004_BAD_DTID);
}

TEST(AdiLookup, FamilyOfATypeAndClassTables) {
    // None of the calls below takes the session, but creating it runs the server startup when this
    // test is the first to run.
    Session s;
    EXPECT_EQ(adi_dtfamily_retrieve(-DB_TSW_TYPE), DB_DTE_TYPE);
    EXPECT_EQ(adi_dtfamily_retrieve(DB_POLY_TYPE), DB_GEOM_TYPE);
    EXPECT_EQ(adi_dtfamily_retrieve(DB_INT_TYPE), 0);
    EXPECT_EQ(adi_dt_class(DB_NCHR_TYPE), 7);
    EXPECT_EQ(adi_dt_class(200), 0);
    EXPECT_EQ(adi_dt_storage_class(DB_LNLOC_TYPE), 4);
    EXPECT_EQ(adi_dt_precedence(DB_VCH_TYPE, 3), 5);
    EXPECT_EQ(adi_dt_precedence(DB_ALL_TYPE, 0), 99);
}

// ---------------------------------------------------------------------------
// QUEL patterns.

namespace {

struct Encoded {
    DB_STATUS st;
    std::string text;
    bool pattern;
    i4 lines;
    i4 length;
};

// Builds a value around the text, encodes it in place and reads it back. Varying types carry a
// two-byte count before the text: "x[a-c]y" has 7 characters, so db_length is 9 in a buffer of 10.
Encoded encode(Session& s, i2 type, const std::string& in, i4 flags) {
    std::vector<u_i1> buf(in.size() + 3, 0);
    DB_VALUE_DESC v{buf.data(), 0, type, 0, -1};
    const bool varying = type == DB_VCH_TYPE || type == DB_TXT_TYPE;
    u_i1* text = buf.data() + (varying ? 2 : 0);
    std::memcpy(text, in.data(), in.size());
    if (varying) {
        const u_i2 n = static_cast<u_i2>(in.size());
        std::memcpy(buf.data(), &n, 2);
    }
    v.db_length = static_cast<i4>(in.size()) + (varying ? 2 : 0);
    Encoded e{};
    bool pattern = false;
    e.st = adi_pm_encode(&s.scb, flags, &v, &e.lines, &pattern);
    e.pattern = pattern;
    e.length = v.db_length;
    // Fixed types have no count, so the full input size is returned even if the encoded text is
    // shorter; their tests compare a prefix. For varying types the count is read again because
    // encoding may have changed it.
    u_i2 count = static_cast<u_i2>(in.size());
    if (varying) std::memcpy(&count, buf.data(), 2);
    e.text.assign(reinterpret_cast<char*>(text), count);
    return e;
}

}  // namespace

TEST(AdiPmEncode, PatternCharactersAndRuns) {
    Session s;
    Encoded e = encode(s, DB_CHA_TYPE, "a*?*b", ADI_PM_PATTERN | ADI_PM_SHORTEN);
    ASSERT_EQ(e.st, E_DB_OK);
    EXPECT_TRUE(e.pattern);
    // The literal is split because "\x01b" would be read as the single hex escape 0x1b. The run of
    // three wildcards becomes two bytes, which brings the length from 5 to 4.
    EXPECT_EQ(e.text.substr(0, 4), std::string("a\x02\x01" "b"));
    EXPECT_EQ(e.length, 4);

    e = encode(s, DB_VCH_TYPE, "x[a-c]y", ADI_PM_PATTERN);
    ASSERT_EQ(e.st, E_DB_OK);
    // The brackets become the bytes 3 and 4, while the range between them stays as written.
    EXPECT_EQ(e.text, std::string("x\x03" "a-c\x04" "y"));
    EXPECT_TRUE(e.pattern);

    e = encode(s, DB_CHA_TYPE, "plain", ADI_PM_PATTERN);
    ASSERT_EQ(e.st, E_DB_OK);
    EXPECT_FALSE(e.pattern);
    EXPECT_EQ(e.text, "plain");

    e = encode(s, DB_CHA_TYPE, "a*b", 0);  // not in pattern mode: untouched
    EXPECT_EQ(e.text, "a*b");
    EXPECT_FALSE(e.pattern);
}

TEST(AdiPmEncode, MalformedPatterns) {
    Session s;
    // In order: a range cut short, a class left open, a close without an open, a nested open, a
    // wildcard inside a class and a descending range.
    for (const char* bad : {"[a-", "[a", "a]", "[[a]", "[*]", "[c-a]"}) {
        Encoded e = encode(s, DB_CHA_TYPE, bad, ADI_PM_PATTERN);
        EXPECT_EQ(e.st, E_DB_ERROR) << bad;
        EXPECT_EQ(s.err(), E_AD1015_BAD_PATTERN) << bad;
    }
}

TEST(AdiPmEncode, EscapesAndLines) {
    Session s;
    // After C++ unescaping the input is 11 characters. Octal 101 is 65, the letter A, the raw
    // newline counts as one line, and the escaped star becomes plain text, so no pattern is
    // reported.
    Encoded e = encode(s, DB_VCH_TYPE, "a\\tb\\101\n\\*", ADI_PM_ESCAPE | ADI_PM_PATTERN);
    ASSERT_EQ(e.st, E_DB_OK);
    EXPECT_EQ(e.text, std::string("a\tbA\n*"));
    EXPECT_EQ(e.lines, 1);
    EXPECT_FALSE(e.pattern);

    // A backslash protects a pattern character even without ADI_PM_ESCAPE.
    e = encode(s, DB_CHA_TYPE, "\\*x", ADI_PM_PATTERN);
    ASSERT_EQ(e.st, E_DB_OK);
    EXPECT_EQ(e.text.substr(0, 2), "*x");
    EXPECT_FALSE(e.pattern);

    e = encode(s, DB_TXT_TYPE, "\\000", ADI_PM_ESCAPE);
    EXPECT_EQ(e.st, E_DB_ERROR);
    EXPECT_EQ(s.err(), E_AD3050_BAD_CHAR_IN_STRING);
    e = encode(s, DB_CHR_TYPE, "\\001", ADI_PM_ESCAPE);
    EXPECT_EQ(e.st, E_DB_ERROR);
    // Octal 777 is 511, which does not fit in one byte.
    e = encode(s, DB_CHA_TYPE, "\\777", ADI_PM_ESCAPE);
    EXPECT_EQ(e.st, E_DB_ERROR);
}

TEST(AdiPmEncode, OtherTypesAndNulls) {
    Session s;
    i4 v = 42;
    DB_VALUE_DESC d{&v, 4, DB_INT_TYPE, 0, -1};
    i4 lines = 0;
    bool pattern = true;
    EXPECT_EQ(adi_pm_encode(&s.scb, ADI_PM_PATTERN, &d, &lines, &pattern), E_DB_OK);
    EXPECT_EQ(v, 42);
    // The last byte of a nullable value is its null indicator, and the length of 3 includes it.
    // With it set the value is null, so the stars must stay unencoded.
    u_i1 null_char[3] = {'*', '*', 1};
    DB_VALUE_DESC n{null_char, 3, -DB_CHA_TYPE, 0, -1};
    EXPECT_EQ(adi_pm_encode(&s.scb, ADI_PM_PATTERN, &n, &lines, &pattern), E_DB_OK);
    EXPECT_EQ(null_char[0], '*');
    DB_VALUE_DESC none{nullptr, 3, DB_CHA_TYPE, 0, -1};
    EXPECT_EQ(adi_pm_encode(&s.scb, ADI_PM_PATTERN, &none, &lines, &pattern), E_DB_SEVERE);
    EXPECT_EQ(adi_pm_encode(&s.scb, ADI_PM_PATTERN, nullptr, &lines, &pattern), E_DB_SEVERE);
}
