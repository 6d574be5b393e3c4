// Files the front end writes under a name that the user or the environment
// gives: the runtime's trace files, COPY's debug files, the connect log.
// They can hold query text and what a server sent, and a name may have been
// planted: they are opened by the compatibility library's rule for such
// files (SIopen_write: through no other user's link anywhere on the path,
// a new file made exclusively, an existing one only as the user's own
// regular file, with no second name where others can write its
// directory), and created 0600.
#include <cstdio>

#include "cl/hdr/si.h"
#include "embed/hdr/fe.h"

FILE* FEopen_private(const char* name, bool append) {
    return SIfopen_write(name, append ? SI_W_APPEND : 0, 0600);
}
