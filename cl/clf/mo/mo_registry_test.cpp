// The managed-object registry: its own objects walked in order against a
// golden list, get/set permissions and truncation, attach and detach,
// monitors, object ids, the text helpers, and definitions while another
// thread attaches. The walk runs first, while only the registry's own
// classes exist.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <fstream>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cl/clf/mo/moint.h"
#include "cl/hdr/mo.h"
#include "cl/hdr/si.h"
#include "tools/testsupport/irregular.h"

namespace {

struct Row {
    std::string cls, inst, value;
    STATUS st;
};

// Every readable object from the start, as MOgetnext walks them.
std::vector<Row> walk(i4 request) {
    std::vector<Row> rows;
    char cls[256] = "", inst[256] = "", val[256];
    for (;;) {
        i4 len = sizeof val, perms = 0;
        const STATUS st = MOgetnext(request, sizeof cls, sizeof inst, cls, inst, &len, val, &perms);
        if (st == MO_NO_NEXT) break;
        rows.push_back({cls, inst, val, st});
        if (rows.size() > 5000) break;
    }
    return rows;
}

TEST(MoWalk, OwnObjectsInOrder) {
    const std::string golden_file = QZ_SOURCE_DIR "/cl/clf/mo/testdata/mo_walk_golden.txt";
    std::ifstream in(golden_file);
    ASSERT_TRUE(in) << golden_file;
    std::vector<std::string> golden;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') golden.push_back(line);

    std::vector<std::string> got;
    for (const Row& r : walk(-1)) {
        if (r.cls.rfind("exp.glf.mo.", 0) != 0) continue;
        EXPECT_EQ(r.st, OK) << r.cls << " " << r.inst;
        got.push_back(r.cls + " " + r.inst);
    }
    EXPECT_EQ(got, golden);
}

std::string get(const char* cls, const char* inst, i4 size = 64, STATUS* st = nullptr,
                i4 request = -1) {
    char buf[256];
    i4 len = size, perms = 0;
    const STATUS s = MOget(request, cls, inst, &len, buf, &perms);
    if (st) *st = s;
    return s == OK || s == MO_VALUE_TRUNCATED ? std::string(buf) : std::string("?");
}

TEST(MoGet, ValuesAndTruncation) {
    STATUS st = 1;
    EXPECT_EQ(get("exp.glf.mo.mem.limit", "0", 64, &st), "000000000000001982464");
    EXPECT_EQ(st, OK);
    EXPECT_EQ(get("exp.glf.mo.mem.limit", "0", 10, &st), "000000000");
    EXPECT_EQ(st, MO_VALUE_TRUNCATED);
    get("exp.glf.mo.num.get", "1", 64, &st);
    EXPECT_EQ(st, MO_NO_INSTANCE);
    get("exp.glf.mo.num.get", "0", 64, &st, 0);
    EXPECT_EQ(st, MO_NO_READ);
    get("no.such.class", "0", 64, &st);
    EXPECT_EQ(st, MO_NO_CLASSID);
    EXPECT_EQ(get("exp.glf.mo.sptrees.name", "mo_classes"), "mo_classes");
    EXPECT_EQ(get("exp.glf.mo.meta.perms", "exp.glf.mo.meta.oid"), "000000000000000028086");
    EXPECT_EQ(get("exp.glf.mo.meta.index", "exp.glf.mo.meta.size"), "exp.glf.mo.meta.classid");
}

i4 public_value = 7;
i4 quiet_value = 9;
const MO_CLASS_ROW kTestClasses[] = {
    {0, "test.mo.public", 4, MO_ANY_READ, nullptr, 0, MOintget, nullptr, &public_value,
     MOcdata_index},
    {0, "test.mo.quiet", 4, MO_READ | MO_WRITE, nullptr, 0, MOintget, MOintset, &quiet_value,
     MOcdata_index},
    {MO_INDEX_CLASSID | MO_CDATA_CLASSID, "test.mo.items", 0, MO_READ, nullptr, 0, MOstrget,
     MOnoset, nullptr, MOname_index},
    {},
};

TEST(MoClassdef, DefinitionsAndRefusals) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTestClasses), OK);
    STATUS st = 1;
    EXPECT_EQ(get("test.mo.public", "0", 64, &st, 0), "000000000000000000007");
    EXPECT_EQ(st, OK);
    // Defining an existing id again changes nothing.
    const MO_CLASS_ROW again[] = {{0, "test.mo.public", 4, MO_READ, nullptr, 0, MOintget,
                                   nullptr, &quiet_value, MOcdata_index},
                                  {}};
    EXPECT_EQ(MOclassdef(MO_ALL_ROWS, again), OK);
    EXPECT_EQ(get("test.mo.public", "0", 64, &st, 0), "000000000000000000007");
    const MO_CLASS_ROW no_get[] = {{0, "test.mo.noget", 4, MO_READ, nullptr, 0, nullptr,
                                    MOnoset, &quiet_value, MOcdata_index},
                                   {}};
    EXPECT_EQ(MOclassdef(MO_ALL_ROWS, no_get), MO_NULL_METHOD);
    get("test.mo.noget", "0", 64, &st);
    EXPECT_EQ(st, MO_NO_CLASSID);
}

