// Fetches one column of the selected LINEITEM rows, or all of kKinds'
// columns in one row, into host variables through the retrieve loop (QZretinit,
// QZnextget, QZgetdomio) or through a cursor (QZcsOpen, QZcsRetrieve,
// QZcsGetio, QZcsERetrieve), then prints the rows fetched and a checksum of
// every value the host variables received; or copies the selected rows
// into a text file, or a text file into a table, with COPY; or copies one
// row holding a long value the same ways. bench/fetch_bench.py
// runs it under callgrind and turns two runs into instructions per row; this
// program measures nothing itself but, after a long value's copy, its own
// largest resident set (the one its parent reads through wait4 starts from
// the parent's own at the fork, a 50 MB checksum's buffer included).
//
//   fetch_bench KIND [MAXKEY]
//   fetch_bench copy-into|copy-from FILE [MAXKEY]
//   fetch_bench copy-long-into|copy-long-from FILE BYTES
//
// KIND names the column and its host variable (see kKinds), or is "all"
// for every column of kKinds, each into its own host variable, or "cursor"
// for the same row through a cursor; only rows with L_ORDERKEY <= MAXKEY
// are selected when it is given. copy-into copies those rows (every
// LINEITEM column as text, tab-delimited, one row a line) into FILE;
// copy-from copies FILE in that form into an empty table shaped as
// LINEITEM and reports the server's checksum of the rows it then holds.
// copy-long-into copies one row, an integer and a text value of BYTES
// bytes, into FILE (the integer tab-delimited, the value as a long varchar
// field ending the line); copy-long-from copies FILE in that form into an
// empty table of those columns and reports the server's checksum; both
// then print "peak-kb N", the largest resident set of this process.
// Both work inside a transaction that is rolled back. The stand-ins'
// environment (QZ_GCN_PORT, QZ_SYSTEM, ...) must be set; the database is
// "tpch". Exit status 0 after the report, 2 after a usage error, 1 when a
// statement failed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "embed/hdr/lq.h"
#include "embed/hdr/sqlca.h"

namespace {

struct Kind {
    const char* name;
    const char* column;  // select list text
    i4 host_type;
    i4 host_length;      // declared length; a C string's variable has one byte more
};

constexpr Kind kKinds[] = {
    {"decimal", "l_extendedprice", DB_FLT_TYPE_HOST, 8},                          // decimal(15,2) into double
    {"integer", "l_orderkey", DB_INT_TYPE_HOST, 8},                               // integer into long long
    {"float", "cast(l_extendedprice as double precision)", DB_FLT_TYPE_HOST, 8},  // float into double
    {"date", "l_shipdate", DB_CHA_TYPE_HOST, 10},                                 // date into char[11]
    {"char", "l_shipmode", DB_CHA_TYPE_HOST, 10},                                 // char(10) into char[11]
    {"varchar", "l_comment", DB_CHA_TYPE_HOST, 44},                               // varchar(44) into char[45]
};
constexpr size_t kColumns = std::size(kKinds);

// The COPY form of a LINEITEM row as text: every column a character field
// ending in a tab, the comment (varying) ending the line.
constexpr const char* kLineitemText =
    "l_orderkey = c(0) delim tab, l_partkey = c(0) delim tab, l_suppkey = c(0) delim tab,"
    " l_linenumber = c(0) delim tab, l_quantity = c(0) delim tab, l_extendedprice = c(0) delim tab,"
    " l_discount = c(0) delim tab, l_tax = c(0) delim tab, l_returnflag = c(0) delim tab,"
    " l_linestatus = c(0) delim tab, l_shipdate = c(0) delim tab, l_commitdate = c(0) delim tab,"
    " l_receiptdate = c(0) delim tab, l_shipinstruct = c(0) delim tab, l_shipmode = c(0) delim tab,"
    " l_comment = varchar(0) delim nl";
constexpr const char* kCopyTable = "fetch_bench_copy";
constexpr const char* kLongTable = "fetch_bench_long";
constexpr const char* kLongText = "k = c(0) delim tab, t = long varchar(0) delim nl";

// Large enough for the widest host variable; a C string gets its NUL.
union Host {
    double f;
    long long i;
    char s[64];
};

// FNV-1a over bytes, carried from value to value.
unsigned long long fnv(unsigned long long h, const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

unsigned long long fnv_host(unsigned long long h, const Kind& k, const Host& host) {
    if (k.host_type == DB_CHA_TYPE_HOST) return fnv(h, host.s, std::strlen(host.s) + 1);
    return fnv(h, &host, 8);
}

[[noreturn]] void usage(const char* reason) {
    if (reason != nullptr) std::fprintf(stderr, "fetch_bench: %s\n", reason);
    std::fprintf(stderr,
                 "usage: fetch_bench decimal|integer|float|date|char|varchar|all|cursor [MAXKEY]\n"
                 "       fetch_bench copy-into|copy-from FILE [MAXKEY]\n"
                 "       fetch_bench copy-long-into|copy-long-from FILE BYTES\n");
    std::exit(2);
}

// Runs one statement that returns no rows; stops the program when it failed.
void exec(const std::string& text) {
    QZsqInit(&sqlca);
    QZwritio(0, nullptr, 1, DB_CHA_TYPE_HOST, 0, text.c_str());
    QZsyncup(nullptr, 0);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);
}

// The select loop over the columns [first, last).
void select_loop(const std::string& text, const Kind* first, const Kind* last, long long* rows,
                 unsigned long long* sum) {
    Host host{};
    QZsqInit(&sqlca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, DB_CHA_TYPE_HOST, 0, text.c_str());
    QZretinit(nullptr, 0);
    while (QZnextget() != 0) {
        for (const Kind* k = first; k != last; ++k) {
            QZgetdomio(nullptr, 1, k->host_type, k->host_length, &host);
            *sum = fnv_host(*sum, *k, host);
        }
        ++*rows;
    }
    QZsqFlush(nullptr, 0);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);
}

