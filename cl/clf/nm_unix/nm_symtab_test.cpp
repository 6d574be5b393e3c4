// Installation variables, the symbol table, its lock and log, and the
// standard locations, in a scratch installation made before any test runs
// (the facility sets itself up once per process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cl/clf/nm_unix/nmint.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/si.h"
#include "tools/testsupport/irregular.h"

namespace {

// Both strings stay empty until SetUp fills them, so the path helpers below give usable paths only
// while a test is running. The default arguments that use tbl() are worked out at each call, not
// at load time.
std::string g_root;   // QZ_SYSTEM
std::string g_files;  // its files (and admin) directory

// The scratch installation replaces the build's before the first test (and
// before anything calls the facility); it goes when the tests end.
class ScratchInstallation : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/nm_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_root = tmpl;
        g_files = g_root + "/varnel/files";
        // mkdir makes one level at a time, so the parent has to exist before g_files.
        mkdir((g_root + "/varnel").c_str(), 0755);
        mkdir(g_files.c_str(), 0755);
        setenv("QZ_SYSTEM", g_root.c_str(), 1);
        setenv("QZ_TEMPORARY", g_root.c_str(), 1);
        // With QZ_ADMIN unset the admin directory is the files directory. The symbol table path
        // and the NM_ADMIN case in StandardLocations both depend on that.
        unsetenv("QZ_ADMIN");
        unsetenv("QZ_CONFIG");
    }
    // A failed removal is only reported on stderr and does not fail the run.
    void TearDown() override {
        std::string cmd = "rm -rf '" + g_root + "'";
        if (system(cmd.c_str()) != 0) std::fprintf(stderr, "cleanup failed\n");
    }
};
// The initialiser registers the environment while the program loads, ahead of main. googletest
// takes ownership of the object, so nothing here may delete it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new ScratchInstallation);

std::string tbl() { return g_files + "/symbol.tbl"; }
std::string bak() { return g_files + "/symbol.bak"; }
std::string logf() { return g_files + "/symbol.log"; }
std::string lck() { return g_files + "/symbol.lck"; }

// A file that cannot be opened reads as an empty string. This lets a test take the log's contents
// before any log has been written.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds one table record of 256 bytes: name, TAB, value, blanks up to 255, then a newline. For
// "A" and "B" that is 3 characters, 252 blanks and the newline. Text longer than 255 is cut by the
// same resize.
std::string record(const std::string& name, const std::string& value) {
    std::string r = name + "\t" + value;
    r.resize(255, ' ');
    return r + "\n";
}

// Gives the file a modification time of its own so that a process that read
// it before sees the change (the check has whole seconds).
void bump(const std::string& path) {
    // The time starts at a fixed second and moves on by one at each call, so two writes within the
    // same real second still get different times, 1500000000 and then 1500000001.
    static long t = 1500000000;
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ++t;
    utimes(path.c_str(), tv);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The stream must be closed before bump. Bytes flushed later would set the modification time
    // back to the present.
    out.close();
    bump(path);
}

// Records are written in the order given and duplicates are not merged. An empty list makes a
// table of zero bytes.
void write_table(const std::vector<std::pair<std::string, std::string>>& vars,
                 const std::string& path = tbl()) {
    std::string bytes;
    for (const auto& [n, v] : vars) bytes += record(n, v);
    write_file(path, bytes);
}

