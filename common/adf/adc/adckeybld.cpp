// Key building: "column operator value" into a key type and the low and
// high keys of an index scan.
//
// The operator sets the key type first (= exact, <> not equal, < <= high
// key only, > >= low key only, like range); what needs no datatype
// knowledge is answered here (null tests, truth tests, a NULL comparand, a
// value of the key's own fixed type, which is copied), everything else
// goes to the key-build routine of the key's datatype. The open side of a
// range is the type's lowest or highest value (adc_minmaxdv), and a strict
// < or > is made inclusive by stepping the key (adc_ixopt).

#include <algorithm>

#include "common/adf/adc/adcint.h"
#include "common/hdr/aducmp.h"

using namespace adc;

namespace {

bool present(const DB_VALUE_DESC& k) { return k.db_data != nullptr; }

// Writes the type's lowest value into `lo` and its highest into `hi`, each
// only when given and wanted.
DB_STATUS bounds(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* lo, DB_VALUE_DESC* hi) {
    DB_VALUE_DESC* l = lo != nullptr && present(*lo) ? lo : nullptr;
    DB_VALUE_DESC* h = hi != nullptr && present(*hi) ? hi : nullptr;
    return adc_minmaxdv(scb, l, h);
}

// An empty range: low above high.
DB_STATUS empty_range(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    if (DB_STATUS st = bounds(scb, nullptr, &rq->kr_lokey); st != E_DB_OK) return st;
    return bounds(scb, &rq->kr_hikey, nullptr);
}

u_i1* null_byte(DB_VALUE_DESC& k) {
    return static_cast<u_i1*>(k.db_data) + k.db_length - 1;
}

void set_null(DB_VALUE_DESC& k) {
    if (k.db_datatype < 0 && present(k)) *null_byte(k) |= 1;
}

void clear_null(DB_VALUE_DESC& k) {
    if (k.db_datatype < 0 && present(k)) *null_byte(k) = 0;
}

// Clears the key's null byte and makes the descriptor non-nullable.
void make_plain(DB_VALUE_DESC& k) {
    clear_null(k);
    k = unnull(&k);
}

// Copies the (non-nullable) value into a key of the same type and length.
void copy_into(const DB_VALUE_DESC& value, DB_VALUE_DESC& key) {
    if (!present(key)) return;
    std::memcpy(key.db_data, value.db_data, static_cast<size_t>(value.db_length));
    clear_null(key);
}

// Datatypes whose keys are the value's own bytes.
bool copied_type(i2 type) {
    switch (type) {
    case DB_INT_TYPE: case DB_FLT_TYPE: case DB_DEC_TYPE: case DB_MNY_TYPE: case DB_DTE_TYPE:
    case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE:
        return true;
    default:
        return false;
    }
}

// The step of the null tests ("is not null", and "not like" and QUEL "<>"
// that no key can serve): every non-NULL value.
DB_STATUS all_values(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    rq->kr_keytype = rq->kr_lokey.db_datatype > 0 ? ADC_KALLMATCH : ADC_KHIGHKEY;
    return bounds(scb, &rq->kr_lokey, &rq->kr_hikey);
}

DB_STATUS finish(ADF_SESSION_BLOCK* scb, DB_STATUS st) {
    if (st == E_DB_OK) scb->scb_error.err_id = 0;
    return st;
}

// A value of the key's own fixed type: the keys are plain copies.
DB_STATUS direct_copy(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq, const DB_VALUE_DESC& value) {
    const i2 type = absid(rq->kr_lokey.db_datatype);
    const i4 keylen = value.db_length;
    switch (rq->kr_opid) {
    case ADC_OP_EQ: case ADC_OP_NULLEQ: case ADC_OP_NE:
        copy_into(value, rq->kr_lokey);
        copy_into(value, rq->kr_hikey);
        return E_DB_OK;
    case ADC_OP_LT: case ADC_OP_LE:
        copy_into(value, rq->kr_hikey);
        if (DB_STATUS st = bounds(scb, &rq->kr_lokey, nullptr); st != E_DB_OK) return st;
        if (rq->kr_opid == ADC_OP_LT) adc_ixopt(rq, type, keylen);
        return E_DB_OK;
    case ADC_OP_GT: case ADC_OP_GE:
        copy_into(value, rq->kr_lokey);
        if (DB_STATUS st = bounds(scb, nullptr, &rq->kr_hikey); st != E_DB_OK) return st;
        if (rq->kr_opid == ADC_OP_GT) adc_ixopt(rq, type, keylen);
        return E_DB_OK;
    default:  // like: the keys stay as they are
        return E_DB_OK;
    }
}

// Character keys of a value that compares through the collation order by
// it, where the next byte value is no neighbour ('B' lies between 'b' and
// 'c'): a strict operator keeps its key and becomes inclusive instead of
// stepping.
DB_STATUS step(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq, i2 type, i4 keylen) {
    const bool character = type == DB_CHA_TYPE || type == DB_VCH_TYPE || type == DB_TXT_TYPE;
    if (character && adu_collated(scb, &rq->kr_value)) {
        if (rq->kr_opid == ADC_OP_GT) rq->kr_opid = ADC_OP_GE;
        if (rq->kr_opid == ADC_OP_LT) rq->kr_opid = ADC_OP_LE;
        return E_DB_OK;
    }
    return adc_ixopt(rq, type, keylen);
}

// Completes the keys by the key type a key-build routine left.
DB_STATUS complete(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    DB_VALUE_DESC& lo = rq->kr_lokey;
    DB_VALUE_DESC& hi = rq->kr_hikey;
    const i2 type = absid(lo.db_datatype);
    const i4 keylen = unnull(&lo).db_length;
    switch (rq->kr_keytype) {
    case ADC_KNOMATCH:
        return empty_range(scb, rq);
    case ADC_KEXACT:
        if (present(lo) && present(hi)) {
            std::memcpy(hi.db_data, lo.db_data, static_cast<size_t>(std::min(lo.db_length, hi.db_length)));
        } else if (present(hi)) {
            // Only the high key is wanted: build it in the low key's place.
            ADF_KEY_REQUEST again = *rq;
            again.kr_lokey = hi;
            again.kr_hikey.db_data = nullptr;
            const DB_STATUS st = adc_keybld(scb, &again);
            rq->kr_keytype = again.kr_keytype;
            return st;
        }
        return E_DB_OK;
    case ADC_KHIGHKEY:
        if (DB_STATUS st = bounds(scb, &lo, nullptr); st != E_DB_OK) return st;
        if (rq->kr_opid == ADC_OP_LT) step(scb, rq, type, keylen);
        return E_DB_OK;
    case ADC_KLOWKEY:
        if (DB_STATUS st = bounds(scb, nullptr, &hi); st != E_DB_OK) return st;
        if (rq->kr_opid == ADC_OP_GT) step(scb, rq, type, keylen);
        return E_DB_OK;
    case ADC_KALLMATCH:
        return bounds(scb, &lo, &hi);
    default:
        return E_DB_OK;
    }
}

}  // namespace

