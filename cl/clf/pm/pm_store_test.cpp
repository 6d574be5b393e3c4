// Configuration store: file grammar, wildcard precedence, chained loading
// with protect.dat and QZ_CONFIG_LOCAL, insert/delete/scan, and writing
// back a store that reads back the same in a fresh process.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cl/hdr/id.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/si.h"
#include "tools/testsupport/irregular.h"

namespace fs = std::filesystem;

namespace {

// The admin directory is chosen once per process: point it at a directory
// of this test before anything asks.
char admin_path[64];
pid_t admin_owner;

// Runs through atexit, whose handlers a forked child inherits. Without the pid test, a child
// leaving through exit() would delete the directory its parent still uses.
void remove_admin() {
    if (getpid() == admin_owner) fs::remove_all(admin_path);
}

// Called while static objects are initialised, so the environment is set before main runs. mkdtemp
// fills in the X's inside admin_path itself, which lets remove_admin, a handler without arguments,
// find the directory later.
std::string make_admin() {
    std::snprintf(admin_path, sizeof admin_path, "/tmp/pm_store_test.XXXXXX");
    char* dir = mkdtemp(admin_path);
    if (dir == nullptr) std::abort();
    admin_owner = getpid();
    std::atexit(remove_admin);
    // QZ_ADMIN is replaced even when inherited, while the last argument 0 below keeps a QZ_SYSTEM
    // that is already set. With neither QZ_SYSTEM nor QZ_CONFIG, a load without a location answers
    // PM_NO_QZ_SYSTEM.
    setenv("QZ_ADMIN", dir, 1);
    setenv("QZ_SYSTEM", dir, 0);  // the admin files need an installation
    return dir;
}
const std::string admin_dir = make_admin();

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Problem {
    STATUS status;
    i4 line;  // -1 when not given
    std::string path;
};
std::vector<Problem> problems;

// Tells two layouts apart by count: the loader sends line and path for a syntax error, and the
// path alone for a file that does not open or a directory it refuses.
void record_problem(STATUS status, i4 count, ER_MSG_PARAM* params) {
    Problem p{status, -1, ""};
    if (count == 2) {
        p.line = *static_cast<i4*>(params[0].er_value);
        p.path = static_cast<const char*>(params[1].er_value);
    } else if (count == 1) {
        p.path = static_cast<const char*>(params[0].er_value);
    }
    problems.push_back(p);
}

// Every entry "NAME=VALUE\n" in scan order.
std::string listing(PM_STORE* ctx) {
    std::string out;
    PM_SCAN_REC state{};
    const char* name = nullptr;
    const char* value = nullptr;
    // The pattern on the first call starts the scan; null on later calls continues it from state.
    // "^" matches at the start of every name, so nothing is filtered out.
    for (STATUS s = PMmScan(ctx, "^", &state, nullptr, &name, &value); s == OK;
         s = PMmScan(ctx, nullptr, &state, nullptr, &name, &value))
        out += std::string(name) + "=" + value + "\n";
    return out;
}

// Gives each test a new context and a directory named after the test, under the shared admin
// directory. Tests that need a second store free and replace ctx themselves, and TearDown frees
// the one that is left.
class StoreTest : public testing::Test {
protected:
    void SetUp() override {
        problems.clear();
        unsetenv("QZ_CONFIG_LOCAL");
        ASSERT_EQ(PMmInit(&ctx), OK);
        dir = fs::path(admin_dir) / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
    }
    void TearDown() override {
        PMmFree(ctx);
        unsetenv("QZ_CONFIG_LOCAL");
    }

    // Loads text as a single file (not named config.dat).
    STATUS load_text(const std::string& text, const std::string& file = "store.txt") {
        std::string path = (dir / file).string();
        write_file(path, text);
        return load_path(path);
    }
    // PMmLoad returns OK without reading when ctx is already loaded, so a second call has an
    // effect only if the first failed. A syntax error comes back as PM_BAD_FILE, while
    // record_problem receives PM_SYNTAX_ERROR.
    STATUS load_path(const std::string& path) {
        std::snprintf(locbuf, sizeof locbuf, "%s", path.c_str());
        LO_PATH loc;
        EXPECT_EQ(LOfroms(LO_KIND_PATH_FILE, locbuf, &loc), OK);
        return PMmLoad(ctx, &loc, record_problem);
    }
    std::string get(const char* name) {
        const char* v = nullptr;
        return PMmGet(ctx, name, &v) == OK ? v : "<none>";
    }

