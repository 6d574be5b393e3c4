// Hash images: the bytes a hash of a value is computed over. Values that
// compare equal give equal images, whatever their declared lengths:
// trailing blanks of char and varchar and trailing zeros of varbyte are
// dropped, every blank of a c value is (and what follows its first NUL or
// a character its end cuts; a multi-byte character of it is its first two
// bytes, all its compare reads), the last character of a char, varchar or
// text value that its end cuts is its lead byte, a decimal zero of either
// sign is one image, and the unused bits of bit varying are 0. Where the
// value's own bytes serve, the image points into the value.
//
// An image built in the caller's buffer must fit the room of every value
// equal to it, and the buffer holds only the value's own length: a digest
// is four bytes, or fewer where a shorter value can be equal.
//
// Under a local collation table c, char, varchar and text images are a
// digest of the table's weights that the comparison reads, as many bytes
// as the fewest bytes that give those weights, at most four.
//
// Images that follow an equality the declared length does not enter:
//   c, char, varchar, text compared through the Unicode collation
//                  the bytes the type's blank and NUL rule compares (the
//                  collation makes no other values equal): c without
//                  blanks up to its first NUL, char and varchar without
//                  trailing blanks, text as it is
//   nchar, nvarchar
//                  ucs_basic: the units (an nvarchar's without trailing
//                  blanks; an nchar equals only one of its length); else
//                  the units without trailing blanks and NULs (what the
//                  collation compares), or with a collation table and
//                  such units a digest of their sort key: four bytes, the
//                  same for nchar and nvarchar, or two where a single
//                  unit (an nchar(1)) has that key

#include <algorithm>
#include <cstdint>

#include "cl/hdr/cv.h"
#include "common/adf/adc/adcint.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/aduucol.h"
#include "common/hdr/adustr.h"
#include "cl/hdr/st.h"

using namespace adc;

const u_i1 null_hash[3] = {0xFF, 0xFF, 0xFF};

namespace {

constexpr u_i1 DBL_BLANK = 0xA1;  // both bytes of the double-byte blank
constexpr u_i2 DBL_BLANK_ATTR = CM_A_SPACE | CM_A_DBL1 | CM_A_DBL2;

void in_place(DB_VALUE_DESC* image, const u_i1* from, i4 len) {
    image->db_data = const_cast<u_i1*>(from);
    image->db_length = len;
}

bool double_byte_blank_exists() {
    const u_i1 b = DBL_BLANK;
    const u_i2 attr = CM_isUTF8 ? cmu_getutf8property(&b, 1) : CM_AttrTab[b];
    return (attr & DBL_BLANK_ATTR) == DBL_BLANK_ATTR;
}

// Bytes the character led by byte b announces.
i4 char_bytes(u_i1 b) {
    if (CM_isUTF8) return std::max<i4>(1, CM_UTF8Bytes[b]);
    return (CM_AttrTab[b] & CM_A_DBL1) ? 2 : 1;
}

// Length of the character at s (within `left` bytes) and whether it is a
// blank of the character set.
i4 char_at(const u_i1* s, i4 left, bool dbl_blank, bool* blank) {
    const i4 n = std::clamp(char_bytes(s[0]), 1, left);
    *blank = s[0] == ' ' || (dbl_blank && n == 2 && s[0] == DBL_BLANK && s[1] == DBL_BLANK);
    return n;
}

// Bytes of a char, varchar or text value its compare reads: with `padded`
// up to its last character that is not a blank. A multi-byte compare
// reads a character the value's end cuts by its lead byte alone (two such
// with one lead byte are equal), so only that byte is kept.
i4 compared_length(const ADF_SESSION_BLOCK* scb, const u_i1* s, i4 n, bool padded) {
    if (!adu_multibyte(scb)) {
        while (padded && n > 0 && s[n - 1] == ' ') --n;
        return n;
    }
    const bool dbl = padded && double_byte_blank_exists();
    i4 keep = 0;
    for (i4 i = 0; i < n;) {
        if (char_bytes(s[i]) > n - i) return i + 1;
        bool blank;
        const i4 len = char_at(s + i, n - i, dbl, &blank);
        i += len;
        if (!(padded && blank)) keep = i;
    }
    return keep;
}

// The skip-blank compare of c values, as the string table's form steps
// (every byte a character in the single-byte form): blanks skipped
// wherever they stand, a multi-byte character read by its first two
// bytes, the value ended by a NUL or by a character its end cuts.
struct CSteps {
    bool dbl = CM_isDBL != 0 && ST_fvp.scompare != QZSTscompare_SB;

