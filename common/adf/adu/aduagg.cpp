// Aggregate routines: begin, next and end of any, count, avg, sum, min and
// max over the numeric, date, logical-key and string families.
//
// Workspace use (ADF_AGG_WORKSPACE, common/hdr/adf.h):
//   ag_count   values taken (any: 1 once one was seen)
//   ag_itotal  integer sum, minimum or maximum
//   ag_ftotal  float and money sum, running mean, minimum or maximum;
//              seconds total of date sums and averages
//   ag_work    running decimal sum, and the extreme of the decimal, date,
//              logical-key and string families (data area: the caller's)
//   ag_status, ag_empty_seen, ag_months: date sums and averages
// Per-row work is constant and allocates nothing.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/mh.h"
#include "common/adf/adu/adunumval.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduagg.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"

namespace {

constexpr const char* kFile = "aduagg";
// Compared with each money value as it enters a sum, on both sides of zero.
constexpr f8 kMoneyMax = 99999999999999.0;  // cents
// Largest finite 4-byte float, written as an f8 so that a sum can be compared with it before it is
// narrowed.
constexpr f8 kFloat4Max = 3.4028234663852886e38;
// Running decimal sums stay at this precision from the first value to the last, so only their
// scale varies between groups.
constexpr i4 kDecWorkPrec = 39;
constexpr i4 kDecWorkBytes = 20;             // work value length restored after a decimal extreme
constexpr i4 kSecondsPerDay = 86400;
// The mean Gregorian month, 365.2425 / 12 days. Only the average needs it, to turn months that do
// not divide evenly into seconds.
constexpr f8 kDaysPerMonth = 30.436875;
constexpr i4 kYearLimit = 800;

// The line is a parameter so that the error names the check that failed and not this helper.
DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }
// A warning counts as success here, so callers that test with this go on after E_DB_WARN.
bool failed(DB_STATUS s) { return s != E_DB_OK && s != E_DB_WARN; }

i8 get_int(const DB_VALUE_DESC* v) { return adu_int_of(*v); }
void put_int(DB_VALUE_DESC* r, i8 x) { adu_put_int(*r, x); }
f8 get_flt(const DB_VALUE_DESC* v) { return adu_flt_of(*v); }
void put_flt(DB_VALUE_DESC* r, f8 x) { adu_put_flt(*r, x); }
// Money is held as an 8-byte float. The memcpy reads it without asking for alignment of the data
// area.
f8 get_mny(const DB_VALUE_DESC* v) {
    f8 x;
    std::memcpy(&x, v->db_data, 8);
    return x;
}

// Shared begin: the instance must be an aggregate; its next and end
// routines go into the workspace and the count is cleared.
DB_STATUS begin(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, const ADI_FI_ROW** row) {
    DB_STATUS s = adi_fidesc(scb, ws->ag_fi, row);
    if (failed(s)) return s;
    if ((*row)->fi_type != ADI_AGG_FUNC) return report(scb, E_AD4002_AG_NOT_AGG, __LINE__);
    if (failed(s = adi_agfunctions(scb, *row, &ws->ag_next, &ws->ag_end))) return s;
    // A count of 0 is what tells the next routines that a value is the group's first, and some end
    // routines that the group is empty. Totals are not touched here; adu_B0a_noagwork clears them.
    ws->ag_count = 0;
    return E_DB_OK;
}

// Begin for instances that keep bytes in the work value: the caller's room must cover the
// instance's work size before any next routine writes there.
DB_STATUS begin_sized(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, const ADI_FI_ROW** row) {
    const DB_STATUS s = begin(scb, ws, row);
    if (failed(s)) return s;
    if (ws->ag_work.db_length < (*row)->fi_work_size) return report(scb, E_AD4003_AG_WORKSPACE, __LINE__);
    return E_DB_OK;
}

// Copies the work value into the result, or the empty value for a group
// without values.
DB_STATUS end_copy(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res, i4 bytes) {
    // Only the count decides this, so the work value's bytes are not read when nothing was taken.
    if (ws->ag_count == 0) return adc_getempty(scb, res);
    // Never past the work value: its length is the room the caller gave it.
    if (bytes > ws->ag_work.db_length) bytes = ws->ag_work.db_length;
    if (bytes > 0) std::memmove(res->db_data, ws->ag_work.db_data, static_cast<size_t>(bytes));
    return E_DB_OK;
}