    PM_STORE* ctx = nullptr;
    fs::path dir;
    char locbuf[LO_MAX_LOC + 1];
};

struct GrammarCase {
    std::string file;
    const char* name;
    std::string value;  // "<none>" when absent
};

// A resource line of exactly `bytes` bytes before its newline.
std::string line_of(const std::string& head, size_t bytes) { return head + std::string(bytes - head.size(), 'v'); }

// Tokens join with nothing between them, so 'it''s' is two quoted tokens giving its. Octal \101 is
// 65, the letter A, while \q is no known escape and keeps its backslash. A line that begins with a
// blank continues the value: " QZ.B: y" adds QZ.B: and y to x and names no resource.
TEST_F(StoreTest, FileGrammar) {
    // In the longest rows "qz.l: " takes 6 of the 1023 bytes, leaving 1017 for the value. Such a
    // line fills the reader's buffer before its newline, so the loader peeks at one more byte and
    // accepts a newline or the end of the file.
    const GrammarCase cases[] = {
        {"QZ.MYHOST.X: a b\n", "qz.myhost.x", "ab"},
        {"QZ.MYHOST.X: 'a b'\n", "QZ.MYHOST.X", "a b"},
        {"qz.h.x = v\n", "QZ.H.X", "v"},
        {"qz.h.x:v\n", "QZ.H.X", "v"},
        {"qz.h.x :a:b=c\n", "QZ.H.X", "a:b=c"},
        {"qz.h.x: 'it''s'\n", "QZ.H.X", "its"},
        {"qz.h.x: '\\101\\q'\n", "QZ.H.X", "A\\q"},
        {"qz.h.x: 'a\\tb\\\\'\n", "QZ.H.X", "a\tb\\"},
        {"qz.h.x: 'don\\'t'\n", "QZ.H.X", "don't"},
        {"qz.h.x: a # a comment\n", "QZ.H.X", "a"},
        {"# comment\n\nqz.h.x: a\n", "QZ.H.X", "a"},
        {"qz.h.x: a\n b\n\tc\n", "QZ.H.X", "abc"},
        {"qz.a: x\n QZ.B: y\n", "QZ.A", "xQZ.B:y"},
        {"qz.a: x\n QZ.B: y\n", "QZ.B", "<none>"},
        {"qz.h.x:\n", "QZ.H.X", ""},
        {"qz.h.x: 1\nqz.h.x: 2\n", "QZ.H.X", "2"},
        {"qz.abc*.x: lit\n", "QZ.ABC*.X", "lit"},
        {"qz.h-1.a$b@c#d: ok\n", "QZ.H-1.A$B@C#D", "ok"},
        // A name given again keeps its children; quoted and plain tokens join.
        {"qz.a: 1\nqz.a.b: 2\nqz.a: 3\n", "QZ.A", "3"},
        {"qz.a: 1\nqz.a.b: 2\nqz.a: 3\n", "QZ.A.B", "2"},
        {"qz.a: x'y z'q w\n", "QZ.A", "xy zqw"},
        // The longest line, with and without its newline at the end.
        {line_of("qz.l: ", 1023) + "\nqz.m: y\n", "QZ.L", std::string(1017, 'v')},
        {line_of("qz.l: ", 1023) + "\nqz.m: y\n", "QZ.M", "y"},
        {line_of("qz.l: ", 1023), "QZ.L", std::string(1017, 'v')},
    };
    for (const auto& c : cases) {
        // A loaded context ignores further loads and keeps its entries, so each row needs a store
        // of its own.
        PMmFree(ctx);
        ASSERT_EQ(PMmInit(&ctx), OK);
        problems.clear();
        EXPECT_EQ(load_text(c.file), OK) << c.file;
        EXPECT_TRUE(problems.empty()) << c.file;
        EXPECT_EQ(get(c.name), c.value) << c.file;
    }
}

struct SyntaxCase {
    std::string file;
    i4 line;
};

TEST_F(StoreTest, SyntaxErrorsStopTheLoad) {
    const SyntaxCase cases[] = {
        {" qz.a: x\n", 1},
        {"qz.a: x\n.qz.b: y\n", 2},
        {"qz.a: x\nqz..b: y\n", 2},
        {"qz.a: x\nqz.b y\n", 2},
        {"qz.a: x\nqz.*b: y\n", 2},
        {"qz.a: '\\0'\n", 1},
        {"qz.a: 'open\nqz.b: y\n", 1},
        {"qz.a: \"x\"\n", 1},
        {"qz.a: x\n\n:y\n", 3},
        // A line longer than 1023 bytes: its tail is no resource of its own.
        {"qz.a: x\n" + line_of("qz.b: ", 1023) + "qz.planted: y\n", 2},
        {"qz.a: x\n# " + std::string(1021, 'c') + "qz.planted: y\n", 2},
    };
    for (const auto& c : cases) {
        PMmFree(ctx);
        ASSERT_EQ(PMmInit(&ctx), OK);
        problems.clear();
        EXPECT_EQ(load_text(c.file), PM_BAD_FILE) << c.file;
        ASSERT_EQ(problems.size(), 1u) << c.file;
        EXPECT_EQ(problems[0].status, PM_SYNTAX_ERROR);
        EXPECT_EQ(problems[0].line, c.line) << c.file;
        EXPECT_EQ(problems[0].path, (dir / "store.txt").string());
        EXPECT_EQ(get("QZ.PLANTED"), "<none>") << c.file;
    }
    // What came before the error stays; the store is not marked loaded, so
    // a later load parses again.
    EXPECT_EQ(get("QZ.A"), "x");
    // ctx is still the store of the last row. Its overlong line starts with "#", not a blank,
    // which ends the value before it, so qz.a was stored before the load failed.
    write_file((dir / "store.txt").string(), "qz.c: z\n");
    EXPECT_EQ(load_path((dir / "store.txt").string()), OK);
    EXPECT_EQ(get("QZ.C"), "z");
}

TEST_F(StoreTest, MissingFileReportsPath) {
    std::string path = (dir / "nothere.txt").string();
    EXPECT_NE(load_path(path), OK);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].status, PM_OPEN_FAILED);
    EXPECT_EQ(problems[0].path, path);
}

