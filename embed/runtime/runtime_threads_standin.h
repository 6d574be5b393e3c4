// Helpers of the thread tests on the stand-in servers
// (runtime_threads_*_standin_test.cpp): the order check's statements and
// connections by name, what the database server shows of its sessions, and
// child processes run with a deadline.
#pragma once

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "embed/frontend/fe_child.h"
#include "embed/hdr/lq.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/standin_env.h"

namespace threads_standin {

using namespace standin;

inline constexpr int kThreads = 8;
// Existing keys: of every 32 only the first 8.
inline constexpr long long kKeys[] = {1, 2, 3, 7, 33, 36, 65, 104};

// The runtime was called in this process before the test began.
inline bool runtime_touched = false;

// "<order total> <item total>" per key, as the database computes them.
inline std::map<long long, std::string> database_totals() {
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
inline std::vector<std::string> sessions_left(const std::vector<std::string>& names) {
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
inline bool backend_sleeping(long long pid) {
    const std::string printed = on_postgres(
        "for i in range(200):\n"
        "  if c.execute(\"select count(*) from pg_stat_activity where pid=%s and state=%s and query like %s\","
        "(" + std::to_string(pid) + ",\"active\",\"%pg_sleep%\")).fetchone()[0]: print(\"sleeping\"); break\n"
        "  time.sleep(0.05)");
    return printed == "sleeping\n";
}

// The failing statement's sqlcode and the start of its text.
inline std::string failure(const SQLCA* ca) {
    return "sqlcode " + std::to_string(ca->sqlcode) + ": " +
           std::string(ca->sqlerrmc, static_cast<size_t>(std::clamp<int>(ca->sqlerrml, 0, 70)));
}

// The order check's two selects on the current session, into `line` as
// "<order total> <item total>", or the failure.
inline void check_order(SQLCA* ca, long long key, std::string* line) {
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
inline int connect_as(SQLCA* ca, const char* name, const char* flag = nullptr) {
    QZsqInit(ca);
    QZLQcnConName(name);
    QZsqConnect(0, "tpch", flag, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr);
    return ca->sqlcode;
}

inline void disconnect(SQLCA* ca) {
    QZsqInit(ca);
    QZsqDisconnect();
}

// A singleton select of one integer on the current session; -1 after an
// error.
inline long long select_number(SQLCA* ca, const char* text) {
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
inline long long backend_pid(SQLCA* ca) { return select_number(ca, "select pg_backend_pid()"); }

// The current session's name on the database server, which no other session
// there has, before or after (its backend may serve other sessions); empty
// after an error.
inline std::string session_name(SQLCA* ca) {
    char name[128] = {};
    QZsqInit(ca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, 32, 0, "select current_setting('application_name')");
    QZretinit(nullptr, 0);
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, 32, sizeof name, name);
    QZsqFlush(nullptr, 0);
    return ca->sqlcode < 0 ? std::string() : std::string(name);
}

inline long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct ChildRun {
    bool ended = false;  // within the deadline; killed otherwise
    int status = 0;      // waitpid's
    std::string out;
};

// Runs body() in a child process, its standard output and error into
// `out`; a body that returns ends the child with status 0. The child is
// killed when it has not ended within `seconds`.
inline ChildRun run_child(const std::function<void()>& body, int seconds) {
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

inline bool exited_with(const ChildRun& run, int status) {
    return run.ended && WIFEXITED(run.status) && WEXITSTATUS(run.status) == status;
}

// The directory a child program named on its first line ("<what> <path>"),
// and the rest of what it printed.
inline std::pair<std::string, std::string> named_directory(const std::string& out) {
    const size_t space = out.find(' ', out.find("directory"));
    const size_t end = out.find('\n');
    if (space == std::string::npos || end == std::string::npos || space > end) return {"", out};
    return {out.substr(space + 1, end - space - 1), out.substr(end + 1)};
}

// Runs a statement on the current session, with `code_var` as the
// statement's SQLCODE variable; the sqlcode.
inline int exec(SQLCA* ca, const char* text, i4* code_var = nullptr) {
    QZsqlcdInit(ca, code_var);
    QZwritio(0, nullptr, 1, 32, 0, text);
    QZsyncup(nullptr, 0);
    return ca->sqlcode;
}

}  // namespace threads_standin
