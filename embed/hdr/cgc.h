// Client message layer: the per-session association block, the messages
// built and read over it, and the connect dialogue.
//
// The statement runtime talks to the communication facility only through
// these routines. A session owns one CGC_ASSOC_BLOCK (2048 bytes,
// zero-filled) and, once connected, one buffer allocation of
// 2 * cgc_buffer_size + 1024 bytes:
//
//   [0, size)            send buffer: header room, then the send area
//   [size, 2*size)       receive buffer
//   [2*size, 2*size+1024) query-text buffer (1023 bytes and the final NUL)
//
// What the server sends besides data (errors, trace text, COPY requests,
// events, prompts, the release) is handed to the block's handler as a
// CGC_HANDLER_EVENT with a CGC_EVENT_INFO that lives only during the call.
// A block is used by one thread at a time; the handler may call back into
// the layer for the same block.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cl/hdr/compat.h"
#include "comm/hdr/gca.h"
#include "common/hdr/adf.h"
#include "embed/hdr/gcamsg.h"

struct MU_LOCK;
struct CGC_PREFETCH_STREAM;

// ---- statuses of the client message layer (facility 0x98) ----
inline constexpr STATUS E_LC0001_GCA_FAILED = 0x980001;
inline constexpr STATUS E_LC0010_NO_ACCEPT = 0x980010;
inline constexpr STATUS E_LC0012_BAD_SAVE_TEXT = 0x980012;
inline constexpr STATUS E_LC0014_NO_MEMORY = 0x980014;
inline constexpr STATUS E_LC0020_WRONG_REPLY = 0x980020;
inline constexpr STATUS E_LC0021_REPLY_SHORT = 0x980021;
inline constexpr STATUS E_LC0022_WRONG_TYPE = 0x980022;
inline constexpr STATUS E_LC0023_MSG_SHORT = 0x980023;
inline constexpr STATUS E_LC0024_UNKNOWN_MSG = 0x980024;
inline constexpr STATUS E_LC0025_RECV_ASSOC_FAIL = 0x980025;
inline constexpr STATUS E_LC0026_BAD_ERROR_DATA = 0x980026;
inline constexpr STATUS E_LC0027_INTERRUPTED = 0x980027;
inline constexpr STATUS E_LC0030_SEND_FAILED = 0x980030;
inline constexpr STATUS E_LC0031_SEND_ASSOC_FAIL = 0x980031;
inline constexpr STATUS E_LC0035_RETRIES_NUMBER = 0x980035;
inline constexpr STATUS E_LC0036_RETRIES_SUFFIX = 0x980036;
inline constexpr STATUS E_LC0037_NO_TIMEZONE = 0x980037;
inline constexpr STATUS E_LC0038_PAST_THE_REPLY = 0x980038;
inline constexpr STATUS E_LC0039_DATA_NOT_ASKED = 0x980039;
inline constexpr STATUS E_LC003A_MESSAGE_CUT = 0x98003A;
inline constexpr STATUS E_LC0040_CONNECT_LOG = 0x980040;   // shown, not an error

// A message begun by the time a timed read ends (a wait's, or the look at
// the line between two replies) gets this long for its rest; then it is
// cut, and the session given up: its rest would reach whoever reads next.
inline constexpr i4 CGC_CUT_GRACE_MS = 2000;

// Generic error numbers of the layer's own events.
inline constexpr i4 CGC_GE_COMM = 37000;
inline constexpr i4 CGC_GE_LOCAL = 31000;
inline constexpr i4 CGC_GE_NO_MEMORY = 36100;

// ---- handler events ----
enum CGC_HANDLER_EVENT : i4 {
    CGC_HDL_TRACE = 1,       // server trace text (GCA_TRACE)
    CGC_HDL_DBERR = 2,       // one server error element, or null record
    CGC_HDL_CGCERR = 4,      // an error of this layer, generic 37000
    CGC_HDL_LOCERR = 5,      // a local error of this layer, generic 31000
    CGC_HDL_COPY = 6,        // the server asks for COPY
    CGC_HDL_ASSOC_LOST = 7,  // the association is lost
    CGC_HDL_EVENT = 8,       // a database event arrived
    CGC_HDL_PROMPT = 9,      // the server prompts
};