// A FIFO that no one writes, or a directory, in the file's place: refused
// at once, with the status and report of a file that does not open.
TEST_F(StoreTest, FileThatIsNotRegularIsRefusedAtOnce) {
    const std::string path = (dir / "config.dat").string();
    for (irregular::Kind k : irregular::kBoth) {
        SCOPED_TRACE(irregular::name(k));
        ASSERT_TRUE(irregular::place(path, k));
        // Opening a FIFO for reading can block until a writer comes. What a child process adds to
        // problems stays in its own memory, so the lambda checks the report itself and returns -1
        // if it is wrong.
        const irregular::Answer a = irregular::in_child([&] {
            const STATUS st = load_path(path);
            const bool reported = problems.size() == 1 && problems[0].status == PM_OPEN_FAILED &&
                                  problems[0].path == path;
            return reported ? long{st} : -1L;
        });
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, SI_CANT_OPEN);
    }
}

// "myhost" has a branch of its own and gives 2; "otherhost" has none and falls back to the star's
// 1. A name must match in full: stopping short at gca or going on past trace_level finds nothing.
TEST_F(StoreTest, ExactBeforeStarPrecedence) {
    ASSERT_EQ(load_text("qz.*.gca.trace_level: 1\n"
                        "qz.myhost.gca.trace_level: 2\n"),
              OK);
    EXPECT_EQ(get("qz.myhost.gca.trace_level"), "2");
    EXPECT_EQ(get("qz.otherhost.gca.trace_level"), "1");
    EXPECT_EQ(get("qz.myhost.gca"), "<none>");
    EXPECT_EQ(get("qz.myhost.gca.trace_level.x"), "<none>");
}

// Inserting QZ.H.Y.Z creates a record for QZ.H.Y without a value. At the last level that record is
// taken before the star and ends the search there, whereas QZ.H.W has no record and gets the
// star's value.
TEST_F(StoreTest, ValuelessExactRecordHidesStarAtLastLevel) {
    ASSERT_EQ(PMmInsert(ctx, "QZ.H.*", "star"), OK);
    ASSERT_EQ(PMmInsert(ctx, "QZ.H.Y.Z", "deep"), OK);
    EXPECT_EQ(get("QZ.H.Y"), "<none>");
    EXPECT_EQ(get("QZ.H.W"), "star");

    // With the star one level higher, the valueless QZ.H.Y does not end the search: the lookup
    // still tries the QZ.*.Y branch and finds its value.
    PMmFree(ctx);
    ASSERT_EQ(PMmInit(&ctx), OK);
    ASSERT_EQ(PMmInsert(ctx, "QZ.*.Y", "star-level-1"), OK);
    ASSERT_EQ(PMmInsert(ctx, "QZ.H.Y.Z", "deep"), OK);
    EXPECT_EQ(get("QZ.H.Y"), "star-level-1");
}

