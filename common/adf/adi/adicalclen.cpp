// Result lengths of function instances: the length (and, for decimal and
// time results, the precision) a function instance's result gets from its
// result-length rule, its argument descriptors and the session's settings.
//
// Decimal precision fields are precision * 256 + scale; a packed decimal of
// precision p takes p / 2 + 1 bytes.

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "common/adf/adc/adcint.h"

using namespace adc;

namespace {

// Turns a rule code and the argument descriptors into a result length and precision. Both entry
// points gather what the rules read into an Inputs, let apply() fill an Outcome, and then report
// its error or store its length. adi_0calclen first settles codes 998, 999 and 1000 through a
// catalog instance: it either calls that instance's length function or translates the code into
// one that apply() knows. Inside the rules lengths exclude the null byte, which is put back at the
// very end. An unusable length is -1 here, so a rule must test for it before doing arithmetic.
constexpr i4 UNKNOWN = -1;

// What the rules read of the arguments, the result and the session.
struct Inputs {
    ADF_SESSION_BLOCK* scb;
    i4 count;
    i4 L[5];        // length without the null byte, UNKNOWN when unusable
    i4 P[5];        // db_prec
    i2 T[5];        // absolute datatype id
    // Kept for the rules that need more than lengths: code 36 reads the argument's data, codes 50
    // and 60 its collation.
    const DB_VALUE_DESC* A[5];
    i2 R;           // absolute result datatype
    // Usually the rule's own length. For codes 18 and 25 it is the length the caller had set, and
    // after a 998 translation the fixed length from the table.
    i4 rule_len;
    i2 rule_prec;
    // In this variant code 3 does not merge decimals, the lower bound for national types is 1
    // instead of 2, and code 6 makes no exception for byte strings.
    bool legacy;    // adi_calclen's variant of the rules
    bool varying_op;  // code 40 reached through 998 with a varying operator
};

// An error takes precedence over the length, and untouched over both numbers. The entry points
// test them in that order of importance before storing anything.
struct Outcome {
    i4 len = 0;
    i4 prec = 0;
    i4 error = 0;        // status number to report
    i4 error_param = 0;  // i32 parameter of 0x22020
    const char* error_text = nullptr;
    bool untouched = false;  // leave the result descriptor as the caller set it
};

// Splits the packed field: 2562 is precision 10 (2562 / 256) and scale 2.
i4 pp(i4 prec) { return (prec >> 8) & 0xFF; }
i4 ss(i4 prec) { return prec & 0xFF; }
// Decimal digits allowed for an integer of n bytes. An unexpected size, UNKNOWN included, counts
// as 11, like four bytes.
i4 digits(i4 n) { return n == 1 || n == 2 ? 5 : n == 4 ? 11 : n == 8 ? 19 : 11; }

bool is_date(i2 t) {
    switch (t) {
    case 3: case 4: case 6: case 7: case 8: case 9: case 18: case 19: case 33: case 34: return true;
    default: return false;
    }
}
// National varying text is not included, so rules that strip its count must name it themselves.
bool is_varying_text(i2 t) { return t == DB_VCH_TYPE || t == DB_VBYTE_TYPE || t == DB_TXT_TYPE; }
bool is_single_byte_string(i2 t) {
    switch (t) {
    case DB_CHA_TYPE: case DB_VCH_TYPE: case DB_BYTE_TYPE: case DB_VBYTE_TYPE: case DB_CHR_TYPE:
    case DB_TXT_TYPE:
        return true;
    default:
        return false;
    }
}

// Precision 10 and scale 2 give 6 bytes and a precision field of 2562. Callers cap p at 39 where
// they add digits, which makes 20 bytes.
void set_decimal(Outcome& o, i4 p, i4 s) {
    o.len = p / 2 + 1;
    o.prec = p * 256 + s;
}

// Length of a value capped at `cap` and at least `low`.
// Lengths come from callers' descriptors, up to the i4 range: products are
// formed in 64 bits and bounded before they become a length again.
i4 bounded(i8 v, i4 low, i4 cap) { return static_cast<i4>(std::min<i8>(std::max<i8>(v, low), cap)); }

// The text-form width of a number (codes 8, 15, 48, 49).
bool number_width(const Inputs& in, Outcome& o, i4* w) {
    const ADF_SESSION_BLOCK* scb = in.scb;
    const i4 l = in.L[0];
    switch (in.T[0]) {
    case DB_FLT_TYPE: {
        ADF_FLOAT_FORMAT f{};
        // The width depends on the session's float format as well as on the length, so the same
        // value type can get different lengths in two sessions.
        if (adf_float_format(scb, l, &f)) *w = f.width;
        else o.error = E_AD2005_BAD_DTLEN;
        break;
    }
    case DB_INT_TYPE:
        if (!adf_int_width(scb, l, w)) o.error = E_AD2005_BAD_DTLEN;
        break;
    case DB_DEC_TYPE: {
        // Room for the digits, a point if there is a scale, a leading zero if no digit stands
        // before the point, and a sign. Precision 5 with scale 5 gives 8, as in -0.12345.
        const i4 p = pp(in.P[0]), s = ss(in.P[0]);
        *w = p + (s > 0 ? 1 : 0) + (p == s ? 1 : 0) + 1;
        break;
    }
    default:
        o.error = E_AD2021_BAD_DT_FOR_PRINT;
        break;
    }
    return o.error == 0;
}

// nvl2's result (code 64).
void nvl2(const Inputs& in, Outcome& o) {
    // Argument 0 is the tested value and plays no part; arguments 1 and 2 are the candidates, and
    // both lengths must be known.
    if (in.count < 3 || in.L[1] == UNKNOWN || in.L[2] == UNKNOWN) {
        o.len = UNKNOWN;
        return;
    }
    i4 l1 = in.L[1], l2 = in.L[2];
    const i2 t1 = in.T[1], t2 = in.T[2];
    const i4 maxp = std::max(in.P[1], in.P[2]);
    // A date-family result has a fixed length whatever the arguments are, so this comes before the
    // text rules below.
    switch (in.R) {
    case 3: o.len = 12; return;
    case 4: o.len = 4; return;
    case 6: case 7: case 8: o.len = 10; o.prec = maxp; return;
    case 9: case 18: case 19: o.len = 14; o.prec = maxp; return;
    case 33: o.len = 3; return;
    case 34: o.len = 12; o.prec = maxp; return;
    default: break;
    }
    // The result is not a date but an argument is, so there must be room for the date's text. The
    // first row naming either type sets the minimum, which makes the row order matter: with ids 3
    // and 4 it is 25.
    if (is_date(t1) || is_date(t2)) {
        static constexpr i2 order[10][2] = {{3, 25}, {9, 39}, {19, 49}, {18, 49}, {4, 10},
                                            {6, 21}, {8, 31}, {7, 31}, {33, 15}, {34, 45}};
        i4 m = 0;
        for (const auto& e : order) {
            if (t1 == e[0] || t2 == e[0]) {
                m = e[1];
                break;
            }
        }
        o.len = std::max({l1, l2, m});
        return;
    }
    auto either = [&](std::initializer_list<i2> types) {
        for (i2 t : types)
            if (t1 == t || t2 == t) return true;
        return false;
    };
    switch (in.R) {
    case DB_MNY_TYPE: case DB_FLT_TYPE: case DB_INT_TYPE:
        o.len = 8;
        return;
    case DB_DEC_TYPE: {
        const i4 p1 = pp(in.P[1]), s1 = ss(in.P[1]), p2 = pp(in.P[2]), s2 = ss(in.P[2]);
        // Keeps the larger scale and the larger integer part. (5,2) with (6,0) needs 6 digits
        // before the point and 2 after it, so (8,2).
        const i4 s = std::max(s1, s2);
        set_decimal(o, std::min(s + std::max(p1 - s1, p2 - s2), 39), s);
        return;
    }
    case DB_CHA_TYPE: case DB_VCH_TYPE: case DB_BYTE_TYPE: case DB_VBYTE_TYPE: case DB_CHR_TYPE:
    case DB_TXT_TYPE: {
        const bool fixed = in.R == DB_CHA_TYPE || in.R == DB_BYTE_TYPE || in.R == DB_CHR_TYPE;
        // A fixed result carries no count, so the two count bytes of a varying argument come off
        // before the lengths are compared.
        if (fixed && is_varying_text(t1)) l1 -= 2;
        if (fixed && is_varying_text(t2)) l2 -= 2;
        i4 m = 0;
        if (either({DB_DEC_TYPE})) m = 39;
        else if (either({DB_INT_TYPE})) m = 21;
        else if (either({DB_FLT_TYPE, DB_MNY_TYPE})) m = 20;
        o.len = std::max({l1, l2, m});
        return;
    }
    case DB_NCHR_TYPE: case DB_NVCHR_TYPE: {
        if (is_varying_text(t1) || t1 == DB_NVCHR_TYPE) l1 -= 2;
        if (is_varying_text(t2) || t2 == DB_NVCHR_TYPE) l2 -= 2;
        if (is_single_byte_string(t2)) {
            l1 *= 2;
            l2 *= 2;
        }
        i4 m = 0;
        if (either({DB_DEC_TYPE})) m = 78;
        else if (either({DB_INT_TYPE})) m = 42;
        else if (either({DB_FLT_TYPE, DB_MNY_TYPE})) m = 25;
        // The counts of varying arguments were taken off above; one comes back here, after the
        // maximum, if the result itself is varying.
        o.len = std::max({l1, l2, m}) + (in.R == DB_NVCHR_TYPE ? 2 : 0);
        return;
    }
    default:
        o.len = std::max(l1, l2);
        return;
    }
}

// Applies rule `code`; o.len UNKNOWN when a needed length is unknown.
void apply(const Inputs& in, i4 code, Outcome& o) {
    const ADF_SESSION_BLOCK* scb = in.scb;
    const i4 M = scb->scb_max_string;
    const bool U = scb->scb_utf8 != 0;
    const i4 cap = U ? 16000 : 32000;
    // A national character takes two bytes, so its shortest non-empty string is 2.
    const i4 floor = in.legacy ? 1 : (in.R == DB_NCHR_TYPE || in.R == DB_NVCHR_TYPE ? 2 : 1);
    const i4 L0 = in.L[0], L1 = in.L[1];
    const i4 P0 = in.P[0], P1 = in.P[1];
    const i4 p0 = pp(P0), s0 = ss(P0), p1 = pp(P1), s1 = ss(P1);
    const i2 T0 = in.T[0];
    const bool k0 = L0 != UNKNOWN, k1 = L1 != UNKNOWN;
    // The longest varying string including its two-byte count; under UTF-8 the text part is
    // halved.
    const i4 big = U ? M / 2 + 2 : M + 2;

    // Preset so that a case which breaks early, because an argument length is missing, ends up as
    // E_AD2022_UNKNOWN_LEN in the entry points.
    o.len = UNKNOWN;
    o.prec = 0;
    switch (code) {
    case 1: o.len = L0; o.prec = P0; break;
    case 2: o.len = L1; o.prec = P1; break;
    case 3:
        if (!k0 || !k1) break;
        // Two decimals cannot be compared by byte length, since the scale matters as well, so
        // scale and integer part are maximised separately. Other types take the longer argument,
        // and a tie takes the second one's precision.
        if (T0 == DB_DEC_TYPE && !in.legacy) {
            const i4 s = std::max(s0, s1);
            set_decimal(o, std::min(s + std::max(p0 - s0, p1 - s1), 39), s);
        } else if (L0 > L1) {
            o.len = L0; o.prec = P0;
        } else {
            o.len = L1; o.prec = P1;
        }
        break;
    case 4:
        if (!k0 || !k1) break;
        if (L0 < L1) { o.len = L0; o.prec = P0; }
        else { o.len = L1; o.prec = P1; }
        break;
    case 5: if (k0 && k1) o.len = L0 - L1; break;
    case 6:
        if (!k0 || !k1) break;
        o.len = std::max(floor, L0 + L1);
        // Two 9000-byte character strings under UTF-8 stop at 16000, while byte strings may go up
        // to 32000.
        o.len = std::min(o.len, in.legacy ? cap : (U && T0 != DB_BYTE_TYPE ? 16000 : 32000));
        break;
    case 7:
        o.len = in.rule_len;
        o.prec = in.rule_prec;
        // A rule without a precision gives these date types the default of 6.
        if (o.prec == 0) {
            switch (in.R) {
            case 6: case 7: case 8: case 9: case 18: case 19: case 34: o.prec = 6; break;
            default: break;
            }
        }
        break;
    case 8: case 15: case 48: case 49: {
        i4 w = 0;
        if (!number_width(in, o, &w)) return;
        // The four codes differ in character size and count: a width of 8 gives 8, 10, 16 and 18
        // for codes 8, 15, 48 and 49.
        o.len = code == 8 ? w : code == 15 ? w + 2 : code == 48 ? 2 * w : 2 * w + 2;
        break;
    }
    case 9: if (k0) o.len = L0 + 2; break;
    case 10: if (k0) o.len = std::min(std::max(floor, L0 - 2), cap); break;
    case 12:
        // Both arguments include a two-byte count and the result keeps one, hence the 2 taken off.
        if (k0 && k1) o.len = std::min(L0 + L1 - 2, U && T0 != DB_VBYTE_TYPE ? M / 2 + 2 : M + 2);
        break;
    case 13: if (k0) o.len = L0 + 1; break;
    case 14: if (k0) o.len = L0 - 1; break;
    case 16:
        // An unknown length is -1 and loses to 4, so this rule does not report a missing length.
        o.len = std::max(4, L0);
        if (in.count >= 2) o.len = std::max(o.len, L1);
        if (in.R == DB_INT_TYPE && (scb->scb_peer_caps & ADF_CAP_INT8) == 0) o.len = 4;
        o.prec = in.rule_prec;
        break;
    case 18:
        // Kept as the caller set it; the caller's length arrives in rule_len.
        if (in.rule_len == UNKNOWN) o.error = E_AD2022_UNKNOWN_LEN;
        o.untouched = true;
        return;
    case 19: if (k0 && k1) o.len = L0 + L1 + 2; break;
    case 20: if (k0) o.len = (L0 + 2) / 2; break;
    case 21: if (k0) o.len = static_cast<i4>(std::min<i8>(2 * i8{L0} + 2, big)); break;
    // Doubles the text but not its count: 12 bytes hold 10 of text, and 2 * 12 - 2 = 22 is 20 plus
    // the count.
    case 22: if (k0) o.len = static_cast<i4>(std::min<i8>(2 * i8{L0} - 2, big)); break;
    case 23: if (k0 && k1) o.len = std::min(std::max(floor, L0 + L1 - 2), cap); break;
    case 24:
        if (k0 && k1) o.len = std::min(L0 + L1, U && T0 != DB_VBYTE_TYPE ? M / 2 + 2 : M + 2);
        break;
    case 25:
        if (in.rule_len == UNKNOWN) {
            o.error = E_AD2022_UNKNOWN_LEN;
            o.untouched = true;
            return;
        }
        // A caller's length from 2 up to the varying maximum is accepted as it stands; anything
        // else known is replaced by the argument's length plus a count.
        if (in.rule_len > 1 && in.rule_len <= big) {
            o.untouched = true;
            return;
        }
        if (k0) o.len = L0 + 2;
        break;
    case 26: {
        // One digit more than the wider integer part and the larger scale, for a carry: (5,2) with
        // (4,1) gives (6,2).
        const i4 s = std::max(s0, s1);
        set_decimal(o, std::min(s + std::max(p0 - s0, p1 - s1) + 1, 39), s);
        break;
    }
    // Precisions and scales add up, both capped: (20,5) with (25,5) would need 45 digits and
    // becomes (39,10).
    case 27: set_decimal(o, std::min(p0 + p1, 39), std::min(s0 + s1, 39)); break;
    case 28: set_decimal(o, std::min(p0 + digits(L1), 39), std::min(s0, 39)); break;
    case 29: set_decimal(o, std::min(digits(L0) + p1, 39), std::min(s1, 39)); break;
    // Precision is fixed at 39, or 20 bytes, and the scale gets the digits left over. With (10,2)
    // over a scale of 2 that is 39 - 10 + 2 - 2 = 29, but not less than the smaller scale.
    case 30: o.len = 20; o.prec = 39 * 256 + std::max(39 - p0 + s0 - s1, std::min(s0, s1)); break;
    case 31: o.len = 20; o.prec = 39 * 256 + std::max(39 - p0 + s0, 0); break;
    case 32: o.len = 20; o.prec = 39 * 256 + std::max(39 - digits(L0) - s1, 0); break;
    case 33: o.len = 20; o.prec = 39 * 256 + std::min(s0 + 1, 39); break;
    case 34: o.len = 20; o.prec = 39 * 256 + s0; break;
    case 35: set_decimal(o, digits(L0), 0); break;
    case 36: {
        const DB_VALUE_DESC* a1 = in.A[1];
        // The result depends on the argument's value, not just its type. Without data the length
        // stays unknown.
        if (a1 == nullptr || a1->db_data == nullptr || L1 == UNKNOWN) break;
        bool ok = in.T[1] == DB_INT_TYPE && L1 != 8;
        const i8 n = ok ? load_int(a1->db_data, L1, &ok) : 0;
        if (!ok) {
            // The precision-and-scale argument must be a 1, 2 or 4-byte integer.
            o.error = E_AD2005_BAD_DTLEN;
            return;
        }
        // The value is packed like a precision field, so 2562 asks for precision 10 and scale 2.
        set_decimal(o, static_cast<i4>(n / 256), static_cast<i4>(n % 256));
        break;
    }
    case 37: {
        const i4 s = std::max(s0, s1);
        set_decimal(o, std::min(s + std::max(p0 - s0, p1 - s1), 39), s);
        break;
    }
    case 38: {
        if (!k0) break;
        const i4 bytes = L0 - (T0 == DB_VBIT_TYPE ? 4 : 0);
        // The precision field counts the bits used in the last byte, with 0 for a full one. Two
        // bytes with precision 3 are 3 + 16 - 8 = 11 bits, one character per bit.
        const i4 bits = P0 == 0 ? 8 * bytes : P0 + 8 * bytes - 8;
        o.len = bits + (in.R == DB_VCH_TYPE || in.R == DB_LTXT_TYPE ? 2 : 0);
        break;
    }
    case 39: {
        if (!k0) break;
        const i4 n = L0 - (T0 == DB_VCH_TYPE || T0 == DB_LTXT_TYPE ? 2 : 0);
        // The reverse of code 38: 11 characters round up to 2 bytes, and the remainder 3 goes into
        // the precision field.
        o.len = (n + 7) / 8 + (in.R == DB_VBIT_TYPE ? 4 : 0);
        o.prec = n % 8;
        break;
    }
    case 40: o.len = (U ? M / 2 : M) + (in.varying_op ? 2 : 0); break;
    case 41:
        if (k0) o.len = (L0 - (T0 == DB_VCH_TYPE || T0 == DB_TXT_TYPE || T0 == DB_VBYTE_TYPE ? 2 : 0)) / 2 + 2;
        break;
    case 42: if (k0) o.len = bounded(8 * i8{L0}, 2, cap); break;
    case 43: if (k0) o.len = bounded(3 * ((i8{L0} + 1) / 2), 2, cap); break;
    case 44: if (k0) o.len = bounded(2 * i8{L0} + 2, 2, cap); break;
    case 45: if (k0) o.len = bounded(2 * (i8{L0} - 2), 2, cap); break;
    case 46: if (k0) o.len = bounded(3 * ((i8{L0} + 1) / 2) + 2, 2, cap); break;
    // Same result as code 46, but for a source with a count. 7 bytes hold 5 of text: (7 - 1) / 2 =
    // 3 units of 3 bytes plus a count makes 11.
    case 47: if (k0) o.len = bounded(3 * ((i8{L0} - 1) / 2) + 2, 2, cap); break;
    case 50: {
        const DB_VALUE_DESC* a0 = in.A[0];
        if (a0 == nullptr || !k0) break;
        i4 n = L0;
        if (T0 == DB_VCH_TYPE || T0 == DB_TXT_TYPE || T0 == DB_VBYTE_TYPE || T0 == DB_NVCHR_TYPE) n -= 2;
        // Collation 7 keeps the text length. Otherwise the text grows by the factor below, after
        // its count is removed and before the result's is added: 10 national bytes with collation
        // 2 give 42.
        if (a0->db_collation != 7) {
            if (T0 == DB_NCHR_TYPE || T0 == DB_NVCHR_TYPE || U) n *= a0->db_collation == 2 ? 4 : 8;
            else if (scb->scb_local_collation != nullptr) n *= 2;
        }
        o.len = n + 2;
        break;
    }
    case 51:
        switch (in.R) {
        case 3: o.len = 12; break;
        case 4: o.len = 4; break;
        case 6: case 7: case 8: o.len = 10; o.prec = 6; break;
        case 9: case 18: case 19: o.len = 14; o.prec = 6; break;
        case 33: o.len = 3; break;
        case 34: o.len = 12; o.prec = 6; break;
        default: o.error = E_AD2022_UNKNOWN_LEN; return;
        }
        break;
    case 52: set_decimal(o, p0 < 39 ? p0 + 1 : p0, s0); break;
    case 53: set_decimal(o, p0, 0); break;
    case 54: if (k0) { o.len = 2 * L0; o.prec = P0; } break;
    case 55: case 56: case 57: case 58:
        // Eight-byte integers are used just when the session's peer supports them.
        o.len = (scb->scb_peer_caps & ADF_CAP_INT8) ? 8 : 4;
        o.prec = in.rule_prec;
        break;
    case 59: if (k0) o.len = std::max(L0, in.rule_len) + 1; break;
    case 60: {
        if (!k0) break;
        const bool counted = T0 == DB_VCH_TYPE || T0 == DB_TXT_TYPE || T0 == DB_NVCHR_TYPE;
        // A counted string shorter than its own two-byte count cannot be valid, and the formulas
        // below would go negative.
        if (counted && L0 < 2) {
            o.error = E_AD9998_INTERNAL_ERROR;
            o.error_text = "unorm user length";
            return;
        }
        const bool halve = U && in.A[0] != nullptr && in.A[0]->db_collation != 7;
        switch (T0) {
        case DB_CHA_TYPE: case DB_CHR_TYPE: o.len = std::min(3 * L0, halve ? M / 2 : M); break;
        // The text triples but the count does not: 3 * (L0 - 2) + 2 is 3 * L0 - 4, so 12 bytes
        // become 32.
        case DB_VCH_TYPE: case DB_TXT_TYPE: o.len = std::min(3 * L0 - 4, halve ? M / 2 + 2 : M + 2); break;
        case DB_NCHR_TYPE: o.len = std::min(4 * L0, 32000); break;
        case DB_NVCHR_TYPE: o.len = std::min(4 * L0 - 6, 32002); break;
        default:
            o.error = E_AD2020_BAD_LENSPEC;
            o.error_param = code;
            return;
        }
        o.prec = P0;
        break;
    }
    case 61: if (k0) o.len = std::min(4 * L0 + 38, M + 2); break;
    case 62: if (k0) o.len = std::min(10 * L0 + 38, M + 2); break;
    case 63:
        // Rounds up to a multiple of 16 and adds a count: 16 gives 18, and 17 gives 34.
        if (k0) o.len = L0 % 16 == 0 ? L0 + 2 : 16 * (L0 / 16) + 18;
        o.prec = P0;
        break;
    case 64: nvl2(in, o); break;
    default:
        o.error = E_AD2020_BAD_LENSPEC;
        o.error_param = code;
        return;
    }
}

// Code 998: the rule that an operator's result follows from the first
// argument's datatype. Column by operator kind; a positive cell is a fixed
// length, a negative one the code to continue with.
struct Rule998 {
    i2 types[4];
    i2 cells[4];
};
// In the rows of fixed lengths, a text width n appears as n, n + 2, 2n and 2n + 2 across the
// columns; id 38 has 5, 7, 10 and 12. Unused type slots are 0.
constexpr Rule998 RULES_998[] = {
    {{4, 0, 0, 0}, {10, 12, 20, 22}},
    {{5, 0, 0, 0}, {20, 22, 40, 42}},
    {{6, 0, 0, 0}, {21, 23, 42, 44}},
    {{7, 8, 0, 0}, {31, 33, 62, 64}},
    {{9, 0, 0, 0}, {39, 41, 78, 80}},
    {{18, 19, 0, 0}, {49, 51, 98, 100}},
    {{33, 0, 0, 0}, {15, 17, 30, 32}},
    {{34, 0, 0, 0}, {45, 47, 90, 92}},
    {{11, 0, 0, 0}, {16, 18, 32, 34}},
    {{12, 0, 0, 0}, {8, 10, 16, 18}},
    {{38, 0, 0, 0}, {5, 7, 10, 12}},
    {{10, 30, 31, 0}, {-8, -15, -48, -49}},
    {{14, 15, 0, 0}, {-38, -38, -1, -9}},
    {{20, 23, 32, 0}, {-1, -9, -42, -44}},
    {{21, 24, 37, 41}, {-10, -1, -45, -42}},
    {{26, 0, 0, 0}, {-43, -46, -1, -9}},
    {{27, 0, 0, 0}, {-47, -43, -10, -1}},
};

bool long_or_spatial(i2 t) {
    switch (t) {
    case 22: case 25: case 28: case 56: case 57: case 58: case 59: case 61: case 62: case 63: case 65:
        return true;
    default:
        return false;
    }
}

// Column of an operator under code 998, -1 for another operator.
i4 column_998(i2 op) {
    switch (op) {
    case 30: case 34: case 114: return 0;
    case 79: case 72: case 115: return 1;
    case 170: return 2;
    case 171: return 3;
    default: return -1;
    }
}

// Translates code 998 into a code and a fixed length.
void translate_998(const Inputs& in, i2 op, bool wide, i4* code, i4* len) {
    const i4 col = column_998(op);
    const i2 t0 = in.T[0];
    // The fallback copies the argument's length (code 1) or adds a count to it (code 9), depending
    // on whether the column is a varying one.
    i4 cell = col == 0 || col == 2 ? -1 : -9;  // any other datatype
    if (t0 == DB_DTE_TYPE) {
        static constexpr i4 narrow[4] = {25, 27, 50, 52};
        static constexpr i4 broad[4] = {57, 59, 114, 116};
        cell = wide ? broad[col] : narrow[col];
    } else if (long_or_spatial(t0)) {
        cell = -40;
    } else {
        for (const Rule998& r : RULES_998) {
            // The test for 0 keeps an absent argument, whose type is 0, from matching the unused
            // slots.
            if (std::find(std::begin(r.types), std::end(r.types), t0) != std::end(r.types) && t0 != 0) {
                cell = r.cells[col];
                break;
            }
        }
    }
    // A cell of 25 becomes the fixed-length code 7 with length 25, and a cell of -48 becomes code
    // 48 with no length.
    if (cell > 0) {
        *code = 7;
        *len = cell;
    } else {
        *code = -cell;
        *len = 0;
    }
}

DB_STATUS report(ADF_SESSION_BLOCK* scb, const Outcome& o) {
    if (o.error_text != nullptr) return err_text(scb, o.error, o.error_text);
    if (o.error == E_AD2020_BAD_LENSPEC) return err_int(scb, o.error, &o.error_param);
    return err(scb, o.error);
}

}  // namespace

