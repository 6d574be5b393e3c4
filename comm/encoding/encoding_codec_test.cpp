// The encoder's forms against views written apart from it: host layouts as
// Python ctypes structures (codec_check.py layouts) and wire bodies built by
// the stand-in servers' own codec (codec_check.py bodies), which must decode
// into the expected host structures and encode back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "comm/encoding/gcotestgen.h"
#include "comm/hdr/gco.h"
#include "comm/hdr/gcohost.h"

namespace {

// Runs codec_check.py in the mode named by what and returns its standard output, one string per
// line without the newline. Both tests draw their expectations from it: "layouts" lines hold a
// structure name and numbers, "bodies" lines a message type and a hex body. When popen fails the
// result is empty, and a failing script does not stop the caller either, so each test checks the
// number of entries before relying on them.
std::vector<std::string> run_script(const std::string& what) {
    std::string cmd = std::string("/usr/bin/python3 ") + QZ_SOURCE_DIR +
                      "/comm/encoding/codec_check.py " + what + " " + QZ_SOURCE_DIR;
    std::vector<std::string> lines;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return lines;
    char buf[4096];
    // A script line has to fit in 4095 characters with its newline; a longer one would come back
    // as two entries.
    while (std::fgets(buf, sizeof buf, f)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    EXPECT_EQ(pclose(f), 0) << cmd;
    return lines;
}

// Linear search by name content; a name the catalogue lacks gives nullptr, which the caller must
// check before compiling.
const GCA_OBJECT_DESC* descriptor(const std::string& name) {
    for (auto* od : gco_catalogue)
        if (name == od->data_object_name) return od;
    return nullptr;
}

// od stands before the offsets because the variable arguments must come last; the braces turn them
// into the offsets vector.
#define LAYOUT(py, T, od, ...) {py, sizeof(gca_host::T), {__VA_ARGS__}, od}
#define OFF(T, f) offsetof(gca_host::T, f)

// Checks each structure three ways: the compiler's sizeof and offsetof, the ctypes view of the
// script, and the host size computed from the descriptor. A change to a structure has to be made
// in all three.
TEST(Codec, HostLayoutsMatchCtypes) {
    // Where the last offset equals the structure's own size, it marks where the trailing elements
    // begin, as with GCA_Q_DATA, whose values start right after its 8 bytes.
    struct Layout { std::string py; size_t size; std::vector<size_t> offsets; const char* od; };
    const Layout table[] = {
        LAYOUT("DATA_VALUE", GCA_DATA_VALUE, "GCA_DATA_VALUE", 0, OFF(GCA_DATA_VALUE, gca_precision),
               OFF(GCA_DATA_VALUE, gca_l_value), OFF(GCA_DATA_VALUE, gca_value)),
        LAYOUT("NAME", GCA_NAME, "GCA_NAME", 0, OFF(GCA_NAME, gca_name)),
        LAYOUT("ID", GCA_ID, "GCA_ID", 0, OFF(GCA_ID, gca_name)),
        LAYOUT("Q_DATA", GCA_Q_DATA, "GCA_Q_DATA", 0, OFF(GCA_Q_DATA, gca_query_modifier),
               sizeof(gca_host::GCA_Q_DATA)),
        LAYOUT("RE_DATA", GCA_RE_DATA, "GCA_RE_DATA", 0, 4, 8, 12, 16, 20, 24, 28, 32,
               OFF(GCA_RE_DATA, gca_errd5), OFF(GCA_RE_DATA, gca_logkey)),
        LAYOUT("E_ELEMENT", GCA_E_ELEMENT, "GCA_E_ELEMENT", 0, 4, 8, 12, 16,
               OFF(GCA_E_ELEMENT, gca_l_error_parm), OFF(GCA_E_ELEMENT, gca_error_parm)),
        LAYOUT("ER_DATA", GCA_ER_DATA, "GCA_ER_DATA", 0, sizeof(gca_host::GCA_ER_DATA)),
        LAYOUT("DBMS_VALUE", GCA_DBMS_VALUE, "GCA_DBMS_VALUE", 0, OFF(GCA_DBMS_VALUE, db_length),
               OFF(GCA_DBMS_VALUE, db_datatype), OFF(GCA_DBMS_VALUE, db_prec)),
        LAYOUT("COL_ATT", GCA_COL_ATT, "GCA_COL_ATT", 0, OFF(GCA_COL_ATT, gca_l_attname),
               OFF(GCA_COL_ATT, gca_attname)),
        LAYOUT("TD_DATA", GCA_TD_DATA, "GCA_TD_DATA", 0, 4, 8, OFF(GCA_TD_DATA, gca_l_col_desc),
               sizeof(gca_host::GCA_TD_DATA)),
        LAYOUT("USER_DATA", GCA_USER_DATA, "GCA_USER_DATA", 0, OFF(GCA_USER_DATA, gca_p_value)),
        LAYOUT("SESSION_PARMS", GCA_SESSION_PARMS, "GCA_SESSION_PARMS", 0,
               sizeof(gca_host::GCA_SESSION_PARMS)),
        LAYOUT("TX_DATA", GCA_TX_DATA, "GCA_TX_DATA", 0, OFF(GCA_TX_DATA, gca_tx_type)),
        LAYOUT("OBJECT_DESC", GCA_OBJECT_DESC, "GCA_OBJECT_DESC", 0, OFF(GCA_OBJECT_DESC, flags),
               OFF(GCA_OBJECT_DESC, el_count), OFF(GCA_OBJECT_DESC, ddr_list)),
    };
#undef OFF
#undef LAYOUT
    std::map<std::string, std::vector<size_t>> py;
    for (const std::string& l : run_script("layouts")) {
        std::istringstream in(l);
        std::string name;
        in >> name;
        // The first number on a line is the size and the rest are offsets; want is built in the
        // same order below.
        for (size_t v; in >> v;) py[name].push_back(v);
    }
    // Equal counts together with the lookup of every row mean that a structure known to only one
    // side fails the test.
    ASSERT_EQ(py.size(), std::size(table));
    for (const Layout& t : table) {
        // Looked up with count first, since indexing the map with an absent name would insert an
        // empty entry.
        ASSERT_TRUE(py.count(t.py)) << t.py;
        std::vector<size_t> want = {t.size};
        want.insert(want.end(), t.offsets.begin(), t.offsets.end());
        EXPECT_EQ(py[t.py], want) << t.py;
        const GCA_OBJECT_DESC* od = descriptor(t.od);
        ASSERT_NE(od, nullptr) << t.od;
        i2 prog[GCO_PROG_MAX];
        i4 size = 0;
        ASSERT_GT(gco_comp_object(od, true, prog, GCO_PROG_MAX, &size), 0);
        EXPECT_EQ(static_cast<size_t>(size), t.size) << t.od;
    }
}

// Each pair of digits becomes one byte, so "0d00" gives the bytes 13 and 0. A single digit left at
// the end is ignored.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Copies instead of casting, because the address is a plain char position with no promise of
// alignment. Pointers inside the copied structure still lead to the decoder's data, so the host
// buffer must outlive the copy.
template <class T> T at(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Takes the length from the value and not from a terminator, so zero bytes inside a value survive
// the comparison.
std::string value_text(const gca_host::GCA_DATA_VALUE& dv) {
    return std::string(static_cast<const char*>(dv.gca_value), dv.gca_l_value);
}

TEST(Codec, StandinBodiesDecode) {
    std::vector<std::string> lines = run_script("bodies");
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string& l : lines) {
        i4 type = std::stoi(l.substr(0, l.find(' ')));
        std::string wire = unhex(l.substr(l.find(' ') + 1));
        std::vector<char> host(4096);
        char* end = nullptr;
        // SIZE_MAX as the cut leaves the body in one piece. end comes back as the end of the host
        // structures and is later the encoder's input limit.
        ASSERT_EQ(gcotest::decode(type, wire, SIZE_MAX, host, &end), OK) << type;
        const char* h = host.data();
        switch (type) {
        case 21: {
            auto td = at<gca_host::GCA_TD_DATA>(h);
            EXPECT_EQ(td.gca_id_tdscr, 9);
            ASSERT_EQ(td.gca_l_col_desc, 2);
            // The fixed part takes 16 bytes and each column 24, so the entries lie at 16 and 40
            // and the structures end at 64.
            auto c0 = at<gca_host::GCA_COL_ATT>(h + 16), c1 = at<gca_host::GCA_COL_ATT>(h + 40);
            EXPECT_EQ(std::string(c0.gca_attname, c0.gca_l_attname), "total");
            EXPECT_EQ(c0.gca_attdbv.db_datatype, 31);
            EXPECT_EQ(c0.gca_attdbv.db_length, 8);
            EXPECT_EQ(std::string(c1.gca_attname, c1.gca_l_attname), "name");
            EXPECT_EQ(c1.gca_attdbv.db_datatype, 21);
            // A varchar's length includes its 2-byte count, so 27 leaves room for 25 characters.
            EXPECT_EQ(c1.gca_attdbv.db_length, 27);
            EXPECT_EQ(end - h, 16 + 2 * 24);
            break;
        }
        case 28: {
            ASSERT_EQ(at<gca_host::GCA_ER_DATA>(h).gca_l_e_element, 1);
            auto e = at<gca_host::GCA_E_ELEMENT>(h + 8);
            EXPECT_EQ(e.gca_local_error, 1234);
            EXPECT_EQ(e.gca_severity, 2);
            // Has to stop the test on a mismatch, as the next lines read parameter 0.
            ASSERT_EQ(e.gca_l_error_parm, 1);
            EXPECT_EQ(e.gca_error_parm[0].gca_type, 20);
            EXPECT_EQ(value_text(e.gca_error_parm[0]), "no such table");
            break;
        }
        case 27: {
            auto re = at<gca_host::GCA_RE_DATA>(h);
            EXPECT_EQ(re.gca_rid, 3);
            EXPECT_EQ(re.gca_rowcount, 7);
            break;
        }
        case 13: {
            auto q = at<gca_host::GCA_Q_DATA>(h);
            EXPECT_EQ(q.gca_language_id, 2);
            EXPECT_EQ(q.gca_query_modifier, 0x13);
            // The 8-byte head and three values of 24 bytes end at 80, which places the values at
            // 8, 32 and 56. The bytes they point to are not part of this length.
            ASSERT_EQ(end - h, 8 + 3 * 24);
            auto v0 = at<gca_host::GCA_DATA_VALUE>(h + 8), v1 = at<gca_host::GCA_DATA_VALUE>(h + 32),
                 v2 = at<gca_host::GCA_DATA_VALUE>(h + 56);
            EXPECT_EQ(v0.gca_type, 51);
            EXPECT_EQ(value_text(v0), "select 1 + ~V ");
            EXPECT_EQ(v1.gca_type, 30);
            EXPECT_EQ(at<i4>(static_cast<const char*>(v1.gca_value)), 41);
            // One zero byte, not an empty value: the expected string needs its explicit length to
            // tell them apart.
            EXPECT_EQ(value_text(v2), std::string(1, '\0'));
            break;
        }
        case 2: {
            EXPECT_EQ(at<gca_host::GCA_SESSION_PARMS>(h).gca_l_user_data, 2);
            // Each entry takes 32 bytes, its index and a whole data value, so the two lie at 8 and
            // 40.
            ASSERT_EQ(end - h, 8 + 2 * 32);
            auto u0 = at<gca_host::GCA_USER_DATA>(h + 8), u1 = at<gca_host::GCA_USER_DATA>(h + 40);
            EXPECT_EQ(u0.gca_p_index, 513);
            EXPECT_EQ(value_text(u0.gca_p_value), "tpch");
            EXPECT_EQ(u1.gca_p_index, 65);
            EXPECT_EQ(at<i4>(static_cast<const char*>(u1.gca_p_value.gca_value)), 1);
            break;
        }
        default:
            ADD_FAILURE() << "unexpected body " << type;
        }
        std::string back;
        // Encoding the same host structures again also covers the fields the cases above do not
        // look at, since any lost or changed byte makes the two bodies differ.
        ASSERT_EQ(gcotest::encode(type, host.data(), end, SIZE_MAX, back), OK) << type;
        EXPECT_EQ(back, wire) << type;
    }
}

}  // namespace
