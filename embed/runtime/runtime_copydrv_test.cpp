// The COPY driver over a scripted server (the fake communication facility):
// rows that straddle messages, a reply that ends inside a row (the copy
// stops even with the continue bit), file names the statement did not
// give, the program's routine without a COPY handler, and a malformed map.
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

// Rows cut across messages arrive whole in the file, in order.
TEST_F(CopyDriver, RowsStraddlingMessagesAreWrittenWhole) {
    lqfuzz::Session s;
    const std::string file = dir + "/rows.bin";
    const std::string rows = ints({1, 2, 3});
    run(s, "copy t () into '" + file + "'",
        {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, file)), msg(GCA_CDATA, rows.substr(0, 5), false),
         msg(GCA_CDATA, rows.substr(5, 5), false), msg(GCA_CDATA, rows.substr(10)), msg(GCA_RESPONSE, response())});
    EXPECT_EQ(slurp(file), rows);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(sent_types(s), (std::vector<i4>{GCA_ACK}));
}

// Compressed varchar columns arrive in their short form, cut across
// messages anywhere (inside the count too): each row is expanded to the
// full width and the next row starts right after the short form.
TEST_F(CopyDriver, CompressedRowsAreExpandedAcrossMessages) {
    Body map;
    const std::string file = dir + "/vc.bin";
    map.i4v(0x10).i4v(CPY_INTO).i4v(0);
    map.i4v(static_cast<i4>(file.size()) + 1).raw(file).raw(std::string(1, '\0')).i4v(0);
    map.i4v(16).i4v(0x10).i4v(0).i4v(2);                  // compressed layout, 16 bytes, 2 columns
    map.i4v(0).i4v(12).i2v(21).i2v(0).i4v(0);             // varchar(10)
    map.i4v(0).i4v(4).i2v(30).i2v(0).i4v(0);              // integer
    map.i4v(2);
    for (i4 col : {0, 1}) {
        std::string name = col == 0 ? "v" : "k";
        name.resize(64, '\0');
        map.raw(name).i4v(col == 0 ? 21 : 30).i4v(0).i4v(col == 0 ? 12 : 4).i4v(0).i4v(2).raw(std::string(2, '\0'));
        map.i4v(col).i4v(-1).i4v(0).i4v(0).i4v(0).i4v(0);
    }
    Body wire, want;
    for (const auto& [text, k] : {std::pair<std::string, i4>{"abc", 7}, {"", 8}, {"0123456789", 9}}) {
        wire.i2v(static_cast<i2>(text.size())).raw(text).i4v(k);
        std::string full = text;
        full.resize(10, '\0');
        want.i2v(static_cast<i2>(text.size())).raw(full).i4v(k);
    }
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, wire.b.size()}) {
        SCOPED_TRACE(piece);
        lqfuzz::Session s;
        std::vector<cgcfake::Piece> server{msg(GCA1_C_INTO, map.b)};
        for (size_t at = 0; at < wire.b.size(); at += piece) server.push_back(msg(GCA_CDATA, wire.b.substr(at, piece)));
        server.push_back(msg(GCA_RESPONSE, response()));
        run(s, "copy t () into '" + file + "'", server);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(slurp(file), want.b);
    }
}

// A text copy from a file of one long varchar column (`nullable` or not)

