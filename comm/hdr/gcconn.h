// The connection layer (GC): one association of the service engine becomes
// one line over a transport driver. The layer chooses the driver, connects
// or accepts, exchanges the peer block that tells the listener who calls,
// carries the engine's data on two framed channels (normal and expedited),
// queues purge marks and closes lines. It also runs the external
// password-check program for the security mechanisms.
//
// Every operation takes a GC_SVC_PARMS record owned by the caller.
// GCrequest, GClisten, GCsend, GCreceive and GCdisconn are asynchronous:
// they return at once and later call the record's completion routine
// exactly once, with the status in the record. Progress happens only inside
// the poll loop, which the engine runs through GCsync.
//
// A line lives from GCrequest, GClisten or GCrestore until GCrelease. Call
// GCrelease after the disconnect has completed (its completion routine may
// do it), never from inside a send or receive completion: the layer still
// walks the line after those return.
//
// Threads: a line is driven by the thread that polls it. The process-wide
// settings are written once, before use; the process's peer block is built
// under a lock of its own by the first request or listen of any thread.
#pragma once

#include "cl/hdr/compat.h"
#include "comm/hdr/bs.h"

// Statuses of the layer. A status 0x127nn reaches callers of the facility
// as 0xC00nn (exclusive-or with GC_TO_GCA).
inline constexpr STATUS GC_ASSOC_FAIL = 0x12701;      // peer receive / duplicate / bad frame / broken pipe
inline constexpr STATUS GC_LOGIN_FAIL = 0x1270B;      // password rejected or too long
inline constexpr STATUS GC_PIPE_FAIL = 0x12712;       // password program's pipe
inline constexpr STATUS GC_SAVE_FAIL = 0x12714;
inline constexpr STATUS GC_RESTORE_BADMAGIC = 0x12715;
inline constexpr STATUS GC_RESTORE_FAIL = 0x12716;
inline constexpr STATUS GC_TIME_OUT = 0x12720;
inline constexpr STATUS GC_ASSOC_ABORTED = 0x12723;   // aborted by a disconnect
inline constexpr STATUS GC_LSN_NOMEM = 0x12728;
inline constexpr STATUS GC_RQ_NOMEM = 0x1272A;
inline constexpr STATUS GC_BAD_PEER = 0x12731;
inline constexpr STATUS GC_PEER_REFUSED = 0x12757;
inline constexpr STATUS GC_EXPEDITED = 0x12758;       // expedited data waits
inline constexpr STATUS GC_HOSTNAME_CUT = 0x12770;
inline constexpr STATUS GC_HOSTNAME_NONE = 0x12771;
inline constexpr STATUS GC_BAD_FRAME_LEN = 0x12772;   // also GCdns_hostname: bad buffer
inline constexpr STATUS GC_TO_GCA = 0xD2700;
// No driver is built for the chosen protocol (the batch driver).
inline constexpr STATUS GC_NO_DRIVER = 0x12780;

inline constexpr u_i1 GC_NORMAL = 0;
inline constexpr u_i1 GC_EXPEDITE = 1;

struct GC_LINE_BLOCK;

using GC_COMPLETE_FUNC = void (*)(void* closure);
using GC_ALLOC_FUNC = void* (*)(u_i4 size);   // zeroed block or null
using GC_FREE_FUNC = void (*)(void* block);

// One call of the layer; the caller owns it.
struct GC_SVC_PARMS {
    GC_LINE_BLOCK* line;
    STATUS status;
    CL_SYSCALL_ERROR* os_error;
    i4 timeout_ms;              // -1 waits for ever
    void* closure;
    GC_COMPLETE_FUNC completion;
    u_i1 chop_seen;             // receive delivered no bytes
    u_i1 channel;               // GC_NORMAL or GC_EXPEDITE
    u_i1 same_user;             // listen: the kernel says the peer runs as our user
    u_i1 user_verified;         // listen: peer_user comes from the kernel, not the peer
    char* listen_address;
    char* peer_user;
    char* peer_account;
    char* peer_terminal;
    i4 chunk_size;              // 12280 after request and listen
    void* listen_scratch;       // listen: 24 zeroed bytes in the line
    const char* target_host;
    const char* target_address;
    char* buffer;               // send/receive data; 8 writable bytes before it
    i4 send_bytes;
    i4 want_bytes;
    i4 got_bytes;
};

// ---- wire ----
//
// Frame header, in front of every frame, native byte order:
//   0 i32 channel (0 normal, 1 expedited)   4 i32 data length
struct GC_FRAME_HEADER {
    i4 channel;
    i4 length;
};
static_assert(sizeof(GC_FRAME_HEADER) == 8);

inline constexpr i4 GC_RCV_BUF_SIZE = 12288;
inline constexpr i4 GC_CHUNK_SIZE = GC_RCV_BUF_SIZE - 8;  // 12280
inline constexpr i4 GC_PEER_MAX = 1024;
inline constexpr i4 GC_PEER_ID = 0x47435251;
inline constexpr i4 GC_PEER_VERSION = 2;
inline constexpr i4 GC_OLD_PEER_SIZE = 528;       // old combined form
inline constexpr i4 GC_OLD_PEER_GCA_SIZE = 432;   // the engine's record in it

