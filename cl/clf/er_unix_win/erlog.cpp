// The error log ("errlog.log"), operator messages and the audit queue.
//
// Error-log line:   <text> LF                          (one gathered write)
// Operator line:    <host:8>::[VRNSYSLOG         , 00000000]: <time> <text> LF
// Audit message:    System V message, type 1, body = text (at most 1512 bytes)
#include "cl/clf/er_unix_win/erint.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include "cl/hdr/cv.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/tr.h"

namespace {

// Delivers server text to three places: an append-only log file, the system log, and a System V
// message queue. ERsend picks the route from its flags; operator text goes to the trace and the
// system log, then gets a host and time prefix and ends up in ERlog like error text. The
// descriptor, the queue id and the system-log flag are process-wide and set up on first use, so
// later calls reuse them.
constexpr int ER_NOT_OPENED = -2;
constexpr int ER_OPEN_FAILED = -1;

int er_logfd = ER_NOT_OPENED;
int er_audit_qid = ER_NOT_OPENED;
bool er_syslog_open = false;

constexpr i4 ER_OPER_AREA = 1500;

// msgsnd requires the long type field first, with the body directly after it.
struct ER_AUDIT_BODY {
    long mtype;
    char mtext[ER_AUDIT_MAX];
};

}  // namespace

STATUS ERlog(const char* text, i4 length, CL_SYSCALL_ERROR* err_code) {
    CL_CLEAR_ERR(err_code);
    if (!text || length <= 0) return ER_BADPARAM;
    // Only the never-tried state leads to an open. After a failed one the descriptor stays -1, so
    // later calls go straight to writev, which fails on it, and they return ER_BADSEND without
    // trying the path again.
    if (er_logfd == ER_NOT_OPENED) {
        LO_PATH loc{};
        char* path = nullptr;
        if (NMloc(NM_LOG, LO_KIND_FILE, ER_LOG_NAME, &loc) != OK || LOtos(&loc, &path) != OK || !path) {
            er_logfd = ER_OPEN_FAILED;
            return ER_BADSEND;
        }
        // Group may read and write the log; others get nothing.
        er_logfd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
        if (er_logfd < 0) {
            er_logfd = ER_OPEN_FAILED;
            cer_seterr(err_code, ER_open, errno, __FILE__, __LINE__);
            return ER_BADSEND;
        }
    }
    // Text and line feed go out in one writev on an O_APPEND descriptor, so the caller's text
    // needs neither a copy nor a terminator of its own.
    iovec iov[2];
    iov[0].iov_base = const_cast<char*>(text);
    iov[0].iov_len = size_t(length);
    iov[1].iov_base = const_cast<char*>("\n");
    iov[1].iov_len = 1;
    ssize_t n = writev(er_logfd, iov, 2);
    if (n != ssize_t(length) + 1) {
        cer_seterr(err_code, ER_write, errno, __FILE__, __LINE__);
        return ER_BADSEND;
    }
    return OK;
}

STATUS ERsend(u_i4 flags, char* text, i4 length, CL_SYSCALL_ERROR* err_code) {
    CL_CLEAR_ERR(err_code);
    if (text && length > 0) {
        if (flags > ER_OPER_MSG) return ER_BADPARAM;
    } else if (flags != ER_AUDIT_MSG) {
        // Empty text is accepted for an audit message only, where it means opening the queue
        // without sending.
        return ER_BADPARAM;
    }

    if (flags == ER_ERROR_MSG) return ERlog(text, length, err_code);

    if (flags == ER_OPER_MSG) {
        // The terminator is written at text[length], so an operator message needs a writable
        // buffer of at least length + 1 bytes.
        text[length] = 0;
        TRdisplay("ER Operator:\"%s\"\n", text);
        // The system log's calls are under a lock of the C library's own.
        PCclib_begin();
        if (!er_syslog_open) {
            // openlog may keep the pointer it is given, so the identification string must outlive
            // this call.
            openlog(SystemLocationSubdirectory, LOG_CONS, LOG_USER);
            er_syslog_open = true;
        }
        syslog(LOG_ERR, "%s", text);
        PCclib_end();

        char area[ER_OPER_AREA] = {};
        const char* host = PMhost();
        i4 hostlen = host ? i4(std::strlen(host)) : 0;
        TRformat(nullptr, nullptr, area, ER_OPER_AREA - 1, "%8.8t::[VRNSYSLOG         , 00000000]: %@ ",
                 hostlen, host ? host : "");
        i4 prefix = i4(strnlen(area, ER_OPER_AREA - 1));
        i4 room = ER_OPER_AREA - 1 - prefix;  // the text is cut to stay within the area
        i4 n = length < room ? length : room;
        // With a 60-byte prefix, room is 1499 - 60 = 1439: longer text is cut there, and the NUL
        // lands at index 1499 at the latest, the last byte of the area.
        std::memcpy(area + prefix, text, size_t(n));
        area[prefix + n] = 0;
        return ERlog(area, prefix + n, err_code);
    }

    // Audit queue.
    if (er_audit_qid < 0) {
        char* v = nullptr;
        NMgtAt("QZ_AUDIT_IPC", &v);
        i4 key = 0;
        if (!v || !*v || CV_fvp.cv_al(v, &key) != OK) {
            cer_seterr(err_code, ER_open, errno, __FILE__, __LINE__);
            return ER_NOAUDIT;
        }
        // With no IPC_CREAT flag, a nonzero key only finds a queue that already exists.
        int qid = msgget(key_t(key), 0);
        if (qid < 0) {
            cer_seterr(err_code, ER_open, errno, __FILE__, __LINE__);
            return ER_NOAUDIT;
        }
        er_audit_qid = qid;
    }
    if (!text || length <= 0) return OK;
    ER_AUDIT_BODY msg;
    msg.mtype = 1;
    size_t n = size_t(length) < sizeof msg.mtext ? size_t(length) : sizeof msg.mtext;
    std::memcpy(msg.mtext, text, n);
    // The size passed counts the body without mtype. With no IPC_NOWAIT, the call can block while
    // the queue is full.
    if (msgsnd(er_audit_qid, &msg, n, 0) != 0) {
        cer_seterr(err_code, ER_write, errno, __FILE__, __LINE__);
        return ER_BADSEND;
    }
    return OK;
}
