// GCA: the service-call interface of the communication facility.
//
// A user of the facility (the statement runtime's client layer, the
// monitor) asks for a service by number through QZGCa_cb_call, handing it
// a parameter record that it owns. The record starts with the call status
// and the operating-system error record; records of services that can
// wait continue with the completion routine, its closure and (for services
// on an association) the association id. The per-service records below
// are laid over one another in GCA_SERVICE_PARMS.
//
// Message header, in front of every message on both channels and, for API
// levels up to 4, in the first 24 bytes of a caller's buffer (sender's
// native byte order):
//
//   0 i32 total length (data length + 24)   4 i32 message type
//   8 i32 data offset (24)                 12 i32 data length of this piece
//  16 u8 flags: 1 end of data, 2 expedited, 4 end of group
//  17 7 bytes 0
//
// Threads: the facility may be entered from several threads; the
// association table is guarded by the "GCA ACB" lock.
#pragma once

#include <cstddef>

#include "cl/hdr/compat.h"

// ---- services ----
inline constexpr i4 GCA_INITIATE = 1;
inline constexpr i4 GCA_TERMINATE = 2;
inline constexpr i4 GCA_REQUEST = 3;
inline constexpr i4 GCA_LISTEN = 4;
inline constexpr i4 GCA_SAVE = 5;
inline constexpr i4 GCA_RESTORE = 6;
inline constexpr i4 GCA_FORMAT = 7;
inline constexpr i4 GCA_SEND = 8;
inline constexpr i4 GCA_RECEIVE = 9;
inline constexpr i4 GCA_INTERPRET = 10;
inline constexpr i4 GCA_REGISTER = 11;
inline constexpr i4 GCA_DISASSOC = 12;
inline constexpr i4 GCA_ATTRIBS = 14;
inline constexpr i4 GCA_RQRESP = 15;
inline constexpr i4 GCA_FASTSELECT = 16;
inline constexpr i4 GCA_REG_TRAP = 17;
inline constexpr i4 GCA_UNREG_TRAP = 18;
inline constexpr i4 GCA_SERVICE_COUNT = 19;

// QZGCa_cb_call flags.
inline constexpr i4 GCA_SYNC_FLAG = 0x1;
inline constexpr i4 GCA_ALT_EXIT = 0x2;       // no completion routine
inline constexpr i4 GCA_RESUME = 0x4;
inline constexpr i4 GCA_NO_DONE_SET = 0x8;    // keep the record's own done routine
// QZGCa_cb_call's return when the call was refused.
inline constexpr STATUS GCA_REFUSED = 5;

