// National-character conversions: the UTF-8 codecs, local text to UCS-2
// and back (through the character-set map, or by algorithm in a UTF-8
// installation), UTF-8 values to and from national values, the coercion
// dispatcher of nchar and nvarchar and the host-variable variants.
//
//   local bytes --map/validity--> UCS-2 units --recompose, map, singleton
//   chain, substitute--> local bytes
//
// Results that run out of room are cut at a character boundary; the movers
// of adustrmove apply the session's truncation mode.
#include <strings.h>

#include <cstring>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/aducsmap.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"

namespace {

// Moves text between local bytes, UTF-8 bytes and UCS-2 units, with a vector of units as the
// meeting point of the conversions. An entry point usually strips nullability with plain, fetches
// bytes or units clamped to the value's length, converts them into a buffer sized by the result's
// capacity and lets a mover or adu_unorm write the result. The host-variable path to national
// characters writes its four-byte cells itself. The installation's character set, read from
// Adf_globs, picks the algorithm or the map. Session fields steer substitution, normalisation and
// truncation, so one changed for a call must be put back before returning.
constexpr const char* kFile = "adunvchr";
constexpr i4 kUtf8WorkLimit = 32000;    // nvarchar work value of a UTF8 coercion
// Bounds the walk in code_of: table entries that led back to one another would end as unmappable
// instead of looping.
constexpr i4 kMaxChain = 16;            // singleton chains are one or two steps
constexpr u_i1 kSubsFallback = '?';

// Trailing bytes by lead byte, and what the shifts of a sequence of that
// length add beyond its bits.
constexpr u_i1 trailing(u_i1 b) {
    // A byte from 0x80 to 0xBF met as a lead counts as a character of its own, so a scan over any
    // bytes still advances. 0xE2 gives 2, and 0xFC and above give 5.
    return b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
}
// Subtracting once after the shifts replaces masking each byte. C3 A9 sums to 0x30C0 + 0xA9 =
// 0x3169, and less 0x3080 that is 0xE9. A six-byte sum overflows 32 bits, and the unsigned
// subtraction relies on that wrap.
constexpr u_i4 kUtf8Offsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                  0x03C82080u, 0xFA082080u, 0x82082080u};

// A negative type marks a nullable value; the comparisons with type constants need the sign gone.
i4 type_of(const DB_VALUE_DESC* v) { return v->db_datatype < 0 ? -v->db_datatype : v->db_datatype; }
bool national(i4 t) { return t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE; }
bool local_string(i4 t) {
    return t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_BYTE_TYPE || t == DB_VBYTE_TYPE || t == DB_CHR_TYPE ||
           t == DB_TXT_TYPE || t == DB_LTXT_TYPE;
}
bool long_source(i4 t) {
    return t == DB_LVCH_TYPE || t == DB_LBYTE_TYPE || t == DB_LNVCHR_TYPE || t == DB_LNLOC_TYPE ||
           t == DB_LBLOC_TYPE || t == DB_LCLOC_TYPE;
}
bool text_form_source(i4 t) {
    // The first test is a range over type numbers, so it takes in whatever type is numbered
    // between the two ends.
    return (t >= DB_DTE_TYPE && t <= DB_DEC_TYPE) || t == DB_TSW_TYPE || t == DB_TSTMP_TYPE || t == DB_INT_TYPE ||
           t == DB_FLT_TYPE || t == DB_INYM_TYPE || t == DB_INDS_TYPE;
}

// The caller passes __LINE__, since taken in here it would name this helper for each error.
DB_STATUS fail(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }

// Length and first byte of a text value, never beyond the value's own
// bytes: a count that claims more (a peer's value) stops where they end.
DB_STATUS text_of(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* len, char** p) {
    const DB_STATUS st = adu_lenaddr(scb, v, len, p);
    if (st != E_DB_OK) return st;
    // Room is what remains behind the first text byte: in a 12-byte value whose text starts 2
    // bytes in, a count of 50 is cut to 10. Pass a value that went through plain, or its null byte
    // counts as text.
    const i8 room = v->db_length - (*p - static_cast<const char*>(v->db_data));
    if (*len > room) *len = room > 0 ? static_cast<i4>(room) : 0;
    return E_DB_OK;
}

// Units of a national result.
i4 unit_capacity(const DB_VALUE_DESC* r) {
    // An nvarchar spends two bytes on its count, so 22 bytes hold 10 units. The division also
    // absorbs a null byte: 23 bytes still give 10. Lengths too short for the count are raised to 0
    // below.
    const i4 n = type_of(r) == DB_NCHR_TYPE ? r->db_length / 2 : (r->db_length - 2) / 2;
    return n > 0 ? n : 0;
}

