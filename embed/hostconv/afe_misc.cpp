// The front end's coercibility test, decimal-text scanner, error formatter,
// type names, and the display helpers built on single function calls.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/er.h"
#include "common/hdr/adc.h"
#include "common/hdr/ade.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "embed/hdr/afe.h"

// Declared by the facility's headers in their earlier form; repeated here
// while those headers are being reorganised.
DB_STATUS adc_lenchk(ADF_SESSION_BLOCK* scb, i4 is_usr, const DB_VALUE_DESC* in,
                     DB_VALUE_DESC* out);
DB_STATUS adi_0calclen(ADF_SESSION_BLOCK* scb, const ADI_RESULT_LEN_RULE* rule, i4 count,
                       DB_VALUE_DESC** args, DB_VALUE_DESC* result);

namespace {

// A negative type code marks the nullable form of a type, so -21 and 21 both come out as 21 and
// one table of rules serves both.
inline i2 absid(i2 t) { return static_cast<i2>(t < 0 ? -t : t); }

// Takes a code already passed through absid; a negative one would match no case and read as false.
bool date_or_string(i2 t) {
    switch (t) {
    case 3: case 4: case 6: case 7: case 8: case 9: case 18: case 19: case 20: case 21:
    case 32: case 33: case 34: case 37:
        return true;
    default:
        return false;
    }
}

bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Settles the pairs the front end has its own rule for and asks the catalog only about the rest.
// The order matters: a pair answered here gets that answer whatever function the catalog holds for
// it.
bool afe_tycoerce(ADF_SESSION_BLOCK* cb, i2 from_in, i2 into_in) {
    const i2 from = absid(from_in);
    const i2 into = absid(into_in);
    // Long text as the source goes into any type, so the target isn't looked at.
    if (from == DB_LTXT_TYPE) return true;
    if (from <= DB_LTXT_TYPE) {
        if (date_or_string(from)) {
            if (date_or_string(into) || into == DB_LTXT_TYPE) return true;
            // A date or string is refused for integer and float, but a decimal or money target
            // matches neither test and falls through to the catalog.
            if (into == DB_INT_TYPE || into == DB_FLT_TYPE) return false;
        } else if (from == DB_DEC_TYPE || from == DB_INT_TYPE || from == DB_FLT_TYPE) {
            if (into == DB_MNY_TYPE || into == DB_DEC_TYPE || into == DB_INT_TYPE ||
                into == DB_FLT_TYPE || into == DB_LTXT_TYPE)
                return true;
            // Numbers go into long text by the test above but not into these four character types.
            if (into == DB_CHA_TYPE || into == DB_VCH_TYPE || into == DB_CHR_TYPE || into == DB_TXT_TYPE)
                return false;
        }
    }
    // The function id is found and dropped, since the caller wants only yes or no. A status other
    // than E_DB_OK, a warning included, counts as no.
    i2 fi = 0;
    return adi_ficoerce(cb, from, into, &fi) == E_DB_OK;
}

DB_STATUS afe_cancoerce(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from,
                        const DB_VALUE_DESC* into, bool* ok) {
    *ok = afe_tycoerce(cb, from->db_datatype, into->db_datatype);
    // The answer travels in *ok alone; the status says nothing about whether the types are
    // coercible.
    return E_DB_OK;
}

// Returns 0 with the sizes a packed decimal needs for the text, or 1 with all three sizes zero.
// "12.50" has two digits before the point and two after, giving precision 4, scale 2 and length 4
// / 2 + 1 = 3 bytes: two digits to a byte, with half a byte kept for the sign.
i4 afe_dec_info(const char* text, char decimal, i4* length, i4* prec, i4* scale) {
    *length = *prec = *scale = 0;
    if (text == nullptr) return 1;
    const char* s = text;
    // Stops at the terminating zero, which is not white space. The second byte of a pair is looked
    // at only after the first has matched, so the scan can't step over the end.
    auto skip_white = [&]() {
        for (;;) {
            if (ws(*s)) {
                ++s;
            } else if (!CM_isUTF8 && CM_isDBL && static_cast<u_i1>(s[0]) == 0xA1 &&
                       static_cast<u_i1>(s[1]) == 0xA1) {
                s += 2;
            } else {
                break;
            }
        }
    };
    skip_white();
    // One sign at most, with its digits directly behind it: "- 7" finds no digit here and is
    // refused below.
    if (*s == '+' || *s == '-') ++s;
    i4 digits = 0;
    i4 after = 0;
    while (*s >= '0' && *s <= '9') ++s, ++digits;
    // Digits may be missing on one side of the point, as in ".5" or "5.", but not on both.
    if (*s == decimal) {
        ++s;
        while (*s >= '0' && *s <= '9') ++s, ++after;
    }
    skip_white();
    const i4 p = digits + after;
    // Leading zeros count as digits, so "007" has precision 3. More than 39 digits, or anything
    // left after the trailing white space, refuses the text before a size is set.
    if (p < 1 || p > 39 || *s != '\0') return 1;
    *prec = p;
    *scale = after;
    *length = p / 2 + 1;
    return 0;
}

// The variable arguments come in pairs, an i4 size and then a pointer, and count is the number of
// arguments, not of pairs. The status returned is derived from the id unless the message lookup
// fails.
DB_STATUS afe_error(ADF_SESSION_BLOCK* cb, i4 id, i4 count, ...) {
    ADF_ERROR_INFO& e = cb->scb_error;
    ER_MSG_PARAM params[3];
    // params holds three pairs, so 6 is the limit. A bad count replaces the caller's id and sets
    // count to 0, so that none of the arguments are read.
    if ((count & 1) != 0 || count > 6 || count < 0) {
        id = E_AF6014_BAD_PARAM_COUNT;
        count = 0;
    }
    va_list ap;
    va_start(ap, count);
    for (i4 i = 0; i < count / 2; ++i) {
        params[i].er_size = va_arg(ap, i4);
        params[i].er_value = va_arg(ap, void*);
    }
    va_end(ap);
    e.err_id = id;
    // The low 16 bits carry the class. Above 0x3FFF the error is the user's and 0x4000 is taken
    // off; what remains picks the status in steps of 0x1000. 0x21012 gives 0x1012: internal, a
    // warning.
    u_i4 low = static_cast<u_i4>(id) & 0xFFFF;
    if (low > 0x3FFF) {
        e.err_kind = ADF_ERR_USER;
        low -= 0x4000;
    } else {
        e.err_kind = ADF_ERR_INTERNAL;
    }
    DB_STATUS status = low < 0x1000 ? E_DB_OK : low < 0x2000 ? E_DB_WARN : low < 0x3000 ? E_DB_ERROR : E_DB_SEVERE;
    // Without room for text the id, kind and status are still set, but err_text_length keeps its
    // earlier value.
    if (e.err_buffer != nullptr && e.err_buffer_size > 1) {
        i4 length = 0;
        CL_SYSCALL_ERROR err{};
        // The lookup writes one byte past the size it is given.
        STATUS st = ERslookup(static_cast<STATUS>(id), nullptr, 0, e.err_sqlstate, e.err_buffer,
                              e.err_buffer_size - 1, cb->scb_message_language, &length, &err,
                              count / 2, params);
        // The record now reports the failed lookup, with the id that had no text as its parameter.
        // The status becomes an error even if the first id was only a warning; if this second
        // lookup fails too, the text length is 0.
        if (st != OK) {
            i4 failing = id;
            e.err_id = E_AD1020_BAD_ERROR_LOOKUP;
            e.err_kind = ADF_ERR_USER;
            ER_MSG_PARAM p{static_cast<i4>(sizeof failing), &failing};
            if (ERslookup(E_AD1020_BAD_ERROR_LOOKUP, nullptr, 0, e.err_sqlstate, e.err_buffer,
                          e.err_buffer_size - 1, cb->scb_message_language, &length, &err, 1,
                          &p) != OK)
                length = 0;
            status = E_DB_ERROR;
        }
        e.err_text_length = length;
    }
    return status;
}

// Builds the name as a user would write the type: the catalog gives the name, and adc_lenchk turns
// the stored length into the declared one. If either fails its status is returned, with the
// nullability set and the text empty.
DB_STATUS afe_tyoutput(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, AFE_TYPE_NAME* out) {
    out->nullability = value->db_datatype < 0 ? AFE_NULLABLE : AFE_NOT_NULLABLE;
    out->text[0] = '\0';
    char name[64] = {};
    name[32] = '\0';
    DB_STATUS st = adi_tyname(cb, value->db_datatype, name);
    if (st != E_DB_OK) return st;
    name[32] = '\0';  // catalog names are at most 32 bytes
    DB_VALUE_DESC user{};
    st = adc_lenchk(cb, 0, value, &user);
    if (st != E_DB_OK) return st;
    const i2 t = absid(value->db_datatype);
    char* o = out->text;
    const size_t n = sizeof out->text;
    if (user.db_length == 0) {
        const bool timed = t == 6 || t == 7 || t == 8 || t == 9 || t == 18 || t == 19 || t == 34;
        if (timed && user.db_prec != 0) {
            // The precision goes before the first blank of a name of several words: "abc def" with
            // precision 3 becomes "abc(3) def".
            if (const char* blank = std::strchr(name, ' ')) {
                std::snprintf(o, n, "%.*s(%d)%s", static_cast<int>(blank - name), name, user.db_prec, blank);
            } else {
                std::snprintf(o, n, "%s(%d)", name, user.db_prec);
            }
        } else {
            std::snprintf(o, n, "%s", name);
        }
        return E_DB_OK;
    }
    const long ul = user.db_length;
    switch (t) {
    case DB_INT_TYPE: std::snprintf(o, n, "%s%ld", "i", ul); break;
    case DB_FLT_TYPE: std::snprintf(o, n, "%s%ld", "f", ul); break;
    case DB_CHR_TYPE: std::snprintf(o, n, "%s%ld", name, ul); break;
    case DB_DEC_TYPE:
        // Precision is the high byte of db_prec and scale the low one: 2562 is 10 * 256 + 2, shown
        // as (10,2).
        std::snprintf(o, n, "%s(%ld,%d)", name, static_cast<long>(user.db_prec >> 8), user.db_prec & 0xFF);
        break;
    default: std::snprintf(o, n, "%s(%d)", name, static_cast<int>(ul)); break;
    }
    return E_DB_OK;
}

void convert_err(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from, const DB_VALUE_DESC* into) {
    AFE_TYPE_NAME names[2];
    const DB_VALUE_DESC* v[2] = {from, into};
    for (int i = 0; i < 2; ++i) {
        // A type that can't be named gets a substitute text, so the conversion error is still
        // reported.
        if (afe_tyoutput(cb, v[i], &names[i]) != E_DB_OK) {
            const STATUS id = absid(v[i]->db_datatype) == 45 ? E_AF0000_TYPE45_NAME : E_AF0001_UNKNOWN_TYPE_NAME;
            std::snprintf(names[i].text, 33, "%s", ERget(id));
        }
    }
    // The lengths are cast because afe_error reads each size as an i4; a size_t passed through the
    // variable arguments would not match.
    afe_error(cb, E_AF2001_CONVERT, 4, static_cast<i4>(std::strlen(names[0].text)), names[0].text,
              static_cast<i4>(std::strlen(names[1].text)), names[1].text);
}

DB_STATUS afe_ficoerce(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* from, DB_VALUE_DESC* into,
                       i2* fi) {
    ADI_FI_ROW row{};
    DB_STATUS st = adi_ficoerce_full(cb, from->db_datatype, into->db_datatype, fi, &row);
    if (st != E_DB_OK) return st;
    DB_VALUE_DESC* args[1] = {const_cast<DB_VALUE_DESC*>(from)};
    // The length is worked out on a copy, so a failure leaves *into as it was; on success only
    // length and precision change.
    DB_VALUE_DESC result = *into;
    st = adi_0calclen(cb, &row.fi_lenrule, 1, args, &result);
    if (st == E_DB_OK) {
        into->db_length = result.db_length;
        into->db_prec = result.db_prec;
    }
    return st;
}

// One function instance on the caller's values through adf_func, as a
// direct call (pattern flags 2: no escape).
DB_STATUS afe_clinstd(ADF_SESSION_BLOCK* cb, i2 fi, const AFE_OPERS* args, DB_VALUE_DESC* result) {
    const i4 count = args != nullptr ? args->count : 0;
    // The loop that fills cb_args has no bound of its own, so the count must be checked first.
    if (count > ADF_MAX_ARGS) return afe_error(cb, E_AF6001_TOO_MANY_ARGS, 0);
    auto copy = [](const DB_VALUE_DESC& v) {
        DB_VALUE_DESC c = v;
        // The unsigned cast catches negative values with the same comparison: -1 becomes 65535, is
        // above 7 and is set to -1 again. 0 to 7 stay.
        if (static_cast<u_i2>(c.db_collation) > 7) c.db_collation = -1;
        return c;
    };
    ADF_CALL_BLOCK call{};
    call.cb_fi_id = fi;
    call.cb_pat_flags = ADF_PAT_NCHAR_ESCAPE;
    call.cb_nargs = count;
    // The copy keeps the caller's data pointer, so the value lands in the caller's storage, but
    // changes to the descriptor itself are not copied back to *result.
    call.cb_result = copy(*result);
    for (i4 i = 0; i < count; ++i) call.cb_args[i] = copy(*args->values[i]);
    return adf_func(cb, &call);
}

DB_STATUS afe_dpvalue(ADF_SESSION_BLOCK* cb, const DB_VALUE_DESC* value, DB_VALUE_DESC* display) {
    if (absid(display->db_datatype) != DB_LTXT_TYPE) return afe_error(cb, E_AF6004_DISPLAY_NOT_LTXT, 0);
    i4 needed = 0;
    // The NULL flag is the low bit of the last byte, present only when the type is negative. The
    // type is tested first because the last byte of any other value is data.
    const bool is_null = value->db_datatype < 0 &&
                         (static_cast<const u_i1*>(value->db_data)[value->db_length - 1] & 1);
    if (is_null) {
        char* d = static_cast<char*>(display->db_data);
        // The first two bytes hold the count. With a length of 6 and a null string of 8 bytes, 4
        // are copied while needed becomes 10, so the check at the end reports the shortage.
        i4 room = display->db_length - 2;
        i4 n = cb->scb_null_len < room ? cb->scb_null_len : room;
        if (n < 0) n = 0;
        if (n > 0) std::memcpy(d + 2, cb->scb_null_string, static_cast<size_t>(n));
        const u_i2 count = static_cast<u_i2>(cb->scb_null_len);
        std::memcpy(d, &count, 2);
        needed = cb->scb_null_len + 2;
    } else {
        // The length is worked out on a copy because display->db_length must keep the buffer's
        // real size for the last check.
        DB_VALUE_DESC want = *display;
        want.db_length = 0;
        i2 fi = 0;
        DB_STATUS st = afe_ficoerce(cb, value, &want, &fi);
        if (st != E_DB_OK) return st;
        needed = want.db_length;
        DB_VALUE_DESC* vals[1] = {const_cast<DB_VALUE_DESC*>(value)};
        AFE_OPERS ops{1, vals};
        st = afe_clinstd(cb, fi, &ops, display);
        if (st != E_DB_OK) return st;
    }
    // This comes after the conversion, so the display buffer has already been written when the
    // error is returned.
    if (display->db_length < needed) return afe_error(cb, E_AF5000_DISPLAY_SHORT, 0);
    return E_DB_OK;
}