// ---- statuses (facility 0xC) ----
inline constexpr STATUS E_GC0001_ASSOC_FAIL = 0xC0001;     // state program stack
inline constexpr STATUS E_GC0002_INV_PARAM = 0xC0002;
inline constexpr STATUS E_GC0003_INV_SVC_CODE = 0xC0003;
inline constexpr STATUS E_GC0004_INV_PLIST_PTR = 0xC0004;
inline constexpr STATUS E_GC0005_INV_ASSOC_ID = 0xC0005;
inline constexpr STATUS E_GC0006_DUP_INIT = 0xC0006;
inline constexpr STATUS E_GC0007_NO_PREV_INIT = 0xC0007;
inline constexpr STATUS E_GC0009_INV_BUF_ADDR = 0xC0009;
inline constexpr STATUS E_GC000A_INT_PROT_LVL = 0xC000A;
inline constexpr STATUS E_GC000C_API_VERSION_INVALID = 0xC000C;
inline constexpr STATUS E_GC000D_ASSOC_REJECTED = 0xC000D;
inline constexpr STATUS E_GC000F_NO_REGISTRATION = 0xC000F;
inline constexpr STATUS E_GC0010_BUF_TOO_SMALL = 0xC0010;
inline constexpr STATUS E_GC0011_INV_FS_MSG = 0xC0011;
inline constexpr STATUS E_GC0013_ASSFL_MEM = 0xC0013;
inline constexpr STATUS E_GC0014_SAVE_FAIL = 0xC0014;
inline constexpr STATUS E_GC0015_BAD_SAVE_FILE = 0xC0015;
inline constexpr STATUS E_GC0017_RSTR_OPEN = 0xC0017;
inline constexpr STATUS E_GC0018_RSTR_READ = 0xC0018;
inline constexpr STATUS E_GC001A_DUP_REGISTER = 0xC001A;
inline constexpr STATUS E_GC0021_NO_PARTNER = 0xC0021;
inline constexpr STATUS E_GC0022_NOT_IACK = 0xC0022;
inline constexpr STATUS E_GC0023_ASSOC_RLSED = 0xC0023;
inline constexpr STATUS E_GC0024_DUP_REQUEST = 0xC0024;
inline constexpr STATUS E_GC0027_RQST_PURGED = 0xC0027;
inline constexpr STATUS E_GC0032_NO_PEER = 0xC0032;
inline constexpr STATUS E_GC0033_GCM_NOSUPP = 0xC0033;
inline constexpr STATUS E_GC0034_GCM_UNEXPECTED = 0xC0034;
inline constexpr STATUS E_GC0036_INCOMPLETE = 0xC0036;
inline constexpr STATUS E_GC0037_GCM_BAD_TYPE = 0xC0037;
inline constexpr STATUS E_GC0038_GCM_BAD_COUNT = 0xC0038;
inline constexpr STATUS E_GC0039_GCM_NO_TRAPS = 0xC0039;
inline constexpr STATUS E_GC003A_GCM_NO_MONITOR = 0xC003A;
inline constexpr STATUS E_GC003B_GCM_NO_TRAP = 0xC003B;
inline constexpr STATUS E_GC003C_PWD_INVALID = 0xC003C;
inline constexpr STATUS E_GC0133_GCN_NO_PASSWD = 0xC0133;
inline constexpr STATUS E_GCFFFE_INCOMPLETE = 0xCFFFE;
inline constexpr STATUS E_GCFFFF_IN_PROCESS = 0xCFFFF;
// Connection-layer statuses as callers see them (0x127nn ^ 0xD2700).
inline constexpr STATUS E_GC0012_PIPE_FAIL = 0xC0012;
inline constexpr STATUS E_GC0016_RESTORE_FAIL = 0xC0016;
inline constexpr STATUS E_GC0020_TIME_OUT = 0xC0020;
inline constexpr STATUS E_GC0025_NM_SRVR_ID_ERR = 0xC0025;
inline constexpr STATUS E_GC0028_LSN_NOMEM = 0xC0028;
inline constexpr STATUS E_GC002A_RQ_NOMEM = 0xC002A;
inline constexpr STATUS E_GC0031_BAD_PEER = 0xC0031;
inline constexpr STATUS E_GC0057_PEER_REFUSED = 0xC0057;
inline constexpr STATUS E_GC0058_EXPEDITED = 0xC0058;
inline constexpr STATUS E_GC0070_HOSTNAME_CUT = 0xC0070;
inline constexpr STATUS E_GC0071_HOSTNAME_NONE = 0xC0071;
inline constexpr STATUS E_GC0072_BAD_FRAME_LEN = 0xC0072;
inline constexpr STATUS E_GC0080_NO_DRIVER = 0xC0080;
inline constexpr STATUS E_GC0081_TRACE_LOG = 0xC0081;   // shown, not an error
// Facility statuses that a connection-layer status 0x127nn becomes.
inline constexpr STATUS GCA_CL_FIRST = 0x12700;
inline constexpr STATUS GCA_CL_LAST = 0x127FF;
inline constexpr STATUS GCA_CL_TO_GCA = 0xD2700;

// ---- message types (the ones the facility itself reads or writes) ----
inline constexpr i4 GCA_MD_ASSOC = 2;
inline constexpr i4 GCA_ACCEPT = 3;
inline constexpr i4 GCA_REJECT = 4;
inline constexpr i4 GCA_RELEASE = 5;
inline constexpr i4 GCA_QUERY = 13;
inline constexpr i4 GCA_ATTENTION = 19;
inline constexpr i4 GCA_QC_ID = 20;
inline constexpr i4 GCA_TDESCR = 21;
inline constexpr i4 GCA_TUPLES = 22;
inline constexpr i4 GCA_CDATA = 25;
inline constexpr i4 GCA_ACK = 26;
inline constexpr i4 GCA_RESPONSE = 27;
inline constexpr i4 GCA_ERROR = 28;
inline constexpr i4 GCA_IACK = 32;
inline constexpr i4 GCA_NP_INTERRUPT = 33;
inline constexpr i4 GCA_RETPROC = 39;
inline constexpr i4 GCN_NS_RESOLVE = 64;
inline constexpr i4 GCN_RESOLVED = 65;
inline constexpr i4 GCN_NS_OPER = 66;
inline constexpr i4 GCN_NS_2_RESOLVE = 70;
inline constexpr i4 GCN2_RESOLVED = 71;
inline constexpr i4 GCA_TO_DESCR = 81;
inline constexpr i4 GCM_GET = 96;
inline constexpr i4 GCM_GETNEXT = 97;
inline constexpr i4 GCM_SET = 98;
inline constexpr i4 GCM_RESPONSE = 99;
inline constexpr i4 GCM_SET_TRAP = 100;
inline constexpr i4 GCM_TRAP_IND = 101;
inline constexpr i4 GCM_UNSET_TRAP = 102;
inline constexpr i4 GCA_GOTOHET = 82;

