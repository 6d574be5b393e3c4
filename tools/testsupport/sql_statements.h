// Tests only: statements run through the runtime on the current session,
// with the process's SQLCA.
#pragma once

#include <string>

#include "embed/hdr/lq.h"
#include "embed/hdr/sqlca.h"

namespace sqltest {

// One statement that returns no rows; its sqlcode.
inline i4 exec(const std::string& sql) {
    QZsqInit(&sqlca);
    QZwritio(0, nullptr, 1, 32, 0, sql.c_str());
    QZsyncup(nullptr, 0);
    return sqlca.sqlcode;
}

// The 8-byte integer a singleton select returns; -1 on an error.
inline i8 count(const std::string& sql) {
    QZsqInit(&sqlca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, 32, 0, sql.c_str());
    QZretinit(nullptr, 0);
    i8 n = -1;
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, 30, 8, &n);
    QZsqFlush(nullptr, 0);
    return sqlca.sqlcode < 0 ? -1 : n;
}

// The server's message for the last statement.
inline std::string sqlerr() { return std::string(sqlca.sqlerrmc, static_cast<size_t>(sqlca.sqlerrml)); }

}  // namespace sqltest
