// Message files: language slots, the fast and slow readers, ERget.
//
// Fast file "fast_v4.mnx" (little-endian):
//
//   +--------+----------------------------+-----+----------------------------+
//   | u32 N  | class 0: count, len, offs  | ... | class N-1: count, len, offs|
//   +--------+----------------------------+-----+----------------------------+
//   at offs of class c: count NUL-ended texts, number 0 first; "\xFF" = none
//
// Slow file "slow_v4.mnx" (little-endian, 2048-byte blocks):
//
//   block 0      | u32 0x029A0004 | i32 F | index[0..509]              |
//   block 1..G-1 | index[510 + 512*(b-1) ...]  (G = ((F + 1) >> 9) + 1)  |
//   block G+k    | records of data block k, ascending status           |
//   index[k] is the highest status in data block k.
//
//   record: i16 reclen | i16 textlen | u32 status | i16 namelen |
//           char[5] SQLSTATE | name | TAB | text | NUL
//
// Outside test mode each file is opened once per language slot and stays
// open; fast classes are loaded on first use and stay until ERrelease. Every
// read names its offset: a process forked after a file was opened shares
// the open file, and its position, with its parent.
#include "cl/clf/er_unix_win/erint.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "cl/hdr/cv.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"

ER_LANG_SLOT ERmulti[ER_MAXLANGUAGE];
pthread_mutex_t er_state_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

const ER_LANGT_DEF ER_langt[ER_NUM_LANGUAGES] = {
    {"english", 1}, {"jpn", 2},  {"fra", 3},  {"flemish", 4}, {"deu", 5},  {"ita", 6},
    {"nld", 7},     {"fin", 8},  {"dan", 9},  {"esn", 10},    {"sve", 11}, {"nor", 12},
    {"heb", 13},    {"kor", 14}, {"sch", 15}, {"tha", 16},    {"ell", 17}, {"ptb", 18},
};