i4 counter(const char* cls) { return std::stoi(get(cls, "0")); }

TEST(MoClassdef, EachClassCountsOneRecord) {
    // Class ids outlive their classes.
    static std::vector<std::string> ids;
    static std::vector<MO_CLASS_ROW> rows;
    for (int i = 0; i < 40; ++i) ids.push_back("test.pool.c" + std::to_string(100 + i));
    for (const auto& id : ids)
        rows.push_back({0, id.c_str(), 4, MO_READ, nullptr, 0, MOintget, MOnoset, &public_value,
                        MOcdata_index});
    rows.push_back({});
    const i4 alloc0 = counter("exp.glf.mo.num.alloc");
    const i4 free0 = counter("exp.glf.mo.num.free");
    const i4 bytes0 = counter("exp.glf.mo.mem.bytes");
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, rows.data()), OK);
    EXPECT_EQ(counter("exp.glf.mo.num.alloc"), alloc0 + 40);
    EXPECT_EQ(counter("exp.glf.mo.mem.bytes"), bytes0 + 40 * MO_CLASS_COST);
    for (const auto& id : ids) EXPECT_EQ(get(id.c_str(), "0"), "000000000000000000007") << id;

    // A class whose id cannot be copied is refused: its record counts as
    // taken and given back.
    const MO_CLASS_ROW copied[] = {{MO_CLASSID_VAR, "test.pool.copied", 4, MO_READ, nullptr, 0,
                                    MOintget, MOnoset, &public_value, MOcdata_index},
                                   {}};
    const i4 limit = MO_max_str_bytes;
    MO_max_str_bytes = MO_str_bytes;
    EXPECT_EQ(MOclassdef(MO_ALL_ROWS, copied), MO_NO_STRING_SPACE);
    MO_max_str_bytes = limit;
    EXPECT_EQ(counter("exp.glf.mo.num.alloc"), alloc0 + 41);
    EXPECT_EQ(counter("exp.glf.mo.num.free"), free0 + 1);
    EXPECT_EQ(counter("exp.glf.mo.mem.bytes"), bytes0 + 40 * MO_CLASS_COST);
    STATUS st = OK;
    get("test.pool.copied", "0", 64, &st);
    EXPECT_EQ(st, MO_NO_CLASSID);

    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, copied), OK);
    EXPECT_EQ(get("test.pool.copied", "0"), "000000000000000000007");
    const i4 copy_cost = static_cast<i4>(std::strlen("test.pool.copied")) + MO_STRING_OVERHEAD;
    EXPECT_EQ(counter("exp.glf.mo.mem.bytes"), bytes0 + 41 * MO_CLASS_COST + copy_cost);
    EXPECT_EQ(get("exp.glf.mo.meta.classid", "test.pool.c139"), "test.pool.c139");
}