DB_STATUS adc_keybld(ADF_SESSION_BLOCK* scb, ADF_KEY_REQUEST* rq) {
    DB_VALUE_DESC& lo = rq->kr_lokey;
    DB_VALUE_DESC& hi = rq->kr_hikey;
    const i2 op = rq->kr_opid;

    if (op == ADC_OP_NOTNULL) return finish(scb, all_values(scb, rq));
    if (op == ADC_OP_ISNULL) {
        if (lo.db_datatype > 0) {
            rq->kr_keytype = ADC_KNOMATCH;
            return finish(scb, empty_range(scb, rq));
        }
        rq->kr_keytype = ADC_KEXACT;
        set_null(lo);
        set_null(hi);
        return finish(scb, E_DB_OK);
    }
    if (op >= ADC_OP_ISFALSE && op <= ADC_OP_NOTTRUE) {
        rq->kr_keytype = op == ADC_OP_ISFALSE || op == ADC_OP_ISTRUE ? ADC_KEXACT : ADC_KNOTEQ;
        const u_i1 truth = op >= ADC_OP_ISTRUE ? 1 : 0;
        for (DB_VALUE_DESC* k : {&lo, &hi}) {
            if (!present(*k)) continue;
            if (absid(k->db_datatype) != DB_BOO_TYPE) return err(scb, E_AD2004_BAD_DTID);
            *static_cast<u_i1*>(k->db_data) = truth;
            clear_null(*k);
        }
        return finish(scb, E_DB_OK);
    }

    const ADI_DT_ROW* vrow = dtrow(rq->kr_value.db_datatype);
    const ADI_DT_ROW* krow = dtrow(lo.db_datatype);
    if (vrow == nullptr || krow == nullptr) return err(scb, E_AD2004_BAD_DTID);
    switch (op) {
    case ADC_OP_NOTLIKE: return finish(scb, all_values(scb, rq));
    case ADC_OP_NE:
        if (scb->scb_query_language == DB_QUEL) return finish(scb, all_values(scb, rq));
        rq->kr_keytype = ADC_KNOTEQ;
        break;
    case ADC_OP_EQ: case ADC_OP_NULLEQ: rq->kr_keytype = ADC_KEXACT; break;
    case ADC_OP_LT: case ADC_OP_LE: rq->kr_keytype = ADC_KHIGHKEY; break;
    case ADC_OP_GT: case ADC_OP_GE: rq->kr_keytype = ADC_KLOWKEY; break;
    case ADC_OP_LIKE: rq->kr_keytype = ADC_KRANGE; break;
    default: return err(scb, E_AD3002_BAD_KEYOP);
    }

    const ADF_KEYBLD_FUNC slot = krow->dt_services.keybld;
    const bool value_known = rq->kr_value.db_data != nullptr;
    if (!value_known && !(vrow->dt_stat & AD_DT_IMPLICIT)) {
        if (absid(rq->kr_value.db_datatype) != absid(lo.db_datatype)) rq->kr_keytype = ADC_KALLMATCH;
        return finish(scb, E_DB_OK);
    }

    // From here on a request may be worked through a private copy whose
    // value and keys are non-nullable.
    ADF_KEY_REQUEST own = *rq;
    ADF_KEY_REQUEST* work = rq;
    if (value_known && is_null(&rq->kr_value)) {
        if (op == ADC_OP_NULLEQ && lo.db_datatype < 0 && hi.db_datatype < 0) {
            rq->kr_keytype = ADC_KEXACT;
            set_null(lo);
            set_null(hi);
            return finish(scb, E_DB_OK);
        }
        rq->kr_keytype = ADC_KNOMATCH;
        return finish(scb, empty_range(scb, rq));
    }
    if (op == ADC_OP_NULLEQ) {
        own.kr_opid = ADC_OP_EQ;
        own.kr_value = unnull(&rq->kr_value);
        if (lo.db_datatype < 0) {
            make_plain(own.kr_lokey);
            make_plain(own.kr_hikey);
        }
        work = &own;
    }

    const DB_VALUE_DESC value = unnull(&work->kr_value);
    const DB_VALUE_DESC key = unnull(&work->kr_lokey);
    if (value_known && absid(value.db_datatype) == absid(key.db_datatype) && value.db_length == key.db_length &&
        copied_type(absid(key.db_datatype)) &&
        (absid(key.db_datatype) != DB_DEC_TYPE || value.db_prec == key.db_prec)) {
        const DB_STATUS st = direct_copy(scb, work, value);
        rq->kr_keytype = work->kr_keytype;
        return finish(scb, st);
    }

    if (slot == nullptr) return err(scb, E_AD2004_BAD_DTID);
    if (work == rq && (rq->kr_value.db_datatype < 0 || lo.db_datatype < 0)) {
        own.kr_value = unnull(&rq->kr_value);
        make_plain(own.kr_lokey);
        make_plain(own.kr_hikey);
        work = &own;
    }
    const DB_STATUS st = slot(scb, work);
    rq->kr_keytype = work->kr_keytype;
    if (st & 1) return st;
    return finish(scb, complete(scb, rq));
}

