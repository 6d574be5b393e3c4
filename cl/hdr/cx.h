// CX: cluster nodes and NUMA domains (RADs) of an installation.
//
// Answers which nodes the configuration declares ("qz.<node>.config.cluster.id"),
// which node this process runs on and under which host element it reads its
// configuration. This build has no machine NUMA services: every NUMA
// operation reports CX_NUMA_NOT_SUPPORTED.
//
// Threads: no locks; the caches are filled during single-threaded start-up.
#pragma once

#include "cl/hdr/compat.h"

inline constexpr i4 CX_MAX_NODES = 16;
inline constexpr i4 CX_MAX_NODE_NAME_LEN = 72;
inline constexpr i4 CX_MAX_HOST_NAME_LEN = 64;
inline constexpr i4 CX_MAX_ALIAS_LEN = 64;

// One declared node; node id k lives in slot k - 1 of CX_CONFIG.
struct CX_NODE_INFO {
    i4 cx_node_number;                       // 1..16
    i4 cx_rad_id;                            // 0: none
    i4 cx_node_name_l;
    char cx_node_name[CX_MAX_NODE_NAME_LEN];
    i4 cx_host_name_l;
    char cx_host_name[CX_MAX_ALIAS_LEN];     // alias: the local virtual node name
};
static_assert(sizeof(CX_NODE_INFO) == 152);
static_assert(offsetof(CX_NODE_INFO, cx_node_name) == 12);
static_assert(offsetof(CX_NODE_INFO, cx_host_name_l) == 84);

// The node table, read once.
struct CX_CONFIG {
    i4 cx_node_cnt;
    i4 cx_xref[CX_MAX_NODES];                // slots in the order read
    CX_NODE_INFO cx_nodes[CX_MAX_NODES];
};

// Process context: the fields this facility uses.
inline constexpr u_i4 CX_PF_NUMA_CHECKED = 0x100;
inline constexpr u_i4 CX_PF_NUMA_SUPPORT = 0x80;
struct CX_PROC_CB {
    u_i4 cx_pflags;
    i4 cx_user_rad;
    i4 cx_cluster_rad;
};
extern CX_PROC_CB CX_Proc_CB;

// CXget_context flags.
inline constexpr i4 CX_NSC_STD_NUMA = 0x01;      // print the error text
inline constexpr i4 CX_NSC_NODE_GLOBAL = 0x02;   // "-node" not recognised
inline constexpr i4 CX_NSC_CONSUME = 0x04;       // remove the option from argv
inline constexpr i4 CX_NSC_RAD_OPTIONAL = 0x10;
inline constexpr i4 CX_NSC_IGNORE_NODE = 0x20;   // a node of another host is fine
inline constexpr i4 CX_NSC_SET_CONTEXT = 0x40;   // bind the RAD, set the context

// Status values (facility 0x12C).
inline constexpr STATUS CX_NUMA_NOT_SUPPORTED = 0x12C2E;
inline constexpr STATUS CX_BAD_RAD = 0x12C2F;
inline constexpr STATUS CX_LIB_NOT_LOADED = 0x12C33;
inline constexpr STATUS CX_LIB_FUNC_MISSING = 0x12C35;
inline constexpr STATUS CX_BAD_CONTEXT_ARG = 0x12C40;
inline constexpr STATUS CX_CONTEXT_REQUIRED = 0x12C41;
inline constexpr STATUS CX_NO_SUCH_NODE = 0x12C42;
inline constexpr STATUS CX_NODE_NOT_LOCAL = 0x12C43;

// Reads the node declarations once: 0 with the count and the table, 1 on a
// configuration error (nothing returned; read again on the next call).
i4 CXcluster_nodes(u_i4* count, CX_CONFIG** config);
// The configuration store's host element, lower-cased (at most 63 chars).
char* CXhost_name();
// This process's node name into buffer (72 bytes), or returned when null.
char* CXnode_name(char* buffer);
// The node record named name (this host when null); with rad != 0 its RAD
// must match and its alias may match instead. Null when none.
CX_NODE_INFO* CXnode_info(const char* name, i4 rad);
// The node's number, 0 when no such node; null name: the local node.
u_i4 CXnode_number(const char* name);
// Always writes "Unknown".
char* CXnode_name_from_id(u_i4 id, char* buffer);
i4 CXnuma_configured();
i4 CXnuma_cluster_configured();
i4 CXcluster_configured();
i4 CXnuma_rad_configured(const char* name, i4 rad);
STATUS CXset_context(const char* name, i4 rad);
STATUS CXget_context(i4* argc, char** argv, i4 flags, char* buffer, i4 size);
// Appends '_' and the node name, upper-cased, keeping at most 36 characters.
void CXdecorate_file_name(char* buffer, const char* name);

// NUMA services (none in this build).
i4 CXnuma_support();
i4 CXnuma_rad_count();
i4 CXnuma_user_rad();
i4 CXnuma_cluster_rad();
STATUS CXnuma_bind_to_rad(i4 rad);
STATUS CXnuma_get_info();
STATUS CXnuma_free_info();
// Always -1 with *error = ENOSYS (38).
i4 CXnuma_shmget(i4 key, size_t size, i4 flags, i4* error);

// Opens a shared library lazily and resolves count names into functions;
// on failure every entry becomes a stand-by routine returning
// CX_LIB_NOT_LOADED and the library is closed.
using CX_LIB_FUNC = STATUS (*)();
STATUS cx_dl_load_lib(const char* path, void** library, CX_LIB_FUNC* functions,
                      const char** names, i4 count);