// Definitions take class records under the registry lock while another
// thread's attaches take instance records outside it: the accounting of
// the two comes out whole (and the thread sanitizer sees no race).
TEST(MoThreads, DefinitionsWhileAnotherThreadAttaches) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTestClasses), OK);
    constexpr int kClasses = 64;
    // Class ids outlive their classes.
    static std::vector<std::string> ids;
    for (int i = 0; i < kClasses; ++i) ids.push_back("test.race.c" + std::to_string(100 + i));
    const i4 bytes0 = counter("exp.glf.mo.mem.bytes");
    std::thread attacher([] {
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(MOattach(0, "test.mo.items", "racer", nullptr), OK);
            ASSERT_EQ(MOdetach("test.mo.items", "racer"), OK);
        }
    });
    for (const auto& id : ids) {
        const MO_CLASS_ROW one[] = {{0, id.c_str(), 4, MO_READ, nullptr, 0, MOintget, MOnoset,
                                     &public_value, MOcdata_index},
                                    {}};
        EXPECT_EQ(MOclassdef(MO_ALL_ROWS, one), OK);
    }
    attacher.join();
    EXPECT_EQ(counter("exp.glf.mo.mem.bytes"), bytes0 + kClasses * MO_CLASS_COST);
}

// The first calls of the process come from several threads at once:
// whichever makes the registry, every thread's class and instance are
// there after, and the making changes nothing the others read (a thread
// checker sees no race with it). Each test runs in a process of its own,
// so the registry is made here.
TEST(MoThreads, FirstCallsComeTogether) {
    constexpr int kThreads = 8;
    static std::vector<std::string> ids;  // class ids outlive their classes
    for (int t = 0; t < kThreads; ++t) ids.push_back("test.first.c" + std::to_string(t));
    std::latch start(kThreads);
    std::vector<STATUS> defined(kThreads, FAIL);
    std::vector<std::string> read(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const MO_CLASS_ROW one[] = {{0, ids[t].c_str(), 4, MO_READ, nullptr, 0, MOintget, MOnoset,
                                         &public_value, MOcdata_index},
                                        {}};
            start.arrive_and_wait();
            defined[t] = MOclassdef(MO_ALL_ROWS, one);
            read[t] = get(ids[t].c_str(), "0");
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(defined[t], OK) << t;
        EXPECT_NE(read[t], "?") << t;
        EXPECT_EQ(read[t], get(ids[t].c_str(), "0")) << t;
    }
}

// The registry switched off and on over and over while another thread
// attaches and detaches: every call gives back exactly what it took, so
// "MO" is free after, with no hold counted, and a fork (which takes it)
// returns, its child using the registry. Not among the thread checker's
// tests: calls run unlocked while the registry is off, as they are meant to.
TEST(MoSwitch, OffAndOnUnderLoadLeavesTheLockFree) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTestClasses), OK);
    // Rounds of switching, each ending with the registry on: the lock is
    // free after each.
    for (int round = 0; round < 10 && MO_semcnt == 0 && MO_sem.held == 0; ++round) {
        std::atomic<bool> stop{false};
        std::atomic<int> rounds{0};
        std::thread user([&] {
            char value[32];
            while (!stop.load()) {
                MOattach(0, "test.mo.items", "switched", nullptr);
                i4 len = sizeof value, perms = 0;
                MOget(-1, "test.mo.items", "switched", &len, value, &perms);
                MOdetach("test.mo.items", "switched");
                ++rounds;
            }
        });
        std::thread switcher([&] {
            i4 old = 0;
            std::mt19937 random(std::random_device{}());
            auto dwell = [&] {
                for (unsigned k = random() % 2000; k > 0 && !stop.load(std::memory_order_relaxed); --k) {
                }
            };
            while (!stop.load()) {
                MOon_off(MO_DISABLE, &old);
                dwell();
                MOon_off(MO_ENABLE, &old);
                dwell();
            }
            MOon_off(MO_ENABLE, &old);
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < until || rounds.load() < 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        user.join();
        switcher.join();
    }
    EXPECT_EQ(MO_semcnt, 0);
    ASSERT_EQ(MO_sem.held, 0) << "left held: a fork would wait for ever";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(MOattach(0, "test.mo.items", "in the child", nullptr) == OK ? 7 : 1);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 7) << ws;
    EXPECT_EQ(MOattach(0, "test.mo.items", "after", nullptr), OK);
    EXPECT_EQ(MOdetach("test.mo.items", "after"), OK);
}

