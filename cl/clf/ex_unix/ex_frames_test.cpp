// Exception frames: continue, pass on and unwind; signals arriving as
// exceptions; interrupt deferral; the process's end when nobody takes an
// exception. Tests that change process-wide signal state run in a child
// process of their own.

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "cl/clf/ex_unix/exint.h"
#include "cl/hdr/ex.h"

namespace {

// Every call a handler saw, as "<frame>:<exception>".
std::vector<std::string> seen;

void note(const char* frame, const EX_SIGNAL_INFO* info) {
    char b[64];
    snprintf(b, sizeof b, "%s:%x", frame, info->exarg_num);
    seen.emplace_back(b);
}

STATUS inner_pass(EX_SIGNAL_INFO* info) {
    note("inner", info);
    return EX_RESIGNAL;
}
STATUS middle_pass(EX_SIGNAL_INFO* info) {
    note("middle", info);
    return EX_RESIGNAL;
}
STATUS outer_unwind(EX_SIGNAL_INFO* info) {
    note("outer", info);
    return info->exarg_num == EX_UNWIND ? EX_RESIGNAL : EX_DECLARE;
}
STATUS continue_all(EX_SIGNAL_INFO* info) {
    note("cont", info);
    return EX_CONTINUE;
}

i8 last_args[2];
i8 last_signo;
STATUS record_unwind(EX_SIGNAL_INFO* info) {
    if (info->exarg_num == EX_UNWIND) return EX_RESIGNAL;
    note("rec", info);
    if (info->exarg_count >= 1) last_args[0] = info->exarg_array[0];
    if (info->exarg_count >= 2) last_args[1] = info->exarg_array[1];
    last_signo = info->exarg_count >= 3 ? info->ex_signo : 0;
    return EX_DECLARE;
}

// Divides by zero in the processor (not through C++ division, whose
// undefined behaviour the sanitizer would stop first).
int hardware_divide(int a, int b) {
    int q, r;
    asm volatile("cltd\n\tidivl %2" : "=a"(q), "=d"(r) : "r"(b), "a"(a));
    return q;
}

void threadsafe_death_tests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

// The divide fault of the most negative value by -1 unwinds through an
// inner frame that passes it on to the outer one.
[[noreturn]] void child_divide_nested() {
    seen.clear();
    EX_HANDLER_FRAME outer, inner;
    EXsetup(outer_unwind, &outer);
    if (setjmp(outer.ex_jmpbuf) == 0) {
        EXsetup(inner_pass, &inner);
        if (setjmp(inner.ex_jmpbuf) == 0) hardware_divide(INT32_MIN, -1);
        _exit(3);
    }
    EXdelete();
    std::vector<std::string> want{"inner:10a63", "outer:10a63", "inner:10afc"};
    _exit(seen == want ? 42 : 4);
}

[[noreturn]] void child_deferred_interrupts() {
    QZEXsetclient(1);  // the catcher then takes SIGINT
    seen.clear();
    EX_HANDLER_FRAME f;
    EXsetup(record_unwind, &f);
    if (setjmp(f.ex_jmpbuf) == 0) {
        EXinterrupt(EX_OFF);
        raise(SIGINT);
        raise(SIGINT);
        if (!seen.empty()) _exit(2);
        EXinterrupt(EX_ON);
        _exit(3);
    }
    EXdelete();
    std::vector<std::string> want{"rec:10a67"};
    _exit(seen == want && last_args[0] == 2 ? 42 : 4);
}

// A deferral ended without a delivery point delivers nothing; the
// interrupt that came meanwhile waits for the next delivery point, once
// no deferral is left.
[[noreturn]] void child_deferral_ended_quietly() {
    QZEXsetclient(1);
    seen.clear();
    EX_HANDLER_FRAME f;
    EXsetup(record_unwind, &f);
    if (setjmp(f.ex_jmpbuf) == 0) {
        EXinterrupt(EX_OFF);
        EXinterrupt(EX_OFF);
        raise(SIGINT);
        EXend_deferral();
        EXend_deferral();
        EXend_deferral();  // none left: stays none
        if (!seen.empty()) _exit(2);
        EXinterrupt(EX_OFF);
        raise(SIGINT);  // deferred again
        if (!seen.empty()) _exit(5);
        EXinterrupt(EX_DELIVER);  // one deferral: a delivery point
        _exit(3);
    }
    EXdelete();
    EXinterrupt(EX_ON);
    std::vector<std::string> want{"rec:10a67"};
    _exit(seen == want ? 42 : 4);
}

// Threads that hold interrupts off and let them on again, all at once.
void defer_from_threads() {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50000; ++i) {
                EXinterrupt(EX_OFF);
                EXinterrupt(EX_DELIVER);
                EXinterrupt(EX_ON);
            }
        });
    for (std::thread& th : threads) th.join();
}

