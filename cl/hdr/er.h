// ER: status numbers become texts.
//
// Every status is also a message id. Texts live in two files per language
// below the installation's files directory ("fast_v4.mnx": short texts by
// facility class and number; "slow_v4.mnx": full records by status number,
// with name and SQLSTATE). ERget returns a plain text; ERslookup formats a
// text with its typed parameters into the caller's buffer. The file also
// holds the SQLSTATE coding (ss_*), the error log and operator messages
// (ERlog, ERsend).
//
// Threads: the files are shared by all threads; a process-wide lock covers
// slot set-up, fast-class loading and every read of the files, so lookups
// may run in several threads at once. ERinit may install lock callbacks
// that surround whole lookups. Processes: every read names its offset, so a
// process forked after the files were opened reads them on its own.
#pragma once

#include "cl/hdr/compat.h"

#include <cstdio>

struct MU_LOCK;

// Statuses of the message facility (facility 1, sub-facility 0x09).
inline constexpr STATUS ER_FILE_NOT_FOUND = 0x10901;
inline constexpr STATUS ER_MSG_NOT_FOUND = 0x10902;
inline constexpr STATUS ER_BADPARAM = 0x10903;
inline constexpr STATUS ER_BADREAD = 0x10904;
inline constexpr STATUS ER_TOOSMALL = 0x10905;
inline constexpr STATUS ER_TRUNCATED = 0x10906;
inline constexpr STATUS ER_BADOPEN = 0x10907;
inline constexpr STATUS ER_BADRCV = 0x10908;
inline constexpr STATUS ER_BADSEND = 0x10909;
inline constexpr STATUS ER_DIRERR = 0x1090A;
inline constexpr STATUS ER_NO_ALLOC = 0x1090B;
inline constexpr STATUS ER_MSGOVER = 0x1090C;
inline constexpr STATUS ER_NOFREE = 0x1090D;
inline constexpr STATUS ER_BADCLASS = 0x1090E;
inline constexpr STATUS ER_BADLANGUAGE = 0x1090F;
inline constexpr STATUS ER_SYSERR = 0x10910;     // text of a failed system call
inline constexpr STATUS ER_NOAUDIT = 0x10912;    // audit queue not available
inline constexpr STATUS ER_BADFORMAT = 0x10913;
inline constexpr STATUS ER_BADVERSION = 0x10914;
inline constexpr STATUS ER_CORRUPT = 0x10915;

// ---------------------------------------------------------------------------
// Message files.

// Fast file "fast_v4.mnx", little-endian:
//   0          u32 class count N
//   4 + 12*c   class c: u32 message count, u32 data length, u32 data offset
//   offset     message-count NUL-ended texts in number order; the one-byte
//              text 0xFF marks a number without a message
inline constexpr const char* ER_FAST_NAME = "fast_v4.mnx";
inline constexpr const char* ER_SLOW_NAME = "slow_v4.mnx";
inline constexpr u_i1 ER_FAST_NOMSG = 0xFF;
inline constexpr i4 ER_FAST_DIRENT = 12;
inline constexpr i4 ER_FAST_TESTCLASSES = 341;  // class table size in test mode
// Most classes and message numbers of a class a status can address (its
// 12-bit class and 16-bit number fields): a fast file claiming more is
// corrupt.
inline constexpr u_i4 ER_FAST_MAXCLASSES = 1u << 12;
inline constexpr u_i4 ER_FAST_MAXNUMBERS = 1u << 16;

// Slow file "slow_v4.mnx", little-endian, 2048-byte blocks, positions in
// 512-byte units from 1:
//   block 0:   u32 version 0x029A0004, i32 F (data blocks), then 510 index
//              values; further index blocks hold 512 values each
//   index:     F u32 values, the highest status of each data block, ascending;
//              G = ((F + 1) >> 9) + 1 index blocks
//   data k:    at byte (G + k) * 2048, records in ascending status order:
//     0  i16 record length (bytes to the next record)
//     2  i16 text length without the NUL
//     4  u32 status
//     8  i16 name length
//    10  char[5] SQLSTATE
//    15  name, TAB, text, NUL
inline constexpr u_i4 ER_SLOW_VERSION = 0x029A0004u;
inline constexpr u_i4 ER_SLOW_MAGIC = 0x29Au;  // upper half of the version
inline constexpr u_i4 ER_SLOW_FORMAT = 4u;     // lower half of the version
inline constexpr i4 ER_SLOW_BLOCK = 2048;
inline constexpr i4 ER_SLOW_UNIT = 512;
inline constexpr i4 ER_SLOW_INDEX0 = 510;      // index values in block 0
inline constexpr i4 ER_SLOW_INDEXN = 512;      // index values in other index blocks
inline constexpr i4 ER_SLOW_RECHDR = 15;       // fixed part of a record

