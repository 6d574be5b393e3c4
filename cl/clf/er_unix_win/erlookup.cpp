// Message lookup and formatting: ERslookup, ERlookup, ERreport, the text of
// a failed system call, and the facility-code and call-name tables.
//
// A message text holds directives: %<n><c> (parameter n, conversion c:
// c text, d signed, u unsigned, x hexadecimal, f float), %% (a percent
// sign), %! (CR, LF, TAB). A percent sign among the last two characters of
// a text is dropped.
#include "cl/clf/er_unix_win/erint.h"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tm.h"

// Turns a message number, or a failed system call's record, into finished text in the caller's
// buffer. ERslookup writes an optional time stamp, fetches the record under the shared hold, and
// passes its text to er_format, which expands the directives from the parameters. For a call
// record without a message number it calls itself for the parts, using cer_sysgetmsg for the
// system's wording. ERlookup adds the generic error number, and ERreport is the short form without
// parameters. Buffers must hold one byte more than the size passed, for the NUL. The table here is
// in ascending order of number but has gaps (0x10 is followed by 0x14), so a number cannot serve
// as an index.
const ER_FACILITY_CODE qzFactab[ER_NUM_FACILITIES] = {
    {"US", 0x0},   {"CL", 0x1},   {"AD", 0x2},   {"DM", 0x3},   {"OP", 0x4},   {"PS", 0x5},
    {"QE", 0x6},   {"QS", 0x7},   {"RD", 0x8},   {"SC", 0x9},   {"UL", 0xA},   {"DU", 0xB},
    {"GC", 0xC},   {"RQ", 0xD},   {"TP", 0xE},   {"GW", 0xF},   {"SX", 0x10},  {"KH", 0x14},
    {"AF", 0x20},  {"FM", 0x21},  {"UI", 0x22},  {"AB", 0x28},  {"AR", 0x29},  {"AS", 0x2A},
    {"CA", 0x2C},  {"AM", 0x2D},  {"OR", 0x2F},  {"IB", 0x30},  {"IT", 0x31},  {"O2", 0x34},
    {"OS", 0x35},  {"FC", 0x36},  {"FD", 0x37},  {"FR", 0x39},  {"TB", 0x3A},  {"FV", 0x3C},
    {"FT", 0x3D},  {"GT", 0x3E},  {"LS", 0x3F},  {"TD", 0x42},  {"VT", 0x43},  {"GP", 0x45},
    {"GR", 0x48},  {"RG", 0x4B},  {"VG", 0x4C},  {"CD", 0x4E},  {"CF", 0x4F},  {"DE", 0x50},
    {"IC", 0x53},  {"IM", 0x54},  {"PF", 0x57},  {"TU", 0x58},  {"UD", 0x59},  {"XF", 0x5A},
    {"QF", 0x5B},  {"RC", 0x5C},  {"RF", 0x5D},  {"RW", 0x5E},  {"SR", 0x60},  {"MF", 0x61},
    {"MO", 0x62},  {"QR", 0x63},  {"DF", 0x64},  {"WS", 0x65},  {"QG", 0x86},  {"OO", 0x87},
    {"UF", 0x88},  {"UG", 0x89},  {"VF", 0x8B},  {"EQ", 0x8C},  {"E0", 0x8D},  {"E1", 0x8E},
    {"E2", 0x8F},  {"E3", 0x90},  {"E4", 0x91},  {"E5", 0x92},  {"E6", 0x93},  {"LQ", 0x97},
    {"LC", 0x98},  {"C6", 0xA0},  {"FE", 0xA1},  {"DC", 0xA2},  {"VQ", 0xA9},  {"CG", 0xAA},
    {"FG", 0xAD},  {"AI", 0xAE},  {"A6", 0xAF},  {"TL", 0xB2},  {"M1", 0xB3},  {"MC", 0xB4},
    {"FI", 0xB5},  {"CU", 0xB6},  {"AC", 0xB7},  {"CO", 0xB8},  {"MT", 0xB9},  {"OM", 0xBD},
    {"DO", 0xBF},  {"PW", 0xC0},  {"XO", 0xC1},  {"WN", 0xC2},  {"WE", 0xC3},  {"SM", 0xC5},
    {"SE", 0xC7},  {"EO", 0xC8},  {"AP", 0xC9},  {"GU", 0xCA},  {"GX", 0xCB},  {"DD", 0xCD},
    {"WR", 0xCE},  {"WM", 0xCF},  {"WF", 0xD1},  {"WT", 0xD2},  {"W4", 0xD3},  {"ST", 0xD4},
    {"GL", 0xD5},  {"CX", 0xD7},  {"G4", 0xD8},  {"IE", 0xD9},  {"WC", 0xDC},  {"WB", 0xE1},
    {"WA", 0xE2},  {"DG", 0xE5},  {"RP", 0xE6},  {"RS", 0xE7},  {"RM", 0xE8},  {"VS", 0xE9},
    {"SW", 0xEA},  {"OD", 0xEB},  {"RE", 0xEC},  {"JD", 0xED},  {"XM", 0xEE},  {"EX", 0x101},
    {"RX", 0x102}, {"SY", 0x103}, {"SQ", 0x104}, {"RI", 0x105}, {"DA", 0x106}, {"OL", 0x107},
    {"WU", 0x108}, {"SV", 0x109}, {"TA", 0x10A},
};

