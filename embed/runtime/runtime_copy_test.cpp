// The COPY control block built from copy maps written byte by byte from the
// map's layout, at protocols 49 and 50, checked through the debug dump's
// text; malformed maps and their statuses as a table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/me.h"
#include "common/hdr/adi.h"
#include "embed/hdr/qzcopy.h"
#include "embed/runtime/copy_test_map.h"
#include "embed/runtime/qzcopy_fuzz.h"

using cgcfake::Body;
using copytest::Col;
using copytest::Dom;
using copytest::Map;
using copytest::bytes;
using copytest::coercion;

namespace {

// What QZcpinit made of the bytes: its status and the dump's text.
struct Built {
    // What QZcpinit returned, or 0xdead when there was no message to read and QZcpinit was not
    // called. The tables expect 0, 1 (refused with an error recorded in the session) or
    // E_CO0022_BAD_MAP.
    STATUS status;
    i4 err1;   // the error the session recorded
    std::string dump;
    // Has been through QZcpcleanup by the time build returns it, so the tests judge the block by
    // the dump's text and do not look in here.
    QZ_CP_STRUCT cb{};
};

// Runs one map through a session of its own: queue the body, read it with QZcpinit, dump the
// block, clean up. The protocol must be the one the body was written at, unless a mismatch is what
// the test wants; msgtype goes with the map's direction, GCA_C_INTO for CPY_INTO. A small piece
// makes the reader cross from one message to the next inside a value.
Built build(const std::string& body, i4 protocol, i4 msgtype = GCA_C_FROM, size_t piece = 1000) {
    Built r{};
    lqfuzz::Session s;
    s.block.cgc->cgc_protocol = protocol;
    // The dump prints this text first. It says "from" for maps that copy into a file as well: the
    // direction under test is the map's own, not the statement's.
    std::strcpy(s.block.cgc->cgc_qtext, "copy t() from 'data.in'");
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    cgcfake::queue(s.scope.f, msgtype, body, piece);
    // Inside a copy already: the map is read here, not handed to the driver.
    s.block.cgc->cgc_assoc_flags |= CGC_A_COPY;
    // Nothing to read, as can happen when the random test cuts a body down to no bytes. The block
    // was not built yet, so this return has nothing to dump or clean up.
    if (QZcgc_more_data(s.block.cgc, msgtype) <= 0) {
        r.status = 0xdead;
        return r;
    }
    // Cleared after the session's set-up and the first read, so that an error found below was
    // recorded by QZcpinit. Tests rely on it being 0 for an accepted map.
    s.ses->ses_err1 = 0;
    r.status = QZcpinit(s.ses, &r.cb, msgtype);
    r.err1 = s.ses->ses_err1;
    char* text = nullptr;
    size_t size = 0;
    // Dumped whatever the status: a refused map takes the dump and the cleanup over a block that
    // may be built in part, and a failing check can print how far the reader came.
    FILE* f = open_memstream(&text, &size);
    QZcpdump(s.block.cgc, &r.cb, f);
    // open_memstream sets text and size for good when the stream is closed, so the copy into
    // r.dump comes after this. The buffer is malloc's and is released with free.
    std::fclose(f);
    r.dump.assign(text, size);
    std::free(text);
    QZcpcleanup(s.ses, &r.cb);
    return r;
}

// True when the line stands anywhere in the dump. It does not tell which domain or group the line
// belongs to, nor in what order lines come; a test that needs that searches for several lines
// joined together or compares the text whole.
bool has(const std::string& dump, const std::string& line) { return dump.find(line) != std::string::npos; }

// Error handler that ignores the error it is handed. Refusals are expected here, and the tests
// read them from ses_err1 instead.
i4 quiet(i4*) { return 0; }

// Gives the tests below a thread session with its ADF control block in place, which build takes
// for granted.
class CopyMap : public ::testing::Test {
protected:
    void SetUp() override {
        QZglbcb->error_handler = quiet;
        // A fatal failure in SetUp keeps the test's body from running, so no map is read without
        // the control block.
        ASSERT_EQ(QZLQasAdfcbSetup(QZLQthThread()), 0);
        ASSERT_NE(QZLQthThread()->thr_cursession->ses_adfcb, nullptr);
    }
};

// Three text domains with the last ended by a newline: a text file; the
// same with an integer is variable or binary.
TEST_F(CopyMap, FileTypesAndCsvDelimitersInBothProtocols) {
    // Source type first, then target: copying from a file that is the file's type, then the
    // column's, here 32 to 30. The cases into a file turn it round, as in coercion(21, 32).
    const i2 c2i = coercion(32, 30);
    const i2 c2c = coercion(32, 20);
    struct Case {
        const char* name;
        std::vector<Dom> doms;
        std::vector<std::string> lines;
    };
    // Length, then type. A varchar's length has its two-byte count in it, so {12, 21} holds 10
    // characters. A case need not use all three columns: the binary one has domains for columns 0
    // and 2 alone.
    const std::vector<Col> cols = {{10, 20}, {12, 21}, {4, 30}};
    // A delimiter that carries its NUL is built with an explicit length, since a plain literal
    // converts to a string only up to the first NUL. The csv cases give "\1" or "\2" to all their
    // domains, and the reader turns it into a comma or a semicolon, but into a newline for the
    // last domain.
    const Case cases[] = {
        {"three text domains ending in newline",
         {{"a", 32, -1, 0, "\t\0", c2c, 10}, {"b", 32, -1, 1, "\t\0", coercion(32, 21), 12},
          {"c", 32, -1, 1, std::string("\n\0", 2), coercion(32, 21), 12}},
         {"  cp_filetype: SI_TXT\n", "    cp_isdelim: 1;   cp_delim: \\n\n", "    cp_isdelim: 1;   cp_delim: \\t\n"}},
        {"an integer domain: variable",
         {{"a", 32, -1, 0, "\t\0", c2c, 10}, {"n", 30, 4, 2, "", c2i, 4},
          {"c", 32, -1, 1, std::string("\n\0", 2), coercion(32, 21), 12}},
         {"  cp_filetype: SI_VAR\n", "  cp_status (octal): 40\n"}},
        {"fixed domains only: binary",
         {{"a", 32, 10, 0, "", c2c, 10}, {"n", 30, 4, 2, "", c2i, 4}},
         {"  cp_filetype: SI_BIN\n", "    cp_rowlen: 4;   cp_fieldlen: 4;   cp_trunc_len: 0\n"}},
        {"csv: commas then a newline",
         {{"a", 32, -1, 0, std::string("\1\0", 2), c2c, 10}, {"b", 32, -1, 1, std::string("\1\0", 2), coercion(32, 21), 12},
          {"c", 32, -1, 1, std::string("\1\0", 2), coercion(32, 21), 12}},
         {"    cp_isdelim: 1;   cp_delim: ,\n", "    cp_isdelim: 1;   cp_delim: \\n\n",
          "    with-null? N;   valchk? N;   csv? Y;   counted? N\n", "  cp_filetype: SI_TXT\n"}},
        {"semicolon csv",
         {{"a", 32, -1, 0, std::string("\2\0", 2), c2c, 10}, {"b", 32, -1, 1, std::string("\2\0", 2), coercion(32, 21), 12}},
         {"    cp_isdelim: 1;   cp_delim: ;\n", "    cp_isdelim: 1;   cp_delim: \\n\n"}},
        {"no delimiter, variable: ends at comma, tab or newline",
         {{"a", 32, -1, 0, "", c2c, 10}},
         {"    cp_isdelim: -1;   cp_delim: \n", "  cp_filetype: SI_TXT\n"}},
    };
    // The map's bytes are written and read at the same protocol, and the expected lines are
    // shared: the two layouts must build the same block.
    for (i4 protocol : {49, 50}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at protocol " + std::to_string(protocol));
            Map m;
            m.protocol = protocol;
            m.cols = cols;
            m.doms = c.doms;
            Built b = build(bytes(m), protocol);
            // Ends the whole test at the first map that is refused, as its lines would mean
            // nothing; a missing line below is reported and the other cases go on.
            ASSERT_EQ(b.status, 0u) << b.dump;
            for (const std::string& l : c.lines) EXPECT_TRUE(has(b.dump, l)) << l << "\n" << b.dump;
        }
    }
}