namespace {

ER_SEMFUNCS er_sem_funcs;
bool er_sem_installed = false;
bool er_async = false;
i4 er_testmode = -1;  // -1: not decided yet

// Each thread's answers: a slow text stays valid until the same thread's
// next slow ERget, whatever other threads look up meanwhile.
thread_local char er_fastdiag[1500];         // diagnostics of the fast reader
thread_local char er_slowtext[ER_MAX_LEN + 1];  // ERget's slow text

const char* const er_fixed[] = {
    "ERget: Message File not found.",        // 0x10901
    "ERget: Message not found.",             // 0x10902
    "ERget: Bad parameter.",                 // 0x10903
    "ERget: Error reading message file.",    // 0x10904
    "ERget: Buffer is too small.",           // 0x10905
    "ERget: Buffer is truncated.",           // 0x10906
    "ERget: Error opening message file.",    // 0x10907
    "ERget: Bad message receive.",           // 0x10908
    "Bad message send.",                     // 0x10909
    "ERget: Directory error.",               // 0x1090A
    "ERget: Can not allocate.",              // 0x1090B
    "ERget: Message overflow error.",        // 0x1090C
    "ERget: Can not free.",                  // 0x1090D
    "ERget: Bad class found.",               // 0x1090E
    "ERget: Bad language found.",            // 0x1090F
};

u_i4 get_u32(const u_i1* p) {
    return u_i4(p[0]) | u_i4(p[1]) << 8 | u_i4(p[2]) << 16 | u_i4(p[3]) << 24;
}
i2 get_i16(const u_i1* p) { return i2(u_i2(p[0]) | u_i2(p[1]) << 8); }

// Bytes in the open file f; -1 when they cannot be told.
i8 er_fsize(FILE* f) {
    struct stat sb;
    return fstat(fileno(f), &sb) == 0 ? i8(sb.st_size) : -1;
}

void* er_alloc(u_i8 size, bool zero) {
    STATUS st = OK;
    return QZMEreqmem(0, size ? size : 1, zero ? 1 : 0, &st);
}

// Reads `size` bytes at `offset` of f's file, by an explicit offset on its
// descriptor: the file's shared position is never used, so reads of this
// process, its threads and the processes forked from it (which share the
// open file) never depend on one another. ER_BADREAD on a read error (call
// id fread, the stream status in err->status) or a short read (call id 0).
STATUS er_readat(FILE* f, long offset, i4 size, u_i1* buf, CL_SYSCALL_ERROR* err) {
    const int fd = fileno(f);
    i4 count = 0;
    while (count < size) {
        const ssize_t n = ::pread(fd, buf + count, size_t(size - count), off_t(offset) + count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            cer_seterr(err, ER_fread, errno, __FILE__, __LINE__);
            if (err) err->status = LOerrno(errno);
            return ER_BADREAD;
        }
        if (n == 0) {
            cer_seterr(err, ER_unknown, 0, __FILE__, __LINE__);
            return ER_BADREAD;
        }
        count += i4(n);
    }
    return OK;
}

// The message directory of a language into dir (256 bytes).
STATUS er_dirpath(i4 language, char* dir, CL_SYSCALL_ERROR* err) {
    char* msgdir = nullptr;
    NMgtAt("QZ_MSGDIR", &msgdir);
    if (msgdir && *msgdir) {
        if (std::strlen(msgdir) > 255) {
            cer_seterr(err, ER_unknown, ENAMETOOLONG, __FILE__, __LINE__);
            return ER_DIRERR;
        }
        std::strcpy(dir, msgdir);
        return OK;
    }
    char lang[ER_MAX_LANGSTR + 1];
    if (ERlangstr(language, lang) != OK) return ER_BADLANGUAGE;
    LO_PATH loc{};
    STATUS st = NMloc(NM_FILES, LO_KIND_DIR, lang, &loc);
    char* text = nullptr;
    if (st == OK) st = LOtos(&loc, &text);
    if (st != OK || !text || std::strlen(text) > 255) {
        cer_seterr(err, ER_unknown, errno, __FILE__, __LINE__);
        return st != OK ? st : ER_DIRERR;
    }
    std::strcpy(dir, text);
    return OK;
}

// The file name: the test name (f<class>.mnx / s<class>.mnx), the part
// name form, or the normal name.
void er_filename(bool fast, bool test, i4 er_class, char* name) {
    if (test) {
        std::snprintf(name, 32, "%c%d.mnx", fast ? 'f' : 's', er_class);
        return;
    }
    char part[NM_PART_MAX + 1];
    if (NMgetpart(part) && part[0]) {
        char p3[4] = {};
        std::memcpy(p3, part, std::min<std::size_t>(3, std::strlen(part)));
        CV_fvp.cv_lower(p3);
        std::snprintf(name, 32, "%c%sv4.mnx", fast ? 'f' : 's', p3);
        return;
    }
    std::strcpy(name, fast ? ER_FAST_NAME : ER_SLOW_NAME);
}

// Opens one message file of the slot's language (cer_init, cer_fopen,
// cer_ckerr). ER_DIRERR when the directory is missing, ER_FILE_NOT_FOUND
// when the file is, else ER_BADOPEN; test mode retries the normal name.
STATUS er_fopen(i4 slot, bool fast, STATUS status, FILE** out, CL_SYSCALL_ERROR* err) {
    *out = nullptr;
    char dir[256];
    STATUS st = er_dirpath(ERmulti[slot].language, dir, err);
    if (st != OK) return st;
    bool test = cer_istest();
    for (int attempt = 0; attempt < 2; attempt++) {
        char name[32];
        er_filename(fast, test && attempt == 0, i4(QZ_STATUS_FACILITY(status)), name);
        char path[300];
        std::snprintf(path, sizeof path, "%s/%s", dir, name);
        const int fd = SIopen_regular_fd(path);
        FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
        if (f) {
            *out = f;
            CL_CLEAR_ERR(err);  // a failed test name left its trace
            return OK;
        }
        int e = errno;
        if (fd >= 0) close(fd);
        cer_seterr(err, ER_fopen, e, __FILE__, __LINE__);
        struct stat sb;
        if (stat(dir, &sb) != 0 || !S_ISDIR(sb.st_mode)) return ER_DIRERR;
        st = (e == ENOENT) ? ER_FILE_NOT_FOUND : ER_BADOPEN;
        if (!(test && attempt == 0 && st == ER_FILE_NOT_FOUND)) return st;
    }
    return st;
}

void er_release_class(ER_FAST_CLASS* c, STATUS* st) {
    if (c->strings && MEfree(c->strings) != OK && st) *st = ER_NOFREE;
    if (c->data && MEfree(c->data) != OK && st) *st = ER_NOFREE;
    c->strings = nullptr;
    c->data = nullptr;
    c->count = 0;
}

// Fast file set-up of a slot (cer_finit).
STATUS er_finit(i4 slot, i4 er_class, CL_SYSCALL_ERROR* err) {
    ER_LANG_SLOT& s = ERmulti[slot];
    if (s.ERfile_fast) return OK;
    bool test = cer_istest();
    if (test && s.clsp && er_class >= 0 && er_class < s.number_class && s.clsp[er_class].strings)
        return OK;
    STATUS st = er_fopen(slot, true, STATUS(u_i4(er_class) << 16), &s.ERfile_fast, err);
    if (st != OK) return st;
    u_i1 head[4];
    st = er_readat(s.ERfile_fast, 0, 4, head, err);
    if (st != OK) {
        std::fclose(s.ERfile_fast);
        s.ERfile_fast = nullptr;
        return ER_BADREAD;
    }
    if (s.clsp) return OK;  // kept (test mode reopens every time)
    i4 n = ER_FAST_TESTCLASSES;
    if (!test) {
        // The count sizes a zeroed table: it must name no more classes than a
        // status can address and than the file has directory entries for.
        const u_i4 count = get_u32(head);
        const i8 size = er_fsize(s.ERfile_fast);
        if (count > ER_FAST_MAXCLASSES || size < 0 || 4 + i8(ER_FAST_DIRENT) * count > size) {
            std::fclose(s.ERfile_fast);
            s.ERfile_fast = nullptr;
            return ER_CORRUPT;
        }
        n = i4(count);
    }
    s.clsp = static_cast<ER_FAST_CLASS*>(er_alloc(u_i8(n) * sizeof(ER_FAST_CLASS), true));
    if (!s.clsp) {
        std::fclose(s.ERfile_fast);
        s.ERfile_fast = nullptr;
        return ER_NO_ALLOC;
    }
    s.number_class = n;
    return OK;
}

// Loads class c of the slot's fast file (cer_read).
STATUS er_fload(i4 slot, i4 c, CL_SYSCALL_ERROR* err) {
    ER_LANG_SLOT& s = ERmulti[slot];
    ER_FAST_CLASS& cls = s.clsp[c];
    if (!s.ERfile_fast) return ER_BADREAD;
    u_i1 ent[ER_FAST_DIRENT] = {};
    STATUS st = er_readat(s.ERfile_fast, 4 + long(ER_FAST_DIRENT) * c, ER_FAST_DIRENT, ent, err);
    u_i4 count = get_u32(ent), length = get_u32(ent + 4), offset = get_u32(ent + 8);
    if (st == OK && count != 0) {
        // The entry sizes two allocations: check it against the message
        // number's width (16 bits), the texts the block can hold (each ends
        // in a NUL) and the file before taking them.
        const i8 size = er_fsize(s.ERfile_fast);
        if (count > ER_FAST_MAXNUMBERS || count > length || length > 0x7FFFFFFFu) st = ER_MSGOVER;
        else if (size < 0 || i8(offset) > size || i8(length) > size - i8(offset)) st = ER_BADREAD;
    }
    if (st == OK && count != 0) {
        cls.strings = static_cast<char**>(er_alloc(u_i8(count) * sizeof(char*), true));
        cls.data = static_cast<char*>(er_alloc(u_i8(length) + 1, false));
        if (!cls.strings || !cls.data) st = ER_NO_ALLOC;
        if (st == OK) st = er_readat(s.ERfile_fast, long(offset), i4(length), reinterpret_cast<u_i1*>(cls.data), err);
        if (st == OK) {
            char* p = cls.data;
            char* end = cls.data + length;
            for (u_i4 i = 0; i < count && st == OK; i++) {
                char* nul = p < end ? static_cast<char*>(std::memchr(p, 0, size_t(end - p))) : nullptr;
                if (!nul) {
                    st = ER_MSGOVER;  // a text runs past the block
                    break;
                }
                cls.strings[i] = (nul - p == 1 && u_i1(*p) == ER_FAST_NOMSG) ? nullptr : p;
                p = nul + 1;
            }
            if (st == OK && p != end) st = ER_MSGOVER;  // more texts than the count
        }
        if (st == OK) cls.count = i4(count);
    }
    if (st != OK) er_release_class(&cls, nullptr);
    if (cer_istest() && s.ERfile_fast) {
        std::fclose(s.ERfile_fast);
        s.ERfile_fast = nullptr;
    }
    return st;
}

// The text of number n of class c, a diagnostic text, or NULL (cer_fstr).
char* er_fstr(i4 slot, i4 c, i4 n, CL_SYSCALL_ERROR* err) {
    ER_LANG_SLOT& s = ERmulti[slot];
    if (c < 0 || c >= s.number_class || !s.clsp) {
        std::snprintf(er_fastdiag, sizeof er_fastdiag, "*** BAD CLASS NO.%x IN FAST MESSAGE ***", c);
        return er_fastdiag;
    }
    ER_FAST_CLASS& cls = s.clsp[c];
    if (!cls.strings && er_fload(slot, c, err) != OK) {
        std::snprintf(er_fastdiag, sizeof er_fastdiag, "*** CAN'T SET UP MESSAGE TABLE: CLASS NO.%x ***", c);
        return er_fastdiag;
    }
    if (n < 0 || n >= cls.count) return nullptr;
    return cls.strings[n];
}

// A heap copy the caller frees (the answer for a fast number without text).
char* er_heapcopy(const char* text) {
    size_t n = std::strlen(text);
    char* p = static_cast<char*>(er_alloc(n + 1, false));
    if (p) std::memcpy(p, text, n + 1);
    return p;
}

// ERget's work, between taking and giving back the lock.
char* er_get(STATUS status) {
    CL_SYSCALL_ERROR err;
    CL_CLEAR_ERR(&err);
    i4 slot = -1;
    STATUS st = cer_nxtindex(ER_DEFAULT_LANGUAGE, &slot);
    if (st != OK) return const_cast<char*>(cer_excep(st));
    if (status & QZ_STATUS_FAST) {
        i4 c = i4(QZ_STATUS_FACILITY(status)), n = i4(QZ_STATUS_NUMBER(status));
        st = er_finit(slot, c, &err);
        if (st != OK) return const_cast<char*>(cer_excep(st));
        char* text = er_fstr(slot, c, n, &err);
        if (text) return text;
        char diag[128];
        std::snprintf(diag, sizeof diag, "*** BAD MESSAGE NO. CLASS NO =0x%x, MESSAGE NO=0x%x ***", c, n);
        char* copy = er_heapcopy(diag);
        return copy ? copy : const_cast<char*>(cer_excep(ER_NO_ALLOC));
    }
    st = cer_sinit(ER_DEFAULT_LANGUAGE, status, slot, &err);
    if (st == OK && !cer_isopen(slot, 0)) st = ER_BADOPEN;
    if (st == OK) {
        st = cer_sstr(status, nullptr, er_slowtext, ER_MAX_LEN, slot, &err, ER_GET_TEXT);
        if (st == ER_MSG_NOT_FOUND) {
            std::snprintf(er_slowtext, sizeof er_slowtext, "*** MESSAGE NOT FOUND id = %x ***", status);
            st = OK;
        }
    }
    if (st != OK) return const_cast<char*>(cer_excep(st));
    return er_slowtext;
}

}  // namespace

