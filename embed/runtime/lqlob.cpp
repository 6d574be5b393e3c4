// Long values: reading them into host variables or through a program's read
// handler (GET DATA, ENDDATA), and writing them as parameters or through a
// write handler (PUT DATA). The stream layout is drawn in embed/hdr/lqlo.h.
//
// Reading keeps the segment state in the association block: the last
// indicator, the current segment's length and the bytes of it taken. A
// segment length is peer input: a negative one ends the read as a bad read,
// and no copy ever goes past the capacity the caller gave.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/cm.h"
#include "common/hdr/adunvchr.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/lqlo.h"

namespace {

void lo_num(char* buf, size_t size, i8 n) { std::snprintf(buf, size, "%lld", static_cast<long long>(n)); }

bool lo_varying(i4 type) {
    switch (std::abs(type)) {
    case 21: case 24: case 27: case 37: case 41: return true;
    default: return false;
    }
}

void lo_fail(LQ_SESSION_BLOCK* ses) { ses->ses_qflags |= QF_ERROR; }

// A variable PUT DATA cannot send (no text in it, or a count past what it
// holds) is refused with the parameter error; nothing is sent.
void lo_put_refused(LQ_SESSION_BLOCK* ses) {
    QZlocerr(GE_TYPE, E_LQ0014_PARM_TYPE, 0, 0);
    lo_fail(ses);
}

// A segment length the caller gives may not exceed what its variable holds
// (limit < 0: the variable does not say).
bool lo_seglen_ok(LQ_SESSION_BLOCK* ses, i4 segment_length, i8 limit) {
    if (segment_length >= 0 && (limit < 0 || segment_length <= limit)) return true;
    char num[24];
    lo_num(num, sizeof num, segment_length);
    QZlocerr(GE_BAD_ARGUMENT, E_LQ00E9_SEGMENT_LENGTH, 0, 1, num);
    lo_fail(ses);
    return false;
}

// A routine of the program (the error handler, a read or write handler)
// disconnected the session while its long value was under way: the block
// is still there (QZLQroutine), and the statement has failed with the
// reason, but nothing more is read from it.
bool lo_gone(const LQ_SESSION_BLOCK* ses) { return (ses->ses_flags & SF_DROPPED) != 0; }

// Reads exactly n bytes of the long value's message into dst (null: skip).
bool lo_read(LQ_SESSION_BLOCK* ses, void* dst, i4 n) {
    if (lo_gone(ses)) return false;
    DB_VALUE_DESC v{dst, n, DB_INT_TYPE, 0, -1};
    const i4 got = QZcgc_get_value(ses->ses_cgc, ses->ses_lomsgtype, 0, &v);
    if (got == n) return true;
    if (got != -1 && !lo_gone(ses)) QZlocerr(GE_COMM, E_LQ0040_SHORT_READ, 0, 0);
    lo_fail(ses);
    return false;
}

// The 12-byte head, after resetting the segment state.
bool lo_adp_get(LQ_SESSION_BLOCK* ses, char* head) {
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cgc == nullptr) {
        QZlocerr(GE_COMM, E_LQ0040_SHORT_READ, 0, 0);
        lo_fail(ses);
        return false;
    }
    cgc->cgc_lo_indicator = 0;
    cgc->cgc_lo_seglen = 0;
    cgc->cgc_lo_used = 0;
    return lo_read(ses, head, LO_HEAD_SIZE);
}

// The next segment indicator; at the end, the null byte of a nullable
// datatype.
bool lo_more_get(LQ_SESSION_BLOCK* ses, bool nullable) {
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    ses->ses_loflags &= ~LO_NULL;
    i4 ind = 0;
    if (!lo_read(ses, &ind, 4)) return false;
    cgc->cgc_lo_indicator = ind == 1 ? 1 : 0;
    cgc->cgc_lo_used = 0;
    cgc->cgc_lo_seglen = 0;
    if (ind == 1) {
        i2 len = 0;
        if (!lo_read(ses, &len, 2)) return false;
        if (len < 0) {
            QZlocerr(GE_COMM, E_LQ0040_SHORT_READ, 0, 0);
            lo_fail(ses);
            return false;
        }
        cgc->cgc_lo_seglen = std::abs(ses->ses_lotype) == 28 ? 2 * static_cast<i4>(len) : len;
        return true;
    }
    if (nullable) {
        u_i1 nb = 0;
        if (!lo_read(ses, &nb, 1)) return false;
        if ((nb & 0x1) != 0) ses->ses_loflags |= LO_NULL;
    }
    return true;
}

// Copies segment bytes into dst until `capacity` bytes are stored or the
// value ends (capacity < 0: no limit). The next indicator is read whenever
// a segment is used up. False after a failed read.
bool lo_read_segments(LQ_SESSION_BLOCK* ses, bool nullable, char* dst, i8 capacity, i8* stored, bool* ended) {
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    *stored = 0;
    *ended = false;
    for (;;) {
        if (cgc->cgc_lo_indicator != 1) {
            *ended = true;
            ses->ses_loflags |= LO_END;
            return true;
        }
        if (cgc->cgc_lo_used >= cgc->cgc_lo_seglen) {
            if (!lo_more_get(ses, nullable)) return false;
            continue;
        }
        if (capacity >= 0 && *stored >= capacity) return true;
        i8 n = cgc->cgc_lo_seglen - cgc->cgc_lo_used;
        if (capacity >= 0 && n > capacity - *stored) n = capacity - *stored;
        if (!lo_read(ses, dst != nullptr ? dst + *stored : nullptr, static_cast<i4>(n))) return false;
        cgc->cgc_lo_used += static_cast<i4>(n);
        *stored += n;
    }
}

// Drops the rest of the value; bytes dropped (at most the i4 range).
i8 lo_skip(LQ_SESSION_BLOCK* ses) {
    i8 dropped = 0;
    bool ended = false;
    lo_read_segments(ses, ses->ses_lotype < 0, nullptr, -1, &dropped, &ended);
    ses->ses_loflags = (ses->ses_loflags | LO_END) & ~LO_UNIT;
    return dropped;
}

