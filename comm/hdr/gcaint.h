// Control blocks of the GCA service engine, shared by the service actions
// (request, buffering, listen, save, monitor) of the communication facility.
//
// Peer record (version 7), first thing the engine sends on a new
// connection, raw on the normal channel, sender's native byte order:
//
//   0 i32 total length (32 + user length + item bytes)
//   4 i32 version 7          8 i32 identifier 0x47434150 ("GCAP" as i32)
//  12 i32 flags             16 i32 protocol       20 i32 status
//  24 i32 user length (with NUL, 0 none)          28 i32 item count
//  32 user text and NUL, then the items: {i32 length incl. 8, i32 id, data}
//
// Version 6 is a 60-byte head (user as char[32] at 24, item count at 56)
// followed by uncounted items; versions 5 and below are the old 432-byte
// form (protocol 0, version 4, status 8, user 24, password 56, flags 120,
// extra kind 124, 304-byte label 128).
#pragma once

#include <cstddef>

#include "cl/hdr/compat.h"
#include "cl/hdr/mu.h"
#include "comm/hdr/gca.h"
#include "comm/hdr/gcconn.h"
#include "comm/hdr/gcu.h"

struct GCO_DOC;   // encoder state of one message stream
struct GCA_ASSOC_BLOCK;
struct GCA_NS_WORK;

// ---- peer information ----
inline constexpr i4 GCA_PEER_ID = 0x47434150;
inline constexpr i4 GCA_IPC_PROTOCOL = 7;
inline constexpr i4 GCA_PEER_V6 = 6;
inline constexpr i4 GCA_PEER_V5 = 5;
inline constexpr i4 GCA_OLD_PEER_SIZE = 432;
inline constexpr i4 GCA_PEER_V6_SIZE = 60;

struct GCA_PEER_RECORD {   // version 7 head
    i4 length;
    i4 version;
    i4 id;
    i4 flags;
    i4 protocol;
    i4 status;
    i4 user_length;
    i4 aux_count;
};
static_assert(sizeof(GCA_PEER_RECORD) == 32);
static_assert(offsetof(GCA_PEER_RECORD, id) == 8);
static_assert(offsetof(GCA_PEER_RECORD, status) == 20);
static_assert(offsetof(GCA_PEER_RECORD, aux_count) == 28);

// Peer flags.
inline constexpr i4 GCA_PF_HET = 0x01;
inline constexpr i4 GCA_PF_TRUSTED = 0x02;
inline constexpr i4 GCA_PF_GCM = 0x04;
inline constexpr i4 GCA_PF_FASTSELECT = 0x08;
inline constexpr i4 GCA_PF_REMOTE = 0x10;
inline constexpr i4 GCA_PF_SECLAB = 0x20;
// Set by a listener in its partner's record, never taken from the wire:
// a requester cannot vouch for itself.
inline constexpr i4 GCA_PF_LISTENER_ONLY = GCA_PF_TRUSTED;

// Auxiliary item ids.
inline constexpr i4 GCA_ID_SECLAB_OLD = 1;
inline constexpr i4 GCA_ID_SHUTDOWN = 2;
inline constexpr i4 GCA_ID_SERVER = 3;
inline constexpr i4 GCA_ID_QUIESCE = 4;
inline constexpr i4 GCA_ID_STATUS = 5;
inline constexpr i4 GCA_ID_AUTH = 6;
inline constexpr i4 GCA_ID_SRV_KEY = 7;
inline constexpr i4 GCA_ID_RMT_INFO = 8;
inline constexpr i4 GCA_ID_SECLAB = 9;
inline constexpr i4 GCA_ID_DELEGATED = 10;

struct GCA_AUX_HEAD {
    i4 len_aux_data;   // including this head
    i4 type_aux_data;
};
static_assert(sizeof(GCA_AUX_HEAD) == 8);

struct GCA_PEER_INFO {
    i4 version;
    i4 flags;
    i4 protocol;
    i4 status;
    i4 aux_count;
    char* user;
};

