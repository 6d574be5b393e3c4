// Internals shared by the connection layer's files.
#pragma once

#include "comm/hdr/gcconn.h"

extern i4 gc_trace;
extern u_i1 qzsynclisten;
extern u_i1 qzunixlisten;
extern GC_ALLOC_FUNC GCalloc;
extern GC_FREE_FUNC GCfree;

// Report finished requests of the line (nesting-safe). The line may be
// freed by the last completion it calls: touch nothing after it.
void GC_drive_complete(GC_LINE_BLOCK* line);
void GC_abort_sends(GC_LINE_BLOCK* line, STATUS status);
void GC_abort_recvs(GC_LINE_BLOCK* line, STATUS status);
void GC_recv_sm(void* line, STATUS timed_out);
void GC_send_sm(void* line, STATUS status);

inline BS_CONN_BLOCK* GC_bcb(GC_LINE_BLOCK* line) {
    return reinterpret_cast<BS_CONN_BLOCK*>(line->bcb);
}
inline u_i1 GC_regop(u_i1 op) { return qzsynclisten ? BS_REGOP_SYNC : op; }
