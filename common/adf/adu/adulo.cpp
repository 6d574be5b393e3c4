// Long values over the peripheral-operation routine: the work space and its
// set-up, the segment filter loop, segment fetches and the whole-segment
// skip, locators and the release operations, the comparison of two long
// values and the coercions between long types (common/hdr/adulo.h).
//
// Work space (the function instance's work space, caller-owned):
//
//   | ADU_LO_WORKSPACE | input area: one segment | output area: the rest |
//
// The filter loop reads the input value one segment at a time (514) into the
// input area, lets the filter write the output segment (count + data) at the
// start of the output area and stores it (515); a coercion may leave
// converted bytes behind the stored segment for the next round. Nothing here
// holds a long value whole.
//
// This program installs no peripheral-operation routine; each routine checks
// for it before the first call, and an empty value never reaches it.
#include <cstring>
#include <vector>

#include "cl/hdr/me.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adulo.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr const char* kFile = "adulo";
// Both areas start this many bytes into the work space, so the room for segments is db_length
// minus kRecord.
constexpr i4 kRecord = static_cast<i4>(sizeof(ADU_LO_WORKSPACE));
constexpr i4 kNvarcharUnit = 2;

// Drops the sign of a type, so a type and its negative find the same row and compare as equal.
i2 abs_type(i2 t) { return t < 0 ? static_cast<i2>(-t) : t; }

DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line) { return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, line, 0); }
DB_STATUS internal_text(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}
DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }
// A failed operation: its block's error number, or 0x27000 when it left none.
DB_STATUS op_failure(ADF_SESSION_BLOCK* scb, const ADF_PERIPH_OP_BLOCK& pop, i4 line) {
    return report(scb, pop.pop_error != 0 ? static_cast<i4>(pop.pop_error) : E_AD7000_ADP_BAD_INFO, line);
}

// Copies the in-row structure out instead of casting db_data, which therefore needs no alignment.
// A change to the copy reaches the value only when it is copied back, as adu_lo_convert does with
// the length.
ADF_PERIPHERAL_VALUE in_row(const DB_VALUE_DESC* v) {
    ADF_PERIPHERAL_VALUE per{};
    std::memcpy(&per, v->db_data, sizeof per);
    return per;
}

// Returns 0 both for a type without a row and for one that is not long; callers take 0 as a
// refusal.
i2 underlying(i2 type) {
    const ADI_DT_ROW* row = adi_dtrow(abs_type(type));
    return row != nullptr && (row->dt_stat & AD_DT_PERIPHERAL) ? row->dt_underlying : 0;
}

bool is_locator(i2 type) {
    const i2 t = abs_type(type);
    return t == DB_LNLOC_TYPE || t == DB_LBLOC_TYPE || t == DB_LCLOC_TYPE;
}

// The long type a locator stands for.
i2 long_of_locator(i2 type) {
    switch (abs_type(type)) {
        case DB_LCLOC_TYPE: return DB_LVCH_TYPE;
        case DB_LNLOC_TYPE: return DB_LNVCHR_TYPE;
        // Takes every type other than the two above, not just DB_LBLOC_TYPE, so callers test
        // is_locator first.
        default: return DB_LBYTE_TYPE;
    }
}

u_i4 pop_identifier() {
    u_i4 id;
    // Copies the four characters without the terminator. Their order in memory is the same on each
    // machine, while the integer value depends on its byte order.
    std::memcpy(&id, "#POP", sizeof id);
    return id;
}

// Bytes of one unit of a segment type.
i4 unit_of(i2 segtype) { return abs_type(segtype) == DB_NVCHR_TYPE ? kNvarcharUnit : 1; }

// The count at the head of a segment is 16 bits wide and in units, not bytes: 10 in an nvarchar
// segment means 20 bytes of data.
u_i2 seg_count(const DB_VALUE_DESC* seg) {
    u_i2 n;
    std::memcpy(&n, seg->db_data, sizeof n);
    return n;
}
void set_seg_count(DB_VALUE_DESC* seg, i4 n) {
    const u_i2 c = static_cast<u_i2>(n);
    std::memcpy(seg->db_data, &c, sizeof c);
}

}  // namespace

// Tells whether the count stays within the segment, whose db_length includes the two count bytes.
// An nvarchar count of 10 needs a db_length of 22; 21 is refused. The fetching code here asks this
// before it uses a count that came from the store.
bool adu_lo_seg_fits(const DB_VALUE_DESC* seg) {
    return static_cast<i4>(seg_count(seg)) * unit_of(seg->db_datatype) <= seg->db_length - 2;
}

