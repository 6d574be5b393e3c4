// Sessions of the runtime: automatic ids, explicit ids that exist, the
// session stack of retrieve loops, switching, the SQLCA of a session let go
// of, and ending with no sessions.

#include <gtest/gtest.h>

#include <vector>

#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/pc.h"
#include "embed/hdr/lq.h"

namespace {

// The runtime's entries of the fork registry, whole as this binary's own
// constructors run (before those of the libraries linked after it, as a
// program's do): a fork in one of them takes the session list too.
constexpr i4 kRuntimeRanks[] = {PC_RANK_LQ_STARTUP, PC_RANK_LQ_SESSIONS, PC_RANK_LQ_EXIT, PC_RANK_LQ_CHILD};
const std::vector<bool> whole_before_main = [] {
    std::vector<bool> whole;
    for (const i4 rank : kRuntimeRanks) whole.push_back(pc_fork_listed(rank));
    return whole;
}();

TEST(SessionsFork, TheRuntimesForkEntriesAreWholeBeforeTheProgramsConstructorsRun) {
    ASSERT_EQ(whole_before_main.size(), std::size(kRuntimeRanks));
    for (size_t i = 0; i < std::size(kRuntimeRanks); ++i) EXPECT_TRUE(whole_before_main[i]) << kRuntimeRanks[i];
}

// Listed sessions of the test's own; the list is restored afterwards.
struct Sessions : ::testing::Test {
    LQ_THREAD_BLOCK* thr = nullptr;
    std::vector<LQ_SESSION_BLOCK> fakes;