TEST(MoSet, PermissionsAndSetMethods) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTestClasses), OK);
    EXPECT_EQ(MOset(-1, "exp.glf.mo.mem.limit", "0", "5"), MO_NO_WRITE);  // perms: read only
    EXPECT_EQ(MOset(-1, "exp.glf.mo.num.get", "0", "5"), MO_NO_WRITE);    // no write perms
    EXPECT_EQ(MOset(-1, "test.mo.quiet", "0", "42"), OK);
    EXPECT_EQ(quiet_value, 42);
    EXPECT_EQ(MOset(-1, "test.mo.quiet", "0", "4x"), 0x10501u);  // conversion's status
    EXPECT_EQ(MOset(0, "test.mo.quiet", "0", "1"), MO_NO_WRITE);
}

TEST(MoAttach, AttachDetachAndStrings) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTestClasses), OK);
    std::string name = "alpha";
    ASSERT_EQ(MOattach(MO_INSTANCE_VAR, "test.mo.items", name.c_str(), nullptr), OK);
    EXPECT_EQ(MOattach(0, "test.mo.items", "alpha", nullptr), MO_ALREADY_ATTACHED);
    EXPECT_EQ(MOattach(0, "test.mo.nosuch", "x", nullptr), MO_NO_CLASSID);
    name = "zzzzz";  // the copy in the string table stays
    EXPECT_EQ(get("test.mo.items", "alpha"), "alpha");
    EXPECT_EQ(get("exp.glf.mo.strings.refs", "alpha"), "000000000000000000001");
    ASSERT_EQ(MOattach(0, "test.mo.items", "beta", nullptr), OK);

    // Get-next within the class: instances in order, then the next class.
    char cls[64] = "test.mo.items", inst[64] = "", val[64];
    i4 len = sizeof val, perms = 0;
    ASSERT_EQ(MOgetnext(-1, sizeof cls, sizeof inst, cls, inst, &len, val, &perms), OK);
    EXPECT_STREQ(inst, "alpha");
    len = sizeof val;
    ASSERT_EQ(MOgetnext(-1, sizeof cls, sizeof inst, cls, inst, &len, val, &perms), OK);
    EXPECT_STREQ(inst, "beta");
    EXPECT_EQ(len, 4);
    len = sizeof val;
    ASSERT_EQ(MOgetnext(-1, sizeof cls, sizeof inst, cls, inst, &len, val, &perms), OK);
    EXPECT_STRNE(cls, "test.mo.items");

    EXPECT_EQ(MOdetach("test.mo.items", "alpha"), OK);
    EXPECT_EQ(MOdetach("test.mo.items", "alpha"), MO_NO_INSTANCE);
    STATUS st = OK;
    get("exp.glf.mo.strings.refs", "alpha", 64, &st);
    EXPECT_EQ(st, MO_NO_INSTANCE);
    EXPECT_EQ(MOdetach("test.mo.items", "beta"), OK);
}

std::vector<std::string> calls;
STATUS watcher(char* cls, char* twin, char* inst, char* value, u_i8 data, i4 event) {
    calls.push_back(std::to_string(data) + ":" + std::to_string(event) + ":" + inst + ":" +
                    (value ? value : "-"));
    return OK;
}

