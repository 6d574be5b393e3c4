// SQLCA and error reporting: how an error or a message lands in sqlcode,
// sqlerrd[0] and sqlerrmc; the warning flags with their SQLSTATEs; the
// held SQLSTATE; the end-of-statement fill; the order of the number pair.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cl/hdr/me.h"
#include "embed/hdr/lq.h"

namespace {

// A thread block of its own with a connected-looking SQL statement: the
// routines under test take the block as an argument.
struct Statement : ::testing::Test {
    // A fresh block is built for each test, so no error, warning flag or SQLSTATE carries over
    // from one test to the next.
    std::unique_ptr<LQ_THREAD_BLOCK> thr = std::make_unique<LQ_THREAD_BLOCK>();
    SQLCA ca{};
    LQ_SESSION_BLOCK* ses = nullptr;

    // The block's built-in default session is made current first, because ses is read back from
    // thr_cursession. It therefore points into *thr and is valid only as long as the block is.
    void SetUp() override {
        thr->thr_cursession = &thr->thr_default;
        ses = thr->thr_cursession;
        ses->ses_sqlca = &ca;
        ses->ses_lang = LQ_SQL;
        std::memset(ca.sqlerrmc, ' ', sizeof ca.sqlerrmc);
        // The eight one-character flags sqlwarn0 to sqlwarn7 lie side by side, so they are filled
        // and read as one array of 8.
        char* w = &ca.sqlwarn.sqlwarn0;
        std::memset(w, ' ', 8);
    }
    // The error text is a separate allocation hung on the session, so it has to go back through
    // MEfree before the block that points to it is destroyed. It stays null in tests that never
    // cause one.
    void TearDown() override {
        for (LQ_SESSION_BLOCK* s : {ses}) {
            if (s->ses_errtext != nullptr) MEfree(s->ses_errtext);
        }
    }
    // sqlerrmc and the SQLSTATE are compared by fixed length, blanks included, without relying on
    // a terminating null.
    std::string errmc() const { return std::string(ca.sqlerrmc, sizeof ca.sqlerrmc); }
    std::string state() const { return std::string(thr->thr_sqlstate, 5); }
};

TEST(Sqlca, GlobalStartsIdentified) {
    EXPECT_EQ(std::string(sqlca.sqlcaid, 8), "SQLCA   ");
    EXPECT_EQ(sqlca.sqlcabc, 136);
    EXPECT_EQ(sqlca.sqlcode, 0);
}

// Of the 120 characters, indexes 0 to 69 survive. The newline at 69 is the last one kept and must
// turn blank; the one at 75 falls beyond the cut.
TEST_F(Statement, LongTextIsCutToSeventyWithNewlinesBlanked) {
    std::string text(120, 'x');
    text[3] = '\n';
    text[69] = '\n';
    text[75] = '\n';
    ASSERT_EQ(QZsqSaveErr(ses, 1, 40202, 0x97000e, text.c_str()), 1);
    EXPECT_EQ(ca.sqlcode, -40202);
    EXPECT_EQ(ca.sqlerrd[0], 0x97000e);
    EXPECT_EQ(ca.sqlerrml, 70);
    std::string want(70, 'x');
    want[3] = ' ';
    want[69] = ' ';
    EXPECT_EQ(errmc(), want);
}

// The length counts only the text, 4, while the other 66 of the 70 characters are filled with
// blanks.
TEST_F(Statement, ShortTextIsBlankPadded) {
    QZsqSaveErr(ses, 1, 37000, 5, "lost");
    EXPECT_EQ(ca.sqlerrml, 4);
    EXPECT_EQ(errmc(), "lost" + std::string(66, ' '));
}

// The return value tells whether the error was stored: 1 for the first, 0 for the second, which
// changes neither the code, the number nor the text.
TEST_F(Statement, FirstErrorOfAStatementStays) {
    QZsqSaveErr(ses, 1, 40202, 1, "first");
    EXPECT_EQ(QZsqSaveErr(ses, 1, 37000, 2, "second"), 0);
    EXPECT_EQ(ca.sqlcode, -40202);
    EXPECT_EQ(ca.sqlerrd[0], 1);
    EXPECT_EQ(errmc().substr(0, 6), "first ");
}

TEST_F(Statement, InsideARetrieveLoopALaterErrorReplacesTheFirst) {
    ses->ses_flags |= SF_RETRIEVE;
    QZsqSaveErr(ses, 1, 40202, 1, "first");
    EXPECT_EQ(QZsqSaveErr(ses, 1, 37000, 2, "second"), 1);
    EXPECT_EQ(ca.sqlcode, -37000);
}

// With 0 as the second argument the call reports a message, not an error: sqlcode becomes 700
// whatever the message's number, here 12.
TEST_F(Statement, MessageSetsSevenHundred) {
    QZsqSaveErr(ses, 0, 12, 12, "note");
    EXPECT_EQ(ca.sqlcode, 700);
}

TEST_F(Statement, SqlcodeIsWrittenOnlyInSqlAndFollowedByTheProgramsVariable) {
    i4 var = 1;
    ses->ses_sqlcode_var = &var;
    QZsqSetSqlCode(ses, -33000);
    EXPECT_EQ(ca.sqlcode, -33000);
    EXPECT_EQ(var, -33000);
    // Outside SQL the call changes neither place, so both still hold -33000 and not 100.
    ses->ses_lang = LQ_QUEL;
    QZsqSetSqlCode(ses, 100);
    EXPECT_EQ(ca.sqlcode, -33000);
    EXPECT_EQ(var, -33000);
}

struct WarnCase {
    i4 kind;
    i4 flag;             // index into sqlwarn0..7, -1 none
    const char* state;   // null: none stored
};

// Kind 9 has no flag or SQLSTATE of its own, yet it still raises sqlwarn0, the sign that there is
// some warning.
TEST_F(Statement, WarningsSetTheirFlagAndSqlstate) {
    const WarnCase cases[] = {
        {1, 1, "01004"}, {2, 2, "01003"}, {3, 3, "21000"}, {4, 4, "01501"},
        {5, 5, "50005"}, {6, 6, "40000"}, {7, 7, "50000"}, {9, -1, nullptr},
    };
    for (const WarnCase& c : cases) {
        SCOPED_TRACE(c.kind);
        std::memset(&ca.sqlwarn.sqlwarn0, ' ', 8);
        // Storing "00000" clears a held state. Without it the "21000" of kind 3 would stay and
        // hide the "01501" of kind 4.
        QZLQdaSIsetItem(thr.get(), 1, "00000");
        QZsqWarn(thr.get(), c.kind);
        const char* w = &ca.sqlwarn.sqlwarn0;
        EXPECT_EQ(w[0], 'W');
        for (i4 i = 1; i < 8; ++i) EXPECT_EQ(w[i], i == c.flag ? 'W' : ' ') << i;
        EXPECT_EQ(state(), c.state != nullptr ? c.state : "00000");
    }
}

TEST_F(Statement, WarningOutsideSqlSetsOnlyTheSqlstate) {
    ses->ses_lang = LQ_QUEL;
    QZsqWarn(thr.get(), 1);
    EXPECT_EQ(ca.sqlwarn.sqlwarn0, ' ');
    EXPECT_EQ(state(), "01004");
}

// An exception state such as "21000" is not overwritten by a later warning state; only "00000"
// makes room for "01003".
TEST_F(Statement, HeldExceptionStateIsKeptUntilCleared) {
    QZLQdaSIsetItem(thr.get(), 1, "21000");
    QZLQdaSIsetItem(thr.get(), 1, "01003");
    EXPECT_EQ(state(), "21000");
    QZLQdaSIsetItem(thr.get(), 1, "00000");
    QZLQdaSIsetItem(thr.get(), 1, "01003");
    EXPECT_EQ(state(), "01003");
}

TEST_F(Statement, SelectWithoutRowsEndsWithOneHundred) {
    ses->ses_rowcount = 0;
    QZsqEnd(thr.get());
    EXPECT_EQ(ca.sqlcode, 100);
    EXPECT_EQ(ca.sqlerrd[2], 0);
    EXPECT_EQ(state(), "02000");
}

// Zero rows alone would give 100, but an error already in sqlcode takes precedence.
TEST_F(Statement, NoRowsKeepsAnEarlierError) {
    QZsqSaveErr(ses, 1, 40202, 1, "bad");
    ses->ses_rowcount = 0;
    QZsqEnd(thr.get());
    EXPECT_EQ(ca.sqlcode, -40202);
}

TEST_F(Statement, ResponseBitsGiveWarningsAndRowCount) {
    ses->ses_rowcount = 3;
    // The three bits are set together, so this checks that they raise flags 2, 4 and 5 between
    // them, not which bit raises which.
    ses->ses_rqstatus = 0x4 | 0x2 | 0x40;
    QZsqEnd(thr.get());
    EXPECT_EQ(ca.sqlcode, 0);
    EXPECT_EQ(ca.sqlerrd[2], 3);
    EXPECT_EQ(ca.sqlwarn.sqlwarn2, 'W');
    EXPECT_EQ(ca.sqlwarn.sqlwarn4, 'W');
    EXPECT_EQ(ca.sqlwarn.sqlwarn5, 'W');
}

TEST_F(Statement, AbortedTransactionWarnsOnlyWhenTheStatementFailed) {
    // 'T' is neither of the expected results, so the test fails if the end of the statement leaves
    // the flag untouched.
    ca.sqlwarn.sqlwarn6 = 'T';
    ses->ses_rowcount = 1;
    ses->ses_rqstatus = 0x80;
    QZsqEnd(thr.get());
    EXPECT_EQ(ca.sqlwarn.sqlwarn6, ' ');

    ca.sqlwarn.sqlwarn6 = 'T';
    QZsqSaveErr(ses, 1, 39100, 7, "x");
    QZsqEnd(thr.get());
    EXPECT_EQ(ca.sqlwarn.sqlwarn6, 'W');
    EXPECT_EQ(state(), "40000");
}

// Which number of a server error comes first depends on "dbmserror".
TEST_F(Statement, ServerErrorNumberPair) {
    // The call passes 39100 as the generic number and 4711 as the local one. Normally sqlcode gets
    // the negated generic number and sqlerrd[0] the local; with dbmserror they change places.
    struct Case {
        bool dbmserror;
        i4 sqlcode;
        i4 errd0;
    } const cases[] = {{false, -39100, 4711}, {true, -4711, 39100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbmserror);
        // A code left by the case before would make this a later error of the same statement,
        // which is not stored outside a retrieve loop.
        ca.sqlcode = 0;
        ses->ses_qflags = 0;
        ses->ses_errflags = c.dbmserror ? EF_DBMSERROR : 0;
        // The length given is 5, so of the ten characters only "E_US1" counts as the text.
        QZsdberr(thr.get(), "42000", 39100, 4711, 0, 5, "E_US1 oops", 0);
        EXPECT_EQ(ca.sqlcode, c.sqlcode);
        EXPECT_EQ(ca.sqlerrd[0], c.errd0);
        EXPECT_EQ(ses->ses_errtext_num, c.sqlcode < 0 ? -c.sqlcode : c.sqlcode);
    }
}

// Two of the texts contain an underscore, as message names do, and must still not be taken for
// one. The last is longer than the 70 characters of sqlerrmc, but the session's own copy is not
// cut; it only gains a newline.
TEST_F(Statement, ServerTextWithoutAMessageNameIsKeptWhole) {
    const char* const texts[] = {
        "database \"nosuch\" does not exist",
        "database \"no_such_e2e\" does not exist",
        "relation \"orders_x\" does not exist and this text is longer than fifty bytes",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ca.sqlcode = 0;
        QZsdberr(thr.get(), "3D000", 39100, 0, 0, static_cast<i4>(std::strlen(text)), text, 0);
        ASSERT_NE(ses->ses_errtext, nullptr);
        EXPECT_EQ(std::string(ses->ses_errtext), std::string(text) + "\n");
        EXPECT_EQ(ca.sqlcode, -39100);
        EXPECT_EQ(ca.sqlerrd[0], 39100);  // a local number of 0 becomes the generic one
    }
}

TEST_F(Statement, ServerTextWithAMessageNameIsLaidOut) {
    const char text[] = "E_US0845 Table 'x' does not exist.";
    QZsdberr(thr.get(), "42500", 30100, 0x845, 0, static_cast<i4>(sizeof text - 1), text, 0);
    ASSERT_NE(ses->ses_errtext, nullptr);
    // rfind from position 0 tests for a prefix only, so whatever the layout adds after the message
    // is left open.
    EXPECT_EQ(std::string(ses->ses_errtext).rfind("E_US0845 Table 'x' does not exist.", 0), 0u);
}

// The mark follows the latest report: the error after the warning has to clear it.
TEST_F(Statement, ServerWarningIsMarkedAsWarningOnly) {
    QZsdberr(thr.get(), "01000", 50, 12, 0, 4, "warn", 0);
    EXPECT_NE(ses->ses_qflags & QF_WARNING, 0);
    QZsdberr(thr.get(), "42000", 39100, 13, 0, 4, "fail", 0);
    EXPECT_EQ(ses->ses_qflags & QF_WARNING, 0);
}

}  // namespace
