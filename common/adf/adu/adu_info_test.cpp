// Information functions: dbmsinfo over request rows the test installs, the
// requests built on it, the code-to-text functions as one table through the
// catalog, the table-id forms, and the forwarders with their host slots
// empty (as this system starts) and filled by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_cases.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/aduscalar.h"
#include "common/hdr/adustr.h"
#include "tools/testsupport/fi_harness.h"

using adutest::Charset;
using adutest::CharsetSession;
using fiharness::Value;

namespace {

// What the request routines saw.
std::vector<std::string> g_called;
// The text answer_row writes. A Requests object does not reset it, so a test that compares the
// answer sets it before the call.
std::string g_answer;
// The status answer_row returns. Each new Requests object sets it back to E_DB_OK, so a test that
// wants a failure sets it after making that object.
DB_STATUS g_status = E_DB_OK;

// Answers g_answer into the work value (char or varchar) and records the
// row's name.
DB_STATUS answer_row(void* row, DB_VALUE_DESC* in, DB_VALUE_DESC* out, ADF_ERROR_INFO*) {
    const auto* r = static_cast<ADF_DBMSINFO_ROW*>(row);
    // The name field holds 32 bytes, and a name of the full 32 characters has no ending zero, so
    // the length is searched for within the field only.
    g_called.emplace_back(r->dbi_name, strnlen(r->dbi_name, 32));
    EXPECT_EQ(in, nullptr);
    char* p = static_cast<char*>(out->db_data);
    // A varchar work value starts with a 2-byte count followed by the text. A char work value has
    // no count, so it is blanked over its whole length first and the text is laid over the front.
    if (out->db_datatype == DB_VCH_TYPE) {
        const u_i2 n = static_cast<u_i2>(g_answer.size());
        std::memcpy(p, &n, 2);
        std::memcpy(p + 2, g_answer.data(), g_answer.size());
    } else {
        std::memset(p, ' ', static_cast<size_t>(out->db_length));
        std::memcpy(p, g_answer.data(), std::min<size_t>(g_answer.size(), static_cast<size_t>(out->db_length)));
    }
    return g_status;
}

// Builds a request row answered by answer_row. The row starts zeroed, so a name shorter than 32
// characters is followed by zeros. The 7 in dbi_in_type marks a fixed result length;
// RequestsFindTheirRow changes it to 3 to see the row refused.
ADF_DBMSINFO_ROW row(const std::string& name, i2 type = DB_CHA_TYPE, i4 length = 32) {
    ADF_DBMSINFO_ROW r{};
    r.dbi_routine = answer_row;
    std::memcpy(r.dbi_name, name.data(), std::min<size_t>(name.size(), 32));
    r.dbi_in_type = 7;
    r.dbi_length = length;
    r.dbi_type = type;
    return r;
}

// Exactly 32 characters, filling the name field to the end. The tests also use it cut to 31 and
// lengthened to 33 to see both sides of that limit.
const std::string k32 = "abcdefghijklmnopqrstuvwxyz012345";

// Installs request rows in the server block for one test and puts the old
// ones back afterwards.
class Requests {
  public:
    // The server block is given a pointer into rows_, so this object must outlive the calls that
    // use it, and rows_ must not grow meanwhile.
    explicit Requests(std::vector<ADF_DBMSINFO_ROW> rows) : rows_(std::move(rows)) {
        old_rows_ = Adf_globs->srv_dbmsinfo;
        old_count_ = Adf_globs->srv_dbmsinfo_count;
        Adf_globs->srv_dbmsinfo = rows_.data();
        Adf_globs->srv_dbmsinfo_count = static_cast<i4>(rows_.size());
        g_called.clear();
        g_status = E_DB_OK;
    }
    // Objects made later are destroyed first, so a Requests made inside the life of another puts
    // that one's rows back before the outer one restores the original.
    ~Requests() {
        Adf_globs->srv_dbmsinfo = old_rows_;
        Adf_globs->srv_dbmsinfo_count = old_count_;
    }
    // Changes made through this pointer act on the installed row itself, not on a copy.
    ADF_DBMSINFO_ROW* at(size_t i) { return &rows_[i]; }