DB_STATUS adc_ixopt(ADF_KEY_REQUEST* rq, i2 type, i4 keylen) {
    i4 dir;
    DB_VALUE_DESC* key;
    i2 inclusive;
    if (rq->kr_opid == ADC_OP_GT) {
        dir = 1;
        key = &rq->kr_lokey;
        inclusive = ADC_OP_GE;
    } else if (rq->kr_opid == ADC_OP_LT) {
        dir = -1;
        key = &rq->kr_hikey;
        inclusive = ADC_OP_LE;
    } else {
        return E_DB_OK;
    }
    if (key->db_data == nullptr) return E_DB_OK;
    u_i1* d = static_cast<u_i1*>(key->db_data);

    // Steps a byte unless it is already at its end; false when it is.
    auto step_byte = [dir](u_i1* b) {
        if (*b == (dir > 0 ? 0xFF : 0x00)) return false;
        *b = static_cast<u_i1>(*b + dir);
        return true;
    };
    bool stepped = true;
    switch (absid(type)) {
    case DB_MNY_TYPE:
        store<f8>(d, load<f8>(d) + dir);
        break;
    case DB_CHA_TYPE:
        stepped = keylen > 0 && step_byte(d + keylen - 1);
        break;
    case DB_VCH_TYPE: case DB_TXT_TYPE: {
        // Only a full key has a neighbour one step away: below or above a
        // shorter one lie the longer values that begin with it ('aab' < 'ab'
        // but above 'aa'), so such a key keeps its strict operator.
        const i4 count = std::min<i4>(load<u_i2>(d), keylen - 2);
        stepped = count > 0 && count == keylen - 2 && step_byte(d + 1 + count);
        break;
    }
    case DB_INT_TYPE: {
        bool ok;
        const i8 x = load_int(d, keylen, &ok);
        if (!ok) break;
        if (x == (dir > 0 ? int_highest(keylen) : int_lowest(keylen))) {
            stepped = false;
            break;
        }
        store_int(d, keylen, x + dir);
        break;
    }
    default:
        break;
    }
    if (stepped) rq->kr_opid = inclusive;
    return E_DB_OK;
}