struct CGC_EVENT_INFO {
    i4 cgc_generic;     // generic error; trace run marker; COPY message type
    i4 cgc_local;       // status id of this layer, or the server's local error
    i4 cgc_severity;    // the server's severity word (event 2)
    const char* cgc_sqlstate;   // five characters (event 2)
    i2 cgc_count;       // values used
    i2 cgc_length;      // length of value 1 where it is counted text
    const char* cgc_values[5];
};

using CGC_HANDLER = i4 (*)(i4 event, CGC_EVENT_INFO* info);
// Query-trace routine: code 1 starts a message (text or null), 2 adds a
// piece, 3 ends it.
using CGC_QRY_TRACE = i4 (*)(i4 code, DB_VALUE_DESC* value);
// Output routine of the message tracer: (flush, length or 0 for a
// NUL-ended text, text).
using CGC_TRACE_OUTPUT = void (*)(i4 flush, i4 length, const char* text);

// State of the message tracer, held in the block.
struct CGC_TRACE_STATE {
    i4 cgt_protocol;
    MU_LOCK* cgt_sem;
    CGC_TRACE_OUTPUT cgt_output;   // null: tracing is off
    i4 cgt_width;
    i4 cgt_msg_type;
    u_i4 cgt_flags;
    i4 cgt_cont_size;
    i4 cgt_cont_length;
    char* cgt_cont_buf;            // owned by the block
    i4 cgt_value_count;
    DB_VALUE_DESC cgt_value;
    i4 cgt_seg_count;
    u_i1 cgt_seg_flag1;
    u_i1 cgt_seg_flag2;
};

// One traced buffer.
struct CGC_TRACE_EVENT {
    i4 cte_kind;        // 8 send, 9 receive
    i4 cte_assoc_id;
    i4 cte_msg_type;
    i4 cte_length;
    char* cte_data;
    void* cte_descriptor;
    i4 cte_end_of_data;
};

// cgc_assoc_flags.
inline constexpr u_i4 CGC_A_INHERITED = 0x1;
inline constexpr u_i4 CGC_A_CLOSED = 0x2;
inline constexpr u_i4 CGC_A_COPY = 0x4;
inline constexpr u_i4 CGC_A_HET = 0x8;
// The copy under way (CGC_A_COPY) sends rows into a file: the server's
// copy data stands in its reply, read or passed over.
inline constexpr u_i4 CGC_A_COPY_INTO = 0x10;
inline constexpr u_i4 CGC_A_FAILED = 0x200;

// cgc_msg_flags.
inline constexpr u_i4 CGC_M_QUERY = 0x1;
inline constexpr u_i4 CGC_M_TRACED = 0x2;
inline constexpr u_i4 CGC_M_COMPLETE = 0x4;
inline constexpr u_i4 CGC_M_READ_ERROR = 0x8;
inline constexpr u_i4 CGC_M_CONNECTING = 0x20;
inline constexpr u_i4 CGC_M_END_DATA = 0x40;
inline constexpr u_i4 CGC_M_NO_EVENTS = 0x80;
inline constexpr u_i4 CGC_M_EVENT_WAIT = 0x100;
// The last buffer received was a GCA_ERROR piece without end of data.
inline constexpr u_i4 CGC_M_ERROR_CONT = 0x1000;
// The server interrupted this reply outside a copy, or sent on the
// expedited channel what is no interrupt: the statement fails.
inline constexpr u_i4 CGC_M_INTERRUPTED = 0x2000;
// Reading what waits behind a reply's end: only what a server sends on
// its own (an event, a copy request, its release) is taken as such.
inline constexpr u_i4 CGC_M_PAST_END = 0x4000;
// Between replies: no statement is there for expedited data to fail.
inline constexpr u_i4 CGC_M_BETWEEN = 0x8000;
// A message is being built: begun, its last buffer not sent yet; and a
// buffer of it (not the last) has gone out.
inline constexpr u_i4 CGC_M_BUILDING = 0x10000;
inline constexpr u_i4 CGC_M_PART_SENT = 0x20000;
// A received buffer is traced before it is dispatched (the trace may call
// a routine of the program).
inline constexpr u_i4 CGC_M_UNDISPATCHED = 0x40000;
// Data of a kind is due in this reply, and its messages may stand in it:
// rows (the caller asked for a descriptor or rows, or a descriptor came,
// outside a cursor's open), a query id, copy data (asked for). Data that
// is not due fails the statement (E_LC0039).
inline constexpr u_i4 CGC_M_ROWS_DUE = 0x80000;
inline constexpr u_i4 CGC_M_ID_DUE = 0x100000;
inline constexpr u_i4 CGC_M_CDATA_DUE = 0x200000;
// A prompt of the server is being answered: its reply is due before
// anything else goes out.
inline constexpr u_i4 CGC_M_PROMPTED = 0x400000;