// Peer block, first frame of a requester (see docs/gc-wire.md).
struct GC_PEER_BLOCK {
    i4 length;
    i4 id;
    i4 version;
    i4 flags;      // bit 0: the requester named a partner host
    i4 host_len;   // with NUL
    i4 user_len;
    i4 term_len;
    char text[GC_PEER_MAX - 28];
};
static_assert(sizeof(GC_PEER_BLOCK) == GC_PEER_MAX);
static_assert(offsetof(GC_PEER_BLOCK, text) == 28);
inline constexpr i4 GC_PEER_REMOTE = 1;

inline constexpr u_i2 GC_SAVE_MAGIC = 0x0604;
inline constexpr u_i2 GC_SAVE_VERSION = 1;
// Written by GCsave, native byte order.
struct GC_SAVE_RECORD {
    u_i2 magic;
    u_i2 version;
    i4 id;
    char bcb[32];
};
static_assert(sizeof(GC_SAVE_RECORD) == 40);
static_assert(offsetof(GC_SAVE_RECORD, bcb) == 8);

// ---- line ----
struct GC_REQUEST_SLOT {
    GC_SVC_PARMS* svc;
    char* buf;       // current position
    u_i1 state;      // GC_SLOT_*
    i4 len;          // still wanted / still to send
};
inline constexpr u_i1 GC_SLOT_IDLE = 0;
inline constexpr u_i1 GC_SLOT_PEND = 1;
inline constexpr u_i1 GC_SLOT_DONE = 2;

// Line flags.
inline constexpr i4 GC_OLD_PEER_RECV = 1;   // return the old peer record next receive
inline constexpr i4 GC_OLD_PEER_SEND = 2;   // next send goes in the old combined form
inline constexpr i4 GC_REMOTE_LINE = 4;

struct GC_LINE_BLOCK {
    u_i1 id;
    u_i1 direction;     // 1 made by GClisten
    u_i1 nesting;       // completion nesting counter
    GC_REQUEST_SLOT recv[2];
    GC_REQUEST_SLOT send[3];  // normal, expedited, purge
    GC_REQUEST_SLOT close;
    GC_REQUEST_SLOT* sending;

    u_i1 rcv_state;
    u_i1 rcv_running;
    i4 rcv_timeout;
    // The current receive ends by then (steady clock, ms; -1 never),
    // whatever part of a frame it has read.
    i8 rcv_deadline;
    BS_CALL_ARGS rcv_args;
    CL_SYSCALL_ERROR rcv_error;

    u_i1 snd_state;
    u_i1 snd_running;
    BS_CALL_ARGS snd_args;
    CL_SYSCALL_ERROR snd_error;

    u_i1 dsc_state;
    BS_CALL_ARGS dsc_args;
    CL_SYSCALL_ERROR dsc_error;

    char* frame;        // header being examined in the receive area
    char* rcv_area;     // start of the current receive area
    char* rcv_end;      // end of data read into it
    char* rcv_limit;    // end of its room
    i4 flags;           // GC_OLD_PEER_*, GC_REMOTE_LINE
    const BS_TRANSPORT_OPS* driver;  // this line's driver
    GC_COMPLETE_FUNC lsn_completion;
    void* lsn_closure;
    alignas(8) char peer_room[8];
    char peer[GC_PEER_MAX];
    alignas(8) char bcb[32];
    alignas(8) char buffer[GC_RCV_BUF_SIZE];
    alignas(8) char listen_area[24];
    char os_user[256];          // listen: the peer's user as the kernel reports it
};

// ---- operations ----
STATUS GCinitiate(GC_ALLOC_FUNC alloc, GC_FREE_FUNC free);
void GCrequest(GC_SVC_PARMS* parms);
void GClisten(GC_SVC_PARMS* parms);
void GCregister(GC_SVC_PARMS* parms);
void GCterminate(GC_SVC_PARMS* parms);
void GCrelease(GC_SVC_PARMS* parms);
void GCsave(GC_SVC_PARMS* parms);
void GCrestore(GC_SVC_PARMS* parms);
void GCsend(GC_SVC_PARMS* parms);
void GCreceive(GC_SVC_PARMS* parms);
void GCpurge(GC_SVC_PARMS* parms);
// Whether the line holds bytes read from the transport and not yet
// delivered to a receive: a frame begun, or whole frames behind the last
// one delivered.
bool GCheld(const GC_LINE_BLOCK* line);
void GCdisconn(GC_SVC_PARMS* parms);
// One poll round, then EXinterrupt(3).
void GCsync(i4 timeout);
void GC_set_blocking(bool flag);
// Runs the password-check program; 0 when it accepts.
STATUS GCusrpwd(const char* user, const char* password, CL_SYSCALL_ERROR* error);

// The driver for a target (null: the start-up choice). Null only for a
// protocol whose driver is not in this build.
const BS_TRANSPORT_OPS* GC_get_driver(const char* target);

// Start-up choice; lines keep the driver of their own request.
extern const BS_TRANSPORT_OPS* GCdriver;

// The one listen block every call shares.
extern BS_LISTEN_BLOCK* GC_listenbcb();
