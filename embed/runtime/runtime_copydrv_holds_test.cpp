// The COPY driver over a scripted server, rows whose long values pass
// what a row keeps in memory: a row refused after its value left the row
// buffer is taken back from every kind of output, without touching what
// the output held before the copy, and a bad row from every kind of input
// is skipped whole, whatever the size of its value, under continue and
// under an error count; the spill file that holds such a row is private
// and goes with the copy however the copy ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "embed/hdr/qzcopydrv.h"
#include "embed/runtime/copy_test_map.h"
#include "embed/runtime/lq_fuzz.h"
#include "tools/testsupport/slurp.h"
#include "embed/runtime/copydrv_lob_rig.h"

namespace {

using namespace copydrvtest;

// Long values into a file: under what a row keeps in memory (64 KB), just
// past it, and far past it; from a file: under what a row keeps (256 KB),
// about it (the value and the read behind it pass it), past it and far
// past it.
const size_t kIntoLengths[] = {40000, 70000, 300000, 2000000};
const size_t kFromLengths[] = {40000, 250000, 300000, 2000000};

struct Setting {
    const char* name;
    u_i4 status;
    i4 maxerrs;
};
const Setting kSettings[] = {{"continue", 0x800, 0}, {"error_count = 5", 0, 5}};

// Bytes of a file before the copy.
std::string before_text(size_t n) {
    std::string s;
    while (s.size() < n) s += "text that was there before the copy " + std::to_string(s.size()) + "\n";
    s.resize(n);
    return s;
}

// Reads a descriptor to its end on a thread of its own.
struct Drain {
    int fd;
    std::string got;
    std::thread reader;
    explicit Drain(int f) : fd(f) {
        reader = std::thread([this] {
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        });
    }
    std::string take() {
        reader.join();
        ::close(fd);
        return got;
    }
};

// One of the program's standard descriptors stands for a pipe while the
// copy names it (/dev/stdout, /dev/stdin); the program's own comes back.
struct StandardPipe {
    int standard, saved, other;
    StandardPipe(int which, bool out) : standard(which) {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        std::fflush(stdout);
        saved = ::dup(which);
        ::dup2(out ? p[1] : p[0], which);
        ::close(out ? p[1] : p[0]);
        other = out ? p[0] : p[1];
    }
    void restore() {
        if (saved < 0) return;
        std::fflush(stdout);
        ::dup2(saved, standard);
        ::close(saved);
        saved = -1;
    }
    ~StandardPipe() { restore(); }
};

// Writes bytes into a descriptor on a thread of its own, then closes it.
struct Feed {
    int fd;
    std::thread writer;
    Feed(int f, std::string bytes) : fd(f) {
        std::signal(SIGPIPE, SIG_IGN);
        writer = std::thread([this, b = std::move(bytes)] {
            for (size_t at = 0; at < b.size();) {
                const ssize_t n = ::write(fd, b.data() + at, b.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::close(fd);
        });
    }
    void finish() { writer.join(); }
};

// The program's copy routine: what it was handed, or what it hands on.
struct ProgramRows {
    static inline std::string bytes;
    static inline size_t at = 0;
    static i4 take(i4 length, char* data, i4* done) {
        bytes.append(data, static_cast<size_t>(length));
        *done = length;
        return 0;
    }
    static i4 give(i4 length, char* data, i4* done) {
        if (at >= bytes.size()) return 9900;
        const size_t n = std::min(bytes.size() - at, static_cast<size_t>(length));
        std::memcpy(data, bytes.data() + at, n);
        at += n;
        *done = static_cast<i4>(n);
        return 0;
    }
};

// The files of this process's descriptors under `dir`, as /proc shows them.
std::vector<std::string> open_under(const std::string& dir) {
    std::vector<std::string> found;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return found;
    while (const dirent* e = ::readdir(d)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<size_t>(n));
        if (t.compare(0, dir.size() + 1, dir + "/") == 0) found.push_back(link);
    }
    ::closedir(d);
    return found;
}

// Where a copy into a file writes: a file it names (new, or holding
// bytes it empties), a descriptor the program holds on a file holding
// bytes (appending, as ">>" gives it; at byte 0, as "1<>" gives it; at
// the file's end), a FIFO, standard output that is a pipe, a device, or
// the program's routine.
enum class Out { new_file, existing, appending, at_start, at_end, fifo, stdout_pipe, device, program };
template <typename Kind>
struct Named {
    Kind kind;
    const char* name;
};
const Named<Out> kOutputs[] = {{Out::new_file, "a new file"},
                               {Out::existing, "an existing file"},
                               {Out::appending, "a descriptor appending"},
                               {Out::at_start, "a descriptor at byte 0"},
                               {Out::at_end, "a descriptor at its file's end"},
                               {Out::fifo, "a FIFO"},
                               {Out::stdout_pipe, "/dev/stdout to a pipe"},
                               {Out::device, "/dev/null"},
                               {Out::program, "the program"}};

// Where a copy from a file reads: a file it names, a FIFO, a descriptor
// the program holds past bytes it read, standard input that is a pipe,
// or the program's routine.
enum class In { file, fifo, descriptor, stdin_pipe, program };
const Named<In> kInputs[] = {{In::file, "a file"},
                             {In::fifo, "a FIFO"},
                             {In::descriptor, "a descriptor past what the program read"},
                             {In::stdin_pipe, "/dev/stdin from a pipe"},
                             {In::program, "the program"}};

class CopyHolds : public CopyTwoLobs {
protected:
    const LobFields fields{"\t", "\t", "\n", 37, std::string("N"), std::nullopt};

