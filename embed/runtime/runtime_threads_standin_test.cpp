// Several threads on the runtime at once: threads whose first runtime calls
// come together, each with its own SQLCA and its own named connection,
// running the order check's two selects; first calls spread over the
// facilities under the runtime; connect flags that stay with the thread that
// gave them; a connection that other threads try to disconnect by name
// while it is current in its own, and one whose thread has ended; decimal
// conversions that overflow while other threads convert cleanly; threads
// that connect and disconnect at once; a program that stops while other
// threads are inside statements or connect. Threads that end, fork or are
// cancelled: disconnects in destructors, fork children's ends (also of a
// busy program, at once or after a connection of their own), a fork
// child's threads and the parent's sessions, forks while other threads
// connect, trace, look up hosts and are cancelled (also with a fork-safe
// lock of the program's own), the SQLCA a disconnect of a session another
// thread used reports into, connections ended while the connect that let
// go of them goes on, cancelled holders, interrupts after a cancel inside a
// statement or a break-off, a connect cancelled under the session list's
// lock, a later thread with an ended thread's id. Error texts looked up in a
// program and its children at once; statements beside a fork and a trace
// write that waits on its output or a name server that does not answer.
//
// The connection tests run only under the CTest fixture "standin". Each test
// expects a process of its own (CTest runs them so): the first test needs
// the runtime untouched when it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/tr.h"
#include "common/hdr/adf.h"
#include "common/hdr/aderr.h"
#include "embed/client/cgcint.h"
#include "embed/frontend/fe_child.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/cancelled_thread.h"
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/fork_pool.h"
#include "tools/testsupport/fork_steps.h"
#include "tools/testsupport/placed_stacks.h"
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
    const std::string printed = on_postgres(
        "for k,o,i in c.execute(\"select o_orderkey,o_totalprice,(select sum(trunc((trunc((l_extendedprice*"
        "(1.0-l_discount)),2)*(1.0+l_tax)),2)) from lineitem where l_orderkey=o_orderkey) from orders"
        " where o_orderkey in (" + keys + ")\"):\n"
        "  print(\"%d %.2f %.2f\" % (k, o, i))");
    std::map<long long, std::string> out;
    size_t at = 0;
    while (at < printed.size()) {
        size_t end = printed.find('\n', at);
        if (end == std::string::npos) end = printed.size();
        const std::string line = printed.substr(at, end - at);
        at = end + 1;
        long long key = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%lld %n", &key, &used) == 1) out[key] = line.substr(static_cast<size_t>(used));
    }
    return out;
}

// Of the database server's sessions `names` (see session_name), those still
// there after up to ten seconds (a session ends a moment after the client's
// disconnect).
std::vector<std::string> sessions_left(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += "\"" + n + "\",";
    const std::string printed = on_postgres(
        "left={" + list + "}\n"
        "for i in range(200):\n"
        "  left={n for n in left if c.execute(\"select count(*) from pg_stat_activity where application_name=%s\","
        "(n,)).fetchone()[0]}\n"
        "  if not left: break\n"
        "  time.sleep(0.05)\n"
        "print(\" \".join(sorted(left)))");
    std::vector<std::string> left;
    std::istringstream words(printed);
    for (std::string w; words >> w;) left.push_back(w);
    return left;
}

// Whether the database server's backend `pid` is running a statement that
// sleeps, within ten seconds: the client sent it and waits for its answer.
bool backend_sleeping(long long pid) {
    const std::string printed = on_postgres(
        "for i in range(200):\n"
        "  if c.execute(\"select count(*) from pg_stat_activity where pid=%s and state=%s and query like %s\","
        "(" + std::to_string(pid) + ",\"active\",\"%pg_sleep%\")).fetchone()[0]: print(\"sleeping\"); break\n"
        "  time.sleep(0.05)");
    return printed == "sleeping\n";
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

// A singleton select of one integer on the current session; -1 after an
// error.
long long select_number(SQLCA* ca, const char* text) {
    long long n = -1;
    QZsqInit(ca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, 32, 0, text);
    QZretinit(nullptr, 0);
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, 30, 8, &n);
    QZsqFlush(nullptr, 0);
    return ca->sqlcode < 0 ? -1 : n;
}

// The id of the database server's backend that serves the current session.
long long backend_pid(SQLCA* ca) { return select_number(ca, "select pg_backend_pid()"); }

// The current session's name on the database server, which no other session
// there has, before or after (its backend may serve other sessions); empty
// after an error.
std::string session_name(SQLCA* ca) {
    char name[128] = {};
    QZsqInit(ca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, 32, 0, "select current_setting('application_name')");
    QZretinit(nullptr, 0);
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, 32, sizeof name, name);
    QZsqFlush(nullptr, 0);
    return ca->sqlcode < 0 ? std::string() : std::string(name);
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

struct ChildRun {
    bool ended = false;  // within the deadline; killed otherwise
    int status = 0;      // waitpid's
    std::string out;
};