// Expects the comparison made as new against current. An equal value is not better, so the earlier
// one stays. The logical-key and string routines compare the other way round and so test the
// opposite sign themselves.
template <bool Max>
bool better(i4 cmp_new_to_cur) { return Max ? cmp_new_to_cur > 0 : cmp_new_to_cur < 0; }

// The first value is taken without a comparison, so the start value of ag_itotal does not matter.
// For a minimum over 5, 3, 7 the total goes 5, 3, 3 and the count ends at 3.
template <bool Max>
DB_STATUS next_i(ADF_AGG_WORKSPACE* ws, const DB_VALUE_DESC* v) {
    const i8 x = get_int(v);
    if (ws->ag_count++ == 0 || (Max ? x > ws->ag_itotal : x < ws->ag_itotal)) ws->ag_itotal = x;
    return E_DB_OK;
}
// No comparison with a NaN holds, so a NaN neither replaces nor is replaced.
template <bool Max>
DB_STATUS next_f(ADF_AGG_WORKSPACE* ws, f8 x) {
    if (ws->ag_count++ == 0 || (Max ? x > ws->ag_ftotal : x < ws->ag_ftotal)) ws->ag_ftotal = x;
    return E_DB_OK;
}

// Moves the mean by the new value's share instead of keeping a sum that could grow large. From 0,
// the values 2, 4 and 9 give 2, then 2 + 2/2 = 3, then 3 + 6/3 = 5. Total and count must both
// start at 0, and the count must rise after the division.
DB_STATUS next_mean(ADF_AGG_WORKSPACE* ws, f8 x) {
    ws->ag_ftotal += (x - ws->ag_ftotal) / (static_cast<f8>(ws->ag_count) + 1.0);
    ++ws->ag_count;
    return E_DB_OK;
}

// The cents arrive by value, so rounding leaves the workspace total as it was. The result is
// written even when the rounding reports an error; the caller must look at the status.
DB_STATUS end_money(ADF_SESSION_BLOCK* scb, f8 cents, DB_VALUE_DESC* res) {
    const DB_STATUS s = adu_11mny_round(scb, &cents);
    std::memcpy(res->db_data, &cents, 8);
    return s;
}

// Decimal extremes: the first value sets the work value's length and
// precision by the instance's length rule.
template <bool Max>
DB_STATUS next_dec(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    DB_VALUE_DESC& w = ws->ag_work;
    // Until the first value is taken, the work value's length is the room it has; afterwards it is
    // the length of the decimal held there.
    if (ws->ag_count == 0) {
        const ADI_FI_ROW* row = nullptr;
        DB_STATUS s = adi_fidesc(scb, ws->ag_fi, &row);
        if (failed(s)) return s;
        DB_VALUE_DESC* args[1] = {v};
        // A descriptor without data, used only to receive the length and precision that the length
        // rule works out.
        DB_VALUE_DESC out{nullptr, 0, w.db_datatype, 0, 0};
        if (failed(s = adi_0calclen(scb, &row->fi_lenrule, 1, args, &out))) return s;
        // Tested before the length is overwritten, since the old length is the only record of the
        // room.
        if (out.db_length > w.db_length) return report(scb, E_AD4003_AG_WORKSPACE, __LINE__);
        w.db_length = out.db_length;
        w.db_prec = out.db_prec;
        std::memmove(w.db_data, v->db_data, static_cast<size_t>(w.db_length));
    } else {
        // Each side is compared under its own precision and scale.
        const i4 c = MHpkcmp(v->db_data, DB_P_DECODE(v->db_prec), DB_S_DECODE(v->db_prec), w.db_data,
                             DB_P_DECODE(w.db_prec), DB_S_DECODE(w.db_prec));
        // The bytes are copied as they stand, without rescaling, while the work value keeps its
        // precision. The group's values must therefore share the first one's precision and scale.
        if (better<Max>(c)) std::memmove(w.db_data, v->db_data, static_cast<size_t>(w.db_length));
    }
    // Raised only after success, so a first value that fails leaves the next one to be treated as
    // the first.
    ++ws->ag_count;
    return E_DB_OK;
}

