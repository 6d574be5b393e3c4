// The aggregates the interpreter performs inline: each row's step updates
// an accumulator in the caller's data (op 0) with the row's value (op 1);
// counts and further sums sit in ops 2 and 3. The finishing steps are the
// average pseudo-operations (adestate.cpp) and, for stddev and variance,
// the same instances run in the finishing segment.
//
// Accumulator layouts:
//
//   avg(float | integer | money)   op 0 f64 sum, op 2 i32 count
//   avg(decimal), sum(decimal)     op 0 packed in its precision and scale
//   avg(varneldate), op 0:         0 f64 seconds | 8 i32 nanoseconds |
//                                  12 i32 flags | 16 i32 months | 20 u8 seen
//                                  with the i32 count in op 2
//   stddev, variance               op 0 f64 sum, op 2 f64 sum of squared
//                                  deviations from the mean, op 3 i32 count;
//                                  finishing: op 0 result, op 1 sum, op 2
//                                  squared deviations, op 3 count
//
// No instance allocates; arithmetic faults may unwind through here.
#include <cmath>

#include "cl/hdr/me.h"
#include "cl/hdr/mh.h"
#include "common/adf/ade/adeint.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adudate.h"

using namespace ade;

namespace {

constexpr const char* kFile = "adeaggregate";
constexpr i4 kMoneySumHigh = 0x25031, kMoneySumLow = 0x25032;
constexpr f8 kMoneyLimit = 99999999999999.0;
constexpr i4 kBadCount = 0x21014;  // a varying count beyond its operand

// Date average accumulator.
constexpr i4 kDaSeconds = 0, kDaNanos = 8, kDaFlags = 12, kDaMonths = 16, kDaSeen = 20;
constexpr i4 kDateAccBytes = 21;
constexpr u_i1 kDaInterval = 2, kDaMonth = 8, kDaDay = 0x10, kDaTime = 0x20;
constexpr i4 kNanos = 1000000000;
constexpr f8 kSecondsPerDay = 86400.0;
constexpr f8 kDaysPerMonth = 30.436875;

DB_STATUS bad(Run& run, const char* what, i4 line) {
    return aduErrorFcn(run.scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, static_cast<i4>(std::strlen(what)), what);
}

// The integer accumulator rule on lengths without null bytes: above 7 i64,
// above 3 i32, 2 or 3 i16, else i8.
i8 get_acc(const ADE_CX_OPERAND& o, const char* d) {
    if (o.opr_len > 7) return ld<i8>(d, 0);
    if (o.opr_len > 3) return ld<i4>(d, 0);
    if (o.opr_len >= 2) return ld<i2>(d, 0);
    return static_cast<i1>(d[0]);
}
void put_acc(const ADE_CX_OPERAND& o, char* d, i8 v) {
    if (o.opr_len > 7) st(d, 0, v);
    else if (o.opr_len > 3) st(d, 0, static_cast<i4>(v));
    else if (o.opr_len >= 2) st(d, 0, static_cast<i2>(v));
    else d[0] = static_cast<char>(v);
}

// Floats of the aggregates: f64 above `f4_max` bytes, else f32.
f8 get_f(const ADE_CX_OPERAND& o, const char* d, i4 f4_max = 7) {
    return o.opr_len > f4_max ? ld<f8>(d, 0) : static_cast<f8>(ld<f4>(d, 0));
}
void put_f(const ADE_CX_OPERAND& o, char* d, f8 v) {
    if (o.opr_len > 7) st(d, 0, v);
    else st(d, 0, static_cast<f4>(v));
}

void bump(char* d) { st(d, 0, static_cast<i4>(static_cast<u_i4>(ld<i4>(d, 0)) + 1u)); }

// op 0 := op 1 + op 0 in op 0's precision and scale.
void add_decimal(const Instr& ins) {
    const ADE_CX_OPERAND &a = ins.ops[0], &v = ins.ops[1];
    char copy[CV_PK_MAXBYTES] = {}, sum[CV_PK_MAXBYTES] = {};
    std::memcpy(copy, ins.data[0], static_cast<size_t>(CV_PK_BYTES(pk_prec(a))));
    i4 p = 0, s = 0;
    MHpkadd(ins.data[1], pk_prec(v), pk_scale(v), copy, pk_prec(a), pk_scale(a), sum, &p, &s);
    put_dec(a, ins.data[0], sum, p, s);
}

bool nullable(const ADE_CX_OPERAND& o) { return o.opr_dt < 0 && o.opr_len > 0; }

DB_STATUS unpack(Run& run, const ADE_CX_OPERAND& o, char* d, ADU_DATE_INTERNAL* out) {
    DB_VALUE_DESC v = desc_of(o, d);
    *out = ADU_DATE_INTERNAL{};
    return adu_6to_dtntrnl(run.scb, &v, out);
}

bool failed(DB_STATUS s) { return s != E_DB_OK && s != E_DB_WARN; }

}  // namespace

