// Message files: the compiler's output read back, the slow-file index and
// record edges, the fast-file diagnostics, language slots and test mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Gates the hook code further down. In a build without it, the allocation sizes are not measured
// and only the texts are checked.
#define ER_TEST_ALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse the call, even
// behind a defined() in the same condition.
#define ER_TEST_ALLOC_HOOKS 1
#endif
#endif
#ifdef ER_TEST_ALLOC_HOOKS
// The sanitizer runtime's hook registration (not every compiler ships its
// header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

#include "cl/clf/er_unix_win/er_testfiles.h"
#include "cl/clf/er_unix_win/erint.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mu.h"
#include "tools/testsupport/fork_children.h"
#include "tools/testsupport/irregular.h"

using namespace ertest;

namespace {

// Every case writes its own message files into a fresh directory and starts with reset slots. A
// case that replaces a file under an open slot has to call reset_slots itself before it looks
// again.
class MsgFile : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = temp_dir();
        setenv("QZ_MSGDIR", dir.c_str(), 1);
        // A language set outside the test would otherwise pick the files to open.
        unsetenv("QZ_LANGUAGE");
        ERinit(0, nullptr, nullptr, nullptr, nullptr);  // test mode off
        reset_slots();
    }
    void TearDown() override {
        // Done while the directory still exists, before the files behind the slots are removed.
        reset_slots();
        unsetenv("QZ_MSGDIR");
        std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
    }
    void put(const char* name, const std::string& bytes) { write_file(dir + "/" + name, bytes); }

    // Runs the message compiler on `source`, writing into dir.
    int compile(const std::string& source) {
        // The result is the status from system, 0 only when the compiler ran and ended with 0. The
        // source stays in the same directory as the files made from it.
        std::string src = dir + "/small.msg";
        write_file(src, source);
        std::string cmd = std::string(QZ_MSGC_PYTHON) + " " + QZ_MSGC_SCRIPT + " -o '" + dir + "' '" + src + "'";
        return std::system(cmd.c_str());
    }
    // Goes below ERget to the steps it hides, so that cases can see the status itself: take a slot
    // for the language, open its file, then read one record. Each step runs only if the one before
    // succeeded, and the first failure is returned.
    STATUS sstr(STATUS id, char* buf, i4 size, i4 mode, char* sqlstate = nullptr) {
        i4 slot = -1;
        CL_SYSCALL_ERROR err;
        CL_CLEAR_ERR(&err);
        STATUS st = cer_nxtindex(ER_DEFAULT_LANGUAGE, &slot);
        if (st == OK) st = cer_sinit(ER_DEFAULT_LANGUAGE, id, slot, &err);
        // The second argument picks the file of the slot: 0 is the slow one and 1 the fast one.
        if (st == OK && !cer_isopen(slot, 0)) st = ER_BADOPEN;
        if (st == OK) st = cer_sstr(id, sqlstate, buf, size, slot, &err, mode);
        return st;
    }
};

