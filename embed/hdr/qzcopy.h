// COPY control block: the copy map a server sends with a COPY request,
// read into one block per COPY that the transfer and the row formats use.
//
//   QZ_CP_STRUCT
//     +-- cp_copy_map[cp_num_domains]   one QZ_CP_MAP per file field
//     +-- cp_copy_group[cp_num_groups]  tuple cut at large-object columns
//     +-- row buffer:  [8][row area: worksize][read area: readsize][8]
//     +-- tuple buffer, empty-row tuple, log buffer
#pragma once

#include <cstdio>

#include "common/hdr/ade.h"
#include "embed/hdr/lq.h"

// Copy status bits (cp_status).
inline constexpr u_i4 CPY_ARITH_CAUGHT = 0x2;   // set by the client
inline constexpr u_i4 CPY_NOCONVERT = 0x10;
inline constexpr u_i4 CPY_VARROWS = 0x20;       // set by the client
inline constexpr u_i4 CPY_PROGRAM = 0x80;
inline constexpr u_i4 CPY_NOFILE = 0x400;       // set by the client
inline constexpr u_i4 CPY_CONTINUE = 0x800;

inline constexpr i4 CPY_INTO = 0;
inline constexpr i4 CPY_FROM = 1;

// File types.
inline constexpr i4 CP_SI_BIN = 3;
inline constexpr i4 CP_SI_TXT = 4;
inline constexpr i4 CP_SI_VAR = 6;

inline constexpr i4 CP_MAX_NAME = 256;      // file and log names, NUL included
inline constexpr i4 CP_MAX_DOMAINS = 4096;
inline constexpr i4 CP_DOMNAME = 64;
inline constexpr i4 CP_LOG_SIZE = 32000;
inline constexpr i4 CP_CONVERT_ROW = 32200;  // work area of a converting copy
inline constexpr i4 CP_READ_SIZE = 65536;
inline constexpr i4 CP_LOB_WORK = 32792;
inline constexpr i4 CP_LOB_ROW_LIMIT = 32787;
inline constexpr i4 CP_LOB_MIN_RBUF = 8242;
inline constexpr i4 CP_COUNT_DIGITS = 5;     // a counted field's length: "%5d"
inline constexpr i4 CP_MAX_COUNT = 32000;    // a variable counted field's value, at most

// Statuses.
inline constexpr STATUS E_CO0022_BAD_MAP = 0xb80022;
inline constexpr STATUS E_CO0037_NO_MEMORY = 0xb80037;
inline constexpr STATUS E_CO0044_LOB_ORDER = 0xb80044;
inline constexpr STATUS E_CO0077_FIELD_TOO_WIDE = 0xb80077;
inline constexpr STATUS E_CO0078_NULL_TEXT_WIDE = 0xb80078;
inline constexpr STATUS E_CO0004_NULL = 0xb80004;
inline constexpr STATUS E_CO000B_BAD_LENGTH = 0xb8000b;
inline constexpr STATUS E_CO0024_READ = 0xb80024;
inline constexpr STATUS E_CO0039_CONVERT = 0xb80039;
inline constexpr STATUS E_CO003A_CONVERT = 0xb8003a;
inline constexpr STATUS E_CO003E_NOT_NULLABLE = 0xb8003e;
inline constexpr STATUS E_CO0040_READER = 0xb80040;
inline constexpr STATUS E_CO004B_CSV_QUOTE = 0xb8004b;
inline constexpr STATUS E_CO0032_BAD_VALUE = 0xb80032;
inline constexpr STATUS E_CO0023_VALUE_CHECK = 0xb80023;
inline constexpr STATUS E_CO003C_PROGRAM = 0xb8003c;
inline constexpr STATUS E_CO0047_LOB_FORM = 0xb80047;
inline constexpr STATUS E_CO004A_LOB_FORM_PROGRAM = 0xb8004a;
inline constexpr STATUS E_CO005F_SEGMENT_LENGTH = 0xb8005f;
// Into a file, a row a copy from the file would not read back as written.
inline constexpr STATUS E_CO0081_VALUE_CUT = 0xb80081;
inline constexpr STATUS E_CO0082_ENDS_FIELD = 0xb80082;
inline constexpr STATUS E_CO0083_READS_AS_NULL = 0xb80083;
// A long row could not be held back: no spill file.
inline constexpr STATUS E_CO0087_NO_SPILL = 0xb80087;

// Large-object segments in a file: a length, then that many bytes; 0 ends.
inline constexpr i4 CP_SEG_MAX = 32768;         // bytes of one segment read
inline constexpr i4 CP_SEG_NCHAR_MAX = 16384;   // units, binary long nvarchar
inline constexpr i4 CP_SEG_DIGITS = 6;          // converting: digits, then a blank
// A row read to be checked before it is sent is held in memory up to this
// many bytes (eight of the longest segments), the rest in the spill file.
inline constexpr i8 CP_FROM_HOLD = 8 * CP_SEG_MAX;

