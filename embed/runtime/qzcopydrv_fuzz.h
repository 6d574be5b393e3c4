// Tests only: the COPY driver's reading of a server's rows into a file, from
// raw server bytes. The first byte picks the table (bit 0x4 clear, even:
// one integer column; odd: an integer and a nullable long varchar; bit 0x4
// set: a nullable long nvarchar, in text form, or binary with bit 0x8;
// bits 0x4 and 0x1 clear and 0x10 set: compressed rows of a varchar(10),
// a nullable varchar(4) and an integer) and the continue bit (0x2); with
// bit 0x20 the COPY statement's text follows, up to a NUL byte (else it is
// "copy t () into '/dev/null'"); the rest are the GCA_CDATA bytes,
// received in buffers of 64 bytes, followed by the server's response. The
// map names /dev/null, so a statement lets rows go nowhere else. With bit
// 0x40 the server answers the statement with a response alone, and the map
// and the rows come later, while the client waits for an event: the copy
// is refused then (the result is 1), run (0) only if it were taken. With
// bit 0x80 (and not 0x40) the first byte of the rows puts an expedited form
// (bits 0-2: 1 to 6, cgcfake::expedited) before one of the map's pieces
// after its first, one of the data pieces, or the response (the other
// bits; what comes before the map meets the statement's own reader, as
// in client_reader). copy_from_nchar runs the driver over a data file's
// bytes for a long nvarchar column, with an expedited form at
// its interrupt poll when asked. Whatever comes, the copy's statement ends
// without spinning, its reply read to its end, and the next statement
// reads its own reply (or the line was given up); else the process stops.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/hdr/adi.h"
#include "embed/hdr/qzcopydrv.h"
#include "embed/runtime/lq_fuzz.h"

