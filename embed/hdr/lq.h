// The statement runtime: thread block, global block and sessions; the
// error part of a session; the statement core; runtime switches.
//
// Every entry point starts from the calling thread's block (QZLQthThread)
// and works on its current session; outside any connection that is the
// thread block's built-in default session. A session is current in at most
// one thread at a time.
//
// Locks (MU_LOCK semaphores of the global block): the exit semaphore guards
// the exit-done switch; the session-list semaphore guards the session list,
// the session count, the "current in a thread" flag of a session and the
// first/last-session work of the client message layer (it is taken before
// any lock of the communication facility). Thread blocks, a session's
// statement state and a thread's SQLCA are used by their own thread only.
#pragma once

#include <atomic>
#include <cstdio>
#include <type_traits>

#include "cl/hdr/compat.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/pc.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/gcamsg.h"
#include "embed/hdr/sqlca.h"

struct ADF_SESSION_BLOCK;
struct CGC_ASSOC_BLOCK;
struct CGC_EVENT_INFO;
struct CGC_PREFETCH_STREAM;
struct LQ_CURSOR_STATE;

// --- statuses of the runtime (facility 0x97, texts in messages/lq.msg) ---
inline constexpr STATUS E_LQ0001_CONNECT_FAILED = 0x970001;
inline constexpr STATUS E_LQ0003_NO_FE_ADFCB = 0x970003;
inline constexpr STATUS E_LQ0005_BAD_CONNECT_FLAG = 0x970005;
inline constexpr STATUS E_LQ0006_NO_DATABASE = 0x970006;
inline constexpr STATUS E_LQ0008_BAD_SESSION_PARM = 0x970008;
inline constexpr STATUS E_LQ0009_BAD_ERROR_ELEMENT = 0x970009;
inline constexpr STATUS E_LQ000A_CVT_COLUMN = 0x97000a;
inline constexpr STATUS E_LQ000B_CVT_OVERFLOW_COLUMN = 0x97000b;
inline constexpr STATUS E_LQ000C_CVT_BAD_COLUMN = 0x97000c;
inline constexpr STATUS E_LQ000D_CVT_TYPE_COLUMN = 0x97000d;
inline constexpr STATUS E_LQ000E_NULL_NO_INDICATOR = 0x97000e;
inline constexpr STATUS E_LQ000F_NO_SESSION_ID = 0x97000f;
inline constexpr STATUS E_LQ0010_NULL_PARM_ADDRESS = 0x970010;
inline constexpr STATUS E_LQ0011_NULL_HOST_ADDRESS = 0x970011;
inline constexpr STATUS E_LQ0012_COLUMN_TOO_LONG = 0x970012;
inline constexpr STATUS E_LQ0014_PARM_TYPE = 0x970014;
inline constexpr STATUS E_LQ0015_PARM_OVERFLOW = 0x970015;
inline constexpr STATUS E_LQ0016_PARM_NULL = 0x970016;
inline constexpr STATUS E_LQ0017_PARM_CVT = 0x970017;
inline constexpr STATUS E_LQ0018_NULL_QUERY_TEXT = 0x970018;
inline constexpr STATUS E_LQ002A_NOT_CONNECTED_QUIT = 0x97002a;
inline constexpr STATUS E_LQ002B_IN_RETRIEVE = 0x97002b;
inline constexpr STATUS E_LQ002D_ASSOC_LOST = 0x97002d;
inline constexpr STATUS E_LQ002E_NOT_CONNECTED = 0x97002e;
inline constexpr STATUS E_LQ003A_NO_DESCRIPTOR = 0x97003a;
inline constexpr STATUS E_LQ003B_BAD_DESCRIPTOR = 0x97003b;
inline constexpr STATUS E_LQ003C_COLUMN_COUNT = 0x97003c;
inline constexpr STATUS E_LQ0040_SHORT_READ = 0x970040;
inline constexpr STATUS E_LQ0055_OPEN_NO_ID = 0x970055;
inline constexpr STATUS E_LQ0056_OPEN_NO_DESCRIPTOR = 0x970056;
inline constexpr STATUS E_LQ0057_CURSOR_MEMORY = 0x970057;
inline constexpr STATUS E_LQ0058_CURSOR_UNKNOWN = 0x970058;
inline constexpr STATUS E_LQ0059_FETCH_NO_ROWS = 0x970059;
inline constexpr STATUS E_LQ005B_FETCH_COLUMNS = 0x97005b;
inline constexpr STATUS E_LQ005C_BAD_READONLY = 0x97005c;
inline constexpr STATUS E_LQ005D_STREAM_LOAD = 0x97005d;
inline constexpr STATUS E_LQ0080_SHORT_ID = 0x970080;
inline constexpr STATUS E_LQ0041_DUP_CONNAME = 0x970041;
inline constexpr STATUS E_LQ0045_BAD_DIAG_ITEM = 0x970045;
inline constexpr STATUS E_LQ004B_STMT_FAILED = 0x97004b;
inline constexpr STATUS E_LQ006A_SELECT_MANY = 0x97006a;
inline constexpr STATUS E_LQ008A_RDL_NULL = 0x97008a;
inline constexpr STATUS E_LQ008B_RDL_TSIZE = 0x97008b;
inline constexpr STATUS E_LQ008C_RDL_COUNT = 0x97008c;
inline constexpr STATUS E_LQ008D_RDL_MEMORY = 0x97008d;
inline constexpr STATUS E_LQ008E_RDL_COLUMN = 0x97008e;
inline constexpr STATUS E_LQ008F_RDL_NAMELEN = 0x97008f;
inline constexpr STATUS E_LQ0090_RDL_NAME = 0x970090;
inline constexpr STATUS E_LQ0091_RDL_MODIFIER = 0x970091;
inline constexpr STATUS E_LQ0092_RDL_TOO_MANY = 0x970092;
inline constexpr STATUS E_LQ0093_RDL_ID = 0x970093;
inline constexpr STATUS E_LQ00A4_SQLSTATE_VAR = 0x9700a4;
inline constexpr STATUS E_LQ00AD_RD_COLUMN = 0x9700ad;
inline constexpr STATUS E_LQ00AE_RD_NAMELEN = 0x9700ae;
inline constexpr STATUS E_LQ00AF_RD_NAME = 0x9700af;
inline constexpr STATUS E_LQ00B3_RD_NULL = 0x9700b3;
inline constexpr STATUS E_LQ00B4_RD_TSIZE = 0x9700b4;
inline constexpr STATUS E_LQ00B5_RD_MODIFIER = 0x9700b5;
inline constexpr STATUS E_LQ00B6_RD_ID = 0x9700b6;
inline constexpr STATUS E_LQ00B7_RD_COUNT = 0x9700b7;
inline constexpr STATUS E_LQ00B8_RD_TOO_MANY = 0x9700b8;
inline constexpr STATUS E_LQ00B9_RD_MEMORY = 0x9700b9;
inline constexpr STATUS E_LQ00BA_SESSION_EXISTS = 0x9700ba;
inline constexpr STATUS E_LQ00BB_SESSION_MEMORY = 0x9700bb;
inline constexpr STATUS E_LQ00BC_SESSION_ZERO = 0x9700bc;
inline constexpr STATUS E_LQ00BF_NO_SUCH_SESSION = 0x9700bf;
inline constexpr STATUS E_LQ00C1_STACK_MEMORY = 0x9700c1;
inline constexpr STATUS E_LQ00C2_STACK_SESSION = 0x9700c2;
inline constexpr STATUS E_LQ00C8_THREAD_MEMORY = 0x9700c8;
inline constexpr STATUS E_LQ00C9_SESSION_BUSY = 0x9700c9;
inline constexpr STATUS E_LQ00CA_DISCONNECT_BUSY = 0x9700ca;
inline constexpr STATUS E_LQ00CB_DISCONNECT_SKIPPED = 0x9700cb;
inline constexpr STATUS E_LQ00E8_SESSION_ADFCB = 0x9700e8;
inline constexpr STATUS E_LQ00EC_VALUE_FORM = 0x9700ec;
inline constexpr STATUS E_LQ00ED_STARTUP_REFUSED = 0x9700ed;
inline constexpr STATUS E_LQ0210_QUIT_LOST = 0x970210;
inline constexpr STATUS E_LQ0211_STDOUT = 0x970211;
inline constexpr STATUS E_LQ0301_DBMS_MESSAGE = 0x10970301;
inline constexpr STATUS E_LQ0303_DBMS_MESSAGE_NUM = 0x10970303;

