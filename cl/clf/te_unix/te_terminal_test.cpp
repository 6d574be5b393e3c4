// Terminal modes on a pseudo-terminal, line-speed delays, TEget's guarded
// read, and TC files written and read by two processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cl/hdr/lo.h"
#include "cl/hdr/te.h"
#include "tools/testsupport/pty.h"

namespace {

// A pseudo-terminal pair; standard input and output can be put on the slave
// for the length of one call.
struct Pty : testsupport::Pty {
    // Runs f with descriptors 0 and 1 on the slave and puts them back.
    template <typename F>
    auto on_terminal(F f) {
        // Text the test has already buffered must go out first, or it would land on the terminal.
        std::fflush(stdout);
        int in = dup(0), out = dup(1);
        dup2(slave, 0);
        dup2(slave, 1);
        auto r = f();
        // What f printed is pushed to the slave while descriptor 1 still points there.
        std::fflush(stdout);
        dup2(in, 0);
        dup2(out, 1);
        close(in);
        close(out);
        return r;
    }
    termios attrs() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave, &t), 0);
        return t;
    }
};

// A macro, since GTEST_SKIP returns from the function it stands in; inside a loop it therefore
// ends the whole test, not one case.
#define NEED_PTY(p) \
    if (!(p).ok()) GTEST_SKIP() << "no pseudo-terminals here"

// First in the file: a child of a process where nothing was saved yet.
TEST(TEfresh, NormalWithoutSavedSettingsFails) {
    Pty p;
    NEED_PTY(p);
    pid_t pid = fork();
    // The status travels as the child's exit code, which keeps only its low eight bits.
    if (pid == 0) _exit(p.on_terminal([] { return TErestore(TE_NORMAL); }));
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), FAIL);
}

TEST(TErestore, FormsAndCommandModeFlags) {
    struct Case {
        i4 mode;
        std::function<void(const termios&)> check;
    };
    const Case cases[] = {
        {TE_FORMS,
         [](const termios& t) {
             EXPECT_FALSE(t.c_oflag & ONLCR);
             EXPECT_TRUE(t.c_oflag & OPOST);  // left alone
             EXPECT_FALSE(t.c_lflag & ICANON);
             EXPECT_FALSE(t.c_lflag & ECHO);
             EXPECT_TRUE(t.c_lflag & ISIG);   // left alone
             EXPECT_FALSE(t.c_iflag & (INLCR | ICRNL));
             // With these two values a read waits without limit for the first byte and returns
             // once it has one.
             EXPECT_EQ(t.c_cc[VMIN], 1);
             EXPECT_EQ(t.c_cc[VTIME], 1);
         }},
        {TE_CMDMODE,
         [](const termios& t) {
             // Compared for equality, not bit by bit: command mode must leave no other input flag
             // set. The local flags below are held to the same rule.
             EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IXON | IXOFF));
             EXPECT_FALSE(t.c_oflag & OPOST);
             // Masked, because on Linux this word also holds line-speed bits, which this case says
             // nothing about.
             EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CSIZE | PARENB),
                       static_cast<tcflag_t>(CLOCAL | CREAD | CS8));
             EXPECT_EQ(t.c_lflag, static_cast<tcflag_t>(ISIG));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Pty p;
        NEED_PTY(p);
        termios before = p.attrs();
        // The save has to come before the mode change: it is what TE_NORMAL goes back to further
        // down.
        ASSERT_EQ(p.on_terminal([] { return TEsave(); }), OK);
        ASSERT_EQ(p.on_terminal([&] { return TErestore(c.mode); }), OK);
        c.check(p.attrs());
        // Mode 1 brings back exactly what was saved.
        ASSERT_EQ(p.on_terminal([] { return TErestore(TE_NORMAL); }), OK);
        termios after = p.attrs();
        // Only the four flag words are compared; the control characters, which forms mode also
        // changes, are not checked here.
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
}

