// The string functions of long values: concat, lower, upper, left, right,
// substring, position and the character count, each segment by segment
// through the filter loop or the segment fetches (adulo.cpp).
//
// Units: a long byte value and a long varchar value outside character mode
// count bytes; long nvarchar counts UCS-2 units; a long varchar value in
// character mode (multi-byte installation or UTF-8 session) is walked by
// characters. Segments hold whole characters.
//
// Length words: bytes for long byte, UCS-2 units for long nvarchar. For long
// varchar in character mode they depend on the producer: concat counts the
// characters of its segments, the moves, coercions, left, right and
// substring count bytes. Either is at least the character count, which is
// all a reader here takes from them in character mode; what needs the
// exact count walks the segments (adu_19lvch_chrlen).
#include <climits>
#include <cstring>
#include <vector>

#include "common/adf/adu/adustrint.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adulo.h"
#include "common/hdr/adustr.h"

namespace {

constexpr const char* kFile = "adulvfn";
constexpr i2 kUcsBasic = 7;  // collation of long nvarchar that position accepts

i2 abs_type(i2 t) { return t < 0 ? static_cast<i2>(-t) : t; }
DB_STATUS internal_text(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}
DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }

ADF_PERIPHERAL_VALUE in_row(const DB_VALUE_DESC* v) {
    ADF_PERIPHERAL_VALUE per{};
    std::memcpy(&per, v->db_data, sizeof per);
    return per;
}
void set_lengths(DB_VALUE_DESC* res, i4 high, i4 low) {
    ADF_PERIPHERAL_VALUE per = in_row(res);
    per.per_tag = ADF_PER_TAG;
    per.per_length_high = high;
    per.per_length_low = low;
    std::memcpy(res->db_data, &per, sizeof per);
}
// The empty result: tag 1, no length, no coupon.
void set_empty(DB_VALUE_DESC* res) {
    ADF_PERIPHERAL_VALUE per{};
    per.per_tag = ADF_PER_TAG;
    std::memcpy(res->db_data, &per, sizeof per);
}
void copy_value(DB_VALUE_DESC* res, const DB_VALUE_DESC* v) { std::memcpy(res->db_data, v->db_data, ADF_PERIPHERAL_SIZE); }

u_i2 count_of(const DB_VALUE_DESC* seg) {
    u_i2 n;
    std::memcpy(&n, seg->db_data, sizeof n);
    return n;
}
void set_count(DB_VALUE_DESC* seg, i4 n) {
    const u_i2 c = static_cast<u_i2>(n);
    std::memcpy(seg->db_data, &c, sizeof c);
}
char* data_of(const DB_VALUE_DESC* seg) { return static_cast<char*>(seg->db_data) + 2; }

// How a segment type is walked: bytes a unit (1, 2) or 0 for characters.
i4 walk_of(ADF_SESSION_BLOCK* scb, i2 segtype) {
    segtype = abs_type(segtype);
    if (segtype == DB_NVCHR_TYPE) return 2;
    if (segtype == DB_VCH_TYPE && (adu_multibyte(scb) || adu_utf8(scb))) return 0;
    return 1;
}
// Bytes of the unit at p.
i4 unit_len(i4 walk, const char* p, const char* end) { return walk == 0 ? adu_charstep(p, end) : walk; }
// Bytes in a segment's data (count times the unit's bytes).
i4 seg_bytes(const DB_VALUE_DESC* seg) { return count_of(seg) * (abs_type(seg->db_datatype) == DB_NVCHR_TYPE ? 2 : 1); }
// Units in n bytes at p.
i4 units_in(i4 walk, const char* p, i4 n) { return walk == 0 ? adu_charcount(p, n) : n / walk; }
// Bytes of the first k units of the n bytes at p.
i4 prefix_bytes(i4 walk, const char* p, i4 n, i4 k) {
    if (walk != 0) return k * walk < n ? k * walk : n;
    i4 at = 0;
    for (; k > 0 && at < n; --k) at += adu_charstep(p + at, p + n);
    return at;
}
// The output segment gets bytes [from, from + n) of the input segment's data.
void deliver(DB_VALUE_DESC* in, DB_VALUE_DESC* out, i4 from, i4 n, ADU_LO_WORKSPACE* ws) {
    const i4 unit = abs_type(out->db_datatype) == DB_NVCHR_TYPE ? 2 : 1;
    std::memmove(data_of(out), data_of(in) + from, static_cast<size_t>(n));
    set_count(out, n / unit);
    ws->adw_reslen_low += n / unit;
}