// Generic error numbers the runtime raises itself.
inline constexpr i4 GE_WARNING = 50;
inline constexpr i4 GE_CURSOR_UNKNOWN = 30120;
inline constexpr i4 GE_BAD_ARGUMENT = 31000;
inline constexpr i4 GE_SEQUENCE = 33000;
inline constexpr i4 GE_NO_MEMORY = 36100;
inline constexpr i4 GE_COMM = 37000;
inline constexpr i4 GE_CONNECT = 38100;
inline constexpr i4 GE_SERVER = 39100;
inline constexpr i4 GE_CARDINALITY = 40100;
inline constexpr i4 GE_NO_NUL = 40200;
inline constexpr i4 GE_NULL_NO_IND = 40202;
inline constexpr i4 GE_CONVERSION = 40204;
inline constexpr i4 GE_TYPE = 40215;
inline constexpr i4 GE_OVERFLOW = 40220;

inline constexpr i4 LQ_QUEL = 1;
inline constexpr i4 LQ_SQL = 2;

// --- the session's statement part --------------------------------------

// Row descriptor of the current retrieve; the column array is a 16-byte
// header {i32 tuple size, i32 0, i32 descriptor id, i32 column count}
// followed by one 32-byte LQ_ROW_COLUMN per column; names are 258 bytes a
// column: i16 kept length (at most 256), then the bytes.
inline constexpr i4 RD_BUILDING = 0x1;
inline constexpr i4 RD_NAMES = 0x2;
inline constexpr i4 RD_MOD4 = 0x4;
inline constexpr i4 RD_LONG = 0x8;
inline constexpr i4 RD_COMPRESSED = 0x10;
inline constexpr i4 LQ_MAX_COLUMNS = 4096;
inline constexpr i4 LQ_NAME_SLOT = 258;

