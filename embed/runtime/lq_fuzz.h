// Tests only: the readers of long values, database events and prompts
// driven from raw server bytes. Each entry point takes bytes as a server
// would send them and runs the runtime's reader over them through the
// stand-in of the communication facility (embed/client/cgc_fake.h), so a
// fuzzer can call it directly.
#pragma once

#include <climits>
#include <cstring>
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

}  // namespace lqfuzz
