// Tests only: the copy map's reader driven from raw server bytes. The first
// byte picks the protocol (odd: 49, even: 50) and the direction's message;
// the rest is the map, received in buffers of 64 bytes. copy_rows reads a
// data file's bytes through the row readers of a few fixed maps, or (first
// byte 9 or 10) through the driver for a long nvarchar column.
#pragma once

#include <cstdio>
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/ex.h"
#include "common/hdr/adi.h"

#include "embed/hdr/qzcopy.h"
#include "embed/runtime/lq_fuzz.h"
#include "embed/runtime/qzcopydrv_fuzz.h"

namespace cpfuzz {

// QZcpinit's status; -1 when no map arrived.
inline STATUS copy_map(const unsigned char* data, size_t size) {
    if (size < 1) return static_cast<STATUS>(-1);
    lqfuzz::Session s;
    s.block.cgc->cgc_protocol = (data[0] & 1) ? 49 : 50;
    const i4 type = (data[0] & 2) ? GCA1_C_INTO : GCA1_C_FROM;
    if (s.ses->ses_adfcb == nullptr) QZLQasAdfcbSetup(QZLQthThread());
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    cgcfake::queue(s.scope.f, type, std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 64);
    // Inside a copy already: the map is read here, not handed to the driver.
    s.block.cgc->cgc_assoc_flags |= CGC_A_COPY;
    if (QZcgc_more_data(s.block.cgc, type) <= 0) return static_cast<STATUS>(-1);
    QZ_CP_STRUCT cb{};
    const STATUS status = QZcpinit(s.ses, &cb, type);
    // The dump reads every name and text the reader kept.
    if (FILE* out = std::fopen("/dev/null", "w")) {
        QZcpdump(s.block.cgc, &cb, out);
        std::fclose(out);
    }
    QZcpcleanup(s.ses, &cb);
    return status;
}


// ---- data file rows ----
// Byte 0 picks the form (below), byte 1 the read area's size (0: full,
// else 1 to 63 bytes, so refills fall everywhere); the rest is the file.

struct FuzzDom {
    const char* name;
    i4 type;      // file type, -1 dummy, negative nullable
    i4 length;    // -1 variable
    i4 col;
    char delim;   // 0 none; 1 and 2 the csv codes
    const char* nulltext;
};

// int4, varchar(10), nullable int4, c(6)
inline const i4 kFuzzCols[][2] = {{4, 30}, {12, 21}, {5, -30}, {6, 32}};

inline std::string fuzz_map(const std::vector<FuzzDom>& doms, i4 status) {
    cgcfake::Body b;
    const std::string fname("rows.dat\0", 9), lname("rows.log\0", 9);
    b.i4v(status).i4v(CPY_FROM).i4v(0).i4v(9).raw(fname).i4v(9).raw(lname);
    b.i4v(4 + 12 + 5 + 6).i4v(0).i4v(0).i4v(4);
    for (const auto& c : kFuzzCols) b.i4v(0).i4v(c[0]).i2v(static_cast<i2>(c[1])).i2v(0).i4v(0);
    b.i4v(static_cast<i4>(doms.size()));
    ADF_SESSION_BLOCK* scb = QZLQthThread()->thr_cursession->ses_adfcb;
    for (const FuzzDom& d : doms) {
        std::string name = d.name;
        name.resize(64, '\0');
        i2 cvid = -1;
        if (d.type != -1 && (status & CPY_NOCONVERT) == 0)
            adi_cpficoerce(scb, static_cast<i2>(std::abs(d.type)), static_cast<i2>(std::abs(kFuzzCols[d.col][1])), &cvid);
        const std::string delim{d.delim, '\0'};
        b.raw(name).i4v(d.type).i4v(0).i4v(d.length).i4v(d.delim != 0 ? 1 : 0).i4v(2).raw(delim);
        b.i4v(d.col).i4v(cvid).i4v(0).i4v(cvid == -1 ? 0 : d.length != -1 ? d.length : 40);
        const std::string nt = d.nulltext != nullptr ? d.nulltext : "";
        b.i4v(d.nulltext != nullptr ? 1 : 0);
        if (nt.empty())
            b.i4v(0);
        else
            b.i4v(1).i4v(32).i4v(0).i4v(static_cast<i4>(nt.size())).raw(nt);
    }
    return b.b;
}

inline const std::vector<FuzzDom>& fuzz_form(size_t k, i4* status) {
    static const std::vector<FuzzDom> forms[] = {
        // delimited text with a counted field and a null text
        {{"n", 32, -1, 0, '\t', nullptr}, {"v", 21, -1, 1, '\t', nullptr}, {"m", 32, -1, 2, ',', "NULL"},
         {"c", 32, -1, 3, '\n', nullptr}},
        // fixed widths, a dummy, a delimiter after a fixed field
        {{"n", 32, 11, 0, 0, nullptr}, {"v", 21, 12, 1, 0, nullptr}, {"-", -1, 2, 0, 0, nullptr},
         {"m", 32, 11, 2, 0, "-"}, {"c", 37, 8, 3, '\n', nullptr}},
        // csv
        {{"n", 32, -1, 0, 1, nullptr}, {"v", 21, -1, 1, 1, nullptr}, {"m", 21, -1, 2, 1, ""},
         {"c", 32, -1, 3, 1, nullptr}},
        // nullable file types, variable
        {{"n", -32, -1, 0, '\t', nullptr}, {"v", -21, -1, 1, '\t', nullptr}, {"m", -37, -1, 2, '|', nullptr},
         {"c", -32, -1, 3, '\n', nullptr}},
        // nullable file types, fixed
        {{"n", -32, 12, 0, 0, nullptr}, {"v", -21, 13, 1, 0, nullptr}, {"m", -37, 13, 2, 0, nullptr},
         {"c", -32, 7, 3, '\n', nullptr}},
        // binary
        {{"n", 30, 4, 0, 0, nullptr}, {"v", 21, 12, 1, 0, nullptr}, {"m", -30, 5, 2, 0, nullptr},
         {"c", 32, 6, 3, 0, nullptr}},
    };
    *status = k == 5 ? CPY_NOCONVERT : 0;
    return forms[k];
}

// Large-object segments: lengths and segments taken until one fails; the
// number of lengths read.
inline i4 fuzz_segments(const std::string& file, bool convert, i4 readsize, i2 tuptype) {
    QZ_CP_STRUCT cb{};
    cb.cp_convert = convert ? 1 : 0;
    cb.cp_worksize = CP_LOB_WORK;
    cb.cp_readsize = readsize;
    std::vector<char> buf(static_cast<size_t>(cb.cp_worksize + readsize + 16));
    cb.cp_rowbuf = buf.data() + 8;
    cb.cp_readbuf = cb.cp_readpos = cb.cp_readend = cb.cp_fieldstart = cb.cp_rowbuf + cb.cp_worksize;
    std::string text = file;
    cb.cp_file = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
    if (cb.cp_file == nullptr) return 0;
    QZ_CP_MAP m{};
    i4 good = 0;
    m.cp_tuptype = tuptype;
    std::strcpy(m.cp_name, "lob");
    for (int k = 0; k < 256; ++k) {
        const i4 len = QZcpfrom_seglen(&cb, &m, 0);
        if (len < 0) break;
        ++good;
        cb.cp_rowstate = len == 0 ? 0 : 1;
        char* data = nullptr;
        const i4 bytes = !convert && std::abs(tuptype) == 28 ? 2 * len : len;
        if (QZcpfrom_take(&cb, bytes, &data) != 0) break;
        volatile char sink = bytes > 0 ? data[bytes - 1] : 0;
        (void)sink;
    }
    std::fclose(cb.cp_file);
    return good;
}

// As the copy's own handler does: an arithmetic exception fails the row's
// conversion and the copy goes on; any other is passed on.
inline QZ_CP_STRUCT* fuzz_block = nullptr;
inline STATUS fuzz_handler(EX_SIGNAL_INFO* sig) {
    const u_i4 n = sig->exarg_num;
    if (fuzz_block == nullptr || !(n == 0x10A30 || n == 0x10A31 || n == 0x10A41 || (n >= 0x10A60 && n <= 0x10A64)))
        return EX_RESIGNAL;
    fuzz_block->cp_status |= CPY_ARITH_CAUGHT;
    return EX_CONTINUE;
}

// Reads rows as the transfer does, under the copy's exception frame (no
// object with a destructor lives here); the number of good rows.
inline i4 read_rows(QZ_CP_STRUCT* cb, char* tuple) {
    EX_HANDLER_FRAME frame;
    fuzz_block = cb;
    EXsetup(fuzz_handler, &frame);
    if (setjmp(frame.ex_jmpbuf)) {
        EXdelete();
        fuzz_block = nullptr;
        return 0;
    }
    i4 good = 0;
    for (int row = 0; row < 512; ++row) {
        QZcplgstart(cb);
        i4 r = 0;
        for (i4 g = 0; g < cb->cp_num_groups && r == 0; ++g) {
            QZ_CP_GROUP& grp = cb->cp_copy_group[g];
            cb->cp_rowstate = g == 0 ? 0 : 1;
            char* t = tuple + grp.cpg_tup_offset;
            r = cb->cp_convert ? QZcpfrom_formatted(QZLQthThread(), cb, &grp, t)
                               : QZcpfrom_binary(QZLQthThread(), cb, &grp, t);
        }
        if (r == 9900) break;
        good += r == 0 ? 1 : 0;
        ++cb->cp_rowcount;
        if (!cb->cp_continue) break;
    }
    EXdelete();
    fuzz_block = nullptr;
    return good;
}

// The number of good rows (segment lengths for the segment forms).
inline i4 copy_rows(const unsigned char* data, size_t size) {
    if (size < 2) return 0;
    lqfuzz::Session s;
    if (s.ses->ses_adfcb == nullptr) QZLQasAdfcbSetup(QZLQthThread());
    // 9 and 10: the driver itself over a long nvarchar column (text,
    // binary); byte 1 picks what comes on the expedited channel at its
    // interrupt poll (1 to 6 of its low three bits; else nothing).
    if (data[0] == 9 || data[0] == 10)
        return cpdfuzz::copy_from_nchar(std::string(reinterpret_cast<const char*>(data) + 2, size - 2), data[0] == 10,
                                        static_cast<u_i1>(data[1] & 7));
    const size_t form = data[0] % 9;
    const i4 readsize = data[1] % 64 == 0 ? CP_READ_SIZE : data[1] % 64;
    std::string file(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (form >= 6) return fuzz_segments(file, form == 6, readsize, form == 8 ? 28 : 22);
    // Bad rows are the common case here: their messages are not printed.
    struct Quiet {
        LQ_ERROR_HANDLER was = QZglbcb->error_handler;
        Quiet() { QZglbcb->error_handler = [](i4*) { return 0; }; }
        ~Quiet() { QZglbcb->error_handler = was; }
    } quiet;
    i4 status = 0;
    const std::vector<FuzzDom>& doms = fuzz_form(form, &status);
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    cgcfake::queue(s.scope.f, GCA_C_FROM, fuzz_map(doms, status), 1000);
    s.block.cgc->cgc_assoc_flags |= CGC_A_COPY;   // the map is read here, not by the driver
    if (QZcgc_more_data(s.block.cgc, GCA_C_FROM) <= 0) return 0;
    QZ_CP_STRUCT cb{};
    i4 good = 0;
    if (QZcpinit(s.ses, &cb, GCA_C_FROM) == 0 && cb.cp_rowbuf != nullptr) {
        cb.cp_readsize = std::min(cb.cp_readsize, readsize);
        cb.cp_file = file.empty() ? std::fopen("/dev/null", "r") : fmemopen(file.data(), file.size(), "r");
        cb.cp_continue = 1;
        std::vector<char> tuple(static_cast<size_t>(cb.cp_tup_length) + 1);
        good = read_rows(&cb, tuple.data());
        if (cb.cp_file != nullptr) std::fclose(cb.cp_file);
        cb.cp_file = nullptr;
    }
    QZcpcleanup(s.ses, &cb);
    return good;
}

}  // namespace cpfuzz