struct LQ_ROW_HEADER {
    i4 rh_tsize;
    i4 rh_zero;
    i4 rh_id;
    i4 rh_count;
};
static_assert(sizeof(LQ_ROW_HEADER) == 16);

// How the runtime stores a column's values in the host variable they were
// chosen for without the general road (embed/runtime/lqfetch.h).
inline constexpr u_i1 LQ_ROUTE_NONE = 0;         // the general road
inline constexpr u_i1 LQ_ROUTE_COPY = 1;         // the bytes as they are
inline constexpr u_i1 LQ_ROUTE_COPY_COUNTED = 2; // the same, of a type whose count leads
inline constexpr u_i1 LQ_ROUTE_COPY_CSTR = 3;    // c or char bytes into a C string
inline constexpr u_i1 LQ_ROUTE_INT_INT8 = 4;     // an integer into an 8-byte integer
inline constexpr u_i1 LQ_ROUTE_NUM_FLT8 = 5;     // an integer or float into an 8-byte float
inline constexpr u_i1 LQ_ROUTE_DEC_FLT8 = 6;     // a decimal into an 8-byte float
inline constexpr u_i1 LQ_ROUTE_TEXT_CSTR = 7;    // fixed text into a C string
inline constexpr u_i1 LQ_ROUTE_VTEXT_CSTR = 8;   // counted text into a C string

struct LQ_ROW_COLUMN {
    DB_VALUE_DESC rc_value;   // db_data and db_collation unset
    // The conversion chosen for the column's values (ADH_PLAN_*), the host
    // type and length chosen for, the compression kind its values are read
    // in (QZcgc_cvar_kind), and how a value then reaches the host variable
    // (LQ_ROUTE_*); cleared by the describe.
    u_i1 rc_plan;
    i1 rc_host_type;
    u_i2 rc_host_len;
    i1 rc_kind;
    u_i1 rc_route;
};
static_assert(sizeof(LQ_ROW_COLUMN) == 32);

struct LQ_ROW_LAYOUT {
    i4 rd_flags;
    i4 rd_count;
    i4 rd_cap;
    char* rd_cols;      // LQ_ROW_HEADER then rd_cap columns
    i4 rd_namecap;
    char* rd_names;
};

// Query flags (ses_qflags).
inline constexpr i4 QF_OPEN = 0x1;
inline constexpr i4 QF_ERROR = 0x4;
inline constexpr i4 QF_ENDING = 0x80;
inline constexpr i4 QF_RESPONSE_READ = 0x100;
inline constexpr i4 QF_WARNING = 0x200;

// Session flags (ses_flags).
inline constexpr i4 SF_CURRENT = 0x1;
inline constexpr i4 SF_RETRIEVE = 0x2;
inline constexpr i4 SF_FAILED = 0x4;
inline constexpr i4 SF_DISCONNECTING = 0x10;
inline constexpr i4 SF_SINGLETON = 0x20;
inline constexpr i4 SF_XACT = 0x100;
inline constexpr i4 SF_HANDLER_COLS = 0x200;
inline constexpr i4 SF_CONNECTED = 0x400;
inline constexpr i4 SF_LOB = 0x1000;
inline constexpr i4 SF_COPY_LOB = 0x2000;
inline constexpr i4 SF_PAD_CSTRING = 0x4000;
inline constexpr i4 SF_NUL_CHECK = 0x8000;
inline constexpr i4 SF_NO_VRN_SET = 0x10000;
inline constexpr i4 SF_DROPPED = 0x20000;   // disconnected under a routine call: unlisted, freed later (LQ_ROUTINE_CALL)
inline constexpr i4 SF_ENDED = 0x40000;     // its statement was told so (E_LQ00EF)
inline constexpr i4 SF_INHERITED = 0x80000; // a fork child's, opened by its parent: the child's end leaves it
inline constexpr i4 SF_LEFT = 0x100000;     // its statement was left by a routine: ended unreported (LQ_ROUTINE_CALL)
inline constexpr i4 SF_CONNECTING = 0x200000; // its connect is not finished (parameters, start-up statements)

// Error-reporting flags (ses_errflags).
inline constexpr i4 EF_HANDLER_RUNNING = 0x1;
inline constexpr i4 EF_SQLPRINT = 0x2;
inline constexpr i4 EF_DBMSERROR = 0x4;

inline constexpr i4 LQ_CLERR_SIZE = 1501;
inline constexpr i4 LQ_PARMS_SIZE = 1003;

struct LQ_THREAD_BLOCK;
struct LQ_ROUTINE_CALL;