// The program's copy routine (status bit 0x80): asked for `requested`
// bytes into (from a file) or out of (into a file) `data`, it sets
// `delivered`; 0 done, 9900 no more rows, anything else a failure.
using QZ_CP_ROUTINE = i4 (*)(i4 requested, char* data, i4* delivered);
// Calls the program's COPY routine as every routine of the program is
// called (QZLQroutine): the copy's session is busy meanwhile, and current
// again after.
inline i4 QZcp_call(QZ_CP_ROUTINE routine, i4 requested, char* data, i4* delivered) {
    return QZLQroutine(QZLQthThread(), LQ_RC_APART, [&] { return routine(requested, data, delivered); });
}

// A row's number as text for a message. Trivially destructible: a jump
// out of the program's routine (to the copy's own frame) may cross frames
// that hold one.
struct QZ_CP_ROWNUM {
    char text[24];
    const char* c_str() const { return text; }
};
inline QZ_CP_ROWNUM QZcp_rownum(i8 row) {
    QZ_CP_ROWNUM r;
    std::snprintf(r.text, sizeof r.text, "%lld", static_cast<long long>(row));
    return r;
}

struct CGC_COPY_BUFFER {
    char* cb_data;
    i4 cb_length;
    i4 cb_position;
    u_i1 cb_eod;
};

// Into a file: how a field is written, worked out from its map at its
// first row (QZcprowformat).
struct QZ_CP_WRITE {
    DB_VALUE_DESC cw_arg;   // the conversion's column value and result, but
    DB_VALUE_DESC cw_res;   // for where they are
    char cw_rep[4][16]; // each of cw_ends sixteen times (the first again past cw_nends)
    char cw_ends[4];    // bytes that end (or are escaped in) a variable value
    u_i1 cw_nends;
    u_i1 cw_two;        // cw_ends[0] ends the field only before cw_second
    char cw_second;
    u_i1 cw_cr_nl;      // a CR right before the (newline) delimiter ends it too
    char cw_after;      // the first byte written after the value
    char cw_term;       // written after a variable field without a delimiter
    u_i1 cw_in_place;   // converted in the row: 1 a c or char value, 2 a counted one
    u_i1 cw_cut;        // the field may be too short for the column's value
    u_i1 cw_readable;   // 0: no row of it would be read back
    u_i1 cw_ready;
    u_i1 cw_utf8;       // the value must be UTF-8, as a copy from the file checks
};

struct QZ_CP_MAP {
    char* cp_normout;
    char* cp_normin;
    char* cp_nuldata;
    ADF_ROUTINE cp_cvfunc;
    i4 cp_rowlen;
    i4 cp_fieldlen;
    i4 cp_tuplen;
    i4 cp_trunc_len;
    i4 cp_attrmap;
    i4 cp_groupoffset;
    i2 cp_rowtype;
    i2 cp_rowprec;
    i2 cp_tuptype;
    i2 cp_tupprec;
    i2 cp_cvid;
    i4 cp_cvlen;
    i2 cp_cvprev;
    i2 cp_nultype;
    i4 cp_nullen;
    i2 cp_nulprec;
    i2 cp_isdelim;
    i2 cp_delim_len;
    ADF_CALL_BLOCK cp_adf_fnblk;
    u_i1 cp_withnull;
    u_i1 cp_valchk;
    u_i1 cp_csv;
    u_i1 cp_ssv;        // semicolon csv
    u_i1 cp_counted;
    u_i1 cp_tuplob;
    u_i1 cp_normalize;
    char cp_name[CP_DOMNAME + 1];
    char cp_delim[8];
    QZ_CP_WRITE cp_write;
};

struct QZ_CP_GROUP {
    QZ_CP_MAP* cpg_first_map;   // null: a toss group
    QZ_CP_MAP* cpg_last_map;
    char* cpg_cvbuf;
    i4 cpg_cvlen;
    i4 cpg_row_length;
    i4 cpg_tup_offset;
    i4 cpg_tup_length;
    i2 cpg_first_attno;
    i2 cpg_last_attno;
    u_i1 cpg_earlier_domains;
    u_i1 cpg_row_lob;
    u_i1 cpg_tup_lob;
    u_i1 cpg_validate;
    u_i1 cpg_varrows;
    u_i1 cpg_compressed;
};

// Bytes the reader holds: `len` of `size` in memory, then `spilled` more
// in the spill file from its start; the first `pos` taken again.
struct QZ_CP_BYTES {
    char* data;
    i8 len;
    i8 size;
    i8 pos;
    i8 spilled;
};

