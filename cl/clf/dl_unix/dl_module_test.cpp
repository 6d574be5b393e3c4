// Code modules built by the test itself (cc -c, then QZDLcreate_loc runs
// the linker), loaded, bound and unloaded; descriptor files; the default
// module directory.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cl/hdr/dl.h"
#include "cl/hdr/lo.h"
#include "tools/testsupport/irregular.h"

namespace {

namespace fs = std::filesystem;

// Module a: plain exports, a version symbol.
constexpr char kSourceA[] = R"(
char QZdlversion[] = "2.0";
int gcs_mech_call(void) { return 11; }
int other(void) { return 12; }
)";
// Modules b and c: their own resolvers, answering the same name with
// different functions.
constexpr char kSourceB[] = R"(
static int entry_b(void) { return 21; }
static int same(const char* a, const char* b) {
  while (*a && *a == *b) { a++; b++; }
  return *a == *b;
}
void* QZU3rpaResolveProcAddr(const char* name, const char* again) {
  return same(name, "gcs_mech_call") ? (void*)entry_b : 0;
}
)";
// Looks at the first character alone, so a name starting with 'g' yields entry_c and anything else
// yields null. Module b compares the whole name.
constexpr char kSourceC[] = R"(
static int entry_c(void) { return 31; }
void* QZU3rpaResolveProcAddr(const char* name, const char* again) {
  return name[0] == 'g' ? (void*)entry_c : 0;
}
)";

using Entry = int (*)();

// Compiles and links modules a, b and c once for the whole suite; the tests share that directory.
// A test that needs its own descriptor or a damaged module adds files under a new module name, so
// the three built modules stay as they were for the tests that follow.
class DlModule : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/qzdlXXXXXX";
        dir_ = mkdtemp(tmpl);
        for (auto [n, src] : {std::pair{"a", kSourceA}, {"b", kSourceB}, {"c", kSourceC}}) {
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the source before cc reads it.
            std::ofstream(dir_ + "/" + n + ".c") << src;
            const std::string cmd = "cc -c -fPIC -O0 -o " + dir_ + "/" + n + ".o " + dir_ + "/" + n + ".c";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
        for (auto [name, obj] : {std::pair{"qzta", "a.o"}, {"qztb", "b.o"}, {"qztc", "c.o"}}) {
            // Bare object names are enough because QZDLcreate_loc starts the linker in the module
            // directory. Both arrays end in a null pointer, which is where its argument loops
            // stop.
            const char* objects[] = {obj, nullptr};
            const char* libs[] = {nullptr};
            CL_SYSCALL_ERROR err;
            // With a null output location the linker's messages go to a file named after the
            // module, such as qzta.err. The module itself becomes libqzta.so.2.0.
            ASSERT_EQ(QZDLcreate_loc(nullptr, nullptr, name, objects, libs, nullptr, dir(),
                                     "-shared", nullptr, 0, 0, &err),
                      OK)
                << name;
        }
    }
    static void TearDownTestSuite() {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The buffer and the location are static so that the returned pointer stays valid after the
    // call. Both are refilled on each call, with the same text as long as dir_ does not change.
    static LO_PATH* dir() {
        static char buf[LO_MAX_LOC + 1];
        static LO_PATH loc;
        std::snprintf(buf, sizeof buf, "%s", dir_.c_str());
        LOfroms(LO_KIND_DIR, buf, &loc);
        return &loc;
    }
    static std::string path(const std::string& file) { return dir_ + "/" + file; }

    // A copy of module a under another name, with the given descriptor text
    // (none when empty).
    static void copy_a(const std::string& name, const std::string& dsc) {
        // The copy still exports gcs_mech_call (11) and other (12) and still carries QZdlversion
        // "2.0", so a difference in behaviour between copies comes from the descriptor.
        fs::copy_file(path("libqzta.so.2.0"), path("lib" + name + ".so.2.0"),
                      fs::copy_options::overwrite_existing);
        if (!dsc.empty()) std::ofstream(path("lib" + name + ".dsc")) << dsc;
    }

    // Returns -1 when the bind fails, a value none of the test modules' functions return, so a
    // failed bind cannot pass for a result.
    static int call(DL_HANDLE_BLOCK* h, const char* fn) {
        void* a = nullptr;
        CL_SYSCALL_ERROR err;
        if (QZDLbind(h, fn, &a, &err) != OK) return -1;
        return reinterpret_cast<Entry>(a)();
    }

    static std::string dir_;
};
std::string DlModule::dir_;

