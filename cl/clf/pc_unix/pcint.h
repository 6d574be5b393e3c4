// PC internals shared with the facility's tests.
#pragma once

#include <sys/types.h>

// The wait call of PCwait; a test points it at a stand-in that fails.
extern pid_t (*pc_waitpid)(pid_t pid, int* wstatus, int options);
