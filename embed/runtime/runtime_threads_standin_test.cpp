// Several threads on the runtime at once: threads whose first runtime calls
// come together, each with its own SQLCA and its own named connection,
// running the order check's two selects; connect flags that stay with the
// thread that gave them; decimal conversions that overflow while other
// threads convert cleanly.
//
// The connection tests run only under the CTest fixture "standin". Each test
// expects a process of its own (CTest runs them so): the first test needs
// the runtime untouched when it starts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/cv.h"
#include "common/hdr/adf.h"
#include "common/hdr/aderr.h"
#include "embed/frontend/fe_child.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

constexpr int kThreads = 8;
// Existing keys: of every 32 only the first 8.
constexpr long long kKeys[] = {1, 2, 3, 7, 33, 36, 65, 104};

// The runtime was called in this process before the test began.
bool runtime_touched = false;

// "<order total> <item total>" per key, as the database computes them.
std::map<long long, std::string> database_totals() {
    std::string keys;
    for (long long k : kKeys) {
        if (!keys.empty()) keys += ',';
        keys += std::to_string(k);
    }
    const std::string cmd =
        "/usr/bin/python3 -c 'import psycopg,sys\n"
        "c=psycopg.connect(host=sys.argv[1],port=5432,user=\"postgres\",dbname=\"tpch\")\n"
        "for k,o,i in c.execute(\"select o_orderkey,o_totalprice,(select sum(trunc((trunc((l_extendedprice*"
        "(1.0-l_discount)),2)*(1.0+l_tax)),2)) from lineitem where l_orderkey=o_orderkey) from orders"
        " where o_orderkey in (" + keys + ")\"):\n"
        "  print(\"%d %.2f %.2f\" % (k, o, i))' '" + g_env["QZ_STANDIN_PGHOST"] + "'";
    std::map<long long, std::string> out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p)) {
            long long key = 0;
            int used = 0;
            if (std::sscanf(line, "%lld %n", &key, &used) == 1) {
                std::string rest = line + used;
                while (!rest.empty() && rest.back() == '\n') rest.pop_back();
                out[key] = rest;
            }
        }
        pclose(p);
    }
    return out;
}

// The failing statement's sqlcode and the start of its text.
std::string failure(const SQLCA* ca) {
    return "sqlcode " + std::to_string(ca->sqlcode) + ": " +
           std::string(ca->sqlerrmc, static_cast<size_t>(std::clamp<int>(ca->sqlerrml, 0, 70)));
}

// The order check's two selects on the current session, into `line` as
// "<order total> <item total>", or the failure.
void check_order(SQLCA* ca, long long key, std::string* line) {
    double totals[2] = {0, 0};
    const char* texts[2] = {
        "select O_TOTALPRICE from ORDERS where O_ORDERKEY=",
        "select sum(TRUNC((TRUNC((l_extendedprice*(1.0 -l_discount)), 2)*(1.0 +l_tax)), 2))"
        "from LINEITEM where L_ORDERKEY=",
    };
    for (int q = 0; q < 2; ++q) {
        QZsqInit(ca);
        QZsqMods(1);
        QZwritio(0, nullptr, 1, 32, 0, texts[q]);
        QZputdomio(nullptr, 1, 30, 8, &key);
        QZretinit(nullptr, 0);
        if (QZnextget() != 0) QZgetdomio(nullptr, 1, 31, 8, &totals[q]);
        QZsqFlush(nullptr, 0);
        if (ca->sqlcode < 0) {
            *line = failure(ca);
            return;
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f", totals[0], totals[1]);
    *line = text;
}

// Connects the calling thread to "tpch" as connection `name` with one
// optional flag; the sqlcode.
int connect_as(SQLCA* ca, const char* name, const char* flag = nullptr) {
    QZsqInit(ca);
    QZLQcnConName(name);
    QZsqConnect(0, "tpch", flag, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr);
    return ca->sqlcode;
}

void disconnect(SQLCA* ca) {
    QZsqInit(ca);
    QZsqDisconnect();
}

struct Worker {
    SQLCA* thread_sqlca = nullptr;
    std::string connect_failure;
    std::vector<std::string> wrong;  // "<key>: <what came>"
};

// The runtime's first calls of the process, from kThreads threads at once:
// each connects under a name of its own, checks every order, disconnects.
// Prints what went wrong; the number of problems.
int first_calls_together(const std::map<long long, std::string>& want) {
    std::vector<Worker> workers(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Worker& w = workers[t];
            SQLCA ca{};
            char name[16];
            std::snprintf(name, sizeof name, "audit%d", t);
            start.arrive_and_wait();
            w.thread_sqlca = QZsqlca();
            if (connect_as(&ca, name) != 0) {
                w.connect_failure = failure(&ca);
                return;
            }
            for (long long key : kKeys) {
                std::string got;
                check_order(&ca, key, &got);
                if (got != want.at(key)) w.wrong.push_back(std::to_string(key) + ": " + got);
            }
            disconnect(&ca);
        });
    }
    for (std::thread& th : threads) th.join();

    int problems = 0;
    auto problem = [&](int t, const std::string& what) {
        std::printf("thread %d: %s\n", t, what.c_str());
        ++problems;
    };
    int on_program_sqlca = 0;
    for (int t = 0; t < kThreads; ++t) {
        const Worker& w = workers[t];
        if (!w.connect_failure.empty()) problem(t, "connect: " + w.connect_failure);
        for (const std::string& wrong : w.wrong) problem(t, "order " + wrong);
        if (w.thread_sqlca == &sqlca) ++on_program_sqlca;
        for (int u = t + 1; u < kThreads; ++u)
            if (w.thread_sqlca == workers[u].thread_sqlca) problem(t, "shares its SQLCA with " + std::to_string(u));
    }
    // Only the thread that ran the start-up uses the program's SQLCA.
    if (on_program_sqlca != 1) problem(-1, std::to_string(on_program_sqlca) + " threads on the program's SQLCA");
    if (QZglbcb->session_count != 0) problem(-1, std::to_string(QZglbcb->session_count) + " sessions left");
    return problems;
}