// The position in this table is the call id that cer_seterr records, so the order must match the
// ER_ call constants. Entry 0 also stands in for ids past the end.
const char* const ERnames[ER_NUMNAMES] = {
    "unknown",   "accept",   "aio_read",  "aio_write",     "alloc",     "badadar",   "bind",
    "brk",       "chdir",    "close",     "connect",       "create",    "delete",    "fcntl",
    "flush",     "fopen",    "force",     "fread",         "fseek",     "fstat",     "fsync",
    "gethostbyname", "getsockname", "inet_addr", "ioctl",  "link",      "lio_listio", "list",
    "listen",    "lseek",    "mkdir",     "mlock",         "mmap",      "munmap",    "netbios",
    "open",      "opendir",  "popen",     "read",          "rename",    "revent",    "rmdir",
    "sbrk",      "sense",    "setuid",    "sevent",        "shmat",     "shmctl",    "shmdt",
    "shmget",    "socket",   "stat",      "system",        "t_accept",  "t_alloc",   "t_connect",
    "unlink",    "write",    "pthread_create", "writev",   "CreateIoCompletionPort", "memalign",
};
const i4 ERnumnames = ER_NUMNAMES;

namespace {

constexpr i4 ER_WORK = 1536;     // the fetched record
constexpr i4 ER_SYSTEXT = 1533;  // the system's error text
const char ER_BADPARM_TEXT[] = "*** ERslookup() ERROR: Missing or bad parameter for this message. ***";

// A memory fault while a parameter is read unwinds to the guard frame.
STATUS er_guard_handler(EX_SIGNAL_INFO* info) {
    if (info->exarg_num == EX_SEGVIO || info->exarg_num == EX_BUSERR) return EX_DECLARE;
    return EX_RESIGNAL;
}

// Integer value of parameter p for the conversion letter c; false when the
// parameter's length is not one the conversion reads.
bool er_intparam(const ER_MSG_PARAM& p, char c, i8* sval, u_i8* uval) {
    bool sign = c == 'd';
    switch (p.er_size) {
    case -1:
        if (sign) *sval = *static_cast<const i4*>(p.er_value);
        else *uval = *static_cast<const u_i4*>(p.er_value);
        return true;
    case 0: {
        // Nothing is dereferenced here: a pointer value of 42 is the parameter 42.
        i4 v = i4(reinterpret_cast<std::intptr_t>(p.er_value));
        if (sign) *sval = v;
        else *uval = u_i4(v);
        return true;
    }
    case 1:
        if (sign) *sval = *static_cast<const i1*>(p.er_value);
        else *uval = *static_cast<const u_i1*>(p.er_value);
        return true;
    case 2: {
        i2 v;
        // Copied bytewise because the parameter's address need not be aligned for its width.
        std::memcpy(&v, p.er_value, 2);
        if (sign) *sval = v;
        else *uval = u_i2(v);
        return true;
    }
    case 4: {
        i4 v;
        std::memcpy(&v, p.er_value, 4);
        if (sign) *sval = v;
        else *uval = u_i4(v);
        return true;
    }
    case 8: {
        i8 v;
        std::memcpy(&v, p.er_value, 8);
        if (sign) *sval = v;
        else *uval = u_i8(v);
        return true;
    }
    default:
        return false;
    }
}

// Steps 8 to 11 of the lookup: the text at `text` with its directives into
// buf[used..size), NUL-ended. Only trivially destructible objects live in
// this frame: a fault unwinds into it with longjmp.
STATUS er_format(const char* text, u_i4 flags, char* buf, i4 size, i4 start, i4* length,
                 i4 num_param, ER_MSG_PARAM* param) {
    EX_HANDLER_FRAME frame;
    EXsetup(er_guard_handler, &frame);
    // Reached a second time when reading a parameter faults. This branch uses start and not used,
    // because a local changed after setjmp has no dependable value after longjmp. The partial text
    // is overwritten, whatever stood before start is kept, and the result is OK.
    if (setjmp(frame.ex_jmpbuf)) {
        EXdelete();
        // With size 100 and start 21, room is 80, so at most 79 characters are copied and the NUL
        // can go no further than buf[100].
        i4 room = size - start + 1;  // the buffer holds size + 1 bytes
        i4 n = i4(sizeof ER_BADPARM_TEXT) - 1;
        if (n > room - 1) n = room - 1;
        std::memcpy(buf + start, ER_BADPARM_TEXT, size_t(n));
        buf[start + n] = 0;
        *length = start + n;
        return OK;
    }

    // In raw mode percent signs are ordinary characters and no parameter is read.
    const bool raw = (flags & ER_NOPARAM) != 0;
    const char* p = text;
    i4 used = start;
    while (*p && used < size) {
        if (*p != '%' || raw) {
            // Characters are copied whole, so a multibyte one that no longer fits ends the text
            // instead of being split.
            i4 n = CMcharlen(p);
            if (used + n > size) break;
            std::memcpy(buf + used, p, size_t(n));
            used += n;
            p += n;
            continue;
        }
        // This also keeps the reads of p[1] and p[2] below inside the text. A final "%%"
        // disappears altogether, and "ab%c" becomes "abc".
        if (!p[1] || !p[2]) {  // a percent sign among the last two characters
            p++;
            continue;
        }
        char d = p[1];
        if (d == '!') {
            // The three characters go in together or not at all; the directive is consumed either
            // way.
            if (used + 3 < size) {
                buf[used++] = '\r';
                buf[used++] = '\n';
                buf[used++] = '\t';
            }
            p += 2;
            continue;
        }
        if (d >= '0' && d <= '9') {
            i4 n = d - '0';
            char c = p[2];
            p += 3;
            // Parameters count from 0, so with num_param 3 the directive %3d ends here. The text
            // produced so far stays in the buffer with its length set.
            if (n >= num_param || !param) {
                EXdelete();
                buf[used] = 0;
                *length = used;
                return ER_BADPARAM;
            }
            const ER_MSG_PARAM& prm = param[n];
            char num[64];
            i8 sval = 0;
            u_i8 uval = 0;
            switch (c) {
            case 'c': {
                const char* s = static_cast<const char*>(prm.er_value);
                i4 len = prm.er_size;
                // A null pointer prints as a visible marker, and a size of zero or less means the
                // text runs to its NUL.
                if (!s) {
                    s = "<missing>";
                    len = 9;
                } else if (len <= 0) {
                    len = i4(std::strlen(s));
                }
                // A text parameter that does not fit is omitted whole, not cut. The NUL goes in
                // before trmwhite runs so that it works on this parameter alone, and used then
                // grows by the length it returns.
                if (used + len < size) {
                    std::memcpy(buf + used, s, size_t(len));
                    buf[used + len] = 0;
                    used += i4(ST_fvp.trmwhite(buf + used));
                }
                break;
            }
            case 'd':
            case 'u':
                // A 64-bit number takes up to 20 characters with its sign, and the test reserves
                // 23 before converting. At size 100 and used 77 even a single digit is left out.
                if (er_intparam(prm, c, &sval, &uval) && used + 23 < size) {
                    if (c == 'd') {
                        // Only 8-byte parameters need the 64-bit converters; the narrower ones
                        // were widened from values that fit an i4.
                        if (prm.er_size == 8) CVla8(sval, num);
                        else CVla(i4(sval), num);
                    } else {
                        if (prm.er_size == 8) CVula8(uval, num);
                        else CVula(u_i4(uval), num);
                    }
                    i4 len = i4(std::strlen(num));
                    std::memcpy(buf + used, num, size_t(len));
                    used += len;
                }
                break;
            case 'x':
                if (er_intparam(prm, 'x', &sval, &uval) && used + 18 < size) {
                    static const char hex[] = "0123456789ABCDEF";
                    u_i4 v = u_i4(uval);
                    // Always eight digits, high nibble first, taken from the low 32 bits: 255
                    // gives 000000FF.
                    for (int i = 7; i >= 0; i--) buf[used++] = hex[(v >> (4 * i)) & 0xF];
                }
                break;
            case 'f': {
                f8 v = 0;
                bool ok = true;
                // For this conversion size -1 means an f8, not an i4 as in the integer ones. Sizes
                // other than -1, 4 and 8 print nothing.
                if (prm.er_size == -1 || prm.er_size == 8) std::memcpy(&v, prm.er_value, 8);
                else if (prm.er_size == 4) {
                    f4 v4;
                    std::memcpy(&v4, prm.er_value, 4);
                    v = v4;
                } else ok = false;
                if (ok && used + 20 < size) {
                    char fbuf[64];
                    i2 flen = 0;
                    CVfa(20, 5, 'e', '.', fbuf, &flen, v);
                    // Holding flen within 0 to 20 keeps the padding and the copy inside the
                    // 20-character field. A result of 11 characters gets 9 blanks before it.
                    if (flen < 0) flen = 0;
                    if (flen > 20) flen = 20;
                    // always 20 characters, right-aligned
                    std::memset(buf + used, ' ', 20 - size_t(flen));
                    std::memcpy(buf + used + 20 - flen, fbuf, size_t(flen));
                    used += 20;
                }
                break;
            }
            // An unknown conversion letter is dropped along with its percent sign and digit.
            default:
                break;
            }
            continue;
        }
        // Any other character: "%%" is one percent sign; otherwise the
        // percent sign stays and the character is copied as it is.
        buf[used++] = '%';
        // For "%a" only the percent sign is consumed here, and the next pass copies the a, which
        // may be multibyte.
        p += (d == '%') ? 2 : 1;
    }
    // used can equal size here, which is why the buffer needs size + 1 bytes.
    buf[used] = 0;
    *length = used;
    EXdelete();
    return OK;
}

}  // namespace

