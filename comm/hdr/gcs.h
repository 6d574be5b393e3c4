// GCS: the security facility. It makes and checks the authentication
// objects a client sends when an association is made, and the objects and
// data of the data-encryption dialogue. Everything goes through one entry,
// QZgcs_call(operation, mechanism id, parameter record); mechanism 255 is
// the dispatcher, which picks the configured mechanism for each purpose and
// routes validation to the mechanism that made an object.
//
// Built in: "null" (0), "system" (1) and the product mechanism "varnel"
// (2, the default). Further mechanisms load from shared libraries named in
// the configuration store.
//
// Every object starts with GCS_OBJECT_PREFIX (big-endian fields):
//
//   0  4  "GCSO"
//   4  1  mechanism id
//   5  1  object id (GCS_USR_AUTH ...)
//   6  1  object version (encryption objects: the encryption type)
//   7  1  0; in an encrypted-data object the pad count
//   8  2  length of the data that follows, big-endian
//  10     data
//
// Threads: the block is process-wide and not locked. INIT and TERM run
// inside the GCA initiate and terminate actions; SET runs during a server's
// start-up; every other operation only reads the block.
#pragma once

#include "cl/hdr/compat.h"
#include "comm/hdr/gcu.h"

// ---- object prefix ----
struct GCS_OBJECT_PREFIX {
    u_i1 id[4];      // "GCSO"
    u_i1 mech_id;
    u_i1 obj_id;
    u_i1 obj_ver;
    u_i1 obj_info;   // pad count of GCS_E_DATA, else 0
    u_i1 length[2];  // big-endian
};
static_assert(sizeof(GCS_OBJECT_PREFIX) == 10);
static_assert(offsetof(GCS_OBJECT_PREFIX, mech_id) == 4);
static_assert(offsetof(GCS_OBJECT_PREFIX, length) == 8);
inline constexpr u_i4 GCS_OBJ_ID = 0x4743534F;   // "GCSO" read big-endian
inline constexpr i4 GCS_PREFIX_SIZE = 10;

// ---- mechanism ids ----
inline constexpr u_i1 GCS_MECH_NULL = 0;
inline constexpr u_i1 GCS_MECH_SYSTEM = 1;
inline constexpr u_i1 GCS_MECH_VARNEL = 2;
inline constexpr u_i1 GCS_NO_MECH = 255;    // the dispatcher; "no mechanism"
inline constexpr i4 GCS_MECH_MAX = 256;

// ---- object ids ----
inline constexpr u_i1 GCS_USR_AUTH = 1;
inline constexpr u_i1 GCS_PWD_AUTH = 2;
inline constexpr u_i1 GCS_SRV_KEY = 3;
inline constexpr u_i1 GCS_SRV_AUTH = 4;
inline constexpr u_i1 GCS_REM_AUTH = 5;
inline constexpr u_i1 GCS_E_INIT = 6;
inline constexpr u_i1 GCS_E_CONFIRM = 7;
inline constexpr u_i1 GCS_E_DATA = 8;
inline constexpr u_i1 GCS_DELEGATE = 9;

// ---- operations ----
inline constexpr i4 GCS_OP_INIT = 1;
inline constexpr i4 GCS_OP_TERM = 2;
inline constexpr i4 GCS_OP_INFO = 3;
inline constexpr i4 GCS_OP_SET = 5;
inline constexpr i4 GCS_OP_VALIDATE = 6;
inline constexpr i4 GCS_OP_USR_AUTH = 10;
inline constexpr i4 GCS_OP_PWD_AUTH = 11;
inline constexpr i4 GCS_OP_SRV_KEY = 12;
inline constexpr i4 GCS_OP_SRV_AUTH = 13;
inline constexpr i4 GCS_OP_REM_AUTH = 14;
inline constexpr i4 GCS_OP_RELEASE = 15;
inline constexpr i4 GCS_OP_IP_AUTH = 16;
inline constexpr i4 GCS_OP_E_INIT = 20;
inline constexpr i4 GCS_OP_E_CONFIRM = 21;
inline constexpr i4 GCS_OP_E_ENCODE = 22;
inline constexpr i4 GCS_OP_E_DECODE = 23;
inline constexpr i4 GCS_OP_E_TERM = 24;

