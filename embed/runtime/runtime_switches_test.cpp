// Runtime switches of QZ_EMBED_SET: each word's effect on the global block,
// the order rules between errorqry, printqry and savequery, the prefix
// match, arguments, and what a new session takes over.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/hdr/me.h"
#include "embed/hdr/lq.h"

namespace {

void free_names() {
    for (LQ_TRACE_SWITCH* t : {&QZglbcb->gca_trace, &QZglbcb->qry_trace, &QZglbcb->svr_trace}) {
        if (t->file != nullptr) MEfree(t->file);
        t->file = nullptr;
    }
}

// Reads `value` as QZ_EMBED_SET into a cleared global block.
const LQ_GLOBAL_BLOCK& read_switches(const char* value) {
    free_names();
    std::memset(static_cast<void*>(QZglbcb), 0, sizeof *QZglbcb);
    setenv("QZ_EMBED_SET", value, 1);
    QZLQreReadEmbed();
    unsetenv("QZ_EMBED_SET");
    return *QZglbcb;
}

struct SwitchCase {
    const char* value;
    i4 a;        // switches A expected
    i4 b;        // switches B expected
    i4 qry;      // query trace flags
    i4 gca;      // GCA trace flags
    i4 svr;      // server trace flags
    i4 rows;     // pre-fetch rows
};

TEST(Switches, Words) {
    const SwitchCase cases[] = {
        {"", 0, 0, 0, 0, 0, 0},
        {"errorqry", SWA_ERRORQRY, 0, 0, 0, 0, 0},
        {"printqry; errorqry", 0, 0, LQ_TRACE_ON, 0, 0, 0},
        {"errorqry; printqry", 0, 0, LQ_TRACE_ON, 0, 0, 0},
        {"errorqry;savequery", SWA_SAVEQUERY, 0, 0, 0, 0, 0},
        {"sqlprint", 0, SWB_SQLPRINT, 0, 0, 0, 0},
        {"DBMSERR", 0, SWB_DBMSERROR, 0, 0, 0, 0},
        {"dbeventdisplay;notimezone", 0, SWB_EVENTDISPLAY | SWB_NOTIMEZONE, 0, 0, 0, 0},
        {"printcsr ; programquit", SWA_PRINTCSR | SWA_PROGRAMQUIT, 0, 0, 0, 0, 0},
        {"printgca;printtrace", 0, 0, 0, LQ_TRACE_ON, LQ_TRACE_ON, 0},
        {"prefetchrows 50", 0, SWB_PREFETCHROWS, 0, 0, 0, 50},
        {"prefetchrows", 0, SWB_PREFETCHROWS, 0, 0, 0, 0},
        {"prefetchrows; 7", 0, SWB_PREFETCHROWS, 0, 0, 0, 0},
        {"nonsense; SqlPrint", 0, SWB_SQLPRINT, 0, 0, 0, 0},
        {"  sqlprint  ;  dbmserror  ", 0, SWB_SQLPRINT | SWB_DBMSERROR, 0, 0, 0, 0},
        // A word cut off by the end of the value matches as far as it goes.
        {"sqlpr", 0, SWB_SQLPRINT, 0, 0, 0, 0},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.value);
        const LQ_GLOBAL_BLOCK& g = read_switches(c.value);
        EXPECT_EQ(g.switches_a, c.a);
        EXPECT_EQ(g.switches_b, c.b);
        EXPECT_EQ(g.qry_trace.flags, c.qry);
        EXPECT_EQ(g.gca_trace.flags, c.gca);
        EXPECT_EQ(g.svr_trace.flags, c.svr);
        EXPECT_EQ(g.prefetch_rows, c.rows);
    }
}

TEST(Switches, FileNamesEndAtBlankOrSemicolon) {
    const LQ_GLOBAL_BLOCK& g = read_switches("qryfile /tmp/q.log;gcafile  g.log tail;tracefile t");
    ASSERT_NE(g.qry_trace.file, nullptr);
    EXPECT_STREQ(g.qry_trace.file, "/tmp/q.log");
    ASSERT_NE(g.gca_trace.file, nullptr);
    EXPECT_STREQ(g.gca_trace.file, "g.log");
    ASSERT_NE(g.svr_trace.file, nullptr);
    EXPECT_STREQ(g.svr_trace.file, "t");
    free_names();
}

TEST(Switches, LongValueIsReadUpTo256Characters) {
    std::string value = "sqlprint;" + std::string(300, ' ') + ";dbmserror";
    const LQ_GLOBAL_BLOCK& g = read_switches(value.c_str());
    EXPECT_EQ(g.switches_b, SWB_SQLPRINT);
}

TEST(Switches, ArgumentCopyIsBoundedAndReportsItsEnd) {
    char out[8];
    EXPECT_EQ(QZLQesaEmbSetArg("  abc;def", out, 7), ';');
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(QZLQesaEmbSetArg("abcdefghij", out, 4), 'e');
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(QZLQesaEmbSetArg("", out, 4), '\0');
    EXPECT_STREQ(out, "");
}

TEST(Switches, NewSessionTakesThemOver) {
    read_switches("dbmserror;sqlprint;dbeventdisplay;prefetchrows 12");
    LQ_SESSION_BLOCK ses{};
    QZLQpeProcEmbed(&ses);
    EXPECT_EQ(ses.ses_errflags, EF_DBMSERROR | EF_SQLPRINT);
    EXPECT_EQ(ses.ses_evflags, 0x2);
    EXPECT_EQ(ses.ses_prefetch, 12);

    read_switches("");
    LQ_SESSION_BLOCK plain{};
    QZLQpeProcEmbed(&plain);
    EXPECT_EQ(plain.ses_errflags, 0);
    EXPECT_EQ(plain.ses_prefetch, 0);
}

}  // namespace
