// Routines of the program that leave their call, counted over many leaves
// against the stand-in servers; prints figures, asserts nothing.
//
//   routine_leave_bench [STATEMENTS [LEAVES]]
//
// answers   STATEMENTS statements (default 1,000), each after a leave at one
//           of 32 places (the communication trace's 1st to 16th call in a
//           select of 200 rows, by a longjmp or an exception in turn):
//           how many read their own answer.
// memory    LEAVES leaves (default 10,000) by a longjmp, in turn at six
//           sites (the error handler, the communication trace, the query
//           trace, the server trace, a long value's read handler, COPY's
//           routine): the heap in use after the first tenth and at the end.
// handler   one transaction of 20 inserts, every fourth failing, with an
//           error handler that returns and with one that throws at every
//           error: the rows each leaves.
//
// The stand-ins' environment (QZ_GCN_PORT, QZ_SYSTEM, ...) must be set
// (e.g. `. build-asan/standin/env` while the ctest fixture's servers run);
// the database is "tpch". Exit status 0 after the report, 1 when the
// setup failed.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <malloc.h>
#include <unistd.h>

#include "embed/hdr/lq.h"
#include "embed/hdr/lqlo.h"
#include "embed/hdr/lqtrace.h"
#include "embed/hdr/qzcopy.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/sql_statements.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_BENCH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QZ_BENCH_ASAN 1
#endif
#ifdef QZ_BENCH_ASAN
// The sanitizer's runtime's count of live heap bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Live heap bytes (the sanitizer's count in its build).
long long heap_in_use() {
#ifdef QZ_BENCH_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long long>(mallinfo2().uordblks);
#endif
}

struct Left : std::runtime_error {
    Left() : std::runtime_error("left") {}
};

jmp_buf g_out;
int g_at = 0;       // the call that leaves; 0: none
int g_calls = 0;
bool g_throw = false;

void leave_now() {
    if (g_throw) throw Left();
    longjmp(g_out, 1);
}
void maybe_leave() {
    if (g_at != 0 && ++g_calls == g_at) leave_now();
}
i4 error_handler(i4* number) {
    maybe_leave();
    return *number;
}
void trace_routine(void*, char*, i4) { maybe_leave(); }
i4 copy_into_routine(i4 requested, char*, i4* delivered) {
    maybe_leave();
    *delivered = requested;
    return 0;
}
i4 read_routine(void*) {
    char piece[4096];
    i4 got = 0, end = 0;
    QZLQlgd_LoGetData(1, DB_BYTE_TYPE, sizeof piece, piece, 0, &got, &end);
    maybe_leave();
    return 0;
}

char g_copy_into[256];

// One statement at `site` (0-5); the routine leaves at its first call.
void run_site(int site) {
    switch (site) {
    case 0:
        QZglbcb->error_handler = error_handler;
        QZsqInit(nullptr);
        QZwritio(0, nullptr, 1, 32, 0, "select 1/0");
        QZsyncup(nullptr, 0);
        break;
    case 1:
        QZLQgthGcaTraceHdlr(trace_routine, nullptr, true);
        sqltest::count("select 12::int8");
        break;
    case 2:
        QZLQqthQryTraceHdlr(trace_routine, nullptr, true);
        sqltest::count("select 11::int8");
        break;
    case 3:
        QZLQsthSvrTraceHdlr(trace_routine, nullptr, true, true);
        sqltest::exec("do $$ begin raise notice 'one'; end $$");
        break;
    case 4: {
        QZsqInit(&sqlca);
        QZwritio(0, nullptr, 1, 32, 0, "select repeat('x', 20000)::text");
        QZretinit(nullptr, 0);
        i2 ind = 0;
        while (QZnextget() != 0) QZLQldh_LoDataHandler(1, &ind, read_routine, nullptr);
        QZsqFlush(nullptr, 0);
        break;
    }
    case 5:
        QZglbcb->copy_handler = reinterpret_cast<void*>(copy_into_routine);
        sqltest::exec(g_copy_into);
        break;
    }
}

void all_off() {
    QZglbcb->error_handler = nullptr;
    QZglbcb->copy_handler = nullptr;
    QZLQgthGcaTraceHdlr(trace_routine, nullptr, false);
    QZLQqthQryTraceHdlr(trace_routine, nullptr, false);
    QZLQsthSvrTraceHdlr(trace_routine, nullptr, false, false);
}