    i4 raw(const u_i1* p) const {
        if (!dbl) return 1;
        if (CM_isUTF8) return std::max<i4>(1, CM_UTF8Bytes[*p]);
        return (CM_AttrTab[*p] & CM_A_DBL1) ? 2 : 1;
    }
    // A NUL within the character (and the value) ends it there.
    i4 len(const u_i1* p, i4 left) const {
        const i4 l = raw(p);
        for (i4 i = 1; i < l && i < left; ++i)
            if (p[i] == 0) return i;
        return l;
    }
    bool two(const u_i1* p) const { return raw(p) > 1; }
    i4 blank(const u_i1* p, i4 left) const {
        if (left <= 0) return 0;
        if (*p == ' ') return 1;
        if (dbl && !CM_isUTF8 && left >= 2 && p[0] == DBL_BLANK && p[1] == DBL_BLANK && double_byte_blank_exists())
            return 2;
        return 0;
    }
};

// The bytes the c compare reads, in order, into o (o may be d): at most
// len bytes, as a second byte read is one of the value's.
i4 c_compared(const u_i1* d, i4 len, u_i1* o) {
    const CSteps st;
    i4 n = 0;
    for (i4 left = std::max(0, len);;) {
        for (i4 k; (k = st.blank(d, left)) > 0;) d += k, left -= k;
        if (left <= 0) break;
        const i4 l = st.len(d, left);
        if (l > left) break;
        if (st.two(d)) {
            o[n++] = d[0];
            o[n++] = d[1];
        } else {
            if (d[0] == 0) break;
            o[n++] = d[0];
        }
        d += l;
        left -= l;
    }
    return n;
}

// A varying value cut to `keep` bytes and counted `as`: in place when
// nothing was cut and its count is `as` (a count past the value's room
// is read as the room, and so imaged).
void counted_image(const DB_VALUE_DESC* v, DB_VALUE_DESC* image, i4 count, i4 keep, i4 as) {
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    if (keep == count && load<u_i2>(d) == as) return in_place(image, d, count + 2);
    u_i1* o = static_cast<u_i1*>(image->db_data);
    store<u_i2>(o, static_cast<u_i2>(as));
    std::memmove(o + 2, d + 2, static_cast<size_t>(keep));
    image->db_length = keep + 2;
}

i4 count_of(const DB_VALUE_DESC* v) {
    return std::clamp<i4>(load<u_i2>(v->db_data), 0, std::max(0, v->db_length - 2));
}

bool char_type(i2 type) {
    return type == DB_CHA_TYPE || type == DB_VCH_TYPE || type == DB_CHR_TYPE || type == DB_TXT_TYPE;
}

// A character value that compares through the Unicode collation: its hash
// image is the bytes its type's rule compares, its histogram cells are
// collation weights.
bool by_weights(const ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col) { return adu_collated(scb, col); }

// The rule bytes of a collated value: in place where they are a run of
// the value, else copied into the caller's buffer, which holds the
// value's length.
DB_STATUS collation_image(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* image) {
    i4 n = 0;
    const char* p = nullptr;
    if (DB_STATUS st = adu_cmp_bytes(scb, v, &n, &p); st != E_DB_OK) return st;
    std::pmr::vector<char> own;
    const char* at = nullptr;
    i4 len = 0;
    adu_rule_span(adu_slot_rule(v->db_datatype), p, n, &own, &at, &len);
    if (at != p) {
        if (len > 0) std::memcpy(image->db_data, at, static_cast<size_t>(len));
        image->db_length = len;
        return E_DB_OK;
    }
    in_place(image, reinterpret_cast<const u_i1*>(at), len);
    return E_DB_OK;
}

// Whether weights x then y can be the two weights one byte gives under
// the local table: a two-weight rule's pair, or any weight before the
// second of a rule whose first is found further on (another rule, or an
// ignorable one whose second then follows the next byte's weight).
bool one_byte_pair(const ADU_LOCAL_COLL_TABLE* t, i4 x, i4 y) {
    for (i4 r = 0; r < t->lct_count; ++r) {
        const ADU_COLL_CHAIN& c = t->lct_chains[r];
        if (!(c.chn_flags & ADU_CHN_TWO_WEIGHTS) || c.chn_nomatch != y) continue;
        if (c.chn_match < 0 || c.chn_match == ADU_COLL_IGNORE || c.chn_match == x) return true;
    }
    return false;
}

// A character value compared through the local collation table: a
// digest of the weights its type's comparison reads (a c value's blank
// weights dropped wherever they stand, a char or varchar value's trailing
// ones, none of text's), so that values the table holds equal ('ab' and
// 'AB' under a case-blind table, bytes it ignores) have equal images.
// Four bytes, or fewer where a value of fewer bytes has these weights:
// each byte gives at most one weight, or two as a two-weight rule's pair,
// so the fewest bytes that can give them bound the room of every value
// equal to this one (c(1) 'a' = c(4) 'a').
DB_STATUS local_image(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* image) {
    const ADU_LOCAL_COLL_TABLE* table = scb->scb_local_collation;
    const i4 type = v->db_datatype;
    const char* p = static_cast<const char*>(v->db_data);
    i4 n = std::max(0, v->db_length);   // a c value is compared whole
    if (type != DB_CHR_TYPE)
        if (DB_STATUS st = adu_cmp_bytes(scb, v, &n, &p); st != E_DB_OK) return st;
    static const char kBlank[] = " ";
    ADU_COLL_CURSOR bc = adu_coll_cursor(table, kBlank, kBlank + 1);
    const i4 blank = adultrans(&bc);
    const bool no_blanks = type == DB_CHR_TYPE, padded = type == DB_CHA_TYPE || type == DB_VCH_TYPE;
    constexpr i4 kImage = 4;
    i4 head[2 * kImage] = {};   // the first weights: more than these take four bytes
    i4 weights = 0;
    u_i8 h = 0xCBF29CE484222325ull;
    const auto mix = [&](i4 w) {
        h = (h ^ static_cast<u_i2>(w)) * 0x100000001B3ull;
        if (weights < 2 * kImage) head[weights] = w;
        ++weights;
    };
    i4 blanks = 0;   // blank weights not yet mixed in: trailing ones count for nothing
    ADU_COLL_CURSOR c = adu_coll_cursor(table, p, p + n);
    while (!adu_coll_done(&c)) {
        const i4 w = adultrans(&c);
        const bool ended = c.ccr_ended != 0;
        adu_coll_accept(&c);
        if (ended) continue;
        if (w == blank && (no_blanks || padded)) {
            if (padded) ++blanks;
            continue;
        }
        for (; blanks > 0; --blanks) mix(blank);
        mix(w);
    }
    // The fewest bytes: one a weight, less one for each pair taken.
    i4 len = kImage;
    if (weights < 2 * kImage) {
        len = weights;
        for (i4 i = 0; i + 1 < weights; ++i)
            if (one_byte_pair(table, head[i], head[i + 1])) --len, ++i;
        len = std::min(len, kImage);
    }
    const u_i4 folded = static_cast<u_i4>(h ^ (h >> 32));
    for (i4 i = 0; i < len; ++i) static_cast<u_i1*>(image->db_data)[i] = static_cast<u_i1>(folded >> (8 * i));
    if (len > 0 && len < kImage)
        static_cast<u_i1*>(image->db_data)[0] ^= static_cast<u_i1>(folded >> (8 * len));
    image->db_length = len;
    return E_DB_OK;
}

// An nchar or nvarchar value's image (see the file top): the same for
// values of either type that compare equal.
DB_STATUS national_image(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* image) {
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    const bool fixed = v->db_datatype == DB_NCHR_TYPE;
    const u_i1* at = fixed ? d : d + 2;
    const i4 units = fixed ? std::max(0, v->db_length / 2)
                           : std::clamp<i4>(load<u_i2>(d), 0, std::max(0, (v->db_length - 2) / 2));
    if (v->db_collation == ADU_COLL_UCS_BASIC) {
        // An nchar is equal only to one of its declared length.
        if (fixed) {
            in_place(image, d, 2 * units);
            return E_DB_OK;
        }
        i4 kept = units;
        while (kept > 0 && load<u_i2>(at + 2 * (kept - 1)) == 0x0020) --kept;
        in_place(image, at, 2 * kept);
        return E_DB_OK;
    }
    const u_i2* first = reinterpret_cast<const u_i2*>(at);
    std::vector<u_i2> compared;
    aduucmp_units(1, first, first + units, &compared);
    if (compared.empty() || scb->scb_unicode_collation == nullptr) {
        in_place(image, at, 2 * static_cast<i4>(compared.size()));
        return E_DB_OK;
    }
    u_i8 digest = 0;
    const ADU_UCOLL_SPAN s{compared.data(), static_cast<i4>(compared.size()), 2};
    if (DB_STATUS st = adu_ucoll_digest(scb, s, v->db_collation, &digest); st != E_DB_OK) return st;
    const u_i4 folded = static_cast<u_i4>(digest ^ (digest >> 32));
    // Values equal to a single unit are equal to an nchar(1), which has
    // room for two bytes: theirs is the digest folded, whatever their
    // type and length. Every other value has room for four.
    if (adu_ucoll_one_unit(scb, v->db_collation, digest)) {
        store<u_i2>(image->db_data, static_cast<u_i2>(folded ^ (folded >> 16)));
        image->db_length = 2;
    } else {
        if (image->db_length < 4) return err(scb, E_AD9999_INTERNAL_ERROR);
        store<u_i4>(image->db_data, folded);
        image->db_length = 4;
    }
    return E_DB_OK;
}

}  // namespace