void cer_seterr(CL_SYSCALL_ERROR* err, u_i2 callid, i4 errnum, const char* source, i4 line) {
    if (!err) return;
    err->callid = callid;
    err->errnum = errnum;
    err->source = source;
    err->line = line;
}

const char* cer_excep(STATUS status) {
    if (status >= ER_FILE_NOT_FOUND && status <= ER_BADLANGUAGE) return er_fixed[status - ER_FILE_NOT_FOUND];
    switch (status) {
    case ER_BADFORMAT: return "ERget: Bad file format.";
    case ER_BADVERSION: return "ERget: Bad file version.";
    case ER_CORRUPT: return "ERget: Corrupted data in file.";
    default: return "ERget: Not found internal message.";
    }
}

bool cer_istest() {
    if (er_testmode < 0) {
        char* v = nullptr;
        NMgtAt("QZ_MSG_TEST", &v);
        bool on = false;
        if (v) {
            char buf[8] = {};
            std::strncpy(buf, v, sizeof buf - 1);
            CV_fvp.cv_lower(buf);
            on = !std::strcmp(buf, "y") || !std::strcmp(buf, "yes") || !std::strcmp(buf, "t") ||
                 !std::strcmp(buf, "true");
            if (std::strlen(v) >= sizeof buf) on = false;
        }
        er_testmode = on ? 1 : 0;
    }
    return er_testmode == 1;
}