// Cuts the file into 256-byte records and checks the shape of each on the way, so any test that
// reads the table back also checks its format. If a name occurs twice the later record wins, and a
// missing file gives an empty map.
std::map<std::string, std::string> read_table(const std::string& path = tbl()) {
    std::string bytes = slurp(path);
    EXPECT_EQ(bytes.size() % 256, 0u);
    std::map<std::string, std::string> vars;
    for (size_t off = 0; off + 256 <= bytes.size(); off += 256) {
        std::string r = bytes.substr(off, 256);
        EXPECT_EQ(r[255], '\n');
        size_t tab = r.find('\t');
        EXPECT_NE(tab, std::string::npos);
        // The count leaves out the newline at offset 255. With the TAB at 6, the value starts at 7
        // and runs for 248 characters.
        std::string v = r.substr(tab + 1, 255 - tab - 1);
        // For a value that is all blanks the search returns npos, and adding one wraps it to 0, so
        // the whole string is erased.
        v.erase(v.find_last_not_of(' ') + 1);
        vars[r.substr(0, tab)] = v;
    }
    return vars;
}

const char* gt(const char* name) {
    // Starts as null so that a null answer can be told from an empty string. The tests treat the
    // two as different results.
    char* v = nullptr;
    NMgtAt(name, &v);
    return v;
}

TEST(NMgtAt, EnvironmentFirstThenTable) {
    write_table({{"QZ_T1", "fromtable"}, {"QZ_T2", "two words "}, {"A", "B"}});
    unsetenv("QZ_T1");
    EXPECT_STREQ(gt("QZ_T1"), "fromtable");
    EXPECT_STREQ(gt("QZ_T2"), "two words");  // trailing blanks go, inner ones stay
    EXPECT_STREQ(gt("A"), "B");
    setenv("QZ_T1", "fromenv", 1);
    EXPECT_STREQ(gt("QZ_T1"), "fromenv");
    setenv("QZ_T1", "", 1);  // set empty hides the table's value
    ASSERT_NE(gt("QZ_T1"), nullptr);
    EXPECT_STREQ(gt("QZ_T1"), "");
    unsetenv("QZ_T1");
    const char* missing = gt("QZ_NOWHERE");  // absent from both: empty, not null
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing, "");
    // This name is longer than a whole record. The expected answer is null, unlike the empty
    // string given for a name that is merely absent.
    EXPECT_EQ(gt(std::string(300, 'Q').c_str()), nullptr);

    char* v = nullptr;
    // QZ_T1 is no longer in the environment at this point, so the table's value is the one
    // expected.
    ASSERT_EQ(NMgtVrnAt("QZ_T1", &v), OK);
    EXPECT_STREQ(v, "fromtable");
}

TEST(NMgtAt, EnvironmentChangesAreSeen) {
    // Each step changes the environment in place or by growing it; every
    // lookup after it sees the change.
    write_table({{"QZ_EA", "tA"}, {"QZ_EB", "tB"}, {"QZ_EAB", "tAB"}});
    // The steps build on each other, so their order matters. QZ_EA is a prefix of QZ_EAB, which
    // catches a match on part of a name: the second step sets QZ_EAB to 2 and QZ_EA must still
    // read 1. NM_TEST_OTHER is not looked up; it only changes the environment around the others.
    const struct {
        bool set;
        const char* name;
        const char* value;
        const char *ea, *eb, *eab;  // what the three names read after the step
    } steps[] = {
        {true, "QZ_EA", "1", "1", "tB", "tAB"},
        {true, "QZ_EAB", "2", "1", "tB", "2"},
        {true, "NM_TEST_OTHER", "x", "1", "tB", "2"},
        {true, "QZ_EA", "3", "3", "tB", "2"},
        {false, "QZ_EA", nullptr, "tA", "tB", "2"},
        {true, "QZ_EB", "", "tA", "", "2"},
        {false, "NM_TEST_OTHER", nullptr, "tA", "", "2"},
        {false, "QZ_EAB", nullptr, "tA", "", "tAB"},
        {true, "QZ_EA", "4", "4", "", "tAB"},
        {false, "QZ_EB", nullptr, "4", "tB", "tAB"},
        {false, "QZ_EA", nullptr, "tA", "tB", "tAB"},
    };
    for (const auto& s : steps) {
        if (s.set)
            setenv(s.name, s.value, 1);
        else
            unsetenv(s.name);
        const std::string step = std::string(s.set ? "set " : "unset ") + s.name;
        EXPECT_STREQ(gt("QZ_EA"), s.ea) << step;
        EXPECT_STREQ(gt("QZ_EB"), s.eb) << step;
        EXPECT_STREQ(gt("QZ_EAB"), s.eab) << step;
    }
}

