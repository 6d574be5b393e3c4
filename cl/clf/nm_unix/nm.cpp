// Installation variables, standard locations and the symbol table.
//
// "symbol.tbl" (and its backup "symbol.bak") is a sequence of 256-byte
// records, no header, no trailer:
//
//   0                                           254 255
//   +---------+----+-------+--------------------+---+
//   | name    | TAB| value | blanks ...         |\n |
//   +---------+----+-------+--------------------+---+
//
// name + TAB + value longer than 255 bytes is cut at byte 254. Reading
// takes the name up to the first TAB and the value after it with trailing
// white space removed; a record that is not 256 bytes with a newline last,
// or that holds no TAB, makes the table damaged (NM_TRASHED).
//
// "symbol.lck" exists only while a process updates the table. It holds the
// holder's process id as decimal text, and the holder keeps an exclusive
// flock on it, so that a lock whose holder died (or whose id was reused)
// can be recognised and taken over without racing another taker.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cl/clf/nm_unix/nmint.h"
#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/gc.h"
#include "cl/hdr/id.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tm.h"

namespace {

struct NM_LOC {
    LO_PATH loc;
    char buf[LO_MAX_LOC + 1];
};

struct NM_STATIC {
    char locbuf[LO_MAX_LOC + 1];  // NMloc's buffer when the per-thread one fails
    u_i1 read_failed;
    NM_LOC base;
    NM_LOC admin;
    NM_LOC bak_dir, log_dir, lck_dir;
    u_i1 initialised;
    u_i1 lock_held;
    MU_LOCK sem;
} NM_static;

NM_LOC symtbl, symbak, symlog, symlck;

NM_SYMBOL_NODE* nm_head = nullptr;
NM_SYMBOL_NODE* nm_tail = nullptr;
// Nodes and values of discarded caches. Lookups hand out pointers into the
// cache, so what a reload or a change replaces is kept, never freed.
NM_SYMBOL_NODE* nm_retired = nullptr;
TM_INSTANT NMtime{0, 0};
// The cache holds the table as read at NMtime, also when the table is empty
// (an empty list alone would send every lookup back to the file).
bool nm_loaded = false;
char nm_empty[1] = "";
int nm_lockfd = -1;

std::once_flag nm_sem_once;
// "NM local sem", made on first use; always true.
bool nm_sem_made() {
    std::call_once(nm_sem_once, [] { MUw_semaphore(&NM_static.sem, "NM local sem"); });
    return true;
}
// "NM local sem" for one call, held across the table's file reads and
// writes (not left held by a cancel); false when it could not be had (a
// call nested in its holder's), and then it is not given back either.
bool nm_lock() { return PClock(&NM_static.sem) == OK; }
void nm_unlock(bool locked) {
    if (locked) PCunlock(&NM_static.sem);
}
pthread_key_t NMlockey;
bool nm_key_ok = false;
std::once_flag nm_key_once;

char nm_partition[NM_PART_MAX + 1];

void nm_free_key(void* p) { MEfree(p); }

u_i2 nm_attr(const char* p, size_t len) {
    auto b = static_cast<u_i1>(*p);
    if (CM_isUTF8 && b >= 0x80) return cmu_getutf8property(p, static_cast<i4>(len));
    return CM_AttrTab[b];
}

// Sets `l` to the text `dir` as a directory, then (when given) a file name.
STATUS nm_setloc(NM_LOC& l, const char* dir, const char* file) {
    if (std::strlen(dir) > static_cast<size_t>(LO_MAX_LOC)) return NM_PATH_LONG;
    std::strcpy(l.buf, dir);
    STATUS s = LOfroms(LO_KIND_DIR, l.buf, &l.loc);
    if (s == OK && file) s = LOfstfile(file, &l.loc);
    return s;
}

// A "QZ" name is rebuilt from the variable prefix, TERM_VARNEL becomes the
// terminal-type variable. Names longer than NM_MAX_NAME give false.
// Every name lookup passes here, so the parts are copied directly (cut to
// NM_MAX_NAME bytes) rather than formatted.
bool nm_rename(const char* name, char* out) {
    if (!name || std::strlen(name) > static_cast<size_t>(NM_MAX_NAME)) return false;
    const char* parts[2] = {name, ""};
    if (name[0] == 'Q' && name[1] == 'Z') {
        parts[0] = SystemVarPrefix;
        parts[1] = name + 2;
    } else if (!std::strcmp(name, "TERM_VARNEL")) {
        parts[0] = SystemTermType;
    }
    size_t n = 0;
    for (const char* part : parts) {
        const size_t len = std::min(std::strlen(part), static_cast<size_t>(NM_MAX_NAME) - n);
        std::memcpy(out + n, part, len);
        n += len;
    }
    out[n] = '\0';
    return true;
}

bool nm_same_time(const TM_INSTANT& a, const TM_INSTANT& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void nm_record(char* rec, const char* name, const char* value) {
    std::memset(rec, ' ', NM_RECORD_SIZE);
    std::string text = std::string(name) + '\t' + value;
    std::memcpy(rec, text.data(), text.size() < 255 ? text.size() : 255);
    rec[255] = '\n';
}

// Writes the cache as a table to `tmp`, checks its size and renames it over
// `target`. On failure `target` is untouched and `tmp` removed.
STATUS nm_write_table(NM_LOC& target, i4* count) {
    char tmpbuf[LO_MAX_LOC + 1];
    LO_PATH tmp;
    LOcopy(&NM_static.admin.loc, tmpbuf, &tmp);
    if (LOfstfile("symbol.tmp", &tmp) != OK) return NM_CANT_OPEN;
    FILE* f = nullptr;
    if (SIopen(&tmp, "w", &f) != OK) return NM_CANT_OPEN;
    i4 n = 0;
    bool ok = true;
    for (NM_SYMBOL_NODE* p = nm_head; p; p = p->next) {
        char rec[NM_RECORD_SIZE];
        nm_record(rec, p->name, p->value);
        i4 written = 0;
        if (SIwrite(NM_RECORD_SIZE, rec, &written, f) != OK) ok = false;
        ++n;
    }
    if (fclose(f) != 0) ok = false;
    i4 flags = LO_I_SIZE;
    LO_FILE_INFO info;
    if (!ok || LOinfo(&tmp, &flags, &info) != OK || info.li_size == -1 ||
        info.li_size != static_cast<i8>(n) * NM_RECORD_SIZE) {
        unlink(tmp.string);
        return NM_CHECK_FAILED;
    }
    if (rename(tmp.string, target.loc.string) != 0) {
        unlink(tmp.string);
        return NM_CANT_OPEN;
    }
    *count = n;
    return OK;
}

void nm_retire_value(char* value) {
    auto* n = static_cast<NM_SYMBOL_NODE*>(QZMEreqmem(0, sizeof(NM_SYMBOL_NODE), 1, nullptr));
    if (!n) return;  // a value lost to the allocator is only a leak
    n->value = value;
    n->next = nm_retired;
    nm_retired = n;
}

char* nm_strdup(const char* s) {
    size_t n = std::strlen(s) + 1;
    auto* d = static_cast<char*>(QZMEreqmem(0, n, 0, nullptr));
    if (d) std::memcpy(d, s, n);
    return d;
}

bool nm_gcn_port(const char* name) {
    if (strncasecmp(name, "QZ_GCN", 6) != 0) return false;
    for (const char* p = name; *p; ++p)
        if (!strncasecmp(p, "_PORT", 5)) return true;
    return false;
}

}  // namespace

// ---- set-up ----

STATUS NM_initsym() {
    // Every lookup comes here: once set up, the flag alone answers.
    if (__atomic_load_n(&NM_static.initialised, __ATOMIC_ACQUIRE)) return OK;
    nm_sem_made();
    const bool locked = nm_lock();
    if (__atomic_load_n(&NM_static.initialised, __ATOMIC_RELAXED)) {
        nm_unlock(locked);
        return OK;
    }
    auto fail = [locked](STATUS s) {
        __atomic_store_n(&NM_static.initialised, 0, __ATOMIC_RELEASE);
        nm_unlock(locked);
        return s;
    };
    NM_static.lock_held = 0;
    const char* sys = getenv(SystemLocationVariable);
    if (!sys || !*sys) return fail(NM_NO_SYSTEM);
    if (std::strlen(sys) + std::strlen(SystemLocationSubdirectory) + 1 >
        static_cast<size_t>(LO_MAX_LOC))
        return fail(NM_PATH_LONG);
    std::string base = std::string(sys) + "/" + SystemLocationSubdirectory;
    STATUS s = nm_setloc(NM_static.base, base.c_str(), nullptr);
    if (s != OK) return fail(s);

    std::string admin;
    const char* a = getenv("QZ_ADMIN");
    if (!a || !*a) a = getenv("QZ_CONFIG");
    if (a && *a) {
        if (std::strlen(a) > static_cast<size_t>(LO_MAX_LOC)) return fail(NM_PATH_LONG);
        admin = a;
    } else {
        char host[33] = "";
        if (gethostname(host, 32) != 0) host[0] = '\0';
        host[32] = '\0';
        for (char* p = host; *p; p += CMcharlen(p))
            if (*p == '.') *p = '_';
        admin = base + "/admin/" + host;
        struct stat st;
        if (stat(admin.c_str(), &st) != 0) admin = base + "/files";
    }
    if ((s = nm_setloc(NM_static.admin, admin.c_str(), nullptr)) != OK ||
        (s = nm_setloc(NM_static.bak_dir, admin.c_str(), nullptr)) != OK ||
        (s = nm_setloc(NM_static.log_dir, admin.c_str(), nullptr)) != OK ||
        (s = nm_setloc(NM_static.lck_dir, admin.c_str(), nullptr)) != OK ||
        (s = nm_setloc(symtbl, admin.c_str(), "symbol.tbl")) != OK ||
        (s = nm_setloc(symbak, admin.c_str(), "symbol.bak")) != OK ||
        (s = nm_setloc(symlog, admin.c_str(), "symbol.log")) != OK ||
        (s = nm_setloc(symlck, admin.c_str(), "symbol.lck")) != OK)
        return fail(s == LO_BAD_NAME || s == FAIL ? NM_PATH_LONG : s);
    __atomic_store_n(&NM_static.initialised, 1, __ATOMIC_RELEASE);
    nm_unlock(locked);
    return OK;
}

// ---- the cache ----

STATUS NMaddsym(const char* name, const char* value, NM_SYMBOL_NODE** tail) {
    auto* n = static_cast<NM_SYMBOL_NODE*>(QZMEreqmem(0, sizeof(NM_SYMBOL_NODE), 1, nullptr));
    if (!n) return NM_NO_MEMORY;
    n->name = nm_strdup(name);
    n->value = nm_strdup(value);
    if (!n->name || !n->value) {
        if (n->name) MEfree(n->name);
        if (n->value) MEfree(n->value);
        MEfree(n);
        return NM_NO_MEMORY;
    }
    n->prev = *tail;
    if (*tail) (*tail)->next = n;
    else nm_head = n;
    *tail = n;
    return OK;
}

void NMflushVrn() {
    nm_loaded = false;
    if (nm_tail) {
        nm_tail->next = nm_retired;
        nm_retired = nm_head;
    }
    nm_head = nm_tail = nullptr;
}

STATUS NMopensyms(const char* mode, FILE** stream) {
    *stream = nullptr;
    if (NM_static.read_failed) return NM_CANT_OPEN;
    // Read: only a regular file, never waiting on a FIFO.
    const auto open_table = [&] {
        return std::strcmp(mode, "r") == 0 ? SIopen_regular(&symtbl.loc, stream)
                                           : SIopen(&symtbl.loc, mode, stream);
    };
    if (open_table() == OK) return OK;
    // Made only where nothing stands: creating over a FIFO would wait for a
    // reader, over a file would empty it.
    if (LOexist(&symtbl.loc) != OK) {
        PEsave();
        PEumask("rw-r--");
        LOcreate(&symtbl.loc);
        PEreset();
    }
    if (open_table() == OK) {
        NM_static.read_failed = 0;
        return OK;
    }
    NM_static.read_failed = 1;
    return NM_CANT_OPEN;
}

// Reads the table into the (empty) cache. Caller holds the semaphore.
STATUS NMreadsyms() {
    FILE* f = nullptr;
    if (NMopensyms("r", &f) != OK) return NM_CANT_OPEN;
    char line[LO_MAX_LOC + 2];  // a record and one byte more
    STATUS s = OK;
    while (SIgetrec(line, sizeof line, f) == OK) {
        size_t len = std::strlen(line);
        char* tab = std::strchr(line, '\t');
        if (len != NM_RECORD_SIZE || line[NM_RECORD_SIZE - 1] != '\n' || !tab) {
            std::fprintf(stderr, "Trashed symbol table %s\n", symtbl.loc.string);
            s = NM_TRASHED;
            break;
        }
        *tab = '\0';
        char* value = tab + 1;
        QZSTtrmwhite(value);
        // Only blanks and the newline are padding; cut any that the
        // character set does not count as white.
        size_t vlen = std::strlen(value);
        while (vlen && (value[vlen - 1] == ' ' || value[vlen - 1] == '\n')) value[--vlen] = '\0';
        if ((s = NMaddsym(line, value, &nm_tail)) != OK) break;
    }
    fclose(f);
    return s;
}

// Loads the cache when not loaded or when the table's modification time moved.
// Caller holds the semaphore.
static STATUS nm_refresh(bool always) {
    TM_INSTANT now{0, 0};
    if (!always && (nm_head || nm_loaded)) {
        LOlast(&symtbl.loc, &now);
        if (nm_same_time(now, NMtime)) return OK;
    }
    NMflushVrn();
    STATUS s = NMreadsyms();
    if (s == OK) {
        LOlast(&symtbl.loc, &NMtime);
        nm_loaded = true;
    }
    return s;
}

STATUS NMwritesyms() {
    PEsave();
    PEumask("rw-r--");
    STATUS s = OK;
    FILE* f = nullptr;
    if (NMopensyms("r", &f) != OK) {
        PEreset();
        return NM_CANT_OPEN;
    }
    fclose(f);
    i4 count = 0;
    if ((s = nm_write_table(symtbl, &count)) != OK) {
        PEreset();
        return s;
    }
    LOlast(&symtbl.loc, &NMtime);

    // The backup follows only a table that grew or shrank by at most one
    // record: a table that suddenly lost many does not overwrite it.
    i8 size = 0;
    bool refresh = true;
    if (LOexist(&symbak.loc) == OK) {
        LOsize(&symbak.loc, &size);
        i8 old = size / NM_RECORD_SIZE;
        refresh = old == count || old == count - 1 || old == count + 1;
    }
    if (refresh) {
        i4 bcount = 0;
        nm_write_table(symbak, &bcount);
    }
    PEreset();
    return OK;
}

// ---- the lock file ----

STATUS NMlocksyms() {
    if (NM_static.lock_held) return OK;
    i4 empty_looks = 0;
    for (;;) {
        STATUS s = SIcreate(&symlck.loc);
        if (s == OK) {
            int fd = open(symlck.loc.string, O_WRONLY | O_CLOEXEC);
            if (fd < 0) continue;  // taken over meanwhile
            flock(fd, LOCK_EX);
            struct stat a, b;
            if (fstat(fd, &a) != 0 || stat(symlck.loc.string, &b) != 0 || a.st_ino != b.st_ino ||
                a.st_dev != b.st_dev) {
                close(fd);
                continue;
            }
            char text[32];
            int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(getpid()));
            if (write(fd, text, static_cast<size_t>(n)) != n) {
                unlink(symlck.loc.string);
                close(fd);
                return NM_CANT_OPEN;
            }
            nm_lockfd = fd;
            NM_static.lock_held = 1;
            return OK;
        }
        if (s != SI_EXISTS) return NM_CANT_OPEN;

        int fd = open(symlck.loc.string, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // released meanwhile
            return NM_CANT_OPEN;
        }
        char text[32];
        ssize_t n = read(fd, text, 31);
        text[n > 0 ? n : 0] = '\0';
        // A holder keeps an exclusive flock from creation to removal, so a
        // lock nobody has flocked belongs to no living holder (a living
        // process with the recorded id has reused a dead holder's id).
        // Where flock is not supported the recorded id alone decides.
        int fr = flock(fd, LOCK_EX | LOCK_NB);
        bool busy = fr != 0 && errno == EWOULDBLOCK;
        bool stale = false;
        if (!busy) {
            if (n <= 0) {
                stale = ++empty_looks >= NM_LOCK_EMPTY_LOOKS;
            } else {
                i4 pid = 0;
                if (CVal(text, &pid) != OK) pid = 0;
                stale = fr == 0 || pid <= 0 || !PCis_alive(pid);
            }
        }
        if (stale) {
            struct stat a, b;
            bool same = fstat(fd, &a) == 0 && stat(symlck.loc.string, &b) == 0 &&
                        a.st_ino == b.st_ino && a.st_dev == b.st_dev;
            if (same && unlink(symlck.loc.string) != 0 && errno != ENOENT) {
                close(fd);
                return NM_CANT_OPEN;
            }
            close(fd);
            empty_looks = 0;
            continue;
        }
        close(fd);
        PCsleep(NM_LOCK_NAP_MS);
    }
}