// Protocol levels.
inline constexpr i4 GCA_PROTOCOL_LEVEL_40 = 40;
inline constexpr i4 GCA_PROTOCOL_LEVEL_60 = 60;
inline constexpr i4 GCA_PROTOCOL_LEVEL_62 = 62;
inline constexpr i4 GCA_PROTOCOL_LEVEL_63 = 63;

inline constexpr i4 GCA_NORMAL = 0;
inline constexpr i4 GCA_EXPEDITED = 1;

// ---- wire: message header ----
inline constexpr u_i1 GCA_EOD = 0x1;
inline constexpr u_i1 GCA_EXPEDITE_FLAG = 0x2;
inline constexpr u_i1 GCA_EOG = 0x4;

struct GCA_BUFFER_HEADER {
    i4 msg_size;      // data length + 24
    i4 msg_type;
    i4 data_offset;   // 24
    i4 data_length;
    u_i1 flags;       // GCA_EOD, GCA_EXPEDITE_FLAG, GCA_EOG
    u_i1 pad[7];
};
static_assert(sizeof(GCA_BUFFER_HEADER) == 24);
static_assert(offsetof(GCA_BUFFER_HEADER, msg_type) == 4);
static_assert(offsetof(GCA_BUFFER_HEADER, data_offset) == 8);
static_assert(offsetof(GCA_BUFFER_HEADER, data_length) == 12);
static_assert(offsetof(GCA_BUFFER_HEADER, flags) == 16);
inline constexpr i4 GCA_HDR_SIZE = 24;
// Message types are 16-bit numbers.
inline constexpr i4 GCA_MSG_TYPE_MAX = 0xFFFF;

// ---- parameter records ----
using GCA_DONE_FUNC = void (*)(void* closure);
using GCA_ALLOC_FUNC = STATUS (*)(i4 count, u_i4 size, void** result);
using GCA_FREE_FUNC = STATUS (*)(void* block);
using GCA_CONFIRM_FUNC = bool (*)();

// The common head: every record begins with these two.
#define GCA_PARMS_HEAD            \
    u_i4 gca_call_status;         \
    CL_SYSCALL_ERROR gca_sys_error
// Records of services with the completion head continue with these.
#define GCA_PARMS_DONE            \
    GCA_PARMS_HEAD;               \
    GCA_DONE_FUNC gca_done_routine; \
    void* gca_closure

struct GCA_COMMON_PARMS {
    GCA_PARMS_DONE;
    i4 gca_association_id;
};

struct GCA_IN_PARMS {
    GCA_PARMS_DONE;
    i4 gca_flags;             // 0x4: gca_api_level is given
    i4 gca_client_protocol;   // 0: 40
    i4 gca_header_room;       // out: 24 up to API level 4, else 0
    i4 gca_api_level;
    GCA_ALLOC_FUNC gca_alloc_routine;
    GCA_FREE_FUNC gca_free_routine;
    GCA_DONE_FUNC gca_exp_routine;
    GCA_DONE_FUNC gca_normal_routine;
    GCA_CONFIRM_FUNC gca_confirm_routine;
};
inline constexpr i4 GCA_API_LEVEL_SPECIFIED = 0x4;

struct GCA_TE_PARMS {
    GCA_PARMS_DONE;
};