TEST_F(StoreTest, RequestsWithDefaults) {
    ASSERT_EQ(PMmInsert(ctx, "gca_trace_level", "3"), OK);
    // With no defaults set, "!" stands for nothing and the request is the bare name. Once qz and
    // h1 are set at 0 and 1 it becomes qz.h1.gca_trace_level and gives 4, while "$" takes only the
    // default of its own position.
    EXPECT_EQ(get("!.gca_trace_level"), "3");
    ASSERT_EQ(PMmInsert(ctx, "qz.h1.gca_trace_level", "4"), OK);
    ASSERT_EQ(PMmSetDefault(ctx, 0, "qz"), OK);
    ASSERT_EQ(PMmSetDefault(ctx, 1, "h1"), OK);
    EXPECT_EQ(get("!.gca_trace_level"), "4");
    EXPECT_EQ(get("qz.$.gca_trace_level"), "4");
    EXPECT_STREQ(PMmGetDefault(ctx, 1), "H1");
    EXPECT_EQ(PMmSetDefault(ctx, 10, "x"), PM_BAD_INDEX);
    EXPECT_EQ(PMmSetDefault(ctx, 2, "a.b"), PM_BAD_REQUEST);
    EXPECT_EQ(PMmSetDefault(ctx, 2, "a b"), PM_BAD_REQUEST);
    // Clearing sets the highest index to the highest set one below it.
    ASSERT_EQ(PMmSetDefault(ctx, 5, "e"), OK);
    ASSERT_EQ(PMmSetDefault(ctx, 5, nullptr), OK);
    EXPECT_EQ(get("!.gca_trace_level"), "4");
    EXPECT_EQ(PMmGetDefault(ctx, 5), nullptr);
}

TEST_F(StoreTest, InsertDeleteAndScan) {
    EXPECT_EQ(PMmInsert(ctx, "qz.b", "2"), OK);
    EXPECT_EQ(PMmInsert(ctx, "qz.a", "1"), OK);
    EXPECT_EQ(PMmInsert(ctx, "qz.c.d", "3"), OK);
    EXPECT_EQ(PMmInsert(ctx, "qz.a", "again"), PM_FOUND);
    EXPECT_EQ(listing(ctx), "QZ.A=1\nQZ.B=2\nQZ.C.D=3\n");

    PM_SCAN_REC state{};
    const char* name = nullptr;
    EXPECT_EQ(PMmScan(ctx, "^QZ\\.[AC]", &state, nullptr, &name, nullptr), OK);
    EXPECT_STREQ(name, "QZ.A");
    EXPECT_EQ(PMmScan(ctx, nullptr, &state, nullptr, &name, nullptr), OK);
    EXPECT_STREQ(name, "QZ.C.D");
    EXPECT_EQ(PMmScan(ctx, nullptr, &state, nullptr, &name, nullptr), PM_NOT_FOUND);
    // A start name continues after that entry, or from the next greater one.
    EXPECT_EQ(PMmScan(ctx, "^", &state, "QZ.A", &name, nullptr), OK);
    EXPECT_STREQ(name, "QZ.B");
    EXPECT_EQ(PMmScan(ctx, "^", &state, "QZ.AA", &name, nullptr), OK);
    EXPECT_STREQ(name, "QZ.B");
    EXPECT_EQ(PMmScan(ctx, "^", &state, "ZZ", &name, nullptr), PM_NOT_FOUND);

    EXPECT_EQ(PMmDelete(ctx, "qz.b"), OK);
    EXPECT_EQ(PMmDelete(ctx, "qz.b"), PM_NOT_FOUND);
    EXPECT_EQ(PMmDelete(ctx, "qz.c"), PM_NOT_FOUND);  // leads on, has no value
    EXPECT_EQ(PMmDelete(ctx, "qz.*"), PM_NOT_FOUND);  // no wildcard matching
    EXPECT_EQ(listing(ctx), "QZ.A=1\nQZ.C.D=3\n");
    EXPECT_EQ(PMmInsert(ctx, "qz.b", "new"), OK);
    EXPECT_EQ(get("qz.b"), "new");
}

// In a file a repeated name replaces the value, so qz.b goes from 1 to 3 to 5 and is listed once,
// in its sorted place. Deleting it removes only its own value and leaves qz.b.c reachable.
TEST_F(StoreTest, NamesGivenAgainKeepOneEntryInOrder) {
    ASSERT_EQ(load_text("qz.b: 1\nqz.a: 2\nqz.b: 3\nqz.b.c: 4\nqz.b: 5\n"), OK);
    EXPECT_EQ(listing(ctx), "QZ.A=2\nQZ.B=5\nQZ.B.C=4\n");
    EXPECT_EQ(PMmDelete(ctx, "qz.b"), OK);
    EXPECT_EQ(get("qz.b.c"), "4");
    EXPECT_EQ(listing(ctx), "QZ.A=2\nQZ.B.C=4\n");
}

