// COPY row formats of a converting copy: a group of a tuple formatted into
// a file row, a file row parsed back into the tuple, the file reader with
// its refill rule and row states, the null-text test and the row log.
//
// Row buffer of a copy from a file (built by QZcpinit):
//   [8 spare][work area: worksize][read area: readsize][8 spare]
//             ^ cp_rowptr          ^ cp_readbuf
// A refill moves the field being scanned to the end of the work area, so a
// field is always contiguous; a value's u16 count is written over the two
// bytes before it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/hdr/adc.h"
#include "embed/hdr/qzcopy.h"

namespace {

using Coerce = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*);

constexpr i4 COUNT_DIGITS = 5;
constexpr i4 MAX_VARIABLE_COUNT = 32000;

bool counted_type(i4 t) { return t == 21 || t == 47 || t == 24; }

std::string num(i4 n) { return std::to_string(n); }

// One conversion through the map's call block.
bool convert(ADF_SESSION_BLOCK* scb, const QZ_CP_MAP& m, DB_VALUE_DESC arg, DB_VALUE_DESC res) {
    if (scb == nullptr) return false;
    scb->scb_error.err_id = 0;
    if (m.cp_cvfunc != nullptr)
        return reinterpret_cast<Coerce>(m.cp_cvfunc)(scb, &arg, &res) == 0;
    ADF_CALL_BLOCK cb = m.cp_adf_fnblk;
    cb.cb_args[0].db_data = arg.db_data;
    cb.cb_args[0].db_length = arg.db_length;
    cb.cb_result.db_data = res.db_data;
    return adf_func(scb, &cb) == 0;
}

// Appends to the row at `at`, within the buffer's end.
struct RowOut {
    char* at;
    char* end;
    bool ok = true;
    void put(const void* p, size_t n) {
        if (!ok || n > static_cast<size_t>(end - at)) {
            ok = false;
            return;
        }
        std::memcpy(at, p, n);
        at += n;
    }
    void fill(char c, i8 n) {
        if (n <= 0) return;
        if (!ok || n > end - at) {
            ok = false;
            return;
        }
        std::memset(at, c, static_cast<size_t>(n));
        at += n;
    }
};

// The reader's next byte without taking it: the byte, -1 end of file, -2 error.
i4 peek(QZ_CP_STRUCT* b) {
    if (b->cp_readpos < b->cp_readend) return static_cast<u_i1>(*b->cp_readpos);
    return cp_refill(b->cp_readend, b->cp_readpos, b);
}

}  // namespace

i4 cp_refill(char* /*end*/, char* /*position*/, QZ_CP_STRUCT* b) {
    auto newline = [b] {
        // The spare bytes after the read area hold the supplied newline.
        *b->cp_readend++ = '\n';
        return static_cast<i4>('\n');
    };
    if (b->cp_at_eof) {
        if (b->cp_rowstate == 2) return newline();
        b->cp_continue = 0;
        return b->cp_rowstate == 1 ? -2 : -1;
    }
    const i8 keep = b->cp_readend - b->cp_fieldstart;
    if (keep > b->cp_worksize) {
        b->cp_continue = 0;
        return -2;
    }
    const i8 pos = b->cp_readpos - b->cp_fieldstart;
    std::memmove(b->cp_readbuf - keep, b->cp_fieldstart, static_cast<size_t>(keep));
    b->cp_fieldstart = b->cp_readbuf - keep;
    b->cp_readpos = b->cp_fieldstart + pos;
    b->cp_readend = b->cp_readbuf;
    if (b->cp_file == nullptr) {
        b->cp_continue = 0;
        return -2;
    }
    const size_t got = std::fread(b->cp_readbuf, 1, static_cast<size_t>(b->cp_readsize), b->cp_file);
    if (got == 0) {
        if (std::ferror(b->cp_file)) {
            const std::string row = num(b->cp_rowcount + 1);
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0024_READ), 0, 1, row.c_str());
            b->cp_continue = 0;
            return -2;
        }
        b->cp_at_eof = 1;
        if (b->cp_rowstate == 1) {
            b->cp_continue = 0;
            return -2;
        }
        if (b->cp_rowstate == 2) return newline();
        b->cp_continue = 0;
        return -1;
    }
    b->cp_readend = b->cp_readbuf + got;
    return static_cast<u_i1>(*b->cp_readpos);
}