// Once the threads are done nothing is deferred, so an interrupt arrives at
// the frame at once; a lost end of a deferral would hold it off for good.
[[noreturn]] void child_deferrals_from_threads() {
    QZEXsetclient(1);
    for (int round = 0; round < 10; ++round) {
        seen.clear();
        EX_HANDLER_FRAME f;
        EXsetup(record_unwind, &f);
        if (setjmp(f.ex_jmpbuf) == 0) {
            defer_from_threads();
            raise(SIGINT);
            _exit(2);
        }
        EXdelete();
        if (seen != std::vector<std::string>{"rec:10a67"}) _exit(4);
    }
    _exit(42);
}

}  // namespace

TEST(ExFrames, ContinueReturnsToTheRaiser) {
    seen.clear();
    EX_HANDLER_FRAME f;
    EXsetup(continue_all, &f);
    if (setjmp(f.ex_jmpbuf)) {
        EXdelete();
        FAIL() << "unwound";
    }
    EXsignal(EX_INT_OVERFLOW, 0);
    EXdelete();
    EXPECT_EQ(seen, std::vector<std::string>{"cont:10a64"});
}

TEST(ExFrames, NestedPassOnThenUnwind) {
    seen.clear();
    EX_HANDLER_FRAME outer, middle, inner;
    volatile int reached = 0;
    EXsetup(outer_unwind, &outer);
    int jv = setjmp(outer.ex_jmpbuf);
    if (jv == 0) {
        EXsetup(middle_pass, &middle);
        if (setjmp(middle.ex_jmpbuf) == 0) {
            EXsetup(inner_pass, &inner);
            if (setjmp(inner.ex_jmpbuf) == 0) {
                reached = 1;
                EXsignal(EX_DEC_OVERFLOW, 0);
                reached = 2;  // never
            }
        }
    }
    EXPECT_EQ(jv, static_cast<int>(EX_DECLARE));
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"inner:10a41", "middle:10a41", "outer:10a41",
                                              "inner:10afc", "middle:10afc"}));
    // The unwind records a fatal error for the diagnostic dump.
    EXPECT_EQ(ex_dump_last_status(), EX_DUMP_FATAL);
    // The answering frame stays until its owner removes it: it still
    // takes the next exception.
    seen.clear();
    static EX_HANDLER_FRAME* outer_frame = &outer;
    outer_frame->ex_handler = continue_all;
    EXsignal(EX_INT_DIVIDE, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"cont:10a63"});
    EXdelete();
}

TEST(ExFrames, ArgumentsReachTheHandler) {
    EX_HANDLER_FRAME f;
    EXsetup(record_unwind, &f);
    if (setjmp(f.ex_jmpbuf) == 0) {
        EXsignal(EX_FATAL_STARTUP, 2, i8{7}, i8{-9});
        ADD_FAILURE() << "not unwound";
    }
    EXdelete();
    EXPECT_EQ(last_args[0], 7);
    EXPECT_EQ(last_args[1], -9);
    EXPECT_EQ(last_signo, 0);
}

TEST(ExFrames, FrameWithoutHandlerIsPassedOver) {
    seen.clear();
    EX_HANDLER_FRAME outer, empty;
    EXsetup(continue_all, &outer);
    if (setjmp(outer.ex_jmpbuf) == 0) {
        EXsetup(nullptr, &empty);
        if (setjmp(empty.ex_jmpbuf) == 0) EXsignal(EX_FLT_DIVIDE, 0);
        EXdelete();
    }
    EXdelete();
    EXPECT_EQ(seen, std::vector<std::string>{"cont:10a60"});
}

// A frame whose owner is left without its EXdelete goes, with every newer
// one; one that is not on the stack changes nothing. The next exception
// reaches the frame below it.
TEST(ExFrames, RemovingAFrameTakesTheNewerOnesWithIt) {
    seen.clear();
    EX_HANDLER_FRAME outer, left, newer, elsewhere;
    EXsetup(continue_all, &outer);
    EXsetup(inner_pass, &left);
    EXsetup(middle_pass, &newer);
    EXremove(&elsewhere);
    EXsignal(EX_INT_DIVIDE, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"middle:10a63", "inner:10a63", "cont:10a63"}));
    seen.clear();
    EXremove(&left);
    EXsignal(EX_INT_DIVIDE, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"cont:10a63"});
    EXdelete();
}

// The processor's divide fault arrives at the frame as the integer-divide
// exception, with the signal's number.
TEST(ExSignals, DivideFaultReachesFrameAsIntegerDivide) {
    seen.clear();
    EX_HANDLER_FRAME f;
    EXsetup(record_unwind, &f);
    volatile int got = -1;
    if (setjmp(f.ex_jmpbuf) == 0) {
        got = hardware_divide(1, 0);
        ADD_FAILURE() << "divided by zero: " << got;
    }
    EXdelete();
    EXPECT_EQ(seen, std::vector<std::string>{"rec:10a63"});
    EXPECT_EQ(last_signo, SIGFPE);
}

TEST(ExSignals, DivideFaultInChildProcessUnwindsThroughNestedFrames) {
    threadsafe_death_tests();
    EXPECT_EXIT(child_divide_nested(), ::testing::ExitedWithCode(42), "");
}

