// Named semaphores: the status of every misuse, the error-checking mutex
// behind them, mutual exclusion between threads, and semaphores renewed in
// a fork child.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/mu.h"

namespace {

// Must run before any semaphore of the process is initialised: gtest runs
// a file's tests in order, and CTest runs each test in a process of its own.
TEST(Semaphore, SessionIdIsOneUntilFirstInit) {
    EXPECT_EQ(MUget_sid(), 1u);
    MU_LOCK s{};
    ASSERT_EQ(MUi_semaphore(&s), OK);
    EXPECT_EQ(MUget_sid(), static_cast<MU_SID>(pthread_self()));
    MU_SID other = 0;
    std::thread([&] { other = MUget_sid(); }).join();
    EXPECT_NE(other, MUget_sid());
    EXPECT_EQ(MUr_semaphore(&s), OK);
}

TEST(Semaphore, PVPSucceeds) {
    MU_LOCK s{};
    ASSERT_EQ(MUw_semaphore(&s, "test sem"), OK);
    EXPECT_EQ(s.state, MU_STATE_ACTIVE);
    EXPECT_STREQ(s.name, "test sem");
    EXPECT_EQ(MUp_semaphore(&s), OK);
    EXPECT_EQ(s.held, 1);
    EXPECT_EQ(MUv_semaphore(&s), OK);
    EXPECT_EQ(s.held, 0);
    EXPECT_EQ(MUp_semaphore(&s), OK);
    EXPECT_EQ(MUv_semaphore(&s), OK);
    EXPECT_EQ(MUr_semaphore(&s), OK);
    EXPECT_EQ(s.state, MU_STATE_REMOVED);
}

TEST(Semaphore, SecondPByHolderFailsWithoutBlocking) {
    MU_LOCK s{};
    ASSERT_EQ(MUi_semaphore(&s), OK);
    ASSERT_EQ(MUp_semaphore(&s), OK);
    EXPECT_EQ(MUp_semaphore(&s), FAIL);
    EXPECT_EQ(s.held, 1);
    EXPECT_EQ(MUv_semaphore(&s), OK);             // held once: one V releases
    EXPECT_EQ(MUv_semaphore(&s), MU_V_NOT_HELD);  // and a second finds it free
    EXPECT_EQ(MUr_semaphore(&s), OK);
}

// Each misuse, on a record in the given state, and the status it gets.
TEST(Semaphore, MisusesReportTheirStatus) {
    enum Step { Init, P, V, Remove };
    struct Case {
        const char* what;
        bool init, remove_first;
        Step step;
        STATUS expect;
    };
    const Case cases[] = {
        {"init twice", true, false, Init, MU_ALREADY_INITIALIZED},
        {"init after remove", true, true, Init, OK},
        {"P never initialised", false, false, P, MU_BAD_P},
        {"P after remove", true, true, P, MU_BAD_P},
        {"V never initialised", false, false, V, MU_BAD_V},
        {"V after remove", true, true, V, MU_BAD_V},
        {"V not held", true, false, V, MU_V_NOT_HELD},
        {"remove never initialised", false, false, Remove, MU_BAD_REMOVE},
        {"remove twice", true, true, Remove, MU_BAD_REMOVE},
    };
    for (const Case& c : cases) {
        MU_LOCK s{};
        if (c.init) { ASSERT_EQ(MUi_semaphore(&s), OK) << c.what; }
        if (c.remove_first) { ASSERT_EQ(MUr_semaphore(&s), OK) << c.what; }
        STATUS got = c.step == Init ? MUi_semaphore(&s)
                   : c.step == P ? MUp_semaphore(&s)
                   : c.step == V ? MUv_semaphore(&s)
                                 : MUr_semaphore(&s);
        EXPECT_EQ(got, c.expect) << c.what;
        if (s.state == MU_STATE_ACTIVE) MUr_semaphore(&s);
    }
}

TEST(Semaphore, StaleHeldFlagIsReportedAndLeavesItFree) {
    // Only a failed release leaves held set with nobody holding the mutex.
    MU_LOCK s{};
    ASSERT_EQ(MUi_semaphore(&s), OK);
    s.held = 1;
    EXPECT_EQ(MUp_semaphore(&s), MU_P_ALREADY_HELD);
    // The refused P did not keep the mutex: a P now succeeds instead of
    // failing as a second P by the holder would.
    s.held = 0;
    EXPECT_EQ(MUp_semaphore(&s), OK);
    EXPECT_EQ(MUv_semaphore(&s), OK);
    EXPECT_EQ(MUr_semaphore(&s), OK);
}

TEST(Semaphore, ForeignTableIsRefused) {
    MU_LOCK s{};
    ASSERT_EQ(MUi_semaphore(&s), OK);
    const MU_LOCK_OPS* mine = s.table;
    MU_LOCK_OPS other = MU_default_funcs;
    s.table = &other;  // as if another table had initialised it
    EXPECT_EQ(MUp_semaphore(&s), MU_BAD_P);
    EXPECT_EQ(MUv_semaphore(&s), MU_BAD_V);
    EXPECT_EQ(MUr_semaphore(&s), MU_BAD_REMOVE);
    s.table = mine;
    EXPECT_EQ(MUr_semaphore(&s), OK);
}

TEST(Semaphore, NamesKeepThirtyOneCharacters) {
    MU_LOCK s{};
    const char* forty = "0123456789012345678901234567890123456789";
    ASSERT_EQ(MUw_semaphore(&s, forty), OK);
    EXPECT_EQ(std::string(s.name), std::string(forty, 31));
    // A failed init names nothing.
    EXPECT_EQ(MUw_semaphore(&s, "other"), MU_ALREADY_INITIALIZED);
    EXPECT_EQ(std::string(s.name), std::string(forty, 31));
    MUr_semaphore(&s);
    EXPECT_STREQ(s.name, "");
    MUn_semaphore(&s, "after remove");  // only an initialised one is named
    EXPECT_STREQ(s.name, "");
}

TEST(Semaphore, VByAnotherThreadFailsAndKeepsItHeld) {
    MU_LOCK s{};
    ASSERT_EQ(MUi_semaphore(&s), OK);
    ASSERT_EQ(MUp_semaphore(&s), OK);
    STATUS other = OK;
    std::thread([&] { other = MUv_semaphore(&s); }).join();
    EXPECT_EQ(other, FAIL);
    EXPECT_EQ(s.held, 1);
    EXPECT_EQ(MUv_semaphore(&s), OK);
    EXPECT_EQ(MUr_semaphore(&s), OK);
}

TEST(Semaphore, SerialisesThreads) {
    static MU_LOCK s;  // static storage starts zeroed
    ASSERT_EQ(MUw_semaphore(&s, "counter"), OK);
    long counter = 0;  // plain: only changed while holding the semaphore
    std::atomic<int> inside{0}, overlap{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                if (MUp_semaphore(&s) != OK) { failures++; continue; }
                if (inside.fetch_add(1) != 0) overlap++;
                counter++;
                inside.fetch_sub(1);
                if (MUv_semaphore(&s) != OK) failures++;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(counter, 4 * 20000);
    EXPECT_EQ(MUr_semaphore(&s), OK);
}

// In a fork child a semaphore that another thread held at the fork, or the
// forking thread itself under its former identity, is free once renewed:
// the child takes and gives it back and keeps its name; one that is not
// the default table's is refused. The child ends by itself within its
// alarm even when a P would block for ever.
TEST(Semaphore, RenewedInAForkChildItIsFree) {
    static MU_LOCK by_other, by_forker;
    ASSERT_EQ(MUw_semaphore(&by_other, "other"), OK);
    ASSERT_EQ(MUw_semaphore(&by_forker, "forker"), OK);
    std::atomic<bool> held{false}, forked{false};
    std::thread other([&] {
        MUp_semaphore(&by_other);
        held = true;
        while (!forked.load()) std::this_thread::yield();
        MUv_semaphore(&by_other);
    });
    while (!held.load()) std::this_thread::yield();
    ASSERT_EQ(MUp_semaphore(&by_forker), OK);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        MU_LOCK never{};
        int bad = 0;
        for (MU_LOCK* s : {&by_other, &by_forker}) {
            if (MUrenew_semaphore(s) != OK || MUp_semaphore(s) != OK || MUv_semaphore(s) != OK) ++bad;
        }
        if (std::strcmp(by_other.name, "other") != 0) ++bad;
        if (MUrenew_semaphore(&never) != MU_BAD_REMOVE) ++bad;
        _exit(bad);
    }
    forked = true;
    other.join();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(MUv_semaphore(&by_forker), OK);
}

// Before a fork a semaphore is tried without a wait: taken when free, its
// own when the forking thread holds it, nothing (false) when another
// thread does, passed by when it is not the default table's. What was
// taken is given back.
TEST(Semaphore, AForkTriesItWithoutWaiting) {
    struct Case {
        const char* held_by;
        bool answer, taken, own;
    };
    const Case cases[] = {
        {"nobody", true, true, false},
        {"the forking thread", true, false, true},
        {"another thread", false, false, false},
        {"never made", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held_by);
        MU_LOCK s{};
        const std::string who = c.held_by;
        if (who != "never made") {
            ASSERT_EQ(MUw_semaphore(&s, "tried"), OK);
        }
        if (who == "the forking thread") {
            ASSERT_EQ(MUp_semaphore(&s), OK);
        }
        std::atomic<bool> held{false}, done{false};
        std::thread other;
        if (who == "another thread") {
            other = std::thread([&] {
                MUp_semaphore(&s);
                held = true;
                while (!done.load()) std::this_thread::yield();
                MUv_semaphore(&s);
            });
            while (!held.load()) std::this_thread::yield();
        }
        MU_FORK_HOLD hold{};
        EXPECT_EQ(MUfork_try(&s, &hold), c.answer);
        EXPECT_EQ(hold.taken, c.taken);
        EXPECT_EQ(hold.own, c.own);
        MUfork_parent(&s, &hold);
        done = true;
        if (other.joinable()) other.join();
        if (who == "the forking thread") {
            EXPECT_EQ(MUv_semaphore(&s), OK);
        }
        if (who != "never made") {
            EXPECT_EQ(MUp_semaphore(&s), OK) << "left held";
            EXPECT_EQ(MUv_semaphore(&s), OK);
            EXPECT_EQ(MUr_semaphore(&s), OK);
        }
    }
}

// A replacement table receives every operation; the previous one returns.
std::atomic<int> calls{0};
STATUS count_p(MU_LOCK*) { calls++; return 77; }

TEST(Semaphore, ReplacementTableIsUsed) {
    MU_LOCK_OPS mine = MU_default_funcs;
    mine.mu_psem = count_p;
    EXPECT_EQ(MUset_funcs(&mine), nullptr);
    MU_LOCK s{};
    EXPECT_EQ(MUi_semaphore(&s), OK);
    EXPECT_EQ(MUp_semaphore(&s), 77u);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(MUset_funcs(nullptr), &mine);
    EXPECT_EQ(MUp_semaphore(&s), OK);
    EXPECT_EQ(MUv_semaphore(&s), OK);
    EXPECT_EQ(MUr_semaphore(&s), OK);
    EXPECT_EQ(MUdefault_sems(), &MU_default_funcs);
    EXPECT_EQ(MUcl_init()->mu_nsem, nullptr);
}

}  // namespace
