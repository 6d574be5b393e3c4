// Host-variable conversion: the only place where the statement runtime
// looks inside a program's variables. adh_evtodb describes a host variable
// as a database value, adh_evcvtdb fills that value's bytes, adh_dbcvtev
// stores a database value into a host variable with its null indicator,
// truncation warning and C-string end.
//
// Statuses are datatype-facility classes; the error id waits in the
// session block's scb_error.err_id. Warnings (0x20101) leave an id with
// status 0. Nothing here allocates; on failure the host variable or the
// caller's buffer may be partly written.
#pragma once

#include <cstring>

#include "cl/hdr/compat.h"
#include "cl/hdr/cv.h"
#include "common/hdr/adf.h"

// Host-variable descriptor, built by the caller on its stack.
struct ADH_HOST_VALUE {
    i2 adh_type;        // host type code (below)
    u_i2 adh_len;       // declared bytes; 0 none; decimal: prec * 256 + scale
    void* adh_data;     // the variable; for ADH_DBV a DB_VALUE_DESC*
    i2* adh_ind;        // null indicator (-1 NULL) or NULL
};
static_assert(sizeof(ADH_HOST_VALUE) == 24);
static_assert(offsetof(ADH_HOST_VALUE, adh_data) == 8);

// Host type codes of the runtime's own beside the datatype ids.
inline constexpr i2 ADH_NULL_CONST = -50;   // a NULL constant, no variable
inline constexpr i2 ADH_DBV = 44;           // DB_DBV_TYPE: pointer to a descriptor
inline constexpr i2 ADH_RAW8 = 45;          // 8 bytes copied as they stand
inline constexpr i2 ADH_DECTEXT = 53;       // decimal number as NUL-ended text

// Ids of this part (facility 2; texts in messages/af.msg).
inline constexpr i4 E_AD1010_BAD_HOST_TYPE = 0x21010;
inline constexpr i4 E_AD1011_BAD_HOST_LEN = 0x21011;
inline constexpr i4 E_AD1080_BAD_DEC_TEXT = 0x21080;
inline constexpr i4 E_AD1081_BAD_FLT_TEXT = 0x21081;

// Wide characters a host nvarchar (27) of declared length m holds. Its
// length counts 2 bytes for the count and 4 per character, but not the 2
// unused bytes before the characters, which begin at its fifth byte: a
// variable of declared length 2 + 4n is 4 + 4n bytes.
inline i4 adh_nvchr_chars(i4 declared) { return declared > 2 ? (declared - 2) / 4 : 0; }

// Per-session switches and slots the conversion reads (owned by the
// statement runtime): blank-padding and the end check of C strings, and the
// session's Unicode collation.
struct ADH_SESSION_STATE {
    bool pad_cstrings;
    bool check_cstring_end;
    bool ucol_loaded;
    void* ucol_table;
    void* ucol_var;
};
// The runtime's current session state, or NULL (then both switches off).
// Set by the statement runtime when a session becomes current.
extern ADH_SESSION_STATE* (*adh_session_state)();

// Serialisation of error formatting on the runtime global block's first
// semaphore; installed by the statement runtime, no-ops while NULL.
extern void (*adh_error_lock)();
extern void (*adh_error_unlock)();

// Default text lengths of the date and time types, by datatype id (0 for
// every other id).
i4 adh_date_textlen(i2 type);

DB_STATUS adh_evtodb(ADF_SESSION_BLOCK* cb, const ADH_HOST_VALUE* host, DB_VALUE_DESC* value,
                     const DB_VALUE_DESC* buffer, bool keep_char);
DB_STATUS adh_evcvtdb(ADF_SESSION_BLOCK* cb, const ADH_HOST_VALUE* host, DB_VALUE_DESC* value);
DB_STATUS adh_dbcvtev(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value,
                      const ADH_HOST_VALUE* host);
DB_STATUS adh_dbtoev(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, ADH_HOST_VALUE* host);

