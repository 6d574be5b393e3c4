// ordaudit: checks one order of a TPC-H database. It reads the order's
// stored total price and has the server recompute the total from the
// order's line items (each line price truncated to two decimals after the
// discount and again after the tax), then prints both and their difference.
//
//   ordaudit -b <database> -o <orderkey>
//
// Exit status: 0 after the report, 2 after a usage error, 1 when a database
// error stopped the program or the report could not be written.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/pc.h"
#include "embed/hdr/sqlca.h"

namespace {

[[noreturn]] void usage(const char* reason) {
    if (reason != nullptr) std::fprintf(stderr, "%s\n", reason);
    std::fprintf(stderr, "usage: ordaudit -b <database> -o <orderkey>\n");
    std::exit(2);
}

// The order key: a whole number in 64 bits, written with digits only after
// an optional sign. Anything else is a usage error naming the reason.
long long order_key(const char* text) {
    const char* digits = text + (*text == '-' || *text == '+' ? 1 : 0);
    if (*digits < '0' || *digits > '9') usage("O_KEY is not a whole number");
    char* end = nullptr;
    errno = 0;
    const long long key = std::strtoll(text, &end, 10);
    if (*end != '\0') usage("O_KEY is not a whole number");
    if (errno == ERANGE) usage("O_KEY does not fit in 64 bits");
    return key;
}

}  // namespace

int main(int argc, char** argv) {
    char* database = nullptr;
    long long orderkey = -1;
    // A select that finds no row leaves its total unassigned: report 0.
    double order_total = 0.0;
    double item_total = 0.0;

    char c;
    while ((c = static_cast<char>(getopt(argc, argv, ":b:o:"))) != static_cast<char>(-1)) {
        switch (c) {
        case 'b': database = optarg; break;
        case 'o': orderkey = order_key(optarg); break;
        case ':': usage("option requires an argument");
        case '?': usage("unknown option");
        default: break;
        }
    }
    // The tool takes options only: a word left over is a mistake, not
    // something to ignore.
    if (optind < argc) usage("unexpected operand");
    if (database == nullptr) usage("no database specified");
    if (orderkey == -1) usage("no O_KEY specified");

    QZsqInit(&sqlca);
    QZsqConnect(0, database, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);

    QZsqInit(&sqlca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, 32, 0, "select O_TOTALPRICE from ORDERS where O_ORDERKEY=");
    QZputdomio(nullptr, 1, 30, 8, &orderkey);
    QZretinit(nullptr, 0);
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, 31, 8, &order_total);
    QZsqFlush(nullptr, 0);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);

    QZsqInit(&sqlca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, 32, 0,
             "select sum(TRUNC((TRUNC((l_extendedprice*(1.0 -l_discount)), 2)*(1.0 +l_tax)), 2))"
             "from LINEITEM where L_ORDERKEY=");
    QZputdomio(nullptr, 1, 30, 8, &orderkey);
    QZretinit(nullptr, 0);
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, 31, 8, &item_total);
    QZsqFlush(nullptr, 0);
    if (sqlca.sqlcode < 0) QZsqStop(&sqlca);

    double difference = order_total - item_total;
    // A report that did not reach its reader is a failure, not a result.
    const int written =
        std::printf("O_ORDERKEY=%lld\tO_TOTALPRICE = %f\tL_TOTALPRICE = %f\tDifference   = %f\n",
                    orderkey, order_total, item_total, difference);
    if (written < 0 || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int e = errno;
        std::fprintf(stderr, "ordaudit: cannot write the report: %s\n", qzCLstrerror(e));
        return 1;
    }
    return 0;
}