// Bytes the Unicode-to-local conversion may write into `r`.
i4 byte_capacity(const DB_VALUE_DESC* r) {
    switch (type_of(r)) {
        case DB_VCH_TYPE:
        case DB_VBYTE_TYPE:
        case DB_TXT_TYPE:
        case DB_LTXT_TYPE:
            return r->db_length > 2 ? r->db_length - 2 : 0;
        case DB_CHA_TYPE:
        case DB_BYTE_TYPE:
        case DB_CHR_TYPE:
            return r->db_length;
        // A type not listed gets no room, so units_to_local moves an empty string to it.
        default:
            return 0;
    }
}

// The value without its null byte, and with a positive type.
DB_VALUE_DESC plain(const DB_VALUE_DESC* v) {
    // Only the descriptor is copied; the data pointer still names the caller's bytes, so the copy
    // must not outlive them. A nullable nvarchar of 23 bytes is read as one of 22.
    DB_VALUE_DESC p = *v;
    if (p.db_datatype < 0) {
        p.db_datatype = static_cast<i2>(-p.db_datatype);
        p.db_length -= 1;
    }
    return p;
}

// The units of an nchar (all of them) or nvarchar (its count) value.
DB_STATUS units_of(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, std::vector<u_i2>& out) {
    u_i2* p = nullptr;
    i4 n = 0;
    DB_STATUS st;
    if ((st = adu_7straddr(scb, v, &p)) != E_DB_OK || (st = adu_5strcount(scb, v, &n)) != E_DB_OK) return st;
    // The stored count is not taken at its word: a 22-byte nvarchar yields at most 10 units, or
    // the copy below would read past the value.
    if (type_of(v) == DB_NVCHR_TYPE && n > (v->db_length - 2) / 2) n = (v->db_length - 2) / 2;
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) std::memcpy(out.data(), p, 2 * static_cast<size_t>(n));
    return E_DB_OK;
}

// Substitution character of the Unicode-to-local conversion.
u_i4 substitute(const ADF_SESSION_BLOCK* scb, const ADU_CHARSET_MAP* map) {
    // Sources are tried in order and zero means unset in each: the session's character, then the
    // map header's two-byte field, its four-byte field and last the question mark. The result is
    // thus never zero.
    if (scb->scb_unicode_subs_set == 1 && scb->scb_unicode_subs_char != 0)
        return static_cast<u_i1>(scb->scb_unicode_subs_char);
    u_i2 preferred;
    u_i4 other;
    // Copied out rather than read through a cast pointer, so the fields need no alignment.
    std::memcpy(&preferred, map->header + 296, 2);
    std::memcpy(&other, map->header + 292, 4);
    const u_i4 s = preferred != 0 ? preferred : other;
    return s != 0 ? s : kSubsFallback;
}

// ---------------------------------------------------------------------------
// Local to UCS-2: up to `cap` units of the len bytes at src into out.