bool adu_is_long(i2 type) {
    const ADI_DT_ROW* row = adi_dtrow(abs_type(type));
    return row != nullptr && (row->dt_stat & AD_DT_PERIPHERAL) != 0;
}

// Both halves of the length must be zero. A value with a zero low half and a non-zero high half is
// not empty.
bool adu_lo_empty(const DB_VALUE_DESC* v) {
    const ADF_PERIPHERAL_VALUE per = in_row(v);
    return per.per_length_high == 0 && per.per_length_low == 0;
}

// Prefers the session's own server block and falls back to Adf_globs, which is how release gets
// its routine without a session. The result is null when no table or no routine is there, so each
// caller tests it.
ADF_FEXI_ROUTINE adu_lo_routine(const ADF_SESSION_BLOCK* scb) {
    const ADF_SERVER_BLOCK* srv = scb != nullptr && scb->scb_server != nullptr ? scb->scb_server : Adf_globs;
    if (srv == nullptr || srv->srv_fexi == nullptr) return nullptr;
    return srv->srv_fexi->fexi_slot[ADF_FEXI_PERIPH].fexi_routine;
}

// Clears the whole block before filling in the header. Flags, segment number and continuation
// therefore start at zero, and a caller sets just the fields its operation needs.
void adu_lo_init_pop(ADF_PERIPH_OP_BLOCK* pop) {
    std::memset(pop, 0, sizeof *pop);
    pop->pop_header.hdr_size = static_cast<i8>(sizeof *pop);
    pop->pop_header.hdr_type = ADF_POP_TYPE;
    pop->pop_header.hdr_reserved = -1;
    pop->pop_header.hdr_owner[0] = pop->pop_header.hdr_owner[1] = -1;
    pop->pop_header.hdr_id = pop_identifier();
}

// ---------------------------------------------------------------------------
// Work space and filter loop.

DB_STATUS adu_lo_setup_workspace(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* res, DB_VALUE_DESC* work,
                                 i4 divisor) {
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    // The record is laid directly over db_data, hence the alignment test. A work space with room
    // for the record and nothing more is refused too.
    if (work == nullptr || work->db_data == nullptr || work->db_length <= kRecord || routine == nullptr ||
        reinterpret_cast<uintptr_t>(work->db_data) % alignof(ADU_LO_WORKSPACE) != 0 || divisor < 1)
        return internal(scb, __LINE__);
    // Without a result descriptor the output segments take the input's segment type. A type that
    // is not long gives 0 and ends the call here.
    const i2 in_under = underlying(in->db_datatype);
    const i2 res_under = res != nullptr ? underlying(res->db_datatype) : in_under;
    if (in_under == 0 || res_under == 0) return internal(scb, __LINE__);

    auto* ws = static_cast<ADU_LO_WORKSPACE*>(work->db_data);
    std::memset(ws, 0, sizeof *ws);
    // The length is left 0 for ADP_INFORMATION to fill in through pop_underlying; it is read back
    // below as the segment length.
    ws->adw_under_dv = {nullptr, 0, in_under, 0, in->db_collation};
    adu_lo_init_pop(&ws->adw_adc);
    ws->adw_adc.pop_flags = ADP_C_BEGIN_MASK;
    ws->adw_adc.pop_underlying = &ws->adw_under_dv;
    if (routine(ADP_INFORMATION, &ws->adw_adc) != E_DB_OK) return op_failure(scb, ws->adw_adc, __LINE__);

    // One input segment, the rest for output; both must hold a segment
    // (a count and at least one unit).
    const i4 seglen = ws->adw_under_dv.db_length;
    // One input segment may take at most one part in `divisor` of the room, which leaves the rest
    // for output that may grow. With 2000-byte segments, divisor 3 and 6000 bytes after the
    // record, the share is 2000 and passes, and the output gets 4000; with 5999 bytes the share is
    // 1999 and the call fails.
    i4 n = (work->db_length - kRecord) / divisor;
    // The smallest length accepted is 3 for one-byte units and 4 for nvarchar.
    if (seglen <= 2 + unit_of(in_under) - 1 || n < seglen) return internal(scb, __LINE__);
    n = seglen;
    // Any state but ADU_LO_MORE_OUT makes the first round of the filter loop fetch a segment.
    ws->adw_state = ADU_LO_SEG_DONE;
    ws->adw_in_size = n;
    ws->adw_in_area = static_cast<char*>(work->db_data) + kRecord;
    ws->adw_out_size = work->db_length - kRecord - n;
    ws->adw_out_area = ws->adw_in_area + n;
    // Matters for a divisor of 1, where the input segment may use up the room. From 2 upwards the
    // share test above already leaves at least one segment for output.
    if (ws->adw_out_size < seglen) return internal(scb, __LINE__);
    ws->adw_fragment = {ws->adw_in_area, seglen, in_under, 0, in->db_collation};
    ws->adw_out_fragment = {ws->adw_out_area, ws->adw_out_size, res_under, 0,
                            res != nullptr ? res->db_collation : in->db_collation};
    return E_DB_OK;
}