// count and count(*): the i32 at data 0 grows by 1.
DB_STATUS ade::agg_count(Run&, const Instr& ins, Flow&) {
    bump(ins.data[0]);
    return E_DB_OK;
}

// any: op 0 := 1 in its width.
DB_STATUS ade::agg_any(Run&, const Instr& ins, Flow&) {
    const i4 len = ins.ops[0].opr_len;
    if (len > 3) st(ins.data[0], 0, i4{1});
    else if (len >= 2) st(ins.data[0], 0, i2{1});
    else ins.data[0][0] = 1;
    return E_DB_OK;
}

DB_STATUS ade::agg_avg(Run&, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND& v = ins.ops[1];
    const char* d = ins.data[1];
    bump(ins.data[2]);
    if (ins.icode == 533) {
        add_decimal(ins);
        return E_DB_OK;
    }
    const f8 x = ins.icode == 88 ? static_cast<f8>(get_int(v, d)) : get_f(v, d);
    st(ins.data[0], 0, ld<f8>(ins.data[0], 0) + x);
    return E_DB_OK;
}

DB_STATUS ade::agg_sum(Run& run, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND &a = ins.ops[0], &v = ins.ops[1];
    char* acc = ins.data[0];
    const char* d = ins.data[1];
    switch (ins.icode) {
    case 108: put_f(a, acc, get_f(a, acc) + get_f(v, d)); break;
    case 109: {
        // The catalog gives the accumulator 8 bytes; a shorter one is
        // written in its own width, never past it.
        const i8 r = MHi8add(get_acc(a, acc), get_acc(v, d));
        if (a.opr_len > 7) st(acc, 0, r);
        else if (a.opr_len > 3) st(acc, 0, static_cast<i4>(r));
        else put_acc(a, acc, r);
        break;
    }
    case 110: {
        // The money range ends the run; the accumulator keeps its last sum.
        const f8 r = ld<f8>(acc, 0) + ld<f8>(d, 0);
        if (r > kMoneyLimit) return aduErrorFcn(run.scb, kMoneySumHigh, kFile, __LINE__, 0);
        if (r < -kMoneyLimit) return aduErrorFcn(run.scb, kMoneySumLow, kFile, __LINE__, 0);
        st(acc, 0, r);
        break;
    }
    default: add_decimal(ins); break;
    }
    return E_DB_OK;
}

// sum(varneldate) and avg(varneldate). Absolute dates are counted in the
// session's date-total warning and not aggregated.
DB_STATUS ade::agg_date(Run& run, const Instr& ins, Flow&) {
    ADU_DATE_INTERNAL v;
    DB_STATUS s = unpack(run, ins.ops[1], ins.data[1], &v);
    if (failed(s)) return s;
    char* acc = ins.data[0];
    const bool avg = ins.icode == 464;
    if (avg) {
        if (ins.ops[0].opr_len < kDateAccBytes) return bad(run, "adex date avg", __LINE__);
        if (acc[kDaSeen] != 0) return s;
        if (v.status == 0) {
            acc[kDaSeen] = 1;
            return s;
        }
    }
    if (v.status & ADU_DS_ABSOLUTE) {
        ++run.scb->scb_warn_counts[ADF_WARN_DATETOT];
        ++run.scb->scb_warn_total;
        return s;
    }
    if (avg) {
        // The month total is 32 bits: a total beyond it is refused, not wrapped.
        i8 months = ld<i4>(acc, kDaMonths);
        if (v.status & ADU_DS_YEAR) months += 12 * v.year;
        if (v.status & ADU_DS_MONTH) months += v.month;
        if (months != static_cast<i4>(months))
            return adu_interval_range(run.scb, months / 12, 0, ADU_MAX_INTERVAL_YEARS, kFile, __LINE__);
        bump(ins.data[2]);
        f8 seconds = ld<f8>(acc, kDaSeconds);
        if (v.status & ADU_DS_DAY) seconds += v.day * kSecondsPerDay;
        if (v.status & ADU_DS_TIME) {
            i8 ns = static_cast<i8>(ld<i4>(acc, kDaNanos)) + v.nanoseconds;
            seconds += static_cast<f8>(ns / kNanos) + v.seconds;
            st(acc, kDaNanos, static_cast<i4>(ns % kNanos));
        }
        if (v.status & ADU_DS_INTERVAL) st(acc, kDaFlags, ld<i4>(acc, kDaFlags) | kDaInterval);
        st(acc, kDaMonths, static_cast<i4>(months));
        st(acc, kDaSeconds, seconds);
        return s;
    }
    ADU_DATE_INTERNAL t;
    if (failed(s = unpack(run, ins.ops[0], acc, &t))) return s;
    t.status |= v.status;
    // Years and months are summed as months and whole years carried out
    // before the record's 16-bit fields take them; the running sum keeps
    // to the years and days an interval holds.
    i8 months = static_cast<i8>(t.year) * 12 + t.month;
    if (v.status & ADU_DS_YEAR) months += static_cast<i8>(v.year) * 12;
    if (v.status & ADU_DS_MONTH) months += v.month;
    i8 days = t.day;
    if (v.status & ADU_DS_DAY) days += v.day;
    const DB_STATUS range = adu_interval_range(run.scb, months / 12, days, ADU_MAX_INTERVAL_YEARS, kFile, __LINE__);
    if (range != E_DB_OK) return range;
    t.year = static_cast<i2>(months / 12);
    t.month = static_cast<i2>(months % 12);
    t.day = static_cast<i4>(days);
    if (v.status & ADU_DS_TIME) {
        const i8 ns = static_cast<i8>(t.nanoseconds) + v.nanoseconds;
        t.seconds += static_cast<i4>(ns / kNanos) + v.seconds;
        t.nanoseconds = static_cast<i4>(ns % kNanos);
    }
    adu_2normldint(&t);
    DB_VALUE_DESC res = desc_of(ins.ops[0], acc);
    return adu_7from_dtntrnl(run.scb, &res, &t);
}