    void TearDown() override {
        ProgramRows::bytes.clear();
        ProgramRows::at = 0;
        CopyTwoLobs::TearDown();
    }

    // The server's rows of a copy into a file, long values in segments of
    // 30,000 bytes.
    static std::string wire_of(const std::vector<LobRow>& rows) {
        std::string wire;
        for (const LobRow& r : rows) {
            std::vector<size_t> cuts;
            if (r.t)
                for (size_t at = 30000; at < r.t->size(); at += 30000) cuts.push_back(30000);
            wire += lob_row_wire(r, cuts);
        }
        return wire;
    }
    // The server's side of a copy into a file: the map, the rows in
    // messages of 1,000 bytes, the response.
    static std::vector<cgcfake::Piece> into_server(const std::string& map, const std::string& wire, bool stops) {
        std::vector<cgcfake::Piece> server = split(GCA1_C_INTO, map);
        for (size_t at = 0; at < wire.size(); at += 1000)
            server.push_back(msg(GCA_CDATA, wire.substr(at, 1000), at + 1000 >= wire.size()));
        server.push_back(msg(GCA_RESPONSE, response()));
        if (stops) server.push_back(msg(GCA_IACK, ints({0})));
        return server;
    }

    struct Output {
        std::string after;     // the output's bytes after the copy (a file's whole)
        std::string want;      // what they must be: what was kept of before, and the rows
    };

    // Copies the rows into the kind of output; `rows_alone` is what the good
    // rows give in a new file. What the output holds after, and what it
    // must hold.
    Output into_kind(Out out, const std::string& wire, const Setting& st, const std::string& rows_alone) {
        const std::string path = dir + "/out.txt", fifo = dir + "/out.fifo";
        ::unlink(path.c_str());
        ::unlink(fifo.c_str());
        Output o;
        std::string name = path;
        int fd = -1;
        const std::string before = before_text(out == Out::at_start ? rows_alone.size() + 11000 : 11000);
        if (out != Out::new_file) write_file(path, before);
        std::optional<FifoReader> reader;
        std::optional<StandardPipe> standard;
        std::optional<Drain> drain;
        switch (out) {
        case Out::new_file:
        case Out::existing: o.want = rows_alone; break;
        case Out::appending:
        case Out::at_start:
        case Out::at_end:
            fd = ::open(path.c_str(), out == Out::appending ? O_WRONLY | O_APPEND : O_RDWR);
            if (out == Out::at_end) ::lseek(fd, 0, SEEK_END);
            name = "/dev/fd/" + std::to_string(fd);
            o.want = out == Out::at_start ? rows_alone + before.substr(rows_alone.size()) : before + rows_alone;
            break;
        case Out::fifo:
            reader.emplace(fifo);
            name = fifo;
            o.want = rows_alone;
            break;
        case Out::stdout_pipe:
            standard.emplace(1, true);
            drain.emplace(standard->other);
            name = "/dev/stdout";
            o.want = rows_alone;
            break;
        case Out::device: name = "/dev/null"; break;
        case Out::program:
            QZglbcb->copy_handler = reinterpret_cast<void*>(ProgramRows::take);
            name.clear();
            o.want = rows_alone;
            break;
        }
        const u_i4 status = st.status | (out == Out::program ? 0x80 : 0);
        lqfuzz::Session s;
        run(s, name.empty() ? "copy t () into program" : "copy t () into '" + name + "'",
            into_server(lob_map(fields, CPY_INTO, name, status, st.maxerrs), wire, false));
        if (fd >= 0) ::close(fd);
        switch (out) {
        case Out::fifo: o.after = reader->take(); break;
        case Out::stdout_pipe:
            standard->restore();
            o.after = drain->take();
            break;
        case Out::device: break;
        case Out::program: o.after = ProgramRows::bytes; break;
        default: o.after = slurp(path); break;
        }
        ProgramRows::bytes.clear();
        QZglbcb->copy_handler = nullptr;
        return o;
    }