i4 copy_with_debug_files(const std::string& debug, const std::string& dump) {
    setenv("QZ_COPY_DEBUG", debug.c_str(), 1);
    setenv("QZ_COPY_DBG_DUMP", dump.c_str(), 1);
    const std::string bytes = slurp(QZ_SOURCE_DIR "/fuzz/corpus/copy_into/lob_rows");
    const i4 r = cpdfuzz::copy_rows(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    unsetenv("QZ_COPY_DEBUG");
    unsetenv("QZ_COPY_DBG_DUMP");
    return r;
}

// QZ_COPY_DEBUG gets the debug file's opening, one line per large-object
// segment and its closing; QZ_COPY_DBG_DUMP the control block's dump.
TEST_F(CopyDriver, DebugFileAndDump) {
    const std::string debug = dir + "/debug", dump = dir + "/dump";
    EXPECT_EQ(copy_with_debug_files(debug, dump), 0);
    EXPECT_EQ(slurp(debug), "Open copy debug file\nCOPYINTO: seg 1 len 3 bytes 3 data_end 1\nClosing copy debug file\n");
    const std::string d = slurp(dump);
    EXPECT_EQ(d.rfind("copy t () into '/dev/null'\n\nQZ_CP_STRUCT cblk\n", 0), 0u) << d.substr(0, 80);
    EXPECT_NE(d.find("  cp_filename: /dev/null\n"), std::string::npos);
    EXPECT_NE(d.find("    tuplob? Y\n"), std::string::npos);
}

// The debug files follow the user's own links (the planted-file table of
// the private files refuses another user's): both land in the file the
// links lead to, and the copy runs.
TEST_F(CopyDriver, DebugFileNamesThatAreTheUsersOwnLinksAreWrittenThrough) {
    const std::string target = dir + "/target";
    write_file(target, "keep me\n");
    const std::string debug = dir + "/debug", dump = dir + "/dump";
    ASSERT_EQ(symlink(target.c_str(), debug.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), dump.c_str()), 0);
    EXPECT_EQ(copy_with_debug_files(debug, dump), 0);
    const std::string got = slurp(target);
    EXPECT_EQ(got.rfind("keep me\nOpen copy debug file\n", 0), 0u) << got.substr(0, 80);
    EXPECT_NE(got.find("QZ_CP_STRUCT cblk\n"), std::string::npos);
    EXPECT_NE(got.find("Closing copy debug file\n"), std::string::npos);
}

// The statement names its files, so writing them is the copy's job; but a
// data file of a copy into is never written through another user's link,
// into another user's file or FIFO, as root and as another user alike; the
// safe cases are written.
TEST_F(CopyDriver, DataFilesRefuseWhatAnotherUserPlanted) {
    testsupport::PlantedWriter into;
    into.write = [&](const std::string& path) {
        lqfuzz::Session s;
        run(s, "copy t () into '" + path + "'",
            {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, path)), msg(GCA_CDATA, ints({5, 6})),
             msg(GCA_RESPONSE, response())});
        return errors.empty();
    };
    into.special_ok = true;
    testsupport::expect_planted_files_refused(into);
}

// The row log of a copy from, likewise; a log the copy made goes when no
// row went into it.
TEST_F(CopyDriver, RowLogsRefuseWhatAnotherUserPlanted) {
    auto open_failed = [this](STATUS e) {
        return std::find(errors.begin(), errors.end(), static_cast<i4>(e)) != errors.end();
    };
    testsupport::PlantedWriter log;
    log.write = [&](const std::string& path) {
        const std::string data = "/tmp/qz-copy-data-" + std::to_string(getpid());
        write_file(data, ints({5, 6}));
        lqfuzz::Session s;
        run(s, "copy t () from '" + data + "' with log = '" + path + "'",
            {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, data, path)), quiet_poll(), msg(GCA_RESPONSE, response(2))});
        std::remove(data.c_str());
        return !open_failed(E_CO0036_LOG_OPEN) && !open_failed(E_CO0022_BAD_MAP);
    };
    log.special_ok = true;
    log.leaves_file = false;   // no row was bad: the log goes
    testsupport::expect_planted_files_refused(log);
}