// Raised by a signal and taken by nobody: the signal's own action ends the
// process.
TEST(ExSignals, SignalWithoutFrameEndsProcessBySignal) {
    threadsafe_death_tests();
    EXPECT_EXIT(
        {
            EX_HANDLER_FRAME f;
            EXsetup(nullptr, &f);  // installs the catchers
            EXdelete();
            kill(getpid(), SIGPIPE);
            _exit(5);
        },
        ::testing::KilledBySignal(SIGPIPE), "");
}

// A failure nobody handled must not look like success to the shell.
TEST(ExSignals, ExceptionWithoutFrameExitsWithStatusOne) {
    threadsafe_death_tests();
    EXPECT_EXIT(EXsignal(EX_DEC_OVERFLOW, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            EX_HANDLER_FRAME f;
            EXsetup(inner_pass, &f);
            EXsignal(EX_INT_OVERFLOW, 0);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(ExSignals, InvalidHandlerAnswerEndsProcess) {
    threadsafe_death_tests();
    EXPECT_EXIT(
        {
            EX_HANDLER_FRAME f;
            EXsetup([](EX_SIGNAL_INFO*) -> STATUS { return 12345; }, &f);
            EXsignal(EX_INT_OVERFLOW, 0);
        },
        ::testing::ExitedWithCode(255), "invalid handler return--3039");
}

TEST(ExSignals, ClientTypeOnlyBeforeFirstFrame) {
    threadsafe_death_tests();
    EXPECT_EXIT(
        {
            int bad = QZEXsetclient(3) == EX_CLIENT_BAD;
            int ok = QZEXsetclient(1) == OK;
            EX_HANDLER_FRAME f;
            EXsetup(nullptr, &f);
            int late = QZEXsetclient(1) == EX_CLIENT_LATE;
            _exit(bad + 2 * ok + 4 * late);
        },
        ::testing::ExitedWithCode(7), "");
}

// With interrupts deferred, two SIGINTs are counted; ending the deferral
// raises one interrupt exception with argument 2.
TEST(ExSignals, DeferredInterruptsAreDeliveredOnce) {
    threadsafe_death_tests();
    EXPECT_EXIT(child_deferred_interrupts(), ::testing::ExitedWithCode(42), "");
}

TEST(ExSignals, ADeferralEndedWithoutDeliveryKeepsTheInterruptForLater) {
    threadsafe_death_tests();
    EXPECT_EXIT(child_deferral_ended_quietly(), ::testing::ExitedWithCode(42), "");
}

TEST(ExSignals, DeferralsFromSeveralThreadsAllEnd) {
    threadsafe_death_tests();
    EXPECT_EXIT(child_deferrals_from_threads(), ::testing::ExitedWithCode(42), "");
}

// A hang-up that a frame unwound leaves its counter set: later ones are
// dropped.
TEST(ExSignals, HangupAfterUnwindIsDropped) {
    threadsafe_death_tests();
    EXPECT_EXIT(
        {
            seen.clear();
            EX_HANDLER_FRAME f;
            EXsetup(record_unwind, &f);
            if (setjmp(f.ex_jmpbuf) == 0) EXsignal(EX_HANGUP, 0);
            EXsignal(EX_HANGUP, 0);  // returns at once
            _exit(seen.size() == 1 ? 42 : 4);
        },
        ::testing::ExitedWithCode(42), "");
}

TEST(ExReport, DescribesSignalExceptions) {
    char buf[600] = "prefix: ";
    EX_SIGNAL_INFO info{};
    info.exarg_count = 3;
    info.exarg_num = EX_SEGVIO;
    info.ex_signo = SIGSEGV;
    EXPECT_EQ(EXsys_report(&info, buf), 1);
    EXPECT_EQ(std::string(buf).rfind("prefix: Segmentation Violation (SIGSEGV) @PC 0000000000000000\nRSP", 0), 0u)
        << buf;

    char buf2[600] = "";
    info.exarg_count = 0;
    info.exarg_num = EX_INT_OVERFLOW;
    EXPECT_EQ(EXsys_report(&info, buf2), 0);
    EXPECT_STREQ(buf2, "Unknown exception 68196 (0x10a64)");

    char buf3[600] = "";
    info.exarg_count = 3;
    info.exarg_num = 0x10A99;
    EXPECT_EQ(EXsys_report(&info, buf3), 0);
}

// Without the dump options read, a status is only recorded: no trace line
// and no evidence directory.
TEST(ExDump, OnlyRecordsTheLastStatus) {
    threadsafe_death_tests();
    EXPECT_EXIT(
        {
            char dir[] = "/tmp/exdumpXXXXXX";
            if (!mkdtemp(dir)) _exit(2);
            setenv("QZ_EXCEPTION", dir, 1);
            EXdump(0x10902, nullptr);
            EXdump(EX_DUMP_FATAL, nullptr);
            bool ok = ex_dump_last_status() == EX_DUMP_FATAL;
            EXdump(0, nullptr);  // 0 is never recorded
            ok = ok && ex_dump_last_status() == EX_DUMP_FATAL;
            std::string cmd = std::string("rmdir ") + dir;  // fails unless empty
            _exit(ok && system(cmd.c_str()) == 0 ? 42 : 4);
        },
        ::testing::ExitedWithCode(42), "");
}