// Runs body() in a child process, its standard output and error into
// `out`; a body that returns ends the child with status 0. The child is
// killed when it has not ended within `seconds`.
ChildRun run_child(const std::function<void()>& body, int seconds) {
    ChildRun run;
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
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(out[1]);
    // Read while the child runs: a sanitizer's reports may fill the pipe.
    std::thread reader([&] { run.out = fe_read_all(out[0]); });
    const long long deadline = monotonic_ms() + seconds * 1000LL;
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

bool exited_with(const ChildRun& run, int status) {
    return run.ended && WIFEXITED(run.status) && WEXITSTATUS(run.status) == status;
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
            const ChildRun run = run_child([&] { stop_while_busy(c.busy); }, 60);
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

// ---- threads that end, fork or are cancelled ----

// A connection object of the program's own: it connects under `name` and
// disconnects in its destructor, which records what the disconnect left.
struct OwnConnection {
    struct Outcome {
        int sqlcode = 1;
        bool listed = true;   // a session of that name was still listed after
        std::string session;  // its name on the server
    };
    std::string name;
    Outcome* out = nullptr;
    SQLCA ca{};
    bool open(const std::string& as, Outcome* into) {
        name = as;
        out = into;
        if (connect_as(&ca, name.c_str()) != 0) return false;
        out->session = session_name(&ca);
        return !out->session.empty();
    }
    ~OwnConnection() {
        if (out == nullptr) return;
        disconnect(&ca);
        out->sqlcode = ca.sqlcode;
        out->listed = QZLQscConnNameHandle(name.c_str()) != nullptr;
    }
};

std::string outcome_text(const OwnConnection::Outcome& o) {
    const bool none = o.session.empty();
    const bool left = !none && !sessions_left({o.session}).empty();
    return "sqlcode " + std::to_string(o.sqlcode) + (o.listed ? ", still listed" : ", gone") +
           (none ? ", none on the server" : left ? ", left on the server" : ", ended on the server");
}
const std::string kEnded = "sqlcode 0, gone, ended on the server";

thread_local OwnConnection thread_connection;
OwnConnection& static_connection() {
    static OwnConnection connection;
    return connection;
}
pthread_key_t program_key;
// A key of the program's whose destructor waits a round, as the runtime's
// own does, before it lets go of its object.
pthread_key_t waiting_key;
thread_local bool waited_a_round = false;
void wait_a_round(void* object) {
    if (!waited_a_round) {
        waited_a_round = true;
        pthread_setspecific(waiting_key, object);
        return;
    }
    delete static_cast<OwnConnection*>(object);
}

// A program's connection object that disconnects in its destructor ends
// its session, whenever C++ or the thread library runs that destructor: a
// thread_local object made before the thread's first runtime call (its
// destructor runs before any made after it), the destructor of a key the
// program made after the runtime started (also one that waits a round
// first), and, as the process ends through exit, the main thread's
// thread_local object and a static one. The session is gone from the list
// and ends on the server while the program still runs.
TEST(Threads, DisconnectInADestructorEndsTheSession) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    // At the end of the process: the child prints what its destructor saw.
    struct AtExit {
        const char* what;
        OwnConnection& (*object)();
    };
    const AtExit at_exit[] = {
        {"main thread's thread_local", [] () -> OwnConnection& { return thread_connection; }},
        {"static", static_connection},
    };
    for (const AtExit& c : at_exit) {
        SCOPED_TRACE(c.what);
        const ChildRun run = run_child([&] {
            static OwnConnection::Outcome outcome;
            // Made before the object, so destroyed after it.
            static struct Report {
                ~Report() {
                    std::printf("%s\n", outcome_text(outcome).c_str());
                    std::fflush(stdout);
                }
            } report;
            OwnConnection& object = c.object();  // made before the first runtime call
            if (!object.open("atexit", &outcome)) std::printf("connect failed\n");
            std::exit(0);
        }, 60);
        EXPECT_TRUE(exited_with(run, 0)) << run.out;
        EXPECT_EQ(run.out, kEnded + "\n");
    }

    runtime_touched = true;
    // In a thread of this process, which ends; the runtime started before
    // the program's key is made.
    QZLQthThread();
    ASSERT_EQ(pthread_key_create(&program_key, [](void* object) { delete static_cast<OwnConnection*>(object); }), 0);
    ASSERT_EQ(pthread_key_create(&waiting_key, wait_a_round), 0);
    struct InThread {
        const char* what;
        bool (*open)(OwnConnection::Outcome*);
    };
    const InThread in_thread[] = {
        {"thread_local", [](OwnConnection::Outcome* o) { return thread_connection.open("tlocal", o); }},
        {"key", [](OwnConnection::Outcome* o) {
             auto* object = new OwnConnection;
             pthread_setspecific(program_key, object);
             return object->open("keyed", o);
         }},
        {"key waiting a round", [](OwnConnection::Outcome* o) {
             auto* object = new OwnConnection;
             pthread_setspecific(waiting_key, object);
             return object->open("waiting", o);
         }},
    };
    for (const InThread& c : in_thread) {
        SCOPED_TRACE(c.what);
        OwnConnection::Outcome outcome;
        bool opened = false;
        std::thread([&] { opened = c.open(&outcome); }).join();
        ASSERT_TRUE(opened);
        EXPECT_EQ(outcome_text(outcome), kEnded);
    }
    EXPECT_EQ(QZglbcb->session_count, 0);
    pthread_key_delete(program_key);
    pthread_key_delete(waiting_key);
}

// Children forked by a program whose other threads switch between their
// sessions (taking the session list's lock again and again) end with the
// status they ask for, through exit or through the runtime's end of
// process: neither waits for a lock that a thread it does not have held at
// the fork. Every session stays the switching threads'.
TEST(Threads, ForkChildrenEndWithTheStatusTheyAsk) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    constexpr int kSwitchers = 4;
    constexpr int kChildren = 24;
    SQLCA own{};
    QZsqInit(&own);  // the forking thread has called the runtime too
    std::atomic<bool> done{false};
    std::latch ready(kSwitchers);
    std::vector<std::vector<std::string>> wrong(kSwitchers);
    std::vector<std::thread> switchers;
    for (int t = 0; t < kSwitchers; ++t) {
        switchers.emplace_back([&, t] {
            SQLCA ca{};
            const std::string names[2] = {"sw" + std::to_string(t) + "a", "sw" + std::to_string(t) + "b"};
            bool up = true;
            for (const std::string& n : names) up = up && connect_as(&ca, n.c_str()) == 0;
            LQ_THREAD_BLOCK* thr = QZLQthThread();
            // Both held from here on: a child's end of process leaves them.
            if (!up || QZLQstSessionTake(thr, names[0].c_str(), 0, true) != LQ_TAKEN) {
                wrong[t].push_back("set-up: " + failure(&ca));
                ready.count_down();
                return;
            }
            ready.count_down();
            for (int i = 0; !done.load(std::memory_order_relaxed); ++i)
                if (QZLQstSessionTake(thr, names[i % 2].c_str(), 0, true) != LQ_TAKEN) wrong[t].push_back("switch");
            for (const std::string& n : names) {
                if (QZLQstSessionTake(thr, n.c_str(), 0, true) != LQ_TAKEN) wrong[t].push_back("take " + n);
                disconnect(&ca);
                if (ca.sqlcode != 0) wrong[t].push_back("disconnect: " + failure(&ca));
            }
        });
    }
    ready.wait();
    for (int c = 0; c < kChildren; ++c) {
        // Half through exit, half through the runtime's end of process.
        const bool through_runtime = c % 2 == 1;
        SCOPED_TRACE(through_runtime ? "PCexit" : "exit");
        const ChildRun run = run_child([through_runtime] {
            alarm(20);
            if (through_runtime) PCexit(6);
            std::exit(5);
        }, 30);
        EXPECT_TRUE(exited_with(run, through_runtime ? 6 : 5)) << "status " << run.status << "\n" << run.out;
        EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
    }
    done = true;
    for (std::thread& th : switchers) th.join();
    for (int t = 0; t < kSwitchers; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << "thread " << t;
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// How the children of a busy program end: at once, through exit or the
// runtime's end of process, or after a connection and a select of their
// own (their first runtime calls; the forking thread never made one).
enum class ChildEnd { kAtOnce, kAfterAFirstCall };

// The program: kBusy threads, each on a connection of its own, run selects,
// end the connection and make it again, and turn the query and GCA traces
// on and off; one thread takes the allocator's list lock, one reads a
// managed object (under the registry's lock), one starts threads whose
// first runtime call their first is. Meanwhile the main thread forks `children` children,
// which end as `how` says, half through exit and half through PCexit, each
// with a status of its own. Prints what went wrong with the children and
// the busy threads; "done" at the end.
void fork_while_busy(ChildEnd how, int children) {
    constexpr int kBusy = 4;
    char dir[] = "/tmp/qz_busyXXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return;  // the traces' files
    std::printf("trace directory %s\n", dir);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::string> wrong(kBusy);
    std::vector<std::thread> threads;
    for (int t = 0; t < kBusy; ++t) {
        threads.emplace_back([&, t] {
            SQLCA ca{};
            const std::string name = "busy" + std::to_string(t);
            for (int round = 0; !stop.load(); ++round) {
                if (connect_as(&ca, name.c_str()) != 0) {
                    wrong[t] = "connect: " + failure(&ca);
                    return;
                }
                const i4 trace = round % 2 == 0 ? LQ_TRC_ON : LQ_TRC_OFF;
                QZdbg_toggle(QZLQthThread()->thr_cursession, trace);
                QZLQgstGcaSetTrace(QZLQthThread()->thr_cursession, trace);
                for (int k = 0; k < 4; ++k)
                    if (select_number(&ca, "select 7") != 7) wrong[t] = "select: " + failure(&ca);
                disconnect(&ca);
                if (ca.sqlcode != 0) wrong[t] = "disconnect: " + failure(&ca);
                ++rounds;
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) forkchildren::touch_allocator_lists(0);
    });
    threads.emplace_back([&] {
        char value[32];
        while (!stop.load()) {
            i4 len = sizeof value, perms = 0;
            MOget(-1, "exp.glf.mo.num.get", "0", &len, value, &perms);
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) std::thread([] { QZLQthThread(); }).join();
    });
    const long long give_up = monotonic_ms() + 60000;
    while (rounds.load() < 2 * kBusy && monotonic_ms() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto status = [](int i) { return 10 + i % 20; };
    const auto forked = forkchildren::fork_children(
        children,
        [&](int i) {
            if (how == ChildEnd::kAfterAFirstCall) {
                SQLCA ca{};
                const std::string name = "child" + std::to_string(i);
                if (connect_as(&ca, name.c_str()) != 0 || select_number(&ca, "select 8") != 8) {
                    std::printf("%s\n", failure(&ca).c_str());
                    std::fflush(stdout);
                    _exit(2);
                }
            }
            if (i % 2 == 0) PCexit(status(i));
            std::exit(status(i));
        },
        60, 120);
    std::printf("%s", forkchildren::wrong_ends(forked, status).c_str());
    stop = true;
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kBusy; ++t)
        if (!wrong[t].empty()) std::printf("busy%d: %s\n", t, wrong[t].c_str());
    std::filesystem::remove_all(dir);
    std::printf("done\n");
    std::fflush(stdout);
}

// The directory a child program named on its first line ("<what> <path>"),
// and the rest of what it printed.
std::pair<std::string, std::string> named_directory(const std::string& out) {
    const size_t space = out.find(' ', out.find("directory"));
    const size_t end = out.find('\n');
    if (space == std::string::npos || end == std::string::npos || space > end) return {"", out};
    return {out.substr(space + 1, end - space - 1), out.substr(end + 1)};
}

// Children forked by a program whose other threads run statements, connect
// and disconnect, turn traces on and off, allocate, read managed objects
// and make first runtime calls, end with the status they ask for within
// their deadline, through exit or the runtime's end of process, at once or
// after a connection of their own: none waits for a lock that a thread it
// does not have held at the fork (the session list, the communication
// facility's, the managed objects', the allocator's, the thread slot's).
// The program leaves no trace directory behind.
TEST(Threads, ChildrenOfABusyProgramEndWithTheirStatus) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    struct Case {
        ChildEnd how;
        const char* what;
        int children;
    };
    const Case cases[] = {
        {ChildEnd::kAtOnce, "ending at once", 40},
        {ChildEnd::kAfterAFirstCall, "ending after a connection", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = run_child([&] { fork_while_busy(c.how, c.children); }, 240);
        ASSERT_TRUE(run.ended) << run.out;
        EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
        const auto [dir, rest] = named_directory(run.out);
        EXPECT_EQ(rest, "done\n");
        ASSERT_FALSE(dir.empty()) << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir)) << "left behind: " << dir;
    }
}

// ---- a fork child's threads ----

// The child of a program whose threads hold sessions, one of them left free
// by a thread that ended. Threads the child makes, one of which gets the
// id of a thread of the parent's (the child reuses the stacks of the
// threads it does not have), find no session of the parent's: none is
// current in them, a disconnect ends none, a take of one by name is
// refused as busy, and the child's end of process ends none. The parent's
// sessions go on: each of its threads selects on its own afterwards, and
// the free one is taken and selects too.
TEST(Threads, AForkChildsThreadsNeverReachTheParentsSessions) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker does not follow threads that a threaded program's fork child makes";
#endif
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const ChildRun run = run_child(
        [] {
            constexpr int kHolders = 3;
            std::vector<pthread_t> ids(kHolders);
            std::latch connected(kHolders + 1);
            std::atomic<bool> go_on{false};
            std::atomic<int> selected{0};
            std::vector<std::thread> holders;
            for (int t = 0; t < kHolders; ++t) {
                holders.emplace_back([&, t] {
                    ids[t] = pthread_self();
                    SQLCA ca{};
                    const std::string name = "held" + std::to_string(t);
                    if (connect_as(&ca, name.c_str()) != 0) std::printf("%s: %s\n", name.c_str(), failure(&ca).c_str());
                    connected.count_down();
                    while (!go_on.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (select_number(&ca, "select 3") == 3) ++selected;
                    else std::printf("%s afterwards: %s\n", name.c_str(), failure(&ca).c_str());
                    disconnect(&ca);
                });
            }
            std::thread([&] {
                SQLCA ca{};
                if (connect_as(&ca, "left") != 0) std::printf("left: %s\n", failure(&ca).c_str());
                connected.count_down();
            }).join();
            connected.wait();
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                forkchildren::in_child = true;  // no leak check of the threads it does not have
                alarm(30);
                const char* names[] = {"left", "held0", "held1", "held2"};
                int matched = 0;
                for (int attempt = 0; attempt < 100 && matched == 0; ++attempt) {
                    std::thread([&] {
                        for (pthread_t id : ids)
                            if (pthread_equal(id, pthread_self())) ++matched;
                        LQ_THREAD_BLOCK* thr = QZLQthThread();
                        if (thr->thr_cursession != &thr->thr_default) std::printf("a session of the parent's is current\n");
                        SQLCA ca{};
                        QZsqInit(&ca);
                        QZsqDisconnect();
                        for (const char* name : names)
                            if (QZLQstSessionTake(thr, name, 0, false) != LQ_TAKE_BUSY) std::printf("took %s\n", name);
                    }).join();
                }
                std::printf("a thread with a parent's id: %d\n", matched);
                std::fflush(stdout);
                PCexit(4);
            }
            int cs = 0;
            waitpid(child, &cs, 0);
            std::printf("child ended with %d\n", WIFEXITED(cs) ? WEXITSTATUS(cs) : -1);
            go_on = true;
            for (std::thread& th : holders) th.join();
            SQLCA ca{};
            QZsqInit(&ca);
            if (QZLQstSessionTake(QZLQthThread(), "left", 0, false) == LQ_TAKEN && select_number(&ca, "select 4") == 4)
                std::printf("left selects\n");
            disconnect(&ca);
            std::printf("held sessions that select: %d\n", selected.load());
            std::fflush(stdout);
        },
        60);
    ASSERT_TRUE(run.ended) << run.out;
    if (run.out.find("a thread with a parent's id: 0\n") != std::string::npos)
        GTEST_SKIP() << "no thread of the child got the id of a thread of the parent's";
    EXPECT_EQ(run.out, "a thread with a parent's id: 1\nchild ended with 4\nleft selects\nheld sessions that select: 3\n");
}

