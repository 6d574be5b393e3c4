// Locks held across cancellation points: a cancel acts once a thread has
// given back the last lock it took through PClock, and one that comes
// inside a facility's call leaves its lock free. Undo steps of a cancelled
// thread, of a longjmp and of a pop.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cl/clf/pc_unix/pc_test_child.h"
#include "cl/clf/pc_unix/pcint.h"
#include "cl/hdr/er.h"
#include "cl/hdr/id.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/tr.h"
#include "tools/testsupport/cancelled_thread.h"

namespace {

using pctest::in_child;
using pctest::look_up_loopback;
using pctest::put;

// A cancel that comes while a thread holds locks taken through PClock acts
// at its first cancellation point after it gave back the last of them (not
// at one while it holds any); the locks are free after it ended. A thread
// that held its cancellation off itself keeps it off.
TEST(PClock, ACancelActsOnceTheLastLockIsGivenBack) {
    struct Run {
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        MU_LOCK sem{};
        std::atomic<bool> holds{false}, sent{false};
        std::atomic<int> step{0};
    } run;
    ASSERT_EQ(MUi_semaphore(&run.sem), OK);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr,
                             [](void* arg) -> void* {
                                 cancelled_thread::arm();
                                 auto* r = static_cast<Run*>(arg);
                                 PClock(&r->mutex);
                                 if (PClock(&r->sem) != OK) return nullptr;
                                 r->holds = true;
                                 while (!r->sent.load()) poll(nullptr, 0, 1);  // held off: not cancelled here
                                 r->step = 1;
                                 PCunlock(&r->mutex);
                                 poll(nullptr, 0, 0);  // the semaphore is still held
                                 r->step = 2;
                                 PCunlock(&r->sem);
                                 r->step = 3;
                                 pthread_testcancel();
                                 r->step = 4;
                                 return nullptr;
                             },
                             &run),
              0);
    while (!run.holds.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pthread_cancel(thread);
    run.sent = true;
    void* result = nullptr;
    pthread_join(thread, &result);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_EQ(run.step.load(), 3);
    EXPECT_EQ(pthread_mutex_trylock(&run.mutex), 0);
    pthread_mutex_unlock(&run.mutex);
    EXPECT_EQ(MUp_semaphore(&run.sem), OK);
    MUv_semaphore(&run.sem);
    MUr_semaphore(&run.sem);

    int state = -1;
    std::thread([&] {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        PClock(&run.mutex);
        PCunlock(&run.mutex);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    }).join();
    EXPECT_EQ(state, PTHREAD_CANCEL_DISABLE);
}

// A symbol table of its own, in an installation tree of its own (removed
// at the end of the child): one variable.
std::string cancel_tree;
std::string symbol_tree() {
    char dir[] = "/tmp/qz_symtreeXXXXXX";
    if (mkdtemp(dir) == nullptr) return "";
    const std::string root = cancel_tree = dir;
    for (const char* sub : {"/varnel", "/varnel/files"}) mkdir((root + sub).c_str(), 0700);
    std::string record = "QZ_FORK_SYMBOL\tfound";
    record.resize(255, ' ');
    record += '\n';
    std::ofstream(root + "/varnel/files/symbol.tbl") << record;
    return root;
}

int testcancel_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    pthread_testcancel();  // as a resolver's wait for its name server is
    return getaddrinfo(node, service, hints, result);
}

std::string date_alias_key() { return std::string("qz.") + PMhost() + ".config.date_alias"; }

// A facility whose lock is held across a cancellation point (a file read or
// write, a lookup): prepare runs first in the child, use() takes the lock
// (and reads or writes its file) and answers what it found.
struct CancelCase {
    const char* facility;
    void (*prepare)();
    std::string (*use)();
    std::string want;
};
char cancel_trace[64];
const CancelCase kCancelCases[] = {
    {"host lookups", [] { pc_getaddrinfo = testcancel_getaddrinfo; },
     [] { return std::string(look_up_loopback() ? "found" : "not found"); }, "found"},
    {"trace output",
     [] {
         std::snprintf(cancel_trace, sizeof cancel_trace, "/tmp/qz_canceltrace%d", static_cast<int>(getpid()));
         CL_SYSCALL_ERROR err{};
         TRset_file(TR_F_OPEN, cancel_trace, static_cast<i4>(std::strlen(cancel_trace)), &err);
     },
     [] {
         // Told by the file's size (stat is no cancellation point).
         struct stat before{}, after{};
         stat(cancel_trace, &before);
         TRdisplay("cancelled line\n");
         stat(cancel_trace, &after);
         return std::to_string(after.st_size - before.st_size) + " bytes";
     },
     "16 bytes"},
    {"message files",
     [] {
         char* v = nullptr;
         NMgtAt("QZ_FORK_TEST_NEVER_SET", &v);
     },
     [] {
         char text[ER_MAX_LEN + 1] = "";
         ERreport(ME_OUT_OF_MEMORY, text);
         return std::string(text[0] != '\0' ? "text" : "no text");
     },
     "text"},
    {"symbol table", [] { setenv("QZ_SYSTEM", symbol_tree().c_str(), 1); },
     [] {
         char* v = nullptr;
         NMgtAt("QZ_FORK_SYMBOL", &v);
         return std::string(v != nullptr ? v : "");
     },
     "found"},
    {"configuration store",
     [] {
         date_alias_key();
         PMinit();
     },
     [] {
         PMload(nullptr, nullptr);
         const char* v = nullptr;
         return std::string(PMget(date_alias_key().c_str(), &v) == OK && v != nullptr ? v : "");
     },
     "varneldate"},
    {"user name's decision", [] { date_alias_key(); },
     [] {
         char name[ID_NAME_MAX] = "";
         char* p = name;
         IDname(&p);
         const char* v = nullptr;
         return std::string(PMget(date_alias_key().c_str(), &v) == OK && v != nullptr ? v : "");
     },
     "varneldate"},
};