inline constexpr i4 CGC_QTEXT_CAPACITY = 1023;
inline constexpr i4 CGC_BLOCK_SIZE = 2048;

// A prompt cut over several buffers, gathered to be raised once, whole.
// It stays in the block while it is gathered: a routine of the program
// (the trace at a receive) may leave the receive by a longjmp, which no
// object with a destructor may be alive to cross, and its reply is due.
struct CGC_PROMPT_PARTS {
    char* data;
    i4 length;
    i4 capacity;
    bool open;   // a prompt's first buffer came without end of data
    bool bad;    // too long to keep, or no memory: read as a bad prompt
    // A prompt answered before its last buffer came (its statement was
    // left while it was received): its further buffers are passed over.
    bool rest;
};

// What a step keeps across calls that may call a routine of the program
// lives in the block, in an area of its kind (QZcgc_held): the connect's
// session parameters, the rows of a copy held across an interrupt's
// messages, a prompt's reply.
inline constexpr i4 CGC_HELD_PARMS = 0;
inline constexpr i4 CGC_HELD_ROWS = 1;
inline constexpr i4 CGC_HELD_REPLY = 2;
inline constexpr i4 CGC_HELD_KINDS = 3;

struct CGC_ASSOC_BLOCK {
    i4 cgc_assoc_id;
    i4 cgc_protocol;
    i4 cgc_query_language;
    u_i4 cgc_assoc_flags;
    u_i4 cgc_msg_flags;
    GCA_SERVICE_PARMS cgc_send_parms;
    GCA_SERVICE_PARMS cgc_attn_send_parms;
    i4 cgc_buffer_size;
    char* cgc_buffers;
    i4 cgc_send_size;
    i4 cgc_send_used;
    char* cgc_send_area;
    i4 cgc_message_type;
    i4 cgc_qtext_capacity;
    i4 cgc_qtext_length;
    char* cgc_qtext;
    GCA_SERVICE_PARMS cgc_recv_parms;
    GCA_SERVICE_PARMS cgc_attn_recv_parms;
    i4 cgc_recv_size;
    char* cgc_recv_buffer;
    i4 cgc_data_length;
    i4 cgc_data_offset;
    char* cgc_data_area;
    i4 cgc_recv_type;
    GCA_RE_DATA cgc_response;
    GCA_RP_DATA cgc_retproc;
    CGC_PREFETCH_STREAM* cgc_prefetch;
    void* cgc_copy_tdescr;
    char* cgc_client_info;
    CGC_TRACE_STATE cgc_trace;
    CGC_HANDLER cgc_handler;
    CGC_QRY_TRACE cgc_qry_trace;
    // Segment state of the long value being read: the last segment
    // indicator (1 a segment follows), the current segment's length in
    // bytes and the bytes of it already taken.
    i4 cgc_lo_indicator;
    i4 cgc_lo_seglen;
    i4 cgc_lo_used;
    // The whole text of the query message being answered (allocated, grown
    // as needed; length -1 when it could not be kept): a COPY opens only
    // files its own statement named. Every other message started, but a
    // prompt's reply, empties it, and so do the end of the reply, however
    // it ends, and a wait for an event.
    char* cgc_stmt_text;
    i4 cgc_stmt_length;
    i4 cgc_stmt_capacity;
    // While a timed wait for an event lasts: its end on the steady clock
    // (ms, never 0); 0 otherwise. Every read nested in the wait (an
    // event's reader, a refused copy's exchange) keeps to it.
    i8 cgc_wait_end;
    CGC_PROMPT_PARTS cgc_prompt;
    char* cgc_held[CGC_HELD_KINDS];
    u_i8 cgc_held_size[CGC_HELD_KINDS];
};
static_assert(sizeof(CGC_ASSOC_BLOCK) <= CGC_BLOCK_SIZE);