// A conversion chosen once for a column whose values go one after another
// into the same host variable, kept by the caller with the column.
// adh_fetch_plan names it from a value that adh_dbcvtev has just stored
// without error or warning (the lookups it leaves out then answered);
// adh_fetch_value runs it for each later value. A plan stores, reports and
// warns exactly as adh_dbcvtev does: it only skips the type dispatch and
// catalog lookups that give the same answer for every value of the pair,
// and the exception frame where the conversion cannot raise. A NULL names
// no plan (ADH_PLAN_NONE); NULL values always take adh_dbcvtev. A plan
// takes only values adh_value_sound accepted (adh_dbcvtev checks its own).
// A caller that has the session state at hand gives it; else it is asked
// for when needed.
inline constexpr u_i1 ADH_PLAN_NONE = 0;      // not chosen yet: adh_dbcvtev
inline constexpr u_i1 ADH_PLAN_GENERAL = 1;   // nothing shorter: adh_dbcvtev
inline constexpr u_i1 ADH_PLAN_NUMBER = 2;    // integer or float into integer or float
inline constexpr u_i1 ADH_PLAN_DEC_FLT8 = 3;  // decimal into an 8-byte float
inline constexpr u_i1 ADH_PLAN_TEXT = 4;      // string into string, no Unicode coercion
u_i1 adh_fetch_plan(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, const ADH_HOST_VALUE* host);
DB_STATUS adh_fetch_value(ADF_SESSION_BLOCK* cb, u_i1 plan, const DB_VALUE_DESC* value,
                          const ADH_HOST_VALUE* host, ADH_SESSION_STATE* session_state = nullptr);
// True when a value's bytes hold what its form promises: the null byte of
// a nullable type and the count of a varying one (values from a server
// are outside input). Inline: every fetched value passes here.
// The forms whose count leads (bits by datatype id): of bytes, and of
// 2-byte characters.
inline constexpr u_i8 ADH_COUNTED_BY_BYTE = 1ull << DB_VCH_TYPE | 1ull << DB_VBYTE_TYPE | 1ull << DB_TXT_TYPE |
                                            1ull << DB_LTXT_TYPE | 1ull << DB_UTF8_TYPE;
