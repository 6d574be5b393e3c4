// SQL string functions on c, char, varchar, text, byte and byte varying
// values (and, for position, locate and replace, the national types):
// substring, left, right, charextract/byteextract, shift, position, locate,
// lpad/rpad, replace, upper and lower. Values are read through the
// accessors and, where a whole string is written, through the movers of
// adustrmove.cpp.
//
// Character mode walks whole characters of the installation's set; byte
// mode walks bytes. Lengths and positions are i32; 8-byte arguments are
// clipped into that range before use.
#include <climits>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"

namespace {

// Turns SQL string arguments into results written into buffers the caller has already sized, so
// the result's db_length sets how much may be written. The extraction entry points narrow their
// integer arguments and share adu_strextract; padding, replacement and case entry points are thin
// fronts over one worker per group. The usual path is to check types, get lengths and addresses
// through the accessors, walk the bytes or characters, then set a count or fill. Work areas
// release themselves on return. The session block carries shared state: its truncation mode steers
// replacement, and the UTF-8 case path switches scb_nfc briefly.
constexpr const char* kFile = "adustrfn";
constexpr i4 kPadStack = 4000;        // pad work area on the stack up to this
constexpr i4 kCaseStack = 6000;       // UTF-8 case path: stack up to this
// Holds 32000 data bytes and the 2-byte count; adu_lenaddr refuses a national value with more data
// than that.
constexpr i4 kMaxWork = 32002;        // largest varying work value

// Drops the sign of the type code. The accessors switch on the raw code and reject a negative one,
// so a value that passes the type tests below can still be refused by adu_lenaddr or adu_3straddr.
i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }
// The national varying type is left out because its count is in units, not bytes; replace tests
// for it separately.
bool counted(i4 t) { return t == DB_VCH_TYPE || t == DB_VBYTE_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE; }
bool byte_type(i4 t) { return t == DB_BYTE_TYPE || t == DB_VBYTE_TYPE; }
bool char_type(i4 t) { return t == DB_CHR_TYPE || t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_TXT_TYPE; }
bool national(i4 t) { return t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE; }
// The forms the extraction routines and shift write.
bool extract_result(i4 t) { return counted(t) || t == DB_CHA_TYPE || t == DB_CHR_TYPE || t == DB_BYTE_TYPE; }

DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}
DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }

i4 clip(i8 v, i8 lo, i8 hi) { return static_cast<i4>(v < lo ? lo : v > hi ? hi : v); }

// Reads an integer argument; `clip8` says how an 8-byte one is narrowed.
bool int_arg(const DB_VALUE_DESC* v, i8 lo8, i8 hi8, i8* out) {
    if (!adu_intarg(v, out)) return false;
    // Only an 8-byte value can lie outside the i4 range, so shorter arguments go through
    // unchanged.
    if (v->db_length == 8) *out = clip(*out, lo8, hi8);
    return true;
}

// Room of a result: its length less the count of a counted form.
i4 room_of(const DB_VALUE_DESC* r) { return r->db_length - (counted(type_of(r)) ? 2 : 0); }

// Finishes a result written up to `w` bytes: the count of a counted form,
// else fill up to the room.
void finish(DB_VALUE_DESC* r, char* out, i4 w, char fill) {
    const i4 room = room_of(r);
    if (counted(type_of(r))) {
        const u_i2 c = static_cast<u_i2>(w);
        std::memcpy(out - 2, &c, 2);
        std::memset(out + w, 0, static_cast<size_t>(room - w));
    } else {
        std::memset(out + w, fill, static_cast<size_t>(room - w));
    }
}

// The source's length and first byte and the result's first byte, for
// the routines that write a c, char, byte or counted result themselves.
DB_STATUS open_extract(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* s, DB_VALUE_DESC* r, i4* len, char** ps,
                       char** pr) {
    // The result type is tested first, since adu_3straddr also accepts types, such as decimal,
    // that the extraction routines do not write.
    if (!extract_result(type_of(r))) return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    const DB_STATUS st = adu_lenaddr(scb, s, len, ps);
    return st != E_DB_OK ? st : adu_3straddr(scb, r, pr);
}

