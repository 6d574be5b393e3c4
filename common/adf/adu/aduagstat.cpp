// The two-argument statistics: corr, covar_pop, covar_samp and the regr_
// family. Each next routine keeps only the sums its end needs, in the
// statistics block that begins at the workspace's integer total (Σx, Σy,
// Σx², Σy², Σxy, n; y is the first argument). A row with a NULL on either
// side is skipped.
#include <cmath>
#include <cstring>

#include "cl/hdr/mh.h"
#include "common/adf/adu/adunumval.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adufi.h"

namespace {

constexpr const char* kFile = "aduagstat";

bool is_null(const DB_VALUE_DESC* v) {
    return v->db_datatype < 0 && v->db_length > 0 && static_cast<const char*>(v->db_data)[v->db_length - 1] != 0;
}
f8 value(const DB_VALUE_DESC* v) { return adu_flt_of(*v); }

enum Sums : unsigned { SX = 1, SY = 2, SXX = 4, SYY = 8, SXY = 16 };

DB_STATUS take(const DB_VALUE_DESC* y, const DB_VALUE_DESC* x, ADF_AGG_WORKSPACE* ws, unsigned sums) {
    if (is_null(y) || is_null(x)) return E_DB_OK;
    ++ws->ag_pairs;
    if (sums == 0) return E_DB_OK;
    const f8 a = value(x), b = value(y);
    if (sums & SX) ws->ag_sx += a;
    if (sums & SY) ws->ag_sy += b;
    if (sums & SXX) ws->ag_sxx += a * a;
    if (sums & SYY) ws->ag_syy += b * b;
    if (sums & SXY) ws->ag_sxy += a * b;
    return E_DB_OK;
}

// The result, or no result: NULL into a nullable result, 0x21012 otherwise.
DB_STATUS put(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res, bool has, f8 r) {
    const bool nullable = res->db_datatype < 0;
    char* d = static_cast<char*>(res->db_data);
    if (!has) {
        if (!nullable) return aduErrorFcn(scb, E_AD1012_NULL_TO_NONNULL, kFile, __LINE__, 0);
        d[res->db_length - 1] = 1;
        return E_DB_OK;
    }
    std::memcpy(d, &r, 8);
    if (nullable) d[res->db_length - 1] = 0;
    return E_DB_OK;
}

struct Moments {
    f8 n, sxx, syy, sxy;
};
Moments moments(const ADF_AGG_WORKSPACE* ws) {
    const f8 n = ws->ag_pairs;
    return {n, n * ws->ag_sxx - ws->ag_sx * ws->ag_sx, n * ws->ag_syy - ws->ag_sy * ws->ag_sy,
            n * ws->ag_sxy - ws->ag_sx * ws->ag_sy};
}

}  // namespace

DB_STATUS adu_N7a_corrr2(ADF_SESSION_BLOCK*, DB_VALUE_DESC* y, DB_VALUE_DESC* x, ADF_AGG_WORKSPACE* ws) {
    return take(y, x, ws, SX | SY | SXX | SYY | SXY);
}
DB_STATUS adu_N8a_covsxy(ADF_SESSION_BLOCK*, DB_VALUE_DESC* y, DB_VALUE_DESC* x, ADF_AGG_WORKSPACE* ws) {
    return take(y, x, ws, SX | SY | SXY);
}
DB_STATUS adu_N9a_ravgx(ADF_SESSION_BLOCK*, DB_VALUE_DESC* y, DB_VALUE_DESC* x, ADF_AGG_WORKSPACE* ws) {
    return take(y, x, ws, SX);
}
DB_STATUS adu_N10a_ravgy(ADF_SESSION_BLOCK*, DB_VALUE_DESC* y, DB_VALUE_DESC* x, ADF_AGG_WORKSPACE* ws) {
    return take(y, x, ws, SY);
}
DB_STATUS adu_N11a_rcnt(ADF_SESSION_BLOCK*, DB_VALUE_DESC* y, DB_VALUE_DESC* x, ADF_AGG_WORKSPACE* ws) {
    return take(y, x, ws, 0);
}
DB_STATUS adu_N12a_rintsl(ADF_SESSION_BLOCK*, DB_VALUE_DESC* y, DB_VALUE_DESC* x, ADF_AGG_WORKSPACE* ws) {
    return take(y, x, ws, SX | SY | SXX | SXY);
}
DB_STATUS adu_N13a_rsxx(ADF_SESSION_BLOCK*, DB_VALUE_DESC* y, DB_VALUE_DESC* x, ADF_AGG_WORKSPACE* ws) {
    return take(y, x, ws, SX | SXX);
}
DB_STATUS adu_N14a_rsyy(ADF_SESSION_BLOCK*, DB_VALUE_DESC* y, DB_VALUE_DESC* x, ADF_AGG_WORKSPACE* ws) {
    return take(y, x, ws, SY | SYY);
}

