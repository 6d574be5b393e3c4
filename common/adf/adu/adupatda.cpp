// Pattern data access: hands the executors the value to match one segment
// at a time, in the form the pattern was compiled for (lower case for
// WO_CASE, without blanks for BIGNORE, UCS-2 units or collation elements),
// and keeps the counts PAT_ENDLIT measures from. An ordinary value that
// needs no change is read where it lies; a long value is fetched segment by
// segment through the server's peripheral routine.
//
// A long value's in-row form is ADF_PERIPHERAL_VALUE (common/hdr/adulo.h);
// its length words count bytes, or UCS-2 units for long nvarchar. A long
// varchar in character mode (UTF-8 session, multi-byte installation) may
// carry a character count instead (concat writes one): when a pattern
// measures from the value's end, its bytes are counted from the segments.
//
// A character cut by a segment's end is held back and delivered whole at
// the front of the next segment, so no executor reads across a segment end
// and no conversion sees half a character.
#include <cstring>
#include <initializer_list>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulo.h"
#include "common/hdr/adupat.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"
#include "common/adf/adu/adustrint.h"

namespace {

constexpr const char* kFile = "adupatda.cpp";
constexpr i4 kSpare = 8;            // bytes kept behind every buffer's data
constexpr i4 kCarryMax = 4;         // longest character held back
constexpr u_i2 kUnitBlank = 0x0020;
constexpr u_i2 kSigmaUpper = 0x03A3;
constexpr u_i2 kSigmaLower = 0x03C3;
constexpr u_i1 kDblBlankByte = 0xA1;

DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}

u_i2 get_u2(const void* p) {
    u_i2 v;
    std::memcpy(&v, p, 2);
    return v;
}

// Bytes and address of a string value's characters, with the stored count
// checked against the value's own length.
bool string_bytes(const DB_VALUE_DESC* v, i4 unit, const u_i1** data, i4* len) {
    const i4 avail = v->db_length - (v->db_datatype < 0 ? 1 : 0);
    if (v->db_data == nullptr || avail < 0) return false;
    const auto* p = static_cast<const u_i1*>(v->db_data);
    if (unit == 0) {   // fixed length
        *data = p;
        *len = avail;
        return true;
    }
    if (avail < 2) return false;
    const i8 bytes = static_cast<i8>(get_u2(p)) * unit;
    if (bytes > avail - 2) return false;
    *data = p + 2;
    *len = static_cast<i4>(bytes);
    return true;
}

// Unit of the count of a string datatype (0: fixed length, 1 bytes,
// 2 UCS-2 units).
i4 count_unit(i4 type) {
    switch (type) {
    case DB_CHA_TYPE:
    case DB_CHR_TYPE:
    case DB_BYTE_TYPE:
    case DB_NCHR_TYPE:
        return 0;
    case DB_NVCHR_TYPE:
    case DB_UTF8_TYPE:
    case 54:
        return 2;
    default:
        return 1;
    }
}

// Length of the character-set character that starts at p (1..4).
i4 local_char_len(const u_i1* p) {
    if (CM_isUTF8) return CM_UTF8Bytes[*p] < 1 ? 1 : CM_UTF8Bytes[*p];
    if (CM_isDBL && (CM_AttrTab[*p] & CM_A_DBL1)) return 2;
    return 1;
}

