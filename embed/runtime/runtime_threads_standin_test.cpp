// Several threads on the runtime at once: threads whose first runtime calls
// come together, each with its own SQLCA and its own named connection,
// running the order check's two selects; first calls spread over the
// facilities under the runtime; connect flags that stay with the thread that
// gave them; a connection that other threads try to disconnect by name
// while it is current in its own, and one whose thread has ended; decimal
// conversions that overflow while other threads convert cleanly; threads
// that connect and disconnect at once; a program that stops while other
// threads are inside statements.
//
// The connection tests run only under the CTest fixture "standin". Each test
// expects a process of its own (CTest runs them so): the first test needs
// the runtime untouched when it starts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/mo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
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

// Runs body() in `runs` processes of their own, one after the other, so
// that its threads make the first calls of the process; a crash, a
// sanitizer's report or a problem the body counts fails the run, with what
// the process printed.
void in_fresh_processes(int runs, const std::function<int()>& body) {
    for (int run = 0; run < runs; ++run) {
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
            const int problems = body();
            std::fflush(stdout);
            _exit(problems == 0 ? 0 : 1);
        }
        close(out[1]);
        const std::string got = fe_read_all(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
        EXPECT_EQ(got.find("Sanitizer"), std::string::npos) << got;
    }
}

// Each run is a process of its own, so that its threads make the runtime's
// first calls; a crash shows as that process's end.
TEST(Threads, FirstCallsTogetherEachWithItsOwnConnection) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const std::map<long long, std::string> want = database_totals();
    ASSERT_EQ(want.size(), std::size(kKeys));
    in_fresh_processes(6, [&] { return first_calls_together(want); });
}

// The facilities under the runtime whose first calls come together.
enum Facility { kMessage, kThreadBlocks, kConnect, kFloatText, kHostConversion, kFrames, kEnvironment, kFacilities };

STATUS pass_on(EX_SIGNAL_INFO*) { return EX_RESIGNAL; }

// What facility f answers on the calling thread, as text.
std::string first_call(Facility f, int t) {
    switch (f) {
    case kMessage:
        return ERget(E_LQ00CA_DISCONNECT_BUSY);
    case kThreadBlocks:
        return QZsqlca() != nullptr && QZLQasGetThrAdfcb() != nullptr ? "blocks" : "no block";
    case kConnect: {
        SQLCA ca{};
        const std::string name = "spread" + std::to_string(t);
        if (connect_as(&ca, name.c_str()) != 0) return "connect: " + failure(&ca);
        std::string line;
        check_order(&ca, kKeys[0], &line);
        disconnect(&ca);
        return line;
    }
    case kFloatText: {
        char buf[32];
        i2 len = 0;
        // Below what three decimals show: the underflow switch decides.
        CVfa(14, 3, 'f', '.', buf, &len, 1.25e-7);
        return std::string(buf, static_cast<size_t>(len));
    }
    case kHostConversion: {
        u_i1 pk[CV_PK_BYTES(6)] = {};
        if (CVapk("1234.56", '.', 6, 2, pk) != OK) return "no decimal";
        const DB_VALUE_DESC col{pk, CV_PK_BYTES(6), DB_DEC_TYPE, 6 * 256 + 2, -1};
        f8 got = 0;
        ADH_HOST_VALUE hv{DB_FLT_TYPE, 8, &got, nullptr};
        if (adh_dbcvtev(QZLQasGetThrAdfcb(), &col, &hv) != E_DB_OK) return "conversion failed";
        return std::to_string(got);
    }
    case kFrames: {
        EX_HANDLER_FRAME ex;
        EXsetup(pass_on, &ex);
        EXdelete();
        return "frames";
    }
    case kEnvironment: {
        char* value = nullptr;
        NMgtAt("QZ_SYSTEM", &value);
        return value != nullptr ? value : "(unset)";
    }
    default:
        return "";
    }
}

// Several threads for each facility make the first calls of the process at
// once; each must answer as a second call on one thread does.
int facilities_first_together(const std::map<long long, std::string>& want) {
    constexpr int kSpread = 2 * kFacilities + 2;
    std::vector<std::string> got(kSpread);
    std::latch start(kSpread);
    std::vector<std::thread> threads;
    for (int t = 0; t < kSpread; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            got[t] = first_call(static_cast<Facility>(t % kFacilities), t);
        });
    }
    for (std::thread& th : threads) th.join();
    int problems = 0;
    for (int t = 0; t < kSpread; ++t) {
        const auto f = static_cast<Facility>(t % kFacilities);
        const std::string again = f == kConnect ? want.at(kKeys[0]) : first_call(f, t);
        if (got[t] != again) {
            std::printf("thread %d (facility %d): \"%s\", later \"%s\"\n", t, f, got[t].c_str(), again.c_str());
            ++problems;
        }
    }
    if (QZglbcb->session_count != 0) {
        std::printf("%d sessions left\n", QZglbcb->session_count);
        ++problems;
    }
    return problems;
}

