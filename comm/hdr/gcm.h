// GCM: the monitor of the communication facility. A monitor connection to
// a listening process reads, walks and sets its managed objects; a monitor
// that set a trap is told of changes by fast-select messages. The order
// check never listens, so none of this runs in it.
//
// Message bodies (i32 native order; a text is an i32 length and that many
// characters, no NUL):
//   header   : i32 error status | i32 error index | i32 0 | i32 0 |
//              i32 client perms | i32 row count
//   binding  : text class id | text instance id | text value | i32 perms
//   query    : header | i32 n | n x binding                  (types 96-99)
//   trap     : header | i32 reason | i32 trap handle | i32 monitor handle |
//              text trap address | i32 n | n x binding       (types 100-102)
//
// Locks: "GCM" guards the monitor and trap tables, the delivery driver and
// the work queue; it is never held across a managed-object or service call.
#pragma once

#include "comm/hdr/gca.h"

struct GCA_CLIENT_BLOCK;
struct GCA_ASSOC_BLOCK;
struct GCA_SERVICE_STATE;

inline constexpr i4 GCM_RESPONSE_MAX = 4096;
inline constexpr i4 GCM_CLASS_MAX = 256;     // round buffers: longer ids are refused
inline constexpr i4 GCM_INSTANCE_MAX = 256;
inline constexpr i4 GCM_VALUE_MAX = 1024;

// Client flags that govern monitor requests.
inline constexpr i4 GCM_NO_GET = 0x10;
inline constexpr i4 GCM_GET_ANYONE = 0x20;
inline constexpr i4 GCM_NO_SET = 0x40;
inline constexpr i4 GCM_SET_ANYONE = 0x80;
inline constexpr i4 GCM_TRAPS = 0x1000000;

// Answers one monitor message into `area` (at most `room` bytes, at most
// 4096) and fills `reply` (type 99, end of data and group). Always 0: a
// refused request is answered with its status.
STATUS gcm_response(GCA_CLIENT_BLOCK* client, GCA_ASSOC_BLOCK* acb, bool trusted, const char* user,
                    const GCA_BUFFER_HEADER* request, const char* data, i4 length,
                    GCA_BUFFER_HEADER* reply, char* area, i4 room);
// 0 when this listen block became the trap-delivery driver, 1 when one was set.
i4 gcm_set_delivery(GCA_SERVICE_STATE* block);
// Sends or completes queued trap indications.
STATUS gcm_deliver();
// Services 17 and 18.
void gcm_reg_trap(GCA_TRAP_PARMS* parms);
void gcm_unreg_trap(GCA_TRAP_PARMS* parms);
// Drops every monitor, trap and queued indication (the last TERMINATE).
void gcm_shutdown();
