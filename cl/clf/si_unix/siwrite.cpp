// Files the system writes, removes or runs on a user's behalf under a name
// another user may have planted (SIopen_write, SIremove_written,
// SIopen_dir, SIopen_program): the one place where the rule is kept.
//
// A name is walked one part at a time from a directory descriptor. A link,
// wherever it stands, is followed only when it belongs to the user or to
// root: its text is read from the link itself and walked in its place (the
// links /proc keeps for descriptors are followed by the kernel, one step,
// since their text names no path). Every check is made on what was opened
// (fstat of a descriptor), never on a name that is then opened again.
// Nothing is allocated, so a child after fork may call any of these.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "cl/hdr/fd.h"
#include "cl/hdr/si.h"

namespace {

using cl::Fd;

constexpr int kMaxLinks = 40;   // as many as the kernel follows
constexpr int kMaxTries = 8;    // lookups again when a name changed under an open

struct Who {
    uid_t uid;
    gid_t gid;
};

Who caller() { return {geteuid(), getegid()}; }

bool trusted(uid_t owner, const Who& w) { return owner == w.uid || owner == 0; }

// A user other than the caller (root aside) can add or remove names in the
// directory: it is open to all, open to a group not the caller's own, or
// another user owns it (and may open it at any time).
bool others_can_write(const struct stat& d, const Who& w) {
    if (d.st_mode & S_IWOTH) return true;
    if ((d.st_mode & S_IWGRP) && d.st_gid != w.gid) return true;
    return !trusted(d.st_uid, w);
}

bool on_proc(int fd) {
    struct statfs s;
    return fstatfs(fd, &s) == 0 && s.f_type == PROC_SUPER_MAGIC;
}

int open_dir_at(int at, const char* name) { return openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Where a walk ended: the directory the last part is in, and that part.
struct Place {
    Fd parent;
    char base[NAME_MAX + 1] = "";   // empty: the name ends in a directory
    bool exists = false;            // something stands under base
    bool kernel_link = false;       // base is a /proc link the kernel follows
    struct stat st {};              // what stands there, not followed
};

// Walks `name` from `dir`. Strict (a program): every directory passed must
// be one no other user can swap names in (sticky ones pass, as everything
// taken from them is the caller's or root's). 0, or errno with *why set for
// a refusal.
int walk(int dir, const char* name, bool strict, const Who& w, Place* p, STATUS* why) {
    char path[PATH_MAX];
    const size_t len = std::strlen(name);
    if (len == 0) return ENOENT;
    if (len >= sizeof path) return ENAMETOOLONG;
    std::memcpy(path, name, len + 1);
    Fd cur;
    auto enter = [&](int fd) -> int {
        Fd d(fd);
        if (d.fd < 0) return errno;
        if (strict) {
            struct stat st;
            if (fstat(d.fd, &st) != 0) return errno;
            if (others_can_write(st, w) && !(st.st_mode & S_ISVTX)) {
                *why = SI_W_OTHERS_WRITE;
                return EPERM;
            }
        }
        cur = std::move(d);
        return 0;
    };
    if (const int e = enter(path[0] == '/' ? open_dir_at(AT_FDCWD, "/") : open_dir_at(dir, "."))) return e;
    int links = 0;
    size_t at = 0;
    for (;;) {
        while (path[at] == '/') ++at;
        size_t end = at;
        while (path[end] != '\0' && path[end] != '/') ++end;
        if (end == at) {   // nothing after the last slash
            p->parent = std::move(cur);
            p->base[0] = '\0';
            return 0;
        }
        if (end - at > NAME_MAX) return ENAMETOOLONG;
        char part[NAME_MAX + 1];
        std::memcpy(part, path + at, end - at);
        part[end - at] = '\0';
        const bool last = path[end] == '\0';
        if (!last && std::strcmp(part, ".") == 0) {
            at = end;
            continue;
        }
        Fd node(openat(cur.fd, part, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (node.fd < 0) {
            if (!last || errno != ENOENT) return errno;
        } else if (fstat(node.fd, &st) != 0) {
            return errno;
        }
        const bool link = node.fd >= 0 && S_ISLNK(st.st_mode);
        if (link) {
            if (!trusted(st.st_uid, w)) {
                *why = SI_W_OTHERS_LINK;
                return ELOOP;
            }
            if (++links > kMaxLinks) return ELOOP;
        }
        const bool proc_link = link && on_proc(cur.fd);
        if (last && (!link || proc_link)) {
            p->exists = node.fd >= 0;
            p->kernel_link = proc_link;
            p->st = st;
            std::memcpy(p->base, part, end - at + 1);
            p->parent = std::move(cur);
            return 0;
        }
        if (!link) {
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
            if (const int e = enter(node.release())) return e;
            at = end;
            continue;
        }
        if (proc_link) {   // the kernel takes the one step
            if (const int e = enter(open_dir_at(cur.fd, part))) return e;
            at = end;
            continue;
        }
        // The link's text is walked in its place, from the link's directory.
        char target[PATH_MAX];
        const ssize_t n = readlinkat(node.fd, "", target, sizeof target);
        if (n < 0) return errno;
        if (n == 0) return ENOENT;
        const size_t rest = std::strlen(path + end);
        if (static_cast<size_t>(n) + rest >= sizeof path) return ENAMETOOLONG;
        std::memmove(path + n, path + end, rest + 1);
        std::memcpy(path, target, static_cast<size_t>(n));
        at = 0;
        if (path[0] == '/') {
            if (const int e = enter(open_dir_at(AT_FDCWD, "/"))) return e;
        }
    }
}

int errno_of(STATUS why) {
    switch (why) {
    case SI_W_OTHERS_LINK: return ELOOP;
    case SI_W_SECOND_NAME: return EMLINK;
    case SI_W_NOT_PLAIN: return EINVAL;
    default: return EPERM;
    }
}

// Why the opened file is refused (0: taken).
STATUS refusal(const struct stat& st, i4 flags, const Who& w, const Place& p, bool made) {
    if (S_ISREG(st.st_mode)) {
        if (st.st_uid != w.uid) return SI_W_OTHERS_FILE;
        if (!made && st.st_nlink > 1 && !p.kernel_link) {
            struct stat d;
            if (fstat(p.parent.fd, &d) != 0 || others_can_write(d, w)) return SI_W_SECOND_NAME;
        }
        return 0;
    }
    if (!(flags & SI_W_SPECIAL)) return SI_W_NOT_PLAIN;
    if (S_ISFIFO(st.st_mode)) return st.st_uid == w.uid ? 0 : SI_W_OTHERS_FILE;
    // Only root makes device nodes: a character device is what was named.
    return S_ISCHR(st.st_mode) ? 0 : SI_W_NOT_PLAIN;
}

int fail(int e) {
    errno = e;
    return -1;
}

int open_write(int dir, const char* name, i4 flags, unsigned mode, SI_WRITTEN* info) {
    if (name == nullptr) return fail(ENOENT);
    const Who w = caller();
    int oflags = ((flags & SI_W_READ) ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (flags & SI_W_APPEND) oflags |= O_APPEND;
    for (int tries = 0;; ++tries) {
        Place p;
        if (const int e = walk(dir, name, false, w, &p, &info->why)) return fail(e);
        if (p.base[0] == '\0') return fail(EISDIR);
        const mode_t kind = p.st.st_mode & S_IFMT;
        Fd f;
        if (!p.exists) {
            if (flags & SI_W_NOCREATE) return fail(ENOENT);
            f.reset(openat(p.parent.fd, p.base, oflags | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(mode)));
            info->made = f.fd >= 0 ? 1 : 0;
        } else if (flags & SI_W_EXCL) {
            return fail(EEXIST);
        } else if (!p.kernel_link && kind == S_IFDIR) {
            return fail(EISDIR);
        } else if (!p.kernel_link && kind != S_IFREG && !(flags & SI_W_SPECIAL)) {
            // Not even opened: opening a device can act on it.
            info->why = SI_W_NOT_PLAIN;
            return fail(EINVAL);
        } else {
            f.reset(openat(p.parent.fd, p.base, oflags | (p.kernel_link ? 0 : O_NOFOLLOW)));
            if (f.fd < 0 && errno == ENXIO && (flags & SI_W_SPECIAL) && kind == S_IFIFO && p.st.st_uid == w.uid)
                // The user's own FIFO without a reader yet is waited on
                // (what opens is checked below).
                f.reset(openat(p.parent.fd, p.base, (oflags & ~O_NONBLOCK) | O_NOFOLLOW));
        }
        if (f.fd < 0) {
            // The name changed between the look and the open: look again.
            if ((errno == EEXIST || errno == ENOENT || errno == ELOOP) && tries < kMaxTries) continue;
            return -1;
        }
        struct stat st;
        if (fstat(f.fd, &st) != 0) return -1;
        if (const STATUS why = refusal(st, flags, w, p, info->made != 0); why != 0) {
            info->why = why;
            info->made = 0;   // a file only just made is the caller's own regular one
            return fail(errno_of(why));
        }
        const int fl = fcntl(f.fd, F_GETFL);
        if (fl < 0 || fcntl(f.fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
        // Emptied only once it is known to be the user's own regular file.
        if (!info->made && !(flags & (SI_W_APPEND | SI_W_KEEP)) && S_ISREG(st.st_mode) && ftruncate(f.fd, 0) != 0)
            return -1;
        return f.release();
    }
}

}  // namespace

int SIopen_write(int dir, const char* name, i4 flags, unsigned mode, SI_WRITTEN* out) {
    SI_WRITTEN info{0, 0};
    const int fd = open_write(dir, name, flags, mode, &info);
    if (out != nullptr) *out = info;
    return fd;
}

FILE* SIfopen_write(const char* name, i4 flags, unsigned mode, SI_WRITTEN* out) {
    const int fd = SIopen_write(AT_FDCWD, name, flags, mode, out);
    if (fd < 0) return nullptr;
    const char* how = (flags & SI_W_READ) ? ((flags & SI_W_APPEND) ? "a+" : "r+") : ((flags & SI_W_APPEND) ? "a" : "w");
    FILE* f = fdopen(fd, how);
    if (f == nullptr) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

int SIremove_written(int dir, const char* name, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    if (name == nullptr) return fail(ENOENT);
    Place p;
    STATUS why = 0;
    if (const int e = walk(dir, name, false, caller(), &p, &why)) return fail(e);
    if (p.base[0] == '\0' || !p.exists || p.kernel_link || !S_ISREG(p.st.st_mode) || p.st.st_dev != st.st_dev ||
        p.st.st_ino != st.st_ino)
        return fail(ESTALE);
    return unlinkat(p.parent.fd, p.base, 0);
}

int SIopen_dir(const char* name, STATUS* why) {
    STATUS none = 0;
    if (why == nullptr) why = &none;
    *why = 0;
    if (name == nullptr) return fail(ENOENT);
    Place p;
    if (const int e = walk(AT_FDCWD, name, false, caller(), &p, why)) return fail(e);
    if (p.base[0] == '\0') return openat(p.parent.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!p.exists) return fail(ENOENT);
    return openat(p.parent.fd, p.base, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (p.kernel_link ? 0 : O_NOFOLLOW));
}

int SIopen_program(const char* path, STATUS* why) {
    STATUS none = 0;
    if (why == nullptr) why = &none;
    *why = 0;
    if (path == nullptr || path[0] != '/') return fail(EINVAL);
    const Who w = caller();
    Place p;
    if (const int e = walk(AT_FDCWD, path, true, w, &p, why)) return fail(e);
    if (p.base[0] == '\0') return fail(EISDIR);
    if (!p.exists) return fail(ENOENT);
    if (p.kernel_link) {
        *why = SI_W_NOT_PLAIN;
        return fail(EINVAL);
    }
    Fd f(openat(p.parent.fd, p.base, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        *why = SI_W_NOT_PLAIN;
        return fail(EINVAL);
    }
    if (!trusted(st.st_uid, w)) {
        *why = SI_W_OTHERS_FILE;
        return fail(EPERM);
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        *why = SI_W_OTHERS_WRITE;
        return fail(EPERM);
    }
    if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return fail(EACCES);
    return f.release();
}
