// The diagnostic dump after EXdumpInit: options-file ranges that suppress
// a dump, D and E lines that add their sections, the summary as a golden
// text, the error log's tail, and a diagnostic link that answers or
// faults. Without EXdumpInit nothing is written.
//
// Each case runs in a child with an installation tree of its own (the
// options file lives in its admin directory) and a stand-in "vrnprenv" on
// PATH that prints one line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "cl/clf/ex_unix/exint.h"
#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/tr.h"
#include "tools/testsupport/irregular.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Tree {
    std::string top, files, exc;
    explicit Tree(const std::string& options, int log_lines = 50) {
        char tmpl[] = "/tmp/ex_dumpXXXXXX";
        top = mkdtemp(tmpl);
        files = top + "/sys/varnel/files";
        exc = top + "/exc";
        for (const std::string& d : {top + "/sys", top + "/sys/varnel", files, exc, top + "/bin"})
            mkdir(d.c_str(), 0700);
        std::ofstream(files + "/symbol.tbl");
        std::ofstream(files + "/config.dat") << "qz.east.config.numa: OFF\nqz.x: 1\n";
        std::ofstream(files + "/qzexcept.opt") << options;
        std::ofstream log(files + "/errlog.log");
        for (int i = 1; i <= log_lines; i++) log << "log line " << i << "\n";
        log.close();
        std::string prenv = top + "/bin/vrnprenv";
        std::ofstream(prenv) << "#!/bin/sh\necho QZ_EXCEPTION=$QZ_EXCEPTION\n";
        chmod(prenv.c_str(), 0700);
    }
    ~Tree() {
        std::string cmd = "rm -rf '" + top + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    std::string set(int n) const {
        char name[16];
        std::snprintf(name, sizeof name, "/EVSET%03d", n);
        return exc + "/varnel/except" + name;
    }
    int set_count() const {
        int n = 0;
        if (DIR* d = opendir((exc + "/varnel/except").c_str())) {
            while (dirent* e = readdir(d)) n += std::strncmp(e->d_name, "EVSET", 5) == 0;
            closedir(d);
        }
        return n;
    }
    // Runs body in a child pointed at this tree, the trace in trace.log.
    void in_child(const std::function<void()>& body) const {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("QZ_SYSTEM", (top + "/sys").c_str(), 1);
            setenv("QZ_EXCEPTION", exc.c_str(), 1);
            setenv("PATH", (top + "/bin:" + std::getenv("PATH")).c_str(), 1);
            std::string trace = top + "/trace.log";
            CL_SYSCALL_ERROR err;
            TRset_file(TR_F_OPEN, trace.c_str(), static_cast<i4>(trace.size()), &err);
            body();
            TRset_file(TR_F_CLOSE, nullptr, 0, &err);
            _exit(0);
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    }
    std::string trace() const { return slurp(top + "/trace.log"); }
};

// The summary with its creation date and the build's version put aside.
std::string normalised(std::string s) {
    const std::string date = "Creation date: ";
    size_t at = s.find(date);
    if (at != std::string::npos) {
        at += date.size();
        s.replace(at, s.find('\n', at) - at, "<date>");
    }
    at = s.find(EX_version);
    if (at != std::string::npos) s.replace(at, std::strlen(EX_version), "<version>");
    return s;
}

const char kGoldenSummary[] =
    "VARNEL EVIDENCE SUMMARY\n"
    "=======================\n"
    "Description:   E_CL2345\n"
    "Version:       <version>\n"
    "Creation date: <date>\n"
    "\n"
    "----------------------- ERRLOG.LOG ------------------------\n"
    "\n"
    "CREATED OK\n"
    "\n"
    "----------------- ENVIRONMENT VARIABLES -------------------\n"
    "\n"
    "CREATED OK\n"
    "\n"
    "----------------------- CONFIG.DAT ------------------------\n"
    "\n"
    "CREATED OK\n"
    "\n"
    "----------------------- DMF STATS -----------------------\n"
    "\n"
    "Error creating\n"
    "============= END OF EVIDENCE SUMMARY =============\n";