TEST(NMgtAt, SystemLocationNeverFromTable) {
    write_table({{"QZ_SYSTEM", "/elsewhere"}});
    // The value is copied because the text getenv points at need not outlive the unsetenv below.
    std::string saved = getenv("QZ_SYSTEM");
    unsetenv("QZ_SYSTEM");
    EXPECT_EQ(gt("QZ_SYSTEM"), nullptr);
    // The later tests need the scratch root, so it is put back before this one ends.
    setenv("QZ_SYSTEM", saved.c_str(), 1);
    EXPECT_EQ(std::string(gt("QZ_SYSTEM")), saved);
}

TEST(NMgtAt, TableChangeIsSeen) {
    write_table({{"QZ_V", "one"}});
    // This pointer is kept across a rewrite of the table and an update through NMstVrnAt. The last
    // check reads through it again, so a reload must not free or overwrite text already handed
    // out.
    const char* first = gt("QZ_V");
    EXPECT_STREQ(first, "one");
    write_table({{"QZ_V", "two"}});
    EXPECT_STREQ(gt("QZ_V"), "two");
    ASSERT_EQ(NMstVrnAt("QZ_V", "three"), OK);
    EXPECT_STREQ(gt("QZ_V"), "three");
    EXPECT_STREQ(first, "one");  // an earlier answer is still readable
}

// An empty table is read once, like any other, and still reloaded when it
// changes.
TEST(NMgtAt, EmptyTableIsReloadedWhenItChanges) {
    write_table({});
    EXPECT_STREQ(gt("QZ_LATER"), "");
    // The second lookup covers the case where the empty table has already been read and has not
    // changed.
    EXPECT_STREQ(gt("QZ_LATER"), "");
    write_table({{"QZ_LATER", "now"}});
    EXPECT_STREQ(gt("QZ_LATER"), "now");
    write_table({});
    EXPECT_STREQ(gt("QZ_LATER"), "");
}

