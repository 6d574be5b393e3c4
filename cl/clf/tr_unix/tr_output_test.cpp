// Trace outputs: TRdisplay to the trace log and the plain output, the
// trace-log header and the mode that refuses a file that is not a trace
// log, replacing slots, requests and the trace vector.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cl/hdr/si.h"
#include "cl/hdr/tr.h"
#include "tools/testsupport/cancelled_thread.h"
#include "tools/testsupport/thread_state.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

class TraceOutput : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tr_output_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        CL_SYSCALL_ERROR err;
        TRset_file(TR_F_CLOSE, nullptr, 0, &err);
        TRset_file(TR_T_CLOSE, nullptr, 0, &err);
        TRset_file(TR_I_CLOSE, nullptr, 0, &err);
        fs::remove_all(dir);
    }
    STATUS open(i4 mode, const fs::path& p) {
        std::string s = p.string();
        return TRset_file(mode, s.c_str(), static_cast<i4>(s.size()), &err);
    }
    static bool is_header(const std::string& line) {
        // "!Begin Trace Log at " and the 24-character date
        return line.size() == 1 + 18 + 1 + 24 && line.rfind("!Begin Trace Log at ", 0) == 0;
    }

    fs::path dir;
    CL_SYSCALL_ERROR err;
};

TEST_F(TraceOutput, NothingOpenWritesNothing) {
    EXPECT_EQ(TRdisplay("%d lost\n", 1), OK);
    char text[] = "x";
    EXPECT_EQ(TRwrite(nullptr, 1, text), 1);
}

TEST_F(TraceOutput, TraceLogLinesArePrefixed) {
    ASSERT_EQ(open(TR_F_OPEN, dir / "t.log"), OK);
    EXPECT_EQ(TRdisplay("hello %d\n", 5), OK);
    EXPECT_EQ(read_file(dir / "t.log"), "!hello 5\n");  // flushed at once
    // A line without its newline waits for the next call.
    TRdisplay("part ");
    EXPECT_EQ(read_file(dir / "t.log"), "!hello 5\n");
    TRdisplay("two\n");
    EXPECT_EQ(read_file(dir / "t.log"), "!hello 5\n!part two\n");
}

TEST_F(TraceOutput, PlainOutputToStdout) {
    const char stdio[] = "stdio";
    ASSERT_EQ(TRset_file(TR_T_OPEN, stdio, 5, &err), OK);
    testing::internal::CaptureStdout();
    TRdisplay("plain %s\n", "line");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain line\n");
    // Closing a standard stream only forgets it.
    EXPECT_EQ(TRset_file(TR_T_CLOSE, nullptr, 0, &err), OK);
    EXPECT_NE(std::fputs("", stdout), EOF);
}

TEST_F(TraceOutput, LongLineIsWrittenInPieces) {
    ASSERT_EQ(open(TR_F_OPEN, dir / "t.log"), OK);
    std::string text(3200, 'a');
    TRdisplay("%s\n", text.c_str());
    // Built by appends: the optimizer misreads a chain of temporaries here.
    std::string want;
    for (const size_t n : {size_t{1500}, size_t{1500}, size_t{200}}) want.append("!").append(n, 'a').append("\n");
    EXPECT_EQ(read_file(dir / "t.log"), want);
}

TEST_F(TraceOutput, TraceLogModeCreatesWithHeader) {
    ASSERT_EQ(open(TR_F_SAFEOPEN, dir / "new.log"), OK);
    TRdisplay("after\n");
    std::string text = read_file(dir / "new.log");
    auto nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(is_header(text.substr(0, nl))) << text;
    EXPECT_EQ(text.substr(nl + 1), "!after\n");
}

