// Tests only: the COPY driver's tests over a scripted server (the fake
// communication facility): maps of an integer column, files, and the
// fixture that runs a statement and records the errors it raised.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "embed/hdr/qzcopydrv.h"
#include "embed/hdr/sqlca.h"
#include "embed/runtime/copy_test_map.h"
#include "embed/runtime/lq_fuzz.h"

namespace copydrvtest {

using cgcfake::Body;
using copytest::coercion;

// A binary copy map (protocol 68) of one not-nullable integer column; an
// empty name is none.
inline std::string int_map(u_i4 status, i4 direction, const std::string& file, const std::string& log = "") {
    Body b;
    b.i4v(static_cast<i4>(status)).i4v(direction).i4v(0);
    for (const std::string& name : {file, log}) {
        if (name.empty()) {
            b.i4v(0);
        } else {
            b.i4v(static_cast<i4>(name.size()) + 1).raw(name).raw(std::string(1, '\0'));
        }
    }
    b.i4v(4).i4v(0).i4v(0).i4v(1);               // tuple descriptor: 4 bytes, 1 column
    b.i4v(0).i4v(4).i2v(30).i2v(0).i4v(0);
    b.i4v(1);                                    // one domain
    std::string name = "k";
    name.resize(64, '\0');
    b.raw(name).i4v(30).i4v(0).i4v(4).i4v(0).i4v(2).raw(std::string(2, '\0'));
    b.i4v(0).i4v(-1).i4v(0).i4v(0).i4v(0).i4v(0);
    return b.b;
}

inline std::string ints(std::initializer_list<i4> v) {
    Body b;
    for (i4 x : v) b.i4v(x);
    return b.b;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline i4 quiet(i4*) { return 0; }

class CopyDriver : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        QZglbcb->error_handler = quiet;
        ASSERT_EQ(QZLQasAdfcbSetup(QZLQthThread()), 0);
        char tmpl[] = "/tmp/qz-copydrv-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir + "'";
        (void)!std::system(cmd.c_str());
        QZglbcb->copy_handler = nullptr;
    }

    // Sends `statement`, queues the server's messages and reads the reply;
    // the errors the session recorded meanwhile, oldest first, are in
    // `errors`.
    std::vector<i4> errors;
    std::vector<std::string> texts;   // each error's text, as kept for the program
    static inline std::vector<i4>* sink = nullptr;
    static inline std::vector<std::string>* text_sink = nullptr;
    static i4 record(i4* n) {
        if (sink != nullptr) sink->push_back(*n);
        if (text_sink != nullptr) {
            const LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
            text_sink->emplace_back(ses != nullptr && ses->ses_errtext != nullptr ? ses->ses_errtext : "");
        }
        return 0;
    }
    // The errors raised from here on, with their texts, go into errors and
    // texts (cleared).
    void recording() {
        errors.clear();
        texts.clear();
        sink = &errors;
        text_sink = &texts;
        QZglbcb->error_handler = record;
    }
    void run(lqfuzz::Session& s, const std::string& statement, const std::vector<cgcfake::Piece>& server) {
        recording();
        CGC_ASSOC_BLOCK* cgc = s.block.cgc;
        QZcgc_init_msg(cgc, GCA_QUERY, DB_SQL, 0);
        DB_VALUE_DESC text{const_cast<char*>(statement.data()), static_cast<i4>(statement.size()), 32, 0, -1};
        QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &text);
        QZcgc_end_msg(cgc);
        for (const auto& p : server) s.scope.f.in.push_back(p);
        while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
        }
        sink = nullptr;
        text_sink = nullptr;
        QZglbcb->error_handler = quiet;
    }
    // The statement run as a program runs it: its SQLCA's sqlcode, first
    // error (sqlerrd[0]) and row count (sqlerrd[2]) after the reply.
    struct Outcome {
        i4 sqlcode;
        i4 error;
        i4 rows;
    };
    // The server's messages come once the statement has gone out.
    static Outcome statement(lqfuzz::Session& s, const std::string& text, const std::vector<cgcfake::Piece>& server) {
        s.scope.f.on_message = [&s, server](const cgcfake::Sent& m) {
            if (m.type == GCA_QUERY)
                for (const auto& p : server) s.scope.f.in.push_back(p);
        };
        SQLCA ca{};
        QZsqInit(&ca);
        QZwritio(0, nullptr, 1, 32, 0, text.c_str());
        QZsyncup(nullptr, 0);
        s.scope.f.on_message = nullptr;
        s.ses->ses_sqlca = nullptr;
        return {ca.sqlcode, ca.sqlerrd[0], ca.sqlerrd[2]};
    }
    static cgcfake::Piece msg(i4 type, const std::string& bytes, bool eod = true) { return {type, bytes, eod}; }
    static std::string response(i4 rowcount = 0) { return lqfuzz::response(0, rowcount); }
    // The interrupt poll finds nothing.
    static cgcfake::Piece quiet_poll() { return {0, "", true, E_GC0020_TIME_OUT}; }

    // Aborted before anything was opened: a response with status 1 in
    // place of the acknowledgement.
    static void expect_aborted(const lqfuzz::Session& s) {
        ASSERT_EQ(sent_types(s), (std::vector<i4>{GCA_RESPONSE}));
        i4 rq = 0;
        std::memcpy(&rq, s.scope.f.sent[1].bytes.data() + 4, 4);
        EXPECT_EQ(rq, 1);
    }

    // Types of the messages the client sent after its query.
    static std::vector<i4> sent_types(const lqfuzz::Session& s) {
        std::vector<i4> t;
        for (size_t i = 1; i < s.scope.f.sent.size(); ++i) t.push_back(s.scope.f.sent[i].type);
        return t;
    }
};

}  // namespace copydrvtest
