// COPY driver (see embed/hdr/qzcopydrv.h): one COPY from the server's
// request to its final response.
//
// Into a file, per row and group:
//   GCA_CDATA bytes ──(in place, or gathered across messages)──▶ group tuple
//   group tuple ──(converting: QZcprowformat; binary: as it is)──▶ data file
// From a file, per row and group:
//   data file ──(QZcpfrom_formatted / the binary reader)──▶ group tuple, built
//   in place in the send area when it fits ──▶ GCA_CDATA
// A bad row is counted (and logged) against the error limit; a reply that
// ends inside a row or a lost association stops the copy whatever the
// continue bit says, since no more rows can come or go.
//
// Here: the start, the checks of the server's map, the rows' loop and the
// end; the rows into a file, from a file and long values are in the parts
// qzcopydrv_int.h names.
#include "embed/hdr/qzcopydrv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/hdr/cm.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "embed/hdr/cgccopy.h"
#include "embed/hdr/gcamsg.h"
#include "common/hdr/adu.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/lqlo.h"
#include "embed/runtime/qzcopydrv_int.h"

using namespace qzcpd;

namespace qzcpd {

QZ_CP_ROWNUM row_text(const QZ_CP_STRUCT* b) { return QZcp_rownum(static_cast<i8>(b->cp_rowcount) + 1); }

const char* name_or_empty(const char* s) { return s != nullptr ? s : ""; }

bool line_up(const Drv& d) {
    return (d.ses->ses_flags & SF_CONNECTED) != 0 && d.cgc != nullptr &&
           (d.cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) == 0;
}

}  // namespace qzcpd

namespace {

constexpr i4 POLL_EVERY = 10;   // rows that sent a message between interrupt polls
constexpr i4 ERR_TEXT_MAX = 80;

// 33000/0xb80022 with the flags that end the statement.
void bad_start() { QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0022_BAD_MAP), 3, 0); }

void dbg_line(QZ_CP_STRUCT* b, const char* text) {
    if (b->cp_dbgfile == nullptr) return;
    std::fputs(text, b->cp_dbgfile);
    std::fflush(b->cp_dbgfile);
}

// Closes the files of the copy: the data file, the row log (deleted when no
// row went into it and the copy made it: that file, by device and inode,
// never what stands under its name now) and the debug file.
void close_files(QZ_CP_STRUCT* b) {
    if (b->cp_file != nullptr) {
        const bool failed = std::fclose(b->cp_file) != 0;
        b->cp_file = nullptr;
        if (failed) {
            QZlocerr(GE_CONNECT, static_cast<i4>(E_CO0031_FILE_CLOSE), 0, 1, name_or_empty(b->cp_filename));
            ++b->cp_warnings;
        }
    }
    if (b->cp_logfile != nullptr) {
        if (b->cp_logged == 0 && b->cp_log_made && b->cp_logname != nullptr)
            SIremove_written(AT_FDCWD, b->cp_logname, fileno(b->cp_logfile));
        const bool failed = std::fclose(b->cp_logfile) != 0;
        b->cp_logfile = nullptr;
        if (failed) {
            QZlocerr(GE_CONNECT, static_cast<i4>(E_CO0030_LOG_CLOSE), 0, 1, name_or_empty(b->cp_logname));
            ++b->cp_warnings;
        }
    }
    if (b->cp_dbgfile != nullptr) {
        std::fputs("Closing copy debug file\n", b->cp_dbgfile);
        std::fclose(b->cp_dbgfile);
        b->cp_dbgfile = nullptr;
    }
    if (b->cp_dbgname != nullptr) {
        MEfree(b->cp_dbgname);
        b->cp_dbgname = nullptr;
    }
}

void release(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* b) {
    close_files(b);
    QZcpcleanup(ses, b);
}

void write_response(CGC_ASSOC_BLOCK* cgc, i4 status, i4 rowcount) {
    GCA_RE_DATA r{};
    r.gca_rqstatus = status;
    r.gca_rowcount = rowcount;
    QZcgcp2_write_response(cgc, &r);
}