// Set-up for filters whose output has the input's type; the input segment may take up to half of
// the room.
DB_STATUS adu_0lo_setup_workspace(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* work) {
    return adu_lo_setup_workspace(scb, in, nullptr, work, 2);
}

// Runs get, filter and put until the input ends or the filter says it is finished. The work space
// must come from adu_lo_setup_workspace, because its block is the template for both the reading
// and the writing block. A result can be built over several calls: `flags` tells whether this call
// holds its beginning, its end or both.
DB_STATUS adu_lo_filter(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* res, ADU_LO_FILTER filter,
                        ADU_LO_WORKSPACE* ws, i4 flags, ADF_PERIPH_OP_BLOCK* in_pop) {
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    if (!adu_is_long(res->db_datatype) || routine == nullptr) return internal(scb, __LINE__);
    DB_VALUE_DESC res_seg{};
    if (const DB_STATUS st = adi_per_under(scb, abs_type(res->db_datatype), &res_seg); st != E_DB_OK) return st;

    ADF_PERIPH_OP_BLOCK local;
    // With in_pop the caller sees the state of the reads after the return. What the block held
    // before is overwritten.
    ADF_PERIPH_OP_BLOCK& ib = in_pop != nullptr ? *in_pop : local;
    ib = ws->adw_adc;
    ib.pop_value = in;
    ib.pop_segment = &ws->adw_fragment;
    ADF_PERIPH_OP_BLOCK ob = ws->adw_adc;
    ob.pop_value = res;
    ob.pop_segment = &ws->adw_out_fragment;
    ob.pop_flags = flags & ADP_C_BEGIN_MASK;
    ob.pop_option = 1;
    // Picks up where an earlier call on the same work space left the result; the matching save is
    // after the loop.
    ob.pop_continuation = ws->adw_continuation;
    ob.pop_underlying = &res_seg;
    if (flags & ADP_C_BEGIN_MASK) {  // a new result: no coupon until the first put
        ADF_PERIPHERAL_VALUE fresh{};
        fresh.per_tag = ADF_PER_TAG;
        std::memcpy(res->db_data, &fresh, sizeof fresh);
    }

    const i4 seglen = ws->adw_under_dv.db_length;
    bool in_done = false;
    for (;;) {
        // ADU_LO_MORE_OUT means the filter still has output from the segment in hand, so neither a
        // fetch nor the end test runs and the filter is called again with the same input.
        if (!in_done && ws->adw_state != ADU_LO_MORE_OUT) {
            const DB_STATUS st = routine(ADP_GET, &ib);
            // An odd status is an error. An even one other than E_DB_OK, together with
            // E_AD7001_ADP_NONEXT, marks the segment just delivered as the last.
            if ((st & 1) != 0 || (st != E_DB_OK && ib.pop_error != E_AD7001_ADP_NONEXT))
                return op_failure(scb, ib, __LINE__);
            // The last segment still has to pass through the filter below; the loop ends on a
            // later round.
            if (st != E_DB_OK) in_done = true;
            ib.pop_flags &= ~(ADP_C_BEGIN_MASK | ADP_C_RANDOM_MASK);
            if (!adu_lo_seg_fits(&ws->adw_fragment)) return internal(scb, __LINE__);  // a count beyond its segment
        } else if (in_done && ws->adw_state != ADU_LO_MORE_OUT) {
            break;
        }
        // Reset in each round because the filter may have changed it. It also holds the filter to
        // one segment, though the output area may be larger.
        ws->adw_out_fragment.db_length = seglen;
        if (const DB_STATUS st = filter(scb, &ws->adw_fragment, &ws->adw_out_fragment, ws); st != E_DB_OK) return st;
        const i4 state = ws->adw_state;
        if (state == ADU_LO_FINISHED || state == ADU_LO_FINISHED_NONE) in_done = true;
        // The end flag goes on the put that really is the last. If the last input segment fills
        // two output segments, the first put sees ADU_LO_MORE_OUT and goes without the flag, and
        // the second carries it.
        if (in_done && state != ADU_LO_MORE_OUT) ob.pop_flags |= flags & ADP_C_END_MASK;
        // Other states, ADU_LO_FINISHED_NONE among them, store nothing in this round.
        if (state == ADU_LO_SEG_DONE || state == ADU_LO_MORE_OUT || state == ADU_LO_FINISHED) {
            if (routine(ADP_PUT, &ob) != E_DB_OK) return op_failure(scb, ob, __LINE__);
            // Cleared after a successful put and not at the end of the round, so rounds that store
            // nothing leave the flag for the first real put.
            ob.pop_flags &= ~ADP_C_BEGIN_MASK;
        }
    }
    const DB_STATUS st = routine(ADP_FREE_NONSESS, &ib);
    ws->adw_continuation = ob.pop_continuation;
    return st;
}