    // Copies `bytes` of the two-long-column table from the kind of input:
    // what the client sent, and the errors.
    FromResult from_kind(In in, const std::string& bytes, const Setting& st) {
        const std::string path = dir + "/in.txt", fifo = dir + "/in.fifo";
        ::unlink(path.c_str());
        ::unlink(fifo.c_str());
        std::string name = path;
        int fd = -1;
        std::optional<FifoWriter> writer;
        std::optional<StandardPipe> standard;
        std::optional<Feed> feed;
        const std::string read_already = before_text(11000);
        switch (in) {
        case In::file: write_file(path, bytes); break;
        case In::fifo:
            writer.emplace(fifo, bytes);
            name = fifo;
            break;
        case In::descriptor:
            write_file(path, read_already + bytes);
            fd = ::open(path.c_str(), O_RDONLY);
            ::lseek(fd, static_cast<off_t>(read_already.size()), SEEK_SET);
            name = "/dev/fd/" + std::to_string(fd);
            break;
        case In::stdin_pipe:
            standard.emplace(0, false);
            feed.emplace(standard->other, bytes);
            name = "/dev/stdin";
            break;
        case In::program:
            QZglbcb->copy_handler = reinterpret_cast<void*>(ProgramRows::give);
            ProgramRows::bytes = bytes;
            ProgramRows::at = 0;
            name.clear();
            break;
        }
        const u_i4 status = st.status | (in == In::program ? 0x80 : 0);
        lqfuzz::Session s;
        std::vector<cgcfake::Piece> server = split(GCA1_C_FROM, two_lob_map(CPY_FROM, name, status, st.maxerrs));
        server.push_back(quiet_poll());
        server.push_back(msg(GCA_RESPONSE, response()));
        server.push_back(msg(GCA_IACK, ints({0})));
        run(s, name.empty() ? "copy t () from program" : "copy t () from '" + name + "'", server);
        if (fd >= 0) ::close(fd);
        if (writer) writer->finish();
        if (feed) feed->finish();
        if (standard) standard->restore();
        if (in == In::descriptor) {
            EXPECT_TRUE(slurp(path) == read_already + bytes);
        }
        QZglbcb->copy_handler = nullptr;
        return {sent_data(s), refusals()};
    }
};

// Rows 1-5 into every kind of output, rows 3 and 4 with a long value of
// each length, row 3 refused behind its value (its last field holds its
// delimiter) while rows 1 and 2 may still wait in the output's buffer,
// under continue and under an error count: the output holds
// what it held before (but what the copy itself overwrites or empties)
// and rows 1, 2, 4 and 5 whole, exactly as a new file of them alone does;
// only row 3 is refused.
TEST_F(CopyHolds, ARowRefusedBehindItsLongValueIsTakenBackFromEveryOutput) {
    for (const size_t length : kIntoLengths) {
        const std::string big(length, 'b');
        const std::vector<LobRow> rows = {{1, "x", "ok"}, {2, "y", "ok"}, {3, big, "a\nb"}, {4, big, "ok"},
                                          {5, "z", "ok"}};
        const std::vector<LobRow> good = {rows[0], rows[1], rows[3], rows[4]};
        const std::string rows_alone = into_kind(Out::new_file, wire_of(good), kSettings[0], "").after;
        ASSERT_TRUE(errors.empty()) << std::hex << errors.front();
        const std::vector<LobRow> back = from(fields, rows_alone);
        ASSERT_TRUE(same_rows(back, good)) << show(back);
        const std::string wire = wire_of(rows);
        for (const Named<Out>& k : kOutputs) {
            for (const Setting& st : kSettings) {
                SCOPED_TRACE(std::string(k.name) + ", " + st.name + ", a value of " + std::to_string(length));
                const Output o = into_kind(k.kind, wire, st, rows_alone);
                EXPECT_EQ(refusals(), (std::vector<i4>{static_cast<i4>(E_CO0082_ENDS_FIELD)}));
                EXPECT_EQ(o.after.size(), o.want.size());
                EXPECT_TRUE(o.after == o.want) << "differs from byte "
                                               << std::mismatch(o.after.begin(), o.after.end(), o.want.begin(),
                                                                o.want.end()).first - o.after.begin();
            }
        }
    }
}

// Rows 1-5 of the two-long-column table from every kind of input, rows
// 2 and 3 with a long value of each length, row 3 bad in a field before
// its long values or after them, under continue and under an error
// count: row 3 is skipped whole, and what goes to the server is exactly
// what a file of rows 1, 2, 4 and 5 alone sends.
TEST_F(CopyHolds, ABadRowIsSkippedWholeFromEveryInput) {
    for (const size_t length : kFromLengths) {
        auto row = [&](i4 n, BadAt bad) { return two_lob_row(n, n == 2 || n == 3 ? length : 10, 20, bad); };
        const std::string good = row(1, BadAt::none) + row(2, BadAt::none) + row(4, BadAt::none) + row(5, BadAt::none);
        const FromResult want = from_kind(In::file, good, {"default", 0, 0});
        ASSERT_TRUE(want.errors.empty()) << std::hex << want.errors.front();
        ASSERT_GT(want.sent.size(), length);
        for (const BadAt bad : {BadAt::a, BadAt::c}) {
            const std::string all = row(1, BadAt::none) + row(2, BadAt::none) + row(3, bad) + row(4, BadAt::none) +
                                    row(5, BadAt::none);
            for (const Named<In>& k : kInputs) {
                for (const Setting& st : kSettings) {
                    SCOPED_TRACE(std::string(k.name) + ", " + st.name + ", a value of " + std::to_string(length) +
                                 (bad == BadAt::a ? ", bad before it" : ", bad after it"));
                    const FromResult got = from_kind(k.kind, all, st);
                    EXPECT_EQ(got.errors, (std::vector<i4>{static_cast<i4>(E_CO0039_CONVERT)}));
                    EXPECT_TRUE(got.sent == want.sent) << got.sent.size() << " bytes sent, " << want.sent.size()
                                                       << " wanted";
                }
            }
        }
    }
}

// What the program's routine saw of the spill file while a long row was
// held in it.
struct SpillSeen {
    static inline std::string dir;
    static inline std::vector<std::string> files;
    static inline bool is_private = false;
    static inline bool leave = false;   // throw out of the copy
    static inline bool seen = false;
    static i4 routine(i4 length, char* data, i4* done) {
        if (!seen) files = open_under(dir);
        if (!seen && !files.empty()) {
            seen = true;
            is_private = true;
            for (const std::string& f : files) {
                struct stat st{};
                is_private &= ::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 &&
                              st.st_nlink == 0 && st.st_uid == ::geteuid();
            }
            if (leave) throw std::runtime_error("the routine left");
        }
        return ProgramRows::take(length, data, done);
    }
};

// The spill file a long row is held in while it is checked lies in
// QZ_TEMPORARY's directory, has no name, and is the user's alone (0600);
// it goes with the copy, whether the copy ends, or its routine leaves it
// by an exception. Where it cannot be made, the copy ends before any of
// the long row goes out, saying why; the rows before it went out whole. A
// regular file needs none: its row is read again.
TEST_F(CopyHolds, TheSpillFileIsPrivateAndGoesWithTheCopy) {
    const char* was = std::getenv("QZ_TEMPORARY");
    const std::string saved = was != nullptr ? was : "";
    const std::string tmp = dir + "/tmp";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ::setenv("QZ_TEMPORARY", tmp.c_str(), 1);
    SpillSeen::dir = tmp;
    const std::vector<LobRow> rows = {{1, "x", "ok"}, {2, std::string(300000, 'b'), "ok"}, {3, "y", "ok"}};
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "the routine leaves" : "the copy ends");
        SpillSeen::files.clear();
        SpillSeen::seen = false;
        SpillSeen::is_private = false;
        SpillSeen::leave = leave;
        QZglbcb->copy_handler = reinterpret_cast<void*>(SpillSeen::routine);
        lqfuzz::Session s;
        bool left = false;
        try {
            run(s, "copy t () into program", into_server(lob_map(fields, CPY_INTO, "", 0x880), wire_of(rows), false));
        } catch (const std::runtime_error&) {
            left = true;
        }
        QZglbcb->error_handler = quiet;
        QZglbcb->copy_handler = nullptr;
        EXPECT_EQ(left, leave);
        EXPECT_EQ(SpillSeen::files.size(), 1u);
        EXPECT_TRUE(SpillSeen::is_private);
        EXPECT_TRUE(open_under(tmp).empty());
        if (!leave) {
            EXPECT_TRUE(errors.empty()) << std::hex << errors.front();
            EXPECT_EQ(same_rows(from(fields, ProgramRows::bytes), rows), true);
        }
        ProgramRows::bytes.clear();
    }
    // Nothing was ever named there.
    DIR* d = ::opendir(tmp.c_str());
    ASSERT_NE(d, nullptr);
    int names = 0;
    while (const dirent* e = ::readdir(d)) names += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    ::closedir(d);
    EXPECT_EQ(names, 0);