// ---- forks while other threads connect, trace, look up hosts and are cancelled ----

// What the threads of the program below do. Those that look up hosts or
// write trace lines are cancelled at random points, and others take their
// place; not those that connect: neither sanitizer follows a thread
// cancelled inside its own wrapper of a blocking call (the address
// sanitizer trips over marks it left on the stack, the thread sanitizer
// stops seeing the thread's locks), and a statement's network wait is one.
// The tests above cancel threads inside statements one at a time.
enum Work { kConnects, kLooksUp, kTraces, kWorks };
const char* const kWorkNames[kWorks] = {"connect", "lookup", "trace"};
constexpr Work kFirstCancelled = kLooksUp;

// One thread of the program. `sent` is set just before the thread is
// cancelled: a call that finds it set after it returned, and not before,
// had the cancel arrive inside it (the counts below).
struct Cancellable {
    Work work = kConnects;
    int slot = 0;
    pthread_t thread{};
    std::atomic<bool> sent{false};
    std::atomic<int> rounds{0};
};
// Whose lock, made fork-safe, the program holds around its connects and
// disconnects: none, one of its own (registered before its first runtime
// call), or a shared library's (registered in the library's constructor).
enum class Pool { kNone, kProgram, kLibrary };
struct Busy {
    Pool pool = Pool::kNone;
    std::atomic<bool> stop{false};
    std::atomic<int> inside[kWorks] = {};  // cancels that arrived inside a call
    std::atomic<int> generation{0};        // names of connections
    std::atomic<int> failed{0};
    std::string failure;                   // the first failure, for the report
    std::mutex failure_lock;
};
Busy* busy = nullptr;
thread_local Cancellable* this_worker = nullptr;

// A call of the library that its thread's cancel may come inside of.
template <class Call>
auto counted(Call call) {
    const bool before = this_worker->sent.load();
    auto result = call();
    if (!before && this_worker->sent.load()) ++busy->inside[this_worker->work];
    return result;
}

void busy_failure(const std::string& what) {
    std::lock_guard<std::mutex> hold(busy->failure_lock);
    if (busy->failed++ == 0) busy->failure = what;
}

// A resolver slow to answer, as a name server over the network is: each
// lookup waits at a cancellation point for a while of its own (up to 20 ms)
// before the C library answers.
thread_local std::mt19937 resolver_random{std::random_device{}()};
int slow_resolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    poll(nullptr, 0, static_cast<int>(resolver_random() % 21));
    return getaddrinfo(node, service, hints, result);
}

// The program's connection pool: a lock of its own, made fork-safe with
// pthread_atfork before the program's first runtime call, held around its
// connects and disconnects.
pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> pool_found_held{0};
void pool_prepare() {
    if (pthread_mutex_trylock(&pool_lock) == 0) return;
    ++pool_found_held;
    pthread_mutex_lock(&pool_lock);
}
void pool_release() { pthread_mutex_unlock(&pool_lock); }

// In the pool's lock when the program has one.
template <class Call>
void pooled(Call call) {
    if (busy->pool == Pool::kProgram) pthread_mutex_lock(&pool_lock);
    if (busy->pool == Pool::kLibrary) fork_pool_lock();
    call();
    if (busy->pool == Pool::kLibrary) fork_pool_unlock();
    if (busy->pool == Pool::kProgram) pthread_mutex_unlock(&pool_lock);
}

void* busy_thread(void* arg) {
    cancelled_thread::arm();
    this_worker = static_cast<Cancellable*>(arg);
    Cancellable& w = *this_worker;
    SQLCA ca{};
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    for (int i = 0; !busy->stop.load(); ++i) {
        pthread_testcancel();
        switch (w.work) {
        case kConnects: {
            const std::string name = "w" + std::to_string(w.slot) + "_" + std::to_string(++busy->generation);
            int code = 0;
            pooled([&] { code = connect_as(&ca, name.c_str()); });
            if (code != 0) {
                busy_failure("connect: " + failure(&ca));
                return nullptr;
            }
            QZLQgstGcaSetTrace(QZLQthThread()->thr_cursession, LQ_TRC_ON);
            for (int k = 0; k < 8; ++k)  // a few statements a connection: the server's slots are shared
                if (select_number(&ca, "select 7") != 7) busy_failure("select: " + failure(&ca));
            pooled([&] { disconnect(&ca); });
            break;
        }
        case kLooksUp: {
            addrinfo* list = nullptr;
            if (counted([&] { return qzCLgetaddrinfo("localhost", "1", &hints, &list); }) == 0) freeaddrinfo(list);
            break;
        }
        case kTraces:
            counted([&] { return TRdisplay("trace line %d of %d\n", i, w.slot); });
            break;
        case kWorks:
            break;
        }
        ++w.rounds;
    }
    return nullptr;
}

