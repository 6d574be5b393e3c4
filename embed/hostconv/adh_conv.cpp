// Host-variable conversion: host variables described as database values
// for sending, their bytes filled, and database values stored back into host
// variables with null indicators, truncation warnings and C-string ends.
//
// Host variable layouts (native byte order):
//   20 char          declared-length bytes, blank padded
//   21/24 varchar    u16 count, then the bytes
//   23 byte          declared-length bytes
//   26 nchar         4-byte wide characters (a 4-byte 0 ends it when room is left)
//   27 nvarchar      u16 count, 2 unused bytes, then 4-byte wide characters;
//                    the declared length counts 2 for the count and 4 per character
//   32 C string      the text and a NUL; the variable holds declared length + 1
//   10 decimal       packed decimal, declared length = precision * 256 + scale
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/me.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adunvchr.h"
#include "embed/frontend/fe_internal.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/afe.h"


ADH_SESSION_STATE* (*adh_session_state)() = nullptr;
void (*adh_error_lock)() = nullptr;
void (*adh_error_unlock)() = nullptr;

namespace {

constexpr i4 kMaxString = 32000;

inline i2 absid(i2 t) { return static_cast<i2>(t < 0 ? -t : t); }
inline u_i1* bytes(const DB_VALUE_DESC* v) { return static_cast<u_i1*>(v->db_data); }

ADH_SESSION_STATE* session() { return adh_session_state ? adh_session_state() : nullptr; }

// The session state a caller handed down, or the runtime's, asked for only
// when a conversion first needs it.
class StateRef {
public:
    explicit StateRef(ADH_SESSION_STATE* given) : state_(given), known_(given != nullptr) {}
    ADH_SESSION_STATE* get() {
        if (!known_) {
            state_ = session();
            known_ = true;
        }
        return state_;
    }

private:
    ADH_SESSION_STATE* state_;
    bool known_;
};

bool is_date(i2 t) {
    switch (t) {
    case 3: case 4: case 6: case 7: case 8: case 9: case 18: case 19: case 33: case 34:
        return true;
    default:
        return false;
    }
}

u_i2 get_u16(const void* p) {
    u_i2 v;
    std::memcpy(&v, p, 2);
    return v;
}
i2 get_i16(const void* p) {
    i2 v;
    std::memcpy(&v, p, 2);
    return v;
}
void put_u16(void* p, u_i2 v) { std::memcpy(p, &v, 2); }

// Wide characters before the wide NUL, or `most` when none comes sooner
// (most < 0: the variable is NUL-ended, nothing else bounds it).
i4 wide_len(const void* p, i4 most) {
    const u_i1* b = static_cast<const u_i1*>(p);
    for (i4 n = 0;; ++n) {
        if (n == most) return n;
        u_i4 w;
        std::memcpy(&w, b + 4 * n, 4);
        if (w == 0) return n;
    }
}

// Byte length up to the last character that is not a single-byte blank.
i4 char_trim(const char* s, i4 n) {
    i4 end = 0;
    for (i4 i = 0; i < n;) {
        const u_i1 b = static_cast<u_i1>(s[i]);
        i4 cl = 1;
        if (CM_isUTF8)
            cl = CM_UTF8Bytes[b];
        else if (CM_isDBL && (CM_AttrTab[b] & CM_A_DBL1))
            cl = 2;
        if (i + cl > n) cl = n - i;
        const bool blank = cl == 1 && b == ' ';
        i += cl;
        if (!blank) end = i;
    }
    return end;
}

void widen(const u_i1* src, i4 units, u_i1* dst) {
    for (i4 k = units - 1; k >= 0; --k) {
        const u_i4 w = get_u16(src + 2 * k);
        std::memcpy(dst + 4 * k, &w, 4);
    }
}

bool overflow_id(i4 id) {
    return id == 0x20121 || id == 0x21121 || id == 0x20123 || id == 0x21123 || id == 0x20127 ||
           id == 0x21127;
}

// A database value into a descriptor's value. afe_cvinto takes a national
// value as a program's wide characters (4 bytes each, an nvarchar's 2
// bytes past its declared length): read from a source of the target's own
// type, and written, widened, into a national target, past its length. A
// descriptor's national value is a database value: its UCS-2 units are
// converted into, and moved, as they are.
DB_STATUS value_into_value(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from, DB_VALUE_DESC* into) {
    const i2 rt = absid(into->db_datatype);
    const bool null = from->db_datatype < 0 && (bytes(from)[from->db_length - 1] & 1);
    if ((rt != DB_NCHR_TYPE && rt != DB_NVCHR_TYPE) || null) return afe_cvinto(cb, from, into);
    DB_VALUE_DESC f = *from, o = *into;
    if (f.db_datatype < 0) f.db_length -= 1;
    if (o.db_datatype < 0) {
        bytes(into)[into->db_length - 1] &= static_cast<u_i1>(~1);
        o.db_length -= 1;
    }
    f.db_datatype = absid(f.db_datatype);
    o.db_datatype = rt;
    return adc_cvinto(cb, &f, &o);
}

// The fixed lengths of the date and time host types.
i4 date_host_len(i2 t) {
    switch (t) {
    case 3: return 12;
    case 4: return 4;
    case 6: case 7: case 8: return 10;
    case 9: case 18: case 19: return 14;
    case 33: return 3;
    case 34: return 12;
    default: return 0;
    }
}

}  // namespace