bool cer_isasync() { return er_async; }

bool cer_issem(ER_SEMFUNCS** sem_funcs) {
    if (er_sem_installed && sem_funcs) *sem_funcs = &er_sem_funcs;
    return er_sem_installed;
}

STATUS ERinit(u_i4 flags, STATUS (*p_sem)(MU_LOCK*), STATUS (*v_sem)(MU_LOCK*),
              STATUS (*i_sem)(MU_LOCK*), void (*n_sem)(MU_LOCK*, const char*)) {
    er_async = (flags & ER_ASYNC) != 0;
    er_testmode = (flags & ER_MSGTEST) ? 1 : 0;
    if (!(flags & ER_SEMAPHORE)) return OK;
    er_sem_installed = false;
    MU_LOCK* sem = er_sem_funcs.er_sem;  // a second ERinit reuses the object
    er_sem_funcs = ER_SEMFUNCS{};
    const char* name = "ER IO sem";
    if (flags & ER_MU_SEMFUNCS) {
        p_sem = MUp_semaphore;
        v_sem = MUv_semaphore;
        i_sem = MUi_semaphore;
        n_sem = MUn_semaphore;
        name = "ER MU IO sem";
    }
    if (!p_sem || !v_sem || !i_sem || !n_sem) return ER_BADPARAM;
    if (!sem) sem = static_cast<MU_LOCK*>(er_alloc(sizeof(MU_LOCK), true));
    if (!sem) return ER_NO_ALLOC;
    er_sem_funcs = ER_SEMFUNCS{p_sem, v_sem, i_sem, n_sem, sem};
    STATUS st = i_sem(sem);
    if (st != OK) return st;
    n_sem(sem, name);
    er_sem_installed = true;
    return OK;
}

