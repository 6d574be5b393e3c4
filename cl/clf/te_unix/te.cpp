// Terminal naming. The prompt routines and TC files of te.h are not part
// of this build.
#include "cl/hdr/te.h"

#include <unistd.h>

#include <cstring>

#include "cl/hdr/pc.h"

i4 UPCSTERM = 0;
i4 QZTCmaster = 0;

STATUS TEname(char* buf) {
    char area[TE_NAME_AREA];
    i4 s = qzCLttyname(STDERR_FILENO, area, sizeof area);
    if (s != 0) return static_cast<STATUS>(s);
    const char* slash = std::strrchr(area, '/');
    if (!slash) return FAIL;
    std::memmove(buf, slash + 1, std::strlen(slash + 1) + 1);
    return OK;
}