// One class of the fast file, loaded on first use. `strings` points into
// `data`; both belong to the language slot and are freed only by ERrelease.
struct ER_FAST_CLASS {
    char** strings;  // one per message number, NULL where there is no text
    char* data;      // the class's text block as read
    i4 count;        // message numbers in the class
};

// A language slot: the open files and fast tables of one language.
struct ER_LANG_SLOT {
    ER_FAST_CLASS* clsp;  // class table, NULL until the fast file is opened
    i4 number_class;      // entries in the class table
    i4 language;          // language code; 0: slot free
    u_i1 deflang;         // 1: taken for the default language (-1)
    FILE* ERfile_slow;    // open slow file or NULL
    FILE* ERfile_fast;    // open fast file or NULL
};

inline constexpr i4 ER_MAXLANGUAGE = 5;
inline constexpr i4 ER_MAX_LANGSTR = 25;   // longest language name looked up
extern ER_LANG_SLOT ERmulti[ER_MAXLANGUAGE];

struct ER_LANGT_DEF {
    const char* language;
    i4 code;
};
inline constexpr i4 ER_NUM_LANGUAGES = 18;
extern const ER_LANGT_DEF ER_langt[ER_NUM_LANGUAGES];

inline constexpr i4 ER_ENGLISH = 1;
inline constexpr i4 ER_DEFAULT_LANGUAGE = -1;

// Lock callbacks installed by ERinit; they surround whole lookups.
struct ER_SEMFUNCS {
    STATUS (*er_p_semaphore)(MU_LOCK* sem);
    STATUS (*er_v_semaphore)(MU_LOCK* sem);
    STATUS (*er_isem)(MU_LOCK* sem);
    void (*er_nsem)(MU_LOCK* sem, const char* name);
    MU_LOCK* er_sem;  // the lock object, made by ERinit
};

// ERinit flags.
inline constexpr u_i4 ER_ASYNC = 0x1;
inline constexpr u_i4 ER_MSGTEST = 0x2;
inline constexpr u_i4 ER_SEMAPHORE = 0x4;
inline constexpr u_i4 ER_MU_SEMFUNCS = 0x8;

// ERget: text of `status` in the default language; never NULL. A fast status
// gives a pointer into the class table (valid until ERrelease of the class);
// a slow status gives the calling thread's copy, valid until that thread's
// next slow ERget. On a
// failure the fixed text of the failure status is returned.
char* ERget(STATUS status);

// ERlangcode: code of a language name; NULL means QZ_LANGUAGE, or "english"
// when that is unset or empty. Unknown: ER_BADLANGUAGE.
STATUS ERlangcode(const char* name, i4* code);

// ERlangstr: copies the name of a language code into `name` (at least
// ER_MAX_LANGSTR + 1 bytes). Unknown code: ER_BADLANGUAGE.
STATUS ERlangstr(i4 code, char* name);

// ERrelease: frees the fast tables of one class, or all with -1, in the
// default-language slot. ER_BADCLASS for a class outside the table or not
// loaded; ER_NOFREE when a free fails.
STATUS ERrelease(i4 er_class);

// ERinit: optional set-up (never called by the system itself).
STATUS ERinit(u_i4 flags, STATUS (*p_sem)(MU_LOCK*), STATUS (*v_sem)(MU_LOCK*),
              STATUS (*i_sem)(MU_LOCK*), void (*n_sem)(MU_LOCK*, const char*));

// Readers shared by the lookup routines.
bool cer_isasync();
bool cer_issem(ER_SEMFUNCS** sem_funcs);
i4 cer_fndindex(i4 language);
STATUS cer_nxtindex(i4 language, i4* slot);
bool cer_isopen(i4 slot, i4 fast);
STATUS cer_sinit(i4 language, STATUS status, i4 slot, CL_SYSCALL_ERROR* err);
inline constexpr i4 ER_GET_TEXT = 1;       // cer_sstr mode: text only
inline constexpr i4 ER_GET_NAME_TEXT = 2;  // cer_sstr mode: name, TAB, text
STATUS cer_sstr(STATUS status, char* sqlstate, char* buf, i4 size, i4 slot,
                CL_SYSCALL_ERROR* err, i4 mode);