STATUS ERlangcode(const char* name, i4* code) {
    if (!code) return ER_BADPARAM;
    if (!name) {
        char* v = nullptr;
        NMgtAt("QZ_LANGUAGE", &v);
        name = (v && *v) ? v : "english";
    }
    char buf[ER_MAX_LANGSTR + 1] = {};
    std::strncpy(buf, name, ER_MAX_LANGSTR);
    CV_fvp.cv_lower(buf);
    for (const ER_LANGT_DEF& row : ER_langt) {
        if (!std::strcmp(row.language, buf)) {
            *code = row.code;
            return OK;
        }
    }
    return ER_BADLANGUAGE;
}

STATUS ERlangstr(i4 code, char* name) {
    for (const ER_LANGT_DEF& row : ER_langt) {
        if (row.code == code) {
            if (name) std::strcpy(name, row.language);
            return OK;
        }
    }
    return ER_BADLANGUAGE;
}

i4 cer_fndindex(i4 language) {
    for (i4 i = 0; i < ER_MAXLANGUAGE; i++) {
        const ER_LANG_SLOT& s = ERmulti[i];
        if (s.language == 0) continue;
        if (language == ER_DEFAULT_LANGUAGE ? s.deflang == 1 : s.language == language) return i;
    }
    return -1;
}

STATUS cer_nxtindex(i4 language, i4* slot) {
    i4 i = cer_fndindex(language);
    if (i >= 0) {
        *slot = i;
        return OK;
    }
    for (i = 0; i < ER_MAXLANGUAGE && ERmulti[i].language != 0; i++) {
    }
    if (i == ER_MAXLANGUAGE) return ER_MSGOVER;
    ER_LANG_SLOT& s = ERmulti[i];
    if (language == ER_DEFAULT_LANGUAGE) {
        i4 code = 0;
        if (ERlangcode(nullptr, &code) != OK) code = 0;
        s.language = code;
        s.deflang = 1;
    } else {
        s.language = language;
        s.deflang = 0;
    }
    if (s.language == 0 || ERlangstr(s.language, nullptr) != OK) {
        s.language = 0;
        s.deflang = 0;
        return ER_BADLANGUAGE;
    }
    *slot = i;
    return OK;
}

