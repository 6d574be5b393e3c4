// Thread-local slots: the creator-only mode, the switch to several threads
// (a second thread storing a value), each thread seeing only its own
// value, and destruction calling the destructor once per stored value.
// Leaked chunks or records are reported by the leak sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "cl/hdr/me.h"
#include "tools/testsupport/placed_stacks.h"

namespace {

void* val(std::intptr_t n) { return reinterpret_cast<void*>(n); }

void* get(ME_TLS_KEY* key) {
    void* v = val(-1);
    EXPECT_EQ(QZMEtls_get(key, &v), OK);
    return v;
}

TEST(ThreadSlot, BadKeysAreRefused) {
    void* v = nullptr;
    ME_TLS_KEY none = nullptr;
    EXPECT_EQ(QZMEtls_create(nullptr), FAIL);
    EXPECT_EQ(QZMEtls_set(nullptr, val(1)), FAIL);
    EXPECT_EQ(QZMEtls_set(&none, val(1)), FAIL);
    EXPECT_EQ(QZMEtls_get(nullptr, &v), FAIL);
    EXPECT_EQ(QZMEtls_get(&none, &v), FAIL);
    EXPECT_EQ(QZMEtls_destroy(nullptr, nullptr), FAIL);
    EXPECT_EQ(QZMEtls_destroy(&none, nullptr), OK);

    ME_TLS_KEY key = nullptr;
    ASSERT_EQ(QZMEtls_create(&key), OK);
    i4 mode = key->mode;
    key->mode = 7;  // not a mode: the record is refused
    EXPECT_EQ(QZMEtls_set(&key, val(1)), FAIL);
    EXPECT_EQ(QZMEtls_get(&key, &v), FAIL);
    EXPECT_EQ(QZMEtls_destroy(&key, nullptr), FAIL);
    key->mode = mode;
    EXPECT_EQ(QZMEtls_destroy(&key, nullptr), OK);
}

TEST(ThreadSlot, CreatorAloneStaysInFirstMode) {
    ME_TLS_KEY key = nullptr;
    ASSERT_EQ(QZMEtls_create(&key), OK);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->sem.name, "METLS");
    EXPECT_EQ(key->mode, ME_TLS_SINGLE);
    EXPECT_EQ(get(&key), nullptr);
    EXPECT_EQ(QZMEtls_set(&key, val(42)), OK);
    EXPECT_EQ(get(&key), val(42));

    // Another thread reads nothing and storing null changes nothing.
    void* seen = val(-1);
    STATUS st_get = 99, st_set = 99;
    std::thread([&] {
        st_get = QZMEtls_get(&key, &seen);
        st_set = QZMEtls_set(&key, nullptr);
    }).join();
    EXPECT_EQ(st_get, OK);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(st_set, OK);
    EXPECT_EQ(key->mode, ME_TLS_SINGLE);
    EXPECT_EQ(get(&key), val(42));
    EXPECT_EQ(QZMEtls_destroy(&key, nullptr), OK);
    EXPECT_EQ(key, nullptr);
}