TEST_F(TraceOutput, TraceLogModeOverwritesOnlyATraceLog) {
    write_file(dir / "old.log", "!Begin Trace Log at Mon Dec 14 09:00:00 2026\n!old line\n");
    ASSERT_EQ(open(TR_F_SAFEOPEN, dir / "old.log"), OK);
    std::string text = read_file(dir / "old.log");
    EXPECT_TRUE(is_header(text.substr(0, text.find('\n')))) << text;
    EXPECT_EQ(text.find("old line"), std::string::npos);

    const std::string others[] = {"important data\n", "!Begin Trace Lo", ""};
    for (const auto& content : others) {
        write_file(dir / "other.txt", content);
        EXPECT_EQ(open(TR_F_SAFEOPEN | TR_F_NOREPLACE, dir / "other.txt"), TR_SLOT_INUSE);
        EXPECT_EQ(TRset_file(TR_F_CLOSE, nullptr, 0, &err), OK);
        EXPECT_EQ(open(TR_F_SAFEOPEN, dir / "other.txt"), TR_BADOPEN) << content;
        EXPECT_EQ(read_file(dir / "other.txt"), content);
        ASSERT_EQ(open(TR_F_SAFEOPEN, dir / "old.log"), OK);
    }
}

// Another user's link is never followed, in every mode (as root, the
// link is nobody's); the user's own link is: the trace goes where it leads.
TEST_F(TraceOutput, NoTraceFileThroughAnotherUsersLink) {
    write_file(dir / "mine", "old\n");
    fs::create_symlink(dir / "mine", dir / "own.log");
    ASSERT_EQ(open(TR_F_APPEND, dir / "own.log"), OK);
    TRdisplay("through my link\n");
    EXPECT_EQ(TRset_file(TR_F_CLOSE, nullptr, 0, &err), OK);
    EXPECT_EQ(read_file(dir / "mine"), "old\n!through my link\n");

    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "another user's link needs root and nobody";
    write_file(dir / "victim", "precious\n");
    fs::create_symlink(dir / "victim", dir / "planted.log");
    ASSERT_EQ(lchown((dir / "planted.log").c_str(), pw->pw_uid, pw->pw_gid), 0);
    EXPECT_EQ(open(TR_F_SAFEOPEN, dir / "planted.log"), TR_BADCREATE);
    EXPECT_EQ(open(TR_F_OPEN, dir / "planted.log"), TR_BADCREATE);
    EXPECT_EQ(open(TR_F_APPEND, dir / "planted.log"), TR_BADCREATE);
    EXPECT_EQ(open(TR_T_OPEN, dir / "planted.log"), TR_BADCREATE);
    EXPECT_EQ(err.status, SI_W_OTHERS_LINK) << "the refusal's reason comes first in the error's text";
    EXPECT_EQ(read_file(dir / "victim"), "precious\n");
    // A planted link to a trace log is refused as well.
    write_file(dir / "victim", "!Begin Trace Log at Mon Dec 14 09:00:00 2026\n");
    EXPECT_EQ(open(TR_F_SAFEOPEN, dir / "planted.log"), TR_BADCREATE);
    EXPECT_EQ(read_file(dir / "victim"), "!Begin Trace Log at Mon Dec 14 09:00:00 2026\n");
}

TEST_F(TraceOutput, ReplacingAnOpenSlot) {
    ASSERT_EQ(open(TR_F_OPEN, dir / "a.log"), OK);
    EXPECT_EQ(open(TR_F_OPEN | TR_F_NOREPLACE, dir / "b.log"), TR_SLOT_INUSE);
    EXPECT_FALSE(fs::exists(dir / "b.log"));
    ASSERT_EQ(open(TR_F_OPEN, dir / "b.log"), OK);
    TRdisplay("to b\n");
    EXPECT_EQ(read_file(dir / "a.log"), "");
    EXPECT_EQ(read_file(dir / "b.log"), "!to b\n");
}

TEST_F(TraceOutput, AppendKeepsWhatIsThere) {
    write_file(dir / "a.log", "!earlier\n");
    ASSERT_EQ(open(TR_F_APPEND, dir / "a.log"), OK);
    TRdisplay("later\n");
    EXPECT_EQ(read_file(dir / "a.log"), "!earlier\n!later\n");
}

