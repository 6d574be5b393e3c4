// Moves into and out of long values (adu_lvch_move): a string cut into
// segments and stored, segments fetched and joined into a string, and the
// copy of a whole long value into another long type.
//
// Stored piece i (segment length L, unit u: 2 for nvarchar, else 1):
//
//   | count (u16, units) | data: at most (L - 2) / u units |
//
// Pieces are taken from the converted value in the work block one after
// the other; the count word of the next piece is written over the last two
// bytes of the piece just stored. In character mode (multi-byte installation
// or UTF-8 session) a varchar piece ends on a whole character, so that every
// segment holds whole characters as the long-value functions count them.
#include <cstring>
#include <vector>

#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulo.h"
#include "common/hdr/adustr.h"

namespace {

// Routes each move down one of three paths, chosen by which side is long. A locator source is
// first turned into a long value, so the later steps see just long values and strings. Long to
// long is a single copy operation on the session's routine. For the other two paths the segment
// type is looked up from the long side, and one work block is allocated and passed to the helper,
// which drives the routine through a sequence of puts or gets. Begin and end flags in the
// operation block mark the sequence, so its calls must stay in order.
constexpr const char* kFile = "adulvch";
// Leaves 32000 data bytes after the count word, so a count taken from this block fits in 16 bits.
constexpr i4 kWorkBlock = 32002;  // converted string or one segment
constexpr i4 kJoinArea = 32512;   // joining value of a fixed destination

// A type number and its negative stand for the same type here; comparisons must use the folded
// value or negative types would miss their case.
i2 abs_type(i2 t) { return t < 0 ? static_cast<i2>(-t) : t; }
DB_STATUS internal_text(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}
DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line) { return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, line, 0); }
// A failed operation leaves its error number as the session's.
DB_STATUS op_failure(ADF_SESSION_BLOCK* scb, const ADF_PERIPH_OP_BLOCK& pop, DB_STATUS st) {
    scb->scb_error.err_id = static_cast<i4>(pop.pop_error);
    return st;
}

bool spatial(i2 t) {
    switch (abs_type(t)) {
        case DB_GEOM_TYPE: case DB_POINT_TYPE: case DB_MPOINT_TYPE: case DB_LINE_TYPE: case DB_MLINE_TYPE:
        case DB_POLY_TYPE: case DB_MPOLY_TYPE: case DB_GEOMC_TYPE: return true;
        default: return false;
    }
}
// These types begin with a count word, so segments can be joined in place in such a destination
// when no conversion is needed.
bool counted(i2 t) {
    switch (abs_type(t)) {
        case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_NVCHR_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE:
        case DB_UTF8_TYPE: return true;
        default: return false;
    }
}
// These types have no count word. A value for them is joined in a side area that has one, then
// converted.
bool fixed(i2 t) {
    switch (abs_type(t)) {
        case DB_CHA_TYPE: case DB_BYTE_TYPE: case DB_NCHR_TYPE: case DB_CHR_TYPE: return true;
        default: return false;
    }
}

// Long-to-long pairs a copy may join.
bool copy_allowed(i2 from, i2 to) {
    // Taken together, the tests let long byte, long varchar and the spatial types copy into one
    // another in both directions. Other types, long nvarchar among them, copy just into
    // themselves.
    from = abs_type(from);
    to = abs_type(to);
    if (from == to) return true;
    if ((from == DB_LBYTE_TYPE || spatial(from)) && (to == DB_LVCH_TYPE || spatial(to))) return true;
    return (from == DB_LVCH_TYPE || spatial(from)) && (to == DB_LBYTE_TYPE || spatial(to));
}

// Copied bytewise because the word can sit at an odd address: after a piece of 7 bytes the next
// count word starts at offset 7.
u_i2 count_at(const char* p) {
    u_i2 n;
    std::memcpy(&n, p, sizeof n);
    return n;
}
void put_count(char* p, i4 n) {
    const u_i2 c = static_cast<u_i2>(n);
    std::memcpy(p, &c, sizeof c);
}