struct QZ_CP_STRUCT {
    u_i1 cp_rowlog;
    u_i1 cp_at_eof;
    u_i1 cp_convert;
    u_i1 cp_continue;
    u_i1 cp_program;
    u_i1 cp_dbmserr;
    u_i1 cp_error;
    u_i1 cp_has_blobs;
    u_i1 cp_sent;
    u_i1 cp_log_made;   // client: the copy made its row log (removed only then)
    i4 cp_rowstate;
    u_i4 cp_status;
    i4 cp_direction;
    i4 cp_row_length;
    i4 cp_tup_length;
    i4 cp_num_domains;
    i4 cp_num_groups;
    i4 cp_rowcount;
    i4 cp_truncated;
    i4 cp_blanked;
    i4 cp_warnings;
    i4 cp_badrows;
    i4 cp_logged;
    i4 cp_maxerrs;
    i4 cp_filetype;
    i4 cp_rbuf_size;
    i4 cp_worksize;
    i4 cp_readsize;
    i4 cp_log_size;
    i4 cp_log_left;
    i4 cp_poll_rows;
    char* cp_filename;
    FILE* cp_file;
    char* cp_logname;
    FILE* cp_logfile;
    char* cp_dbgname;
    FILE* cp_dbgfile;
    void* cp_program_routine;
    QZ_CP_MAP* cp_copy_map;
    QZ_CP_GROUP* cp_copy_group;
    CGC_COPY_BUFFER* cp_msg;
    char* cp_rowbuf;
    char* cp_rowptr;
    char* cp_readbuf;
    char* cp_fieldstart;
    char* cp_readpos;
    char* cp_readend;
    char* cp_tupbuf;
    char* cp_zerotup;
    i4* cp_attroffsets;
    char* cp_expandbuf;
    char* cp_logbuf;
    char* cp_logpos;
    // An ordinary field read for a large-object column: its value, left in
    // the read buffer (length: the group's row length), and whether it is NULL.
    char* cp_lobfield;
    i4 cp_lobnull;
    CGC_COPY_BUFFER cp_msgbuf;   // what cp_msg points at
    // From a file, a row of several groups is read once to be checked
    // (nothing sent) with its bytes held, then read again from them.
    u_i1 cp_checking;    // the row is being checked
    // Its bytes are being held (1), or no more: past what is held in
    // memory it is read again from its place in a regular file (2).
    u_i1 cp_holding;
    u_i1 cp_reread;      // the rows come from a regular file, which can be read again
    // A field of text being read, which may pass the work area (1): its
    // bytes are then let go as it is read to its end (2), a bad row.
    u_i1 cp_overflow;
    QZ_CP_BYTES cp_hold;     // the row's bytes held, and the rest read with them
    QZ_CP_BYTES cp_replay;   // bytes read before that the reader takes first
    // A private temporary file for the part of a row that is not kept in
    // memory while it is checked (QZcpspill_*), or -1.
    int cp_spill_fd = -1;
    i8 cp_hold_at = -1;   // where the row held began in a regular file, or -1
};

// Reads the copy map of the COPY request being received (message `type`)
// into `cblk` (cleared by the caller). 0 built; 1 a read came back
// negative, or 0xb80044, 0xb80077 (a domain asking more room than its
// column's values need) or 0xb80078 (into a file, a fixed field too narrow
// for its null text) was reported; 0xb80022 a malformed or
// inconsistent map; 0xb80037 no memory. Partial allocations are left for
// QZcpcleanup.
STATUS QZcpinit(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* cblk, i4 type);
// Frees what QZcpinit (and the transfer) allocated; the block is cleared.
void QZcpcleanup(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* cblk);
// count * size bytes (zero-filled for loc_alloc_i) into *out; 1 on failure.
i4 loc_alloc(i4 count, i4 size, void** out);
i4 loc_alloc_i(i4 count, i4 size, void** out);
// "%d : " and the datatype's name, for the dump; `buf` holds 64 bytes.
void gtr_type(i4 datatype, char* buf);
// Writes the block's debug dump.
void QZcpdump(const CGC_ASSOC_BLOCK* cgc, const QZ_CP_STRUCT* cblk, FILE* out);

