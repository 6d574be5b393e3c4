// Tests only: the readers of long values, database events and prompts
// driven from raw server bytes. Each entry point takes bytes as a server
// would send them and runs the runtime's reader over them through the
// stand-in of the communication facility (embed/client/cgc_fake.h), so a
// fuzzer can call it directly.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <initializer_list>
#include <string>

#include "cl/hdr/me.h"
#include "embed/client/cgc_fake.h"
#include "embed/hdr/lqlo.h"

namespace lqfuzz {

// The thread's default session wired to a fake association.
struct Session {
    cgcfake::Scope scope;
    cgcfake::Block block{24 + 1024};
    LQ_SESSION_BLOCK* ses;
    LQ_ROW_COLUMN cols_mem[2]{};
    char layout[sizeof(LQ_ROW_HEADER) + sizeof(LQ_ROW_COLUMN)]{};

    Session() {
        LQ_THREAD_BLOCK* thr = QZLQthThread();
        ses = thr->thr_cursession;
        ses->ses_cgc = block.cgc;
        ses->ses_flags |= SF_CONNECTED;
        ses->ses_qflags = 0;
        ses->ses_lang = LQ_QUEL;
        ses->ses_sqlca = nullptr;
        block.cgc->cgc_handler = QZhdl_gca;
    }
    ~Session() {
        QZLQevFreeAll(ses);
        QZLQlcc_LoCbClear(ses);
        ses->ses_cgc = nullptr;
        ses->ses_flags &= ~SF_CONNECTED;
        ses->ses_qflags = 0;
        ses->ses_err1 = ses->ses_err2 = 0;
        // The next input starts with no text of this one's errors, as a
        // statement does (a client-layer text would be appended to its
        // first error and grow the saved text).
        for (char* text : {ses->ses_errtext, ses->ses_clerrtext, ses->ses_dbmsg})
            if (text != nullptr) text[0] = '\0';
        // A layout the reader allocated (the session keeps it for the next
        // statement) goes with this input; one_column's is our own.
        if (ses->ses_rowdesc.rd_cap > 0 && ses->ses_rowdesc.rd_cols != layout) MEfree(ses->ses_rowdesc.rd_cols);
        if (ses->ses_rowdesc.rd_namecap > 0) MEfree(ses->ses_rowdesc.rd_names);
        ses->ses_rowdesc = LQ_ROW_LAYOUT{};
    }
    // A reply: the message, then a response, read to its end.
    void reply(i4 type, const std::string& body, size_t piece) {
        QZcgc_init_msg(block.cgc, GCA_QUERY, DB_SQL, 0);
        cgcfake::queue(scope.f, type, body, piece);
        cgcfake::queue(scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
        while (QZcgc_read_results(block.cgc, true, GCA_RESPONSE) != 0) {
        }
    }
    // A one-column row layout of datatype `type`.
    void one_column(i2 type) {
        std::memset(layout, 0, sizeof layout);
        auto* col = reinterpret_cast<LQ_ROW_COLUMN*>(layout + sizeof(LQ_ROW_HEADER));
        col->rc_value = DB_VALUE_DESC{nullptr, 12, type, 0, -1};
        ses->ses_rowdesc.rd_cols = layout;
        ses->ses_rowdesc.rd_cap = 0;
        ses->ses_rowdesc.rd_count = 1;
        ses->ses_col = 0;
    }
};

inline i4 drain_handler(void*) {
    char buf[64];
    i4 len = 0, end = 0;
    for (int i = 0; i < 4 && end == 0; ++i) QZLQlgd_LoGetData(1, 23, sizeof buf, buf, 0, &len, &end);
    if (end == 0) QZLQled_LoEndData();
    return 0;
}

// A long value of a nullable long varchar column as the row's bytes: read
// into a 100-byte variable, then again through a read handler.
inline void long_value(const unsigned char* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (int pass = 0; pass < 2; ++pass) {
        Session s;
        s.one_column(-22);
        QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
        cgcfake::queue(s.scope.f, GCA_TUPLES, body, 100);
        cgcfake::queue(s.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
        if (QZcgc_more_data(s.block.cgc, GCA_TUPLES) <= 0) continue;
        auto* col = reinterpret_cast<LQ_ROW_COLUMN*>(s.layout + sizeof(LQ_ROW_HEADER));
        if (pass == 0) {
            char host[101];
            i2 ind = 0;
            QZLQlvg_LoValueGet(QZLQthThread(), &ind, 1, 32, 100, host, col, 1);
        } else {
            i2 ind = 0;
            s.ses->ses_flags |= SF_SINGLETON;
            QZLQldh_LoDataHandler(1, &ind, drain_handler, nullptr);
            s.ses->ses_flags &= ~SF_SINGLETON;
        }
    }
}

// A GCA_EVENT body, cut into receive buffers of 64 bytes.
inline void event(const unsigned char* data, size_t size) {
    Session s;
    s.reply(GCA_EVENT, std::string(reinterpret_cast<const char*>(data), size), 64);
}

// A GCA_PROMPT body (the reply is read from standard input).
inline void prompt(const unsigned char* data, size_t size) {
    Session s;
    const size_t n = size < 1000 ? size : 1000;   // one receive buffer
    s.reply(GCA_PROMPT, std::string(reinterpret_cast<const char*>(data), n), 1000);
}

// One column's values read row after row into one host variable, as a
// retrieve reads them: once by the road the column keeps for the variable
// (lq_fetch_fast), once with that choice forgotten before each value, so
// that every value takes the general road. Both must store the same bytes,
// indicator, error and flags, or the process stops.
//   [0] the column's form  [1] the host variable's  [2] piece size
//   [3] bit 0: C strings padded; then the rows' bytes.
struct RouteStored {
    char host[64];
    i2 ind;
    i4 err;
    i4 qflags;
    i4 err_id;
    bool operator==(const RouteStored&) const = default;
};

inline i4 route_quiet(i4*) { return 0; }

inline int route_read(const unsigned char* data, size_t size, bool general, RouteStored* out, int most) {
    struct Form {
        i2 type;
        i4 length;
        i2 prec;
        bool compressed;
    };
    static constexpr Form columns[] = {
        {DB_INT_TYPE, 1, 0, false},   {DB_INT_TYPE, 2, 0, false},    {DB_INT_TYPE, 4, 0, false},
        {DB_INT_TYPE, 8, 0, false},   {-DB_INT_TYPE, 5, 0, false},   {DB_FLT_TYPE, 4, 0, false},
        {DB_FLT_TYPE, 8, 0, false},   {-DB_FLT_TYPE, 9, 0, false},   {DB_DEC_TYPE, 8, 15 * 256 + 2, false},
        {-DB_DEC_TYPE, 4, 5 * 256, false}, {DB_CHA_TYPE, 6, 0, false}, {-DB_CHA_TYPE, 7, 0, false},
        {-DB_CHR_TYPE, 4, 0, false},  {DB_BYTE_TYPE, 3, 0, false},   {DB_VCH_TYPE, 12, 0, true},
        {-DB_VCH_TYPE, 13, 0, true},  {DB_VCH_TYPE, 6, 0, false},    {DB_TXT_TYPE, 8, 0, true},
        {DB_VCH_TYPE, 40, 0, false},  {-DB_NVCHR_TYPE, 11, 0, true},
    };
    static constexpr struct {
        i2 type;
        u_i2 len;
    } hosts[] = {{DB_INT_TYPE, 8}, {DB_FLT_TYPE, 8}, {DB_CHR_TYPE, 0},  {DB_CHR_TYPE, 6}, {DB_CHR_TYPE, 10},
                 {DB_CHA_TYPE, 6}, {DB_VCH_TYPE, 6}, {DB_INT_TYPE, 4},  {DB_CHR_TYPE, 3}, {DB_VCH_TYPE, 12},
                 {DB_CHA_TYPE, 3}, {DB_INT_TYPE, 1}, {DB_CHR_TYPE, 40}, {-DB_INT_TYPE, 5}};
    if (size < 4) return 0;
    const Form& c = columns[data[0] % std::size(columns)];
    const auto& h = hosts[data[1] % std::size(hosts)];
    const size_t piece = 1 + data[2] % 64;
    QZglbcb->error_handler = route_quiet;
    Session s;
    cgcfake::Body d;
    d.i4v(c.length).i4v(c.compressed ? GCA_RESULT_COMP : 0).i4v(1).i4v(1);
    d.i4v(0).i4v(c.length).i2v(c.type).i2v(c.prec).i4v(0);
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    cgcfake::queue(s.scope.f, GCA_TDESCR, d.b, 1000);
    cgcfake::queue(s.scope.f, GCA_TUPLES, std::string(reinterpret_cast<const char*>(data + 4), size - 4), piece);
    cgcfake::queue(s.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
    int n = 0;
    if (QZcgc_read_results(s.block.cgc, true, GCA_TDESCR) == 0 && QZrdDescribe(GCA_TDESCR, &s.ses->ses_rowdesc) == 0) {
        auto* column = reinterpret_cast<LQ_ROW_COLUMN*>(s.ses->ses_rowdesc.rd_cols + sizeof(LQ_ROW_HEADER));
        for (; n < most && QZcgc_more_data(s.block.cgc, GCA_TUPLES) > 0; ++n) {
            s.ses->ses_err1 = s.ses->ses_err2 = 0;
            s.ses->ses_qflags &= ~(QF_ERROR | QF_WARNING);
            s.ses->ses_adh.pad_cstrings = (data[3] & 1) != 0;
            s.ses->ses_adfcb->scb_error.err_id = 0x5a5a;
            if (general) {
                column->rc_plan = ADH_PLAN_NONE;
                column->rc_route = LQ_ROUTE_NONE;
                column->rc_host_type = 0;
                column->rc_host_len = 0;
            }
            RouteStored& st = out[n];
            std::memset(st.host, 0x5a, sizeof st.host);
            st.ind = 0x5a5a;
            ADH_HOST_VALUE hv{h.type, h.len, st.host, &st.ind};
            QZgetdata(QZLQthThread(), column, &hv, 1, c.compressed ? CGC_GET_COLUMN : 0);
            st.err = s.ses->ses_err1;
            st.qflags = s.ses->ses_qflags & (QF_ERROR | QF_WARNING);
            st.err_id = s.ses->ses_adfcb->scb_error.err_id;
            if (st.err != 0 && (st.qflags & QF_ERROR) != 0) {
                ++n;
                break;   // the row cannot be read on
            }
        }
    }
    while (QZcgc_read_results(s.block.cgc, true, GCA_RESPONSE) != 0) {
    }
    return n;
}

inline void fetch_route(const unsigned char* data, size_t size) {
    constexpr int most = 64;
    RouteStored routed[most], general[most];
    const int a = route_read(data, size, false, routed, most);
    const int b = route_read(data, size, true, general, most);
    if (a != b) std::abort();
    for (int i = 0; i < a; ++i)
        if (!(routed[i] == general[i])) std::abort();
}

}  // namespace lqfuzz