// Decimal sum (scale s) or average (scale s + 1, at most 39), kept at
// precision 39 in the work value.
DB_STATUS next_dec_total(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws, bool avg) {
    (void)scb;
    DB_VALUE_DESC& w = ws->ag_work;
    const i4 vp = DB_P_DECODE(v->db_prec), vs = DB_S_DECODE(v->db_prec);
    if (ws->ag_count == 0) {
        // One extra fraction digit is kept for the later division: values of scale 2 are summed at
        // scale 3, while scale 39 stays at 39 because the scale cannot exceed the precision.
        const i4 scale = avg ? (vs + 1 > kDecWorkPrec ? kDecWorkPrec : vs + 1) : vs;
        w.db_prec = DB_PS_ENCODE(kDecWorkPrec, scale);
        if (CVpkpk(v->db_data, vp, vs, kDecWorkPrec, scale, w.db_data) == CV_OVERFLOW)
            EXsignal(EX_DEC_OVERFLOW, 0);
    } else {
        const i4 ws_ = DB_S_DECODE(w.db_prec);
        // The sum comes out with a precision and scale of its own, reported in p and s. It is
        // built in a separate buffer and then converted back, so the work value keeps precision 39
        // and the scale set by the first value.
        char sum[CV_PK_MAXBYTES] = {};
        i4 p = 0, s = 0;
        MHpkadd(v->db_data, vp, vs, w.db_data, kDecWorkPrec, ws_, sum, &p, &s);
        if (CVpkpk(sum, p, s, kDecWorkPrec, ws_, w.db_data) == CV_OVERFLOW) EXsignal(EX_DEC_OVERFLOW, 0);
    }
    ++ws->ag_count;
    return E_DB_OK;
}

// The record is cleared first, so no field carries over from an earlier use.
DB_STATUS unpack(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADU_DATE_INTERNAL* d) {
    *d = ADU_DATE_INTERNAL{};
    return adu_6to_dtntrnl(scb, v, d);
}

// An empty date (status 0) never beats a real one, for minimum and maximum alike. The values
// empty, a date, empty leave the date; a group of empty dates alone leaves an empty date.
template <bool Max>
DB_STATUS next_date(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    DB_VALUE_DESC& w = ws->ag_work;
    // Counted before any check, so empty dates count too and the group is not treated as one
    // without values.
    const i4 first = ws->ag_count++;
    bool take = first == 0;
    if (!take) {
        ADU_DATE_INTERNAL a, b;
        DB_STATUS s = unpack(scb, v, &a);
        if (failed(s) || failed(s = unpack(scb, &w, &b))) return s;
        // This test must come before the one on the current value: with both empty there is
        // nothing to replace.
        if (a.status == 0) return E_DB_OK;
        if (b.status == 0) {
            take = true;
        } else {
            i4 c = 0;
            if (failed(s = adu_4date_cmp(scb, v, &w, &c))) return s;
            take = better<Max>(c);
        }
    }
    // The length is the work value's, so the argument must hold at least that many bytes.
    if (take) std::memmove(w.db_data, v->db_data, static_cast<size_t>(w.db_length));
    return E_DB_OK;
}

template <bool Max>
DB_STATUS next_logk(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    DB_VALUE_DESC& w = ws->ag_work;
    if (ws->ag_count++ == 0) {
        // The first key fixes the length used by each later copy.
        w.db_length = v->db_length;
        std::memmove(w.db_data, v->db_data, static_cast<size_t>(w.db_length));
        return E_DB_OK;
    }
    i4 c = 0;
    const DB_STATUS s = adu_1logkey_cmp(scb, &w, v, &c);
    if (failed(s)) return s;
    // The work value was the first operand, so a negative result means the new key is larger.
    // Equal keys keep the current one.
    if (Max ? c < 0 : c > 0) std::memmove(w.db_data, v->db_data, static_cast<size_t>(w.db_length));
    return E_DB_OK;
}