// ---- row formats of a converting copy (qzcprow) ----
// Formats the group's part of a row from `tuple` (the whole tuple) at
// `row`; 0, or 1 for a bad row (reported). A group with variable domains
// takes the bytes written as its row length.
i4 QZcprowformat(LQ_SESSION_BLOCK* ses, QZ_CP_STRUCT* cblk, QZ_CP_GROUP* group, char* tuple, char* row);
// Parses the group's part of the next file row into `tuple` (the group's
// part of the tuple): 0, 1 a bad row (reported), 9900 end of file before
// the row. A domain whose file type is nullable ends its field with a null
// byte (non-zero: NULL): a fixed field in its last byte, a variable one as
// the last byte of its value (a counted one counts it).
i4 QZcpfrom_formatted(LQ_THREAD_BLOCK* thr, QZ_CP_STRUCT* cblk, QZ_CP_GROUP* group, char* tuple);
// 1 when the field is the domain's null text (trailing blanks or NULs allowed).
i4 QZcp_isnull(const QZ_CP_MAP* map, const char* data, i4 length);
// Checks the column value at `value` (cp_tuplen bytes); a c column's
// non-printing characters are blanked instead of failing. 0 or the status.
i4 QZCPvcValCheck(LQ_SESSION_BLOCK* ses, char* value, QZ_CP_MAP* map, QZ_CP_STRUCT* cblk);
// Normalises the Unicode column value at `value` in place; the result must
// fit the column. 1 on failure (reported), else 0.
i4 QZcp_unorm(ADF_SESSION_BLOCK* scb, QZ_CP_MAP* map, char* value, QZ_CP_STRUCT* cblk);
// Reads the group's part of the next binary row (the group's tuple bytes)
// into `tuple` (the group's part): 0, 1 a bad row (reported), 9900 no
// further row. Values of domains that need it are checked and normalised.
i4 QZcpfrom_binary(LQ_THREAD_BLOCK* thr, QZ_CP_STRUCT* cblk, QZ_CP_GROUP* group, char* tuple);
// Reads a large-object segment length (converting: up to 6 digits and a
// blank; binary: an i16 in host order, in 2-byte units for a long nvarchar
// column). The length; -1 end of file at its first byte; -2 a bad length
// (reported) or a read error. `continuing` keeps the current field start.
i4 QZcpfrom_seglen(QZ_CP_STRUCT* cblk, QZ_CP_MAP* map, i4 continuing);
// Reads past the rest of a text row whose form broke, through the newline
// that ends it (the file's end stands for one); false when the file
// could not be read.
bool QZcpfrom_row_end(QZ_CP_STRUCT* cblk);
// Takes the next `length` bytes (at most the work area) as one contiguous
// run starting the current field: *data points at them in the read buffer
// until the next read. 0, -1 end of file before the first byte, -2 the
// file ended inside the run or could not be read.
i4 QZcpfrom_take(QZ_CP_STRUCT* cblk, i4 length, char** data);
// A row checked before it is sent: holding starts at the read position;
// the row read again from its start (what followed it in the read area
// after it); holding given up. Past CP_FROM_HOLD bytes a row is read
// again from its place in a regular file (cp_reread), else held in the
// spill file; one that cannot be held fails its read (reported, cp_error
// set).
void QZcphold_start(QZ_CP_STRUCT* cblk);
bool QZcphold_replay(QZ_CP_STRUCT* cblk);
void QZcphold_drop(QZ_CP_STRUCT* cblk);
// The block's spill file: a private temporary file (made on first use
// without a name, mode 0600, in QZ_TEMPORARY's directory, else /tmp, and
// closed with the block) for what a row does not keep in memory. Writes
// or reads n bytes at `at`; false when it could not, reported
// (E_CO0087) and cp_error set.
bool QZcpspill_put(QZ_CP_STRUCT* cblk, i8 at, const char* p, i8 n);
bool QZcpspill_get(QZ_CP_STRUCT* cblk, i8 at, char* p, i8 n);
// Whether p[0, n) is well-formed UTF-8 (no stray continuation bytes,
// overlong forms, surrogates or code points above U+10FFFF). With `cut_ok`
// a last character that n cuts short, its bytes so far legal, is allowed;
// *complete gets the bytes before it (n when none is cut).
bool QZcputf8_wellformed(const char* p, i8 n, bool cut_ok, i8* complete);
// Expands the compressed varying columns `first`..`last` of `layout` from
// `src` (`srclen` bytes) into their full widths at `dst`: each varying
// column (21, 24, 27, 37, 41, 47) is copied by its count, a nullable one's
// null byte moved to the end of its width; other columns at full width.
// Stops at the first column not wholly present; *done is 1 when every
// column was copied, *expansion grows by the bytes gained. Returns the
// source bytes used, or -1 when a count does not fit its column.
i4 QZCPdecompress(const LQ_ROW_LAYOUT* layout, i4 first, i4 last, const char* src, i4 srclen, i4* expansion,
                  char* dst, i4* done);
// Refills the read area; the byte at the read position, -1 at a clean end
// of file, -2 on error. Rows from the program come through its routine.
i4 cp_refill(char* end, char* position, QZ_CP_STRUCT* cblk);
// Appends the bytes from the current field start up to `end` to the row
// log, while it has room.
void QZcplgcopyn(char* end, QZ_CP_STRUCT* cblk);
// Starts the row log's capture for a new row (every byte the reader takes
// for the row is kept, up to cp_log_size).
void QZcplgstart(QZ_CP_STRUCT* cblk);