// Each run is a process of its own, so that its threads make the runtime's
// first calls; a crash shows as that process's end.
TEST(Threads, FirstCallsTogetherEachWithItsOwnConnection) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const std::map<long long, std::string> want = database_totals();
    ASSERT_EQ(want.size(), std::size(kKeys));
    constexpr int kRuns = 6;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        std::fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            const int problems = first_calls_together(want);
            std::fflush(stdout);
            _exit(problems == 0 ? 0 : 1);
        }
        close(out[1]);
        const std::string got = fe_read_all(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
    }
}

// Display widths given at one thread's connect reach neither the start-up
// thread's statements outside a connection nor another thread's.
TEST(Threads, ConnectFlagsStayWithTheirThread) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    ADF_SESSION_BLOCK* own = QZLQthThread()->thr_default.ses_adfcb;
    ASSERT_NE(own, nullptr);
    const i4 start_width = own->scb_c_width;
    ASSERT_NE(start_width, 5);

    i4 flagged = 0, in_session = 0, later = 0;
    int code = 1;
    // The flagged thread stays until the later one has looked: a thread
    // that has ended may pass its id on.
    std::latch connected(1), looked(1);
    std::thread flagging([&] {
        SQLCA ca{};
        code = connect_as(&ca, "wide", "-c5");
        flagged = QZLQthThread()->thr_default.ses_adfcb->scb_c_width;
        in_session = QZLQasGetThrAdfcb()->scb_c_width;
        disconnect(&ca);
        connected.count_down();
        looked.wait();
    });
    std::thread looking([&] {
        connected.wait();
        later = QZLQthThread()->thr_default.ses_adfcb->scb_c_width;
        looked.count_down();
    });
    flagging.join();
    looking.join();
    ASSERT_EQ(code, 0);
    EXPECT_EQ(flagged, 5);
    EXPECT_EQ(in_session, 5);
    EXPECT_EQ(own->scb_c_width, start_width);
    EXPECT_EQ(later, start_width);
}

// One connection name asked for by several threads at once: exactly one
// gets it.
TEST(Threads, OneNameGoesToOneThread) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    int codes[kThreads] = {};
    std::latch start(kThreads);
    std::latch connected(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            SQLCA ca{};
            start.arrive_and_wait();
            codes[t] = connect_as(&ca, "shared");
            // Held until every thread has tried.
            connected.arrive_and_wait();
            if (codes[t] == 0) disconnect(&ca);
        });
    }
    for (std::thread& th : threads) th.join();
    int winners = 0;
    for (int code : codes) {
        if (code == 0) ++winners;
        else EXPECT_EQ(code, -GE_BAD_ARGUMENT);
    }
    EXPECT_EQ(winners, 1);
}

// A decimal total through the host conversion on each thread's own
// datatype block: half the threads overflow a 2-byte integer, the others
// convert cleanly; every call must come back as its own.
TEST(Threads, OverflowFailsWhileOtherThreadsConvert) {
    runtime_touched = true;
    constexpr int kCalls = 20000;
    struct Case {
        const char* text;
        i4 prec, scale;
        i2 host_type;
        u_i2 host_len;
        bool overflows;
        f8 want;
    };
    static constexpr Case cases[] = {
        {"123456.78", 8, 2, DB_INT_TYPE, 2, true, 0},
        {"1234.56", 6, 2, DB_FLT_TYPE, 8, false, 1234.56},
        {"-99999999999", 11, 0, DB_INT_TYPE, 4, true, 0},
        {"-12345.67", 7, 2, DB_INT_TYPE, 4, false, -12345},
    };
    int wrong[kThreads] = {};
    std::string first[kThreads];
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Case& c = cases[t % std::size(cases)];
            u_i1 pk[CV_PK_BYTES(39)] = {};
            if (CVapk(c.text, '.', c.prec, c.scale, pk) != OK) {
                wrong[t] = -1;
                return;
            }
            const DB_VALUE_DESC col{pk, CV_PK_BYTES(c.prec), DB_DEC_TYPE, static_cast<i2>(c.prec * 256 + c.scale),
                                    -1};
            start.arrive_and_wait();
            ADF_SESSION_BLOCK* cb = QZLQasGetThrAdfcb();
            for (int i = 0; i < kCalls; ++i) {
                alignas(8) u_i1 host[8] = {};
                ADH_HOST_VALUE hv{c.host_type, c.host_len, host, nullptr};
                const DB_STATUS st = adh_dbcvtev(cb, &col, &hv);
                f8 got = 0;
                if (c.host_type == DB_FLT_TYPE) std::memcpy(&got, host, 8);
                else if (c.host_len == 2) got = *reinterpret_cast<i2*>(host);
                else got = *reinterpret_cast<i4*>(host);
                const bool ok = c.overflows ? st != E_DB_OK && cb->scb_error.err_id == E_AD1013_EMBEDDED_NUMOVF
                                            : st == E_DB_OK && got == c.want;
                if (!ok && wrong[t]++ == 0)
                    first[t] = "status " + std::to_string(st) + ", error " + std::to_string(cb->scb_error.err_id) +
                               ", value " + std::to_string(got);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(cases[t % std::size(cases)].text);
        EXPECT_EQ(wrong[t], 0) << "first: " << first[t];
    }
}

}  // namespace
