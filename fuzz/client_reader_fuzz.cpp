// Fuzz target: the client message layer's readers of a server's reply
// (row descriptor, rows with compressed values, errors, responses and the
// messages a server sends on its own) and the host conversions the row
// values feed. The reply comes through the test stand-in of the service
// entry, cut into the pieces the input describes.
//
// Input: byte 0 selects the protocol level; then messages, each
//   u8 type selector | u8 flags (bit 0 end of data) | u16 length | bytes
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "embed/client/cgc_fake.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/lq.h"

using namespace cgcfake;

namespace {

constexpr i4 kTypes[] = {GCA_TDESCR, GCA_TUPLES, GCA_RESPONSE, GCA_ERROR,   GCA_REJECT, GCA_RELEASE,
                         GCA_TRACE,  GCA_RETPROC, GCA_ACCEPT,  GCA_EVENT,  GCA_S_ETRAN, GCA_DONE};
constexpr i4 kMaxColumns = 64;

ADF_SESSION_BLOCK* adf() {
    static ADF_SESSION_BLOCK* proto = [] {
        setenv("QZ_TIMEZONE_NAME", "GMT", 1);
        return FEadfcb();
    }();
    return proto;
}

ADH_SESSION_STATE g_state{};
ADH_SESSION_STATE* current_state() { return &g_state; }

// Each host form a program may fetch into, once on its own and once through
// the conversion the column keeps for that form: the two must agree.
constexpr size_t kHosts = 6;
using Plans = std::array<u_i1, kHosts>;

void convert(const DB_VALUE_DESC& v, Plans& plans) {
    if (!adh_value_sound(&v)) return;   // the runtime refuses it as a bad read
    struct Host {
        i2 type;
        u_i2 len;
    };
    static const Host hosts[kHosts] = {{31, 8}, {30, 4}, {32, 64}, {21, 66}, {20, 16}, {10, 16}};
    for (size_t k = 0; k < kHosts; ++k) {
        struct Out {
            alignas(8) char out[80] = {};
            i2 ind = 0;
            DB_STATUS st = 0;
            i4 err = 0;
        } one, planned;
        ADF_SESSION_BLOCK cb = *adf();
        ADH_HOST_VALUE host{hosts[k].type, hosts[k].len, one.out, &one.ind};
        one.st = adh_dbcvtev(&cb, &v, &host);
        one.err = cb.scb_error.err_id;
        cb = *adf();
        ADH_HOST_VALUE host2{hosts[k].type, hosts[k].len, planned.out, &planned.ind};
        planned.st = adh_fetch_value(&cb, plans[k], &v, &host2);
        planned.err = cb.scb_error.err_id;
        if (one.st != planned.st || one.err != planned.err || one.ind != planned.ind ||
            std::memcmp(one.out, planned.out, sizeof one.out) != 0)
            std::abort();
        if (plans[k] == ADH_PLAN_NONE && one.st == E_DB_OK && one.err == 0)
            plans[k] = adh_fetch_plan(&cb, &v, &host2);
    }
}

void read_reply(CGC_ASSOC_BLOCK* cgc) {
    while (QZcgc_read_results(cgc, true, GCA_TDESCR)) {
    }
    if (cgc->cgc_recv_type == GCA_TDESCR) {
        GCA_TD_DATA td{};
        DB_VALUE_DESC dv{&td, 16, 0, 0, -1};
        if (QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv) != 16) return;
        // The runtime's descriptor rules: a bounded count, lengths the
        // column's datatype can have, names read past.
        if (td.gca_l_col_desc < 0 || td.gca_l_col_desc > kMaxColumns) return;
        std::vector<GCA_COL_ATT> cols(static_cast<size_t>(td.gca_l_col_desc));
        for (GCA_COL_ATT& c : cols) {
            dv = DB_VALUE_DESC{&c, 16, 0, 0, -1};
            if (QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv) != 16) return;
            const GCA_DBMS_VALUE& a = c.gca_attdbv;
            const DB_VALUE_DESC column{nullptr, a.db_length, a.db_datatype, a.db_prec, -1};
            if (c.gca_l_attname < 0 || a.db_length > 4096 || !lq_column_sound(adf(), column)) return;
            std::string name(static_cast<size_t>(std::min(c.gca_l_attname, 256)), '\0');
            dv = DB_VALUE_DESC{name.data(), static_cast<i4>(name.size()), 0, 0, -1};
            if (c.gca_l_attname && QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv) < 0) return;
        }
        const bool comp = td.gca_result_modifier & GCA_RESULT_COMP;
        std::vector<Plans> plans(cols.size(), Plans{});
        for (i4 rows = 0; rows < 32 && QZcgc_more_data(cgc, GCA_TUPLES) > 0; ++rows) {
            for (size_t i = 0; i < cols.size(); ++i) {
                const GCA_COL_ATT& c = cols[i];
                // An exact-size value: a read past it is a finding.
                std::vector<char> v(static_cast<size_t>(c.gca_attdbv.db_length));
                DB_VALUE_DESC cv{v.data(), c.gca_attdbv.db_length, c.gca_attdbv.db_datatype,
                                 c.gca_attdbv.db_prec, -1};
                i4 got = QZcgc_get_value(cgc, GCA_TUPLES, comp ? CGC_GET_COLUMN : 0, &cv);
                if (got != cv.db_length) return;
                convert(cv, plans[i]);
            }
        }
    }
    while (QZcgc_read_results(cgc, false, GCA_RESPONSE)) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Scope s;
    Block b(24 + 1024, data[0] & 1 ? 68 : 59);
    adh_session_state = current_state;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0x13);
    size_t at = 1;
    while (at + 4 <= size) {
        const i4 type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
        const bool eod = data[at + 1] & 1;
        size_t n = static_cast<size_t>(data[at + 2]) | static_cast<size_t>(data[at + 3]) << 8;
        at += 4;
        n = std::min({n, size - at, static_cast<size_t>(1000)});
        s.f.in.push_back({type, std::string(reinterpret_cast<const char*>(data + at), n), eod});
        at += n;
    }
    read_reply(b.cgc);
    adh_session_state = nullptr;
    return 0;
}
