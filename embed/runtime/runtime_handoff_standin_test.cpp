// Handing a session to a child program: the parent connects and saves the
// session ("-X" flag text from QZx_flag), a new program connects with
// "-X<file>" and runs its queries on the same association: no second
// connect, no second session start, and totals equal to the database's own.
//
// The child is this program started again with "--handoff-child"; it
// prints its totals on standard output. Runs only under the CTest fixture
// "standin".
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "embed/frontend/fe_child.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

constexpr long long kOrder = 1;

// The two totals ordaudit reads, on the current session; false on an error.
bool totals(double* order_total, double* item_total) {
    SQLCA sqlca;
    long long key = kOrder;
    struct Query {
        const char* text;
        double* into;
    } queries[] = {
        {"select O_TOTALPRICE from ORDERS where O_ORDERKEY=", order_total},
        {"select sum(TRUNC((TRUNC((l_extendedprice*(1.0 -l_discount)), 2)*(1.0 +l_tax)), 2))"
         "from LINEITEM where L_ORDERKEY=",
         item_total},
    };
    for (const Query& q : queries) {
        QZsqInit(&sqlca);
        QZsqMods(1);
        QZwritio(0, nullptr, 1, 32, 0, q.text);
        QZputdomio(nullptr, 1, 30, 8, &key);
        QZretinit(nullptr, 0);
        if (QZnextget() != 0) QZgetdomio(nullptr, 1, 31, 8, q.into);
        QZsqFlush(nullptr, 0);
        if (sqlca.sqlcode < 0) return false;
    }
    return true;
}

int child(const char* save_file) {
    SQLCA sqlca;
    const std::string flag = std::string("-X") + save_file;
    QZsqInit(&sqlca);
    QZsqConnect(0, "tpch", flag.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr);
    if (sqlca.sqlcode < 0) return 2;
    double order_total = 0, item_total = 0;
    if (!totals(&order_total, &item_total)) return 3;
    std::printf("%.2f %.2f\n", order_total, item_total);
    std::fflush(stdout);
    QZsqInit(&sqlca);
    QZsqDisconnect();
    return 0;
}

// What the database computes itself, as "order item".
std::string database_totals() {
    return on_postgres(
        "r=c.execute(\"select o_totalprice,(select sum(trunc((trunc((l_extendedprice*(1.0-l_discount)),2)*(1.0+l_tax)),2))"
        " from lineitem where l_orderkey=1) from orders where o_orderkey=1\").fetchone()\n"
        "print(\"%.2f %.2f\" % (r[0], r[1]))");
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Handoff, ChildRunsOnTheParentsSession) {
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    Instance db("db", {});
    ASSERT_FALSE(db.port.empty());
    Instance ns("ns", {}, db.port);
    ASSERT_FALSE(ns.port.empty());
    setenv("QZ_GCN_PORT", ns.port.c_str(), 1);

    SQLCA sqlca;
    QZsqInit(&sqlca);
    QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(sqlca.sqlcode, 0);
    char save_file[300];
    ASSERT_EQ(QZx_flag("tpch", save_file), 0);
    ASSERT_EQ(access(save_file, R_OK), 0) << save_file;

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/proc/self/exe", "runtime_handoff_standin_test", "--handoff-child", save_file,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    const std::string got = fe_read_all(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2 connect, 3 query";
    EXPECT_NE(access(save_file, F_OK), 0) << "the child's restore deletes the file";
    const std::string want = database_totals();
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want);

    const std::string log = slurp_until(db.log, "recv GCA_RELEASE");
    EXPECT_EQ(count(log, "connection over"), 1u) << log;
    EXPECT_EQ(count(log, "recv GCA_MD_ASSOC"), 1u) << log;
    EXPECT_EQ(count(log, "recv GCA_QUERY"), 2u) << log;
    setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--handoff-child") == 0) return child(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