DB_STATUS adc_inplace_hashprep(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* image) {
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    // A char value equals itself padded with blanks to any length.
    const i4 len = v->db_datatype == DB_CHA_TYPE ? compared_length(scb, d, v->db_length, true) : v->db_length;
    in_place(image, d, len);
    return E_DB_OK;
}

DB_STATUS adc_vch_hashprep(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* image) {
    const i4 count = count_of(v);
    const u_i1* s = static_cast<const u_i1*>(v->db_data) + 2;
    const i4 keep = compared_length(scb, s, count, true);
    counted_image(v, image, count, keep, keep);
    return E_DB_OK;
}

DB_STATUS adc_1hashprep_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* image) {
    const u_i1* d = static_cast<const u_i1*>(v->db_data);
    u_i1* o = static_cast<u_i1*>(image->db_data);
    const i4 len = v->db_length;
    switch (v->db_datatype) {
    case DB_DTE_TYPE:
        // Year, month, day and time of day; the status bytes take no part.
        in_place(image, d + 2, 10);
        return E_DB_OK;
    case DB_DEC_TYPE: {
        std::memmove(o, d, static_cast<size_t>(len));
        bool zero = (d[len - 1] & 0xF0) == 0;
        for (i4 i = 0; zero && i < len - 1; ++i) zero = d[i] == 0;
        if (zero) o[len - 1] = 0x0C;
        image->db_length = len;
        return E_DB_OK;
    }
    case DB_VBIT_TYPE: {
        // The count and the bits it declares; the unused bits of a partial
        // last byte are cleared so equal values give equal images.
        const i4 room = 8 * std::max(0, len - 4);
        const i4 bits = std::clamp(load<i4>(d), 0, room);
        const i4 bytes = (bits + 7) / 8;
        std::memmove(o, d, static_cast<size_t>(4 + bytes));
        store<i4>(o, bits);
        if (bits % 8) o[4 + bytes - 1] &= static_cast<u_i1>(0xFF << (8 - bits % 8));
        image->db_length = 4 + bytes;
        return E_DB_OK;
    }
    case DB_VBYTE_TYPE: {
        const i4 count = count_of(v);
        i4 keep = count;
        while (keep > 0 && d[2 + keep - 1] == 0) --keep;
        counted_image(v, image, count, keep, keep);
        return E_DB_OK;
    }
    case DB_NCHR_TYPE:
    case DB_NVCHR_TYPE:
        return national_image(scb, v, image);
    case DB_CHR_TYPE:
        image->db_length = c_compared(d, len, o);
        return E_DB_OK;
    case DB_TXT_TYPE: {
        // Text is equal only to text of its length: the count stays.
        const i4 count = count_of(v);
        counted_image(v, image, count, compared_length(scb, d + 2, count, false), count);
        return E_DB_OK;
    }
    default:
        return err(scb, E_AD9999_INTERNAL_ERROR);
    }
}