// A refused data file or row log says why, in the system's own words,
// beside the name; a file that cannot be made says the system's reason.
TEST_F(CopyDriver, ARefusedFileSaysWhy) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to plant another user's link";
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    write_file(dir + "/mine", "keep\n");
    testsupport::planted_link(dir + "/mine", dir + "/theirs", pw->pw_uid);
    testsupport::planted_file(dir + "/their-file", "theirs\n", pw->pw_uid, 0666);
    write_file(dir + "/kept", "kept\n");
    ASSERT_EQ(link((dir + "/kept").c_str(), (dir + "/hard").c_str()), 0);
    const std::string data = dir + "/data";
    write_file(data, ints({5, 6}));
    struct Case {
        std::string into, log;
        STATUS error;
        const char* why;
    };
    const Case cases[] = {
        {dir + "/theirs", "", E_CO0006_OPEN_INTO, "another user's link"},
        {dir + "/their-file", "", E_CO0006_OPEN_INTO, "another user's file"},
        {dir + "/no/such", "", E_CO0006_OPEN_INTO, "No such file or directory"},
        {dir + "/hard", "", E_CO0006_OPEN_INTO, "a file with a second name, in a directory another user can write"},
        {"", dir + "/theirs", E_CO0036_LOG_OPEN, "another user's link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.into + c.log);
        lqfuzz::Session s;
        if (c.log.empty()) {
            run(s, "copy t () into '" + c.into + "'",
                {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, c.into)), msg(GCA_RESPONSE, response())});
        } else {
            run(s, "copy t () from '" + data + "' with log = '" + c.log + "'",
                {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, data, c.log)), quiet_poll(), msg(GCA_RESPONSE, response())});
        }
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), static_cast<i4>(c.error));
        // The refusal is the user's file's, and said as such alone.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), static_cast<i4>(E_CO0022_BAD_MAP)), 0);
        ASSERT_EQ(texts.size(), errors.size());
        const std::string named = c.log.empty() ? c.into : c.log;
        // The kept text is wrapped in lines: read as one.
        std::string text;
        for (char ch : texts.front()) {
            const bool blank = ch == ' ' || ch == '\n';
            if (!blank || (!text.empty() && text.back() != ' ')) text += blank ? ' ' : ch;
        }
        EXPECT_NE(text.find("'" + named + "' could not be opened for writing: " + c.why + "."), std::string::npos)
            << text;
    }
    EXPECT_EQ(slurp(dir + "/mine"), "keep\n");
    EXPECT_EQ(slurp(dir + "/their-file"), "theirs\n");
}