TEST(ThreadSlot, SecondThreadSwitchesModeAndEachSeesItsOwn) {
    ME_TLS_KEY key = nullptr;
    ASSERT_EQ(QZMEtls_create(&key), OK);
    ASSERT_EQ(QZMEtls_set(&key, val(1)), OK);

    // Two threads in lock step: B stores while A (the creator) keeps its
    // value, then both read, change and read again.
    std::barrier sync(2);
    void *a1 = nullptr, *a2 = nullptr, *a3 = nullptr, *b1 = nullptr, *b2 = nullptr, *b3 = nullptr;
    std::thread b([&] {
        EXPECT_EQ(QZMEtls_set(&key, val(2)), OK);
        sync.arrive_and_wait();  // 1: B has stored
        b1 = get(&key);
        sync.arrive_and_wait();  // 2: both read
        EXPECT_EQ(QZMEtls_set(&key, nullptr), OK);
        sync.arrive_and_wait();  // 3: both changed
        b2 = get(&key);
        sync.arrive_and_wait();  // 4
        EXPECT_EQ(QZMEtls_set(&key, val(22)), OK);
        b3 = get(&key);
    });
    sync.arrive_and_wait();  // 1
    EXPECT_EQ(key->mode, ME_TLS_MULTI);
    a1 = get(&key);
    sync.arrive_and_wait();  // 2
    EXPECT_EQ(QZMEtls_set(&key, val(11)), OK);
    sync.arrive_and_wait();  // 3
    a2 = get(&key);
    sync.arrive_and_wait();  // 4
    b.join();
    a3 = get(&key);

    EXPECT_EQ(a1, val(1));
    EXPECT_EQ(b1, val(2));
    EXPECT_EQ(a2, val(11));
    EXPECT_EQ(b2, nullptr);  // a stored null replaces the value
    EXPECT_EQ(b3, val(22));
    EXPECT_EQ(a3, val(11));
    EXPECT_EQ(QZMEtls_destroy(&key, nullptr), OK);
}

// Two threads whose ids agree in their low 32 bits, each on a stack of its
// own placed so, alive together: what one stores the other never reads,
// whether the first created the slot (its creator entry), the slot was the
// main thread's, or a fork child keeps the first thread's value alone and
// a thread it starts with the other's id finds nothing.
struct PlacedRun {
    ME_TLS_KEY key = nullptr;
    bool first_creates = false;
    bool fork = false;
    std::barrier<>* sync = nullptr;
    const placedstacks::Stacks* stacks = nullptr;
    pthread_t id[2] = {};
    void* seen[4] = {val(-1), val(-1), val(-1), val(-1)};
    int child_status = -1;
};
void* placed_first(void* arg) {
    auto* r = static_cast<PlacedRun*>(arg);
    r->id[0] = pthread_self();
    if (r->first_creates) QZMEtls_create(&r->key);
    QZMEtls_set(&r->key, val(10));
    r->sync->arrive_and_wait();  // 1: the first has stored
    r->sync->arrive_and_wait();  // 2: the second has read and stored
    r->seen[2] = get(&r->key);
    if (r->fork) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The second thread is not here: one with its id finds nothing.
            void* other = val(-1);
            pthread_t t;
            if (!r->stacks->start(1, &t, [](void* a) -> void* {
                    QZMEtls_get(&static_cast<PlacedRun*>(a)->key, &static_cast<PlacedRun*>(a)->seen[3]);
                    return nullptr;
                }, r) || pthread_join(t, nullptr) != 0)
                _exit(3);
            other = r->seen[3];
            _exit(get(&r->key) != val(10) ? 1 : other != nullptr ? 2 : 0);
        }
        int ws = 0;
        if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r->child_status = WEXITSTATUS(ws);
    }
    r->sync->arrive_and_wait();  // 3: done
    return nullptr;
}
void* placed_second(void* arg) {
    auto* r = static_cast<PlacedRun*>(arg);
    r->id[1] = pthread_self();
    r->sync->arrive_and_wait();  // 1
    r->seen[0] = get(&r->key);
    QZMEtls_set(&r->key, val(20));
    r->seen[1] = get(&r->key);
    r->sync->arrive_and_wait();  // 2
    r->sync->arrive_and_wait();  // 3
    return nullptr;
}