DB_STATUS local_to_units(ADF_SESSION_BLOCK* scb, const u_i1* src, i4 len, i4 cap, std::vector<u_i2>& out) {
    out.clear();
    if (adu_check_utf8(scb)) {
        // At least one unit is allocated so that data() is a real pointer; cap stays the limit
        // given to the codec. The vector is cut to the decoded count afterwards, on failure too.
        out.resize(static_cast<size_t>(cap > 0 ? cap : 1));
        const u_i1* s = src;
        u_i2* d = out.data();
        i4 n = 0;
        const DB_STATUS st = adu_utf8_to_ucs2(scb, &s, src + len, &d, out.data() + cap, &n);
        out.resize(static_cast<size_t>(n));
        return st;
    }
    const ADU_CHARSET_MAP* map = Adf_globs != nullptr ? Adf_globs->srv_unicode_map : nullptr;
    if (map == nullptr) return fail(scb, E_AD5017_NO_CHARSET_MAP, __LINE__);
    const bool dbl = adu_multibyte(scb);
    // Reaching cap ends the loop without an error, and characters behind the cut are not
    // validated.
    for (i4 at = 0; at < len && static_cast<i4>(out.size()) < cap;) {
        i4 step = 1;
        u_i4 code = src[at];
        // A lead byte and its follower form one code, high byte first: 0x88 0x9F becomes 0x889F. A
        // lead byte that is the last byte of the text is looked up as a single-byte code.
        if (dbl && (CM_AttrTab[src[at]] & CM_A_DBL1) && at + 1 < len) {
            code = code * 256 + src[at + 1];
            step = 2;
        }
        // Validity is asked before the mapping so that a malformed code and a well-formed one
        // without a Unicode value give different errors. Both pass the offending one or two bytes
        // along.
        if (adu_map_check_validity(map->states, code) != E_DB_OK)
            return aduErrorFcn(scb, E_AD5015_BAD_LOCAL_CHARACTER, kFile, __LINE__, 4, 4, &step, step, src + at);
        const u_i4 u = adu_map_get_chartouni(map->to_unicode->top, code);
        // The table's mark for no mapping is U+FFFD, so no local character can convert to U+FFFD
        // itself.
        if (u == 0xFFFD)
            return aduErrorFcn(scb, E_AD5011_NO_UNICODE_MAPPING, kFile, __LINE__, 4, 4, &step, step, src + at);
        out.push_back(static_cast<u_i2>(u));
        at += step;
    }
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// UCS-2 to local through the map.

struct ToLocal {
    ADF_SESSION_BLOCK* scb;
    const ADU_CHARSET_MAP* map;
    std::vector<char> out;
    i4 cap;
    // Remembers the first unmappable unit met inside a recomposed run. The conversion goes on with
    // a substitute, and units_to_local reports the unit once the result is written.
    bool have_unmapped = false;
    u_i2 unmapped = 0;

    // Local code of u, following its singleton chain; false without one.
    bool code_of(u_i2 u, u_i4* code) const {
        // NUL is answered here because a zero from the map below means that there is no local
        // code.
        if (u == 0) {
            *code = 0;
            return true;
        }
        // Each step asks the map first and only then looks for a singleton equivalent. If U+212B
        // leads to U+00C5 and the map knows only the latter, the code of U+00C5 is used.
        u_i2 at = u;
        for (i4 i = 0; i < kMaxChain; ++i) {
            const u_i2 c = adu_map_get_unitochar(map->from_unicode->top, at);
            if (c != 0) {
                *code = c;
                return true;
            }
            const u_i2 next = adu_get_recomb(scb, at, 0);
            // A recombination result of 1 means none; a unit that leads to itself ends the chain
            // as well.
            if (next == 1 || next == at) return false;
            at = next;
        }
        return false;
    }

    // Writes u; E_DB_OK, E_DB_WARN when its code does not fit, or the
    // error of an unmappable unit converted alone.
    DB_STATUS put(u_i2 u, bool alone) {
        u_i4 code = 0;
        if (!code_of(u, &code)) {
            // Set before the cases part, so the flag is raised for an unmappable unit even when an
            // error is returned and no substitute is written.
            scb->scb_flags |= ADU_SCB_SUBSTITUTED;
            // Without a session substitute, an unmappable unit standing alone fails at once and
            // writes nothing, while one from a run is noted and replaced. With a session
            // substitute neither case is an error.
            if (!(scb->scb_unicode_subs_set == 1) && alone)
                return aduErrorFcn(scb, E_AD5016_NO_LOCAL_MAPPING, kFile, __LINE__, 2, 2, &u);
            if (!(scb->scb_unicode_subs_set == 1) && !have_unmapped) {
                have_unmapped = true;
                unmapped = u;
            }
            code = substitute(scb, map);
        }
        const i4 bytes = code < 256 ? 1 : 2;
        // Tested before the first byte is pushed, so half of a two-byte character is never
        // written: code 0x889F with one byte left returns E_DB_WARN and leaves out as it was.
        if (bytes > cap - static_cast<i4>(out.size())) return E_DB_WARN;
        if (bytes == 2) out.push_back(static_cast<char>(code >> 8));
        out.push_back(static_cast<char>(code & 0xFF));
        return E_DB_OK;
    }
};

// Writes the units as local text into res; *written gets the bytes the
// conversion produced (before the move pads or counts them).
DB_STATUS units_to_local(ADF_SESSION_BLOCK* scb, const std::vector<u_i2>& src, i2 srctype, DB_VALUE_DESC* res,
                         i4* written) {
    const i4 cap = byte_capacity(res);
    *written = 0;
    // Taken before the table checks, because the UTF-8 codec needs neither a collation table nor a
    // map.
    if (adu_check_utf8(scb)) {
        std::vector<u_i1> buf(static_cast<size_t>(cap > 0 ? cap : 1));
        const u_i2* s = src.data();
        u_i1* d = buf.data();
        i4 n = 0;
        DB_STATUS st = adu_ucs2_to_utf8(scb, &s, src.data() + src.size(), &d, buf.data() + cap, &n);
        if (st != E_DB_OK) return st;
        *written = n;
        return adu_movestring(scb, reinterpret_cast<const char*>(buf.data()), n, srctype, res);
    }
    const ADU_UCOLL_TABLE* tbl = scb->scb_unicode_collation;
    if (tbl == nullptr) return fail(scb, E_AD5012_UCODE_NO_TABLE, __LINE__);
    const ADU_CHARSET_MAP* map = Adf_globs != nullptr ? Adf_globs->srv_unicode_map : nullptr;
    if (map == nullptr) return fail(scb, E_AD5017_NO_CHARSET_MAP, __LINE__);
    // An empty source or a result without room gives an empty result.
    if (src.empty() || cap <= 0) return adu_movestring(scb, "", 0, srctype, res);
    ToLocal t{scb, map, {}, cap};
    t.out.reserve(static_cast<size_t>(cap));
    const i4 n = static_cast<i4>(src.size());
    std::vector<u_i2> run(src.size() + 1);
    for (i4 i = 0; i < n && static_cast<i4>(t.out.size()) < cap;) {
        const u_i2 u = src[static_cast<size_t>(i)];
        i4 j = i + 1;
        // A run is a base unit and the units of non-zero combining class behind it. 'e' and U+0301
        // go together to be recomposed, possibly to U+00E9, which a map may hold where it lacks
        // the bare accent. A NUL or a leading combining unit starts no run and is converted alone.
        if (u != 0 && tbl->ent[u].combining == 0)
            while (j < n && tbl->ent[src[static_cast<size_t>(j)]].combining != 0) ++j;
        if (j - i > 1) {
            i4 k = 0;
            DB_STATUS st = adu_map_conv_normc(scb, scb->scb_unicode_collation, u, src.data() + i + 1, j - i - 1,
                                              run.data(), &k);
            if (st != E_DB_OK) return st;
            // A code that does not fit skips the rest of its run only.
            for (i4 r = 0; r < k; ++r)
                if (t.put(run[static_cast<size_t>(r)], false) != E_DB_OK) break;
        } else {
            const DB_STATUS st = t.put(u, true);
            // A lone unit that does not fit ends the conversion as a plain cut. After a run that
            // did not fit the loop goes on: with one byte left, a two-byte code is skipped and a
            // following one-byte character still gets in.
            if (st == E_DB_WARN) break;
            if (st != E_DB_OK) return st;
        }
        i = j;
    }
    *written = static_cast<i4>(t.out.size());
    // The move comes before the report of an unmapped unit, so with that error the result already
    // holds the text with its substitutes. adu_nvchr_embunitochar builds on this.
    DB_STATUS st = adu_movestring(scb, t.out.data(), *written, srctype, res);
    if (st != E_DB_OK) return st;
    if (t.have_unmapped)
        return aduErrorFcn(scb, E_AD5016_NO_LOCAL_MAPPING, kFile, __LINE__, 2, 2, &t.unmapped);
    return E_DB_OK;
}

// The truncation mode set for one call and put back on every path.
struct TruncationMode {
    ADF_SESSION_BLOCK* scb;
    i2 saved;
    TruncationMode(ADF_SESSION_BLOCK* s, i2 mode) : scb(s), saved(s->scb_truncation) { s->scb_truncation = mode; }
    ~TruncationMode() { scb->scb_truncation = saved; }
    // A copy would put the mode back a second time, at the end of its own life.
    TruncationMode(const TruncationMode&) = delete;
    TruncationMode& operator=(const TruncationMode&) = delete;
};

// A work value of `type` with `length` bytes, zeroed.
struct WorkValue {
    std::vector<char> bytes;
    DB_VALUE_DESC desc{};
    // desc points into bytes, so a copied WorkValue would still describe the original's storage.
    // The minimum of two bytes leaves room for the count of a counted type.
    WorkValue(i2 type, i4 length, i2 collation) : bytes(static_cast<size_t>(length > 2 ? length : 2), 0) {
        desc = DB_VALUE_DESC{bytes.data(), static_cast<i4>(bytes.size()), type, 0, collation};
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Installation character set.

bool adu_check_utf8(const ADF_SESSION_BLOCK*) {
    // The server flag decides once the globals exist; before that the character set's name is
    // fetched on each call and compared without regard to case.
    if (Adf_globs != nullptr) return (Adf_globs->srv_flags & ADF_SRV_FLAG_UTF8) != 0;
    char name[16] = {};
    CMget_charset_name(name);
    return strcasecmp(name, "UTF8") == 0;
}

// Judges by the lead byte alone, so the length may exceed the bytes left and the caller must
// compare, as adu_local_whole does. It is never below 1, which keeps such loops moving.
i4 adu_local_charlen(const ADF_SESSION_BLOCK* scb, u_i1 lead) {
    if (adu_check_utf8(scb)) return 1 + trailing(lead);
    return adu_multibyte(scb) && (CM_AttrTab[lead] & CM_A_DBL1) != 0 ? 2 : 1;
}

i4 adu_local_whole(const ADF_SESSION_BLOCK* scb, const u_i1* p, i4 len, i4* chars) {
    i4 whole = 0, n = 0;
    while (whole < len) {
        const i4 step = adu_local_charlen(scb, p[whole]);
        // Stops in front of a character that the end cuts: for the UTF-8 bytes 61 E2 82 the result
        // is 1 byte and 1 character, since E2 asks for three bytes and two remain.
        if (step > len - whole) break;
        whole += step;
        ++n;
    }
    if (chars != nullptr) *chars = n;
    return whole;
}

i4 adu_local_units(ADF_SESSION_BLOCK* scb, const u_i1* p, i4 len) {
    // The whole characters first: a cut one is counted, never decoded.
    i4 n = 0;
    const i4 whole = adu_local_whole(scb, p, len, &n);
    const i4 cut = whole < len ? 1 : 0;
    // Through the map each character makes one unit, so the character count is the answer. In
    // UTF-8 a character above U+FFFF makes two and the text has to be decoded.
    if (!adu_check_utf8(scb)) return n + cut;
    // No sequence makes more units than it has bytes, so this room suffices. The codec's status
    // can be ignored because adu_local_whole left no cut sequence. F0 9F 98 80 followed by a lone
    // E2 gives 2 + 1 = 3.
    std::vector<u_i2> units(static_cast<size_t>(whole) + 1);
    const u_i1* from = p;
    u_i2* to = units.data();
    adu_utf8_to_ucs2(scb, &from, p + whole, &to, units.data() + units.size(), &n);
    return n + cut;
}

// ---------------------------------------------------------------------------
// Codecs.

DB_STATUS adu_utf8_to_ucs2(ADF_SESSION_BLOCK* scb, const u_i1** src, const u_i1* end, u_i2** dst,
                           u_i2* dstend, i4* count) {
    // Works on local copies; the positions and the count are handed back on the error path too, so
    // the caller sees how far decoding came. A full destination is no error and shows as *src
    // short of the end.
    const u_i1* s = *src;
    u_i2* const first = *dst;
    u_i2* d = first;
    DB_STATUS st = E_DB_OK;
    while (s < end) {
        // Full: what follows is not looked at, a sequence cut short either.
        if (d >= dstend) break;
        const i4 extra = trailing(*s);
        if (extra > end - s - 1) {
            st = fail(scb, E_AD5010_UTF8_CUT, __LINE__);
            break;
        }
        u_i4 v = 0;
        // Folds lead and trailing bytes in whole, marker bits included; the offset for this length
        // then takes the markers out.
        for (i4 i = 0; i <= extra; ++i) v = (v << 6) + s[i];
        v -= kUtf8Offsets[extra];
        if (v <= 0xFFFF) {
            *d++ = static_cast<u_i2>(v);
        } else if (v < 0x80000000u) {
            // A pair is written whole or not at all. U+1F600 becomes D83D (0xD800 + (0xF600 >>
            // 10)) and DE00 (0xDC00 + 0x200); with one unit free the loop stops in front of it.
            if (dstend - d < 2) break;
            *d++ = static_cast<u_i2>(0xD800 + ((v - 0x10000) >> 10));
            *d++ = static_cast<u_i2>(0xDC00 + (v & 0x3FF));
        } else {
            *d++ = 0xFFFD;
        }
        s += extra + 1;
    }
    *src = s;
    *dst = d;
    *count = static_cast<i4>(d - first);
    return st;
}

// The status is E_DB_OK whatever happens: when room runs out, *src stays on the first unit not
// encoded, and comparing it with end is the only sign.
DB_STATUS adu_ucs2_to_utf8(ADF_SESSION_BLOCK*, const u_i2** src, const u_i2* end, u_i1** dst, u_i1* dstend,
                           i4* count) {
    const u_i2* s = *src;
    u_i1* const first = *dst;
    u_i1* d = first;
    while (s < end) {
        u_i4 c = *s;
        i4 units = 1;
        // Only a high surrogate directly followed by a low one is joined: D83D DE00 gives 0x10000
        // + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate is encoded by itself in three bytes.
        if (c >= 0xD800 && c <= 0xDBFF && end - s > 1 && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00u);
            units = 2;
        }
        const i4 n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (n > dstend - d) break;
        static constexpr u_i1 kLead[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
        // Filled from the back, six bits at a time, and what remains goes into the lead byte.
        // U+20AC yields AC, then 82, then E0 | 2 = E2.
        for (i4 i = n - 1; i > 0; --i) {
            d[i] = static_cast<u_i1>(0x80 | (c & 0x3F));
            c >>= 6;
        }
        d[0] = static_cast<u_i1>(kLead[n] | c);
        d += n;
        s += units;
    }
    *src = s;
    *dst = d;
    *count = static_cast<i4>(d - first);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Local text and national values.

DB_STATUS adu_nvchr_chartouni(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (!national(type_of(res))) return fail(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    const DB_VALUE_DESC src = plain(v);
    i4 len = 0;
    char* p = nullptr;
    DB_STATUS st = text_of(scb, &src, &len, &p);
    if (st != E_DB_OK) return st;
    std::vector<u_i2> units;
    // Decoding stops at the result's capacity, so the mover never receives more units than fit and
    // text beyond them is not checked.
    if ((st = local_to_units(scb, reinterpret_cast<const u_i1*>(p), len, unit_capacity(res), units)) != E_DB_OK)
        return st;
    return adu_moveunistring(scb, units.data(), static_cast<i4>(units.size()), res);
}

namespace {

// A national value (nullable ones read without the null byte) as local text.
DB_STATUS national_to_local(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* res, i4* written) {
    // *written is zeroed before anything can fail, so a caller may read it after any error.
    const DB_VALUE_DESC src = plain(v);
    *written = 0;
    if (!national(src.db_datatype)) return fail(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    std::vector<u_i2> units;
    const DB_STATUS st = units_of(scb, &src, units);
    return st != E_DB_OK ? st : units_to_local(scb, units, src.db_datatype, res, written);
}

}  // namespace

DB_STATUS adu_nvchr_unitochar(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    i4 written = 0;
    return national_to_local(scb, v, res, &written);
}

DB_STATUS adu_nvchr_embunitochar(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    i4 written = 0;
    const DB_STATUS st = national_to_local(scb, v, res, &written);
    const i4 rt = type_of(res);
    // The unmapped-unit error is let through because the text may have been written all the same.
    // If that error came from a unit converted alone, written is 0 and the variable becomes an
    // empty string.
    if ((st == E_DB_OK || scb->scb_error.err_id == E_AD5016_NO_LOCAL_MAPPING) &&
        (rt == DB_CHA_TYPE || rt == DB_CHR_TYPE) && res->db_length > 0) {
        // The NUL goes right behind the converted bytes, in front of any padding. With length 10,
        // 4 bytes put it at index 4; 10 bytes fill the variable and the last one gives way at
        // index 9.
        const i4 at = written < res->db_length ? written : res->db_length - 1;
        static_cast<char*>(res->db_data)[at] = '\0';
    }
    return st;
}

DB_STATUS adu_nvchr_embchartouni(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 rt = type_of(res);
    if (!national(rt)) return fail(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    const DB_VALUE_DESC src = plain(v);
    i4 len = 0;
    char* p = nullptr;
    DB_STATUS st = text_of(scb, &src, &len, &p);
    if (st != E_DB_OK) return st;
    // Four bytes per character, half the units the result's length holds:
    // an nvarchar variable's length counts its count and 4 bytes per
    // character, which begin after two unused bytes (the variable is two
    // bytes longer than its length says).
    const i4 head = rt == DB_NVCHR_TYPE ? 4 : 0;
    // A length of 42 leaves 40 bytes for cells and thus 10 characters.
    const i4 units_room = rt == DB_NVCHR_TYPE ? res->db_length - 2 : res->db_length;
    const i4 room = units_room > 0 ? units_room / 4 : 0;
    std::vector<u_i2> units;
    if ((st = local_to_units(scb, reinterpret_cast<const u_i1*>(p), len, room, units)) != E_DB_OK) return st;
    char* out = static_cast<char*>(res->db_data);
    const i4 n = static_cast<i4>(units.size());
    // Each unit is widened to a cell of its own, so a surrogate pair takes two cells. The cells
    // bypass the movers, and the session's truncation mode plays no part here.
    for (i4 i = 0; i < n; ++i) {
        const u_i4 w = units[static_cast<size_t>(i)];
        std::memcpy(out + head + 4 * i, &w, 4);
    }
    if (rt == DB_NVCHR_TYPE) {
        const i2 count = static_cast<i2>(n);
        std::memcpy(out, &count, 2);
    } else if (4 * n + 4 <= res->db_length) {
        // An nchar variable gets a zero cell only where one fits: of 40 bytes, 9 units leave room
        // for it and 10 do not.
        const u_i4 zero = 0;
        std::memcpy(out + 4 * n, &zero, 4);
    }
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// UTF-8 values and national values.

DB_STATUS adu_nvchr_fromutf8(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 rt = type_of(res);
    if (!national(rt) && rt != DB_UTF8_TYPE) return fail(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    // A UTF-8 typed result is handled in nvarchar layout: a count, then units.
    const i2 work_type = rt == DB_NCHR_TYPE ? DB_NCHR_TYPE : DB_NVCHR_TYPE;
    const DB_VALUE_DESC src = plain(v);
    i4 len = 0;
    char* p = nullptr;
    DB_STATUS st = text_of(scb, &src, &len, &p);
    if (st != E_DB_OK) return st;
    const i4 cap = rt == DB_NCHR_TYPE ? (res->db_length > 0 ? res->db_length / 2 : 0)
                                      : (res->db_length > 2 ? (res->db_length - 2) / 2 : 0);
    std::vector<u_i2> units(static_cast<size_t>(cap > 0 ? cap : 1));
    const u_i1* s = reinterpret_cast<const u_i1*>(p);
    u_i2* d = units.data();
    i4 n = 0;
    if ((st = adu_utf8_to_ucs2(scb, &s, s + len, &d, units.data() + cap, &n)) != E_DB_OK) return st;
    WorkValue work(work_type, res->db_length, res->db_collation);
    // The copy shares the result's data pointer, so adu_unorm fills the caller's bytes under the
    // work type while the caller's descriptor keeps its own.
    DB_VALUE_DESC out = *res;
    out.db_datatype = work_type;
    // Units pass through a work value because normalisation reads one value and writes another. A
    // failure of either step is reported as the same error.
    if (adu_moveunistring(scb, units.data(), n, &work.desc) != E_DB_OK ||
        adu_unorm(scb, &work.desc, &out) != E_DB_OK)
        return fail(scb, E_AD1014_STR_TOO_LONG, __LINE__);
    return E_DB_OK;
}

DB_STATUS adu_nvchr_toutf8(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const DB_VALUE_DESC src = plain(v);
    if (!national(src.db_datatype)) return fail(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    std::vector<u_i2> units;
    DB_STATUS st = units_of(scb, &src, units);
    if (st != E_DB_OK) return st;
    const i4 rt = type_of(res);
    const bool counted = rt == DB_VCH_TYPE || rt == DB_TXT_TYPE || rt == DB_UTF8_TYPE;
    // The three counted types give up two bytes for the count; for any other type the whole length
    // counts as room. Text beyond it is cut by the codec in front of the character that does not
    // fit.
    const i4 cap = counted ? (res->db_length > 2 ? res->db_length - 2 : 0) : res->db_length;
    std::vector<u_i1> buf(static_cast<size_t>(cap > 0 ? cap : 1));
    const u_i2* s = units.data();
    u_i1* d = buf.data();
    i4 n = 0;
    adu_ucs2_to_utf8(scb, &s, units.data() + units.size(), &d, buf.data() + cap, &n);
    return adu_movestring(scb, reinterpret_cast<const char*>(buf.data()), n, src.db_datatype, res);
}

DB_STATUS adu_nvchr_strutf8conv(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 vt = type_of(v), rt = type_of(res);
    const bool plain_char = rt == DB_CHA_TYPE || rt == DB_VCH_TYPE;
    if (vt == DB_UTF8_TYPE && plain_char) {
        // One unit for each source byte is the most decoding can make: a 12-byte value has 10 text
        // bytes and gets 22. At the limit of 32000 the work value holds 15999 units, and longer
        // text is cut there.
        i4 work_len = 2 * (v->db_length - 2) + 2;
        if (work_len > kUtf8WorkLimit) work_len = kUtf8WorkLimit;
        WorkValue work(DB_NVCHR_TYPE, work_len, res->db_collation);
        DB_STATUS st = adu_nvchr_fromutf8(scb, v, &work.desc);
        return st != E_DB_OK ? st : adu_nvchr_unitochar(scb, &work.desc, res);
    }
    if ((vt == DB_CHA_TYPE || vt == DB_VCH_TYPE) && rt == DB_UTF8_TYPE) {
        // Twice the units that the source's bytes can make: length 10 gives 42 bytes, or 20 units.
        WorkValue work(DB_NVCHR_TYPE, 4 * v->db_length + 2, res->db_collation);
        DB_STATUS st = adu_nvchr_chartouni(scb, v, &work.desc);
        return st != E_DB_OK ? st : adu_nvchr_toutf8(scb, &work.desc, res);
    }
    return fail(scb, E_AD5081_UNICODE_OPERAND, __LINE__);
}

DB_STATUS adu_utf8_unorm(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const i4 vt = type_of(v);
    if (long_source(vt)) return adu_long_unorm(scb, v, res);
    if (!(vt == DB_CHR_TYPE || vt == DB_CHA_TYPE || vt == DB_VCH_TYPE || vt == DB_TXT_TYPE || vt == DB_LTXT_TYPE))
        return fail(scb, E_AD5001_BAD_STRING_TYPE, __LINE__);
    i4 work_len = 4 * v->db_length + 2;
    if (work_len > ADU_CONCAT_BLOCK) work_len = ADU_CONCAT_BLOCK;
    WorkValue work(DB_NVCHR_TYPE, work_len, v->db_collation);
    const bool to_national = national(type_of(res));
    const i2 nfc = scb->scb_nfc;
    // Recomposition is forced only for a national result; a result going back to UTF-8 follows the
    // session's own setting. The flag is restored before the status is looked at, so a failed
    // conversion does not leave it on.
    if (to_national) scb->scb_nfc = 1;
    const DB_STATUS st = adu_nvchr_fromutf8(scb, v, &work.desc);
    scb->scb_nfc = nfc;
    if (st != E_DB_OK) return st;
    return to_national ? adu_nvchr_coerce(scb, &work.desc, res) : adu_nvchr_toutf8(scb, &work.desc, res);
}

// ---------------------------------------------------------------------------
// Coercions.

DB_STATUS adu_nvchr_coerce(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    // Cleared before the types are examined, so it is zero even when the coercion is refused.
    res->db_prec = 0;
    const i4 vt = type_of(v), rt = type_of(res);
    // Units go straight across without passing through local bytes, so no character is lost to the
    // map.
    if (national(vt) && national(rt)) {
        std::vector<u_i2> units;
        const DB_VALUE_DESC src = plain(v);
        DB_STATUS st = units_of(scb, &src, units);
        return st != E_DB_OK ? st : adu_moveunistring(scb, units.data(), static_cast<i4>(units.size()), res);
    }
    if (national(vt) && local_string(rt)) return adu_nvchr_unitochar(scb, v, res);
    if (local_string(vt) && national(rt)) return adu_nvchr_chartouni(scb, v, res);
    if (long_source(vt) && national(rt)) return adu_lvch_move(scb, v, res);
    if (text_form_source(vt) && national(rt)) {
        // One text byte for each unit of the result plus the count: an nvarchar of 22 bytes holds
        // 10 units and gets a 12-byte varchar. A failure to fit or format the text there is
        // returned as an internal error.
        WorkValue text(DB_VCH_TYPE, unit_capacity(res) + 2, res->db_collation);
        if (adu_ascii(scb, v, &text.desc) != E_DB_OK) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
        return adu_nvchr_chartouni(scb, &text.desc, res);
    }
    return fail(scb, E_AD5081_UNICODE_OPERAND, __LINE__);
}

DB_STATUS adu_nvchr_convert(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    return adu_nvchr_coerce(scb, v, res);
}

DB_STATUS adu_nvchr_2args(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC*, DB_VALUE_DESC* res) {
    // Lives until the return, so the movers below adu_nvchr_coerce see mode 1. The second operand
    // is not read.
    const TruncationMode cut(scb, 1);
    return adu_nvchr_coerce(scb, v, res);
}

DB_STATUS adu_nvchr_dbtoev(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* ev) {
    if (type_of(v) != DB_NVCHR_TYPE) return fail(scb, E_AD5081_UNICODE_OPERAND, __LINE__);
    ev->db_datatype = DB_VCH_TYPE;
    // Only the descriptor is set, no data is converted. The length carries over unchanged, which
    // leaves two bytes for each unit: 22 bytes hold 10 units or 20 bytes of text.
    ev->db_length = v->db_length;
    ev->db_prec = 0;
    return E_DB_OK;
}