TEST(Threads, FirstCallsSpreadOverTheFacilities) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const std::map<long long, std::string> want = database_totals();
    ASSERT_EQ(want.count(kKeys[0]), 1u);
    in_fresh_processes(5, [&] { return facilities_first_together(want); });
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

// A connection that one thread makes, uses and ends again and again, while
// other threads disconnect it by name. It is current in its own thread for
// as long as it exists, so every other thread's disconnect must be refused:
// as busy while it is there, as unknown while it is not. Its owner's work
// goes on untouched.
TEST(Threads, DisconnectByNameOfAnotherThreadsConnectionIsRefused) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const std::map<long long, std::string> want = database_totals();
    ASSERT_EQ(want.count(kKeys[0]), 1u);
    constexpr int kRounds = 30;
    constexpr int kOthers = 2;
    std::atomic<bool> done{false};
    std::atomic<int> attempts{0};
    std::vector<std::string> owner_wrong;
    struct Tally {
        int busy = 0, unknown = 0;
        std::vector<std::string> wrong;
    };
    Tally tallies[kOthers];
    std::vector<std::thread> others;
    for (int t = 0; t < kOthers; ++t) {
        others.emplace_back([&, t] {
            SQLCA ca{};
            while (!done.load()) {
                QZsqInit(&ca);
                QZLQcnConName("a1");
                QZsqDisconnect();
                if (ca.sqlcode == -GE_SEQUENCE && ca.sqlerrd[0] == E_LQ00CA_DISCONNECT_BUSY)
                    ++tallies[t].busy;
                else if (ca.sqlcode == -GE_SEQUENCE && ca.sqlerrd[0] == E_LQ00BF_NO_SUCH_SESSION)
                    ++tallies[t].unknown;
                else
                    tallies[t].wrong.push_back(ca.sqlcode == 0 ? "disconnected it" : failure(&ca));
                ++attempts;
            }
        });
    }
    std::thread owner([&] {
        SQLCA ca{};
        for (int round = 0; round < kRounds; ++round) {
            if (connect_as(&ca, "a1") != 0) {
                owner_wrong.push_back("connect: " + failure(&ca));
                break;
            }
            // Of the attempts that end from now on, at most one per other
            // thread began before the connection was there.
            const int seen = attempts.load();
            while (attempts.load() <= seen + kOthers) std::this_thread::yield();
            std::string line;
            check_order(&ca, kKeys[0], &line);
            if (line != want.at(kKeys[0])) owner_wrong.push_back("order: " + line);
            disconnect(&ca);
            if (ca.sqlcode != 0) owner_wrong.push_back("disconnect: " + failure(&ca));
        }
        done = true;
    });
    owner.join();
    for (std::thread& th : others) th.join();
    EXPECT_EQ(owner_wrong, std::vector<std::string>{});
    int busy = 0;
    for (const Tally& tally : tallies) {
        EXPECT_EQ(tally.wrong, std::vector<std::string>{});
        busy += tally.busy;
    }
    // Every round saw at least one attempt while the connection was there.
    EXPECT_GE(busy, kRounds);
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// A thread that ends lets go of the connection it leaves behind: another
// thread may then disconnect it by name.
TEST(Threads, ConnectionAThreadLeftIsFreeForAnother) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    int code = 1;
    std::thread([&] {
        SQLCA ca{};
        code = connect_as(&ca, "left");
    }).join();
    ASSERT_EQ(code, 0);
    SQLCA ca{};
    QZsqInit(&ca);
    QZLQcnConName("left");
    QZsqDisconnect();
    EXPECT_EQ(ca.sqlcode, 0) << failure(&ca);
    EXPECT_EQ(QZglbcb->session_count, 0);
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

