// String functions of nchar and nvarchar values. One UCS-2 code unit is
// one character here (a surrogate pair counts as two). Every argument and
// result check comes before any unit is written; results are cut at their
// capacity, nchar results filled with U+0020, nvarchar results counted.
#include <cstring>
#include <vector>

#include "common/adf/adu/adustrint.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr const char* kFile = "adunvfn";
constexpr i4 kMaxOperandUnits = 16000;
constexpr u_i2 kBlank = 0x0020;
constexpr u_i2 kCapitalSigma = 0x03A3, kSmallSigma = 0x03C3, kFinalSigma = 0x03C2;
enum CaseMode { kUpper = 1, kLower = 2, kTitle = 3 };

using Units = std::vector<u_i2>;

// A negative datatype code folds onto its positive one, so the type tests built on this treat both
// signs alike.
i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }
bool national(i4 t) { return t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE; }

// The line comes in as a parameter because __LINE__ taken here would name this helper for every
// failure.
DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }
DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}

// Goes through memcpy because a value's data may start at an odd address, where reading through a
// u_i2 pointer would be undefined.
u_i2 get_u2(const void* p) {
    u_i2 v;
    std::memcpy(&v, p, 2);
    return v;
}
void put_u2(void* p, u_i2 v) { std::memcpy(p, &v, 2); }

// Whole units that fit in the descriptor. Any type but nchar is taken to start with a two-byte
// count, so 22 bytes give 10 units for nvarchar and 11 for nchar. A length too short for the count
// gives 0, not a negative size.
i4 capacity(const DB_VALUE_DESC* r) {
    const i4 n = type_of(r) == DB_NCHR_TYPE ? r->db_length / 2 : (r->db_length - 2) / 2;
    return n > 0 ? n : 0;
}

// The units of a national operand: nchar all of them, nvarchar its count
// (above 16,000 units: 0x25081); `wrong` for any other type.
DB_STATUS operand(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, Units& out, i4 wrong = E_AD5001_BAD_STRING_TYPE) {
    const char* d = static_cast<const char*>(v->db_data);
    i4 n;
    switch (type_of(v)) {
        case DB_NCHR_TYPE:
            n = v->db_length / 2;
            break;
        case DB_NVCHR_TYPE:
            n = get_u2(d);
            // The stored count must fit the declared length before it sizes the copy: with
            // db_length 22 a count of 11 is refused, since the memcpy below would read past the
            // value.
            if (n > kMaxOperandUnits || n > (v->db_length - 2) / 2) return report(scb, E_AD5081_UNICODE_OPERAND, __LINE__);
            d += 2;
            break;
        default:
            return report(scb, wrong, __LINE__);
    }
    // Callers get a copy of their own, so they can write the result even where it shares memory
    // with the operand.
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) std::memcpy(out.data(), d, 2 * static_cast<size_t>(n));
    return E_DB_OK;
}

// An integer argument within 32 bits; otherwise 0x29998 with the routine's
// text for the argument ("<text> length" or "<text> overflow").
DB_STATUS int_arg(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, const char* bad_length, const char* overflow,
                  i4* out) {
    i8 x = 0;
    if (!adu_intarg(v, &x)) return internal(scb, __LINE__, bad_length);
    // INT32_MIN itself passes, so a caller that negates the value or adds to it has to widen to i8
    // first, as adu_nvchr_shift and adu_nvchr_substr2 do.
    if (x < INT32_MIN || x > INT32_MAX) return internal(scb, __LINE__, overflow);
    *out = static_cast<i4>(x);
    return E_DB_OK;
}