STATUS NMunlocksyms() {
    if (NM_static.lock_held) {
        NM_static.lock_held = 0;
        unlink(symlck.loc.string);
        if (nm_lockfd >= 0) close(nm_lockfd);
        nm_lockfd = -1;
    }
    return OK;
}

// ---- the operation log ----

void NMlogOperation(const char* operation, const char* name, const char* oldval,
                    const char* newval, STATUS status) {
    if (status != OK && status != NM_TRASHED) return;
    FILE* f = nullptr;
    if (SIopen(&symlog.loc, "a", &f) != OK) return;
    char host[65];
    GChostname(host, sizeof host);
    char userbuf[LO_MAX_LOC + 1] = "";
    char* user = userbuf;
    IDname(&user);
    TM_INSTANT now{0, 0};
    TMnow(&now);
    char when[32] = "";
    TMstr(&now, when);

    SIfprintf(f, "*********************\n*** BEGIN SESSION ***\n*********************\n\n");
    SIfprintf(f, "%-15s%s\n", "host:", host);
    SIfprintf(f, "%-15s%s\n", "user:", user);
    SIfprintf(f, "%-15s%s\n", "time:", when);
    if (status == NM_TRASHED) {
        char text[ER_MAX_LEN + 1] = "";
        ERreport(NM_TRASHED, text);
        SIfprintf(f, "\n%s\n\n", text);
    } else if (!std::strcmp(operation, "ADD")) {
        if (nm_gcn_port(name)) SIfprintf(f, "\nADD %s\n\n", name);
        else SIfprintf(f, "\nADD %s ... (%s)\n\n", name, newval);
    } else if (!std::strcmp(operation, "CHANGE")) {
        if (nm_gcn_port(name)) SIfprintf(f, "\nCHANGE %s\n\n", name);
        else SIfprintf(f, "\nCHANGE %s: (%s)...(%s)\n\n", name, oldval, newval);
    } else {
        SIfprintf(f, "\nDELETE %s\n\n", name);
    }
    fclose(f);
}