TEST(MoMonitor, CalledInOrderQualifiedOnesSkipped) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTestClasses), OK);
    MO_MONITOR_FUNC old = watcher;
    ASSERT_EQ(MOset_monitor("test.mo.quiet", 2, nullptr, watcher, &old), OK);
    EXPECT_EQ(old, nullptr);
    ASSERT_EQ(MOset_monitor("test.mo.quiet", 1, nullptr, watcher, &old), OK);
    ASSERT_EQ(MOset_monitor("test.mo.quiet", 3, "^0$", watcher, &old), OK);
    calls.clear();
    ASSERT_EQ(MOset(-1, "test.mo.quiet", "0", "5"), OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"1:3:0:5", "2:3:0:5"}));

    // The monitors are objects too.
    EXPECT_EQ(get("exp.glf.mo.monitors.qual_regexp", "test.mo.quiet.0000000000000000000003"),
              "^0$");
    EXPECT_EQ(get("exp.glf.mo.monitors.qual_regexp", "test.mo.quiet.0000000000000000000001"),
              "<NULL>");

    for (u_i8 d : {1, 2, 3}) {
        ASSERT_EQ(MOset_monitor("test.mo.quiet", d, nullptr, nullptr, &old), OK);
        EXPECT_EQ(old, watcher);
    }
    EXPECT_EQ(MOset_monitor("test.mo.quiet", 1, nullptr, nullptr, &old), MO_NO_MONITOR);
    calls.clear();
    ASSERT_EQ(MOset(-1, "test.mo.quiet", "0", "6"), OK);
    EXPECT_TRUE(calls.empty());
}

TEST(MoObjectIds, NumberedTwin) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTestClasses), OK);
    ASSERT_EQ(MOattach(0, "test.mo.items", "one", nullptr), OK);
    ASSERT_EQ(MOset(-1, "exp.glf.mo.meta.oid", "test.mo.items", "1.3.6.1"), OK);
    EXPECT_EQ(get("exp.glf.mo.meta.oid", "test.mo.items"), "1.3.6.1");
    EXPECT_EQ(get("exp.glf.mo.meta.class", "1.3.6.1"), "test.mo.items");
    EXPECT_EQ(get("1.3.6.1", "one"), "one");  // attached before
    ASSERT_EQ(MOattach(0, "test.mo.items", "two", nullptr), OK);
    EXPECT_EQ(get("1.3.6.1", "two"), "two");  // and after
    EXPECT_EQ(MOset(-1, "exp.glf.mo.meta.oid", "test.mo.items", "1.3.6.2"), MO_NO_WRITE);
    EXPECT_EQ(MOdetach("test.mo.items", "two"), OK);
    STATUS st = OK;
    get("1.3.6.1", "two", 64, &st);
    EXPECT_EQ(st, MO_NO_INSTANCE);
}

// An object id that already names a class, named or numbered, is refused:
// linking it again left a class pointing at a monitor that was later
// removed through its owner, and telling that class read the freed record.
i4 twin_values[3] = {1, 2, 3};
const MO_CLASS_ROW kTwinClasses[] = {
    {0, "test.twin.n", 4, MO_READ | MO_WRITE, nullptr, 0, MOintget, MOintset, &twin_values[0], MOcdata_index},
    {0, "test.twin.t", 4, MO_READ | MO_WRITE, nullptr, 0, MOintget, MOintset, &twin_values[1], MOcdata_index},
    {0, "test.twin.x", 4, MO_READ | MO_WRITE, nullptr, 0, MOintget, MOintset, &twin_values[2], MOcdata_index},
    {},
};