TEST(NMgtAt, DamagedTableReadsAsUnset) {
    std::string bytes = record("QZ_GOOD", "1") + record("QZ_CUT", "2");
    // The file is now 511 bytes, not a multiple of 256. The whole table is refused, so even the
    // intact QZ_GOOD record reads as null.
    bytes.pop_back();  // the last record lacks one byte
    write_file(tbl(), bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gt("QZ_GOOD"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // Comparing the entire captured text also shows that one lookup reports the damage only once.
    EXPECT_EQ(err, "Trashed symbol table " + tbl() + "\n");
    setenv("QZ_ENVONLY", "x", 1);
    EXPECT_STREQ(gt("QZ_ENVONLY"), "x");
    unsetenv("QZ_ENVONLY");

    // This record has the right length, 256 bytes, so only the absent TAB can give it away.
    write_file(tbl(), std::string(255, 'x') + "\n");  // a record without a TAB
    testing::internal::CaptureStderr();
    EXPECT_EQ(gt("QZ_GOOD"), nullptr);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    write_table({});
}

// A FIFO that no one writes, or a directory, in place of the table: it
// cannot be opened, at once, and nothing is made over it.
TEST(NMgtAt, TableThatIsNotRegularIsRefusedAtOnce) {
    for (irregular::Kind k : irregular::kBoth) {
        SCOPED_TRACE(irregular::name(k));
        ASSERT_TRUE(irregular::place(tbl(), k));
        // The calls are made in a child, and its answer is checked for having arrived as well as
        // for its status. NMreadsyms runs only if NM_initsym succeeded, so the first failure is
        // the one reported.
        const irregular::Answer a = irregular::in_child([] {
            STATUS st = NM_initsym();
            if (st == OK) st = NMreadsyms();
            return long{st};
        });
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, NM_CANT_OPEN);
        struct stat sb;
        // lstat looks at the entry itself. Finding the same kind of object still there shows that
        // it was not replaced by a new table.
        ASSERT_EQ(lstat(tbl().c_str(), &sb), 0);
        EXPECT_TRUE(k == irregular::Kind::kFifo ? S_ISFIFO(sb.st_mode) : S_ISDIR(sb.st_mode));
    }
    // rmdir works only on a directory, so this relies on the directory being the last kind placed
    // by the loop.
    ASSERT_EQ(rmdir(tbl().c_str()), 0);
    write_table({});
}

TEST(NMstVrnAt, AddChangeAndUnchanged) {
    write_table({{"QZ_KEEP", "k"}});
    // The log is shared by all tests in the process. Keeping its old contents lets the test cut
    // out just the block added by this update.
    std::string log0 = slurp(logf());
    ASSERT_EQ(NMstVrnAt("QZ_NEW", "v1"), OK);
    auto vars = read_table();
    EXPECT_EQ(vars["QZ_NEW"], "v1");
    EXPECT_EQ(vars["QZ_KEEP"], "k");
    EXPECT_EQ(slurp(tbl()).substr(0, 256), record("QZ_KEEP", "k"));  // order kept
    EXPECT_STREQ(gt("QZ_NEW"), "v1");
    std::string log1 = slurp(logf());
    ASSERT_GT(log1.size(), log0.size());
    std::string block = log1.substr(log0.size());
    // rfind with position 0 can match only at the start, so this tests that the block begins with
    // the session heading.
    EXPECT_EQ(block.rfind("*********************\n*** BEGIN SESSION ***\n"
                          "*********************\n\nhost:          ", 0),
              0u)
        << block;
    EXPECT_NE(block.find("\nuser:          "), std::string::npos);
    EXPECT_NE(block.find("\ntime:          "), std::string::npos);
    EXPECT_NE(block.find("\nADD QZ_NEW ... (v1)\n\n"), std::string::npos) << block;

    std::string before = slurp(tbl());
    // Trailing blanks are lost in the padding of a record, so this value equals the stored one.
    // Neither the table nor the log may be written.
    ASSERT_EQ(NMstVrnAt("QZ_NEW", "v1   "), OK);  // same after trimming
    EXPECT_EQ(slurp(tbl()), before);
    EXPECT_EQ(slurp(logf()), log1);

    ASSERT_EQ(NMstVrnAt("QZ_NEW", "v2"), OK);
    EXPECT_EQ(read_table()["QZ_NEW"], "v2");
    EXPECT_NE(slurp(logf()).find("\nCHANGE QZ_NEW: (v1)...(v2)\n\n"), std::string::npos);
    EXPECT_EQ(access(lck().c_str(), F_OK), -1);  // the lock is gone
}

TEST(NMstVrnAt, PortValuesStayOutOfTheLog) {
    write_table({});
    ASSERT_EQ(NMstVrnAt("QZ_GCN01_PORT", "secretvalue"), OK);
    // Case is ignored when deciding to hide the value, but not when matching names: the log must
    // show this as an ADD although the upper-case name already exists.
    ASSERT_EQ(NMstVrnAt("qz_gcn01_port", "other"), OK);  // any case
    ASSERT_EQ(NMstVrnAt("QZ_GCN01_PORT", "changed"), OK);
    std::string log = slurp(logf());
    EXPECT_NE(log.find("\nADD QZ_GCN01_PORT\n\n"), std::string::npos);
    EXPECT_NE(log.find("\nADD qz_gcn01_port\n\n"), std::string::npos);
    EXPECT_NE(log.find("\nCHANGE QZ_GCN01_PORT\n\n"), std::string::npos);
    // The search covers the whole log, including blocks from other tests, so no other test may
    // store a value containing either of these words.
    EXPECT_EQ(log.find("secretvalue"), std::string::npos);
    EXPECT_EQ(log.find("changed"), std::string::npos);
}

TEST(NMstVrnAt, RefusesTextThatCannotBeReadBack) {
    write_table({});
    // A TAB ends the name and a newline ends the record, so either one inside the text would break
    // the format. An empty name is refused too, and none of the three calls may leave a record
    // behind.
    EXPECT_EQ(NMstVrnAt("QZ_A\tB", "x"), FAIL);
    EXPECT_EQ(NMstVrnAt("QZ_A", "line\nbreak"), FAIL);
    EXPECT_EQ(NMstVrnAt("", "x"), FAIL);
    EXPECT_TRUE(read_table().empty());
}

TEST(NMstVrnAt, LongValueIsCutAtTheRecord) {
    write_table({});
    std::string longv(300, 'v');
    ASSERT_EQ(NMstVrnAt("QZ_LONG", longv.c_str()), OK);
    std::string bytes = slurp(tbl());
    ASSERT_EQ(bytes.size(), 256u);
    // "QZ_LONG" and its TAB take 8 of the 255 characters, so 247 of the 300 v's remain. The call
    // still returns OK.
    EXPECT_EQ(read_table()["QZ_LONG"], std::string(255 - 8, 'v'));
}

TEST(NMstVrnAt, BackupFollowsOnlySmallChanges) {
    std::vector<std::pair<std::string, std::string>> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({"QZ_B" + std::to_string(i), "x"});
    write_table(ten);
    write_table(ten, bak());
    // Table and backup both hold ten records, so adding one is a small change and the backup grows
    // to 11 records as well.
    ASSERT_EQ(NMstVrnAt("QZ_B10", "x"), OK);
    EXPECT_EQ(slurp(bak()).size(), 11u * 256);
    EXPECT_EQ(read_table(bak())["QZ_B10"], "x");

    // The table is now far smaller than the backup. After the update it has 3 records against 11,
    // and the backup must keep its 11 so that the lost variables are not wiped from it too.
    write_table({{"QZ_ONLY1", "a"}, {"QZ_ONLY2", "b"}});
    ASSERT_EQ(NMstVrnAt("QZ_ONLY3", "c"), OK);
    EXPECT_EQ(read_table().size(), 3u);
    EXPECT_EQ(slurp(bak()).size(), 11u * 256);  // a good backup is kept

    unlink(bak().c_str());
    ASSERT_EQ(NMstVrnAt("QZ_ONLY4", "d"), OK);
    EXPECT_EQ(read_table(bak()).size(), 4u);  // no backup: one is written
}

// The lock file of a process that has ended is taken over.
TEST(NMlock, StaleLockOfDeadProcessIsTakenOver) {
    write_table({});
    pid_t dead = fork();
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // output buffers.
    if (dead == 0) _exit(0);
    // The child must be reaped before its id is used. Until then it is a zombie and its id still
    // counts as existing.
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    // The lock file holds the owner's process id as decimal text.
    write_file(lck(), std::to_string(dead));
    ASSERT_EQ(NMstVrnAt("QZ_AFTER_STALE", "yes"), OK);
    EXPECT_EQ(read_table()["QZ_AFTER_STALE"], "yes");
    EXPECT_EQ(access(lck().c_str(), F_OK), -1);
}

// A living process whose id is in the file but that does not hold the lock
// (its id was reused) does not keep the table locked.
TEST(NMlock, ReusedIdDoesNotHoldTheLock) {
    write_table({});
    // The parent process is certain to be a different process from this one, and it holds no flock
    // on the file. A living id alone must therefore not count as a held lock.
    write_file(lck(), std::to_string(getppid()));
    ASSERT_EQ(NMstVrnAt("QZ_AFTER_REUSE", "yes"), OK);
    EXPECT_EQ(read_table()["QZ_AFTER_REUSE"], "yes");
}

// A living holder is waited for; its update and ours both land.
TEST(NMlock, LivingHolderIsWaitedFor) {
    write_table({});
    // The pipe makes the parent wait until the child really holds the lock. Without it the update
    // could run first and nothing would be tested.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // O_EXCL makes the open fail if a lock file is already there. Each failing step has its
        // own exit code, which shows up in the WEXITSTATUS check.
        int fd = open(lck().c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) _exit(2);
        // A real holder shows both signs, the flock on the file and its id inside it.
        flock(fd, LOCK_EX);
        std::string me = std::to_string(getpid());
        if (write(fd, me.data(), me.size()) < 0) _exit(3);
        if (write(ready[1], "r", 1) != 1) _exit(4);
        // Keeps the lock long enough for the parent to start its update and find it taken.
        usleep(700 * 1000);
        // Update the table the way a holder does, then let go.
        std::ofstream(tbl(), std::ios::app) << record("QZ_HOLDER", "h");
        // The temporary stream closes at the end of its own statement, so the record is in the
        // file before the lock is given up.
        unlink(lck().c_str());
        close(fd);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(NMstVrnAt("QZ_WAITER", "w"), OK);
    int ws = 0;
    ASSERT_EQ(waitpid(holder, &ws, 0), holder);
    EXPECT_EQ(WEXITSTATUS(ws), 0);
    // QZ_HOLDER was added while the parent was waiting. It survives only if the update works from
    // the table as it stands after the lock is obtained.
    auto vars = read_table();
    EXPECT_EQ(vars["QZ_HOLDER"], "h");
    EXPECT_EQ(vars["QZ_WAITER"], "w");
    close(ready[0]);
    close(ready[1]);
}

TEST(NMlock, EmptyLockFileIsAbandonedAfterTenLooks) {
    write_table({});
    // An empty file names no process to check, so the update can succeed only by giving up on the
    // file.
    write_file(lck(), "");
    ASSERT_EQ(NMstVrnAt("QZ_AFTER_EMPTY", "yes"), OK);
    EXPECT_EQ(read_table()["QZ_AFTER_EMPTY"], "yes");
}

// Processes updating the table at once: every variable lands and every
// record stays whole.
TEST(NMlock, ConcurrentUpdatesKeepTheTableConsistent) {
    write_table({{"QZ_BASE", "b"}});
    constexpr int kProcs = 4, kEach = 8;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i) {
                std::string n = "QZ_P" + std::to_string(p) + "_" + std::to_string(i);
                // A child stops at its first failed update, and the parent sees this as a non-zero
                // exit status.
                if (NMstVrnAt(n.c_str(), std::to_string(i).c_str()) != OK) _exit(1);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int ws = 0;
        ASSERT_EQ(waitpid(k, &ws, 0), k);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    }
    auto vars = read_table();
    // Four processes adding 8 variables each, plus QZ_BASE, make 33. An update lost to another
    // process would lower the count.
    EXPECT_EQ(vars.size(), 1u + kProcs * kEach);
    for (int p = 0; p < kProcs; ++p)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(vars["QZ_P" + std::to_string(p) + "_" + std::to_string(i)],
                      std::to_string(i));
    EXPECT_EQ(access(lck().c_str(), F_OK), -1);
}