// The session GET DATA, PUT DATA and ENDDATA work on: the current one, or
// the one a statement refused inside the handler was moved off.
LQ_SESSION_BLOCK* current() {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    QZLQrbBack(thr);
    return thr->thr_cursession;
}

// The read of a long value of datatype `type` begins.
void lo_read_begin(LQ_SESSION_BLOCK* ses, i4 type) {
    ses->ses_lotype = static_cast<i2>(type);
    ses->ses_lomsgtype = (ses->ses_flags & SF_COPY_LOB) != 0 ? GCA_CDATA : GCA_TUPLES;
}

// The cursor whose row a read handler reads: the current one, unless a
// retrieve loop, a singleton select, handler columns or a COPY has the row.
LQ_CURSOR_STATE* lo_cursor(const LQ_SESSION_BLOCK* ses) {
    if ((ses->ses_flags & (SF_RETRIEVE | SF_SINGLETON | SF_HANDLER_COLS | SF_COPY_LOB)) != 0) return nullptr;
    return ses->ses_curcsr;
}

// The 1-based number of the column a read handler reads.
i8 lo_handler_column(const LQ_SESSION_BLOCK* ses) {
    const LQ_CURSOR_STATE* cs = lo_cursor(ses);
    return static_cast<i8>(cs != nullptr ? cs->column : ses->ses_col) + 1;
}

bool in_sql(const LQ_SESSION_BLOCK* ses) { return ses->ses_sqlca != nullptr && ses->ses_lang == LQ_SQL; }

// A long value's bytes are text or bytes: they come only from and go only
// into a string or byte variable, or a descriptor of a string, byte or long
// type, whose length bounds them. A number, date or other variable holds
// no text, nor is its declared length its size (a decimal's is precision *
// 256 + scale).
bool lo_text_host(i4 type, const void* address) {
    const i4 t = type == DB_DBV_TYPE_HOST ? std::abs(static_cast<const DB_VALUE_DESC*>(address)->db_datatype) : type;
    switch (t) {
    case DB_CHA_TYPE: case DB_VCH_TYPE: case DB_BYTE_TYPE: case DB_VBYTE_TYPE: case DB_NCHR_TYPE:
    case DB_NVCHR_TYPE: case DB_CHR_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE:
        return true;
    default:
        return QZLQisLongType(t);
    }
}

// Column `number` could not be stored, as the row reader reports a pair
// it cannot convert: 40204 / 0x97000a with the column number. False.
bool lo_cannot_store(LQ_SESSION_BLOCK* ses, i8 number) {
    char num[24];
    lo_num(num, sizeof num, number);
    QZlocerr(GE_CONVERSION, static_cast<i4>(E_LQ000A_CVT_COLUMN), 0, 1, num);
    lo_fail(ses);
    return false;
}

// Any other variable is refused, and nothing is read or stored. False
// after that refusal.
bool lo_host_takes(LQ_SESSION_BLOCK* ses, i4 type, const void* address, i8 number) {
    return lo_text_host(type, address) || lo_cannot_store(ses, number);
}

// Where a long value's bytes go and how many fit.
struct Target {
    DB_VALUE_DESC recv{};   // descriptor handed to adh_losegcvt
    char* data = nullptr;   // first data byte
    i8 capacity = -1;       // bytes; -1 no limit
    char* head = nullptr;   // 12-byte head kept in front of the data
    i4 size = 0;            // room adh_losegcvt completes
};

Target lo_target(i4 type, i4 length, void* address) {
    Target t;
    if (type == DB_DBV_TYPE_HOST) {
        auto* d = static_cast<DB_VALUE_DESC*>(address);
        t.recv = *d;
        const bool nullable = d->db_datatype < 0;
        i4 room = d->db_length - (nullable ? 1 : 0);
        if (room < 0) room = 0;
        char* base = static_cast<char*>(d->db_data);
        if (QZLQisLongType(d->db_datatype) && room > 11) {
            t.head = base;
            t.data = base + LO_HEAD_SIZE;
            t.capacity = room - LO_HEAD_SIZE;
        } else if (lo_varying(d->db_datatype)) {
            t.data = base + 2;
            t.capacity = room >= 2 ? room - 2 : 0;
        } else {
            t.data = base;
            t.capacity = room;
        }
        t.size = room;
        return t;
    }
    // A plain variable here is a string or byte one (lo_host_takes): its
    // declared length is its room.
    t.recv = DB_VALUE_DESC{address, length, static_cast<i2>(type), 0, -1};
    t.data = static_cast<char*>(address);
    t.size = length;
    if (lo_varying(type)) {
        t.data += 2;
        t.capacity = length > 0 ? (length >= 2 ? length - 2 : 0) : -1;
    } else {
        t.capacity = length > 0 ? length : -1;
    }
    return t;
}

// Finishes the host form after `moved` bytes.
void lo_finish(const Target& t, i4 type, i8 moved, bool last) {
    DB_VALUE_DESC recv = t.recv;
    const i4 m = moved > 0x7fffffff ? 0x7fffffff : static_cast<i4>(moved);
    if (t.head != nullptr) {
        i4 words[3] = {0, 0, m};
        std::memcpy(t.head, words, sizeof words);
        return;
    }
    // A variable declared without a length ends where the value does.
    adh_losegcvt(static_cast<i2>(type), t.size > 0 ? t.size : m, &recv, m, last);
}