void QZcplgstart(QZ_CP_STRUCT* b) {
    b->cp_logpos = b->cp_logbuf;
    b->cp_log_left = b->cp_logbuf != nullptr ? b->cp_log_size : 0;
}

i4 QZcp_isnull(const QZ_CP_MAP* m, const char* data, i4 length) {
    if (!m->cp_withnull || m->cp_rowtype < 0) return 0;
    if (length < m->cp_nullen) return 0;
    if (m->cp_nullen > 0 && std::memcmp(data, m->cp_nuldata, static_cast<size_t>(m->cp_nullen)) != 0) return 0;
    for (i4 i = m->cp_nullen; i < length; ++i)
        if (data[i] != ' ' && data[i] != '\0') return 0;
    return 1;
}

i4 QZcprowformat(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* b, QZ_CP_GROUP* g, char* tuple, char* row) {
    b->cp_status &= ~CPY_ARITH_CAUGHT;
    if (g->cpg_first_map == nullptr) return 0;
    RowOut out{row, b->cp_rowbuf + b->cp_rbuf_size};
    const std::string rownum = num(b->cp_rowcount + 1);
    for (QZ_CP_MAP* m = g->cpg_first_map; m <= g->cpg_last_map; ++m) {
        const bool variable = m->cp_rowlen == -1;
        if (variable) m->cp_fieldlen = m->cp_cvlen;
        const i4 rt = std::abs(m->cp_rowtype);
        if (m->cp_rowtype == -1) {
            if (!variable) {
                const size_t n = std::strlen(m->cp_name);
                for (i4 r = 0; r < m->cp_rowlen; ++r) n == 0 ? out.fill('\0', 1) : out.put(m->cp_name, n);
            }
            out.put(m->cp_delim, static_cast<size_t>(m->cp_delim_len));
            continue;
        }
        char* col = tuple + m->cp_groupoffset;
        const bool null = m->cp_tuptype < 0 && col[m->cp_tuplen - 1] != 0;
        // The converted value: counted and text results hold a u16 count.
        std::vector<char> val(static_cast<size_t>(m->cp_cvlen) + 8, '\0');
        std::string text;   // the field's value bytes
        if (!null) {
            DB_VALUE_DESC arg{col, m->cp_tuptype < 0 ? m->cp_tuplen - 1 : m->cp_tuplen,
                              static_cast<i2>(std::abs(m->cp_tuptype)), m->cp_tupprec, -1};
            DB_VALUE_DESC res{val.data(), m->cp_cvlen, static_cast<i2>(rt), m->cp_cvprev, -1};
            if (!convert(ses->ses_adfcb, *m, arg, res) || (b->cp_status & CPY_ARITH_CAUGHT) != 0) {
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003A_CONVERT), 0, 2, rownum.c_str(), m->cp_name);
                ++b->cp_warnings;
                return 1;
            }
            if (counted_type(rt) || rt == 37) {
                u_i2 count = 0;
                std::memcpy(&count, val.data(), 2);
                if (count > m->cp_cvlen - 2) count = static_cast<u_i2>(m->cp_cvlen - 2);
                text.assign(val.data() + 2, count);
            } else {
                text.assign(val.data(), static_cast<size_t>(m->cp_cvlen));
            }
        } else if (!m->cp_withnull) {
            QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0004_NULL), 0, 2, rownum.c_str(), m->cp_name);
            ++b->cp_warnings;
            return 1;
        } else {
            text.assign(m->cp_nuldata != nullptr ? m->cp_nuldata : "", static_cast<size_t>(m->cp_nullen));
            if (!counted_type(rt) && rt != 37 && !m->cp_csv) {
                // Other forms pad the null text to the field's width.
                const i4 width = variable ? std::max(m->cp_fieldlen, m->cp_nullen) : m->cp_fieldlen;
                text.resize(static_cast<size_t>(std::max<i4>(width, 0)), rt == 23 ? '\0' : ' ');
            }
        }
        char count5[8];
        if (m->cp_csv) {
            const char sep = m->cp_ssv ? ';' : ',';
            if (text.find_first_of(std::string(1, sep) + "\n\"") == std::string::npos) {
                out.put(text.data(), text.size());
            } else {
                out.put("\"", 1);
                for (char c : text) c == '"' ? out.put("\"\"", 2) : out.put(&c, 1);
                out.put("\"", 1);
            }
        } else if (counted_type(rt)) {
            std::snprintf(count5, sizeof count5, "%5d", static_cast<i4>(text.size()));
            out.put(count5, COUNT_DIGITS);
            out.put(text.data(), text.size());
            if (!variable) out.fill('\0', m->cp_rowlen - 2 - static_cast<i4>(text.size()));
        } else if (rt == 37) {
            out.put(text.data(), text.size());
            if (!variable) out.fill('\0', m->cp_fieldlen - static_cast<i4>(text.size()));
        } else {
            out.put(text.data(), text.size());
        }
        out.put(m->cp_delim, static_cast<size_t>(m->cp_delim_len));
        if (!out.ok) {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003A_CONVERT), 0, 2, rownum.c_str(), m->cp_name);
            ++b->cp_warnings;
            return 1;
        }
    }
    if (g->cpg_varrows) g->cpg_row_length = static_cast<i4>(out.at - row);
    return 0;
}

