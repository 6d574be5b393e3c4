// Files the front end writes under a name that the user or the environment
// gives: the runtime's trace files, COPY's debug files, the connect log.
// They can hold query text and what a server sent, and a name may have been
// planted (a link to another file, a FIFO, a device): such a file is opened
// never through a symbolic link, created 0600, and only when it is a
// regular file that the user owns and that has no other name (a hard link
// made by someone else would let them choose which file is emptied).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "embed/hdr/fe.h"

FILE* FEopen_private(const char* name, bool append) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    // Not blocking: a FIFO with no reader is refused rather than waited on.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0),
                          0600);
    if (fd < 0) return nullptr;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
    if (ok) {
        const int flags = ::fcntl(fd, F_GETFL);
        ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }
    // Emptied only once it is known to be the user's own regular file.
    if (ok && !append) ok = ::ftruncate(fd, 0) == 0;
    FILE* f = ok ? ::fdopen(fd, append ? "a" : "w") : nullptr;
    if (f == nullptr) ::close(fd);
    return f;
}