// Reads a long value that is not national into `t` in one piece. Every
// road that stores a long value whole keeps this invariant with the row
// reader: a long text cut short keeps whole characters only, cut by the
// rule the row reader cuts a text by (cmwhole); the bytes of the character
// the room cuts get back what the variable held, and *held counts them.
// Bytes and other values are cut where the room ends. False after a
// failed read.
bool lo_read_whole(LQ_SESSION_BLOCK* ses, bool nullable, const Target& t, i8* stored, i8* held, bool* ended) {
    // A character that does not fit leaves at most 3 of its bytes.
    constexpr i8 kCutMost = 4;
    char before[kCutMost] = {};
    const i8 from = t.capacity > kCutMost ? t.capacity - kCutMost : 0;
    if (t.capacity > 0) std::memcpy(before, t.data + from, static_cast<size_t>(t.capacity - from));
    *held = 0;
    if (!lo_read_segments(ses, nullable, t.data, t.capacity, stored, ended)) return false;
    if (*ended || std::abs(ses->ses_lotype) != DB_LVCH_TYPE) return true;
    // Not ended: the room is full.
    const i8 whole = cmwhole(t.data, static_cast<u_i4>(*stored));
    assert(*stored == t.capacity && whole >= from);
    std::memcpy(t.data + whole, before + (whole - from), static_cast<size_t>(*stored - whole));
    *held = *stored - whole;
    *stored = whole;
    return true;
}

void put_raw(LQ_SESSION_BLOCK* ses, const void* data, i4 length, bool atomic) {
    DB_VALUE_DESC v{const_cast<void*>(data), length, static_cast<i2>(atomic ? DB_INT_TYPE : DB_CHA_TYPE), 0, -1};
    QZcgc_put_msg(ses->ses_cgc, false, CGC_PUT_RAW, &v);
}

bool lo_national(i4 type) { return std::abs(type) == 26 || std::abs(type) == 27; }

// Local characters of a long value that is not national are read in pieces
// of at most this many bytes, into a room of the reading frame that holds
// what a character the piece cuts still lacks too (at most 5 bytes). The
// readers hold nothing with a destructor: a read's trace and a
// conversion's report call routines of the program, which may leave by a
// longjmp.
constexpr i8 LO_CHAR_PIECE = 4096;
constexpr i8 LO_CHAR_ROOM = LO_CHAR_PIECE + 8;

// Reads whole local characters of a long value that is not national into
// raw (LO_CHAR_ROOM bytes): at most `most` (<= LO_CHAR_PIECE) bytes, then
// what the character the last of them begins still lacks (raw ends inside
// a character only where the value does); *length bytes. False after a
// failed read.
bool lo_read_chars(LQ_SESSION_BLOCK* ses, i8 most, u_i1* raw, i8* length, bool* ended) {
    const bool nullable = ses->ses_lotype < 0;
    *length = 0;
    i8 got = 0;
    if (!lo_read_segments(ses, nullable, reinterpret_cast<char*>(raw), most, &got, ended)) return false;
    const i8 at = adu_local_whole(ses->ses_adfcb, raw, static_cast<i4>(got), nullptr);
    i8 lack = at < got ? adu_local_charlen(ses->ses_adfcb, raw[at]) - (got - at) : 0;
    if (lack > LO_CHAR_ROOM - got) lack = LO_CHAR_ROOM - got;
    if (lack > 0 && !*ended) {
        i8 more = 0;
        if (!lo_read_segments(ses, nullable, reinterpret_cast<char*>(raw) + got, lack, &more, ended)) return false;
        got += more;
    }
    *length = got;
    return true;
}

// The UCS-2 units of `n` local bytes, converted as the row reader converts
// text for a national variable (never more units than bytes): into units
// (room for n + 1), the count first; *count units follow it. False after
// a failed conversion, reported as the row reader reports it.
bool lo_local_units(LQ_SESSION_BLOCK* ses, const u_i1* raw, i4 n, u_i2* units, i4* count, i8 number) {
    std::memset(units, 0, sizeof(u_i2) * (static_cast<size_t>(n) + 1));
    DB_VALUE_DESC src{const_cast<u_i1*>(raw), n, DB_CHA_TYPE, 0, -1};
    DB_VALUE_DESC res{units, 2 + 2 * n, DB_NVCHR_TYPE, 0, -1};
    if (adu_nvchr_chartouni(ses->ses_adfcb, &src, &res) != E_DB_OK) return lo_cannot_store(ses, number);
    *count = std::min<i4>(units[0], n);
    return true;
}

// Reads up to `cap` units of a long value that is not national into dst,
// `cs` bytes each (4: widened to wide characters). A character beyond the
// BMP is two units; when only the first fits, the second waits in the
// session (the value has not ended for the caller until it is taken). A
// read in one piece (`held` given) keeps whole characters, as the row
// reader does: that first unit is not stored either, and *held counts it.
// False after a failed read or conversion.
bool lo_get_local(LQ_SESSION_BLOCK* ses, char* dst, i4 cs, i8 cap, i8 number, i8* stored, bool* ended,
                  i8* held) {
    i8 n = 0;
    // The last unit's room as it was: a unit held back gives it back.
    char last[4] = {};
    const auto put = [&](u_i2 u) {
        if (held != nullptr && n == cap - 1) std::memcpy(last, dst + cs * n, static_cast<size_t>(cs));
        if (cs == 2) {
            std::memcpy(dst + 2 * n, &u, 2);
        } else {
            const u_i4 w = u;
            std::memcpy(dst + 4 * n, &w, 4);
        }
        ++n;
    };
    *ended = false;
    if (ses->ses_adfcb == nullptr) return lo_cannot_store(ses, number);
    if ((ses->ses_loflags & LO_UNIT) != 0 && cap > 0) {
        ses->ses_loflags &= ~LO_UNIT;
        put(ses->ses_lounit);
    }
    u_i1 raw[LO_CHAR_ROOM];
    u_i2 units[LO_CHAR_ROOM + 1];
    while (n < cap && !*ended) {
        i8 got = 0;
        if (!lo_read_chars(ses, std::min(cap - n, LO_CHAR_PIECE), raw, &got, ended)) return false;
        if (got == 0) break;   // the value ended
        i4 count = 0;
        if (!lo_local_units(ses, raw, static_cast<i4>(got), units, &count, number)) return false;
        for (i4 k = 1; k <= count; ++k) {
            const u_i2 u = units[k];
            if (n < cap) {
                put(u);
            } else {
                ses->ses_lounit = u;
                ses->ses_loflags |= LO_UNIT;
            }
        }
    }
    if ((ses->ses_loflags & LO_UNIT) != 0) {
        if (held != nullptr) {
            // The unit stored last is the first of the waiting one's pair.
            --n;
            std::memcpy(dst + cs * n, last, static_cast<size_t>(cs));
            *held = 1;
        }
    } else if (!*ended) {
        // A value that ends where the room does has ended: its used-up and
        // empty segments are passed (nothing is read into the room), so a
        // variable with room for no character sees an empty value end too.
        i8 none = 0;
        if (!lo_read_segments(ses, ses->ses_lotype < 0, nullptr, 0, &none, ended)) return false;
    }
    if ((ses->ses_loflags & LO_UNIT) != 0) {
        *ended = false;
        ses->ses_loflags &= ~LO_END;
    }
    *stored = n;
    return true;
}