// ---------------------------------------------------------------------------
// Segment fetches.

DB_STATUS adu_getseg(ADF_SESSION_BLOCK* scb, ADF_PERIPH_OP_BLOCK* pop, char** start, char** end, i4* last,
                     i4 segno) {
    *last = 0;
    *start = *end = nullptr;
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    if (routine == nullptr) return internal(scb, __LINE__);
    DB_STATUS st = E_DB_OK;
    // Segment number 0 asks for the next segment in order. Another number is fetched by position,
    // unless it is the one the block already holds; then no call is made and the segment in hand
    // is answered again.
    if (segno == 0) {
        st = routine(ADP_GET, pop);
    } else if (segno != pop->pop_segno) {
        // The running scan is given up before the block is set to a new position.
        if ((st = routine(ADP_FREE_NONSESS, pop)) != E_DB_OK) return st;
        pop->pop_segno_high = 0;
        pop->pop_segno = segno;
        pop->pop_flags = ADP_C_BEGIN_MASK | ADP_C_RANDOM_MASK;
        st = routine(ADP_GET, pop);
    }
    // Later calls with segment number 0 then read on from here instead of starting afresh.
    pop->pop_flags &= ~(ADP_C_BEGIN_MASK | ADP_C_RANDOM_MASK);
    if (st != E_DB_OK) {
        // Running past the end gives E_DB_ERROR with the number left in pop_error and nothing
        // reported to the session, so the caller can treat it as an end.
        if ((st & 1) != 0 && pop->pop_error == E_AD7001_ADP_NONEXT) return E_DB_ERROR;  // not answered
        if ((st & 1) != 0 || pop->pop_error != E_AD7001_ADP_NONEXT) return op_failure(scb, *pop, __LINE__);
        *last = 1;
    }
    // A fetch by position that landed on another segment is turned into the same past-the-end
    // answer.
    if (segno != 0 && pop->pop_segno != segno) {
        pop->pop_error = E_AD7001_ADP_NONEXT;
        return E_DB_ERROR;
    }
    if (!adu_lo_seg_fits(pop->pop_segment)) return internal(scb, __LINE__);
    i4 len = 0;
    char* addr = nullptr;
    // The data is the range from start up to, but not including, end, and lies in the caller's
    // segment buffer, so the next fetch into that buffer overwrites it. Both pointers stay null on
    // each failing return.
    if (const DB_STATUS s = adu_lenaddr(scb, pop->pop_segment, &len, &addr); s != E_DB_OK) return s;
    *start = addr;
    *end = addr + len;
    return E_DB_OK;
}

