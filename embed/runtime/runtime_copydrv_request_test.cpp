// The COPY driver over a scripted server: the map must be the statement's
// own (its direction, its data file, its log, the program's routine), and
// the statement on record is the one being answered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/hdr/adi.h"
#include "embed/hdr/qzcopydrv.h"
#include "embed/hdr/sqlca.h"
#include "embed/runtime/copy_test_map.h"
#include "embed/runtime/lq_fuzz.h"
#include "embed/runtime/qzcopydrv_fuzz.h"
#include "tools/testsupport/planted_files.h"
#include "tools/testsupport/slurp.h"
#include "embed/runtime/copydrv_test_rig.h"

namespace {

using namespace copydrvtest;

std::string program_rows;
i4 program_routine(i4 length, char* data, i4* written) {
    program_rows.append(data, static_cast<size_t>(length));
    *written = length;
    return 0;
}

// DIR in a case's text stands for the test's directory.
std::string in_dir(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir);
    return text;
}

// The map must be the statement's own: its direction, its data file (a
// name the statement quoted, in a COPY statement), a log only when the
// statement asked for that log, the program's routine only when the
// statement asked for it, and never a log that is the data file. Anything
// else is refused before a file is opened: a file to be read is never
// truncated, one to be written is never sent, the data file and the
// planted file keep their bytes, the program's routine gets nothing.
TEST_F(CopyDriver, RequestThatIsNotTheStatementsOwnIsRefused) {
    struct Case {
        const char* why;
        const char* statement;
        i4 type;
        u_i4 status;
        const char* file;   // the map's names ("" none)
        const char* log;
        std::vector<STATUS> errors;
    };
    const Case cases[] = {
        {"the server makes the data file the log", "copy t () from 'DIR/data'", GCA1_C_FROM, 0x10, "DIR/data",
         "DIR/data", {E_CO0072_NOT_NAMED}},
        {"the statement makes the data file the log", "copy t () from 'DIR/data' with log = 'DIR/data'",
         GCA1_C_FROM, 0x10, "DIR/data", "DIR/data", {E_CO0076_LOG_IS_DATA}},
        {"a log that is the data file under another name", "copy t () from 'DIR/data' with log = 'DIR/link'",
         GCA1_C_FROM, 0x10, "DIR/data", "DIR/link", {E_CO0076_LOG_IS_DATA}},
        {"a null text is no file name", "copy t (k = c0 with null('DIR/planted')) into 'DIR/out'", GCA1_C_INTO,
         0x10, "DIR/planted", "", {E_CO0072_NOT_NAMED}},
        {"a log the statement did not ask for", "copy t () into 'DIR/out'", GCA1_C_INTO, 0x10, "DIR/out",
         "DIR/planted", {E_CO0072_NOT_NAMED}},
        {"a log other than the statement's", "copy t () into 'DIR/out' with log = 'DIR/out.log'", GCA1_C_INTO,
         0x10, "DIR/out", "DIR/planted", {E_CO0072_NOT_NAMED}},
        {"an INTO in a block comment", "copy t () /* into */ from 'DIR/data'", GCA1_C_INTO, 0x10, "DIR/data", "",
         {E_CO0073_NOT_ASKED}},
        {"an INTO in a line comment", "copy t () -- into 'DIR/data'\n from 'DIR/data'", GCA1_C_INTO, 0x10,
         "DIR/data", "", {E_CO0073_NOT_ASKED}},
        {"text inside a quoted identifier", "copy \"x'DIR/planted'y\" () into 'DIR/out'", GCA1_C_INTO, 0x10,
         "DIR/planted", "", {E_CO0072_NOT_NAMED}},
        {"the program's routine for a statement that named a file", "copy t () into 'DIR/planted'", GCA1_C_INTO,
         0x90, "DIR/planted", "", {E_CO0075_PROGRAM_NOT_ASKED}},
        {"a file for a statement that asked for the program", "copy t () into program", GCA1_C_INTO, 0x10,
         "DIR/planted", "", {E_CO0075_PROGRAM_NOT_ASKED}},
        {"no data file for a statement that named one", "copy t () into 'DIR/out'", GCA1_C_INTO, 0x10, "", "", {}},
        {"a literal left open", "copy t () into 'DIR/planted", GCA1_C_INTO, 0x10, "DIR/planted", "",
         {E_CO0074_NO_STATEMENT}},
        {"a comment left open", "copy t () into 'DIR/planted' /* note", GCA1_C_INTO, 0x10, "DIR/planted", "",
         {E_CO0074_NO_STATEMENT}},
        {"a file the statement did not name", "copy t () into 'elsewhere'", GCA1_C_INTO, 0x10, "DIR/planted", "",
         {E_CO0072_NOT_NAMED}},
        {"the file's name unquoted", "copy t () into DIR/planted", GCA1_C_INTO, 0x10, "DIR/planted", "",
         {E_CO0072_NOT_NAMED}},
        {"a longer name that starts with the file's", "copy t () into 'DIR/plantedx'", GCA1_C_INTO, 0x10,
         "DIR/planted", "", {E_CO0072_NOT_NAMED}},
        {"the file's name inside another literal", "copy t () into 'x' with note = '/DIR/planted'", GCA1_C_INTO,
         0x10, "DIR/planted", "", {E_CO0072_NOT_NAMED}},
        {"no COPY statement", "select 'DIR/planted' from t", GCA1_C_INTO, 0x10, "DIR/planted", "",
         {E_CO0074_NO_STATEMENT}},
        {"a copy from answered as a copy into", "copy t () from 'DIR/planted'", GCA1_C_INTO, 0x10, "DIR/planted",
         "", {E_CO0073_NOT_ASKED}},
        {"INTO as a delimiter of a copy from", "COPY t (a = c(0) delim 'into') FROM 'DIR/planted'", GCA1_C_INTO,
         0x10, "DIR/planted", "", {E_CO0073_NOT_ASKED}},
        {"a copy into answered as a copy from", "copy t () into 'DIR/planted'", GCA1_C_FROM, 0x10, "DIR/planted",
         "", {E_CO0073_NOT_ASKED}},
    };
    QZglbcb->copy_handler = reinterpret_cast<void*>(program_routine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(dir + "/data", "keep me\n");
        write_file(dir + "/planted", "keep me\n");
        std::remove((dir + "/link").c_str());
        ASSERT_EQ(link((dir + "/data").c_str(), (dir + "/link").c_str()), 0);
        program_rows.clear();
        lqfuzz::Session s;
        const i4 direction = c.type == GCA1_C_INTO ? CPY_INTO : CPY_FROM;
        // Rows come only from a copy into a file (in one from a file they
        // would stand where no data may).
        std::vector<cgcfake::Piece> server = {msg(c.type, int_map(c.status, direction, in_dir(c.file, dir), in_dir(c.log, dir)))};
        if (direction == CPY_INTO) server.push_back(msg(GCA_CDATA, ints({5, 6})));
        server.push_back(msg(GCA_RESPONSE, response()));
        run(s, in_dir(c.statement, dir), server);
        std::vector<i4> want;
        for (STATUS e : c.errors) want.push_back(static_cast<i4>(e));
        // The map is blamed for what the server asked, not for the
        // statement's own names.
        if (c.errors.empty() || c.errors.front() != E_CO0076_LOG_IS_DATA) want.push_back(static_cast<i4>(E_CO0022_BAD_MAP));
        EXPECT_EQ(errors, want);
        EXPECT_EQ(slurp(dir + "/data"), "keep me\n");
        EXPECT_EQ(slurp(dir + "/planted"), "keep me\n");
        EXPECT_FALSE(exists(dir + "/out"));
        EXPECT_EQ(program_rows, "");
        expect_aborted(s);
    }
}