TEST_F(StoreTest, NamesOfEveryLength) {
    // A fresh context finds nothing at any depth; each level takes names
    // of its own, and a delete at the deepest level looks no further.
    std::vector<std::string> names;
    std::string name = "e0";
    for (int n = 1; n <= PM_MAX_ELEM; ++n) {
        names.push_back(name);
        name += ".e" + std::to_string(n);
    }
    for (const auto& n : names) EXPECT_EQ(get(n.c_str()), "<none>") << n;
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(PMmInsert(ctx, names[i].c_str(), std::to_string(i).c_str()), OK) << names[i];
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(get(names[i].c_str()), std::to_string(i));
    for (size_t i = names.size(); i-- > 0;) EXPECT_EQ(PMmDelete(ctx, names[i].c_str()), OK) << names[i];
    EXPECT_EQ(listing(ctx), "");
    for (const auto& n : names) EXPECT_EQ(get(n.c_str()), "<none>") << n;
}

// "$" and "-" may continue an element but not start one, "*" may only stand alone or end an
// element, and the row from a to k has eleven elements. The long name has 1103 bytes, above the
// 1022 of MAX_NAME.
TEST_F(StoreTest, InsertRefusesNamesAFileCannotHold) {
    const char* bad[] = {
        "", "qz.a b", "qz..a", "qz.a.", ".qz", "qz.a/b", "qz.-a", "qz.*a", "qz.a*b",
        "qz.$", "a.b.c.d.e.f.g.h.i.j.k", "qz.a'b", "qz.a:b",
    };
    for (const char* name : bad) EXPECT_EQ(PMmInsert(ctx, name, "v"), PM_BAD_REQUEST) << name;
    std::string long_name = "qz." + std::string(1100, 'a');
    EXPECT_EQ(PMmInsert(ctx, long_name.c_str(), "v"), PM_BAD_REQUEST);
    EXPECT_EQ(listing(ctx), "");
}

TEST_F(StoreTest, NameHelpers) {
    EXPECT_EQ(PMmNumElem(ctx, "a.b.c"), 3);
    EXPECT_EQ(PMmNumElem(ctx, ""), 1);
    EXPECT_EQ(PMmNumElem(ctx, ".a.b"), 2);
    EXPECT_STREQ(PMmGetElem(ctx, 1, "a.bc.d"), "bc");
    EXPECT_EQ(PMmGetElem(ctx, 3, "a.bc.d"), nullptr);
    // "*" stands for a literal star, "%" for one element without dots and "!" for one or more
    // characters of any kind. "$" becomes a literal star, or, once its position has a default,
    // that default or a star.
    EXPECT_STREQ(PMmExpToRegExp(ctx, "qz.*.%.!"), "^QZ\\.\\*\\.[^.]*\\..+$");
    EXPECT_STREQ(PMmExpToRegExp(ctx, "qz.$.x"), "^QZ\\.\\*\\.X$");
    ASSERT_EQ(PMmSetDefault(ctx, 1, "h"), OK);
    EXPECT_STREQ(PMmExpToRegExp(ctx, "qz.$.x"), "^QZ\\.(H|\\*)\\.X$");
    const char* e = PMmExpandRequest(ctx, "qz.$.x");
    EXPECT_STREQ(e, "qz.H.x");
    EXPECT_EQ(PMmExpandRequest(ctx, e), e);
    EXPECT_EQ(PMmExpToRegExp(ctx, "a.b.c.d.e.f.g.h.i.j.k"), nullptr);
}

// The expression is matched against the name as the file spells it, before it is folded. PMmLoad
// drops the restriction once the load has ended, also when it failed.
TEST_F(StoreTest, RestrictionLimitsOneLoad) {
    ASSERT_EQ(PMmRestrict(ctx, "^qz\\.keep"), OK);
    ASSERT_EQ(load_text("qz.keep.a: 1\nqz.drop.b: 2\n"), OK);
    EXPECT_EQ(listing(ctx), "QZ.KEEP.A=1\n");
    EXPECT_EQ(ctx->restriction, nullptr);
}

TEST_F(StoreTest, LowerCaseContext) {
    ASSERT_EQ(PMmLowerOn(ctx), OK);
    ASSERT_EQ(load_text("QZ.Host.X: Value\n"), OK);
    EXPECT_EQ(listing(ctx), "qz.host.x=Value\n");
}

// ---- chained loading from the admin directory ----

class ChainTest : public StoreTest {
protected:
    // The admin directory outlives each test, so files left by an earlier one would join the
    // chain. Removing a file that is not there is no error.
    void SetUp() override {
        StoreTest::SetUp();
        fs::remove(fs::path(admin_dir) / "config.dat");
        fs::remove(fs::path(admin_dir) / "protect.dat");
    }
    void admin(const char* file, const std::string& text) {
        write_file((fs::path(admin_dir) / file).string(), text);
    }
    // The name goes into the key of a privilege entry. The loader builds its key from IDrealname,
    // so the two must agree for the grant to be found.
    std::string user() {
        char buf[ID_NAME_MAX];
        char* p = buf;
        IDname(&p);
        return buf;
    }
};

