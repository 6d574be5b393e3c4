// Files the system writes, removes, makes, reads or runs on a user's behalf
// under a name another user may have planted (SIopen_write, SIopen_read,
// SIremove_written, SIopen_dir, SImake_dir, SIopen_place, SIopen_program):
// the one place where the rule is kept.
//
// A name is walked one part at a time from a directory descriptor. A link,
// wherever it stands, is followed only when it belongs to the user or to
// root and stands in a directory no other user can change (else someone
// else chose where it stands): its text is read from the link itself and
// walked in its place (the links /proc keeps for descriptors are followed
// by the kernel, one step, since their text names no path). Every check is
// made on what was opened (fstat of a descriptor), never on a name that is
// then opened again. A descriptor link naming one of the program's own
// descriptors is that descriptor, duplicated, whoever owns its file.
//
// Who can change a directory: its owner, unless the owner is the user or
// root; everyone when it is open to all; the members of a group its mode or
// its access list lets write; a user its access list names. The members of
// a group are read from /etc/passwd and /etc/group, with fixed buffers: a
// group, a member or a line that cannot be read counts as another user.
// Nothing is allocated, so a child after fork may call any of these.
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cl/hdr/fd.h"
#include "cl/hdr/si.h"

int SIacl_writers(const void* bytes, size_t length, bool (*writer)(u_i2 tag, u_i4 id, void* closure),
                  void* closure) {
    // u32 version, then entries {u16 tag, u16 permissions, u32 id}, all
    // little-endian.
    constexpr size_t kHead = 4, kEntry = 8;
    const auto* b = static_cast<const unsigned char*>(bytes);
    if (b == nullptr || length < kHead || (length - kHead) % kEntry != 0) return -1;
    auto u16 = [&](size_t at) { return static_cast<u_i2>(b[at] | b[at + 1] << 8); };
    auto u32 = [&](size_t at) {
        return static_cast<u_i4>(b[at]) | static_cast<u_i4>(b[at + 1]) << 8 | static_cast<u_i4>(b[at + 2]) << 16 |
               static_cast<u_i4>(b[at + 3]) << 24;
    };
    if (u32(0) != SI_ACL_VERSION) return -1;
    // First pass: the kinds are known, the single ones single, a mask there
    // when named entries are.
    u_i2 mask = SI_ACL_READ | SI_ACL_WRITE | SI_ACL_EXECUTE;
    bool named = false, have_mask = false;
    unsigned singles = 0;
    for (size_t at = kHead; at < length; at += kEntry) {
        const u_i2 tag = u16(at), perm = u16(at + 2);
        if (perm & ~(SI_ACL_READ | SI_ACL_WRITE | SI_ACL_EXECUTE)) return -1;
        switch (tag) {
        case SI_ACL_USER: case SI_ACL_GROUP: named = true; break;
        case SI_ACL_MASK: mask = perm; have_mask = true; [[fallthrough]];
        case SI_ACL_USER_OBJ: case SI_ACL_GROUP_OBJ: case SI_ACL_OTHER:
            if (singles & tag) return -1;
            singles |= tag;
            break;
        default: return -1;
        }
    }
    if (named && !have_mask) return -1;
    for (size_t at = kHead; at < length; at += kEntry) {
        const u_i2 tag = u16(at);
        u_i2 perm = u16(at + 2);
        // The mask bounds every entry of the group class.
        if (tag == SI_ACL_USER || tag == SI_ACL_GROUP || tag == SI_ACL_GROUP_OBJ) perm &= mask;
        if (tag == SI_ACL_MASK || !(perm & SI_ACL_WRITE)) continue;
        const u_i4 id = tag == SI_ACL_USER || tag == SI_ACL_GROUP ? u32(at + 4) : 0;
        if (writer(tag, id, closure)) return 1;
    }
    return 0;
}