// Characters of the rest of the value, which is dropped: for long
// nvarchar its units; otherwise what the local characters convert into
// (with a unit that waits), a character cut by the end counting one.
i8 lo_skip_chars(LQ_SESSION_BLOCK* ses) {
    if (std::abs(ses->ses_lotype) == DB_LNVCHR_TYPE) return (lo_skip(ses) + 1) / 2;
    i8 n = (ses->ses_loflags & LO_UNIT) != 0 ? 1 : 0;
    u_i1 raw[LO_CHAR_ROOM];
    bool ended = false;
    while (!ended) {
        i8 got = 0;
        if (!lo_read_chars(ses, LO_CHAR_PIECE, raw, &got, &ended)) break;
        n += adu_local_units(ses->ses_adfcb, raw, static_cast<i4>(got));
    }
    ses->ses_loflags = (ses->ses_loflags | LO_END) & ~LO_UNIT;
    return n;
}

// Reads into an nchar or nvarchar target: a host variable (`dbv` false) of
// 2-byte units, or of 4-byte wide characters when flags bit 0x4 is clear,
// or a descriptor (always 2-byte units). The capacity, the result and an
// nvarchar's count are in characters; an nvarchar host variable's characters
// begin 4 bytes in, a descriptor's 2. A long nvarchar value's units are
// taken as they come; any other long value's local characters are
// converted, in one piece (`held` given) whole (see lo_get_local). False
// after a failed read or conversion.
bool lo_get_national(LQ_SESSION_BLOCK* ses, i4 flags, i4 type, i4 length, void* address, i4 maximum, i8 number,
                     i8* chars, bool* ended, i8* held) {
    const bool dbv = type == DB_DBV_TYPE_HOST;
    const auto* d = static_cast<const DB_VALUE_DESC*>(address);
    const i4 nt = dbv ? std::abs(d->db_datatype) : type;
    const i4 cs = !dbv && (flags & 0x4) == 0 ? 4 : 2;
    char* const base = static_cast<char*>(dbv ? d->db_data : address);
    const i4 room = dbv ? d->db_length - (d->db_datatype < 0 ? 1 : 0) : length;
    const i4 off = nt == 27 ? (dbv ? 2 : 4) : 0;
    // Host length 0 means no limit; a descriptor always has one. A wide
    // nvarchar variable's length counts its count and 4 bytes per character,
    // not the 2 unused bytes between them.
    const bool wide_nvchr = !dbv && nt == 27 && cs == 4;
    i8 cap = room > 0 || dbv ? (wide_nvchr ? adh_nvchr_chars(room) : room > off ? (room - off) / cs : 0) : -1;
    if ((flags & 0x2) != 0 && maximum >= 0 && (cap < 0 || maximum < cap)) cap = maximum;
    if (cap < 0) cap = LO_SEGMENT_MAX / 2;
    char* const dst = base + off;
    i8 stored = 0;
    if (std::abs(ses->ses_lotype) != DB_LNVCHR_TYPE) {
        if (!lo_get_local(ses, dst, cs, cap, number, chars, ended, held)) return false;
    } else if (cs == 2) {
        if (!lo_read_segments(ses, ses->ses_lotype < 0, dst, 2 * cap, &stored, ended)) return false;
        if (stored % 2 != 0) dst[stored] = '\0';   // half a unit: a value cut short
        *chars = (stored + 1) / 2;
    } else {
        // Units read a piece at a time, each widened into place; a half
        // unit (a value cut short) only at the end.
        u_i1 piece[LO_CHAR_PIECE];
        for (;;) {
            const i8 want = std::min<i8>(2 * cap - stored, LO_CHAR_PIECE);
            i8 got = 0;
            if (!lo_read_segments(ses, ses->ses_lotype < 0, reinterpret_cast<char*>(piece), want, &got, ended))
                return false;
            for (i8 i = 0; 2 * i < got; ++i) {
                u_i2 u = 0;
                std::memcpy(&u, piece + 2 * i, got - 2 * i >= 2 ? 2 : 1);
                const u_i4 w = u;
                std::memcpy(dst + 4 * (stored / 2 + i), &w, 4);
            }
            stored += got;
            if (got < want || *ended || stored >= 2 * cap) break;
        }
        *chars = (stored + 1) / 2;
    }
    if (dbv && d->db_datatype < 0) base[d->db_length - 1] &= static_cast<char>(~1);
    if (nt == 27) {
        const u_i2 count = static_cast<u_i2>(*chars);
        std::memcpy(base, &count, 2);
    } else if (dbv) {
        // A fixed value is padded with blank units (a value cut short fills
        // its room, but for a character held back).
        for (i8 i = *chars; i < cap; ++i) {
            const u_i2 blank = u' ';
            std::memcpy(dst + 2 * i, &blank, 2);
        }
    } else if (cs == 4) {
        DB_VALUE_DESC recv{address, length, static_cast<i2>(type), 0, -1};
        // Without a length, the characters and their wide NUL.
        adh_losegcvt(static_cast<i2>(type), length > 0 ? length : static_cast<i4>(4 * *chars + 4), &recv,
                     static_cast<i4>(*chars), *ended);
    }
    return true;
}