TEST(EXdump, SummaryAndSectionsAfterInit) {
    Tree t("0001090100010915I\n"
           "FFFFFFFCFFFFFFFCD\n"
           "00012340000123FFEecho ran $((40 + 2))\n"
           "garbage line\n");
    t.in_child([] {
        EXPECT_EQ(EXdumpInit(), OK);
        EXdump(0x10905, nullptr);  // inside the I range: nothing
        EXdump(0x12345, nullptr);
        EXdump(0x12345, nullptr);  // the same status again: nothing
    });
    ASSERT_EQ(t.set_count(), 1);
    std::string set = t.set(0);
    EXPECT_EQ(normalised(slurp(set + "/FILE1")), kGoldenSummary);
    // FILE2 is the E line's command output, then the sections in order.
    EXPECT_EQ(slurp(set + "/FILE2"), "ran 42\n");
    EXPECT_EQ(slurp(set + "/FILE3"), slurp(t.files + "/errlog.log"));  // 50 lines, all
    EXPECT_EQ(slurp(set + "/FILE4"), "QZ_EXCEPTION=" + t.exc + "\n");
    EXPECT_EQ(slurp(set + "/FILE5"), slurp(t.files + "/config.dat"));
    EXPECT_EQ(slurp(set + "/FILE6"), "");  // the statistics, with no link to give them
    EXPECT_EQ(t.set_count(), 1);
    std::string trace = t.trace();
    for (const char* line : {"Server Diagnostics found ", "qzexcept.opt file\n",
                             "Calling EXdump error 0x00012345\n",  // the trace formatter's %x
                             "QZ_EXCEPTION Running 00012340000123FFEecho ran $((40 + 2))\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    EXPECT_EQ(trace.find("0x10905"), std::string::npos);
}

TEST(EXdump, OptionsFileThatIsNotRegularIsPassedOverAtOnce) {
    for (irregular::Kind k : irregular::kBoth) {
        SCOPED_TRACE(irregular::name(k));
        Tree t("");
        ASSERT_TRUE(irregular::place(t.files + "/qzexcept.opt", k));
        const irregular::Answer a = irregular::in_child([&] {
            setenv("QZ_SYSTEM", (t.top + "/sys").c_str(), 1);
            setenv("QZ_EXCEPTION", t.exc.c_str(), 1);
            const std::string trace = t.top + "/trace.log";
            CL_SYSCALL_ERROR err;
            TRset_file(TR_F_OPEN, trace.c_str(), static_cast<i4>(trace.size()), &err);
            const STATUS st = EXdumpInit();
            TRset_file(TR_F_CLOSE, nullptr, 0, &err);
            return long{st};
        });
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, long{OK});
        // Not taken as an options file that was found.
        EXPECT_EQ(t.trace().find("Server Diagnostics found"), std::string::npos) << t.trace();
    }
}

TEST(EXdump, TheErrorLogsTail) {
    Tree t("", 150);
    t.in_child([] {
        EXdumpInit();
        EXdump(EX_DUMP_FATAL, nullptr);
    });
    ASSERT_EQ(t.set_count(), 1);
    // From the 100th newline counted back: that newline and 99 lines.
    std::string want = "\n";
    for (int i = 52; i <= 150; i++) want += "log line " + std::to_string(i) + "\n";
    EXPECT_EQ(slurp(t.set(0) + "/FILE2"), want);
    EXPECT_NE(slurp(t.set(0) + "/FILE1").find("Description:   Fatal Error\n"), std::string::npos);
}

i4 answering_link(i4 code, void*, void* out) {
    std::fprintf(static_cast<FILE*>(out), "link code %d\n", code);
    return 1;
}

i4 faulting_link(i4, void*, void*) {
    EXsignal(0x10A63, 0);
    return 0;
}

TEST(EXdump, TheDiagnosticLinkAnswersOrFaults) {
    struct Case {
        EX_DIAG_LINK link;
        std::string section;  // the summary between the head and the error log
    };
    const Case cases[] = {
        {answering_link,
         "link code 6\n"
         "----------------------- OPEN TABLES -----------------------\n\n"
         "link code 1\n"
         "---------------------- CURRENT QUERY ----------------------\n\n"
         "link code 2\n"},
        {faulting_link,
         "Error occurred while dumping stacks Ex_diag_link 0x"},
        {nullptr,
         "Error occurred while dumping stacks Ex_diag_link 0x0\n"
         "To get more information set dump on fatal\n"},
    };
    for (const Case& c : cases) {
        Tree t("0000000000FFFFFFD\n");
        t.in_child([&] {
            Ex_diag_link = c.link;
            EXdumpInit();
            EXdump(0x20001, nullptr);
        });
        ASSERT_EQ(t.set_count(), 1);
        std::string summary = slurp(t.set(0) + "/FILE1");
        size_t from = summary.find("Creation date: ");
        from = summary.find("\n\n", from) + 2;
        EXPECT_EQ(summary.compare(from, c.section.size(), c.section), 0) << summary;
        // The dump went on after the link.
        EXPECT_NE(summary.find("END OF EVIDENCE SUMMARY"), std::string::npos);
        EXPECT_NE(summary.find("Description:   E_AD0001\n"), std::string::npos);
    }
}

TEST(EXdump, NothingWithoutInit) {
    Tree t("0000000000FFFFFFD\n");
    t.in_child([] {
        EXdump(0x12345, nullptr);
        char buf[256];
        i4 len = 0;
        CL_SYSCALL_ERROR err;
        ERslookup(0x10901, nullptr, 0, nullptr, buf, sizeof buf, ER_DEFAULT_LANGUAGE, &len, &err,
                  0, nullptr);
    });
    EXPECT_EQ(t.set_count(), 0);
    struct stat st;
    EXPECT_NE(stat((t.exc + "/varnel").c_str(), &st), 0);  // no directory made
    EXPECT_EQ(t.trace().find("EXdump"), std::string::npos);
}

TEST(to_hex, Digits) {
    const std::pair<char, i4> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1},
                                         {' ', -1}};
    for (auto [c, v] : cases) EXPECT_EQ(to_hex(c), v) << c;
}

}  // namespace