TEST(NMloc, StandardLocations) {
    std::string base = g_root + "/varnel";
    // A null file asks for the directory itself. NM_TEMP gives the root because SetUp points
    // QZ_TEMPORARY there, and the NM_TEMPLATE row shows that its file argument has no effect.
    struct {
        i4 what, kind;
        const char* file;
        std::string want;
    } cases[] = {
        {NM_ADMIN, LO_KIND_FILE, "config.dat", g_files + "/config.dat"},
        {NM_FILES, LO_KIND_FILE, "desc.chx", g_files + "/desc.chx"},
        {NM_FILES, LO_KIND_DIR, "charsets/x", g_files + "/charsets/x"},
        {NM_FILES, LO_KIND_PATH_FILE, "zoneinfo/GMT", g_files + "/zoneinfo/GMT"},
        {NM_BIN, LO_KIND_DIR, nullptr, base + "/bin"},
        {NM_LIB32, LO_KIND_DIR, nullptr, base + "/lib/lp32"},
        {NM_LIB64, LO_KIND_DIR, nullptr, base + "/lib/lp64"},
        {NM_LOG, LO_KIND_FILE, "errlog.log", g_files + "/errlog.log"},
        {NM_SUBDIR, LO_KIND_DIR, "abc", base + "/abc"},
        {NM_TEMP, LO_KIND_FILE, "t", g_root + "/t"},
        {NM_TEMPLATE, 2, "ignored", base + "/dbtmplt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.what) + " " + (c.file ? c.file : "-"));
        LO_PATH loc;
        ASSERT_EQ(NMloc(c.what, c.kind, c.file, &loc), OK);
        EXPECT_EQ(std::string(loc.string), c.want);
    }
    LO_PATH loc;
    EXPECT_EQ(NMloc(7, LO_KIND_FILE, nullptr, &loc), NM_BAD_LOC);
    EXPECT_EQ(NMloc(11, LO_KIND_FILE, nullptr, &loc), NM_BAD_LOC);
    EXPECT_EQ(NMloc(14, LO_KIND_FILE, nullptr, &loc), NM_BAD_LOC);
    // Kind 2 is accepted for NM_TEMPLATE above but refused for NM_SUBDIR.
    EXPECT_EQ(NMloc(NM_SUBDIR, 2, "x", &loc), NM_BAD_LOC);

    ASSERT_EQ(NMloc(NM_FILES, LO_KIND_FILE, "a", &loc), OK);
    EXPECT_STREQ(loc.fname, "a");

    // QZ_BINARY replaces the whole bin directory, and it takes effect although NMloc has already
    // been called. It is unset afterwards so that NM_BIN goes back to the standard place.
    setenv("QZ_BINARY", "/opt/bin", 1);
    ASSERT_EQ(NMloc(NM_BIN, LO_KIND_FILE, "tool", &loc), OK);
    EXPECT_STREQ(loc.string, "/opt/bin/tool");
    unsetenv("QZ_BINARY");
}

TEST(NMloc, EachThreadHasItsOwnBuffer) {
    LO_PATH mine;
    ASSERT_EQ(NMloc(NM_BIN, LO_KIND_DIR, nullptr, &mine), OK);
    // A copy of the text is needed here, since comparing the pointer with itself later would prove
    // nothing.
    std::string before = mine.string;
    std::thread t([] {
        LO_PATH other;
        EXPECT_EQ(NMloc(NM_ADMIN, LO_KIND_FILE, "x", &other), OK);
    });
    // Joining first makes sure the other thread's call has finished before the buffer is compared.
    t.join();
    EXPECT_EQ(std::string(mine.string), before);
}

// The temporary name can be guessed; a link planted under it must not make
// NMt_open create or empty the file it points at.
TEST(NMopen, TemporaryFileNeverFollowsAPlantedLink) {
    LO_PATH probe;
    char probebuf[LO_MAX_LOC + 1];
    ASSERT_EQ(LOfroms(LO_KIND_FILE, std::strcpy(probebuf, "x"), &probe), OK);
    // Takes one name from the counter so that the next one can be worked out.
    ASSERT_EQ(LOuniq("nml", "tmp", &probe), OK);
    // The name ends in the %08X counter before ".tmp": the next one is +1.
    std::string name = probe.fname;
    // The last 12 characters are 8 hex digits and ".tmp". If they are 0000000A.tmp, n is 10 and
    // the next name ends in 0000000B.tmp.
    unsigned long n = std::stoul(name.substr(name.size() - 12, 8), nullptr, 16);
    char next[16];
    std::snprintf(next, sizeof next, "%08lX", n + 1);
    std::string guessed = g_root + "/" + name.substr(0, name.size() - 12) + next + ".tmp";
    std::string victim = g_root + "/victim.txt";
    write_file(victim, "keep me");
    ASSERT_EQ(symlink(victim.c_str(), guessed.c_str()), 0);

    LO_PATH loc;
    FILE* f = nullptr;
    // This must be the very next use of the counter after the probe, or the guessed name would not
    // be the one tried.
    EXPECT_NE(NMt_open("w", "nml", "tmp", &loc, &f), OK);
    EXPECT_EQ(f, nullptr);
    if (f) fclose(f);
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
    unlink(guessed.c_str());
    unlink(victim.c_str());
}

TEST(NMopen, TemporaryAndFilesDirectory) {
    LO_PATH loc;
    FILE* f = nullptr;
    ASSERT_EQ(NMt_open("w", "nmt", "tmp", &loc, &f), OK);
    ASSERT_NE(f, nullptr);
    fclose(f);
    std::string path = loc.string;
    // Matching at position 0 checks that the file lies directly under the temporary directory and
    // starts with the given prefix.
    EXPECT_EQ(path.rfind(g_root + "/nmt", 0), 0u);
    EXPECT_EQ(path.substr(path.size() - 4), ".tmp");
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    unlink(path.c_str());

    // f still holds the old, closed stream here, so the null check below shows that a failed open
    // clears it.
    EXPECT_EQ(NMf_open("r", "no-such-file", &f), SI_CANT_OPEN);
    EXPECT_EQ(f, nullptr);
    write_file(g_files + "/here.txt", "x");
    ASSERT_EQ(NMf_open("r", "here.txt", &f), OK);
    fclose(f);
}

TEST(NMopen, FilesDirectoryFileThatIsNotRegularIsRefusedAtOnce) {
    const std::string path = g_files + "/odd.txt";
    for (irregular::Kind k : irregular::kBoth) {
        SCOPED_TRACE(irregular::name(k));
        ASSERT_TRUE(irregular::place(path, k));
        const irregular::Answer a = irregular::in_child([] {
            FILE* f = nullptr;
            const STATUS st = NMf_open("r", "odd.txt", &f);
            // A stream returned together with an error would otherwise go unnoticed; -1 makes the
            // status check fail in that case.
            return f ? -1L : long{st};  // a stream must not come with a failure
        });
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, long{SI_CANT_OPEN});
    }
    std::filesystem::remove_all(path);
}

TEST(NMpartition, SetOnceWithCheckedName) {
    // The buffer starts with other text to show that NMgetpart empties it when no partition is
    // set.
    char buf[16] = "junk";
    EXPECT_EQ(NMgetpart(buf), nullptr);
    EXPECT_STREQ(buf, "");
    // The order of the cases matters because a name can be set only once. The refused names come
    // first and must leave it unset, "part1" is then accepted, and "other" is refused although it
    // is well formed. A name of 9 letters is too long, and a leading digit or an underscore is a
    // bad character.
    struct {
        const char* name;
        STATUS status;
    } cases[] = {
        {nullptr, NM_PART_NONE}, {"", NM_PART_NONE},     {"abcdefghi", NM_PART_LONG},
        {"1abc", NM_PART_CHAR},  {"ab_c", NM_PART_CHAR}, {"part1", OK},
        {"other", NM_PART_SET},
    };
    for (const auto& c : cases) EXPECT_EQ(NMsetpart(c.name), c.status) << (c.name ? c.name : "null");
    EXPECT_STREQ(NMgetpart(buf), "part1");
    EXPECT_STREQ(buf, "part1");
    EXPECT_EQ(DIAGObjectRead(), 0);
}

}  // namespace