// The 2-byte units `chars` wide characters (4 bytes each) at src narrow
// into (a character beyond the BMP two); -1 when one is above U+10FFFF
// (it cannot be sent).
i8 lo_wide_units(const char* src, i8 chars) {
    i8 units = 0;
    for (i8 i = 0; i < chars; ++i) {
        u_i4 w = 0;
        std::memcpy(&w, src + 4 * i, 4);
        if (w > 0x10FFFF) return -1;
        units += w > 0xFFFF ? 2 : 1;
    }
    return units;
}

// Narrows wide characters from src[*at] into out, at most `room` (> 0)
// units; a pair the room cuts keeps its second unit in *low (0: none).
// The units stored.
i4 lo_narrow(const char* src, i8* at, u_i2* low, u_i2* out, i4 room) {
    i4 k = 0;
    if (*low != 0) {
        out[k++] = *low;
        *low = 0;
    }
    while (k < room) {
        u_i4 w = 0;
        std::memcpy(&w, src + 4 * *at, 4);
        ++*at;
        if (w <= 0xFFFF) {
            out[k++] = static_cast<u_i2>(w);
            continue;
        }
        out[k++] = static_cast<u_i2>(0xD800 + ((w - 0x10000) >> 10));
        const u_i2 second = static_cast<u_i2>(0xDC00 + (w & 0x3FF));
        if (k < room) out[k++] = second;
        else *low = second;
    }
    return k;
}

// The long datatype a value of `type` is written as.
i2 lo_write_type(i4 type) {
    const i4 t = std::abs(type);
    if (QZLQisLongType(t)) return static_cast<i2>(t);
    if (t == 23 || t == 24) return 25;
    if (t == 26 || t == 27) return 28;
    return 22;
}

}  // namespace

bool QZLQisLongType(i4 datatype) {
    switch (std::abs(datatype)) {
    case 16: case 22: case 25: case 28: case 56: case 57: case 58: case 59:
    case 61: case 62: case 63: case 65:
        return true;
    default:
        return false;
    }
}

void QZLQlcc_LoCbClear(LQ_SESSION_BLOCK* ses) {
    ses->ses_loflags = 0;
    ses->ses_lotype = 0;
    ses->ses_lounit = 0;
    ses->ses_lomsgtype = 0;
    ses->ses_flags &= ~SF_LOB;
}

namespace {

i4 lo_value_get(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses, i2* indicator, i4 type, i4 length, void* address,
                LQ_ROW_COLUMN* column, i4 number) {
    char num[24];
    lo_num(num, sizeof num, number);
    if (indicator != nullptr) *indicator = 0;
    if (address == nullptr) {
        QZlocerr(GE_CONVERSION, E_LQ0011_NULL_HOST_ADDRESS, 0, 1, num);
        lo_fail(ses);
        return 1;
    }
    if (!lo_host_takes(ses, type, address, number)) return 1;
    const i4 column_type = column->rc_value.db_datatype;
    lo_read_begin(ses, column_type);
    const Target t = lo_target(type, length, address);
    char head[LO_HEAD_SIZE];
    const bool nullable = column_type < 0;
    i4 result = 1;
    if (lo_adp_get(ses, head) && lo_more_get(ses, nullable)) {
        if (ses->ses_cgc->cgc_lo_indicator != 1 && (ses->ses_loflags & LO_NULL) != 0) {
            if (type == DB_DBV_TYPE_HOST && static_cast<DB_VALUE_DESC*>(address)->db_datatype < 0) {
                auto* d = static_cast<DB_VALUE_DESC*>(address);
                static_cast<u_i1*>(d->db_data)[d->db_length - 1] |= 0x1;
                result = 0;
            } else if (indicator != nullptr) {
                *indicator = -1;
                result = 0;
            } else {
                QZlocerr(GE_NULL_NO_IND, E_LQ000E_NULL_NO_INDICATOR, 0, 1, num);
                lo_fail(ses);
            }
        } else {
            ses->ses_flags |= SF_LOB;
            ses->ses_loflags |= LO_GET;
            if (type == DB_DBV_TYPE_HOST && static_cast<DB_VALUE_DESC*>(address)->db_datatype < 0) {
                auto* d = static_cast<DB_VALUE_DESC*>(address);
                static_cast<u_i1*>(d->db_data)[d->db_length - 1] &= static_cast<u_i1>(~1);
            }
            i8 stored = 0;
            i8 held = 0;   // read, not stored: the part of a character the room cuts
            bool ended = false;
            const bool national =
                lo_national(type) ||
                (type == DB_DBV_TYPE_HOST && lo_national(static_cast<DB_VALUE_DESC*>(address)->db_datatype));
            // Host variables take wide characters; counts are characters.
            bool read = national ? lo_get_national(ses, 0, type, length, address, 0, number, &stored, &ended, &held)
                                 : lo_read_whole(ses, nullable, t, &stored, &held, &ended);
            if (read && !national) lo_finish(t, type, stored, true);
            // A value cut short is reported as the row reader reports it:
            // sqlwarn1, and the indicator gets its whole length in bytes (a
            // national host variable's: of its 4-byte wide characters; a
            // descriptor's in characters).
            if (read) {
                result = 0;
                if (!ended) {
                    i8 total = stored + held + (national ? lo_skip_chars(ses) : lo_skip(ses));
                    if (national && type != DB_DBV_TYPE_HOST) total *= 4;
                    if (lo_gone(ses)) return 1;   // the rest unread
                    if (indicator != nullptr) *indicator = total <= 32767 ? static_cast<i2>(total) : 0;
                    if (in_sql(ses)) QZsqWarn(thr, 1);
                }
            }
        }
    }
    QZLQlcc_LoCbClear(ses);
    return result;
}

}  // namespace