// ---- service block and channels ----
// The level-5 trace's view of a receive channel's byte stream: where its
// frames begin, so that the data of a message holding a secret (see
// gcx_secret_message) is never dumped. Out of step (`synced` 0) nothing is
// dumped; it is put in step where the reader takes a header.
struct GCA_TRACE_WALK {
    u_i1 synced;
    u_i1 hidden;             // the data of the frame in progress is a secret's
    i4 have;                 // header bytes gathered
    i4 left;                 // data bytes of the frame in progress still to come
    char hdr[GCA_HDR_SIZE];
};

struct GCA_CHANNEL {
    char* usr_start;
    char* usr_pos;
    i8 usr_left;
    char* piece;
    i4 piece_len;
    char* base;
    char* read;
    char* end;
    i4 size;
    GCA_BUFFER_HEADER hdr;   // message in progress (receive: data still to deliver)
    // The channel's conversion record (API level above 4), made on first
    // use. A conversion goes on only inside the service call that began it
    // or in the next SEND or RECEIVE of the same message after one that
    // returned OK; what it remembers of a caller's buffer is never used
    // after the call that gave it. A SEND or RECEIVE that ends with an
    // error (an expedited interruption, a purge, a lost association, a
    // refused call, a body that breaks its descriptor) while converting
    // sets the record back to its begin state and drops the partial
    // message: the receive side skips the rest of it (`drop`), the send
    // side takes back what of it is still in the buffer (`msg_begin`).
    // A purge and a new connection reset the record as well.
    GCO_DOC* doc;
    u_i1 drop;               // receive: skip the rest of the message in progress
    char* msg_begin;         // send: first unsent byte of the message in progress
    // Receive: the header of the piece whose data a RECEIVE took last
    // before it went on to the next piece of the message (concatenation).
    GCA_BUFFER_HEADER joined;
    GCA_TRACE_WALK walk;     // receive: the trace's place in the stream
    u_i1 secret;             // send: bytes of a secret's message wait in the buffer
};

struct GCA_CLIENT_BLOCK;

struct GCA_SERVICE_STATE {
    u_i1 active;
    GCA_CLIENT_BLOCK* client;
    GCA_ASSOC_BLOCK* acb;
    i4 pc;                      // next row; advanced atomically
    i4 service;
    GCA_SERVICE_PARMS* parms;
    i4 timeout;
    i8 deadline;                // a timed service ends by then (steady clock, ms)
    GC_SVC_PARMS gc;            // gc.status is the running status
    u_i1 sync;
    u_i1 remote;
    u_i1 set_send_active;       // SD_INIT of this SEND set the send-active flag
    i4 ss[5];
    i4 depth;
    GCA_SERVICE_STATE* nested;
    i4 saved_size;              // RESTORE: the saved negotiated size
};

// Association flags (first byte).
inline constexpr u_i1 GCA_DELETE = 0x01;
inline constexpr u_i1 GCA_SEND_ACTIVE = 0x02;
inline constexpr u_i1 GCA_RCV_PURGING = 0x04;
inline constexpr u_i1 GCA_SND_PURGING = 0x08;
inline constexpr u_i1 GCA_IACK_EXPECTED = 0x10;
inline constexpr u_i1 GCA_PURGE_PENDING = 0x20;
inline constexpr u_i1 GCA_LAST_EOD = 0x40;
inline constexpr u_i1 GCA_CONCATENATE = 0x80;
// Second byte.
inline constexpr u_i1 GCA_HETERO = 0x01;
inline constexpr u_i1 GCA_COMSVR = 0x02;
inline constexpr u_i1 GCA_MO_ATTACHED = 0x04;
// Made by this side's REQUEST: the partner is a server, which never
// interrupts, so a GCA_ATTENTION from it starts no purge.
inline constexpr u_i1 GCA_REQUESTED = 0x08;

inline constexpr i4 GCA_NORMAL_SIZE = 4120;   // header + 4096
inline constexpr i4 GCA_EXP_SIZE = 64;
inline constexpr i4 GCA_CL_HDR_ROOM = 16;