TEST(MoObjectIds, AnIdThatNamesAClassIsRefused) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTwinClasses), OK);
    MO_MONITOR_FUNC old = nullptr;
    ASSERT_EQ(MOset_monitor("test.twin.n", 1, nullptr, watcher, &old), OK);
    EXPECT_EQ(MOset(-1, "exp.glf.mo.meta.oid", "test.twin.n", "test.twin.t"), MO_NO_WRITE);
    EXPECT_EQ(MOset(-1, "exp.glf.mo.meta.oid", "test.twin.x", "test.twin.n"), MO_NO_WRITE);
    EXPECT_EQ(get("exp.glf.mo.meta.oid", "test.twin.n"), "");
    // A numbered id twins one class only.
    ASSERT_EQ(MOset(-1, "exp.glf.mo.meta.oid", "test.twin.t", "4.4"), OK);
    EXPECT_EQ(MOset(-1, "exp.glf.mo.meta.oid", "test.twin.x", "4.4"), MO_NO_WRITE);
    EXPECT_EQ(get("exp.glf.mo.meta.class", "4.4"), "test.twin.t");
    EXPECT_EQ(get("exp.glf.mo.meta.oid", "test.twin.x"), "");

    // The monitor removed through its own class is gone from every class.
    ASSERT_EQ(MOset_monitor("test.twin.n", 1, nullptr, nullptr, &old), OK);
    calls.clear();
    for (const char* cls : {"test.twin.n", "test.twin.t", "test.twin.x", "4.4"}) {
        SCOPED_TRACE(cls);
        EXPECT_EQ(MOset(-1, cls, "0", "9"), OK);
        STATUS st = 1;
        EXPECT_EQ(get(cls, "0", 64, &st), "000000000000000000009");
        EXPECT_EQ(st, OK);
    }
    EXPECT_TRUE(calls.empty());
}

// A monitor set through a class's number is found through it again: set
// twice it is one monitor, and removing it through the number leaves no
// record behind to be told.
TEST(MoObjectIds, MonitorSetThroughTheNumberIsRemovedThroughIt) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTwinClasses), OK);
    ASSERT_EQ(MOset(-1, "exp.glf.mo.meta.oid", "test.twin.x", "5.5"), OK);
    MO_MONITOR_FUNC old = watcher;
    ASSERT_EQ(MOset_monitor("5.5", 7, nullptr, watcher, &old), OK);
    EXPECT_EQ(old, nullptr);
    ASSERT_EQ(MOset_monitor("5.5", 7, nullptr, watcher, &old), OK);
    EXPECT_EQ(old, watcher);
    ASSERT_EQ(MOset_monitor("test.twin.x", 7, nullptr, watcher, &old), OK);
    EXPECT_EQ(old, watcher);
    calls.clear();
    ASSERT_EQ(MOset(-1, "test.twin.x", "0", "4"), OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"7:3:0:4"}));

    EXPECT_EQ(MOset_monitor("5.5", 7, nullptr, nullptr, &old), OK);
    EXPECT_EQ(old, watcher);
    EXPECT_EQ(MOset_monitor("test.twin.x", 7, nullptr, nullptr, &old), MO_NO_MONITOR);
    calls.clear();
    ASSERT_EQ(MOset(-1, "test.twin.x", "0", "5"), OK);
    EXPECT_TRUE(calls.empty());
}

// A class whose own id is a number, watched before it gets a named twin:
// its monitor is found again through either id, and one set through the
// number afterwards (kept on the named twin) does not hide it.
i4 numbered_value = 0;
const MO_CLASS_ROW kNumberedClass[] = {
    {0, "12.12", 4, MO_READ | MO_WRITE, nullptr, 0, MOintget, MOintset, &numbered_value, MOcdata_index},
    {},
};

STATUS other_watcher(char* cls, char* twin, char* inst, char* value, u_i8 data, i4 event) {
    calls.push_back("other " + std::to_string(data));
    return watcher(cls, twin, inst, value, data, event);
}