// The error handler may disconnect the session under the reader: its block
// stays for the statement (QZLQroutine).
i4 QZLQlvg_LoValueGet(LQ_THREAD_BLOCK* thr, i2* indicator, i4 /*isvar*/, i4 type, i4 length, void* address,
                      LQ_ROW_COLUMN* column, i4 number) {
    return lo_value_get(thr, thr->thr_cursession, indicator, type, length, address, column, number);
}

bool QZLQlsv_LoSkipValue(LQ_SESSION_BLOCK* ses, i4 type) {
    lo_read_begin(ses, type);
    char head[LO_HEAD_SIZE];
    i8 dropped = 0;
    bool ended = false;
    const bool read = lo_adp_get(ses, head) && lo_more_get(ses, type < 0) &&
                      lo_read_segments(ses, type < 0, nullptr, -1, &dropped, &ended);
    QZLQlcc_LoCbClear(ses);
    return read;
}

i4 QZLQlcd_LoColDesc(LQ_THREAD_BLOCK* thr, i4* index, LQ_ROW_COLUMN** column) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    if (LQ_CURSOR_STATE* cs = lo_cursor(ses)) {
        *column = QZcs_NextColumn(thr, cs, index);
        return *column != nullptr ? 0 : 1;
    }
    const LQ_ROW_LAYOUT& rd = ses->ses_rowdesc;
    if (ses->ses_col < 0 || ses->ses_col >= rd.rd_count) {
        char a[24], b[24];
        lo_num(a, sizeof a, rd.rd_count);
        lo_num(b, sizeof b, static_cast<i8>(ses->ses_col) + 1);
        QZlocerr(GE_CARDINALITY, E_LQ003C_COLUMN_COUNT, 0, 2, a, b);
        lo_fail(ses);
        if (in_sql(ses)) QZsqWarn(thr, 3);
        return 1;
    }
    *index = ses->ses_col;
    *column = reinterpret_cast<LQ_ROW_COLUMN*>(rd.rd_cols + sizeof(LQ_ROW_HEADER)) + ses->ses_col;
    return 0;
}

namespace {

void lo_data_handler(LQ_THREAD_BLOCK* thr, LQ_SESSION_BLOCK* ses, i4 mode, i2* indicator, LQ_DATA_HANDLER routine,
                     void* argument) {
    if ((ses->ses_qflags & QF_ERROR) != 0) return;
    if (routine == nullptr) {
        QZlocerr(GE_BAD_ARGUMENT, E_LQ00E0_NO_HANDLER, 0, 0);
        lo_fail(ses);
        return;
    }
    bool call = true;
    bool advance = false;
    // The cursor whose row the handler reads (its column index advances).
    LQ_CURSOR_STATE* const cursor = mode == 1 ? lo_cursor(ses) : nullptr;
    if (mode == 1) {
        i4 index = 0;
        LQ_ROW_COLUMN* col = nullptr;
        if (QZLQlcd_LoColDesc(thr, &index, &col) != 0) {
            QZLQlcc_LoCbClear(ses);
            return;
        }
        advance = true;
        const i4 column_type = col->rc_value.db_datatype;
        lo_read_begin(ses, column_type);
        char head[LO_HEAD_SIZE];
        if (!QZLQisLongType(column_type)) {
            QZlocerr(GE_BAD_ARGUMENT, E_LQ00E1_NOT_LONG, 0, 0);
            lo_fail(ses);
            call = false;
            // Nothing of it was read: a cursor's row end skips it, so that
            // a pre-fetch stream stays at the next row.
            if (cursor != nullptr) advance = false;
        } else if (!lo_adp_get(ses, head) || !lo_more_get(ses, column_type < 0)) {
            call = false;
        } else if (ses->ses_cgc->cgc_lo_indicator != 1 && (ses->ses_loflags & LO_NULL) != 0) {
            call = false;
            if (indicator != nullptr) {
                *indicator = -1;
            } else {
                char num[24];
                lo_num(num, sizeof num, static_cast<i8>(index) + 1);
                QZlocerr(GE_NULL_NO_IND, E_LQ000E_NULL_NO_INDICATOR, 0, 1, num);
                lo_fail(ses);
            }
        } else {
            if (indicator != nullptr) *indicator = 0;
            ses->ses_loflags |= LO_GET;
        }
    } else if (mode == 2) {
        if (indicator != nullptr && *indicator == -1) {
            call = false;
            if ((ses->ses_flags & SF_COPY_LOB) != 0) {
                // In a COPY the value is part of the row: head, end, null byte.
                const i4 head[3] = {3, 0, 0};
                const i4 zero = 0;
                const u_i1 null_byte = 1;
                put_raw(ses, head, LO_HEAD_SIZE, true);
                put_raw(ses, &zero, 4, true);
                if (ses->ses_lotype < 0) put_raw(ses, &null_byte, 1, true);
                QZLQlcc_LoCbClear(ses);
                return;
            }
            QZLQlcc_LoCbClear(ses);
            i2 null_ind = -1;
            QZputdomio(&null_ind, 1, ADH_NULL_CONST, 0, nullptr);
            return;
        }
        ses->ses_loflags |= LO_PUT | LO_HEAD;
    }
    if (call) {
        QZLQroutine(thr, LQ_RC_STATEMENT, [&] {
            ses->ses_flags |= SF_LOB;
            routine(argument);
        });
        if (lo_gone(ses)) return;   // disconnected by the routine
        if ((ses->ses_loflags & LO_END) == 0) {
            // An error inside the routine (a refused GET DATA, which told
            // the program that the value ended; a refused PUT DATA) is the
            // one the program is told.
            const bool failed = (ses->ses_qflags & QF_ERROR) != 0;
            if (mode == 1) {
                if (!failed) QZlocerr(GE_BAD_ARGUMENT, E_LQ00E4_READ_NOT_ENDED, 0, 0);
                lo_fail(ses);
            } else {
                // Reported first: breaking off ends the statement. The rest
                // of the statement is dropped.
                if (!failed) QZlocerr(GE_BAD_ARGUMENT, E_LQ00E7_WRITE_NOT_ENDED, 0, 0);
                QZbreak();
                lo_fail(ses);
            }
        }
    }
    QZLQlcc_LoCbClear(ses);
    if (!advance) return;
    if (cursor == nullptr)
        ++ses->ses_col;
    else if (ses->ses_curcsr == cursor)   // the routine may have closed it
        ++cursor->column;
}

}  // namespace