struct GCA_ASSOC_BLOCK {
    i4 assoc_id;                // -1 while free
    GC_LINE_BLOCK* line;
    i4 size_advise;             // negotiated buffer size
    i4 chunk_size;
    GCA_NS_WORK* ns_work;
    i4* syncing;                // pending counter of synchronous calls
    u_i1 flags;
    u_i1 flags2;
    // Listen: the requester's user was proved (the kernel on a local line,
    // or an object that authenticates it); an unproved name earns no
    // privilege.
    u_i1 user_proved;
    char* to_descr;
    i4 to_descr_size;
    i4 last_descr_id;
    GCA_SERVICE_STATE send[2];
    GCA_SERVICE_STATE recv[2];
    GCA_SERVICE_STATE con;
    char* buffers;
    GCA_CHANNEL rcv_chan[2];
    GCA_CHANNEL snd_chan[2];
    char* user_id;
    char* client_id;
    char* partner_id;
    const char* inbound;
    i4 session_protocol;
    i4 partner_protocol;
    i4 peer_flags;
    GCA_PEER_INFO from_peer;
    GCA_PEER_INFO to_peer;
    i4 aux_len;                 // capacity
    i4 aux_used;
    char* aux_data;
    char* lsn_items;            // listen: the requester's remaining items
    i4 lsn_items_len;
    // Monitor connections: answers are built here, never in the receive
    // buffer, where a request the monitor sent ahead may wait unread.
    char* gcm_reply;            // GCM_RESPONSE_MAX bytes, made on first use
};

struct GCA_WATCH {   // common part of a record: the name-server watch
    u_i4 gca_call_status;
    CL_SYSCALL_ERROR gca_sys_error;
};

struct GCA_CLIENT_BLOCK {
    u_i1 initialised;
    i4 client_id;
    i4 flags;
    i4 local_protocol;
    i4 api_level;
    char listen_address[64];
    char server_class[64];
    GCA_WATCH ns_watch;
    i4 reg_flags;
    i4 srv_class_count;
    char** srv_class_names;
    char* srv_class;
    char* lsn_addr;
    MU_LOCK reg_sem;
    GCA_ASSOC_BLOCK* reg_acb;
    i4 header_room;
    GCA_DONE_FUNC normal_completion;
    GCA_DONE_FUNC expedited_completion;
    GCA_CONFIRM_FUNC listen_confirm;
};

struct GCA_GLOBAL {
    u_i1 initialised;
    u_i1 local_ns;
    u_i1 rem_auth_fail;
    i4 trace_level;
    u_i1 trace_time;
    char trace_log[256];
    GCA_ALLOC_FUNC alloc;
    GCA_FREE_FUNC free;
    i4 client_counter;
    i4 terminate_counter;
    MU_LOCK acb_sem;
    i4 acb_max;
    i4 acb_active;
    GCA_ASSOC_BLOCK** acb_array;
    char install_id[4];
    char srv_name[64];
    char srv_key[64];
    char user_name[258];
    i4 msgs_in;
    i4 msgs_out;
    i4 data_in;
    i4 data_out;
    i4 data_out_mod;
    i4 data_in_mod;
};
extern GCA_GLOBAL QZGCa_global;
extern GCA_CLIENT_BLOCK* gca_default_cb;

// ---- name-server work block of a REQUEST ----
inline constexpr i4 GCA_MAX_ADDR = 32;
struct GCA_NS_WORK {
    STATUS saved_status;
    CL_SYSCALL_ERROR saved_error;
    i4 addr_ix;
    i4 rmt_ix;
    char* answer;              // copy of the answer; texts point into it
    char* user;
    i4 addr_count;
    char* host[GCA_MAX_ADDR];
    char* target[GCA_MAX_ADDR];
    i4 auth_len[GCA_MAX_ADDR];
    char* auth[GCA_MAX_ADDR];
    char* rmt_target;
    char* rmt_user;
    char* rmt_pwd;
    i4 rmt_auth_len;
    char* rmt_auth;
    char* rmt_mech;
    char* rmt_val8;
    char* rmt_val9;
    i4 rmt_count;
    char* rmt_host[GCA_MAX_ADDR];
    char* rmt_prot[GCA_MAX_ADDR];
    char* rmt_port[GCA_MAX_ADDR];
};

