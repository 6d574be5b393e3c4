// The managed-object view of the catalogs: a walk of every "exp.adf.adg."
// class against the list tools/adcat/mo_golden.py makes of the table
// sources, the index methods' edge rows, the word get methods and the
// pattern engine's tuning values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adg.h"
#include "common/hdr/adu.h"

namespace {

// Checks the managed-object classes of the started catalogs from two sides: through MOget and
// MOgetnext by class and instance name, and by calling the index and get methods directly on table
// rows. The expected objects come from a script whose output is parsed into records of class,
// instance and value. Tests of the catalogs compare against the server block the fixture holds,
// and the last one changes a global tuning value and puts it back.
struct Object {
    std::string cls, instance, value;
};

// Runs the script and splits each output line at its first two tabs, so a value may itself contain
// tabs. If the pipe cannot be opened the list is empty, which the caller's size check catches.
std::vector<Object> golden() {
    const std::string cmd =
        std::string("/usr/bin/python3 ") + QZ_SOURCE_DIR + "/tools/adcat/mo_golden.py";
    std::vector<Object> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        // The last line may lack a newline, so the character is checked before it is removed.
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const size_t a = s.find('\t');
        const size_t b = s.find('\t', a + 1);
        out.push_back({s.substr(0, a), s.substr(a + 1, b - a - 1), s.substr(b + 1)});
    }
    // A script that exits with an error fails the test even if it printed usable lines first.
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// Instances and numbers are shown as 21 characters filled with zeros: 85 becomes nineteen zeros
// followed by 85.
std::string padded(i4 n) {
    char b[32];
    std::snprintf(b, sizeof b, "%021d", n);
    return b;
}

class AdgMo : public ::testing::Test {
protected:
    // The block is shared with the other tests in the program, so a test that needs a modified row
    // has to copy it first.
    void SetUp() override { srv = adftest::started(); }
    ADF_SERVER_BLOCK* srv = nullptr;
};

TEST_F(AdgMo, WalkMatchesTheTableSources) {
    const std::vector<Object> want = golden();
    // Keeps a short or empty list from passing, and makes the use of want[0] below valid.
    ASSERT_GT(want.size(), 20000u);
    char classid[128];
    // An empty instance asks for the first object of the class. From then on each call overwrites
    // classid and instance, and these serve as the starting point for the next.
    char instance[64] = "";
    std::snprintf(classid, sizeof classid, "%s", want[0].cls.c_str());
    size_t n = 0;
    for (;;) {
        char value[128];
        // Passed by address, so it is set to the full buffer size again on each round.
        i4 lvalue = sizeof value;
        i4 perms = 0;
        const STATUS st = MOgetnext(-1, sizeof classid, sizeof instance, classid, instance,
                                    &lvalue, value, &perms);
        // The walk goes on into classes of other components, so it stops at the first name without
        // this 12-character prefix.
        if (st != OK || std::strncmp(classid, "exp.adf.adg.", 12) != 0) break;
        // An object too many fails here, while a missing one at the end shows up in the count
        // after the loop.
        ASSERT_LT(n, want.size()) << classid << " " << instance;
        const Object& w = want[n++];
        ASSERT_EQ(classid, w.cls) << "object " << n;
        ASSERT_EQ(instance, w.instance) << w.cls;
        // An asterisk in the list marks a value that is not compared; class, instance and
        // permissions still are.
        if (w.value != "*") {
            ASSERT_EQ(value, w.value) << w.cls << " " << w.instance;
        }
        EXPECT_EQ(perms, 022222) << w.cls;
    }
    EXPECT_EQ(n, want.size());
}

// Calls the index methods directly at the borders of the three tables. A get names a row exactly;
// a get next goes to the first shown row after the given one, so -5 in the operators leads to row
// 2. The largest integer has no successor and must give no instance.
TEST_F(AdgMo, IndexRows) {
    struct Case {
        const char* what;
        MO_INDEX_METHOD index;
        i4 msg;
        const char* instance;
        STATUS status;
        i4 row;  // the row the object is, and (get next) the instance written
    };
    const Case cases[] = {
        {"datatype row 0", ADFmo_dt_index, MO_INDEX_GET, "0", MO_NO_INSTANCE, -1},
        {"the datatype end row", ADFmo_dt_index, MO_INDEX_GET, "85", MO_NO_INSTANCE, -1},
        {"beyond the datatype end row", ADFmo_dt_index, MO_INDEX_GET, "86", MO_NO_INSTANCE, -1},
        {"a negative row", ADFmo_dt_index, MO_INDEX_GET, "-1", MO_NO_INSTANCE, -1},
        {"no number", ADFmo_dt_index, MO_INDEX_GET, "c", MO_NO_INSTANCE, -1},
        {"datatype row 1", ADFmo_dt_index, MO_INDEX_GET, "1", OK, 1},
        {"the last datatype", ADFmo_dt_index, MO_INDEX_GET, "84", OK, 84},
        {"after row 0", ADFmo_dt_index, MO_INDEX_GETNEXT, "0", OK, 1},
        {"the first", ADFmo_dt_index, MO_INDEX_GETNEXT, "", OK, 1},
        {"after the last datatype", ADFmo_dt_index, MO_INDEX_GETNEXT, "84", MO_NO_INSTANCE, -1},
        {"after the last operator", ADFmo_op_index, MO_INDEX_GETNEXT, "411", MO_NO_INSTANCE, -1},
        {"after the largest row number", ADFmo_op_index, MO_INDEX_GETNEXT, "2147483647", MO_NO_INSTANCE,
         -1},
        {"after a negative row", ADFmo_op_index, MO_INDEX_GETNEXT, "-5", OK, 2},
        {"the operator end row", ADFmo_op_index, MO_INDEX_GET, "412", MO_NO_INSTANCE, -1},
        {"the last operator", ADFmo_op_index, MO_INDEX_GET, "411", OK, 411},
        {"the fi end row", ADFmo_fi_index, MO_INDEX_GET, "1377", MO_NO_INSTANCE, -1},
        {"after the last fi", ADFmo_fi_index, MO_INDEX_GETNEXT, "1376", MO_NO_INSTANCE, -1},
        {"another message", ADFmo_fi_index, 3, "1", MO_BAD_MSG, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char instance[64];
        std::snprintf(instance, sizeof instance, "%s", c.instance);
        void* object = nullptr;
        EXPECT_EQ(c.index(c.msg, nullptr, sizeof instance, instance, &object), c.status);
        // Refused requests have no row, so there is no object to check.
        if (c.row < 0) continue;
        const void* base = c.index == ADFmo_dt_index ? static_cast<const void*>(srv->srv_dt_table)
                           : c.index == ADFmo_op_index ? static_cast<const void*>(srv->srv_op_table)
                                                       : static_cast<const void*>(srv->srv_fi_table);
        const size_t size = c.index == ADFmo_dt_index   ? sizeof(ADI_DT_ROW)
                            : c.index == ADFmo_op_index ? sizeof(ADI_OP_ROW)
                                                        : sizeof(ADI_FI_ROW);
        // The object must be the address of the table row itself, worked out from the table's
        // start and its row size.
        EXPECT_EQ(object, static_cast<const char*>(base) + size * static_cast<size_t>(c.row));
        // A plain get is not expected to rewrite the instance, so the text is compared just for
        // get next.
        if (c.msg == MO_INDEX_GETNEXT) {
            EXPECT_EQ(instance, padded(c.row));
        }
    }
    // Datatype row 1 is "c"; a short instance buffer reports the truncation.
    EXPECT_STREQ(srv->srv_dt_table[1].dt_name, "c");
    // Row 1 is written as 21 characters, which cannot fit in 4 bytes.
    char small[4] = "0";
    void* object = nullptr;
    EXPECT_EQ(ADFmo_dt_index(MO_INDEX_GETNEXT, nullptr, sizeof small, small, &object),
              MO_INSTANCE_TRUNCATED);
}

TEST_F(AdgMo, NoFunctionInstanceWithIdZeroIsShown) {
    i4 zeros = 0;
    for (i4 r = 0; r < srv->srv_fi_count; ++r) {
        // Rows with a positive id are passed over; the others must be hidden even when asked for
        // by their exact row number.
        if (srv->srv_fi_table[r].fi_id > 0) continue;
        ++zeros;
        char instance[32];
        std::snprintf(instance, sizeof instance, "%d", r);
        void* object = nullptr;
        EXPECT_EQ(ADFmo_fi_index(MO_INDEX_GET, nullptr, sizeof instance, instance, &object),
                  MO_NO_INSTANCE)
            << "row " << r;
    }
    // Makes sure the loop met at least one such row and did not pass by checking nothing.
    EXPECT_GT(zeros, 0);
}

TEST_F(AdgMo, Words) {
    char out[64];
    // The get method is given the field's offset and size along with the row, and turns the number
    // stored there into a word.
    EXPECT_EQ(ADFmo_adg_fi_type_get(offsetof(ADI_FI_ROW, fi_type), 4,
                                    const_cast<ADI_FI_ROW*>(&srv->srv_fi_table[0]), sizeof out, out),
              OK);
    EXPECT_STREQ(out, "COMPARISON");
    i4 row = -1;
    for (i4 r = 0; srv->srv_op_table[r].op_id != -1; ++r)
        if (std::strcmp(srv->srv_op_table[r].op_name, "is null") == 0) row = r;
    // The row number is also the instance name below, so the search must have found one.
    ASSERT_GT(row, 0);
    i4 lvalue = sizeof out;
    i4 perms = 0;
    EXPECT_EQ(MOget(-1, "exp.adf.adg.op_use", std::to_string(row).c_str(), &lvalue, out, &perms), OK);
    EXPECT_STREQ(out, "POSTFIX");
    // Only the low byte of fi_type names the word; a short buffer is cut.
    ADI_FI_ROW fi = srv->srv_fi_table[0];
    fi.fi_type = 0x1707;
    EXPECT_EQ(ADFmo_adg_fi_type_get(offsetof(ADI_FI_ROW, fi_type), 4, &fi, sizeof out, out), OK);
    EXPECT_STREQ(out, "COPY-COERCION");
    // Five bytes hold "COPY" and its terminator; the rest of "COPY-COERCION" is cut and the status
    // says so.
    EXPECT_EQ(ADFmo_adg_fi_type_get(offsetof(ADI_FI_ROW, fi_type), 4, &fi, 5, out),
              MO_VALUE_TRUNCATED);
    EXPECT_STREQ(out, "COPY");
    // The catalogs cannot be written.
    EXPECT_NE(MOset(-1, "exp.adf.adg.dt_id", "1", "7"), OK);
    // The id must still be 32, so the refused write has not reached the table.
    EXPECT_EQ(srv->srv_dt_table[1].dt_id, 32);
}

TEST_F(AdgMo, PatternTuningValues) {
    // The value is a global of the whole program, so it is saved here and restored at the end.
    const i4 saved = ADU_pat_seg_sz;
    ASSERT_EQ(MOset(-1, "exp.adf.adu.pat_seg_sz", "0", "4096"), OK);
    // The write must reach the variable itself, and the read below must then give the same number
    // in its padded form.
    EXPECT_EQ(ADU_pat_seg_sz, 4096);
    char out[64];
    i4 lvalue = sizeof out;
    i4 perms = 0;
    ASSERT_EQ(MOget(-1, "exp.adf.adu.pat_seg_sz", "0", &lvalue, out, &perms), OK);
    EXPECT_EQ(std::string(out), padded(4096));
    EXPECT_EQ(perms, 066662);
    // The previous call may have changed the length, so the full buffer size is set again.
    lvalue = sizeof out;
    ASSERT_EQ(MOget(-1, "exp.adf.adu.pat_cmplx_lim", "0", &lvalue, out, &perms), OK);
    EXPECT_EQ(std::string(out), padded(ADU_pat_cmplx_lim));
    ADU_pat_seg_sz = saved;
}

}  // namespace