// Writes n units (cut at the capacity) into a national result: nchar
// filled with U+0020, nvarchar counted with a zeroed tail.
void put_result(DB_VALUE_DESC* r, const u_i2* u, i4 n) {
    const i4 cap = capacity(r);
    if (n > cap) n = cap;
    // With n at 0 the copy at the end is skipped, so u may then be null.
    if (n < 0) n = 0;
    char* d = static_cast<char*>(r->db_data);
    if (type_of(r) == DB_NVCHR_TYPE) {
        put_u2(d, static_cast<u_i2>(n));
        d += 2;
        // No old bytes stay behind the counted units: with capacity 5 and n 3 the last 4 bytes
        // become zero.
        std::memset(d + 2 * n, 0, static_cast<size_t>(2 * (cap - n)));
    } else {
        for (i4 i = n; i < cap; ++i) put_u2(d + 2 * i, kBlank);
    }
    if (n > 0) std::memmove(d, u, 2 * static_cast<size_t>(n));
}

// The common start of the functions of one national operand and one
// integer: the operand's units, a national result, the integer in 32 bits.
DB_STATUS operand_and_int(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, const DB_VALUE_DESC* n,
                          const DB_VALUE_DESC* r, const char* bad_length, const char* overflow, Units& s, i4* x) {
    DB_STATUS st;
    // The order of these tests decides which error is reported when several arguments are bad:
    // operand, result type, then integer.
    if ((st = operand(scb, v, s)) != E_DB_OK) return st;
    if (!national(type_of(r))) return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    return int_arg(scb, n, bad_length, overflow, x);
}

// Only these six units count as white space; any other, U+00A0 for instance, is text to
// adu_nvchr_squeezewhite.
bool white(u_i2 u) { return u == 0 || u == 0x09 || u == 0x0A || u == 0x0C || u == 0x0D || u == 0x20; }

// The units of one source unit under a case mode.
void map_case(const ADU_UCOLL_TABLE* tbl, u_i2 u, CaseMode mode, Units& out) {
    const ADU_UCOLL_ENTRY& e = tbl->ent[u];
    const ADU_UCOLL_SPECIAL_CASE* sc = e.special_case;
    // A unit without the flag or without a mapping record is kept unchanged, whatever the mode.
    if (!(e.flags & ADU_UCE_SPECIAL_CASE) || sc == nullptr) {
        out.push_back(u);
        return;
    }
    // The lower, title and upper mappings lie one after another in sc->units. With lengths 1, 2
    // and 2 the upper mapping starts at index 3, past 1 + 2 units. A mapping may have several
    // units, so the output can outgrow the input.
    const u_i2* p = sc->units;
    i4 n = sc->lower;
    if (mode != kLower) {
        p += sc->lower;
        n = sc->title;
        if (mode == kUpper) {
            p += sc->title;
            n = sc->upper;
        }
    }
    for (i4 i = 0; i < n; ++i) out.push_back(p[i]);
}

// Final sigma looks forward only: the next unit that is not case-ignorable
// decides.
u_i2 lower_sigma(const ADU_UCOLL_TABLE* tbl, const Units& src, size_t after) {
    for (size_t i = after; i < src.size(); ++i) {
        const ADU_UCOLL_ENTRY& e = tbl->ent[src[i]];
        if (e.flags & ADU_UCE_CASE_IGNORABLE) continue;
        // The flag marks units with case mappings: a sigma before such a unit becomes U+03C3, one
        // before an unflagged unit or at the end of the string U+03C2.
        return (e.flags & ADU_UCE_SPECIAL_CASE) ? kSmallSigma : kFinalSigma;
    }
    return kFinalSigma;
}