// Compression kinds of a varying value in GCA_TUPLES (by datatype id).
inline constexpr i4 CGC_CVAR_NONE = 0;
inline constexpr i4 CGC_CVAR_CHAR = 1;    // varchar, varbyte, text, long text
inline constexpr i4 CGC_CVAR_NCHAR = 2;   // nvarchar
// Mode of QZcgc_get_value that reads one column of a row.
inline constexpr i4 CGC_GET_COLUMN = 5;

// Kinds of QZcgc_put_msg.
inline constexpr i4 CGC_PUT_QTEXT = 0;
inline constexpr i4 CGC_PUT_ID = 1;
inline constexpr i4 CGC_PUT_VALUE = 2;
inline constexpr i4 CGC_PUT_RAW = 3;
inline constexpr i4 CGC_PUT_COUNTED = 4;

// ---- building (cgcwrite) ----
// Start a message of `type` in `language` with `modifier` (query messages
// write the GCA_Q_DATA head). Nothing on a null or closed block.
void QZcgc_init_msg(CGC_ASSOC_BLOCK* cgc, i4 type, i4 language, i4 modifier);
// Add one piece (kind CGC_PUT_*); `marker` adds " ~V " / " ~Q " to the
// query text first. The value's bytes are copied.
void QZcgc_put_msg(CGC_ASSOC_BLOCK* cgc, bool marker, i4 kind, DB_VALUE_DESC* value);
// Complete and send the message with end of data.
void QZcgc_end_msg(CGC_ASSOC_BLOCK* cgc);
// Interrupt the server (GCA_ATTENTION) and wait for GCA_IACK.
void QZcgc_break(CGC_ASSOC_BLOCK* cgc, i4 kind);
// Answers the server's prompt with GCA_PRREPLY {reply_flags, 1, the reply
// as a C-string value of `length` bytes}. It goes out in the middle of the
// receive that met the prompt: what that receive and its statement stand
// on (the reply's flags, an event wait, the message at hand, the response
// so far) is kept; the prompt's mark (CGC_M_PROMPTED) is cleared.
void QZcgc_prompt_reply(CGC_ASSOC_BLOCK* cgc, i4 language, i4 reply_flags, const char* reply, i4 length);
// The statement whose exchange `cgc` holds was left (a routine of the
// program called while it was sent or read left by an exception, a jump
// or its thread's end): the frames that were building, sending or reading
// are gone, and what they had marked for themselves is undone. Then:
//   - a message of the statement's own of which nothing went out is
//     dropped: the server never saw the statement, and the exchange is at
//     the last reply's end (CGC_LEFT_UNSENT);
//   - a prompt's reply that is due (the prompt was being answered, or
//     was received and not yet dispatched) goes out first, empty, and the
//     statement is then broken off as below (a reply begun and partly
//     sent cannot be replaced: it is broken off as it stands);
//   - with part of a message sent, a prompt's reply unsent, a copy under
//     way, a pre-fetch stream's load under way or `break_off` (a long
//     value under way), the statement is broken off by an interrupt, the
//     rest of its reply dropped; acknowledged within `seconds`, the
//     exchange is at a reply's end (CGC_LEFT_BROKEN), else the
//     association is closed and failed (CGC_LEFT_CLOSED: nothing more is
//     read or sent on it);
//   - otherwise the reply is left open for its reader to read on to its
//     end (CGC_LEFT_OPEN), or it had ended (CGC_LEFT_ENDED).
// A closed or failed association: CGC_LEFT_CLOSED.
inline constexpr i4 CGC_LEFT_OPEN = 0;
inline constexpr i4 CGC_LEFT_ENDED = 1;
inline constexpr i4 CGC_LEFT_UNSENT = 2;
inline constexpr i4 CGC_LEFT_BROKEN = 3;
inline constexpr i4 CGC_LEFT_CLOSED = 4;
i4 QZcgc_leave(CGC_ASSOC_BLOCK* cgc, bool break_off, i4 seconds);
// Send the send area; 0 sent, 1 failed (reported; association marked failed).
i4 QZcc1_send(CGC_ASSOC_BLOCK* cgc, i4 end_of_data);
// Append bytes; an atomic piece never straddles two buffers.
void QZcc3_put_bytes(CGC_ASSOC_BLOCK* cgc, bool atomic, i4 length, const void* bytes);
void QZcc2_put_gcv(CGC_ASSOC_BLOCK* cgc, bool widen, DB_VALUE_DESC* value);
void QZcc1_put_qry(CGC_ASSOC_BLOCK* cgc, DB_VALUE_DESC* value);