DB_STATUS adc_hashprep(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, DB_VALUE_DESC* image) {
    const ADI_DT_ROW* row = dtrow(v->db_datatype);
    if (row == nullptr || row->dt_services.hashprep == nullptr) return err(scb, E_AD2004_BAD_DTID);
    if (image->db_length < v->db_length) return err(scb, E_AD3010_BAD_HP_DTLEN);
    if (is_null(v)) {
        image->db_data = const_cast<u_i1*>(null_hash);
        image->db_length = sizeof null_hash;
        return E_DB_OK;
    }
    const DB_VALUE_DESC c = unnull(v);
    if (by_weights(scb, &c)) return collation_image(scb, &c, image);
    if (scb->scb_local_collation != nullptr && char_type(c.db_datatype)) return local_image(scb, &c, image);
    return row->dt_services.hashprep(scb, &c, image);
}

// ---------------------------------------------------------------------------
// Histograms: the type of a column's histogram cells, the cell of a value,
// and the lowest, highest and default lowest and highest cells.
//
// Column                      Cell
//   dates, times, money         integer(4), from the date or money map
//   decimal                     float(8), the value
//   keys, char, c               char, the leading characters
//   varchar, text               char, the leading characters of the count
//   byte, varbyte, NBR          byte, the leading bytes
//   bit, bit varying            bit, at most 8 bytes
//   nchar, nvarchar             byte, collation weights (4 bytes a unit)
//   integer, float, boolean     the column's own type
// In a UTF-8 session char, c, varchar and text cells hold collation
// weights too (byte cells), unless the column collates by code point.