// Each base unit with its combining units goes through adu_map_conv_normc, the units that come
// back are mapped one by one, and the mapped text passes through a work value of the result's type
// to adu_unorm, which fills r. A failure before that last call leaves r unwritten.
DB_STATUS casemap(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* r, CaseMode mode) {
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return report(scb, E_AD5012_UCODE_NO_TABLE, __LINE__);
    Units src;
    DB_STATUS st = operand(scb, v, src);
    if (st != E_DB_OK) return st;
    if (!national(type_of(r))) return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    const i4 n = static_cast<i4>(src.size());
    Units out, run(src.size() + 1);
    out.reserve(src.size());
    for (i4 i = 0; i < n;) {
        const u_i2 u = src[static_cast<size_t>(i)];
        i4 j = i + 1;
        // The run takes in the following units whose combining value is not 0. A U+0000, or a unit
        // that is itself combining, gets a run of one.
        if (u != 0 && tbl->ent[u].combining == 0)
            while (j < n && tbl->ent[src[static_cast<size_t>(j)]].combining != 0) ++j;
        i4 k = 1;
        run[0] = u;
        // A lone unit skips the conversion, since run[0] and k = 1 already describe it. For a base
        // with two marks j - i is 3, and 2 marks are passed.
        if (j - i > 1 && (st = adu_map_conv_normc(scb, scb->scb_unicode_collation, u, src.data() + i + 1, j - i - 1,
                                                   run.data(), &k)) != E_DB_OK)
            return st;
        for (i4 m = 0; m < k; ++m) {
            const u_i2 x = run[static_cast<size_t>(m)];
            // Lowering a sigma depends on what follows it, which map_case cannot see, so it is
            // handled here. The search starts in src right after the unit that opened this run.
            if (mode == kLower && x == kCapitalSigma)
                out.push_back(lower_sigma(tbl, src, static_cast<size_t>(i + 1)));
            else
                map_case(tbl, x, mode, out);
        }
        i = j;
    }
    // Normalise what the result holds; a cut here is checked as any other.
    std::vector<char> work(static_cast<size_t>(r->db_length > 2 ? r->db_length : 2), 0);
    DB_VALUE_DESC wv{work.data(), static_cast<i4>(work.size()), static_cast<i2>(type_of(r)), 0, r->db_collation};
    if ((st = adu_moveunistring(scb, out.data(), static_cast<i4>(out.size()), &wv)) != E_DB_OK) return st;
    // A copy of the descriptor, so that the type's sign can be dropped for adu_unorm without
    // changing the caller's r.
    DB_VALUE_DESC rv = *r;
    rv.db_datatype = static_cast<i2>(type_of(r));
    return adu_unorm(scb, &wv, &rv);
}

}  // namespace

DB_STATUS adu_nvchr_toupper(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* r) {
    return casemap(scb, v, r, kUpper);
}
DB_STATUS adu_nvchr_tolower(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* r) {
    return casemap(scb, v, r, kLower);
}

DB_STATUS adu_nvchr_squeezewhite(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* r) {
    Units s;
    DB_STATUS st = operand(scb, v, s);
    if (st != E_DB_OK) return st;
    if (type_of(r) != DB_NVCHR_TYPE) return report(scb, E_AD5009_NOT_NVARCHAR, __LINE__);
    const i4 cap = capacity(r);
    Units out;
    bool gap = false;
    for (const u_i2 u : s) {
        if (white(u)) {
            // A white unit only notes a gap, and only once text has been written; the blank is
            // pushed with the next text unit. So leading and trailing white space vanish and an
            // inner run becomes one blank.
            gap = !out.empty();
            continue;
        }
        const i4 need = gap ? 2 : 1;
        // The blank and the unit after it go in together or not at all. With 3 of 4 places taken a
        // gap needs 2, so the copy stops and a cut result does not end in a blank.
        if (need > cap - static_cast<i4>(out.size())) break;
        if (gap) out.push_back(kBlank);
        out.push_back(u);
        gap = false;
    }
    put_result(r, out.data(), static_cast<i4>(out.size()));
    return E_DB_OK;
}

DB_STATUS adu_nvchr_substr1(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* f, DB_VALUE_DESC* r) {
    Units s;
    i4 from = 0;
    DB_STATUS st;
    if ((st = operand_and_int(scb, v, f, r, "nvchr_substr1 start length",
                              "nvchr_substr1 start overflow", s, &from)) != E_DB_OK)
        return st;
    const i4 len = static_cast<i4>(s.size());
    // A start before the string counts as 1, and one past its end gives an empty result, not an
    // error. For 'abcdef', 4 gives 'def', -3 the whole string and 7 nothing.
    if (from < 1) from = 1;
    if (from > len)
        put_result(r, nullptr, 0);
    else
        put_result(r, s.data() + from - 1, len - from + 1);
    return E_DB_OK;
}