TEST_F(CopyMap, ConvertingCopyFromAFileHasTheWholeDump) {
    Map m;
    // 4 bytes and 12 bytes give the cp_tup_length of 16 expected below.
    m.cols = {{4, 30}, {12, 21}};
    m.maxerrs = 5;
    m.status = CPY_CONTINUE;
    // The length of 8 counts the NUL behind "bad.log"; a name sent without it is refused as a
    // malformed map.
    m.logname = std::string("bad.log\0", 8);
    // The null value is a varchar (type 21): a two-byte count of 4, low byte first, then "NULL", 6
    // bytes in all. The dump shows the 4 characters without their count.
    m.doms = {{"n", 32, -1, 0, "\t\0", coercion(32, 30), 4, true, std::string("\x04\0NULL", 6), 21},
              {"v", 21, 10, 1, std::string("\n\0", 2), coercion(21, 21), 12}};
    Built b = build(bytes(m), 50);
    ASSERT_EQ(b.status, 0u) << b.dump;
    // Status 4040 is octal: 04000 is the 0x800 of continue, and 040 is what the variable file type
    // shows by itself in the test above. The read buffer is the work area and one read together:
    // 32200 + 65536 = 97736.
    const std::string expect =
        "copy t() from 'data.in'\n\n"
        "QZ_CP_STRUCT cblk\n"
        "  cp_status (octal): 4040\n"
        "  cp_direction: CPY_FROM\n"
        "  cp_row_length: 15;   cp_tup_length: 16\n"
        "  cp_num_domains: 2;   cp_num_groups: 1\n"
        // The buffer itself has 16 bytes more: 97752.
        "  cp_rbuf_size: 97736;   worksize: 32200;   readsize: 65536\n"
        "  cp_log_size: 32000;   cp_logname: bad.log\n"
        "  cp_rowcount: 0\n  cp_truncated: 0\n  cp_blanked: 0\n  cp_warnings: 0\n  cp_badrows: 0\n  cp_logged: 0\n"
        "  cp_maxerrs: 5\n"
        "  cp_filename: data.in\n"
        "  cp_filetype: SI_TXT\n"
        "  rowlog? Y;   at-eof? N\n"
        "  convert? Y;   continue? Y;   program? N\n"
        "  dbmserr? N;   error? N;  has-blobs? N\n"
        "  QZ_CP_GROUP cblk->cp_copy_group[0]\n"
        "    First map: 0;  last map: 1\n"
        "    First attno: 0;   last attno: 1\n"
        "    Tup offset: 0;  tup length: 16;   row length: 15\n"
        "    unicode cv buffer is not allocated, len 0\n"
        "    row-lob? N;   tup-lob? N;   validate? N\n"
        "    varrows? Y;   compressed? N\n"
        "  QZ_CP_MAP cblk->cp_copy_map[0]\n"
        "    cp_rowlen: -1;   cp_fieldlen: -1;   cp_trunc_len: 0\n"
        "    cp_tuplen: 4\n"
        "    cp_attrmap: 0;   cp_groupoffset: 0\n"
        "    cp_rowtype: 32 : DB_CHR_TYPE\n"
        "    cp_rowprec: 0\n"
        "    cp_tuptype: 30 : DB_INT_TYPE\n"
        "    cp_tupprec: 0\n";
    // The head is compared character by character, which fixes the order of the lines and that
    // none comes between them. A dump shorter than the head fails here too, since substr stops at
    // the end.
    EXPECT_EQ(b.dump.substr(0, expect.size()), expect);
    // Lines past the head, sought one by one. The field length 13 comes from a row length of 10:
    // take off the two-byte count, leaving 8 characters, and add the 5 length characters.
    const char* later[] = {
        "    cp_cvfunc: set\n",
        "    cp_withnull: 1\n",
        "    cp_nultype: 21;   cp_nullen: 4;   cp_nulprec: 0\n",
        "    cp_nuldata: NULL\n",
        "    cp_isdelim: 1;   cp_delim: \\t\n",
        "    cp_name: n\n",
        "    with-null? Y;   valchk? N;   csv? N;   counted? N\n",
        // A fixed counted field of a converting copy takes 5 length characters.
        "    cp_rowlen: 10;   cp_fieldlen: 13;   cp_trunc_len: 10\n",
        "    cp_rowtype: 21 : DB_VCH_TYPE\n",
        "    with-null? N;   valchk? N;   csv? N;   counted? Y\n",
        "-------------------------------------------------\n\n",
    };
    for (const char* l : later) EXPECT_TRUE(has(b.dump, l)) << l << "\n" << b.dump;
}