TEST(MoObjectIds, MonitorOfANumberedClassIsFoundAfterItGetsANamedTwin) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kNumberedClass), OK);
    MO_MONITOR_FUNC old = watcher;
    ASSERT_EQ(MOset_monitor("12.12", 5, nullptr, watcher, &old), OK);
    EXPECT_EQ(old, nullptr);
    ASSERT_EQ(MOset(-1, "exp.glf.mo.meta.oid", "12.12", "probe.x"), OK);
    ASSERT_EQ(MOset_monitor("12.12", 5, nullptr, other_watcher, &old), OK);
    EXPECT_EQ(old, watcher);
    ASSERT_EQ(MOset_monitor("probe.x", 5, nullptr, other_watcher, &old), OK);
    EXPECT_EQ(old, other_watcher);
    ASSERT_EQ(MOset_monitor("12.12", 6, nullptr, watcher, &old), OK);
    EXPECT_EQ(old, nullptr);
    EXPECT_EQ(get("exp.glf.mo.monitors.classid", "probe.x.0000000000000000000006"), "probe.x");

    struct Tell {
        const char* cls;
        const char* value;
        std::vector<std::string> told;
    } tells[] = {
        {"12.12", "4", {"other 5", "5:3:0:4"}},
        {"probe.x", "7", {"6:3:0:7"}},
    };
    for (const Tell& t : tells) {
        SCOPED_TRACE(t.cls);
        calls.clear();
        ASSERT_EQ(MOset(-1, t.cls, "0", t.value), OK);
        EXPECT_EQ(calls, t.told);
    }

    for (u_i8 d : {5, 6}) {
        ASSERT_EQ(MOset_monitor("12.12", d, nullptr, nullptr, &old), OK) << d;
        EXPECT_EQ(old, d == 5 ? other_watcher : watcher);
        EXPECT_EQ(MOset_monitor("12.12", d, nullptr, nullptr, &old), MO_NO_MONITOR) << d;
        EXPECT_EQ(MOset_monitor("probe.x", d, nullptr, nullptr, &old), MO_NO_MONITOR) << d;
    }
    for (const Row& r : walk(-1)) EXPECT_NE(r.cls.rfind("exp.glf.mo.monitors.", 0), 0u) << r.cls << " " << r.inst;
    calls.clear();
    ASSERT_EQ(MOset(-1, "12.12", "0", "1"), OK);
    ASSERT_EQ(MOset(-1, "probe.x", "0", "2"), OK);
    EXPECT_TRUE(calls.empty());
}

TEST(MoObjectIds, MapFileNamesTwins) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTestClasses), OK);
    char tmpl[] = "/tmp/qzmoXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    setenv("QZ_CONFIG", dir.c_str(), 1);  // the files directory of NM
    std::ofstream(dir + "/oid.map") << "# ids\n"
                                       "test.mo.public 2.1\n"
                                       "lonely\n"
                                       "test.mo.quiet 2.2 extra\n";
    EXPECT_EQ(MOset(-1, "exp.glf.mo.oid_map.file_name", "0", "oid.map"), OK);
    EXPECT_EQ(get("exp.glf.mo.oid_map.file_name", "0"), "oid.map");
    EXPECT_EQ(get("exp.glf.mo.meta.oid", "test.mo.public"), "2.1");
    EXPECT_EQ(get("exp.glf.mo.meta.class", "2.2"), "test.mo.quiet");
    // The same, unchanged file is not read again (a second twin would fail).
    EXPECT_EQ(MOset(-1, "exp.glf.mo.oid_map.file_name", "0", "oid.map"), OK);
    STATUS st = OK;
    get("exp.glf.mo.oid_map.file_name", "0", 64, &st);
    EXPECT_EQ(st, OK);
    EXPECT_EQ(MOset(-1, "exp.glf.mo.oid_map.file_name", "0", "none.map"), 0x11103u);
    // Only a plain name of the files directory: a map planted elsewhere
    // is never read, whatever the path.
    std::filesystem::create_directory(dir + "/sub");
    std::ofstream(dir + "/sub/oid.map") << "test.mo.public 9.9\n";
    for (const char* name : {"../oid.map", "sub/oid.map", "/etc/hostname", "..", ".", ""})
        EXPECT_EQ(MOset(-1, "exp.glf.mo.oid_map.file_name", "0", name), MO_BAD_MSG) << name;
    EXPECT_EQ(get("exp.glf.mo.meta.oid", "test.mo.public"), "2.1");
    std::filesystem::remove_all(dir);
}