// The converter of a source into segments of `segtype`, or null.
ADU_LO_CONVERT into_segment(i2 src, i2 segtype) {
    src = abs_type(src);
    switch (abs_type(segtype)) {
        case DB_VCH_TYPE:
            return src == DB_NCHR_TYPE || src == DB_NVCHR_TYPE ? adu_nvchr_coerce : adu_1strtostr;
        // Null can come back from this case alone. An nvarchar source is not listed because the
        // caller copies a source of the segment's own type without a converter.
        case DB_NVCHR_TYPE:
            switch (src) {
                case DB_CHR_TYPE: case DB_CHA_TYPE: case DB_VCH_TYPE: case DB_TXT_TYPE: case DB_NCHR_TYPE:
                    return adu_nvchr_coerce;
                case DB_BYTE_TYPE: case DB_VBYTE_TYPE: case DB_LTXT_TYPE: return adu_1strtostr;
                case DB_UTF8_TYPE: return adu_nvchr_toutf8;
                default: return nullptr;
            }
        default: return adu_1strtostr;
    }
}

DB_STATUS string_into_long(ADF_SESSION_BLOCK* scb, ADF_FEXI_ROUTINE routine, DB_VALUE_DESC* src, DB_VALUE_DESC* dst,
                           const DB_VALUE_DESC& seg, std::vector<char>& work) {
    const i2 segtype = abs_type(seg.db_datatype);
    const i4 unit = segtype == DB_NVCHR_TYPE ? 2 : 1;
    ADF_PERIPHERAL_VALUE per{};
    per.per_tag = ADF_PER_TAG;
    // Written before the conversion, so a failure there leaves a header of length zero in the
    // destination.
    std::memcpy(dst->db_data, &per, sizeof per);

    DB_VALUE_DESC conv{work.data(), kWorkBlock, segtype, 0, src->db_collation};
    if (abs_type(src->db_datatype) == segtype) {
        // The count is turned into bytes and checked against both the source and the work block
        // before copying. An nvarchar count of 10 gives 10 * 2 + 2 = 22 bytes.
        i4 n = count_at(static_cast<const char*>(src->db_data)) * unit + 2;
        if (n > src->db_length || n > kWorkBlock) return internal(scb, __LINE__);
        std::memcpy(work.data(), src->db_data, static_cast<size_t>(n));
    } else {
        const ADU_LO_CONVERT cvt = into_segment(src->db_datatype, segtype);
        if (cvt == nullptr) return internal_text(scb, __LINE__, "lvch in-under type");
        if (cvt(scb, src, &conv) != E_DB_OK) return internal_text(scb, __LINE__, "lvch in-under cv");
    }
    // Must be read before the loop, which overwrites this word with the first piece's count. The
    // total is in units of the segment type, and it goes into the header before the first put.
    const i4 total = count_at(work.data());
    per.per_length_low = total;
    std::memcpy(dst->db_data, &per, sizeof per);
    if (total == 0) return E_DB_OK;  // the empty value: nothing to store

    const bool whole_chars = segtype == DB_VCH_TYPE && (adu_multibyte(scb) || adu_utf8(scb));
    // Rounded down to whole units, so an odd segment length cannot split a UCS-2 unit: length 2001
    // gives 1999 / 2 * 2 = 1998 bytes.
    const i4 room = (seg.db_length - 2) / unit * unit;
    ADF_PERIPH_OP_BLOCK pop;
    adu_lo_init_pop(&pop);
    pop.pop_value = dst;
    pop.pop_flags = ADP_C_BEGIN_MASK;
    // With segment length 10 and 20 bytes of varchar outside character mode, room is 8: the pieces
    // start at 0, 8 and 16 and carry 8, 8 and 4 bytes.
    for (i4 at = 0;;) {  // `at`: offset of the current piece's count word
        char* piece = work.data() + at;
        // At the top of each pass the count word covers everything not yet stored, not just this
        // piece.
        const i4 left = count_at(piece) * unit;
        i4 take = left;
        // An exact fit counts as the last piece, so no empty segment follows it: 8 bytes left in a
        // segment of length 10 give 10 > 10, which is false.
        if (left + 2 > seg.db_length) {
            take = whole_chars ? adu_whole_chars(piece + 2, left, room) : room;
            // A take of zero would leave the offset where it is and the loop would never end.
            if (take <= 0) take = room;  // a character longer than a segment
            put_count(piece, take / unit);
        } else {
            // A value that fits one segment is put once, with the begin and end flags both set.
            pop.pop_flags |= ADP_C_END_MASK;
        }
        DB_VALUE_DESC piece_dv{piece, seg.db_length, segtype, 0, src->db_collation};
        pop.pop_segment = &piece_dv;
        if (const DB_STATUS st = routine(ADP_PUT, &pop); st != E_DB_OK) return op_failure(scb, pop, st);
        if (pop.pop_flags & ADP_C_END_MASK) return E_DB_OK;
        pop.pop_flags &= ~ADP_C_BEGIN_MASK;
        at += take;
        // Has to follow the put, since it destroys bytes of the piece just handed over. The new
        // count is what remains, so the next pass sees a shorter string of the same layout.
        put_count(work.data() + at, (left - take) / unit);
    }
}