DB_STATUS ade::date_average(ADF_SESSION_BLOCK* scb, const char* acc, i4 n, ADU_DATE_INTERNAL* d) {
    const i4 m = ld<i4>(acc, kDaMonths);
    u_i1 flags = static_cast<u_i1>(ld<i4>(acc, kDaFlags));
    *d = ADU_DATE_INTERNAL{};
    // Whole years are carried out of the average's months before the
    // record's 16-bit fields take them. The average lies within its
    // values: only values beyond what the record holds give one beyond it.
    const i4 months = m / n;
    if (months != 0) flags |= kDaMonth;
    const f8 secs = ((m % n) * kDaysPerMonth * kSecondsPerDay + ld<f8>(acc, kDaSeconds) +
                     ld<i4>(acc, kDaNanos) / static_cast<f8>(kNanos)) / n;
    const i8 days = adu_whole_days(secs);
    if (months / 12 < -ADU_MAX_INTERVAL_YEARS || months / 12 > ADU_MAX_INTERVAL_YEARS || days != static_cast<i4>(days))
        return adu_interval_range(scb, months / 12, days, ADU_MAX_INTERVAL_YEARS, kFile, __LINE__);
    d->year = static_cast<i2>(months / 12);
    d->month = static_cast<i2>(months % 12);
    d->day = static_cast<i4>(days);
    if (d->day != 0) flags |= kDaDay;
    const f8 rest = secs - d->day * kSecondsPerDay;
    d->seconds = static_cast<i4>(rest);
    d->nanoseconds = static_cast<i4>((rest - d->seconds) * kNanos);
    if (d->seconds != 0 || d->nanoseconds != 0) flags |= kDaTime;
    d->status = flags;
    return E_DB_OK;
}

namespace {

bool is_max(i2 fi) {
    switch (fi) {
    case 97: case 98: case 99: case 100: case 96: case 101: case 262: case 263: case 1032: case 1033:
    case 481: case 500: case 535:
        return true;
    default:
        return false;
    }
}

// Replaces the accumulator with the value's bytes, never past either.
void take(const Instr& ins) {
    const i4 n = ins.ops[0].opr_len < ins.ops[1].opr_len ? ins.ops[0].opr_len : ins.ops[1].opr_len;
    if (n > 0) std::memmove(ins.data[0], ins.data[1], static_cast<size_t>(n));
}

}  // namespace