// ---- entry points ----

namespace {

// The symbol-table lookup of a name already rewritten.
STATUS vrn_lookup(const char* nm, char** value) {
    *value = nm_empty;
    STATUS s = NM_initsym();
    if (s != OK) return s;
    const bool locked = nm_lock();
    s = nm_refresh(false);
    if (s == OK) {
        for (NM_SYMBOL_NODE* p = nm_head; p; p = p->next) {
            if (p->name[0] == nm[0] && !std::strcmp(p->name, nm)) {
                *value = p->value;
                break;
            }
        }
    }
    nm_unlock(locked);
    return s;
}

// The environment's variables whose names begin with the variable prefix,
// found in one pass over it and used for as long as they stay where they
// were: a lookup then compares a few names instead of every name of the
// environment, so each variable is read from it once.
//
// setenv and putenv of a new name append an entry, of a known name replace
// its entry; unsetenv moves the entries after it down. So the prefixed
// entries are still in place, and no entry was added or taken away, when
// the array is the same, holds each prefixed entry and the last entry
// where they were, and ends where it ended. The array is grown or shifted
// in place, or replaced; only clearenv frees it, which nothing here calls.
struct EnvIndex {
    struct Name {
        const char* entry;
        size_t length;  // of the name, up to its '='
        size_t at;      // its place in environ
    };
    char** base = nullptr;  // environ when indexed
    size_t count = 0;       // its entries then
    const char* last = nullptr;
    std::vector<Name> prefixed;  // the entries of prefixed names, in order
};

// Guards the index; never destroyed, as the index is not: exit handlers may
// still ask for variables.
pthread_mutex_t env_lock = PTHREAD_MUTEX_INITIALIZER;
EnvIndex& env_index() {
    static EnvIndex* index = new EnvIndex;
    return *index;
}

bool env_unchanged(const EnvIndex& x) {
    if (environ != x.base || environ == nullptr || environ[x.count] != nullptr) return false;
    if (x.count > 0 && environ[x.count - 1] != x.last) return false;
    for (const EnvIndex::Name& n : x.prefixed)
        if (environ[n.at] != n.entry) return false;
    return true;
}

void env_rebuild(EnvIndex& x) {
    constexpr size_t kPrefix = sizeof SystemVarPrefix - 1;
    x.base = environ;
    x.count = 0;
    x.last = nullptr;
    x.prefixed.clear();
    if (environ == nullptr) return;
    for (; environ[x.count] != nullptr; ++x.count) {
        const char* e = environ[x.count];
        x.last = e;
        if (std::strncmp(e, SystemVarPrefix, kPrefix) != 0) continue;
        if (const char* eq = std::strchr(e, '=')) x.prefixed.push_back({e, static_cast<size_t>(eq - e), x.count});
    }
}

// getenv of a rewritten name.
char* env_lookup(const char* nm) {
    constexpr size_t kPrefix = sizeof SystemVarPrefix - 1;
    if (std::strncmp(nm, SystemVarPrefix, kPrefix) != 0) return getenv(nm);
    const size_t len = std::strlen(nm);
    EnvIndex& index = env_index();
    PC_LOCKED hold(&env_lock);
    if (!env_unchanged(index)) env_rebuild(index);
    for (const EnvIndex::Name& n : index.prefixed) {
        if (n.length == len && std::memcmp(n.entry, nm, len) == 0 && n.entry[len] == '=')
            return const_cast<char*>(n.entry + len + 1);
    }
    return nullptr;
}

// Across fork: the symbol table's semaphore, then the environment index's
// mutex (never taken together). A writer of the table holds the semaphore
// while it waits for another process's lock on the file, which that
// process keeps only while it rewrites the table.
PC_FORK_LOCK nm_sem_fork = {
    .name = "NM local sem", .rank = PC_RANK_NM, .kind = PC_FORK_SEMAPHORE, .taken = true,
    .lock = &NM_static.sem, .in_use = nm_sem_made,
};
PC_FORK_LOCK nm_env_fork = {
    .name = "environment index", .rank = PC_RANK_NM_ENV, .kind = PC_FORK_MUTEX, .taken = true, .lock = &env_lock,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED nm_enlisted{&nm_sem_fork, &nm_env_fork};

}  // namespace

STATUS NMgtVrnAt(const char* name, char** value) {
    *value = nm_empty;
    char nm[NM_MAX_NAME + 1];
    if (!nm_rename(name, nm)) return OK;
    return vrn_lookup(nm, value);
}

void NMgtAt(const char* name, char** value) {
    *value = nullptr;
    char nm[NM_MAX_NAME + 1];
    if (!nm_rename(name, nm)) return;
    if (char* env = env_lookup(nm)) {
        *value = env;
        return;
    }
    if (!std::strcmp(nm, SystemLocationVariable)) return;
    char* v = nullptr;
    if (vrn_lookup(nm, &v) == OK) *value = v;
}

// A name holding a TAB or a line end, or a value holding a line end, could
// not be read back: such text would damage the table, so it is refused.
STATUS NMstVrnAt(const char* name, const char* value) {
    char nm[NM_MAX_NAME + 1];
    if (!value) value = "";
    if (!nm_rename(name, nm) || !nm[0] || std::strpbrk(nm, "\t\n") || std::strchr(value, '\n'))
        return FAIL;
    STATUS s = NM_initsym();
    if (s != OK) return s;
    const bool locked = nm_lock();
    if ((s = NMlocksyms()) != OK) {
        nm_unlock(locked);
        return s;
    }
    // Always read afresh under the lock: another process may have rewritten
    // the table within the same second, which the time check cannot see.
    if ((s = nm_refresh(true)) != OK) {
        nm_unlock(locked);
        NMlogOperation("ADD", nm, nullptr, value, s);
        NMunlocksyms();
        return s;
    }
    NM_SYMBOL_NODE* node = nullptr;
    for (NM_SYMBOL_NODE* p = nm_head; p && !node; p = p->next)
        if (p->name[0] == nm[0] && !std::strcmp(p->name, nm)) node = p;

    if (!node) {
        s = NMaddsym(nm, value, &nm_tail);
        if (s == OK) s = NMwritesyms();
        if (s != OK) NMflushVrn();  // the cache must not claim what the file lacks
        nm_unlock(locked);
        NMlogOperation("ADD", nm, nullptr, value, s);
        NMunlocksyms();
        return s;
    }

    char trimmed[NM_RECORD_SIZE];
    std::snprintf(trimmed, sizeof trimmed, "%s", value);
    QZSTtrmwhite(trimmed);
    if (!std::strcmp(trimmed, node->value)) {
        nm_unlock(locked);
        NMunlocksyms();
        return OK;
    }
    std::string old = node->value;
    char* copy = nm_strdup(trimmed);
    if (!copy) {
        s = NM_NO_MEMORY;
    } else {
        nm_retire_value(node->value);
        node->value = copy;
        s = NMwritesyms();
        if (s != OK) NMflushVrn();
    }
    nm_unlock(locked);
    NMlogOperation("CHANGE", nm, old.c_str(), value, s);
    NMunlocksyms();
    return s;
}

STATUS NMloc(i4 what, i4 kind, const char* file, LO_PATH* loc) {
    STATUS s = NM_initsym();
    if (s != OK) return s;

    std::call_once(nm_key_once, [] { nm_key_ok = pthread_key_create(&NMlockey, nm_free_key) == 0; });
    char* buf = nullptr;
    if (nm_key_ok) {
        buf = static_cast<char*>(pthread_getspecific(NMlockey));
        if (!buf) {
            buf = static_cast<char*>(QZMEreqmem(0, LO_MAX_LOC + 1, 1, nullptr));
            if (buf && pthread_setspecific(NMlockey, buf) != 0) {
                MEfree(buf);
                buf = nullptr;
            }
        }
    }
    if (!buf) buf = NM_static.locbuf;

    const char* var = nullptr;
    const char* dflt = nullptr;
    switch (what) {
        case NM_BIN: var = "QZ_BINARY"; dflt = "bin"; break;
        case NM_TEMPLATE: var = "QZ_TEMPLATE"; dflt = "dbtmplt"; break;
        case NM_DBDBTMPLT: var = "VRN_DBDBTMP"; dflt = "dbdbtmplt"; break;
        case NM_FILES:
        case NM_UTILITY: var = "QZ_CONFIG"; dflt = "files"; break;
        case NM_LIB: var = "QZ_LIBRARY"; dflt = "lib"; break;
        case NM_SUBDIR: break;
        case NM_TEMP: var = "QZ_TEMPORARY"; break;
        case NM_ADMIN: break;
        case NM_LOG: var = "QZ_LOG"; dflt = "files"; break;
        case NM_LIB32: var = "QZ_LIBRARY32"; dflt = "lib/lp32"; break;
        case NM_LIB64: var = "QZ_LIBRARY64"; dflt = "lib/lp64"; break;
        default: return NM_BAD_LOC;
    }
    if (what == NM_SUBDIR && !(kind & 5)) return NM_BAD_LOC;

    char* value = nullptr;
    if (var) NMgtAt(var, &value);
    if (value && *value) {
        std::snprintf(buf, LO_MAX_LOC + 1, "%s", value);
        s = LOfroms(LO_KIND_DIR, buf, loc);
    } else if (what == NM_TEMP) {
        s = LOgt(buf, loc);
    } else if (what == NM_ADMIN) {
        s = LOcopy(&NM_static.admin.loc, buf, loc);
    } else {
        s = LOcopy(&NM_static.base.loc, buf, loc);
        if (s == OK && dflt) s = LOfaddpath(loc, dflt, loc);
    }
    if (s != OK || !file) return s;

    if (what != NM_SUBDIR && kind == LO_KIND_FILE) return LOfstfile(file, loc);
    if (kind & 5) {
        s = LOfaddpath(loc, file, loc);
        // A path-and-file request ends in its file name.
        if (s == OK && (kind == LO_KIND_PATH_FILE || kind == 0)) s = LOfroms(kind, buf, loc);
    }
    return s;
}

STATUS NMt_open(const char* mode, const char* prefix, const char* suffix, LO_PATH* loc,
                FILE** stream) {
    *stream = nullptr;
    STATUS s = NMloc(NM_TEMP, LO_KIND_FILE, nullptr, loc);
    if (s == OK) s = LOuniq(prefix, suffix, loc);
    if (s != OK) return s;
    // The name can be guessed: create it only where nothing stands, through
    // no link another user planted, and use the file made (never the name
    // again).
    const char* how = nullptr;
    if (mode && !std::strcmp(mode, "r")) how = "r";
    else if (mode && !std::strcmp(mode, "w")) how = "w";
    else if (mode && !std::strcmp(mode, "a")) how = "a";
    else if (mode && !std::strcmp(mode, "rw")) how = "r+";
    if (!how) return SI_BAD_SYNTAX;
    const int fd = SIopen_write(AT_FDCWD, loc->string, SI_W_EXCL | SI_W_READ, 0664);
    if (fd < 0) return LOerrno(errno);
    FILE* f = fdopen(fd, how);
    if (!f) {
        SIremove_written(AT_FDCWD, loc->string, fd);
        close(fd);
        return SI_CANT_OPEN;
    }
    *stream = f;
    return OK;
}

STATUS NMf_open(const char* mode, const char* file, FILE** stream) {
    *stream = nullptr;
    LO_PATH loc;
    STATUS s = NMloc(NM_FILES, LO_KIND_FILE, file, &loc);
    if (s != OK) return s;
    // A file of the installation is read only when it is a regular file.
    if (mode && std::strcmp(mode, "r") == 0) return SIopen_regular(&loc, stream);
    return SIopen(&loc, mode, stream);
}

char* NMgetpart(char* buf) {
    if (!nm_partition[0]) {
        if (buf) *buf = '\0';
        return nullptr;
    }
    if (buf) std::strcpy(buf, nm_partition);
    return nm_partition;
}

STATUS NMsetpart(const char* name) {
    if (!name || !*name) return NM_PART_NONE;
    if (std::strlen(name) > static_cast<size_t>(NM_PART_MAX)) return NM_PART_LONG;
    constexpr u_i2 alpha = CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA;
    for (const char* p = name; *p;) {
        size_t n = CMcharlen(p);
        u_i2 a = nm_attr(p, n);
        if (!(a & (p == name ? alpha : alpha | CM_A_DIGIT))) return NM_PART_CHAR;
        p += n;
    }
    if (nm_partition[0]) return NM_PART_SET;
    std::strcpy(nm_partition, name);
    return OK;
}

i4 DIAGObjectRead() { return 0; }