struct LQ_SESSION_BLOCK {
    LQ_SESSION_BLOCK* ses_next;
    i4 ses_id;
    char* ses_dbname;
    char* ses_conname;
    SQLCA* ses_sqlca;
    // error part
    i4 ses_err1;            // the number sqlcode is made from
    i4 ses_err2;            // the other one (sqlerrd[0])
    i4 ses_errflags_given;  // flags or severity of the last error
    i4 ses_errtext_num;     // first error number the saved text belongs to
    i4 ses_errtext_size;
    char* ses_errtext;
    char* ses_clerrtext;    // LQ_CLERR_SIZE bytes
    i4 ses_dbmsg_num;
    i4 ses_dbmsg_size;
    char* ses_dbmsg;
    i4 ses_errflags;        // EF_*
    // statement part
    i4 ses_lang;
    i4 ses_retlang;
    ADF_SESSION_BLOCK* ses_adfcb;
    CGC_ASSOC_BLOCK* ses_cgc;
    LQ_ROW_LAYOUT ses_rowdesc;
    i4 ses_col;
    i4 ses_retstate;
    i4 ses_rowcount;
    i4 ses_rqstatus;
    i4 ses_rhistamp;
    i4 ses_rlostamp;
    i4 ses_qflags;
    // cursor part: the current cursor, the open cursors (newest first), the
    // generated-id counter, the "prefetchrows" count, rows per fetch
    LQ_CURSOR_STATE* ses_curcsr;
    LQ_CURSOR_STATE* ses_csrlist;
    i4 ses_csrid;
    i4 ses_prefetch;
    i4 ses_fetchrows;
    void* ses_qrytrace;
    i4 ses_hostlang;
    i4 ses_flags;
    char* ses_parms;
    i4 ses_parmstate;
    // event part
    i4 ses_evflags;
    void* ses_evqueue;
    void* ses_evtail;           // the queue's last node while it has one
    void* ses_data;
    i4 ses_datakey;
    i4 ses_lkflags;
    char ses_logkey[16];
    i4* ses_sqlcode_var;
    i4 ses_loflags;
    i4 ses_lomsgtype;       // message type a long value is read from
    i2 ses_lotype;          // datatype of the long value in transfer (0 unknown; negative: nullable)
    u_i2 ses_lounit;        // a converted unit that waits for the next GET DATA (long-value flag 0x40)
    // Unicode part and the C-string switches, as host conversion reads them
    ADH_SESSION_STATE ses_adh;
    // The thread that holds a listed session (flag SF_CURRENT with it): the
    // one it is current in, or that returns to it within a statement. Read
    // and written under the session-list semaphore only.
    LQ_THREAD_BLOCK* ses_holder;
    // Calls of the program's routines under way for a statement on it
    // (LQ_ROUTINE_CALL): its reply is being read, and no other statement
    // may run on it; one that disconnects it leaves the block to the thread.
    i4 ses_pins;
};

// --- thread and global blocks ------------------------------------------

struct LQ_STACK_ELEM {
    LQ_STACK_ELEM* next;
    i4 id;
};
static_assert(sizeof(LQ_STACK_ELEM) == 16);

inline constexpr i4 TCF_PARMS_FOLLOW = 0x1;
inline constexpr i4 TCF_ZERO_ID = 0x2;
inline constexpr i4 TCF_CONNAME = 0x4;
inline constexpr i4 LQ_SESSID_ALLOC = -98;
inline constexpr i4 LQ_SESSID_ALL = -99;
inline constexpr i4 LQ_MAX_SESSID = 0x7fffffbf;

inline constexpr i4 SS_SET = 0x1;
inline constexpr i4 SS_HELD = 0x2;

struct LQ_THREAD_BLOCK {
    LQ_SESSION_BLOCK* thr_cursession;
    LQ_SESSION_BLOCK thr_default;
    char thr_userflag[35];
    char thr_conname[129];
    i4 thr_sessid;
    i4 thr_cflags;
    LQ_STACK_ELEM thr_stack;
    SQLCA* thr_sqlca;
    SQLCA thr_ownsqlca;
    char thr_sqlstate[5];
    void* thr_ssvar;
    i2 thr_sstype;
    i4 thr_ssflags;
    i4 thr_readonly;
    void* thr_copy;
    // Calls of the program's routines under way on this thread; the busy
    // session a statement inside one of them was moved off (the default
    // session is current meanwhile); the sessions disconnected under a
    // routine call, kept until no frame of the runtime can hold them
    // (linked by ses_next).
    i4 thr_routines;
    LQ_ROUTINE_CALL* thr_call;  // the innermost
    i4 thr_tracing;             // a trace routine runs (QZLQcthCallTraceHdlrs)
    LQ_SESSION_BLOCK* thr_refused;
    LQ_SESSION_BLOCK* thr_dropped;
    // The session a connect or a disconnect under way makes current again
    // when it ends (held by the thread meanwhile); null when none is.
    LQ_SESSION_BLOCK* thr_back_to;
};

// Switches A (whether the exit handler has run is kept apart, by QZlqExit).
inline constexpr i4 SWA_ERRORQRY = 0x2;
inline constexpr i4 SWA_SAVEQUERY = 0x4;
inline constexpr i4 SWA_PRINTCSR = 0x8;
inline constexpr i4 SWA_PROGRAMQUIT = 0x10;
inline constexpr i4 SWA_NO_COMPRESS = 0x80;
// Switches B.
inline constexpr i4 SWB_SQLPRINT = 0x1;
inline constexpr i4 SWB_DBMSERROR = 0x2;
inline constexpr i4 SWB_EVENTDISPLAY = 0x4;
inline constexpr i4 SWB_NOTIMEZONE = 0x8;
inline constexpr i4 SWB_PREFETCHROWS = 0x10;