// desc describes the output: er_value is the buffer and er_size its capacity including the NUL. A
// capacity of 10 keeps 9 characters and returns ER_TRUNCATED, still with a terminated text and its
// length. The error record is filled first, before another call can change errno.
STATUS cer_sysgetmsg(CL_SYSCALL_ERROR* clerror, i4* length, ER_MSG_PARAM* desc,
                     CL_SYSCALL_ERROR* err_code) {
    cer_seterr(err_code, ER_unknown, errno, __FILE__, __LINE__);
    if (!clerror || !length || !desc || !desc->er_value || desc->er_size <= 0) return ER_BADPARAM;
    if (clerror->errnum < 0) return ER_BADPARAM;
    const char* text = qzCLstrerror(clerror->errnum);
    if (!*text) text = "Unknown error";
    char* out = static_cast<char*>(desc->er_value);
    i4 n = i4(std::strlen(text));
    STATUS st = OK;
    if (n > desc->er_size - 1) {
        n = desc->er_size - 1;
        st = ER_TRUNCATED;
    }
    std::memcpy(out, text, size_t(n));
    out[n] = 0;
    *length = n;
    return st;
}

// There are two modes. With clerror and a msg_number of OK, the text is built from the record's
// own status and its failed call; otherwise msg_number is looked up, with clerror's moreinfo as
// parameters if it was given. Failures of the argument checks and of the composed mode return
// without setting msg_length, while a failed fetch sets it to the time stamp's length.
STATUS ERslookup(STATUS msg_number, CL_SYSCALL_ERROR* clerror, u_i4 flags, char* sqlstate,
                 char* msg_buf, i4 msg_buf_size, i4 language, i4* msg_length,
                 CL_SYSCALL_ERROR* err_code, i4 num_param, ER_MSG_PARAM* param) {
    if (!msg_buf || msg_buf_size <= 0 || !msg_length) return ER_BADPARAM;
    // Called with no output buffer, ERlangstr serves purely as a check that the language is known.
    if (language != ER_DEFAULT_LANGUAGE && ERlangstr(language, nullptr) != OK) return ER_BADLANGUAGE;
    if (!(flags & ER_NOTRACE)) EXdump(msg_number, nullptr);

    i4 used = 0;
    if (flags & ER_TIMESTAMP) {
        if (msg_buf_size < 21) return ER_TOOSMALL;
        TM_INSTANT now{};
        char stamp[64] = {};
        TMnow(&now);
        TMstr(&now, stamp);
        i4 n = i4(std::strlen(stamp));
        if (n > msg_buf_size - 1) n = msg_buf_size - 1;  // the stamp is cut to leave room for the blank
        std::memcpy(msg_buf, stamp, size_t(n));
        msg_buf[n] = ' ';
        // With a size of 21 the stamp is cut to 20 characters, the blank takes index 20 and used
        // becomes 21.
        used = n + 1;
    }

    // Declared at function level because param may point here until er_format has finished.
    ER_MSG_PARAM slots[3];
    if (clerror) {
        for (int i = 0; i < 3; i++) {
            // A slot of size 0 is text up to its NUL.
            slots[i].er_size = clerror->moreinfo[i].size == 0 ? -1 : clerror->moreinfo[i].size;
            slots[i].er_value = clerror->moreinfo[i].data;
        }
    }
    if (clerror && msg_number == OK) {
        // The stamp is already in the buffer and names are not wanted inside a composed text, so
        // the inner lookups drop the first flag and force the second. They pass no clerror, which
        // keeps the recursion one level deep.
        u_i4 inner = (flags & ~(ER_TIMESTAMP | ER_TEXTONLY)) | ER_TEXTONLY;
        i4 len = 0;
        STATUS st;
        if (clerror->status != OK) {
            st = ERslookup(clerror->status, nullptr, inner, nullptr, msg_buf + used, msg_buf_size - used,
                           language, &len, err_code, 3, slots);
            if (st != OK) return st;
            used += len;
            // The line break is a separator, written only when a system-call part follows.
            if (clerror->callid != 0 && used < msg_buf_size) msg_buf[used++] = '\n';
        }
        if (clerror->callid != 0) {
            char sys[ER_SYSTEXT];
            ER_MSG_PARAM desc{ER_SYSTEXT, sys};
            i4 syslen = 0;
            st = cer_sysgetmsg(clerror, &syslen, &desc, err_code);
            if (st != OK) return st;
            // Size -1 makes the integer conversions read an i4 through the pointer, so the error
            // number needs a local of that type that lives through the lookup.
            i4 e = clerror->errnum;
            const char* call = clerror->callid < ERnumnames ? ERnames[clerror->callid] : ERnames[0];
            // The order fixes what the ER_SYSERR text can refer to: %0 is the error number, %1 the
            // call name and %2 the system's wording.
            ER_MSG_PARAM p3[3] = {{-1, &e}, {-1, const_cast<char*>(call)}, {-1, sys}};
            st = ERslookup(ER_SYSERR, nullptr, inner, nullptr, msg_buf + used, msg_buf_size - used, language,
                           &len, err_code, 3, p3);
            if (st != OK) return st;
            used += len;
        }
        msg_buf[used] = 0;
        *msg_length = used;
        return OK;
    }
    // The record's three moreinfo entries replace any parameters the caller passed.
    if (clerror) {
        param = slots;
        num_param = 3;
    }

    // Fetch the record.
    char work[ER_WORK];
    // From here to cer_release failures are carried in st rather than returned, so that the hold
    // is always given back. Formatting can run after the release because work is a local copy of
    // the record.
    const ER_HELD held = cer_hold();
    i4 slot = -1;
    STATUS st = cer_nxtindex(language, &slot);
    if (st == OK) st = cer_sinit(language, msg_number, slot, err_code);
    if (st == OK && !cer_isopen(slot, 0)) st = ER_BADOPEN;
    if (st == OK) {
        // A size of 1000 with nothing used gives room 1001, while 3000 is capped at the 1536 bytes
        // of work.
        i4 room = msg_buf_size - used + 1;  // the caller's buffer holds size + 1 bytes
        if (room > ER_WORK) room = ER_WORK;
        st = cer_sstr(msg_number, sqlstate, work, room, slot, err_code,
                      (flags & ER_TEXTONLY) ? ER_GET_TEXT : ER_GET_NAME_TEXT);
    }
    cer_release(held);
    if (st != OK) {
        // On failure the buffer holds just the time stamp, if one was asked for, and is otherwise
        // empty.
        msg_buf[used] = 0;
        *msg_length = used;
        return st;
    }

    const char* text = work;
    if (!(flags & ER_TEXTONLY)) {
        const char* tab = std::strchr(work, '\t');
        if (tab) {
            // The name and its tab are copied as they are, so a percent sign there is no
            // directive. For a three-character name n is 4. Formatting starts after the tab, so
            // the name also survives the fault branch of er_format.
            i4 n = i4(tab - work) + 1;
            std::memcpy(msg_buf + used, work, size_t(n));
            used += n;
            text = tab + 1;
        }
    }
    return er_format(text, flags, msg_buf, msg_buf_size, used, msg_length, num_param, param);
}