// The program: two threads of each kind. They connect (through a slow
// resolver), run selects with the GCA trace on and disconnect (inside the
// program's own lock, when it has one); look up hosts; write trace lines.
// Another thread cancels a thread that looks up or traces at random
// points, `cancels` times, and starts another in its place. Meanwhile the
// main thread forks children in a loop, which end at once with a status
// of their own (through _exit, exit or the runtime's end of process), until
// the cancels are done and forks found a lookup under way, the trace lock
// (and the program's lock) held, or a bound of forks is reached. Prints
// what went wrong and the counts; "done" at the end.
void fork_while_cancelled(Pool pool, int cancels) {
    if (pool == Pool::kProgram) pthread_atfork(pool_prepare, pool_release, pool_release);
    char dir[] = "/tmp/qz_cancelXXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return;  // the traces' files
    std::printf("trace directory %s\n", dir);
    CL_SYSCALL_ERROR err{};
    TRset_file(TR_F_OPEN, "lines", 5, &err);
    pc_getaddrinfo = slow_resolver;
    Busy b;
    b.pool = pool;
    busy = &b;
    constexpr int kEach = 2;
    std::vector<std::unique_ptr<Cancellable>> workers;
    auto start = [&](Work work, int slot) {
        auto w = std::make_unique<Cancellable>();
        w->work = work;
        w->slot = slot;
        pthread_create(&w->thread, nullptr, busy_thread, w.get());
        return w;
    };
    for (int k = 0; k < kWorks; ++k)
        for (int i = 0; i < kEach; ++i) workers.push_back(start(static_cast<Work>(k), k * kEach + i));
    // Every thread has done a round before the forks begin.
    const long long give_up = monotonic_ms() + 60000;
    auto all_went_round = [&] {
        return std::all_of(workers.begin(), workers.end(), [](const auto& w) { return w->rounds.load() > 0; });
    };
    while (!all_went_round() && monotonic_ms() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const u_i4 lookups0 = PCfork_found_held(PC_RANK_LOOKUPS), trace0 = PCfork_found_held(PC_RANK_TRACE_OUTPUT);
    auto pool_found_held_now = [pool] {
        return pool == Pool::kProgram ? pool_found_held.load() : pool == Pool::kLibrary ? fork_pool_found_held() : 0;
    };
    std::atomic<bool> cancelling{true};
    std::thread canceller([&] {
        std::mt19937 random(std::random_device{}());
        const size_t first = static_cast<size_t>(kFirstCancelled) * kEach;
        for (int c = 0; c < cancels; ++c) {
            const size_t at = first + random() % (workers.size() - first);
            Cancellable& w = *workers[at];
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            w.sent = true;
            pthread_cancel(w.thread);
            pthread_join(w.thread, nullptr);
            workers[at] = start(w.work, w.slot);
        }
        cancelling = false;
    });
    auto raced = [&] {
        return PCfork_found_held(PC_RANK_LOOKUPS) > lookups0 && PCfork_found_held(PC_RANK_TRACE_OUTPUT) > trace0 &&
               (pool == Pool::kNone || pool_found_held_now() > 0) && !cancelling.load();
    };
    const auto status = [](int i) { return 10 + i % 20; };
    std::string wrong;
    int forks = 0;
    for (; forks < 200 && !raced(); forks += 10) {
        const auto forked = forkchildren::fork_children(
            10,
            [&](int i) {
                if (i % 3 == 0) PCexit(status(i));
                if (i % 3 == 1) std::exit(status(i));
                _exit(status(i));
            },
            20, 60);
        wrong += forkchildren::wrong_ends(forked, status);
    }
    b.stop = true;
    canceller.join();
    for (auto& w : workers) pthread_join(w->thread, nullptr);
    std::printf("%s", wrong.c_str());
    if (b.failed > 0) std::printf("%d failures, the first: %s\n", b.failed.load(), b.failure.c_str());
    std::printf("forks that waited for a lookup %u, found the trace lock held %u, waited for the pool %d; in %d forks\n",
                PCfork_found_held(PC_RANK_LOOKUPS) - lookups0, PCfork_found_held(PC_RANK_TRACE_OUTPUT) - trace0,
                pool_found_held_now(), forks);
    for (int k = kFirstCancelled; k < kWorks; ++k)
        std::printf("cancels inside a %s: %d\n", kWorkNames[k], b.inside[k].load());
    TRset_file(TR_F_CLOSE, "lines", 5, &err);
    std::filesystem::remove_all(dir);
    std::printf("done\n");
    std::fflush(stdout);
}

// The count in a line "<prefix><number>" of `out`; -1 without one.
long long count_after(const std::string& out, const std::string& prefix) {
    const size_t at = out.find(prefix);
    return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + prefix.size());
}

// A program forks in a loop while its other threads connect, run
// statements, trace and look up hosts through a slow resolver, and those
// that trace or look up are cancelled at random points: every fork returns
// and every child ends with its status. No lock of the library is left
// held by a cancelled thread, and a fork waits for lookups under way
// holding no other lock. With a lock of the program's own, or of a shared
// library's (whose constructor registered its pthread_atfork handlers,
// before the runtime's), fork-safe and held around its connects and
// disconnects, the library's fork handlers run inside that lock's. The
// test counts that forks found a lookup under way, the trace lock (and the
// pool's lock) held, and that cancels arrived inside lookups and trace
// writes.
TEST(Threads, ForksEndWhileOtherThreadsConnectTraceLookUpAndAreCancelled) {
    if (runtime_touched) GTEST_SKIP() << "needs a process whose runtime is untouched (run it alone)";
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    struct Case {
        Pool pool;
        const char* what;
    };
    const Case cases[] = {{Pool::kNone, "plain"},
                          {Pool::kProgram, "with a fork-safe lock of the program's own"},
                          {Pool::kLibrary, "with a fork-safe lock of a shared library's"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = run_child([&] { fork_while_cancelled(c.pool, 40); }, 240);
        ASSERT_TRUE(run.ended) << "did not end within its deadline\n" << run.out;
        EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
        const auto [dir, rest] = named_directory(run.out);
        EXPECT_TRUE(rest.ends_with("done\n")) << run.out;
        EXPECT_EQ(rest.find("child "), std::string::npos) << run.out;
        EXPECT_EQ(rest.find("failures"), std::string::npos) << run.out;
        EXPECT_EQ(rest.find("Sanitizer"), std::string::npos) << run.out;
        EXPECT_GT(count_after(rest, "waited for a lookup "), 0) << run.out;
        EXPECT_GT(count_after(rest, "found the trace lock held "), 0) << run.out;
        if (c.pool != Pool::kNone) {
            EXPECT_GT(count_after(rest, "waited for the pool "), 0) << run.out;
        }
        for (int k = kFirstCancelled; k < kWorks; ++k)
            EXPECT_GT(count_after(rest, std::string("cancels inside a ") + kWorkNames[k] + ": "), 0) << run.out;
        ASSERT_FALSE(dir.empty()) << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir)) << "left behind: " << dir;
    }
}

// ---- error texts in a program and its children at once ----

// Statements that fail with texts of their own (far apart in the message
// file): a select without a connection, and failures the runtime raises.
constexpr STATUS kFailures[] = {0, E_LQ0008_BAD_SESSION_PARM, E_LQ00BC_SESSION_ZERO, E_LQ0210_QUIT_LOST,
                                E_LQ00EF_SESSION_ENDED_IN_ROUTINE, E_LC0024_UNKNOWN_MSG};

// The sqlcode and error text of statement `failure` (0: the select).
std::string failed_text(SQLCA* ca, STATUS failure) {
    if (failure == 0) {
        select_number(ca, "select 7");
    } else {
        QZsqInit(ca);
        QZlocerr(GE_SEQUENCE, static_cast<i4>(failure), 0, 1, "thing");
    }
    return std::to_string(ca->sqlcode) + " " +
           std::string(ca->sqlerrmc, static_cast<size_t>(std::clamp<int>(ca->sqlerrml, 0, 70)));
}

// The program looks the texts up once (the message files are open from
// then on) and forks four children, which fail statements over and over,
// as two threads of its own do meanwhile: every process gets the texts the
// first lookups gave. (Its threads begin after the forks: a child forked
// while a thread was inside the sanitizer's allocator would wait for it in
// its own first allocation.) Prints what went wrong, then "done".
void failing_everywhere() {
    SQLCA ca{};
    std::vector<std::string> want;
    for (const STATUS f : kFailures) {
        want.push_back(failed_text(&ca, f));
        if (want.back().find(" E_L") == std::string::npos) std::printf("no text: %s\n", want.back().c_str());
    }
    auto wrong_texts = [&want](SQLCA* own, int rounds, std::string* first) {
        int wrong = 0;
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < std::size(kFailures); ++k) {
                const std::string got = failed_text(own, kFailures[k]);
                if (got != want[k] && wrong++ == 0) *first = "'" + got + "', not '" + want[k] + "'";
            }
        return wrong;
    };
    std::fflush(stdout);
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            forkchildren::in_child = true;
            alarm(120);
            SQLCA own{};
            std::string first;
            const int wrong = wrong_texts(&own, 200, &first);
            if (wrong > 0) std::printf("child %d: %d wrong texts, the first %s\n", i, wrong, first.c_str());
            std::fflush(stdout);
            _exit(wrong == 0 ? 7 : 1);
        }
        children.push_back(pid);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> parent_wrong{0};
    std::string parent_first[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            SQLCA own{};
            while (!stop.load()) parent_wrong += wrong_texts(&own, 1, &parent_first[t]);
        });
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        if (children[i] < 0 || waitpid(children[i], &status, 0) != children[i])
            std::printf("child %zu: not forked or lost\n", i);
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 7)
            std::printf("child %zu: wait status %d\n", i, status);
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    if (parent_wrong.load() > 0)
        std::printf("parent: %d wrong texts, the first %s%s\n", parent_wrong.load(), parent_first[0].c_str(),
                    parent_first[1].c_str());
    std::printf("done\n");
    std::fflush(stdout);
}