TEST(MoObjectIds, MapThatIsNotRegularIsRefusedAtOnce) {
    char tmpl[] = "/tmp/qzmoXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    setenv("QZ_CONFIG", dir.c_str(), 1);  // the files directory of NM
    for (irregular::Kind k : irregular::kBoth) {
        SCOPED_TRACE(irregular::name(k));
        // A name of its own each time: an unchanged name and time are not read again.
        const std::string name = std::string("odd-") + irregular::name(k) + ".map";
        ASSERT_TRUE(irregular::place(dir + "/" + name, k));
        const irregular::Answer a = irregular::in_child(
            [&] { return long{MOset(-1, "exp.glf.mo.oid_map.file_name", "0", name.c_str())}; });
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, long{SI_CANT_OPEN});
    }
    std::filesystem::remove_all(dir);
}

TEST(MoOnOff, OffAttachesNothing) {
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kTestClasses), OK);
    i4 old = -1;
    ASSERT_EQ(MOon_off(MO_DISABLE, &old), OK);
    EXPECT_EQ(old, 0);
    EXPECT_EQ(MOattach(0, "test.mo.items", "offline", nullptr), OK);
    ASSERT_EQ(MOon_off(MO_INQUIRE, &old), OK);
    EXPECT_EQ(old, 1);
    ASSERT_EQ(MOon_off(MO_ENABLE, &old), OK);
    STATUS st = OK;
    get("test.mo.items", "offline", 64, &st);
    EXPECT_EQ(st, MO_NO_INSTANCE);
}

TEST(MoText, OutputHelpers) {
    char buf[64];
    EXPECT_EQ(MOlongout(MO_VALUE_TRUNCATED, 42, sizeof buf, buf), OK);
    EXPECT_STREQ(buf, "000000000000000000042");
    EXPECT_EQ(MOlongout(MO_VALUE_TRUNCATED, -42, sizeof buf, buf), OK);
    EXPECT_STREQ(buf, "-00000000000000000042");
    const struct {
        u_i8 v;
        i4 len;
        const char* text;
    } ulong[] = {{42, 64, "00000000000000000042"}, {42, 5, "0042"}, {123456, 4, "456"}};
    for (auto& c : ulong) {
        EXPECT_EQ(MOulongout(MO_VALUE_TRUNCATED, c.v, c.len, buf), OK);
        EXPECT_STREQ(buf, c.text);
    }
    EXPECT_EQ(MOptrout(OK, 255, sizeof buf, buf), OK);
    EXPECT_STREQ(buf, "0000000000000000000255");
    EXPECT_EQ(MOptrxout(OK, 255, sizeof buf, buf), OK);
    EXPECT_STREQ(buf, "00000000000000FF");
    EXPECT_EQ(MOstrout(MO_VALUE_TRUNCATED, "abcdef", 4, buf), MO_VALUE_TRUNCATED);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(MOlstrout(MO_VALUE_TRUNCATED, 3, "abcdef", 64, buf), OK);
    EXPECT_STREQ(buf, "ab");
}

TEST(MoText, IntegerSetOfSmallFields) {
    struct {
        i1 a;
        i2 b;
        i8 c;
    } obj = {};
    char text[] = "300";
    EXPECT_EQ(MOintset(0, 0, text, 1, &obj), MO_VALUE_TRUNCATED);
    EXPECT_EQ(obj.a, static_cast<i1>(300));
    EXPECT_EQ(MOintset(offsetof(decltype(obj), b), 0, text, 2, &obj), OK);
    EXPECT_EQ(obj.b, 300);
    EXPECT_EQ(MOintset(offsetof(decltype(obj), c), 0, text, 8, &obj), MO_BAD_SIZE);
}

}  // namespace