    // No directory for it: into a FIFO, and from a file.
    ::setenv("QZ_TEMPORARY", (dir + "/none").c_str(), 1);
    stops = true;
    const std::string fifo = dir + "/none.fifo";
    FifoReader reader(fifo);
    lqfuzz::Session s;
    run(s, "copy t () into '" + fifo + "'", into_server(lob_map(fields, CPY_INTO, fifo), wire_of(rows), true));
    const std::string got = reader.take();
    EXPECT_EQ(refusals(), (std::vector<i4>{static_cast<i4>(E_CO0087_NO_SPILL), static_cast<i4>(E_CO0029_ENDED)}));
    EXPECT_TRUE(same_rows(from(fields, got), {rows[0]})) << got.size();
    // A regular file is read again where a FIFO's row is held.
    const std::string two = two_lob_row(1, 10, 10, BadAt::none) + two_lob_row(2, 300000, 10, BadAt::none);
    const FromResult sent = from_two(two, true, 0x800, 0);
    EXPECT_EQ(sent.errors, (std::vector<i4>{static_cast<i4>(E_CO0087_NO_SPILL), static_cast<i4>(E_CO002A_FROM_STOPPED)}));
    const FromResult again = from_two(two, false, 0x800, 0);
    EXPECT_TRUE(again.errors.empty()) << std::hex << again.errors.front();
    EXPECT_GT(again.sent.size(), 300000u);
    if (was != nullptr)
        ::setenv("QZ_TEMPORARY", saved.c_str(), 1);
    else
        ::unsetenv("QZ_TEMPORARY");
}