TEST_F(TraceOutput, BadArguments) {
    EXPECT_EQ(TRset_file(9, "x", 1, &err), TR_BADPARAM);
    EXPECT_EQ(TRset_file(TR_F_OPEN, "x", 1, nullptr), TR_BADPARAM);
    EXPECT_EQ(TRset_file(TR_F_CLOSE, nullptr, 0, &err), TR_BADCLOSE);
    EXPECT_EQ(open(TR_I_OPEN, dir / "missing"), TR_BADOPEN);
    EXPECT_EQ(open(TR_F_OPEN, dir / "no" / "such" / "dir.log"), TR_BADCREATE);
}

TEST_F(TraceOutput, RequestsSkipBangLines) {
    write_file(dir / "in.txt", "!comment\ngo\n");
    ASSERT_EQ(open(TR_I_OPEN, dir / "in.txt"), OK);
    ASSERT_EQ(open(TR_T_OPEN, dir / "out.txt"), OK);
    ASSERT_EQ(open(TR_F_OPEN, dir / "t.log"), OK);
    char buf[64];
    i4 len = 0;
    EXPECT_EQ(TRrequest(buf, sizeof buf, &len, &err, nullptr), OK);
    EXPECT_STREQ(buf, "go");
    EXPECT_EQ(len, 2);
    EXPECT_EQ(read_file(dir / "out.txt"), "TRrequest> TRrequest> ");
    EXPECT_EQ(read_file(dir / "t.log"), "go");
    EXPECT_EQ(TRrequest(buf, sizeof buf, &len, &err, "> "), TR_ENDINPUT);
    EXPECT_EQ(TRset_file(TR_I_CLOSE, nullptr, 0, &err), OK);
    EXPECT_EQ(TRrequest(buf, sizeof buf, &len, &err, nullptr), TR_NOTOPEN);
    EXPECT_EQ(TRrequest(nullptr, 10, &len, &err, nullptr), TR_BADPARAM);
}

// A thread waits in a request for a line that has not come: another
// thread's trace line is written meanwhile, a fork returns (its child
// traces too), and a cancel ends the waiting thread, which gives the
// requests' lock back: a later request reads its line. Run in a child
// process that an alarm ends, which reports a letter for each step done.
struct Waiting {
    char buf[64] = {};
    i4 len = 0;
    CL_SYSCALL_ERROR err{};
    std::atomic<pid_t> tid{0};  // once it runs
};
void* wait_in_request(void* arg) {
    cancelled_thread::arm();
    auto* w = static_cast<Waiting*>(arg);
    w->tid = threadstate::own_tid();
    TRrequest(w->buf, sizeof w->buf, &w->len, &w->err, "? ");
    return nullptr;
}

TEST_F(TraceOutput, ARequestWaitingForInputHoldsNoLockOthersWaitFor) {
    const fs::path fifo = dir / "in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Both ends here: opening the input does not wait for a writer.
    const int line_fd = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(line_fd, 0);
    ASSERT_EQ(open(TR_I_OPEN, fifo), OK);
    ASSERT_EQ(open(TR_T_OPEN, dir / "out.txt"), OK);
    ASSERT_EQ(open(TR_F_OPEN, dir / "t.log"), OK);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        auto put = [&](char c) { (void)!write(report[1], &c, 1); };
        Waiting w;
        pthread_t waiter;
        if (pthread_create(&waiter, nullptr, wait_in_request, &w) != 0) _exit(2);
        while (w.tid.load() == 0) usleep(1000);
        // In its wait for the line: the prompt is out, the read begun.
        if (!threadstate::wait_asleep_in({w.tid.load()}, {SYS_read}, 10000)) _exit(3);
        if (read_file(dir / "out.txt") == "? ") put('P');
        if (TRdisplay("while a request waits\n") == OK) put('D');
        const pid_t child = fork();
        if (child == 0) {
            TRdisplay("in the fork child\n");
            _exit(7);
        }
        int ws = 0;
        if (child > 0 && waitpid(child, &ws, 0) == child && WIFEXITED(ws) && WEXITSTATUS(ws) == 7) put('F');
        if (pthread_cancel(waiter) == 0 && pthread_join(waiter, nullptr) == 0) put('C');
        (void)!write(line_fd, "next\n", 5);
        Waiting later;
        if (TRrequest(later.buf, sizeof later.buf, &later.len, &later.err, nullptr) == OK &&
            std::strcmp(later.buf, "next") == 0)
            put('R');
        _exit(0);
    }
    close(report[1]);
    std::string steps;
    char c;
    while (read(report[0], &c, 1) == 1) steps.push_back(c);
    close(report[0]);
    close(line_fd);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_EQ(steps, "PDFCR");
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    const std::string log = read_file(dir / "t.log");
    EXPECT_NE(log.find("while a request waits"), std::string::npos) << log;
    EXPECT_NE(log.find("in the fork child"), std::string::npos) << log;
}