// One trace of the runtime: on when flags bit 0x1 is set; the file name is
// an allocated copy or null (the trace's default name).
inline constexpr i4 LQ_TRACE_ON = 0x1;
inline constexpr i4 LQ_TRACE_HDL = 0x2;       // trace handlers are registered
inline constexpr i4 LQ_TRACE_NOSTDOUT = 0x4;  // server trace: handlers only
inline constexpr i4 LQ_TRACE_REOPEN = 0x8;    // closed once: reopen to append
using LQ_TRACE_ROUTINE = void (*)(void* closure, char* text, i4 length);
struct LQ_TRACE_HANDLER {
    LQ_TRACE_ROUTINE routine;
    void* closure;
};
struct LQ_TRACE_SWITCH {
    MU_LOCK sem;
    std::atomic<i4> flags;  // read by any thread, changed under sem
    char* file;
    FILE* fp;               // the open trace file
    i4 session;             // session whose lines were written last
    i4 hdl_count;
    LQ_TRACE_HANDLER hdl[3];
};

using LQ_ERROR_HANDLER = i4 (*)(i4* number);

struct LQ_GLOBAL_BLOCK {
    MU_LOCK exit_sem;
    MU_LOCK list_sem;
    LQ_SESSION_BLOCK* sessions;
    i4 session_count;
    i4 header_room;
    std::atomic<i4> switches_a;  // read by any thread, changed under exit_sem
    i4 switches_b;
    i4 prefetch_rows;
    LQ_TRACE_SWITCH gca_trace;
    LQ_TRACE_SWITCH svr_trace;
    LQ_TRACE_SWITCH qry_trace;
    void* copy_handler;
    LQ_ERROR_HANDLER error_handler;
};

extern LQ_GLOBAL_BLOCK* QZglbcb;
// The block QZglbcb points at, named where its address must be a constant:
// the fork registry's entries are whole before any constructor runs.
extern LQ_GLOBAL_BLOCK lq_global_block;

// The runtime's process-wide semaphores (the session list's, the exit
// semaphore, the traces') are taken and given back through these (PClock,
// PCunlock), with the calling thread's cancellation held off in between: a
// thread cancelled at a cancellation point while it held one (a file the
// trace opens, the start or end of the communication facility under the
// session list) would leave it held for ever, and every later call would
// wait for it. QZLQlock's status is the P's.
STATUS QZLQlock(MU_LOCK* sem);
void QZLQunlock(MU_LOCK* sem);

// --- thread block and sessions -----------------------------------------
// The calling thread's block once it has one (a thread's block is never
// replaced), and whether the start-up failed (every thread then gets the
// fallback block); both set by lq_thread_first only.
extern constinit thread_local LQ_THREAD_BLOCK* lq_own_block;
extern std::atomic<bool> lq_failed;
// QZLQthThread's road when the thread has no block yet or the start-up
// failed: the first call of the process runs the start-up.
LQ_THREAD_BLOCK* lq_thread_first();
// The calling thread's block when it has one and the start-up did not
// fail, else null (QZLQthThread then finds the block).
inline LQ_THREAD_BLOCK* lq_thread_at_hand() {
    return lq_failed.load(std::memory_order_acquire) ? nullptr : lq_own_block;
}
// The calling thread's block; never null. In line: every entry point asks.
inline LQ_THREAD_BLOCK* QZLQthThread() {
    if (lq_own_block == nullptr || lq_failed.load(std::memory_order_acquire)) return lq_thread_first();
    return lq_own_block;
}
SQLCA* QZ_sqlca();
SQLCA* QZsqlca();
void QZmain();
// A listed session is held by one thread at most, and only its holder
// drops it: a session found under the session-list semaphore and held there
// cannot be freed by another thread while this one works on it. A new
// session is held by the thread that made it; a thread that ends lets go
// of what it holds, so a holder is always a live thread.
LQ_SESSION_BLOCK* QZLQsnSessionNew(i4* id);
// Drops session `id` unless another thread holds it. A session with a
// routine call under way is unlisted and marked SF_DROPPED; its block
// stays with the thread (QZLQrcEnd).
void QZLQsdSessionDrop(LQ_THREAD_BLOCK* thr, i4 id);