namespace {

using cl::Fd;

constexpr int kMaxLinks = 40;   // as many as the kernel follows
constexpr int kMaxTries = 8;    // lookups again when a name changed under an open
constexpr size_t kLineMax = 4096;   // longest line of /etc/passwd or /etc/group read
constexpr size_t kAclRoom = 4 + 8 * 512;

struct Who {
    uid_t uid;
};

Who caller() { return {geteuid()}; }

bool trusted(uid_t owner, const Who& w) { return owner == w.uid || owner == 0; }

// Calls line(text, length) for each line of `path` until it answers false.
// False when the file cannot be read or holds a line longer than kLineMax
// (nothing can then be said of it).
template <class F>
bool each_line(const char* path, F&& line) {
    Fd f(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (f.fd < 0) return false;
    char buf[kLineMax];
    size_t have = 0;
    for (;;) {
        const ssize_t n = read(f.fd, buf + have, sizeof buf - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        have += static_cast<size_t>(n);
        size_t start = 0;
        for (size_t i = 0; i < have; ++i) {
            if (buf[i] != '\n') continue;
            if (!line(buf + start, i - start)) return true;
            start = i + 1;
        }
        if (n == 0) {
            if (start < have) line(buf + start, have - start);
            return true;
        }
        if (start == 0 && have == sizeof buf) return false;
        std::memmove(buf, buf + start, have - start);
        have -= start;
    }
}

bool number_field(const char* s, size_t n, u_i4* out) {
    if (n == 0 || n > 10) return false;
    u_i8 v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<u_i8>(s[i] - '0');
    }
    if (v >= 0xFFFFFFFFull) return false;   // (uid_t)-1 names nobody
    *out = static_cast<u_i4>(v);
    return true;
}

}  // namespace

bool SIid_line_fields(const char* line, size_t length, SI_ID_LINE* out) {
    // name:password:id:primary-group-or-members[:...]
    const char* field[4];
    size_t size[4];
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        if (at > length) return false;
        field[k] = line + at;
        size_t end = at;
        while (end < length && line[end] != ':') ++end;
        size[k] = end - at;
        at = end + 1;
    }
    if (size[0] == 0 || !number_field(field[2], size[2], &out->id)) return false;
    out->name = field[0];
    out->name_length = size[0];
    out->last = field[3];
    out->last_length = size[3];
    return true;
}