// Into a file the rows are the client's: the statement's row count is
// what went into the file, whatever the server's response says it sent.
void report_written(CGC_ASSOC_BLOCK* cgc, i4 written) { cgc->cgc_response.gca_rowcount = written; }

// Reads the rest of the reply; false when it did not end in a response.
bool read_reply(CGC_ASSOC_BLOCK* cgc) {
    if (cgc == nullptr) return false;
    // An interrupt that came after the copy's last poll is taken (and
    // acknowledged) by the receive it holds up.
    while ((cgc->cgc_msg_flags & CGC_M_COMPLETE) == 0 && (cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) == 0)
        QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
    return (cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) == 0;
}

// After each row: the error limit, and the interrupt poll while sending.
// false: the copy stops.
bool after_row(Drv& d, bool bad) {
    QZ_CP_STRUCT* b = d.b;
    ++b->cp_rowcount;
    if (bad) {
        ++b->cp_badrows;
        if (!b->cp_continue && b->cp_badrows >= b->cp_maxerrs) {
            b->cp_error = 1;
            return false;
        }
        return true;
    }
    if (b->cp_direction != CPY_FROM || !b->cp_sent) return true;
    b->cp_sent = 0;
    if (++b->cp_poll_rows < POLL_EVERY) return true;
    b->cp_poll_rows = 0;
    CGC_COPY_BUFFER* mb = b->cp_msg;
    d.cgc->cgc_send_used = mb->cb_position;
    const i4 r = QZcgcp4_write_read_poll(d.cgc, GCA_CDATA);
    mb->cb_position = d.cgc->cgc_send_used;
    if (r != CGCP_GO_ON) {
        b->cp_dbmserr = 1;
        return false;
    }
    return true;
}

void transfer(Drv& d) {
    QZ_CP_STRUCT* b = d.b;
    for (;;) {
        bool bad = false;
        const RowEnd e = b->cp_direction == CPY_INTO ? into_row(d, &bad) : from_row(d, &bad);
        if (e == ROW_END) return;
        if (e == ROW_STOP) {
            ++b->cp_rowcount;
            ++b->cp_badrows;
            b->cp_error = 1;
            return;
        }
        if (!after_row(d, bad)) return;
    }
}

// Whether two names, both present, are one file: the same name, or the
// same device and inode (when both exist).
bool same_file(const char* one, const char* other) {
    if (std::strcmp(one, other) == 0) return true;
    struct stat a, b;
    return ::stat(one, &a) == 0 && ::stat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The server's request must be the client's own COPY statement: its
// direction, its data file (or the program's routine, only when the
// statement asked for it), and a log only when the statement asked for
// that log. Every name in the map is the server's; a file to be read is
// never written, and nothing is opened that the statement did not name.
bool request_is_statement(const Drv& d, bool* users) {
    const QZ_CP_STRUCT* b = d.b;
    const CGC_ASSOC_BLOCK* cgc = d.cgc;
    CGC_COPY_STMT st;
    if (!QZcgcp6_copy_statement(cgc->cgc_stmt_text, cgc->cgc_stmt_length, &st)) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0074_NO_STATEMENT), 0, 0);
        return false;
    }
    if (st.direction != b->cp_direction) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0073_NOT_ASKED), 0, 1, st.direction == CPY_INTO ? "into" : "from");
        return false;
    }
    if (st.program != (b->cp_program != 0)) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0075_PROGRAM_NOT_ASKED), 0, 0);
        return false;
    }
    const char* file = b->cp_filename;
    if (file != nullptr ? !st.has_file || st.file != file : st.has_file) {
        // A map without the statement's file is malformed: the bad map says so.
        if (file != nullptr) QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0072_NOT_NAMED), 0, 1, file);
        return false;
    }
    const char* log = b->cp_logname;
    if (log != nullptr && (st.logs != 1 || st.log != log)) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0072_NOT_NAMED), 0, 1, log);
        return false;
    }
    // Opening the log would empty the data file, and an unused log is deleted.
    if (!b->cp_program && file != nullptr && log != nullptr && same_file(file, log)) {
        *users = true;
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0076_LOG_IS_DATA), 0, 1, log);
        return false;
    }
    return true;
}

