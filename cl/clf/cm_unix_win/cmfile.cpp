// Collation and character-map files of subsystem 5, read in whole 1,024-byte
// blocks. Each thread has its own open file (key CMcolkey); when the key
// cannot be made, one process-wide record serves every thread.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "cl/clf/cm_unix_win/cmlocal.h"
#include "cl/hdr/cm.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"

namespace {

constexpr const char kSource[] = "cl/clf/cm_unix_win/cmfile";
constexpr u_i2 kCallClose = 9;
constexpr u_i2 kCallOpen = 35;
constexpr u_i2 kCallRead = 38;
constexpr u_i2 kCallWrite = 57;

void set_err(CL_SYSCALL_ERROR* err, u_i2 callid, i4 errnum, i4 line) {
    cm_set_err(err, kSource, callid, errnum, line);
}

// The thread's collation file. The message facility installs no semaphore
// functions in this system, so no lock is taken around the file.
struct CM_COLFILE {
    FILE* fp;
};

pthread_key_t CMcolkey;
bool key_made = false;
pthread_once_t key_once = PTHREAD_ONCE_INIT;
CM_COLFILE file;  // used when the key cannot be made

void drop_record(void* p) {
    auto* rec = static_cast<CM_COLFILE*>(p);
    if (rec->fp) std::fclose(rec->fp);
    MEfree(rec);
}

void make_key() { key_made = pthread_key_create(&CMcolkey, drop_record) == 0; }

CM_COLFILE* colfile() {
    pthread_once(&key_once, make_key);
    if (!key_made) return &file;
    auto* rec = static_cast<CM_COLFILE*>(pthread_getspecific(CMcolkey));
    if (rec) return rec;
    STATUS st;
    rec = static_cast<CM_COLFILE*>(QZMEreqmem(0, sizeof(CM_COLFILE), 1, &st));
    if (!rec || pthread_setspecific(CMcolkey, rec) != 0) {
        if (rec) MEfree(rec);
        return &file;
    }
    return rec;
}

// A collation name is a plain file name of its directory: no separator and
// not "." or "..", so neither a read nor a dump reaches outside it.
bool plain_file_name(const char* name) {
    return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// The path of name in the directory kind says, in buf (LO_MAX_LOC + 1).
STATUS col_path(const char* name, i4 kind, char* buf, LO_PATH* loc) {
    LO_PATH admin;
    if (!plain_file_name(name) || NMloc(NM_ADMIN, LO_KIND_DIR, nullptr, &admin) != OK || LOcopy(&admin, buf, loc) != OK)
        return FAIL;
    if (kind == CM_COLLATION_LOC && LOfaddpath(loc, "collation", loc) != OK) return FAIL;
    if (kind == CM_UCHARMAP_LOC && LOfaddpath(loc, "ucharmaps", loc) != OK) return FAIL;
    return LOfstfile(name, loc) == OK ? OK : FAIL;
}

}  // namespace

STATUS CMopen_col(const char* name, CL_SYSCALL_ERROR* err, i4 kind) {
    CL_CLEAR_ERR(err);
    CM_COLFILE* rec = colfile();
    if (rec->fp) {
        std::fclose(rec->fp);
        rec->fp = nullptr;
    }
    char buf[LO_MAX_LOC + 1];
    LO_PATH loc;
    if (col_path(name, kind, buf, &loc) != OK) return FAIL;
    errno = 0;
    const STATUS st = SIopen_regular(&loc, &rec->fp);
    if (st != OK) {
        set_err(err, kCallOpen, errno, __LINE__);
        rec->fp = nullptr;
        return st;
    }
    return OK;
}

STATUS CMread_col(char* buffer, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    CM_COLFILE* rec = colfile();
    errno = 0;
    if (!rec->fp || std::fread(buffer, 1, CM_COL_BLOCK, rec->fp) != static_cast<std::size_t>(CM_COL_BLOCK)) {
        set_err(err, kCallRead, errno, __LINE__);
        return FAIL;
    }
    return OK;
}

STATUS CMclose_col(CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    CM_COLFILE* rec = colfile();
    if (!rec->fp) return OK;
    const int r = std::fclose(rec->fp);
    rec->fp = nullptr;
    if (r != 0) {
        set_err(err, kCallClose, errno, __LINE__);
        return FAIL;
    }
    return OK;
}

STATUS CMdump_col(const char* name, const void* data, u_i4 len, CL_SYSCALL_ERROR* err, i4 kind) {
    CL_CLEAR_ERR(err);
    char buf[LO_MAX_LOC + 1];
    LO_PATH loc;
    if (col_path(name, kind, buf, &loc) != OK) return FAIL;
    // Created like the error log: owner and group only.
    const int fd = open(buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) {
        const int e = errno;
        std::fprintf(stderr, "%s: %s\n", buf, qzCLstrerror(e));
        set_err(err, kCallOpen, e, __LINE__);
        return FAIL;
    }
    // A short write must not pass for a written file.
    const ssize_t n = write(fd, data, len);
    const int write_errno = errno;
    if (close(fd) != 0 || n != static_cast<ssize_t>(len)) {
        set_err(err, kCallWrite, n != static_cast<ssize_t>(len) ? write_errno : errno, __LINE__);
        return FAIL;
    }
    return OK;
}