// A row log the copy did not make stays when no row went into it: the
// user's own file (emptied), a FIFO of the user's own and a device are
// never removed; one the copy made goes.
TEST_F(CopyDriver, OnlyARowLogTheCopyMadeIsRemoved) {
    const std::string data = dir + "/data";
    write_file(data, ints({5, 6}));
    auto copy_with_log = [&](const std::string& log) {
        lqfuzz::Session s;
        run(s, "copy t () from '" + data + "' with log = '" + log + "'",
            {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, data, log)), quiet_poll(), msg(GCA_RESPONSE, response(2))});
    };
    struct stat st;
    const std::string made = dir + "/made.log";
    copy_with_log(made);
    EXPECT_TRUE(errors.empty());
    EXPECT_NE(lstat(made.c_str(), &st), 0) << "the log the copy made goes";
    const std::string own = dir + "/own.log";
    write_file(own, "old\n");
    copy_with_log(own);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    const std::string fifo = dir + "/fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    copy_with_log(fifo);
    close(reader);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (geteuid() == 0) {
        const std::string device = dir + "/null.log";
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        copy_with_log(device);
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(lstat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

// A reply that ends inside a row stops the copy as the error limit does,
// even with the continue bit: the whole rows are kept, the attention goes
// out and the copy is reported as ended by an error.
TEST_F(CopyDriver, ReplyEndingInsideARowStopsEvenWithContinue) {
    for (u_i4 status : {0x10u, 0x810u}) {
        SCOPED_TRACE(status);
        lqfuzz::Session s;
        const std::string file = dir + "/cut.bin";
        run(s, "copy t () into '" + file + "'",
            {msg(GCA1_C_INTO, int_map(status, CPY_INTO, file)), msg(GCA_CDATA, ints({7}) + "\1\2"),
             msg(GCA_RESPONSE, response()), msg(GCA_IACK, ints({0}))});
        EXPECT_EQ(slurp(file), ints({7}));
        EXPECT_EQ(errors, (std::vector<i4>{static_cast<i4>(E_CO0071_DATA_ENDS), static_cast<i4>(E_CO002B_BAD_ROWS),
                                           static_cast<i4>(E_CO0029_ENDED)}));
        EXPECT_EQ(sent_types(s), (std::vector<i4>{GCA_ACK, GCA_ATTENTION}));
    }
}

// A map whose field asks more room than its column's values can need (a
// c0 field of a varchar(20) column converted into half a gigabyte) is
// refused at the start, naming the field: no file is opened, the copy is
// aborted.
TEST_F(CopyDriver, MapAskingMoreThanItsColumnNeedsWritesNothing) {
    lqfuzz::Session s;
    const std::string file = dir + "/out.txt";
    copytest::Map m;
    m.direction = CPY_INTO;
    m.fname = file + std::string(1, '\0');
    m.cols = {{22, 21}};
    m.doms = {{"v", 32, -1, 0, std::string("\n\0", 2), coercion(21, 32), 0x1ffffffe}};
    Body row;
    row.i2v(3).raw("abc").raw(std::string(17, '\0'));
    run(s, "copy t (v = c0nl) into '" + file + "'",
        {msg(GCA1_C_INTO, copytest::bytes(m)), msg(GCA_CDATA, row.b), msg(GCA_RESPONSE, response(1))});
    EXPECT_EQ(errors, (std::vector<i4>{static_cast<i4>(E_CO0077_FIELD_TOO_WIDE)}));
    EXPECT_FALSE(exists(file));
    expect_aborted(s);
}

// Rows of a varchar(20) and an integer column copied into a file, through
// a program's statement: a value whose count its column cannot hold stops
// the copy as a fetch of it fails (the rows before it are in the file,
// none after), in a converting and in a binary copy; a NULL's bytes are
// never read. sqlerrd[2] is the rows written, whatever the server's
// response counts.
TEST_F(CopyDriver, ValuesAreCheckedAsFetchedOnesAndTheRowsWrittenCounted) {
    const std::string nl("\n\0", 2), tab("\t\0", 2);
    auto map = [&](const std::string& file, bool binary, bool nullable) {
        copytest::Map m;
        m.direction = CPY_INTO;
        m.status = binary ? CPY_NOCONVERT : 0;
        m.fname = file + std::string(1, '\0');
        const i2 vt = nullable ? -21 : 21;
        const i4 vl = nullable ? 23 : 22;
        m.cols = {{vl, vt}, {4, 30}};
        if (binary)
            m.doms = {{"v", vt, vl, 0, ""}, {"k", 30, 4, 1, ""}};
        else
            m.doms = {{"v", 32, -1, 0, tab, coercion(21, 32), 22}, {"k", 32, -1, 1, nl, coercion(30, 32), 11}};
        return copytest::bytes(m);
    };
    // Ten rows; `odd` (1 to 10) carries the count 60000, or is NULL with it.
    auto rows = [](bool nullable, i4 odd, bool null) {
        Body b;
        for (i4 k = 1; k <= 10; ++k) {
            const std::string text = "row " + std::to_string(k);
            b.i2v(static_cast<i2>(k == odd ? 60000 : text.size())).raw(text).raw(std::string(20 - text.size(), '\0'));
            if (nullable) b.raw(std::string(1, k == odd && null ? '\1' : '\0'));
            b.i4v(k);
        }
        return b.b;
    };
    struct Case {
        const char* name;
        bool binary;
        bool nullable;
        i4 odd;
        bool null;
        i4 server_count;
        i4 written;     // rows in the file
        bool failed;
    };
    const Case cases[] = {
        {"ten good rows", false, false, 0, false, 10, 10, false},
        {"the server counts twelve", false, false, 0, false, 12, 10, false},
        {"row 5's count past its column", false, false, 5, false, 10, 4, true},
        {"ten good rows, binary", true, false, 0, false, 10, 10, false},
        {"row 5's count past its column, binary", true, false, 5, false, 10, 4, true},
        {"a NULL's bytes are not read", true, true, 5, true, 10, 10, false},
        {"a nullable value's count past its column", true, true, 5, false, 10, 4, true},
    };
    std::string whole[2];   // the ten good rows' file, converting and binary
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/out";
        std::remove(file.c_str());
        lqfuzz::Session s;
        const Outcome o = statement(s, "copy t (v = c0tab, k = c0nl) into '" + file + "'",
                                    {msg(GCA1_C_INTO, map(file, c.binary, c.nullable)),
                                     msg(GCA_CDATA, rows(c.nullable, c.odd, c.null)),
                                     msg(GCA_RESPONSE, response(c.server_count)), msg(GCA_IACK, ints({0}))});
        const std::string got = slurp(file);
        EXPECT_EQ(o.rows, c.written);
        EXPECT_EQ(o.sqlcode < 0, c.failed) << o.sqlcode;
        EXPECT_EQ(o.error, c.failed ? static_cast<i4>(E_CO0071_DATA_ENDS) : 0) << std::hex << o.error;
        EXPECT_EQ(sent_types(s), c.failed ? (std::vector<i4>{GCA_ACK, GCA_ATTENTION}) : std::vector<i4>{GCA_ACK});
        std::string& all = whole[c.binary ? 1 : 0];
        if (c.odd == 0 && all.empty()) all = got;
        if (c.nullable) {
            EXPECT_EQ(got, rows(true, c.odd, c.null).substr(0, static_cast<size_t>(c.written) * 27));
        } else {
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(got, all.substr(0, all.size() / 10 * static_cast<size_t>(c.written)));
        }
    }
    EXPECT_EQ(whole[1], rows(false, 0, false));
}

// A number converted into a c field too short for its text is refused the
// same way whatever its type (a bad row, 0xb8003a), never cut to its first
// characters; with the continue bit the rows that fit are written.
TEST_F(CopyDriver, NumbersThatDoNotFitTheirFieldAreRefusedWhateverTheirType) {
    struct Case {
        const char* name;
        copytest::Col col;
        i4 cvlen;
        std::string good;   // a value that fits, and its text
        std::string text;
        std::string bad;
    };
    auto i8v = [](i8 v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    auto i4v = [](i4 v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto f8v = [](f8 v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    const Case cases[] = {
        {"int8", {8, 30}, 2, i8v(42), "42", i8v(INT64_MIN)},
        {"int4", {4, 30}, 2, i4v(42), "42", i4v(12345)},
        {"float8", {8, 31}, 2, "", "", f8v(1.5)},
        {"decimal(3,1)", {2, 10, 3 * 256 + 1}, 3, std::string("\x04\x5c", 2), "4.5", std::string("\x12\x5d", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/n.txt";
        std::remove(file.c_str());
        copytest::Map m;
        m.direction = CPY_INTO;
        m.status = CPY_CONTINUE;
        m.fname = file + std::string(1, '\0');
        m.cols = {c.col};
        m.doms = {{"n", 32, -1, 0, std::string("\n\0", 2), coercion(std::abs(c.col.type), 32), c.cvlen}};
        lqfuzz::Session s;
        run(s, "copy t (n = c0nl) into '" + file + "'",
            {msg(GCA1_C_INTO, copytest::bytes(m)), msg(GCA_CDATA, c.good + c.bad), msg(GCA_RESPONSE, response(2))});
        EXPECT_EQ(slurp(file), c.good.empty() ? "" : c.text + "\n");
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), static_cast<i4>(E_CO003A_CONVERT));
        EXPECT_EQ(std::count(errors.begin(), errors.end(), static_cast<i4>(E_CO003A_CONVERT)), 1);
    }
}

// The program's copy routine asked for while no COPY handler is set: the
// copy fails at its start, as with a missing data file.
TEST_F(CopyDriver, ProgramRoutineWithoutHandlerFailsAtTheStart) {
    lqfuzz::Session s;
    run(s, "copy t () from program",
        {msg(GCA1_C_FROM, int_map(0x90, CPY_FROM, "")), quiet_poll(), msg(GCA_RESPONSE, response())});
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), static_cast<i4>(E_CO0070_NO_PROGRAM));
    EXPECT_EQ(sent_types(s), (std::vector<i4>{GCA_RESPONSE}));
}

// A missing data file of a copy from a file: reported, the response still
// sent (status 0), the reply read, and the copy reported as ended.
TEST_F(CopyDriver, MissingDataFileStillSendsTheResponse) {
    lqfuzz::Session s;
    const std::string file = dir + "/absent";
    run(s, "copy t () from '" + file + "'",
        {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, file)), quiet_poll(), msg(GCA_RESPONSE, response())});
    EXPECT_EQ(errors, (std::vector<i4>{static_cast<i4>(E_CO0005_OPEN_FROM), static_cast<i4>(E_CO0029_ENDED)}));
    ASSERT_EQ(sent_types(s), (std::vector<i4>{GCA_RESPONSE}));
    i4 rq = -1;
    std::memcpy(&rq, s.scope.f.sent[1].bytes.data() + 4, 4);
    EXPECT_EQ(rq, 0);
    EXPECT_FALSE(exists(file));
}