// A failure of the start that the user's own files or program caused:
// counted, reported as itself (the map is not at fault), the copy ended.
i4 start_failed(Drv& d) {
    ++d.b->cp_warnings;
    d.b->cp_error = 1;
    return QZcpendcopy(d.ses, d.b);
}

// COPY's files are named by the statement, so writing them is the job; but
// not through another user's link, not into another user's file, and a
// FIFO or a device only as the user's own or as named (SIopen_write).
constexpr i4 kCopyFile = SI_W_SPECIAL;

// Why a file of the copy could not be opened, for its message: the rule's
// reason, else the system's.
const char* open_failure(const SI_WRITTEN& w, int err) { return w.why != 0 ? ERget(w.why) : qzCLstrerror(err); }

// Opens the row log for writing. It is emptied only once it is known not
// to be the open data file (a link made after the names were checked).
FILE* open_log(QZ_CP_STRUCT* b, bool* is_data, SI_WRITTEN* w) {
    *is_data = false;
    const int fd = SIopen_write(AT_FDCWD, b->cp_logname, kCopyFile | SI_W_KEEP, 0666, w);
    if (fd < 0) return nullptr;
    struct stat log, data;
    bool ok = ::fstat(fd, &log) == 0;
    if (ok && b->cp_file != nullptr && ::fstat(fileno(b->cp_file), &data) == 0 && log.st_dev == data.st_dev &&
        log.st_ino == data.st_ino) {
        *is_data = true;
        ok = false;
    }
    if (ok && S_ISREG(log.st_mode)) ok = ::ftruncate(fd, 0) == 0;
    FILE* f = ok ? ::fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (w->made) SIremove_written(AT_FDCWD, b->cp_logname, fd);
        ::close(fd);
        return nullptr;
    }
    b->cp_log_made = static_cast<u_i1>(w->made);
    return f;
}

// Layout checks the transfer relies on: a binary group's file part is its
// tuple part. *users: the statement's field list is at fault (reported).
bool groups_usable(const QZ_CP_STRUCT* b, bool* users) {
    for (i4 i = 0; i < b->cp_num_groups; ++i) {
        const QZ_CP_GROUP& g = b->cp_copy_group[i];
        // A large object goes into the file, and comes from a binary one, in
        // segment form only: an ordinary field could not hold every value
        // (nor be read back).
        if (g.cpg_tup_lob && g.cpg_first_map != nullptr && !g.cpg_row_lob &&
            !(b->cp_convert && b->cp_direction == CPY_FROM)) {
            if (b->cp_convert) {
                *users = true;
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0086_LOB_FIELD_INTO), 0, 1, g.cpg_first_map->cp_name);
            }
            return false;
        }
        if (!b->cp_convert && !g.cpg_tup_lob && g.cpg_first_map != nullptr && g.cpg_row_length != g.cpg_tup_length)
            return false;
    }
    return true;
}