TEST(TErestore, EchoModesAndBadModes) {
    Pty p;
    NEED_PTY(p);
    // Echo goes off first so that the TE_ECHOON after it has a change to show.
    ASSERT_EQ(p.on_terminal([] { return TErestore(TE_ECHOOFF); }), OK);
    EXPECT_FALSE(p.attrs().c_lflag & ECHO);
    ASSERT_EQ(p.on_terminal([] { return TErestore(TE_ECHOON); }), OK);
    EXPECT_TRUE(p.attrs().c_lflag & ECHO);
    EXPECT_EQ(TErestore(0), FAIL);
    EXPECT_EQ(TErestore(7), FAIL);
    // Not a terminal: the settings cannot be read.
    int fd = open("/dev/null", O_RDONLY);
    int in = dup(0);
    dup2(fd, 0);
    // The status is kept and checked only after descriptor 0 is back in place.
    STATUS s = TErestore(TE_ECHOON);
    dup2(in, 0);
    close(in);
    close(fd);
    EXPECT_EQ(s, FAIL);
}


TEST(TEopen, DelayFromTheLineSpeedAndWindowSize) {
    struct Case {
        speed_t speed;
        i4 delay;
        STATUS status;
    };
    // Speeds and delays are not one to one: 9600 and 38400 both expect 5. 57600 must be refused,
    // and still sets the delay, to -1.
    const Case cases[] = {
        {B4800, 10, OK},  {B9600, 5, OK},    {B50, 2000, OK}, {B134, 743, OK},
        {B2400, 41, OK},  {B38400, 5, OK},   {B57600, -1, FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        Pty p;
        NEED_PTY(p);
        termios t = p.attrs();
        // The speed is put on the slave before TEopen runs, since the expected delay depends on
        // the speed it finds there.
        cfsetospeed(&t, c.speed);
        cfsetispeed(&t, c.speed);
        ASSERT_EQ(tcsetattr(p.slave, TCSANOW, &t), 0);
        winsize w{};
        w.ws_row = 24;
        w.ws_col = 80;
        ASSERT_EQ(ioctl(p.slave, TIOCSWINSZ, &w), 0);
        // No case expects 99, so a field that TEopen fails to set shows up in the checks.
        TE_INFO info{99, 99, 99};
        EXPECT_EQ(p.on_terminal([&] { return TEopen(&info); }), c.status);
        EXPECT_EQ(info.delay, c.delay);
        // After a refusal only the delay is defined by this test, and there is no TEclose to
        // match.
        if (c.status != OK) continue;
        EXPECT_EQ(info.rows, 24);
        EXPECT_EQ(info.cols, 80);
        EXPECT_FALSE(p.attrs().c_lflag & ECHO);  // forms mode
        EXPECT_EQ(p.on_terminal([] { return TEclose(); }), OK);
        // ECHO was clear before TEclose, so finding it set shows that the close itself undid forms
        // mode.
        EXPECT_TRUE(p.attrs().c_lflag & ECHO);
    }
}

TEST(TEopen, OutputToAFileTouchesNothing) {
    // Anything still buffered would otherwise be flushed into /dev/null and lost.
    std::fflush(stdout);
    int fd = open("/dev/null", O_WRONLY);
    int out = dup(1);
    dup2(fd, 1);
    TE_INFO info{99, 99, 99};
    // The checks wait until descriptor 1 is restored, as gtest prints its failures to standard
    // output.
    STATUS s = TEopen(&info);
    dup2(out, 1);
    close(out);
    close(fd);
    EXPECT_EQ(s, OK);
    EXPECT_EQ(info.delay, 5);
    EXPECT_EQ(info.rows, 0);
    EXPECT_EQ(info.cols, 0);
    EXPECT_EQ(TErestore(TE_NORMAL), FAIL);  // nothing was saved
}

TEST(TEisa, TerminalOrNot) {
    Pty p;
    NEED_PTY(p);
    // The stream gets a duplicate, so fclose closes that and leaves p.slave open.
    FILE* t = fdopen(dup(p.slave), "r");
    FILE* f = std::fopen("/dev/null", "r");
    EXPECT_EQ(TEisa(t), 1);
    EXPECT_EQ(TEisa(f), 0);
    std::fclose(t);
    std::fclose(f);
}

// A directory of its own for files, removed with what is in it.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so the template must be a writable
        // array.
        char tmpl[] = "/tmp/te_testXXXXXX";
        path = mkdtemp(tmpl);
    }
    // Runs when the test's scope ends, so the files also go when an ASSERT returns early.
    ~TempDir() {
        std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    std::string at(const char* name) const { return path + "/" + name; }
};

