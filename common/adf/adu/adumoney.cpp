// Money: arithmetic, comparison, rounding to whole cents, text input and
// output, conversions to and from numbers, and the histogram cell.
//
// A money value is 8 bytes, an IEEE double holding a whole number of cents:
//
//   | f64 cents |      -99999999999999 .. 99999999999999
//
// Routines that round leave whole cents (adu_11mny_round); addition and
// subtraction only test the range. Division by zero is raised as 0x10A30
// through EXsignal and gives 0 when the session lets the computation go on.
#include <cmath>
#include <cstring>
#include <string>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/st.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"
#include "common/hdr/adustr.h"

namespace {

// Computes on amounts held as cents but passed to and from other types in units, so a factor of
// 100 is applied at each crossing. Operands of multiplication and division are first brought to
// unrounded cents by cents_of, which uses ad0_makedbl for types other than money, and that in turn
// parses text through adu_2strtomny. Their results then pass through store_rounded, so the
// rounding of a product or quotient happens once, at the end. Output to text goes through
// money_field, which builds one right-aligned field that the two text writers then fit to their
// result.
constexpr const char* kFile = "adumoney";
constexpr f8 kNudge = 0.000001;                 // lets 0.4999999 cents reach 0.5
constexpr f8 kNumberLimit = 1000000000000.49;   // largest number money(x) takes, in units

// A type code may be stored negated, so the sign is dropped before comparing with the DB_
// constants. Tests on db_datatype must go through here.
i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }
bool national(i4 t) { return t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE; }

DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }

// Copying with memcpy puts no alignment demand on db_data. The type is not checked, so the caller
// must know the value is an 8-byte double.
f8 get_f8(const DB_VALUE_DESC* v) {
    f8 x;
    std::memcpy(&x, v->db_data, 8);
    return x;
}
void put_f8(DB_VALUE_DESC* v, f8 x) { std::memcpy(v->db_data, &x, 8); }

// Range test of an unrounded result (NaN passes).
DB_STATUS range(ADF_SESSION_BLOCK* scb, f8 cents, i4 line) {
    if (cents > ADU_MONEY_MAX) return report(scb, E_AD5031_MONEY_TOO_BIG, line);
    if (cents < -ADU_MONEY_MAX) return report(scb, E_AD5032_MONEY_TOO_SMALL, line);
    return E_DB_OK;
}

// Stores a cents value and rounds it in place.
DB_STATUS store_rounded(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res, f8 cents) {
    // The unrounded value goes in first, so res is written even when the rounding refuses it; on
    // an error status it holds the unrounded cents.
    put_f8(res, cents);
    f8 x = cents;
    const DB_STATUS st = adu_11mny_round(scb, &x);
    if (st == E_DB_OK) put_f8(res, x);
    return st;
}

// An operand as cents: money unchanged, anything else through
// ad0_makedbl and times 100.
DB_STATUS cents_of(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, f8* out) {
    // The product with 100 is left unrounded on purpose of precision: a factor 0.125 becomes 12.5
    // cents, and rounding it here would already change the result of a multiplication.
    if (type_of(v) == DB_MNY_TYPE) {
        *out = get_f8(v);
        return E_DB_OK;
    }
    f8 d = 0.0;
    const DB_STATUS st = ad0_makedbl(scb, v, &d);
    *out = d * 100.0;
    return st;
}

// Lower-cased first byte of the character at p (a multi-byte character
// unchanged).
u_i1 lower_first(const char* p, i4 step) {
    const u_i1 b = static_cast<u_i1>(*p);
    // Only single-byte characters are folded, since the first byte of a longer one is not a letter
    // by itself.
    if (step == 1 && (CM_AttrTab[b] & CM_A_UPPER) != 0) return CM_CaseTab[b];
    return b;
}