TEST_F(CopyMap, RowBufferSizes) {
    // The direction and msgtype of a case have to agree; status goes into the map as its flags,
    // such as CPY_NOCONVERT, under which the domains have -1 for their conversion.
    struct Case {
        const char* name;
        i4 direction;
        u_i4 status;
        std::vector<Col> cols;
        std::vector<Dom> doms;
        i4 msgtype;
        const char* line;
    };
    // From a file the buffer is the work area plus one read of 65536: 8 + 65536 = 65544 for the
    // binary row, 32792 + 65536 = 98328 with a large object. Into a file nothing is read, so
    // worksize and readsize are 0; a program's fixed binary rows need no buffer at all.
    const Case cases[] = {
        // Into a file, maxrow 95 + 4 + 1 = 100 with a variable domain: 2 * 100 + 210.
        {"into, variable", CPY_INTO, 0, {{95, 20}, {4, 30}},
         {{"a", 20, 95, 0, "", coercion(20, 20), 95}, {"v", 32, -1, 1, std::string("\n\0", 2), coercion(30, 32), 4}},
         GCA_C_INTO, "  cp_rbuf_size: 410;   worksize: 0;   readsize: 0\n"},
        {"into, large object", CPY_INTO, 0, {{96, 20}, {0, 22}},
         {{"a", 20, 96, 0, "", coercion(20, 20), 96}, {"l", 22, 4, 1, "", coercion(22, 22), 4}},
         GCA_C_INTO, "  cp_rbuf_size: 8242;   worksize: 0;   readsize: 0\n"},
        {"from, binary fixed, program", CPY_FROM, CPY_NOCONVERT | CPY_PROGRAM, {{4, 30}},
         {{"n", 30, 4, 0, "", -1, 0}}, GCA_C_FROM, "  cp_rbuf_size: 0;   worksize: 0;   readsize: 0\n"},
        {"from, binary variable", CPY_FROM, CPY_NOCONVERT, {{4, 30}, {12, 21}},
         {{"n", 30, 4, 0, "", -1, 0}, {"v", 21, -1, 1, std::string("\n\0", 2), -1, 0}}, GCA_C_FROM,
         "  cp_rbuf_size: 65544;   worksize: 8;   readsize: 65536\n"},
        {"from, large object", CPY_FROM, 0, {{4, 30}, {0, 22}},
         {{"n", 30, 4, 0, "", coercion(30, 30), 4}, {"l", 22, 4, 1, "", coercion(22, 22), 4}}, GCA_C_FROM,
         "  cp_rbuf_size: 98328;   worksize: 32792;   readsize: 65536\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map m;
        m.direction = c.direction;
        m.status = c.status;
        m.cols = c.cols;
        m.doms = c.doms;
        Built b = build(bytes(m), 50, c.msgtype);
        ASSERT_EQ(b.status, 0u) << b.dump;
        EXPECT_TRUE(has(b.dump, c.line)) << b.dump;
    }
}

TEST_F(CopyMap, GroupsCutAtLargeObjects) {
    Map m;
    m.direction = CPY_INTO;
    // Five groups come of these: the integer, the large object in column 1, the char, the large
    // object without a domain, and the float. A large object has a group to itself, which ends the
    // run of ordinary columns before it.
    m.cols = {{4, 30}, {0, 22}, {10, 20}, {0, 22}, {8, 31}};
    // Column 3 has no domain: a toss group.
    m.doms = {{"n", 30, 4, 0, "", coercion(30, 30), 4},
              {"l", 22, 4, 1, "", coercion(22, 22), 4},
              {"c", 20, 10, 2, "", coercion(20, 20), 10},
              {"f", 31, 8, 4, "", coercion(31, 31), 8}};
    Built b = build(bytes(m), 50, GCA_C_INTO);
    ASSERT_EQ(b.status, 0u) << b.dump;
    // A large object adds nothing to the tuple's length, so the last group starts at 4 + 0 + 10 +
    // 0 = 14. Lines of one group are joined into a single string, which ties the offsets to that
    // group's heading.
    const char* lines[] = {
        "  cp_num_domains: 4;   cp_num_groups: 5\n",
        "  QZ_CP_GROUP cblk->cp_copy_group[1]\n    First map: 1;  last map: 1\n    First attno: 1;   last attno: 1\n"
        "    Tup offset: 4;  tup length: 0;   row length: 4\n",
        "  QZ_CP_GROUP cblk->cp_copy_group[3]\n    First map: NONE (\"toss\" group)\n",
        "  QZ_CP_GROUP cblk->cp_copy_group[4]\n    First map: 3;  last map: 3\n    First attno: 4;   last attno: 4\n"
        "    Tup offset: 14;  tup length: 8;   row length: 8\n",
        "  dbmserr? N;   error? N;  has-blobs? Y\n",
        "  rowlog? N;",
    };
    for (const char* l : lines) EXPECT_TRUE(has(b.dump, l)) << l << "\n" << b.dump;
}

TEST_F(CopyMap, MalformedMapsAreRefused) {
    const std::vector<Col> cols = {{4, 30}, {0, 22}, {10, 20}};
    // A fresh valid map for each block of cases, so that a fault put in by one block does not
    // decide the status of the next. Its three domains are in column order, with a large object in
    // the middle.
    auto base = [&] {
        Map m;
        m.cols = cols;
        m.doms = {{"n", 30, 4, 0, "", coercion(30, 30), 4},
                  {"l", 22, 4, 1, "", coercion(22, 22), 4},
                  {"c", 20, 10, 2, "", coercion(20, 20), 10}};
        return m;
    };
    struct Case {
        const char* name;
        std::string body;
        STATUS status;
    };
    std::vector<Case> cases;
    {
        Map m = base();
        cases.push_back({"the valid map", bytes(m), 0});
        // A conversion of -1 means none, which a copy that converts cannot take; the case below is
        // the reverse, a binary copy whose domains still name conversions.
        m.doms[0].cvid = -1;
        cases.push_back({"converting copy without a conversion", bytes(m), E_CO0022_BAD_MAP});
    }
    {
        Map m = base();
        m.status = CPY_NOCONVERT;
        cases.push_back({"binary copy with a conversion", bytes(m), E_CO0022_BAD_MAP});
    }
    {
        Map m = base();
        // Column 2 now comes before column 1, the large object. The map is well formed, so the
        // refusal is status 1 with E_CO0044_LOB_ORDER recorded, not E_CO0022_BAD_MAP.
        std::swap(m.doms[1], m.doms[2]);
        cases.push_back({"a later column before a large object", bytes(m), 1});
    }
    {
        Map m = base();
        m.fname = std::string(257, 'f');
        cases.push_back({"file name of 257 bytes", bytes(m), E_CO0022_BAD_MAP});
        m.fname = "data.in";
        cases.push_back({"file name without its NUL", bytes(m), E_CO0022_BAD_MAP});
        // Puts back a file name with its NUL, so that the log name is the one at fault in the next
        // case.
        m.fname = std::string("data.in\0", 8);
        m.logname = "bad.log";
        cases.push_back({"log name without its NUL", bytes(m), E_CO0022_BAD_MAP});
    }
    {
        Map m = base();
        // The extra arguments of bytes override a word it writes, first the file name's length,
        // then the number of domains, while the rest stays as the map has it. The count then
        // disagrees with the three domains that follow.
        cases.push_back({"negative file name length", bytes(m, -5), E_CO0022_BAD_MAP});
        cases.push_back({"4097 domains", bytes(m, {}, 4097), E_CO0022_BAD_MAP});
        cases.push_back({"negative domain count", bytes(m, {}, -2), E_CO0022_BAD_MAP});
        cases.push_back({"more domains than sent", bytes(m, {}, 4), E_CO0022_BAD_MAP});
        m.doms[0].col = 3;
        cases.push_back({"column beyond the descriptor", bytes(m), E_CO0022_BAD_MAP});
        m.doms[0].col = -1;
        cases.push_back({"negative column", bytes(m), E_CO0022_BAD_MAP});
    }
    {
        Map m = base();
        // The count says 9 bytes and 2 follow: taking the count at its word would read past the
        // null value.
        m.doms[0].nulltext = std::string("\x09\0ab", 4);
        m.doms[0].nulltype = 21;
        cases.push_back({"null text count past its value", bytes(m), E_CO0022_BAD_MAP});
        m.direction = 7;
        cases.push_back({"unknown direction", bytes(m), E_CO0022_BAD_MAP});
    }
    {
        Map m = base();
        m.doms[0].length = -2;
        cases.push_back({"length below -1", bytes(m), E_CO0022_BAD_MAP});
    }
    {
        // Lengths near 2^31 that the reader would widen or add up past 32 bits.
        Map m = base();
        // A counted field loses 2 and gains 5 when converted, so 2147483647 would become
        // 2147483650, past what 32 bits with a sign can hold.
        m.doms[2] = {"c", 21, INT32_MAX, 2, "", coercion(21, 20), 10};
        cases.push_back({"counted field of 2^31 - 1 bytes", bytes(m), E_CO0022_BAD_MAP});
        m = base();
        m.direction = CPY_INTO;
        m.doms[2] = {"c", 21, -1, 2, "", coercion(20, 21), INT32_MAX};
        cases.push_back({"conversion length of 2^31 - 1 into a file", bytes(m), E_CO0022_BAD_MAP});
        m = base();
        m.cols.clear();
        m.doms.clear();
        // Each fixed field is 536870910 bytes, which fits by itself; five of them make 2684354550,
        // which does not. The large objects between them put the fields in different groups, so
        // the check has to hold for the row's total and not just inside a group.
        for (i4 g = 0; g < 5; ++g) {
            m.cols.push_back({4, 30});
            m.cols.push_back({0, 22});
            m.doms.push_back({"n", 30, INT32_MAX / 4 - 1, 2 * g, "", coercion(30, 30), 4});
            m.doms.push_back({"l", 22, 4, 2 * g + 1, "", coercion(22, 22), 4});
        }
        cases.push_back({"row parts that pass 2^31 together", bytes(m), E_CO0022_BAD_MAP});
    }
    const std::string whole = bytes(base());
    // 3 ends inside the first word, 30 inside the tuple size word at bytes 28 to 31, and the last
    // cut lacks a single byte: a map short by even that much is refused.
    for (size_t cut : {size_t{3}, size_t{30}, whole.size() / 2, whole.size() - 1})
        cases.push_back({"cut short", whole.substr(0, cut), E_CO0022_BAD_MAP});
    {
        // The tuple size word follows the names: 2^31 - 1 for three small columns.
        std::string body = bytes(base());
        // Three words, the file name's length and its 8 bytes, and the length of the empty log
        // name: 12 + 4 + 8 + 4 = 28. Changing the names in base moves this offset.
        const size_t at = 3 * 4 + 4 + 8 + 4;
        const i4 huge = INT32_MAX;
        // Four bytes replace four, so the body keeps its length and the size word alone is wrong.
        body.replace(at, 4, reinterpret_cast<const char*>(&huge), 4);
        cases.push_back({"tuple size beyond its columns", body, E_CO0022_BAD_MAP});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built b = build(c.body, 50);
        EXPECT_EQ(b.status, c.status) << b.dump;
        // Status 1 does not say what was refused, so the recorded error is compared as well.
        if (c.status == 1) {
            EXPECT_EQ(b.err1, static_cast<i4>(E_CO0044_LOB_ORDER));
        }
    }
}

// Into a file a domain asks room for its converted text and its fixed
// field (the row buffer is twice the widest row, each field's conversion
// its own): no more than its column's longest text with a count and a null
// byte, a fixed field and a dummy's text as wide as the widest value at
// most. A map past that is refused, naming the field; a column wider than
// any value is a malformed descriptor in either direction.
TEST_F(CopyMap, IntoAFileAFieldAsksNoMoreThanItsColumnNeeds) {
    const std::string nl("\n\0", 2);
    struct Case {
        const char* name;
        i4 direction;
        Col col;
        Dom dom;
        STATUS status;
    };
    // 536870910, two bytes under 2^29: a size that fits in 32 bits, and so has to be refused for
    // being too wide and not for overflowing.
    const i4 huge = 0x1ffffffe;
    const Col varchar20{22, 21};
    // Cases stand in pairs on both sides of a limit. 67 is 64 of text, 2 of count and 1 null byte,
    // for the varchar and the integer alike; 32003 is 32000 + 2 + 1, and 32771 is 32768 + 2 + 1. A
    // dummy has type -1, its name as the text and its length as the repeat count: "ab" 16001 times
    // is 32002 bytes and passes, 16002 times is 32004 and does not.
    const Case cases[] = {
        {"varchar(20) as c0, as a server sizes it", CPY_INTO, varchar20, {"v", 32, -1, 0, nl, coercion(21, 32), 22}, 0},
        {"the longest text, a count and a null byte", CPY_INTO, varchar20,
         {"v", 32, -1, 0, nl, coercion(21, 32), 67}, 0},
        {"one byte more", CPY_INTO, varchar20, {"v", 32, -1, 0, nl, coercion(21, 32), 68}, 1},
        {"c0 asking half a gigabyte", CPY_INTO, varchar20, {"v", 32, -1, 0, nl, coercion(21, 32), huge}, 1},
        {"varchar(0) asking half a gigabyte", CPY_INTO, varchar20, {"v", 21, -1, 0, nl, coercion(21, 21), huge}, 1},
        {"a fixed field wider than the text pads it", CPY_INTO, varchar20, {"v", 32, 100, 0, "", coercion(21, 32), 100},
         0},
        {"a fixed field as wide as the widest value", CPY_INTO, varchar20,
         {"v", 32, 32003, 0, "", coercion(21, 32), 32003}, 0},
        {"a fixed field wider than any value", CPY_INTO, varchar20, {"v", 32, 32004, 0, "", coercion(21, 32), 32004},
         1},
        {"a fixed field converted into half a gigabyte", CPY_INTO, varchar20,
         {"v", 32, 10, 0, "", coercion(21, 32), huge}, 1},
        {"a dummy written 16001 times", CPY_INTO, varchar20, {"ab", -1, 16001, 0, ""}, 0},
        {"a dummy written 16002 times", CPY_INTO, varchar20, {"ab", -1, 16002, 0, ""}, 1},
        {"a dummy of half a gigabyte", CPY_INTO, varchar20, {"x", -1, huge, 0, ""}, 1},
        {"an integer's text is short", CPY_INTO, {8, 30}, {"i", 32, -1, 0, nl, coercion(30, 32), 67}, 0},
        {"past an integer's text", CPY_INTO, {8, 30}, {"i", 32, -1, 0, nl, coercion(30, 32), 68}, 1},
        {"a large object's text moves in segments", CPY_INTO, {12, 22}, {"l", 22, -1, 0, "", coercion(22, 22), 32771},
         0},
        {"past a segment", CPY_INTO, {12, 22}, {"l", 22, -1, 0, "", coercion(22, 22), 32772}, 1},
        {"from a file the map sizes no field", CPY_FROM, varchar20, {"v", 32, -1, 0, nl, coercion(32, 21), huge}, 0},
        {"a long text column of half a gigabyte", CPY_INTO, {huge, 41}, {"t", 32, -1, 0, nl, coercion(41, 32), 22},
         E_CO0022_BAD_MAP},
        {"a long byte column of half a gigabyte", CPY_FROM, {huge, 25}, {"b", 25, -1, 0, "", coercion(25, 25), 0},
         E_CO0022_BAD_MAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map m;
        m.direction = c.direction;
        m.cols = {c.col};
        m.doms = {c.dom};
        Built b = build(bytes(m), 50, c.direction == CPY_INTO ? GCA_C_INTO : GCA_C_FROM);
        EXPECT_EQ(b.status, c.status) << b.dump;
        // A field too wide is recorded in the session; a malformed descriptor comes back as its
        // status alone, with ses_err1 still 0.
        EXPECT_EQ(b.err1, c.status == 1 ? static_cast<i4>(E_CO0077_FIELD_TOO_WIDE) : 0);
    }
}

// Into a file a NULL goes out as its field's null text: a fixed field too
// narrow for the text (c, varchar and text fields of 3 characters with a
// 5-byte text) would have it cut, read back as a value, or run over the
// field; a variable counted field takes no longer value than a reader
// accepts. Such a map is refused (0xb80078). A text that fits, a nullable
// file type (whose null byte says NULL), a csv field, and a copy from a
// file are left alone.
TEST_F(CopyMap, IntoAFileANullTextMustFitItsField) {
    const std::string nl("\n\0", 2);
    // The minus sign marks the column as nullable, so that it can have a NULL to write.
    const Col varchar20{22, -21};
    const std::string nil = "<nil>";
    // Fills in what the cases share: column 0, a null value present, and type 32 for it, so the
    // text is sent as it stands, with no count in front as type 21 would have.
    auto dom = [&](i4 type, i4 rowlen, const std::string& delim, i2 cvid, i4 cvlen, const std::string& text) {
        return Dom{"v", type, rowlen, 0, delim, cvid, cvlen, true, text, 32};
    };
    struct Case {
        const char* name;
        i4 direction;
        Dom dom;
        bool refused;
    };
    // "<nil>" is 5 bytes. Counted fields have their two-byte count in the row length, so
    // varchar(3) is 5 and has room for 3 characters, and varchar(5) is 7. The nullable c(3) is 4
    // with its null byte. For a variable counted field the limit is 32000 bytes of text; the csv
    // field takes 32001.
    const Case cases[] = {
        {"c(3)", CPY_INTO, dom(32, 3, "", coercion(21, 32), 3, nil), true},
        {"c(5)", CPY_INTO, dom(32, 5, "", coercion(21, 32), 5, nil), false},
        {"varchar(3)", CPY_INTO, dom(21, 5, "", coercion(21, 21), 5, nil), true},
        {"varchar(5)", CPY_INTO, dom(21, 7, "", coercion(21, 21), 7, nil), false},
        {"text(3)", CPY_INTO, dom(37, 5, "", coercion(21, 37), 5, nil), true},
        {"text(5)", CPY_INTO, dom(37, 7, "", coercion(21, 37), 7, nil), false},
        {"c(3) of a nullable file type", CPY_INTO, dom(-32, 4, "", coercion(21, 32), 4, nil), false},
        {"varchar(0), a text of 32001 bytes", CPY_INTO, dom(21, -1, nl, coercion(21, 21), 22, std::string(32001, 'n')),
         true},
        {"varchar(0), a text of 32000 bytes", CPY_INTO, dom(21, -1, nl, coercion(21, 21), 22, std::string(32000, 'n')),
         false},
        {"c0csv, a text of 32001 bytes", CPY_INTO,
         dom(32, -1, std::string("\1\0", 2), coercion(21, 32), 22, std::string(32001, 'n')), false},
        {"c(3) from a file", CPY_FROM, dom(32, 3, "", coercion(32, 21), 3, nil), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map m;
        m.direction = c.direction;
        m.cols = {varchar20};
        m.doms = {c.dom};
        Built b = build(bytes(m), 50, c.direction == CPY_INTO ? GCA_C_INTO : GCA_C_FROM);
        EXPECT_EQ(b.status, c.refused ? 1u : 0u) << b.dump;
        EXPECT_EQ(b.err1, c.refused ? static_cast<i4>(E_CO0078_NULL_TEXT_WIDE) : 0);
    }
}

// The map's reader on random bytes and on valid maps cut and flipped: it
// returns a status and reads nothing past the message (the sanitizer
// build checks the latter).
TEST_F(CopyMap, HostileBytesNeverReadPastTheMessage) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(46);
    Map m;
    m.cols = {{4, 30}, {0, 22}, {10, 20}};
    m.doms = {{"n", 30, 4, 0, "", coercion(30, 30), 4, true, std::string("\x02\0ab", 4), 21},
              {"l", 22, 4, 1, "", coercion(22, 22), 4},
              {"c", 20, 10, 2, std::string("\1\0", 2), coercion(20, 20), 10}};
    // Written once, at one protocol, and read below at 49 and 50 in turn, so half of the rounds
    // also read a layout other than the one that was written.
    const std::string good = bytes(m);
    for (int i = 0; i < 300; ++i) {
        std::string b = good;
        for (int k = 0; k < 4; ++k) b[rng() % b.size()] = static_cast<char>(rng());
        // The + 1 lets the length be anything from no bytes to the whole map. The flips come first
        // because they need a body that is not empty.
        b.resize(rng() % (b.size() + 1));
        Built r = build(b, (i & 1) ? 49 : 50, GCA_C_FROM, 1 + rng() % 200);
        // Which of these it is depends on the bytes; what matters is that the reader ends with a
        // status it is known to give. 0xdead is build's own, for a body with nothing to read.
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == E_CO0022_BAD_MAP || r.status == 0xdead ||
                    r.status == E_CO0037_NO_MEMORY)
            << std::hex << r.status;
    }
}

// The null value in its protocol forms, as the dump shows it.
TEST_F(CopyMap, NullValueForms) {
    // A long varchar as sent: a header of three words, the last 0 when there is no text, then a
    // word 1, a two-byte length and the segment's bytes, and a word 0 to end. "n/a" takes 12 + 4 +
    // 2 + 3 + 4 = 25 bytes, an empty value just the 12.
    auto lob = [](const std::string& seg) {
        Body b;
        b.i4v(0).i4v(0).i4v(seg.empty() ? 0 : 1);
        if (!seg.empty()) b.i4v(1).i2v(static_cast<i2>(seg.size())).raw(seg).i4v(0);
        return b.b;
    };
    struct Case {
        const char* name;
        i4 protocol;
        std::string raw;
        i4 nulltype;
        const char* lines;   // type/length line, then the text line or ""
        const char* text;
    };
    // In the varchar case the count is 1 and three bytes follow it: "-" is kept and "xx" is left
    // out, so the count decides and not the length sent. Type 0 means two things: at 49 the bytes
    // take the domain's type, at 50 there is no value.
    const Case cases[] = {
        {"raw bytes below 50 take the domain's type", 49, "NULL", 0,
         "    cp_nultype: 32;   cp_nullen: 4;   cp_nulprec: 0\n", "    cp_nuldata: NULL\n"},
        {"absent at 50", 50, "", 0, "    cp_nultype: 0;   cp_nullen: 0;   cp_nulprec: 0\n", nullptr},
        {"varchar drops its count", 50, std::string("\x01\0-", 3) + "xx", 21,
         "    cp_nultype: 21;   cp_nullen: 1;   cp_nulprec: 0\n", "    cp_nuldata: -\n"},
        {"long varchar: the first segment", 50, lob("n/a"), 22,
         "    cp_nultype: 22;   cp_nullen: 3;   cp_nulprec: 0\n", "    cp_nuldata: n/a\n"},
        {"long varchar without segments", 50, lob(""), 22, "    cp_nultype: 22;   cp_nullen: 0;", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map m;
        m.protocol = c.protocol;
        m.cols = {{10, 20}};
        m.doms = {{"a", 32, -1, 0, std::string("\n\0", 2), coercion(32, 20), 10, true, c.raw, c.nulltype}};
        Built b = build(bytes(m), c.protocol);
        ASSERT_EQ(b.status, 0u) << b.dump;
        EXPECT_TRUE(has(b.dump, c.lines)) << b.dump;
        // A null text pointer means the dump must have no cp_nuldata line at all, not an empty
        // one.
        if (c.text != nullptr)
            EXPECT_TRUE(has(b.dump, c.text)) << b.dump;
        else
            EXPECT_FALSE(has(b.dump, "cp_nuldata")) << b.dump;
    }
}

}  // namespace

namespace {

// The fuzz entry over its seeds cut at every length and flipped at random:
// the sanitizer build catches any read past the message or of a name
// without its end (the dump prints every text the reader kept).
TEST_F(CopyMap, FuzzEntryOverItsSeeds) {
    const std::string dir = std::string(QZ_SOURCE_DIR) + "/fuzz/corpus/copy_map";
    // Names, contents and validity share an index, so the three are pushed together for each file.
    std::vector<std::string> seeds, names;
    std::vector<bool> valid;   // inputs the fuzzer found ("regress_*") are not valid maps
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        names.push_back(e.path().filename().string());
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // rfind with position 0 can match at the start alone, so this asks whether the name begins
        // with "regress_".
        valid.push_back(e.path().filename().string().rfind("regress_", 0) != 0);
    }
    // Without this an empty directory would let the test pass with nothing run.
    ASSERT_GE(seeds.size(), 5u) << dir;
    // One generator serves all the seeds, and directory_iterator gives files in no set order, so
    // which bytes a seed has flipped can differ between machines and changes when a seed is added.
    std::mt19937 rng(4613);
    for (size_t n = 0; n < seeds.size(); ++n) {
        const std::string& seed = seeds[n];
        // Also the warm-up for the memory check: what a first run allocates and keeps is in place
        // before the amount is taken.
        const STATUS whole = cpfuzz::copy_map(reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
        if (valid[n]) {
            EXPECT_EQ(whole, 0u) << "a seed is a valid map";
        }
        // A second run of the same input holds no more memory than before it.
        u_i8 before = 0, after = 0;
        MEactual(&before, nullptr);
        cpfuzz::copy_map(reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
        MEactual(&after, nullptr);
        EXPECT_EQ(after, before) << names[n];
        // Lengths 1, 8, 15 and so on up to the seed's size. The status is not looked at: a cut map
        // may be refused in any way, as long as the call returns.
        for (size_t cut = 1; cut <= seed.size(); cut += 7)
            cpfuzz::copy_map(reinterpret_cast<const unsigned char*>(seed.data()), cut);
        for (int i = 0; i < 50; ++i) {
            std::string b = seed;
            // The index starts at 1, so the first byte stays as the seed has it; a seed therefore
            // needs at least two bytes, or the remainder would be taken by 0.
            for (int k = 0; k < 3; ++k) b[1 + rng() % (b.size() - 1)] = static_cast<char>(rng());
            cpfuzz::copy_map(reinterpret_cast<const unsigned char*>(b.data()), b.size());
        }
    }
}

}  // namespace
