// The runtime's trace files are written only as the user's own regular
// files: a trace name that is another user's symbolic link (as root:
// nobody's) leaves the file it leads to untouched and turns that trace
// off, saying why; a new trace file is created 0600.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "embed/hdr/lq.h"
#include "embed/hdr/lqtrace.h"
#include "tools/testsupport/slurp.h"

namespace {

void query_trace_line() {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    ses->ses_flags |= SF_CURRENT;   // only the current session keeps query text
    QZdbg_toggle(ses, LQ_TRC_ON);
    std::string text = "select 1";
    DB_VALUE_DESC v{text.data(), static_cast<i4>(text.size()), DB_QTXT_TYPE, 0, -1};
    QZdbg_gca(1, &v);
    QZdbg_gca(3, nullptr);
}

void gca_trace_line() { QZLQgwtGcaWriteTrace(1, 0, "traced text\n"); }

void server_trace_line() {
    std::string text = "traced text\n";
    DB_VALUE_DESC v{text.data(), static_cast<i4>(text.size()), DB_CHA_TYPE, 0, -1};
    QZLQstpSvrTracePrint(false, &v);
}

// What `run` writes to standard output, its blanks and line breaks as one
// blank (a message is laid out for a terminal).
std::string shown_by(const std::function<void()>& run) {
    std::fflush(stdout);
    char tmpl[] = "/tmp/qz-shown-XXXXXX";
    const int out = mkstemp(tmpl);
    const int saved = dup(1);
    if (out < 0 || saved < 0 || dup2(out, 1) < 0) return "";
    run();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(out);
    const std::string text = slurp(tmpl);
    std::remove(tmpl);
    std::string one;
    for (char ch : text) {
        const bool blank = ch == ' ' || ch == '\n';
        if (!blank || (!one.empty() && one.back() != ' ')) one += blank ? ' ' : ch;
    }
    return one;
}

struct Trace {
    const char* name;
    LQ_TRACE_SWITCH* control;
    std::function<void()> write;
};

TEST(TraceFileNames, AnotherUsersLinkLeavesItsTargetAlone) {
    QZLQthThread();
    char tmpl[] = "/tmp/qz-trace-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string target = dir + "/target";
    std::string link_name = dir + "/link";
    std::string own_name = dir + "/own.log";
    ASSERT_EQ(symlink(target.c_str(), link_name.c_str()), 0);
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "another user's link needs root and nobody";
    ASSERT_EQ(lchown(link_name.c_str(), pw->pw_uid, pw->pw_gid), 0);
    LQ_GLOBAL_BLOCK* g = QZglbcb;
    const Trace traces[] = {{"query", &g->qry_trace, query_trace_line},
                            {"GCA", &g->gca_trace, gca_trace_line},
                            {"server", &g->svr_trace, server_trace_line}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(traces[i].name);
        LQ_TRACE_SWITCH* t = traces[i].control;
        char* const saved_file = t->file;
        const i4 saved_flags = t->flags;
        std::ofstream(target) << "keep me\n";

        t->file = link_name.data();
        t->flags = LQ_TRACE_ON;
        // The refusal names the file and says why.
        const std::string shown = shown_by(traces[i].write);
        EXPECT_NE(shown.find("The trace file '" + link_name +
                             "' could not be opened (another user's link); its trace is switched off."),
                  std::string::npos)
            << shown;
        EXPECT_EQ(slurp(target), "keep me\n");
        EXPECT_EQ(t->fp, nullptr);
        EXPECT_EQ(t->flags & LQ_TRACE_ON, 0) << "the trace is off";
        if (t->fp != nullptr) {
            std::fclose(t->fp);
            t->fp = nullptr;
        }

        std::remove(own_name.c_str());
        t->file = own_name.data();
        t->flags = LQ_TRACE_ON;
        traces[i].write();
        ASSERT_NE(t->fp, nullptr);
        std::fclose(t->fp);
        t->fp = nullptr;
        const std::string written = slurp(own_name);
        EXPECT_NE(written.find(i == 0 ? "select 1" : "traced text"), std::string::npos) << written;
        struct stat st;
        ASSERT_EQ(stat(own_name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        if (i == 0) QZdbg_toggle(QZLQthThread()->thr_cursession, LQ_TRC_OFF);
        t->file = saved_file;
        t->flags = saved_flags;
        t->session = 0;
    }
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)!std::system(cmd.c_str());
}

// True once thread `tid` of this process waits in a futex (a lock).
bool waits_on_a_lock(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_futex;
}

// A trace file leaves its switch before its last line is written and it is
// closed. A fork child takes no trace lock: forked while another thread of
// its parent is closing the file, it finds none (had it found the file,
// freed or being freed by that thread, its own end of the trace would
// close it a second time).
TEST(TraceFileClose, AForkChildNeverFindsAFileItsParentIsClosing) {
    LQ_SESSION_BLOCK* ses = QZLQthThread()->thr_cursession;
    char tmpl[] = "/tmp/qz-trace-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::string name = dir + "/query.log";
    LQ_TRACE_SWITCH* t = &QZglbcb->qry_trace;
    char* const saved_file = t->file;
    const i4 saved_flags = t->flags;
    t->file = name.data();
    t->flags = LQ_TRACE_ON;
    query_trace_line();
    FILE* const open = t->fp;
    ASSERT_NE(open, nullptr);
    // The closing thread waits inside the close for the stream, held here.
    flockfile(open);
    std::atomic<pid_t> closer_tid{0};
    std::thread closer([&] {
        closer_tid = static_cast<pid_t>(syscall(SYS_gettid));
        QZdbg_toggle(ses, LQ_TRC_OFF);
    });
    bool waiting = false;
    for (int i = 0; i < 30000 && !waiting; ++i) {
        const pid_t tid = closer_tid.load();
        waiting = tid != 0 && waits_on_a_lock(tid);
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid_t pid = -1;
    if (waiting) {
        pid = fork();
        if (pid == 0) {
            alarm(20);
            const bool none = t->fp == nullptr;
            QZdbg_toggle(ses, LQ_TRC_OFF);  // the child's end of the trace
            _exit(none ? 7 : 3);
        }
    }
    funlockfile(open);
    closer.join();
    int status = 0;
    if (pid > 0) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(waiting) << "the closing thread never waited for the stream";
    EXPECT_TRUE(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 7)
        << "status " << status << " (3: the child found the file being closed)";
    EXPECT_EQ(t->fp, nullptr);
    const std::string written = slurp(name);
    EXPECT_NE(written.find("printqry = off"), std::string::npos) << written;
    t->file = saved_file;
    t->flags = saved_flags;
    t->session = 0;
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)!std::system(cmd.c_str());
}

}  // namespace