i4 adh_date_textlen(i2 type) {
    static constexpr i4 table[32] = {
        25, 10, 0, 21, 31, 31, 39, 0, 0, 0, 0, 0, 0, 0, 0, 49,   // 3..18
        49, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 45,       // 19..34
    };
    const i4 t = absid(type);
    if (t < 3 || t > 34) return 0;
    return table[t - 3];
}

DB_STATUS adh_error(ADF_SESSION_BLOCK* cb, i4 status) {
    if (adh_error_lock) adh_error_lock();
    const DB_STATUS st = afe_error(cb, status, 0);
    if (adh_error_unlock) adh_error_unlock();
    return st;
}

i4 adh_chkeos(const char* text, i4 length) {
    if (length >= 0) return 0;
    return std::memchr(text, '\0', static_cast<size_t>(-length)) == nullptr ? 1 : 0;
}

i4 adh_dounicoerce(const DB_VALUE_DESC* value, const ADH_HOST_VALUE* host) {
    auto uni = [](i2 t) {
        t = absid(t);
        return t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE || t == DB_LNVCHR_TYPE;
    };
    const bool v = uni(value->db_datatype);
    const bool h = uni(host->adh_type);
    if (v && !h) return 1;
    if (h && !v) return -1;
    return 0;
}

i4 adh_ucolinit(ADH_SESSION_STATE* s, bool nfc, ADF_SESSION_BLOCK* cb) {
    if (s == nullptr) return 0;
    if (s->ucol_loaded) {
        // A block copied before the load still gets the session's table.
        if (cb->scb_unicode_collation == nullptr) cb->scb_unicode_collation = static_cast<ADU_UCOLL_TABLE*>(s->ucol_table);
        return 0;
    }
    ADU_UCOLL_TABLE* table = nullptr;
    CL_SYSCALL_ERROR err{};
    // A collation that cannot be read leaves the table empty; the
    // conversions that need it report their own failure.
    aduucolinit("udefault", QZMEreqmem, &table, &s->ucol_var, &err);
    s->ucol_table = table;
    const DB_STATUS map = adg_init_unimap();
    s->ucol_loaded = true;
    cb->scb_unicode_collation = table;
    if (nfc) return adg_setnfc(cb) != E_DB_OK ? 1 : 0;
    cb->scb_nfc = 0;
    return map != E_DB_OK ? 1 : 0;
}

namespace {

i4 charend(StateRef& state, i2 host_type, char* buf, i4 used, i4 size) {
    i4 result = used;
    if (used < size) {
        switch (host_type) {
        case DB_BYTE_TYPE:
            std::memset(buf + used, 0, static_cast<size_t>(size - used));
            break;
        case DB_CHA_TYPE:
            std::memset(buf + used, ' ', static_cast<size_t>(size - used));
            result = size;
            break;
        case DB_CHR_TYPE: {
            const ADH_SESSION_STATE* s = state.get();
            if (s != nullptr && s->pad_cstrings) {
                std::memset(buf + used, ' ', static_cast<size_t>(size - used));
                result = size;
            }
            break;
        }
        default:
            break;
        }
    }
    if (host_type == DB_CHR_TYPE) buf[result] = '\0';
    // The wide NUL only where the variable has room for it: a full nchar
    // variable is not ended past its declared length.
    if (host_type == DB_NCHR_TYPE && (result / 4) * 4 + 4 <= size) {
        const u_i4 zero = 0;
        std::memcpy(buf + (result / 4) * 4, &zero, 4);
    }
    return result;
}

}  // namespace

i4 adh_charend(i2 host_type, char* buf, i4 used, i4 size) {
    StateRef state(nullptr);
    return charend(state, host_type, buf, used, size);
}