// Statements the server may answer as they stand: the rows reach the file
// (or the program's routine) the statement named.
TEST_F(CopyDriver, RequestThatIsTheStatementsOwnCopies) {
    struct Case {
        const char* why;
        const char* statement;
        u_i4 status;
        const char* file;
        const char* log;
        bool program;   // the rows go to the program's routine
    };
    const Case cases[] = {
        {"an identifier with an apostrophe", "copy \"o'neil\" () into 'DIR/out'", 0x10, "DIR/out", "", false},
        {"comments around the direction", "copy t () /* from */ into 'DIR/out' -- from 'DIR/x'", 0x10, "DIR/out",
         "", false},
        {"owner, table keyword, upper case and a log", "COPY TABLE o.\"t\" (k = c0) INTO 'DIR/out' WITH LOG = "
         "'DIR/out.log', error_count = 3", 0x10, "DIR/out", "DIR/out.log", false},
        {"the program's routine in place of the file", "copy t () into program", 0x90, "", "", true},
        {"the program's routine as an option", "copy t () into 'DIR/out' with program", 0x90, "DIR/out", "", true},
        {"a name quoted with a doubled quote inside", "copy t () into 'DIR/it''s'", 0x10, "DIR/it's", "", false},
    };
    QZglbcb->copy_handler = reinterpret_cast<void*>(program_routine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The file the rows reach, or the one the program's routine leaves alone.
        const std::string out = in_dir(*c.file != '\0' ? c.file : "DIR/out", dir);
        std::remove(out.c_str());
        program_rows.clear();
        lqfuzz::Session s;
        run(s, in_dir(c.statement, dir),
            {msg(GCA1_C_INTO, int_map(c.status, CPY_INTO, in_dir(c.file, dir), in_dir(c.log, dir))),
             msg(GCA_CDATA, ints({5, 6})), msg(GCA_RESPONSE, response())});
        EXPECT_TRUE(errors.empty()) << std::hex << (errors.empty() ? 0 : errors.front());
        EXPECT_EQ(c.program ? program_rows : slurp(out), ints({5, 6}));
        EXPECT_EQ(exists(out), !c.program);
        EXPECT_FALSE(exists(dir + "/out.log")) << "an unused log is deleted";
    }
}