TEST_F(MsgFile, CompiledFilesRoundTripEveryId) {
    const char* source =
        "# small source\n"
        "0x00010901  T_ONE     50000  first text\n"
        "0x00010A02  T_TWO     22003  second %0c text\n"
        "0x00C00001  T_GC      08004  connection gone\n"
        "0x10020003  T_FAST3   00000  fast three\n"
        "0x10020000  T_FAST0   00000  fast zero\n"
        "0x10000005  T_FAST05  00000  class zero five\n";
    // The source is not in numeric order: 0x10020003 stands before 0x10020000, and class 0 comes
    // last. Lookups must find each of them all the same.
    ASSERT_EQ(compile(source), 0);
    struct Row {
        STATUS id;
        const char* name;
        const char* sqlstate;
        const char* text;
    } rows[] = {
        {0x00010901, "T_ONE", "50000", "first text"},
        {0x00010A02, "T_TWO", "22003", "second %0c text"},
        {0x00C00001, "T_GC", "08004", "connection gone"},
        {0x10020003, "T_FAST3", "00000", "fast three"},
        {0x10020000, "T_FAST0", "00000", "fast zero"},
        {0x10000005, "T_FAST05", "00000", "class zero five"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fast status holds its class in the upper half and its number in the lower: 0x10020003
        // is class 2, number 3.
        EXPECT_STREQ(ERget(r.id), r.text);
        char buf[200], ss[6] = {};
        // Fast messages are read from the slow file here, which is where their name and SQLSTATE
        // are found.
        ASSERT_EQ(sstr(r.id, buf, sizeof buf, ER_GET_NAME_TEXT, ss), OK);
        EXPECT_EQ(std::string(buf), std::string(r.name) + "\t" + r.text);
        EXPECT_STREQ(ss, r.sqlstate);
    }
    // A fast number without text, and a fast class the file does not have.
    char* missing = ERget(0x10020001);
    EXPECT_STREQ(missing, "*** BAD MESSAGE NO. CLASS NO =0x2, MESSAGE NO=0x1 ***");
    // This diagnostic is built in allocated memory that the caller has to free.
    MEfree(missing);
    EXPECT_STREQ(ERget(0x10070001), "*** BAD CLASS NO.7 IN FAST MESSAGE ***");
    EXPECT_STREQ(ERget(0x00010903), "*** MESSAGE NOT FOUND id = 10903 ***");
}

TEST_F(MsgFile, CompilerTranslatesControlEscapes) {
    ASSERT_EQ(compile("0x00010901 T_ESC 50000 a%!rb%!nc%!td%!e 100%% sure\n"), 0);
    // Only %!r, %!n and %!t become control characters. Another letter after "%!" and a doubled
    // percent sign stay as written, for the formatter to handle at lookup.
    EXPECT_STREQ(ERget(0x00010901), "a\rb\nc\td%!e 100%% sure");
}

// Record k has status 10 * (k + 1) and text "t" with k, so status 5100 is record 509, "t509". The
// gaps of ten leave statuses that are absent between two records.
std::vector<Rec> one_per_block(int blocks) {
    std::vector<Rec> recs;
    for (int k = 0; k < blocks; k++)
        recs.push_back({std::uint32_t(10 * (k + 1)), "N", "50000", std::string("t").append(std::to_string(k))});
    return recs;
}

TEST_F(MsgFile, IndexFitsBlockZeroWith510DataBlocks) {
    // The last argument puts one record in each block, so the number of data blocks equals the
    // number of records.
    put(ER_SLOW_NAME, slow_file(one_per_block(510), 1));
    char buf[64];
    ASSERT_EQ(sstr(5100, buf, sizeof buf, ER_GET_TEXT), OK);
    EXPECT_STREQ(buf, "t509");
    // One step past the last record, 5100, so no index entry can cover it.
    EXPECT_EQ(sstr(5110, buf, sizeof buf, ER_GET_TEXT), ER_MSG_NOT_FOUND);
}

TEST_F(MsgFile, SecondIndexBlockIsReadWith511DataBlocks) {
    put(ER_SLOW_NAME, slow_file(one_per_block(1100), 1));
    char buf[64];
    struct {
        STATUS id;
        // The pairs 5100 and 5110, and 10220 and 10230, stand on both sides of an index edge: 510
        // entries fit block zero, and 1022 is 512 more. Status 5110 is record 510, the first that
        // needs the second index block.
        const char* text;
    } cases[] = {{10, "t0"}, {5100, "t509"}, {5110, "t510"}, {5120, "t511"}, {10220, "t1021"}, {10230, "t1022"}, {11000, "t1099"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(sstr(c.id, buf, sizeof buf, ER_GET_TEXT), OK);
        EXPECT_STREQ(buf, c.text);
    }
    EXPECT_EQ(sstr(11010, buf, sizeof buf, ER_GET_TEXT), ER_MSG_NOT_FOUND);
    // Falls between two records, 5100 and 5110, at the point where the index goes from one block
    // to the next.
    EXPECT_EQ(sstr(5105, buf, sizeof buf, ER_GET_TEXT), ER_MSG_NOT_FOUND);
}

TEST_F(MsgFile, AbsentStatusesBetweenAndBeyondRecords) {
    put(ER_SLOW_NAME, slow_file({{0x10, "A", "50000", "a"}, {0x20, "B", "50000", "b"}, {0x30, "C", "50000", "c"}}));
    char buf[64];
    // Three ways to miss: between two records, above the last and below the first. The 0x20 at the
    // end shows that a miss leaves the file usable.
    EXPECT_EQ(sstr(0x15, buf, sizeof buf, ER_GET_TEXT), ER_MSG_NOT_FOUND);
    EXPECT_EQ(sstr(0x31, buf, sizeof buf, ER_GET_TEXT), ER_MSG_NOT_FOUND);
    EXPECT_EQ(sstr(0x1, buf, sizeof buf, ER_GET_TEXT), ER_MSG_NOT_FOUND);
    EXPECT_EQ(sstr(0x20, buf, sizeof buf, ER_GET_TEXT), OK);
}

TEST_F(MsgFile, BadVersionAndFormat) {
    std::vector<Rec> recs = {{0x10, "A", "50000", "a"}};
    char buf[64];
    put(ER_SLOW_NAME, slow_file(recs, 0, 0x029A0003));
    EXPECT_EQ(sstr(0x10, buf, sizeof buf, ER_GET_TEXT), ER_BADVERSION);
    // Each variant of the file needs a fresh open, or the state left by the one before would
    // answer.
    reset_slots();
    put(ER_SLOW_NAME, slow_file(recs, 0, 0x029B0004));
    EXPECT_EQ(sstr(0x10, buf, sizeof buf, ER_GET_TEXT), ER_BADFORMAT);
    reset_slots();
    std::string neg = slow_file(recs);
    // Sets the second word of the file; read as a signed number it is -1.
    set32(neg, 4, 0xFFFFFFFF);  // F < 0
    put(ER_SLOW_NAME, neg);
    EXPECT_EQ(sstr(0x10, buf, sizeof buf, ER_GET_TEXT), ER_BADFORMAT);
    // ERget has no status to return, so the same failure comes back as a text in place of the
    // message.
    EXPECT_STREQ(ERget(0x10), "ERget: Bad file format.");
}

TEST_F(MsgFile, CorruptRecordsAndShortFile) {
    std::string f = slow_file({{0x10, "A", "50000", "a"}, {0x20, "B", "50000", "b"}});
    std::string zero_len = f;
    // The length is two bytes at the start of the first data block. With length 0 there is no way
    // on to the record behind it, so the search for 0x20 has to end with an error.
    zero_len[ER_SLOW_BLOCK] = 0;  // first record length 0
    zero_len[ER_SLOW_BLOCK + 1] = 0;
    put(ER_SLOW_NAME, zero_len);
    char buf[64];
    EXPECT_EQ(sstr(0x20, buf, sizeof buf, ER_GET_TEXT), ER_CORRUPT);
    reset_slots();
    // The index block is whole, so the open succeeds, and the failure shows only when the data
    // block is read.
    put(ER_SLOW_NAME, f.substr(0, ER_SLOW_BLOCK + 100));  // data block cut short
    EXPECT_EQ(sstr(0x20, buf, sizeof buf, ER_GET_TEXT), ER_BADREAD);
}

TEST_F(MsgFile, BufferOfTextLengthPlusOne) {
    put(ER_SLOW_NAME, slow_file({{0x10, "NAME", "50000", "hello"}}));
    char buf[64];
    // At this level the size includes the NUL: "hello" needs 6. With the name it is 4 + 1 + 5 + 1
    // = 11, written below as 4 + 5 + 2. ERslookup differs, as its size leaves the NUL out.
    EXPECT_EQ(sstr(0x10, buf, 6, ER_GET_TEXT), OK);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(sstr(0x10, buf, 5, ER_GET_TEXT), ER_TOOSMALL);
    EXPECT_EQ(sstr(0x10, buf, 4 + 5 + 2, ER_GET_NAME_TEXT), OK);
    EXPECT_STREQ(buf, "NAME\thello");
    EXPECT_EQ(sstr(0x10, buf, 4 + 5 + 1, ER_GET_NAME_TEXT), ER_TOOSMALL);
}

TEST_F(MsgFile, MissingFileAndDirectory) {
    EXPECT_STREQ(ERget(0x10), "ERget: Message File not found.");
    // The second part needs the directory looked up again, and a missing directory has its own
    // text, apart from that of a missing file.
    reset_slots();
    setenv("QZ_MSGDIR", (dir + "/nowhere").c_str(), 1);
    EXPECT_STREQ(ERget(0x10), "ERget: Directory error.");
}

// A FIFO that no one writes, or a directory, in place of the message file:
// a failed open, at once.
TEST_F(MsgFile, FileThatIsNotRegularIsABadOpenAtOnce) {
    for (irregular::Kind k : irregular::kBoth) {
        SCOPED_TRACE(irregular::name(k));
        ASSERT_TRUE(irregular::place(dir + "/" + ER_SLOW_NAME, k));
        // Opening a FIFO that has no writer would normally block. The lookup therefore runs in a
        // child, and whether it answered is checked apart from the status it gave.
        const irregular::Answer a = irregular::in_child([&] {
            char buf[64];
            return long{sstr(0x10, buf, sizeof buf, ER_GET_TEXT)};
        });
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, ER_BADOPEN);
    }
}

TEST_F(MsgFile, FastFileDiagnosticsAndRelease) {
    // Class 1 has a gap at number 1, and the file has no class 4. The two give different
    // diagnostics, and only the one for the number is freed.
    put(ER_FAST_NAME, fast_file({{1, {{0, "one zero"}, {2, "one two"}}}, {3, {{1, "three one"}}}}));
    EXPECT_STREQ(ERget(0x10010000), "one zero");
    EXPECT_STREQ(ERget(0x10030001), "three one");
    EXPECT_STREQ(ERget(0x10040000), "*** BAD CLASS NO.4 IN FAST MESSAGE ***");
    char* t = ERget(0x10010001);
    EXPECT_STREQ(t, "*** BAD MESSAGE NO. CLASS NO =0x1, MESSAGE NO=0x1 ***");
    MEfree(t);
    // Release works by class, and a class must be loaded to be released. The next ERget loads it
    // again by itself; -1 lets go of all classes.
    EXPECT_EQ(ERrelease(1), OK);
    EXPECT_EQ(ERrelease(1), ER_BADCLASS);  // no longer loaded
    EXPECT_EQ(ERrelease(9), ER_BADCLASS);
    EXPECT_STREQ(ERget(0x10010002), "one two");  // loads again
    EXPECT_EQ(ERrelease(-1), OK);
}

TEST_F(MsgFile, FastClassOverrunningItsBlock) {
    std::string f = fast_file({{0, {{0, "abc"}, {1, "de"}}}});
    // "de" is the last text, so the file's last byte is its NUL. Without it the text would run on
    // past the block, and the class is refused as a whole.
    f.back() = 'x';  // the last text loses its NUL
    put(ER_FAST_NAME, f);
    EXPECT_STREQ(ERget(0x10000000), "*** CAN'T SET UP MESSAGE TABLE: CLASS NO.0 ***");
}

// Processes forked after the message files were opened share the open
// files, and their position, with their parent. The parent opens both (and
// loads the fast classes), then forks children while two threads of its
// own look texts up; every process then reads texts from blocks far apart
// at once, and the children load fast classes again and again (letting go
// of them now and then). Each reader finds its own texts: ERget's slow and
// fast ones and ERslookup's. (The parent's threads allocate nothing: a
// child of a process whose thread was inside the sanitizer's allocator
// would wait for it in its own first allocation.)
constexpr int kBlocks = 600;  // one slow record a block: two index blocks
// Both sizes also lay out Expected::fast, where number n of class c is at c * 120 + n: class 2,
// number 5 is entry 245.
constexpr int kClasses = 8, kNumbers = 120;

// Filled before the threads and the children start and only read after that, so it needs no lock.
struct Expected {
    std::vector<std::string> slow;  // of status 10 * (k + 1)
    std::vector<std::string> fast;  // of class c, number n at c * kNumbers + n
};

// Lookups that came back wrong in `rounds` rounds from `seed` on; the
// first of them in `first`.
int wrong_lookups(const Expected& e, unsigned seed, int rounds, bool release, char (&first)[200]) {
    int wrong = 0;
    // Counts every mismatch but keeps only the first, written to a fixed buffer and cut at 80
    // characters, since the parent's threads must not allocate.
    auto check = [&](const char* got, size_t length, const std::string& want) {
        if (length == want.size() && std::memcmp(got, want.data(), length) == 0) return;
        if (wrong++ == 0)
            std::snprintf(first, sizeof first, "got '%.*s', not '%s'", int(std::min<size_t>(length, 80)), got,
                          want.c_str());
    };
    for (int i = 0; i < rounds; ++i) {
        // The large factors make successive rounds jump through the file: from seed 0 the records
        // are 0, 329, 58, so blocks far apart are read in turn and a shared file position would
        // give the wrong block.
        const int k = int((seed * 7919u + unsigned(i) * 104729u) % kBlocks);
        const STATUS id = STATUS(10 * (k + 1));
        const char* text = ERget(id);
        // Compared at once, because the next ERget of this thread may replace the answer.
        check(text, std::strlen(text), e.slow[size_t(k)]);
        char buf[64];
        i4 len = 0;
        CL_SYSCALL_ERROR err;
        // No expected text is empty, so a failed lookup with length 0 counts as a wrong one.
        if (ERslookup(id, nullptr, ER_TEXTONLY | ER_NOTRACE, nullptr, buf, sizeof buf - 1, -1, &len, &err, 0,
                      nullptr) != OK)
            len = 0;
        check(buf, size_t(len), e.slow[size_t(k)]);
        const int c = int((seed + unsigned(i)) % kClasses), n = int((seed * 31u + unsigned(i)) % kNumbers);
        text = ERget(STATUS(0x10000000u | u_i4(c) << 16 | u_i4(n)));
        check(text, std::strlen(text), e.fast[size_t(c * kNumbers + n)]);
        // Only the children release, each with a single thread. In the parent, one reader could
        // take away a class while the other is still comparing its text. It comes after the
        // comparison for the same reason.
        if (release && i % 50 == 49) ERrelease(-1);
    }
    return wrong;
}

TEST_F(MsgFile, ProcessesForkedAfterTheFilesAreOpenReadTheirOwnTexts) {
    Expected e;
    for (int k = 0; k < kBlocks; ++k) e.slow.push_back(std::string("t").append(std::to_string(k)));
    std::map<int, std::map<int, std::string>> classes;
    for (int c = 0; c < kClasses; ++c)
        for (int n = 0; n < kNumbers; ++n) {
            e.fast.push_back("class " + std::to_string(c) + " number " + std::to_string(n) + std::string(40, '.'));
            classes[c][n] = e.fast.back();
        }
    put(ER_SLOW_NAME, slow_file(one_per_block(kBlocks), 1));
    put(ER_FAST_NAME, fast_file(classes));
    // This lookup opens the slow file and the loop below opens the fast one and loads its classes,
    // all before the fork, so that the children inherit the open files.
    ASSERT_STREQ(ERget(10), "t0");
    for (int c = 0; c < kClasses; ++c)
        ASSERT_EQ(ERget(STATUS(0x10000000u | u_i4(c) << 16)), e.fast[size_t(c * kNumbers)]);

    std::atomic<bool> stop{false};
    std::atomic<int> parent_wrong{0}, started{0};
    // One buffer for each thread, so no lock is needed; they are read after the join.
    char parent_first[2][200] = {};
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < 2; ++t)
        readers.emplace_back([&, t] {
            for (unsigned round = 0; !stop.load(); ++round) {
                // The seeds go up by two from 100 + t, so one thread has the even ones and the
                // other the odd ones.
                parent_wrong += wrong_lookups(e, 100 + t + 2 * round, 40, false, parent_first[t]);
                // Tells the main thread that this reader has been through a full set of lookups;
                // the fork waits until both have.
                if (round == 0) ++started;
            }
        });
    while (started.load() < 2) std::this_thread::yield();
    const auto children = forkchildren::fork_children(
        4,
        [&e](int i) {
            char first[200] = {};
            const int wrong = wrong_lookups(e, unsigned(i), 3000, true, first);
            if (wrong > 0) std::printf("%d wrong lookups, the first %s\n", wrong, first);
            // _exit does not flush stdio, so the report would be lost without this.
            std::fflush(stdout);
            // _exit keeps the child from running the parent's exit handlers. Success is 7 and not
            // 0, so that a child that ends with 0 in some other way is not taken for a good one.
            _exit(wrong == 0 ? 7 : 1);
        },
        60, 120);
    // The readers go on until the children are done, so that the parent reads at the same time as
    // they do. The join must come before the counters and texts are looked at.
    stop = true;
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(forkchildren::wrong_ends(children, [](int) { return 7; }), "");
    EXPECT_EQ(parent_wrong.load(), 0) << parent_first[0] << parent_first[1];
}