// ---- calls of the program's routines ------------------------------------
// Every routine of the program that the runtime calls while a statement
// runs (the error handler, the trace routines, COPY's routine, a long
// value's read or write handler, the front end's error and message hooks)
// is called through QZLQroutine. A routine may disconnect any session,
// connect, make another session current, run a statement, or leave by an
// exception, a longjmp or its thread's end; whatever it does:
//   - the calling statement's session is current again when it returns;
//     one it disconnected stays current, unlisted, for the statement to
//     end on (its association closed, the statement failed with
//     E_LQ00EF), and is freed when the thread next starts a statement
//     outside every routine call;
//   - the session is busy meanwhile: a statement on it is moved off to the
//     default session and refused (E_LQ00F0) before it touches the reply;
//   - the statement's SQLCA binding, SQLSTATE and COPY block are put back
//     (and the SQLCA's contents and the session's error state, unless the
//     routine works on the statement itself: a long value's handler); an
//     error of the routine's own that is raised while the statement's
//     session is current (a switch to a session that is busy or not
//     there) is reported where a refused statement's is, never on that
//     session;
//   - a routine that leaves otherwise than by returning (an exception, a
//     jump, its thread's end) leaves the statement: the runtime frames
//     that were reading or sending it are gone. Its session is brought
//     back to the end of a reply, unreported and without calling a routine
//     of the program again: the reply is read on to its end, or, in the
//     middle of a copy, a long value or a message being sent, the
//     statement is broken off by an interrupt; only when the server does
//     not acknowledge that within LQ_LEFT_ACK_SECONDS is the association
//     closed (the session's next statement is told it has no connection).
//     The session stays usable otherwise, its statement ended; the
//     exception, the jump or the thread's end goes on;
//   - a connect or a disconnect the routine left halfway is given up or
//     finished: the half-made session is closed, unlisted and freed, the
//     session current before the connect current again; the disconnected
//     one is ended as the disconnect would have ended it;
//   - nothing is left counted or set.
// Calls nest. QZLQrcEnd is idempotent: it may run from an unwind first.
struct LQ_ROUTINE_CALL {
    LQ_THREAD_BLOCK* thr;      // null once ended
    LQ_SESSION_BLOCK* ses;     // the calling statement's session
    bool keep_sqlca;           // the routine's SQLCA changes stay
    bool left;                 // the routine left otherwise than by returning
    bool refused;              // a statement inside was refused (QZLQrbRefuseBusy)
    LQ_ROUTINE_CALL* outer;
    i4 errflags;               // the session's flags before
    i4 flags;
    // The statement's error state before (numbers, flags, error and
    // warning bits): a routine apart from it puts nothing there.
    i4 err1;
    i4 err2;
    i4 err_given;
    i4 err_qflags;
    LQ_SESSION_BLOCK* was_refused; // the thread's thr_refused before
    LQ_SESSION_BLOCK* back_to;     // the thread's thr_back_to before
    SQLCA* ca;
    SQLCA ca_saved;
    i4* code_var;
    i4 code_saved;
    i4 lang;
    char sqlstate[5];
    void* ssvar;
    i2 sstype;
    i4 ssflags;
    void* copy;
    i4 tracing;
    PC_UNDO undo;
};
inline constexpr bool LQ_RC_APART = false;     // the routine's statements are its own
inline constexpr bool LQ_RC_STATEMENT = true;  // the routine works on the calling statement
// How long a statement left by a routine waits for the server to
// acknowledge the interrupt that breaks it off.
inline constexpr i4 LQ_LEFT_ACK_SECONDS = 15;
void QZLQrcBegin(LQ_ROUTINE_CALL* call, LQ_THREAD_BLOCK* thr, bool keep_sqlca);
// The routine returned.
void QZLQrcEnd(void* call);
// The routine left otherwise: an exception or its thread's end (from the
// catch), a longjmp (from the undo step).
void QZLQrcLeft(void* call);
// Calls routine() as described above; its result is returned. No object
// with a destructor lives in this frame: a jump may leave it.
template <class F>
decltype(auto) QZLQroutine(LQ_THREAD_BLOCK* thr, bool keep_sqlca, F&& routine) {
    using Result = decltype(routine());
    constexpr bool kVoid = std::is_void_v<Result>;
    LQ_ROUTINE_CALL call;
    QZLQrcBegin(&call, thr, keep_sqlca);
    // A longjmp over this frame runs the undo step. Anything caught here
    // is thrown on, a thread's forced unwind among them (caught as it is,
    // with nothing bound to it).
    PCundo_push(&call.undo, QZLQrcLeft, &call);
    [[maybe_unused]] std::conditional_t<kVoid, char, Result> result{};
    static_assert(std::is_trivially_destructible_v<decltype(result)>);
    try {
        if constexpr (kVoid)
            routine();
        else
            result = routine();
    } catch (...) {
        PCundo_pop(&call.undo, false);
        QZLQrcLeft(&call);
        throw;
    }
    PCundo_pop(&call.undo, false);
    QZLQrcEnd(&call);
    if constexpr (!kVoid) return result;
}
// A statement is starting on the current session while a routine call is
// under way for it: the session is set aside (still held) and the default
// session made current, bound to the statement's SQLCA; true then. The
// statement's server work is refused there with E_LQ00F0.
bool QZLQrbRefuseBusy(LQ_THREAD_BLOCK* thr);
// The next statement, or GET or PUT DATA, after a refused one: the busy
// session is current again (when the default still is), so that a long
// value's handler goes on with its value, and a statement is refused anew.
void QZLQrbBack(LQ_THREAD_BLOCK* thr);
// Frees the sessions disconnected under routine calls, when the thread is
// inside none; the current one of them is let go first.
void QZLQfdFreeDropped(LQ_THREAD_BLOCK* thr);
// The statement on `ses`, disconnected under a routine call, has ended:
// outside every routine call no session is current from now on (the
// block stays until QZLQfdFreeDropped).
void QZLQdeDroppedEnded(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses);