// ---- the state program ----
struct GCA_STATE_ROW {
    u_i1 action;
    u_i1 label;
};
inline constexpr i4 GCA_STATE_ROWS = 532;
inline constexpr i4 GCA_LABELS = 90;
inline constexpr i4 GCA_ACTIONS = 145;
extern const GCA_STATE_ROW gca_states[GCA_STATE_ROWS];
extern const char* const gca_names[GCA_ACTIONS];
extern i2 gca_labels[GCA_LABELS];

// Dispatch table row.
struct GCA_DISPATCH {
    u_i1 head;     // record has the completion part
    u_i1 wait;     // 0 flags decide, 1 never, 2 with a control block
    u_i1 block;    // 0 none, 1 new, 2 new + delete, 3 registration, 4 by id
    u_i1 home;     // 1 receive, 2 send, 3 control, 4 local
    const char* name;
};
extern const GCA_DISPATCH gca_dispatch[GCA_SERVICE_COUNT];

// ---- engine and table routines ----
// Runs the state program on a service block (a GCA_SERVICE_STATE*) from its
// program counter until an action waits for the connection layer or ends
// the service; also the connection layer's completion routine.
void gca_service(void* block);
// Completion routine of resumable asynchronous services: call status
// 0xCFFFE, then the caller's done routine; the caller resumes the service.
void gca_resume(void* block);
// Ends a service: final status (0x127nn becomes 0xC00nn), pending count,
// deletion of a marked association, the caller's done routine.
void gca_complete(GCA_SERVICE_STATE* svc);
// The INITIATE action; returns the status the service ends with.
STATUS gca_initiate(GCA_SERVICE_STATE* svc);
// The TERMINATE action; completes the service itself.
void gca_terminate(GCA_SERVICE_STATE* svc);
// Association table, under "GCA ACB". gca_add_acb: a zeroed block in the
// first free slot (the table grows by 10, then 100), or null without
// memory. gca_find_acb: the block in use with that id, or null.
// gca_del_acb: frees what the block owns and frees its slot for reuse
// (0xC0005 for an id not in use). gca_next_acb: the next id in use after
// id, or -1. gca_free_acbs: every block and the table. gca_rs_acb: a new
// table holding only the block `id` (restoring a saved association).
GCA_ASSOC_BLOCK* gca_add_acb();
GCA_ASSOC_BLOCK* gca_find_acb(i4 id);
STATUS gca_del_acb(i4 id);
i4 gca_next_acb(i4 id);
void gca_free_acbs();
GCA_ASSOC_BLOCK* gca_rs_acb(i4 id);
// (Re)allocates the message buffers for the channels' sizes; on failure
// acb->buffers stays null and every channel pointer is cleared.
void gca_acb_buffers(GCA_ASSOC_BLOCK* acb);
// Drops unsent normal data and sends chop marks, unless a normal send is
// under way (the purge then stays pending).
void gca_purge(GCA_SERVICE_STATE* svc);
// GCA_AT_PENDING (the ATTRIBS output) when the normal channel holds bytes
// not yet delivered (in its buffer, or read by the line and kept there, a
// frame of either channel) or stands inside a message whose rest is to
// come; GCA_AT_EXPEDITED when the expedited channel's buffer does; else 0.
i4 gca_pending(const GCA_ASSOC_BLOCK* acb);
// Called as a SEND or RECEIVE completes with `status`: a failed one leaves
// no conversion under way on its channel (see GCA_CHANNEL::doc).
void gca_end_transfer(GCA_SERVICE_STATE* svc, STATUS status);
// The time-out of a timed RECEIVE's next wait for the line: what is left
// of its time, in every state of the channel (-1: untimed).
i4 gca_rv_wait(const GCA_SERVICE_STATE* svc);
// A channel's conversion record back to its begin state, no message
// in progress on it.
void gca_reset_conversion(GCA_CHANNEL* c);
// Fills gca_labels from the program; returns the number of labels.
i4 gca_build_labels();
// SA_SAVE and SA_RESTORE (the save file's layout is in gcasave.cpp). Both
// leave their status in svc->gc.status; RESTORE sets svc->acb when it
// created the association.
inline constexpr i4 GCA_SAVE_HEADER_SIZE = 128;
void gca_save(GCA_SERVICE_STATE* svc);
void gca_restore(GCA_SERVICE_STATE* svc);
// SA_SAV_PARMS: the connection's chunk size decides the buffer size.
void gca_sav_parms(GCA_SERVICE_STATE* svc);
STATUS gca_trace_log(i4 offset, i4 length, const char* name, i4 size, void* object);
// Managed objects: the classes (once), a client's and an association's instance.
STATUS gca_mo_classes();
void gca_mo_client(GCA_CLIENT_BLOCK* cb, bool attach);
void gca_mo_assoc(GCA_ASSOC_BLOCK* acb, bool attach);