namespace {

// The user id /etc/passwd gives `name`; false when it gives none.
bool uid_of(const char* name, size_t length, uid_t* uid) {
    bool found = false;
    each_line("/etc/passwd", [&](const char* s, size_t n) {
        SI_ID_LINE l;
        if (!SIid_line_fields(s, n, &l) || l.name_length != length || std::memcmp(l.name, name, length) != 0)
            return true;
        *uid = l.id;
        found = true;
        return false;
    });
    return found;
}

// Whether a user other than `w` and root may be a member of group `gid`:
// one whose primary group it is, or one its line names. A group that is not
// found, a member without a user id, or a file that cannot be read count as
// such a user.
bool group_has_others(gid_t gid, const Who& w) {
    bool others = false;
    if (!each_line("/etc/passwd", [&](const char* s, size_t n) {
            SI_ID_LINE l;
            u_i4 primary;
            if (SIid_line_fields(s, n, &l) && number_field(l.last, l.last_length, &primary) && primary == gid &&
                !trusted(l.id, w))
                others = true;
            return !others;
        }))
        return true;
    if (others) return true;
    bool found = false;
    if (!each_line("/etc/group", [&](const char* s, size_t n) {
            SI_ID_LINE l;
            if (!SIid_line_fields(s, n, &l) || l.id != gid) return true;
            found = true;
            for (size_t at = 0; at < l.last_length && !others;) {
                size_t end = at;
                while (end < l.last_length && l.last[end] != ',') ++end;
                uid_t u;
                if (end > at && (!uid_of(l.last + at, end - at, &u) || !trusted(u, w))) others = true;
                at = end + 1;
            }
            return !others;
        }))
        return true;
    return others || !found;
}

struct AclAsk {
    const struct stat* d;
    const Who* w;
};

bool acl_writer_is_other(u_i2 tag, u_i4 id, void* closure) {
    const auto* a = static_cast<const AclAsk*>(closure);
    switch (tag) {
    case SI_ACL_USER_OBJ: return false;   // the owner, trusted already
    case SI_ACL_USER: return !trusted(id, *a->w);
    case SI_ACL_GROUP_OBJ: return group_has_others(a->d->st_gid, *a->w);
    case SI_ACL_GROUP: return group_has_others(id, *a->w);
    default: return true;   // others
    }
}

// A user other than the caller (root aside) can add, remove or rename
// names in the directory open on `fd`, stat `d` (see the file's head).
bool others_can_write(const struct stat& d, int fd, const Who& w) {
    if (!trusted(d.st_uid, w) || (d.st_mode & S_IWOTH)) return true;
    // With an access list the group bits are its mask: without their write
    // bit no entry but the owner's and others' lets anyone write.
    if (!(d.st_mode & S_IWGRP)) return false;
    unsigned char acl[kAclRoom];
    ssize_t n = fgetxattr(fd, "system.posix_acl_access", acl, sizeof acl);
    if (n < 0 && errno == EBADF) {   // an O_PATH descriptor: through its /proc link
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        n = getxattr(self, "system.posix_acl_access", acl, sizeof acl);
    }
    if (n < 0) return (errno != ENODATA && errno != ENOTSUP) || group_has_others(d.st_gid, w);
    AclAsk ask{&d, &w};
    return SIacl_writers(acl, static_cast<size_t>(n), acl_writer_is_other, &ask) != 0;
}

// No other user can change the names in the directory: none can write it,
// or it is sticky (each may remove only its own names) and the user's or
// root's.
bool dir_safe(const struct stat& d, int fd, const Who& w) {
    return ((d.st_mode & S_ISVTX) && trusted(d.st_uid, w)) || !others_can_write(d, fd, w);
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
// be one no other user can change names in. 0, or errno with *why set for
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
            if (!dir_safe(st, d.fd, w)) {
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
            // A second name of a link stands where its maker chose.
            struct stat d;
            if (fstat(cur.fd, &d) != 0) return errno;
            if (st.st_nlink > 1 || !dir_safe(d, cur.fd, w)) {
                *why = SI_W_LINK_PLACE;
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
    case SI_W_OTHERS_LINK: case SI_W_LINK_PLACE: return ELOOP;
    case SI_W_SECOND_NAME: case SI_W_PROGRAM_NAMES: return EMLINK;
    case SI_W_NOT_PLAIN: return EINVAL;
    default: return EPERM;
    }
}

int fail(int e) {
    errno = e;
    return -1;
}

int refuse(STATUS why, STATUS* out) {
    *out = why;
    return fail(errno_of(why));
}

// A file of any kind with a second name where another user can change
// names (a hard link someone else made would choose what is reached: a
// regular file, a FIFO, a device node).
bool second_name(const struct stat& st, const Place& p, const Who& w) {
    if (st.st_nlink <= 1 || p.kernel_link) return false;
    struct stat d;
    return fstat(p.parent.fd, &d) != 0 || others_can_write(d, p.parent.fd, w);
}

// Why a file is refused for writing (`write`) or reading (0: taken), by
// what fstat says of it once opened, or of what the walk saw before it is
// opened (opening a FIFO or a device can act on it). Another user's file
// may be read (the system reads what it is allowed to), not written; a
// device node only root makes, whoever owns it. A second name where
// another user can change names is refused whatever the kind: another
// user may have linked there the user's private FIFO, or a device.
STATUS refusal(const struct stat& st, i4 flags, const Who& w, const Place& p, bool write, bool made) {
    const bool plain = S_ISREG(st.st_mode), fifo = S_ISFIFO(st.st_mode);
    if (!plain && (!(flags & SI_W_SPECIAL) || !(fifo || S_ISCHR(st.st_mode)))) return SI_W_NOT_PLAIN;
    if (write && (plain || fifo) && st.st_uid != w.uid) return SI_W_OTHERS_FILE;
    return !made && second_name(st, p, w) ? SI_W_SECOND_NAME : 0;
}

// The program's own descriptor a /proc link at the end of a walk names,
// when it is open for writing (`write`) or reading: its number, else -1.
// The link's target is what the descriptor holds (device and inode).
int given_descriptor(const Place& p, bool write) {
    if (!p.exists || !p.kernel_link) return -1;
    long n = 0;
    for (const char* c = p.base; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || n > INT_MAX / 10) return -1;
        n = n * 10 + (*c - '0');
    }
    if (p.base[0] == '\0' || n > INT_MAX) return -1;
    const int fd = static_cast<int>(n);
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || (fl & O_ACCMODE) == (write ? O_RDONLY : O_WRONLY)) return -1;
    Fd target(openat(p.parent.fd, p.base, O_PATH | O_CLOEXEC));
    struct stat a, b;
    if (target.fd < 0 || fstat(target.fd, &a) != 0 || fstat(fd, &b) != 0 || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino)
        return -1;
    return fd;
}

