// Key-build slot routines of the numeric, date, bit, byte, logical-key and
// character datatypes. adc_keybld presets the key type from the operator, calls the
// slot and completes the keys from the type left here; a routine writes
// only the key that carries the value.
//
// Key types: 1 nothing matches, 2 exact, 3 low key to high key, 4 minimum
// to high key, 5 low key to maximum, 6 not equal, 7 everything.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cl/hdr/cv.h"
#include "cl/hdr/me.h"
#include "common/adf/adu/adustrint.h"
#include "common/adf/adu/adunumval.h"
#include "common/hdr/adc.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adunum.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/adupat.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr const char* kFile = "adukey";
constexpr f8 kMoneyMax = 99999999999999.0;       // cents
constexpr f8 kMoneyBeyond = 100000000000000.0;   // a value past either end
constexpr f8 kF4Max = 3.4028234663852886e38;
constexpr f8 kF8Max = 1.7976931348623157e308;

DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }
bool failed(DB_STATUS s) { return s != E_DB_OK && s != E_DB_WARN; }
i2 absdt(i2 t) { return static_cast<i2>(t < 0 ? -t : t); }

bool is_text(i2 t) {
    return t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE || t == DB_CHR_TYPE ||
           t == DB_TXT_TYPE;
}
bool is_date(i2 t) {
    return t == DB_DTE_TYPE || t == DB_ADTE_TYPE || t == DB_TMWO_TYPE || t == DB_TMW_TYPE || t == DB_TME_TYPE ||
           t == DB_TSWO_TYPE || t == DB_TSW_TYPE || t == DB_TSTMP_TYPE || t == DB_INYM_TYPE || t == DB_INDS_TYPE;
}

enum class Group { low, high, bad };
// =, <>, >, >= write the low key; <, <= the high key.
Group group_of(i2 op) {
    switch (op) {
    case ADC_OP_NE: case ADC_OP_EQ: case ADC_OP_GT: case ADC_OP_GE: return Group::low;
    case ADC_OP_LT: case ADC_OP_LE: return Group::high;
    default: return Group::bad;
    }
}
DB_VALUE_DESC& target(ADF_KEY_REQUEST* rq) { return group_of(rq->kr_opid) == Group::high ? rq->kr_hikey : rq->kr_lokey; }

// The key type of a value above or below the key form, 0 when neither
// (then the key is written).
i4 outcome(i2 op, bool above, bool below) {
    switch (op) {
    case ADC_OP_EQ: return above || below ? ADC_KNOMATCH : 0;
    // Every row differs from a value the key form cannot hold: no row may
    // be left out of the scan.
    case ADC_OP_NE: return above || below ? ADC_KALLMATCH : 0;
    case ADC_OP_GT: case ADC_OP_GE: return above ? ADC_KNOMATCH : below ? ADC_KALLMATCH : 0;
    default: return above ? ADC_KALLMATCH : below ? ADC_KNOMATCH : 0;
    }
}
i4 plain_type(i2 op) {
    switch (op) {
    case ADC_OP_EQ: return ADC_KEXACT;
    case ADC_OP_NE: return ADC_KNOTEQ;
    case ADC_OP_GT: case ADC_OP_GE: return ADC_KLOWKEY;
    default: return ADC_KHIGHKEY;
    }
}

i8 load_int(const DB_VALUE_DESC& v) { return adu_int_of(v); }
void store_int(DB_VALUE_DESC& k, i8 x) {
    if (k.db_data != nullptr) adu_put_int(k, x);
}
f8 load_flt(const DB_VALUE_DESC& v) { return adu_flt_of(v); }
bool int_width(i4 l) { return l == 1 || l == 2 || l == 4 || l == 8; }

bool pk_negative(const void* pk, i4 prec) {
    const u_i1 sign = static_cast<const u_i1*>(pk)[CV_PK_BYTES(prec) - 1] & 0xF;
    return sign == 0xB || sign == 0xD;
}
// Any of the value's `scale` fraction digits not 0.
bool pk_has_fraction(const void* pk, i4 prec, i4 scale) {
    const u_i1* b = static_cast<const u_i1*>(pk);
    const i4 bytes = CV_PK_BYTES(prec);
    // Digit k from the right (0 = last digit, in the high nibble of the sign byte).
    for (i4 k = 0; k < scale; ++k) {
        const i4 nib = 2 * bytes - 2 - k;  // nibble index from the left
        const u_i1 byte = b[nib / 2];
        if ((nib % 2 == 0 ? byte >> 4 : byte & 0xF) != 0) return true;
    }
    return false;
}

// A character value read as money text into *cents; false when it does
// not convert (the conversion's error id in *err).
bool text_to_money(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, f8* cents, i4* err) {
    DB_VALUE_DESC m{cents, 8, DB_MNY_TYPE, 0, -1};
    if (failed(adc_cvinto(scb, v, &m))) {
        *err = scb->scb_error.err_id;
        return false;
    }
    return true;
}

// The value's number for an integer or float key: `x` (whole numbers of
// decimals exactly in `whole` when `exact`), or a key type to give.
struct Number {
    i4 keytype = 0;      // 0: a number
    bool above = false, below = false;
    bool exact = false;  // the integer part is `whole`
    i8 whole = 0;
    f8 x = 0;
    bool fraction = false;
};

Number number_of(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v) {
    Number n;
    const i2 t = absdt(v->db_datatype);
    if (t == DB_DEC_TYPE) {
        const i4 p = DB_P_DECODE(v->db_prec), s = DB_S_DECODE(v->db_prec);
        if (CVpkl8(v->db_data, p, s, &n.whole) != OK) {
            (pk_negative(v->db_data, p) ? n.below : n.above) = true;
        } else {
            n.exact = true;
            n.fraction = pk_has_fraction(v->db_data, p, s);
            CVpkf(v->db_data, p, s, &n.x);
        }
        return n;
    }
    f8 cents = 0;
    if (is_text(t)) {
        i4 err = 0;
        if (!text_to_money(scb, v, &cents, &err)) {
            n.keytype = ADC_KNOMATCH;
            return n;
        }
        n.x = cents / 100;
    } else if (t == DB_MNY_TYPE) {
        std::memcpy(&cents, v->db_data, 8);
        n.x = cents / 100;
    } else if (t == DB_INT_TYPE && int_width(v->db_length)) {
        n.whole = load_int(*v);
        n.exact = true;
        n.x = static_cast<f8>(n.whole);
        return n;
    } else if (t == DB_FLT_TYPE && (v->db_length == 4 || v->db_length == 8)) {
        n.x = load_flt(*v);
    } else {
        n.keytype = ADC_KALLMATCH;
        return n;
    }
    n.fraction = n.x != std::trunc(n.x);
    return n;
}