// The statement on record is the one being answered: a copy map that comes
// as the answer to any later message (a fetch, a close, a procedure call)
// finds no COPY statement, and the earlier statement's file is left alone.
// A prompt's reply within the COPY statement's own answer keeps it.
TEST_F(CopyDriver, StatementOnRecordIsTheOneBeingAnswered) {
    const std::string out = dir + "/out";
    const std::string stmt = "copy t () into '" + out + "'";
    for (i4 later : {GCA1_FETCH, GCA_CLOSE, GCA2_INVPROC, GCA_QUERY}) {
        SCOPED_TRACE(later);
        lqfuzz::Session s;
        run(s, stmt, {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)), msg(GCA_CDATA, ints({5})),
                      msg(GCA_RESPONSE, response())});
        ASSERT_TRUE(errors.empty());
        ASSERT_EQ(slurp(out), ints({5}));
        recording();
        CGC_ASSOC_BLOCK* cgc = s.block.cgc;
        QZcgc_init_msg(cgc, later, DB_SQL, 0);
        if (later == GCA_QUERY) {
            const std::string text = "select '" + out + "'";
            DB_VALUE_DESC v{const_cast<char*>(text.data()), static_cast<i4>(text.size()), 32, 0, -1};
            QZcgc_put_msg(cgc, false, CGC_PUT_QTEXT, &v);
        } else {
            const std::string id(72, '\0');
            DB_VALUE_DESC v{const_cast<char*>(id.data()), static_cast<i4>(id.size()), 32, 0, -1};
            QZcgc_put_msg(cgc, false, CGC_PUT_RAW, &v);
        }
        QZcgc_end_msg(cgc);
        s.scope.f.in.push_back(msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)));
        s.scope.f.in.push_back(msg(GCA_CDATA, ints({9, 9})));
        s.scope.f.in.push_back(msg(GCA_RESPONSE, response()));
        while (QZcgc_read_results(cgc, true, GCA_RESPONSE) != 0) {
        }
        sink = nullptr;
        QZglbcb->error_handler = quiet;
        EXPECT_EQ(errors, (std::vector<i4>{static_cast<i4>(E_CO0074_NO_STATEMENT), static_cast<i4>(E_CO0022_BAD_MAP)}));
        EXPECT_EQ(slurp(out), ints({5}));
    }
    // A prompt before the map: its reply is part of the same statement's answer.
    const std::string in = dir + "/stdin";
    write_file(in, "typed\n");
    ASSERT_NE(std::freopen(in.c_str(), "r", stdin), nullptr);
    lqfuzz::Session s;
    Body prompt;
    prompt.i4v(0).i4v(0).i4v(10).i4v(0);
    run(s, stmt, {msg(GCA_PROMPT, prompt.b), msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)),
                  msg(GCA_CDATA, ints({7})), msg(GCA_RESPONSE, response())});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(slurp(out), ints({7}));
    EXPECT_EQ(sent_types(s), (std::vector<i4>{GCA_PRREPLY, GCA_ACK}));
}