// ---- reading (cgcread) ----
// 1 while the caller should call again, 0 when the reply is done or a
// buffer of `type` arrived (stop true).
i4 QZcgc_read_results(CGC_ASSOC_BLOCK* cgc, bool stop, i4 type);
// Bytes of `type` left in the current buffer after reading on: > 0 data,
// 0 the reply ended, -1 an error message came instead.
i4 QZcgc_more_data(CGC_ASSOC_BLOCK* cgc, i4 type);
// Read db_length bytes (mode CGC_GET_COLUMN with GCA_TUPLES: one value in
// the compressed form of db_datatype) into db_data (null: skip). Returns
// the bytes read (db_length for a compressed value) or -1 after an error
// message took the place of the data.
i4 QZcgc_get_value(CGC_ASSOC_BLOCK* cgc, i4 type, i4 mode, DB_VALUE_DESC* value);
// Wait up to `seconds` for a database event: 0 an event or the time ran
// out (cgc_recv_type 40 or 0), 1 an error or a wrong message.
i4 QZcgc_event_read(CGC_ASSOC_BLOCK* cgc, i4 seconds);
// Wire length of a compressed value from its leading u16 count.
inline i4 QZcgc_find_cvar_len(const void* count, i4 kind) {
    u_i2 n;
    std::memcpy(&n, count, 2);
    switch (kind) {
    case 1: return n + 2;
    case 2: return 2 * n + 2;
    case -1: return n + 3;
    case -2: return 2 * n + 3;
    default: return n;
    }
}
// Compression kind of a datatype id (negative for nullable kinds).
inline i4 QZcgc_cvar_kind(i4 datatype) {
    i4 k;
    switch (datatype < 0 ? -datatype : datatype) {
    case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE: k = CGC_CVAR_CHAR; break;
    case DB_NVCHR_TYPE: k = CGC_CVAR_NCHAR; break;
    default: return CGC_CVAR_NONE;
    }
    return datatype < 0 ? -k : k;
}
void QZcc3_read_buffer(CGC_ASSOC_BLOCK* cgc, i4 seconds, i4 channel);
// A statement begins: what came on the line since the last reply ended
// answers no request. What a server sends on its own is taken, an
// interrupt acknowledged; anything else gives the session up (reported).
void QZcc3_between_replies(CGC_ASSOC_BLOCK* cgc);
i4 QZcc1_read_bytes(CGC_ASSOC_BLOCK* cgc, i4 type, i4 kind, i4 count, char* dest);
void QZcc2_read_error(CGC_ASSOC_BLOCK* cgc);

// ---- utilities (cgcutils) ----
// Raise event 5 (local) or 4 with the status and up to four texts.
void QZcc1_util_error(CGC_ASSOC_BLOCK* cgc, bool local, STATUS id, i4 count, const char* v1 = nullptr,
                      const char* v2 = nullptr, const char* v3 = nullptr,
                      const char* v4 = nullptr);
