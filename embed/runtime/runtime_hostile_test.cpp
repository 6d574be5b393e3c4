// Statements after a hostile server's answer, over the real communication
// facility: small servers (embed/app/hostile_statements.py) put one fault
// into the answer to one statement of a cursor's life (open, fetch, close,
// commit, commit) and answer every other soundly, the close with 555 rows
// and the commits with 777 and 778. Whatever the fault, the statement it
// hits ends, and every statement after it reads its own answer, or is told
// the session is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "embed/hdr/cgc.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/slurp.h"

namespace {

// The scenario's servers, from their start until the test is done.
struct Servers {
    pid_t pid = -1;
    std::string dir, port;

    explicit Servers(const std::string& scenario) {
        char tmpl[] = "/tmp/qz-hostile-XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string portfile = dir + "/port";
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(QZ_SOURCE_DIR) + "/embed/app/hostile_statements.py", scenario,
                                         portfile};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
        for (int i = 0; i < 500 && pid > 0; ++i) {
            struct stat st;
            if (stat(portfile.c_str(), &st) == 0) {
                port = slurp(portfile);
                break;
            }
            usleep(20000);
        }
    }
    ~Servers() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
        const std::string cmd = "rm -rf '" + dir + "'";
        (void)!std::system(cmd.c_str());
    }
    Servers(const Servers&) = delete;
    Servers& operator=(const Servers&) = delete;
};

i4 quiet(i4*) { return 0; }

// One statement's outcome: sqlcode, the first error's local number and the
// rows it reports.
struct Outcome {
    i4 sqlcode;
    i4 local;
    i4 rows;
};

enum Statement { OPEN, FETCH, CLOSE, COMMIT, COMMIT_AGAIN, STATEMENTS };
const char* const kNames[STATEMENTS] = {"open", "fetch", "close", "commit", "commit again"};

struct Case {
    const char* scenario;
    Statement hit;      // the statement whose answer is hostile
    STATUS error;       // its first error
    bool session_kept;  // the statements after it read their own answers
};

const Case kCases[] = {
    {"fetch-cut-in-the-row-header", FETCH, E_LC0027_INTERRUPTED, true},
    {"fetch-cut-in-the-row", FETCH, E_LC0027_INTERRUPTED, true},
    {"close-after-an-expedited-response", CLOSE, E_LC0027_INTERRUPTED, true},
    {"commit-after-an-expedited-acknowledgement", COMMIT, E_LC0027_INTERRUPTED, true},
    {"fetch-after-an-empty-expedited-frame", FETCH, E_LQ002D_ASSOC_LOST, false},
    {"fetch-after-half-a-header", FETCH, E_LQ002D_ASSOC_LOST, false},
    {"fetch-after-a-header-without-its-data", FETCH, E_LQ002D_ASSOC_LOST, false},
};

class HostileServer : public ::testing::TestWithParam<Case> {};

TEST_P(HostileServer, StatementsAfterTheFaultReadTheirOwnAnswers) {
    const Case& c = GetParam();
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    Servers servers(c.scenario);
    ASSERT_FALSE(servers.port.empty()) << "the servers did not start";
    setenv("QZ_GCN_PORT", servers.port.c_str(), 1);
    QZglbcb->error_handler = quiet;
    alarm(60);   // a statement that waits for ever ends the test
    SQLCA ca{};
    QZsqInit(&ca);
    QZsqConnect(0, "hostile", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(ca.sqlcode, 0) << std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml));
    Outcome seen[STATEMENTS];
    for (int s = OPEN; s < STATEMENTS; ++s) {
        QZsqInit(&ca);
        i4 k = -1;
        switch (s) {
        case OPEN:
            QZcsOpen("c1", 0, 0);
            QZwritio(0, nullptr, 1, 32, 0, "select k from t");
            QZcsQuery("c1", 0, 0);
            break;
        case FETCH:
            if (QZcsRetScroll("c1", 0, 0, -1, -1) != 0) {
                QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &k);
                QZcsERetrieve();
            }
            break;
        case CLOSE: QZcsClose("c1", 0, 0); break;
        default: QZxact(3); break;
        }
        seen[s] = {ca.sqlcode, ca.sqlerrd[0], ca.sqlerrd[2]};
    }
    alarm(0);
    const i4 own_rows[STATEMENTS] = {0, 1, 555, 777, 778};
    for (int s = OPEN; s < STATEMENTS; ++s) {
        SCOPED_TRACE(kNames[s]);
        const Outcome& o = seen[s];
        if (s < c.hit || (s > c.hit && c.session_kept)) {
            if (s != OPEN) {
                EXPECT_EQ(o.sqlcode, 0) << std::hex << o.local;
            }
            EXPECT_EQ(o.rows, own_rows[s]);
        } else if (s == c.hit) {
            EXPECT_LT(o.sqlcode, 0);
            EXPECT_EQ(static_cast<STATUS>(o.local), c.error) << std::hex << o.local;
        } else {
            EXPECT_LT(o.sqlcode, 0);
            EXPECT_EQ(static_cast<STATUS>(o.local), E_LQ002E_NOT_CONNECTED) << std::hex << o.local;
        }
    }
    QZsqInit(&ca);
    QZsqDisconnect();
    QZglbcb->error_handler = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileServer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.scenario;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