  private:
    std::vector<ADF_DBMSINFO_ROW> rows_;
    ADF_DBMSINFO_ROW* old_rows_;
    i4 old_count_;
};

// The order matters, because tests reach rows by position: 0 is username, and 3 to 5 are
// table_statistics and the two privilege masks. A varchar length includes its 2-byte count, so
// username's 34 leaves 32 characters.
std::vector<ADF_DBMSINFO_ROW> standard_rows() {
    return {row("username", DB_VCH_TYPE, 34), row(k32), row(k32.substr(0, 31)), row("table_statistics"),
            row("current_priv_mask"), row("max_priv_mask"), row("big", DB_VCH_TYPE, 3000)};
}

Value request(const std::string& text) { return fiharness::str(DB_VCH_TYPE, text); }

}  // namespace

// Which row a request reaches; the answers' text comes later.
TEST(AduInfo, RequestsFindTheirRow) {
    CharsetSession s(Charset::single);
    Requests rq(standard_rows());
    struct C {
        std::string request;
        std::string row;   // "" none: the empty answer without a call
    };
    // A request matches a whole name with case ignored, never a prefix or an extension of one. The
    // 31-character name is a prefix of the 32-character one, yet each reaches its own row, and the
    // 33-character request is not cut to fit.
    const std::vector<C> cases = {
        {"username", "username"},
        {"UserName", "username"},
        {"user", ""},
        {"usernamex", ""},
        {"", ""},
        {k32, k32},
        {k32 + "6", ""},                        // 33 characters
        {k32.substr(0, 31), k32.substr(0, 31)},
        {"nothing", ""},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.request);
        g_called.clear();
        Value rqv = request(c.request);
        Value res(DB_VCH_TYPE, 66);
        // Spoils the count, so that an empty answer has to be written and cannot be left over from
        // a fresh result.
        res.data()[0] = 0x7F;
        const DB_STATUS st = adu_dbmsinfo(&s.scb, &rqv.desc, &res.desc);
        if (c.row.empty()) {
            EXPECT_EQ(st, E_DB_OK);
            EXPECT_TRUE(g_called.empty());
            EXPECT_EQ(fiharness::bytes_of(res), "");
        } else {
            // Only the row that was reached is checked here, and that it was called exactly once.
            ASSERT_EQ(g_called.size(), 1u);
            EXPECT_EQ(g_called[0], c.row);
        }
    }
    // A failing routine's own status comes back as it is.
    g_status = E_DB_ERROR;
    Value rqv = request("username"), res(DB_VCH_TYPE, 66);
    EXPECT_EQ(adu_dbmsinfo(&s.scb, &rqv.desc, &res.desc), E_DB_ERROR);
    // A row whose result-length rule is not the fixed one is refused.
    rq.at(0)->dbi_in_type = 3;
    EXPECT_NE(adu_dbmsinfo(&s.scb, &rqv.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x29999);
    // Without request rows every request is answered empty.
    Requests none({});
    // With an empty vector the stored pointer may or may not be null, so it is set to null
    // outright. The outer rows come back when none is destroyed.
    Adf_globs->srv_dbmsinfo = nullptr;
    EXPECT_EQ(adu_dbmsinfo(&s.scb, &rqv.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(res), "");
}

// A request row that answers a query constant is answered by the query
// constants (current_date from the query's clock), not by its routine.
TEST(AduInfo, QueryConstantRowsAnswerThroughTheConstants) {
    CharsetSession s(Charset::single);
    Requests rq({row("current_date", DB_CHA_TYPE, 12), row("username", DB_VCH_TYPE, 34)});
    // The index of current_date among the query constant slots. The slot's mask has the bit of the
    // same number, 1 << 6 = 64.
    constexpr i4 kCurrentDate = 6;
    ADF_QUERY_CONSTANT_SLOT& slot = Adf_globs->srv_query_constants[kCurrentDate];
    const ADF_QUERY_CONSTANT_SLOT saved = slot;
    slot = {rq.at(0), 1 << kCurrentDate};
    Value rqv = request("CURRENT_DATE"), res(DB_VCH_TYPE, 66);
    adu_dbmsinfo(&s.scb, &rqv.desc, &res.desc);
    // The name in the message is read only when the check fails, and then g_called has an entry.
    EXPECT_TRUE(g_called.empty()) << g_called[0];
    Value other = request("username");
    adu_dbmsinfo(&s.scb, &other.desc, &res.desc);
    // The other row of the same table still goes through its routine, so it is the slot that turns
    // current_date aside.
    EXPECT_EQ(g_called, std::vector<std::string>{"username"});
    // The slot points at a row owned by rq, so the old one must be back before rq is destroyed.
    slot = saved;
}

TEST(AduInfo, AnswersThroughTheTextForm) {
    CharsetSession s(Charset::single);
    Requests rq(standard_rows());
    struct C {
        std::string request, answer;
        std::string want;
    };
    // The first row also sends the name in upper case. The second has a work value of 3000 bytes
    // but a result of only 66, so the answer has to be brought from the long form to the short
    // one.
    const std::vector<C> cases = {
        {"USERNAME", "alice", "alice"},
        {"big", "x", "x"},   // a work value beyond the stack buffer
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.request);
        g_answer = c.answer;
        Value rqv = request(c.request), res(DB_VCH_TYPE, 66);
        ASSERT_EQ(adu_dbmsinfo(&s.scb, &rqv.desc, &res.desc), E_DB_OK) << s.text;
        EXPECT_EQ(fiharness::bytes_of(res), c.want);
    }
}