struct GCA_RQ_PARMS {
    GCA_PARMS_DONE;
    i4 gca_association_id;
    i4 gca_flags;
    i4 gca_advised_size;
    i4 gca_protocol_level;
    i4 gca_peer_flags;
    char* gca_target;
    char* gca_user;
    char* gca_password;
    char* gca_remote_user;
    char* gca_remote_password;
    void* gca_sec_label;      // 140 bytes
    i4 gca_auth_length;
    void* gca_auth_data;
    char* gca_fs_buffer;
    i4 gca_fs_buffer_length;
    i4 gca_fs_message_type;
    i4 gca_fs_data_length;
};
// REQUEST gca_flags.
inline constexpr i4 GCA_RQ_NO_XLATE = 0x1;
inline constexpr i4 GCA_RQ_HET = 0x2;
inline constexpr i4 GCA_RQ_RSLVD = 0x4;
inline constexpr i4 GCA_RQ_GCM = 0x8;
inline constexpr i4 GCA_RQ_REMPW = 0x10;
inline constexpr i4 GCA_RQ_SECLAB = 0x20;
inline constexpr i4 GCA_RQ_DESCR = 0x40;
inline constexpr i4 GCA_RQ_AUTH = 0x80;
inline constexpr i4 GCA_RQ_STATUS = 0x1000;
inline constexpr i4 GCA_RQ_SHUTDOWN = 0x2000;
inline constexpr i4 GCA_RQ_QUIESCE = 0x4000;
inline constexpr i4 GCA_RQ_SERVER = 0x8000;

struct GCA_SV_PARMS {   // SAVE
    GCA_PARMS_DONE;
    i4 gca_association_id;
    char* gca_save_file;
    i4 gca_user_length;
    void* gca_user_data;
};

struct GCA_RS_PARMS {   // RESTORE
    GCA_PARMS_DONE;
    char* gca_save_file;
    i4 gca_user_length;
    void* gca_user_data;
};

struct GCA_FO_PARMS {   // FORMAT
    GCA_PARMS_HEAD;
    char* gca_buffer;
    i4 gca_buffer_length;
    char* gca_data_area;
    i4 gca_data_length;
};

struct GCA_SD_PARMS {   // SEND
    GCA_PARMS_DONE;
    i4 gca_association_id;
    i4 gca_flags;             // 0x1 encode, 0x2 end of group, 0x4 not end of group
    char* gca_buffer;
    i4 gca_message_type;
    i4 gca_data_length;
    u_i1 gca_end_of_data;
    void* gca_descriptor;
};
inline constexpr i4 GCA_SD_FORMATTED = 0x1;
inline constexpr i4 GCA_SD_EOG = 0x2;
inline constexpr i4 GCA_SD_NOT_EOG = 0x4;

struct GCA_RV_PARMS {   // RECEIVE
    GCA_PARMS_DONE;
    i4 gca_association_id;
    i4 gca_flags;             // 0x1 decode
    i4 gca_channel;
    i4 gca_buffer_length;
    char* gca_buffer;
    i4 gca_message_type;
    i4 gca_data_length;
    char* gca_data_area;
    u_i1 gca_end_of_data;
    u_i1 gca_end_of_group;
};
inline constexpr i4 GCA_RV_FORMATTED = 0x1;

struct GCA_IT_PARMS {   // INTERPRET
    GCA_PARMS_HEAD;
    char* gca_buffer;
    i4 gca_message_type;
    i4 gca_data_length;
    char* gca_data_area;
    u_i1 gca_end_of_data;
    u_i1 gca_end_of_group;
};

struct GCA_DA_PARMS {   // DISASSOC
    GCA_PARMS_DONE;
    i4 gca_association_id;
};

struct GCA_AT_PARMS {   // ATTRIBS
    GCA_PARMS_DONE;
    i4 gca_association_id;
    i4 gca_flags;             // out: 0x1 heterogeneous
};
inline constexpr i4 GCA_HET = 0x1;
// The normal channel is not at rest: bytes received are not yet delivered
// (a further message, or part of one), or a message begun is still to be
// completed.
inline constexpr i4 GCA_AT_PENDING = 0x2;
// The expedited channel holds bytes received and not yet delivered (a
// further message of a frame, or part of one); a RECEIVE there takes them.
inline constexpr i4 GCA_AT_EXPEDITED = 0x4;

struct GCA_RR_PARMS {   // RQRESP
    GCA_PARMS_DONE;
    i4 gca_association_id;
    u_i1 gca_flags;
    i4 gca_protocol_level;
    i4 gca_peer_status;
};

