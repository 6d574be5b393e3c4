// PC internals shared with the facility's tests and with the library's
// facilities whose locks are made safe across fork.
#pragma once

#include <sys/types.h>

// The wait call of PCwait; a test points it at a stand-in that fails.
extern pid_t (*pc_waitpid)(pid_t pid, int* wstatus, int options);

// A facility's handlers for its locks across fork (see PCfork_safe):
// prepare takes them in the facility's own lock order, parent gives them
// back, child makes them anew.
struct PC_FORK_LOCKS {
    void (*prepare)();
    void (*parent)();
    void (*child)();
};
extern const PC_FORK_LOCKS MO_fork_locks;
extern const PC_FORK_LOCKS ID_fork_locks;
extern const PC_FORK_LOCKS PM_fork_locks;
extern const PC_FORK_LOCKS ER_fork_locks;
extern const PC_FORK_LOCKS NM_fork_locks;
extern const PC_FORK_LOCKS TM_fork_locks;
extern const PC_FORK_LOCKS TR_fork_locks;
extern const PC_FORK_LOCKS ME_fork_locks;
extern const PC_FORK_LOCKS PE_fork_locks;