bool cer_isopen(i4 slot, i4 fast) {
    if (slot < 0 || slot >= ER_MAXLANGUAGE) return false;
    return (fast ? ERmulti[slot].ERfile_fast : ERmulti[slot].ERfile_slow) != nullptr;
}

STATUS cer_sinit(i4 language, STATUS status, i4 slot, CL_SYSCALL_ERROR* err) {
    (void)language;
    ER_LANG_SLOT& s = ERmulti[slot];
    if (s.ERfile_slow) return OK;
    STATUS st = er_fopen(slot, false, status, &s.ERfile_slow, err);
    if (st == OK || st == ER_DIRERR || st == ER_BADLANGUAGE) return st;
    // Perhaps out of descriptors: give one back; this lookup still fails
    // (the caller finds the file closed) and a later one opens it again.
    for (i4 i = 0; i < ER_MAXLANGUAGE; i++) {
        if (i != slot && ERmulti[i].ERfile_slow) {
            std::fclose(ERmulti[i].ERfile_slow);
            ERmulti[i].ERfile_slow = nullptr;
            return OK;
        }
    }
    return st;
}

namespace {

STATUS er_sstr(STATUS status, char* sqlstate, char* buf, i4 size, FILE* f, CL_SYSCALL_ERROR* err,
               i4 mode) {
    u_i1 block[ER_SLOW_BLOCK];
    STATUS st = er_readat(f, 0, ER_SLOW_BLOCK, block, err);
    if (st != OK) return st;
    u_i4 version = get_u32(block);
    i4 nblocks = i4(get_u32(block + 4));
    if ((version >> 16) != ER_SLOW_MAGIC || nblocks < 0) return ER_BADFORMAT;
    if ((version & 0xFFFF) != ER_SLOW_FORMAT) return ER_BADVERSION;

    // Find the first data block whose highest status is >= status.
    i4 nindex = i4(((i8(nblocks) + 1) >> 9) + 1);
    i4 k = 0, found = -1;
    u_i4 last = 0;  // index value of the chosen block: its last record
    const u_i1* vals = block + 8;
    i4 in_block = ER_SLOW_INDEX0;
    for (i4 ib = 0; ib < nindex && k < nblocks && found < 0; ib++) {
        if (ib > 0) {
            st = er_readat(f, long(ib) * ER_SLOW_BLOCK, ER_SLOW_BLOCK, block, err);
            if (st != OK) return st;
            vals = block;
            in_block = ER_SLOW_INDEXN;
        }
        for (i4 j = 0; j < in_block && k < nblocks; j++, k++) {
            u_i4 v = get_u32(vals + 4 * j);
            if (i4(v) < -1) return ER_CORRUPT;
            if (v >= status) {
                found = k;
                last = v;
                break;
            }
        }
    }
    if (found < 0) return ER_MSG_NOT_FOUND;
    st = er_readat(f, long(nindex + found) * ER_SLOW_BLOCK, ER_SLOW_BLOCK, block, err);
    if (st != OK) return st;
    for (i4 off = 0;;) {
        if (off + ER_SLOW_RECHDR > ER_SLOW_BLOCK) return ER_CORRUPT;
        const u_i1* r = block + off;
        i4 reclen = get_i16(r);
        if (reclen <= 0 || off + reclen > ER_SLOW_BLOCK) return ER_CORRUPT;
        u_i4 rstatus = get_u32(r + 4);
        if (rstatus == status) {
            i4 textlen = get_i16(r + 2), namelen = get_i16(r + 8);
            if (textlen < 0 || namelen < 0 || ER_SLOW_RECHDR + namelen + 1 + textlen + 1 > reclen)
                return ER_CORRUPT;
            const char* name = reinterpret_cast<const char*>(r + ER_SLOW_RECHDR);
            const char* text = name + namelen + 1;
            if (sqlstate) std::memcpy(sqlstate, r + 10, 5);
            if (mode == ER_GET_TEXT) {
                if (textlen + 1 > size) return ER_TOOSMALL;
                std::memcpy(buf, text, size_t(textlen));
                buf[textlen] = 0;
            } else {
                if (namelen + textlen + 2 > size) return ER_TOOSMALL;
                std::memcpy(buf, name, size_t(namelen));
                buf[namelen] = '\t';
                std::memcpy(buf + namelen + 1, text, size_t(textlen));
                buf[namelen + 1 + textlen] = 0;
            }
            return OK;
        }
        if (rstatus == last) return ER_MSG_NOT_FOUND;
        off += reclen;
    }
}

}  // namespace