// ---- GCS_OP_SET parameters ----
inline constexpr i4 GCS_PARM_GET_KEY_FUNC = 1;
inline constexpr i4 GCS_PARM_USR_PWD_FUNC = 2;
inline constexpr i4 GCS_PARM_IP_FUNC = 3;

// ---- capabilities ----
inline constexpr u_i4 GCS_CAP_USR_AUTH = 0x01;
inline constexpr u_i4 GCS_CAP_PWD_AUTH = 0x02;
inline constexpr u_i4 GCS_CAP_SRV_AUTH = 0x04;
inline constexpr u_i4 GCS_CAP_IP_AUTH = 0x10;
inline constexpr u_i4 GCS_CAP_REM_AUTH = 0x20;
inline constexpr u_i4 GCS_CAP_ENCRYPT = 0x40;

inline constexpr i4 GCS_AVAIL = 1;     // mechanism status: active
inline constexpr i4 GCS_DISABLED = 0;

// ---- statuses ----
inline constexpr STATUS E_GC1000_GCS_MECH_STATUS = 0xC1000;
inline constexpr STATUS E_GC1001_GCS_NOT_INITIALIZED = 0xC1001;
inline constexpr STATUS E_GC1002_GCS_OP_UNKNOWN = 0xC1002;
inline constexpr STATUS E_GC1003_GCS_OP_UNSUPPORTED = 0xC1003;
inline constexpr STATUS E_GC1004_GCS_MECH_UNKNOWN = 0xC1004;
inline constexpr STATUS E_GC1005_GCS_MECH_DISABLED = 0xC1005;
inline constexpr STATUS E_GC1006_GCS_MECH_INIT_FAIL = 0xC1006;
inline constexpr STATUS E_GC1007_GCS_NO_AUTH = 0xC1007;
inline constexpr STATUS E_GC1008_GCS_USER_AUTH = 0xC1008;
inline constexpr STATUS E_GC1009_GCS_SERVER_AUTH = 0xC1009;
inline constexpr STATUS E_GC100A_GCS_EXPIRED = 0xC100A;
inline constexpr STATUS E_GC100B_GCS_EXPIRATION_REQUIRED = 0xC100B;
inline constexpr STATUS E_GC100C_GCS_VALIDATION_RESTRICTED = 0xC100C;
inline constexpr STATUS E_GC100D_GCS_ALIAS_AUTH = 0xC100D;
inline constexpr STATUS E_GC1010_GCS_INSUFFICIENT_BUFFER = 0xC1010;
inline constexpr STATUS E_GC1011_GCS_INVALID_PARM = 0xC1011;
inline constexpr STATUS E_GC1012_GCS_BAD_SET_PARM = 0xC1012;
inline constexpr STATUS E_GC1013_GCS_NO_MEMORY = 0xC1013;
// Reports to the error callback.
inline constexpr STATUS E_GC1020_GCS_MECH_INIT = 0xC1020;
inline constexpr STATUS E_GC1021_GCS_MECH_INFO = 0xC1021;
inline constexpr STATUS E_GC1022_GCS_MECH_NAME = 0xC1022;
inline constexpr STATUS E_GC1023_GCS_MECH_LOAD = 0xC1023;
inline constexpr STATUS E_GC1024_GCS_MECH_BIND = 0xC1024;
inline constexpr STATUS E_GC1025_GCS_MECH_DUP_ID = 0xC1025;
inline constexpr STATUS E_GC1026_GCS_RESTRICTED = 0xC1026;
inline constexpr STATUS E_GC1027_GCS_MECH_DISABLED = 0xC1027;
inline constexpr STATUS E_GC1028_GCS_MECH_OP_UNSUPPORTED = 0xC1028;
// Remote authentication that cannot be checked (a GCA status).
inline constexpr STATUS E_GC0146_GCS_IP_UNVALIDATED = 0xC0146;
// The external password check's refusal, as callers of the facility see it.
inline constexpr STATUS E_GC000B_GCS_LOGIN_FAIL = 0xC000B;

