// Locations: parsing, composing and splitting paths, and the file
// operations checked against stat/readdir on a small fixture directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "cl/hdr/lo.h"

namespace {

// A null path or fname demands a null pointer after the parse, while "" demands a valid pointer to
// empty text. Directory rows use "" for fname, so the two cases must stay distinct.
struct ParseCase {
    i4 kind;
    const char* text;
    STATUS status;
    const char* after;  // buffer text after parsing
    const char* path;   // text from the path part, or null for none
    const char* fname;  // text from the file part, or null for none
};

// The path text is not cut off before the file name: "a/b" gives path "a/b" and fname "b", because
// both read from the one unsplit buffer. Directory kinds drop a trailing slash, but "/" keeps its
// only one.
const ParseCase kParse[] = {
    {LO_KIND_PATH_FILE, "/usr/lib/foo.so", OK, "/usr/lib/foo.so", "/usr/lib/foo.so", "foo.so"},
    {LO_KIND_PATH_FILE, "name", OK, "name", nullptr, "name"},
    {LO_KIND_PATH_FILE, "a/b", OK, "a/b", "a/b", "b"},
    {LO_KIND_PATH_FILE, "/", LO_BAD_NAME, "/", nullptr, nullptr},
    {LO_KIND_PATH_FILE, "dir/", LO_BAD_NAME, "dir/", nullptr, nullptr},
    {0, "a/b", OK, "a/b", "a/b", "b"},  // 0 parses like 1
    {LO_KIND_FILE, "a.txt", OK, "a.txt", nullptr, "a.txt"},
    {LO_KIND_FILE, "a/b", LO_BAD_NAME, "a/b", nullptr, nullptr},
    {LO_KIND_FILE, "/a", LO_BAD_NAME, "/a", nullptr, nullptr},
    {LO_KIND_FILE, "a/", LO_BAD_NAME, "a/", nullptr, nullptr},
    {LO_KIND_DIR, "/", OK, "/", "/", ""},
    {LO_KIND_DIR, "/tmp/", OK, "/tmp", "/tmp", ""},
    {LO_KIND_DIR, "x/y", OK, "x/y", "x/y", ""},
    {4, "/tmp/", OK, "/tmp", "/tmp", ""},  // 4 parses like 5
    {LO_KIND_COMPOSED, "any/thing", OK, "any/thing", nullptr, nullptr},
    {9, "any/thing", OK, "any/thing", nullptr, nullptr},  // above 7: like 7
    {6, "x", FAIL, "x", nullptr, nullptr},
    {LO_KIND_PATH_FILE, "", OK, "", nullptr, nullptr},
};

TEST(LOfroms, TableOfCases) {
    for (const auto& c : kParse) {
        SCOPED_TRACE(std::string("kind ") + std::to_string(c.kind) + " '" + c.text + "'");
        char buf[LO_MAX_LOC + 1];
        // The text is copied because LOfroms edits its buffer in place, as when "/tmp/" becomes
        // "/tmp". A string literal could not be passed directly.
        std::strcpy(buf, c.text);
        LO_PATH loc;
        EXPECT_EQ(LOfroms(c.kind, buf, &loc), c.status);
        EXPECT_STREQ(buf, c.after);
        // The location borrows the caller's buffer, even when the parse is refused, so the buffer
        // must outlive the location.
        EXPECT_EQ(loc.string, buf);
        if (c.path) {
            EXPECT_STREQ(loc.path, c.path);
        } else {
            EXPECT_EQ(loc.path, nullptr);
        }
        if (c.fname) {
            EXPECT_STREQ(loc.fname, c.fname);
        } else {
            EXPECT_EQ(loc.fname, nullptr);
        }
        // A refused parse leaves kind 0 along with the null parts demanded by its row.
        if (c.status != OK) {
            EXPECT_EQ(loc.kind, 0);
        }
    }
}

TEST(LOfroms, ElementLengthLimit) {
    // The two lengths sit on either side of the limit: 256 characters in one element pass and 257
    // do not.
    std::string ok(256, 'a'), bad(257, 'a');
    char buf[600];
    LO_PATH loc;
    std::strcpy(buf, ok.c_str());
    EXPECT_EQ(LOfroms(LO_KIND_FILE, buf, &loc), OK);
    std::strcpy(buf, bad.c_str());
    EXPECT_EQ(LOfroms(LO_KIND_FILE, buf, &loc), LO_BAD_NAME);
    // The limit holds for each element of a directory path too. This text is 3 + 257 = 260
    // characters, well within the 600-byte buffer.
    std::strcpy(buf, ("/x/" + bad).c_str());
    EXPECT_EQ(LOfroms(LO_KIND_DIR, buf, &loc), LO_BAD_NAME);
    EXPECT_EQ(loc.path, nullptr);
}

TEST(LOfroms, NullArguments) {
    LO_PATH loc;
    EXPECT_EQ(LOfroms(LO_KIND_FILE, nullptr, &loc), LO_NULL_ARG);
    char buf[8] = "x";
    EXPECT_EQ(LOfroms(LO_KIND_FILE, buf, nullptr), LO_NULL_ARG);
}

TEST(LOfstfile, SetsAndReplacesFileName) {
    char buf[LO_MAX_LOC + 1] = "/etc";
    LO_PATH loc;
    ASSERT_EQ(LOfroms(LO_KIND_DIR, buf, &loc), OK);
    // The name is written into the buffer behind loc.string, so that buffer needs room to grow.
    // The kind moves from directory to path with file.
    ASSERT_EQ(LOfstfile("passwd", &loc), OK);
    EXPECT_STREQ(buf, "/etc/passwd");
    EXPECT_STREQ(loc.fname, "passwd");
    EXPECT_EQ(loc.kind, LO_KIND_PATH_FILE);
    // The location already has a file name, so the new one takes its place instead of being added
    // below it: "/etc/group", not "/etc/passwd/group".
    ASSERT_EQ(LOfstfile("group", &loc), OK);
    EXPECT_STREQ(buf, "/etc/group");

    // Root already ends in a slash, so no second one is added. Refilling the buffer calls for a
    // new parse, as the old parts still describe the earlier text.
    std::strcpy(buf, "/");
    ASSERT_EQ(LOfroms(LO_KIND_DIR, buf, &loc), OK);
    ASSERT_EQ(LOfstfile("x", &loc), OK);
    EXPECT_STREQ(buf, "/x");

    // An overlong name yields FAIL here, not the LO_BAD_NAME that LOfroms gives, and the text must
    // stay as it was.
    EXPECT_EQ(LOfstfile(std::string(257, 'n').c_str(), &loc), FAIL);
    EXPECT_STREQ(buf, "/x");
}

TEST(LOfstfile, ComposedLocationIsReplaced) {
    char buf[LO_MAX_LOC + 1] = "a/b/c";
    LO_PATH loc;
    // Parsing a composed location sets neither path nor fname, so LOfstfile has no directory to
    // keep and the whole text gives way to the name.
    ASSERT_EQ(LOfroms(LO_KIND_COMPOSED, buf, &loc), OK);
    ASSERT_EQ(LOfstfile("name", &loc), OK);
    EXPECT_STREQ(buf, "name");
    EXPECT_EQ(loc.kind, LO_KIND_FILE);
}

TEST(LOcompose, KindsAndText) {
    // The resulting kind follows from the parts given: path alone is a directory, a name without a
    // path is a file, and both together are composed, not LO_KIND_PATH_FILE. An extension with no
    // name still gets its dot, as in "/a/.c". The node and version passed below never show up in
    // the text.
    struct {
        const char *path, *file, *ext, *text;
        i1 kind;
    } cases[] = {
        {"/a/b", "f", "txt", "/a/b/f.txt", LO_KIND_COMPOSED},
        {"/a/b", "", "", "/a/b", LO_KIND_DIR},
        {"", "f", "c", "f.c", LO_KIND_FILE},
        {"/a", "", "c", "/a/.c", LO_KIND_COMPOSED},
    };
    for (const auto& c : cases) {
        char buf[LO_MAX_LOC + 1] = "";
        LO_PATH loc;
        LOfroms(LO_KIND_FILE, buf, &loc);
        // LOcompose writes its result through loc.string, so the pointer must be set before the
        // call.
        loc.string = buf;
        ASSERT_EQ(LOcompose("node", c.path, c.file, c.ext, "v1", &loc), OK);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(loc.kind, c.kind);
    }
}

TEST(LOdetail, SplitsPathNameAndExtension) {
    // The extension starts after the last dot, so "a.b.c" splits into "a.b" and "c". A leading dot
    // counts as well: ".profile" has an empty name and the extension "profile".
    struct {
        i4 kind;
        const char *text, *path, *file, *ext;
    } cases[] = {
        {LO_KIND_PATH_FILE, "x/.profile", "x", "", "profile"},
        {LO_KIND_PATH_FILE, "x/a.b.c", "x", "a.b", "c"},
        {LO_KIND_PATH_FILE, "/usr/lib/libz", "/usr/lib", "libz", ""},
        {LO_KIND_FILE, "f.c", "", "f", "c"},
        {LO_KIND_DIR, "/etc/", "/etc", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[LO_MAX_LOC + 1];
        std::strcpy(buf, c.text);
        LO_PATH loc;
        ASSERT_EQ(LOfroms(c.kind, buf, &loc), OK);
        // The "?" marks let the checks below tell an empty string written by LOdetail from a
        // buffer it left alone.
        char node[8] = "?", path[300], file[300], ext[300], ver[8] = "?";
        ASSERT_EQ(LOdetail(&loc, node, path, file, ext, ver), OK);
        EXPECT_STREQ(node, "");
        EXPECT_STREQ(ver, "");
        EXPECT_STREQ(path, c.path);
        EXPECT_STREQ(file, c.file);
        EXPECT_STREQ(ext, c.ext);
    }
}

TEST(LOaddpath, AppendsRelativeDirectories) {
    char hb[LO_MAX_LOC + 1] = "/usr", tb[LO_MAX_LOC + 1] = "lib/x", rb[LO_MAX_LOC + 1];
    LO_PATH head, tail, result;
    LOfroms(LO_KIND_DIR, hb, &head);
    LOfroms(LO_KIND_DIR, tb, &tail);
    // The result is not parsed first. It only needs a buffer to write to, and LOaddpath fills in
    // its path and fname.
    result.string = rb;
    ASSERT_EQ(LOaddpath(&head, &tail, &result), OK);
    EXPECT_STREQ(rb, "/usr/lib/x");
    EXPECT_EQ(result.path, rb);
    // A directory result has an fname that points to empty text, the same form LOfroms gives to
    // directories.
    EXPECT_EQ(*result.fname, '\0');
    EXPECT_STREQ(hb, "/usr");

    // The head may also be the result. Its own buffer then grows from "/usr" to "/usr/lib/x" and
    // must have room for that.
    ASSERT_EQ(LOaddpath(&head, &tail, &head), OK);  // in place
    EXPECT_STREQ(hb, "/usr/lib/x");

    char root[LO_MAX_LOC + 1] = "/";
    LOfroms(LO_KIND_DIR, root, &head);
    ASSERT_EQ(LOfaddpath(&head, "etc", &head), OK);
    EXPECT_STREQ(root, "/etc");

    char abs[LO_MAX_LOC + 1] = "/abs";
    LOfroms(LO_KIND_DIR, abs, &tail);
    // Only a relative tail can be appended; one that starts at root is refused.
    EXPECT_EQ(LOaddpath(&head, &tail, &result), LO_ADD_ABSOLUTE);
    // An empty directory text gets the same status as a null argument.
    EXPECT_EQ(LOfaddpath(&head, "", &result), LO_NULL_ARG);
    EXPECT_EQ(LOaddpath(nullptr, &tail, &result), LO_NULL_ARG);
}

TEST(LOuniq, NameFromProcessGroupAndCounter) {
    char buf[LO_MAX_LOC + 1] = "/tmp";
    LO_PATH loc;
    LOfroms(LO_KIND_DIR, buf, &loc);
    ASSERT_EQ(LOuniq("QZGC", "TMPX", &loc), OK);
    char first[32], second[32];
    // The mask keeps 20 bits, which fit exactly five hex digits: process group 0x1234 gives
    // "QZGC01234".
    std::snprintf(first, sizeof first, "QZGC%05x", static_cast<unsigned>(getpgrp()) & 0xFFFFFu);
    std::string name = loc.fname;
    // The length is prefix 4, process group 5, counter 8, then a dot and a three-letter suffix, 21
    // in all.
    ASSERT_EQ(name.size(), 4 + 5 + 8 + 4u);
    EXPECT_EQ(name.substr(0, 9), first);
    EXPECT_EQ(name.substr(17), ".TMP");  // suffix cut to three
    EXPECT_EQ(std::string(buf).substr(0, 5), "/tmp/");
    unsigned n1 = std::strtoul(name.substr(9, 8).c_str(), nullptr, 16);
    // The second call replaces the first name in the same directory, and its counter must be
    // exactly one higher.
    ASSERT_EQ(LOuniq("QZGC", "TMP", &loc), OK);
    std::snprintf(second, sizeof second, "%08X", n1 + 1);
    EXPECT_EQ(std::string(loc.fname).substr(9, 8), second);
    // Without prefix and suffix only the 5 + 8 digits remain, and no dot is added.
    ASSERT_EQ(LOuniq(nullptr, nullptr, &loc), OK);
    EXPECT_EQ(std::strlen(loc.fname), 13u);
}

// A fixture directory holding a file, a directory, a FIFO and a symlink.
class LOFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // This must be a writable array, since mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/lo_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        FILE* f = fopen((dir_ + "/file.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("hello world", f);
        fclose(f);
        ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0750), 0);
        ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
        // The umask can strip bits from the modes asked for at creation, so chmod sets them
        // exactly.
        ASSERT_EQ(chmod((dir_ + "/file.txt").c_str(), 0640), 0);
        ASSERT_EQ(chmod((dir_ + "/sub").c_str(), 0750), 0);
        // The target is relative and is resolved from the directory that holds the link, so it
        // reaches the fixture's own file.txt.
        ASSERT_EQ(symlink("file.txt", (dir_ + "/link").c_str()), 0);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Holds no trailing slash; the tests append "/name" to it.
    std::string dir_;
};