void adh_losegcvt(i2 host_type, i4 size, DB_VALUE_DESC* recv, i4 moved, bool last) {
    if (recv == nullptr || recv->db_data == nullptr) return;
    if (host_type == ADH_DBV) {
        size = recv->db_length;
        if (recv->db_datatype < 0) {
            size -= 1;
            bytes(recv)[recv->db_length - 1] &= static_cast<u_i1>(~1);
        }
    }
    const i2 t = absid(recv->db_datatype);
    char* data = static_cast<char*>(recv->db_data);
    if (t == DB_VCH_TYPE || t == DB_VBYTE_TYPE || t == DB_NVCHR_TYPE || t == DB_LTXT_TYPE) {
        put_u16(data, moved > 32767 ? 0xFFFF : static_cast<u_i2>(moved));
        return;
    }
    if ((t == DB_CHA_TYPE || t == DB_CHR_TYPE || t == DB_NCHR_TYPE) &&
        (moved < size || (moved == size && last))) {
        if (host_type == ADH_DBV) {
            adh_charend(DB_CHA_TYPE, data, moved, size);
        } else {
            const i4 used = recv->db_datatype == DB_NCHR_TYPE ? 4 * moved : moved;
            adh_charend(recv->db_datatype, data, used < size ? used : size, size);
        }
    }
}