TEST_F(DlModule, BuiltModulesLoadAndKeepTheirOwnResolvers) {
    DL_HANDLE_BLOCK *a = nullptr, *b = nullptr, *c = nullptr;
    CL_SYSCALL_ERROR err;
    ASSERT_EQ(QZDLprepare_loc(nullptr, "qzta", nullptr, dir(), 0, &a, &err), OK);
    ASSERT_EQ(QZDLprepare_loc(nullptr, "qztb", nullptr, dir(), 0, &b, &err), OK);
    ASSERT_EQ(QZDLprepare_loc(nullptr, "qztc", nullptr, dir(), DL_RELOC_IMMEDIATE, &c, &err), OK);
    EXPECT_EQ(call(a, "gcs_mech_call"), 11);
    EXPECT_EQ(call(a, "other"), 12);
    // Loading c after b does not take over b's names.
    EXPECT_EQ(call(b, "gcs_mech_call"), 21);
    EXPECT_EQ(call(c, "gcs_mech_call"), 31);
    void* addr = nullptr;
    // b's resolver compares the full name and returns null for "missing", which has to surface as
    // DL_FUNC_NOT_FOUND in both the status and the error record.
    EXPECT_EQ(QZDLbind(b, "missing", &addr, &err), DL_FUNC_NOT_FOUND);
    EXPECT_EQ(err.status, DL_FUNC_NOT_FOUND);
    EXPECT_EQ(QZDLunload(a, &err), OK);
    EXPECT_EQ(QZDLunload(b, &err), OK);
    EXPECT_EQ(QZDLunload(c, &err), OK);
}

TEST_F(DlModule, BuiltModuleIsNotWorldWritable) {
    struct stat sb;
    ASSERT_EQ(stat(path("libqzta.so.2.0").c_str(), &sb), 0);
    // QZDLcreate_loc sets 0755 with fchmod after linking, so the result does not depend on the
    // umask. The mask drops the file type bits from st_mode.
    EXPECT_EQ(sb.st_mode & 0777, 0755u);
}

TEST_F(DlModule, LinkerArgumentsReachNoShell) {
    const char* objects[] = {"a.o", nullptr};
    const char* libs[] = {nullptr};
    CL_SYSCALL_ERROR err;
    // Options are split at white space and nowhere else, so the linker receives "-shared;touch"
    // and "pwned" as two plain arguments and fails. Had a shell seen the text, touch would have
    // left pwned in the module directory, where the linker starts.
    EXPECT_NE(QZDLcreate_loc(nullptr, nullptr, "qztx", objects, libs, nullptr, dir(),
                             "-shared;touch pwned", nullptr, 0, 0, &err),
              OK);
    EXPECT_FALSE(fs::exists(path("pwned")));
    EXPECT_TRUE(fs::exists(path("qztx.err")));  // the linker's complaint
}

// The linker starts in the module directory while the process stays where
// it is (other threads may be using its directory). A stand-in "ld" notes
// its own directory and its parent's, then writes the module.
TEST_F(DlModule, LinkerRunsInTheModuleDirectoryAndTheProcessStaysPut) {
    const std::string bin = path("fakebin");
    fs::create_directories(bin);
    // PATH will hold nothing but this directory, so the script keeps to shell built-ins. The loop
    // shifts through the arguments until it meets -o and creates the file named after it. An empty
    // file will do, since QZDLcreate_loc just opens the result and changes its mode.
    std::ofstream(bin + "/ld") << "#!/bin/sh\n"
                                  "pwd > where\n"
                                  "(cd /proc/$PPID/cwd && pwd -P) > parent\n"
                                  "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && : > \"$2\"; shift; done\n";
    // find_linker accepts a candidate only if access() reports it executable.
    fs::permissions(bin + "/ld", fs::perms::owner_all);
    const std::string before = fs::current_path();
    const char* old_path = std::getenv("PATH");
    // Copied into a string because setenv may invalidate the pointer getenv returned. An unset
    // PATH comes back as an empty one, which find_linker treats alike.
    const std::string saved = old_path ? old_path : "";
    setenv("PATH", bin.c_str(), 1);
    const char* objects[] = {"a.o", nullptr};
    const char* libs[] = {nullptr};
    CL_SYSCALL_ERROR err;
    const STATUS st = QZDLcreate_loc(nullptr, nullptr, "qztw", objects, libs, nullptr, dir(), "-shared",
                                     nullptr, 0, 0, &err);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(st, OK);
    EXPECT_EQ(fs::current_path().string(), before);
    std::string where, parent;
    std::getline(std::ifstream(path("where")), where);
    std::getline(std::ifstream(path("parent")), parent);
    // Both sides are made canonical because the temporary directory may be reached through a
    // symbolic link.
    EXPECT_EQ(fs::canonical(where), fs::canonical(dir_));
    EXPECT_EQ(fs::canonical(parent), fs::canonical(before));
    EXPECT_TRUE(fs::exists(path("libqztw.so.2.0")));
}