bool numeric_value_type(i2 t) {
    return t == DB_MNY_TYPE || t == DB_DEC_TYPE || is_text(t) || t == DB_INT_TYPE || t == DB_FLT_TYPE;
}

// Settles the type of a request without a value: key type 7 for a value
// type the numeric routines cannot read.
DB_STATUS no_value(ADF_KEY_REQUEST* rq) {
    if (!numeric_value_type(absdt(rq->kr_value.db_datatype))) rq->kr_keytype = ADC_KALLMATCH;
    return E_DB_OK;
}

// Conversion into `into` by adc_cvinto: 0 done, else the routine's answer
// (status 5 after 0x22009, key type 1 for any other failure).
bool convert(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq, DB_VALUE_DESC* into, DB_STATUS* st) {
    if (!failed(adc_cvinto(scb, &rq->kr_value, into))) return true;
    if (scb->scb_error.err_id == E_AD2009_NOCOERCION) {
        *st = E_DB_ERROR;
    } else {
        rq->kr_keytype = ADC_KNOMATCH;
        *st = E_DB_OK;
    }
    return false;
}

}  // namespace

// Integer and boolean keys. A value with a fraction bounds the scan by
// the nearest integer inside the predicate: the smallest above it for > and
// >=, the largest below it for < and <=, allowing for the one-unit move
// adc_keybld makes after a strict operator.
DB_STATUS adu_ibldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    const i2 op = rq->kr_opid;
    if (group_of(op) == Group::bad) return report(scb, E_AD3002_BAD_KEYOP, __LINE__);
    if (rq->kr_value.db_data == nullptr) return no_value(rq);
    const i4 len = rq->kr_lokey.db_length;
    if (!int_width(len)) return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    const i8 hi = len == 8 ? INT64_MAX : (i8{1} << (8 * len - 1)) - 1, lo = -hi - 1;
    const Number n = number_of(scb, &rq->kr_value);
    if (n.keytype != 0) {
        rq->kr_keytype = n.keytype;
        return E_DB_OK;
    }
    bool above = n.above, below = n.below;
    i8 key = 0;
    if (!above && !below) {
        if (n.exact) {
            above = n.whole > hi;
            below = n.whole < lo;
            key = n.whole;
        } else {
            const f8 w = std::trunc(n.x);
            above = w > static_cast<f8>(hi);
            below = w < static_cast<f8>(lo);
            if (!above && !below) key = static_cast<i8>(w);
        }
    }
    if (!above && !below && n.fraction) {
        if (op == ADC_OP_EQ || op == ADC_OP_NE) {
            rq->kr_keytype = op == ADC_OP_EQ ? ADC_KNOMATCH : ADC_KALLMATCH;
            return E_DB_OK;
        }
        const bool negative = n.x < 0;
        // key is the integer part toward zero; step to the bound inside.
        if (op == ADC_OP_GT || op == ADC_OP_GE) {
            const i8 ceil = negative ? key : key + (key == hi ? 0 : 1);
            if (!negative && key == hi) {
                rq->kr_keytype = ADC_KNOMATCH;  // no integer of the key lies above
                return E_DB_OK;
            }
            if (ceil == lo && op == ADC_OP_GT) {
                rq->kr_keytype = ADC_KALLMATCH;
                return E_DB_OK;
            }
            rq->kr_keytype = ADC_KLOWKEY;
            store_int(rq->kr_lokey, op == ADC_OP_GT ? ceil - 1 : ceil);
        } else {
            const i8 floor = negative ? key - (key == lo ? 0 : 1) : key;
            if (negative && key == lo) {
                rq->kr_keytype = ADC_KNOMATCH;  // no integer of the key lies below
                return E_DB_OK;
            }
            if (floor == hi && op == ADC_OP_LT) {
                rq->kr_keytype = ADC_KALLMATCH;
                return E_DB_OK;
            }
            rq->kr_keytype = ADC_KHIGHKEY;
            store_int(rq->kr_hikey, op == ADC_OP_LT ? floor + 1 : floor);
        }
        return E_DB_OK;
    }
    if (const i4 k = outcome(op, above, below); k != 0) {
        rq->kr_keytype = k;
        return E_DB_OK;
    }
    rq->kr_keytype = plain_type(op);
    store_int(target(rq), key);
    return E_DB_OK;
}

DB_STATUS adu_fbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    const i2 op = rq->kr_opid;
    if (group_of(op) == Group::bad) return report(scb, E_AD3002_BAD_KEYOP, __LINE__);
    if (rq->kr_value.db_data == nullptr) return no_value(rq);
    const i4 len = rq->kr_lokey.db_length;
    if (len != 4 && len != 8) return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    const f8 max = len == 4 ? kF4Max : kF8Max;
    const Number n = number_of(scb, &rq->kr_value);
    if (n.keytype != 0) {
        rq->kr_keytype = n.keytype;
        return E_DB_OK;
    }
    const bool above = n.above || n.x > max, below = n.below || n.x < -max;
    if (const i4 k = outcome(op, above, below); k != 0) {
        rq->kr_keytype = k;
        return E_DB_OK;
    }
    rq->kr_keytype = plain_type(op);
    DB_VALUE_DESC& t = target(rq);
    if (t.db_data != nullptr) adu_put_flt(t, n.x);
    return E_DB_OK;
}

DB_STATUS adu_decbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    const i2 op = rq->kr_opid;
    if (group_of(op) == Group::bad) return report(scb, E_AD3002_BAD_KEYOP, __LINE__);
    if (rq->kr_value.db_data == nullptr) return no_value(rq);
    DB_VALUE_DESC* v = &rq->kr_value;
    DB_VALUE_DESC& t = target(rq);
    const i2 vt = absdt(v->db_datatype);
    const i4 tp = DB_P_DECODE(t.db_prec), ts = DB_S_DECODE(t.db_prec);
    char scratch[CV_PK_MAXBYTES];
    void* out = t.db_data != nullptr ? t.db_data : scratch;
    STATUS cv = OK;
    bool positive = true;
    f8 cents = 0;
    if (vt == DB_DEC_TYPE) {
        const i4 p = DB_P_DECODE(v->db_prec);
        cv = CVpkpk(v->db_data, p, DB_S_DECODE(v->db_prec), tp, ts, out);
        positive = !pk_negative(v->db_data, p);
    } else if (vt == DB_MNY_TYPE || is_text(vt)) {
        if (vt == DB_MNY_TYPE) {
            std::memcpy(&cents, v->db_data, 8);
        } else if (i4 err = 0; !text_to_money(scb, v, &cents, &err)) {
            rq->kr_keytype = ADC_KNOMATCH;
            return E_DB_OK;
        }
        cv = CVfpk(cents / 100, tp, ts, out);
        positive = cents >= 0;
    } else if (vt == DB_INT_TYPE && int_width(v->db_length)) {
        const i8 x = load_int(*v);
        cv = CVl8pk(x, tp, ts, out);
        positive = x >= 0;
    } else if (vt == DB_FLT_TYPE && (v->db_length == 4 || v->db_length == 8)) {
        const f8 x = load_flt(*v);
        cv = CVfpk(x, tp, ts, out);
        positive = x >= 0;
    } else {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    // Digits dropped past the key's scale go toward zero, which the
    // inclusive bounds adc_keybld makes still cover.
    if (t.db_data == nullptr || cv == OK || cv == CV_TRUNCATE) return E_DB_OK;
    if (cv == CV_OVERFLOW) {
        const i4 k = outcome(op, positive, !positive);
        if (k != 0) rq->kr_keytype = k;
        return E_DB_OK;
    }
    rq->kr_keytype = ADC_KALLMATCH;  // a value with no decimal form limits nothing
    return E_DB_OK;
}