// A thread cancelled while it holds a facility's lock across a cancellation
// point gives the lock back: the cancel, sent before its call and so
// pending at the cancellation point inside it, acts once the call is done.
// Its call answers what it read; the main thread's use and a fork child's
// afterwards end (each child starts fresh: the facility's first use reads
// its file).
TEST(PClock, AThreadCancelledInsideAFacilityGivesItsLockBack) {
    for (const CancelCase& c : kCancelCases) {
        SCOPED_TRACE(c.facility);
        int ws = 0;
        const std::string out = in_child(
            [&c] {
                alarm(30);
                c.prepare();
                struct Run {
                    const CancelCase* c = nullptr;
                    std::atomic<bool> ready{false}, sent{false}, returned{false};
                    std::string found;
                } run;
                run.c = &c;
                pthread_t thread;
                pthread_create(&thread, nullptr,
                               [](void* arg) -> void* {
                                   cancelled_thread::arm();
                                   auto* r = static_cast<Run*>(arg);
                                   pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
                                   r->ready = true;
                                   while (!r->sent.load()) poll(nullptr, 0, 1);
                                   pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
                                   r->found = r->c->use();  // the cancel is pending from here
                                   r->returned = true;
                                   pthread_testcancel();
                                   return nullptr;
                               },
                               &run);
                while (!run.ready.load()) poll(nullptr, 0, 1);
                pthread_cancel(thread);
                run.sent = true;
                void* result = nullptr;
                pthread_join(thread, &result);
                if (result == PTHREAD_CANCELED) put('C');
                if (run.returned.load()) put('R');
                if (run.found == c.want) put('F');
                if (c.use() == c.want) put('U');
                const pid_t child = fork();
                if (child == 0) _exit(c.use() == c.want ? 7 : 8);
                int cs = 0;
                if (waitpid(child, &cs, 0) == child && WIFEXITED(cs) && WEXITSTATUS(cs) == 7) put('K');
                if (cancel_trace[0] != '\0') unlink(cancel_trace);
                if (!cancel_tree.empty()) std::filesystem::remove_all(cancel_tree);
            },
            &ws);
        EXPECT_EQ(out, "CRFUK");
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    }
}

// ---- undo steps ----

std::atomic<int> undone{0};
void undo_step(void* count) { static_cast<std::atomic<int>*>(count)->fetch_add(1); }
jmp_buf undo_jump;

[[gnu::noinline]] void push_then_jump() {
    PC_UNDO undo;
    PCundo_push(&undo, undo_step, &undone);
    longjmp(undo_jump, 1);
}

// An undo step runs when its thread is cancelled in a wait, when a longjmp
// leaves its frame, and when it is popped with run; not when popped
// without.
TEST(PCundo, RunsOnCancelOnLongjmpAndOnPopWithRun) {
    std::atomic<bool> waiting{false};
    pthread_t waiter;
    struct Arg {
        std::atomic<bool>* waiting;
    } arg{&waiting};
    ASSERT_EQ(pthread_create(&waiter, nullptr,
                             [](void* a) -> void* {
                                 cancelled_thread::arm();
                                 PC_UNDO undo;
                                 PCundo_push(&undo, undo_step, &undone);
                                 static_cast<Arg*>(a)->waiting->store(true);
                                 for (;;) pause();
                                 PCundo_pop(&undo, false);
                             },
                             &arg),
              0);
    while (!waiting.load()) usleep(1000);
    pthread_cancel(waiter);
    pthread_join(waiter, nullptr);
    EXPECT_EQ(undone.load(), 1);
    if (setjmp(undo_jump) == 0) push_then_jump();
    EXPECT_EQ(undone.load(), 2);
    PC_UNDO undo;
    PCundo_push(&undo, undo_step, &undone);
    PCundo_pop(&undo, false);
    EXPECT_EQ(undone.load(), 2);
    PCundo_push(&undo, undo_step, &undone);
    PCundo_pop(&undo, true);
    EXPECT_EQ(undone.load(), 3);
}

}  // namespace