DB_STATUS adi_0calclen(ADF_SESSION_BLOCK* scb, const ADI_RESULT_LEN_RULE* rule, i4 count,
                       DB_VALUE_DESC** args, DB_VALUE_DESC* result) {
    Inputs in{};
    in.scb = scb;
    in.count = count;
    for (i4 i = 0; i < 5; ++i) {
        const DB_VALUE_DESC* a = args != nullptr && i < count ? args[i] : nullptr;
        in.A[i] = a;
        in.L[i] = UNKNOWN;
        if (a == nullptr) continue;
        in.P[i] = a->db_prec;
        in.T[i] = absid(a->db_datatype);
        // A zero datatype or a length of -1 leaves the argument unknown. Otherwise the null byte
        // of a nullable type comes off: 13 bytes count as 12.
        if (a->db_datatype != 0 && a->db_length != -1)
            in.L[i] = a->db_length - (a->db_datatype < 0 ? 1 : 0);
    }
    in.R = absid(result->db_datatype);
    in.rule_len = rule->lr_length;
    in.rule_prec = rule->lr_prec;

    i4 code = static_cast<i2>(rule->lr_code);
    i2 op = -1;
    if (code == 998 || code == 999 || code == 1000) {
        // For these three codes the rule's length field holds an instance id, not a length.
        const i4 id = rule->lr_length;
        const ADI_FI_ROW* fi = nullptr;
        if (adi_fidesc(scb, static_cast<i2>(id), &fi) != E_DB_OK || fi == nullptr)
            return err_int(scb, E_AD2020_BAD_LENSPEC, &id);
        const ADF_ROUTINE lenfn = adi_lenfunction(fi);
        if (code == 999) {
            if (lenfn == nullptr) return err_int(scb, E_AD2020_BAD_LENSPEC, &id);
            // The length function writes the result itself and its status is final, so neither the
            // null byte nor the checks below are applied here.
            return routine_as<ADF_LEN2_FUNC>(lenfn)(scb, fi->fi_opid,
                                                        count > 0 ? args[0] : nullptr,
                                                        count > 1 ? args[1] : nullptr, result);
        }
        if (code == 1000) {
            if (lenfn == nullptr || count < 0 || count > ADI_MAX_RSLV_ARGS)
                return err_int(scb, E_AD2020_BAD_LENSPEC, &id);
            // Slot 0 is the result and the arguments follow one place on, hence the extra element.
            // The test on count above keeps the copy inside the array.
            DB_VALUE_DESC* all[ADI_MAX_RSLV_ARGS + 1] = {result};
            for (i4 i = 0; i < count; ++i) all[i + 1] = args[i];
            return routine_as<ADF_LENV_FUNC>(lenfn)(scb, fi->fi_opid, count + 1, all);
        }
        op = fi->fi_opid;
        if (column_998(op) < 0) return err_int(scb, E_AD2020_BAD_LENSPEC, &id);
        translate_998(in, op, (scb->scb_wide_dates & 1) != 0, &code, &in.rule_len);
        in.rule_prec = 0;
        in.varying_op = op == 79 || op == 72 || op == 115;
    }
    // Placed after the 998 translation so that it tests the final code.
    if (code == 18 || code == 25) in.rule_len = result->db_length;
    if (code == 25 && in.rule_len != UNKNOWN) {
        // A caller-set length counts without the null byte.
        if (result->db_datatype < 0) in.rule_len -= 1;
    }

    Outcome o;
    apply(in, code, o);
    // Must come before the stores below: the caller's own length already counts a null byte and
    // would get a second one.
    if (o.untouched && o.error == 0) return E_DB_OK;
    if (o.error != 0) return report(scb, o);

    result->db_prec = static_cast<i2>(o.len == UNKNOWN ? 0 : o.prec);
    // Stored even when unknown, so the caller finds -1 with precision 0 along with the error.
    result->db_length = o.len;
    if (o.len == UNKNOWN) return err(scb, E_AD2022_UNKNOWN_LEN);

    // Tests the rule's own code, since the local one was translated. An integer second argument
    // with a value asks for an explicit length, which replaces the one just computed.
    if (rule->lr_code == 998 && count == 2 && args[1] != nullptr && args[1]->db_data != nullptr &&
        in.T[1] == DB_INT_TYPE) {
        bool ok = in.L[1] != 8;
        const i8 n = ok ? load_int(args[1]->db_data, in.L[1], &ok) : 0;
        if (!ok) return err(scb, E_AD2005_BAD_DTLEN);
        const i8 w = op == 170 || op == 171 ? 2 : 1;
        const i8 v = op == 79 || op == 72 || op == 115 || op == 171 ? 2 : 0;
        // A length the type cannot hold (more bytes than the longest string)
        // is refused rather than wrapped.
        if (n * w > scb->scb_max_string) return err(scb, E_AD2005_BAD_DTLEN);
        // For operator 171 a request for 10 gives 10 * 2 + 2 = 22 bytes; a request of zero or less
        // still gets room for one character, 4 bytes.
        result->db_length = static_cast<i4>(std::max(n * w + v, w + v));
    }
    // Done last, so that a computed and an explicitly requested length both get the null byte.
    if (result->db_datatype < 0) result->db_length += 1;
    return E_DB_OK;
}

