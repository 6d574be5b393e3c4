// SQLSTATE coding and the generic error numbers.
//
// Coded SQLSTATE (i32), each character as its base-36 value (0-9, A-Z;
// every other byte counts 0):
//
//    31 30 29      24 23      18 17      12 11       6 5        0
//   +-----+----------+----------+----------+----------+----------+
//   |  0  |  char 1  |  char 2  |  char 3  |  char 4  |  char 5  |
//   +-----+----------+----------+----------+----------+----------+
//
// The generic error number of an SQLSTATE is chosen by class (first two
// characters), then by subclass (last three) where a row names one; two
// columns: ERlookup's (errors raised in the client) and ss_2_ge's (errors
// from the server and COPY).
#include "cl/clf/er_unix_win/erint.h"

#include <array>

namespace {

constexpr std::array<u_i1, 256> make_ss_values() {
    std::array<u_i1, 256> t{};
    for (int c = '1'; c <= '9'; c++) t[c] = u_i1(c - '0');
    for (int c = 'A'; c <= 'Z'; c++) t[c] = u_i1(c - 'A' + 10);
    return t;
}
constexpr std::array<u_i1, 256> ss_values = make_ss_values();

constexpr char ss_digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

i4 ssval(char c) { return ss_values[u_i1(c)]; }
i4 ss_class(const char* s) { return ssval(s[0]) * 36 + ssval(s[1]); }
i4 ss_subclass(const char* s) { return ssval(s[2]) * 1296 + ssval(s[3]) * 36 + ssval(s[4]); }

// Special values of the mapping table.
constexpr i4 GE_NUMERIC = -1;    // by status: the numeric-exception table
constexpr i4 GE_DIVIDE = -2;     // by status: the division-by-zero table
constexpr i4 GE_STATUS = -3;     // the status number itself
constexpr i4 GE_CLASS = -4;      // no own number in this column: the class's

struct GE_ROW {
    const char* sqlstate;  // two characters: a class row; five: a subclass row
    i4 erlookup;
    i4 ss_2_ge;
};

// Subclass rows first, then class rows; searched from the top.
constexpr GE_ROW ge_rows[] = {
    {"07500", 39100, 39100},
    {"08002", 33000, 33000}, {"08003", 33000, 33000}, {"08004", 38100, 38100},
    {"08006", 37000, 37000}, {"08007", 37000, 37000}, {"08500", 30140, 30140},
    {"0A500", 31200, 31200},
    {"22001", 40201, 40201}, {"22002", 40202, 40202}, {"22003", GE_NUMERIC, GE_NUMERIC},
    {"22005", 40204, 40204}, {"22007", 40207, 40207}, {"22009", 40207, 40207},
    {"22015", 40207, 40207}, {"22008", 40206, 40206}, {"22011", 33000, 33000},
    {"22012", GE_DIVIDE, GE_DIVIDE}, {"22018", 31000, 31000}, {"22019", 31000, 31000},
    {"22025", 31000, 31000}, {"22027", 31000, 31000}, {"22022", 40209, 40209},
    {"22024", 39100, 39100}, {"22500", 40215, 40215},
    {"23501", GE_CLASS, 30210},
    {"2A500", 30100, GE_CLASS}, {"2A501", 30110, GE_CLASS}, {"2A502", 30200, GE_CLASS},
    {"2A503", 34000, GE_CLASS}, {"2A504", 30120, GE_CLASS}, {"2A505", 30130, GE_CLASS},
    {"2A506", 31100, GE_CLASS}, {"2A507", 31100, GE_CLASS},
    {"37500", 30100, GE_CLASS}, {"37501", 30110, GE_CLASS}, {"37502", 30200, GE_CLASS},
    {"37503", 34000, GE_CLASS}, {"37504", 30120, GE_CLASS}, {"37505", 30130, GE_CLASS},
    {"37506", 31100, GE_CLASS}, {"37507", 31100, GE_CLASS},
    {"40001", 49900, 49900}, {"40002", 40300, 40300}, {"40003", 37000, 37000},
    {"42500", 30100, 30100}, {"42501", 30110, 30110}, {"42502", 30200, 30200},
    {"42503", 34000, 34000}, {"42504", 30120, 30120}, {"42505", 30130, 30130},
    {"42506", 31100, 31100}, {"42507", 31100, 31100},
    {"50001", 30210, 30210}, {"50002", 36000, 36000}, {"50003", 36100, 36100},
    {"50004", 36200, 36200}, {"50005", 38000, 38000}, {"50006", 39000, 39000},
    {"50007", 40600, 40600}, {"50008", 41200, 41200}, {"50009", 41300, 41300},
    {"5000A", 32000, 32000}, {"5000C", 40205, 40205}, {"5000D", 40210, 40210},
    {"5000E", 41500, 41500}, {"5000G", GE_STATUS, GE_STATUS}, {"5000H", 30140, 30140},
    {"5000L", 37000, 37000}, {"5000M", 37000, 37000},
    {"5000N", GE_CLASS, 33000}, {"5000Q", GE_CLASS, 33000}, {"5000R", GE_CLASS, 33000},

    {"00", 0, 0},         {"01", 50, 50},       {"02", 100, 100},     {"07", 32000, 32000},
    {"08", 39100, 39100}, {"0A", 39100, 39100}, {"21", 40100, 40100}, {"22", 40200, 40200},
    {"23", 40300, 40300}, {"24", 40400, 40400}, {"25", 40500, 40500}, {"26", 30130, 30130},
    {"27", 40700, 40700}, {"28", 41000, 41000}, {"2A", 31000, 39100}, {"2B", 32000, 32000},
    {"2C", 31000, 31000}, {"2D", 40500, 40500}, {"2E", 31100, 31100}, {"33", 30140, 30140},
    {"34", 30120, 30120}, {"35", 32000, 32000}, {"37", 31000, 39100}, {"3C", 40400, 40400},
    {"3D", 39100, 39100}, {"3F", 31100, 31100}, {"40", 39100, 39100}, {"42", 31000, 31000},
    {"44", 32000, 32000}, {"50", 39100, 39100}, {"HZ", 37000, 37000},
};

constexpr i4 GE_OTHER = 39100;

struct GE_PAIR {
    i4 status;  // -1 closes the list
    i4 generic;
};

constexpr GE_PAIR ge_numeric[] = {
    {0x21127, 40203}, {0xF7015, 40203}, {0x21013, 40220}, {0x10503, 40220}, {0xF7000, 40220},
    {0x1068, 40220},  {0xF7001, 40221}, {0xF7004, 40221}, {0x106A, 40221},  {0x10502, 40225},
    {0xF7002, 40226}, {0xF7005, 40226}, {0x106C, 40226},  {-1, 40228},
};

constexpr GE_PAIR ge_divide[] = {
    {0x1069, 40222}, {0x106B, 40223}, {0x21126, 40224}, {-1, 40228},
};

i4 ge_by_status(const GE_PAIR* table, u_i4 status) {
    for (; table->status != -1; table++)
        if (u_i4(table->status) == status) return table->generic;
    return table->generic;
}

i4 ge_resolve(i4 v, u_i4 status) {
    switch (v) {
    case GE_NUMERIC: return ge_by_status(ge_numeric, status);
    case GE_DIVIDE: return ge_by_status(ge_divide, status);
    case GE_STATUS: return i4(status);
    default: return v;
    }
}

// The generic error of the class row, in the given column.
i4 ge_class(i4 cls, bool client) {
    for (const GE_ROW& r : ge_rows) {
        if (r.sqlstate[2] == 0 && ss_class(r.sqlstate) == cls) return client ? r.erlookup : r.ss_2_ge;
    }
    return GE_OTHER;
}

i4 ge_map(const char* sqlstate, u_i4 status, bool client) {
    if (!sqlstate) return GE_OTHER;
    i4 cls = ss_class(sqlstate), sub = ss_subclass(sqlstate);
    for (const GE_ROW& r : ge_rows) {
        if (r.sqlstate[2] == 0) break;
        if (ss_class(r.sqlstate) == cls && ss_subclass(r.sqlstate) == sub) {
            i4 v = client ? r.erlookup : r.ss_2_ge;
            if (v == GE_CLASS) break;
            return ge_resolve(v, status);
        }
    }
    return ge_class(cls, client);
}

}  // namespace

i4 ss_encode(const char* sqlstate) {
    i4 code = 0;
    for (int i = 0; i < 5; i++) code = (code << 6) | ssval(sqlstate[i]);
    return code;
}

void ss_decode(char* sqlstate, i4 code) {
    for (int i = 4; i >= 0; i--) {
        u_i4 v = u_i4(code) & 0x3F;
        sqlstate[i] = v > 35 ? '?' : ss_digits[v];
        code = i4(u_i4(code) >> 6);
    }
}

i4 ss_2_ge(const char* sqlstate, u_i4 status) { return ge_map(sqlstate, status, false); }

i4 cer_2_ge(const char* sqlstate, u_i4 status) { return ge_map(sqlstate, status, true); }