DB_STATUS adh_evtodb(ADF_SESSION_BLOCK* cb, const ADH_HOST_VALUE* host, DB_VALUE_DESC* value,
                     const DB_VALUE_DESC* buffer, bool keep_char) {
    const bool is_null = host->adh_ind != nullptr && *host->adh_ind == -1;
    const i4 preset = value->db_length;
    const u_i2 declared = host->adh_len;
    void* const hv = host->adh_data;
    bool is_long = false;
    value->db_prec = 0;
    const i2 ht = host->adh_type;
    switch (ht) {
    case ADH_NULL_CONST:
        value->db_datatype = static_cast<i2>(-DB_LTXT_TYPE);
        value->db_length = 3;
        value->db_data = buffer->db_data;
        break;
    case 3: case 4: case 6: case 7: case 8: case 9: case 18: case 19: case 33: case 34:
        value->db_datatype = ht;
        value->db_length = date_host_len(ht);
        value->db_data = hv;
        break;
    case DB_DEC_TYPE:
        if (cb->scb_peer_caps & ADF_CAP_DECIMAL) {
            value->db_datatype = DB_DEC_TYPE;
            value->db_prec = static_cast<i2>(declared);
            value->db_length = (declared / 256) / 2 + 1;
            value->db_data = hv;
        } else {
            value->db_datatype = DB_FLT_TYPE;
            value->db_length = 8;
            value->db_data = buffer->db_data;
        }
        break;
    case DB_CHA_TYPE:
    case DB_CHR_TYPE: {
        i4 len;
        if (ht == DB_CHA_TYPE) {
            const i4 scan = declared != 0 ? declared : (preset > 32767 ? preset : 0);
            len = char_trim(static_cast<const char*>(hv), scan);
        } else {
            const ADH_SESSION_STATE* s = session();
            if (s != nullptr && s->check_cstring_end &&
                adh_chkeos(static_cast<const char*>(hv), declared) != 0)
                return adh_error(cb, E_AD9999_INTERNAL_ERROR);
            len = declared;
            if (len == 0 && !is_null) len = static_cast<i4>(std::strlen(static_cast<const char*>(hv)));
        }
        if (len >= 1 && len <= kMaxString) {
            value->db_datatype = DB_CHA_TYPE;
            value->db_length = len;
            value->db_data = hv;
        } else if (len > kMaxString && !is_null && (cb->scb_peer_caps & ADF_CAP_LONG)) {
            value->db_datatype = DB_CHA_TYPE;
            value->db_length = len;
            is_long = true;  // streamed from the host variable by the caller
        } else if (keep_char) {
            value->db_datatype = DB_CHA_TYPE;
            value->db_length = len;
            value->db_data = hv;
        } else {
            value->db_datatype = DB_VCH_TYPE;
            value->db_length = len + 2 < buffer->db_length ? len + 2 : buffer->db_length;
            value->db_data = buffer->db_data;
        }
        break;
    }
    case DB_VCH_TYPE:
    case DB_VBYTE_TYPE: {
        const i2 count = get_i16(hv);
        if (!is_null && count < 0) return adh_error(cb, E_AD1011_BAD_HOST_LEN);
        value->db_datatype = ht;
        value->db_length = static_cast<u_i2>(count) + 2;
        value->db_data = hv;
        if (!is_null && value->db_length > kMaxString + 2 && (cb->scb_peer_caps & ADF_CAP_LONG))
            is_long = true;
        break;
    }
    case DB_BYTE_TYPE:
        value->db_datatype = ht;
        value->db_length = declared != 0 ? declared : (preset > 32767 ? preset : 0);
        value->db_data = hv;
        if (!is_null && value->db_length > kMaxString) is_long = true;
        break;
    case DB_NCHR_TYPE: {
        // 2 bytes go out for each 4-byte character of the variable: all the
        // declared length holds, else those before the wide NUL (within a
        // length above 32767, which the caller presets).
        i4 chars = declared / 4;
        if (declared == 0) chars = is_null ? 0 : wide_len(hv, preset > 32767 ? preset / 4 : -1);
        value->db_datatype = ht;
        value->db_length = 2 * chars;
        value->db_data = buffer->db_data;
        break;
    }
    case DB_NVCHR_TYPE: {
        const i2 count = get_i16(hv);
        // A count the variable's length cannot hold would send what lies
        // past it.
        const i4 bound = declared != 0 ? declared : (preset > 32767 ? preset : 0);
        if (!is_null && (count < 0 || (bound != 0 && count > adh_nvchr_chars(bound))))
            return adh_error(cb, E_AD1011_BAD_HOST_LEN);
        value->db_datatype = ht;
        value->db_length = 2 * count + 2;
        value->db_data = buffer->db_data;
        break;
    }
    case DB_INT_TYPE:
        if (declared != 1 && declared != 2 && declared != 4 && declared != 8)
            return adh_error(cb, E_AD1011_BAD_HOST_LEN);
        value->db_datatype = ht;
        value->db_length = declared;
        value->db_data = hv;
        break;
    case DB_FLT_TYPE:
        if (declared != 4 && declared != 8) return adh_error(cb, E_AD1011_BAD_HOST_LEN);
        value->db_datatype = ht;
        value->db_length = declared;
        value->db_data = hv;
        break;
    case DB_BOO_TYPE:
        value->db_datatype = ht;
        value->db_length = 1;
        value->db_data = hv;
        break;
    case ADH_DBV: {
        const auto* d = static_cast<const DB_VALUE_DESC*>(hv);
        // A count past the value's own bytes would send what lies beyond.
        if (!adh_value_sound(d)) return adh_error(cb, E_AD1014_BAD_VALUE);
        value->db_datatype = d->db_datatype;
        value->db_data = d->db_data;
        value->db_prec = d->db_prec;
        const i2 t = absid(d->db_datatype);
        value->db_length = d->db_length;
        // A NULL's count word is never read: it keeps its own length.
        const bool null_value = d->db_datatype < 0 && d->db_length > 0 && (bytes(d)[d->db_length - 1] & 1);
        if ((t == DB_VCH_TYPE || t == DB_TXT_TYPE) && !null_value) {
            const u_i2 count = get_u16(d->db_data);
            if (count <= kMaxString || d->db_datatype > 0) {
                i4 len = count + 2;
                if (t == DB_VCH_TYPE && count == 0) len = 3;
                if (d->db_datatype < 0) len += 1;
                value->db_length = len;
            }
        }
        break;
    }
    case ADH_DECTEXT: {
        value->db_data = buffer->db_data;
        if (is_null) {
            value->db_datatype = DB_NODT;
            value->db_length = 0;
            break;
        }
        const char* text = static_cast<const char*>(hv);
        if (std::strchr(text, '.') == nullptr) {
            value->db_datatype = DB_FLT_TYPE;
            value->db_length = 8;
            break;
        }
        i4 len = 0, prec = 0, scale = 0;
        if (afe_dec_info(text, '.', &len, &prec, &scale) != 0) return adh_error(cb, E_AD1080_BAD_DEC_TEXT);
        if (cb->scb_peer_caps & ADF_CAP_DECIMAL) {
            value->db_datatype = DB_DEC_TYPE;
            value->db_prec = static_cast<i2>(prec * 256 + scale);
            value->db_length = len;
        } else {
            value->db_datatype = DB_FLT_TYPE;
            value->db_length = 8;
        }
        break;
    }
    default:
        return adh_error(cb, E_AD1010_BAD_HOST_TYPE);
    }
    const bool nullable = host->adh_ind != nullptr && ht != ADH_DBV && ht != ADH_NULL_CONST;
    if (nullable) {
        value->db_datatype = static_cast<i2>(-value->db_datatype);
        value->db_data = buffer->db_data;
        if (is_null && (ht == DB_CHA_TYPE || ht == DB_CHR_TYPE)) value->db_length = 1;
        // A NULL's count word is never read: a variable never set may hold
        // any count, a negative one too.
        if (is_null && (ht == DB_VCH_TYPE || ht == DB_VBYTE_TYPE || ht == DB_NVCHR_TYPE)) value->db_length = 2;
    }
    // A value built in the buffer must fit it whole. One that does not goes
    // out as a long value where the peer takes them (streamed from the host
    // variable, whose wide characters need no buffer), and is refused
    // otherwise: cut short, it would lose data or send what lies past it.
    if (!is_long && value->db_data == buffer->db_data &&
        value->db_length > buffer->db_length - (nullable ? 1 : 0)) {
        if (is_null) {
            value->db_length = buffer->db_length - 1;   // a NULL: only its null byte is written
        } else if ((ht == DB_NCHR_TYPE || ht == DB_NVCHR_TYPE) && (cb->scb_peer_caps & ADF_CAP_LONG)) {
            is_long = true;
        } else {
            return adh_error(cb, E_AD2005_BAD_DTLEN);
        }
    }
    if (nullable && !is_long) value->db_length += 1;
    return E_DB_OK;
}