// ---------------------------------------------------------------------------
// Lookup and formatting.

// ERslookup / ERlookup flags.
inline constexpr u_i4 ER_TIMESTAMP = 0x1;  // time stamp and a blank first
inline constexpr u_i4 ER_TEXTONLY = 0x2;   // leave out the message name
inline constexpr u_i4 ER_NOTRACE = 0x4;    // do not call the diagnostic dump
inline constexpr u_i4 ER_NOPARAM = 0x8;    // raw: no parameter directives

inline constexpr i4 ER_MAX_LEN = 1500;     // text size ERreport and ERget use

// ERslookup: the text of `msg_number` with its parameters, in
// msg_buf[0..msg_buf_size) plus a NUL (the buffer holds size + 1 bytes);
// its length in *msg_length and, when `sqlstate` is given, its five SQLSTATE
// characters (no NUL). With `clerror` and status 0 the failed call alone is
// shown. `err_code` receives the failure of a file operation.
// Fails with ER_BADPARAM, ER_TOOSMALL, ER_TRUNCATED, ER_BADOPEN, ER_MSGOVER,
// ER_BADLANGUAGE or a slow-reader status.
STATUS ERslookup(STATUS msg_number, CL_SYSCALL_ERROR* clerror, u_i4 flags,
                 char* sqlstate, char* msg_buf, i4 msg_buf_size, i4 language,
                 i4* msg_length, CL_SYSCALL_ERROR* err_code, i4 num_param,
                 ER_MSG_PARAM* param);

// ERlookup: ERslookup that gives the generic error number of the message's
// SQLSTATE (and the status) instead of the SQLSTATE.
STATUS ERlookup(STATUS msg_number, CL_SYSCALL_ERROR* clerror, u_i4 flags,
                i4* generic_error, char* msg_buf, i4 msg_buf_size, i4 language,
                i4* msg_length, CL_SYSCALL_ERROR* err_code, i4 num_param,
                ER_MSG_PARAM* param);

// ERreport: english text of `status` (name, TAB, text) into `buf`, which holds
// ER_MAX_LEN + 1 bytes; NUL-ended.
STATUS ERreport(STATUS status, char* buf);

// cer_sysgetmsg: the system's text for the record's errno into
// buf->er_value (buf->er_size bytes with the NUL). errno < 0: ER_BADPARAM;
// cut to fit: ER_TRUNCATED.
STATUS cer_sysgetmsg(CL_SYSCALL_ERROR* clerror, i4* length, ER_MSG_PARAM* buf,
                     CL_SYSCALL_ERROR* err_code);

// Facility codes: the two letters after "E_" in a shown status.
struct ER_FACILITY_CODE {
    const char* code;
    i4 facility;
};
inline constexpr i4 ER_NUM_FACILITIES = 141;
extern const ER_FACILITY_CODE qzFactab[ER_NUM_FACILITIES];

// Names of system calls, by CL_SYSCALL_ERROR call id.
extern const char* const ERnames[];
extern const i4 ERnumnames;

