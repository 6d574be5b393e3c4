// Key-build slot routines of the numeric, date, bit, byte and logical-key
// datatypes. adc_keybld presets the key type from the operator, calls the
// slot and completes the keys from the type left here; a routine writes
// only the key that carries the value.
//
// Key types: 1 nothing matches, 2 exact, 4 minimum to high key, 5 low key
// to maximum, 6 not equal, 7 everything.
#include <cmath>
#include <cstring>

#include "cl/hdr/cv.h"
#include "common/adf/adu/adunumval.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adunum.h"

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
    const Group g = group_of(rq->kr_opid);
    if (g == Group::bad) return report(scb, E_AD3002_BAD_KEYOP, __LINE__);
    rq->kr_keytype = plain_type(rq->kr_opid);
    DB_VALUE_DESC& t = target(rq);
    if (t.db_data != nullptr)
        std::memcpy(t.db_data, static_cast<const char*>(v.db_data) + skip, static_cast<size_t>(keylen));
    return E_DB_OK;
}
