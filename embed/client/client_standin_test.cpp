// The client message layer against the stand-in name and database
// servers: the connect dialogue and its session parameters as the server
// logs them, the first select, a rejected database, retries over the hunt
// list.
//
// Runs only under the CTest fixture "standin", which names the servers'
// environment file in QZ_STANDIN_ENV.
// The client has no receive time-out, so each test arms an alarm.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "embed/client/client_test_session.h"
#include "embed/hdr/cgc.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Ev {
    i4 event;
    i4 local;
    std::string sqlstate;
    std::string text;
};
std::vector<Ev> g_events;

i4 handler(i4 event, CGC_EVENT_INFO* info) {
    Ev e{event, 0, "", ""};
    if (info) {
        e.local = info->cgc_local;
        if (info->cgc_sqlstate) e.sqlstate.assign(info->cgc_sqlstate, 5);
        if (info->cgc_count > 0 && info->cgc_values[0])
            e.text = event == CGC_HDL_DBERR ? std::string(info->cgc_values[0], static_cast<size_t>(info->cgc_length))
                                            : std::string(info->cgc_values[0]);
    }
    g_events.push_back(e);
    return 0;
}

class ClientStandin : public ::testing::Test {
protected:
    CGC_ASSOC_BLOCK* cgc = nullptr;
    ADF_SESSION_BLOCK adf = session();
    char target[256] = {};
    std::string connect_log;

    void SetUp() override {
        ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
        alarm(120);
        setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
        setenv("QZ_TIMEZONE_NAME", "Europe/Paris", 1);
        setenv("QZ_DBPROMPT", "off", 1);
        connect_log = testing::TempDir() + "client_standin_" + std::to_string(getpid()) + ".log";
        std::remove(connect_log.c_str());
        setenv("QZ_CONNECT_LOG", connect_log.c_str(), 1);
        g_events.clear();
        i4 room = 0;
        ASSERT_EQ(QZcgc_init(handler, &room), 0);
        ASSERT_EQ(QZcgc_alloc_cgc(&cgc, handler), 0);
    }
    void TearDown() override {
        if (!cgc) return;
        QZcgc_disconnect(cgc, false);
        QZcgc_free_cgc(cgc);
        QZcgc_term();
        for (const char* n : {"QZ_CONNECT_RETRIES", "QZ_CONNECT_LOG", "QZ__PATH", "QZ_DBMS_SERVER"}) unsetenv(n);
        setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
        std::remove(connect_log.c_str());
        alarm(0);
    }
    i4 connect(const char* tgt, const char* db) {
        std::snprintf(target, sizeof target, "%s", tgt);
        std::string d = db;
        char* flags[] = {d.data()};
        return QZcgc_connect(1, flags, DB_SQL, 24, false, true, target, &adf, handler, cgc, nullptr, nullptr,
                             nullptr, nullptr);
    }
    // Lines of the database server's log since `from`.
    std::string db_log(size_t from = 0) {
        std::string t = slurp(g_env["QZ_STANDIN_DIR"] + "/dbserver.log");
        return from < t.size() ? t.substr(from) : "";
    }
};