STATUS ERlookup(STATUS msg_number, CL_SYSCALL_ERROR* clerror, u_i4 flags, i4* generic_error,
                char* msg_buf, i4 msg_buf_size, i4 language, i4* msg_length,
                CL_SYSCALL_ERROR* err_code, i4 num_param, ER_MSG_PARAM* param) {
    // Five characters without a NUL. The composed mode does not fill them, so cer_2_ge then
    // receives 00000.
    char sqlstate[5] = {'0', '0', '0', '0', '0'};
    STATUS st = ERslookup(msg_number, clerror, flags, sqlstate, msg_buf, msg_buf_size, language,
                          msg_length, err_code, num_param, param);
    if (st == OK && generic_error) *generic_error = cer_2_ge(sqlstate, msg_number);
    return st;
}

// The buffer must hold ER_MAX_LEN + 1 bytes. No parameters are passed, so a message with a
// numbered directive returns ER_BADPARAM.
STATUS ERreport(STATUS status, char* buf) {
    if (!buf) return ER_BADPARAM;
    i4 len = 0;
    CL_SYSCALL_ERROR err;
    CL_CLEAR_ERR(&err);
    STATUS st = ERlookup(status, nullptr, 0, nullptr, buf, ER_MAX_LEN, ER_ENGLISH, &len, &err, 0, nullptr);
    // On failure this discards any partial text, so the caller gets an empty string.
    buf[st == OK ? len : 0] = 0;
    return st;
}