namespace {

constexpr i4 HIST_MAX = 1950;
constexpr i4 WORK_BYTES = 1952;
constexpr i4 WEIGHT_BYTES_PER_UNIT = 4;

bool date_family(i2 type) {
    switch (type) {
    case DB_DTE_TYPE: case DB_ADTE_TYPE: case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE:
    case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE: case DB_INYM_TYPE: case DB_INDS_TYPE:
        return true;
    default:
        return false;
    }
}

// Cell length from the column's length C and the wanted length R.
i4 cell_length(i4 c, i4 r) {
    if (r > 0) return std::min(r, c);
    return c == -1 ? 8 : c;
}

// Copies whole characters of s[0..n) while they fit in `room`; the bytes
// copied. With skip_blanks the blanks are left out.
i4 whole_chars(const u_i1* s, i4 n, u_i1* out, i4 room, bool skip_blanks) {
    const bool dbl = skip_blanks && double_byte_blank_exists();
    i4 w = 0;
    for (i4 i = 0; i < n;) {
        bool blank;
        const i4 cl = char_at(s + i, n - i, dbl, &blank);
        if (!(skip_blanks && blank)) {
            if (cl > room - w) break;
            std::memcpy(out + w, s + i, static_cast<size_t>(cl));
            w += cl;
        }
        i += cl;
    }
    return w;
}

// The collation weights of an nchar or nvarchar value into the cell; the
// rest of the cell 0x00. Trailing blanks of an nvarchar take no part.
DB_STATUS weights(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, u_i1* cell, i4 cell_len) {
    u_i1 input[WORK_BYTES];
    DB_VALUE_DESC in = *v;
    if (v->db_datatype == DB_NVCHR_TYPE) {
        // A private copy (the caller's value stays as it is). Units beyond
        // the copy's room could not reach the cell anyway: every unit gives
        // at least one 2-byte weight.
        const u_i1* d = static_cast<const u_i1*>(v->db_data);
        i4 units = std::clamp<i4>(load<u_i2>(d), 0, std::min((v->db_length - 2) / 2, (WORK_BYTES - 2) / 2));
        while (units > 0 && load<u_i2>(d + 2 * units) == 0x0020) --units;
        store<u_i2>(input, static_cast<u_i2>(units));
        std::memcpy(input + 2, d + 2, static_cast<size_t>(2 * units));
        in.db_data = input;
        in.db_length = 2 + 2 * units;
    }
    u_i1 work[WORK_BYTES];
    DB_VALUE_DESC w{work, std::min(cell_len + 2, WORK_BYTES), DB_VBYTE_TYPE, 0, -1};
    store<u_i2>(work, 0);
    if (DB_STATUS st = adu_ucollweight(scb, &in, &w); st != E_DB_OK) return st;
    const i4 n = std::clamp<i4>(load<u_i2>(work), 0, std::min(cell_len, w.db_length - 2));
    std::memcpy(cell, work + 2, static_cast<size_t>(n));
    std::memset(cell + n, 0, static_cast<size_t>(cell_len - n));
    return E_DB_OK;
}

DB_STATUS store_cell_i4(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* hist, i4 v) {
    if (hist->db_length < 4) return err(scb, E_AD2005_BAD_DTLEN);
    store<i4>(hist->db_data, v);
    return E_DB_OK;
}

DB_STATUS store_cell_f8(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* hist, f8 v) {
    if (hist->db_length < 8) return err(scb, E_AD2005_BAD_DTLEN);
    store<f8>(hist->db_data, v);
    return E_DB_OK;
}

// Which of the four bound cells.
enum Bound { LOWEST = 0, HIGHEST = 1, DEFAULT_LOWEST = 2, DEFAULT_HIGHEST = 3 };

DB_STATUS bound_cell(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist, Bound b) {
    i2 type = col->db_datatype;
    if (by_weights(scb, col)) type = DB_NCHR_TYPE;
    const i4 hl = std::max(0, hist->db_length);
    auto fill = [&](u_i1 lo, u_i1 hi, u_i1 dlo, u_i1 dhi) {
        const u_i1 f[] = {lo, hi, dlo, dhi};
        std::memset(hist->db_data, f[b], static_cast<size_t>(hl));
        return E_DB_OK;
    };
    if (date_family(type)) {
        const i4 v[] = {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX};
        return store_cell_i4(scb, hist, v[b]);
    }
    switch (type) {
    case DB_MNY_TYPE: {
        const i4 v[] = {-999999999, 999999999, -999999999, 999999999};
        return store_cell_i4(scb, hist, v[b]);
    }
    case DB_DEC_TYPE: {
        const f8 v[] = {-1e31, 1e31, 0.0, 1000.0};
        return store_cell_f8(scb, hist, v[b]);
    }
    case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE: case DB_BIT_TYPE: case DB_VBIT_TYPE: case DB_BYTE_TYPE:
    case DB_VBYTE_TYPE: case DB_NBR_TYPE: case DB_NCHR_TYPE: case DB_NVCHR_TYPE:
        return fill(0x00, 0xFF, 0x00, 0xFF);
    case DB_CHA_TYPE: case DB_VCH_TYPE: return fill(0x00, 0xFF, 'A', 'z');
    case DB_CHR_TYPE: return fill('!', '~', 'A', 'z');
    case DB_TXT_TYPE: return fill(0x00, 0x7F, 'A', 'z');
    case DB_INT_TYPE: {
        if (hl != 1 && hl != 2 && hl != 4 && hl != 8) return E_DB_OK;
        const i8 v[] = {int_lowest(hl), int_highest(hl), 0, hl == 1 ? 100 : hl == 2 ? 1000 : 5000};
        store_int(hist->db_data, hl, v[b]);
        return E_DB_OK;
    }
    case DB_FLT_TYPE: {
        const f8 v[] = {-1e37, 1e37, 0.0, 1000.0};
        if (hl == 4) store<f4>(hist->db_data, static_cast<f4>(v[b]));
        else if (hl == 8) store<f8>(hist->db_data, v[b]);
        return E_DB_OK;
    }
    case DB_BOO_TYPE:
        return fill(0, 1, 0, 1);
    default:
        return err(scb, E_AD9999_INTERNAL_ERROR);
    }
}

// The dispatch shared by the four bound services.
DB_STATUS bound_dispatch(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist,
                         ADF_HG_FUNC ADI_DT_SERVICES::*slot) {
    const ADI_DT_ROW* row = dtrow(col->db_datatype);
    if (row == nullptr || row->dt_services.*slot == nullptr || dtrow(hist->db_datatype) == nullptr)
        return err(scb, E_AD2004_BAD_DTID);
    const DB_VALUE_DESC c = unnull(col);
    return (row->dt_services.*slot)(scb, &c, hist);
}

}  // namespace