namespace {

// Reading one field: takes bytes through the reader, keeping the field's
// start for refills. Value bounds are offsets from the field's start.
struct FieldReader {
    QZ_CP_STRUCT* b;
    i4 error = 0;   // the reader's -1 or -2 once it failed

    // Next byte taken, or a negative reader result.
    i4 take() {
        const i4 c = peek(b);
        if (c < 0) {
            error = c;
            return c;
        }
        ++b->cp_readpos;
        // The row log holds the file's bytes as read, before any compaction.
        if (b->cp_rowlog && b->cp_logbuf != nullptr && b->cp_log_left > 0) {
            *b->cp_logpos++ = static_cast<char>(c);
            --b->cp_log_left;
        }
        return c;
    }
    i8 at() const { return b->cp_readpos - b->cp_fieldstart; }
    char* base() const { return b->cp_fieldstart; }
};

bool is_delim(const QZ_CP_MAP& m, FieldReader& r, i4 c) {
    if (m.cp_isdelim == -1) return c == ',' || c == '\t' || c == '\n';
    if (c != static_cast<u_i1>(m.cp_delim[0])) {
        // CR LF ends a field whose delimiter is a newline.
        if (c == '\r' && m.cp_delim[0] == '\n' && peek(r.b) == '\n') {
            r.take();
            return true;
        }
        return false;
    }
    if (m.cp_delim_len > 1) {
        if (peek(r.b) != static_cast<u_i1>(m.cp_delim[1])) return false;
        for (i4 k = 1; k < m.cp_delim_len; ++k) r.take();
    }
    return true;
}

}  // namespace