// Everything of QZcopy after its exception frame is set; 0 or 1.
i4 run(Drv& d, i4 type, void* routine) {
    QZ_CP_STRUCT* b = d.b;
    char* value = nullptr;
    NMgtAt("QZ_COPY_DEBUG", &value);
    if (value != nullptr && value[0] != '\0') {
        const size_t n = std::strlen(value) + 1;
        b->cp_dbgname = static_cast<char*>(QZMEreqmem(0, n, 0, nullptr));
        if (b->cp_dbgname != nullptr) {
            std::memcpy(b->cp_dbgname, value, n);
            b->cp_dbgfile = FEopen_private(b->cp_dbgname, true);
            dbg_line(b, "Open copy debug file\n");
        }
    }
    const STATUS s = QZcpinit(d.ses, b, type);
    d.group_room = b->cp_rbuf_size;
    bool users = false;   // the statement's own names are at fault, not the map
    if (s != 0 || !groups_usable(b, &users) || !request_is_statement(d, &users)) {
        if (s != 0 && s != 1) QZlocerr(GE_SEQUENCE, static_cast<i4>(s), 0, 0);
        if (s == 0 && !users) bad_start();
        QZcpabort(d.ses, b);
        return 1;
    }
    value = nullptr;
    NMgtAt("QZ_COPY_DBG_DUMP", &value);
    if (value != nullptr && value[0] != '\0') {
        if (FILE* f = FEopen_private(value, true); f != nullptr) {
            QZcpdump(d.cgc, b, f);
            std::fclose(f);
        }
    }
    const bool from = b->cp_direction == CPY_FROM;
    if (b->cp_program) {
        b->cp_program_routine = routine;
        if (routine == nullptr) {
            // Nothing could move the rows.
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0070_NO_PROGRAM), 0, 0);
            if (from) b->cp_status |= CPY_NOFILE;
            return start_failed(d);
        }
    } else {
        SI_WRITTEN w{};
        b->cp_file = b->cp_filename == nullptr ? nullptr
                     : from                     ? SIfopen_read(b->cp_filename, kCopyFile, &w)
                                                : SIfopen_write(b->cp_filename, kCopyFile, 0666, &w);
        if (b->cp_file == nullptr) {
            const int err = errno;
            if (from) b->cp_status |= CPY_NOFILE;
            if (from)
                QZlocerr(GE_CONNECT, static_cast<i4>(E_CO0005_OPEN_FROM), 0, 2, name_or_empty(b->cp_filename),
                         open_failure(w, err));
            else
                QZlocerr(GE_CONNECT, static_cast<i4>(E_CO0006_OPEN_INTO), 0, 2, name_or_empty(b->cp_filename),
                         open_failure(w, err));
            return start_failed(d);
        }
        // Only a regular file this copy made or emptied may be cut back: a
        // descriptor the program was given holds what was there before. A
        // regular file read from can be read again.
        struct stat st;
        const bool regular = ::fstat(fileno(b->cp_file), &st) == 0 && S_ISREG(st.st_mode);
        d.out_cut = !from && w.given == 0 && regular;
        b->cp_reread = from && regular ? 1 : 0;
    }
    if (b->cp_rowlog) {
        bool is_data = false;
        SI_WRITTEN w{};
        b->cp_logfile = open_log(b, &is_data, &w);
        if (b->cp_logfile == nullptr) {
            const int err = errno;
            if (is_data)
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0076_LOG_IS_DATA), 0, 1, name_or_empty(b->cp_logname));
            else
                QZlocerr(GE_CONNECT, static_cast<i4>(E_CO0036_LOG_OPEN), 0, 2, name_or_empty(b->cp_logname),
                         open_failure(w, err));
            return start_failed(d);
        }
    }
    if (b->cp_has_blobs) d.ses->ses_flags |= SF_COPY_LOB;
    QZcgcp1_write_ack(d.cgc, 0);
    transfer(d);
    d.ses->ses_flags &= ~SF_COPY_LOB;
    if (b->cp_convert) d.ses->ses_loflags &= ~LO_END;
    return QZcpendcopy(d.ses, b);
}

}  // namespace

i4 QZcpputrow(QZ_CP_STRUCT* b, i4 length, const char* data) {
    if (length <= 0) return 0;
    bool ok;
    if (b->cp_program) {
        auto routine = reinterpret_cast<QZ_CP_ROUTINE>(b->cp_program_routine);
        i4 written = 0;
        ok = routine != nullptr && QZcp_call(routine, length, const_cast<char*>(data), &written) == 0 && written == length;
    } else {
        ok = b->cp_file != nullptr &&
             std::fwrite(data, 1, static_cast<size_t>(length), b->cp_file) == static_cast<size_t>(length);
    }
    if (ok) return 0;
    const QZ_CP_ROWNUM row = row_text(b);
    QZlocerr(GE_SEQUENCE, static_cast<i4>(b->cp_program ? E_CO003D_PROGRAM_WRITE : E_CO003B_FILE_WRITE), 0, 1,
             row.c_str());
    ++b->cp_warnings;
    return 1;
}

void QZCPwemWriteErrorMsg(STATUS local, QZ_CP_STRUCT* b, const char* domain, const char* text) {
    if (b->cp_program) {
        if (local == E_CO0041_LOB_WRITE) local = E_CO0049_LOB_PROGRAM;
        if (local == E_CO0047_LOB_FORM) local = E_CO004A_LOB_FORM_PROGRAM;
    }
    const QZ_CP_ROWNUM row = row_text(b);
    char shown[ERR_TEXT_MAX + 1];
    std::snprintf(shown, sizeof shown, "%s", name_or_empty(text));
    QZlocerr(GE_SEQUENCE, static_cast<i4>(local), 0, 3, row.c_str(), name_or_empty(domain), shown);
}