// Bad rows of other kinds beside a long value, of 40 KB and of 300 KB
// (past what a row keeps in memory), from a file and a FIFO, under
// continue and an error count: a value that is not UTF-8, or ends inside
// a character, in a UTF-8 installation; a field missing or one too many
// beside a long field. Each is refused, and skipped whole; the rows
// around it go out as a file of them alone sends them. A character a
// segment's end cuts is no fault.
TEST_F(CopyHolds, BadRowsOfEveryKindBesideALongValueAreSkippedWhole) {
    struct Case {
        const char* name;
        std::string row;   // row 3 (its long value is `length` bytes of 'c' around what the case puts in)
        std::vector<i4> why;
    };
    const i4 bad_value = static_cast<i4>(E_CO0032_BAD_VALUE), form = static_cast<i4>(E_CO0047_LOB_FORM),
             convert = static_cast<i4>(E_CO0039_CONVERT);
    for (const size_t length : {size_t{40000}, size_t{300000}}) {
        const std::string t = segments(std::string(length, 'c')), u = segments("u3");
        const std::string half(length / 2, 'c');
        const Case cases[] = {
            {"a value that is not UTF-8", "3\t" + segments(half + "\xc3(" + half) + "\t3\t" + u + "\t3\n", {bad_value}},
            {"a value ending inside a character", "3\t" + segments(half + "\xe2\x82") + "\t3\t" + u + "\t3\n",
             {bad_value}},
            {"a stray continuation byte", "3\t" + segments("\x80" + half) + "\t3\t" + u + "\t3\n", {bad_value}},
            {"a segment length that is no number", "3\t3x" + t + "\t3\t" + u + "\t3\n", {form}},
            {"the last field missing", "3\t" + t + "\t3\t" + u + "\n", {form}},
            {"the fields after the long one missing", "3\t" + t + "\n", {form}},
            {"a long field missing", "3\t" + t + "\t3\t3\n", {form}},
            {"a field too many after the last", "3\t" + t + "\t3\t" + u + "\t3\t3\n", {convert}},
            {"a field too many between", "3\t" + t + "\t3\t3\t" + u + "\t3\n", {form}},
            {"a field too many after a long field that ends the row", "3\t" + t + "\t3\t" + u + "x\t3\n", {form}},
        };
        auto row = [&](i4 n) { return two_lob_row(n, n == 2 ? length : 10, 20, BadAt::none); };
        // A character cut by a segment's end, and a row of them alone.
        std::string split = segments(std::string(length, 'c') + "\xc3");
        split.replace(split.size() - 2, 2, "1 \xa9" "0 ");
        const std::string cut_row = "6\t" + split + "\t6\t" + u + "\t6\n";
        const std::string good = row(1) + row(2) + row(4) + cut_row;
        const FromResult want = from_two(good, false, 0, 0);
        ASSERT_TRUE(want.errors.empty()) << std::hex << want.errors.front();
        for (const Case& c : cases) {
            for (const bool fifo : {false, true}) {
                for (const Setting& st : kSettings) {
                    SCOPED_TRACE(std::string(c.name) + (fifo ? ", FIFO, " : ", file, ") + st.name + ", " +
                                 std::to_string(length));
                    const FromResult got = from_two(row(1) + row(2) + c.row + row(4) + cut_row, fifo, st.status, st.maxerrs);
                    EXPECT_EQ(got.errors, c.why) << std::hex << (got.errors.empty() ? 0 : got.errors.front());
                    EXPECT_TRUE(got.sent == want.sent) << got.sent.size() << " bytes sent, " << want.sent.size()
                                                       << " wanted";
                }
            }
        }
    }
}