// What a server sends on the expedited channel during a copy: an
// interrupt is acknowledged and the response that follows decides; a
// response or an acknowledgement there is no part of the reply and did not
// end the copy. Into a file every row still reaches it and the statement
// fails (E_LC0027); from a file the poll that meets it fails the statement
// (E_LC0020) and breaks the copy off, the server's acknowledgement ending
// the reply. Either way the next statement reads its own reply.
TEST_F(CopyDriver, ExpeditedMessagesNeverEndACopy) {
    const std::string out = dir + "/out", in = dir + "/in";
    write_file(in, ints({1, 2, 3}));
    auto exp = [](i4 type, const std::string& body) { return cgcfake::Piece{type, body, true, 0, true}; };
    const cgcfake::Piece iack = msg(GCA_IACK, ints({0}));
    struct Case {
        const char* what;
        bool into;
        std::vector<cgcfake::Piece> server;
        i4 error;                 // the copy statement's sqlerrd[0]
        std::vector<i4> sent;     // what the client sent after its statement
    };
    const std::vector<Case> cases = {
        {"into, a response between the messages", true,
         {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)), msg(GCA_CDATA, ints({1, 2})),
          exp(GCA_RESPONSE, response(5)), msg(GCA_CDATA, ints({3, 4})), msg(GCA_RESPONSE, response(4))},
         static_cast<i4>(E_LC0027_INTERRUPTED), {GCA_ACK}},
        {"into, an acknowledgement between the messages", true,
         {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)), msg(GCA_CDATA, ints({1, 2})), exp(GCA_IACK, ints({0})),
          msg(GCA_CDATA, ints({3, 4})), msg(GCA_RESPONSE, response(4))},
         static_cast<i4>(E_LC0027_INTERRUPTED), {GCA_ACK}},
        {"into, an interrupt between the messages", true,
         {msg(GCA1_C_INTO, int_map(0x10, CPY_INTO, out)), msg(GCA_CDATA, ints({1, 2})),
          exp(GCA_NP_INTERRUPT, ints({0})), msg(GCA_CDATA, ints({3, 4})), msg(GCA_RESPONSE, response(4))},
         0, {GCA_ACK, GCA_IACK}},
        {"from, a response at the poll", false,
         {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, in)), exp(GCA_RESPONSE, response(5)), iack},
         static_cast<i4>(E_LC0020_WRONG_REPLY), {GCA_ACK, GCA_CDATA, GCA_ATTENTION}},
        {"from, an acknowledgement at the poll", false,
         {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, in)), exp(GCA_IACK, ints({0})), iack},
         static_cast<i4>(E_LC0020_WRONG_REPLY), {GCA_ACK, GCA_CDATA, GCA_ATTENTION}},
        {"from, an interrupt at the poll, the copy goes on", false,
         {msg(GCA1_C_FROM, int_map(0x10, CPY_FROM, in)), exp(GCA_NP_INTERRUPT, ints({0})),
          msg(GCA_RESPONSE, lqfuzz::response(32, 0)), msg(GCA_RESPONSE, response(3))},
         0, {GCA_ACK, GCA_CDATA, GCA_IACK, GCA_RESPONSE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(out.c_str());
        lqfuzz::Session s;
        s.scope.f.channels = true;
        s.scope.f.receive_limit = 200;   // a reader that spins ends, and shows it
        const Outcome copy =
            statement(s, c.into ? "copy t () into '" + out + "'" : "copy t () from '" + in + "'", c.server);
        EXPECT_EQ(copy.error, c.error) << std::hex << copy.error;
        EXPECT_EQ(copy.sqlcode < 0, c.error != 0);
        if (c.into) {
            EXPECT_EQ(slurp(out), ints({1, 2, 3, 4}));
        }
        EXPECT_EQ(sent_types(s), c.sent);
        EXPECT_TRUE(s.scope.f.in.empty()) << "the copy's reply was left unread";
        const Outcome next = statement(s, "update t set k = 1", {msg(GCA_RESPONSE, response(777))});
        EXPECT_EQ(next.sqlcode, 0) << std::hex << next.error;
        EXPECT_EQ(next.rows, 777);
        EXPECT_LT(s.scope.f.receives, 50);
    }
}