// A COPY statement the server answers without a copy: its exchange is over,
// and with it the statement's claim. A map that comes later, while the
// program waits for an event (a wait sends nothing of its own), is refused
// before anything is opened: the file the statement named keeps its bytes
// (into it) or none of them goes to the server (from it); the refusal is
// an abort response and the server's reply is read to its end.
TEST_F(CopyDriver, MapAfterTheStatementsReplyEndedIsRefused) {
    struct Case {
        const char* why;
        i4 type;
        bool error;   // the statement's reply carries an error before its response
    };
    Body failed;
    failed.i4v(1).i4v(0).i4v(0).i4v(0).i4v(2).i4v(1234).i4v(1);
    failed.i4v(DB_CHA_TYPE).i4v(0).i4v(9).raw("no copy\n\n");
    const Case cases[] = {
        {"into, after an error and a response", GCA1_C_INTO, true},
        {"into, after a response alone", GCA1_C_INTO, false},
        {"from, after an error and a response", GCA1_C_FROM, true},
        {"from, after a response alone", GCA1_C_FROM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string file = dir + "/data";
        write_file(file, "keep me\n");
        const i4 direction = c.type == GCA1_C_INTO ? CPY_INTO : CPY_FROM;
        const std::string stmt = std::string("copy t () ") + (direction == CPY_INTO ? "into" : "from") + " '" + file + "'";
        lqfuzz::Session s;
        std::vector<cgcfake::Piece> reply;
        if (c.error) reply.push_back(msg(GCA_ERROR, failed.b));
        reply.push_back(msg(GCA_RESPONSE, response()));
        run(s, stmt, reply);
        ASSERT_EQ(s.scope.f.sent.size(), 1u);
        recording();
        s.scope.f.in.push_back(msg(c.type, int_map(0x10, direction, file)));
        s.scope.f.in.push_back(msg(GCA_CDATA, ints({9, 9})));
        s.scope.f.in.push_back(msg(GCA_RESPONSE, response()));
        QZLQesEvStat(0, 5);
        sink = nullptr;
        QZglbcb->error_handler = quiet;
        ASSERT_GE(errors.size(), 2u);
        EXPECT_EQ(errors[0], static_cast<i4>(E_CO0074_NO_STATEMENT));
        EXPECT_EQ(errors[1], static_cast<i4>(E_CO0022_BAD_MAP));
        EXPECT_EQ(slurp(file), "keep me\n");
        expect_aborted(s);
        EXPECT_TRUE(s.scope.f.in.empty()) << "the reply was read to its end";
        EXPECT_NE(s.block.cgc->cgc_msg_flags & CGC_M_COMPLETE, 0u);
    }
}

}  // namespace