// A program that looked up error texts forks children, which fail
// statements while its own threads do: every process, the parent
// included, goes on with the texts it should have. (The children share
// the parent's open message files.)
TEST(Threads, AProgramAndItsChildrenLookUpErrorTextsAtOnce) {
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const ChildRun run = run_child(failing_everywhere, 240);
    ASSERT_TRUE(run.ended) << "did not end within its deadline\n" << run.out;
    EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
    EXPECT_EQ(run.out, "done\n");
}

// ---- a fork beside a blocked trace write or a name server that does not answer ----

// Steps of this program's forks at which a lookup begins.
constinit PC_FORK_LOCK step_0 = forksteps::step(forksteps::kSteps[0].rank);
constinit PC_FORK_LOCK step_1 = forksteps::step(forksteps::kSteps[1].rank);
constinit PC_FORK_LOCK step_2 = forksteps::step(forksteps::kSteps[2].rank);
constinit PC_FORK_LOCK step_3 = forksteps::step(forksteps::kSteps[3].rank);
constinit PC_FORK_LOCK step_4 = forksteps::step(forksteps::kSteps[4].rank);
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED steps_enlisted{&step_0, &step_1, &step_2, &step_3,
                                                                                 &step_4};

constexpr int kBesideStatements = 20;
constexpr i4 kTraceBlocked = -1;  // the blocker: a trace write, not a lookup

// The program: a thread connects; then something blocks (a thread's trace
// write to a pipe nobody reads, or a host lookup against a name server
// that does not answer, begun at step `rank` of the fork's prepare) while
// another thread forks a child that ends at once with 7, and the connected
// thread runs its statements. Reports, on what was standard output: whether
// the statements all ran while the blocker still held, whether the fork
// ended meanwhile, the child's status, "done".
void fork_beside(i4 rank) {
    const int report = dup(STDOUT_FILENO);
    auto say = [report](const std::string& line) { dprintf(report, "%s\n", line.c_str()); };
    std::atomic<bool> connected{false}, go{false}, finished{false};
    std::atomic<int> ran{0};
    std::string refused;
    std::thread statements([&] {
        SQLCA ca{};
        if (connect_as(&ca, "beside") != 0) refused = failure(&ca);
        connected = true;
        if (!refused.empty() || !forksteps::within(60, [&] { return go.load(); })) return;
        for (int i = 0; i < kBesideStatements; ++i)
            if (select_number(&ca, "select 7") == 7) ++ran;
        finished = true;
        disconnect(&ca);
    });
    forksteps::within(60, [&] { return connected.load(); });
    if (!refused.empty()) {
        say("connect: " + refused);
        go = true;
        statements.join();
        return;
    }
    // The blocker.
    int fds[2] = {-1, -1};
    std::atomic<bool> stop{false}, inside{false}, stepped{false}, look{false};
    std::atomic<int> lines{0};
    const u_i4 waited = PClookups_waited();
    std::thread blocker;
    auto trace_waits = [&] {
        int queued = 0;
        return ioctl(fds[0], FIONREAD, &queued) == 0 && queued > 4096 - 100 && inside.load();
    };
    if (rank == kTraceBlocked) {
        CL_SYSCALL_ERROR err{};
        if (pipe(fds) != 0 || fcntl(fds[1], F_SETPIPE_SZ, 4096) != 4096 || dup2(fds[1], STDOUT_FILENO) < 0 ||
            TRset_file(TR_T_OPEN, "stdio", 5, &err) != OK)
            say("no trace output");
        blocker = std::thread([&] {
            while (!stop.load()) {
                inside = true;
                TRdisplay("a trace line that nobody reads, number %d of many\n", lines.load());
                inside = false;
                ++lines;
            }
        });
        if (!forksteps::within(30, trace_waits)) say("the trace write never waited");
        stepped = true;
    } else {
        pc_getaddrinfo = forksteps::held_getaddrinfo;
        forksteps::hold_resolver(true);
        blocker = std::thread([&] {
            if (!forksteps::within(60, [&] { return look.load(); })) return;
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            if (qzCLgetaddrinfo("localhost", "1", &hints, &list) == 0) freeaddrinfo(list);
        });
        forksteps::arm(rank, [&] {
            look = true;
            if (!forksteps::within(30, [&] { return forksteps::inside_resolver() > 0 || PClookups_waited() > waited; }))
                say("the lookup never began");
            stepped = true;
        });
    }
    std::atomic<pid_t> child{-1};
    std::thread forker = forksteps::fork_in_a_thread(&child);
    auto forked = [&] { return child.load() > 0; };
    if (!forksteps::within(30, [&] { return stepped.load(); })) say("the step never came");
    go = true;
    const bool all_ran = forksteps::within(60, [&] { return finished.load(); });
    say(all_ran && ran.load() == kBesideStatements ? "statements ran"
                                                   : "statements held up: " + std::to_string(ran.load()) + " ran");
    // A lookup under way at its start the fork waits for, and the name
    // server does not answer: no waiting for that here.
    const bool ended = rank == forksteps::kBefore ? forked() : forksteps::within(30, forked);
    say(ended ? "fork ended" : "fork waiting");
    const bool blocked = rank == kTraceBlocked
                             ? trace_waits()
                             : forksteps::within(30, [] { return forksteps::inside_resolver() > 0; });
    say(blocked ? "still blocked" : "no longer blocked");
    // Let go.
    stop = true;
    if (rank == kTraceBlocked) {
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        forksteps::within(30, [&] {
            char drain[4096];
            while (read(fds[0], drain, sizeof drain) > 0) {
            }
            return !inside.load();
        });
    } else {
        forksteps::hold_resolver(false);
    }
    blocker.join();
    forker.join();
    statements.join();
    int cs = 0;
    if (waitpid(child.load(), &cs, 0) == child.load()) say("child " + std::to_string(WIFEXITED(cs) ? WEXITSTATUS(cs) : -1));
    say("done");
}

// A fork beside a thread whose trace write waits on a pipe nobody reads,
// or beside a host lookup against a name server that does not answer,
// begun at each step of the fork's prepare: another thread's statements
// all run while the write or the lookup still waits. The fork never waits
// for the write, nor for a lookup begun after its first step (that lookup
// waits for the fork); one under way before, it waits for holding no lock.
TEST(Threads, AForkBesideABlockedTraceWriteOrASilentNameServerHoldsUpNoStatement) {
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    ASSERT_TRUE(steps_enlisted.all);
    struct Case {
        i4 rank;
        std::string what;
    };
    std::vector<Case> cases = {{kTraceBlocked, "a trace write to a pipe nobody reads"},
                               {forksteps::kBefore, "a lookup begun before the fork"}};
    for (const forksteps::Step& step : forksteps::kSteps)
        cases.push_back({step.rank, std::string("a lookup begun after ") + step.after});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = run_child([&] { fork_beside(c.rank); }, 180);
        ASSERT_TRUE(run.ended) << "did not end within its deadline\n" << run.out;
        EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
        const std::string fork = c.rank == forksteps::kBefore ? "fork waiting" : "fork ended";
        EXPECT_EQ(run.out, "statements ran\n" + fork + "\nstill blocked\nchild 7\ndone\n");
    }
}

// Runs a statement on the current session, with `code_var` as the
// statement's SQLCODE variable; the sqlcode.
int exec(SQLCA* ca, const char* text, i4* code_var = nullptr) {
    QZsqlcdInit(ca, code_var);
    QZwritio(0, nullptr, 1, 32, 0, text);
    QZsyncup(nullptr, 0);
    return ca->sqlcode;
}

// Whether every byte of `bytes` is `b`.
bool all_bytes(const void* bytes, size_t n, unsigned char b) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    return std::all_of(p, p + n, [b](unsigned char c) { return c == b; });
}