DB_STATUS adc_1hg_dtln_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    const i4 c = col->db_length;
    const i4 r = hist->db_length;
    const i2 type = col->db_datatype;
    i2 htype = DB_CHA_TYPE;
    i4 hlen = 0;
    i2 hprec = 0;
    if (date_family(type) || type == DB_MNY_TYPE) {
        htype = DB_INT_TYPE;
        hlen = 4;
    } else {
        switch (type) {
        case DB_DEC_TYPE: htype = DB_FLT_TYPE; hlen = 8; break;
        case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE: case DB_CHA_TYPE: case DB_CHR_TYPE:
            hlen = std::min(cell_length(c, r), HIST_MAX);
            break;
        case DB_VCH_TYPE: case DB_TXT_TYPE:
            hlen = std::clamp(c == -1 && r <= 0 ? 8 : cell_length(c - 2, r), 1, HIST_MAX);
            break;
        case DB_BIT_TYPE:
            htype = DB_BIT_TYPE;
            hlen = c < 9 ? c : 8;
            hprec = c < 9 ? col->db_prec : 8;
            break;
        case DB_VBIT_TYPE:
            htype = DB_BIT_TYPE;
            hlen = c - 4 > 8 ? 8 : c - 4;
            hprec = c - 4 > 8 ? 8 : col->db_prec;
            break;
        case DB_BYTE_TYPE: case DB_NBR_TYPE:
            htype = DB_BYTE_TYPE;
            hlen = std::min(cell_length(c, r), HIST_MAX);
            break;
        case DB_VBYTE_TYPE:
            htype = DB_BYTE_TYPE;
            hlen = std::min(c == -1 && r <= 0 ? 8 : cell_length(c - 2, r), HIST_MAX);
            break;
        case DB_NCHR_TYPE: case DB_NVCHR_TYPE:
            htype = DB_BYTE_TYPE;
            hlen = cell_length(c, r);
            if (col->db_collation != ADU_COLL_UCS_BASIC) hlen *= WEIGHT_BYTES_PER_UNIT;
            hlen = std::min(hlen, HIST_MAX);
            break;
        case DB_INT_TYPE: case DB_FLT_TYPE: case DB_BOO_TYPE:
            htype = type;
            hlen = c;
            break;
        default:
            return err(scb, E_AD9999_INTERNAL_ERROR);
        }
    }
    if (by_weights(scb, col)) {
        // Keys stay char; character columns keep weights in byte cells.
        htype = DB_BYTE_TYPE;
        hlen = std::min(hlen * WEIGHT_BYTES_PER_UNIT, HIST_MAX);
    } else if (scb->scb_utf8 && char_type(type)) {
        htype = DB_BYTE_TYPE;
    }
    hist->db_datatype = htype;
    hist->db_length = hlen;
    hist->db_prec = hprec;
    return E_DB_OK;
}