// A value longer than any field of text holds (the work area and a read),
// in an ordinary field of a long column or of a varchar column, of 1 MB
// and of 5 MB, from a file and a FIFO, under continue and an error count: its row
// is refused and skipped whole, read to its end; the rows around it go
// out as a file of them alone sends them.
TEST_F(CopyHolds, AValueLongerThanAFieldOfTextHoldsIsABadRow) {
    // k, t (a long varchar) and v (a varchar(8)), all c(0) fields.
    auto map = [](u_i4 status, i4 maxerrs) {
        return [=](const std::string& path) {
            copytest::Map m = map_head(CPY_FROM, path, status, maxerrs, kLobCols);
            m.doms = {copytest::Dom{"k", 32, -1, 0, "\t", coercion(32, 30), 0},
                      copytest::Dom{"t", 32, -1, 1, "\t", coercion(32, 22), 0},
                      copytest::Dom{"v", 32, -1, 2, "\n", coercion(32, 21), 0}};
            return copytest::bytes(m);
        };
    };
    const std::string one = "1\tabc\tok\n", three = "3\tdef\tok\n";
    const FromResult want = from_map(one + three, false, map(0, 0));
    ASSERT_TRUE(want.errors.empty()) << std::hex << want.errors.front();
    ASSERT_EQ(sent_lob_rows(want.sent).size(), 2u);
    for (const size_t length : {size_t{1} << 20, size_t{5} << 20}) {
        const std::string x(length, 'x');
        for (const std::string& two : {"2\t" + x + "\tok\n", "2\tabc\t" + x + "\n"}) {
            for (const bool fifo : {false, true}) {
                for (const Setting& st : kSettings) {
                    SCOPED_TRACE(std::string(two[2] == 'x' ? "the long column's field, " : "the varchar's field, ") +
                                 (fifo ? "FIFO, " : "file, ") + st.name + ", " + std::to_string(length));
                    const FromResult got = from_map(one + two + three, fifo, map(st.status, st.maxerrs));
                    EXPECT_EQ(got.errors, (std::vector<i4>{static_cast<i4>(E_CO0040_READER)}));
                    EXPECT_TRUE(got.sent == want.sent) << got.sent.size() << " bytes sent, " << want.sent.size()
                                                       << " wanted";
                }
            }
        }
    }
}

}  // namespace