// ---- routines a caller supplies ----
using GCS_ALLOC_FUNC = void* (*)(u_i4 size);   // zeroed, or null
using GCS_FREE_FUNC = void (*)(void* block);
// (status, parameter count, parameters of size -1)
using GCS_ERR_FUNC = void (*)(STATUS status, i4 count, ER_MSG_PARAM* params);
using GCS_MSG_FUNC = void (*)();

struct GCS_GET_KEY_PARM {
    const char* server;
    i4 length;     // buffer length in, key length out
    char* buffer;
};
struct GCS_USR_PWD_PARM {
    const char* user;   // the alias
    const char* password;
};
struct GCS_IP_PARM {
    const char* user;   // the alias
    i4 length;
    const u_i1* auth;
};
using GCS_GET_KEY_FUNC = STATUS (*)(GCS_GET_KEY_PARM* parm);
using GCS_USR_PWD_FUNC = STATUS (*)(GCS_USR_PWD_PARM* parm);
using GCS_IP_FUNC = STATUS (*)(GCS_IP_PARM* parm);

// ---- mechanism information (owned by the mechanism) ----
struct GCS_MECH_INFO {
    const char* mech_name;
    u_i1 mech_id;
    i4 mech_ver;
    u_i4 mech_caps;
    i4 mech_status;      // GCS_AVAIL or GCS_DISABLED
    i4 mech_enc_lvl;
    i4 mech_ovhd;        // room encryption needs beyond the data
};

// ---- parameter records, one per operation ----
struct GCS_INIT_PARM {
    i4 version;                 // 1 or 2
    GCS_ALLOC_FUNC mem_alloc_func;
    GCS_FREE_FUNC mem_free_func;
    GCS_ERR_FUNC err_func;
    GCS_MSG_FUNC msg_func;      // kept, used by no built-in mechanism
};
struct GCS_INFO_PARM {
    i4 mech_count;
    GCS_MECH_INFO** mech_info;
};
struct GCS_SET_PARM {
    i4 parm_id;
    i4 length;        // 8
    void* buffer;     // points at the routine pointer
};
struct GCS_VALID_PARM {
    const char* user;
    const char* alias;
    i4 length;               // object length
    const u_i1* token;       // object
    i4 size;                 // room in, returned data length out
    u_i1* buffer;            // returned data
};
struct GCS_USR_PARM {
    i4 length;       // buffer length in, object length out
    u_i1* buffer;
};
struct GCS_PWD_PARM {
    const char* user;        // the alias
    const char* password;
    i4 length;
    u_i1* buffer;
};
struct GCS_KEY_PARM {
    i4 length;       // buffer length in, key text length out
    char* buffer;
};
struct GCS_SRV_PARM {
    const char* user;
    const char* alias;
    const char* server;
    const char* key;         // server key text
    i4 length;
    u_i1* buffer;
};
struct GCS_REM_PARM {            // GCS_OP_REM_AUTH and GCS_OP_IP_AUTH
    const char* host;
    i4 size;                 // data length
    const u_i1* data;
    i4 length;
    u_i1* buffer;
};
struct GCS_REL_PARM {
    i4 length;
    const u_i1* token;
};
struct GCS_EINIT_PARM {
    void* escb;              // out: the encryption context
    u_i1 initiator;
    i4 length;
    u_i1* buffer;
};
struct GCS_ECONF_PARM {
    void* escb;
    u_i1 initiator;
    i4 length;
    u_i1* buffer;
};
struct GCS_EENC_PARM {           // GCS_OP_E_ENCODE and GCS_OP_E_DECODE
    void* escb;
    i4 size;                 // buffer size
    i4 length;               // data (object) length in, object (data) length out
    u_i1* buffer;
};
using GCS_EDEC_PARM = GCS_EENC_PARM;
struct GCS_ETERM_PARM {
    void* escb;
};