// A descriptor the program was given, taken as it is: the same open file
// (its position, its appending), never emptied, whoever owns it.
int take_given(int fd, SI_WRITTEN* info) {
    const int d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d >= 0) info->given = 1;
    return d;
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
        } else if (const int given = given_descriptor(p, true); given >= 0) {
            return take_given(given, info);
        } else if (!p.kernel_link && kind == S_IFDIR) {
            return fail(EISDIR);
        } else if (const STATUS why = p.kernel_link ? 0 : refusal(p.st, flags, w, p, true, false); why != 0) {
            // Not even opened.
            return refuse(why, &info->why);
        } else {
            f.reset(openat(p.parent.fd, p.base, oflags | (p.kernel_link ? 0 : O_NOFOLLOW)));
            if (f.fd < 0 && errno == ENXIO && kind == S_IFIFO)
                // The user's own FIFO without a reader yet is waited on
                // (what opens is checked below).
                f.reset(openat(p.parent.fd, p.base, (oflags & ~O_NONBLOCK) | O_NOFOLLOW));
        }
        if (f.fd < 0) {
            // The name changed between the look and the open: look again.
            // ENXIO where the look saw no device (which may have no
            // driver): a FIFO without a reader, or a socket, took the
            // place of what was looked at; refused as not plain when it
            // does so at every look.
            const bool kind_changed = errno == ENXIO && !p.kernel_link && kind != S_IFCHR;
            if ((errno == EEXIST || errno == ENOENT || errno == ELOOP || kind_changed) && tries < kMaxTries) continue;
            return kind_changed ? refuse(SI_W_NOT_PLAIN, &info->why) : -1;
        }
        struct stat st;
        if (fstat(f.fd, &st) != 0) return -1;
        if (const STATUS why = refusal(st, flags, w, p, true, info->made != 0); why != 0) {
            info->made = 0;   // a file only just made is the caller's own regular one
            return refuse(why, &info->why);
        }
        const int fl = fcntl(f.fd, F_GETFL);
        if (fl < 0 || fcntl(f.fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
        // Emptied only once it is known to be the user's own regular file.
        if (!info->made && !(flags & (SI_W_APPEND | SI_W_KEEP)) && S_ISREG(st.st_mode) && ftruncate(f.fd, 0) != 0)
            return -1;
        return f.release();
    }
}