// The pointers these return stay good only while no other thread can end
// the session; to act on another thread's session, use QZLQstSessionTake.
LQ_SESSION_BLOCK* QZLQfsSessionHandle(i4 id);
LQ_SESSION_BLOCK* QZLQsbnSessionByName(const char* name, LQ_SESSION_BLOCK* except);
LQ_SESSION_BLOCK* QZLQscConnNameHandle(const char* name);
// Finds a listed session and makes it current in `thr` in one step under
// the session-list semaphore: the one named `name` when that is not empty,
// else the one with id `id` when that is positive, else (LQ_SESSID_ALL) the
// first with a positive id that no other thread holds. With `keep`, thr
// goes on holding the session that was current, to make it current again
// (QZLQssSwitchSession) within the statement. No error is reported.
inline constexpr i4 LQ_TAKEN = 0;  // current now (or already)
inline constexpr i4 LQ_TAKE_BUSY = 1;  // another thread holds it (for any: all that are left)
inline constexpr i4 LQ_TAKE_NONE = 2;  // no such session
i4 QZLQstSessionTake(LQ_THREAD_BLOCK* thr, const char* name, i4 id, bool keep);
// Makes the default session current, as QZLQncsNoCurSession does, while
// thr goes on holding the session that was current, so that no other
// thread takes or ends it before thr drops it or makes it current again.
void QZLQsaSessionAside(LQ_THREAD_BLOCK* thr);
// Ends thr's hold on `ses`, a session it holds but that is not current.
void QZLQrsReleaseSession(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses);
// Gives listed session `ses` its connection name `name` (taken over) under
// the session-list semaphore. With `unique`, a name that another listed
// session has is refused: `ses` stays unnamed, the caller keeps `name`, and
// the other session is returned. Null when named.
LQ_SESSION_BLOCK* QZLQsnmSessionName(LQ_SESSION_BLOCK* ses, char* name, bool unique);
i4 QZLQssSwitchSession(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses);
void QZLQncsNoCurSession();
// Under the session-list semaphore: a thread other than thr holds `ses`.
bool QZLQhoHeldByOther(const LQ_SESSION_BLOCK* ses, const LQ_THREAD_BLOCK* thr);
void QZLQsepSessionPush(LQ_THREAD_BLOCK* thr);
void QZLQspSessionPop(LQ_THREAD_BLOCK* thr);
i4 QZLQscSessionCompare(LQ_THREAD_BLOCK* thr);
void QZLQcseCopySessionError(LQ_SESSION_BLOCK* from, LQ_SESSION_BLOCK* to);
void QZLQcnConName(const char* name);
void QZLQsidSessID(i4 id);
void* QZLQgsdGetSessionData(i4 key);
i4 QZLQpsdPutSessionData(i4 key, void* data);
i4 QZLQasAdfcbSetup(LQ_THREAD_BLOCK* thr);
ADF_SESSION_BLOCK* QZLQasGetThrAdfcb();
i4 QZLQasAdfcbChange(char* name);
void QZexit();
// Ends every session no other thread holds; those stay for their threads.
void QZabort();
void QZlqExit();
i4 QZhdl_gca(i4 event, CGC_EVENT_INFO* info);

// --- SQL status and error reporting ------------------------------------
void Init_SQL(SQLCA* sqlca);
// sqlcode is written only for an SQL statement with an SQLCA; the program's
// SQLCODE variable, when one is registered, follows it.
inline void QZsqSetSqlCode(LQ_SESSION_BLOCK* ses, i4 code) {
    if (ses == nullptr || ses->ses_sqlca == nullptr || ses->ses_lang != LQ_SQL) return;
    ses->ses_sqlca->sqlcode = code;
    if (ses->ses_sqlcode_var != nullptr) *ses->ses_sqlcode_var = code;
}
void QZsqEvSetCode(LQ_SESSION_BLOCK* ses);
void QZsqWarn(LQ_THREAD_BLOCK* thr, i4 kind);
void QZsqEnd(LQ_THREAD_BLOCK* thr);
i4 QZsqSaveErr(LQ_SESSION_BLOCK* ses, i4 is_error, i4 first, i4 second, const char* text);
void QZLQdaSIsetItem(LQ_THREAD_BLOCK* thr, i4 item, const char* sqlstate);
void QZsqGdInit(i2 hosttype, void* address);
// Values are NUL-ended texts (at most five).
void QZlocerr(i4 generic, i4 local, i4 flags, i4 count, ...);
void QZsdberr(LQ_THREAD_BLOCK* thr, const char* sqlstate, i4 generic, i4 local, i4 severity,
              i4 length, const char* text, i4 flag);
void QZdberr(LQ_THREAD_BLOCK* thr, i4 generic, i4 local, i4 severity, i4 length,
             const char* text, i4 flag);
void QZdbermsg(LQ_THREAD_BLOCK* thr, i4 number, i4 length, const char* text);
void QZer_save(LQ_SESSION_BLOCK* ses, const char* text);
void QZmsgutil(const char* text);
void QZdbmsg_disp(LQ_SESSION_BLOCK* ses);
void QZsqPrint(SQLCA* sqlca);
void QZsqAbort(LQ_SESSION_BLOCK* ses);
i4 QZret_err(i4* number);
i4 QZno_err();
i4 QZLQfrserror(i4 number);
i4 QZtest_err();
void QZfakeerr(i4 kind, i4 generic, i4 local, i4 flags, i4 count, ...);