struct GCA_LS_PARMS {   // LISTEN
    GCA_PARMS_DONE;
    i4 gca_association_id;
    i4 gca_advised_size;
    i4 gca_protocol_level;
    i4 gca_peer_flags;
    i4 gca_aux_length;        // the requester's remaining items
    void* gca_aux_data;
    i4 gca_fs_data_length;
    char* gca_fs_data;
    i4 gca_fs_message_type;
    char* gca_user_id;
    char* gca_client_id;
    char* gca_partner_id;
    void* gca_listen_area;
    void* gca_reserved;       // LISTEN sets it to null
};

struct GCA_RG_PARMS {   // REGISTER
    GCA_PARMS_DONE;
    i4 gca_association_id;    // out: -1
    i4 gca_flags;
    i4 gca_class_count;
    char** gca_class_names;
    char* gca_server_class;
    char* gca_listen_address; // out
    i4 gca_cl_values[2];      // handed to the connection layer, which ignores them
};
// REGISTER gca_flags.
inline constexpr i4 GCA_RG_NO_NS = 0x1;
inline constexpr i4 GCA_RG_OPER5 = 0x2;
inline constexpr i4 GCA_RG_NS_ONLY = 0x4;
inline constexpr i4 GCA_RG_CLIENT_BITS = 0x7FFF0000;   // or-ed into the client's flags

// REG_TRAP, UNREG_TRAP: a trap routine of this process that a received
// GCM_TRAP_IND calls (with -1).
using GCA_TRAP_FUNC = void (*)(i4 argument);
struct GCA_TRAP_PARMS {
    GCA_PARMS_HEAD;
    GCA_TRAP_FUNC gca_trap_routine;
    i4 gca_trap_handle;       // out of REG_TRAP, in to UNREG_TRAP
};

#undef GCA_PARMS_DONE
#undef GCA_PARMS_HEAD

// One record of any service.
union GCA_SERVICE_PARMS {
    GCA_COMMON_PARMS gca_com;
    GCA_IN_PARMS gca_in;
    GCA_TE_PARMS gca_te;
    GCA_RQ_PARMS gca_rq;
    GCA_SV_PARMS gca_sv;
    GCA_RS_PARMS gca_rs;
    GCA_FO_PARMS gca_fo;
    GCA_SD_PARMS gca_sd;
    GCA_RV_PARMS gca_rv;
    GCA_IT_PARMS gca_it;
    GCA_DA_PARMS gca_da;
    GCA_AT_PARMS gca_at;
    GCA_RR_PARMS gca_rr;
    GCA_LS_PARMS gca_ls;
    GCA_RG_PARMS gca_rg;
    GCA_TRAP_PARMS gca_trap;
};
static_assert(offsetof(GCA_COMMON_PARMS, gca_sys_error) == 8);
static_assert(offsetof(GCA_COMMON_PARMS, gca_done_routine) == 256);
static_assert(offsetof(GCA_COMMON_PARMS, gca_association_id) == 272);
static_assert(offsetof(GCA_RQ_PARMS, gca_association_id) == 272);
static_assert(offsetof(GCA_SD_PARMS, gca_association_id) == 272);
static_assert(offsetof(GCA_RV_PARMS, gca_association_id) == 272);
static_assert(offsetof(GCA_DA_PARMS, gca_association_id) == 272);
static_assert(offsetof(GCA_AT_PARMS, gca_association_id) == 272);
static_assert(offsetof(GCA_LS_PARMS, gca_association_id) == 272);
static_assert(offsetof(GCA_RG_PARMS, gca_association_id) == 272);
static_assert(offsetof(GCA_RR_PARMS, gca_association_id) == 272);
static_assert(offsetof(GCA_FO_PARMS, gca_buffer) == 256);
static_assert(offsetof(GCA_IT_PARMS, gca_buffer) == 256);

struct GCA_CLIENT_BLOCK;

// The one entry. `client` is the address of the caller's client handle
// (null before INITIATE is not allowed: the handle itself may be null).
// Returns 0 when the service was started (its result is in
// gca_call_status) and GCA_REFUSED when the call was refused (the reason
// in *status, the record untouched). A synchronous call (flags 0x1) returns
// after the service completed.
STATUS QZGCa_cb_call(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* parms, i4 flags,
                     void* closure, i4 timeout_ms, STATUS* status);
// The same on the facility's default client; the time-out in seconds.
STATUS QZGCa_call(i4 service, GCA_SERVICE_PARMS* parms, i4 flags, void* closure, i4 timeout_s,
                  STATUS* status);

// End-of-group rule of a message type at a protocol level.
bool gca_is_eog(i4 message_type, i4 protocol);
