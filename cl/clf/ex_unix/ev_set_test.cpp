// Evidence sets: numbering, listing with cursors, files and variables,
// deletion, permissions, and export and import as cpio archives, with
// hostile archives refused before anything is extracted, archives to import
// that are no regular file or too large, a set directory replaced by a link,
// and a cpio planted where PATH would find it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cl/clf/ex_unix/exint.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/pm.h"
#include "tools/testsupport/planted_files.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class EvSets : public ::testing::Test {
protected:
    std::string top, sets;
    void SetUp() override {
        char tmpl[] = "/tmp/ev_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        sets = top + "/varnel/except";
        setenv("QZ_EXCEPTION", top.c_str(), 1);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + top + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    std::string dir_of(i4 set) const {
        char name[16];
        std::snprintf(name, sizeof name, "/EVSET%03d", set);
        return sets + name;
    }
    i4 create(const char* description = "test set", const char* version = "V 1") {
        i4 n = -7;
        EXPECT_EQ(EVSetCreate(&n, description, version), OK);
        return n;
    }
    // A set directory made by hand with a header of its number.
    void plant(i4 set) {
        ASSERT_EQ(mkdir(dir_of(set).c_str(), 0700), 0);
        EV_SET_HEADER h{};
        h.set_number = set;
        std::snprintf(h.description, sizeof h.description, "planted %d", set);
        std::ofstream(dir_of(set) + "/CONTENTS", std::ios::binary)
            .write(reinterpret_cast<const char*>(&h), sizeof h);
    }
    std::set<std::string> set_dirs() const {
        std::set<std::string> names;
        if (DIR* d = opendir(sets.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string add_file(i4 set, const char* description, const std::string& text) {
        char path[1100];
        EXPECT_EQ(EVSetCreateFile(set, EV_TYPE_FILE, description, path, sizeof path), OK);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(EvSets, NumbersFollowTheHighestAndWrapAfter999) {
    struct Case {
        std::vector<i4> present;
        i4 next;
    };
    const Case cases[] = {{{}, 0}, {{3, 7}, 8}, {{999}, 0}, {{41}, 42}, {{0, 999}, -1}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(mkdir((top + "/varnel").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(sets.c_str(), 0700), 0);
        for (i4 p : c.present) plant(p);
        i4 n = 5;
        // After 999 comes 000, which fails while set 000 exists.
        EXPECT_EQ(EVSetCreate(&n, "d", "v"), c.next < 0 ? EV_DIR_FULL : OK);
        EXPECT_EQ(n, c.next);
    }
}

TEST_F(EvSets, ListWalksTheSetsWithCursors) {
    ASSERT_EQ(create(), 0);  // makes the directories
    ASSERT_EQ(EVSetDelete(0), OK);
    plant(3);
    plant(7);
    EV_SET_HEADER h{};
    i4 cursor = -1;
    ASSERT_EQ(EVSetList(&cursor, &h), OK);
    EXPECT_EQ(h.set_number, 3);
    EXPECT_EQ(cursor, -5);
    ASSERT_EQ(EVSetList(&cursor, &h), OK);
    EXPECT_EQ(h.set_number, 7);
    EXPECT_STREQ(h.description, "planted 7");
    EXPECT_EQ(cursor, -9);
    EXPECT_EQ(EVSetList(&cursor, &h), EV_END);
    cursor = 7;  // a set by its number; the cursor stays
    ASSERT_EQ(EVSetList(&cursor, &h), OK);
    EXPECT_EQ(cursor, 7);
    cursor = 5;
    EXPECT_EQ(EVSetList(&cursor, &h), EV_BAD_SET);
}

TEST_F(EvSets, HeaderVariablesAndPermissions) {
    time_t before = time(nullptr);
    i4 n = create(std::string(100, 'd').c_str(), "VN 9.9 (test)");
    EV_SET_HEADER h{};
    i4 cursor = n;
    ASSERT_EQ(EVSetList(&cursor, &h), OK);
    EXPECT_EQ(h.set_number, n);
    EXPECT_GE(h.created, before);
    EXPECT_EQ(std::string(h.description), std::string(79, 'd'));  // cut to 79
    char value[64];
    ASSERT_EQ(EVSetLookupVar(n, "VERSION", value, sizeof value), OK);
    EXPECT_STREQ(value, "VN 9.9 (test)");
    ASSERT_EQ(EVSetLookupVar(n, "NEVER", value, sizeof value), OK);
    EXPECT_STREQ(value, "unknown");
    EXPECT_EQ(EVSetLookupVar(n, "VERSION", value, 5), EV_BUFFER_SMALL);
    EXPECT_EQ(slurp(dir_of(n) + "/CONTENTS").size(), 96u + 1108u);
    // Nothing of a set is open to others.
    std::string f = add_file(n, "some evidence", "x");
    for (const std::string& p : {dir_of(n), dir_of(n) + "/CONTENTS", f}) {
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07, 0u) << p;
    }
}

TEST_F(EvSets, FilesAreListedDeletedAndTheirEntriesReused) {
    i4 n = create();
    std::string f1 = add_file(n, "first", "1");
    std::string f2 = add_file(n, "second", "22");
    EXPECT_EQ(f1, dir_of(n) + "/FILE1");
    EXPECT_EQ(f2, dir_of(n) + "/FILE2");
    char path[1100];
    ASSERT_EQ(EVSetCreateFile(n, EV_TYPE_FILE, nullptr, path, sizeof path), OK);
    std::vector<std::string> listed;
    EV_SET_ENTRY e{};
    i4 index = 0;
    while (EVSetFileList(n, &index, &e) == OK)
        listed.push_back(std::to_string(e.type) + " " + e.description + " " + e.value);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(listed, (std::vector<std::string>{"5 first " + f1, "5 second " + f2,
                                                "6 ** Unknown " + dir_of(n) + "/FILE3"}));
    // Deleting from entry 1 removes FILE1; the freed entry is taken next.
    ASSERT_EQ(EVSetDeleteFile(n, 1), OK);
    EXPECT_NE(access(f1.c_str(), F_OK), 0);
    EXPECT_EQ(add_file(n, "third", "333"), f1);
    // From entry 4 on nothing is used.
    EXPECT_EQ(EVSetDeleteFile(n, 4), EV_BAD_SET);
    // A buffer without room for the path and its NUL.
    EXPECT_EQ(EVSetCreateFile(n, EV_TYPE_FILE, "x", path, static_cast<i4>(f1.size())),
              EV_BUFFER_SMALL);
    ASSERT_EQ(EVSetDelete(n), OK);
    EXPECT_TRUE(set_dirs().empty());
    EXPECT_EQ(EVSetDelete(n), EV_BAD_SET);
}

// An evidence file is made through the set's directory by the rules for a
// file written on a user's behalf: whatever stands under the next file's
// name (a link, a hard link, a FIFO, another user's file) is refused and
// keeps its bytes, and no entry is written for it. The descriptor handed
// to the dump's writer is the file that was made.
TEST_F(EvSets, EvidenceFilesRefuseWhatStandsUnderTheirName) {
    const i4 n = create();
    const std::string next = dir_of(n) + "/FILE1";
    const std::string victim = top + "/victim";
    struct Case {
        const char* why;
        bool needs_root;
    };
    for (const Case& c : {Case{"a link", false}, Case{"a hard link", false}, Case{"a FIFO", false},
                          Case{"another user's file", true}}) {
        SCOPED_TRACE(c.why);
        if (c.needs_root && geteuid() != 0) continue;   // only root makes another user's file
        std::ofstream(victim) << "victim\n";
        const std::string why = c.why;
        if (why == "a link") {
            ASSERT_EQ(symlink(victim.c_str(), next.c_str()), 0);
        } else if (why == "a hard link") {
            ASSERT_EQ(link(victim.c_str(), next.c_str()), 0);
        } else if (why == "a FIFO") {
            ASSERT_EQ(mkfifo(next.c_str(), 0600), 0);
        } else {
            std::ofstream(next) << "victim\n";
            ASSERT_EQ(chown(next.c_str(), 65534, 65534), 0);
        }
        char path[1100];
        EXPECT_EQ(EVSetCreateFile(n, EV_TYPE_FILE, "x", path, sizeof path), EV_CREATE_FAIL);
        EXPECT_EQ(slurp(victim), "victim\n");
        i4 index = 0;
        EV_SET_ENTRY e{};
        i4 entries = 0;
        while (EVSetFileList(n, &index, &e) == OK) ++entries;
        EXPECT_EQ(entries, 0);
        ASSERT_EQ(unlink(next.c_str()), 0);
    }
    char path[1100];
    int fd = -1;
    ASSERT_EQ(ev_set_create_file(n, EV_TYPE_FILE, "x", path, sizeof path, &fd), OK);
    ASSERT_GE(fd, 0);
    struct stat by_fd, by_name;
    ASSERT_EQ(fstat(fd, &by_fd), 0);
    ASSERT_EQ(lstat(path, &by_name), 0);
    EXPECT_EQ(by_fd.st_ino, by_name.st_ino);
    EXPECT_EQ(write(fd, "dump\n", 5), 5);
    close(fd);
    EXPECT_EQ(slurp(path), "dump\n");
}

// An exported archive is written for the user by the rule for such files,
// against the table of what another user planted and of the safe cases,
// as root and as another user. The writer exports a set of its own.
TEST(EvSetExport, WhatAnotherUserPlantedIsRefused) {
    testsupport::PlantedWriter w;
    w.write = [](const std::string& path) {
        char tmpl[] = "/tmp/ev_exportXXXXXX";
        if (mkdtemp(tmpl) == nullptr) return false;
        setenv("QZ_EXCEPTION", tmpl, 1);
        i4 n = -1;
        const bool ok = EVSetCreate(&n, "export", "V 1") == OK && EVSetExport(n, path.c_str()) == OK;
        const std::string cmd = std::string("rm -rf '") + tmpl + "'";
        (void)!std::system(cmd.c_str());
        return ok;
    };
    testsupport::expect_planted_files_refused(w);
}

// An export that fails leaves nothing half-written: a file it made goes,
// the user's own file that was there is left empty. It fails on a file
// size limit below the archive's size (in a child, which alone has it).
TEST_F(EvSets, AFailedExportLeavesNothingHalfWritten) {
    const i4 n = create();
    add_file(n, "first", std::string(4096, 'x'));
    const std::string made = top + "/made.cpio", own = top + "/own.cpio";
    std::ofstream(own) << "old archive\n";
    for (const std::string& out : {made, own}) {
        SCOPED_TRACE(out);
        const pid_t pid = fork();
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit small{1024, 1024};
            _exit(setrlimit(RLIMIT_FSIZE, &small) == 0 && EVSetExport(n, out.c_str()) == EV_WRITE_FAIL ? 0 : 1);
        }
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    }
    struct stat st;
    EXPECT_NE(lstat(made.c_str(), &st), 0);
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

// The directories down to the sets are made by the rule for a user's
// files: through nobody's link (in place of "varnel") into a root-only
// directory nothing is made and no set is created; through root's own link
// they are made where it leads; and QZ_EXCEPTION's own directory is made
// when missing, as before.
TEST_F(EvSets, SetDirectoriesAreNeverMadeThroughAnotherUsersLink) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to plant another user's link";
    ASSERT_EQ(chmod(top.c_str(), 01777), 0);
    const std::string priv = top + "/private";
    ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
    testsupport::planted_link(priv, top + "/varnel", pw->pw_uid);
    i4 n = -7;
    EXPECT_EQ(EVSetCreate(&n, "through a link", "V 1"), EV_NO_EXCEPTION_DIR);
    EXPECT_EQ(n, -1);
    struct stat st;
    EXPECT_NE(lstat((priv + "/except").c_str(), &st), 0) << "nothing made in the root-only directory";
    ASSERT_EQ(unlink((top + "/varnel").c_str()), 0);
    testsupport::planted_link(priv, top + "/varnel", 0);
    EXPECT_EQ(create(), 0);
    EXPECT_EQ(lstat((priv + "/except/EVSET000").c_str(), &st), 0);
    // A QZ_EXCEPTION directory that is not there yet is made.
    const std::string fresh = top + "/fresh";
    setenv("QZ_EXCEPTION", fresh.c_str(), 1);
    EXPECT_EQ(create(), 0);
    EXPECT_EQ(lstat((fresh + "/varnel/except/EVSET000").c_str(), &st), 0);
}

// An export into standard output goes to what the program was given, a
// pipe here (root's, or one nobody's shell made), as the plain open wrote
// it before.
TEST_F(EvSets, ExportIntoStandardOutput) {
    const i4 n = create();
    add_file(n, "first", "one\n");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const passwd* pw = getpwnam("nobody");
    if (geteuid() == 0 && pw != nullptr) {
        ASSERT_EQ(fchown(fds[1], pw->pw_uid, pw->pw_gid), 0);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (dup2(fds[1], 1) < 0) _exit(3);
        _exit(EVSetExport(n, "/dev/stdout") == OK ? 0 : 1);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(r));
    close(fds[0]);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    EXPECT_NE(got.find("TRAILER!!!"), std::string::npos);
    EXPECT_NE(got.find("CONTENTS"), std::string::npos);
}

TEST_F(EvSets, BadSetsAndContents) {
    i4 n = create();
    char path[1100];
    // A CONTENTS shorter than its header.
    ASSERT_EQ(truncate((dir_of(n) + "/CONTENTS").c_str(), 50), 0);
    EXPECT_EQ(EVSetCreateFile(n, EV_TYPE_FILE, "x", path, sizeof path), EV_READ_FAIL);
    i4 cursor = n;
    EV_SET_HEADER h;
    EXPECT_EQ(EVSetList(&cursor, &h), EV_READ_FAIL);
    EXPECT_EQ(EVSetCreateFile(n + 1, EV_TYPE_FILE, "x", path, sizeof path), EV_BAD_SET);
    EXPECT_EQ(EVSetCreateFile(1000, EV_TYPE_FILE, "x", path, sizeof path), EV_BAD_SET);
    unsetenv("QZ_EXCEPTION");
    i4 m = 3;
    EXPECT_EQ(EVSetCreate(&m, "d", "v"), EV_NO_EXCEPTION_DIR);
    EXPECT_EQ(m, -1);
    setenv("QZ_EXCEPTION", "", 1);
    EXPECT_EQ(EVSetCreate(&m, "d", "v"), EV_NO_EXCEPTION_DIR);
}

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST_F(EvSets, ExportThenImport) {
    i4 n = create("exported", "VN 2");
    add_file(n, "first", "one\n");
    add_file(n, "second", std::string(5000, 'z'));
    std::string archive = top + "/set.cpio";
    ASSERT_EQ(EVSetExport(n, archive.c_str()), OK);
    EXPECT_EQ(run("cpio -t --quiet < '" + archive + "'"), "CONTENTS\nFILE1\nFILE2\n");

    i4 m = -7;
    ASSERT_EQ(EVSetImport(archive.c_str(), &m), OK);
    EXPECT_EQ(m, n + 1);
    EV_SET_HEADER h{};
    i4 cursor = m;
    ASSERT_EQ(EVSetList(&cursor, &h), OK);
    EXPECT_EQ(h.set_number, m);  // renumbered
    EXPECT_STREQ(h.description, "exported");
    char value[64];
    ASSERT_EQ(EVSetLookupVar(m, "VERSION", value, sizeof value), OK);
    EXPECT_STREQ(value, "VN 2");
    EV_SET_ENTRY e{};
    i4 index = 0;
    ASSERT_EQ(EVSetFileList(m, &index, &e), OK);
    EXPECT_EQ(std::string(e.value), dir_of(m) + "/FILE1");
    EXPECT_EQ(slurp(e.value), "one\n");
    ASSERT_EQ(EVSetFileList(m, &index, &e), OK);
    EXPECT_EQ(std::string(e.value), dir_of(m) + "/FILE2");
    EXPECT_EQ(slurp(e.value), std::string(5000, 'z'));

    EXPECT_EQ(EVSetImport((top + "/missing").c_str(), &m), EV_IMPORT_OPEN);
    EXPECT_EQ(m, -1);
    EXPECT_EQ(EVSetExport(n, (top + "/no/such/dir/x").c_str()), EV_CREATE_FAIL);
    EXPECT_EQ(EVSetExport(500, archive.c_str()), EV_BAD_SET);
}

// The header and name of a member of a portable-character cpio archive
// whose data is size bytes.
std::string member_head(const std::string& name, unsigned mode, unsigned long size,
                        unsigned links = 1, unsigned inode = 1) {
    char head[80];
    std::snprintf(head, sizeof head, "%06o%06o%06o%06o%06o%06o%06o%06o%011lo%06o%011lo", 070707,
                  0, inode, mode, 0, 0, links, 0, 0ul, static_cast<unsigned>(name.size() + 1),
                  size);
    return std::string(head) + name + '\0';
}

std::string member(const std::string& name, unsigned mode, const std::string& data,
                   unsigned links = 1, unsigned inode = 1) {
    return member_head(name, mode, data.size(), links, inode) + data;
}

std::string archive_of(const std::vector<std::string>& members) {
    std::string a;
    for (const std::string& m : members) a += m;
    return a + member("TRAILER!!!", 0, "");
}

TEST_F(EvSets, HostileArchivesAreRefusedWithNothingWritten) {
    i4 n = create();
    std::string good;
    {
        std::string archive = top + "/good.cpio";
        ASSERT_EQ(EVSetExport(n, archive.c_str()), OK);
        good = slurp(archive);
    }
    std::string contents = slurp(dir_of(n) + "/CONTENTS");
    std::string outside = top + "/outside";
    std::string absolute = top + "/absolute";
    const std::pair<const char*, std::string> cases[] = {
        {"absolute name", archive_of({member("CONTENTS", 0100644, contents),
                                      member(absolute, 0100644, "x")})},
        {"parent directory", archive_of({member("CONTENTS", 0100644, contents),
                                         member("../../../outside", 0100644, "x")})},
        {"symbolic link", archive_of({member("CONTENTS", 0100644, contents),
                                      member("FILE1", 0120777, outside)})},
        {"directory", archive_of({member("CONTENTS", 0100644, contents), member("d", 040755, "")})},
        {"name with a directory", archive_of({member("CONTENTS", 0100644, contents),
                                              member("a/b", 0100644, "x")})},
        {"no CONTENTS", archive_of({member("FILE1", 0100644, "x")})},
        {"newline in a name", archive_of({member("CONTENTS", 0100644, contents),
                                          member("FILE1\n..\nCONTENTS", 0100644, "x")})},
        {"control character in a name", archive_of({member("CONTENTS", 0100644, contents),
                                                    member("FILE\x7f", 0100644, "x")})},
        // CONTENTS and FILE1 one file: evidence written to FILE1 would
        // overwrite the table of contents.
        {"second link", archive_of({member("CONTENTS", 0100644, contents, 2, 7),
                                    member("FILE1", 0100644, contents, 2, 7)})},
        {"cut short", good.substr(0, good.find("TRAILER!!!") - 10)},
        {"data past the end", archive_of({member("CONTENTS", 0100644, contents)}).substr(0, 120)},
        {"not an archive", "hello"},
    };
    std::set<std::string> before = set_dirs();
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        std::string path = top + "/hostile.cpio";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        i4 m = -7;
        EXPECT_EQ(EVSetImport(path.c_str(), &m), EV_IMPORT_OPEN);
        EXPECT_EQ(m, -1);
        EXPECT_EQ(set_dirs(), before);  // the new set is gone again
        EXPECT_NE(access(outside.c_str(), F_OK), 0);
        EXPECT_NE(access(absolute.c_str(), F_OK), 0);
        EXPECT_NE(access((top + "/varnel/outside").c_str(), F_OK), 0);
    }
    // The same archive made well is taken.
    std::string path = top + "/fine.cpio";
    std::ofstream(path, std::ios::binary) << archive_of(
        {member("CONTENTS", 0100644, contents), member("FILE1", 0100666, "x")});
    i4 m = -7;
    EXPECT_EQ(EVSetImport(path.c_str(), &m), OK);
    struct stat st;
    ASSERT_EQ(stat((dir_of(m) + "/FILE1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07, 0u);
}

TEST_F(EvSets, DamagedArchivesNeverWriteOutsideTheirSet) {
    i4 n = create();
    add_file(n, "first", "one\n");
    std::string archive = top + "/set.cpio";
    ASSERT_EQ(EVSetExport(n, archive.c_str()), OK);
    const std::string good = slurp(archive);
    const size_t end = good.find("TRAILER!!!") + 11;
    std::mt19937 rng(24);  // fixed seed: failures repeat
    const std::set<std::string> before = set_dirs();
    for (int round = 0; round < 60; round++) {
        std::string bytes = good.substr(0, end);
        // One to three bytes changed in the headers and names, sometimes cut.
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; k--)
            bytes[rng() % bytes.size()] = "0178/.\0aZ"[rng() % 10];
        if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
        std::string path = top + "/damaged.cpio";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        i4 m = -7;
        STATUS s = EVSetImport(path.c_str(), &m);
        if (s == OK) {
            ASSERT_EQ(EVSetDelete(m), OK);
        } else {
            EXPECT_EQ(m, -1);
        }
        ASSERT_EQ(set_dirs(), before) << round;
    }
    // Nothing but the sets, the archives and the set directory's parents.
    std::set<std::string> names;
    if (DIR* d = opendir(top.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names, (std::set<std::string>{"damaged.cpio", "set.cpio", "varnel"}));
}

// Imports in a child, so that an import that blocks cannot hold the test:
// 0 refused as no archive to import, 1 taken, 2 another status, 3 killed.
int import_in_child(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        i4 m = -7;
        STATUS s = EVSetImport(path.c_str(), &m);
        _exit(s == EV_IMPORT_OPEN && m == -1 ? 0 : s == OK ? 1 : 2);
    }
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 3;
}

// The configured import limit (bytes); 0 removes it.
void set_import_limit(size_t bytes) {
    STATUS s = PMinit();
    ASSERT_TRUE(s == OK || s == PM_DUP_INIT);
    PMdelete("evidence_import_limit");
    if (bytes) {
        ASSERT_EQ(PMinsert("evidence_import_limit", std::to_string(bytes).c_str()), OK);
    }
}

TEST_F(EvSets, ImportTakesOnlyRegularFilesWithinTheLimit) {
    i4 n = create();
    const std::string contents = slurp(dir_of(n) + "/CONTENTS");
    const std::string fits = archive_of({member("CONTENTS", 0100644, contents),
                                         member("FILE1", 0100644, std::string(100, 'a'))});
    const std::string path = top + "/import";
    enum Kind { kFile, kFifo, kDir, kSparse };
    struct Case {
        const char* what;
        Kind kind;
        std::string bytes;
        size_t limit;  // 0: the default
        int want;      // as import_in_child
    };
    // A member of 64 MiB and one byte: above the default limit.
    const size_t past_default = (64u << 20) + 1;
    const Case cases[] = {
        {"at the configured limit", kFile, fits, fits.size(), 1},
        {"a byte above the configured limit", kFile,
         archive_of({member("CONTENTS", 0100644, contents),
                     member("FILE1", 0100644, std::string(101, 'a'))}),
         fits.size(), 0},
        {"above the default limit", kSparse, "", 0, 0},
        {"a FIFO", kFifo, "", 0, 0},
        {"a directory", kDir, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_import_limit(c.limit);
        std::string cmd = "rm -rf '" + path + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        switch (c.kind) {
        case kFile:
            std::ofstream(path, std::ios::binary) << c.bytes;
            break;
        case kFifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case kDir:
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            break;
        case kSparse: {
            // A well-formed archive whose member's data is a hole.
            const std::string head = member("CONTENTS", 0100644, contents) +
                                     member_head("FILE1", 0100644, past_default);
            const std::string trailer = member("TRAILER!!!", 0, "");
            std::ofstream(path, std::ios::binary) << head;
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size() + past_default)), 0);
            std::ofstream(path, std::ios::binary | std::ios::app) << trailer;
            break;
        }
        }
        const std::set<std::string> before = set_dirs();
        const int got = import_in_child(path);
        EXPECT_EQ(got, c.want);
        if (got == 1) {
            // Taken: the new set is the highest; drop it again.
            std::set<std::string> after = set_dirs();
            ASSERT_EQ(after.size(), before.size() + 1);
            EXPECT_EQ(EVSetDelete(n + 1), OK);
        }
        EXPECT_EQ(set_dirs(), before);
    }
    set_import_limit(0);
}

TEST_F(EvSets, ASetDirectoryThatIsALinkIsNeitherReadNorChanged) {
    i4 n = create();
    add_file(n, "first", "precious");
    // Another directory, with a set's files, stands in place of set 5.
    const std::string victim = top + "/victim";
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    const std::string contents = slurp(dir_of(n) + "/CONTENTS");
    std::ofstream(victim + "/CONTENTS", std::ios::binary) << contents;
    std::ofstream(victim + "/FILE1", std::ios::binary) << "precious";
    ASSERT_EQ(symlink(victim.c_str(), dir_of(5).c_str()), 0);
    const std::string out = top + "/linked.cpio";
    char buf[1100];
    EV_SET_ENTRY e{};
    EV_SET_HEADER h{};
    struct Case {
        const char* what;
        std::function<STATUS()> call;
    };
    const Case cases[] = {
        {"delete", [] { return EVSetDelete(5); }},
        {"export", [&] { return EVSetExport(5, out.c_str()); }},
        {"new file", [&] { return EVSetCreateFile(5, EV_TYPE_FILE, "x", buf, sizeof buf); }},
        {"delete file", [] { return EVSetDeleteFile(5, 1); }},
        {"list", [&] {
             i4 cursor = 5;
             return EVSetList(&cursor, &h);
         }},
        {"files", [&] {
             i4 index = 0;
             return EVSetFileList(5, &index, &e);
         }},
        {"variable", [&] { return EVSetLookupVar(5, "VERSION", buf, sizeof buf); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), EV_BAD_SET);
        EXPECT_TRUE(slurp(victim + "/CONTENTS") == contents) << "the linked CONTENTS changed";
        EXPECT_EQ(slurp(victim + "/FILE1"), "precious");
        EXPECT_NE(access((victim + "/FILE2").c_str(), F_OK), 0);
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
}

// Sets PATH for one scope.
struct PathFor {
    std::string old;
    explicit PathFor(const std::string& front) {
        const char* p = std::getenv("PATH");
        old = p ? p : "/usr/bin:/bin";
        setenv("PATH", (front + ":" + old).c_str(), 1);
    }
    ~PathFor() { setenv("PATH", old.c_str(), 1); }
};

TEST_F(EvSets, ACpioOnThePathNeverRuns) {
    const std::string ran = top + "/ran";
    const std::string script = "#!/bin/sh\ntouch '" + ran + "'\n";
    const std::string planted = top + "/bin";
    ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
    std::ofstream(planted + "/cpio") << script;
    ASSERT_EQ(chmod((planted + "/cpio").c_str(), 0700), 0);
    i4 n = create();
    const std::string contents = slurp(dir_of(n) + "/CONTENTS");
    // An imported set that holds a member named cpio, then exported with
    // the working directory on PATH: cpio runs in the set's directory.
    const std::string with_cpio = top + "/with_cpio.cpio";
    std::ofstream(with_cpio, std::ios::binary)
        << archive_of({member("CONTENTS", 0100644, contents), member("cpio", 0100755, script)});
    const std::pair<const char*, std::string> cases[] = {
        {"a directory of others first on PATH", planted},
        {"the working directory on PATH", "."},
    };
    for (const auto& [what, front] : cases) {
        SCOPED_TRACE(what);
        PathFor path(front);
        i4 m = -7;
        ASSERT_EQ(EVSetImport(with_cpio.c_str(), &m), OK);
        const std::string archive = top + "/out.cpio";
        ASSERT_EQ(EVSetExport(m, archive.c_str()), OK);
        EXPECT_NE(access(ran.c_str(), F_OK), 0);
        unlink(ran.c_str());
        // The system's cpio made the archive.
        EXPECT_EQ(slurp(archive).substr(0, 6), "070707");
        EXPECT_EQ(EVSetDelete(m), OK);
    }
}

TEST_F(EvSets, ExportLeavesOutNamesNoMemberCouldHave) {
    i4 n = create();
    add_file(n, "first", "one");
    // Planted beside the set's files: names that would split the list cpio
    // reads into other members, among them "..".
    std::ofstream(dir_of(n) + "/x\n..\nCONTENTS") << "y";
    std::ofstream(dir_of(n) + "/tab\tname") << "y";
    const std::string archive = top + "/set.cpio";
    ASSERT_EQ(EVSetExport(n, archive.c_str()), OK);
    EXPECT_EQ(run("cpio -t --quiet < '" + archive + "'"), "CONTENTS\nFILE1\n");
}

}  // namespace