DB_STATUS adh_evcvtdb(ADF_SESSION_BLOCK* cb, const ADH_HOST_VALUE* host, DB_VALUE_DESC* value) {
    const i2 ht = host->adh_type;
    switch (ht) {
    case -50: case 3: case 4: case 6: case 7: case 8: case 9: case 10: case 18: case 19: case 20:
    case 21: case 23: case 24: case 26: case 27: case 30: case 31: case 32: case 33: case 34:
    case 44: case 53:
        break;
    default:
        return adh_error(cb, E_AD1010_BAD_HOST_TYPE);
    }
    if (absid(value->db_datatype) == ADH_RAW8) return adh_error(cb, E_AD2004_BAD_DTID);
    const i2 vt = value->db_datatype;
    if (value->db_data == host->adh_data) return E_DB_OK;
    const auto* pointed = ht == ADH_DBV ? static_cast<const DB_VALUE_DESC*>(host->adh_data) : nullptr;
    if (pointed != nullptr && pointed->db_data == value->db_data && vt != -21 && vt != -37 && vt != -24)
        return E_DB_OK;

    bool is_null = ht == ADH_NULL_CONST || (host->adh_ind != nullptr && *host->adh_ind == -1);
    if (pointed != nullptr && pointed->db_datatype < 0 &&
        (bytes(pointed)[pointed->db_length - 1] & 1))
        is_null = true;
    if (is_null) {
        if (vt > 0) return adh_error(cb, E_AD1012_NULL_TO_NONNULL);
        if (ht != ADH_NULL_CONST) {
            const i2 from = pointed != nullptr ? pointed->db_datatype : ht;
            if (!afe_tycoerce(cb, from, vt)) return E_DB_ERROR;
        }
        if (vt == -21 || vt == -41 || vt == -24 || vt == -37) {
            put_u16(value->db_data, 0);
            if (value->db_length > 2) bytes(value)[2] = 1;
        }
        bytes(value)[value->db_length - 1] |= 1;
        return E_DB_OK;
    }

    DB_STATUS st;
    if (pointed != nullptr) {
        st = value_into_value(cb, pointed, value);
    } else {
        DB_VALUE_DESC src{host->adh_data, 0, ht, 0, -1};
        const u_i2 declared = host->adh_len;
        u_i1 packed[CV_PK_BYTES(39)];
        f8 number = 0;
        switch (ht) {
        case 3: case 4: case 6: case 7: case 8: case 9: case 18: case 19: case 33: case 34:
            src.db_length = date_host_len(ht);
            break;
        case DB_DEC_TYPE:
            src.db_prec = static_cast<i2>(declared);
            src.db_length = (declared / 256) / 2 + 1;
            break;
        case DB_VCH_TYPE:
        case DB_VBYTE_TYPE:
            src.db_length = declared != 0 ? declared : get_u16(host->adh_data) + 2;
            break;
        case DB_NCHR_TYPE: {
            // A NUL-ended variable is read no further than an nchar target
            // holds (adh_evtodb measured it the same way).
            const i4 room = absid(vt) == DB_NCHR_TYPE ? (value->db_length - (vt < 0 ? 1 : 0)) / 2 : -1;
            src.db_length = declared != 0 ? declared : 4 * wide_len(host->adh_data, room);
            break;
        }
        case DB_NVCHR_TYPE:   // count, 2 unused bytes, the characters
            src.db_length = declared != 0 ? declared : 4 * get_u16(host->adh_data) + 2;
            break;
        case DB_CHR_TYPE: {
            const ADH_SESSION_STATE* s = session();
            if (s != nullptr && s->check_cstring_end &&
                adh_chkeos(static_cast<const char*>(host->adh_data), declared) != 0)
                return adh_error(cb, E_AD9999_INTERNAL_ERROR);
            src.db_length = declared != 0 ? declared
                                          : static_cast<i4>(std::strlen(static_cast<const char*>(host->adh_data)));
            break;
        }
        case ADH_DECTEXT: {
            const char* text = static_cast<const char*>(host->adh_data);
            if (std::strchr(text, '.') == nullptr) {
                if (CVaf(text, '.', &number) != OK) return adh_error(cb, E_AD1081_BAD_FLT_TEXT);
                src = DB_VALUE_DESC{&number, 8, DB_FLT_TYPE, 0, -1};
            } else {
                i4 len = 0, prec = 0, scale = 0;
                if (afe_dec_info(text, '.', &len, &prec, &scale) != 0 ||
                    CVapk(text, '.', prec, scale, packed) != OK)
                    return adh_error(cb, E_AD1080_BAD_DEC_TEXT);
                src = DB_VALUE_DESC{packed, len, DB_DEC_TYPE, static_cast<i2>(prec * 256 + scale), -1};
            }
            break;
        }
        default:
            src.db_length = declared;
            break;
        }
        st = afe_cvinto(cb, &src, value);
    }
    if (vt == -21 || vt == -37 || vt == -24) {
        const i4 at = 2 + get_u16(value->db_data);
        if (at < value->db_length) bytes(value)[at] = 0;
    }
    if (st != E_DB_OK && overflow_id(cb->scb_error.err_id)) adh_error(cb, E_AD1013_EMBEDDED_NUMOVF);
    return st;
}