// A disconnect (by name, by id, of all) of a session that another thread
// used last reports into the disconnecting statement's SQLCA and SQLCODE
// variable, never into those of the other thread's statements: the
// session's transaction cannot be committed (a deferred unique key two
// rows break), so the disconnect fails, and its caller must see that.
// Whether the other thread has ended or goes on with a session of its own
// (which leaves a disconnect of all refused), its SQLCA and variable stay
// as it left them; the session ends, on the server too.
TEST(Threads, ADisconnectReportsIntoItsCallersSqlca) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    enum By { kName, kId, kAll };
    struct Case {
        bool ends;
        By by;
        const char* what;
    };
    const Case cases[] = {
        {true, kName, "by name, the other thread has ended"},
        {true, kId, "by id, the other thread has ended"},
        {true, kAll, "all, the other thread has ended"},
        {false, kName, "by name, the other thread goes on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool ends = c.ends;
        auto theirs = std::make_unique<SQLCA>();
        i4 their_code = 0;
        std::string on_server;
        std::string setup;
        std::latch left(1), looked(1);
        std::thread other([&] {
            SQLCA* ca = theirs.get();
            if (connect_as(ca, "lastused") != 0 || (on_server = session_name(ca)).empty() ||
                exec(ca, "create temp table pair (k integer unique deferrable initially deferred)") != 0 ||
                exec(ca, "insert into pair values (1), (1)", &their_code) != 0) {
                setup = failure(ca);
            } else if (!ends) {
                QZsqlcdInit(ca, &their_code);
                QZLQcnConName("goeson");
                QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
                if (ca->sqlcode != 0) setup = "second connect: " + failure(ca);
            }
            if (ends) return;
            std::memset(ca, 0x5a, sizeof *ca);
            their_code = 0x5a5a5a5a;
            left.count_down();
            looked.wait();
            disconnect(ca);
        });
        if (ends) {
            other.join();
            std::memset(theirs.get(), 0x5a, sizeof(SQLCA));
            their_code = 0x5a5a5a5a;
        } else {
            left.wait();
        }
        ASSERT_EQ(setup, "");
        const LQ_SESSION_BLOCK* listed = QZLQscConnNameHandle("lastused");
        ASSERT_NE(listed, nullptr);
        const i4 id = listed->ses_id;
        SQLCA mine{};
        i4 my_code = 1;
        QZsqlcdInit(&mine, &my_code);
        if (c.by == kName) QZLQcnConName("lastused");
        else QZLQsidSessID(c.by == kId ? id : LQ_SESSID_ALL);
        QZsqDisconnect();
        EXPECT_LT(mine.sqlcode, 0);
        EXPECT_EQ(my_code, mine.sqlcode);
        EXPECT_TRUE(all_bytes(theirs.get(), sizeof(SQLCA), 0x5a)) << "their sqlcode " << theirs->sqlcode;
        EXPECT_EQ(their_code, 0x5a5a5a5a);
        EXPECT_EQ(QZLQscConnNameHandle("lastused"), nullptr);
        if (!ends) {
            looked.count_down();
            other.join();
        }
        EXPECT_EQ(sessions_left({on_server}), std::vector<std::string>{});
    }
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// Connects one after the other from `threads` threads, `rounds` each: each
// connect lets go of the connection made before it. Before each but the
// first, a connect under the name of the current connection fails, which
// leaves that one current and the failure in the SQLCA. Names are
// "<prefix><thread>_<round>"; made[t] counts the connects of thread t.
struct ConnectChains {
    std::vector<std::atomic<int>> made;
    std::vector<std::vector<std::string>> wrong;
    std::vector<std::vector<std::string>> on_server;  // the sessions' names there
    std::vector<std::thread> threads;

    static std::string name(const char* prefix, int t, int round) {
        return prefix + std::to_string(t) + "_" + std::to_string(round);
    }
    ConnectChains(int n, int rounds, const char* prefix) : made(n), wrong(n), on_server(n) {
        for (int t = 0; t < n; ++t) {
            threads.emplace_back([this, t, rounds, prefix] {
                SQLCA ca{};
                for (int r = 0; r < rounds; ++r) {
                    if (r > 0) {
                        const std::string current = name(prefix, t, r - 1);
                        const int code = connect_as(&ca, current.c_str());
                        const char* now = QZLQthThread()->thr_cursession->ses_conname;
                        if (code != -GE_BAD_ARGUMENT || ca.sqlerrd[0] != E_LQ0041_DUP_CONNAME ||
                            now == nullptr || current != now)
                            wrong[t].push_back("connect again as " + current + ": " + failure(&ca) + ", now " +
                                               (now != nullptr ? now : "none"));
                    }
                    if (connect_as(&ca, name(prefix, t, r).c_str()) != 0) {
                        wrong[t].push_back("connect " + std::to_string(r) + ": " + failure(&ca));
                        break;
                    }
                    on_server[t].push_back(session_name(&ca));
                    made[t].store(r + 1);
                }
                if (!wrong[t].empty()) made[t].store(rounds);
            });
        }
    }
};

// Threads connect one connection after another, each connect letting go of
// the one before; as soon as a connection is let go, another thread ends
// it by name. The connect that let go of it must not look at it again
// (another thread frees it meanwhile): every connect succeeds, every
// connection ends, on the server too.
TEST(Threads, ConnectionsLetGoOfAreEndedWhileTheirConnectGoesOn) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    constexpr int kChains = 4, kRounds = 12;
    ConnectChains chains(kChains, kRounds, "chain");
    std::vector<std::vector<std::string>> reaped_wrong(kChains);
    std::vector<std::thread> reapers;
    for (int t = 0; t < kChains; ++t) {
        reapers.emplace_back([&, t] {
            SQLCA ca{};
            // Connection r is let go of by connect r + 1; the last one by
            // its thread's end.
            for (int r = 0; r < kRounds; ++r) {
                const std::string name = ConnectChains::name("chain", t, r);
                while (chains.made[t].load() <= r) std::this_thread::yield();
                for (;;) {
                    QZsqInit(&ca);
                    QZLQcnConName(name.c_str());
                    QZsqDisconnect();
                    if (ca.sqlcode == 0) break;
                    if (ca.sqlerrd[0] != E_LQ00CA_DISCONNECT_BUSY) {
                        reaped_wrong[t].push_back(name + ": " + failure(&ca));
                        break;
                    }
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& th : chains.threads) th.join();
    for (std::thread& th : reapers) th.join();
    std::vector<std::string> on_server;
    for (int t = 0; t < kChains; ++t) {
        EXPECT_EQ(chains.wrong[t], std::vector<std::string>{}) << "thread " << t;
        EXPECT_EQ(reaped_wrong[t], std::vector<std::string>{}) << "thread " << t;
        on_server.insert(on_server.end(), chains.on_server[t].begin(), chains.on_server[t].end());
    }
    EXPECT_EQ(std::count(on_server.begin(), on_server.end(), std::string()), 0);
    EXPECT_EQ(on_server.size(), static_cast<size_t>(kChains * kRounds));
    EXPECT_EQ(sessions_left(on_server), std::vector<std::string>{});
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// A program stops while its other threads connect one connection after
// another: the stop ends every connection a connect has let go of, and
// the connect that let go of it does not look at it again. The program
// ends with status 1 and no sanitizer report.
TEST(Threads, StopWhileOtherThreadsConnect) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const ChildRun stopped = run_child([] {
            constexpr int kChains = 4;
            ConnectChains chains(kChains, 1000, "stopchain");
            for (int t = 0; t < kChains; ++t)
                while (chains.made[t].load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The stop ends the process with them: not threads left to be joined.
            for (std::thread& th : chains.threads) th.detach();
            std::printf("stop now\n");
            SQLCA ca{};
            QZsqStop(&ca);
        }, 60);
        EXPECT_TRUE(exited_with(stopped, 1)) << "status " << stopped.status << "\n" << stopped.out;
        EXPECT_NE(stopped.out.find("stop now\nSQL STOP.\n"), std::string::npos) << stopped.out;
        EXPECT_EQ(stopped.out.find("Sanitizer"), std::string::npos) << stopped.out;
    }
}

// How a thread leaves connection "cut": cancelled inside a statement
// (waiting for the server's answer to a select that takes seconds),
// cancelled between statements (asleep in the program's own code), or
// ending with the connect still open for its session parameters.
enum class Left { kCancelledInside, kCancelledBetween, kConnectOpen };

// The thread leaves "cut" as `how` says; what another thread's disconnect
// of "cut" then gets, printed as "<sqlcode> <sqlerrd[0]>", and whether the
// session ended on the server ("ended on the server"); then the program
// stops.
[[noreturn]] void leave_then_stop(Left how) {
    struct Held {
        Left how;
        long long backend = -1;
        std::string on_server{};
        std::atomic<bool> connected{false};
    } held{how};
    pthread_t holder;
    pthread_create(&holder, nullptr, [](void* arg) -> void* {
        auto* h = static_cast<Held*>(arg);
        cancelled_thread::arm();
        SQLCA ca{};
        if (h->how == Left::kConnectOpen) QZsqMods(2);
        if (connect_as(&ca, "cut") == 0 && h->how != Left::kConnectOpen) {
            h->backend = backend_pid(&ca);
            h->on_server = session_name(&ca);
        }
        h->connected = true;
        if (h->how == Left::kConnectOpen) return nullptr;
        // Long enough for the probe, a process of its own, to see it on a
        // loaded machine; nothing waits for its end.
        if (h->how == Left::kCancelledInside) select_number(&ca, "select count(*) from pg_sleep(10)");
        for (;;) sleep(1);
    }, &held);
    while (!held.connected.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (how == Left::kCancelledInside && !backend_sleeping(held.backend)) std::printf("select not seen\n");
    if (how != Left::kConnectOpen) pthread_cancel(holder);
    pthread_join(holder, nullptr);
    SQLCA ca{};
    QZsqInit(&ca);
    QZLQcnConName("cut");
    QZsqDisconnect();
    std::printf("%d %d\n", ca.sqlcode, ca.sqlcode < 0 ? ca.sqlerrd[0] : 0);
    if (ca.sqlcode == 0 && !held.on_server.empty() && sessions_left({held.on_server}).empty())
        std::printf("ended on the server\n");
    std::fflush(stdout);
    QZsqStop(&ca);
}

// A session whose thread was cancelled inside a statement is not handed
// on as idle (its association may still wait for an answer into the ended
// thread's stack): another thread's disconnect is refused as busy at once,
// and a stop passes it by and ends. One whose thread was cancelled between
// statements is free: the disconnect ends it, on the server too; so is one
// whose thread ended with its connect open for session parameters, which
// waits for nothing from the server.
TEST(Threads, ASessionCutOffInsideACallIsBusy) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    char busy[32];
    std::snprintf(busy, sizeof busy, "%d %d\n", -GE_SEQUENCE, E_LQ00CA_DISCONNECT_BUSY);
    struct Case {
        Left how;
        const char* what;
        std::string printed;
    };
    const Case cases[] = {
        {Left::kCancelledInside, "cancelled inside a statement", busy},
        {Left::kCancelledBetween, "cancelled between statements", "0 0\nended on the server\n"},
        {Left::kConnectOpen, "connect left open", "0 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = run_child([&] { leave_then_stop(c.how); }, 30);
        EXPECT_TRUE(exited_with(run, 1)) << "status " << run.status << "\n" << run.out;
        // The stop prints the refusal's text first.
        EXPECT_EQ(run.out.substr(0, c.printed.size()), c.printed) << run.out;
        EXPECT_TRUE(run.out.ends_with("SQL STOP.\n")) << run.out;
        EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
    }
}

// ---- cancelled inside a wait ----

// Interrupts the main thread's frame was told of.
std::atomic<int> interrupts_seen{0};
STATUS count_interrupt(EX_SIGNAL_INFO* info) {
    if (info->exarg_num == EX_INTERRUPT) ++interrupts_seen;
    return EX_CONTINUE;
}

// A statement's wait for the server defers interrupts for the whole
// process. A thread cancelled in that wait ends the deferral as it goes:
// an interrupt that comes afterwards reaches the program's handler at
// once, as before the statement.
TEST(Threads, InterruptsAreBackOnOnceAThreadIsCancelledInAStatement) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const ChildRun run = run_child(
        [] {
            QZEXsetclient(1);  // interrupts reach the program's frames
            EX_HANDLER_FRAME frame;
            EXsetup(count_interrupt, &frame);
            raise(SIGINT);
            std::printf("before: %d\n", interrupts_seen.load());
            struct Waiting {
                long long backend = -1;
                std::atomic<bool> connected{false};
            } waiting;
            pthread_t holder;
            pthread_create(&holder, nullptr, [](void* arg) -> void* {
                cancelled_thread::arm();
                auto* w = static_cast<Waiting*>(arg);
                SQLCA ca{};
                if (connect_as(&ca, "waiting") != 0) std::printf("connect: %s\n", failure(&ca).c_str());
                else w->backend = backend_pid(&ca);
                w->connected = true;
                select_number(&ca, "select count(*) from pg_sleep(10)");  // as above
                return nullptr;
            }, &waiting);
            while (!waiting.connected.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!backend_sleeping(waiting.backend)) std::printf("select not seen\n");
            pthread_cancel(holder);
            pthread_join(holder, nullptr);
            raise(SIGINT);
            std::printf("after: %d\n", interrupts_seen.load());
            EXdelete();
            std::fflush(stdout);
        },
        30);
    EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
    EXPECT_EQ(run.out, "before: 1\nafter: 2\n");
}

// Waits at a cancellation point (bounded) until a byte comes on the pipe.
void held_until_released(const int* release) {
    pollfd p{release[0], POLLIN, 0};
    poll(&p, 1, 30000);
}

// A break-off's wait for the server's acknowledgement, held up: the
// thread that breaks off (a disconnect inside a retrieve loop) waits in its
// first communication call at a cancellation point until released. Tells
// that it waits.
thread_local bool breaking_off = false;
std::atomic<bool> in_break_off{false};
int break_release[2] = {-1, -1};
STATUS held_break_off(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* parms, i4 flags, void* closure,
                      i4 timeout_ms, STATUS* status) {
    if (breaking_off) {
        breaking_off = false;
        in_break_off = true;
        held_until_released(break_release);
        std::printf("break-off not cancelled\n");
    }
    return QZGCa_cb_call(client, service, parms, flags, closure, timeout_ms, status);
}

// A break-off defers interrupts for the whole process while it waits for
// the server. A thread cancelled in that wait ends the deferral as it
// goes: an interrupt that comes afterwards reaches the program's handler at
// once, as before the statement.
TEST(Threads, InterruptsAreBackOnOnceAThreadIsCancelledInABreakOff) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const ChildRun run = run_child(
        [] {
            if (pipe(break_release) != 0) return;
            QZEXsetclient(1);  // interrupts reach the program's frames
            EX_HANDLER_FRAME frame;
            EXsetup(count_interrupt, &frame);
            raise(SIGINT);
            std::printf("before: %d\n", interrupts_seen.load());
            cgc_gca_call = held_break_off;
            pthread_t breaker;
            pthread_create(&breaker, nullptr, [](void*) -> void* {
                cancelled_thread::arm();
                SQLCA ca{};
                if (connect_as(&ca, "breaking") != 0) {
                    std::printf("connect: %s\n", failure(&ca).c_str());
                    in_break_off = true;
                    return nullptr;
                }
                QZsqInit(&ca);
                QZwritio(0, nullptr, 1, 32, 0, "select generate_series(1, 1000)");
                QZretinit(nullptr, 0);
                long long n = 0;
                if (QZnextget() != 0) QZgetdomio(nullptr, 1, 30, 8, &n);  // inside the retrieve loop
                breaking_off = true;
                disconnect(&ca);
                return nullptr;
            }, nullptr);
            while (!in_break_off.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pthread_cancel(breaker);
            pthread_join(breaker, nullptr);
            raise(SIGINT);
            std::printf("after: %d\n", interrupts_seen.load());
            EXdelete();
            std::fflush(stdout);
        },
        30);
    EXPECT_TRUE(exited_with(run, 0)) << "status " << run.status << "\n" << run.out;
    EXPECT_EQ(run.out, "before: 1\nafter: 2\n");
}

// The start of the communication facility is held up (below).
std::atomic<bool> in_initiate{false};
std::atomic<bool> cancel_sent{false};
int initiate_release[2] = {-1, -1};
// This thread's connect started the facility.
thread_local bool started_it = false;

// Stands in for the facility's entry: its start (under the session list's
// lock, in the first connect of the process) waits at a cancellation point
// until released, and tells whether a cancel was sent meanwhile. The rest
// of that connect is not cancelled: the address sanitizer cannot follow a
// cancel's unwinding through all of the runtime's frames (it trips over
// marks it left itself); the thread takes its cancel once its connect is
// done.
STATUS slow_initiate(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* parms, i4 flags, void* closure,
                     i4 timeout_ms, STATUS* status) {
    if (service == GCA_INITIATE) {
        started_it = in_initiate = true;
        held_until_released(initiate_release);
        if (cancel_sent.load()) std::printf("first: cancelled in its wait\n");
    } else if (service == GCA_REQUEST && started_it) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    }
    return QZGCa_cb_call(client, service, parms, flags, closure, timeout_ms, status);
}

// A thread cancelled while its connect starts the communication facility
// (under the session list's lock; the test counts that the cancel came
// during that wait) leaves the lock free: the cancel acts once the lock is
// given back. Another thread then connects, selects and disconnects, and a
// stop ends the program.
TEST(Threads, AConnectCancelledUnderTheSessionListLeavesItFree) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const ChildRun run = run_child(
        [] {
            if (pipe(initiate_release) != 0) return;
            cgc_gca_call = slow_initiate;
            pthread_t first;
            pthread_create(&first, nullptr, [](void*) -> void* {
                cancelled_thread::arm();
                SQLCA ca{};
                connect_as(&ca, "first");
                pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
                pthread_testcancel();
                std::printf("first: not cancelled\n");
                return nullptr;
            }, nullptr);
            while (!in_initiate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pthread_cancel(first);
            cancel_sent = true;
            if (write(initiate_release[1], "x", 1) != 1) std::printf("not released\n");
            std::thread([] {
                SQLCA ca{};
                const int code = connect_as(&ca, "second");
                const long long n = code == 0 ? select_number(&ca, "select 5") : -1;
                if (code == 0) disconnect(&ca);
                std::printf("second: %d %lld %d\n", code, n, ca.sqlcode);
            }).join();
            pthread_join(first, nullptr);
            std::fflush(stdout);
            SQLCA ca{};
            QZsqStop(&ca);
        },
        30);
    EXPECT_TRUE(exited_with(run, 1)) << "status " << run.status << "\n" << run.out;
    EXPECT_EQ(run.out, "first: cancelled in its wait\nsecond: 0 5 0\nSQL STOP.\n");
}

// A detached thread that called the runtime ends; a later thread that gets
// the same thread id takes its block up. It finds the block as a new
// thread finds one: no connection name, session id or SQLSTATE variable of
// the ended thread's, so that its statements neither use nor write
// anything of the ended thread's; and it uses the block only after the
// ended thread's last writes to it (the thread sanitizer checks that).
TEST(Threads, ALaterThreadWithTheSameIdFindsItsBlockClean) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    QZLQthThread();
    struct Ended {
        std::atomic<bool> done{false};
        pthread_t id{};
        pid_t tid = 0;
        LQ_THREAD_BLOCK* block = nullptr;
        char state[6] = "";
    } ended;
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t first;
    ASSERT_EQ(pthread_create(&first, &detached, [](void* arg) -> void* {
        auto* e = static_cast<Ended*>(arg);
        e->block = QZLQthThread();
        QZsqGdInit(32, e->state);
        QZLQcnConName("ended");
        QZLQsidSessID(7);
        std::memcpy(e->state, "XXXXX", 6);
        e->id = pthread_self();
        e->tid = gettid();
        e->done = true;
        return nullptr;
    }, &ended), 0);
    pthread_attr_destroy(&detached);
    while (!ended.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Its stack is free for a new thread only once the kernel has ended it;
    // a thread made before then takes a stack of its own, which the next
    // one would then reuse instead.
    const std::string task = "/proc/self/task/" + std::to_string(ended.tid);
    for (int i = 0; i < 2000 && access(task.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    struct Later {
        bool reused = false;
        LQ_THREAD_BLOCK* block = nullptr;
        std::string conname;
        i4 sessid = -1;
        const void* ssvar = nullptr;
        int sqlcode = 1;
    } later;
    // The ended thread's id goes to a new thread once it has ended.
    for (int attempt = 0; attempt < 200 && !later.reused; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::thread([&] {
            if (!pthread_equal(pthread_self(), ended.id)) return;
            later.reused = true;
            later.block = QZLQthThread();
            later.conname = later.block->thr_conname;
            later.sessid = later.block->thr_sessid;
            later.ssvar = later.block->thr_ssvar;
            SQLCA ca{};
            QZsqInit(&ca);
            QZsqDisconnect();
            later.sqlcode = ca.sqlcode;
        }).join();
    }
    if (!later.reused) GTEST_SKIP() << "no later thread got the ended thread's id";
    EXPECT_EQ(later.block, ended.block);
    EXPECT_EQ(later.conname, "");
    EXPECT_EQ(later.sessid, 0);
    EXPECT_EQ(later.ssvar, nullptr);
    EXPECT_EQ(later.sqlcode, 0);
    EXPECT_STREQ(ended.state, "XXXXX");
}

// Two threads whose ids agree in their low 32 bits, alive together: each
// has a runtime block of its own. The one that never connected finds no
// session (its select fails and changes nothing), and the other's session
// goes on: its next select reads its own row.
struct LowBits {
    std::barrier<>* sync = nullptr;
    pthread_t id[2] = {};
    int connected = -1;
    long long own[2] = {-1, -1};
    long long stranger = -2;
    int stranger_code = 0;
    std::string failure;
};
void* low_bits_connects(void* arg) {
    auto* r = static_cast<LowBits*>(arg);
    r->id[0] = pthread_self();
    SQLCA ca{};
    r->connected = connect_as(&ca, "lowbits");
    if (r->connected == 0) r->own[0] = select_number(&ca, "select 1");
    else r->failure = failure(&ca);
    r->sync->arrive_and_wait();  // 1: connected
    r->sync->arrive_and_wait();  // 2: the other has selected
    if (r->connected == 0) {
        r->own[1] = select_number(&ca, "select 7");
        disconnect(&ca);
    }
    r->sync->arrive_and_wait();  // 3
    return nullptr;
}
void* low_bits_never_connects(void* arg) {
    auto* r = static_cast<LowBits*>(arg);
    r->id[1] = pthread_self();
    SQLCA ca{};
    r->sync->arrive_and_wait();  // 1
    r->stranger = select_number(&ca, "select 99");
    r->stranger_code = ca.sqlcode;
    r->sync->arrive_and_wait();  // 2
    r->sync->arrive_and_wait();  // 3
    return nullptr;
}

TEST(Threads, ThreadsWhoseIdsAgreeInTheirLowBitsHaveBlocksOfTheirOwn) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    const placedstacks::Stacks stacks(2);
    if (!stacks.ok()) GTEST_SKIP() << "no room for stacks 4 GiB apart";
    SQLCA own{};
    QZsqInit(&own);  // the runtime's slot is made by the main thread
    std::barrier sync(2);
    LowBits r;
    r.sync = &sync;
    pthread_t a, b;
    ASSERT_TRUE(stacks.start(0, &a, low_bits_connects, &r));
    ASSERT_TRUE(stacks.start(1, &b, low_bits_never_connects, &r));
    pthread_join(a, nullptr);
    pthread_join(b, nullptr);
    ASSERT_TRUE(placedstacks::low_bits_agree(r.id[0], r.id[1]));
    ASSERT_EQ(r.connected, 0) << r.failure;
    EXPECT_EQ(r.own[0], 1);
    EXPECT_EQ(r.stranger, -1) << "ran on the other thread's session";
    EXPECT_LT(r.stranger_code, 0);
    EXPECT_EQ(r.own[1], 7);
    EXPECT_EQ(QZglbcb->session_count, 0);
}

// A fork child that ends, however, without a disconnect of its own leaves
// the connections it has from its parent to the parent: its copies close
// with it, and the parent's session goes on, with its open transaction.
// A disconnect the child's program asks for still ends the connection.
TEST(Threads, AForkChildsEndLeavesItsParentsConnections) {
    runtime_touched = true;
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    struct Case {
        const char* what;
        void (*end)(SQLCA* ca);
        int status;
        bool parent_goes_on;
    };
    const Case cases[] = {
        {"SQL STOP", [](SQLCA* ca) { QZsqStop(ca); }, 1, true},
        {"PCexit", [](SQLCA*) { PCexit(3); }, 3, true},
        {"exit", [](SQLCA*) { std::exit(3); }, 3, true},
        {"_exit", [](SQLCA*) { _exit(3); }, 3, true},
        {"a disconnect, then PCexit",
         [](SQLCA* ca) {
             disconnect(ca);
             PCexit(ca->sqlcode == 0 ? 3 : 4);
         },
         3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SQLCA ca{};
        ASSERT_EQ(connect_as(&ca, "forked"), 0) << failure(&ca);
        QZsqInit(&ca);
        ASSERT_EQ(exec(&ca, "create temporary table kept (n integer)"), 0) << failure(&ca);
        ASSERT_EQ(exec(&ca, "insert into kept values (5)"), 0) << failure(&ca);
        const ChildRun run = run_child([&] {
            alarm(20);
            c.end(&ca);
        }, 30);
        EXPECT_TRUE(exited_with(run, c.status)) << "status " << run.status << "\n" << run.out;
        EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
        if (c.parent_goes_on) {
            EXPECT_EQ(select_number(&ca, "select n from kept"), 5) << failure(&ca);
        } else {
            EXPECT_EQ(select_number(&ca, "select n from kept"), -1);
        }
        disconnect(&ca);
    }
    EXPECT_EQ(QZglbcb->session_count, 0);
}

}  // namespace