DB_STATUS ade::agg_minmax(Run& run, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND &a = ins.ops[0], &v = ins.ops[1];
    char* acc = ins.data[0];
    char* d = ins.data[1];
    const bool max = is_max(ins.icode);
    // order: the value against the accumulator (negative: the value is lower).
    i4 order = 0;
    DB_STATUS s = E_DB_OK;
    switch (ins.icode) {
    case 98: case 104: {
        const f8 x = get_f(v, d), y = get_f(a, acc);
        if (std::isnan(x)) return E_DB_OK;
        if (max ? x > y : x < y) put_f(a, acc, x);
        return E_DB_OK;
    }
    case 99: case 105: {
        const i8 x = get_acc(v, d), y = get_acc(a, acc);
        if (max ? x > y : x < y) put_acc(a, acc, x);
        return E_DB_OK;
    }
    case 100: case 106: {
        const f8 x = ld<f8>(d, 0), y = ld<f8>(acc, 0);
        if (max ? x > y : x < y) st(acc, 0, x);
        return E_DB_OK;
    }
    case 535: case 536:
        order = MHpkcmp(d, pk_prec(v), pk_scale(v), acc, pk_prec(a), pk_scale(a));
        if (max ? order > 0 : order < 0) take(ins);
        return E_DB_OK;
    case 97: case 103: {
        ADU_DATE_INTERNAL x, y;
        if (failed(s = unpack(run, a, acc, &y)) || failed(s = unpack(run, v, d, &x))) return s;
        if (x.status == 0) return s;
        if (y.status != 0) {
            DB_VALUE_DESC da = desc_of(a, acc), dv = desc_of(v, d);
            i4 c = 0;
            if (failed(s = adu_4date_cmp(run.scb, &da, &dv, &c))) return s;
            if (max ? c >= 0 : c <= 0) return s;
        }
        take(ins);
        return s;
    }
    default: {
        // Strings and logical keys: the accumulator is kept when it is
        // greater (max) or smaller (min), so an equal value replaces it.
        if (short_operand(a) || short_operand(v)) return bad(run, "adex operand len", __LINE__);
        if (!count_fits(a, acc) || !count_fits(v, d)) return aduErrorFcn(run.scb, kBadCount, kFile, __LINE__, 0);
        DB_VALUE_DESC da = desc_of(a, acc), dv = desc_of(v, d);
        i4 c = 0;
        const bool key = ins.icode == 481 || ins.icode == 482 || ins.icode == 500 || ins.icode == 501;
        s = key ? adu_1logkey_cmp(run.scb, &da, &dv, &c) : adu_lexcomp(run.scb, 0, &da, &dv, &c);
        if (failed(s)) return s;
        if (max ? c > 0 : c < 0) return s;
        take(ins);
        return s;
    }
    }
}

// stddev_pop, stddev_samp, var_pop, var_samp: sums in the per-row segment,
// the result in the finishing segment.
DB_STATUS ade::agg_stat(Run& run, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND* o = ins.ops;
    char* const* d = ins.data;
    if (run.rb->rb_seg == ADE_SEG_MAIN) {
        if (ins.nops < 4) return bad(run, "adex nops", __LINE__);
        // Youngs and Cramer's update: with T the sum of the n values so far,
        // the squared deviations grow by (n x - T)^2 / (n (n - 1)). Values
        // that share a large offset keep their precision, where the sum of
        // squares less the squared sum over n cancels it away.
        const f8 x = get_f(o[1], d[1], 5);
        bump(d[3]);
        const f8 n = ld<i4>(d[3], 0);
        const f8 sum = ld<f8>(d[0], 0) + x;
        st(d[0], 0, sum);
        if (n > 1) {
            const f8 dev = n * x - sum;
            st(d[2], 0, ld<f8>(d[2], 0) + dev * dev / (n * (n - 1)));
        }
        return E_DB_OK;
    }
    if (run.rb->rb_seg != ADE_SEG_AGG_FINISH) return bad(run, "adex stat segment", __LINE__);
    const i4 n = ld<i4>(d[3], 0);
    const bool samp = ins.icode == 845 || ins.icode == 847;
    if (n == 0 || (samp && n <= 1)) {
        if (!nullable(o[0])) return aduErrorFcn(run.scb, E_AD1012_NULL_TO_NONNULL, kFile, __LINE__, 0);
        d[0][o[0].opr_len - 1] = 1;
        return E_DB_OK;
    }
    if (nullable(o[0])) d[0][o[0].opr_len - 1] = 0;
    const f8 dev = ld<f8>(d[2], 0), div = samp ? n - 1.0 : static_cast<f8>(n);
    f8 r;
    switch (ins.icode) {
    case 844: case 845: r = std::sqrt(std::fabs(dev) / div); break;
    default: r = dev / div; break;
    }
    st(d[0], 0, r);
    return E_DB_OK;
}

// singleton: the first value of a subquery, and a count of 2 once a second
// one comes (singlechk reports it).
DB_STATUS ade::agg_singleton(Run& run, const Instr& ins, Flow&) {
    const ADE_CX_OPERAND* o = ins.ops;
    if (!nullable(o[0])) return bad(run, "singleton not nullable", __LINE__);
    char* count = ins.data[2];
    if (ld<i4>(count, 0) == 0) {
        st(count, 0, i4{1});
        QZMEmove(static_cast<u_i2>(o[1].opr_len), ins.data[1], 0, static_cast<u_i2>(o[0].opr_len), ins.data[0]);
    } else {
        st(count, 0, i4{2});
    }
    return E_DB_OK;
}
