// Shared inside the client message layer.
#pragma once

#include "embed/hdr/cgc.h"

// The service entry the layer calls; QZGCa_cb_call unless a test stands
// in for the communication facility.
using CGC_GCA_CALL = STATUS (*)(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* parms,
                                i4 flags, void* closure, i4 timeout_ms, STATUS* status);
extern CGC_GCA_CALL cgc_gca_call;

// One synchronous service call; returns 0 or the failing status (the out
// status first, then the record's call status).
STATUS cgc_call(i4 service, GCA_SERVICE_PARMS* parms, i4 timeout_ms);

// Raise a handler event on the block's handler (nothing without one).
void cgc_raise(CGC_ASSOC_BLOCK* cgc, i4 event, CGC_EVENT_INFO* info);

// Mark the association failed after a failed send or receive; event 7
// unless connecting; the reply is complete.
void cgc_assoc_failed(CGC_ASSOC_BLOCK* cgc);
