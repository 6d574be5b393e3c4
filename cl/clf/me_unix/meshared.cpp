// Shared pages: named System V segments, their key files and the table of
// attached segments.
//
//   <memory directory>/<name>   empty key file; the segment's key is
//                               ftok(key file, project id)
//   shm_ids[128]                attached segments, looked up by address
//   segment list                one ME_SEGMENT per attached segment, by start
//                               address, with a bit per page (set = in use)
//
// The memory directory is the admin location's "memory" (below it the node's
// name in a cluster), or in mode 4 QZ_TUXEDO_LOC else QZ_TEMPORARY.
// A segment id can be 0, so an entry of shm_ids is free when its base is
// null. Segments of the batch transport ("QZB." names) are readable and writable
// by the owner and its group only: they carry its messages. Key files are
// made only in a memory directory that no one but the process's user can
// write, never over an existing file, and a key is taken only from a
// regular file, not through a link: no one else decides which segment a
// name stands for. An existing segment is attached only when this user made
// it, others have no rights to it and it holds the pages asked for.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/clf/me_unix/meint.h"
#include "cl/hdr/cx.h"
#include "cl/hdr/er.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/tr.h"

namespace {

const char kSource[] = "cl/clf/me_unix/meshared";
constexpr int kDefaultProjectId = 73;
constexpr int kBatchPerms = 0660;   // "QZB." segments: owner and group
constexpr int kPrivatePerms = 0700;
constexpr int kOthersPerms = 0007;
constexpr char kBatchPrefix[] = "QZB.";

ME_SHM_ID shm_ids[ME_MAX_SHM_IDS];
pthread_mutex_t shm_ids_mutex = PTHREAD_MUTEX_INITIALIZER;

QU_LINK ME_segpool = {&ME_segpool, &ME_segpool};

void syserr(CL_SYSCALL_ERROR* err, u_i2 callid, int errnum, i4 line) {
    ME_syserr(err, kSource, callid, errnum, line);
}

// Texts of creation failures go to standard output only when asked for.
void report(i4 flags, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report(i4 flags, const char* format, ...) {
    if (!(flags & ME_NOTPERM_MASK)) return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
}

// The memory directory; false when it cannot be named.
bool memory_dir(std::string* dir) {
    if (MEadvice == 4) {
        char* v = nullptr;
        NMgtAt("QZ_TUXEDO_LOC", &v);
        if (!v || !*v) NMgtAt("QZ_TEMPORARY", &v);
        if (!v || !*v) return false;
        *dir = v;
        return true;
    }
    LO_PATH loc;
    char* text = nullptr;
    if (NMloc(NM_ADMIN, LO_KIND_PATH_FILE, nullptr, &loc) != OK || LOtos(&loc, &text) != OK ||
        !text)
        return false;
    *dir = std::string(text) + "/memory";
    if (CXcluster_configured()) {
        // The node's name comes from the configuration: one element only.
        const char* node = CXnode_name(nullptr);
        if (!*node || std::strchr(node, '/') || !std::strcmp(node, ".") || !std::strcmp(node, ".."))
            return false;
        *dir += std::string("/") + node;
    }
    return true;
}

// A segment's name is a file in the memory directory: nothing that leads
// elsewhere.
bool plain_name(const char* name) {
    return name && *name && !std::strchr(name, '/') && std::strlen(name) <= 255 &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool key_path(const char* name, std::string* path) {
    if (!plain_name(name) || !memory_dir(path)) return false;
    *path += "/";
    *path += name;
    return true;
}

bool is_batch(const char* name) {
    return std::strncmp(name, kBatchPrefix, sizeof kBatchPrefix - 1) == 0;
}

ME_SEGMENT* seg_of(QU_LINK* l) { return reinterpret_cast<ME_SEGMENT*>(l); }

// The bit map runs past the declared one byte, into the rest of the record.
u_i1* bits_of(ME_SEGMENT* s) { return s->bits; }
bool bit(ME_SEGMENT* s, i8 page) { return bits_of(s)[page / 8] & (1u << (page % 8)); }

// Adds a record with every page in use, keeping the list in address order.
bool seg_register(i4 shmid, const char* name, char* base, i8 npages, i4 flags) {
    size_t bytes = static_cast<size_t>(npages) / 8 + 309;
    auto* s = static_cast<ME_SEGMENT*>(std::calloc(1, bytes));
    if (!s) return false;
    s->shmid = shmid;
    s->start = base;
    s->end = base + npages * static_cast<i8>(ME_MPAGESIZE);
    s->npages = npages;
    std::snprintf(s->name, sizeof s->name, "%s", name);
    s->flags = flags;
    std::memset(bits_of(s), 0xFF, static_cast<size_t>(npages + 7) / 8);
    QU_LINK* after = &ME_segpool;
    while (after->next != &ME_segpool && seg_of(after->next)->start < base) after = after->next;
    QUinsert(&s->link, after);
    return true;
}

// Attaches segment shmid of npages pages; an attached one answers its base.
STATUS attach(i4 flags, i4 shmid, const char* name, i8 npages, void** address,
              CL_SYSCALL_ERROR* err) {
    if ((flags & ME_ADDR_SPEC) && (!address || !*address)) return ME_PAGES_BAD_PARAM;
    pthread_mutex_lock(&shm_ids_mutex);
    for (const ME_SHM_ID& e : shm_ids) {
        if (e.base && e.shmid == shmid) {
            *address = e.base;
            pthread_mutex_unlock(&shm_ids_mutex);
            return OK;
        }
    }
    pthread_mutex_unlock(&shm_ids_mutex);
    void* at = shmat(shmid, (flags & ME_ADDR_SPEC) ? *address : nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        int e = errno;
        syserr(err, ER_shmat, e, 973);
        TRdisplay("shmat for id %d at address %p fails\nerrno = %d\n", shmid,
                  (flags & ME_ADDR_SPEC) ? *address : nullptr, e);
        return FAIL;
    }
    char* base = static_cast<char*>(at);
    // A segment without an entry could not be found by address: with the
    // table full the attach is undone.
    if (ME_shm_enter(shmid, name, base, npages) < 0) {
        shmdt(at);
        return FAIL;
    }
    if (!seg_register(shmid, name, base, npages, flags)) {
        ME_shm_forget(shmid);
        shmdt(at);
        return FAIL;
    }
    *address = base;
    return OK;
}

}  // namespace

int ME_getkey(const char* name) {
    std::string path;
    struct stat st;
    if (!key_path(name, &path) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    int id = kDefaultProjectId;
    char* inst = nullptr;
    NMgtAt("QZ_INSTALLATION", &inst);
    if (inst && *inst) {
        u_i4 v = 0;
        for (u_i4 i = 0; inst[i]; i++)
            v = (v << ((i & 7) * 4)) + static_cast<unsigned char>(inst[i]);
        id = static_cast<int>(v);
    }
    return static_cast<int>(ftok(path.c_str(), id));
}

STATUS ME_makekey(const char* name) {
    std::string dir;
    if (!plain_name(name) || !memory_dir(&dir)) return FAIL;
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return FAIL;
    struct stat st;
    bool own = fstat(d, &st) == 0 && st.st_uid == geteuid() &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    int fd = own ? openat(d, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    close(d);
    if (fd < 0) return FAIL;
    close(fd);
    return OK;
}

STATUS ME_destroykey(const char* name) {
    std::string path;
    if (!key_path(name, &path)) return FAIL;
    return unlink(path.c_str()) == 0 ? OK : FAIL;
}

STATUS ME_alloc_shared(i4 flags, u_i8 pages, const char* name, void** address, u_i8* got,
                       CL_SYSCALL_ERROR* err) {
    if (!name || !*name) return ME_PAGES_BAD_PARAM;
    int shmid;
    i8 npages;
    if (flags & ME_CREATE_MASK) {
        int perms = (is_batch(name) ? kBatchPerms : kPrivatePerms) | IPC_CREAT | IPC_EXCL;
        int key = ME_getkey(name);
        if (key == -1) {
            if (ME_makekey(name) != OK) {
                report(flags, "Failure making shared memory file\n");
                return FAIL;
            }
            if ((key = ME_getkey(name)) == -1) {
                report(flags, "Failed to create a key for shared memory\n");
                return FAIL;
            }
        }
        u_i8 bytes = pages <= SIZE_MAX / ME_MPAGESIZE ? pages * ME_MPAGESIZE : 0;
        shmid = -1;
        int e = ENOSYS;
        if (flags & ME_LOCAL_RAD) shmid = CXnuma_shmget(key, bytes, perms, &e);
        if (shmid == -1 && e == ENOSYS) {
            shmid = bytes == 0 ? -1 : shmget(key, bytes, perms);
            e = bytes == 0 ? EINVAL : errno;
        }
        if (shmid < 0) {
            syserr(err, ER_shmget, e, 623);
            if (e == EEXIST) {
                report(flags, "Shared memory already exists for key %x\n", key);
                return ME_SEG_EXISTS;
            }
            if (e == EINVAL) {
                if (err) {
                    err->status = ME_SEG_BAD_SIZE;
                    i8 size = static_cast<i8>(pages * ME_MPAGESIZE);
                    err->moreinfo[0].size = sizeof size;
                    std::memcpy(err->moreinfo[0].data, &size, sizeof size);
                }
                report(flags, "Error EINVAL returned when creating shared memory for key %x\n",
                       key);
                return ME_PAGES_NO_MEMORY;
            }
            report(flags, "Error %d creating shared memory for key %x\n", e, key);
            return FAIL;
        }
        npages = static_cast<i8>(pages);
    } else {
        int key = ME_getkey(name);
        if (key == -1) return ME_NO_SUCH_SEGMENT;
        shmid = shmget(key, 0, 0);
        if (shmid < 0) {
            int e = errno;
            syserr(err, ER_shmget, e, 668);
            return e == EINVAL || e == ENOENT ? ME_NO_SUCH_SEGMENT : FAIL;
        }
        // The record covers the whole segment, whatever the caller asked.
        struct shmid_ds ds;
        if (shmctl(shmid, IPC_STAT, &ds) != 0) {
            syserr(err, ER_shmctl, errno, 686);
            return FAIL;
        }
        npages = static_cast<i8>(ds.shm_segsz / ME_MPAGESIZE);
        // Another user's segment, one others may use, or one without a
        // whole page or the pages the caller will use is no segment of ours.
        if (ds.shm_perm.cuid != geteuid() || ds.shm_perm.uid != geteuid() ||
            (ds.shm_perm.mode & kOthersPerms) != 0 || npages == 0 ||
            static_cast<u_i8>(npages) < pages) {
            syserr(err, ER_shmctl, EACCES, 686);
            return ME_NO_SUCH_SEGMENT;
        }
    }
    STATUS s = attach(flags, shmid, name, npages, address, err);
    if (s == OK && got) *got = static_cast<u_i8>(npages);
    return s;
}

STATUS MEseg_free(void* address, u_i8 pages, bool* found, CL_SYSCALL_ERROR* err) {
    char* lo = static_cast<char*>(address);
    u_i8 span = pages <= UINT64_MAX / ME_MPAGESIZE ? pages * ME_MPAGESIZE : UINT64_MAX;
    char* hi = span > static_cast<u_i8>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(lo))
                   ? reinterpret_cast<char*>(UINTPTR_MAX)
                   : lo + span;
    STATUS result = OK;
    *found = false;
    for (QU_LINK* l = ME_segpool.next; l != &ME_segpool;) {
        ME_SEGMENT* s = seg_of(l);
        l = l->next;
        if (hi <= s->start || lo >= s->end) continue;
        *found = true;
        i8 first = (std::max(lo, s->start) - s->start) / static_cast<i8>(ME_MPAGESIZE);
        i8 last = (std::min(hi, s->end) - s->start + static_cast<i8>(ME_MPAGESIZE) - 1) /
                  static_cast<i8>(ME_MPAGESIZE);
        for (i8 p = first; p < last; p++) {
            if (!bit(s, p)) result = ME_PAGES_NOT_IN_USE;
            bits_of(s)[p / 8] &= static_cast<u_i1>(~(1u << (p % 8)));
        }
        bool in_use = false;
        for (i8 p = 0; p < s->npages && !in_use; p++) in_use = bit(s, p);
        if (in_use) continue;
        if (shmdt(s->start) != 0) {
            int e = errno;
            syserr(err, ER_shmdt, e, 1570);
            TRdisplay("MEseg_free: Can't shmdt %p, errno %d\n", s->start, e);
            ME_shm_forget(s->shmid);
            return FAIL;
        }
        ME_shm_forget(s->shmid);
        QUremove(&s->link);
        std::free(s);
    }
    return result;
}

STATUS MEdetach(const char*, void* address, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    ME_page_hold();
    STATUS s = ME_NO_SUCH_SEGMENT;
    for (QU_LINK* l = ME_segpool.next; l != &ME_segpool; l = l->next) {
        ME_SEGMENT* seg = seg_of(l);
        if (seg->start == address) {
            bool found;
            s = MEseg_free(seg->start, static_cast<u_i8>(seg->npages), &found, err);
            if (s == ME_PAGES_NOT_IN_USE) s = OK;
            break;
        }
    }
    ME_page_release();
    return s;
}

STATUS QZMEsmdestroy(const char* name, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    if (MEadvice == 0) return ME_PAGES_NOT_AVAILABLE;
    int key = ME_getkey(name);
    if (key == -1) return ME_NO_SUCH_SEGMENT;
    int shmid = shmget(key, 0, 0);
    if (shmid < 0) {
        int e = errno;
        syserr(err, ER_shmget, e, 1432);
        if (e == EACCES) return ME_SEG_NO_PERMISSION;
        if (e == EINVAL) return ME_NO_SUCH_SEGMENT;
        if (e != ENOENT) return FAIL;
    } else if (shmctl(shmid, IPC_RMID, nullptr) != 0) {
        int e = errno;
        syserr(err, ER_shmctl, e, 1450);
        return e == EPERM ? ME_SEG_NO_PERMISSION : FAIL;
    }
    ME_destroykey(name);
    return OK;
}

STATUS ME_lock_sysv_mem(const char* name, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    uid_t saved = geteuid();
    if (seteuid(0) != 0) {
        syserr(err, ER_setuid, errno, 1881);
        return ME_PRIV_SWITCH_FAILED;
    }
    STATUS s = OK;
    int key = ME_getkey(name);
    int shmid = key == -1 ? -1 : shmget(key, 0, 0);
    if (key == -1) {
        s = ME_NO_SUCH_SEGMENT;
    } else if (shmid < 0) {
        int e = errno;
        syserr(err, ER_shmget, e, 1892);
        s = e == EINVAL || e == ENOENT ? ME_NO_SUCH_SEGMENT : FAIL;
    } else if (shmctl(shmid, SHM_LOCK, nullptr) != 0) {
        syserr(err, ER_shmctl, errno, 1905);
        s = FAIL;
    }
    if (seteuid(saved) != 0) {
        syserr(err, ER_setuid, errno, 1911);
        return ME_PRIV_SWITCH_FAILED;
    }
    return s;
}

STATUS QZMEshow_pages(STATUS (*routine)(void* arg1, const char* name, void* arg2), void* arg1,
                      void* arg2) {
    std::string dir;
    if (!memory_dir(&dir)) return FAIL;
    DIR* d = opendir(dir.c_str());
    if (!d) return FAIL;
    STATUS s = OK;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
            continue;
        if ((s = routine(arg1, e->d_name, arg2)) != OK) break;
    }
    closedir(d);
    return s;
}

STATUS ME_offset_to_addr(const char* name, u_i8 offset, void** address) {
    pthread_mutex_lock(&shm_ids_mutex);
    STATUS s = FAIL;
    for (const ME_SHM_ID& e : shm_ids) {
        if (e.base && name && std::strcmp(e.name, name) == 0 &&
            offset < static_cast<u_i8>(e.npages) * ME_MPAGESIZE) {
            *address = e.base + offset;
            s = OK;
            break;
        }
    }
    pthread_mutex_unlock(&shm_ids_mutex);
    return s;
}

char* MEget_seg(const void* address) {
    auto* a = static_cast<const char*>(address);
    pthread_mutex_lock(&shm_ids_mutex);
    char* base = nullptr;
    for (const ME_SHM_ID& e : shm_ids) {
        if (e.base && a >= e.base && a < e.base + e.npages * static_cast<i8>(ME_MPAGESIZE)) {
            base = e.base;
            break;
        }
    }
    pthread_mutex_unlock(&shm_ids_mutex);
    return base;
}

int ME_shm_enter(i4 shmid, const char* name, char* base, i8 npages) {
    pthread_mutex_lock(&shm_ids_mutex);
    int at = -1;
    for (int i = 0; i < ME_MAX_SHM_IDS; i++) {
        if (!shm_ids[i].base) {
            at = i;
            shm_ids[i].shmid = shmid;
            std::snprintf(shm_ids[i].name, sizeof shm_ids[i].name, "%s", name ? name : "");
            shm_ids[i].base = base;
            shm_ids[i].npages = npages;
            break;
        }
    }
    pthread_mutex_unlock(&shm_ids_mutex);
    return at;
}

void ME_shm_forget(i4 shmid) {
    pthread_mutex_lock(&shm_ids_mutex);
    for (ME_SHM_ID& e : shm_ids)
        if (e.base && e.shmid == shmid) e = ME_SHM_ID{};
    pthread_mutex_unlock(&shm_ids_mutex);
}

int ME_shm_entries() {
    pthread_mutex_lock(&shm_ids_mutex);
    int n = 0;
    for (const ME_SHM_ID& e : shm_ids) n += e.base != nullptr;
    pthread_mutex_unlock(&shm_ids_mutex);
    return n;
}