namespace {

bool host_string(i2 t) { return t == 20 || t == 21 || t == 23 || t == 24 || t == 26 || t == 27 || t == 32; }

// The bytes of a string value's text (a national value's: its units) and
// their count.
const u_i1* text_of(const DB_VALUE_DESC* value, i4* n) {
    const u_i1* src = bytes(value);
    switch (absid(value->db_datatype)) {
    case 21: case 24: case 27: case 37: case 41:
        *n = value->db_length == 0 ? 0 : get_u16(src);
        return src + 2;
    default:
        *n = value->db_length - (value->db_datatype < 0 ? 1 : 0);
        return src;
    }
}

// Local text converted into a national host variable (adu_nvchr_embchartouni).
// One without a length takes the whole text (an nchar one ended by a wide
// NUL); one whose room takes fewer units than the text converts into is
// reported as a national value cut at such a variable is: the truncation
// warning, and the indicator gets the bytes the whole text's 4-byte wide
// characters take.
DB_STATUS text_into_wide(ADF_SESSION_BLOCK* cb, DB_VALUE_DESC* value, const ADH_HOST_VALUE* host) {
    i4 n = 0;
    const u_i1* text = text_of(value, &n);
    const i4 units = adu_local_units(cb, text, n);
    DB_VALUE_DESC target{host->adh_data, host->adh_len, host->adh_type, 0, -1};
    if (host->adh_len == 0) target.db_length = host->adh_type == DB_NVCHR_TYPE ? 2 + 4 * units : 4 * units + 4;
    const DB_STATUS st = adu_nvchr_embchartouni(cb, value, &target);
    if (st != E_DB_OK || host->adh_len == 0) return st;
    const i4 room = host->adh_type == DB_NVCHR_TYPE ? adh_nvchr_chars(host->adh_len) : host->adh_len / 4;
    if (units <= room) return st;
    cb->scb_error.err_id = E_AD0101_EMBED_NULL;
    if (host->adh_ind != nullptr) *host->adh_ind = static_cast<i2>(units > 32767 / 4 ? 32767 : 4 * units);
    return st;
}

// Text of a string value into a string host variable whose characters are
// of the value's kind (no Unicode coercion between them).
DB_STATUS text_into(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, const ADH_HOST_VALUE* host,
                    StateRef& state) {
    const i2 ht = host->adh_type;
    const i2 vabs = absid(value->db_datatype);
    i4 n = 0;
    const u_i1* src = text_of(value, &n);
    const bool unicode = vabs == 26 || vabs == 27;
    // In bytes of the host variable's 4-byte wide characters.
    if (vabs == 26) n = 4 * (n / 2);
    if (vabs == 27) n *= 4;
    i4 m = n;
    if (host->adh_len != 0) {
        m = host->adh_len;
        if (ht == 21 || ht == 24 || ht == 27) m -= 2;
        if (m < 0) m = 0;
    }
    u_i1* dest = static_cast<u_i1*>(host->adh_data);
    if (ht == 21 || ht == 24) dest += 2;
    if (ht == 27) dest += 4;
    i4 result;
    if (m < n) {
        if (vabs == 23 || vabs == 24) {
            std::memmove(dest, src, static_cast<size_t>(m));
            result = m;
        } else if (unicode) {
            widen(src, m / 4, dest);
            result = 4 * (m / 4);
        } else if (CM_isUTF8 || CM_isDBL) {
            result = static_cast<i4>(cmicopy(reinterpret_cast<const char*>(src), static_cast<u_i4>(m),
                                              reinterpret_cast<char*>(dest)));
        } else {
            std::memmove(dest, src, static_cast<size_t>(m));
            result = m;
        }
        cb->scb_error.err_id = E_AD0101_EMBED_NULL;
        if (host->adh_ind != nullptr) *host->adh_ind = static_cast<i2>(n > 32767 ? 32767 : n);
    } else if (unicode) {
        widen(src, n / 4, dest);
        result = 4 * (n / 4);
    } else {
        std::memmove(dest, src, static_cast<size_t>(n));
        result = n;
    }
    switch (ht) {
    case 20: case 23: case 26: case 32:
        // An nchar variable without a length is ended by a wide NUL.
        charend(state, ht, reinterpret_cast<char*>(dest), result, ht == 26 && host->adh_len == 0 ? m + 4 : m);
        break;
    case 21: case 24:
        put_u16(host->adh_data, static_cast<u_i2>(result));
        break;
    default:  // 27
        put_u16(host->adh_data, static_cast<u_i2>(result / 4));
        break;
    }
    return E_DB_OK;
}

DB_STATUS dbcvtev(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, const ADH_HOST_VALUE* host,
                  StateRef& state) {
    cb->scb_error.err_id = 0;
    if (!adh_value_sound(value)) return adh_error(cb, E_AD1014_BAD_VALUE);
    const i2 ht = host->adh_type;
    const i2 vabs = absid(value->db_datatype);
    if (vabs == ADH_RAW8 && ht == ADH_RAW8 && host->adh_len == 8 && value->db_length >= 8) {
        std::memcpy(host->adh_data, value->db_data, 8);
        return E_DB_OK;
    }
    if (host->adh_ind != nullptr) *host->adh_ind = 0;
    const bool is_null = value->db_datatype < 0 && (bytes(value)[value->db_length - 1] & 1);
    if (is_null && ht != ADH_DBV) {
        // A number goes into a character variable as its text, so a NULL
        // one takes the indicator as a NULL of any other type does.
        const bool number_text = (ht == DB_CHA_TYPE || ht == DB_VCH_TYPE || ht == DB_CHR_TYPE) &&
                                 (vabs == DB_INT_TYPE || vabs == DB_FLT_TYPE || vabs == DB_DEC_TYPE);
        if (!number_text && !afe_tycoerce(cb, ht, value->db_datatype)) return E_DB_ERROR;
        if (host->adh_ind == nullptr) return adh_error(cb, E_AD1012_NULL_TO_NONNULL);
        *host->adh_ind = -1;
        return E_DB_OK;
    }
    const i4 d = adh_dounicoerce(value, host);
    if (d != 0) adh_ucolinit(state.get(), false, cb);

    if (host_string(ht) && (host_string(vabs) || vabs == 37 || vabs == 41)) {
        DB_VALUE_DESC target{host->adh_data, host->adh_len, ht, 0, -1};
        auto* v = const_cast<DB_VALUE_DESC*>(value);
        if (d > 0) return adu_nvchr_embunitochar(cb, v, &target);
        if (d < 0) return text_into_wide(cb, v, host);
        return text_into(cb, value, host, state);
    }

    const bool date = is_date(vabs);
    const i4 D = date ? adh_date_textlen(vabs) : 0;
    DB_VALUE_DESC local{host->adh_data, host->adh_len, ht, 0, -1};
    DB_VALUE_DESC* target = &local;
    const i4 declared = host->adh_len;
    switch (ht) {
    case ADH_DBV:
        target = static_cast<DB_VALUE_DESC*>(host->adh_data);
        break;
    case DB_CHR_TYPE:
        // A value that is not a date gets the declared room (nothing is known
        // of a variable declared without a length).
        local.db_length = date ? (declared == 0 ? D : (declared < D ? declared : D)) : declared;
        break;
    case DB_DEC_TYPE:
        local.db_prec = static_cast<i2>(declared);
        local.db_length = (declared / 256) / 2 + 1;
        break;
    case DB_VCH_TYPE:
        local.db_length = date ? (declared == 0 ? D + 2 : declared) : (declared == 0 ? 2 : declared);
        break;
    case 3: case 4: case 6: case 7: case 8: case 9: case 18: case 19: case 33: case 34:
        local.db_length = date_host_len(ht);
        break;
    default:
        break;
    }
    const DB_STATUS st = ht == ADH_DBV ? value_into_value(cb, value, target) : afe_cvinto(cb, value, target);
    if (st != E_DB_OK) {
        if (overflow_id(cb->scb_error.err_id)) adh_error(cb, E_AD1013_EMBEDDED_NUMOVF);
        return st;
    }
    if (ht == DB_CHR_TYPE || ht == DB_CHA_TYPE || ht == DB_VCH_TYPE) {
        if (date && (((ht == DB_CHR_TYPE || ht == DB_CHA_TYPE) && target->db_length < D) ||
                     (ht == DB_VCH_TYPE && target->db_length - 2 < D)))
            cb->scb_error.err_id = E_AD0101_EMBED_NULL;
        if (ht == DB_CHR_TYPE && (date || declared != 0))
            static_cast<char*>(host->adh_data)[target->db_length] = '\0';
    }
    return st;
}

}  // namespace