DB_STATUS adu_nvchr_substr2(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* f, DB_VALUE_DESC* n,
                            DB_VALUE_DESC* r) {
    Units s;
    i4 from = 0, count = 0;
    DB_STATUS st;
    if ((st = operand(scb, v, s)) != E_DB_OK) return st;
    if (!national(type_of(r))) return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    if ((st = int_arg(scb, f, "nvchr_substr2 from length", "nvchr_substr2 from overflow", &from)) != E_DB_OK ||
        (st = int_arg(scb, n, "nvchr_substr2 for length", "nvchr_substr2 for overflow", &count)) != E_DB_OK)
        return st;
    // Added in i8, since both values can be near the 32-bit limit. end is the position just after
    // the last one asked for.
    const i8 end = static_cast<i8>(from) + count;
    if (count < 0) return report(scb, E_AD2093_BAD_SUBSTR_LEN, __LINE__);
    const i8 len = static_cast<i8>(s.size());
    if (from > len || end <= 1) {
        put_result(r, nullptr, 0);
        return E_DB_OK;
    }
    // Positions before 1 use up the count: on 'abcdef', from -1 for 4 has end 3, first 1 and stop
    // 3, giving 'ab'. From 5 for 10 has end 15, cut to stop 7, giving 'ef'.
    const i8 first = from < 1 ? 1 : from;
    const i8 stop = end < len + 1 ? end : len + 1;
    put_result(r, s.data() + first - 1, static_cast<i4>(stop - first));
    return E_DB_OK;
}

DB_STATUS adu_nvchr_charextract(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* n, DB_VALUE_DESC* r) {
    Units s;
    i4 at = 0;
    DB_STATUS st;
    if ((st = operand_and_int(scb, v, n, r, "nvchr_charextract len length",
                              "nvchr_charextract len overflow", s, &at)) != E_DB_OK)
        return st;
    // A position outside the string yields a blank, not an error: 0 or 4 on 'abc' gives one
    // U+0020, which an nvarchar result counts as a unit.
    const u_i2 u = at >= 1 && at <= static_cast<i4>(s.size()) ? s[static_cast<size_t>(at - 1)] : kBlank;
    put_result(r, &u, 1);
    return E_DB_OK;
}

DB_STATUS adu_nvchr_locate(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* r) {
    Units s, p;
    DB_STATUS st;
    if ((st = operand(scb, a, s, E_AD2085_LOCATE_TYPES)) != E_DB_OK ||
        (st = operand(scb, b, p, E_AD2085_LOCATE_TYPES)) != E_DB_OK)
        return st;
    const i4 declared = capacity(a);
    // Not found is one more than the declared capacity of a, not its present length: 'abc' in an
    // nvarchar of 22 bytes gives 11. An empty search string keeps this value too.
    i8 at = declared + 1;
    if (!p.empty() && p.size() <= s.size()) {
        // Unit values are compared exactly, without case or collation, and the first match wins.
        for (size_t i = 0; i + p.size() <= s.size(); ++i)
            if (std::memcmp(s.data() + i, p.data(), 2 * p.size()) == 0) {
                at = static_cast<i8>(i) + 1;
                break;
            }
    }
    adu_intres(r, at);
    return E_DB_OK;
}