TEST(ThreadSlot, ThreadsWhoseIdsAgreeInTheirLowBitsKeepTheirOwnValues) {
    struct Case {
        const char* what;
        bool first_creates;
        bool fork;
    };
    const Case cases[] = {{"the first made the slot", true, false},
                          {"the main thread made the slot", false, false},
                          {"a fork child of the first", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const placedstacks::Stacks stacks(2);
        if (!stacks.ok()) GTEST_SKIP() << "no room for stacks 4 GiB apart";
        std::barrier sync(2);
        PlacedRun r;
        r.first_creates = c.first_creates;
        r.fork = c.fork;
        r.sync = &sync;
        r.stacks = &stacks;
        if (!c.first_creates) {
            ASSERT_EQ(QZMEtls_create(&r.key), OK);
            ASSERT_EQ(QZMEtls_set(&r.key, val(1)), OK);
        }
        pthread_t first, second;
        ASSERT_TRUE(stacks.start(0, &first, placed_first, &r));
        ASSERT_TRUE(stacks.start(1, &second, placed_second, &r));
        pthread_join(first, nullptr);
        pthread_join(second, nullptr);
        ASSERT_TRUE(placedstacks::low_bits_agree(r.id[0], r.id[1]));
        EXPECT_EQ(r.seen[0], nullptr) << "the second read the first's value";
        EXPECT_EQ(r.seen[1], val(20));
        EXPECT_EQ(r.seen[2], val(10));
        if (c.fork) {
            EXPECT_EQ(r.child_status, 0);
        }
        if (!c.first_creates) {
            EXPECT_EQ(get(&r.key), val(1));
        }
        EXPECT_EQ(QZMEtls_destroy(&r.key, nullptr), OK);
    }
}

std::atomic<int> destroyed{0};
std::set<std::intptr_t>* destroyed_values;
STATUS record_destroy(void* v) {
    destroyed++;
    destroyed_values->insert(reinterpret_cast<std::intptr_t>(v));
    return OK;
}

TEST(ThreadSlot, ManyThreadsThenDestroyCallsDestructorOncePerValue) {
    ME_TLS_KEY key = nullptr;
    ASSERT_EQ(QZMEtls_create(&key), OK);
    ASSERT_EQ(QZMEtls_set(&key, val(1000)), OK);
    // More threads than a chunk of entries and than there are buckets.
    constexpr int kThreads = 40;
    std::barrier sync(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            sync.arrive_and_wait();
            for (int round = 0; round < 50; round++) {
                std::intptr_t mine = 1 + t * 1000 + round;
                if (QZMEtls_set(&key, val(mine)) != OK) wrong++;
                void* v = nullptr;
                if (QZMEtls_get(&key, &v) != OK || v != val(mine)) wrong++;
            }
            if (t % 5 == 0) QZMEtls_set(&key, nullptr);  // no destructor call for these
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(get(&key), val(1000));

    std::set<std::intptr_t> values;
    destroyed_values = &values;
    destroyed = 0;
    EXPECT_EQ(QZMEtls_destroy(&key, record_destroy), OK);
    EXPECT_EQ(key, nullptr);
    std::set<std::intptr_t> expect{1000};
    for (int t = 0; t < kThreads; t++)
        if (t % 5 != 0) expect.insert(1 + t * 1000 + 49);
    EXPECT_EQ(destroyed.load(), static_cast<int>(expect.size()));
    EXPECT_EQ(values, expect);
}

STATUS failing_destroy(void* v) { return reinterpret_cast<std::intptr_t>(v) == 7 ? 0x1234 : OK; }

TEST(ThreadSlot, DestroyReportsTheDestructorsStatus) {
    // First mode: the creator's value alone.
    ME_TLS_KEY key = nullptr;
    ASSERT_EQ(QZMEtls_create(&key), OK);
    ASSERT_EQ(QZMEtls_set(&key, val(7)), OK);
    EXPECT_EQ(QZMEtls_destroy(&key, failing_destroy), 0x1234u);
    EXPECT_EQ(key, nullptr);

    // Second mode: one failing value among others still frees everything.
    ASSERT_EQ(QZMEtls_create(&key), OK);
    ASSERT_EQ(QZMEtls_set(&key, val(5)), OK);
    std::thread([&] { EXPECT_EQ(QZMEtls_set(&key, val(7)), OK); }).join();
    EXPECT_EQ(QZMEtls_destroy(&key, failing_destroy), 0x1234u);
    EXPECT_EQ(key, nullptr);
}

}  // namespace
