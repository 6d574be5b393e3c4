// PC internals shared with the facility's tests and with the library's
// host and user lookups.
#pragma once

#include <netdb.h>
#include <sys/types.h>

#include "cl/hdr/compat.h"

// The wait call of PCwait; a test points it at a stand-in that fails.
extern pid_t (*pc_waitpid)(pid_t pid, int* wstatus, int options);
// The C library's getaddrinfo behind qzCLgetaddrinfo; a test points it at a
// resolver that is slow to answer.
extern int (*pc_getaddrinfo)(const char* node, const char* service, const struct addrinfo* hints,
                             struct addrinfo** result);

// Whether an entry of that rank is in the fork registry, whole (the lock
// it names set, unless its steps are its own).
bool pc_fork_listed(i4 rank);

// For the C library calls' steps: how many process-wide locks the calling
// thread holds through PClock, and whether this thread's fork is giving
// back what it took to wait for a lock it found held, and try again.
i4 pc_locks_held();
bool pc_fork_again();