// Does nothing, but gives SIGALRM an action with an address the test can recognise; the default
// action would end the process.
void on_alarm(int) {}

TEST(TEget, TimesOutWithTheAlarmActionUnchanged) {
    TempDir d;
    std::string fifo = d.at("in");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int writer = open(fifo.c_str(), O_RDWR);  // keeps the read end's open from waiting
    ASSERT_GE(writer, 0);
    ASSERT_EQ(TEtest(fifo.c_str(), TE_SI_FILE, "", TE_NO_FILE), OK);

    struct sigaction mine {}, seen {};
    mine.sa_handler = on_alarm;
    sigemptyset(&mine.sa_mask);
    // Installed before the first TEget, so any handler used for the time-out has to give way to
    // this one again.
    ASSERT_EQ(sigaction(SIGALRM, &mine, nullptr), 0);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TEget(3), TE_TIMEDOUT);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // For a wait of 3 seconds the bounds allow 0.1 early and 1.5 late, the latter for a busy
    // machine.
    EXPECT_GE(waited, 2.9);
    EXPECT_LT(waited, 4.5);
    // With no new action given, sigaction only reports the current one.
    sigaction(SIGALRM, nullptr, &seen);
    EXPECT_EQ(seen.sa_handler, &on_alarm);
    sigset_t blocked;
    // With a null set the mask is only read, not changed. SIGALRM left blocked would keep a later
    // alarm from being delivered.
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, SIGALRM));

    // Characters that arrive in time, one read filling the block; the action
    // is back after a read the alarm did not cut short too.
    ASSERT_EQ(write(writer, "xy", 2), 2);
    EXPECT_EQ(TEget(3), 'x');
    EXPECT_EQ(TEget(3), 'y');
    sigaction(SIGALRM, nullptr, &seen);
    EXPECT_EQ(seen.sa_handler, &on_alarm);
    EXPECT_EQ(alarm(0), 0u);  // no alarm left pending
    ASSERT_EQ(write(writer, "\xE9", 1), 1);
    // The byte must come back as 233. Widened as a signed char it would be -23, in the negative
    // range where TE_EOF lies.
    EXPECT_EQ(TEget(0), 0xE9);
    // Holding this descriptor kept the FIFO from reporting end of file while it was empty; closing
    // it lets the next read see the end.
    close(writer);
    EXPECT_EQ(TEget(0), TE_EOF);
}

TEST(TEget, StreamModeTimesOutAtOnce) {
    ASSERT_EQ(TErestore(TE_IO), OK);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TEget(3), TE_TIMEDOUT);
    // Three seconds were asked for, so returning within half a second shows that no wait took
    // place.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.5);
    EXPECT_EQ(TErestore(TE_NORMAL), FAIL);  // nothing saved, but stream mode ends
}

TEST(TEtest, BadKindsAndMissingFiles) {
    EXPECT_EQ(TEtest("/nonexistent/x", TE_SI_FILE, "", TE_NO_FILE), FAIL);
    // /dev/null exists and can be opened, so the refusal must come from the kind, 4. The output
    // side is tried the same way with 3.
    EXPECT_EQ(TEtest("/dev/null", 4, "", TE_NO_FILE), FAIL);
    EXPECT_EQ(TEtest("", 4, "", TE_NO_FILE), OK);  // no input named: nothing to change
    EXPECT_EQ(TEtest("", TE_NO_FILE, "/dev/null", 3), FAIL);
    EXPECT_EQ(TEtest("", TE_NO_FILE, "/nonexistent/x", TE_SI_FILE), FAIL);
}

// ---- TC files ----

