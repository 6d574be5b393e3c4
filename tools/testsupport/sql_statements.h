// Tests and benches: statements run through the runtime on the current
// session, with the process's SQLCA.
#pragma once

#include <string>

#include "embed/hdr/lq.h"
#include "embed/hdr/sqlca.h"

namespace sqltest {

// One statement that returns no rows; its sqlcode. The C-text forms hold
// nothing with a destructor in their frames, which a routine's longjmp
// may cross.
inline i4 exec(const char* sql) {
    QZsqInit(&sqlca);
    QZwritio(0, nullptr, 1, 32, 0, sql);
    QZsyncup(nullptr, 0);
    return sqlca.sqlcode;
}
inline i4 exec(const std::string& sql) { return exec(sql.c_str()); }

// The 8-byte integer a singleton select returns; -1 on an error.
inline i8 count(const char* sql) {
    QZsqInit(&sqlca);
    QZsqMods(1);
    QZwritio(0, nullptr, 1, 32, 0, sql);
    QZretinit(nullptr, 0);
    i8 n = -1;
    if (QZnextget() != 0) QZgetdomio(nullptr, 1, 30, 8, &n);
    QZsqFlush(nullptr, 0);
    return sqlca.sqlcode < 0 ? -1 : n;
}
inline i8 count(const std::string& sql) { return count(sql.c_str()); }

// The server's message for the last statement.
inline std::string sqlerr() { return std::string(sqlca.sqlerrmc, static_cast<size_t>(sqlca.sqlerrml)); }

}  // namespace sqltest