// --- runtime switches and start-up statements --------------------------
void QZLQreReadEmbed();
char QZLQesaEmbSetArg(const char* source, char* target, i4 count);
void QZLQpeProcEmbed(LQ_SESSION_BLOCK* ses);
void QZsendlog(const char* database, i4 restored);
void sndLog(LQ_SESSION_BLOCK* ses, char* text);
void sndFile(LQ_SESSION_BLOCK* ses, char* path);
void sndQryLog(LQ_SESSION_BLOCK* ses, char* text, i4 check, i4 end);

// --- connect driver ------------------------------------------------------
inline constexpr i4 LQ_MAX_CONNECT_ARGS = 16;
void QZdbconnect(i4 language, i4 hostlang, const char* const args[LQ_MAX_CONNECT_ARGS]);
void QZvrnopen(i4 hostlang, const char* database, const char* const args[14]);
void QZsqParms(i4 kind, const char* name, i4 type, const char* text, i4 number);
void QZsqDisconnect();
void QZsqSessionDis(LQ_THREAD_BLOCK* thr);
i4 QZlang(i4 code);
i4 QZx_flag(const char* database, char* out);
i4 QZLQaiAssocID();

// --- statement core ------------------------------------------------------
i4 QZqry_start(i4 type, i4 modifier, i4 length, const char* text);
i4 QZqry_read(LQ_SESSION_BLOCK* ses, i4 type);
void QZqry_end();
void QZsyncup(const char* file, i4 line);
void QZflush(const char* file, i4 line);
i4 QZgetdata(LQ_THREAD_BLOCK* thr, LQ_ROW_COLUMN* column, const ADH_HOST_VALUE* host, i4 colnum,
              i4 mode);
// True when a row descriptor's column has a length its datatype can have
// (checked by the datatype facility; long types pass to their reader).
bool lq_column_sound(ADF_SESSION_BLOCK* adf, const DB_VALUE_DESC& column);
i4 QZrdDescribe(i4 type, LQ_ROW_LAYOUT* layout);
void QZbreak();
void QZresync();
void QZxact(i4 index);

// --- cursors (qzcsrun) ---------------------------------------------------
// One state per open cursor, in the session's list newest first. A cursor
// opened with ids (0, 0) is found by name (case-insensitive, 64 bytes
// blank-padded), any other by its id pair.
struct LQ_CURSOR_STATE {
    LQ_CURSOR_STATE* next;
    i4 id1;
    i4 id2;
    char name[64];
    GCA_ID server_id;            // the server's id, from GCA_QC_ID
    i4 by_name;
    i4 column;                   // columns of the current row handed out
    LQ_ROW_LAYOUT layout;
    CGC_PREFETCH_STREAM* stream;
};

LQ_CURSOR_STATE* QZcs_GetState(LQ_SESSION_BLOCK* ses, const char* name, i4 id1, i4 id2);
void QZcs_FreeState(LQ_SESSION_BLOCK* ses, LQ_CURSOR_STATE* cs);
void QZcsAllFree(LQ_SESSION_BLOCK* ses);
// The column of the current row of `cs` a data handler reads next, its
// index in *index; none left: the fetch's error of a variable too many,
// and null.
LQ_ROW_COLUMN* QZcs_NextColumn(LQ_THREAD_BLOCK* thr, LQ_CURSOR_STATE* cs, i4* index);
void QZcsOpen(const char* name, i4 id1, i4 id2);
void QZcsOpenScroll(const char* name, i4 id1, i4 id2, const char* keywords);
void QZcsQuery(const char* name, i4 id1, i4 id2);
i4 QZcsRetrieve(const char* name, i4 id1, i4 id2);
// Scroll orientations of the program (a plain fetch has both negative).
inline constexpr i4 LQ_FETCH_NEXT = 1;
inline constexpr i4 LQ_FETCH_PRIOR = 2;
inline constexpr i4 LQ_FETCH_FIRST = 4;
inline constexpr i4 LQ_FETCH_LAST = 8;
inline constexpr i4 LQ_FETCH_RELATIVE = 16;
inline constexpr i4 LQ_FETCH_ABSOLUTE = 32;
i4 QZcsRetScroll(const char* name, i4 id1, i4 id2, i4 orientation, i4 offset);
void QZcsGetio(i2* indicator, i4 isvar, i4 type, i4 length, void* address);
void QZLQcsgCursorSkipGet();
void QZcsERetrieve();
void QZcsReplace(const char* name, i4 id1, i4 id2);
void QZcsERplace(const char* name, i4 id1, i4 id2);
void QZcsDelete(const char* table, const char* name, i4 id1, i4 id2);
void QZcsClose(const char* name, i4 id1, i4 id2);
void QZcsRdO(i4 kind, const char* text);
i4 QZLQcikCursorIsKnown(const char* name, i4 id1, i4 id2);
i4 QZLQcgdCursorGetDesc(const char* name, i4 id1, i4 id2, i4* count);
i4 QZLQcgnCursorGetName(const char* name, i4 id1, i4 id2, i4 column, i4* length, char** out);
