// GC names: the local host name, the effective user name, the name
// server's listen address (name-server id) and the file-descriptor table
// size. The communication facility, the configuration store, the symbol
// table's log and the stream layer share them.
//
// Threads: no locks. The descriptor-table size's once flag is unguarded:
// its first call must come before a second thread exists.
#pragma once

#include "cl/hdr/compat.h"

// GCnsid operations.
inline constexpr i4 GC_NSID_GET = 0;
inline constexpr i4 GC_NSID_SET = 1;
inline constexpr i4 GC_NSID_CLEAR = 3;

// No name-server address is set (or an unknown GCnsid operation).
inline constexpr STATUS GC_NSID_UNSET = 0x12725;

// Descriptor-table size the first query lowers a larger limit to.
inline constexpr i4 GC_FD_TABLE_MAX = 8192;

// The host name (QZ_HOSTNAME, else the system's), at most size - 1
// characters, always NUL-terminated; empty when nothing is known.
void GChostname(char* buf, i4 size);

// The effective user's name, at most size - 1 characters. A user id without
// a password entry is answered with the id as decimal text (never the
// administrator's name: this name is sent to servers as the user).
void GCusername(char* buf, i4 size);

// Name-server address in the variable QZ_GCN<installation>_PORT.
STATUS GCnsid(i4 operation, char* buf, i4 size);

// Soft open-file limit (first call lowers a limit above 8192 to 8192).
i4 qzCL_get_fd_table_size();
i4 qzCL_increase_fd_table_size(i4 to_hard_limit, i4 wanted);