// Name of a message type; `scratch` (>= 32 bytes) holds unnamed ones.
const char* QZcc2_util_type_name(i4 type, char* scratch);
// Text of a failed communication call into `buf` (256 bytes).
void QZcc3_util_status(STATUS status, CL_SYSCALL_ERROR* err, char* buf);
// True for a status that means the association itself failed.
bool QZcgc_assoc_lost_status(STATUS status);

// ---- association (cgcassoc) ----
// The runtime's client handle of the communication facility.
extern GCA_CLIENT_BLOCK* QZgca_cb;
i4 QZcgc_init(CGC_HANDLER handler, i4* header_room);
// Shows what QZcgc_init could not do and only noted (a connect log it
// could not open: E_LC0040, through the front end's hooks, which are
// routines of the program). Called where no lock is held.
void QZcgc_init_told();
void QZcgc_term();
i4 QZcgc_alloc_cgc(CGC_ASSOC_BLOCK** cgc, CGC_HANDLER handler);
void QZcgc_free_cgc(CGC_ASSOC_BLOCK* cgc);
// At least `size` bytes of the block's area of `kind` (CGC_HELD_*), kept
// until the next call for that kind or the block's end; what it held
// before is gone. Null when there is no memory. The areas are wiped when
// they go (a prompt's reply may be a secret).
char* QZcgc_held(CGC_ASSOC_BLOCK* cgc, i4 kind, u_i8 size);
// Wipes and frees the held areas and a prompt being gathered (done by
// QZcgc_free_cgc).
void QZcgc_free_held(CGC_ASSOC_BLOCK* cgc);
// Open the association (see the connect dialogue in cgcassoc.cpp). The
// target buffer (at least 256 bytes) receives the database name. 0 or 1.
i4 QZcgc_connect(i4 flag_count, char** flags, i4 language, i4 header_room, bool more_parms,
                 bool send_timezone, char* target, ADF_SESSION_BLOCK* adf, CGC_HANDLER handler,
                 CGC_ASSOC_BLOCK* cgc, const char* user, const char* password,
                 const char* remote_user, const char* remote_password);
// Send the open GCA_MD_ASSOC and wait for the accept; 0 or 1.
i4 QZcgc_tail_connect(CGC_ASSOC_BLOCK* cgc);
void QZcgc_disconnect(CGC_ASSOC_BLOCK* cgc, bool abort);
i4 QZcgc_save(CGC_ASSOC_BLOCK* cgc, const char* dbname, char* name_buf);
i4 QZcc1_connect_params(CGC_ASSOC_BLOCK* cgc, i4 flag_count, char** flags, bool more_parms,
                        bool send_timezone, ADF_SESSION_BLOCK* adf, char* dbname);
i4 QZcc2_connect_restore(CGC_ASSOC_BLOCK* cgc, const char* save_name, i4 header_room,
                         char* dbname);
void QZcc3_discon_service(CGC_ASSOC_BLOCK* cgc);
// The connect-log form of a target: a password inside "[user,password]"
// is replaced by "****". `out` holds at least `size` bytes.
void QZcgc_mask_target(const char* target, char* out, size_t size);

// ---- pre-fetch streams (cgcaltrd) ----
// A stream keeps the received GCA_TUPLES buffers of one multi-row fetch
// (and GCA_ERROR elements that came between them, replayed in arrival
// order) so later fetches read rows from memory.
inline constexpr STATUS E_LC0028_STREAM_MEMORY = 0x980028;
inline constexpr STATUS E_LC0029_STREAM_ROWS = 0x980029;
inline constexpr STATUS E_LC002A_STREAM_END = 0x98002a;
inline constexpr STATUS E_LC002B_STREAM_EMPTY = 0x98002b;
inline constexpr STATUS E_LC002C_STREAM_CLOSED = 0x98002c;