struct Loc {
    char buf[LO_MAX_LOC + 1];
    LO_PATH loc;
    // LOfroms is given the address of buf, so buf is a member and lives as long as loc. Text
    // longer than LO_MAX_LOC is cut.
    explicit Loc(const std::string& s) {
        std::snprintf(buf, sizeof buf, "%s", s.c_str());
        EXPECT_EQ(LOfroms(LO_KIND_PATH_FILE, buf, &loc), OK);
    }
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TCfile, SyncFileNames) {
    TempDir d;
    ASSERT_EQ(mkdir(d.at("d.x").c_str(), 0700), 0);
    // What follows the last dot of the file name is replaced, so "a.b.c" gives "a.b.syn"; without
    // a dot ".syn" is added. The dot in directory "d.x" must not count, or "d.x/run" would become
    // "d.syn".
    const std::pair<const char*, const char*> cases[] = {
        {"run.in", "run.syn"}, {"run", "run.syn"}, {"a.b.c", "a.b.syn"}, {"d.x/run", "d.x/run.syn"},
    };
    for (auto [data, sync] : cases) {
        SCOPED_TRACE(data);
        Loc l(d.at(data));
        TC_FILE* f = nullptr;
        // Neither file exists yet, so opening for reading has to create both.
        ASSERT_EQ(TCopen(&l.loc, "r", &f), OK);
        EXPECT_EQ(std::string(f->syncpath), d.at(sync));
        // A new reader writes one offset of 0.
        EXPECT_EQ(file_bytes(d.at(sync)), std::string(4, '\0'));
        ASSERT_EQ(TCclose(f), OK);
        // Both files were new, so the reader removes them.
        EXPECT_NE(access(d.at(data).c_str(), F_OK), 0);
        EXPECT_NE(access(d.at(sync).c_str(), F_OK), 0);
    }
}

TEST(TCfile, OpenRefusals) {
    TempDir d;
    Loc l(d.at("f"));
    TC_FILE* f = nullptr;
    // A bad mode has its own status, 10, apart from the FAIL expected for a location that cannot
    // be opened.
    EXPECT_EQ(TCopen(&l.loc, "a", &f), 10);
    EXPECT_EQ(TCopen(&l.loc, "", &f), 10);
    char empty[LO_MAX_LOC + 1] = "";
    LO_PATH none{};
    // Built by hand to give TCopen an empty path directly, without going through LOfroms.
    none.string = empty;
    EXPECT_EQ(TCopen(&none, "r", &f), FAIL);
    Loc missing_dir(d.at("no/such"));
    EXPECT_EQ(TCopen(&missing_dir.loc, "w", &f), FAIL);
    EXPECT_EQ(TCclose(nullptr), FAIL);
}