// Memory of the facility (the INITIATE caller's routines, else ME).
inline void* gca_mem_alloc(i4 size) { return size > 0 ? gca_alloc(static_cast<u_i4>(size)) : nullptr; }
inline void gca_mem_free(void* block) {
    if (block) gca_free(block);
}

// Actions of the families, called only by gca_service. Each returns
// GCA_ACT_NEXT, GCA_ACT_BRANCH or GCA_ACT_END.
inline constexpr i4 GCA_ACT_NEXT = 0;
inline constexpr i4 GCA_ACT_BRANCH = 1;
inline constexpr i4 GCA_ACT_END = 2;
i4 gca_sd_action(GCA_SERVICE_STATE* svc, i4 action);
i4 gca_rv_action(GCA_SERVICE_STATE* svc, i4 action);
i4 gca_rq_action(GCA_SERVICE_STATE* svc, i4 action);
i4 gca_rg_action(GCA_SERVICE_STATE* svc, i4 action);
i4 gca_send_peer(GCA_SERVICE_STATE* svc);
i4 gca_recv_peer(GCA_SERVICE_STATE* svc);
// A new connection of the association: empty channels, no partner yet.
void gca_fresh_line(GCA_ASSOC_BLOCK* acb);
void gca_format(GCA_SERVICE_STATE* svc);
void gca_interpret(GCA_SERVICE_STATE* svc);
void gca_free_peer_user(GCA_PEER_INFO* peer);
void gca_free_ns_work(GCA_ASSOC_BLOCK* acb);
// A name-server answer into the work block, read by the name server's
// protocol level. length > 0: the bytes are copied first and every value is
// checked against the length; 0: data (a caller's ready answer) is parsed
// in place. 0, E_GC0021_NO_PARTNER (no address, or malformed),
// E_GC0013_ASSFL_MEM.
STATUS gca_resolved(i4 length, char* data, GCA_NS_WORK* work, i4 protocol);

// Peer-record helpers shared by the request and the listen side.
// gca_append_aux: one item {length, id, data} at the end of the list.
// gca_clear_this_side: no user, status 0, no items of this side.
// gca_scratch_message: `len` bytes at the receive buffer's base (scratch)
// become a whole message of `type` on the normal send channel.
STATUS gca_append_aux(GCA_ASSOC_BLOCK* acb, i4 id, const void* data, i4 len);
void gca_clear_this_side(GCA_ASSOC_BLOCK* acb);
void gca_scratch_message(GCA_SERVICE_STATE* svc, i4 type, i4 len);

// Security glue (the dispatcher of the security facility).
STATUS gca_sec_init();
void gca_sec_term();
STATUS gca_sec_usr_auth(i4 room, char* buffer, i4* length);
// The process's server key text (made once; `server` names this process to
// the security facility's key look-ups), or null when none can be made.
const char* gca_srv_key(const char* server);
STATUS gca_sec_pwd_auth(const char* user, const char* password, i4 room, char* buffer,
                        i4* length);

// Trace level of the facility.
inline i4 gca_trace_level() { return QZGCa_global.trace_level; }