// Runs `run` and gives the largest single allocation made meanwhile (the
// sanitizer's allocation hooks see every one); 0 when no hook could be
// installed, `run` having run all the same.
std::atomic<bool> peak_armed{false};
// Both are atomic because the hook runs on whichever thread allocates.
std::atomic<size_t> peak_size{0};
size_t largest_allocation(const std::function<void()>& run) {
#ifdef ER_TEST_ALLOC_HOOKS
    // Static, so the hooks go in once per process however often this is called. They stay
    // installed, and peak_armed decides whether they count.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                      [](const volatile void*, size_t size) {
                                          if (!peak_armed.load()) return;
                                          size_t seen = peak_size.load();
                                          // Raises the maximum without a lock: when another thread
                                          // stored first, seen is reloaded and the sizes are
                                          // compared again.
                                          while (size > seen && !peak_size.compare_exchange_weak(seen, size)) {
                                          }
                                      },
                                      [](const volatile void*) {}) != 0;
    if (!installed) {
        run();
        return 0;
    }
    // Cleared before the hook is armed, or an earlier run's peak would remain.
    peak_size = 0;
    peak_armed = true;
    run();
    peak_armed = false;
    return peak_size.load();
#else
    run();
    return 0;
#endif
}

// Counts in a fast file size the reader's tables: they are checked against
// the status fields and the file before anything is allocated for them.
TEST_F(MsgFile, FastFileCountsCheckedBeforeUse) {
    // The words are the number of classes, then for class 0 its count of messages, the size of its
    // texts and their offset. The offset is 16 because four words of 4 bytes come first; with the
    // 5 bytes of text the file has 21.
    std::string one_class;  // class 0: two texts
    put32(one_class, 1);
    put32(one_class, 2);
    put32(one_class, 5);
    put32(one_class, 16);
    // The length is given because the text holds NULs, at which the plain constructor would stop.
    one_class += std::string("ab\0c\0", 5);
    // Gives a copy with one word replaced, so each bad case differs from the good file in a single
    // field.
    const auto with = [&](size_t at, std::uint32_t v) {
        std::string f = one_class;
        set32(f, at, v);
        return f;
    };
    std::string many_numbers = one_class;
    set32(many_numbers, 4, 70000);
    set32(many_numbers, 8, 70000);
    // 70000 NUL bytes are 70000 empty texts, so count, size and file agree with each other. What
    // is wrong is that the 16-bit number in a status reaches only 65535.
    many_numbers.resize(16 + 70000, '\0');
    std::string classes_4097;
    put32(classes_4097, 4097);
    // The directory is complete, 12 bytes for each class, so only the count can be refused: the
    // class has 12 bits in a fast status, which makes 4096 classes.
    classes_4097.resize(4 + 12 * 4097, '\0');
    const struct {
        const char* what;
        std::string file;
        const char* text;  // ERget of class 0, number 1
    } cases[] = {
        {"a 21-byte file of 2^24 classes", with(0, 1u << 24), "ERget: Corrupted data in file."},
        {"more classes than directory entries", with(0, 2), "ERget: Corrupted data in file."},
        {"more classes than a status addresses", classes_4097, "ERget: Corrupted data in file."},
        {"2^26 messages in five bytes", with(4, 1u << 26), "*** CAN'T SET UP MESSAGE TABLE: CLASS NO.0 ***"},
        {"a text block past the file's end", with(8, 1u << 30), "*** CAN'T SET UP MESSAGE TABLE: CLASS NO.0 ***"},
        {"a text block at an offset past the end", with(12, 0xFFFFFFF0u),
         "*** CAN'T SET UP MESSAGE TABLE: CLASS NO.0 ***"},
        {"more numbers than a status addresses", many_numbers, "*** CAN'T SET UP MESSAGE TABLE: CLASS NO.0 ***"},
        {"the well-formed file", one_class, "c"},
    };
    // A trial allocation shows whether the hooks really report. The volatile pointer keeps the
    // compiler from dropping the malloc and free pair.
    const bool hooks = largest_allocation([] {
                           void* volatile p = std::malloc(100);
                           std::free(p);
                       }) >= 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed for each case, as otherwise the file of the case before would still be open.
        reset_slots();
        put(ER_FAST_NAME, c.file);
        std::string text;
        const size_t largest = largest_allocation([&] { text = ERget(0x10000001); });
        EXPECT_EQ(text, c.text);
        if (hooks) {
            // For the 21-byte file the limit is 2 * 21 + 4096 = 4138 bytes, while tables sized for
            // 2^24 classes would take many megabytes.
            EXPECT_LT(largest, 2 * c.file.size() + 4096) << "allocations follow the file, not its counts";
        }
        // A refused file is opened afresh by the next lookup.
        if (std::string(c.text) == "ERget: Corrupted data in file.") {
            // Shows that the refused file was not left open in slot 0, whose fast file is meant by
            // the 1.
            EXPECT_FALSE(cer_isopen(0, 1));
        }
    }
    // Comes last, so the texts have been checked by then; the skip only tells that the sizes were
    // not.
    if (!hooks) GTEST_SKIP() << "no allocation hooks in this build: the texts were checked, the sizes were not";
}