TEST(TCfile, WriterAndReaderInTwoProcesses) {
    struct Case {
        std::vector<i4> written;
        std::string bytes;     // of the data file, end-of-data included
        std::vector<i4> read;  // end-of-data included
    };
    // A backslash marks an escape. In the first case 'a' takes one byte, the backslash two and the
    // end two: 5. In the second, 0 and 255 are plain, while -3, 300 and the end take two each: 8.
    // 300 keeps only its low byte, 300 - 256 = 44, and reads back as 44 - 256 = -212. The
    // backslash also tells the end, -1, from a plain 255, as both have the byte FF.
    const Case cases[] = {
        // TCclose writes the end of data.
        {{'a', '\\'}, std::string("a\\\\\\\xFF", 5), {'a', '\\', -1}},
        {{0, 255, -3, 300}, std::string("\0\xFF\\\xFD\\\x2C\\\xFF", 8), {0, 255, -3, 44 - 256, -1}},
    };
    for (const Case& c : cases) {
        TempDir d;
        Loc l(d.at("run.in"));
        TC_FILE* r = nullptr;
        // The reader opens before the fork, so both files exist when the child opens its writer.
        ASSERT_EQ(TCopen(&l.loc, "r", &r), OK);  // creates both files
        EXPECT_EQ(TCempty(r), 1);
        pid_t pid = fork();
        if (pid == 0) {
            TC_FILE* w = nullptr;
            if (TCopen(&l.loc, "w", &w) != OK) _exit(1);
            for (i4 v : c.written) {
                usleep(20000);  // the reader waits between values
                // Without a flush per value the bytes would stay in the child's buffer, out of the
                // reader's sight.
                if (TCputc(v, w) != OK || TCflush(w) != OK) _exit(2);
            }
            _exit(TCclose(w) == OK ? 0 : 3);  // writes the end of data
        }
        std::vector<i4> got;
        // Ends at the end of data or a time-out. The limit of two values over the expected count
        // stops a runaway reader, yet lets surplus values reach the comparison.
        for (i4 v = 0; got.size() < c.read.size() + 2 && v != TE_EOF && v != TE_TIMEDOUT;) {
            v = TCgetc(r, 5);
            got.push_back(v);
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        // Zero means a normal exit with code 0; a signal or one of the child's codes 1 to 3 would
        // make it nonzero.
        EXPECT_EQ(ws, 0);
        EXPECT_EQ(got, c.read);
        // Has to be read before TCclose(r), since the reader created the files and removes them
        // when it closes.
        EXPECT_EQ(file_bytes(d.at("run.in")), c.bytes);
        EXPECT_EQ(TCempty(r), 1);
        // The sync file records offsets from 0 up to all the data.
        std::string sync = file_bytes(d.at("run.syn"));
        // Room for at least two offsets of 4 bytes: the starting 0 and the final length, 5 or 8 in
        // these cases.
        ASSERT_GE(sync.size(), 8u);
        ASSERT_EQ(sync.size() % 4, 0u);
        u_i4 first, last;
        // Copied out, because the string's bytes need not be aligned for a u_i4.
        std::memcpy(&first, sync.data(), 4);
        std::memcpy(&last, sync.data() + sync.size() - 4, 4);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(last, c.bytes.size());
        ASSERT_EQ(TCclose(r), OK);
    }
}

TEST(TCfile, ReaderTimesOutAndRolesAreKept) {
    TempDir d;
    Loc l(d.at("t"));
    TC_FILE *r = nullptr, *w = nullptr;
    ASSERT_EQ(TCopen(&l.loc, "r", &r), OK);
    ASSERT_EQ(TCopen(&l.loc, "w", &w), OK);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TCgetc(r, 1), TE_TIMEDOUT);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 1.0);
    EXPECT_LT(waited, 2.5);
    // Writing calls on a reader fail, while reading calls on a writer report an end of data and an
    // empty file.
    EXPECT_EQ(TCputc('x', r), FAIL);
    EXPECT_EQ(TCflush(r), FAIL);
    EXPECT_EQ(TCgetc(w, 0), TE_EOF);
    EXPECT_EQ(TCempty(w), 1);
    // Buffered bytes are not in the file until flushed.
    ASSERT_EQ(TCputc('q', w), OK);
    EXPECT_EQ(TCempty(r), 1);
    ASSERT_EQ(TCflush(w), OK);
    EXPECT_EQ(TCempty(r), 0);
    EXPECT_EQ(TCgetc(r, 1), 'q');
    // A writer over a full buffer flushes it first.
    for (int i = 0; i < TC_BUFSIZE + 10; i++) ASSERT_EQ(TCputc('z', w), OK);
    // The buffer was empty after the last flush. TC_BUFSIZE characters fill it, the next one
    // forces it out, and that one and the 9 after it remain: 10.
    EXPECT_EQ(w->pos - w->buf, 10);
    QZTCmaster = 1;
    ASSERT_EQ(TCclose(w), OK);  // the writer did not create the file: it stays
    EXPECT_EQ(access(d.at("t").c_str(), F_OK), 0);
    EXPECT_NE(access(d.at("t.syn").c_str(), F_OK), 0);  // the master removed it
    // Reset at once, as the flag is global and would also affect the reader's close and later
    // tests.
    QZTCmaster = 0;
    // The sync file is already gone, and the reader's close must still succeed.
    ASSERT_EQ(TCclose(r), OK);
}

TEST(TEtest, ReadsThroughATcFile) {
    TempDir d;
    std::string path = d.at("keys.in");
    Loc l(path);
    TC_FILE* w = nullptr;
    ASSERT_EQ(TCopen(&l.loc, "w", &w), OK);
    for (char ch : std::string("ok")) ASSERT_EQ(TCputc(ch, w), OK);
    // The writer stays open, so the two characters reach the file through this flush and not
    // through a close.
    ASSERT_EQ(TCflush(w), OK);
    ASSERT_EQ(TEtest(path.c_str(), TE_TC_FILE, "", TE_NO_FILE), OK);
    EXPECT_EQ(TEget(1), 'o');
    EXPECT_EQ(TEget(1), 'k');
    // Nothing is left but the writer has not ended the data, so this is a time-out; only after
    // TCclose does the same call give TE_EOF.
    EXPECT_EQ(TEget(1), TE_TIMEDOUT);
    ASSERT_EQ(TCclose(w), OK);
    EXPECT_EQ(TEget(1), TE_EOF);
}

}  // namespace

#undef NEED_PTY