DB_STATUS adi_calclen(ADF_SESSION_BLOCK* scb, const ADI_RESULT_LEN_RULE* rule,
                      const DB_VALUE_DESC* a1, const DB_VALUE_DESC* a2, i4* length) {
    const i4 code = static_cast<i2>(rule->lr_code);
    // Codes outside this list are refused here, even though apply() knows more of them.
    const bool known = (code >= 1 && code <= 10) || (code >= 12 && code <= 15) ||
                       (code >= 18 && code <= 25) || code == 41 || code == 48 || code == 49 ||
                       code == 54 || code == 60;
    if (!known) return err_int(scb, E_AD2020_BAD_LENSPEC, &code);

    Inputs in{};
    in.scb = scb;
    in.legacy = true;
    const DB_VALUE_DESC* pair[2] = {a1, a2};
    in.count = a2 != nullptr ? 2 : a1 != nullptr ? 1 : 0;
    for (i4 i = 0; i < 5; ++i) in.L[i] = UNKNOWN;
    bool nullable = false;
    for (i4 i = 0; i < 2; ++i) {
        const DB_VALUE_DESC* a = pair[i];
        in.A[i] = a;
        if (a == nullptr) continue;
        // There is no result descriptor to ask, so the result counts as nullable when either
        // argument is.
        nullable = nullable || a->db_datatype < 0;
        in.P[i] = a->db_prec;
        in.T[i] = absid(a->db_datatype);
        if (a->db_datatype != 0 && a->db_length != -1)
            in.L[i] = a->db_length - (a->db_datatype < 0 ? 1 : 0);
    }
    // For codes 18 and 25 the length parameter is input as well as output, so the caller must set
    // it beforehand.
    in.rule_len = (code == 18 || code == 25) ? *length : rule->lr_length;
    in.rule_prec = rule->lr_prec;

    Outcome o;
    apply(in, code, o);
    if (o.error != 0) return report(scb, o);
    if (!o.untouched) *length = o.len;
    if (*length == UNKNOWN) return err(scb, E_AD2022_UNKNOWN_LEN);
    // A length kept as the caller set it gets no null byte added.
    if (nullable && !o.untouched) *length += 1;
    return E_DB_OK;
}