TEST_F(ClientStandin, ConnectAndTheFirstSelect) {
    const size_t mark = db_log().size();
    ASSERT_EQ(connect("tpch", "tpch"), 0) << (g_events.empty() ? "" : g_events[0].text);
    EXPECT_EQ(cgc->cgc_protocol, 68);
    EXPECT_STREQ(target, "tpch");

    // The session parameters as the server decoded them, against the table.
    struct P {
        i4 index;
        const char* shown;
    };
    const P want[] = {{257, "0"},   {259, "2"},  {513, "'tpch'"}, {260, "6"},   {261, "6"},
                      {262, "6"},   {263, "6"},  {264, "13"},     {265, "11"},  {267, "11"},
                      {266, "3"},   {268, "3"},  {518, "'n'"},    {519, "'n'"}, {275, "'Europe/Paris'"},
                      {528, "'varneldate'"}};
    std::string expected = "recv GCA_MD_ASSOC count 19:";
    for (const P& p : want) expected += " " + std::to_string(p.index) + "=" + p.shown;
    std::string log = db_log(mark);
    EXPECT_NE(log.find(expected + "\n"), std::string::npos) << log;

    // The driver's first select; the order key travels as a value.
    QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, GCA_NAMES_MASK | GCA_SINGLE_MASK | GCA_COMP_MASK);
    std::string text = "select O_TOTALPRICE from ORDERS where O_ORDERKEY=";
    DB_VALUE_DESC t{};
    t.db_data = text.data();
    t.db_length = static_cast<i4>(text.size());
    t.db_datatype = DB_QTXT_TYPE;
    QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &t);
    i8 key = 1;
    DB_VALUE_DESC k{};
    k.db_data = &key;
    k.db_length = 8;
    k.db_datatype = DB_INT_TYPE;
    QZcgc_put_msg(cgc, true, CGC_PUT_VALUE, &k);
    QZcgc_end_msg(cgc);

    while (QZcgc_read_results(cgc, true, GCA_TDESCR)) {
    }
    ASSERT_EQ(cgc->cgc_recv_type, GCA_TDESCR);
    GCA_TD_DATA td{};
    DB_VALUE_DESC dv{};
    dv.db_data = &td;
    dv.db_length = sizeof td;
    ASSERT_EQ(QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv), 16);
    ASSERT_EQ(td.gca_l_col_desc, 1);
    GCA_COL_ATT col{};
    dv.db_data = &col;
    dv.db_length = sizeof col;
    ASSERT_EQ(QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv), 16);
    std::string name(static_cast<size_t>(col.gca_l_attname), '\0');
    dv.db_data = name.data();
    dv.db_length = col.gca_l_attname;
    ASSERT_EQ(QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv), col.gca_l_attname);
    EXPECT_EQ(std::abs(col.gca_attdbv.db_datatype), DB_DEC_TYPE);
    EXPECT_EQ(col.gca_attdbv.db_prec, 15 * 256 + 2);
    ASSERT_GT(QZcgc_more_data(cgc, GCA_TUPLES), 0);
    std::vector<char> value(static_cast<size_t>(col.gca_attdbv.db_length));
    DB_VALUE_DESC cv{};
    cv.db_data = value.data();
    cv.db_length = col.gca_attdbv.db_length;
    cv.db_datatype = col.gca_attdbv.db_datatype;
    EXPECT_EQ(QZcgc_get_value(cgc, GCA_TUPLES, CGC_GET_COLUMN, &cv), cv.db_length);
    EXPECT_EQ(QZcgc_more_data(cgc, GCA_TUPLES), 0);
    while (QZcgc_read_results(cgc, false, GCA_RESPONSE)) {
    }
    EXPECT_EQ(cgc->cgc_response.gca_rowcount, 1);
    EXPECT_EQ(cgc->cgc_response.gca_rqstatus & 0x8, 0);
    // Packed decimal: the sign nibble of the last byte is plus.
    EXPECT_EQ(value[static_cast<size_t>(15 / 2)] & 0xF, 0xC);
    log = db_log(mark);
    EXPECT_NE(log.find("recv GCA_QUERY lang 2 modifier 0x13 text 'select O_TOTALPRICE from ORDERS where O_ORDERKEY= $1 ' params ['1']"),
              std::string::npos)
        << log;
    EXPECT_TRUE(g_events.empty());
}