i4 QZcpfrom_formatted(LQ_THREAD_BLOCK* thr, QZ_CP_STRUCT* b, QZ_CP_GROUP* g, char* tuple) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    b->cp_status &= ~CPY_ARITH_CAUGHT;
    if (b->cp_zerotup != nullptr)
        std::memcpy(tuple, b->cp_zerotup + g->cpg_tup_offset, static_cast<size_t>(g->cpg_tup_length));
    if (g->cpg_first_map == nullptr) return 0;
    const std::string rownum = num(b->cp_rowcount + 1);
    b->cp_fieldstart = b->cp_readpos;
    const i4 first = peek(b);
    if (first == -1) return 9900;
    if (first == -2) {
        QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0040_READER), 0, 2, b->cp_copy_map[0].cp_name, rownum.c_str());
        return 1;
    }
    bool bad = false;
    for (QZ_CP_MAP* m = g->cpg_first_map; m <= g->cpg_last_map; ++m) {
        b->cp_rowstate = 1;
        b->cp_fieldstart = b->cp_readpos;
        FieldReader r{b};
        const i4 rt = std::abs(m->cp_rowtype);
        const bool dummy = m->cp_rowtype == -1;
        const bool variable = m->cp_rowlen == -1;
        i8 vstart = 0, vlen = 0;   // the value, from the field's start
        auto fail_reader = [&] {
            QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0040_READER), 0, 2, m->cp_name, rownum.c_str());
            return 1;
        };
        auto read_count = [&](i4 limit, i4* count) {
            char digits[COUNT_DIGITS + 1] = {};
            for (i4 k = 0; k < COUNT_DIGITS; ++k) {
                const i4 c = r.take();
                if (c < 0) return false;
                digits[k] = static_cast<char>(c);
            }
            char* endp = nullptr;
            const long v = std::strtol(digits, &endp, 10);
            bool good = endp != digits && v >= 0 && v <= limit;
            for (char* p = endp; good && *p != '\0'; ++p) good = *p == ' ';
            if (!good) {
                if (!bad)
                    QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO000B_BAD_LENGTH), 0, 2, m->cp_name, rownum.c_str());
                ++b->cp_warnings;
                bad = true;
                *count = 0;
            } else {
                *count = static_cast<i4>(v);
            }
            return true;
        };
        auto skip_fixed_delim = [&] {
            if (m->cp_isdelim <= 0) return true;
            i4 c = r.take();
            if (c < 0) return false;
            if (c == '\r' && m->cp_delim[0] == '\n' && peek(b) == '\n') c = r.take();
            if (m->cp_delim_len > 1) c = r.take();
            return c >= 0;
        };
        if (!variable) {
            i4 width = dummy ? m->cp_rowlen : m->cp_fieldlen;
            i4 count = -1;
            if (!dummy && counted_type(rt)) {
                if (!read_count(m->cp_fieldlen - COUNT_DIGITS, &count)) return fail_reader();
                width -= COUNT_DIGITS;
            }
            vstart = r.at();
            for (i4 k = 0; k < width; ++k) {
                const i4 c = r.take();
                if (c < 0) return fail_reader();
                if (dummy && c == '\r' && peek(b) == '\n') r.take();
            }
            vlen = r.at() - vstart;
            if (count >= 0) vlen = count;
            if (!dummy && rt == 37) {
                const void* nul = std::memchr(r.base() + vstart, '\0', static_cast<size_t>(vlen));
                if (nul != nullptr) vlen = static_cast<const char*>(nul) - (r.base() + vstart);
            }
            if (!skip_fixed_delim()) return fail_reader();
        } else if (m->cp_csv) {
            const bool last = m->cp_delim[0] == '\n';
            if (last) b->cp_rowstate = 2;
            i4 c = peek(b);
            while (c == ' ' || c == '\t') {
                r.take();
                c = peek(b);
            }
            if (c < 0) return fail_reader();
            vstart = r.at();
            if (c == '"') {
                r.take();
                b->cp_rowstate = 1;
                // The value is compacted behind the scan.
                for (;;) {
                    c = r.take();
                    if (c < 0) return fail_reader();
                    if (c == '"') {
                        if (peek(b) != '"') break;
                        c = r.take();
                    }
                    if (c == '\r' && peek(b) == '\n') c = r.take();
                    r.base()[vstart + vlen] = static_cast<char>(c);
                    ++vlen;
                }
                if (last) b->cp_rowstate = 2;
                c = r.take();
                while (c == ' ' || c == '\t' || c == '\r') {
                    if (c == '\r' && peek(b) == '\n') {
                        c = r.take();
                        break;
                    }
                    c = r.take();
                }
                if (c < 0) return fail_reader();
                if (c != static_cast<u_i1>(m->cp_delim[0])) {
                    const char found[2] = {static_cast<char>(c), '\0'};
                    if (!bad)
                        QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO004B_CSV_QUOTE), 0, 3, rownum.c_str(), found,
                                 m->cp_name);
                    ++b->cp_warnings;
                    bad = true;
                    // The rest of the field up to its delimiter is consumed.
                    while (c >= 0 && c != static_cast<u_i1>(m->cp_delim[0])) c = r.take();
                    if (c < 0) return fail_reader();
                }
            } else {
                for (;;) {
                    c = r.take();
                    if (c < 0) return fail_reader();
                    if (is_delim(*m, r, c)) break;
                    ++vlen;
                }
                if (vlen > 0 && m->cp_delim[0] == '\n' && r.base()[vstart + vlen - 1] == '\r') --vlen;
            }
        } else if (!dummy && counted_type(rt)) {
            i4 count = 0;
            if (!read_count(MAX_VARIABLE_COUNT, &count)) return fail_reader();
            vstart = r.at();
            for (i4 k = 0; k < count; ++k)
                if (r.take() < 0) return fail_reader();
            vlen = count;
            if (m->cp_isdelim != 0) {
                for (;;) {
                    const i4 c = r.take();
                    if (c < 0) return fail_reader();
                    if (is_delim(*m, r, c)) break;
                }
            }
        } else {
            // Up to the delimiter; a backslash escapes the next character
            // in c and dummy fields, the value compacted in place.
            const bool escapes = dummy || rt == 32;
            vstart = r.at();
            for (;;) {
                i4 c = r.take();
                if (c < 0) return fail_reader();
                if (escapes && c == '\\') {
                    c = r.take();
                    if (c < 0) return fail_reader();
                } else if (is_delim(*m, r, c)) {
                    break;
                }
                r.base()[vstart + vlen] = static_cast<char>(c);
                ++vlen;
            }
        }
        if (dummy || bad) continue;
        char* value = r.base() + vstart;
        char* col = tuple + m->cp_groupoffset;
        const bool nullable = m->cp_tuptype < 0;
        if (vlen == 0 && !counted_type(rt)) continue;
        if (QZcp_isnull(m, value, static_cast<i4>(vlen))) {
            if (!nullable) {
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003E_NOT_NULLABLE), 0, 1, m->cp_name);
                ++b->cp_warnings;
                bad = true;
            }
            continue;
        }
        if (nullable) col[m->cp_tuplen - 1] = 0;
        if (m->cp_trunc_len > 0 && vlen > m->cp_trunc_len) ++b->cp_truncated;
        DB_VALUE_DESC arg{value, static_cast<i4>(vlen), static_cast<i2>(rt), m->cp_rowprec, -1};
        if (counted_type(rt) || rt == 37) {
            const u_i2 count = static_cast<u_i2>(vlen);
            std::memcpy(value - 2, &count, 2);
            arg.db_data = value - 2;
            arg.db_length = static_cast<i4>(vlen) + 2;
        }
        DB_VALUE_DESC res{col, nullable ? m->cp_tuplen - 1 : m->cp_tuplen, static_cast<i2>(std::abs(m->cp_tuptype)),
                          m->cp_tupprec, -1};
        if (!convert(ses->ses_adfcb, *m, arg, res) || (b->cp_status & CPY_ARITH_CAUGHT) != 0) {
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0039_CONVERT), 0, 2, rownum.c_str(), m->cp_name);
            ++b->cp_warnings;
            bad = true;
            continue;
        }
        ADF_SESSION_BLOCK* scb = ses->ses_adfcb;
        if (scb != nullptr && scb->scb_warn_counts[ADF_WARN_20100] != 0) {
            ++b->cp_blanked;
            scb->scb_warn_counts[ADF_WARN_20100] = 0;
        }
    }
    return bad ? 1 : 0;
}