// protect.dat is read second and each resource replaces what is there, so its qz.*.a wins while
// qz.*.b stays from config.dat.
TEST_F(ChainTest, ProtectOverridesConfig) {
    admin("config.dat", "qz.*.a: config\nqz.*.b: config\n");
    admin("protect.dat", "qz.*.a: protect\n");
    ASSERT_EQ(PMmLoad(ctx, nullptr, record_problem), OK);
    EXPECT_EQ(get("qz.h.a"), "protect");
    EXPECT_EQ(get("qz.h.b"), "config");
    // Loaded once: a second load does nothing.
    admin("config.dat", "qz.*.c: later\n");
    EXPECT_EQ(PMmLoad(ctx, nullptr, record_problem), OK);
    EXPECT_EQ(get("qz.h.c"), "<none>");
}

TEST_F(ChainTest, MissingOrEmptyProtectIsSkipped) {
    admin("config.dat", "qz.*.a: config\n");
    EXPECT_EQ(PMmLoad(ctx, nullptr, record_problem), OK);
    EXPECT_EQ(get("qz.h.a"), "config");
    PMmFree(ctx);
    ASSERT_EQ(PMmInit(&ctx), OK);
    admin("protect.dat", "");
    EXPECT_EQ(PMmLoad(ctx, nullptr, record_problem), OK);
    EXPECT_TRUE(problems.empty());
}

TEST_F(ChainTest, ConfigLocalOnMeansTheAdminFiles) {
    admin("config.dat", "qz.*.a: admin\n");
    setenv("QZ_CONFIG_LOCAL", "ON", 1);
    ASSERT_EQ(PMmLoad(ctx, nullptr, record_problem), OK);
    EXPECT_EQ(get("qz.h.a"), "admin");
    EXPECT_TRUE(problems.empty());
}

// Without protect.dat nothing grants CONFIG_LOCAL, neither in the probe context made from the
// admin files nor in ctx after the chain. The directory is reported once and the admin files are
// loaded in its place.
TEST_F(ChainTest, ConfigLocalDirectoryNeedsThePrivilege) {
    admin("config.dat", "qz.*.a: admin\n");
    write_file((dir / "config.dat").string(), "qz.*.a: private\nqz.*.p: private\n");
    setenv("QZ_CONFIG_LOCAL", dir.c_str(), 1);
    ASSERT_EQ(PMmLoad(ctx, nullptr, record_problem), OK);
    EXPECT_EQ(get("qz.h.a"), "admin");
    EXPECT_EQ(get("qz.h.p"), "<none>");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].status, PM_NO_PRIVILEGE);
    EXPECT_EQ(problems[0].path, dir.string());
}

TEST_F(ChainTest, PrivilegedUserGetsTheLocalDirectoryAlone) {
    admin("config.dat", "qz.*.a: admin\nqz.*.only_admin: yes\n");
    // The loader looks up this same key, turns commas into blanks and compares word by word, so
    // CONFIG_LOCAL counts in second place too.
    admin("protect.dat", std::string("qz.") + PMhost() + ".privileges.user." + user() +
                             ": SERVER_CONTROL,CONFIG_LOCAL\n");
    write_file((dir / "config.dat").string(), "qz.*.a: private\n");
    setenv("QZ_CONFIG_LOCAL", dir.c_str(), 1);
    ASSERT_EQ(PMmLoad(ctx, nullptr, record_problem), OK);
    EXPECT_EQ(get("qz.h.a"), "private");
    EXPECT_EQ(get("qz.h.only_admin"), "<none>");
    EXPECT_TRUE(problems.empty());
}

// ---- writing ----

TEST_F(StoreTest, WrittenLayout) {
    ASSERT_EQ(PMmInsert(ctx, "qz.ab.cdef", "value"), OK);  // 10 characters
    ASSERT_EQ(PMmInsert(ctx, "qz.b", "a b"), OK);
    ASSERT_EQ(PMmInsert(ctx, ("qz." + std::string(40, 'n')).c_str(), "v"), OK);
    std::string path = (dir / "out.dat").string();
    std::snprintf(locbuf, sizeof locbuf, "%s", path.c_str());
    LO_PATH loc;
    ASSERT_EQ(LOfroms(LO_KIND_PATH_FILE, locbuf, &loc), OK);
    ASSERT_EQ(PMmWrite(ctx, &loc), OK);
    // The value starts after 40 bytes: "QZ.AB.CDEF:" is 11 and gets 29 blanks, "QZ.B:" is 5 and
    // gets 35. The third name with its colon is 44 bytes, past the column, so one blank follows.
    // Entries come in sorted order.
    std::string expected = "QZ.AB.CDEF:" + std::string(29, ' ') + "value\n" +
                           "QZ.B:" + std::string(35, ' ') + "'a b'\n" + "QZ." +
                           std::string(40, 'N') + ": v\n";
    EXPECT_EQ(read_file(path), expected);
}