TEST_F(MsgFile, LanguageCodes) {
    i4 code = 0;
    // Used only when no name is passed: "Deu" below gives 5 although the variable still says
    // ENGLISH. Without either, the default is 1.
    setenv("QZ_LANGUAGE", "ENGLISH", 1);
    EXPECT_EQ(ERlangcode(nullptr, &code), OK);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ERlangcode("Deu", &code), OK);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(ERlangcode("klingon", &code), ER_BADLANGUAGE);
    unsetenv("QZ_LANGUAGE");
    EXPECT_EQ(ERlangcode(nullptr, &code), OK);
    EXPECT_EQ(code, 1);
    char name[ER_MAX_LANGSTR + 1];
    // 18 is the highest code with a name, and 19 is the first one refused.
    EXPECT_EQ(ERlangstr(18, name), OK);
    EXPECT_STREQ(name, "ptb");
    EXPECT_EQ(ERlangstr(19, name), ER_BADLANGUAGE);
}

TEST_F(MsgFile, SixthLanguageFindsNoSlot) {
    i4 slot = -1;
    // Five languages, 2 to 6, take all the slots. Asking for 3 again finds the slot it has, while
    // a sixth language has nowhere to go.
    for (i4 lang = 2; lang <= 6; lang++) ASSERT_EQ(cer_nxtindex(lang, &slot), OK);
    EXPECT_EQ(cer_nxtindex(3, &slot), OK);  // one of the five
    EXPECT_EQ(cer_nxtindex(7, &slot), ER_MSGOVER);
    // Empties the table first, so that 42 fails for its own sake and not for want of a slot.
    reset_slots();
    EXPECT_EQ(cer_nxtindex(42, &slot), ER_BADLANGUAGE);
    // The slot taken for the bad language must be free again, or each such call would use up one.
    EXPECT_EQ(ERmulti[0].language, 0);  // given back
}

