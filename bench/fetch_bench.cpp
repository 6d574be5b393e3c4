// Fetches one column of the selected LINEITEM rows, or all of kKinds'
// columns in one row, into host variables through the retrieve loop (QZretinit,
// QZnextget, QZgetdomio), then prints the rows fetched and a checksum of
// every value the host variables received. bench/fetch_bench.py runs it
// under callgrind and turns two runs into instructions per row; this
// program measures nothing itself.
//
//   fetch_bench KIND [MAXKEY]
//
// KIND names the column and its host variable (see kKinds), or is "all"
// for every column of kKinds, each into its own host variable; only rows
// with L_ORDERKEY <= MAXKEY are selected when it is given. The stand-ins'
// environment (QZ_GCN_PORT, QZ_SYSTEM, ...) must be set; the database is
// "tpch". Exit status 0 after the report, 2 after a usage error, 1 when the
// select failed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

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

// FNV-1a over bytes, carried from value to value.
unsigned long long fnv(unsigned long long h, const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

[[noreturn]] void usage(const char* reason) {
    if (reason != nullptr) std::fprintf(stderr, "fetch_bench: %s\n", reason);
    std::fprintf(stderr, "usage: fetch_bench decimal|integer|float|date|char|varchar|all [MAXKEY]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) usage(nullptr);
    const bool all = std::strcmp(argv[1], "all") == 0;
    const Kind* first = all ? kKinds : nullptr;
    const Kind* last = all ? std::end(kKinds) : nullptr;
    for (const Kind& k : kKinds)
        if (std::strcmp(argv[1], k.name) == 0) first = &k, last = &k + 1;
    if (first == nullptr) usage("unknown kind");
    std::string text = "select ";
    for (const Kind* k = first; k != last; ++k) text += std::string(k == first ? "" : ", ") + k->column;
    text += " from lineitem";
    if (argc == 3) {
        char* end = nullptr;
        errno = 0;
        const long long maxkey = std::strtoll(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || errno == ERANGE) usage("MAXKEY is not a whole number");
        text += " where l_orderkey <= " + std::to_string(maxkey);
    }

    QZsqInit(&sqlca);
    QZsqConnect(0, "tpch", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);

    // Large enough for the widest host variable; a C string gets its NUL.
    union {
        double f;
        long long i;
        char s[64];
    } host{};
    unsigned long long sum = 14695981039346656037ull;
    long long rows = 0;
    QZsqInit(&sqlca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, DB_CHA_TYPE_HOST, 0, text.c_str());
    QZretinit(nullptr, 0);
    while (QZnextget() != 0) {
        for (const Kind* k = first; k != last; ++k) {
            QZgetdomio(nullptr, 1, k->host_type, k->host_length, &host);
            if (k->host_type == DB_CHA_TYPE_HOST)
                sum = fnv(sum, host.s, std::strlen(host.s) + 1);
            else
                sum = fnv(sum, &host, 8);
        }
        ++rows;
    }
    QZsqFlush(nullptr, 0);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);
    std::printf("%s rows %lld checksum %016llx\n", argv[1], rows, sum);
    return 0;
}
