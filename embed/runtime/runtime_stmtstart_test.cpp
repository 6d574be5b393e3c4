// A statement that may not start: on a session that is not connected, and
// inside a retrieve loop. Each is refused with its error, which names the
// statement by at most 30 characters of its text, and the statement ends
// failed.
#include <gtest/gtest.h>

#include <string>

#include "embed/hdr/lq.h"

namespace {

i4 quiet(i4*) { return 0; }

struct StatementStart : ::testing::Test {
    LQ_SESSION_BLOCK* ses = nullptr;
    void SetUp() override {
        ses = QZLQthThread()->thr_cursession;
        QZglbcb->error_handler = quiet;
        ses->ses_qflags = 0;
        ses->ses_err1 = ses->ses_err2 = 0;
        ses->ses_retstate = 0;
        ses->ses_lang = LQ_QUEL;
    }
    void TearDown() override {
        ses->ses_flags &= ~(SF_CONNECTED | SF_RETRIEVE);
        ses->ses_qflags = 0;
        ses->ses_err1 = ses->ses_err2 = 0;
        ses->ses_retstate = 0;
        if (ses->ses_errtext != nullptr) ses->ses_errtext[0] = '\0';
    }
    std::string errtext() const { return ses->ses_errtext != nullptr ? ses->ses_errtext : ""; }
};

// 31 characters: the name shown is the first 30.
constexpr const char* kText = "select everything from lineitemX";
const std::string kShown = std::string(kText).substr(0, 30);

TEST_F(StatementStart, NotConnectedIsRefusedUnderTheStatementsName) {
    ASSERT_EQ(ses->ses_flags & SF_CONNECTED, 0);
    EXPECT_EQ(QZqry_start(GCA_QUERY, 0, 0, kText), 1);
    EXPECT_EQ(ses->ses_err1, static_cast<i4>(E_LQ002E_NOT_CONNECTED));
    EXPECT_EQ(ses->ses_qflags, QF_ERROR);
    EXPECT_NE(errtext().find(kShown), std::string::npos) << errtext();
    EXPECT_EQ(errtext().find(std::string(kText)), std::string::npos) << errtext();
    // A given length names the statement by that many characters.
    EXPECT_EQ(QZqry_start(GCA_QUERY, 0, 6, kText), 1);
    EXPECT_NE(errtext().find("select"), std::string::npos) << errtext();
    EXPECT_EQ(errtext().find("select "), std::string::npos) << errtext();
}

TEST_F(StatementStart, InsideARetrieveLoopIsRefusedAndEndsTheLoop) {
    ses->ses_flags |= SF_CONNECTED | SF_RETRIEVE;
    ses->ses_rowcount = 7;
    EXPECT_EQ(QZqry_start(GCA_QUERY, 0, 0, kText), 1);
    EXPECT_EQ(ses->ses_err1, static_cast<i4>(E_LQ002B_IN_RETRIEVE));
    EXPECT_NE(errtext().find(kShown), std::string::npos) << errtext();
    EXPECT_EQ(errtext().find(std::string(kText)), std::string::npos) << errtext();
    EXPECT_EQ(ses->ses_retstate & 0x1, 1);
    // The statement ended failed; the loop's row count stays.
    EXPECT_EQ(ses->ses_rqstatus, 1);
    EXPECT_EQ(ses->ses_rowcount, 7);
    EXPECT_EQ(ses->ses_qflags, 0);
}

// A statement already failed in the loop reports nothing more.
TEST_F(StatementStart, InsideARetrieveLoopAfterAnErrorReportsNothingMore) {
    ses->ses_flags |= SF_CONNECTED | SF_RETRIEVE;
    ses->ses_qflags = QF_ERROR;
    EXPECT_EQ(QZqry_start(GCA_QUERY, 0, 0, kText), 1);
    EXPECT_EQ(ses->ses_err1, 0);
    EXPECT_EQ(ses->ses_retstate & 0x1, 1);
}

}  // namespace