TEST_F(LOFixture, InfoAgreesWithStat) {
    // LO_I_TYPE tells only directories from the rest, so a FIFO counts as a file there, while
    // LO_I_XTYPE names it. A symlink is followed unless LO_I_LSTAT is added.
    struct {
        const char* name;
        i4 flags;
        i4 type;
    } cases[] = {
        {"file.txt", LO_I_XTYPE, LO_IS_FILE}, {"sub", LO_I_XTYPE, LO_IS_DIR},
        {"fifo", LO_I_XTYPE, LO_IS_FIFO},     {"link", LO_I_XTYPE, LO_IS_FILE},
        {"link", LO_I_XTYPE | LO_I_LSTAT, LO_IS_LNK},
        {"fifo", LO_I_TYPE, LO_IS_FILE},      {"sub", LO_I_TYPE, LO_IS_DIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
        std::string p = dir_ + "/" + c.name;
        char buf[LO_MAX_LOC + 1];
        std::strcpy(buf, p.c_str());
        LO_PATH loc;
        ASSERT_EQ(LOfroms(LO_KIND_PATH_FILE, buf, &loc), OK);
        // LOinfo takes the flags by address and can change them, so each case passes a fresh
        // variable.
        i4 flags = c.flags | LO_I_SIZE | LO_I_LAST | LO_I_PERMS;
        LO_FILE_INFO info;
        ASSERT_EQ(LOinfo(&loc, &flags, &info), OK);
        EXPECT_EQ(info.li_type, c.type);
        struct stat st;
        // The comparison must look at the same object as LOinfo: the link itself under LO_I_LSTAT,
        // otherwise its target.
        ASSERT_EQ((c.flags & LO_I_LSTAT) ? lstat(p.c_str(), &st) : stat(p.c_str(), &st), 0);
        // Only regular files report a size. Directories, FIFOs and links give 0 whatever st_size
        // holds.
        EXPECT_EQ(info.li_size, S_ISREG(st.st_mode) ? st.st_size : 0);
        EXPECT_EQ(info.li_last.TM_secs, st.st_mtime);
        EXPECT_EQ(info.li_last.TM_usecs, 0);
        // The fixture's files are ours: the owner's bits decide.
        i4 perms = ((st.st_mode & 0400) ? LO_P_READ : 0) | ((st.st_mode & 0200) ? LO_P_WRITE : 0) |
                   ((st.st_mode & 0100) ? LO_P_EXECUTE : 0);
        // Mode 0640 on file.txt gives read and write; 0750 on sub gives all three.
        EXPECT_EQ(info.li_perms, perms);
    }
    char buf[LO_MAX_LOC + 1];
    std::strcpy(buf, (dir_ + "/missing").c_str());
    LO_PATH loc;
    LOfroms(LO_KIND_PATH_FILE, buf, &loc);
    i4 flags = LO_I_ALL;
    LO_FILE_INFO info;
    EXPECT_EQ(LOinfo(&loc, &flags, &info), LO_NO_SUCH);
    // On failure the flags come back cleared, which tells the caller that no field of info was
    // filled in.
    EXPECT_EQ(flags, 0);
    i8 size = 0;
    EXPECT_EQ(LOsize(&loc, &size), LO_NO_SUCH);
    EXPECT_EQ(size, -1);
    TM_INSTANT t;
    EXPECT_EQ(LOlast(&loc, &t), LO_NO_SUCH);
    EXPECT_EQ(t.TM_secs, -1);
}

TEST_F(LOFixture, ListAgreesWithReaddir) {
    std::map<std::string, i4> expected;  // name -> kind
    DIR* d = opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        // Using stat rather than lstat follows the symlink, so "link" is expected as a file.
        ASSERT_EQ(stat((dir_ + "/" + n).c_str(), &st), 0);
        expected[n] = S_ISDIR(st.st_mode) ? LO_KIND_DIR : LO_KIND_FILE;
    }
    closedir(d);
    // Guards against two empty maps comparing equal; the entries are file.txt, sub, fifo and link.
    ASSERT_EQ(expected.size(), 4u);

    char buf[LO_MAX_LOC + 1];
    std::strcpy(buf, dir_.c_str());
    LO_PATH dir, entry;
    ASSERT_EQ(LOfroms(LO_KIND_DIR, buf, &dir), OK);
    std::map<std::string, i4> got;
    STATUS s;
    while ((s = LOlist(&dir, &entry)) == OK) got[entry.string] = entry.kind;
    // The loop stops on any status but OK, so this check tells a finished listing from a failed
    // one.
    EXPECT_EQ(s, ENDFILE);
    // The open stream lives in the directory location between calls. It is null again after the
    // end, so the next LOlist starts a new listing.
    EXPECT_EQ(dir.dirp, nullptr);
    EXPECT_EQ(got, expected);

    // An early end closes the listing.
    ASSERT_EQ(LOlist(&dir, &entry), OK);
    EXPECT_NE(dir.dirp, nullptr);
    EXPECT_EQ(LOendlist(&dir), OK);
    EXPECT_EQ(dir.dirp, nullptr);
}