TEST_F(DlModule, DescriptorFunctionListLimitsBinding) {
    // Keywords match in any case, and the comment line needs no '='. The names b and c are listed
    // though the module does not export them; loading must still succeed.
    copy_a("qztf", "comment built for the test\nFUNCTIONS = gcs_mech_call b c\nversion = 2.0\n");
    DL_HANDLE_BLOCK* h = nullptr;
    CL_SYSCALL_ERROR err;
    ASSERT_EQ(QZDLprepare_loc("2.0", "qztf", nullptr, dir(), 0, &h, &err), OK);
    EXPECT_EQ(call(h, "gcs_mech_call"), 11);
    void* addr = nullptr;
    // Exported, but not in the list.
    EXPECT_EQ(QZDLbind(h, "other", &addr, &err), DL_FUNC_NOT_FOUND);
    EXPECT_EQ(QZDLunload(h, &err), OK);
}

TEST_F(DlModule, Versions) {
    copy_a("qztv", "version = 2.0 extra words\n");
    copy_a("qztn", "");
    const struct {
        const char* module;
        const char* version;
        STATUS st;
    } cases[] = {
        {"qztv", "2.0", OK},               // first word of the value
        {"qztv", "3.0", DL_VERSION_WRONG}, // descriptor differs
        {"qztn", "2.0", OK},               // no descriptor: QZdlversion
        {"qztn", "9.9", DL_VERSION_WRONG}, // QZdlversion differs
        {"qztn", "", OK},
    };
    for (auto& c : cases) {
        DL_HANDLE_BLOCK* h = nullptr;
        CL_SYSCALL_ERROR err;
        EXPECT_EQ(QZDLprepare_loc(c.version, c.module, nullptr, dir(), 0, &h, &err), c.st)
            << c.module << " " << c.version;
        if (c.st == OK) {
            EXPECT_EQ(QZDLunload(h, &err), OK);
        } else {
            // A refused load must leave the caller's handle null.
            EXPECT_EQ(h, nullptr);
        }
    }
}

TEST_F(DlModule, MalformedDescriptorsAreRefused) {
    // The last text fails at its third line: dlmodname is accepted, the comment is skipped without
    // an '=', and exename has none.
    const char* texts[] = {
        "version =\n",                  // no word
        "version 2.0\n",                // no '='
        "functions = a b \\\n",         // continued past the end
        "dlmodname = x\ncomment\nexename\n",
    };
    int i = 0;
    for (const char* t : texts) {
        const std::string name = "qztm" + std::to_string(i++);
        copy_a(name, t);
        DL_HANDLE_BLOCK* h = nullptr;
        CL_SYSCALL_ERROR err;
        EXPECT_EQ(QZDLprepare_loc(nullptr, name.c_str(), nullptr, dir(), 0, &h, &err),
                  DL_MALFORMED_TEXT)
            << t;
        EXPECT_EQ(h, nullptr);
    }
}

TEST_F(DlModule, DescriptorThatIsNotRegularIsRefusedAtOnce) {
    // No descriptor is written here, which leaves its path free for the irregular file placed in
    // the loop.
    copy_a("qztr", "");
    for (irregular::Kind k : irregular::kBoth) {
        SCOPED_TRACE(irregular::name(k));
        ASSERT_TRUE(irregular::place(path("libqztr.dsc"), k));
        const irregular::Answer a = irregular::in_child([] {
            DL_HANDLE_BLOCK* h = nullptr;
            CL_SYSCALL_ERROR err;
            return long{QZDLprepare_loc(nullptr, "qztr", nullptr, dir(), 0, &h, &err)};
        });
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, long{DL_MALFORMED_TEXT});
    }
}