// Loads `path` in a new process (this program run again) and returns its
// listing.
std::string listing_in_fresh_process(const std::string& path) {
    std::string out = path + ".listing";
    pid_t pid = fork();
    // The variables are set only in the child, so later tests in the parent do not see them. If
    // execl returns it has failed, and _exit leaves without running the atexit handlers inherited
    // from the parent.
    if (pid == 0) {
        setenv("PM_LIST_FILE", path.c_str(), 1);
        setenv("PM_LIST_OUT", out.c_str(), 1);
        execl("/proc/self/exe", "pm_store_test", "--gtest_filter=FreshProcess.ListStore",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return read_file(out);
}

// The fresh process's side: loads PM_LIST_FILE and writes its listing to
// PM_LIST_OUT.
class ListStore : public ::testing::Test {
public:
    // Uses the process-wide store through PMinit and PMload. Neither variable is null here,
    // because the test is registered only when both are set.
    void TestBody() override {
        const char* file = std::getenv("PM_LIST_FILE");
        const char* out = std::getenv("PM_LIST_OUT");
        ASSERT_EQ(PMinit(), OK);
        char buf[LO_MAX_LOC + 1];
        std::snprintf(buf, sizeof buf, "%s", file);
        LO_PATH loc;
        ASSERT_EQ(LOfroms(LO_KIND_PATH_FILE, buf, &loc), OK);
        ASSERT_EQ(PMload(&loc, nullptr), OK);
        std::string text;
        PM_SCAN_REC state{};
        const char* name = nullptr;
        const char* value = nullptr;
        for (STATUS s = PMscan("^", &state, nullptr, &name, &value); s == OK;
             s = PMscan(nullptr, &state, nullptr, &name, &value))
            text += std::string(name) + "=" + value + "\n";
        write_file(out, text);
    }
};

// Registered only in the process listing_in_fresh_process starts, so the
// test list holds nothing that cannot run on its own.
[[maybe_unused]] const bool list_store_registered = [] {
    if (std::getenv("PM_LIST_FILE") == nullptr || std::getenv("PM_LIST_OUT") == nullptr) return false;
    ::testing::RegisterTest("FreshProcess", "ListStore", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new ListStore; });
    return true;
}();

TEST_F(StoreTest, WriteThenReloadInFreshProcessGivesTheSameStore) {
    std::string high;
    for (int b = 1; b < 256; b++) high += static_cast<char>(b);
    // "a:b=c" stays a plain word, but ":x" and "=x" must be quoted because a word cannot start
    // that way. In qz.long 3001 bytes plus 2000 quotes escaped to 4000 make 7001, cut into eight
    // pieces of at most 992. The 1003-byte name leaves no room for its value, which moves to the
    // next line.
    const std::pair<std::string, std::string> entries[] = {
        {"qz.plain", "word"},
        {"qz.empty", ""},
        {"qz.blank", "a b  c"},
        {"qz.quote", "it's"},
        {"qz.backslash", "C:\\dir\\"},
        {"qz.escapes", "\b\t\n\f\r"},
        {"qz.reserved", "#\"`"},
        {"qz.colon_first", ":x"},
        {"qz.equals_first", "=x"},
        {"qz.colon_alone", ":"},
        {"qz.colon_inside", "a:b=c"},
        {"qz.octal_like", "\\101"},
        {"qz.control", "\x01\x7f"},
        {"qz.every_byte", high},
        {"qz.long", std::string(3000, 'x') + " " + std::string(2000, '\'')},
        {"qz.*.star", "s"},
        {"qz.lit*.x", "l"},
        {"qz.h-1.a$b@c#d", "#"},
        {"qz." + std::string(1000, 'n'), "long name"},
    };
    for (const auto& [name, value] : entries)
        ASSERT_EQ(PMmInsert(ctx, name.c_str(), value.c_str()), OK) << name;
    std::string path = (dir / "round.dat").string();
    std::snprintf(locbuf, sizeof locbuf, "%s", path.c_str());
    LO_PATH loc;
    ASSERT_EQ(LOfroms(LO_KIND_PATH_FILE, locbuf, &loc), OK);
    ASSERT_EQ(PMmWrite(ctx, &loc), OK);

    // Every line fits the reader's line length.
    std::istringstream lines(read_file(path));
    // The longest line here is the 1003-byte name with its colon, 1004 bytes; a full quoted piece
    // takes 995 with its quotes and leading blank. getline leaves the newline out of the count.
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 1023u);

    std::string here = listing(ctx);
    EXPECT_EQ(listing_in_fresh_process(path), here);
}