// Call ids used by the compatibility library.
inline constexpr u_i2 ER_unknown = 0;
inline constexpr u_i2 ER_accept = 1;
inline constexpr u_i2 ER_aio_read = 2;
inline constexpr u_i2 ER_aio_write = 3;
inline constexpr u_i2 ER_alloc = 4;
inline constexpr u_i2 ER_badadar = 5;
inline constexpr u_i2 ER_bind = 6;
inline constexpr u_i2 ER_brk = 7;
inline constexpr u_i2 ER_chdir = 8;
inline constexpr u_i2 ER_close = 9;
inline constexpr u_i2 ER_connect = 10;
inline constexpr u_i2 ER_create = 11;
inline constexpr u_i2 ER_delete = 12;
inline constexpr u_i2 ER_fcntl = 13;
inline constexpr u_i2 ER_flush = 14;
inline constexpr u_i2 ER_fopen = 15;
inline constexpr u_i2 ER_force = 16;
inline constexpr u_i2 ER_fread = 17;
inline constexpr u_i2 ER_fseek = 18;
inline constexpr u_i2 ER_fstat = 19;
inline constexpr u_i2 ER_fsync = 20;
inline constexpr u_i2 ER_gethostbyname = 21;
inline constexpr u_i2 ER_getsockname = 22;
inline constexpr u_i2 ER_inet_addr = 23;
inline constexpr u_i2 ER_ioctl = 24;
inline constexpr u_i2 ER_link = 25;
inline constexpr u_i2 ER_lio_listio = 26;
inline constexpr u_i2 ER_list = 27;
inline constexpr u_i2 ER_listen = 28;
inline constexpr u_i2 ER_lseek = 29;
inline constexpr u_i2 ER_mkdir = 30;
inline constexpr u_i2 ER_mlock = 31;
inline constexpr u_i2 ER_mmap = 32;
inline constexpr u_i2 ER_munmap = 33;
inline constexpr u_i2 ER_netbios = 34;
inline constexpr u_i2 ER_open = 35;
inline constexpr u_i2 ER_opendir = 36;
inline constexpr u_i2 ER_popen = 37;
inline constexpr u_i2 ER_read = 38;
inline constexpr u_i2 ER_rename = 39;
inline constexpr u_i2 ER_revent = 40;
inline constexpr u_i2 ER_rmdir = 41;
inline constexpr u_i2 ER_sbrk = 42;
inline constexpr u_i2 ER_sense = 43;
inline constexpr u_i2 ER_setuid = 44;
inline constexpr u_i2 ER_sevent = 45;
inline constexpr u_i2 ER_shmat = 46;
inline constexpr u_i2 ER_shmctl = 47;
inline constexpr u_i2 ER_shmdt = 48;
inline constexpr u_i2 ER_shmget = 49;
inline constexpr u_i2 ER_socket = 50;
inline constexpr u_i2 ER_stat = 51;
inline constexpr u_i2 ER_system = 52;
inline constexpr u_i2 ER_t_accept = 53;
inline constexpr u_i2 ER_t_alloc = 54;
inline constexpr u_i2 ER_t_connect = 55;
inline constexpr u_i2 ER_unlink = 56;
inline constexpr u_i2 ER_write = 57;
inline constexpr u_i2 ER_pthread_create = 58;
inline constexpr u_i2 ER_writev = 59;
inline constexpr u_i2 ER_CreateIoCompletionPort = 60;
inline constexpr u_i2 ER_memalign = 61;
inline constexpr i4 ER_NUMNAMES = 62;

// ---------------------------------------------------------------------------
// SQLSTATE coding and generic error numbers.

// ss_encode: the five characters as base-36 values in 6-bit groups (first
// character in bits 24-29); any byte other than 1-9 and A-Z counts 0.
i4 ss_encode(const char* sqlstate);
// ss_decode: five characters back out of a coded SQLSTATE ('?' for a group
// above 35); no NUL written.
void ss_decode(char* sqlstate, i4 code);
// ss_2_ge: generic error number of an SQLSTATE arriving from the server.
i4 ss_2_ge(const char* sqlstate, u_i4 status);

// ---------------------------------------------------------------------------
// Error log, operator messages, audit queue.

inline constexpr const char* ER_LOG_NAME = "errlog.log";

// ERsend destinations.
inline constexpr u_i4 ER_ERROR_MSG = 0;  // error log
inline constexpr u_i4 ER_AUDIT_MSG = 1;  // audit message queue
inline constexpr u_i4 ER_OPER_MSG = 2;   // trace, system log, error log with prefix

inline constexpr i4 ER_AUDIT_MAX = 1512;  // body of one audit message

// ERlog: appends text and a newline to "errlog.log" in one write.
// No text or length 0: ER_BADPARAM; the log cannot be located, opened or
// written: ER_BADSEND (call id 35 open / 57 write in *err_code).
STATUS ERlog(const char* text, i4 length, CL_SYSCALL_ERROR* err_code);

// ERsend: text to one destination. An operator message needs length + 1
// bytes at `text` (a NUL is stored behind it). Bad flags or a missing text:
// ER_BADPARAM; audit queue not there: ER_NOAUDIT; failures as ERlog.
STATUS ERsend(u_i4 flags, char* text, i4 length, CL_SYSCALL_ERROR* err_code);
