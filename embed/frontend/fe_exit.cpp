// The front end's exit-handler stack: at most eight handlers that a fatal
// front-end error runs, newest first, before the process ends.
#include "embed/hdr/fe.h"
#include "embed/hdr/ug.h"

namespace {
FE_EXIT_FUNC exits[FE_MAX_EXITS];
i4 exit_top = 0;  // next free slot
}  // namespace

void FEset_exit(FE_EXIT_FUNC handler) {
    if (exit_top >= FE_MAX_EXITS) {
        QZUGerr(E_UG000B_EXIT_STACK_FULL, UG_ERR_FATAL, 0);
        return;
    }
    exits[exit_top++] = handler;
}

void FEclr_exit(FE_EXIT_FUNC handler) {
    for (i4 i = 0; i < exit_top; ++i) {
        if (exits[i] != handler) continue;
        for (i4 j = i; j + 1 < exit_top; ++j) exits[j] = exits[j + 1];
        exits[--exit_top] = nullptr;
        return;
    }
    QZUGerr(E_UG000C_EXIT_NOT_SET, UG_ERR_FATAL, 0);
}

void FEexits(const char* message) {
    if (message != nullptr) FEmsg(message, false);
    while (exit_top > 0) {
        FE_EXIT_FUNC h = exits[--exit_top];
        exits[exit_top] = nullptr;
        if (h != nullptr) h();
    }
}