// Bytes at the end of [p, p + len) that begin a character cut short.
i4 cut_tail(const u_i1* p, i4 len, bool units) {
    if (units) return len & 1;
    i4 at = 0;
    while (at < len) {
        const i4 n = local_char_len(p + at);
        if (n > len - at) return len - at;
        at += n;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// UCS-2 case folding of one character.

namespace {

// Composes the base unit at *src with the combining units after it while a
// composite exists; *src moves past what was consumed.
u_i2 compose(const ADU_UCOLL_TABLE* tbl, const u_i2** src, const u_i2* end) {
    u_i2 base = get_u2(*src);
    ++*src;
    while (tbl != nullptr && *src < end) {
        const u_i2 comb = get_u2(*src);
        if (tbl->ent[comb].combining == 0) break;
        u_i2** top = tbl->ent[base].recomb;
        if (top == nullptr || top[comb >> 8] == nullptr) break;
        const u_i2 composed = top[comb >> 8][comb & 0xFF];
        if (composed == 0) break;
        base = composed;
        ++*src;
    }
    return base;
}

// The mapping of `which` (0 lower, 2 upper) of c from the table's special
// casing, as a unit range; the character itself when it has none.
void mapping(const ADU_UCOLL_TABLE* tbl, const u_i2* c, i4 which, const u_i2** from, i4* count) {
    *from = c;
    *count = 1;
    if (tbl == nullptr) return;
    const ADU_UCOLL_SPECIAL_CASE* sc = tbl->ent[*c].special_case;
    if (sc == nullptr || !(tbl->ent[*c].flags & ADU_UCE_SPECIAL_CASE)) return;
    const i2 lens[3] = {sc->lower, sc->title, sc->upper};
    if (lens[which] <= 0) return;
    i4 skip = 0;
    for (i4 i = 0; i < which; ++i) skip += lens[i] > 0 ? lens[i] : 0;
    *from = sc->units + skip;
    *count = lens[which];
}

void fold_1(const ADU_UCOLL_TABLE* tbl, const u_i2** src, const u_i2* end, u_i2** out, i4 which) {
    u_i2 c = compose(tbl, src, end);
    if (which == 0 && c == kSigmaUpper) c = kSigmaLower;
    else if (which == 2 && c == kSigmaLower) c = kSigmaUpper;
    const u_i2* from = nullptr;
    i4 n = 0;
    mapping(tbl, &c, which, &from, &n);
    std::memcpy(*out, from, static_cast<size_t>(n) * 2);
    *out += n;
}

}  // namespace

void adu_patda_ucs2_lower_1(const ADU_UCOLL_TABLE* tbl, const u_i2** src, const u_i2* end, u_i2** out) {
    fold_1(tbl, src, end, out, 0);
}

void adu_patda_ucs2_upper_1(const ADU_UCOLL_TABLE* tbl, const u_i2** src, const u_i2* end, u_i2** out) {
    fold_1(tbl, src, end, out, 2);
}

void adu_patda_ucs2_minmax_1(const ADU_UCOLL_TABLE* tbl, const u_i2** src, const u_i2* end, u_i2** low,
                             u_i2** high) {
    const u_i2 c = compose(tbl, src, end);
    // The case forms of c: itself and its mappings.
    const u_i2* forms[3];
    i4 counts[3];
    forms[0] = &c;
    counts[0] = 1;
    mapping(tbl, &c, 0, &forms[1], &counts[1]);
    mapping(tbl, &c, 2, &forms[2], &counts[2]);
    i4 lo = 0, hi = 0;
    for (i4 i = 1; i < 3; ++i) {
        auto less = [&](i4 a, i4 b) {
            const i4 n = counts[a] < counts[b] ? counts[a] : counts[b];
            for (i4 k = 0; k < n; ++k)
                if (forms[a][k] != forms[b][k]) return forms[a][k] < forms[b][k];
            return counts[a] < counts[b];
        };
        if (less(i, lo)) lo = i;
        if (less(hi, i)) hi = i;
    }
    for (i4 k = 0; k < counts[lo]; ++k, ++*low)
        if (forms[lo][k] < **low) **low = forms[lo][k];
    for (i4 k = 0; k < counts[hi]; ++k, ++*high)
        if (forms[hi][k] > **high) **high = forms[hi][k];
}

// ---------------------------------------------------------------------------

DB_STATUS adu_patda_init(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* value, ADU_PAT_MATCH_BLOCK* pmb,
                         ADU_PAT_DATA_ACCESS* pda) {
    std::memset(static_cast<void*>(pda), 0, sizeof *pda);
    pda->pda_session = scb;
    pda->pda_match = pmb;
    pda->pda_value = *value;
    pda->pda_source = &pda->pda_value;
    const u_i4 flags = adu_pat_flags(pmb->pmb_pattern);
    pda->pda_from_utf8 = (scb->scb_utf8 & 1) && !(flags & AD_PAT_UTF8_UCS_BASIC);
    pda->pda_wo_case = (flags & AD_PAT_WO_CASE) != 0;
    pda->pda_bignore = (flags & AD_PAT_BIGNORE) != 0;
    const i2 type = static_cast<i2>(value->db_datatype < 0 ? -value->db_datatype : value->db_datatype);
    bool is_long = false;
    switch (type) {
    case DB_CHA_TYPE:
    case DB_CHR_TYPE:
    case DB_VCH_TYPE:
    case DB_TXT_TYPE:
    case DB_LTXT_TYPE:
        break;
    case DB_BYTE_TYPE:
    case DB_VBYTE_TYPE:
        pda->pda_from_utf8 = 0;
        break;
    case DB_NCHR_TYPE:
    case DB_NVCHR_TYPE:
    case DB_UTF8_TYPE:
    case 54:
    case DB_LNVCHR_TYPE:
    case DB_LNLOC_TYPE:
        pda->pda_from_utf8 = 0;
        if (flags & AD_PAT_UCS_BASIC)
            pda->pda_units = 1;
        else
            pda->pda_elements = 1;
        is_long = type == DB_LNVCHR_TYPE || type == DB_LNLOC_TYPE;
        break;
    case DB_LBYTE_TYPE:
    case DB_LBLOC_TYPE:
    case DB_GEOM_TYPE:
    case DB_POINT_TYPE:
    case DB_MPOINT_TYPE:
    case DB_LINE_TYPE:
    case DB_MLINE_TYPE:
    case DB_POLY_TYPE:
    case DB_MPOLY_TYPE:
    case DB_GEOMC_TYPE:
        pda->pda_from_utf8 = 0;
        is_long = true;
        break;
    case DB_LVCH_TYPE:
    case DB_LCLOC_TYPE:
        is_long = true;
        pda->pda_len_chars = adu_utf8(scb) || adu_multibyte(scb);
        break;
    default:
        return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    }
    i8 length = 0;
    if (is_long) {
        pda->pda_long = 1;
        const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
        if (routine == nullptr) return internal(scb, __LINE__, "No fexi rtn");
        u_i4 attr = 0;
        if (const DB_STATUS st = adi_dtinfo(scb, type, &attr); st != E_DB_OK) return st;
        if (!(attr & AD_DT_PERIPHERAL)) return internal(scb, __LINE__, "Not peripheral");
        if (const DB_STATUS st = adi_per_under(scb, type, &pda->pda_under); st != E_DB_OK) return st;
        const bool locator = type == DB_LNLOC_TYPE || type == DB_LBLOC_TYPE || type == DB_LCLOC_TYPE;
        if (value->db_data == nullptr || value->db_length < (locator ? ADF_LOCATOR_SIZE : ADF_PERIPHERAL_SIZE))
            return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
        pda->pda_coupon.db_data = pda->pda_coupon_data;
        pda->pda_coupon.db_length = ADF_PERIPHERAL_SIZE;
        pda->pda_coupon.db_collation = -1;
        if (locator) {
            pda->pda_coupon.db_datatype = type == DB_LBLOC_TYPE ? DB_LBYTE_TYPE
                                          : type == DB_LCLOC_TYPE ? DB_LVCH_TYPE
                                                                  : DB_LNVCHR_TYPE;
            DB_VALUE_DESC loc = *value;
            if (const DB_STATUS st = adu_locator_to_cpn(scb, &loc, &pda->pda_coupon); st != E_DB_OK) return st;
        } else {
            pda->pda_coupon.db_datatype = type;
            std::memcpy(pda->pda_coupon_data, value->db_data, ADF_PERIPHERAL_SIZE);
        }
        ADF_PERIPH_OP_BLOCK& pop = pda->pda_pop;
        adu_lo_init_pop(&pop);
        pop.pop_flags = ADP_C_BEGIN_MASK;
        pop.pop_option = 1;
        pop.pop_segno = 0;
        pop.pop_value = &pda->pda_coupon;
        pop.pop_segment = &pda->pda_seg_value;
        pop.pop_underlying = &pda->pda_under;
        if (routine(ADP_INFORMATION, &pop) != E_DB_OK)
            return aduErrorFcn(scb, static_cast<i4>(pop.pop_error), kFile, __LINE__, 0);
        pda->pda_seg_size = ADU_pat_seg_sz > 0 ? ADU_pat_seg_sz : pda->pda_under.db_length;
        if (pda->pda_seg_size <= 2 || pda->pda_seg_size > 0x7FFF0000)
            return internal(scb, __LINE__, "pat seg size");
        STATUS st = OK;
        pda->pda_seg_buf = static_cast<u_i1*>(QZMEreqmem(0, static_cast<u_i8>(pda->pda_seg_size) + kSpare, 1, &st));
        if (pda->pda_seg_buf == nullptr) return aduErrorFcn(scb, E_AD2042_MEMALLOC, kFile, __LINE__, 0);
        pda->pda_seg_value.db_data = pda->pda_seg_buf;
        pda->pda_seg_value.db_length = pda->pda_seg_size;
        pda->pda_seg_value.db_datatype = pda->pda_under.db_datatype;
        pda->pda_seg_value.db_prec = pda->pda_under.db_prec;
        pda->pda_seg_value.db_collation = pda->pda_under.db_collation;
        pda->pda_source = &pda->pda_seg_value;
        ADF_PERIPHERAL_VALUE per;
        std::memcpy(&per, pda->pda_coupon_data, sizeof per);
        pda->pda_value_len = (static_cast<u_i8>(static_cast<u_i4>(per.per_length_high)) << 32) |
                             static_cast<u_i4>(per.per_length_low);
        if (pda->pda_units || pda->pda_elements) pda->pda_value_len *= 2;
        length = pda->pda_seg_size;
    } else {
        const u_i1* data = nullptr;
        i4 len = 0;
        if (!string_bytes(value, count_unit(type), &data, &len))
            return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
        pda->pda_value_len = static_cast<u_i8>(len);
        // One segment holds the whole value: PAT_ENDLIT never waits.
        pda->pda_under.db_length = len + 2;
        length = len;
    }
    // The transformation buffer. Elements take what most values need; a
    // value whose expansions need more grows it (transform).
    i8 factor = 0;
    if (pda->pda_elements)
        factor = 5;
    else if (pda->pda_from_utf8)
        factor = 12;
    else if (pda->pda_units && pda->pda_wo_case)
        factor = ADU_UCASE_MAP_MAX;   // a unit lowers to a mapping of up to that many
    else if (pda->pda_wo_case || pda->pda_bignore)
        factor = 2;   // a lowered UTF-8 character may be longer than it was
    if (factor == 0) {
        if (!pda->pda_long) {
            pda->pda_direct = 1;
            const u_i1* data = nullptr;
            i4 len = 0;
            string_bytes(value, count_unit(type), &data, &len);
            pmb->pmb_seg_start = data;
            pmb->pmb_seg_end = pmb->pmb_data_end = data + len;
        }
        return E_DB_OK;
    }
    // Converted forms first build UCS-2 in pda_conv, then the elements
    // behind it; a copy of the (carried) source with its count goes last.
    const i8 in = length + kCarryMax + 2;
    const i8 conv = pda->pda_elements ? 2 * in : pda->pda_from_utf8 ? 3 * in : 0;
    const i8 out = factor * in;
    pda->pda_xform_size = conv + out + in + 3 * kSpare;
    STATUS st = OK;
    pda->pda_xform = static_cast<u_i1*>(QZMEreqmem(0, static_cast<u_i8>(pda->pda_xform_size), 1, &st));
    if (pda->pda_xform == nullptr) return aduErrorFcn(scb, E_AD2042_MEMALLOC, kFile, __LINE__, 0);
    if (conv) {
        pda->pda_conv.db_data = pda->pda_xform;
        pda->pda_conv.db_length = static_cast<i4>(conv);
        pda->pda_conv.db_datatype = DB_NVCHR_TYPE;
        pda->pda_conv.db_collation = -1;
    }
    return E_DB_OK;
}

namespace {

// Room for `need` bytes behind the `conv` bytes of pda_conv at the front
// of the transformation buffer: a larger buffer takes over what pda_conv
// holds when the one there is too small.
DB_STATUS room_behind_conv(ADU_PAT_DATA_ACCESS* pda, i8 conv, i8 need) {
    if (need <= pda->pda_xform_size - conv - 3 * kSpare) return E_DB_OK;
    const i8 size = conv + need + 3 * kSpare;
    STATUS st = OK;
    auto* grown = static_cast<u_i1*>(QZMEreqmem(0, static_cast<u_i8>(size), 0, &st));
    if (grown == nullptr) return aduErrorFcn(pda->pda_session, E_AD2042_MEMALLOC, kFile, __LINE__, 0);
    std::memcpy(grown, pda->pda_xform, static_cast<size_t>(conv));
    MEfree(pda->pda_xform);
    pda->pda_xform = grown;
    pda->pda_xform_size = size;
    if (conv) pda->pda_conv.db_data = grown;
    return E_DB_OK;
}

// Writes the form the pattern wants of the source bytes [src, src + len)
// behind pda_conv in the transformation buffer; *out gets where it starts
// (the buffer may have grown) and *out_end the end written. Dropped blanks
// and changes of length by folding are reflected in pda_value_len.
DB_STATUS transform(ADU_PAT_DATA_ACCESS* pda, const u_i1* src, i4 len, u_i1** out, u_i1** out_end) {
    ADF_SESSION_BLOCK* scb = pda->pda_session;
    const u_i1* const end = src + len;
    const i8 conv = pda->pda_conv.db_data ? pda->pda_conv.db_length : 0;
    u_i1* o = pda->pda_xform + conv;
    i8 delta = 0;   // change of the value's length
    if (pda->pda_elements || pda->pda_from_utf8) {
        // Source with its count, converted to UCS-2, then to elements.
        u_i1* copy = pda->pda_xform + pda->pda_xform_size - (len + 2 + kSpare);
        const u_i2 count = static_cast<u_i2>(pda->pda_elements ? len / 2 : len);
        std::memcpy(copy, &count, 2);
        std::memcpy(copy + 2, src, static_cast<size_t>(len));
        DB_VALUE_DESC in{copy, len + 2, pda->pda_elements ? DB_NVCHR_TYPE : DB_VCH_TYPE, 0, -1};
        const i2 nfc = scb->scb_nfc;
        scb->scb_nfc = 1;
        const DB_STATUS st =
            pda->pda_elements ? adu_unorm(scb, &in, &pda->pda_conv) : adu_nvchr_fromutf8(scb, &in, &pda->pda_conv);
        scb->scb_nfc = nfc;
        if (st != E_DB_OK) return st;
        // Sized from the elements the normalised value has: expansions
        // give a unit many elements.
        i4 need = 0;
        const auto* units = reinterpret_cast<const u_i2*>(static_cast<u_i1*>(pda->pda_conv.db_data) + 2);
        if (const DB_STATUS s2 = adu_pat_MakeCElen(scb, units, units + get_u2(pda->pda_conv.db_data), &need);
            s2 != E_DB_OK)
            return s2;
        if (const DB_STATUS s2 = room_behind_conv(pda, conv, need); s2 != E_DB_OK) return s2;
        o = pda->pda_xform + conv;
        const auto* u = reinterpret_cast<const u_i2*>(static_cast<u_i1*>(pda->pda_conv.db_data) + 2);
        const u_i2* uend = u + get_u2(pda->pda_conv.db_data);
        u_i2* eo = reinterpret_cast<u_i2*>(o);
        const i4 ceflags = static_cast<i4>(adu_pat_flags(pda->pda_match->pmb_pattern) &
                                           (AD_PAT_WO_CASE | AD_PAT_DIACRIT_OFF | AD_PAT_BIGNORE));
        while (u < uend)
            if (const DB_STATUS s2 = adu_pat_MakeCEchar(scb, &u, uend, &eo, ceflags); s2 != E_DB_OK) return s2;
        o = reinterpret_cast<u_i1*>(eo);
        delta = (o - (pda->pda_xform + conv)) - len;
    } else if (pda->pda_units) {
        const auto* u = reinterpret_cast<const u_i2*>(src);
        const u_i2* uend = u + len / 2;
        auto* uo = reinterpret_cast<u_i2*>(o);
        while (u < uend) {
            const u_i2 c = get_u2(u);
            if (pda->pda_bignore && (c == kUnitBlank || c == 0)) {
                ++u;
                continue;
            }
            if (pda->pda_wo_case)
                adu_patda_ucs2_lower_1(scb->scb_unicode_collation, &u, uend, &uo);
            else
                *uo++ = get_u2(u++);
        }
        o = reinterpret_cast<u_i1*>(uo);
        delta = (o - (pda->pda_xform + conv)) - len;
    } else {
        const bool dbl_blank = CM_isDBL && (CM_AttrTab[kDblBlankByte] & CM_A_SPACE);
        for (const u_i1* p = src; p < end;) {
            const i4 n = local_char_len(p) <= end - p ? local_char_len(p) : static_cast<i4>(end - p);
            if (pda->pda_bignore &&
                ((n == 1 && (*p == ' ' || *p == 0)) ||
                 (n == 2 && dbl_blank && p[0] == kDblBlankByte && p[1] == kDblBlankByte))) {
                p += n;
                delta -= n;
                continue;
            }
            if (pda->pda_wo_case && n == 1) {
                *o++ = (CM_AttrTab[*p] & CM_A_UPPER) ? CM_CaseTab[*p] : *p;
            } else if (pda->pda_wo_case && CM_isUTF8 && n > 1) {
                // Lowered whole, as the compiler lowers the pattern.
                u_i1 low[8] = {0};
                if (cmu_getutf8_tolower(p, n, low, 4) == 0 && low[0] != 0) {
                    const i4 ln = local_char_len(low);
                    std::memcpy(o, low, static_cast<size_t>(ln));
                    o += ln;
                    delta += ln - n;
                } else {
                    std::memcpy(o, p, static_cast<size_t>(n));
                    o += n;
                }
            } else {
                std::memcpy(o, p, static_cast<size_t>(n));
                o += n;
            }
            p += n;
        }
    }
    pda->pda_value_len = static_cast<u_i8>(static_cast<i8>(pda->pda_value_len) + delta);
    *out = pda->pda_xform + conv;
    *out_end = o;
    return E_DB_OK;
}

// Transforms [src, src + len) into the buffer behind pda_conv and makes it
// the match block's segment.
DB_STATUS deliver(ADU_PAT_DATA_ACCESS* pda, const u_i1* src, i4 len) {
    u_i1* out = nullptr;
    u_i1* out_end = nullptr;
    if (const DB_STATUS st = transform(pda, src, len, &out, &out_end); st != E_DB_OK) return st;
    ADU_PAT_MATCH_BLOCK* mb = pda->pda_match;
    mb->pmb_seg_start = out;
    mb->pmb_seg_end = mb->pmb_data_end = out_end;
    return E_DB_OK;
}

// The literal of a list marked ENDLIT: its byte length, -1 when the first
// op is not PAT_ENDLIT.
i4 endlit_length(const u_i2* list) {
    if (list[ADU_PAT_W_COUNT] < 1 || list[ADU_PAT_W_LENGTH] <= ADU_PAT_HDR_WORDS + 1) return -1;
    const auto* code = reinterpret_cast<const u_i1*>(list + ADU_PAT_HDR_WORDS + 1);
    if (*code != PAT_ENDLIT) return -1;
    i4 len = 0;
    adu_pat_pkget(code + 1, &len);
    return len;
}

// True when an alternative of the list holds PAT_ENDLIT, the op that
// measures from the value's end.
bool has_endlit(const u_i2* list) {
    const u_i2* alt = list + ADU_PAT_HDR_WORDS;
    const u_i2* const end = list + list[ADU_PAT_W_LENGTH];
    for (i4 a = 0; a < list[ADU_PAT_W_COUNT] && alt < end && alt[0] > 0; ++a, alt += alt[0]) {
        const auto* pc = reinterpret_cast<const u_i1*>(alt + 1);
        const auto* const alt_end = reinterpret_cast<const u_i1*>(alt + alt[0]);
        while (pc < alt_end) {
            if (*pc == PAT_ENDLIT) return true;
            if (adu_pat_decode(&pc, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) break;
        }
    }
    return false;
}

// The value's length in bytes, from its segments (a get sequence of its
// own, ended before the matching one starts).
DB_STATUS count_bytes(ADF_SESSION_BLOCK* scb, ADU_PAT_DATA_ACCESS* pda, ADF_FEXI_ROUTINE routine) {
    ADF_PERIPH_OP_BLOCK pop = pda->pda_pop;
    u_i8 total = 0;
    for (bool last = false; !last;) {
        const DB_STATUS st = routine(ADP_GET, &pop);
        if (st & 1) {
            const i4 error = static_cast<i4>(pop.pop_error);
            if (!(pop.pop_flags & ADP_C_BEGIN_MASK)) routine(ADP_FREE_NONSESS, &pop);
            scb->scb_error.err_id = error;
            return st;
        }
        pop.pop_flags &= ~(ADP_C_BEGIN_MASK | ADP_C_RANDOM_MASK);
        last = pop.pop_error == E_AD7001_ADP_NONEXT;
        const u_i1* src = nullptr;
        i4 len = 0;
        if (!string_bytes(&pda->pda_seg_value, 1, &src, &len))
            return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
        total += static_cast<u_i8>(len);
    }
    if (const DB_STATUS st = routine(ADP_FREE_NONSESS, &pop); st != E_DB_OK) return st;
    pda->pda_value_len = total;
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_patda_get(ADU_PAT_DATA_ACCESS* pda) {
    ADF_SESSION_BLOCK* scb = pda->pda_session;
    ADU_PAT_MATCH_BLOCK* mb = pda->pda_match;
    if (mb->pmb_flags & PMB_VALUE_END) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    const bool first = pda->pda_delivered == 0;
    if (!first) mb->pmb_seg_base += static_cast<u_i8>(mb->pmb_seg_end - mb->pmb_seg_start);
    pda->pda_offset = mb->pmb_seg_base;
    mb->pmb_flags = static_cast<u_i1>(mb->pmb_flags & ~PMB_VALUE_START);
    if (first) mb->pmb_flags |= PMB_VALUE_START;
    pda->pda_delivered = 1;

    if (!pda->pda_long) {
        mb->pmb_flags |= PMB_VALUE_END;
        if (pda->pda_direct) return E_DB_OK;
        const u_i1* data = nullptr;
        i4 len = 0;
        string_bytes(&pda->pda_value, count_unit(pda->pda_value.db_datatype < 0 ? -pda->pda_value.db_datatype
                                                                                  : pda->pda_value.db_datatype),
                     &data, &len);
        return deliver(pda, data, len);
    }

    // Long value: fetch the next segment.
    ADF_PERIPH_OP_BLOCK& pop = pda->pda_pop;
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    bool last = false;
    const u_i1* src = nullptr;
    i4 len = 0;
    if (pda->pda_seg_count == 0 && pda->pda_value_len == 0) {
        last = true;   // an empty coupon ends the value at once
    } else {
        if (routine == nullptr) return internal(scb, __LINE__, "No fexi rtn");
        if (pda->pda_seg_count == 0 && pda->pda_len_chars && has_endlit(mb->pmb_pattern))
            if (const DB_STATUS st = count_bytes(scb, pda, routine); st != E_DB_OK) return st;
        if (pda->pda_seg_count == 0 && (adu_pat_flags(mb->pmb_pattern) & AD_PAT_ENDLIT) && !pda->pda_bignore &&
            !pda->pda_len_chars) {
            // Skip the segments before the part that can hold the literal
            // (segments of whole characters may be short: not in character
            // mode).
            const i4 lit = endlit_length(mb->pmb_pattern);
            const u_i8 per = static_cast<u_i8>(pda->pda_seg_size - 2);
            if (lit >= 0 && pda->pda_value_len >= static_cast<u_i8>(lit)) {
                const u_i8 g = (pda->pda_value_len - static_cast<u_i8>(lit)) / per;
                if (g > 2 && g < 0x7FFFFFFF) {
                    pop.pop_flags |= ADP_C_RANDOM_MASK;
                    pop.pop_segno = static_cast<i4>(g + 1);
                    pda->pda_offset = mb->pmb_seg_base = g * per;
                }
            }
        }
        const DB_STATUS st = routine(ADP_GET, &pop);
        if (st & 1) {
            scb->scb_error.err_id = static_cast<i4>(pop.pop_error);
            mb->pmb_seg_start = mb->pmb_seg_end = mb->pmb_data_end = pda->pda_seg_buf;
            return st;
        }
        pop.pop_flags &= ~(ADP_C_BEGIN_MASK | ADP_C_RANDOM_MASK);
        ++pda->pda_seg_count;
        last = pop.pop_error == E_AD7001_ADP_NONEXT;
        if (!string_bytes(&pda->pda_seg_value, pda->pda_units || pda->pda_elements ? 2 : 1, &src, &len))
            return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    }
    if (last) mb->pmb_flags |= PMB_VALUE_END;

    // Carried bytes go in front of the segment.
    if (pda->pda_carry_len > 0) {
        if (pda->pda_carry_buf == nullptr) {
            STATUS st = OK;
            pda->pda_carry_buf = static_cast<u_i1*>(
                QZMEreqmem(0, static_cast<u_i8>(pda->pda_seg_size) + kCarryMax + kSpare, 1, &st));
            if (pda->pda_carry_buf == nullptr) return aduErrorFcn(scb, E_AD2042_MEMALLOC, kFile, __LINE__, 0);
        }
        if (len > pda->pda_seg_size) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
        std::memmove(pda->pda_carry_buf + pda->pda_carry_len, src, static_cast<size_t>(len));
        std::memcpy(pda->pda_carry_buf, pda->pda_carry, static_cast<size_t>(pda->pda_carry_len));
        src = pda->pda_carry_buf;
        len += pda->pda_carry_len;
        pda->pda_carry_len = 0;
    }
    // A character cut by the segment's end waits for the next segment.
    if (!last) {
        const i4 tail = cut_tail(src, len, pda->pda_units || pda->pda_elements);
        std::memcpy(pda->pda_carry, src + len - tail, static_cast<size_t>(tail));
        pda->pda_carry_len = tail;
        len -= tail;
    } else if (pda->pda_carry_len > 0) {
        pda->pda_carry_len = 0;
    }
    if (pda->pda_xform == nullptr) {
        mb->pmb_seg_start = src;
        mb->pmb_seg_end = mb->pmb_data_end = src + len;
        return E_DB_OK;
    }
    return deliver(pda, src, len);
}

DB_STATUS adu_patda_term(ADU_PAT_DATA_ACCESS* pda) {
    DB_STATUS st = E_DB_OK;
    if (pda->pda_long && pda->pda_seg_count > 0) {
        if (const ADF_FEXI_ROUTINE routine = adu_lo_routine(pda->pda_session)) st = routine(ADP_FREE_NONSESS, &pda->pda_pop);
    }
    for (u_i1** p : {&pda->pda_seg_buf, &pda->pda_carry_buf, &pda->pda_xform}) {
        if (*p) MEfree(*p);
        *p = nullptr;
    }
    return st;
}
