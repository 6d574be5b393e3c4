// Files the front end writes under a name that the user or the environment
// gives: the runtime's trace files, COPY's debug files, the connect log.
// They can hold query text and what a server sent, and a name may have been
// planted: they are opened by the compatibility library's rule for such
// files (SIopen_write: through no link the rule refuses anywhere on the
// path, a new file made exclusively, an existing one only as the user's own
// regular file, with no second name where others can write its directory;
// a device such as /dev/null or the user's own FIFO as named; a descriptor
// of the program's own, such as /dev/stderr, as it is), and created 0600.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cl/hdr/er.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "embed/hdr/fe.h"

FILE* FEopen_private(const char* name, bool append, char* why, size_t why_size) {
    SI_WRITTEN w{};
    FILE* f = SIfopen_write(name, (append ? SI_W_APPEND : 0) | SI_W_SPECIAL, 0600, &w);
    if (f == nullptr && why != nullptr && why_size > 0) {
        const int e = errno;
        std::snprintf(why, why_size, "%s", w.why != 0 ? ERget(w.why) : qzCLstrerror(e));
        errno = e;
    }
    return f;
}