TEST_F(LOFixture, ExistIsdirRenameCreateDelete) {
    char buf[LO_MAX_LOC + 1], buf2[LO_MAX_LOC + 1];
    LO_PATH loc, to;
    std::strcpy(buf, (dir_ + "/file.txt").c_str());
    LOfroms(LO_KIND_PATH_FILE, buf, &loc);
    EXPECT_EQ(LOexist(&loc), OK);
    i2 flag = -1;
    EXPECT_EQ(LOisdir(&loc, &flag), OK);
    EXPECT_EQ(flag, LO_ISFILE);
    std::strcpy(buf2, (dir_ + "/renamed.txt").c_str());
    LOfroms(LO_KIND_PATH_FILE, buf2, &to);
    EXPECT_EQ(LOrename(&loc, &to), OK);
    // Renaming moves the file but does not retarget the location, which still names the old path.
    EXPECT_NE(LOexist(&loc), OK);
    EXPECT_EQ(LOexist(&to), OK);

    std::strcpy(buf, (dir_ + "/sub").c_str());
    LOfroms(LO_KIND_DIR, buf, &loc);
    EXPECT_EQ(LOisdir(&loc, &flag), OK);
    EXPECT_EQ(flag, LO_ISDIR);
    EXPECT_EQ(LOrename(&loc, &to), LO_NOT_FILE);

    std::strcpy(buf, (dir_ + "/newdir").c_str());
    LOfroms(LO_KIND_DIR, buf, &loc);
    // LOcreate goes by the kind of the location: a directory here, and an empty file once
    // LOfstfile has added a name below.
    ASSERT_EQ(LOcreate(&loc), OK);
    struct stat st;
    ASSERT_EQ(stat(buf, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t um = umask(0);
    umask(um);
    EXPECT_EQ(st.st_mode & 0777, 0700u & ~um);
    ASSERT_EQ(LOfstfile("empty", &loc), OK);
    ASSERT_EQ(LOcreate(&loc), OK);
    ASSERT_EQ(stat(buf, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(LOdelete(&loc), OK);
    // This differs from LOerrno, which turns ENOENT into LO_NO_SUCH.
    EXPECT_EQ(LOdelete(&loc), LO_NO_PERM);  // unlinking what is gone
}

TEST_F(LOFixture, DeleteDirectoryRemovesFilesThenItself) {
    char buf[LO_MAX_LOC + 1];
    std::strcpy(buf, (dir_ + "/sub").c_str());
    for (const char* n : {"/a", "/b"}) {
        FILE* f = fopen((std::string(buf) + n).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    LO_PATH loc;
    LOfroms(LO_KIND_DIR, buf, &loc);
    EXPECT_EQ(LOdelete(&loc), OK);
    EXPECT_NE(access(buf, F_OK), 0);

    // A directory that holds a subdirectory keeps it and is not removed.
    std::strcpy(buf, dir_.c_str());
    LOfroms(LO_KIND_DIR, buf, &loc);
    // The fixture's own sub was deleted above, so a new subdirectory is needed to block the
    // removal.
    ASSERT_EQ(mkdir((dir_ + "/keep").c_str(), 0700), 0);
    // LOdeldir takes the path text, not a location. A failure is not rolled back: file.txt is gone
    // afterwards although the directory stays.
    EXPECT_EQ(LOdeldir(buf), FAIL);
    EXPECT_EQ(access((dir_ + "/keep").c_str(), F_OK), 0);
    EXPECT_NE(access((dir_ + "/file.txt").c_str(), F_OK), 0);
}

TEST_F(LOFixture, WorkingDirectory) {
    char here[LO_MAX_LOC + 1];
    LO_PATH loc;
    // The location points into here, so both must last until the change back below.
    ASSERT_EQ(LOgt(here, &loc), OK);
    char cwd[LO_MAX_LOC + 1];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(here, cwd);

    char buf[LO_MAX_LOC + 1];
    std::strcpy(buf, dir_.c_str());
    LO_PATH d;
    LOfroms(LO_KIND_DIR, buf, &d);
    ASSERT_EQ(LOchange(&d), OK);
    EXPECT_EQ(qzloChanged, 1);
    char now[LO_MAX_LOC + 1];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    char real[PATH_MAX];
    // getcwd reports a path with symlinks resolved, so the fixture path is resolved as well before
    // comparing.
    ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
    EXPECT_STREQ(now, real);
    // Going back now keeps the process from standing in a directory that TearDown removes.
    ASSERT_EQ(LOchange(&loc), OK);

    char fake[8];
    ASSERT_EQ(LOfakepwd(fake, &d), OK);
    EXPECT_STREQ(fake, ".");

    std::strcpy(buf, (dir_ + "/file.txt").c_str());
    LOfroms(LO_KIND_PATH_FILE, buf, &d);
    // A regular file cannot be entered; the status is the one LOerrno gives for ENOTDIR.
    EXPECT_EQ(LOchange(&d), LO_NO_SUCH);
}

TEST_F(LOFixture, OwnerCopyAndText) {
    char buf[LO_MAX_LOC + 1];
    std::strcpy(buf, (dir_ + "/file.txt").c_str());
    LO_PATH loc;
    ASSERT_EQ(LOfroms(LO_KIND_PATH_FILE, buf, &loc), OK);
    EXPECT_EQ(LOisfull(&loc), 1);
    char owner[64] = "";
    // LOgetowner takes the address of a pointer that must already point to enough room for the
    // name.
    char* op = owner;
    struct passwd* pw = getpwuid(geteuid());
    // A user id may have no password entry, in which case there is no name to compare with.
    if (pw) {
        ASSERT_EQ(LOgetowner(&loc, &op), OK);
        EXPECT_STREQ(owner, pw->pw_name);
    }
    char copybuf[LO_MAX_LOC + 1];
    LO_PATH copy;
    ASSERT_EQ(LOcopy(&loc, copybuf, &copy), OK);
    char* text = nullptr;
    ASSERT_EQ(LOtos(&copy, &text), OK);
    // LOtos hands out the location's own buffer, not a new string, so the text lives only as long
    // as that buffer.
    EXPECT_EQ(text, copybuf);
    EXPECT_STREQ(copybuf, buf);
    EXPECT_STREQ(copy.fname, "file.txt");
    // Changing the copy shows that its parts point into copybuf and not into the original's
    // buffer.
    ASSERT_EQ(LOfstfile("other", &copy), OK);
    EXPECT_STREQ(loc.fname, "file.txt");  // the original is untouched

    char rel[LO_MAX_LOC + 1] = "a/b";
    LOfroms(LO_KIND_PATH_FILE, rel, &loc);
    EXPECT_EQ(LOisfull(&loc), 0);
    std::strcpy(buf, (dir_ + "/missing").c_str());
    LOfroms(LO_KIND_PATH_FILE, buf, &loc);
    EXPECT_EQ(LOgetowner(&loc, &op), LO_NO_SUCH);
}

TEST(LOerrno, MapsTheTable) {
    EXPECT_EQ(LOerrno(EPERM), LO_NO_PERM);
    EXPECT_EQ(LOerrno(EACCES), LO_NO_PERM);
    EXPECT_EQ(LOerrno(ENOENT), LO_NO_SUCH);
    EXPECT_EQ(LOerrno(ENOTDIR), LO_NO_SUCH);
    // A full system-wide file table counts as lack of space, whereas the per-process limit,
    // EMFILE, has its own status.
    EXPECT_EQ(LOerrno(ENFILE), LO_NO_SPACE);
    EXPECT_EQ(LOerrno(ENOSPC), LO_NO_SPACE);
    EXPECT_EQ(LOerrno(EMFILE), LO_TOO_MANY_FILES);
    EXPECT_EQ(LOerrno(EIO), FAIL);
    // A number without an entry in the table falls back to FAIL.
    EXPECT_EQ(LOerrno(99), FAIL);
}

}  // namespace