DB_STATUS adu_mbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    const i2 op = rq->kr_opid;
    if (group_of(op) == Group::bad) return report(scb, E_AD3002_BAD_KEYOP, __LINE__);
    if (rq->kr_value.db_data == nullptr) return no_value(rq);
    DB_VALUE_DESC* v = &rq->kr_value;
    const i2 vt = absdt(v->db_datatype);
    f8 cents = 0;
    i4 err = 0;
    bool ok = true;
    if (vt == DB_MNY_TYPE) {
        std::memcpy(&cents, v->db_data, 8);
    } else if (vt == DB_DEC_TYPE || (vt == DB_FLT_TYPE && (v->db_length == 4 || v->db_length == 8))) {
        f8 x = 0;
        if (vt == DB_DEC_TYPE) CVpkf(v->db_data, DB_P_DECODE(v->db_prec), DB_S_DECODE(v->db_prec), &x);
        else x = load_flt(*v);
        cents = x * 100;
        if (failed(adu_11mny_round(scb, &cents))) {
            ok = false;
            err = scb->scb_error.err_id;
        }
    } else if (vt == DB_INT_TYPE && int_width(v->db_length)) {
        cents = static_cast<f8>(load_int(*v)) * 100;
    } else if (is_text(vt)) {
        ok = text_to_money(scb, v, &cents, &err);
    } else {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    if (!ok) {
        if (err == E_AD5031_MONEY_TOO_BIG) cents = kMoneyBeyond;
        else if (err == E_AD5032_MONEY_TOO_SMALL) cents = -kMoneyBeyond;
        else if (err == E_AD2009_NOCOERCION) return E_DB_ERROR;
        else {
            rq->kr_keytype = ADC_KNOMATCH;
            return E_DB_OK;
        }
    }
    if (const i4 k = outcome(op, cents > kMoneyMax, cents < -kMoneyMax); k != 0) {
        rq->kr_keytype = k;
        return E_DB_OK;
    }
    rq->kr_keytype = plain_type(op);
    DB_VALUE_DESC& t = target(rq);
    if (t.db_data != nullptr) std::memcpy(t.db_data, &cents, 8);
    return E_DB_OK;
}

DB_STATUS adu_dbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    if (group_of(rq->kr_opid) == Group::bad) return report(scb, E_AD3002_BAD_KEYOP, __LINE__);
    if (rq->kr_value.db_data == nullptr) return E_DB_OK;
    DB_VALUE_DESC value = rq->kr_value;
    char room[64] = {};
    if (!is_date(absdt(value.db_datatype))) {
        const i4 len = rq->kr_lokey.db_length;
        if (len <= 0 || len > static_cast<i4>(sizeof room)) return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
        DB_VALUE_DESC into{room, len, absdt(rq->kr_lokey.db_datatype), rq->kr_lokey.db_prec, -1};
        DB_STATUS st = E_DB_OK;
        if (!convert(scb, rq, &into, &st)) return st;
        value = into;
    }
    ADU_DATE_INTERNAL d{};
    DB_STATUS st = adu_6to_dtntrnl(scb, &value, &d);
    if (failed(st)) return st;
    DB_VALUE_DESC& t = target(rq);
    if (t.db_data == nullptr) return st;
    d.datatype = absdt(t.db_datatype);
    return adu_7from_dtntrnl(scb, &t, &d);
}

DB_STATUS adu_bitbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    if (rq->kr_value.db_data == nullptr) return E_DB_OK;
    if (group_of(rq->kr_opid) == Group::bad) return report(scb, E_AD3002_BAD_KEYOP, __LINE__);
    DB_VALUE_DESC& t = target(rq);
    if (t.db_data == nullptr) return E_DB_OK;
    const DB_VALUE_DESC& v = rq->kr_value;
    const DB_VALUE_DESC& lo = rq->kr_lokey;
    if (v.db_length == lo.db_length && v.db_datatype == lo.db_datatype && v.db_prec == lo.db_prec &&
        v.db_length <= t.db_length) {
        std::memcpy(t.db_data, v.db_data, static_cast<size_t>(v.db_length));
        return E_DB_OK;
    }
    DB_STATUS st = E_DB_OK;
    convert(scb, rq, &t, &st);
    return st;
}

