// The runtime's trace files are written only as the user's own regular
// files: a trace name that is another user's symbolic link (as root:
// nobody's) leaves the file it leads to untouched and turns that trace
// off; a new trace file is created 0600.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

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
        traces[i].write();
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

}  // namespace