// Threads that connect and disconnect named sessions at once: in every
// round half of them disconnect while the other half connect, so that the
// association one thread ends is taken up at once by another's connect,
// whose work the ending thread must not read as its own.
TEST(Threads, ConnectAndDisconnectTogether) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    constexpr int kRounds = 40;
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::barrier round_start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            SQLCA ca{};
            const std::string name = "churn" + std::to_string(t);
            bool connected = false;
            for (int round = 0; round <= kRounds; ++round) {
                round_start.arrive_and_wait();
                if (connected) {
                    disconnect(&ca);
                    if (ca.sqlcode != 0) wrong[t].push_back("disconnect: " + failure(&ca));
                    connected = false;
                } else if (round < kRounds && (round > 0 || t % 2 == 0)) {
                    connected = connect_as(&ca, name.c_str()) == 0;
                    if (!connected) wrong[t].push_back("connect: " + failure(&ca));
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << "thread " << t;
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// ---- stopping while other threads are inside statements ----

long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The blocks of the threads that are inside statements when the program
// stops; set before the stop.
const std::vector<LQ_THREAD_BLOCK*>* busy_blocks = nullptr;

// An exit handler of the program's own, registered after the runtime's, so
// it runs after the stop ended the sessions and before the process ends:
// the sessions still listed, how many of them busy threads hold, and the
// associations still open.
void report_left() {
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    int listed = 0, held = 0;
    MUp_semaphore(&g->list_sem);
    for (const LQ_SESSION_BLOCK* s = g->sessions; s != nullptr; s = s->ses_next) {
        ++listed;
        if (std::find(busy_blocks->begin(), busy_blocks->end(), s->ses_holder) != busy_blocks->end()) ++held;
    }
    MUv_semaphore(&g->list_sem);
    char value[32] = {};
    i4 len = sizeof value - 1, perms = 0;
    const long long associations =
        MOget(-1, "exp.gcf.gca.assoc_count", "0", &len, value, &perms) == OK ? std::atoll(value) : -1;
    std::printf("left %d sessions, %d held by busy threads; %lld associations\n", listed, held, associations);
    std::fflush(stdout);
}

// The child's program: a connection of its own, one that a thread made and
// left behind when it ended, and `busy` threads each checking orders on a
// connection of its own for as long as the process lives. Once every busy
// thread has finished a check, it stops as "whenever sqlerror stop" does.
[[noreturn]] void stop_while_busy(int busy) {
    SQLCA ca{};
    if (connect_as(&ca, "stopping") != 0) {
        std::printf("stopping: connect %s\n", failure(&ca).c_str());
        std::fflush(stdout);
        _exit(3);
    }
    std::thread([] {
        SQLCA own{};
        if (connect_as(&own, "leftover") != 0) std::printf("leftover: connect %s\n", failure(&own).c_str());
    }).join();
    std::vector<LQ_THREAD_BLOCK*> blocks(static_cast<size_t>(busy));
    std::atomic<int> checked{0};
    for (int t = 0; t < busy; ++t) {
        std::thread([&blocks, &checked, t] {
            blocks[t] = QZLQthThread();
            SQLCA own{};
            const std::string name = "busy" + std::to_string(t);
            if (connect_as(&own, name.c_str()) != 0) {
                std::printf("%s: connect %s\n", name.c_str(), failure(&own).c_str());
                std::fflush(stdout);
                return;
            }
            for (size_t i = 0;; ++i) {
                std::string line;
                check_order(&own, kKeys[i % std::size(kKeys)], &line);
                if (i == 0) ++checked;
            }
        }).detach();
    }
    const long long give_up = monotonic_ms() + 30000;
    while (checked.load() < busy && monotonic_ms() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    busy_blocks = &blocks;
    PCatexit(report_left);
    std::printf("stop now\n");
    std::fflush(stdout);
    QZsqStop(&ca);
}

struct StopRun {
    bool ended = false;  // within the deadline; killed otherwise
    int status = 0;      // waitpid's
    std::string out;
};

StopRun run_stopping_child(int busy) {
    StopRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        stop_while_busy(busy);
    }
    close(out[1]);
    // Read while the child runs: a sanitizer's reports may fill the pipe.
    std::thread reader([&] { run.out = fe_read_all(out[0]); });
    const long long deadline = monotonic_ms() + 60000;
    while (!run.ended && monotonic_ms() < deadline) {
        if (waitpid(pid, &run.status, WNOHANG) == pid) run.ended = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!run.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
    }
    reader.join();
    return run;
}

// A program stops while other threads are inside statements: it ends with
// status 1 (the busy threads never finish, so a stop that waited for them
// would never end), having ended its own session and the one a finished
// thread left, but neither taken, broken off nor freed a session a busy
// thread holds (the end of the process closes those). With no other thread
// the stop ends every session and the communication facility, as always.
TEST(Threads, StopWhileOtherThreadsRunStatements) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    struct Case {
        int busy, runs;
        const char* left;
    };
    const Case cases[] = {
        {6, 2, "left 6 sessions, 6 held by busy threads; 6 associations\n"},
        {0, 1, "left 0 sessions, 0 held by busy threads; 0 associations\n"},
    };
    for (const Case& c : cases) {
        for (int r = 0; r < c.runs; ++r) {
            SCOPED_TRACE(std::to_string(c.busy) + " busy threads, run " + std::to_string(r));
            const StopRun run = run_stopping_child(c.busy);
            ASSERT_TRUE(run.ended) << "did not end within a minute\n" << run.out;
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1)
                << "status " << run.status << "\n" << run.out;
            ASSERT_NE(run.out.find("stop now\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("SQL STOP.\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find(c.left), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
        }
    }
}

}  // namespace