template <bool Max>
DB_STATUS next_str(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    DB_VALUE_DESC& w = ws->ag_work;
    bool take = ws->ag_count == 0;
    if (!take) {
        i4 c = 0;
        // The current extreme is the first operand, so the signs below are reversed: a negative
        // result means the new string sorts after it.
        const DB_STATUS s = adu_lexcomp(scb, 0, &w, v, &c);
        if (failed(s)) return s;
        take = Max ? c < 0 : c > 0;
    }
    // Reached only when the comparison succeeded, so a failing value is not counted.
    ++ws->ag_count;
    if (take) {
        const i4 n = v->db_length < w.db_length ? v->db_length : w.db_length;
        std::memmove(w.db_data, v->db_data, static_cast<size_t>(n));
        w.db_length = n;
    }
    return E_DB_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Begin routines.

DB_STATUS adu_B0a_noagwork(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws) {
    // Clears the running totals as well as the count, because the sums and means add to them from
    // the first value on. The work value is left alone.
    const ADI_FI_ROW* row = nullptr;
    const DB_STATUS s = begin(scb, ws, &row);
    if (failed(s)) return s;
    ws->ag_status = 0;
    ws->ag_empty_seen = 0;
    ws->ag_months = 0;
    ws->ag_itotal = 0;
    ws->ag_ftotal = 0;
    ws->ag_sxx = ws->ag_syy = ws->ag_sxy = 0;
    ws->ag_pairs = 0;
    return E_DB_OK;
}

DB_STATUS adu_B0n_agg_dec(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws) {
    const ADI_FI_ROW* row = nullptr;
    const DB_STATUS s = begin_sized(scb, ws, &row);
    if (failed(s)) return s;
    // Only the type is set here. The precision is left to the first value, in next_dec or
    // next_dec_total.
    ws->ag_work.db_datatype = row->fi_dtresult;
    return E_DB_OK;
}

DB_STATUS adu_B0d_minmax_date(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws) {
    const ADI_FI_ROW* row = nullptr;
    const DB_STATUS s = begin_sized(scb, ws, &row);
    if (failed(s)) return s;
    // next_date hands the work value itself to the unpacking and comparison routines, so it needs
    // a type of its own before the first value.
    ws->ag_work.db_datatype = DB_DTE_TYPE;
    return E_DB_OK;
}

DB_STATUS adu_B0l_minmax_logk(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws) {
    const ADI_FI_ROW* row = nullptr;
    const DB_STATUS s = begin_sized(scb, ws, &row);
    if (failed(s)) return s;
    // The argument's type, not the result's: the work value holds an argument's bytes and is
    // compared with later arguments.
    ws->ag_work.db_datatype = row->fi_dtarg1;
    return E_DB_OK;
}

DB_STATUS adu_B0s_minmax_str(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws) {
    const ADI_FI_ROW* row = nullptr;
    // Plain begin, without the work size check: next_str never copies more than the work value's
    // length.
    const DB_STATUS s = begin(scb, ws, &row);
    if (failed(s)) return s;
    ws->ag_work.db_datatype = row->fi_dtresult;
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// any and count.

DB_STATUS adu_N1a_any(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, ADF_AGG_WORKSPACE* ws) {
    // Set, not incremented, so the end routine shared with count reports 1 however many rows came.
    ws->ag_count = 1;
    return E_DB_OK;
}
DB_STATUS adu_N2a_count(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, ADF_AGG_WORKSPACE* ws) {
    ++ws->ag_count;
    return E_DB_OK;
}
DB_STATUS adu_E0a_anycount(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    // Other integer lengths are refused before anything is written.
    if (res->db_length != 1 && res->db_length != 2 && res->db_length != 4)
        return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    // A group without rows gives 0 here, not the empty value.
    put_int(res, ws->ag_count);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Averages of float, integer and money: a running mean.

DB_STATUS adu_N3f_avg_f(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_mean(ws, get_flt(v)); }
DB_STATUS adu_N3i_avg_i(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    // An f8 represents integers exactly up to 2^53; beyond that the low digits may be rounded
    // before they enter the mean.
    return next_mean(ws, static_cast<f8>(get_int(v)));
}
DB_STATUS adu_N3m_avg_mny(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_mean(ws, get_mny(v)); }
DB_STATUS adu_E3f_avg_f(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    put_flt(res, ws->ag_ftotal);
    return E_DB_OK;
}
DB_STATUS adu_E3i_avg_i(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    // The average of integers is a float, so it shares the float end routine.
    return adu_E3f_avg_f(scb, ws, res);
}
DB_STATUS adu_E3m_avg_mny(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    // The mean keeps its fractions of a cent until here, so rounding happens once and not per row.
    return end_money(scb, ws->ag_ftotal, res);
}

// ---------------------------------------------------------------------------
// Sums of float, integer and money.

DB_STATUS adu_N4f_sum_f(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    ws->ag_ftotal += get_flt(v);
    ++ws->ag_count;
    return E_DB_OK;
}
DB_STATUS adu_E4f_sum_f(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    const f8 t = ws->ag_ftotal;
    // Checking at the end is enough, as a sum that has become infinite or NaN never turns finite
    // again. Results of up to 5 bytes are held to the 4-byte range: 1e39 passes for an 8-byte
    // result and signals for a 4-byte one.
    if (!std::isfinite(t) || (res->db_length <= 5 && std::fabs(t) > kFloat4Max)) EXsignal(EX_FLT_OVERFLOW, 0);
    put_flt(res, t);
    return E_DB_OK;
}
DB_STATUS adu_N4i_sum_i(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    // Goes through MHi8add because signed overflow in a plain + is undefined in C++.
    ws->ag_itotal = MHi8add(ws->ag_itotal, get_int(v));
    ++ws->ag_count;
    return E_DB_OK;
}
DB_STATUS adu_E4i_sum_i(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    put_int(res, ws->ag_itotal);
    return E_DB_OK;
}
DB_STATUS adu_N4m_sum_mny(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    const f8 x = get_mny(v);
    ws->ag_ftotal += x;
    ++ws->ag_count;
    if (x > kMoneyMax) return report(scb, E_AD5031_MONEY_TOO_BIG, __LINE__);
    if (x < -kMoneyMax) return report(scb, E_AD5032_MONEY_TOO_SMALL, __LINE__);
    return E_DB_OK;
}
DB_STATUS adu_E4m_sum_mny(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    return end_money(scb, ws->ag_ftotal, res);
}

// ---------------------------------------------------------------------------
// Minimum and maximum of float, integer and money.

DB_STATUS adu_N5f_min_f(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_f<false>(ws, get_flt(v)); }
DB_STATUS adu_N6f_max_f(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_f<true>(ws, get_flt(v)); }
// Money is a float count of cents, so its extremes use the float comparison unchanged.
DB_STATUS adu_N5m_min_mny(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_f<false>(ws, get_mny(v)); }
DB_STATUS adu_N6m_max_mny(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_f<true>(ws, get_mny(v)); }
DB_STATUS adu_N5i_min_i(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_i<false>(ws, v); }
DB_STATUS adu_N6i_max_i(ADF_SESSION_BLOCK*, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_i<true>(ws, v); }
DB_STATUS adu_E0f_minmax_f(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    put_flt(res, ws->ag_ftotal);
    return E_DB_OK;
}
DB_STATUS adu_E0m_minmax_mny(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    // No rounding as in the money sum and average, since an extreme is one of the values as it
    // came in.
    std::memcpy(res->db_data, &ws->ag_ftotal, 8);
    return E_DB_OK;
}
DB_STATUS adu_E0i_minmax_i(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    put_int(res, ws->ag_itotal);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Decimals.

DB_STATUS adu_N5n_min_dec(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_dec<false>(scb, v, ws); }
DB_STATUS adu_N6n_max_dec(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_dec<true>(scb, v, ws); }
DB_STATUS adu_E0n_minmax_dec(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    // The copy must come before the reset below, because it needs the length of the decimal
    // actually held.
    const DB_STATUS s = end_copy(scb, ws, res, ws->ag_work.db_length);
    // next_dec shrank the length to that of its values. It is set back to the full room, also for
    // an empty group, so the size checks for the next group see the room and not the last
    // decimal's length.
    ws->ag_work.db_length = kDecWorkBytes;
    return s;
}
DB_STATUS adu_N4n_sum_dec(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    return next_dec_total(scb, v, ws, false);
}
DB_STATUS adu_N3n_avg_dec(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    return next_dec_total(scb, v, ws, true);
}
DB_STATUS adu_E4n_sum_dec(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    // Sums are delivered at the full work precision of 39, so the result needs room for that many
    // digits whatever the arguments' precision.
    return end_copy(scb, ws, res, CV_PK_BYTES(kDecWorkPrec));
}
DB_STATUS adu_E3n_avg_dec(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    // A group without values: the empty value, as the sum and the other
    // averages give, not a division by a count of 0.
    if (ws->ag_count == 0) return adc_getempty(scb, res);
    // A 32-bit count has at most 10 digits (2147483647), so 11 hold it.
    constexpr i4 kCountPrec = 11;
    char n[CV_PK_MAXBYTES] = {};
    if (CVlpk(ws->ag_count, kCountPrec, 0, n) != OK) return report(scb, E_AD9999_INTERNAL_ERROR, __LINE__);
    i4 p = 0, s = 0;
    // The dividend carries the extra fraction digit that next_dec_total set aside. The quotient
    // goes straight into the result's data area.
    MHpkdiv(ws->ag_work.db_data, kDecWorkPrec, DB_S_DECODE(ws->ag_work.db_prec), n, kCountPrec, 0, res->db_data, &p,
            &s);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Dates, logical keys and strings.

DB_STATUS adu_N5d_min_date(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_date<false>(scb, v, ws); }
DB_STATUS adu_N6d_max_date(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_date<true>(scb, v, ws); }
DB_STATUS adu_E0d_minmax_date(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    // Asks for the result's length; end_copy cuts this to the work value's length where that is
    // shorter.
    return end_copy(scb, ws, res, res->db_length);
}
DB_STATUS adu_N5l_min_logk(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_logk<false>(scb, v, ws); }
DB_STATUS adu_N6l_max_logk(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_logk<true>(scb, v, ws); }
DB_STATUS adu_E0l_minmax_logk(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    return end_copy(scb, ws, res, res->db_length);
}
DB_STATUS adu_N5s_min_str(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_str<false>(scb, v, ws); }
DB_STATUS adu_N6s_max_str(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) { return next_str<true>(scb, v, ws); }
DB_STATUS adu_E0s_minmax_str(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    return end_copy(scb, ws, res, res->db_length);
}

// Date sums and averages of intervals. Absolute dates are counted in the
// session's warning and left out.
DB_STATUS adu_N0d_tot_date(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws) {
    ADU_DATE_INTERNAL d;
    const DB_STATUS s = unpack(scb, v, &d);
    if (failed(s)) return s;
    // This returns before the count is raised, so an absolute date does not enlarge the average's
    // divisor. A group of absolute dates alone ends with a count of 0 and gives an empty date.
    if (d.status & ADU_DS_ABSOLUTE) {
        ++scb->scb_warn_counts[ADF_WARN_DATETOT];
        ++scb->scb_warn_total;
        return E_DB_OK;
    }
    ++ws->ag_count;
    // Collects which parts were present in any value; the end routines start the result's status
    // from it.
    ws->ag_status |= d.status;
    // One empty interval makes the whole sum or average empty, whatever the other values are.
    if (d.status == 0) {
        ws->ag_empty_seen = 1;
        return E_DB_OK;
    }
    // The month total is 32 bits: a total beyond it is refused, not wrapped.
    i8 months = ws->ag_months;
    // Years and months share one total: 2 years 3 months adds 27.
    if (d.status & ADU_DS_YEAR) months += d.year * 12;
    if (d.status & ADU_DS_MONTH) months += d.month;
    // The narrowed value differs from the 64-bit one only when the total does not fit. ag_months
    // then keeps its former value.
    if (months != static_cast<i4>(months))
        return adu_interval_range(scb, months / 12, 0, ADU_MAX_INTERVAL_YEARS, kFile, __LINE__);
    ws->ag_months = static_cast<i4>(months);
    // Converted before multiplying: in 32 bits, 24856 days times 86400 would already overflow.
    if (d.status & ADU_DS_DAY) ws->ag_ftotal += static_cast<f8>(d.day) * kSecondsPerDay;
    if (d.status & ADU_DS_TIME) ws->ag_ftotal += d.seconds;
    return E_DB_OK;
}

namespace {
// Status 0 marks an empty date, so a zeroed record needs only its type. The absolute value drops
// the sign of the result's type code.
DB_STATUS empty_date(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res) {
    ADU_DATE_INTERNAL d{};
    d.datatype = static_cast<i2>(std::abs(res->db_datatype));
    return adu_7from_dtntrnl(scb, res, &d);
}
}  // namespace

DB_STATUS adu_E4d_sum_date(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    if (ws->ag_count == 0 || ws->ag_empty_seen) return empty_date(scb, res);
    const f8 total = ws->ag_ftotal;
    // Whole years are carried out of the month total before the record's
    // 16-bit fields take it; years and days are checked unnarrowed (the
    // years as 4 bytes, as the date arithmetic passes the same status).
    // Normalising the days and seconds leaves the years as they are.
    const i4 years = ws->ag_months / 12;
    // Splits the seconds total into days and a rest: 100000 seconds give 1 day and 13600 seconds.
    const i8 days = adu_whole_days(total);
    const DB_STATUS st = adu_interval_range(scb, years, days, kYearLimit, kFile, __LINE__);
    if (st != E_DB_OK) return st;
    ADU_DATE_INTERNAL d{};
    d.year = static_cast<i2>(years);
    // Division and remainder both round towards zero, so -14 months become -1 year and -2 months,
    // with matching signs.
    d.month = static_cast<i2>(ws->ag_months % 12);
    d.day = static_cast<i4>(days);
    d.seconds = static_cast<i4>(total - static_cast<f8>(days) * kSecondsPerDay);
    d.status = static_cast<u_i1>(ws->ag_status | (days > 0 ? ADU_DS_DAY : 0));
    d.datatype = static_cast<i2>(std::abs(res->db_datatype));
    // Must run after all fields are set and before the record is turned into the stored form.
    adu_2normldint(&d);
    return adu_7from_dtntrnl(scb, res, &d);
}

DB_STATUS adu_E3d_avg_date(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    if (ws->ag_count == 0 || ws->ag_empty_seen) return empty_date(scb, res);
    const i4 n = ws->ag_count, m = ws->ag_months;
    i4 status = ws->ag_status;
    // Whole months are averaged as integers; what is left over goes into the seconds below.
    const i4 month = m / n;
    if (month != 0) status |= ADU_DS_MONTH;
    // For 5 months over 2 values, month is 2 and 1 month is left: 2629746 seconds, halved to
    // 1314873, which gives 15 days and 18873 seconds.
    const f8 x = (static_cast<f8>(m % n) * kDaysPerMonth * kSecondsPerDay + ws->ag_ftotal) / n;
    // The average lies within its values: only values beyond what the
    // record holds give an average beyond it.
    const i4 years = month / 12;
    const i8 days = adu_whole_days(x);
    // The range routine is called only once a limit is passed. The comparison of days with its own
    // narrowing finds a day count that the 32-bit field cannot take.
    if (years < -ADU_MAX_INTERVAL_YEARS || years > ADU_MAX_INTERVAL_YEARS || days != static_cast<i4>(days))
        return adu_interval_range(scb, years, days, ADU_MAX_INTERVAL_YEARS, kFile, __LINE__);
    if (days != 0) status |= ADU_DS_DAY;
    const f8 r = x - static_cast<f8>(days) * kSecondsPerDay;
    const i4 secs = static_cast<i4>(r);
    // The fraction of a second that the cast above dropped: 3 seconds over 2 values give 1 second
    // and 500000000 nanoseconds.
    const i4 nanos = static_cast<i4>((r - secs) * 1000000000.0);
    // Either part alone is enough, so an average below one second still counts as a time.
    if (secs != 0 || nanos != 0) status |= ADU_DS_TIME;
    ADU_DATE_INTERNAL d{};
    // The month average is split as in the sum: 30 months give 2 years and 6 months.
    d.year = static_cast<i2>(years);
    d.month = static_cast<i2>(month % 12);
    d.day = static_cast<i4>(days);
    d.seconds = secs;
    d.nanoseconds = nanos;
    d.status = static_cast<u_i1>(status);
    d.datatype = static_cast<i2>(std::abs(res->db_datatype));
    adu_2normldint(&d);
    return adu_7from_dtntrnl(scb, res, &d);
}