// The routine, or the error handler, may disconnect the session: its block
// stays for the statement (QZLQroutine).
void QZLQldh_LoDataHandler(i4 mode, i2* indicator, LQ_DATA_HANDLER routine, void* argument) {
    LQ_THREAD_BLOCK* thr = QZLQthThread();
    lo_data_handler(thr, thr->thr_cursession, mode, indicator, routine, argument);
}

void QZLQlgd_LoGetData(i4 flags, i4 type, i4 length, void* address, i4 maximum, i4* length_out, i4* end_out) {
    LQ_SESSION_BLOCK* ses = current();
    if (length_out != nullptr) *length_out = 0;
    if (end_out != nullptr) *end_out = 1;
    if ((ses->ses_flags & SF_LOB) == 0 || (ses->ses_loflags & LO_GET) == 0) {
        QZlocerr(GE_BAD_ARGUMENT, E_LQ00E2_NOT_IN_READ, 0, 1, "GET DATA");
        lo_fail(ses);
        return;
    }
    if (length <= 0 && (flags & 0x3) == 1) {
        QZlocerr(GE_BAD_ARGUMENT, E_LQ00E3_GET_LENGTH, 0, 0);
        lo_fail(ses);
        return;
    }
    if ((ses->ses_qflags & QF_ERROR) != 0 || (ses->ses_loflags & LO_END) != 0) return;
    if (address == nullptr) {
        QZlocerr(GE_CONVERSION, E_LQ0011_NULL_HOST_ADDRESS, 0, 1, "GET DATA");
        lo_fail(ses);
        return;
    }
    const i8 number = lo_handler_column(ses);
    if (!lo_host_takes(ses, type, address, number)) return;
    if (lo_national(type) ||
        (type == DB_DBV_TYPE_HOST && lo_national(static_cast<const DB_VALUE_DESC*>(address)->db_datatype))) {
        i8 chars = 0;
        bool ended = false;
        if (!lo_get_national(ses, flags, type, length, address, maximum, number, &chars, &ended, nullptr))
            return;
        if (length_out != nullptr) *length_out = static_cast<i4>(chars);
        if (end_out != nullptr) *end_out = ended ? 1 : 0;
        return;
    }
    Target t = lo_target(type, length, address);
    if (t.head != nullptr) {
        // A descriptor of a long type takes the data only here.
        t.data = t.head;
        t.capacity += LO_HEAD_SIZE;
        t.head = nullptr;
        t.recv.db_datatype = DB_CHA_TYPE;
    }
    if ((flags & 0x2) != 0 && maximum >= 0 && (t.capacity < 0 || maximum < t.capacity)) t.capacity = maximum;
    if (t.capacity < 0) t.capacity = LO_SEGMENT_MAX;
    i8 stored = 0;
    bool ended = false;
    if (!lo_read_segments(ses, ses->ses_lotype < 0, t.data, t.capacity, &stored, &ended)) return;
    lo_finish(t, type, stored, ended);
    if (length_out != nullptr) *length_out = static_cast<i4>(stored);
    if (end_out != nullptr) *end_out = ended ? 1 : 0;
}

i4 QZLQled_LoEndData() {
    LQ_SESSION_BLOCK* ses = current();
    if ((ses->ses_flags & SF_LOB) == 0 || (ses->ses_loflags & LO_GET) == 0) {
        QZlocerr(GE_BAD_ARGUMENT, E_LQ00E2_NOT_IN_READ, 0, 1, "ENDDATA");
        lo_fail(ses);
        return 0;
    }
    if ((ses->ses_loflags & LO_END) != 0) return 0;
    const i8 n = lo_skip(ses);
    return n > 0x7fffffff ? 0x7fffffff : static_cast<i4>(n);
}