TEST_F(DlModule, ContinuedListsAndUnknownLines) {
    // The first line begins with no keyword and is ignored. In the second the '\' is dropped and
    // the next record appended, giving "functions = other    gcs_mech_call", a list of two words.
    copy_a("qztl", "something else\nfunctions = other \\\n   gcs_mech_call\n");
    DL_HANDLE_BLOCK* h = nullptr;
    CL_SYSCALL_ERROR err;
    ASSERT_EQ(QZDLprepare_loc(nullptr, "qztl", nullptr, dir(), 0, &h, &err), OK);
    EXPECT_EQ(call(h, "gcs_mech_call"), 11);
    EXPECT_EQ(call(h, "other"), 12);
    EXPECT_EQ(QZDLunload(h, &err), OK);
}

TEST_F(DlModule, MissingModulesAndBadHandles) {
    DL_HANDLE_BLOCK* h = nullptr;
    CL_SYSCALL_ERROR err;
    EXPECT_EQ(QZDLprepare_loc(nullptr, "nosuch", nullptr, dir(), 0, &h, &err), DL_MOD_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(err.status, DL_MOD_NOT_FOUND);
    EXPECT_STREQ(err.source, "cl/clf/dl_unix/dl");

    // Not a shared library: the loader refuses, with its reason recorded.
    std::ofstream(path("libqztj.so.2.0")) << "junk";
    EXPECT_EQ(QZDLprepare_loc(nullptr, "qztj", nullptr, dir(), 0, &h, &err), DL_LOAD_FAILED);
    EXPECT_GT(err.moreinfo[0].size, 0);

    EXPECT_EQ(QZDLunload(nullptr, &err), DL_BAD_HANDLE);
    void* addr = nullptr;
    EXPECT_EQ(QZDLbind(nullptr, "x", &addr, &err), DL_BAD_HANDLE);
}

TEST_F(DlModule, DefaultDirectoryFromQZDLDIR) {
    // The calls without a location argument take their directory from QZDLDIR.
    setenv("QZDLDIR", dir_.c_str(), 1);
    CL_SYSCALL_ERROR err;
    EXPECT_EQ(QZDLnameavail("qzta", &err), DL_MOD_NAME_TAKEN);
    EXPECT_EQ(QZDLnameavail("qztfree", &err), OK);
    DL_HANDLE_BLOCK* h = nullptr;
    ASSERT_EQ(QZDLprepare(nullptr, "qztb", nullptr, &h, &err), OK);
    EXPECT_EQ(call(h, "gcs_mech_call"), 21);
    EXPECT_EQ(QZDLunload(h, &err), OK);

    copy_a("qztd", "version = 1\n");
    // Deleting a module must remove its descriptor as well.
    EXPECT_EQ(QZDLdelete("qztd", &err), OK);
    EXPECT_FALSE(fs::exists(path("libqztd.so.2.0")));
    EXPECT_FALSE(fs::exists(path("libqztd.dsc")));

    // A bare module name goes in; the full path with the "lib" prefix and the ".so.2.0" suffix
    // must come out.
    char buf[LO_MAX_LOC + 1] = "qztb";
    char out[LO_MAX_LOC + 1];
    LO_PATH in, res;
    LOfroms(LO_KIND_FILE, buf, &in);
    ASSERT_EQ(QZDLconstructloc(&in, out, &res, &err), OK);
    EXPECT_EQ(std::string(out), path("libqztb.so.2.0"));

    // a.c exists but is a regular file, left by the suite setup, while "nowhere" does not exist;
    // the two cases have separate statuses.
    setenv("QZDLDIR", path("a.c").c_str(), 1);
    EXPECT_EQ(QZDLprepare(nullptr, "qztb", nullptr, &h, &err), DL_DIR_NOT_DIR);
    setenv("QZDLDIR", path("nowhere").c_str(), 1);
    EXPECT_EQ(QZDLprepare(nullptr, "qztb", nullptr, &h, &err), DL_DIR_BAD);
    unsetenv("QZDLDIR");
}

}  // namespace