union GCS_CALL_ARGS {
    GCS_INIT_PARM init;
    GCS_INFO_PARM info;
    GCS_SET_PARM set;
    GCS_VALID_PARM valid;
    GCS_USR_PARM usr;
    GCS_PWD_PARM pwd;
    GCS_KEY_PARM key;
    GCS_SRV_PARM srv;
    GCS_REM_PARM rem;
    GCS_REL_PARM rel;
    GCS_EINIT_PARM einit;
    GCS_ECONF_PARM econf;
    GCS_EENC_PARM eenc;
    GCS_ETERM_PARM eterm;
};

// A mechanism's entry routine (also the entry of a loaded module).
using GCS_MECH_FUNC = STATUS (*)(i4 op, void* parms);

struct DL_HANDLE_BLOCK;

struct GCS_MECH_ENTRY {
    GCS_MECH_INFO* info;
    GCS_MECH_FUNC entry;
    DL_HANDLE_BLOCK* module;   // null for a built-in mechanism
};

struct GCS_MECH_CHOICE {
    u_i1 mech_id;              // GCS_NO_MECH: none
    u_i1 restricted;
};

using GCS_TRACE_FUNC = STATUS (*)(const char* format, ...);
using GCS_LOOK_FUNC = const char* (*)(const GCXLIST* table, i4 value);
using GCS_PM_FUNC = STATUS (*)(const char* name, const char** value);
using GCS_USER_FUNC = void (*)(char* buf, i4 size);

inline constexpr u_i4 GCS_CB_VERSION = 3;

// The process-wide security block.
struct GCS_GLOBAL {
    u_i4 version;
    i4 init_cnt;
    i4 trace_level;
    GCS_TRACE_FUNC tr_func;
    GCS_LOOK_FUNC tr_lookup;
    const GCXLIST* tr_ops;
    const GCXLIST* tr_objs;
    const GCXLIST* tr_parms;
    GCS_PM_FUNC config_func;
    i4 mech_cnt;
    GCS_MECH_INFO* mechanisms[GCS_MECH_MAX];   // load order
    GCS_MECH_ENTRY mech_array[GCS_MECH_MAX];   // by id
    u_i1 install_mech;
    u_i1 default_mech;
    char local_host[65];
    char config_host[65];
    char user_name[257];
    GCS_ALLOC_FUNC mem_alloc_func;
    GCS_FREE_FUNC mem_free_func;
    GCS_ERR_FUNC err_func;
    GCS_MSG_FUNC msg_func;
    GCS_GET_KEY_FUNC get_key_func;
    GCS_USR_PWD_FUNC usr_pwd_func;
    GCS_IP_FUNC ip_func;
    GCS_USER_FUNC user_func;
    GCS_MECH_CHOICE usr_mech;
    GCS_MECH_CHOICE pwd_mech;
    GCS_MECH_CHOICE srv_mech;
    GCS_MECH_CHOICE rem_mech;
};

// Null while the facility is not initialised.
extern GCS_GLOBAL* QZgcs_global;

// Trace tables.
extern const GCXLIST gcs_tr_ops[];
extern const GCXLIST gcs_tr_objs[];
extern const GCXLIST gcs_tr_parms[];

// The one entry. `parms` points at the operation's record (a member of
// GCS_CALL_ARGS). Before GCS_OP_INIT with mechanism 255 every call returns
// E_GC1001_GCS_NOT_INITIALIZED.
STATUS QZgcs_call(i4 op, u_i1 mech, void* parms);

// Mechanism id of a name: "none" -1, "default" the installation mechanism,
// a loaded mechanism's name (any case) its id; -1 otherwise.
i4 gcs_mech_id(const char* name);
// The configured mechanism for an operation, or -1.
i4 gcs_default_mech(i4 op);

// Entry routines of the built-in mechanisms and the dispatcher.
STATUS gcs_null(i4 op, void* parms);
STATUS gcs_system(i4 op, void* parms);
STATUS gcs_varnel(i4 op, void* parms);
STATUS gcs_cntrl(i4 op, void* parms);