// qztblstat and session_priv ask dbmsinfo; the answers depend on the
// request rows' values. session_priv compares whole names, case ignored.
TEST(AduInfo, TblstatAndSessionPrivileges) {
    CharsetSession s(Charset::single);
    std::vector<ADF_DBMSINFO_ROW> rows = standard_rows();
    Requests rq(rows);
    // Static so that the lambda below can use them without capturing: only a lambda without
    // captures turns into the plain function pointer that dbi_routine holds.
    static std::string current, max, stats;
    const auto by_name = +[](void* row, DB_VALUE_DESC*, DB_VALUE_DESC* out, ADF_ERROR_INFO*) -> DB_STATUS {
        // Read as a terminated string, which holds because the names of rows 3 to 5 are shorter
        // than the 32-byte field.
        const std::string name = static_cast<ADF_DBMSINFO_ROW*>(row)->dbi_name;
        const std::string& a = name == "current_priv_mask" ? current : name == "max_priv_mask" ? max : stats;
        std::memset(out->db_data, ' ', static_cast<size_t>(out->db_length));
        std::memcpy(out->db_data, a.data(), a.size());
        return E_DB_OK;
    };
    for (size_t i = 3; i <= 5; ++i) rq.at(i)->dbi_routine = by_name;
    struct P {
        const char* name;
        const char* cur;
        const char* mx;
        const char* want;
    };
    // The masks arrive as decimal text. A privilege bit in the current mask gives Y, one only in
    // the maximum mask gives R, and one in neither gives N: 8192 is AUDITOR's bit, 2048 that of
    // maintain_locations. The unknown and empty names are paired with -1, which has all bits set,
    // so their N can come only from the name and not from a missing bit.
    const std::vector<P> privs = {
        {"auditor", "8192", "0", "Y"},         // AUDITOR 0x2000
        {"AUDITOR", "0", "8192", "R"},
        {"Auditor", "0", "0", "N"},
        {"AUDIT", "8192", "8192", "N"},        // a prefix is not the name
        {"", "-1", "-1", "N"},
        {"maintain_locations", "2048", "0", "Y"},
        {"nosuch", "-1", "-1", "N"},
        {"12", "3", "4", "N"},
    };
    for (const P& p : privs) {
        SCOPED_TRACE(p.name);
        current = p.cur;
        max = p.mx;
        // The name is blank-padded to 20 characters, so its trailing blanks must not count as part
        // of it.
        Value name = fiharness::str(DB_CHA_TYPE, p.name, 20), res(DB_CHA_TYPE, 32);
        ASSERT_EQ(adu_sesspriv(&s.scb, &name.desc, &res.desc), E_DB_OK) << s.text;
        EXPECT_EQ(fiharness::bytes_of(res), std::string(p.want) + std::string(31, ' '));
    }
    // A mask that is not a number makes the call fail instead of counting as a mask without bits.
    current = "junk";
    Value name = fiharness::str(DB_VCH_TYPE, "trace"), res(DB_CHA_TYPE, 32);
    EXPECT_NE(adu_sesspriv(&s.scb, &name.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x21096);

    // The number passed in comes back when table_statistics answers "Y"; otherwise, for an empty
    // answer too, the result is 0. The result starts at -1, so the 0 must really be written.
    for (const auto& [answer, want] : std::vector<std::pair<std::string, i8>>{{"Y", 42}, {"N", 0}, {"", 0}}) {
        stats = answer;
        Value n = fiharness::integer(42, 8), out = fiharness::integer(-1);
        ASSERT_EQ(adu_qztblstat(&s.scb, &n.desc, &out.desc), E_DB_OK) << s.text;
        EXPECT_EQ(fiharness::int_of(out), want) << answer;
    }
}

TEST(AduInfo, SessionPrivRefusesWhatIsNoName) {
    CharsetSession s(Charset::single);
    // An integer is refused by its type, with an error other than the one for a failed request.
    Value n = fiharness::integer(1), res(DB_CHA_TYPE, 32);
    EXPECT_NE(adu_sesspriv(&s.scb, &n.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x21097);
    // A whole privilege name, in any case, asks for the current mask (the
    // request routine fails here, so the call reports 0x21096); a prefix of
    // a name, a longer text or an empty name is no privilege: N, without a
    // request.
    Requests rq(standard_rows());
    // Set after rq is made, because its constructor puts the status back to E_DB_OK. With the
    // routine failing, a call that succeeds below cannot have relied on an answer from it.
    g_status = E_DB_ERROR;
    for (const char* name : {"nosuch", "AUDIT", "", "auditorx", "audit_al"}) {
        SCOPED_TRACE(name);
        g_called.clear();
        Value v = fiharness::str(DB_VCH_TYPE, name);
        ASSERT_EQ(adu_sesspriv(&s.scb, &v.desc, &res.desc), E_DB_OK);
        EXPECT_EQ(fiharness::bytes_of(res).substr(0, 1), "N");
        EXPECT_TRUE(g_called.empty());
    }
    for (const char* name : {"auditor", "Audit_All", "AUDIT_QUERYTEXT"}) {
        SCOPED_TRACE(name);
        g_called.clear();
        Value v = fiharness::str(DB_CHA_TYPE, name, 24);
        EXPECT_NE(adu_sesspriv(&s.scb, &v.desc, &res.desc), E_DB_OK);
        EXPECT_EQ(s.scb.scb_error.err_id, 0x21096);
        // The current mask is asked for first, and its failure ends the call: no request for
        // max_priv_mask follows.
        EXPECT_EQ(g_called, std::vector<std::string>{"current_priv_mask"});
    }
}

namespace {

// Arguments are written as a kind, a colon and the value. A version 90201 splits as 9 * 10000 + 2
// * 100 + 1, and a last part of 0 is not shown, so 90200 is "9.2". Larger codes can be four packed
// characters, lowest byte first: 0x34333231 reads "1234". The value 4294967296 is 2^32, one past
// 32 bits, and is refused with 0x29998 rather than cut. A length of 70000 is kept for type 10 but
// comes out as 70000 - 65536 = 4464 for type 20. Types 30 and -30 have the same name.
const std::vector<adutest::CatalogCase> kCases = {
    {"qzpermittype", {"i:3", "i:0"}, "SELECT"},
    {"qzpermittype", {"i:8193", "i:0"}, "SELECT WITH GRANT OPTION"},
    {"qzpermittype", {"i:8193", "i:1"}, "SELECT"},
    {"qzpermittype", {"i:268435456", "i:0"}, "COPY_FROM"},
    {"qzpermittype", {"i:32768", "i:0"}, "VIEW CAN BE ACCESSED BY GRANTEE"},
    {"qzpermittype", {"i:32768", "i:1"}, "OTHER"},
    {"qzpermittype", {"i:0", "i:0"}, "OTHER"},
    {"qzpermittype", {"i:1", "i:2"}, "", 0x29999},
    {"qzpermittype", {"i8:4294967296", "i:0"}, "", 0x29998},
    {"qzcmptversion", {"i:90200"}, "9.2"},
    {"qzcmptversion", {"i:90201"}, "9.2.1"},
    {"qzcmptversion", {"i:10000000"}, "Err"},
    {"qzcmptversion", {"i:0"}, "0.0"},
    {"qzcmptversion", {"i:" + std::to_string(0x20203152)}, "R1 "},
    {"qzcmptversion", {"i:" + std::to_string(0x34333231)}, "1234"},
    {"qzcmptversion", {"i8:4294967296"}, "", 0x29998},
    {"qztypename", {"i:30"}, "integer"},
    {"qztypename", {"i:-30"}, "integer"},
    {"qztypename", {"i:3"}, "varneldate"},
    {"qztypename", {"i:3"}, "date", 0, ADF_CAP_INT8},
    {"qztypename", {"i:9999"}, ""},
    {"qztypename", {"i8:4294967296"}, "", 0x29998},
    {"qz_ext_type", {"i:30", "i:4"}, "30"},
    {"qz_ext_length", {"i:30", "i:4"}, "4"},
    {"qz_ext_length", {"i:10", "i:70000"}, "70000"},
    {"qz_ext_length", {"i:20", "i:70000"}, "4464"},
    {"qzuserlen", {"i:10", "i:" + std::to_string(3 * 65536 + 5 * 256 + 2)}, "5"},
    {"qzuserlen", {"i:21", "i:" + std::to_string(22 * 65536)}, "20"},
    {"qz_tabid_di", {"i:5", "i:0"}, "aaaaaaaf"},
    {"qz_tabid_di", {"i:5", "i:17"}, "aaaaaabb"},
    {"qz_tabid_di", {"i:-1", "i:0"}, "hppppppp"},
    {"qz_di_tabid", {"ch:aaaaaabb"}, "17"},
    {"qz_di_tabid", {"ch12:aaaaaabb"}, "17"},
    {"qz_di_tabid", {"ch:pppppppp"}, "-1"},
    {"qz_di_tabid", {"ch:aaaaabb"}, "", 0x25005},
    {"qz_di_tabid", {"ch:aaaaaaBb"}, "", 0x25005},
    {"qz_di_tabid", {"ch:aaaaaaqb"}, "", 0x25005},
};

}  // namespace

// The table-id rows write a number as eight digits, a for 0 up to p for 15: 17 is 1 * 16 + 1, so
// it ends in "bb". The index id is used when it is not 0, otherwise the table id. Table id -1
// gives "hppppppp", the 32 ones without the sign bit, while "pppppppp" reads back as -1. Seven
// digits, a capital or a letter past p are refused with 0x25005.
TEST(AduInfo, CodesToTextThroughTheCatalog) {
    for (const adutest::CatalogCase& c : kCases) adutest::run_catalog_case(c);
}

TEST(AduInfo, DescriptorsDescribeTheirType) {
    CharsetSession s(Charset::single);
    struct C {
        DB_VALUE_DESC v;
        u_i4 caps;
        std::string want;
    };
    char data[64] = {};
    // A negative type marks a nullable value, whose length has one more byte for the null
    // indicator: 23 is a 2-byte count, 20 characters and that byte. The decimal's precision and
    // scale share one field, 10 * 256 + 2. The same 8-byte integer is described in two ways,
    // depending on whether the peer has ADF_CAP_INT8. The collation is named when set, and -1
    // means none.
    const std::vector<C> cases = {
        {{data, 23, -DB_VCH_TYPE, 0, 1}, ADF_CAP_INT8, "nullable varchar(20) collate unicode "},
        {{data, 6, DB_DEC_TYPE, 10 * 256 + 2, -1}, ADF_CAP_INT8, "decimal(10, 2)"},
        {{data, 4, DB_INT_TYPE, 0, -1}, ADF_CAP_INT8, "integer4"},
        {{data, 8, DB_INT_TYPE, 0, -1}, ADF_CAP_INT8, "integer8"},
        {{data, 8, DB_INT_TYPE, 0, -1}, 0, "integer4 cast from integer8"},
        {{data, 10, DB_CHR_TYPE, 0, -1}, 0, "c10"},
        {{data, 12, DB_CHA_TYPE, 0, 7}, 0, "char(12) collate ucs_basic "},
        {{data, 8, DB_MNY_TYPE, 0, -1}, 0, "money"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.want);
        s.scb.scb_peer_caps = c.caps;
        Value res(DB_VCH_TYPE, 66);
        // A copy, because the row is const and adu_dvdsc takes a descriptor it could change.
        DB_VALUE_DESC v = c.v;
        ASSERT_EQ(adu_dvdsc(&s.scb, &v, &res.desc), E_DB_OK) << s.text;
        EXPECT_EQ(fiharness::bytes_of(res), c.want);
    }
    // A nullable result is filled through its non-nullable form.
    DB_VALUE_DESC money{data, 8, DB_MNY_TYPE, 0, -1};
    // 67 is a 2-byte count, 64 characters and the null indicator at offset 66. That byte is set to
    // 1 beforehand, so the call must clear it to mark the result as not null.
    Value res(-DB_VCH_TYPE, 67);
    res.data()[66] = 1;
    ASSERT_EQ(adu_dvdsc(&s.scb, &money, &res.desc), E_DB_OK);
    // The length 7 is given because the count 5, 0 contains a zero byte, which would end the
    // string early.
    EXPECT_EQ(std::string(res.data(), 7), std::string("\x05\x00money", 7));
    EXPECT_EQ(res.data()[66], 0);
}

namespace {

// Host routines of the test, and what they were handed.
std::string g_seen;
// Both names come as varchars, a 2-byte count and then characters without an ending zero, and the
// joined name goes back in the same form. The owner "bad" with table "t" gives the failure case.
DB_STATUS restab(void* owner, void* table, void* result) {
    u_i2 n;
    std::memcpy(&n, owner, 2);
    g_seen = std::string(static_cast<char*>(owner) + 2, n) + ".";
    std::memcpy(&n, table, 2);
    g_seen += std::string(static_cast<char*>(table) + 2, n);
    const u_i2 len = static_cast<u_i2>(g_seen.size());
    std::memcpy(result, &len, 2);
    std::memcpy(static_cast<char*>(result) + 2, g_seen.data(), g_seen.size());
    return g_seen == "bad.t" ? E_DB_ERROR : E_DB_OK;
}
// Serves both the table-information and the overflow-pages slot; the request number tells the uses
// apart. A table-information request writes an 8-byte number too large for an i4, the others write
// 4 bytes. The answer carries its inputs, so table 7 with request 3 gives 73. Table 99 is the
// failure case.
DB_STATUS tabinfo(i4* table, i4* index, i4 request, char* text, void* out) {
    g_seen = std::to_string(*table) + "/" + std::to_string(*index) + "/" + std::to_string(request) + "/" +
             (text != nullptr ? text : "-");
    if (request == ADF_FEXI_TABLEINFO_REQ) {
        const i8 v = 1234567890123;
        std::memcpy(out, &v, 8);
    } else {
        const i4 v = *table * 10 + request;
        std::memcpy(out, &v, 4);
    }
    return *table == 99 ? E_DB_ERROR : E_DB_OK;
}
// Chooses what last_id reports: 0 or more is a value, -1 means that there is none, and anything
// lower is a failure.
i8 g_identity = 0;
DB_STATUS last_id(i8* out) {
    *out = g_identity;
    return g_identity < 0 ? (g_identity == -1 ? ADF_FEXI_ID_NONE : E_DB_ERROR) : E_DB_OK;
}
// Two different statuses, so a test can see that the host's own status comes through.
DB_STATUS periph(i4 op, ADF_PERIPH_OP_BLOCK*) { return op == 513 ? E_DB_OK : E_DB_WARN; }

// Fills host slots for one test and empties them again.
class Slots {
  public:
    // The first three routines have signatures other than the slot's common type, so they are
    // converted on the way in; periph already fits.
    Slots() {
        ADF_FEXI_TABLE* t = Adf_globs->srv_fexi;
        t->fexi_slot[ADF_FEXI_RESOLVE_TABLE].fexi_routine = adf_routine_as<ADF_FEXI_ROUTINE>(adf_routine(&restab));
        t->fexi_slot[ADF_FEXI_TABLE_INFO].fexi_routine = adf_routine_as<ADF_FEXI_ROUTINE>(adf_routine(&tabinfo));
        t->fexi_slot[ADF_FEXI_OVERFLOW_PAGES].fexi_routine = adf_routine_as<ADF_FEXI_ROUTINE>(adf_routine(&tabinfo));
        t->fexi_slot[ADF_FEXI_LAST_IDENTITY].fexi_routine = adf_routine_as<ADF_FEXI_ROUTINE>(adf_routine(&last_id));
        t->fexi_slot[ADF_FEXI_PERIPH].fexi_routine = periph;
    }
    ~Slots() {
        // Clears the whole table instead of restoring saved routines, since these tests start from
        // empty slots. The test of the empty slots relies on it, whatever the order in which tests
        // run.
        for (ADF_FEXI_SLOT& s : Adf_globs->srv_fexi->fexi_slot) s.fexi_routine = nullptr;
    }
};

}  // namespace

TEST(AduInfo, ForwardersWithTheirSlotsEmpty) {
    CharsetSession s(Charset::single);
    Value owner = fiharness::str(DB_VCH_TYPE, "o"), table = fiharness::str(DB_VCH_TYPE, "t"),
          res(DB_VCH_TYPE, 514), id = fiharness::integer(1), rq = fiharness::str(DB_VCH_TYPE, "pages"),
          i4res = fiharness::integer(0), i8res(-DB_INT_TYPE, 9), info(DB_VCH_TYPE, 34);
    // Each entry has a name, the call and the error id it must leave. The calls are lambdas so
    // that expect_failures can make them itself, one by one.
    adutest::expect_failures(s.scb, s.text, sizeof s.text, {
        {"resolve_table", [&] { return adu_restab(&s.scb, &owner.desc, &table.desc, &res.desc); }, 0x22100},
        {"allocated pages", [&] { return adu_allocated_pages(&s.scb, &id.desc, &id.desc, &i4res.desc); }, 0x22102},
        {"overflow pages", [&] { return adu_overflow_pages(&s.scb, &id.desc, &id.desc, &i4res.desc); }, 0x22104},
        {"qztableinfo", [&] { return adu_tableinfo(&s.scb, &rq.desc, &id.desc, &id.desc, &info.desc); }, 0x22106},
        {"last_identity", [&] { return adu_last_id(&s.scb, &i8res.desc); }, 0x22107},
    });
    // This forwarder takes no session, so an empty slot shows only in the returned status.
    EXPECT_EQ(adu_peripheral(513, nullptr), E_DB_ERROR);
}

TEST(AduInfo, ForwardersHandTheirArgumentsToTheHost) {
    CharsetSession s(Charset::single);
    Slots slots;
    Value owner = fiharness::str(DB_VCH_TYPE, "me"), table = fiharness::str(DB_VCH_TYPE, "t"),
          res(DB_VCH_TYPE, 514);
    ASSERT_EQ(adu_restab(&s.scb, &owner.desc, &table.desc, &res.desc), E_DB_OK);
    EXPECT_EQ(fiharness::bytes_of(res), "me.t");
    Value bad = fiharness::str(DB_VCH_TYPE, "bad");
    EXPECT_EQ(adu_restab(&s.scb, &bad.desc, &table.desc, &res.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x22101);

    // The ids are passed as a 2-byte and an 8-byte integer, while the host routine is declared to
    // take i4 pointers, so the forwarder has to convert both.
    Value t = fiharness::integer(7, 2), x = fiharness::integer(2, 8), out = fiharness::integer(0);
    ASSERT_EQ(adu_allocated_pages(&s.scb, &t.desc, &x.desc, &out.desc), E_DB_OK);
    // Request 3 without a text: tabinfo writes "-" when its text pointer is null.
    EXPECT_EQ(g_seen, "7/2/3/-");
    EXPECT_EQ(fiharness::int_of(out), 73);
    ASSERT_EQ(adu_overflow_pages(&s.scb, &t.desc, &x.desc, &out.desc), E_DB_OK);
    // Request 4 for the same table: 7 * 10 + 4.
    EXPECT_EQ(fiharness::int_of(out), 74);
    struct Bad {
        Value t, x;
        i4 err;
        const char* text;
    };
    // Table 99 fails in the host. An integer of 3 bytes gives the same error as a host failure.
    // 2^40 in either direction is beyond an i4 and is refused with the name of the argument at
    // fault, so the table and the index each have a row.
    Bad cases[] = {
        {fiharness::integer(99), fiharness::integer(0), 0x22103, ""},
        {fiharness::integer(1, 3), fiharness::integer(0), 0x22103, ""},
        {fiharness::integer(1LL << 40, 8), fiharness::integer(0), 0x29998, "allocated_pages reltid overflow"},
        {fiharness::integer(1), fiharness::integer(-(1LL << 40), 8), 0x29998, "allocated_pages reltidx overflow"},
    };
    for (Bad& b : cases) {
        SCOPED_TRACE(b.err);
        // Emptied so that the message of the row before cannot satisfy the search.
        std::memset(s.text, 0, sizeof s.text);
        EXPECT_NE(adu_allocated_pages(&s.scb, &b.t.desc, &b.x.desc, &out.desc), E_DB_OK);
        EXPECT_EQ(s.scb.scb_error.err_id, b.err);
        EXPECT_NE(std::string(s.text).find(b.text), std::string::npos) << s.text;
    }

    // The table-information request is folded to lower case; one of more
    // than 98 characters is refused before the host sees it.
    Value info(DB_VCH_TYPE, 34), rq = fiharness::str(DB_VCH_TYPE, "Number_Rows");
    const DB_STATUS st = adu_tableinfo(&s.scb, &rq.desc, &t.desc, &x.desc, &info.desc);
    EXPECT_EQ(g_seen, "7/2/6/number_rows");
    EXPECT_EQ(st, E_DB_OK) << s.text;
    // The host's 8-byte number comes back as decimal text. It does not fit an i4, so this also
    // shows that it is not narrowed on the way.
    EXPECT_EQ(fiharness::bytes_of(info), "1234567890123");
    // Emptied first, so that an empty g_seen afterwards proves that the host was not called.
    g_seen.clear();
    Value long_rq = fiharness::str(DB_VCH_TYPE, std::string(99, 'r'));
    EXPECT_NE(adu_tableinfo(&s.scb, &long_rq.desc, &t.desc, &x.desc, &info.desc), E_DB_OK);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x22106);
    EXPECT_EQ(g_seen, "");

    // last_identity: a value, no value (NULL), a failure.
    Value id(-DB_INT_TYPE, 9);
    g_identity = 77;
    ASSERT_EQ(adu_last_id(&s.scb, &id.desc), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(id), 77);
    // Byte 8, after the 8-byte integer, is the null indicator: 0 for a value, 1 for NULL.
    EXPECT_EQ(id.data()[8], 0);
    // Having no identity is no error: the call succeeds and only the null indicator changes.
    g_identity = -1;
    ASSERT_EQ(adu_last_id(&s.scb, &id.desc), E_DB_OK);
    EXPECT_EQ(id.data()[8], 1);
    g_identity = -2;
    EXPECT_EQ(adu_last_id(&s.scb, &id.desc), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, 0x22107);

    EXPECT_EQ(adu_peripheral(513, nullptr), E_DB_OK);
    // The forwarder returns the host's warning as it is, neither raised to an error nor turned
    // into success.
    EXPECT_EQ(adu_peripheral(514, nullptr), E_DB_WARN);
}

// The statuses of these functions reach the session with their texts.
TEST(AduInfo, StatusesHaveTheirTexts) {
    CharsetSession s(Charset::single);
    // Each text is only a piece of the full message, enough to tell it from the others; the check
    // is a search and not a comparison.
    const std::vector<std::pair<i4, std::string>> texts = {
        {0x22100, "resolve_table is not available"},  {0x22101, "resolve_table failed"},
        {0x22102, "qztotal_allocated_pages is not"},  {0x22103, "qztotal_allocated_pages failed"},
        {0x22104, "qztotal_overflow_pages is not"},   {0x22105, "qztotal_overflow_pages failed"},
        {0x22106, "qztableinfo failed"},              {0x22107, "last_identity failed"},
        {0x25007, "hexadecimal digits"},              {0x25008, "not a valid network address"},
        {0x21096, "session information failed"},      {0x21097, "privilege name"},
        {0x22051, "trim argument"},                   {0x22080, "qz_iftrue"},
        {0x22090, "does not take a value"},           {0x21121, "Integer overflow"},
    };
    for (const auto& [status, text] : texts) {
        SCOPED_TRACE(status);
        std::memset(s.text, 0, sizeof s.text);
        aduErrorFcn(&s.scb, status, "test", 1, 0);
        EXPECT_NE(std::string(s.text).find(text), std::string::npos) << s.text;
    }
    // The table-id status names the text it refused.
    Value name = fiharness::str(DB_CHA_TYPE, "aaaazzzz"), res = fiharness::integer(0);
    std::memset(s.text, 0, sizeof s.text);
    // The text has the right eight characters, but z lies past p, the last digit of a table id.
    EXPECT_NE(adu_di2tb(&s.scb, &name.desc, &res.desc), E_DB_OK);
    EXPECT_NE(std::string(s.text).find("'aaaazzzz' is not a valid table identifier"), std::string::npos) << s.text;
}