DB_STATUS adc_hg_dtln(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    const ADI_DT_ROW* row = dtrow(col->db_datatype);
    if (row == nullptr || row->dt_services.hg_dtln == nullptr) return err(scb, E_AD2004_BAD_DTID);
    u_i4 stat = 0;
    if (DB_STATUS st = adi_dtinfo(scb, col->db_datatype, &stat); st != E_DB_OK) return st;
    if (!(stat & AD_DT_HIST) || (stat & 0x80)) return err(scb, E_AD3011_BAD_HG_DTID);
    const DB_VALUE_DESC c = unnull(col);
    return row->dt_services.hg_dtln(scb, &c, hist);
}

DB_STATUS adc_1helem_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    const u_i1* d = static_cast<const u_i1*>(col->db_data);
    u_i1* h = static_cast<u_i1*>(hist->db_data);
    const i4 c = col->db_length;
    const i4 hl = std::max(0, hist->db_length);
    const i2 type = col->db_datatype;

    if (by_weights(scb, col)) {
        u_i1 nv[WORK_BYTES];
        DB_VALUE_DESC src = *col;
        DB_VALUE_DESC conv{nv, WORK_BYTES, DB_NVCHR_TYPE, 0, col->db_collation};
        store<u_i2>(nv, 0);
        if (DB_STATUS st = adu_nvchr_fromutf8(scb, &src, &conv); st != E_DB_OK) return st;
        return weights(scb, &conv, h, hl);
    }
    if (date_family(type) || type == DB_MNY_TYPE) {
        DB_VALUE_DESC src = *col;
        i4 cell = 0;
        const DB_STATUS st = type == DB_MNY_TYPE ? adu_5mnyhmap(scb, &src, &cell) : adu_3datehmap(scb, &src, &cell);
        if (st != E_DB_OK) return st;
        return store_cell_i4(scb, hist, cell);
    }
    switch (type) {
    case DB_DEC_TYPE: {
        const i4 p = (col->db_prec >> 8) & 0xFF;
        const i4 s = col->db_prec & 0xFF;
        if (p < 1 || p > CV_PK_MAXPREC || s > p || c != CV_PK_BYTES(p)) return err(scb, E_AD200B_BAD_PREC);
        f8 x = 0;
        CVpkf(d, p, s, &x);
        return store_cell_f8(scb, hist, x);
    }
    case DB_LOGKEY_TYPE: case DB_TABKEY_TYPE: case DB_INT_TYPE: case DB_FLT_TYPE:
    case DB_BYTE_TYPE: case DB_NBR_TYPE: case DB_BOO_TYPE:
        std::memcpy(h, d, static_cast<size_t>(std::min(c, hl)));
        return E_DB_OK;
    case DB_BIT_TYPE: {
        const i4 n = std::min(c, hl);
        std::memcpy(h, d, static_cast<size_t>(n));
        std::memset(h + n, 0, static_cast<size_t>(hl - n));
        return E_DB_OK;
    }
    case DB_VBIT_TYPE: {
        const i4 bits = std::clamp(load<i4>(d), 0, 8 * std::max(0, c - 4));
        const i4 n = std::min(bits / 8, hl);
        std::memcpy(h, d + 4, static_cast<size_t>(n));
        std::memset(h + n, 0, static_cast<size_t>(hl - n));
        return E_DB_OK;
    }
    case DB_CHA_TYPE: case DB_CHR_TYPE: {
        const i4 n = whole_chars(d, c, h, hl, type == DB_CHR_TYPE);
        std::memset(h + n, type == DB_CHR_TYPE ? 0 : ' ', static_cast<size_t>(hl - n));
        return E_DB_OK;
    }
    case DB_VCH_TYPE: case DB_TXT_TYPE: {
        const i4 n = whole_chars(d + 2, count_of(col), h, hl, false);
        std::memset(h + n, type == DB_TXT_TYPE ? 0 : ' ', static_cast<size_t>(hl - n));
        return E_DB_OK;
    }
    case DB_VBYTE_TYPE:
        std::memcpy(h, d + 2, static_cast<size_t>(std::min(count_of(col), hl)));
        return E_DB_OK;
    case DB_NCHR_TYPE: case DB_NVCHR_TYPE:
        return weights(scb, col, h, hl);
    default:
        return err(scb, E_AD9999_INTERNAL_ERROR);
    }
}