STATUS cer_sstr(STATUS status, char* sqlstate, char* buf, i4 size, i4 slot, CL_SYSCALL_ERROR* err,
                i4 mode) {
    if (slot < 0 || slot >= ER_MAXLANGUAGE || !buf) return ER_BADPARAM;
    ER_LANG_SLOT& s = ERmulti[slot];
    if (!s.ERfile_slow) return ER_BADOPEN;
    STATUS st = er_sstr(status, sqlstate, buf, size, s.ERfile_slow, err, mode);
    if (cer_istest()) {
        std::fclose(s.ERfile_slow);
        s.ERfile_slow = nullptr;
    }
    return st;
}

ER_HELD cer_hold() {
    ER_HELD held{nullptr};
    ER_SEMFUNCS* sem = nullptr;
    PClock_begin(&er_sem_funcs);
    if (cer_issem(&sem) && sem->er_p_semaphore(sem->er_sem) == OK) held.sem = sem;
    PClock(&er_state_mutex);
    return held;
}

void cer_release(const ER_HELD& held) {
    PCunlock(&er_state_mutex);
    if (held.sem != nullptr) held.sem->er_v_semaphore(held.sem->er_sem);
    PClock_end(&er_sem_funcs);
}

char* ERget(STATUS status) {
    const ER_HELD held = cer_hold();
    char* text = er_get(status);
    cer_release(held);
    return text;
}

// Across fork, in the order lookups take them: the semaphore ERinit may
// install, then the state's mutex.
namespace {
void er_fork_prepare(PC_FORK_LOCK* self) {
    MUfork_prepare(er_sem_funcs.er_sem, PCfork_hold(self));
    if (PCfork_hold(self)->other) self->found_held.fetch_add(1, std::memory_order_relaxed);
}
bool er_fork_try(PC_FORK_LOCK* self) { return MUfork_try(er_sem_funcs.er_sem, PCfork_hold(self)); }
void er_fork_parent(PC_FORK_LOCK* self) { MUfork_parent(er_sem_funcs.er_sem, PCfork_hold(self)); }
void er_fork_child(PC_FORK_LOCK* self) { MUfork_child(er_sem_funcs.er_sem, PCfork_hold(self)); }

PC_FORK_LOCK er_sem_fork = {
    .name = "ER IO sem",
    .rank = PC_RANK_ER_SEM,
    .kind = PC_FORK_STEPS,
    .taken = true,
    .in_use = [] { return er_sem_installed && er_sem_funcs.er_sem != nullptr; },
    .try_prepare = er_fork_try,
    .prepare = er_fork_prepare,
    .parent = er_fork_parent,
    .renew = er_fork_child,
};
PC_FORK_LOCK er_state_fork = {
    .name = "message files' state", .rank = PC_RANK_ER_STATE, .kind = PC_FORK_RECURSIVE, .taken = true,
    .lock = &er_state_mutex,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED er_enlisted{&er_sem_fork, &er_state_fork};
}  // namespace

STATUS ERrelease(i4 er_class) {
    PC_LOCKED g(&er_state_mutex);
    i4 slot = cer_fndindex(ER_DEFAULT_LANGUAGE);
    if (slot < 0) return OK;
    ER_LANG_SLOT& s = ERmulti[slot];
    if (!s.clsp) return OK;
    STATUS st = OK;
    if (er_class == -1) {
        for (i4 c = 0; c < s.number_class; c++) er_release_class(&s.clsp[c], &st);
        return st;
    }
    if (er_class < 0 || er_class >= s.number_class || !s.clsp[er_class].strings) return ER_BADCLASS;
    er_release_class(&s.clsp[er_class], &st);
    return st;
}