void QZcpabort(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* b) {
    const bool into = b->cp_direction == CPY_INTO;
    const i4 written = b->cp_rowcount - b->cp_badrows;
    release(ses, b);
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cgc == nullptr || (cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) != 0) return;
    GCA_RE_DATA r{};
    r.gca_rqstatus = 1;
    r.gca_rowcount = -1;
    QZcgcp2_write_response(cgc, &r);
    read_reply(cgc);
    if (into) report_written(cgc, written);
}

i4 QZcpendcopy(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* b) {
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    const bool from = b->cp_direction == CPY_FROM;
    if ((ses->ses_flags & SF_CONNECTED) == 0 || cgc == nullptr) {
        // Without the server nothing is known to have arrived.
        release(ses, b);
        return 1;
    }
    auto num = [](i4 n) { return std::to_string(n); };
    const i4 written = b->cp_rowcount - b->cp_badrows;
    if (!from || !b->cp_dbmserr) {
        if (b->cp_blanked > 0) {
            QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0014_BLANKED), 0, 1, num(b->cp_blanked).c_str());
            ++b->cp_warnings;
        }
        if (b->cp_truncated > 0) {
            QZlocerr(GE_NO_NUL, static_cast<i4>(E_CO0015_TRUNCATED), 0, 1, num(b->cp_truncated).c_str());
            ++b->cp_warnings;
        }
    }
    if (b->cp_logged > 0) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO002C_LOGGED), 0, 2, num(b->cp_logged).c_str(),
                 name_or_empty(b->cp_logname));
    } else if (b->cp_badrows > 0) {
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO002B_BAD_ROWS), 0, 1, num(b->cp_badrows).c_str());
        ++b->cp_warnings;
    }
    CGC_COPY_BUFFER* mb = b->cp_msg;
    if (from && !b->cp_dbmserr && mb != nullptr) {
        if (mb->cb_position > 0) {
            if (QZcgcp3_write_data(cgc, true, mb->cb_position, mb) != 0)
                b->cp_error = 1;
            else
                mb->cb_position = 0;
        }
        if (QZcgcp4_write_read_poll(cgc, GCA_CDATA) != CGCP_GO_ON) b->cp_dbmserr = 1;
    }
    // After an attention the server's acknowledgement ends the reply.
    auto interrupt = [cgc] {
        QZcgc_break(cgc, 0);
        cgc->cgc_msg_flags |= CGC_M_COMPLETE;
    };
    bool read = !b->cp_dbmserr;
    if (!from && b->cp_error) {
        interrupt();
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0029_ENDED), 0, 1, num(b->cp_rowcount - b->cp_badrows).c_str());
        read = false;
    } else if (from && b->cp_error) {
        if ((b->cp_status & CPY_NOFILE) != 0) {
            write_response(cgc, 0, b->cp_rowcount);
        } else {
            interrupt();
            QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO002A_FROM_STOPPED), 0, 0);
            read = false;
        }
    } else if (from && !b->cp_dbmserr) {
        write_response(cgc, 0, b->cp_rowcount);
    }
    b->cp_rowcount -= b->cp_badrows;
    if (read) {
        if (!read_reply(cgc)) {
            if (from) {
                b->cp_error = 1;
                b->cp_rowcount = 0;
            }
        } else {
            const i4 g = cgc->cgc_response.gca_rowcount;
            const bool sql = ses->ses_lang == LQ_SQL;
            if (sql && g > 0 && g < b->cp_rowcount) {
                b->cp_rowcount -= g;
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO003F_FEWER), 0, 1, num(b->cp_rowcount).c_str());
                ++b->cp_warnings;
            } else if (sql && g == 0 && b->cp_rowcount > 0) {
                QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0048_NONE_ADDED), 0, 1, "0");
            }
            if (from) b->cp_rowcount = g;
        }
    }
    if (from && b->cp_error && (b->cp_status & CPY_NOFILE) != 0)
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0029_ENDED), 0, 1, num(b->cp_rowcount).c_str());
    if (b->cp_warnings > 0 && !b->cp_error)
        QZlocerr(GE_SEQUENCE, static_cast<i4>(E_CO0028_WARNINGS), 0, 2, num(b->cp_warnings).c_str(),
                 num(b->cp_rowcount).c_str());
    if (!from) report_written(cgc, written);
    const i4 error = b->cp_error ? 1 : 0;
    release(ses, b);
    return error;
}