// A null text wider than its fixed field (c(3), "<nil>"): the copy into a
// file is refused before the file is opened (0xb80078), the server is
// told so (an abort response) and its reply read to its end; the next
// statement reads its own reply.
TEST_F(CopyDriver, NullTextWiderThanItsFixedFieldIsRefused) {
    const std::string out = dir + "/out";
    copytest::Map m;
    m.direction = CPY_INTO;
    m.fname = out + std::string(1, '\0');
    m.cols = {{22, -21}};
    m.doms = {{"v", 32, 3, 0, "", coercion(21, 32), 3, true, "<nil>", 32}};
    lqfuzz::Session s;
    s.scope.f.channels = true;
    const Outcome copy = statement(s, "copy t () into '" + out + "'",
                                   {msg(GCA1_C_INTO, copytest::bytes(m)), msg(GCA_CDATA, Body().i2v(0).raw(std::string(21, '\0')).b),
                                    msg(GCA_RESPONSE, response())});
    EXPECT_EQ(copy.error, static_cast<i4>(E_CO0078_NULL_TEXT_WIDE)) << std::hex << copy.error;
    EXPECT_FALSE(exists(out));
    expect_aborted(s);
    EXPECT_TRUE(s.scope.f.in.empty()) << "the copy's reply was left unread";
    const Outcome next = statement(s, "update t set k = 1", {msg(GCA_RESPONSE, response(777))});
    EXPECT_EQ(next.rows, 777);
}