// Chooses character or byte mode from the result's type, not the source's. Byte results always go
// by bytes. Counted character results go by characters if either session test holds, while c and
// char results do so only if adu_multibyte holds.
bool char_mode_extract(const ADF_SESSION_BLOCK* scb, i4 rt) {
    if (byte_type(rt)) return false;
    if (rt == DB_VCH_TYPE || rt == DB_TXT_TYPE || rt == DB_LTXT_TYPE) return adu_multibyte(scb) || adu_utf8(scb);
    return adu_multibyte(scb);
}

// A work area on the stack up to a size, else from the allocator.
struct Work {
    char* p = nullptr;
    bool owned = false;
    ~Work() {
        if (owned) MEfree(p);
    }
};
// A stack_size of -1 forces allocation, because no real size is that small; callers with no usable
// stack area rely on this. The stack area must outlive `w`.
DB_STATUS take(ADF_SESSION_BLOCK* scb, Work& w, char* stack, i4 stack_size, i4 size, i4 line) {
    if (size <= stack_size) {
        w.p = stack;
        return E_DB_OK;
    }
    STATUS mst = OK;
    w.p = static_cast<char*>(QZMEreqmem(0, static_cast<u_i8>(size), 1, &mst));
    if (w.p == nullptr) return aduErrorFcn(scb, E_AD2042_MEMALLOC, kFile, line, 2, 4, &mst);
    // Set only after the allocation has succeeded, so the destructor has nothing to release on the
    // error path.
    w.owned = true;
    return E_DB_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Extraction.

DB_STATUS adu_strextract(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* s, i4 n, i4 m, DB_VALUE_DESC* r) {
    const i4 rt = type_of(r);
    i4 len = 0;
    char* ps = nullptr;
    char* pr = nullptr;
    if (const DB_STATUS st = open_extract(scb, s, r, &len, &ps, &pr); st != E_DB_OK) return st;
    const i4 room = room_of(r);
    const char* end = ps + len;
    i4 w = 0;
    if (char_mode_extract(scb, rt)) {
        i8 skip = 0;
        if (n > 0) skip = static_cast<i8>(n) - 1;
        if (n < 0) {
            // For the last 2 characters of "abcde", 5 + (-1) + 1 - 2 = 3, so three characters are
            // skipped and "de" remains. Asking for 9 gives -4, which becomes 0, so the whole
            // string is taken. The sum is done in i8 because m can be as large as INT_MAX.
            skip = static_cast<i8>(adu_charcount(ps, len)) + n + 1 - m;
            if (skip < 0) skip = 0;
        }
        i4 at = 0;
        for (; skip > 0 && at < len; --skip) at += adu_charstep(ps + at, end);
        for (i4 taken = 0; taken < m && at < len; ++taken) {
            const i4 step = adu_charstep(ps + at, end);
            // Stops before a character that does not fit whole, so the result may end a few bytes
            // short of its room.
            if (step > room - w) break;
            std::memcpy(pr + w, ps + at, static_cast<size_t>(step));
            w += step;
            at += step;
        }
    } else {
        i8 start = 0;
        if (n > 0) start = static_cast<i8>(n) - 1;
        if (n < 0) {
            start = static_cast<i8>(len) + n + 1 - m;
            if (start < 0) start = 0;
        }
        // A start at or past the end leaves w at 0, which finish turns into an empty or all-fill
        // result instead of an error.
        if (start < len) {
            i8 count = m;
            if (count > room) count = room;
            if (count > len - start) count = len - start;
            if (count > 0) std::memcpy(pr, ps + start, static_cast<size_t>(count));
            w = static_cast<i4>(count > 0 ? count : 0);
        }
    }
    finish(r, pr, w, rt == DB_BYTE_TYPE ? '\0' : ' ');
    return E_DB_OK;
}

DB_STATUS adu_20substr(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* f, DB_VALUE_DESC* r) {
    i8 from = 0;
    if (!int_arg(f, LLONG_MIN, INT_MAX, &from)) return internal(scb, __LINE__, "substr start length");
    // INT_MAX as the length means the rest of s, as the copy stops at the end of s or of the room
    // first.
    return adu_strextract(scb, s, from < 1 ? 1 : static_cast<i4>(from), INT_MAX, r);
}

DB_STATUS adu_21substrlen(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* f, DB_VALUE_DESC* k,
                          DB_VALUE_DESC* r) {
    i8 from = 0, count = 0;
    if (!int_arg(f, 0, INT_MAX, &from)) return internal(scb, __LINE__, "asubstr start length");
    if (!adu_intarg(k, &count)) return internal(scb, __LINE__, "asubstr for length");
    // A negative length is an error here, unlike in left and right, which treat it as zero.
    if (count < 0) return report(scb, E_AD2093_BAD_SUBSTR_LEN, __LINE__);
    // The cut comes before the cast to i4, which would otherwise drop the high bits of a large
    // 8-byte length.
    if (count > INT_MAX) count = INT_MAX;
    return adu_strextract(scb, s, from < 1 ? 1 : static_cast<i4>(from), static_cast<i4>(count), r);
}

DB_STATUS adu_6strleft(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* k, DB_VALUE_DESC* r) {
    i8 count = 0;
    if (!int_arg(k, 0, INT_MAX, &count)) return internal(scb, __LINE__, "strleft len length");
    return adu_strextract(scb, s, 1, count < 0 ? 0 : static_cast<i4>(count), r);
}

DB_STATUS adu_10strright(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* k, DB_VALUE_DESC* r) {
    i8 count = 0;
    if (!int_arg(k, 0, INT_MAX, &count)) return internal(scb, __LINE__, "strright len length");
    // The start of -1 anchors the piece at the last character, and adu_strextract works out where
    // it begins. A count longer than s gives all of s, and a negative one gives an empty result.
    return adu_strextract(scb, s, -1, count < 0 ? 0 : static_cast<i4>(count), r);
}

DB_STATUS adu_16strindex(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* k, DB_VALUE_DESC* r) {
    i8 at = 0;
    if (!int_arg(k, 0, INT_MAX, &at)) return internal(scb, __LINE__, "strindex start length");
    // Position 0 or below asks for no characters, so the result is empty or all fill; it does not
    // count from the end.
    return at > 0 ? adu_strextract(scb, s, static_cast<i4>(at), 1, r) : adu_strextract(scb, s, 0, 0, r);
}

// A positive shift puts fill in front and a negative one drops leading characters; the result
// keeps its declared size. Into a char(4), "abc" shifted by 2 gives two blanks and "ab", and
// shifted by -1 gives "bc" and two blanks.
DB_STATUS adu_11strshift(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* k, DB_VALUE_DESC* r) {
    i8 by = 0;
    if (!int_arg(k, INT_MIN, INT_MAX, &by)) return internal(scb, __LINE__, "strshift shift length");
    const i4 rt = type_of(r);
    i4 len = 0;
    char* ps = nullptr;
    char* pr = nullptr;
    if (const DB_STATUS st = open_extract(scb, s, r, &len, &ps, &pr); st != E_DB_OK) return st;
    const bool bytes = byte_type(rt);
    const char fill = bytes ? '\0' : ' ';
    const i4 room = room_of(r);
    const char* end = ps + len;
    i4 w = 0, at = 0;
    if (by >= 0) {
        // A shift as large as the room leaves only fill: the copy loop below then stops at its
        // first step, as nothing more fits.
        w = by < room ? static_cast<i4>(by) : room;
        std::memset(pr, fill, static_cast<size_t>(w));
    } else {
        // The count is negated in i8, so even INT_MIN turns into a valid positive number of steps.
        for (i8 skip = -by; skip > 0 && at < len; --skip) at += bytes ? 1 : adu_charstep(ps + at, end);
    }
    while (at < len) {
        const i4 step = bytes ? 1 : adu_charstep(ps + at, end);
        if (step > room - w) break;
        std::memcpy(pr + w, ps + at, static_cast<size_t>(step));
        w += step;
        at += step;
    }
    finish(r, pr, w, fill);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Searching.

DB_STATUS adu_26positionfrom(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* x, DB_VALUE_DESC* y, DB_VALUE_DESC* f,
                             DB_VALUE_DESC* r) {
    const i4 xt = type_of(x);
    auto collation_ok = [](i2 c) { return c == -1 || c == 0 || c == 1 || c == 7; };
    if (national(xt) && (!collation_ok(x->db_collation) || !collation_ok(y->db_collation)))
        return report(scb, E_AD2085_LOCATE_TYPES, __LINE__);
    i4 xl = 0, yl = 0;
    char* px = nullptr;
    char* py = nullptr;
    DB_STATUS st;
    if ((st = adu_lenaddr(scb, x, &xl, &px)) != E_DB_OK || (st = adu_lenaddr(scb, y, &yl, &py)) != E_DB_OK) return st;
    i8 from = 1;
    // Without f the search begins at 1. An 8-byte start is refused outright instead of being
    // clipped as in the extraction routines.
    if (f != nullptr && (f->db_length == 8 || !adu_intarg(f, &from))) return internal(scb, __LINE__, "pos start len");
    // An empty x is found at 1 even when a later start was asked for, because this test comes
    // before the start is used.
    if (xl == 0) {
        adu_intres(r, 1);
        return E_DB_OK;
    }
    // Fixed steps: one unit of a national string, one byte; otherwise the
    // installation's characters when it is multi-byte.
    const i4 fixed = national(xt) ? 2 : (byte_type(xt) || !(adu_multibyte(scb) || adu_utf8(scb))) ? 1 : 0;
    // One past the last byte offset at which x still fits: with yl = 5 and xl = 2 it is 4, so
    // offsets 0 to 3 are tried. It is 0 when x is longer than y. This bound keeps memcmp from
    // reading past y.
    const i8 last = yl - xl + 1 > 0 ? yl - xl + 1 : 0;
    const char* end = py + yl;
    i8 at = 0, pos = 1;
    if (from > 1) {
        if (fixed != 0) {
            // With a fixed step the offset is computed directly: start 3 in a national string is
            // byte offset 4. If that lies past `last`, the search loop does not run and the answer
            // is 0.
            at = (from - 1) * fixed;
            pos = from;
        } else {
            // Characters of varying width have to be walked from the front to find the start, and
            // the check against `last` keeps the walk inside y.
            for (; pos < from; ++pos) {
                if (at >= last) {
                    adu_intres(r, 0);
                    return E_DB_OK;
                }
                at += adu_charstep(py + at, end);
            }
        }
    }
    for (; at < last; ++pos) {
        if (std::memcmp(py + at, px, static_cast<size_t>(xl)) == 0) {
            adu_intres(r, pos);
            return E_DB_OK;
        }
        at += fixed != 0 ? fixed : adu_charstep(py + at, end);
    }
    adu_intres(r, 0);
    return E_DB_OK;
}

DB_STATUS adu_25strposition(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* x, DB_VALUE_DESC* y, DB_VALUE_DESC* r) {
    return adu_26positionfrom(scb, x, y, nullptr, r);
}

// The roles are the reverse of position: s is searched and x is sought. A miss answers the
// declared size plus one, not 0. A char(10), and a varchar of db_length 12, both answer 11 on a
// miss.
DB_STATUS adu_8strlocate(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* x, DB_VALUE_DESC* r) {
    const i4 st_ = type_of(s), xt = type_of(x);
    // A miss answers s's declared size plus one, whatever x's type.
    const i4 miss = s->db_length + (counted(st_) ? -1 : 1);
    auto ok = [](i4 t) { return char_type(t) || national(t); };
    if (!ok(st_) || !ok(xt)) return report(scb, E_AD2085_LOCATE_TYPES, __LINE__);
    DB_STATUS st;
    if (national(st_) || national(xt)) {
        if (national(st_) && national(xt)) return adu_nvchr_locate(scb, s, x, r);
        DB_VALUE_DESC* other = national(st_) ? x : s;
        i2 fi = 0;
        const ADI_FI_ROW* row = nullptr;
        if ((st = adi_ficoerce(scb, other->db_datatype, DB_NVCHR_TYPE, &fi)) != E_DB_OK ||
            (st = adi_fidesc(scb, fi, &row)) != E_DB_OK)
            return st;
        if (row->fi_numargs > 1) return report(scb, E_AD5502_COERCE_ARGS, __LINE__);
        DB_VALUE_DESC work{nullptr, 0, DB_NVCHR_TYPE, 0, other->db_collation};
        DB_VALUE_DESC* args[1] = {other};
        // If the length rule fails, or gives no space beyond the count, the largest work size is
        // used so that the coercion still has a buffer.
        if (adi_0calclen(scb, &row->fi_lenrule, 1, args, &work) != E_DB_OK || work.db_length <= 2) work.db_length = kMaxWork;
        Work block;
        // No stack area is offered, so this block is allocated; `block` must stay in scope until
        // the search that reads it is done.
        if ((st = take(scb, block, nullptr, -1, work.db_length, __LINE__)) != E_DB_OK) return st;
        work.db_data = block.p;
        if ((st = adu_nvchr_coerce(scb, other, &work)) != E_DB_OK) return st;
        if (national(st_)) return adu_nvchr_locate(scb, s, &work, r);
        // The work value's own miss answer is its size, not s's: a match
        // lies within its units, anything beyond them is a miss.
        if ((st = adu_nvchr_locate(scb, &work, x, r)) != E_DB_OK) return st;
        i8 at = 0;
        if (adu_intarg(r, &at) && at > (work.db_length - 2) / 2) adu_intres(r, miss);
        return E_DB_OK;
    }
    i4 sl = 0, xl = 0;
    char* ps = nullptr;
    char* px = nullptr;
    if ((st = adu_lenaddr(scb, s, &sl, &ps)) != E_DB_OK || (st = adu_lenaddr(scb, x, &xl, &px)) != E_DB_OK) return st;
    // An empty x counts as a miss here, while position answers 1 for it.
    if (xl > 0) {
        const char* end = ps + sl;
        i4 pos = 1;
        for (i4 at = 0; sl - at >= xl; ++pos) {
            if (std::memcmp(ps + at, px, static_cast<size_t>(xl)) == 0) {
                adu_intres(r, pos);
                return E_DB_OK;
            }
            at += adu_charstep(ps + at, end);
        }
    }
    adu_intres(r, miss);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Padding.

namespace {

// Builds the padded string in a work area and lets adu_movestring write the result. The wanted
// length is in bytes and must lie within 1 and r's room. lpad of "abc" to 7 with "xy" keeps k = 3
// bytes, makes 4 bytes of fill, "xyxy", and gives "xyxyabc".
DB_STATUS pad(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* n, DB_VALUE_DESC* p, DB_VALUE_DESC* r, bool left) {
    i8 want = 0;
    if (!char_type(type_of(s)) || (p != nullptr && !char_type(type_of(p))) || type_of(n) != DB_INT_TYPE ||
        !adu_intarg(n, &want))
        return internal(scb, __LINE__, "pad bad types");
    const i4 room = room_of(r);
    // The unsigned comparison makes a negative 8-byte length look huge, so one test catches both
    // ends.
    if (n->db_length == 8 && static_cast<u_i8>(want) > static_cast<u_i8>(room))
        return report(scb, E_AD20A0_BAD_PAD_LEN, __LINE__);
    if (want < 1 || want > room) return report(scb, E_AD20A0_BAD_PAD_LEN, __LINE__);
    const i4 total = static_cast<i4>(want);

    i4 sl = 0, pl = 1;
    char* ps = nullptr;
    char* pp = nullptr;
    static const char blank = ' ';
    DB_STATUS st;
    if ((st = adu_lenaddr(scb, s, &sl, &ps)) != E_DB_OK) return st;
    if (p != nullptr) {
        if ((st = adu_lenaddr(scb, p, &pl, &pp)) != E_DB_OK) return st;
    } else {
        pp = const_cast<char*>(&blank);
    }
    char stack[kPadStack];
    Work work;
    if ((st = take(scb, work, stack, kPadStack, total + 2, __LINE__)) != E_DB_OK) return st;
    // In a multi-byte session s and the fill are taken by whole characters,
    // so a result may end short of n bytes rather than in half a character.
    const bool whole = adu_multibyte(scb) || adu_utf8(scb);
    const auto step = [whole](const char* at, const char* end) { return whole ? adu_charstep(at, end) : 1; };
    i4 k = 0;
    // When s is longer than the wanted length, it is cut to its leading whole characters, so
    // padding can also shorten.
    for (i4 c; k < sl && (c = step(ps + k, ps + sl)) <= total - k;) k += c;
    i4 filled = 0;
    // An empty fill string skips the loop, which otherwise would have no character to step over; s
    // is then moved without padding.
    if (pl > 0) {
        char* fill_at = work.p + (left ? 0 : k);
        for (i4 at = 0, c; (c = step(pp + at, pp + pl)) <= total - k - filled;) {
            std::memcpy(fill_at + filled, pp + at, static_cast<size_t>(c));
            filled += c;
            // Wraps to the start of the fill string, so `at` stays below pl and each step is at
            // least one byte. That is what ends the loop once the remaining space is used up.
            at = at + c < pl ? at + c : 0;
        }
    }
    // On the left side s can be placed only now, since its offset is the number of fill bytes
    // actually written, which whole characters may leave short of the target.
    std::memcpy(work.p + (left ? filled : 0), ps, static_cast<size_t>(k));
    return adu_movestring(scb, work.p, k + filled, left ? s->db_datatype : static_cast<i2>(0), r);
}

}  // namespace

DB_STATUS adu_27alpad(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* n, DB_VALUE_DESC* p, DB_VALUE_DESC* r) {
    return pad(scb, s, n, p, r, true);
}
DB_STATUS adu_27lpad(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* n, DB_VALUE_DESC* r) {
    return pad(scb, s, n, nullptr, r, true);
}
DB_STATUS adu_28arpad(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* n, DB_VALUE_DESC* p, DB_VALUE_DESC* r) {
    return pad(scb, s, n, p, r, false);
}
DB_STATUS adu_28rpad(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* n, DB_VALUE_DESC* r) {
    return pad(scb, s, n, nullptr, r, false);
}

// ---------------------------------------------------------------------------
// Replacement.

namespace {

enum class Variant { chars, bytes, units };

// The result being built: room left, and whether an earlier piece was cut.
struct Builder {
    ADF_SESSION_BLOCK* scb;
    Variant variant;
    char* out;
    i4 room;
    i4 w = 0;
    // Set once a piece has been cut in truncation mode 1. Later pieces are then ignored, so a
    // short one cannot slip in behind the cut.
    bool complete = false;

    // Tells whether the bytes to be dropped are only fill: zero bytes for byte types, blanks for
    // the others. Units are read with memcpy, so `p` need not be aligned; n must be even for them.
    bool is_fill(const char* p, i4 n) const {
        for (i4 i = 0; i < n; i += variant == Variant::units ? 2 : 1) {
            if (variant == Variant::units) {
                u_i2 u;
                std::memcpy(&u, p + i, 2);
                if (u != u' ') return false;
            } else if (p[i] != (variant == Variant::bytes ? '\0' : ' ')) {
                return false;
            }
        }
        return true;
    }
    // Appends a piece; cuts what does not fit (whole characters, whole units).
    DB_STATUS append(const char* p, i4 n) {
        if (complete || n == 0) return E_DB_OK;
        const i4 left = room - w;
        i4 fit = n;
        if (n > left) {
            // `fit` can be smaller than the space left: "aé" with 2 bytes left in UTF-8 keeps only
            // "a", since the second character needs 2 bytes and 1 remains.
            fit = variant == Variant::chars ? adu_whole_chars(p, n, left) : variant == Variant::units ? left & ~1 : left;
            // Mode 1 cuts without an error. Other modes report the truncation unless the part that
            // is lost is only fill.
            if (scb->scb_truncation == 1)
                complete = true;
            else if (!is_fill(p + fit, n - fit))
                return aduErrorFcn(scb, E_AD1082_STR_TRUNCATE, kFile, __LINE__, 2, n, p);
        }
        std::memcpy(out + w, p, static_cast<size_t>(fit));
        w += fit;
        return E_DB_OK;
    }
};

// Scans s once from left to right, appending the text between matches and b for each match.
// Matches do not overlap and inserted text is not searched again. Replacing "X" by "--" in "aXbX"
// appends "a", "--", "b" and "--".
DB_STATUS replace(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* r,
                  Variant variant) {
    auto family = [variant](i4 t) {
        return variant == Variant::chars ? char_type(t) : variant == Variant::bytes ? byte_type(t) : national(t);
    };
    const i4 rt = type_of(r);
    if (!family(type_of(s)) || !family(type_of(a)) || !family(type_of(b)) || !family(rt))
        return report(scb, E_AD20B0_REPLACE_TYPES, __LINE__);
    i4 sl = 0, al = 0, bl = 0;
    char *ps = nullptr, *pa = nullptr, *pb = nullptr;
    DB_STATUS st;
    if ((st = adu_lenaddr(scb, s, &sl, &ps)) != E_DB_OK || (st = adu_lenaddr(scb, a, &al, &pa)) != E_DB_OK ||
        (st = adu_lenaddr(scb, b, &bl, &pb)) != E_DB_OK)
        return st;
    // An empty search string replaces nothing. It must leave here, because in the loop it would
    // match at each position without moving `at` forward.
    if (al == 0) return adu_movestring(scb, ps, sl, s->db_datatype, r);

    const bool varying = counted(rt) || rt == DB_NVCHR_TYPE;
    // A negative type code reserves one byte at the end of the value, and a varying form two for
    // its count; neither may be used for data.
    i4 room = r->db_length - (r->db_datatype < 0 ? 1 : 0) - (varying ? 2 : 0);
    if (variant == Variant::units) room &= ~1;
    char* out = static_cast<char*>(r->db_data) + (varying ? 2 : 0);
    Builder bld{scb, variant, out, room};
    const char* end = ps + sl;
    i4 prev = 0;
    for (i4 at = 0; sl - at >= al;) {
        if (std::memcmp(ps + at, pa, static_cast<size_t>(al)) == 0) {
            if ((st = bld.append(ps + prev, at - prev)) != E_DB_OK || (st = bld.append(pb, bl)) != E_DB_OK) return st;
            at += al;
            prev = at;
        } else {
            // In character mode the scan moves by whole characters, so a match cannot begin at the
            // second byte of one.
            at += variant == Variant::chars ? adu_charstep(ps + at, end) : variant == Variant::units ? 2 : 1;
        }
    }
    if ((st = bld.append(ps + prev, sl - prev)) != E_DB_OK) return st;

    if (varying) {
        // The national count is in units, so 6 bytes written give a count of 3.
        const u_i2 c = static_cast<u_i2>(variant == Variant::units ? bld.w / 2 : bld.w);
        std::memcpy(out - 2, &c, 2);
        std::memset(out + bld.w, 0, static_cast<size_t>(room - bld.w));
    } else if (variant == Variant::units) {
        for (i4 i = bld.w; i + 1 < room; i += 2) std::memcpy(out + i, u" ", 2);
    } else {
        std::memset(out + bld.w, variant == Variant::bytes ? '\0' : ' ', static_cast<size_t>(room - bld.w));
    }
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_29replace(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* r) {
    return replace(scb, s, a, b, r, Variant::chars);
}
DB_STATUS adu_29replace_raw(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* a, DB_VALUE_DESC* b,
                            DB_VALUE_DESC* r) {
    return replace(scb, s, a, b, r, Variant::bytes);
}
DB_STATUS adu_29replace_uni(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* a, DB_VALUE_DESC* b,
                            DB_VALUE_DESC* r) {
    return replace(scb, s, a, b, r, Variant::units);
}

// ---------------------------------------------------------------------------
// Case.

namespace {

// UTF-8 session: through national characters, so every letter's case
// partner is found whatever its byte length.
DB_STATUS utf8_casetranslate(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* r, bool upper) {
    if (!char_type(type_of(s))) return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    i4 sl = 0;
    char* ps = nullptr;
    DB_STATUS st = adu_lenaddr(scb, s, &sl, &ps);
    if (st != E_DB_OK) return st;
    // A UTF-8 byte gives at most one 2-byte unit, hence 2 * sl plus the count. The second area
    // allows three times that for the case change. With sl = 998 the sizes are 1998 and 5996 and
    // both stay on the stack; with 999 the second is 6002 and both are allocated.
    const i4 first = 2 * sl + 2 < kMaxWork ? 2 * sl + 2 : kMaxWork;
    const i4 second = 3 * first + 2 < kMaxWork ? 3 * first + 2 : kMaxWork;
    char stack1[2048], stack2[kCaseStack];
    Work w1, w2;
    const bool on_stack = second <= kCaseStack;
    if ((st = take(scb, w1, stack1, on_stack ? 2048 : -1, first, __LINE__)) != E_DB_OK ||
        (st = take(scb, w2, stack2, on_stack ? kCaseStack : -1, second, __LINE__)) != E_DB_OK)
        return st;
    DB_VALUE_DESC v1{w1.p, first, DB_NVCHR_TYPE, 0, s->db_collation};
    DB_VALUE_DESC v2{w2.p, second, DB_NVCHR_TYPE, 0, s->db_collation};
    const i2 nfc = scb->scb_nfc;
    scb->scb_nfc = 1;
    st = adu_nvchr_fromutf8(scb, s, &v1);
    // Put back before the status is looked at, so a failed conversion does not leave the session
    // with the changed setting.
    scb->scb_nfc = nfc;
    if (st != E_DB_OK) return st;
    if ((st = upper ? adu_nvchr_toupper(scb, &v1, &v2) : adu_nvchr_tolower(scb, &v1, &v2)) != E_DB_OK) return st;
    return adu_nvchr_toutf8(scb, &v2, r);
}

// Outside a UTF-8 session the text is copied to the result first and changed there in place. That
// works because no step alters a character's length.
DB_STATUS casetranslate(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* r, bool upper) {
    if (adu_utf8(scb)) return utf8_casetranslate(scb, s, r, upper);
    const i4 rt = type_of(r);
    if (!(counted(rt) || rt == DB_CHA_TYPE || rt == DB_CHR_TYPE)) return report(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    i4 sl = 0;
    char *ps = nullptr, *pr = nullptr;
    DB_STATUS st;
    if ((st = adu_lenaddr(scb, s, &sl, &ps)) != E_DB_OK || (st = adu_3straddr(scb, r, &pr)) != E_DB_OK) return st;
    const i4 room = room_of(r);
    const i4 n = sl < room ? sl : room;
    // memmove allows s and r to share storage. Source bytes beyond the room are dropped without an
    // error.
    std::memmove(pr, ps, static_cast<size_t>(n));
    const char* end = pr + n;
    const u_i2 from = upper ? CM_A_LOWER : CM_A_UPPER;
    for (i4 at = 0; at < n;) {
        const i4 step = adu_charstep(pr + at, end);
        // A double-byte character is left as it is; only with the UTF-8 tables is a longer
        // character changed, and it must fit back into the same `step` bytes.
        if (step > 1) {
            if (CM_isUTF8) {
                if (upper)
                    cmu_getutf8_toupper(pr + at, step, pr + at, step);
                else
                    cmu_getutf8_tolower(pr + at, step, pr + at, step);
            }
        } else {
            const u_i1 b = static_cast<u_i1>(pr[at]);
            // Only bytes marked with the opposite case are mapped, so digits, marks and letters
            // already in the wanted case stay unchanged.
            if (CM_AttrTab[b] & from) pr[at] = static_cast<char>(CM_CaseTab[b]);
        }
        at += step;
    }
    finish(r, pr, n, ' ');
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_15strupper(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* r) {
    return casetranslate(scb, s, r, true);
}
DB_STATUS adu_9strlower(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* s, DB_VALUE_DESC* r) {
    return casetranslate(scb, s, r, false);
}