// Whole segments before `offset` (characters from 0) that can be passed
// over: only when the last segment shows that all before it are full.
DB_STATUS adu_opz_skip(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADU_LO_WORKSPACE* ws, i4 offset, i4* skipped,
                       i4* segno) {
    *skipped = 0;
    *segno = 0;
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    // A character offset gives a segment number by division only if each character takes one unit,
    // so multibyte and UTF-8 sessions skip nothing. Each return of this routine is E_DB_OK:
    // without a skip the caller simply reads from the start.
    if (routine == nullptr || adu_multibyte(scb) || adu_utf8(scb) || adu_lo_empty(v) || offset <= 0) return E_DB_OK;
    const i4 unit = unit_of(ws->adw_under_dv.db_datatype);
    const i4 per_seg = (ws->adw_under_dv.db_length - 2) / unit;
    if (per_seg <= 0) return E_DB_OK;
    const i4 k = offset / per_seg;
    // The probe costs a fetch of its own, so it is made only when at least three whole segments
    // lie before the offset.
    if (k + 1 <= 3) return E_DB_OK;
    const i4 length = in_row(v).per_length_low;
    // Number and fill of the last segment if all before it are full. With 1000 characters a
    // segment and a length of 5200 that is segment 6 with 200 characters. Offset 3500 then gives k
    // = 3: 3000 characters are skipped and reading starts at segment 4.
    const i4 last_no = length / per_seg + 1;
    if (k + 1 > last_no) return E_DB_OK;
    ADF_PERIPH_OP_BLOCK& pop = ws->adw_adc;
    pop.pop_value = v;
    pop.pop_segment = &ws->adw_fragment;
    pop.pop_segno_high = 0;
    pop.pop_segno = last_no;
    pop.pop_flags = ADP_C_BEGIN_MASK | ADP_C_RANDOM_MASK;
    const DB_STATUS st = routine(ADP_GET, &pop);
    // All three must hold: the routine says this is the last segment, it has the number asked for,
    // and its count is the remainder. A shorter segment anywhere before would shift one of them,
    // and nothing is skipped.
    if (st == E_DB_WARN && pop.pop_error == E_AD7001_ADP_NONEXT && pop.pop_segno == last_no &&
        seg_count(&ws->adw_fragment) == length % per_seg) {
        *skipped = k * per_seg;
        *segno = k + 1;
    }
    routine(ADP_FREE_NONSESS, &pop);
    // Restores the flags set-up left, since adu_lo_filter copies this block for its reads. The
    // input fragment now holds the probed segment and must be fetched anew.
    pop.pop_flags = ADP_C_BEGIN_MASK;
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Locators and release.

DB_STATUS adu_cpn_to_locator(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (underlying(v->db_datatype) == 0) return internal(scb, __LINE__);
    // The result must be a locator type known to the type table, and its length exact or one byte
    // more.
    if (!is_locator(res->db_datatype) || (res->db_length != ADF_LOCATOR_SIZE && res->db_length != ADF_LOCATOR_SIZE + 1) ||
        adi_dtrow(abs_type(res->db_datatype)) == nullptr)
        return report(scb, E_AD2004_BAD_DTID, __LINE__);
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    if (routine == nullptr) return internal(scb, __LINE__);
    if (adu_lo_empty(v)) {  // the empty value's locator: all zero, never the routine's
        std::memset(res->db_data, 0, ADF_LOCATOR_SIZE);
        return E_DB_OK;
    }
    ADF_PERIPH_OP_BLOCK pop;
    adu_lo_init_pop(&pop);
    pop.pop_value = v;
    // In both directions the locator travels in pop_segment and the long value in pop_value.
    pop.pop_segment = res;
    // The caller gets this fixed error number; the one in the block is not passed on.
    if (routine(ADP_CPN_TO_LOCATOR, &pop) != E_DB_OK) return report(scb, E_AD7013_ADP_CPN_TO_LOCATOR, __LINE__);
    return E_DB_OK;
}

// The reverse of adu_cpn_to_locator. It writes the in-row structure of the long value into `res`
// and reads no segments.
DB_STATUS adu_locator_to_cpn(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (!is_locator(v->db_datatype) || v->db_length < ADF_LOCATOR_SIZE || !adu_is_long(res->db_datatype) ||
        res->db_length < ADF_PERIPHERAL_SIZE)
        return internal(scb, __LINE__);
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    if (routine == nullptr) return internal(scb, __LINE__);
    static constexpr char kZero[ADF_LOCATOR_SIZE] = {};
    if (std::memcmp(v->db_data, kZero, ADF_LOCATOR_SIZE) == 0) {
        ADF_PERIPHERAL_VALUE empty{};
        // The tag is set and both length halves are zero, so adu_lo_empty holds for the result.
        empty.per_tag = ADF_PER_TAG;
        std::memcpy(res->db_data, &empty, sizeof empty);
        return E_DB_OK;
    }
    ADF_PERIPH_OP_BLOCK pop;
    adu_lo_init_pop(&pop);
    pop.pop_segment = v;
    pop.pop_value = res;
    if (routine(ADP_LOCATOR_TO_CPN, &pop) != E_DB_OK) return report(scb, E_AD2094_INVALID_LOCATOR, __LINE__);
    return E_DB_OK;
}

DB_STATUS adu_lo_delete(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v) {
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    if (routine == nullptr) return internal(scb, __LINE__);
    if (adu_lo_empty(v)) return E_DB_OK;
    ADF_PERIPH_OP_BLOCK pop;
    adu_lo_init_pop(&pop);
    pop.pop_value = v;
    pop.pop_flags = ADP_C_BEGIN_MASK;
    const DB_STATUS st = routine(ADP_DELETE, &pop);
    // Only odd statuses are reported as errors; a warning goes back to the caller unchanged.
    if ((st & 1) != 0) return op_failure(scb, pop, __LINE__);
    return st;
}

namespace {

// The release calls come without a session block, so the routine is taken from Adf_globs and
// nothing is reported: the caller gets the bare status, E_DB_SEVERE when there is no routine.
DB_STATUS release(i4 op, i8 handle, i4 number, DB_VALUE_DESC* locator) {
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(nullptr);
    if (routine == nullptr) return E_DB_SEVERE;
    ADF_PERIPH_OP_BLOCK pop;
    adu_lo_init_pop(&pop);
    pop.pop_continuation = handle;
    // For ADP_FREE_OBJECTS the segment number field carries the caller's `number`;
    // adu_free_locator passes 0.
    pop.pop_segno = number;
    pop.pop_segment = locator;
    pop.pop_flags = ADP_C_BEGIN_MASK;
    return routine(op, &pop);
}

}  // namespace

DB_STATUS adu_free_objects(i8 handle, i4 number) { return release(ADP_FREE_OBJECTS, handle, number, nullptr); }

DB_STATUS adu_free_locator(i8 handle, DB_VALUE_DESC* locator) { return release(ADP_FREE_LOCATOR, handle, 0, locator); }

// ---------------------------------------------------------------------------
// Comparison of two long values, segment against segment.

namespace {

// One side of the comparison with its own block and buffer. The block points at `value` and `seg`,
// and those at `copy` and `area`, so a side must stay where it is once set up. `finished` stops
// further fetches; `open` says a fetch has succeeded and the scan still needs closing. Both can be
// true at once.
struct CmpSide {
    ADF_PERIPH_OP_BLOCK pop;
    ADF_PERIPHERAL_VALUE copy;
    DB_VALUE_DESC value;
    DB_VALUE_DESC seg;
    std::vector<char> area;
    bool finished = false;
    bool open = false;
};

}  // namespace

DB_STATUS adu_longcmp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, i4* cmp) {
    *cmp = 0;
    const i2 type = abs_type(a->db_datatype);
    if (type != abs_type(b->db_datatype) || !adu_is_long(type)) return internal(scb, __LINE__);
    CmpSide side[2];
    const DB_VALUE_DESC* in[2] = {a, b};
    bool any = false;
    for (int i = 0; i < 2; ++i) {
        // An empty side starts out finished, so the routine is not called for it; two empty sides
        // are equal without any call.
        side[i].finished = adu_lo_empty(in[i]);
        any = any || !side[i].finished;
    }
    if (!any) return E_DB_OK;
    const ADF_FEXI_ROUTINE routine = adu_lo_routine(scb);
    if (routine == nullptr) return internal(scb, __LINE__);
    // The segment areas take the store's segment length, whatever it is.
    DB_VALUE_DESC under{};
    if (const DB_STATUS st = adi_per_under(scb, type, &under); st != E_DB_OK) return st;
    const i4 seglen = under.db_length;
    const i2 segtype = abs_type(under.db_datatype);
    if (seglen <= 2 || (segtype != DB_VBYTE_TYPE && segtype != DB_VCH_TYPE && segtype != DB_NVCHR_TYPE))
        return internal(scb, __LINE__);
    for (int i = 0; i < 2; ++i) {
        CmpSide& s = side[i];
        // The routine works on a private copy of the in-row structure, which keeps the caller's
        // const value untouched.
        s.copy = in_row(in[i]);
        s.value = {&s.copy, ADF_PERIPHERAL_SIZE, type, 0, in[i]->db_collation};
        s.area.assign(static_cast<size_t>(seglen), 0);
        // Varchar segments compare by code in a UTF-8 session too: the
        // collation orders whole values, not the pieces a segment holds (a
        // character may straddle two).
        const i2 collation = segtype == DB_VCH_TYPE ? static_cast<i2>(ADU_COLL_UCS_BASIC) : in[i]->db_collation;
        s.seg = {s.area.data(), seglen, segtype, 0, collation};
        adu_lo_init_pop(&s.pop);
        s.pop.pop_value = &s.value;
        s.pop.pop_segment = &s.seg;
        s.pop.pop_underlying = &under;
        s.pop.pop_flags = ADP_C_BEGIN_MASK;
        s.pop.pop_option = 1;
    }
    const i4 unit = unit_of(segtype);
    DB_STATUS result = E_DB_OK;
    while (result == E_DB_OK && (!side[0].finished || !side[1].finished)) {
        for (CmpSide& s : side) {
            if (s.finished) {
                // A side with nothing left takes part with a count of 0, so the other side's
                // remaining data is compared with an empty segment.
                set_seg_count(&s.seg, 0);
                continue;
            }
            const DB_STATUS st = routine(ADP_GET, &s.pop);
            s.pop.pop_flags &= ~ADP_C_BEGIN_MASK;
            if (st == E_DB_OK) {
                s.open = true;
            } else if (s.pop.pop_error == E_AD7001_ADP_NONEXT && (st & 1) == 0) {
                s.open = false;
                s.finished = true;
            } else {
                scb->scb_error.err_id = static_cast<i4>(s.pop.pop_error);
                return st;
            }
            if (!adu_lo_seg_fits(&s.seg)) return internal(scb, __LINE__);
            if (seg_count(&s.seg) * unit + 2 < seglen) s.finished = true;
        }
        if (segtype == DB_VBYTE_TYPE) {
            const i4 n0 = seg_count(&side[0].seg), n1 = seg_count(&side[1].seg);
            // The common bytes decide first, then the larger count wins: 01 02 against 01 02 03
            // gives -1.
            const i4 common = n0 < n1 ? n0 : n1;
            const int d = std::memcmp(side[0].area.data() + 2, side[1].area.data() + 2, static_cast<size_t>(common));
            if (d != 0)
                *cmp = d < 0 ? -1 : 1;
            else if (n0 != n1)
                *cmp = n0 > n1 ? 1 : -1;
        } else if (segtype == DB_VCH_TYPE) {
            result = adu_varcharcmp(scb, &side[0].seg, &side[1].seg, cmp);
        } else {
            result = adu_nvchrcomp(scb, &side[0].seg, &side[1].seg, cmp);
        }
        // The first difference settles the order, which may leave one or both scans unfinished.
        if (*cmp != 0) break;
    }
    for (CmpSide& s : side) {
        if (!s.open) continue;
        // Closes a scan that was left open. Its status is not looked at, as the result is already
        // settled.
        s.pop.pop_flags = ADP_C_END_MASK;
        routine(ADP_GET, &s.pop);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Coercions between long types.

DB_STATUS adu_long_coerce_slave(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* out, ADU_LO_WORKSPACE* ws) {
    // The context carries unstored bytes from one round to the next. It is set while
    // adu_lo_convert runs the loop; without it the filter has nothing to call.
    ADU_LO_COERCE_CTX* ctx = ws->adw_coerce;
    if (ctx == nullptr) return internal(scb, __LINE__);
    const i4 unit = ctx->cvt_unit;
    char* data = static_cast<char*>(out->db_data) + 2;
    i4 length;
    // Bytes left from the last round go first, without converting `in` again. They are moved, not
    // copied, because source and target may overlap. With room for 1998 bytes and 5000 converted,
    // the rounds store 1998, 1998 and 1004.
    if (ctx->cvt_pending_bytes > 0) {
        length = ctx->cvt_pending_bytes;
        std::memmove(data, ctx->cvt_pending, static_cast<size_t>(length));
        ctx->cvt_pending = nullptr;
        ctx->cvt_pending_bytes = 0;
    } else {
        // The conversion may use the whole output area, while `out` is limited to one segment.
        // Both begin at the same address, so the converted count is read before set_seg_count
        // writes over it.
        ctx->cvt_target.db_data = ws->adw_out_area;
        ctx->cvt_target.db_length = ws->adw_out_size;
        if (const DB_STATUS st = ctx->cvt_routine(scb, in, &ctx->cvt_target); st != E_DB_OK) return st;
        length = seg_count(&ctx->cvt_target) * unit;
    }
    const bool varchar_out = abs_type(out->db_datatype) == DB_VCH_TYPE;
    const i4 room = out->db_length - 2;
    if (length <= room) {
        set_seg_count(out, length / unit);
        // The result's length grows in bytes for varchar output and in units otherwise, so
        // nvarchar counts two bytes as one.
        ws->adw_reslen_low += varchar_out ? length : length / unit;
        ws->adw_state = ADU_LO_SEG_DONE;
        return E_DB_OK;
    }
    // Keep what fits, ending on a whole character; the rest waits.
    const i4 keep = varchar_out ? adu_whole_chars(data, length, room) : room / unit * unit;
    ws->adw_reslen_low += varchar_out ? keep : keep / unit;
    set_seg_count(out, keep / unit);
    // The rest stays just behind the stored segment. The put reads only the front, and
    // ADU_LO_MORE_OUT keeps the loop from fetching or converting before these bytes are used.
    ctx->cvt_pending = data + keep;
    ctx->cvt_pending_bytes = length - keep;
    ws->adw_state = ADU_LO_MORE_OUT;
    return E_DB_OK;
}

// Converts a non-empty long value segment by segment with `cvt`. `unit` is the byte size of one
// counted unit in the converted output, and `divisor` sets the work space split as in
// adu_lo_setup_workspace.
DB_STATUS adu_lo_convert(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* src, DB_VALUE_DESC* work, DB_VALUE_DESC* res,
                         ADU_LO_CONVERT cvt, i4 unit, i4 divisor) {
    ADU_LO_COERCE_CTX ctx{};
    ctx.cvt_routine = cvt;
    ctx.cvt_unit = unit;
    if (const DB_STATUS st = adu_lo_setup_workspace(scb, src, res, work, divisor); st != E_DB_OK) return st;
    auto* ws = static_cast<ADU_LO_WORKSPACE*>(work->db_data);
    ctx.cvt_target = ws->adw_out_fragment;
    // Must come after set-up, which clears the record.
    ws->adw_coerce = &ctx;
    ws->adw_reslen_high = ws->adw_reslen_low = 0;
    const DB_STATUS st = adu_lo_filter(scb, src, res, adu_long_coerce_slave, ws, ADP_C_BEGIN_MASK | ADP_C_END_MASK,
                                       nullptr);
    // The context lives on this function's stack, so the work space must not keep a pointer to it
    // after the return.
    ws->adw_coerce = nullptr;
    if (st != E_DB_OK) return st;
    // The puts have filled in the rest of the structure but the filter loop sets no length, so it
    // is read back, given the counted length and written again.
    ADF_PERIPHERAL_VALUE per = in_row(res);
    per.per_length_high = ws->adw_reslen_high;
    per.per_length_low = ws->adw_reslen_low;
    std::memcpy(res->db_data, &per, sizeof per);
    return E_DB_OK;
}

namespace {

// The common road of adu_long_coerce and adu_long_unorm from step 4 on.
DB_STATUS coerce_run(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* src, DB_VALUE_DESC* work, DB_VALUE_DESC* res,
                     ADU_LO_CONVERT plain, ADU_LO_CONVERT national) {
    if (adu_lo_empty(src)) {
        // An empty value has no segments, so its in-row structure serves as it stands for the
        // result type.
        std::memcpy(res->db_data, src->db_data, ADF_PERIPHERAL_SIZE);
        return E_DB_OK;
    }
    const bool nv_res = abs_type(res->db_datatype) == DB_LNVCHR_TYPE;
    const bool nv = nv_res || abs_type(src->db_datatype) == DB_LNVCHR_TYPE;
    // With nvarchar on either side the output area gets at least twice a segment's length,
    // otherwise at least one. The unit follows the result alone: nvarchar to varchar produces
    // bytes.
    return adu_lo_convert(scb, src, work, res, nv ? national : plain, nv_res ? kNvarcharUnit : 1, nv ? 3 : 2);
}

// A locator source becomes its long value in `area`, described by `held`.
DB_STATUS from_locator(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*& src, DB_VALUE_DESC& held, char* area) {
    // Other sources pass through unchanged. Otherwise src is redirected to `held`, which points
    // into `area`, so the caller must keep both alive as long as it uses src.
    if (!is_locator(src->db_datatype)) return E_DB_OK;
    held = {area, ADF_PERIPHERAL_SIZE, long_of_locator(src->db_datatype), 0, src->db_collation};
    if (const DB_STATUS st = adu_locator_to_cpn(scb, src, &held); st != E_DB_OK) return st;
    src = &held;
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_long_coerce(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* work, DB_VALUE_DESC* res) {
    if (adu_lo_routine(scb) == nullptr) return internal_text(scb, __LINE__, "lvch fexi null");
    alignas(8) char area[ADF_PERIPHERAL_SIZE];
    DB_VALUE_DESC held{};
    DB_VALUE_DESC* src = v;
    if (const DB_STATUS st = from_locator(scb, src, held, area); st != E_DB_OK) return st;
    // Tested after the locator has been resolved, so a DB_LCLOC_TYPE source with a DB_LVCH_TYPE
    // result is also just moved, without the work space.
    if (abs_type(src->db_datatype) == abs_type(res->db_datatype)) return adu_lvch_move(scb, src, res);
    return coerce_run(scb, src, work, res, adu_1strtostr, adu_nvchr_coerce);
}

// Like adu_long_coerce but with the unorm conversions and its own work space. Equal types get no
// shortcut here: they are run through the conversion too.
DB_STATUS adu_long_unorm(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    if (adu_lo_routine(scb) == nullptr) return internal_text(scb, __LINE__, "lvch fexi null");
    alignas(8) char area[ADF_PERIPHERAL_SIZE];
    DB_VALUE_DESC held{};
    DB_VALUE_DESC* src = v;
    if (const DB_STATUS st = from_locator(scb, src, held, area); st != E_DB_OK) return st;
    // Made of i8 elements to give the block the alignment that set-up asks for; it is freed on
    // return, after the filter loop is done with it.
    std::vector<i8> block(ADU_LO_WS_COERCE / sizeof(i8));
    DB_VALUE_DESC work{block.data(), ADU_LO_WS_COERCE, DB_VBYTE_TYPE, 0, -1};
    return coerce_run(scb, src, &work, res, adu_utf8_unorm, adu_unorm);
}
