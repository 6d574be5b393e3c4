// Opening a file the system writes on a user's behalf (SIopen_write): the
// one place where the rules against a name another user planted are kept.
// Every check is made on what was opened (fstat of the descriptor, fstat of
// the directory the name was looked up in), never on a name that is then
// opened again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "cl/hdr/si.h"

namespace {

// A descriptor closed at the end of its scope (errno kept).
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            const int e = errno;
            close(fd);
            errno = e;
        }
    }
};

// True when a user other than `me` can add, remove or rename names in the
// directory: it is writable by all or owned by another user (root aside),
// and not sticky.
bool others_can_swap(const struct stat& d, uid_t me) {
    if (d.st_mode & S_ISVTX) return false;
    if (d.st_mode & S_IWOTH) return true;
    return d.st_uid != me && d.st_uid != 0 && (d.st_mode & S_IWUSR);
}

// Why the opened file is refused (0: taken).
int refusal(int fd, i4 flags, uid_t me) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (S_ISREG(st.st_mode)) {
        if (st.st_uid != me) return EPERM;
        if (st.st_nlink != 1) return EMLINK;
        return 0;
    }
    if (!(flags & SI_W_SPECIAL)) return EINVAL;
    if (S_ISFIFO(st.st_mode)) return st.st_uid == me ? 0 : EPERM;
    // Only root makes device nodes: a character device is what was named.
    return S_ISCHR(st.st_mode) ? 0 : EINVAL;
}

}  // namespace

int SIopen_write(int dir, const char* name, i4 flags, unsigned mode) {
    if (name == nullptr || name[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    const uid_t me = geteuid();
    // The directory the last part is looked up in, opened once and checked.
    Fd parent;
    const char* base = name;
    if (const char* slash = std::strrchr(name, '/')) {
        char path[PATH_MAX];
        size_t n = static_cast<size_t>(slash - name);
        if (n >= sizeof path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (n == 0) n = 1;   // "/name"
        std::memcpy(path, name, n);
        path[n] = '\0';
        base = slash + 1;
        parent.fd = openat(dir, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        parent.fd = openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (parent.fd < 0) return -1;
    if (base[0] == '\0') {
        errno = EISDIR;
        return -1;
    }
    struct stat d;
    if (fstat(parent.fd, &d) != 0) return -1;
    if (others_can_swap(d, me)) {
        errno = EPERM;
        return -1;
    }

    int oflags = ((flags & SI_W_READ) ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!(flags & SI_W_NOCREATE)) oflags |= O_CREAT;
    if (flags & SI_W_EXCL) oflags |= O_EXCL;
    if (flags & SI_W_APPEND) oflags |= O_APPEND;
    // Not blocking: a planted FIFO is opened at once, then refused.
    Fd f;
    f.fd = openat(parent.fd, base, oflags, static_cast<mode_t>(mode));
    if (f.fd < 0 && errno == ENXIO && (flags & SI_W_SPECIAL)) {
        // A FIFO without a reader yet: the user's own is waited on (what
        // opens is checked again below).
        struct stat ls;
        if (fstatat(parent.fd, base, &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISFIFO(ls.st_mode) && ls.st_uid == me)
            f.fd = openat(parent.fd, base, oflags & ~(O_NONBLOCK | O_CREAT | O_EXCL));
        else
            errno = ENXIO;
    }
    if (f.fd < 0) return -1;
    if (const int e = refusal(f.fd, flags, me); e != 0) {
        errno = e;
        return -1;
    }
    const int fl = fcntl(f.fd, F_GETFL);
    if (fl < 0 || fcntl(f.fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
    // Emptied only once it is known to be the user's own regular file.
    struct stat st;
    if (!(flags & (SI_W_APPEND | SI_W_KEEP)) && fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ftruncate(f.fd, 0) != 0)
        return -1;
    const int fd = f.fd;
    f.fd = -1;
    return fd;
}

FILE* SIfopen_write(const char* name, i4 flags, unsigned mode) {
    const int fd = SIopen_write(AT_FDCWD, name, flags, mode);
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