namespace cpdfuzz {

// After a copy: the server's acknowledgement queued for an attention is
// not sent when none was; then the invariant of every reader.
inline void check_next_statement(cgcfake::Fake& f, CGC_ASSOC_BLOCK* cgc) {
    bool attention = false;
    for (const cgcfake::Sent& m : f.sent) attention |= m.type == GCA_ATTENTION;
    if (!attention && !f.in.empty() && f.in.back().type == GCA_IACK) f.in.pop_back();
    if (!cgcfake::next_statement_reads_its_own(f, cgc)) std::abort();
}

inline std::string utf16(const std::u16string& u) {
    cgcfake::Body b;
    for (char16_t c : u) b.i2v(static_cast<i2>(c));
    return b.b;
}

// One nullable long nvarchar column in segment form, in a text copy (the
// field ended by a newline, null text "N\u00dcLL", sent as units like every
// long nvarchar value) or a binary one; with `ordinary`, a text copy of an
// ordinary char field ended by a newline instead of the segment form.
inline std::string nchar_map(i4 direction, const std::string& file, bool binary, bool cont = false,
                             bool ordinary = false) {
    cgcfake::Body b;
    b.i4v((binary ? 0x10 : 0) | (cont ? 0x800 : 0)).i4v(direction).i4v(0);
    b.i4v(static_cast<i4>(file.size()) + 1).raw(file).raw(std::string(1, '\0')).i4v(0);
    b.i4v(0).i4v(0).i4v(0).i4v(1);
    b.i4v(0).i4v(13).i2v(-28).i2v(0).i4v(0);
    b.i4v(1);
    std::string name = "t";
    name.resize(64, '\0');
    if (binary) {
        b.raw(name).i4v(-28).i4v(0).i4v(-1).i4v(0).i4v(2).raw(std::string(2, '\0'));
        b.i4v(0).i4v(-1).i4v(0).i4v(0).i4v(0).i4v(0);
        return b.b;
    }
    const i2 ftype = ordinary ? 20 : 28;
    b.raw(name).i4v(ftype).i4v(0).i4v(-1).i4v(1).i4v(1).raw(std::string("\n\0", 2));
    i2 fi = -1;
    adi_cpficoerce(QZLQthThread()->thr_cursession->ses_adfcb, ftype, 28, &fi);
    b.i4v(0).i4v(fi).i4v(0).i4v(0).i4v(1);
    const std::string text = utf16(u"N\u00dcLL");
    cgcfake::Body null;
    null.i4v(3).i4v(0).i4v(static_cast<i4>(text.size())).i4v(1).i2v(4).raw(text).i4v(0);
    b.i4v(1).i4v(28).i4v(0).i4v(static_cast<i4>(null.b.size())).raw(null.b);
    return b.b;
}

inline std::string map(bool lob, bool compressed, bool cont) {
    cgcfake::Body b;
    const std::string file = "/dev/null";
    b.i4v(static_cast<i4>(0x10 | (cont ? 0x800 : 0))).i4v(CPY_INTO).i4v(5);
    b.i4v(static_cast<i4>(file.size()) + 1).raw(file).raw(std::string(1, '\0')).i4v(0);
    auto domain = [&](const char* name, i4 type, i4 length, i4 col) {
        std::string n = name;
        n.resize(64, '\0');
        b.raw(n).i4v(type).i4v(0).i4v(length).i4v(0).i4v(2).raw(std::string(2, '\0'));
        b.i4v(col).i4v(-1).i4v(0).i4v(0).i4v(0).i4v(0);
    };
    if (compressed) {
        // The varying columns arrive in their short form.
        b.i4v(12 + 7 + 4).i4v(0x10).i4v(0).i4v(3);
        b.i4v(0).i4v(12).i2v(21).i2v(0).i4v(0);
        b.i4v(0).i4v(7).i2v(-21).i2v(0).i4v(0);
        b.i4v(0).i4v(4).i2v(30).i2v(0).i4v(0);
        b.i4v(3);
        domain("v", 21, 12, 0);
        domain("w", -21, 7, 1);
        domain("k", 30, 4, 2);
        return b.b;
    }
    b.i4v(4).i4v(0).i4v(0).i4v(lob ? 2 : 1);
    b.i4v(0).i4v(4).i2v(30).i2v(0).i4v(0);
    if (lob) b.i4v(0).i4v(13).i2v(-22).i2v(0).i4v(0);
    b.i4v(lob ? 2 : 1);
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
    std::string stmt = "copy t () into '/dev/null'";
    std::string rows(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 0x20) != 0) {
        const size_t end = rows.find('\0');
        stmt = rows.substr(0, end);
        rows = end == std::string::npos ? std::string() : rows.substr(end + 1);
    }
    QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
    DB_VALUE_DESC text{const_cast<char*>(stmt.data()), static_cast<i4>(stmt.size()), 32, 0, -1};
    QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &text);
    QZcgc_end_msg(cgc);
    const bool lob = (data[0] & 1) != 0;
    const bool cont = (data[0] & 2) != 0;
    const bool nchar = (data[0] & 4) != 0;
    const bool compressed = !lob && !nchar && (data[0] & 0x10) != 0;
    const bool later = (data[0] & 0x40) != 0;
    u_i1 form = 0;
    if ((data[0] & 0x80) != 0 && !later && !rows.empty()) {
        form = static_cast<u_i1>(rows[0]);
        rows.erase(0, 1);
    }
    const std::string response(56, '\0');
    cgcfake::Fake& f = s.scope.f;
    f.channels = true;
    if (later) {
        cgcfake::queue(s.scope.f, GCA_RESPONSE, response, 56);
        while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
        }
    }
    // A map that comes later arrives in one receive buffer, as a whole
    // message would.
    const size_t map_at = f.in.size();
    cgcfake::queue(f, GCA1_C_INTO,
                   nchar ? nchar_map(CPY_INTO, "/dev/null", (data[0] & 8) != 0, cont) : map(lob, compressed, cont),
                   later ? 1000 : 64);
    if (!rows.empty()) cgcfake::queue(f, GCA_CDATA, rows, 64);
    if (const u_i1 k = form & 7; k >= 1 && k <= cgcfake::EXP_FORMS) {
        const size_t at = map_at + 1 + std::min<size_t>(form >> 3, f.in.size() - map_at - 1);
        f.in.insert(f.in.begin() + static_cast<long>(at), cgcfake::expedited(static_cast<u_i1>(k - 1)));
    }
    cgcfake::queue(f, GCA_RESPONSE, response, 56);
    cgcfake::queue(f, GCA_IACK, std::string(4, '\0'), 4);
    f.receive_limit = 4 * static_cast<i4>(f.in.size()) + 64;
    if (later) {
        // The session's handler takes the map to the driver, as in any wait.
        QZcgc_event_read(cgc, 0);
        for (const cgcfake::Sent& m : s.scope.f.sent)
            if (m.type == GCA_ACK) return 0;
        return 1;
    }
    // The driver is called here, as the handler would call it.
    cgc->cgc_assoc_flags |= CGC_A_COPY;
    if (QZcgc_more_data(cgc, GCA1_C_INTO) <= 0) return -1;
    const i4 result = QZcopy(GCA1_C_INTO, nullptr);
    while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
    }
    check_next_statement(f, cgc);
    return result;
}