inline constexpr u_i4 CGC_PS_LOADING = 0x1;
inline constexpr u_i4 CGC_PS_READING = 0x2;
inline constexpr u_i4 CGC_PS_ERROR_SAVED = 0x4;
inline constexpr u_i4 CGC_PS_TRACE = 0x8;
// A load or a read of the stream may call the handler, which may commit or
// close the cursor: a close then only marks the stream (CGC_PS_CLOSED,
// its messages freed), and the outermost user frees it.
inline constexpr u_i4 CGC_PS_BUSY = 0x10;
inline constexpr u_i4 CGC_PS_CLOSED = 0x20;
// A saved error is replayed before any byte of the value being read was
// taken: a reader that is left there has that value still to read.
inline constexpr u_i4 CGC_PS_VALUE_UNTAKEN = 0x40;
inline constexpr i4 CGC_PS_NAME_SIZE = 256;
// Sizing: a default fetch fills at least this many bytes of whole send
// buffers; a user count is clipped to buffers holding this many.
inline constexpr i4 CGC_PS_DEFAULT_BYTES = 8192;
inline constexpr i4 CGC_PS_MAX_BYTES = 150000;

struct CGC_STREAM_MESSAGE {
    CGC_STREAM_MESSAGE* csm_next;
    i4 csm_type;       // GCA_TUPLES or GCA_ERROR
    i4 csm_offset;     // bytes consumed
    i4 csm_length;     // bytes of csm_data
    i4 csm_room;       // bytes allocated for csm_data
    // GCA_TUPLES: the tuple bytes. GCA_ERROR: a CGC_EVENT_INFO, then the
    // bytes of its one parameter (cgc_length of them).
    alignas(8) char csm_data[1];
};

struct CGC_PREFETCH_STREAM {
    u_i4 cps_flags;                   // CGC_PS_*
    char cps_name[CGC_PS_NAME_SIZE];
    i4 cps_row_length;
    i4 cps_rows;                      // rows per fetch, at least 1
    CGC_STREAM_MESSAGE* cps_messages;
    CGC_STREAM_MESSAGE* cps_spare;    // a tuple message read to its end, kept for the next load
    GCA_RE_DATA cps_response;         // of the last fetch loaded
};

// The unread bytes QZcgc_get_value takes the next value of `type` from,
// when they can be read in line: the received buffer (not closed, of that
// type, no stream row being read), or while a stream row is read without
// its trace the stream's first saved message, of tuples. `offset` is the
// piece's read position. A value taken from a saved message must end
// before the message does (`avail` counts one byte less): the read that
// ends a message frees it, which QZcga5_get_data does.
struct CGC_PIECE {
    const char* at;
    i4 avail;
    i4* offset;
};

[[gnu::always_inline]] inline bool QZcgc_piece_at_hand(CGC_ASSOC_BLOCK* cgc, i4 type, CGC_PIECE* piece) {
    if ((cgc->cgc_assoc_flags & CGC_A_CLOSED) != 0) return false;
    const CGC_PREFETCH_STREAM* ps = cgc->cgc_prefetch;
    if (ps == nullptr || (ps->cps_flags & CGC_PS_READING) == 0) {
        if (cgc->cgc_recv_type != type) return false;
        piece->at = cgc->cgc_data_area + cgc->cgc_data_offset;
        piece->avail = cgc->cgc_data_length - cgc->cgc_data_offset;
        piece->offset = &cgc->cgc_data_offset;
        return true;
    }
    CGC_STREAM_MESSAGE* m = ps->cps_messages;
    if (type != GCA_TUPLES || (ps->cps_flags & CGC_PS_TRACE) != 0 || m == nullptr || m->csm_type != GCA_TUPLES)
        return false;
    piece->at = m->csm_data + m->csm_offset;
    piece->avail = m->csm_length - m->csm_offset - 1;
    piece->offset = &m->csm_offset;
    return true;
}

// QZcgc_get_value's first step, in line for the readers of rows: a value
// whole in the piece at hand (the usual case) is copied out as
// QZcgc_get_value copies it, and its length returned; 0 when it is not,
// with nothing changed (QZcgc_get_value reads it then). `kind` is the
// value's compression kind, 0 when it is not compressed.
inline i4 QZcgc_value_at_hand(CGC_ASSOC_BLOCK* cgc, i4 type, i4 kind, DB_VALUE_DESC* value) {
    char* dest = static_cast<char*>(value->db_data);
    const i4 size = value->db_length;
    CGC_PIECE p;
    if (dest == nullptr || size <= 0 || !QZcgc_piece_at_hand(cgc, type, &p) || p.avail < 2) return 0;
    const i4 want = kind != 0 ? QZcgc_find_cvar_len(p.at, kind) : size;
    if (want > p.avail) return 0;
    // Never beyond the value's width, whatever count the server sent; the
    // null byte of a nullable compressed value goes last.
    std::memcpy(dest, p.at, static_cast<size_t>(want < size ? want : size));
    if (kind < 0) dest[size - 1] = p.at[want - 1];
    *p.offset += want;
    return size;
}