inline constexpr u_i8 ADH_COUNTED_BY_PAIR = 1ull << DB_NVCHR_TYPE | 1ull << DB_PAT_TYPE;
// True when values of the datatype (either sign) lead with their count.
inline bool adh_count_leads(i4 datatype) {
    const i4 type = datatype < 0 ? -datatype : datatype;
    return type < 64 && ((ADH_COUNTED_BY_BYTE | ADH_COUNTED_BY_PAIR) >> type & 1) != 0;
}
inline bool adh_value_sound(const DB_VALUE_DESC* value) {
    constexpr u_i8 by_byte = ADH_COUNTED_BY_BYTE;
    constexpr u_i8 by_pair = ADH_COUNTED_BY_PAIR;
    const bool nullable = value->db_datatype < 0;
    const i4 len = value->db_length - (nullable ? 1 : 0);
    if (len < 0) return false;
    const i4 type = nullable ? -value->db_datatype : value->db_datatype;
    if (type >= 64 || ((by_byte | by_pair) >> type & 1) == 0) return true;
    const i4 unit = (by_pair >> type & 1) != 0 ? 2 : 1;   // bytes per counted character
    const auto* b = static_cast<const u_i1*>(value->db_data);
    if (nullable && (b[len] & 1)) return true;   // a NULL's data is never read
    if (len < 2) return false;
    u_i2 count;
    std::memcpy(&count, b, 2);
    return count <= (len - 2) / unit;
}
// The number a value of `vlen` bytes holds: a float of 4 or 8 bytes into
// *f (`flt`), else an integer of 1, 2, 4 or 8 bytes into *i. False for any
// other width.
[[gnu::always_inline]] inline bool adh_number_of(const u_i1* src, i4 vlen, bool flt, i8* i, f8* f) {
    switch (vlen) {
    case 1: if (flt) return false; *i = static_cast<i1>(src[0]); return true;
    case 2: {
        if (flt) return false;
        i2 x;
        std::memcpy(&x, src, 2);
        *i = x;
        return true;
    }
    case 4:
        if (flt) {
            f4 x;
            std::memcpy(&x, src, 4);
            *f = x;
        } else {
            i4 x;
            std::memcpy(&x, src, 4);
            *i = x;
        }
        return true;
    case 8:
        if (flt)
            std::memcpy(f, src, 8);
        else
            std::memcpy(i, src, 8);
        return true;
    default:
        return false;
    }
}
// The most frequent cases of the kept conversions, in line for the readers
// of rows: an integer or a float into an 8-byte integer or float that
// holds every value of it, a sound decimal into an 8-byte float, and text
// that fits whole into a C string (its padding then by `state`, which
// must be given). True when the value was stored as adh_fetch_value stores
// it (indicator 0, error id 0); false, with nothing written, when the
// value is not of these (a NULL among them): adh_fetch_value takes it then.
// `value` is sound (adh_value_sound).
inline bool adh_fetch_kept(ADF_SESSION_BLOCK* cb, u_i1 plan, const DB_VALUE_DESC* value,
                           const ADH_HOST_VALUE* host, const ADH_SESSION_STATE* state) {
    const i2 vt = value->db_datatype;
    const i4 vlen = value->db_length - (vt < 0 ? 1 : 0);
    const auto* src = static_cast<const u_i1*>(value->db_data);
    if (vt < 0 && (src[vlen] & 1) != 0) return false;
    const i2 type = vt < 0 ? static_cast<i2>(-vt) : vt;
    const i2 ht = host->adh_type;
    switch (plan) {
    case ADH_PLAN_DEC_FLT8: {
        f8 d;
        if (CVpkf(src, (value->db_prec >> 8) & 0xFF, value->db_prec & 0xFF, &d) != OK) return false;
        std::memcpy(host->adh_data, &d, sizeof d);
        break;
    }
    case ADH_PLAN_NUMBER: {
        if (host->adh_len != 8) return false;
        i8 i = 0;
        f8 f = 0;
        const bool flt = type == DB_FLT_TYPE;
        if (!adh_number_of(src, vlen, flt, &i, &f)) return false;
        if (ht == DB_FLT_TYPE) {
            if (!flt) f = static_cast<f8>(i);
            std::memcpy(host->adh_data, &f, 8);
        } else if (!flt) {
            std::memcpy(host->adh_data, &i, 8);
        } else {
            return false;   // a float into an integer may not fit
        }
        break;
    }
    case ADH_PLAN_TEXT: {
        if (ht != DB_CHR_TYPE || state == nullptr) return false;
        i4 n = vlen;
        switch (type) {
        case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE: {
            if (value->db_length == 0) return false;
            u_i2 count;
            std::memcpy(&count, src, 2);
            n = count;
            src += 2;
            break;
        }
        case DB_CHA_TYPE: case DB_CHR_TYPE: case DB_BYTE_TYPE: break;
        default: return false;
        }
        const i4 room = host->adh_len != 0 ? host->adh_len : n;
        if (n > room) return false;
        char* dest = static_cast<char*>(host->adh_data);
        std::memcpy(dest, src, static_cast<size_t>(n));
        if (n < room && state->pad_cstrings) {
            std::memset(dest + n, ' ', static_cast<size_t>(room - n));
            n = room;
        }
        dest[n] = '\0';
        break;
    }
    default:
        return false;
    }
    cb->scb_error.err_id = 0;
    if (host->adh_ind != nullptr) *host->adh_ind = 0;
    return true;
}
// Pads or ends a character host variable after `used` of `size` bytes were
// written; type 32 needs room for size + 1 bytes. Returns the final length.
i4 adh_charend(i2 host_type, char* buf, i4 used, i4 size);
void adh_losegcvt(i2 host_type, i4 size, DB_VALUE_DESC* receiver, i4 moved, bool last);
i4 adh_chkeos(const char* text, i4 length);
i4 adh_dounicoerce(const DB_VALUE_DESC* value, const ADH_HOST_VALUE* host);
i4 adh_ucolinit(ADH_SESSION_STATE* session, bool nfc, ADF_SESSION_BLOCK* cb);
DB_STATUS adh_error(ADF_SESSION_BLOCK* cb, i4 status);