// Joins the segments behind one count word, either directly in the destination or in a side area
// that is converted at the end. Text beyond the capacity is cut without an error.
DB_STATUS long_into_string(ADF_SESSION_BLOCK* scb, ADF_FEXI_ROUTINE routine, DB_VALUE_DESC* src, DB_VALUE_DESC* dst,
                           const DB_VALUE_DESC& seg, std::vector<char>& work) {
    const i2 segtype = abs_type(seg.db_datatype);
    const i2 dt = abs_type(dst->db_datatype);
    std::vector<char> area;
    DB_VALUE_DESC join{};
    // Points the join at a zeroed side area. The vector belongs to the enclosing function because
    // the join still refers to it during the final conversion.
    auto over_area = [&](i2 type, i4 length) -> bool {
        if (length < 2 || length > kJoinArea) return false;
        area.assign(static_cast<size_t>(length), 0);
        join = {area.data(), length, type, 0, dst->db_collation};
        return true;
    };
    if (segtype == DB_NVCHR_TYPE) {
        if (!counted(dt) && !fixed(dt)) return internal_text(scb, __LINE__, "lvch out-under u-type");
        if (!over_area(DB_NVCHR_TYPE, dst->db_length + (fixed(dt) ? 2 : 0))) return internal(scb, __LINE__);
    } else if (counted(dt) && dt != DB_UTF8_TYPE && dt != DB_NVCHR_TYPE) {
        // Copies the descriptor, not the data: both now share one buffer, which the test after the
        // loop relies on to skip conversion.
        join = *dst;
    } else if (fixed(dt) || dt == DB_NVCHR_TYPE) {
        // An nvarchar destination of byte or character segments joins as
        // varchar first, like nchar, and is converted below.
        if (!over_area(dt == DB_BYTE_TYPE ? DB_VBYTE_TYPE : DB_VCH_TYPE,
                       dt == DB_NVCHR_TYPE ? kJoinArea : dst->db_length + 2))
            return internal(scb, __LINE__);
    } else {
        // A UTF-8 destination ends up here too unless the segments are nvarchar.
        return internal_text(scb, __LINE__, "lvch out-under type");
    }

    const i4 unit = abs_type(join.db_datatype) == DB_NVCHR_TYPE ? 2 : 1;
    char* jp = static_cast<char*>(join.db_data);
    const i4 cap = (join.db_length - 2) / unit * unit;
    const bool whole_chars = unit == 1 && abs_type(join.db_datatype) != DB_VBYTE_TYPE && (adu_multibyte(scb) || adu_utf8(scb));
    i4 have = 0;
    // Set before any fetch, so an empty source yields a valid empty string that still passes
    // through the conversion below.
    put_count(jp, 0);
    if (!adu_lo_empty(src)) {
        DB_VALUE_DESC piece{work.data(), seg.db_length, segtype, 0, src->db_collation};
        ADF_PERIPH_OP_BLOCK pop;
        adu_lo_init_pop(&pop);
        pop.pop_value = src;
        pop.pop_segment = &piece;
        pop.pop_flags = ADP_C_BEGIN_MASK;
        for (bool last = false; !last;) {
            const DB_STATUS st = routine(ADP_GET, &pop);
            pop.pop_flags = 0;
            if (st != E_DB_OK) {
                // The end of the value arrives as a status with the low bit clear plus the no-next
                // error. That get still delivers a segment, so the loop appends it before
                // stopping.
                if ((st & 1) != 0 || pop.pop_error != E_AD7001_ADP_NONEXT) return op_failure(scb, pop, st);
                last = true;
            }
            const i4 n = count_at(work.data()) * (segtype == DB_NVCHR_TYPE ? 2 : 1);
            // The stored count is checked against the segment length before it is used as a copy
            // size.
            if (n + 2 > seg.db_length) return internal(scb, __LINE__);
            // With capacity 10 and 8 bytes joined, a segment of 8 bytes contributes 2.
            i4 take = n < cap - have ? n : cap - have;
            if (whole_chars && take < n) take = adu_whole_chars(work.data() + 2, n, take);
            std::memcpy(jp + 2 + have, work.data() + 2, static_cast<size_t>(take));
            have += take;
            put_count(jp, have / unit);
            if (have >= cap && !last) {  // full: the rest would be cut anyway
                // Stopping early leaves the get sequence open, so it is ended here. The status is
                // ignored because the result is already complete.
                routine(ADP_FREE_NONSESS, &pop);
                break;
            }
        }
    }
    if (join.db_data == dst->db_data) return E_DB_OK;
    if (abs_type(join.db_datatype) == DB_NVCHR_TYPE)
        return dt == DB_UTF8_TYPE ? adu_nvchr_toutf8(scb, &join, dst) : adu_nvchr_coerce(scb, &join, dst);
    return dt == DB_NCHR_TYPE || dt == DB_NVCHR_TYPE ? adu_nvchr_coerce(scb, &join, dst) : adu_1strtostr(scb, &join, dst);
}

}  // namespace