// Matches the currency symbol (its leading blanks skipped, inner blanks
// not needed in the text) against the text from p on. On a match *p moves
// past it. Never reads past end: a text that ends inside the symbol does
// not match.
bool match_symbol(const char* sym, const char** p, const char* end) {
    const char* s = sym;
    const char* send = sym + std::strlen(sym);
    while (s < send && adu_isblank(s, send)) s += adu_charstep(s, send);
    if (s == send) return false;  // an empty symbol matches nothing
    const char* t = *p;
    while (s < send) {
        const i4 ss = adu_charstep(s, send);
        // This also passes over blanks at the end of the symbol, so a symbol stored as "DM "
        // matches the text "dm".
        if (adu_isblank(s, send)) {
            s += ss;
            continue;
        }
        if (t >= end) return false;
        const i4 ts = adu_charstep(t, end);
        if (lower_first(s, ss) != lower_first(t, ts)) return false;
        s += ss;
        t += ts;
    }
    *p = t;
    return true;
}

// The 20-character field of an amount: the number right-aligned and the
// currency symbol placed where the session says, when it fits.
std::string money_field(const ADF_SESSION_BLOCK* scb, f8 cents) {
    const char* format = scb->scb_money_prec == 2 ? "%20.2f" : scb->scb_money_prec == 1 ? "%20.1f" : "%20.0f";
    f8 amount = cents / 100.0;
    if (amount == 0.0) amount = 0.0;  // never "-0.00"
    char buf[64];
    // The decimal character follows the amount as an extra argument. The cast through u_i1 keeps a
    // byte above 127 from turning into a negative int.
    QZSTprintf(buf, format, amount, static_cast<int>(static_cast<u_i1>(adu_decimal_char(scb))));
    std::string field(buf);
    if (field.size() < static_cast<size_t>(ADU_MONEY_FIELD))
        field.insert(0, static_cast<size_t>(ADU_MONEY_FIELD) - field.size(), ' ');
    size_t blanks = 0;
    while (blanks < field.size() && field[blanks] == ' ') ++blanks;
    const size_t sym = ::strnlen(scb->scb_currency, sizeof scb->scb_currency);
    // The symbol may only take the place of leading blanks, never of digits. With two decimals the
    // largest negative amount, -999999999999.99, fills 16 of the 20 characters, so a symbol longer
    // than 4 bytes is left out there.
    if (sym == 0 || sym > blanks) return field;
    // Both branches keep the field length. For 1234 cents and the symbol "$", the 15 blanks before
    // "12.34" become 14 blanks and "$12.34" in the first branch, or 14 blanks and "12.34$" in the
    // second.
    if (scb->scb_money_sign == 0) {
        field.replace(blanks - sym, sym, scb->scb_currency, sym);
    } else {
        field.erase(0, sym);
        field.append(scb->scb_currency, sym);
    }
    return field;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rounding and the operand conversion.

DB_STATUS adu_11mny_round(ADF_SESSION_BLOCK* scb, f8* cents) {
    // The nudge moves away from zero and makes up for binary fractions that fall just short of a
    // half: 1.005 * 100 gives 100.49999999999999, which becomes about 100.500001 and rounds to
    // 101.
    const f8 x = *cents >= 0.0 ? *cents + kNudge : *cents - kNudge;
    // The limit lies half a cent past the maximum because anything below it still rounds to the
    // maximum. On an error *cents keeps its old value.
    if (x >= ADU_MONEY_MAX + 0.5) return report(scb, E_AD5031_MONEY_TOO_BIG, __LINE__);
    if (x <= -(ADU_MONEY_MAX + 0.5)) return report(scb, E_AD5032_MONEY_TOO_SMALL, __LINE__);
    // NaN fails both range tests and gets here; it must leave before the cast below, as converting
    // NaN to an integer is undefined.
    if (std::isnan(x)) return E_DB_OK;
    // Working on the magnitude makes halves go away from zero, so -2.5 becomes -3. The sign is put
    // back only on a nonzero result, so -0.3 gives 0 and not -0.0.
    const f8 mag = std::fabs(x);
    i8 whole = static_cast<i8>(mag);
    if (mag - static_cast<f8>(whole) >= 0.5) ++whole;
    *cents = x < 0.0 && whole != 0 ? -static_cast<f8>(whole) : static_cast<f8>(whole);
    return E_DB_OK;
}

// Gives the value in units, not cents. The callers here preset *out to 0, which is what remains
// when adu_intarg returns false.
DB_STATUS ad0_makedbl(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, f8* out) {
    switch (type_of(v)) {
        case DB_FLT_TYPE:
            if (v->db_length == 4) {
                f4 f;
                std::memcpy(&f, v->db_data, 4);
                *out = f;
            } else {
                *out = get_f8(v);
            }
            return E_DB_OK;
        case DB_DEC_TYPE: {
            i4 p = 0, s = 0;
            // adu_dec_shape returns 0 or the error number to report, and the precision and scale
            // it fills in are needed by CVpkf.
            if (const i4 bad = adu_dec_shape(v, &p, &s); bad != 0) return report(scb, bad, __LINE__);
            if (CVpkf(v->db_data, p, s, out) != OK) return report(scb, E_AD1014_BAD_VALUE, __LINE__);
            return E_DB_OK;
        }
        case DB_INT_TYPE: {
            i8 i = 0;
            if (adu_intarg(v, &i)) *out = static_cast<f8>(i);
            return E_DB_OK;
        }
        default: {
            f8 cents = 0.0;
            // A money descriptor over the local variable lets the text parser deliver its cents
            // here. Text operands therefore follow the money syntax and are already rounded to
            // cents: "1.005" arrives as 1.01.
            DB_VALUE_DESC m{&cents, 8, DB_MNY_TYPE, 0, -1};
            const DB_STATUS st = adu_2strtomny(scb, v, &m);
            if (st == E_DB_OK) *out = cents / 100.0;
            return st;
        }
    }
}

// ---------------------------------------------------------------------------
// Arithmetic.

DB_STATUS adu_3mny_absu(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    // Neither this nor negation needs a range test, because the range is symmetric around zero.
    const f8 x = get_f8(v);
    put_f8(res, x < 0.0 ? -x : x);
    return E_DB_OK;
}

DB_STATUS adu_posmny(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    put_f8(res, get_f8(v));
    return E_DB_OK;
}

DB_STATUS adu_negmny(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    // Zero becomes -0.0 here, which compares equal to 0 and which money_field prints without a
    // sign.
    put_f8(res, -get_f8(v));
    return E_DB_OK;
}

DB_STATUS adu_4mny_addu(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    // Two whole-cent amounts in range add up to less than 2^53 in magnitude, so the double holds
    // the sum exactly and no rounding is needed; the same holds for the difference.
    const f8 sum = get_f8(a) + get_f8(b);
    // Stored before the range test, so res holds the sum even when an error is returned.
    put_f8(res, sum);
    return range(scb, sum, __LINE__);
}

DB_STATUS adu_12mny_subu(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    const f8 diff = get_f8(a) - get_f8(b);
    put_f8(res, diff);
    return range(scb, diff, __LINE__);
}

DB_STATUS adu_10mny_multu(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    f8 x = 0.0, y = 0.0;
    if (const DB_STATUS st = cents_of(scb, a, &x); st != E_DB_OK) return st;
    if (const DB_STATUS st = cents_of(scb, b, &y); st != E_DB_OK) return st;
    // Both operands carry the factor 100, so one of them is divided out again: 2.50 * 3 is 250 *
    // 300 / 100 = 750 cents.
    return store_rounded(scb, res, x * y / 100.0);
}

DB_STATUS adu_8mny_divu(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* res) {
    f8 x = 0.0, y = 0.0;
    if (const DB_STATUS st = cents_of(scb, a, &x); st != E_DB_OK) return st;
    if (const DB_STATUS st = cents_of(scb, b, &y); st != E_DB_OK) return st;
    // The test comes after both conversions, so an operand that cannot be converted returns its
    // own error before any division is signalled.
    if (y == 0.0) {
        EXsignal(EX_MNY_DIVIDE, 0);
        put_f8(res, 0.0);
        return E_DB_OK;
    }
    // The factors of 100 cancel in the quotient and one is put back: 10.00 / 3 is 1000 / 300 * 100
    // = 333.33, stored as 333 cents.
    return store_rounded(scb, res, x / y * 100.0);
}

// Here only the divisor is money, read without a type check, and the result is a plain double in
// units, neither rounded nor range-tested: 7 / 2.00 gives 3.5.
DB_STATUS adu_7mny_divf(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* m, DB_VALUE_DESC* res) {
    f8 x = 0.0;
    if (const DB_STATUS st = ad0_makedbl(scb, a, &x); st != E_DB_OK) return st;
    const f8 amount = get_f8(m) / 100.0;
    if (amount == 0.0) {
        EXsignal(EX_MNY_DIVIDE, 0);
        put_f8(res, 0.0);
        return E_DB_OK;
    }
    put_f8(res, x / amount);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Conversions.

DB_STATUS adu_numtomny(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    f8 x = 0.0;
    if (const DB_STATUS st = ad0_makedbl(scb, v, &x); st != E_DB_OK) return st;
    // A first bound in units, before the multiplication. The tighter bound in cents is applied by
    // the rounding in store_rounded.
    if (x >= kNumberLimit) return report(scb, E_AD5031_MONEY_TOO_BIG, __LINE__);
    if (x <= -kNumberLimit) return report(scb, E_AD5032_MONEY_TOO_SMALL, __LINE__);
    return store_rounded(scb, res, x * 100.0);
}

DB_STATUS adu_2mnytomny(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    std::memcpy(res->db_data, v->db_data, 8);
    return E_DB_OK;
}

DB_STATUS adu_1mnytonum(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const f8 amount = get_f8(v) / 100.0;
    if (type_of(res) == DB_DEC_TYPE) {
        i4 p = 0, s = 0;
        if (const i4 bad = adu_dec_shape(res, &p, &s); bad != 0) return report(scb, bad, __LINE__);
        if (CVfpk(amount, p, s, res->db_data) == CV_OVERFLOW) {
            // On overflow the result becomes a positive packed zero, with the sign in its last
            // byte. It is complete before the signal is raised, so a valid decimal is there if the
            // computation goes on.
            std::memset(res->db_data, 0, static_cast<size_t>(CV_PK_BYTES(p)));
            static_cast<u_i1*>(res->db_data)[CV_PK_BYTES(p) - 1] = CV_PK_PLUS;
            EXsignal(EX_DEC_OVERFLOW, 0);
        }
        return E_DB_OK;
    }
    if (res->db_length == 4) {
        // Single precision keeps about seven digits, so 1234567.89 comes out as 1234567.875.
        const f4 f = static_cast<f4>(amount);
        std::memcpy(res->db_data, &f, 4);
    } else {
        put_f8(res, amount);
    }
    return E_DB_OK;
}

DB_STATUS adu_6mny_cmp(ADF_SESSION_BLOCK*, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4* cmp) {
    // The comparison is exact, without a tolerance. When either side is NaN both tests fail and
    // the result is 0.
    const f8 x = get_f8(a), y = get_f8(b);
    *cmp = x > y ? 1 : x < y ? -1 : 0;
    return E_DB_OK;
}

DB_STATUS adu_5mnyhmap(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, i4* cell) {
    const f8 amount = get_f8(v) / 100.0;
    // The limits are tested before the cast because converting a double outside the i4 range is
    // undefined. Inside it the cast cuts toward zero: 12.99 falls in cell 12 and -12.99 in cell
    // -12.
    if (amount > 2147483647.0)
        *cell = 2147483647;
    else if (amount < -2147483648.0)
        *cell = -2147483647 - 1;
    else
        *cell = static_cast<i4>(amount);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Text to money.

DB_STATUS adu_2strtomny(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    return adu_2strtomny_strict(scb, v, res, 0);
}

// A nonzero strict demands the currency symbol in the text; otherwise it is optional. An empty or
// blank text passes the loop untouched and gives 0 when strict is 0.
DB_STATUS adu_2strtomny_strict(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res, i4 strict) {
    // A national text is converted into the work area, counted, with one
    // byte more than the area holds: a text that fills that byte is longer
    // than the area and refused (the conversion never writes past it).
    alignas(8) char area[2 + ADU_MONEY_NATIONAL_AREA + 1];
    DB_VALUE_DESC work{area, static_cast<i4>(sizeof area), DB_VCH_TYPE, 0, v->db_collation};
    DB_VALUE_DESC* text = v;
    if (!adu_count_fits(v)) return report(scb, E_AD1014_COUNT_PAST_VALUE, __LINE__);
    if (national(type_of(v))) {
        if (const DB_STATUS st = adu_nvchr_coerce(scb, v, &work); st != E_DB_OK) return st;
        u_i2 count = 0;
        std::memcpy(&count, area, 2);
        if (count > ADU_MONEY_NATIONAL_AREA) return report(scb, E_AD5020_MONEY_SYNTAX, __LINE__);
        text = &work;
    }
    i4 len = 0;
    char* p0 = nullptr;
    if (const DB_STATUS st = adu_lenaddr(scb, text, &len, &p0); st != E_DB_OK) return st;

    const char dec = adu_decimal_char(scb);
    // Digits are gathered as one whole number without the decimal character, while fraction counts
    // the digits after it. For "-$12.345" amount runs 1, 12, 123, 1234, then the third decimal
    // rounds it to 1235, and the result is -1235 cents.
    f8 amount = 0.0;
    char sign = '+';
    i4 fraction = 0;
    bool sign_seen = false, point_seen = false, digit_seen = false, blank_after = false, symbol_seen = false;
    const char* p = p0;
    const char* end = p0 + len;
    while (p < end) {
        const i4 step = adu_charstep(p, end);
        const u_i1 b = static_cast<u_i1>(*p);
        if (step == 1 && (CM_AttrTab[b] & CM_A_DIGIT) != 0) {
            // Once a blank or the symbol has followed the number, no digit may come, so "1 2" and
            // "5$3" are refused.
            if (blank_after) return report(scb, E_AD5020_MONEY_SYNTAX, __LINE__);
            const i4 d = b - '0';
            if (!digit_seen) {
                amount = d;
                // The text ".5" gets here with the decimal character already seen, so its first
                // digit counts as the first decimal.
                if (point_seen) fraction = 1;
                digit_seen = true;
            } else if (!point_seen) {
                amount = amount * 10 + d;
            } else {
                ++fraction;
                // Two decimals are kept and only the third decides the rounding; later ones are
                // skipped, so 0.0049999 gives 0 cents.
                if (fraction <= 2)
                    amount = amount * 10 + d;
                else if (fraction == 3 && d >= 5)
                    amount += 1;
            }
            // Testing after each digit stops a long text early. The sign is already known, since a
            // sign after the first digit is refused, so the right one of the two errors is chosen.
            if (amount > ADU_MONEY_MAX)
                return report(scb, sign == '+' ? E_AD5031_MONEY_TOO_BIG : E_AD5032_MONEY_TOO_SMALL, __LINE__);
            p += step;
        } else if (adu_isblank(p, end)) {
            if (digit_seen || point_seen) blank_after = true;
            p += step;
        } else if (step == 1 && (b == '+' || b == '-')) {
            if (sign_seen || digit_seen || point_seen) return report(scb, E_AD5021_MONEY_SIGN, __LINE__);
            sign_seen = true;
            sign = static_cast<char>(b);
            p += step;
        } else if (step == 1 && static_cast<char>(b) == dec) {
            if (point_seen) return report(scb, E_AD5022_MONEY_DECIMAL, __LINE__);
            point_seen = true;
            p += step;
        } else {
            // Tried last, so a symbol whose first nonblank character is a digit, a sign or the
            // decimal character is not recognised. match_symbol moves p past the symbol, so this
            // branch takes no step of its own.
            if (symbol_seen || !match_symbol(scb->scb_currency, &p, end))
                return report(scb, E_AD5020_MONEY_SYNTAX, __LINE__);
            symbol_seen = true;
            if (digit_seen) blank_after = true;
        }
    }
    if (strict != 0 && !symbol_seen) return report(scb, E_AD5020_MONEY_SYNTAX, __LINE__);
    // Brings the number to cents: "12" becomes 1200 and "12.5" becomes 1250. With two or more
    // decimals it already is in cents.
    for (; fraction < 2; ++fraction) amount *= 10;
    if (sign == '-') amount = -amount;
    // Needed again after the scaling: "1000000000000" passes the test in the loop but becomes
    // 100000000000000 cents, past the maximum.
    if (const DB_STATUS st = range(scb, amount, __LINE__); st != E_DB_OK) return st;
    put_f8(res, amount);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Money to text.

DB_STATUS adu_9mnytostr(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    std::string field = money_field(scb, get_f8(v));
    const i4 rt = type_of(res);
    if (!national(rt))
        return adu_movestring(scb, field.data(), static_cast<i4>(field.size()), DB_MNY_TYPE, res);
    // A national result holds fewer characters than the field: leading
    // blanks are dropped to fit, and what still does not fit is cut or
    // refused by the truncation mode in the conversion.
    const i4 units = rt == DB_NCHR_TYPE ? res->db_length / 2 : (res->db_length - 2) / 2;
    size_t blanks = 0;
    while (blanks < field.size() && field[blanks] == ' ') ++blanks;
    const size_t over = field.size() > static_cast<size_t>(units > 0 ? units : 0)
                            ? field.size() - static_cast<size_t>(units > 0 ? units : 0)
                            : 0;
    // Only blanks are removed, and no more than needed. For "$12.34" behind 14 blanks, a result of
    // 10 characters loses 10 blanks and keeps 4, while one of 4 characters loses all 14 and still
    // has 6 characters for 4 places.
    field.erase(0, over < blanks ? over : blanks);
    if (units >= 0 && field.size() > static_cast<size_t>(units)) {
        if (scb->scb_truncation == 3)
            return aduErrorFcn(scb, E_AD1082_STR_TRUNCATE, kFile, __LINE__, 2, static_cast<i4>(field.size()),
                               field.data());
        // The cut keeps the front of the text, so 4 places would hold "$12.".
        field.resize(static_cast<size_t>(units));
    }
    const i4 n = static_cast<i4>(field.size());
    // The two extra bytes hold the count when the intermediate value is a counted one, as it is
    // for DB_NVCHR_TYPE.
    std::string tmp(static_cast<size_t>(n) + 2, '\0');
    DB_VALUE_DESC t{tmp.data(), n, DB_CHA_TYPE, 0, res->db_collation};
    if (rt == DB_NVCHR_TYPE) {
        t.db_datatype = DB_VCH_TYPE;
        t.db_length = n + 2;
    }
    if (const DB_STATUS st = adu_movestring(scb, field.data(), n, DB_MNY_TYPE, &t); st != E_DB_OK) return st;
    return adu_nvchr_coerce(scb, &t, res);
}

// Fills the whole result with the amount right-aligned and, unlike adu_9mnytostr, does not look at
// the truncation mode.
DB_STATUS adu_cpmnytostr(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const std::string field = money_field(scb, get_f8(v));
    const i4 rt = type_of(res);
    const bool counted = rt == DB_VCH_TYPE || rt == DB_TXT_TYPE || rt == DB_LTXT_TYPE;
    const i4 cap = res->db_length - (counted ? 2 : 0);
    if (cap < 0) return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    char* out = static_cast<char*>(res->db_data);
    if (counted) {
        // The count is the full capacity, not the length of the number, because the leading blanks
        // are part of the text.
        const u_i2 c = static_cast<u_i2>(cap);
        std::memcpy(out, &c, 2);
        out += 2;
    }
    size_t blanks = 0;
    while (blanks < field.size() && field[blanks] == ' ') ++blanks;
    const i4 i = static_cast<i4>(field.size() - blanks);
    if (i < cap) {
        std::memset(out, ' ', static_cast<size_t>(cap - i));
        std::memcpy(out + (cap - i), field.data() + blanks, static_cast<size_t>(i));
    } else {
        // With too little room the right end is kept: "$12.34" in 4 bytes gives "2.34". An exact
        // fit is copied whole.
        std::memcpy(out, field.data() + field.size() - static_cast<size_t>(cap), static_cast<size_t>(cap));
    }
    return E_DB_OK;
}