// A value of `type` whole in the piece at hand, taken where it lies (valid
// until the next read) instead of copied: its address, and in *length, given
// the value's width (> 0), the bytes it takes there: the width, or for a
// compressed one (`kind` not 0) its compressed length, which makes it a
// value of its type of that length. Null, with nothing changed, when it is
// not whole at hand or its count claims more than the width.
inline const char* QZcgc_value_in_place(CGC_ASSOC_BLOCK* cgc, i4 type, i4 kind, i4* length) {
    CGC_PIECE p;
    if (!QZcgc_piece_at_hand(cgc, type, &p) || p.avail < 2) return nullptr;
    const i4 want = kind != 0 ? QZcgc_find_cvar_len(p.at, kind) : *length;
    if (want > p.avail || want > *length) return nullptr;
    *p.offset += want;
    *length = want;
    return p.at;
}

// Reads a column's value of the current row, of compression kind `kind`
// (0 when the rows are not compressed), into value->db_data, or, when
// `in_place` allows, takes it where it lies in the piece at hand (db_data
// then points there, and a compressed value keeps its compressed length).
// 1 read, 0 short, -1 when an error message came instead. The statement
// runtime's read of every fetched value.
[[gnu::always_inline]] inline i4 QZcgc_read_column(CGC_ASSOC_BLOCK* cgc, i4 mode, i4 kind, bool in_place,
                                                   DB_VALUE_DESC* value) {
    const i4 width = value->db_length;
    i4 got = 0;
    if (cgc != nullptr && width > 0) {
        i4 length = width;
        if (!in_place) {
            got = QZcgc_value_at_hand(cgc, GCA_TUPLES, kind, value);
        } else if (const char* at = QZcgc_value_in_place(cgc, GCA_TUPLES, kind, &length)) {
            value->db_data = const_cast<char*>(at);
            value->db_length = length;
            return 1;
        }
    }
    if (got == 0) got = QZcgc_get_value(cgc, GCA_TUPLES, mode, value);
    return got == -1 ? -1 : got == width ? 1 : 0;
}

// 0 opened (*out set), 1 failed. wanted <= 0: the default size.
i4 QZcga1_open_stream(CGC_ASSOC_BLOCK* cgc, bool trace, const char* name, i4 row_length,
                      i4 wanted, CGC_PREFETCH_STREAM** out);
i4 QZcga2_close_stream(CGC_ASSOC_BLOCK* cgc, CGC_PREFETCH_STREAM* ps);
// Collect the rest of the current fetch's answer (tuples, errors, the
// response) into the stream. 0 loaded; 1 failed (reported, stream reset,
// or closed by the handler meanwhile and gone).
i4 QZcga3_load_stream(CGC_ASSOC_BLOCK* cgc, CGC_PREFETCH_STREAM* ps);
// Save one error element while a stream loads; 1 when none is loading.
i4 QZcga4_load_error(CGC_ASSOC_BLOCK* cgc, const CGC_EVENT_INFO* info);
// Read `size` bytes of one value from the stream (dest null: skip); kind as
// QZcc1_read_bytes. Bytes delivered, `size` for a compressed value, or -1
// when an error element took the place of the data, or when the handler it
// went to closed the stream (reported; the stream is gone).
i4 QZcga5_get_data(CGC_ASSOC_BLOCK* cgc, i4 type, i4 size, char* dest, i4 kind);
void QZcga6_reset_stream(CGC_ASSOC_BLOCK* cgc);
// Writes one cursor trace line to standard output (flushed when asked).
void QZcga_vtrace(bool flush, const char* format, va_list ap);