// Reads an integer argument of 1, 2, 4 or 8 bytes; 8-byte ones are clipped
// into [lo8, hi8].
bool int_arg(const DB_VALUE_DESC* v, i8 lo8, i8 hi8, i8* out) {
    if (!adu_intarg(v, out)) return false;
    if (v->db_length == 8) *out = *out < lo8 ? lo8 : *out > hi8 ? hi8 : *out;
    return true;
}

// left and right of an empty value, or of no characters: the empty result.
bool answered_empty(const DB_VALUE_DESC* a, i8 count, DB_VALUE_DESC* res) {
    if (adu_lo_empty(a))
        copy_value(res, a);
    else if (count <= 0)
        set_empty(res);
    else
        return false;
    return true;
}

// Sets up the work space for `in` into `res` and runs the filter over it.
DB_STATUS run(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* work, DB_VALUE_DESC* res, ADU_LO_FILTER f,
              i4 skip, i4 limit) {
    if (const DB_STATUS st = adu_lo_setup_workspace(scb, in, res, work, 2); st != E_DB_OK) return st;
    auto* ws = static_cast<ADU_LO_WORKSPACE*>(work->db_data);
    ws->adw_skip = skip;
    ws->adw_limit = limit;
    const DB_STATUS st = adu_lo_filter(scb, in, res, f, ws, ADP_C_BEGIN_MASK | ADP_C_END_MASK, nullptr);
    if (st != E_DB_OK) return st;
    set_lengths(res, ws->adw_reslen_high, ws->adw_reslen_low);
    return E_DB_OK;
}

// Filters.

// concat: the segment whole; the length grows by its character count, as
// length() counts a segment (characters in character mode).
DB_STATUS concat_filter(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* out, ADU_LO_WORKSPACE* ws) {
    const i4 bytes = seg_bytes(in);
    const i4 before = ws->adw_reslen_low;
    deliver(in, out, 0, bytes, ws);
    ws->adw_reslen_low = before + units_in(walk_of(scb, in->db_datatype), data_of(out), bytes);
    ws->adw_state = ADU_LO_SEG_DONE;
    return E_DB_OK;
}

// left: adw_skip characters still to take.
DB_STATUS left_filter(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* out, ADU_LO_WORKSPACE* ws) {
    const i4 walk = walk_of(scb, in->db_datatype);
    const i4 bytes = seg_bytes(in);
    const i4 n = units_in(walk, data_of(in), bytes);
    if (ws->adw_skip > n) {
        ws->adw_skip -= n;
        deliver(in, out, 0, bytes, ws);
        ws->adw_state = ADU_LO_SEG_DONE;
    } else {
        deliver(in, out, 0, prefix_bytes(walk, data_of(in), bytes, ws->adw_skip), ws);
        ws->adw_skip = 0;
        ws->adw_state = ADU_LO_FINISHED;
    }
    return E_DB_OK;
}

// right: adw_skip characters still to drop.
DB_STATUS right_filter(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* out, ADU_LO_WORKSPACE* ws) {
    const i4 walk = walk_of(scb, in->db_datatype);
    const i4 bytes = seg_bytes(in);
    if (ws->adw_skip == 0) {
        deliver(in, out, 0, bytes, ws);
        ws->adw_state = ADU_LO_SEG_DONE;
        return E_DB_OK;
    }
    const i4 n = units_in(walk, data_of(in), bytes);
    if (ws->adw_skip >= n) {
        ws->adw_skip -= n;
        ws->adw_state = ADU_LO_SEG_SKIP;
        return E_DB_OK;
    }
    const i4 drop = prefix_bytes(walk, data_of(in), bytes, ws->adw_skip);
    deliver(in, out, drop, bytes - drop, ws);
    ws->adw_skip = 0;
    ws->adw_state = ADU_LO_SEG_DONE;
    return E_DB_OK;
}

