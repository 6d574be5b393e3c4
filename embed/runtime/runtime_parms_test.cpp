// Session parameters of a connect in progress: the text of client items,
// restart identifiers and an XA id, and the refusals of a wrong order.

#include <gtest/gtest.h>

#include <string>

#include "cl/hdr/me.h"
#include "embed/hdr/lq.h"

namespace {

// Each test works on the calling thread's current session, so whatever one leaves in the parameter
// text or state would reach the next.
struct Parms : ::testing::Test {
    LQ_THREAD_BLOCK* thr = nullptr;
    LQ_SESSION_BLOCK* ses = nullptr;
    void SetUp() override {
        thr = QZLQthThread();
        ses = thr->thr_cursession;
        // Stands in for a connect: without this mark QZsqParms stores nothing.
        thr->thr_cflags |= TCF_PARMS_FOLLOW;
        ses->ses_err1 = 0;
    }
    void TearDown() override {
        thr->thr_cflags &= ~TCF_PARMS_FOLLOW;
        if (ses->ses_parms != nullptr) MEfree(ses->ses_parms);
        ses->ses_parms = nullptr;
        ses->ses_parmstate = 0;
    }
    std::string text() const { return ses->ses_parms != nullptr ? ses->ses_parms : "<none>"; }
};

TEST_F(Parms, ClientItemsAreJoinedWithTrailingBlanksTrimmed) {
    // Kind 0 starts the text and kind 1 adds to it after a comma; type 32 takes the string,
    // quoted, and type 30 the last argument.
    QZsqParms(0, "app  ", 32, "billing  ", 0);
    QZsqParms(1, "level", 30, nullptr, -5);
    QZsqParms(1, "note", 32, "", 0);
    EXPECT_EQ(text(), "app='billing',level=-5,note=''");
    EXPECT_EQ(ses->ses_parmstate, 0);
}

TEST_F(Parms, NothingWithoutAConnectInProgress) {
    thr->thr_cflags &= ~TCF_PARMS_FOLLOW;
    QZsqParms(0, "app", 32, "x", 0);
    EXPECT_EQ(ses->ses_parms, nullptr);
}

TEST_F(Parms, KindZeroNeedsAName) {
    QZsqParms(0, "", 32, "x", 0);
    EXPECT_EQ(ses->ses_parms, nullptr);
}

TEST_F(Parms, RestartIdentifiers) {
    QZsqParms(0, "highdxid", 30, nullptr, 12);
    // The mixed case still matches, and the low id follows the colon that the high id left.
    QZsqParms(1, "LowDxid", 30, nullptr, 34);
    EXPECT_EQ(text(), "12:34");
    EXPECT_EQ(ses->ses_parmstate, 1);
}

TEST_F(Parms, XaTransactionId) {
    QZsqParms(0, "xa_xid", 32, "abc:1:2", 0);
    EXPECT_EQ(text(), "abc:1:2");
    EXPECT_EQ(ses->ses_parmstate, 2);
}

TEST_F(Parms, WrongOrderIsRefused) {
    // A restart id after a client item, and with the wrong type.
    QZsqParms(0, "app", 32, "x", 0);
    QZsqParms(1, "highdxid", 30, nullptr, 1);
    EXPECT_EQ(ses->ses_err1, static_cast<i4>(E_LQ0008_BAD_SESSION_PARM));
    EXPECT_EQ(text(), "app='x'");
    ses->ses_err1 = 0;
    // Kind 0 has already dropped "app='x'" when the type is refused, so the text is empty, not
    // null.
    QZsqParms(0, "highdxid", 32, "1", 0);
    EXPECT_EQ(ses->ses_err1, static_cast<i4>(E_LQ0008_BAD_SESSION_PARM));
    EXPECT_EQ(text(), "");
    // A client item after restart ids turns the text back into items.
    ses->ses_err1 = 0;
    QZsqParms(0, "highdxid", 30, nullptr, 7);
    // The error is reported, yet the item is added and the state returns from 1 to 0.
    QZsqParms(1, "app", 32, "y", 0);
    EXPECT_EQ(ses->ses_err1, static_cast<i4>(E_LQ0008_BAD_SESSION_PARM));
    EXPECT_EQ(text(), "7:,app='y'");
    EXPECT_EQ(ses->ses_parmstate, 0);
}

TEST_F(Parms, TextStopsAtItsRoom) {
    // The items need 604 + 605 = 1209 characters with the comma, more than fits before the closing
    // NUL.
    QZsqParms(0, "a", 32, std::string(600, 'x').c_str(), 0);
    QZsqParms(1, "b", 32, std::string(600, 'y').c_str(), 0);
    EXPECT_EQ(text().size(), static_cast<size_t>(LQ_PARMS_SIZE - 1));
    EXPECT_EQ(text().substr(0, 4), "a='x");
}

}  // namespace