// The frames a jump lands in hold nothing with a destructor.
[[gnu::noinline]] bool left_site(int site) {
    if (setjmp(g_out) != 0) return true;
    try {
        run_site(site);
    } catch (const Left&) {
        return true;
    }
    return false;
}
[[gnu::noinline]] bool left_select() {
    if (setjmp(g_out) != 0) return true;
    try {
        sqltest::count("select sum(g)::int8 from generate_series(1, 200) g");
    } catch (const Left&) {
        return true;
    }
    return false;
}

bool connect_main() {
    QZsqInit(&sqlca);
    QZLQcnConName("main");
    QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr);
    return sqlca.sqlcode == 0;
}

i4 g_handler_mode = 0;   // 0 returns, 1 throws
i4 tx_handler(i4* number) {
    if (g_handler_mode == 1) throw Left();
    return *number;
}

// The transaction's inserts into `table`; its rows as "count/sum".
std::string transaction(const std::string& table) {
    QZglbcb->error_handler = tx_handler;
    for (int k = 1; k <= 20; ++k) {
        const std::string sql = "insert into " + table + " values (" + (k % 4 == 0 ? "1/0" : std::to_string(k)) + ")";
        try {
            QZsqInit(nullptr);
            QZwritio(0, nullptr, 1, 32, 0, sql.c_str());
            QZsyncup(nullptr, 0);
        } catch (const Left&) {
        }
    }
    QZglbcb->error_handler = nullptr;
    sqltest::exec("commit");
    const i8 n = sqltest::count(("select count(*)::int8 from " + table).c_str());
    const i8 s = sqltest::count(("select coalesce(sum(a), 0)::int8 from " + table).c_str());
    sqltest::exec(("delete from " + table).c_str());
    sqltest::exec("commit");
    return std::to_string(n) + "/" + std::to_string(s);
}

}  // namespace

int main(int argc, char** argv) {
    const int statements = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int leaves = argc > 2 ? std::atoi(argv[2]) : 10000;
    if (!connect_main()) {
        std::fprintf(stderr, "connect failed: %d\n", sqlca.sqlcode);
        return 1;
    }
    const std::string table = "leave_bench_" + std::to_string(getpid());
    std::snprintf(g_copy_into, sizeof g_copy_into, "copy %s (a = c(0) delim nl) into '/nonexistent' with program",
                  table.c_str());
    if (sqltest::exec(("create table " + table + " (a int)").c_str()) != 0 ||
        sqltest::exec(("insert into " + table + " values (1), (2), (3)").c_str()) != 0 || sqltest::exec("commit") != 0) {
        std::fprintf(stderr, "setup failed: %d\n", sqlca.sqlcode);
        return 1;
    }

    // answers
    int own = 0, left = 0;
    for (int i = 0; i < statements; ++i) {
        const int place = i % 32;
        g_throw = place % 2 == 1;
        g_at = place / 2 + 1;
        g_calls = 0;
        QZLQgthGcaTraceHdlr(trace_routine, nullptr, true);
        left += left_select() ? 1 : 0;
        all_off();
        g_at = 0;
        const std::string sql = "select " + std::to_string(i) + "::int8";
        if (sqltest::count(sql.c_str()) == i && sqlca.sqlcode == 0) ++own;
    }
    std::printf("answers: %d statements after %d leaves at 32 places; %d read their own answer\n", statements, left,
                own);

    // memory
    g_throw = false;
    long long at_tenth = 0;
    int done = 0;
    for (int i = 0; i < leaves; ++i) {
        g_at = 1;
        g_calls = 0;
        if (left_site(i % 6)) ++done;
        all_off();
        g_at = 0;
        if (i + 1 == leaves / 10) at_tenth = heap_in_use();
    }
    const long long at_end = heap_in_use();
    const bool answers = sqltest::count("select 5::int8") == 5;
    std::printf("memory: %d leaves (%d left) at six sites; heap in use %lld bytes after %d, %lld after %d "
                "(%+lld); the session answers after: %s\n",
                leaves, done, at_tenth, leaves / 10, at_end, leaves, at_end - at_tenth, answers ? "yes" : "no");

    // handler
    sqltest::exec(("delete from " + table).c_str());
    sqltest::exec("commit");
    g_handler_mode = 0;
    const std::string returns = transaction(table);
    g_handler_mode = 1;
    const std::string throws = transaction(table);
    std::printf("handler: rows (count/sum) with a handler that returns %s, that throws %s: %s\n", returns.c_str(),
                throws.c_str(), returns == throws ? "the same" : "DIFFERENT");

    sqltest::exec(("drop table " + table).c_str());
    sqltest::exec("commit");
    QZsqInit(&sqlca);
    QZsqDisconnect();
    return 0;
}