// substring: adw_skip characters to drop, then adw_limit to take (0: all);
// adw_octets counts the units delivered against the limit.
DB_STATUS substr_filter(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* out, ADU_LO_WORKSPACE* ws) {
    const i4 walk = walk_of(scb, in->db_datatype);
    i4 bytes = seg_bytes(in);
    i4 from = 0;
    i4 n = units_in(walk, data_of(in), bytes);
    if (ws->adw_skip >= n && ws->adw_skip > 0) {
        ws->adw_skip -= n;
        ws->adw_state = ADU_LO_SEG_SKIP;
        return E_DB_OK;
    }
    if (ws->adw_skip > 0) {
        from = prefix_bytes(walk, data_of(in), bytes, ws->adw_skip);
        n -= ws->adw_skip;
        bytes -= from;
        ws->adw_skip = 0;
    }
    if (ws->adw_limit > 0 && ws->adw_octets + n >= ws->adw_limit) {
        const i4 want = ws->adw_limit - ws->adw_octets;
        deliver(in, out, from, prefix_bytes(walk, data_of(in) + from, bytes, want), ws);
        ws->adw_octets += want;
        ws->adw_state = ADU_LO_FINISHED;
        return E_DB_OK;
    }
    deliver(in, out, from, bytes, ws);
    ws->adw_octets += n;
    ws->adw_state = ADU_LO_SEG_DONE;
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// A reader of a long value unit by unit, over its segments; a plain pattern
// is read the same way as one segment held whole.

class Cursor {
  public:
    Cursor(ADF_SESSION_BLOCK* scb, i4 walk) : scb_(scb), walk_(walk) {}
    ~Cursor() {
        if (long_) adu_lo_routine(scb_)(ADP_FREE_NONSESS, &pop_);
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    void over(const char* p, i4 n) {
        begin_ = p_ = p;
        end_ = p + n;
        last_ = true;
    }
    DB_STATUS open(DB_VALUE_DESC* v, const DB_VALUE_DESC& under) {
        area_.assign(static_cast<size_t>(under.db_length), 0);
        seg_ = {area_.data(), under.db_length, under.db_datatype, 0, v->db_collation};
        adu_lo_init_pop(&pop_);
        pop_.pop_value = v;
        pop_.pop_segment = &seg_;
        pop_.pop_flags = ADP_C_BEGIN_MASK;
        long_ = true;
        return fetch(0);
    }
    // Positioned: segment `segno` (1 first), at byte `offset` of its data.
    DB_STATUS seek(i4 segno, i4 offset) {
        if (!long_ || (segno == pop_.pop_segno && begin_ != nullptr)) {  // still in the area
            p_ = begin_ + offset;
            return E_DB_OK;
        }
        if (const DB_STATUS st = fetch(segno); st != E_DB_OK) return st;
        p_ = begin_ + offset;
        return E_DB_OK;
    }
    // True when no unit is left; fetches the next segment when this one is used.
    DB_STATUS at_end(bool* done) {
        while (p_ >= end_ && !last_)
            if (const DB_STATUS st = fetch(0); st != E_DB_OK) return st;
        *done = p_ >= end_;
        return E_DB_OK;
    }
    i4 unit() const { return unit_len(walk_, p_, end_); }
    const char* at() const { return p_; }
    void step() { p_ += unit(); }
    i4 segno() const { return long_ ? pop_.pop_segno : 1; }
    i4 offset() const { return static_cast<i4>(p_ - begin_); }

  private:
    DB_STATUS fetch(i4 segno) {
        char* s = nullptr;
        char* e = nullptr;
        i4 last = 0;
        if (const DB_STATUS st = adu_getseg(scb_, &pop_, &s, &e, &last, segno); st != E_DB_OK) return st;
        last_ = last != 0;
        begin_ = p_ = s;
        end_ = e;
        return E_DB_OK;
    }

    ADF_SESSION_BLOCK* scb_;
    i4 walk_;
    ADF_PERIPH_OP_BLOCK pop_{};
    DB_VALUE_DESC seg_{};
    std::vector<char> area_;
    const char* begin_ = nullptr;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    bool last_ = false;
    bool long_ = false;  // over a long value: its get sequence is ended at the end
};

// The search itself: the first unit position >= start where the pattern
// occurs in the subject, 0 when none. `bound` is the last candidate the
// length words allow.
DB_STATUS search(ADF_SESSION_BLOCK* scb, Cursor& subject, Cursor& pattern, i4 start, i4 bound, i4* found) {
    *found = 0;
    bool done = false;
    for (i4 pos = 1; pos < start; ++pos) {  // to the start position
        if (const DB_STATUS st = subject.at_end(&done); st != E_DB_OK || done) return st;
        subject.step();
    }
    const i4 pat_seg = pattern.segno(), pat_off = pattern.offset();
    for (i4 pos = start; pos <= bound; ++pos) {
        if (const DB_STATUS st = subject.at_end(&done); st != E_DB_OK || done) return st;
        const i4 cand_seg = subject.segno(), cand_off = subject.offset();
        if (const DB_STATUS st = pattern.seek(pat_seg, pat_off); st != E_DB_OK) return st;
        for (;;) {
            bool pend = false, send = false;
            if (const DB_STATUS st = pattern.at_end(&pend); st != E_DB_OK) return st;
            if (pend) {
                *found = pos;
                return E_DB_OK;
            }
            if (const DB_STATUS st = subject.at_end(&send); st != E_DB_OK) return st;
            if (send) return E_DB_OK;
            const i4 n = pattern.unit();
            if (n != subject.unit() || std::memcmp(pattern.at(), subject.at(), static_cast<size_t>(n)) != 0) break;
            pattern.step();
            subject.step();
        }
        if (const DB_STATUS st = subject.seek(cand_seg, cand_off); st != E_DB_OK) return st;
        subject.step();
    }
    return E_DB_OK;
}

// Common checks and the search of position; `pattern` long or plain.
DB_STATUS position(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* pattern, DB_VALUE_DESC* subject, DB_VALUE_DESC* start_dv,
                   DB_VALUE_DESC* work, DB_VALUE_DESC* res) {
    const i2 st_type = abs_type(subject->db_datatype);
    const bool long_pattern = adu_is_long(pattern->db_datatype);
    if (!adu_is_long(st_type) || (long_pattern && abs_type(pattern->db_datatype) != st_type))
        return report(scb, E_AD2085_LOCATE_TYPES, __LINE__);
    if (st_type == DB_LNVCHR_TYPE) {
        const auto ok = [](i2 c) { return c <= 1 || c == kUcsBasic; };
        if (!ok(subject->db_collation) || !ok(pattern->db_collation)) return report(scb, E_AD2085_LOCATE_TYPES, __LINE__);
    }
    i8 start = 1;
    if (start_dv != nullptr) {
        if (start_dv->db_length != 1 && start_dv->db_length != 2 && start_dv->db_length != 4)
            return internal_text(scb, __LINE__, "pos start len");
        adu_intarg(start_dv, &start);
        if (start < 1) start = 1;
    }
    const i4 unit_bytes = st_type == DB_LNVCHR_TYPE ? 2 : 1;
    const i4 walk = walk_of(scb, st_type == DB_LNVCHR_TYPE ? DB_NVCHR_TYPE
                                 : st_type == DB_LVCH_TYPE ? DB_VCH_TYPE
                                                           : DB_VBYTE_TYPE);
    i4 plen = 0;
    char* paddr = nullptr;
    if (long_pattern) {
        plen = adu_lo_empty(pattern) ? 0 : in_row(pattern).per_length_low;
    } else {
        if (const DB_STATUS st = adu_lenaddr(scb, pattern, &plen, &paddr); st != E_DB_OK) return st;
        plen /= unit_bytes;  // the pattern counted in the subject's units
    }
    if (plen == 0) {
        adu_intres(res, 1);
        return E_DB_OK;
    }
    const i4 slen = adu_lo_empty(subject) ? 0 : in_row(subject).per_length_low;
    // In character mode a length word may count bytes or characters: only
    // the subject's own word bounds the search there (the search also ends
    // with the subject).
    const i8 bound = walk == 0 ? slen : static_cast<i8>(slen) - plen + 1;
    if ((walk != 0 && slen < plen) || bound < start) {
        adu_intres(res, 0);
        return E_DB_OK;
    }
    DB_VALUE_DESC under{};
    if (const DB_STATUS st = adi_per_under(scb, st_type, &under); st != E_DB_OK) return st;
    if (under.db_length <= 2) return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    Cursor pat(scb, walk), sub(scb, walk);
    if (long_pattern) {
        if (const DB_STATUS st = pat.open(pattern, under); st != E_DB_OK) return st;
    } else {
        pat.over(paddr, plen * unit_bytes);
    }
    // Whole segments before the start may be passed over.
    i4 skipped = 0, segno = 0;
    if (work != nullptr && adu_lo_setup_workspace(scb, subject, nullptr, work, 2) == E_DB_OK)
        adu_opz_skip(scb, subject, static_cast<ADU_LO_WORKSPACE*>(work->db_data), static_cast<i4>(start - 1), &skipped,
                     &segno);
    if (const DB_STATUS st = sub.open(subject, under); st != E_DB_OK) return st;
    if (segno > 1)
        if (const DB_STATUS st = sub.seek(segno, 0); st != E_DB_OK) return st;
    i4 found = 0;
    if (const DB_STATUS st = search(scb, sub, pat, static_cast<i4>(start) - skipped, static_cast<i4>(bound) - skipped,
                                    &found);
        st != E_DB_OK)
        return st;
    adu_intres(res, found == 0 ? 0 : found + skipped);
    return E_DB_OK;
}

}  // namespace

// ---------------------------------------------------------------------------

DB_STATUS adu_11lvch_concat(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, DB_VALUE_DESC* work,
                            DB_VALUE_DESC* res) {
    if (adu_lo_empty(a) || adu_lo_empty(b)) {
        copy_value(res, adu_lo_empty(a) ? b : a);
        return E_DB_OK;
    }
    if (const DB_STATUS st = adu_lo_setup_workspace(scb, a, res, work, 2); st != E_DB_OK) return st;
    auto* ws = static_cast<ADU_LO_WORKSPACE*>(work->db_data);
    if (const DB_STATUS st = adu_lo_filter(scb, a, res, concat_filter, ws, ADP_C_BEGIN_MASK, nullptr); st != E_DB_OK)
        return st;
    // The second run opens its own get sequence on the second value.
    ws->adw_adc.pop_flags = ADP_C_BEGIN_MASK;
    ws->adw_adc.pop_segno = 0;
    if (const DB_STATUS st = adu_lo_filter(scb, b, res, concat_filter, ws, ADP_C_END_MASK, nullptr); st != E_DB_OK)
        return st;
    set_lengths(res, ws->adw_reslen_high, ws->adw_reslen_low);
    return E_DB_OK;
}

namespace {

// Case mapping may lengthen a segment (UTF-8 text is mapped through its
// decomposed form), so it runs through the coercion filter over a work
// space of its own with room for several converted segments. The caller's
// work space is set up first all the same: one whose areas cannot hold a
// segment is refused as by every other function here.
constexpr i4 kCaseWork = 4 * 32002 + static_cast<i4>(sizeof(ADU_LO_WORKSPACE));

DB_STATUS map_case(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* caller_work, DB_VALUE_DESC* res,
                   bool upper) {
    if (adu_lo_empty(a)) {
        copy_value(res, a);
        return E_DB_OK;
    }
    if (const DB_STATUS st = adu_lo_setup_workspace(scb, a, res, caller_work, 2); st != E_DB_OK) return st;
    const bool nv = abs_type(a->db_datatype) == DB_LNVCHR_TYPE;
    const ADU_LO_CONVERT cvt =
        nv ? (upper ? adu_nvchr_toupper : adu_nvchr_tolower) : (upper ? adu_15strupper : adu_9strlower);
    std::vector<i8> block(kCaseWork / sizeof(i8) + 1);
    DB_VALUE_DESC work{block.data(), kCaseWork, DB_VBYTE_TYPE, 0, -1};
    return adu_lo_convert(scb, a, &work, res, cvt, nv ? 2 : 1, 4);
}

}  // namespace

DB_STATUS adu_5lvch_lower(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* work, DB_VALUE_DESC* res) {
    return map_case(scb, a, work, res, false);
}

DB_STATUS adu_3lvch_upper(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* work, DB_VALUE_DESC* res) {
    return map_case(scb, a, work, res, true);
}

DB_STATUS adu_7lvch_left(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* n, DB_VALUE_DESC* work,
                         DB_VALUE_DESC* res) {
    i8 count = 0;
    if (!int_arg(n, LLONG_MIN, INT_MAX, &count)) return internal_text(scb, __LINE__, "lvch_left count length");
    if (answered_empty(a, count, res)) return E_DB_OK;
    return run(scb, a, work, res, left_filter, static_cast<i4>(count), 0);
}

DB_STATUS adu_9lvch_right(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* n, DB_VALUE_DESC* work,
                          DB_VALUE_DESC* res) {
    i8 count = 0;
    if (!int_arg(n, INT_MIN, INT_MAX, &count)) return internal_text(scb, __LINE__, "lvch_right count length");
    if (answered_empty(a, count, res)) return E_DB_OK;
    i4 total = in_row(a).per_length_low;
    if (abs_type(a->db_datatype) == DB_LVCH_TYPE && (adu_multibyte(scb) || adu_utf8(scb))) {
        i4 chars = 0;
        DB_VALUE_DESC cnt{&chars, 4, DB_INT_TYPE, 0, -1};
        if (const DB_STATUS st = adu_19lvch_chrlen(scb, a, &cnt); st != E_DB_OK) return st;
        total = chars;
    }
    const i4 skip = total > count ? total - static_cast<i4>(count) : 0;
    return run(scb, a, work, res, right_filter, skip, 0);
}

namespace {

DB_STATUS substring(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* f, DB_VALUE_DESC* k, DB_VALUE_DESC* work,
                    DB_VALUE_DESC* res) {
    i8 from = 0, length = 0;
    if (!adu_intarg(f, &from)) return internal_text(scb, __LINE__, "lvch_substr start length");
    if (f->db_length == 8 && from > INT_MAX) from = INT_MAX;
    if (from < 1) from = 1;
    if (k != nullptr) {
        if (!int_arg(k, INT_MIN, INT_MAX, &length)) return internal_text(scb, __LINE__, "lvch_substr for length");
        // As substring of other strings: a negative length is an error, 0
        // gives the empty string (0 would otherwise mean "to the end").
        if (length < 0) return report(scb, E_AD2093_BAD_SUBSTR_LEN, __LINE__);
        if (length == 0) {
            set_empty(res);
            return E_DB_OK;
        }
    }
    if (adu_lo_empty(a)) {
        copy_value(res, a);
        return E_DB_OK;
    }
    if (from - 1 >= in_row(a).per_length_low) {  // starts past the end: no unit counts less than a length word
        set_empty(res);
        return E_DB_OK;
    }
    if (const DB_STATUS st = adu_lo_setup_workspace(scb, a, res, work, 2); st != E_DB_OK) return st;
    auto* ws = static_cast<ADU_LO_WORKSPACE*>(work->db_data);
    i4 skip = static_cast<i4>(from - 1);
    if (k != nullptr && length < in_row(a).per_length_low) {
        i4 skipped = 0, segno = 0;
        adu_opz_skip(scb, a, ws, skip, &skipped, &segno);
        if (segno > 0) {
            skip -= skipped;
            ws->adw_adc.pop_segno_high = 0;
            ws->adw_adc.pop_segno = segno;
            ws->adw_adc.pop_flags = ADP_C_BEGIN_MASK | ADP_C_RANDOM_MASK;
        }
    }
    ws->adw_skip = skip < 0 ? 0 : skip;
    ws->adw_limit = static_cast<i4>(length);
    ws->adw_octets = 0;
    const DB_STATUS st = adu_lo_filter(scb, a, res, substr_filter, ws, ADP_C_BEGIN_MASK | ADP_C_END_MASK, nullptr);
    if (st != E_DB_OK) return st;
    set_lengths(res, ws->adw_reslen_high, ws->adw_reslen_low);
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_13lvch_substr(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* f, DB_VALUE_DESC* work,
                            DB_VALUE_DESC* res) {
    return substring(scb, a, f, nullptr, work, res);
}

DB_STATUS adu_14lvch_substrlen(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* f, DB_VALUE_DESC* k,
                               DB_VALUE_DESC* work, DB_VALUE_DESC* res) {
    return substring(scb, a, f, k, work, res);
}

DB_STATUS adu_17lvch_position(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* p, DB_VALUE_DESC* s, DB_VALUE_DESC* work,
                              DB_VALUE_DESC* res) {
    if (!adu_is_long(p->db_datatype)) return report(scb, E_AD2085_LOCATE_TYPES, __LINE__);
    return position(scb, p, s, nullptr, work, res);
}

DB_STATUS adu_18lvch_position(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* p, DB_VALUE_DESC* s, DB_VALUE_DESC* start,
                              DB_VALUE_DESC* work, DB_VALUE_DESC* res) {
    if (!adu_is_long(p->db_datatype)) return report(scb, E_AD2085_LOCATE_TYPES, __LINE__);
    return position(scb, p, s, start, work, res);
}

DB_STATUS adu_15lvch_position(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* p, DB_VALUE_DESC* s, DB_VALUE_DESC* work,
                              DB_VALUE_DESC* res) {
    if (adu_is_long(p->db_datatype)) return report(scb, E_AD2085_LOCATE_TYPES, __LINE__);
    return position(scb, p, s, nullptr, work, res);
}

DB_STATUS adu_16lvch_position(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* p, DB_VALUE_DESC* s, DB_VALUE_DESC* start,
                              DB_VALUE_DESC* work, DB_VALUE_DESC* res) {
    if (adu_is_long(p->db_datatype)) return report(scb, E_AD2085_LOCATE_TYPES, __LINE__);
    return position(scb, p, s, start, work, res);
}

DB_STATUS adu_19lvch_chrlen(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    i4 sum = 0;
    if (!adu_lo_empty(v)) {
        std::vector<i8> block(ADU_LO_WS_FUNC / sizeof(i8));
        DB_VALUE_DESC work{block.data(), ADU_LO_WS_FUNC, DB_VBYTE_TYPE, 0, -1};
        if (const DB_STATUS st = adu_0lo_setup_workspace(scb, v, &work); st != E_DB_OK) return st;
        auto* ws = static_cast<ADU_LO_WORKSPACE*>(work.db_data);
        DB_VALUE_DESC under{};
        if (const DB_STATUS st = adi_per_under(scb, abs_type(v->db_datatype), &under); st != E_DB_OK) return st;
        ADF_PERIPH_OP_BLOCK pop = ws->adw_adc;
        pop.pop_value = v;
        pop.pop_segment = &ws->adw_fragment;
        const i4 walk = walk_of(scb, under.db_datatype);
        for (i4 last = 0; !last;) {
            char* s = nullptr;
            char* e = nullptr;
            if (const DB_STATUS st = adu_getseg(scb, &pop, &s, &e, &last, 0); st != E_DB_OK) return st;
            sum += units_in(walk, s, static_cast<i4>(e - s));
        }
        if (const DB_STATUS st = adu_lo_routine(scb)(ADP_FREE_NONSESS, &pop); st != E_DB_OK) return st;
    }
    adu_intres(res, sum);
    return E_DB_OK;
}