DB_STATUS adh_dbcvtev(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, const ADH_HOST_VALUE* host) {
    StateRef state(nullptr);
    return dbcvtev(cb, value, host, state);
}

u_i1 adh_fetch_plan(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, const ADH_HOST_VALUE* host) {
    // A NULL took none of the routes below.
    if (value->db_datatype < 0 && (bytes(value)[value->db_length - 1] & 1)) return ADH_PLAN_NONE;
    const i2 vt = absid(value->db_datatype);
    const i2 ht = host->adh_type;
    // adh_dbcvtev hands these to afe_cvinto, which hands them to qzafCvtNum.
    if ((vt == DB_INT_TYPE || vt == DB_FLT_TYPE) && (ht == DB_INT_TYPE || ht == DB_FLT_TYPE))
        return ADH_PLAN_NUMBER;
    // afe_cvinto hands these to adc_cvinto under its exception frame; the
    // catalog's float coercion of a decimal of sound shape into 8 bytes
    // raises nothing: it is CVpkf at the value's precision and scale (a
    // digit that is none goes back to the general road).
    const i4 prec = (value->db_prec >> 8) & 0xFF;
    const i4 scale = value->db_prec & 0xFF;
    const i4 length = value->db_length - (value->db_datatype < 0 ? 1 : 0);
    if (vt == DB_DEC_TYPE && ht == DB_FLT_TYPE && host->adh_len == 8 && prec >= 1 && prec <= CV_PK_MAXPREC &&
        scale <= prec && length >= CV_PK_BYTES(prec)) {
        const ADF_ERROR_INFO kept = cb->scb_error;
        ADF_ROUTINE routine = nullptr;
        bool workspace = true;
        const bool flt = adc_cvroutine(cb, DB_DEC_TYPE, DB_FLT_TYPE, &routine, &workspace) == E_DB_OK &&
                         !workspace && routine == reinterpret_cast<ADF_ROUTINE>(&adu_1flt_coerce);
        cb->scb_error = kept;
        if (flt) return ADH_PLAN_DEC_FLT8;
    }
    // adh_dbcvtev copies these itself when no Unicode coercion lies between.
    if (host_string(ht) && (host_string(vt) || vt == 37 || vt == 41) && adh_dounicoerce(value, host) == 0)
        return ADH_PLAN_TEXT;
    return ADH_PLAN_GENERAL;
}