DB_STATUS adu_E7a_corr(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    const Moments m = moments(ws);
    if (m.n <= 1 || m.sxx == 0 || m.syy == 0) return put(scb, res, false, 0);
    const f8 r = std::sqrt(MHipow(m.sxy, 2) / (m.syy * m.sxx));
    return put(scb, res, true, m.sxy < 0 ? -r : r);
}
DB_STATUS adu_E8a_cpop(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    const f8 n = ws->ag_pairs;
    return put(scb, res, n != 0, (ws->ag_sxy - ws->ag_sx * ws->ag_sy / n) / n);
}
DB_STATUS adu_E9a_csamp(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    const f8 n = ws->ag_pairs;
    return put(scb, res, n > 1, (ws->ag_sxy - ws->ag_sx * ws->ag_sy / n) / (n - 1));
}
DB_STATUS adu_E10a_ravgx(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    return put(scb, res, ws->ag_pairs != 0, ws->ag_sx / ws->ag_pairs);
}
DB_STATUS adu_E11a_ravgy(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    return put(scb, res, ws->ag_pairs != 0, ws->ag_sy / ws->ag_pairs);
}
DB_STATUS adu_E12a_rcnt(ADF_SESSION_BLOCK*, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    std::memcpy(res->db_data, &ws->ag_pairs, 4);
    if (res->db_datatype < 0) static_cast<char*>(res->db_data)[res->db_length - 1] = 0;
    return E_DB_OK;
}
DB_STATUS adu_E13a_rint(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    const Moments m = moments(ws);
    return put(scb, res, m.n != 0 && m.sxx != 0, (ws->ag_sxx * ws->ag_sy - ws->ag_sx * ws->ag_sxy) / m.sxx);
}
DB_STATUS adu_E14a_rr2(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    const Moments m = moments(ws);
    if (m.n <= 1 || m.sxx == 0) return put(scb, res, false, 0);
    if (m.syy == 0) return put(scb, res, true, 1);
    return put(scb, res, true, MHipow(m.sxy, 2) / (m.syy * m.sxx));
}
DB_STATUS adu_E15a_rslope(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    const Moments m = moments(ws);
    return put(scb, res, m.n != 0 && m.sxx != 0, m.sxy / m.sxx);
}
DB_STATUS adu_E16a_rsxx(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    const f8 n = ws->ag_pairs;
    return put(scb, res, n != 0, ws->ag_sxx - ws->ag_sx * ws->ag_sx / n);
}
DB_STATUS adu_E17a_rsxy(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    const f8 n = ws->ag_pairs;
    return put(scb, res, n != 0, ws->ag_sxy - ws->ag_sx * ws->ag_sy / n);
}
DB_STATUS adu_E18a_rsyy(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res) {
    const f8 n = ws->ag_pairs;
    return put(scb, res, n != 0, ws->ag_syy - ws->ag_sy * ws->ag_sy / n);
}