DB_STATUS adu_nvchr_shift(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* n, DB_VALUE_DESC* r) {
    Units s;
    i4 by = 0;
    DB_STATUS st;
    if ((st = operand_and_int(scb, v, n, r, "nvchr_shift shift length",
                              "nvchr_shift shift overflow", s, &by)) != E_DB_OK)
        return st;
    const i4 cap = capacity(r);
    Units out;
    if (by > 0) {
        // Limited to the capacity before memory is taken, so a huge shift allocates no more than
        // the result holds. 'abc' shifted by 2 into 4 units gives two blanks and 'ab'.
        const i4 blanks = by < cap ? by : cap;
        out.assign(static_cast<size_t>(blanks), kBlank);
        for (size_t i = 0; i < s.size() && static_cast<i4>(out.size()) < cap; ++i) out.push_back(s[i]);
    } else {
        // Negated in i8 because -INT32_MIN does not fit in i4. A shift of -1 turns 'abc' into
        // 'bc'; a skip of the full length or more leaves nothing.
        const i8 skip = -static_cast<i8>(by);
        if (skip < static_cast<i8>(s.size())) out.assign(s.begin() + skip, s.end());
    }
    if (static_cast<i4>(out.size()) > cap) out.resize(static_cast<size_t>(cap));
    // An nvarchar result loses its trailing blanks, those of the operand included. This follows
    // the cut, so blanks that the cut brings to the end go too.
    if (type_of(r) == DB_NVCHR_TYPE)
        while (!out.empty() && out.back() == kBlank) out.pop_back();
    put_result(r, out.data(), static_cast<i4>(out.size()));
    return E_DB_OK;
}

DB_STATUS adu_nvchr_left(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* n, DB_VALUE_DESC* r) {
    Units s;
    i4 k = 0;
    DB_STATUS st;
    if ((st = operand_and_int(scb, v, n, r, "nvchr_right nleft length",
                              "nvchr_right nleft overflow", s, &k)) != E_DB_OK)
        return st;
    // Clamped to 0 up to the string's length, so asking for 5 of 'abc' copies 3 units.
    if (k < 0) k = 0;
    if (k > static_cast<i4>(s.size())) k = static_cast<i4>(s.size());
    put_result(r, s.data(), k);
    return E_DB_OK;
}

DB_STATUS adu_nvchr_right(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* n, DB_VALUE_DESC* r) {
    Units s;
    i4 g = 0;
    DB_STATUS st;
    if ((st = operand_and_int(scb, v, n, r, "nvchr_right nright length",
                              "nvchr_right nright overflow", s, &g)) != E_DB_OK)
        return st;
    const i4 len = static_cast<i4>(s.size());
    if (g < 0) g = 0;
    if (g > len) g = len;
    // The last 2 units of 'abcde' start at offset 5 - 2 = 3, giving 'de'; the clamp above keeps
    // the offset from going negative.
    put_result(r, s.data() + (len - g), g);
    return E_DB_OK;
}

DB_STATUS adu_nvchr_atrim(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* how, DB_VALUE_DESC* r) {
    Units s;
    DB_STATUS st = operand(scb, v, s);
    if (st != E_DB_OK) return st;
    // The argument holds three units: the ends to trim (1 leading, 2 trailing, 3 both), the unit
    // to remove, and a zero. Another mode value trims nothing.
    const char* sp = static_cast<const char*>(how->db_data);
    const u_i2 mode = get_u2(sp), unit = get_u2(sp + 2);
    if (how->db_length < 6 || get_u2(sp + 4) != 0) return report(scb, E_AD2051_BAD_TRIM_ARG, __LINE__);
    size_t first = 0, end = s.size();
    if (mode == 1 || mode == 3)
        while (first < end && s[first] == unit) ++first;
    // The scan stops at first, so a string made only of the trim unit leaves an empty range. With
    // mode 3 and 'x', 'xxabx' has first 2 and end 4, leaving 'ab'.
    if (mode == 2 || mode == 3)
        while (end > first && s[end - 1] == unit) --end;
    static const u_i2 none = 0;
    // An empty range still passes on a valid address, with length 0.
    const u_i2* from = end > first ? s.data() + first : &none;
    return adu_movestring(scb, reinterpret_cast<const char*>(from), static_cast<i4>(2 * (end - first)),
                          v->db_datatype, r);
}

