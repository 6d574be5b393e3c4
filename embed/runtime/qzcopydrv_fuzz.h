// Tests only: the COPY driver's reading of a server's rows into a file, from
// raw server bytes. The first byte picks the table (even: one integer
// column; odd: an integer and a nullable long varchar) and the continue
// bit; the rest are the GCA_CDATA bytes, received in buffers of 64 bytes,
// followed by the server's response. The rows go to /dev/null.
#pragma once

#include <string>

#include "embed/hdr/qzcopydrv.h"
#include "embed/runtime/lq_fuzz.h"

namespace cpdfuzz {

inline std::string map(bool lob, bool cont) {
    cgcfake::Body b;
    const std::string file = "/dev/null";
    b.i4v(static_cast<i4>(0x10 | (cont ? 0x800 : 0))).i4v(CPY_INTO).i4v(5);
    b.i4v(static_cast<i4>(file.size()) + 1).raw(file).raw(std::string(1, '\0')).i4v(0);
    b.i4v(4).i4v(0).i4v(0).i4v(lob ? 2 : 1);
    b.i4v(0).i4v(4).i2v(30).i2v(0).i4v(0);
    if (lob) b.i4v(0).i4v(13).i2v(-22).i2v(0).i4v(0);
    b.i4v(lob ? 2 : 1);
    auto domain = [&](const char* name, i4 type, i4 length, i4 col) {
        std::string n = name;
        n.resize(64, '\0');
        b.raw(n).i4v(type).i4v(0).i4v(length).i4v(0).i4v(2).raw(std::string(2, '\0'));
        b.i4v(col).i4v(-1).i4v(0).i4v(0).i4v(0).i4v(0);
    };
    domain("k", 30, 4, 0);
    if (lob) domain("t", -22, -1, 1);
    return b.b;
}

// QZcopy's result for the bytes; -1 when nothing was run.
inline i4 copy_rows(const unsigned char* data, size_t size) {
    if (size < 1) return -1;
    lqfuzz::Session s;
    if (s.ses->ses_adfcb == nullptr) QZLQasAdfcbSetup(QZLQthThread());
    CGC_ASSOC_BLOCK* cgc = s.block.cgc;
    const std::string stmt = "copy t () into '/dev/null'";
    QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
    DB_VALUE_DESC text{const_cast<char*>(stmt.data()), static_cast<i4>(stmt.size()), 32, 0, -1};
    QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &text);
    QZcgc_end_msg(cgc);
    const bool lob = (data[0] & 1) != 0;
    const bool cont = (data[0] & 2) != 0;
    const std::string rows(reinterpret_cast<const char*>(data) + 1, size - 1);
    cgcfake::queue(s.scope.f, GCA1_C_INTO, map(lob, cont), 64);
    if (!rows.empty()) cgcfake::queue(s.scope.f, GCA_CDATA, rows, 64);
    const std::string response(56, '\0');
    cgcfake::queue(s.scope.f, GCA_RESPONSE, response, 56);
    cgcfake::queue(s.scope.f, GCA_IACK, std::string(4, '\0'), 4);
    // The driver is called here, as the handler would call it.
    cgc->cgc_assoc_flags |= CGC_A_COPY;
    if (QZcgc_more_data(cgc, GCA1_C_INTO) <= 0) return -1;
    const i4 result = QZcopy(GCA1_C_INTO, nullptr);
    while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
    }
    return result;
}

}  // namespace cpdfuzz