DB_STATUS adc_helem(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    const ADI_DT_ROW* row = dtrow(col->db_datatype);
    if (row == nullptr || row->dt_services.helem == nullptr || dtrow(hist->db_datatype) == nullptr)
        return err(scb, E_AD2004_BAD_DTID);
    if (is_null(col)) return err(scb, E_AD1050_NULL_HISTOGRAM);
    const DB_VALUE_DESC c = unnull(col);
    return row->dt_services.helem(scb, &c, hist);
}

DB_STATUS adc_1hmin_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    return bound_cell(scb, col, hist, LOWEST);
}
DB_STATUS adc_1hmax_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    return bound_cell(scb, col, hist, HIGHEST);
}
DB_STATUS adc_2dhmin_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    return bound_cell(scb, col, hist, DEFAULT_LOWEST);
}
DB_STATUS adc_1dhmax_pkx(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    return bound_cell(scb, col, hist, DEFAULT_HIGHEST);
}

DB_STATUS adc_hmin(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    return bound_dispatch(scb, col, hist, &ADI_DT_SERVICES::hmin);
}
DB_STATUS adc_hmax(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    return bound_dispatch(scb, col, hist, &ADI_DT_SERVICES::hmax);
}
DB_STATUS adc_dhmin(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    return bound_dispatch(scb, col, hist, &ADI_DT_SERVICES::dhmin);
}
DB_STATUS adc_dhmax(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* col, DB_VALUE_DESC* hist) {
    return bound_dispatch(scb, col, hist, &ADI_DT_SERVICES::dhmax);
}