DB_STATUS adu_nvchr_ltrim(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* r) {
    // Leading mode, blank and closing zero: the six bytes adu_nvchr_atrim asks for.
    u_i2 how[3] = {1, kBlank, 0};
    DB_VALUE_DESC sv{how, sizeof how, DB_BYTE_TYPE, 0, -1};
    return adu_nvchr_atrim(scb, v, &sv, r);
}

DB_STATUS adu_nvchr_trim(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* r) {
    Units s;
    DB_STATUS st = operand(scb, v, s);
    if (st != E_DB_OK) return st;
    // An nchar result is refused because put_result would fill it with the very blanks removed
    // here. Leading blanks stay.
    if (type_of(r) != DB_NVCHR_TYPE) return report(scb, E_AD5009_NOT_NVARCHAR, __LINE__);
    i4 n = static_cast<i4>(s.size());
    while (n > 0 && s[static_cast<size_t>(n - 1)] == kBlank) --n;
    put_result(r, s.data(), n);
    return E_DB_OK;
}

DB_STATUS adu_nvchr_pad(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* r) {
    Units s;
    DB_STATUS st = operand(scb, v, s);
    if (st != E_DB_OK) return st;
    if (type_of(r) != DB_NVCHR_TYPE) return report(scb, E_AD5009_NOT_NVARCHAR, __LINE__);
    const i4 cap = capacity(r);
    // A longer string keeps its length, so s has at least cap units when put_result reads cap of
    // them, and the result's count equals its capacity.
    if (static_cast<i4>(s.size()) < cap) s.resize(static_cast<size_t>(cap), kBlank);
    put_result(r, s.data(), cap);
    return E_DB_OK;
}

DB_STATUS adu_nvchr_length(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* r) {
    if (r == nullptr || r->db_data == nullptr || type_of(r) != DB_INT_TYPE)
        return report(scb, E_AD5081_UNICODE_OPERAND, __LINE__);
    const i4 vt = type_of(v);
    if (vt != DB_NCHR_TYPE && vt != DB_NVCHR_TYPE && vt != DB_LNVCHR_TYPE)
        return report(scb, E_AD5081_UNICODE_OPERAND, __LINE__);
    // Changes go to a copy, so the caller's v keeps its type and length. For a negative type the
    // last byte is not part of the text and is left out.
    DB_VALUE_DESC pv = *v;
    pv.db_datatype = static_cast<i2>(vt);
    if (v->db_datatype < 0) pv.db_length -= 1;
    if (vt == DB_NVCHR_TYPE && (pv.db_length < 2 || get_u2(pv.db_data) > (pv.db_length - 2) / 2))
        return report(scb, E_AD5081_UNICODE_OPERAND, __LINE__);
    i4 size = 0;
    if (adu_size(scb, &pv, &size) != E_DB_OK) return report(scb, E_AD5081_UNICODE_OPERAND, __LINE__);
    adu_intres(r, size);
    return E_DB_OK;
}

DB_STATUS adu_nvchr_concat(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* r) {
    // Tested first so that a wrong type gives E_AD5081_UNICODE_OPERAND; operand() would answer
    // E_AD5001_BAD_STRING_TYPE.
    if (!national(type_of(a)) || !national(type_of(b)) || !national(type_of(r)) || r->db_data == nullptr)
        return report(scb, E_AD5081_UNICODE_OPERAND, __LINE__);
    Units x, y;
    DB_STATUS st;
    if ((st = operand(scb, a, x)) != E_DB_OK || (st = operand(scb, b, y)) != E_DB_OK) return st;
    // Trailing blanks of an nchar stay between the parts: 'ab' in 4 units joined with 'c' gives
    // 'ab', two blanks and 'c'.
    x.insert(x.end(), y.begin(), y.end());
    put_result(r, x.data(), static_cast<i4>(x.size()));
    return E_DB_OK;
}