// A data file's bytes (`file`) copied by the driver into a table of one
// nullable long nvarchar column, text form or binary, the continue bit set;
// the server takes everything, unless `form` (1 to 6, cgcfake::expedited)
// puts something on the expedited channel for the copy's last interrupt
// poll. The row count of the client's final response when the copy
// succeeded, else 0; -1 when nothing was run.
inline i4 copy_from_nchar(const std::string& file, bool binary, u_i1 form = 0) {
    lqfuzz::Session s;
    if (s.ses->ses_adfcb == nullptr) QZLQasAdfcbSetup(QZLQthThread());
    const std::string path = "/tmp/qz-fuzz-nchar-" + std::to_string(getpid());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    } else {
        return -1;
    }
    CGC_ASSOC_BLOCK* cgc = s.block.cgc;
    const std::string stmt = "copy t () from '" + path + "'";
    QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
    DB_VALUE_DESC text{const_cast<char*>(stmt.data()), static_cast<i4>(stmt.size()), 32, 0, -1};
    QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &text);
    QZcgc_end_msg(cgc);
    cgcfake::Fake& f = s.scope.f;
    f.channels = true;
    cgcfake::queue(f, GCA1_C_FROM, nchar_map(CPY_FROM, path, binary, true), 64);
    // The end's interrupt poll finds nothing (or the form), then the
    // response comes.
    if (form >= 1 && form <= cgcfake::EXP_FORMS) f.in.push_back(cgcfake::expedited(static_cast<u_i1>(form - 1)));
    cgcfake::queue(f, GCA_RESPONSE, std::string(56, '\0'), 56);
    cgcfake::queue(f, GCA_IACK, std::string(4, '\0'), 4);
    f.receive_limit = 4 * static_cast<i4>(f.in.size()) + 64;
    cgc->cgc_assoc_flags |= CGC_A_COPY;
    i4 result = -1;
    if (QZcgc_more_data(cgc, GCA1_C_FROM) > 0) {
        result = QZcopy(GCA1_C_FROM, nullptr) == 0 ? 0 : -2;
        while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
        }
        if (result == 0) {
            for (const cgcfake::Sent& m : s.scope.f.sent)
                if (m.type == GCA_RESPONSE && m.bytes.size() >= 12) std::memcpy(&result, m.bytes.data() + 8, 4);
        } else {
            result = 0;
        }
        check_next_statement(f, cgc);
    }
    std::remove(path.c_str());
    return result;
}

}  // namespace cpdfuzz