// The same row through a cursor, as precompiled code fetches it: the
// cursor named with its pair of ids, each column into a host variable of
// its own, read after the row's end.
void cursor_loop(const std::string& text, long long* rows, unsigned long long* sum) {
    static constexpr const char* kName = "fetch_bench";
    static constexpr i4 kId1 = 1, kId2 = 2;
    QZsqInit(&sqlca);
    QZcsOpen(kName, kId1, kId2);
    QZwritio(0, nullptr, 1, DB_CHA_TYPE_HOST, 0, text.c_str());
    QZcsQuery(kName, kId1, kId2);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);
    Host host[kColumns]{};
    for (;;) {
        QZsqInit(&sqlca);
        if (QZcsRetrieve(kName, kId1, kId2) != 0) {
            for (size_t c = 0; c < kColumns; ++c)
                QZcsGetio(nullptr, 1, kKinds[c].host_type, kKinds[c].host_length, &host[c]);
            QZcsERetrieve();
        }
        if (sqlca.sqlcode != 0) break;
        for (size_t c = 0; c < kColumns; ++c) *sum = fnv_host(*sum, kKinds[c], host[c]);
        ++*rows;
    }
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);
    QZsqInit(&sqlca);
    QZcsClose(kName, kId1, kId2);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);
}

// The server's digest of every row of `table`, in the order `by`: a
// value fetched once, whatever the number of rows.
std::string table_digest(const char* table, const char* by) {
    char digest[33] = {};
    QZsqInit(&sqlca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, DB_CHA_TYPE_HOST, 0,
             (std::string("select md5(coalesce(string_agg(t::text, '|' order by ") + by + "), '')) from " + table +
              " t").c_str());
    QZretinit(nullptr, 0);
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, DB_CHA_TYPE_HOST, 32, digest);
    QZsqFlush(nullptr, 0);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);
    return digest;
}

}  // namespace

// VmHWM of /proc/self/status: the largest resident set since exec; -1
// where it cannot be read.
long peak_kb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