DB_STATUS adh_fetch_value(ADF_SESSION_BLOCK* cb, u_i1 plan, const DB_VALUE_DESC* value,
                          const ADH_HOST_VALUE* host, ADH_SESSION_STATE* session_state) {
    const i2 vt = value->db_datatype;
    StateRef state(session_state);
    if (plan < ADH_PLAN_NUMBER || (vt < 0 && (bytes(value)[value->db_length - 1] & 1)))
        return dbcvtev(cb, value, host, state);
    if (adh_fetch_kept(cb, plan, value, host, session_state)) return E_DB_OK;
    cb->scb_error.err_id = 0;
    if (host->adh_ind != nullptr) *host->adh_ind = 0;
    switch (plan) {
    case ADH_PLAN_TEXT:
        return text_into(cb, value, host, state);
    case ADH_PLAN_NUMBER: {
        const DB_STATUS st = qzafCvtNum(cb, absid(vt), value->db_length - (vt < 0 ? 1 : 0), value->db_data,
                                        host->adh_type, host->adh_len, host->adh_data);
        if (st != E_DB_OK && overflow_id(cb->scb_error.err_id)) adh_error(cb, E_AD1013_EMBEDDED_NUMOVF);
        return st;
    }
    default: {  // ADH_PLAN_DEC_FLT8
        f8 d;
        // Bytes that are no decimal: the general road reports them.
        if (CVpkf(value->db_data, (value->db_prec >> 8) & 0xFF, value->db_prec & 0xFF, &d) != OK)
            return dbcvtev(cb, value, host, state);
        std::memcpy(host->adh_data, &d, sizeof d);
        return E_DB_OK;
    }
    }
}

DB_STATUS adh_dbtoev(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, ADH_HOST_VALUE* host) {
    const i2 t = absid(value->db_datatype);
    const i4 nb = value->db_datatype < 0 ? 1 : 0;
    i4 len;
    i2 type;
    switch (t) {
    case 23: case 30: case 31: case 32:
        type = t;
        len = value->db_length - nb;
        break;
    case 20:
        type = DB_CHR_TYPE;
        len = value->db_length - nb;
        break;
    case 21: case 24: case 37: case 41:
        type = DB_CHR_TYPE;
        len = value->db_length - 2 - nb;
        break;
    case 45:
        type = ADH_RAW8;
        len = 8;
        break;
    case 5: case 10:
        type = DB_FLT_TYPE;
        len = 8;
        break;
    default:
        if (!is_date(t)) return adh_error(cb, E_AD2004_BAD_DTID);
        type = DB_CHR_TYPE;
        len = adh_date_textlen(t);
        break;
    }
    host->adh_type = type;
    host->adh_len = static_cast<u_i2>(len);
    return E_DB_OK;
}