TEST_F(ClientStandin, UnknownDatabaseIsRejected) {
    const size_t mark = db_log().size();
    EXPECT_EQ(connect("nosuchdb", "nosuchdb"), 1);
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events[0].event, CGC_HDL_DBERR);
    EXPECT_EQ(g_events[0].sqlstate, "3D000");
    EXPECT_TRUE(cgc->cgc_assoc_flags & CGC_A_FAILED);
    // Nothing is sent after the reject, not even a release.
    QZcgc_disconnect(cgc, false);
    std::string log = db_log(mark);
    size_t rej = log.find("sent GCA_REJECT");
    ASSERT_NE(rej, std::string::npos) << log;
    // Lines of this connection only: other tests share the server's log.
    const size_t hash = log.rfind('#', rej);
    ASSERT_NE(hash, std::string::npos) << log;
    const std::string conn = log.substr(hash, log.find(' ', hash) - hash);
    EXPECT_EQ(log.find(conn + " recv ", rej), std::string::npos) << log;
}

// Every partner resolves through the name server; one that fails every
// resolve refuses each element of the hunt list on each pass.
TEST_F(ClientStandin, RetriesOverTheHuntList) {
    Instance ns("ns", {"error"});
    ASSERT_FALSE(ns.port.empty());
    setenv("QZ_GCN_PORT", ns.port.c_str(), 1);
    setenv("QZ_CONNECT_RETRIES", "2", 1);
    setenv("QZ__PATH", "a,b", 1);
    EXPECT_EQ(connect("tpch", "tpch"), 1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(static_cast<STATUS>(g_events[0].local), E_LC0001_GCA_FAILED);
    EXPECT_EQ(g_events[0].text, "GCA_REQUEST");
    const std::string log = slurp(connect_log);
    EXPECT_EQ(count(log, "Failed GCA_REQUEST"), 4u) << log;
    EXPECT_NE(log.find("Connection failed after 2 attempt(s), max tries 2."), std::string::npos) << log;
    const std::string nslog = slurp(ns.log);
    EXPECT_EQ(count(nslog, "'a::tpch'"), 2u) << nslog;
    EXPECT_EQ(count(nslog, "'b::tpch'"), 2u) << nslog;
}

// With the shared name server every element reaches the database server:
// the first element tried connects.
TEST_F(ClientStandin, HuntListElementConnects) {
    setenv("QZ__PATH", "a,b", 1);
    EXPECT_EQ(connect("tpch", "tpch"), 0);
    EXPECT_TRUE(g_events.empty());
    const std::string log = slurp(connect_log);
    EXPECT_EQ(count(log, "Trying local vnode"), 1u) << log;
    EXPECT_NE(log.find("Connected to local vnode"), std::string::npos) << log;
}

// The server goes away in the middle of a reply: the user reads that the
// connection was lost, and the session hears of it.
TEST_F(ClientStandin, LostAssociationInAReply) {
    Instance db("db", {"drop"});
    ASSERT_FALSE(db.port.empty());
    Instance ns("ns", {}, db.port);
    ASSERT_FALSE(ns.port.empty());
    setenv("QZ_GCN_PORT", ns.port.c_str(), 1);
    ASSERT_EQ(connect("tpch", "tpch"), 0);
    QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, GCA_NAMES_MASK);
    std::string text = "select 1 as one";
    DB_VALUE_DESC t{};
    t.db_data = text.data();
    t.db_length = static_cast<i4>(text.size());
    t.db_datatype = DB_QTXT_TYPE;
    QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &t);
    QZcgc_end_msg(cgc);
    while (QZcgc_read_results(cgc, true, GCA_TDESCR)) {
    }
    EXPECT_TRUE(cgc->cgc_assoc_flags & CGC_A_FAILED);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(static_cast<STATUS>(g_events[0].local), E_LC0025_RECV_ASSOC_FAIL) << g_events[0].text;
    EXPECT_EQ(g_events[1].event, CGC_HDL_ASSOC_LOST);
    // No release goes out on a failed association.
    QZcgc_disconnect(cgc, false);
    EXPECT_EQ(slurp(db.log).find("recv GCA_RELEASE"), std::string::npos);
}

}  // namespace