TEST_F(StoreTest, FailedWriteLeavesThePreviousFile) {
    std::string path = (dir / "keep.dat").string();
    write_file(path, "QZ.OLD: 1\n");
    ASSERT_EQ(PMmInsert(ctx, "qz.big", std::string(5000, 'b').c_str()), OK);
    pid_t pid = fork();
    // The limit would bind the rest of the process too, so it is set in a child, which works on
    // its inherited copy of ctx. With SIGXFSZ ignored the write fails with an error instead of
    // killing the process.
    if (pid == 0) {
        // The file-size limit makes the write fail part-way.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {512, 512};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::snprintf(locbuf, sizeof locbuf, "%s", path.c_str());
        LO_PATH loc;
        LOfroms(LO_KIND_PATH_FILE, locbuf, &loc);
        _exit(PMmWrite(ctx, &loc) == PM_WRITE_FAILED ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The writer fills a temporary file beside the target and renames it only after the earlier
    // steps succeeded, so the old text is untouched.
    EXPECT_EQ(read_file(path), "QZ.OLD: 1\n");
    int others = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("keep.dat.", 0) == 0) others++;
    EXPECT_EQ(others, 0);  // no temporary file left behind
}

TEST_F(ChainTest, DefaultWriteGoesToTheAdminConfig) {
    admin("config.dat", "qz.*.a: 1\n");
    ASSERT_EQ(PMmLoad(ctx, nullptr, record_problem), OK);
    ASSERT_EQ(PMmInsert(ctx, "qz.*.b", "2"), OK);
    // With no location and no QZ_CONFIG_LOCAL the admin config.dat is the target. The whole store
    // is written, the loaded entry along with the inserted one.
    ASSERT_EQ(PMmWrite(ctx, nullptr), OK);
    std::string text = read_file((fs::path(admin_dir) / "config.dat").string());
    EXPECT_NE(text.find("QZ.*.A:"), std::string::npos);
    EXPECT_NE(text.find("QZ.*.B:"), std::string::npos);
}

TEST(PublicStore, BeforeInitAndAfterFree) {
    PMfree();  // IDname of an earlier test may have made the store
    const char* v = "unchanged";
    EXPECT_EQ(PMget("qz.x", &v), PM_NO_INIT);
    EXPECT_STREQ(v, "unchanged");
    ASSERT_EQ(PMinit(), OK);
    EXPECT_EQ(PMinit(), PM_DUP_INIT);
    EXPECT_EQ(PMget("qz.x", &v), PM_NOT_FOUND);
    EXPECT_EQ(PMinsert("qz.x", "1"), OK);
    EXPECT_EQ(PMget("qz.x", &v), OK);
    EXPECT_STREQ(v, "1");
    EXPECT_EQ(PMget("", &v), PM_NOT_FOUND);
    EXPECT_EQ(PMfree(), OK);
    EXPECT_EQ(PMget("qz.x", &v), PM_NO_INIT);
}

}  // namespace

namespace {

// The worked example of docs/config-store.md reads as the page says.
TEST_F(ChainTest, DocumentedExample) {
    // The indented second line continues the value, so the two parts join as "first,second" with
    // no blank.
    admin("config.dat",
          "# ansidate on host db1 only\n"
          "qz.*.config.date_alias:     varneldate\n"
          "qz.db1.config.date_alias:   ansidate\n"
          "gca_trace_log:              '/var/log/gca trace.log'\n"
          "qz.*.gcf.mechanisms:        first,\n"
          "                            second\n");
    admin("protect.dat",
          "gca_trace_level:            1\n"
          "qz.*.setup.embed_user:      off\n"
          "qz.db1.privileges.user.ann: CONFIG_LOCAL\n");
    ASSERT_EQ(PMmLoad(ctx, nullptr, record_problem), OK);
    EXPECT_EQ(get("qz.db1.config.date_alias"), "ansidate");
    EXPECT_EQ(get("qz.db2.config.date_alias"), "varneldate");
    EXPECT_EQ(get("!.gca_trace_level"), "1");
    EXPECT_EQ(get("!.gca_trace_log"), "/var/log/gca trace.log");
    EXPECT_EQ(get("qz.db1.gcf.mechanisms"), "first,second");
    EXPECT_EQ(get("qz.db1.privileges.user.ann"), "CONFIG_LOCAL");
}

}  // namespace