// The rows reader's fuzz entry over its seeds (whole rows, a row cut by
// the response, a large object and NULL, a negative segment length, long
// nvarchar values in text and binary form, statement texts the map matches
// or not), then
// over random bytes: each copy ends with its result, never a crash.
TEST_F(CopyDriver, ServerRowsFromTheFuzzSeedsAndRandomBytes) {
    struct Case {
        const char* seed;
        i4 result;
    };
    for (const Case& c : {Case{"ints", 0}, Case{"cut_row", 1}, Case{"lob_rows", 0}, Case{"lob_bad_segment", 1},
                          Case{"nchar_rows", 0}, Case{"nchar_binary_rows", 0}, Case{"compressed_rows", 0},
                          Case{"compressed_bad_count", 1}, Case{"stmt_comments", 0},
                          Case{"stmt_identifier_options", 0}, Case{"stmt_doubled_quote", 1},
                          Case{"stmt_other_direction", 1}, Case{"stmt_log_not_in_map", 0}, Case{"stmt_program", 1},
                          Case{"stmt_open_literal", 1}, Case{"stmt_select", 1}, Case{"event_wait_map", 1}}) {
        SCOPED_TRACE(c.seed);
        // Built by appends: the optimizer misreads a chain of temporaries here.
        std::string seed = QZ_SOURCE_DIR;
        seed.append("/fuzz/corpus/copy_into/").append(c.seed);
        const std::string bytes = slurp(seed);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(cpdfuzz::copy_rows(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), c.result);
    }
    std::mt19937 rng(4711);
    for (int i = 0; i < 200; ++i) {
        std::string bytes(1 + rng() % 80, '\0');
        for (char& ch : bytes) ch = static_cast<char>(rng());
        const i4 r = cpdfuzz::copy_rows(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EXPECT_TRUE(r == 0 || r == 1) << i;
    }
}

// The rows the program's copy routine was handed.

}  // namespace