// A FIFO checked through `fd` (opened without waiting, so that a FIFO with
// no writer cannot hold up the checks) is waited on as a plain open waits:
// until a writer is there, or has come and gone (its bytes, or its end,
// are then to be read). Opening it again to wait would wait for a writer
// still to come, for ever when the one that waited in its own open, let in
// by the checks' open, has written and gone meanwhile. Whether a writer is
// there is asked by copying a byte without taking it (tee: a byte, none
// and a writer there, or none and no writer); a writer's coming wakes no
// poll, so the questions are asked again every 100 ms, the wait between
// them a read of a timer. A caught signal ends that read as it ends a
// plain open, with EINTR when its handler was set without SA_RESTART, and
// not at all with it (a poll would end at every signal caught). Takes
// `fd` in every case.
int wait_for_writer(int fd) {
    Fd checked(fd);
    int ends[2];
    const bool can_ask = pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0;
    Fd copy_out(can_ask ? ends[0] : -1), copy_in(can_ask ? ends[1] : -1);
    Fd tick(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
    constexpr itimerspec kEvery{{0, 100'000'000}, {0, 100'000'000}};
    if (tick.fd < 0 || timerfd_settime(tick.fd, 0, &kEvery, nullptr) != 0) return -1;
    for (;;) {
        if (copy_in.fd >= 0) {
            const ssize_t n = tee(fd, copy_in.fd, 1, SPLICE_F_NONBLOCK);
            if (n > 0 || (n < 0 && errno == EAGAIN)) break;
            if (n < 0 && errno == EINTR) return -1;
            // Without tee, a writer's first bytes or its end tell it alone.
            if (n < 0) copy_in.reset();
        }
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        u_i8 ticks;
        if (read(tick.fd, &ticks, sizeof ticks) < 0) return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
    return checked.release();
}

int open_read(int dir, const char* name, i4 flags, SI_WRITTEN* info) {
    if (name == nullptr) return fail(ENOENT);
    const Who w = caller();
    for (int tries = 0;; ++tries) {
        Place p;
        if (const int e = walk(dir, name, false, w, &p, &info->why)) return fail(e);
        if (p.base[0] == '\0') return fail(EISDIR);
        if (!p.exists) return fail(ENOENT);
        if (const int given = given_descriptor(p, false); given >= 0) return take_given(given, info);
        const mode_t kind = p.st.st_mode & S_IFMT;
        if (!p.kernel_link && kind == S_IFDIR) return fail(EISDIR);
        if (const STATUS why = p.kernel_link ? 0 : refusal(p.st, flags, w, p, false, false); why != 0)
            return refuse(why, &info->why);   // not even opened
        Fd f(openat(p.parent.fd, p.base,
                    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (p.kernel_link ? 0 : O_NOFOLLOW)));
        if (f.fd < 0) {
            // As for writing (a socket took the place of what was looked at).
            const bool kind_changed = errno == ENXIO && !p.kernel_link && kind != S_IFCHR;
            if ((errno == ENOENT || errno == ELOOP || kind_changed) && tries < kMaxTries) continue;
            return kind_changed ? refuse(SI_W_NOT_PLAIN, &info->why) : -1;
        }
        struct stat st;
        if (fstat(f.fd, &st) != 0) return -1;
        if (S_ISDIR(st.st_mode)) return fail(EISDIR);
        if (const STATUS why = refusal(st, flags, w, p, false, false); why != 0) return refuse(why, &info->why);
        if (S_ISFIFO(st.st_mode)) return wait_for_writer(f.release());
        const int fl = fcntl(f.fd, F_GETFL);
        if (fl < 0 || fcntl(f.fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
        return f.release();
    }
}

// Opens (or first makes, with `make`) the directory `name` names.
int open_dir(int dir, const char* name, bool make, unsigned mode, STATUS* why) {
    if (name == nullptr) return fail(ENOENT);
    const Who w = caller();
    for (int tries = 0;; ++tries) {
        Place p;
        if (const int e = walk(dir, name, false, w, &p, why)) return fail(e);
        if (p.base[0] == '\0') return openat(p.parent.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!p.exists) {
            if (!make) return fail(ENOENT);
            if (mkdirat(p.parent.fd, p.base, static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return -1;
        }
        const int fd =
            openat(p.parent.fd, p.base, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (p.kernel_link ? 0 : O_NOFOLLOW));
        // A link put where a directory was looked for: look again.
        if (fd < 0 && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) && tries < kMaxTries) continue;
        return fd;
    }
}

STATUS* why_or(STATUS* why, STATUS* none) {
    *none = 0;
    if (why == nullptr) why = none;
    *why = 0;
    return why;
}

}  // namespace

int SIopen_write(int dir, const char* name, i4 flags, unsigned mode, SI_WRITTEN* out) {
    SI_WRITTEN info{};
    const int fd = open_write(dir, name, flags, mode, &info);
    if (out != nullptr) *out = info;
    return fd;
}

int SIopen_read(int dir, const char* name, i4 flags, SI_WRITTEN* out) {
    SI_WRITTEN info{};
    const int fd = open_read(dir, name, flags, &info);
    if (out != nullptr) *out = info;
    return fd;
}

const char* SIstream_mode(int fd, i4 flags, const SI_WRITTEN& w) {
    if (w.given) {
        // As it was given: "a" would make the shared open file append.
        const int fl = fcntl(fd, F_GETFL);
        return fl >= 0 && (fl & O_ACCMODE) == O_RDWR ? "r+" : "w";
    }
    return (flags & SI_W_READ) ? ((flags & SI_W_APPEND) ? "a+" : "r+") : ((flags & SI_W_APPEND) ? "a" : "w");
}

FILE* SIfopen_write(const char* name, i4 flags, unsigned mode, SI_WRITTEN* out) {
    SI_WRITTEN w{};
    const int fd = SIopen_write(AT_FDCWD, name, flags, mode, &w);
    if (out != nullptr) *out = w;
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, SIstream_mode(fd, flags, w));
    if (f == nullptr) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

FILE* SIfopen_read(const char* name, i4 flags, SI_WRITTEN* out) {
    const int fd = SIopen_read(AT_FDCWD, name, flags, out);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "r");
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
    STATUS none;
    return open_dir(AT_FDCWD, name, false, 0, why_or(why, &none));
}

int SImake_dir(int dir, const char* name, unsigned mode, STATUS* why) {
    STATUS none;
    return open_dir(dir, name, true, mode, why_or(why, &none));
}

int SIopen_place(int dir, const char* name, char base[NAME_MAX + 1], STATUS* why) {
    STATUS none;
    why = why_or(why, &none);
    if (name == nullptr) return fail(ENOENT);
    Place p;
    if (const int e = walk(dir, name, false, caller(), &p, why)) return fail(e);
    if (p.base[0] == '\0') return fail(EISDIR);
    std::memcpy(base, p.base, sizeof p.base);
    return p.parent.release();
}

int SIopen_program(const char* path, STATUS* why) {
    STATUS none;
    why = why_or(why, &none);
    if (path == nullptr || path[0] != '/') return fail(EINVAL);
    const Who w = caller();
    Place p;
    if (const int e = walk(AT_FDCWD, path, true, w, &p, why)) return fail(e);
    if (p.base[0] == '\0') return fail(EISDIR);
    if (!p.exists) return fail(ENOENT);
    if (p.kernel_link) return refuse(SI_W_NOT_PLAIN, why);
    Fd f(openat(p.parent.fd, p.base, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return refuse(SI_W_NOT_PLAIN, why);
    if (!trusted(st.st_uid, w)) return refuse(SI_W_OTHERS_FILE, why);
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse(SI_W_OTHERS_WRITE, why);
    // A second name may stand where its maker chose, and outlive a
    // replacement of this one.
    if (st.st_nlink > 1) return refuse(SI_W_PROGRAM_NAMES, why);
    if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return fail(EACCES);
    return f.release();
}