STATUS QZcp_handler(EX_SIGNAL_INFO* info) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    auto* b = static_cast<QZ_CP_STRUCT*>(thr->thr_copy);
    if (b == nullptr) return EX_RESIGNAL;
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    switch (info->exarg_num) {
    case EX_MNY_DIVIDE:
    case EX_MNY_DIVIDE + 1:
    case EX_DEC_OVERFLOW:
    case EX_FLT_DIVIDE:
    case EX_FLT_OVERFLOW:
    case EX_FLT_UNDERFLOW:
    case EX_INT_DIVIDE:
    case EX_INT_OVERFLOW:
        if (ses->ses_adfcb != nullptr) {
            // Every arithmetic fault fails the row's conversion, whatever
            // the session's own mode says.
            const u_i2 mode = ses->ses_adfcb->scb_math_mode;
            ses->ses_adfcb->scb_math_mode = ADX_ERR_MATHEX;
            const DB_STATUS r = adx_handler(ses->ses_adfcb, info);
            ses->ses_adfcb->scb_math_mode = mode;
            if (r != 0) {
                b->cp_status |= CPY_ARITH_CAUGHT;
                return EX_CONTINUE;
            }
        }
        break;
    default:
        break;
    }
    release(ses, b);
    thr->thr_copy = nullptr;
    return EX_RESIGNAL;
}

namespace {

// What QZcopy's frame holds for others while the copy runs.
struct CopyHeld {
    LQ_THREAD_BLOCK* thr;
    LQ_SESSION_BLOCK* ses;
    CGC_ASSOC_BLOCK* cgc;
    QZ_CP_STRUCT* block;
    EX_HANDLER_FRAME* ex;
    bool done;
};

// The copy's frame is left without its end: a routine of the program left
// by a jump, an exception or its thread's end (its statement broken off,
// QZLQrcLeft). Nothing is left pointing at the frame: its exception frame
// is off the thread's stack, the thread's copy block gone, the block's
// files and buffers let go.
void copy_left(void* arg) {
    auto* held = static_cast<CopyHeld*>(arg);
    if (held->done) return;
    held->done = true;
    PCunwound_clear();
    EXremove(held->ex);
    release(held->ses, held->block);
    held->thr->thr_copy = nullptr;
    held->cgc->cgc_assoc_flags &= ~CGC_A_COPY;
}

}  // namespace

i4 QZcopy(i4 type, void* routine) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cgc == nullptr) return 1;
    cgc->cgc_assoc_flags |= CGC_A_COPY;
    cgc->cgc_copy_tdescr = nullptr;
    QZ_CP_STRUCT block{};
    thr->thr_copy = &block;
    Drv d{thr, ses, cgc, &block};
    EX_HANDLER_FRAME ex;
    CopyHeld held{thr, ses, cgc, &block, &ex, false};
    PC_UNDO undo;
    PCundo_push(&undo, copy_left, &held);
    EXsetup(QZcp_handler, &ex);
    if (setjmp(ex.ex_jmpbuf) != 0) {
        EXdelete();
        PCundo_pop(&undo, false);
        bad_start();
        QZcpabort(ses, &block);
        thr->thr_copy = nullptr;
        cgc->cgc_assoc_flags &= ~CGC_A_COPY;
        return 1;
    }
    i4 result = 1;
    try {
        result = run(d, type, routine);
    } catch (...) {
        PCundo_pop(&undo, true);
        throw;
    }
    EXdelete();
    PCundo_pop(&undo, false);
    thr->thr_copy = nullptr;
    cgc->cgc_assoc_flags &= ~CGC_A_COPY;
    return result;
}