int main(int argc, char** argv) {
    if (argc < 2) usage(nullptr);
    const bool copy_into = std::strcmp(argv[1], "copy-into") == 0;
    const bool copy_from = std::strcmp(argv[1], "copy-from") == 0;
    const bool long_into = std::strcmp(argv[1], "copy-long-into") == 0;
    const bool long_from = std::strcmp(argv[1], "copy-long-from") == 0;
    const bool copy = copy_into || copy_from || long_into || long_from;
    const bool cursor = std::strcmp(argv[1], "cursor") == 0;
    const int key_at = copy ? 3 : 2;   // argv index of MAXKEY
    if (argc < key_at || argc > key_at + 1) usage(nullptr);
    const bool all = cursor || std::strcmp(argv[1], "all") == 0;
    const Kind* first = all ? kKinds : nullptr;
    const Kind* last = all ? std::end(kKinds) : nullptr;
    for (const Kind& k : kKinds)
        if (std::strcmp(argv[1], k.name) == 0) first = &k, last = &k + 1;
    if (first == nullptr && !copy) usage("unknown kind");
    if ((long_into || long_from) && argc != key_at + 1) usage("BYTES is missing");
    std::string where;
    long long bytes = 0;
    if (argc == key_at + 1 && (long_into || long_from)) {
        char* end = nullptr;
        errno = 0;
        bytes = std::strtoll(argv[key_at], &end, 10);
        if (end == argv[key_at] || *end != '\0' || errno == ERANGE || bytes < 0) usage("BYTES is not a count");
    } else if (argc == key_at + 1) {
        char* end = nullptr;
        errno = 0;
        const long long maxkey = std::strtoll(argv[key_at], &end, 10);
        if (end == argv[key_at] || *end != '\0' || errno == ERANGE) usage("MAXKEY is not a whole number");
        where = " where l_orderkey <= " + std::to_string(maxkey);
    }

    QZsqInit(&sqlca);
    QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);

    if (copy) {
        const std::string file = argv[2];
        long long rows = 0;
        std::string digest;
        if (long_into) {
            exec(std::string("create table ") + kLongTable + " as select 1 as k, repeat('q', " +
                 std::to_string(bytes) + ") as t");
            exec(std::string("copy ") + kLongTable + " (" + kLongText + ") into '" + file + "'");
            rows = sqlca.sqlerrd[2];
            digest = "-";
        } else if (long_from) {
            exec(std::string("create table ") + kLongTable + " (k integer, t text)");
            exec(std::string("copy ") + kLongTable + " (" + kLongText + ") from '" + file + "'");
            rows = sqlca.sqlerrd[2];
            digest = table_digest(kLongTable, "k");
        } else if (copy_into) {
            exec(std::string("create table ") + kCopyTable + " as select * from lineitem" + where);
            exec(std::string("copy ") + kCopyTable + " (" + kLineitemText + ") into '" + file + "'");
            rows = sqlca.sqlerrd[2];
            digest = "-";   // the file is the result
        } else {
            exec(std::string("create table ") + kCopyTable + " (like lineitem)");
            exec(std::string("copy ") + kCopyTable + " (" + kLineitemText + ") from '" + file + "'");
            rows = sqlca.sqlerrd[2];
            digest = table_digest(kCopyTable, "l_orderkey, l_linenumber");
        }
        exec("rollback");
        std::printf("%s rows %lld checksum %s\n", argv[1], rows, digest.c_str());
        if (long_into || long_from) std::printf("peak-kb %ld\n", peak_kb());
        return 0;
    }

    std::string text = "select ";
    for (const Kind* k = first; k != last; ++k) text += std::string(k == first ? "" : ", ") + k->column;
    text += " from lineitem" + where;
    unsigned long long sum = 14695981039346656037ull;
    long long rows = 0;
    if (cursor) {
        cursor_loop(text, &rows, &sum);
        exec("commit");
    } else {
        select_loop(text, first, last, &rows, &sum);
    }
    std::printf("%s rows %lld checksum %016llx\n", argv[1], rows, sum);
    return 0;
}