TEST(TraceVector, WithoutAndWithVector) {
    EXPECT_EQ(TRgettrace(3, 5), 0);
    TRsettrace(3, 5, 1);
    EXPECT_EQ(TRgettrace(3, 5), 0);

    u_i4 words[4] = {};
    char arg0[] = "-x";
    char arg1[] = "-t1.4,2/3";
    char* args[] = {arg0, arg1, nullptr};
    ASSERT_EQ(TRmaketrace(args, 't', 4, words, 1), OK);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0xFFFFFFF0u);
    EXPECT_EQ(words[2], 0xFFFFFFFFu);
    EXPECT_EQ(words[3], 0xFFFFFFFFu);

    TRsettrace(3, -1, 0);  // 16-bit word 3: the upper half of words[1]
    EXPECT_EQ(TRgettrace(3, -1), 0);
    TRsettrace(3, 5, 1);
    EXPECT_EQ(TRgettrace(3, 5), 1);
    EXPECT_EQ(TRgettrace(3, 4), 0);

    char bad[] = "-t9";
    char* badargs[] = {bad, nullptr};
    EXPECT_EQ(TRmaketrace(badargs, 't', 4, words, 1), TR_BADPARAM);
}

}  // namespace

namespace {

// A fault while formatting loses that line, is reported, and leaves the
// trace lock free for the next line.
TEST(TraceFault, BadArgumentLosesOnlyThatLine) {
    char tmpl[] = "/tmp/tr_fault_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    CL_SYSCALL_ERROR err;
    std::string path = (dir / "t.log").string();
    ASSERT_EQ(TRset_file(TR_F_OPEN, path.c_str(), static_cast<i4>(path.size()), &err), OK);
    EXPECT_EQ(TRdisplay("bad %s\n", reinterpret_cast<const char*>(16)), OK);
    EXPECT_EQ(TRdisplay("good\n"), OK);
    std::string text = read_file(path);
    EXPECT_NE(text.find("!tr_handler() stack dumped to errlog.log \n"), std::string::npos) << text;
    EXPECT_NE(text.find("!good\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("bad"), std::string::npos) << text;
    TRset_file(TR_F_CLOSE, nullptr, 0, &err);
    fs::remove_all(dir);
}

}  // namespace

// Traces can hold what peers sent: no file the trace creates is readable
// by others, whatever the creation mask.
TEST_F(TraceOutput, CreatedFilesAreOwnerAndGroupOnly) {
    const mode_t old_mask = umask(0);
    for (i4 mode : {TR_F_SAFEOPEN, TR_F_OPEN, TR_F_APPEND, TR_T_OPEN}) {
        const fs::path p = dir / std::string("m").append(std::to_string(mode)).append(".log");
        ASSERT_EQ(open(mode, p), OK) << mode;
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0007, 0u) << mode;
    }
    umask(old_mask);
}