TEST_F(MsgFile, TestModeReadsPerClassFilesFirst) {
    ERinit(ER_MSGTEST, nullptr, nullptr, nullptr, nullptr);
    put(ER_SLOW_NAME, slow_file({{0x20010, "A", "50000", "normal"}}));
    // The name comes from the upper half of the status: 0x20010 belongs to s2.mnx and 0x30010 to
    // s3.mnx.
    put("s2.mnx", slow_file({{0x20010, "A", "50000", "per class"}}));
    EXPECT_STREQ(ERget(0x20010), "per class");
    EXPECT_FALSE(cer_isopen(0, 0));  // closed after use
    // No reset_slots here: the edited text is seen because test mode closes the file after each
    // lookup.
    put("s2.mnx", slow_file({{0x20010, "A", "50000", "edited"}}));
    EXPECT_STREQ(ERget(0x20010), "edited");
    EXPECT_STREQ(ERget(0x30010), "*** MESSAGE NOT FOUND id = 30010 ***");  // s3.mnx absent: normal file
    // The flag belongs to the process and would otherwise still be on after this case.
    ERinit(0, nullptr, nullptr, nullptr, nullptr);
}

TEST(MsgTestMode, DecidedFromTheEnvironment) {
    // "1" is not a yes: only the YES and TRUE forms turn it on, in upper or lower case. The
    // child's exit code carries the answer.
    struct {
        const char* value;
        int on;
    } cases[] = {{"YES", 1}, {"y", 1}, {"True", 1}, {"t", 1}, {"1", 0}, {"no", 0}, {"", 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process state
    EXPECT_EXIT(
            {
                setenv("QZ_MSG_TEST", c.value, 1);
                std::exit(cer_istest() ? 1 : 0);
            },
            ::testing::ExitedWithCode(c.on), "");
    }
}

// Lock callbacks surround a lookup.
int lock_calls = 0, unlock_calls = 0;
// The callbacks only count, so the case can tell that a lookup locks once and unlocks once.
STATUS count_p(MU_LOCK*) { lock_calls++; return OK; }
STATUS count_v(MU_LOCK*) { unlock_calls++; return OK; }
STATUS count_i(MU_LOCK*) { return OK; }
void count_n(MU_LOCK*, const char*) {}

TEST_F(MsgFile, LockCallbacksSurroundLookups) {
    put(ER_SLOW_NAME, slow_file({{0x10, "A", "50000", "a"}}));
    ASSERT_EQ(ERinit(ER_SEMAPHORE, count_p, count_v, count_i, count_n), OK);
    // Points at the function record itself. The second ERinit changes that record in place, so f
    // is used again below without being fetched anew.
    ER_SEMFUNCS* f = nullptr;
    EXPECT_TRUE(cer_issem(&f));
    EXPECT_STREQ(ERget(0x10), "a");
    EXPECT_EQ(lock_calls, 1);
    EXPECT_EQ(unlock_calls, 1);
    // With ER_MU_SEMFUNCS no callbacks are passed and the built-in lock functions are used; the
    // lookup must work the same, and the lock gets its name.
    ASSERT_EQ(ERinit(ER_SEMAPHORE | ER_MU_SEMFUNCS, nullptr, nullptr, nullptr, nullptr), OK);
    EXPECT_STREQ(ERget(0x10), "a");
    ASSERT_NE(f->er_sem, nullptr);
    EXPECT_STREQ(f->er_sem->name, "ER MU IO sem");
}

// Threads looking texts up at once: each slow answer stays its own until
// the same thread asks again, and fast classes load once (the sanitizer
// build sees a freed or torn answer).
TEST_F(MsgFile, LookupsFromSeveralThreads) {
    std::vector<Rec> recs;
    for (std::uint32_t i = 0; i < 64; i++)
        recs.push_back({0x10 + i, std::string("T").append(std::to_string(i)), "50000",
                        std::string("text ").append(std::to_string(i))});
    // Four records in each block, so the 64 texts are spread over 16 blocks.
    put(ER_SLOW_NAME, slow_file(recs, 4));
    put(ER_FAST_NAME, fast_file({{1, {{0, "one zero"}}}, {2, {{0, "two zero"}}}, {3, {{0, "three zero"}}}}));
    // Keeps the pointer and not a copy, because the point is that the memory behind it survives a
    // lookup by another thread.
    char* held = ERget(0x10);
    std::thread other([] { ERget(0x11); });
    other.join();
    EXPECT_STREQ(held, "text 0");  // another thread's lookup left it alone

    // One counter for each thread, so they write to separate elements and need no lock.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, &wrong] {
            for (int k = 0; k < 200; k++) {
                // Each thread starts 7 records further on, so they ask for different texts at the
                // same moment: thread 3 in round 10 wants record 31, status 0x2F, "text 31".
                const std::uint32_t i = std::uint32_t((t * 7 + k) % 64);
                const std::string want = std::string("text ").append(std::to_string(i));
                char* text = ERget(STATUS(0x10 + i));
                // Goes round classes 1 to 3, always number 0, so the threads ask for the same
                // class while it may still be loading.
                const char* fast = ERget(STATUS(0x10000000 | (u_i4(1 + k % 3) << 16)));
                char buf[100];
                i4 len = 0;
                CL_SYSCALL_ERROR err;
                if (ERslookup(STATUS(0x10 + i), nullptr, ER_TEXTONLY, nullptr, buf, sizeof buf - 1, 1, &len,
                              &err, 0, nullptr) != OK ||
                    want != buf)
                    wrong[size_t(t)]++;
                // The slow text is compared only now, after a fast ERget and an ERslookup by the
                // same thread, so neither of them may disturb it.
                if (want != text || std::strstr(fast, " zero") == nullptr) wrong[size_t(t)]++;
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}

}  // namespace