    void SetUp() override {
        thr = QZLQthThread();
        ASSERT_EQ(QZglbcb->sessions, nullptr);
    }
    void list(const std::vector<i4>& ids) {
        fakes.assign(ids.size(), LQ_SESSION_BLOCK{});
        for (size_t i = 0; i < ids.size(); ++i) {
            fakes[i].ses_id = ids[i];
            fakes[i].ses_next = i + 1 < ids.size() ? &fakes[i + 1] : nullptr;
        }
        QZglbcb->sessions = fakes.empty() ? nullptr : &fakes[0];
        QZglbcb->session_count = static_cast<i4>(fakes.size());
    }
    // Drops a session the runtime made; the fakes stay listed.
    void drop(i4 id) { QZLQsdSessionDrop(thr, id); }
    void TearDown() override {
        QZglbcb->sessions = nullptr;
        QZglbcb->session_count = 0;
        QZLQncsNoCurSession();
    }
};

TEST_F(Sessions, AutomaticIdIsTheSmallestFree) {
    struct Case {
        std::vector<i4> listed;
        i4 want;
    };
    std::vector<i4> first63;
    for (i4 i = 1; i <= 63; ++i) first63.push_back(i);
    std::vector<i4> first127 = first63;
    for (i4 i = 64; i <= 127; ++i) first127.push_back(i);
    const Case cases[] = {
        {{1, 2, 4}, 3}, {{2}, 1}, {first63, 64}, {first127, 128}, {{5, 64}, 1},
    };
    for (const Case& c : cases) {
        list(c.listed);
        for (i4 asked : {0, LQ_SESSID_ALLOC}) {
            SCOPED_TRACE(c.want);
            i4 id = asked;
            LQ_SESSION_BLOCK* ses = QZLQsnSessionNew(&id);
            ASSERT_NE(ses, nullptr);
            EXPECT_EQ(id, c.want);
            EXPECT_EQ(ses->ses_id, c.want);
            EXPECT_EQ(QZglbcb->sessions, ses);
            EXPECT_EQ(QZglbcb->session_count, static_cast<i4>(c.listed.size()) + 1);
            drop(id);
            EXPECT_EQ(QZglbcb->session_count, static_cast<i4>(c.listed.size()));
        }
    }
}

TEST_F(Sessions, ExplicitIdThatExistsIsRefused) {
    list({1, 7});
    i4 id = 7;
    EXPECT_EQ(QZLQsnSessionNew(&id), nullptr);
    EXPECT_EQ(QZglbcb->session_count, 2);
    // Outside an SQL statement the local number comes first.
    EXPECT_EQ(thr->thr_cursession->ses_err1, static_cast<i4>(E_LQ00BA_SESSION_EXISTS));
    EXPECT_EQ(thr->thr_cursession->ses_err2, GE_SEQUENCE);

    id = 8;
    LQ_SESSION_BLOCK* ses = QZLQsnSessionNew(&id);
    ASSERT_NE(ses, nullptr);
    EXPECT_EQ(ses->ses_id, 8);
    drop(8);
}

TEST_F(Sessions, FindingByIdAndName) {
    list({3, 9});
    fakes[1].ses_conname = const_cast<char*>("books");
    EXPECT_EQ(QZLQfsSessionHandle(9), &fakes[1]);
    EXPECT_EQ(QZLQfsSessionHandle(4), nullptr);
    EXPECT_EQ(QZLQscConnNameHandle("books"), &fakes[1]);
    EXPECT_EQ(QZLQsbnSessionByName("books", &fakes[1]), nullptr);
    EXPECT_EQ(QZLQscConnNameHandle(""), nullptr);
}

TEST_F(Sessions, SwitchingMarksTheCurrentSession) {
    list({1, 2});
    ASSERT_EQ(QZLQssSwitchSession(thr, &fakes[0]), 0);
    EXPECT_EQ(thr->thr_cursession, &fakes[0]);
    EXPECT_NE(fakes[0].ses_flags & SF_CURRENT, 0);
    // A session current in another thread cannot be taken.
    fakes[1].ses_flags |= SF_CURRENT;
    EXPECT_EQ(QZLQssSwitchSession(thr, &fakes[1]), 1);
    EXPECT_EQ(thr->thr_cursession, &fakes[0]);
    fakes[1].ses_flags = 0;
    ASSERT_EQ(QZLQssSwitchSession(thr, &fakes[1]), 0);
    EXPECT_EQ(fakes[0].ses_flags & SF_CURRENT, 0);
    QZLQncsNoCurSession();
    EXPECT_EQ(thr->thr_cursession, &thr->thr_default);
    EXPECT_EQ(fakes[1].ses_flags & SF_CURRENT, 0);
}

// The SQLCA and SQLCODE variable a session reports into are its holder's
// statement's: a session the thread keeps held (set aside, or kept while it
// takes another) keeps them; one it lets go of (released from aside,
// switched from, made not current) keeps neither.
TEST_F(Sessions, ASessionLetGoOfKeepsNoSqlca) {
    list({1, 2});
    fakes[1].ses_conname = const_cast<char*>("two");
    SQLCA ca{};
    i4 code = 0;
    auto bind = [&](LQ_SESSION_BLOCK& s) {
        s.ses_sqlca = &ca;
        s.ses_sqlcode_var = &code;
    };
    auto bound = [&](const LQ_SESSION_BLOCK& s) { return s.ses_sqlca == &ca && s.ses_sqlcode_var == &code; };
    auto unbound = [](const LQ_SESSION_BLOCK& s) { return s.ses_sqlca == nullptr && s.ses_sqlcode_var == nullptr; };

    ASSERT_EQ(QZLQssSwitchSession(thr, &fakes[0]), 0);
    bind(fakes[0]);
    QZLQsaSessionAside(thr);
    EXPECT_TRUE(bound(fakes[0]));
    ASSERT_EQ(QZLQstSessionTake(thr, "two", 0, true), LQ_TAKEN);
    EXPECT_TRUE(bound(fakes[0]));

    QZLQrsReleaseSession(thr, &fakes[0]);
    EXPECT_TRUE(unbound(fakes[0]));
    bind(fakes[1]);
    ASSERT_EQ(QZLQssSwitchSession(thr, &fakes[0]), 0);
    EXPECT_TRUE(unbound(fakes[1]));
    bind(fakes[0]);
    QZLQncsNoCurSession();
    EXPECT_TRUE(unbound(fakes[0]));
}

TEST_F(Sessions, StackOfRetrieveLoops) {
    list({1, 2});
    ASSERT_EQ(QZLQssSwitchSession(thr, &fakes[0]), 0);
    QZLQsepSessionPush(thr);
    EXPECT_EQ(QZLQscSessionCompare(thr), 1);
    ASSERT_EQ(QZLQssSwitchSession(thr, &fakes[1]), 0);
    QZLQsepSessionPush(thr);
    EXPECT_EQ(QZLQscSessionCompare(thr), 1);
    QZLQspSessionPop(thr);
    // Session 2 is current while session 1's loop is the innermost.
    EXPECT_EQ(QZLQscSessionCompare(thr), 0);
    ASSERT_EQ(QZLQssSwitchSession(thr, &fakes[0]), 0);
    EXPECT_EQ(QZLQscSessionCompare(thr), 1);
    QZLQspSessionPop(thr);
    EXPECT_EQ(thr->thr_stack.id, 0);
    EXPECT_EQ(thr->thr_stack.next, nullptr);
}

TEST_F(Sessions, AbortWithoutSessionsOnlyMakesTheDefaultCurrent) {
    list({});
    QZabort();
    EXPECT_EQ(thr->thr_cursession, &thr->thr_default);
    EXPECT_EQ(QZglbcb->session_count, 0);
}

}  // namespace