// At least one side must be long once a locator has been resolved; otherwise the call is refused.
DB_STATUS adu_lvch_move(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    if (routine == nullptr) return internal_text(scb, __LINE__, "lvch fexi null");
    alignas(8) char held_area[ADF_PERIPHERAL_SIZE];
    // Kept at function scope because the source pointer may refer to it until the move is done.
    DB_VALUE_DESC held{};
    DB_VALUE_DESC* src = v;
    const i2 st_type = abs_type(src->db_datatype);
    if (st_type == DB_LCLOC_TYPE || st_type == DB_LNLOC_TYPE || st_type == DB_LBLOC_TYPE) {
        held = {held_area, ADF_PERIPHERAL_SIZE,
                st_type == DB_LCLOC_TYPE ? DB_LVCH_TYPE : st_type == DB_LNLOC_TYPE ? DB_LNVCHR_TYPE : DB_LBYTE_TYPE, 0,
                src->db_collation};
        if (const DB_STATUS st = adu_locator_to_cpn(scb, src, &held); st != E_DB_OK) return st;
        src = &held;
    }
    const bool src_long = adu_is_long(src->db_datatype);
    const bool dst_long = adu_is_long(res->db_datatype);
    if (!src_long && !dst_long) return internal(scb, __LINE__);

    if (src_long && dst_long) {
        if (!copy_allowed(src->db_datatype, res->db_datatype)) return internal_text(scb, __LINE__, "lvch dt diff");
        if (adu_lo_empty(src)) {
            // An empty value is copied as its header alone, and the routine is not called.
            std::memcpy(res->db_data, src->db_data, ADF_PERIPHERAL_SIZE);
            return E_DB_OK;
        }
        ADF_PERIPHERAL_VALUE per{};
        std::memcpy(&per, src->db_data, sizeof per);
        per.per_tag = ADF_PER_TAG;
        // Lengths carry over but the coupon does not, so the destination does not start out
        // referring to the source's stored data.
        std::memset(&per.per_coupon, 0, sizeof per.per_coupon);
        std::memcpy(res->db_data, &per, sizeof per);
        ADF_PERIPH_OP_BLOCK pop;
        adu_lo_init_pop(&pop);
        pop.pop_value = src;
        // For a copy this field holds the whole destination value, not a segment.
        pop.pop_segment = res;
        pop.pop_flags = ADP_C_BEGIN_MASK;
        if (const DB_STATUS st = routine(ADP_COPY, &pop); st != E_DB_OK) return op_failure(scb, pop, st);
        return E_DB_OK;
    }

    DB_VALUE_DESC seg{};
    if (const DB_STATUS st = adi_per_under(scb, abs_type(src_long ? src->db_datatype : res->db_datatype), &seg);
        st != E_DB_OK)
        return st;
    // The count word plus one unit is the least a segment can hold; anything shorter would leave
    // no room for data and the put loop could not advance. The upper limit lets a fetched segment
    // fit in the work block.
    const i4 min_seg = abs_type(seg.db_datatype) == DB_NVCHR_TYPE ? 4 : 3;
    if (seg.db_length < min_seg || seg.db_length > kWorkBlock) return internal(scb, __LINE__);
    std::vector<char> work(kWorkBlock);
    return src_long ? long_into_string(scb, routine, src, res, seg, work)
                    : string_into_long(scb, routine, src, res, seg, work);
}