// object_key (16 bytes) and table_key (8 bytes) keys.
DB_STATUS adu_bbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    const DB_VALUE_DESC& v = rq->kr_value;
    const i2 vt = absdt(v.db_datatype);
    const i4 keylen = absdt(rq->kr_lokey.db_datatype) == DB_LOGKEY_TYPE ? 16 : 8;
    i4 skip = 0;
    bool fits = false;
    switch (vt) {
    case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE: case DB_CHA_TYPE: case DB_CHR_TYPE:
        fits = v.db_length == keylen;
        break;
    case DB_VCH_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE:
        fits = v.db_length == keylen + 2;
        skip = 2;
        break;
    default:
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    if (!fits) {
        rq->kr_keytype = ADC_KNOMATCH;
        return E_DB_OK;
    }
    if (v.db_data == nullptr) return E_DB_OK;
    if (skip != 0) {
        // The key is the value's text: a count other than the key's length
        // would take bytes from behind the text, or claim more than it has.
        u_i2 count = 0;
        std::memcpy(&count, v.db_data, 2);
        if (count != keylen) return report(scb, E_AD1014_BAD_VALUE, __LINE__);
    }
    const Group g = group_of(rq->kr_opid);
    if (g == Group::bad) return report(scb, E_AD3002_BAD_KEYOP, __LINE__);
    rq->kr_keytype = plain_type(rq->kr_opid);
    DB_VALUE_DESC& t = target(rq);
    if (t.db_data != nullptr)
        std::memcpy(t.db_data, static_cast<const char*>(v.db_data) + skip, static_cast<size_t>(keylen));
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Character keys (c, char, varchar, text, longtext).
//
// `=`, `<>` and `like` walk the value through a small state table that
// copies its leading literal part into both keys and turns '_', '%' and
// escaped bracket sets into the widest bytes they allow; `<`, `<=`, `>`,
// `>=` copy the value into one key. A value that compares through the
// Unicode collation has keys of its own (adu_utf8cbldkey).

namespace {

// Pad kinds: 1 a c value or key, 2 text, 3 the rest.
constexpr i4 kPadC = 1, kPadText = 2, kPadPlain = 3;
constexpr u_i1 kHighByte = 0xFF;
constexpr i4 kUtf8StackRoom = 4004;

// The query language's pattern codes inside a comparison value.
constexpr u_i1 kQuelAny = 0x01, kQuelOne = 0x02, kQuelSetStart = 0x03, kQuelSetEnd = 0x04;

bool char_type(i2 t) {
    return t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE || t == DB_CHR_TYPE ||
           t == DB_TXT_TYPE || t == DB_LTXT_TYPE;
}
bool varying(i2 t) { return t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE; }

i4 pad_kind(const ADF_KEY_REQUEST* rq) {
    const i2 v = absdt(rq->kr_value.db_datatype), k = absdt(rq->kr_lokey.db_datatype);
    if (v == DB_CHR_TYPE || k == DB_CHR_TYPE) return kPadC;
    if (v == DB_TXT_TYPE || k == DB_TXT_TYPE) return kPadText;
    return kPadPlain;
}
u_i1 pad_byte(i4 pad) { return pad == kPadC ? ' ' : pad == kPadText ? 0x01 : 0x00; }

// Bytes a key can hold: its length less the count of a varying key.
i4 key_room(const DB_VALUE_DESC& k) {
    const i4 room = varying(absdt(k.db_datatype)) ? k.db_length - 2 : k.db_length;
    return room > 0 ? room : 0;
}

void put_count(DB_VALUE_DESC& k, i4 n) {
    if (k.db_length < 2) return;  // no room even for the count
    const u_i2 c = static_cast<u_i2>(n);
    std::memcpy(k.db_data, &c, 2);
}

bool padded_type(i2 t) { return t == DB_CHA_TYPE || t == DB_VCH_TYPE; }

// Whether the predicate compares as if the shorter value were padded with
// blanks (a char or varchar on either side), while a text key's own order
// pads nothing.
bool padded_against_text(const ADF_KEY_REQUEST* rq) {
    const i2 k = absdt(rq->kr_lokey.db_datatype);
    return (k == DB_TXT_TYPE || k == DB_LTXT_TYPE) && padded_type(absdt(rq->kr_value.db_datatype)) &&
           rq->kr_opid != ADC_OP_LIKE;
}

// The value's bytes that decide the keys, the count of a varying value held
// to the bytes the value has. A LIKE pattern is read whole, trailing
// blanks of a char pattern included: the matchers hold them to the
// column's ('ab ' matches only 'ab '). A comparison that pads with blanks
// ignores trailing blanks, so they are dropped; one between text values
// counts them.
DB_STATUS value_bytes(ADF_SESSION_BLOCK* scb, const ADF_KEY_REQUEST* rq, const char** p, i4* n) {
    DB_VALUE_DESC* v = const_cast<DB_VALUE_DESC*>(&rq->kr_value);
    char* a = nullptr;
    DB_STATUS st = adu_3straddr(scb, v, &a);
    if (st != E_DB_OK) return st;
    const i2 vt = absdt(v->db_datatype), kt = absdt(rq->kr_lokey.db_datatype);
    if (rq->kr_opid == ADC_OP_LIKE && vt == DB_CHA_TYPE) *n = v->db_length;
    else st = adu_size(scb, v, n);
    if (st != E_DB_OK) return st;
    const i4 cap = key_room(*v);
    if (*n > cap) *n = cap;
    if (*n < 0) *n = 0;
    if (rq->kr_opid != ADC_OP_LIKE && (padded_type(vt) || padded_type(kt))) *n = adu_nonblank_len(a, *n);
    *p = a;
    return E_DB_OK;
}

// One character of a set, as its bytes.
struct Member {
    u_i1 b[4] = {};
    i4 len = 0;
};
Member member_of(const char* p, i4 len) {
    Member m;
    m.len = len < 4 ? len : 4;
    std::memcpy(m.b, p, static_cast<size_t>(m.len));
    return m;
}
Member byte_member(u_i1 x) {
    Member m;
    m.b[0] = x;
    m.len = 1;
    return m;
}
// Sort order of two characters: their bytes, unsigned, in order (for a
// multi-byte character the later bytes decide when the first are equal).
bool below(const Member& a, const Member& b) {
    const i4 n = a.len < b.len ? a.len : b.len;
    const i4 c = std::memcmp(a.b, b.b, static_cast<size_t>(n));
    return c != 0 ? c < 0 : a.len < b.len;
}

// Classes of the walk and the state table: (action, next state) by state
// and class; next state 99 stops the walk.
enum Cls { kLiteral, kDash, kOne, kAny, kSetStart, kSetEnd, kEnd };
constexpr i4 kStop = 99;
struct Step {
    i1 action, next;
};
constexpr Step ad_ts_tab[5][7] = {
    // literal   '-'       '_'       '%'        '['       ']'        end
    {{1, 0}, {1, 0}, {2, 0}, {9, kStop}, {3, 1}, {8, kStop}, {10, kStop}},        // 0 outside a set
    {{4, 2}, {4, 2}, {7, kStop}, {7, kStop}, {7, kStop}, {6, 0}, {8, kStop}},     // 1 just after '['
    {{11, 2}, {0, 3}, {7, kStop}, {7, kStop}, {7, kStop}, {12, 0}, {8, kStop}},   // 2 after a member
    {{5, 4}, {8, kStop}, {7, kStop}, {7, kStop}, {7, kStop}, {8, kStop}, {8, kStop}},  // 3 after member '-'
    {{4, 2}, {8, kStop}, {7, kStop}, {7, kStop}, {7, kStop}, {6, 0}, {8, kStop}},  // 4 after a range
};

// The walk over the value for =, <> and like.
struct Walk {
    ADF_SESSION_BLOCK* scb;
    ADF_KEY_REQUEST* rq;
    i4 pad;
    u_i1 padb;
    bool like, quel;
    const char* cur = nullptr;
    const char* end = nullptr;
    u_i1* lo = nullptr;  // null: not wanted
    u_i1* hi = nullptr;
    i4 start = 0, lroom = 0, hroom = 0;
    bool seen = false;  // a wildcard or set has been met
    bool done = false;
    DB_STATUS st = E_DB_OK;
    Member pending{}, lowest{}, highest{};
    const char* ch = nullptr;  // the character being looked at
    i4 chlen = 0;

    i4 lplaced() const { return start - lroom; }
    i4 hplaced() const { return start - hroom; }
    void finish(i4 keytype) {
        rq->kr_keytype = keytype;
        done = true;
    }
    void fail(i4 number, i4 line) {
        st = report(scb, number, line);
        done = true;
    }

    // The class of the character at the cursor; sets ch/chlen. May finish.
    Cls classify() {
        for (;;) {
            if (cur >= end) {
                ch = end;
                chlen = 0;
                return kEnd;
            }
            ch = cur;
            chlen = adu_charstep(cur, end);
            const u_i1 b = static_cast<u_i1>(*cur);
            if (like) {
                if ((rq->kr_pat_flags & AD_PAT_HAS_ESCAPE) && b == rq->kr_escape) {
                    if (cur + 1 >= end) {
                        fail(E_AD1017_ESC_AT_ENDSTR, __LINE__);
                        return kEnd;
                    }
                    ++cur;
                    ch = cur;
                    chlen = adu_charstep(cur, end);
                    const u_i1 e = static_cast<u_i1>(*cur);
                    if (e == '[') {
                        seen = true;
                        return kSetStart;
                    }
                    if (e == ']') return kSetEnd;
                    if (e == '%' || e == '-' || e == '_' || e == rq->kr_escape) return kLiteral;
                    if (e == '|') {
                        finish(ADC_KALLMATCH);
                        return kEnd;
                    }
                    fail(E_AD1018_BAD_ESC_SEQ, __LINE__);
                    return kEnd;
                }
                if (b == '-') return kDash;
                if (b == '_') {
                    seen = true;
                    return kOne;
                }
                if (b == '%') {
                    seen = true;
                    return kAny;
                }
            } else if (quel) {
                switch (b) {
                case kQuelAny: seen = true; return kAny;
                case kQuelOne: seen = true; return kOne;
                case kQuelSetStart: seen = true; return kSetStart;
                case kQuelSetEnd: return kSetEnd;
                case '-': return kDash;
                default: break;
                }
            }
            // A c value ignores blanks and NULs.
            if (pad == kPadC && (b == ' ' || b == '\0')) {
                cur += chlen;
                continue;
            }
            return kLiteral;
        }
    }

    // Writes one character into both keys, when it fits both.
    bool place(const u_i1* bytes, i4 n) {
        if (n > lroom || n > hroom) return false;
        if (lo != nullptr) std::memcpy(lo + lplaced(), bytes, static_cast<size_t>(n));
        if (hi != nullptr) std::memcpy(hi + hplaced(), bytes, static_cast<size_t>(n));
        lroom -= n;
        hroom -= n;
        return true;
    }
    void fill_low(u_i1 b) {
        if (lo != nullptr) std::memset(lo + lplaced(), b, static_cast<size_t>(lroom));
        lroom = 0;
    }
    void fill_high(u_i1 b) {
        if (hi != nullptr) std::memset(hi + hplaced(), b, static_cast<size_t>(hroom));
        hroom = 0;
    }
    void join(const Member& m) {
        if (below(m, lowest)) lowest = m;
        if (below(highest, m)) highest = m;
    }
    void close_set() {
        if (below(highest, lowest)) return;  // an empty set writes nothing
        if (lowest.len > lroom || highest.len > hroom) {
            finish(ADC_KNOMATCH);
            return;
        }
        if (lo != nullptr) std::memcpy(lo + lplaced(), lowest.b, static_cast<size_t>(lowest.len));
        if (hi != nullptr) std::memcpy(hi + hplaced(), highest.b, static_cast<size_t>(highest.len));
        lroom -= lowest.len;
        hroom -= highest.len;
        if (below(lowest, highest)) rq->kr_keytype = ADC_KRANGE;
    }

    void end_of_value() {
        if (lroom <= 0 && hroom <= 0) return;
        const i2 kt = absdt(rq->kr_lokey.db_datatype);
        const bool blanks = [&] {
            switch (kt) {
            case DB_CHA_TYPE:
                if (pad == kPadC) return finish(ADC_KALLMATCH), false;
                if (pad == kPadPlain && seen) return finish(ADC_KNOMATCH), false;
                return true;
            case DB_VCH_TYPE:
                if (pad == kPadC) return finish(ADC_KALLMATCH), false;
                // A char pattern short of the key still matches a varchar
                // value of its own length (' ' matches ' '): no empty range.
                return false;
            case DB_CHR_TYPE:
                return true;
            case DB_TXT_TYPE:
                if (pad == kPadC) finish(ADC_KALLMATCH);
                return false;
            default:
                fail(E_AD9999_INTERNAL_ERROR, __LINE__);
                return false;
            }
        }();
        if (blanks) {
            fill_low(' ');
            fill_high(' ');
        }
    }

    void act(i4 action) {
        switch (action) {
        case 0: break;
        case 1:
            if (!place(reinterpret_cast<const u_i1*>(ch), chlen)) {
                // Under = a longer value is cut at the key's length.
                if (!(pad == kPadPlain && !seen)) finish(ADC_KNOMATCH);
            }
            break;
        case 2: {
            if (lroom <= 0 || hroom <= 0) {
                finish(ADC_KNOMATCH);
                break;
            }
            rq->kr_keytype = ADC_KRANGE;
            if (lo != nullptr) lo[lplaced()] = pad == kPadC ? '!' : padb;
            if (hi != nullptr) hi[hplaced()] = kHighByte;
            --lroom;
            --hroom;
            break;
        }
        case 3:
            lowest = byte_member(0xFF);
            highest = byte_member(0x00);
            break;
        case 4: pending = member_of(ch, chlen); break;
        case 5: {
            const Member top = member_of(ch, chlen);
            // A range whose ends are equal holds that one character, as the
            // matchers take it.
            if (!below(top, pending)) {
                if (below(pending, lowest)) lowest = pending;
                if (below(highest, top)) highest = top;
            }
            break;
        }
        case 6: close_set(); break;
        case 7: fail(E_AD1016_PAT_SET_SPECIAL, __LINE__); break;
        case 8: fail(E_AD1015_BAD_PATTERN, __LINE__); break;
        case 9: {
            if (lroom == start && hroom == start) {
                finish(ADC_KALLMATCH);
                break;
            }
            rq->kr_keytype = ADC_KRANGE;
            const i2 kt = absdt(rq->kr_lokey.db_datatype);
            if (kt == DB_CHR_TYPE || kt == DB_CHA_TYPE) fill_low(padb);
            fill_high(kHighByte);
            break;
        }
        case 10: end_of_value(); break;
        case 11:
            join(pending);
            pending = member_of(ch, chlen);
            break;
        case 12:
            join(pending);
            close_set();
            break;
        default: break;
        }
    }

    void run() {
        i4 state = 0;
        while (!done) {
            const Cls c = classify();
            if (done) break;
            const Step s = ad_ts_tab[state][c];
            act(s.action);
            if (done) break;
            if (cur < end) cur += chlen;
            if (s.next == kStop) break;
            state = s.next;
        }
    }
};

// Key bytes after the count of a varying key.
DB_STATUS key_bytes(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC& k, u_i1** out) {
    *out = nullptr;
    if (k.db_data == nullptr) return E_DB_OK;
    char* a = nullptr;
    const DB_STATUS st = adu_3straddr(scb, &k, &a);
    *out = reinterpret_cast<u_i1*>(a);
    return st;
}

i4 ucs_count(const char* ucs) {
    u_i2 c = 0;
    std::memcpy(&c, ucs, 2);
    return c;
}

// Units of a counted UCS-2 value before its trailing `fill` units.
i4 units_before(const char* ucs, u_i2 fill) {
    i4 n = ucs_count(ucs);
    for (u_i2 u = fill; n > 0; --n) {
        std::memcpy(&u, ucs + 2 * n, 2);
        if (u != fill) break;
    }
    return n;
}

// Units of a UCS-2 LIKE low key before the fill of pad kind `pad`.
i4 literal_units(const char* lo, i4 pad) {
    return units_before(lo, pad == kPadC ? 0x0020 : pad == kPadText ? 0x0001 : 0x0000);
}

// <, <=, >, >=: the value's whole characters that fit, in the one key.
DB_STATUS key_ltgt(ADF_SESSION_BLOCK* scb, i4 pad, ADF_KEY_REQUEST* rq) {
    const i2 op = rq->kr_opid;
    DB_VALUE_DESC* t;
    if (op == ADC_OP_LT || op == ADC_OP_LE) {
        rq->kr_keytype = ADC_KHIGHKEY;
        t = &rq->kr_hikey;
    } else if (op == ADC_OP_GT || op == ADC_OP_GE) {
        rq->kr_keytype = ADC_KLOWKEY;
        t = &rq->kr_lokey;
    } else {
        return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    }
    const char* p = nullptr;
    i4 n = 0;
    if (DB_STATUS st = value_bytes(scb, rq, &p, &n); st != E_DB_OK) return st;
    u_i1* k = nullptr;
    if (DB_STATUS st = key_bytes(scb, *t, &k); st != E_DB_OK) return st;
    const bool quel = scb->scb_query_language == DB_QUEL;
    const i4 room = key_room(*t);
    const char* end = p + n;
    i4 placed = 0;
    bool cut = false;
    for (const char* c = p; c < end;) {
        const i4 step = adu_charstep(c, end);
        const u_i1 b = static_cast<u_i1>(*c);
        if (quel && (b == kQuelAny || b == kQuelOne || b == kQuelSetStart)) {
            rq->kr_keytype = ADC_KALLMATCH;
            return E_DB_OK;
        }
        if (quel && b == kQuelSetEnd) return report(scb, E_AD1015_BAD_PATTERN, __LINE__);
        // A c key orders without blanks and NULs: they take no room.
        if (pad == kPadC && (b == ' ' || b == '\0')) {
            c += step;
            continue;
        }
        if (!cut && step <= room - placed) {
            if (k != nullptr) std::memcpy(k + placed, c, static_cast<size_t>(step));
            placed += step;
        } else {
            cut = true;
        }
        c += step;
    }
    if (k == nullptr) return E_DB_OK;
    const i2 kt = t->db_datatype;
    if (kt == DB_CHR_TYPE || kt == DB_CHA_TYPE || pad == kPadPlain || (t == &rq->kr_hikey && padded_against_text(rq))) {
        std::memset(k + placed, ' ', static_cast<size_t>(room - placed));
        placed = room;
    }
    if (varying(absdt(kt))) put_count(*t, placed);
    // adc_keybld steps a full char, varchar or text high key of a strict <
    // down by one; the key of a value cut at the key's length is itself
    // below the value, so it is raised first to stay inside.
    const bool stepped = absdt(kt) == DB_CHA_TYPE || (varying(absdt(kt)) && placed == room);
    if (cut && op == ADC_OP_LT && stepped && placed > 0) {
        if (k[placed - 1] == kHighByte) rq->kr_keytype = ADC_KALLMATCH;
        else ++k[placed - 1];
    }
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Character keys of a value that compares through the Unicode collation.
//
// Such values order by the collation first and the bytes their rule
// compares second (adu_utf8_collcmp). A key either holds the value's own
// rule bytes, where the key's order is the predicate's and the value fits,
// or is a bound that the collation alone puts strictly below or above the
// value, which every value on the predicate's side passes whatever its
// bytes:
//
//   low bound    a prefix of the value that the collation sorts below it
//   high bound   the value, then 0xFF bytes up to the key's length: no
//                character's byte, they sort after every character, and a
//                value that fits the key has no room to go past them
//
// A LIKE range runs from a prefix of the pattern's literal part below it
// at the collation's first level to that part followed by 0xFF bytes
// (the national key builder reads the pattern).

constexpr i4 kPrefixTries = 4;  // longest prefixes tried before the empty one

// Writes n bytes at p into key k, then `fill` up to `upto` bytes; a c or
// char key gets blanks in the rest of its room, a varying one its count.
void write_key(DB_VALUE_DESC& k, const char* p, i4 n, i4 upto, u_i1 fill) {
    if (k.db_data == nullptr) return;
    const i2 kt = absdt(k.db_datatype);
    const i4 room = key_room(k);
    u_i1* d = static_cast<u_i1*>(k.db_data) + (varying(kt) ? 2 : 0);
    n = n < room ? n : room;
    upto = upto < room ? upto : room;
    if (n > 0) std::memcpy(d, p, static_cast<size_t>(n));
    i4 end = n;
    if (upto > n) {
        std::memset(d + n, fill, static_cast<size_t>(upto - n));
        end = upto;
    }
    if (varying(kt)) put_count(k, end);
    else std::memset(d + end, ' ', static_cast<size_t>(room - end));
}

// The longest prefix of the n bytes at v, of whole characters and at most
// `room` bytes, that the collation's first `levels` levels put strictly
// below v: *len, or -1 when not even the empty one is (v weighs nothing
// there). A few of the longest are tried, then the empty one.
DB_STATUS below_prefix(ADF_SESSION_BLOCK* scb, const char* v, i4 n, i4 room, i4 levels, i4* len) {
    std::vector<i4> ends;  // ends of the whole characters, in order
    const u_i1* u = reinterpret_cast<const u_i1*>(v);
    for (i4 i = 0; i < n;) {
        i4 k = 1;
        u_i4 code = 0;
        adu_utf8_read(u + i, n - i, &k, &code);
        i += k;
        ends.push_back(i);
    }
    i4 tries = 0;
    for (size_t j = ends.size(); j-- > 0 && tries < kPrefixTries;) {
        const i4 cut = ends[j];
        if (cut >= n || cut > room) continue;
        ++tries;
        i4 c = 0;
        if (const DB_STATUS st = adu_utf8_collate(scb, v, cut, v, n, levels, &c); st != E_DB_OK) return st;
        if (c < 0) {
            *len = cut;
            return E_DB_OK;
        }
    }
    i4 c = 0;
    if (const DB_STATUS st = adu_utf8_collate(scb, v, 0, v, n, levels, &c); st != E_DB_OK) return st;
    *len = c < 0 ? 0 : -1;
    return E_DB_OK;
}

// Whether the collation reads the n bytes at v to their end without a
// sequence that the end cuts: bytes put behind them then leave what it
// reads of them as it is.
bool ends_whole(const char* v, i4 n) {
    const u_i1* u = reinterpret_cast<const u_i1*>(v);
    for (i4 i = 0; i < n;) {
        i4 k = 1;
        u_i4 code = 0;
        if (!adu_utf8_read(u + i, n - i, &k, &code) && code < 0xF8 && code >= 0xC0) return false;
        i += k;
    }
    return true;
}

// =, <>, <, <=, >, >= (see above).
DB_STATUS collated_compare_keys(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    const i2 op = rq->kr_opid;
    const i2 kt = absdt(rq->kr_lokey.db_datatype);
    const ADU_CHAR_RULE pair = adu_pair_rule(absdt(rq->kr_value.db_datatype), kt);
    // Both pad or neither: the key's own order is the predicate's. (A c
    // key's rule ends a value at a NUL, which a c value never holds.)
    const bool same = pair.padded == adu_slot_rule(kt).padded;
    i4 len = 0;
    const char* p = nullptr;
    if (const DB_STATUS st = adu_cmp_bytes(scb, &rq->kr_value, &len, &p); st != E_DB_OK) return st;
    std::vector<char> value;
    adu_rule_bytes(pair, p, len, &value);
    const char* v = value.data();
    const i4 n = static_cast<i4>(value.size());
    const i4 room = key_room(rq->kr_lokey);
    const bool fits = n <= room;
    const bool whole = ends_whole(v, n);
    switch (op) {
    case ADC_OP_EQ:
        if (!fits) {
            rq->kr_keytype = ADC_KNOMATCH;  // a column value holds no more than its room
        } else if (same || kt == DB_CHR_TYPE) {
            rq->kr_keytype = ADC_KEXACT;
            write_key(rq->kr_lokey, v, n, 0, 0);
        } else if (!whole) {
            rq->kr_keytype = ADC_KALLMATCH;
        } else {
            // A text key, which pads nothing: the value and the value
            // followed by blanks are equal to a padded one.
            rq->kr_keytype = ADC_KRANGE;
            write_key(rq->kr_lokey, v, n, 0, 0);
            write_key(rq->kr_hikey, v, n, room, ' ');
        }
        return E_DB_OK;
    case ADC_OP_NE:
        if (!fits) {
            rq->kr_keytype = ADC_KALLMATCH;
        } else {
            rq->kr_keytype = ADC_KNOTEQ;
            write_key(rq->kr_lokey, v, n, 0, 0);
        }
        return E_DB_OK;
    case ADC_OP_LT: case ADC_OP_LE:
        rq->kr_keytype = ADC_KHIGHKEY;
        if (fits && same) write_key(rq->kr_hikey, v, n, 0, 0);
        else if (n < room && whole) write_key(rq->kr_hikey, v, n, room, kHighByte);
        else rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    default: {
        rq->kr_keytype = ADC_KLOWKEY;
        if (fits && same) {
            write_key(rq->kr_lokey, v, n, 0, 0);
            return E_DB_OK;
        }
        // A text column holds the blanks the padded comparison leaves out,
        // and the collation may read one of them as the end of a character
        // whose lead the comparison took for a byte of no character (which
        // sorts after every character): no prefix bounds such values.
        if (!same && kt != DB_CHR_TYPE) {
            rq->kr_keytype = ADC_KALLMATCH;
            return E_DB_OK;
        }
        i4 below = -1;
        if (const DB_STATUS st = below_prefix(scb, v, n, room, ADU_COLLATED_LEVELS, &below); st != E_DB_OK) return st;
        if (below < 0) rq->kr_keytype = ADC_KALLMATCH;
        else write_key(rq->kr_lokey, v, below, 0, 0);
        return E_DB_OK;
    }
    }
}

// Whether a unit weighs something in the collation (a wholly ignorable
// one, a control character, may stand anywhere in a matching value).
DB_STATUS weighs(ADF_SESSION_BLOCK* scb, u_i2 unit, bool* yes) {
    const char c = static_cast<char>(unit);
    i4 r = 0;
    const DB_STATUS st = adu_utf8_collate(scb, &c, 1, &c, 0, 4, &r);
    *yes = r != 0;
    return st;
}

// LIKE (see above): the national builder finds the literal part and the
// key type on UCS-2 forms of the pattern and the keys.
DB_STATUS collated_like_keys(ADF_SESSION_BLOCK* scb, i4 pad, ADF_KEY_REQUEST* rq) {
    DB_VALUE_DESC& v = rq->kr_value;
    const i4 room = key_room(rq->kr_lokey);
    const i8 vbytes = 2 * static_cast<i8>(v.db_length) + 2;
    // One unit per byte of the key's room: the literal part is measured in
    // units, and only one of one-byte characters is used.
    const i8 kbytes = 2 * static_cast<i8>(room) + 2;
    const i8 total = vbytes + 2 * kbytes;
    if (vbytes > INT32_MAX || kbytes > INT32_MAX) {
        rq->kr_keytype = ADC_KALLMATCH;  // no UCS-2 form has such a length
        return E_DB_OK;
    }
    alignas(8) char stack[kUtf8StackRoom];
    char* buf = stack;
    std::unique_ptr<char, void (*)(char*)> heap(nullptr, [](char* b) { MEfree(b); });
    if (total > kUtf8StackRoom) {
        STATUS ms = OK;
        heap.reset(static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(total), 1, &ms)));
        if (heap == nullptr) return aduErrorFcn(scb, E_AD2042_MEMALLOC, kFile, __LINE__, 2, 4, &ms);
        buf = heap.get();
    } else {
        std::memset(stack, 0, static_cast<size_t>(total));
    }
    DB_VALUE_DESC uv{buf, static_cast<i4>(vbytes), DB_NVCHR_TYPE, 0, v.db_collation};
    DB_VALUE_DESC ul{buf + vbytes, static_cast<i4>(kbytes), DB_NVCHR_TYPE, 0, rq->kr_lokey.db_collation};
    DB_VALUE_DESC uh{buf + vbytes + kbytes, static_cast<i4>(kbytes), DB_NVCHR_TYPE, 0, rq->kr_lokey.db_collation};
    // A pattern that does not convert fails here as the LIKE itself does.
    if (const DB_STATUS st = adu_nvchr_coerce(scb, &v, &uv); st != E_DB_OK)
        return (st & 1) ? st : report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    if (pad == kPadC) {
        // A c key orders without blanks; the national builder would count
        // them against the key's room.
        u_i2 count = 0;
        std::memcpy(&count, buf, 2);
        i4 kept = 0;
        for (i4 i = 0; i < count; ++i) {
            u_i2 unit = 0;
            std::memcpy(&unit, buf + 2 + 2 * i, 2);
            if (unit == u' ' || unit == 0) continue;
            std::memcpy(buf + 2 + 2 * kept++, &unit, 2);
        }
        const u_i2 c = static_cast<u_i2>(kept);
        std::memcpy(buf, &c, 2);
    }
    ADF_KEY_REQUEST u = *rq;
    u.kr_value = uv;
    u.kr_lokey = ul;
    u.kr_hikey = uh;
    if (adu_nvchr_utf8_bldkey(scb, pad, &u) != E_DB_OK) return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    rq->kr_keytype = u.kr_keytype;
    if (u.kr_keytype == ADC_KALLMATCH) return E_DB_OK;

    // The literal part, in one-byte characters that weigh something, or
    // no limit: a value may spell the part in more bytes, or in fewer
    // (leaving out a unit that weighs nothing), and pass a 0xFF fill.
    const char* lo = static_cast<const char*>(ul.db_data);
    const i4 n = literal_units(lo, pad);
    std::vector<char> literal;
    for (i4 i = 0; i < n; ++i) {
        u_i2 unit = 0;
        std::memcpy(&unit, lo + 2 + 2 * i, 2);
        bool weight = false;
        if (unit < 0x80)
            if (const DB_STATUS st = weighs(scb, unit, &weight); st != E_DB_OK) return st;
        if (!weight) {
            rq->kr_keytype = ADC_KALLMATCH;
            return E_DB_OK;
        }
        literal.push_back(static_cast<char>(unit));
    }
    // No value of the key's room can hold the literal part and more; a
    // unit the builder took for fill may have been part of it.
    if (u.kr_keytype == ADC_KNOMATCH) {
        if (n != room) rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    if (n == 0 || n > room) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    i4 below = -1;
    if (const DB_STATUS st = below_prefix(scb, literal.data(), n, room, 1, &below); st != E_DB_OK) return st;
    rq->kr_keytype = below < 0 ? ADC_KHIGHKEY : ADC_KRANGE;
    if (below >= 0) write_key(rq->kr_lokey, literal.data(), below, 0, 0);
    write_key(rq->kr_hikey, literal.data(), n, room, kHighByte);
    return E_DB_OK;
}

// Character keys in a UTF-8 installation.
DB_STATUS adu_utf8cbldkey(ADF_SESSION_BLOCK* scb, i4 pad, ADF_KEY_REQUEST* rq) {
    if (!adu_utf8(scb)) return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    if (rq->kr_value.db_data == nullptr) return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    const i2 op = rq->kr_opid;
    // A comparison value holding the query language's pattern codes
    // matches as a pattern, which these keys do not read: no limit.
    if (scb->scb_query_language == DB_QUEL && op != ADC_OP_LIKE) {
        const char* p = nullptr;
        i4 n = 0;
        if (DB_STATUS st = value_bytes(scb, rq, &p, &n); st != E_DB_OK) return st;
        for (i4 i = 0; i < n; ++i) {
            const u_i1 b = static_cast<u_i1>(p[i]);
            if (b >= kQuelAny && b <= kQuelSetEnd) {
                rq->kr_keytype = ADC_KALLMATCH;
                return E_DB_OK;
            }
        }
    }
    return op == ADC_OP_LIKE ? collated_like_keys(scb, pad, rq) : collated_compare_keys(scb, rq);
}

}  // namespace

DB_STATUS adu_cbldkey(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    DB_VALUE_DESC& v = rq->kr_value;
    const i2 vt = absdt(v.db_datatype);
    if (vt == DB_PAT_TYPE) return adu_patcomp_kbld(scb, rq);
    if (!char_type(vt)) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    const i2 op = rq->kr_opid;
    if (op != ADC_OP_NE && op != ADC_OP_LIKE && (op < ADC_OP_LT || op > ADC_OP_GE))
        return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    // A c value compares and matches with the blanks of the column's value
    // left out, wherever they stand (' ba' = 'ba'), which no key in the
    // order of another type can bound.
    if (vt == DB_CHR_TYPE && absdt(rq->kr_lokey.db_datatype) != DB_CHR_TYPE) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    const i4 pad = pad_kind(rq);
    if (adu_collated(scb, &v)) return v.db_data != nullptr ? adu_utf8cbldkey(scb, pad, rq) : E_DB_OK;
    if (vt == DB_NCHR_TYPE || vt == DB_NVCHR_TYPE) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    if (v.db_data == nullptr) return E_DB_OK;
    if (op != ADC_OP_EQ && op != ADC_OP_NE && op != ADC_OP_LIKE) return key_ltgt(scb, pad, rq);

    rq->kr_keytype = op == ADC_OP_LIKE ? ADC_KRANGE : op == ADC_OP_EQ ? ADC_KEXACT : ADC_KNOTEQ;
    Walk w{scb, rq, pad, pad_byte(pad), op == ADC_OP_LIKE, scb->scb_query_language == DB_QUEL};
    const char* p = nullptr;
    i4 n = 0;
    if (DB_STATUS st = value_bytes(scb, rq, &p, &n); st != E_DB_OK) return st;
    if (DB_STATUS st = key_bytes(scb, rq->kr_lokey, &w.lo); st != E_DB_OK) return st;
    if (DB_STATUS st = key_bytes(scb, rq->kr_hikey, &w.hi); st != E_DB_OK) return st;
    w.cur = p;
    w.end = p + n;
    w.start = w.lroom = w.hroom = key_room(rq->kr_lokey);
    if (rq->kr_pat_flags & (AD_PAT_WO_CASE | AD_PAT_BIGNORE)) {
        rq->kr_keytype = ADC_KALLMATCH;
        return E_DB_OK;
    }
    w.seen = w.like;
    w.run();
    if (w.st & 1) return w.st;
    // Every row differs from a value no key can hold: none may be left out.
    if (op == ADC_OP_NE && rq->kr_keytype == ADC_KNOMATCH) rq->kr_keytype = ADC_KALLMATCH;
    // A char or varchar value equals every text value that adds blanks to
    // it: the range runs up to the value filled with blanks.
    if (op == ADC_OP_EQ && rq->kr_keytype == ADC_KEXACT && padded_against_text(rq)) {
        rq->kr_keytype = ADC_KRANGE;
        w.fill_high(' ');
    }
    if (varying(absdt(rq->kr_lokey.db_datatype))) {
        if (rq->kr_lokey.db_data != nullptr) put_count(rq->kr_lokey, w.lplaced());
        if (rq->kr_hikey.db_data != nullptr) put_count(rq->kr_hikey, w.hplaced());
    }
    return w.st;
}
