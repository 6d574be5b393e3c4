// The runtime's three traces: the query trace (printqry; also errorqry and
// savequery), the GCA trace (printgca, the message tracer's output) and
// the server trace (printtrace, the text of GCA_TRACE messages).
//
// Each trace has its own LQ_TRACE_SWITCH in the global block; its lock
// serialises output and state changes. Files: "qzprtqry.log",
// "qzprtgca.log", "qzprttrc.log" unless qryfile, gcafile or tracefile name
// another. The first opening in a process rewrites the file; a file closed
// once (its session ended) is reopened for appending. A trace file holds
// query text: it is created 0600, and a name that is a symbolic link or
// anything but the user's own regular file is refused (0x970007).
#pragma once

#include "common/hdr/adf.h"
#include "embed/hdr/lq.h"
#include "cl/hdr/tm.h"

inline constexpr STATUS E_LQ0007_TRACE_FILE = 0x970007;
inline constexpr STATUS E_LQ0200_QUERY_STMT_LINE = 0x970200;
inline constexpr STATUS E_LQ0201_QUERY_STMT = 0x970201;
inline constexpr STATUS E_LQ0202_QUERY = 0x970202;

// One per session, made on first need (ses_qrytrace).
struct LQ_QUERY_TRACE_BUFFER {
    char* pos;            // write position in text
    i4 line;              // statement line (errorqry)
    char name[32];        // statement name, may be empty
    char* text;
    i4 text_size;
    char* outbuf;
    i4 out_size;
    TM_INSTANT send_time;
    TM_INSTANT resp_time;
    u_i1 resp_printed;
    u_i1 end_printed;
};

// Codes of the state changes.
inline constexpr i4 LQ_TRC_OFF = 0;
inline constexpr i4 LQ_TRC_ON = 1;
inline constexpr i4 LQ_TRC_CURRENT = 2;   // the session became current
inline constexpr i4 LQ_TRC_END = 3;       // the session ends
inline constexpr i4 LQ_TRC_HDL_ADD = 4;
inline constexpr i4 LQ_TRC_HDL_DEL = 5;

// Query trace.
i4 QZdbg_gca(i4 code, DB_VALUE_DESC* value);
void QZdbg_toggle(LQ_SESSION_BLOCK* ses, i4 code);
void QZdbg_save(LQ_SESSION_BLOCK* ses, bool on);
void QZdbg_info(LQ_SESSION_BLOCK* ses, const char* name, i4 line);
void QZdbg_response(LQ_SESSION_BLOCK* ses, bool end);
void QZdbg_dump(LQ_SESSION_BLOCK* ses);
i4 QZdbg_getquery(LQ_SESSION_BLOCK* ses, DB_VALUE_DESC* out);
// Frees the buffers a session's query-trace buffer points at.
void QZdbg_free(LQ_SESSION_BLOCK* ses);

// GCA trace.
void QZLQgstGcaSetTrace(LQ_SESSION_BLOCK* ses, i4 code);
void QZLQgwtGcaWriteTrace(i4 flush, i4 length, const char* text);
void QZLQgtfGcaTraceFile(LQ_SESSION_BLOCK* ses, i4 mode);

// Server trace.
void QZLQsstSvrSetTrace(LQ_SESSION_BLOCK* ses, i4 code);
void QZLQstpSvrTracePrint(bool end, DB_VALUE_DESC* text);
void QZLQstfSvrTraceFile(LQ_SESSION_BLOCK* ses, i4 mode);

// Trace handlers: 0 done, 1 refused (lock, no routine, all slots taken).
i4 QZLQqthQryTraceHdlr(LQ_TRACE_ROUTINE routine, void* closure, bool reg);
i4 QZLQgthGcaTraceHdlr(LQ_TRACE_ROUTINE routine, void* closure, bool reg);
i4 QZLQsthSvrTraceHdlr(LQ_TRACE_ROUTINE routine, void* closure, bool reg, bool no_stdout);
i4 QZLQathAdminTraceHdlr(LQ_TRACE_SWITCH* control, LQ_TRACE_ROUTINE routine, void* closure,
                         bool reg);
// Calls the trace routines of `t` with a text; the caller holds t's lock
// when `held`, which is given up around each call (QZLQroutine).
void QZLQcthCallTraceHdlrs(LQ_TRACE_SWITCH* t, bool held, char* text, i4 length);
// false inside a trace routine of the calling thread.
bool QZLQtrCallable();

// All three traces of a session at once (codes 2 and 3).
void QZLQtrSessionTraces(LQ_SESSION_BLOCK* ses, i4 code);