void QZLQlpd_LoPutData(i4 flags, i4 type, i4 length, const void* address, i4 segment_length, i4 end) {
    LQ_SESSION_BLOCK* ses = current();
    if ((ses->ses_flags & SF_LOB) == 0 || (ses->ses_loflags & LO_PUT) == 0) {
        QZlocerr(GE_BAD_ARGUMENT, E_LQ00E5_NOT_IN_WRITE, 0, 1, "PUT DATA");
        lo_fail(ses);
        return;
    }
    if ((ses->ses_qflags & QF_ERROR) != 0) return;
    const char* data = nullptr;
    i8 n = 0;
    i4 dt = type;
    bool in_units = false;   // n counts bytes of 2-byte units; lengths go out in units
    // Wide characters, narrowed to units as they go (held in no object
    // with a destructor: the sends call the trace's routine).
    const char* wide = nullptr;
    i8 wide_at = 0;
    u_i2 wide_low = 0;
    if ((flags & 0x1) != 0) {
        if (address == nullptr) {
            QZlocerr(GE_BAD_ARGUMENT, E_LQ0010_NULL_PARM_ADDRESS, 0, 0);
            lo_fail(ses);
            return;
        }
        // A number's or date's bytes are no text: nothing is sent.
        if (!lo_text_host(type, address)) return lo_put_refused(ses);
        // What the variable holds bounds what is sent, never a count in it:
        // `room` is a descriptor's length (less its null byte), a host
        // variable's declared length, for a C string declared without one
        // its length to the NUL, else -1 (not said: the caller's segment
        // length decides). A count past the room is refused.
        const bool dbv = type == DB_DBV_TYPE_HOST;
        const char* bytes = static_cast<const char*>(address);
        i8 room = length > 0 ? length : -1;
        if (dbv) {
            const auto* d = static_cast<const DB_VALUE_DESC*>(address);
            dt = d->db_datatype;
            bytes = static_cast<const char*>(d->db_data);
            room = std::max<i8>(0, static_cast<i8>(d->db_length) - (dt < 0 ? 1 : 0));
        } else if (type == DB_CHR_TYPE && length <= 0) {
            room = static_cast<i8>(std::strlen(bytes));
        }
        // A variable too short for its own count holds nothing to send.
        if (lo_varying(dt) && room >= 0 && room < 2) return lo_put_refused(ses);
        if (lo_national(dt)) {
            // Characters go out as 2-byte units, counted in units, and only
            // into a long nvarchar value.
            const i4 cs = !dbv && (flags & 0x4) == 0 ? 4 : 2;
            const i4 off = std::abs(dt) == 27 ? (dbv ? 2 : 4) : 0;
            i8 chars = 0;
            if (std::abs(dt) == 27) {
                u_i2 count = 0;
                std::memcpy(&count, bytes, 2);
                chars = count;
                // A wide variable's declared length counts 2 bytes for the
                // count and 4 per character, not the 2 unused bytes between.
                i8 held = -1;   // not said
                if (room >= 0)
                    held = !dbv && cs == 4 ? adh_nvchr_chars(static_cast<i4>(room)) : room > off ? (room - off) / cs : 0;
                if (held >= 0 && chars > held) return lo_put_refused(ses);
            } else {
                // An nchar variable's length is in bytes.
                chars = room > 0 ? room / cs : 0;
                if ((flags & 0x2) != 0) {
                    if (!lo_seglen_ok(ses, segment_length, room >= 0 ? chars : -1)) return;
                    chars = segment_length;
                } else if (chars <= 0) {
                    QZlocerr(GE_BAD_ARGUMENT, E_LQ00E6_PUT_LENGTH, 0, 0);
                    lo_fail(ses);
                    return;
                }
            }
            const i4 lt = ses->ses_lotype != 0 ? std::abs(ses->ses_lotype) : 28;
            if (lt != 28) return lo_put_refused(ses);
            if (cs == 2) {
                data = bytes + off;
                n = 2 * chars;
            } else {
                const i8 units = lo_wide_units(bytes + off, chars);
                if (units < 0) return lo_put_refused(ses);
                wide = bytes + off;
                n = 2 * units;
            }
            in_units = true;
        } else if (QZLQisLongType(dt)) {
            // The head's second word is the length of the data behind it; a
            // variable without room for a head sends nothing.
            data = bytes + LO_HEAD_SIZE;
            if (room >= LO_HEAD_SIZE) {
                i4 words[3] = {};
                std::memcpy(words, bytes, sizeof words);
                n = words[1];
                if (n < 0 || n > room - LO_HEAD_SIZE) return lo_put_refused(ses);
            }
        } else if (lo_varying(dt)) {
            u_i2 count = 0;
            std::memcpy(&count, bytes, 2);
            data = bytes + 2;
            n = count;
            if (room >= 0 && n > room - 2) return lo_put_refused(ses);
        } else {
            data = bytes;
            n = room > 0 ? room : 0;
            if ((flags & 0x2) != 0) {
                if (!lo_seglen_ok(ses, segment_length, room)) return;
                n = segment_length;
            } else if (n == 0 && type != DB_CHR_TYPE) {
                QZlocerr(GE_BAD_ARGUMENT, E_LQ00E6_PUT_LENGTH, 0, 0);
                lo_fail(ses);
                return;
            }
        }
    }
    if ((ses->ses_loflags & LO_HEAD) != 0) {
        if (ses->ses_lotype == 0) ses->ses_lotype = lo_write_type(dt);
        i4 head[3] = {3, 0, 0};
        if ((ses->ses_flags & SF_COPY_LOB) != 0) {
            // A COPY row carries the head as bytes of the tuple.
            put_raw(ses, head, LO_HEAD_SIZE, true);
        } else {
            DB_VALUE_DESC v{head, LO_HEAD_SIZE, ses->ses_lotype, 0, -1};
            QZcgc_put_msg(ses->ses_cgc, true, CGC_PUT_VALUE, &v);
        }
        ses->ses_loflags &= ~LO_HEAD;
    }
    while (n > 0 && !lo_gone(ses)) {
        const i4 chunk = n > LO_SEGMENT_MAX ? LO_SEGMENT_MAX : static_cast<i4>(n);
        const i4 one = 1;
        const i2 len = static_cast<i2>(in_units ? chunk / 2 : chunk);
        put_raw(ses, &one, 4, true);
        put_raw(ses, &len, 2, true);
        if (wide != nullptr) {
            // The segment's units a piece at a time: the same bytes.
            for (i4 done = 0; done < chunk;) {
                u_i2 piece[512];
                const i4 k = lo_narrow(wide, &wide_at, &wide_low, piece, std::min<i4>(512, (chunk - done) / 2));
                put_raw(ses, piece, 2 * k, false);
                done += 2 * k;
            }
        } else {
            put_raw(ses, data, chunk, false);
            data += chunk;
        }
        n -= chunk;
    }
    if (end != 0 && (ses->ses_loflags & LO_END) == 0 && !lo_gone(ses)) {
        const i4 zero = 0;
        put_raw(ses, &zero, 4, true);
        // A nullable long datatype ends with its null byte.
        if (ses->ses_lotype < 0) {
            const u_i1 null_byte = (ses->ses_loflags & LO_NULL) != 0 ? 1 : 0;
            put_raw(ses, &null_byte, 1, true);
        }
        ses->ses_loflags |= LO_END;
    }
}
