// Arithmetic exceptions: the mapping of a raised exception to an error, a
// counted warning or nothing by the session's math-exception mode, and the
// later report of the counted warnings.
#include "cl/hdr/ex.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adf.h"

namespace {

// Turns a signalled exception number into a status and an error id on the session block, and later
// hands back the tallied warnings. The handler raises a per-kind counter and a session total in
// warning mode; the check routine reads the same total and counters, so it has something to report
// only after they were raised. Both routines are driven by the constant tables below.
constexpr const char* kFile = "adxhandler";
constexpr i4 kLine = 655;

// Countable exceptions: counter and the error of mode 3.
struct Countable {
    u_i4 exception;
    i4 counter;
    i4 error;
};
constexpr Countable countable[] = {
    {0x10A63, ADF_WARN_INTDIV, E_AD1120_INTDIV_ERROR}, {0x10A64, ADF_WARN_INTOVF, E_AD1121_INTOVF_ERROR},
    {0x10A60, ADF_WARN_FLTDIV, E_AD1122_FLTDIV_ERROR}, {0x10A61, ADF_WARN_FLTOVF, E_AD1123_FLTOVF_ERROR},
    {0x10A62, ADF_WARN_FLTUND, E_AD1124_FLTUND_ERROR}, {0x10A30, ADF_WARN_MNYDIV, E_AD1125_MNYDIV_ERROR},
    {0x10A40, ADF_WARN_DECDIV, E_AD1126_DECDIV_ERROR}, {0x10A41, ADF_WARN_DECOVF, E_AD1127_DECOVF_ERROR},
};

// Exceptions that are always errors (0x10A72..0x10A76).
constexpr i4 always[] = {E_AD1122_FLTDIV_ERROR, E_AD1123_FLTOVF_ERROR, E_AD1124_FLTUND_ERROR,
                         E_AD1120_INTDIV_ERROR, E_AD1121_INTOVF_ERROR};

// The warnings adx_chkwarn reports, in its order.
struct Warning {
    i4 counter;
    i4 number;
    bool with_count;
};
// Table order is report order: when several counters are nonzero, the earliest row is reported
// first.
constexpr Warning warnings[] = {
    {ADF_WARN_INTDIV, E_AD0120_INTDIV_WARN, true}, {ADF_WARN_INTOVF, E_AD0121_INTOVF_WARN, true},
    {ADF_WARN_FLTDIV, E_AD0122_FLTDIV_WARN, true}, {ADF_WARN_FLTOVF, E_AD0123_FLTOVF_WARN, true},
    {ADF_WARN_FLTUND, E_AD0124_FLTUND_WARN, true}, {ADF_WARN_MNYDIV, E_AD0125_MNYDIV_WARN, false},
    {ADF_WARN_DECDIV, E_AD0126_DECDIV_WARN, true}, {ADF_WARN_DECOVF, E_AD0127_DECOVF_WARN, true},
    {ADF_WARN_20100, E_AD0100_NOPRINT_CHAR, false}, {ADF_WARN_20102, E_AD0102_NULL_IN_TEXT, false},
    {ADF_WARN_DATETOT, E_AD0500_DATE_TOTAL, true},
};

}  // namespace

DB_STATUS adx_handler(ADF_SESSION_BLOCK* scb, EX_SIGNAL_INFO* info) {
    const u_i4 e = info->exarg_num;
    const u_i2 mode = scb->scb_math_mode;
    for (const Countable& c : countable) {
        if (c.exception != e) continue;
        switch (mode) {
        case ADX_IGN_MATHEX:
        case ADX_IGN_ALL_MATHEX:
            scb->scb_error.err_id = E_AD0001_EX_IGNORE;
            return E_DB_OK;
        case ADX_WRN_MATHEX:
            // The counter and the total rise together, because adx_chkwarn looks at no counter
            // while the total is zero.
            scb->scb_warn_counts[c.counter] += 1;
            scb->scb_warn_total += 1;
            return aduErrorFcn(scb, E_AD0115_EX_WARNING, kFile, kLine, 0);
        case ADX_ERR_MATHEX:
            return aduErrorFcn(scb, c.error, kFile, kLine, 0);
        default:
            return aduErrorFcn(scb, E_AD6001_BAD_MATHEX_MODE, kFile, kLine, 0);
        }
    }
    // Here ADX_IGN_MATHEX does not suppress the error; only ADX_IGN_ALL_MATHEX does.
    if (e >= 0x10A72 && e <= 0x10A76) {
        if (mode == ADX_IGN_ALL_MATHEX) {
            scb->scb_error.err_id = E_AD0001_EX_IGNORE;
            return E_DB_OK;
        }
        // The range test above keeps the index within 0 to 4; 0x10A75, for example, gives index 3,
        // the integer-divide error.
        return aduErrorFcn(scb, always[e - 0x10A72], kFile, kLine, 0);
    }
    if (e == 0x11301) {
        if (mode == ADX_IGN_ALL_MATHEX) {
            scb->scb_error.err_id = E_AD0001_EX_IGNORE;
            return E_DB_OK;
        }
        return aduErrorFcn(scb, E_AD6000_BAD_MATH_ARG, kFile, kLine, 0);
    }
    return aduErrorFcn(scb, E_AD0116_EX_UNKNOWN, kFile, kLine, 0);
}

// Reports at most one kind of warning per call, so a caller repeats it to get them all. With 3
// integer divides and 1 float overflow counted, the first call reports the divides with count 3,
// the second the overflow, and the third returns E_DB_OK.
DB_STATUS adx_chkwarn(ADF_SESSION_BLOCK* scb) {
    if (scb->scb_warn_total == 0) return E_DB_OK;
    for (const Warning& w : warnings) {
        i4& counter = scb->scb_warn_counts[w.counter];
        if (counter == 0) continue;
        // The count is copied first because the counter is cleared before the message is built.
        const i4 count = counter;
        counter = 0;
        if (w.with_count) return aduErrorFcn(scb, w.number, kFile, kLine, 2, 4, &count);
        return aduErrorFcn(scb, w.number, kFile, kLine, 0);
    }
    return E_DB_OK;
}
