// Shared segments across two processes, their keys and key files, the
// statuses of bad requests, and the break-area page search against a
// first-fit model. The process runs in page mode 4 (memory directory from
// QZ_TUXEDO_LOC, a directory of the test's own); every segment made is
// removed again and checked gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cl/clf/me_unix/meint.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/mo.h"
#include "cl/hdr/pm.h"

namespace {

// The mode is fixed before the first allocation of the process.
const bool page_mode_set = (MEadvice = 4, true);

// Without the create bit a request attaches a segment that must already exist; with it the request
// makes one, and a name already taken is refused with ME_SEG_EXISTS.
constexpr i4 kShared = ME_SSHARED_MASK;
constexpr i4 kCreate = ME_SSHARED_MASK | ME_CREATE_MASK;

// Gives each test a fresh memory directory and a list of the names it used. TearDown works from
// that list, so a segment is cleaned up even when an assertion ended the test early, provided its
// name came from name().
class Shared : public ::testing::Test {
protected:
    std::string dir;
    std::vector<std::string> made;  // names to destroy at the end

    void SetUp() override {
        ASSERT_TRUE(page_mode_set);
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        // The directory gets mode 0700, which matters because ME_makekey refuses a directory that
        // its group or others can write.
        char tmpl[] = "/tmp/me_sharedXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("QZ_TUXEDO_LOC", dir.c_str(), 1);
        // The installation code goes into the key, and the key test leaves the variable set to an
        // empty string. Clearing it here starts each test from the same state.
        unsetenv("QZ_INSTALLATION");
    }
    void TearDown() override {
        for (const std::string& n : made) {
            // The key is derived from the key file, so the segment has to be looked up and removed
            // before the file is unlinked. A result of -1 means there is no usable key file, as
            // after a test that destroyed its own segment.
            int key = ME_getkey(n.c_str());
            if (key != -1) {
                // Size 0 without IPC_CREAT looks up an existing segment of whatever size and never
                // makes one.
                int id = shmget(key, 0, 0);
                if (id >= 0) shmctl(id, IPC_RMID, nullptr);
                // Nothing of ours stays in the system.
                EXPECT_LT(shmget(key, 0, 0), 0) << n;
            }
            unlink((dir + "/" + n).c_str());
        }
        rmdir(dir.c_str());
    }
    // The process id keeps names of concurrent runs apart. Tests that fork call this before the
    // fork, since the child's own id would give a different name. Asking twice for one base lists
    // the name twice, which is harmless: the second pass in TearDown finds no key file.
    std::string name(const char* base) {
        std::string n = std::string(base) + "." + std::to_string(getpid());
        made.push_back(n);
        return n;
    }
};

// Answers a negative number both when the key file is gone and when the file is there but no
// segment has its key. It needs the key file, so it cannot find a segment whose file was removed
// first.
int segment_id(const std::string& n) {
    int key = ME_getkey(n.c_str());
    return key == -1 ? -1 : shmget(key, 0, 0);
}

TEST_F(Shared, KeysFollowTheKeyFileAndTheInstallation) {
    std::string n = name("KEY");
    EXPECT_EQ(ME_getkey(n.c_str()), -1);  // no key file yet
    ASSERT_EQ(ME_makekey(n.c_str()), OK);
    std::string path = dir + "/" + n;
    EXPECT_EQ(ME_getkey(n.c_str()), ftok(path.c_str(), 73));
    setenv("QZ_INSTALLATION", "AB", 1);
    // The two letters combine to (65 << 4) + 66 = 1106. ftok uses the low eight bits of its second
    // argument, so 82 is what enters the key.
    EXPECT_EQ(ME_getkey(n.c_str()), ftok(path.c_str(), ('A' << 4) + 'B'));
    EXPECT_EQ(('A' << 4) + 'B', 1106);
    // An empty installation code counts as none, and the key goes back to the one made with 73.
    setenv("QZ_INSTALLATION", "", 1);
    EXPECT_EQ(ME_getkey(n.c_str()), ftok(path.c_str(), 73));
    EXPECT_EQ(ME_destroykey(n.c_str()), OK);
    // The first call removed the file, so a second one has nothing to remove and says so.
    EXPECT_EQ(ME_destroykey(n.c_str()), FAIL);
    // Names that lead out of the memory directory are no key files.
    for (const char* bad : {"../x", "a/b", "..", ""}) EXPECT_EQ(ME_makekey(bad), FAIL) << bad;
}

TEST_F(Shared, CreateAttachInAnotherProcessFreeHalfThenAll) {
    std::string n = name("QZB.two");
    int go[2], back[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(back), 0);
    // The fork comes before the segment is made. An attached segment and the process's own table
    // of segments would both be inherited, and the child would then have nothing left to attach by
    // name.
    pid_t pid = fork();
    if (pid == 0) {
        // Attach by name only after the parent made the segment.
        char c;
        // Blocks until the parent has made the segment and written its text. Each failing step in
        // the child has its own exit code, so the parent's check on the status names the step.
        if (read(go[0], &c, 1) != 1) _exit(10);
        void* base = nullptr;
        u_i8 got = 0;
        CL_SYSCALL_ERROR err;
        // Asking for 0 pages accepts the segment at whatever size it has, and got then reports the
        // real count, here 4.
        if (QZMEget_pages(kShared, 0, n.c_str(), &base, &got, &err) != OK) _exit(11);
        if (got != 4) _exit(12);
        char* p = static_cast<char*>(base);
        if (std::strcmp(p, "from parent") != 0) _exit(13);
        // Writes at the start of the last of the four pages, which shows that the whole segment is
        // mapped and shared, not just its first page.
        std::strcpy(p + 3 * ME_MPAGESIZE, "from child");
        // An address anywhere inside a segment leads back to its start, so p + 100 gives p.
        if (ME_shm_entries() != 1 || MEget_seg(p + 100) != p) _exit(14);
        void* at = nullptr;
        if (ME_offset_to_addr(n.c_str(), 8192, &at) != OK || at != p + 8192) _exit(15);
        // Half: still attached. The rest: detached and out of the table.
        if (QZMEfree_pages(p, 2, &err) != OK || ME_shm_entries() != 1) _exit(16);
        // Pages 0 and 1 went in the call before; this one gives back 2 and 3. The entry goes once
        // all four pages are free.
        if (QZMEfree_pages(p + 2 * ME_MPAGESIZE, 2, &err) != OK) _exit(17);
        if (ME_shm_entries() != 0 || MEget_seg(p) != nullptr) _exit(18);
        // The parent still holds the segment and its key file exists, yet the name no longer
        // resolves: the lookup depends on what this process has attached.
        if (ME_offset_to_addr(n.c_str(), 0, &at) != FAIL) _exit(19);
        // _exit leaves without running the exit handlers and stream flushes the child inherited
        // from the test program.
        _exit(0);
    }
    void* base = nullptr;
    u_i8 got = 0;
    CL_SYSCALL_ERROR err;
    ASSERT_EQ(QZMEget_pages(kCreate | ME_MZERO_MASK, 4, n.c_str(), &base, &got, &err), OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(access((dir + "/" + n).c_str(), F_OK), 0);  // the key file was made
    char* p = static_cast<char*>(base);
    std::strcpy(p, "from parent");
    // The byte goes out after the text is in place, so the child cannot read the segment too
    // early.
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int ws = 0;
    // Waiting for the child's end also makes sure that its text on the last page has been written
    // before it is compared below.
    waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
    EXPECT_STREQ(p + 3 * ME_MPAGESIZE, "from child");
    // Batch segments are for the owner and its group only.
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(segment_id(n), IPC_STAT, &ds), 0);
    // The mode field can carry status flags beside the permissions, so it is masked to the nine
    // permission bits.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    // Detaching drops the whole segment in one call, without the page by page count of
    // QZMEfree_pages. The segment stays in the system until QZMEsmdestroy removes it together with
    // its key file.
    EXPECT_EQ(MEdetach(nullptr, p, &err), OK);
    EXPECT_EQ(ME_shm_entries(), 0);
    EXPECT_EQ(QZMEsmdestroy(n.c_str(), &err), OK);
    EXPECT_LT(segment_id(n), 0);
    EXPECT_NE(access((dir + "/" + n).c_str(), F_OK), 0);  // the key file went too
    for (int fd : {go[0], go[1], back[0], back[1]}) close(fd);
}

TEST_F(Shared, OtherSegmentsAreTheOwnersOnly) {
    std::string n = name("PRIV");
    void* base = nullptr;
    CL_SYSCALL_ERROR err;
    // Asked for on the local NUMA node, which this machine cannot: the
    // plain creation stands in.
    ASSERT_EQ(QZMEget_pages(kCreate | ME_LOCAL_RAD, 1, n.c_str(), &base, nullptr, &err), OK);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(segment_id(n), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0700u);
    // Attaching a segment this process holds answers the same address.
    void* again = nullptr;
    // The second request adds no entry and no count of its own, which is why the single free below
    // empties the table.
    ASSERT_EQ(QZMEget_pages(kShared, 1, n.c_str(), &again, nullptr, &err), OK);
    EXPECT_EQ(again, base);
    // Freeing pages not in use is reported inside, and still detaches.
    bool found = false;
    EXPECT_EQ(MEseg_free(base, 1, &found, &err), OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(ME_shm_entries(), 0);
    EXPECT_EQ(QZMEsmdestroy(n.c_str(), &err), OK);
}

TEST_F(Shared, RefusalsAndTheirStatuses) {
    std::string n = name("DUP");
    void* base = nullptr;
    CL_SYSCALL_ERROR err;
    ASSERT_EQ(QZMEget_pages(kCreate, 2, n.c_str(), &base, nullptr, &err), OK);

    // One refused request: a label for the failure message, the call, and the status it must give.
    // The calls capture by reference and run in table order, so they share a, got and err.
    struct Case {
        const char* what;
        std::function<STATUS()> call;
        STATUS want;
    };
    void* a = nullptr;
    u_i8 got = 0;
    const Case cases[] = {
        {"create again", [&] { return QZMEget_pages(kCreate, 2, n.c_str(), &a, &got, &err); },
         ME_SEG_EXISTS},
        {"attach missing", [&] { return QZMEget_pages(kShared, 1, "NOSUCH", &a, &got, &err); },
         ME_NO_SUCH_SEGMENT},
        {"empty name", [&] { return QZMEget_pages(kCreate, 1, "", &a, &got, &err); },
         ME_PAGES_BAD_PARAM},
        {"no name", [&] { return QZMEget_pages(kShared, 1, nullptr, &a, &got, &err); },
         ME_PAGES_BAD_PARAM},
        {"attach at no address",
         [&] {
             // With ME_ADDR_SPEC the pointer is also an input, the address wanted. It is set to
             // null here so that the case does not depend on what earlier calls left in it.
             a = nullptr;
             return QZMEget_pages(kShared | ME_ADDR_SPEC, 1, n.c_str(), &a, &got, &err);
         },
         ME_PAGES_BAD_PARAM},
        {"private, 0 pages", [&] { return QZMEget_pages(0, 0, nullptr, &a, &got, &err); },
         ME_PAGES_BAD_PARAM},
        {"private at an address",
         [&] { return QZMEget_pages(ME_ADDR_SPEC, 1, nullptr, &a, &got, &err); },
         ME_PAGES_NOT_AT_ADDR},
        {"name leading elsewhere",
         [&] { return QZMEget_pages(kCreate, 1, "../x", &a, &got, &err); },
         FAIL},
        {"destroy missing", [&] { return QZMEsmdestroy("NOSUCH", &err); }, ME_NO_SUCH_SEGMENT},
        {"detach no segment", [&] { return MEdetach(nullptr, &a, &err); }, ME_NO_SUCH_SEGMENT},
        {"protection", [] { return QZMEprot_pages(); }, ME_NO_PROTECTION},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
    // The one entry is the segment made at the top. No refused request added an entry, and the
    // refused detach did not take this one away.
    EXPECT_EQ(ME_shm_entries(), 1);

    // The texts of creation failures appear only when asked for.
    testing::internal::CaptureStdout();
    // Both calls fail alike, but the second carries ME_NOTPERM_MASK. The captured output must
    // equal exactly one message, so a text printed by the first call would fail the comparison
    // too.
    EXPECT_EQ(QZMEget_pages(kCreate, 2, n.c_str(), &a, &got, &err), ME_SEG_EXISTS);
    EXPECT_EQ(QZMEget_pages(kCreate | ME_NOTPERM_MASK, 2, n.c_str(), &a, &got, &err),
              ME_SEG_EXISTS);
    char want[80];
    std::snprintf(want, sizeof want, "Shared memory already exists for key %x\n",
                  ME_getkey(n.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
    EXPECT_EQ(err.callid, ER_shmget);
    EXPECT_EQ(err.errnum, EEXIST);
    EXPECT_STREQ(err.source, "cl/clf/me_unix/meshared");
    // Source and line are compared literally, so a change to what the allocator records for this
    // failure has to be matched here.
    EXPECT_EQ(err.line, 623);

    // A size no segment can have: the error record carries the size asked.
    std::string huge = name("HUGE");
    // The page count is chosen so that its size in bytes no longer fits 64 bits. With pages of
    // 8192 bytes it would be 2^51, and 2^51 * 8192 = 2^64, which wraps to 0.
    EXPECT_EQ(QZMEget_pages(kCreate, UINT64_MAX / ME_MPAGESIZE + 1, huge.c_str(), &a, &got, &err),
              ME_PAGES_NO_MEMORY);
    // The two statuses differ on purpose: the call returns the general ME_PAGES_NO_MEMORY, while
    // the record keeps the precise reason.
    EXPECT_EQ(err.status, ME_SEG_BAD_SIZE);
    EXPECT_EQ(err.errnum, EINVAL);
    EXPECT_EQ(err.moreinfo[0].size, 8);

    EXPECT_EQ(QZMEfree_pages(base, 2, &err), OK);
    EXPECT_EQ(QZMEsmdestroy(n.c_str(), &err), OK);
}

// Locking switches to root before it looks for the segment. A caller
// without the right to switch gets that failure, whatever it names: here a
// child that has none (as root, it gives the right up for good first).
TEST_F(Shared, LockingWithoutTheRightToBecomeRootFailsFirst) {
    // Giving up root cannot be undone, so it is done in a child and the later tests keep their
    // rights.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. Called by root, setuid replaces the real, effective and saved ids
        // together, so there is no way back.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        CL_SYSCALL_ERROR err;
        // No segment has this name. A caller that may switch gets ME_NO_SUCH_SEGMENT for it, as
        // the next test shows, so the privilege status here proves which step comes first.
        const STATUS s = ME_lock_sysv_mem("NOSUCH", &err);
        _exit(s == ME_PRIV_SWITCH_FAILED && err.callid == ER_setuid && err.errnum == EPERM &&
                      err.line == 1881
                  ? 0
                  : 1);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws)) << ws;
    EXPECT_EQ(WEXITSTATUS(ws), 0) << "2: could not give up root; 1: another status or error record";
}

TEST_F(Shared, LockingAMissingSegmentAsRootSaysItIsMissing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "locking needs the right to become root; "
                        "LockingWithoutTheRightToBecomeRootFailsFirst covers the other callers";
    CL_SYSCALL_ERROR err;
    EXPECT_EQ(ME_lock_sysv_mem("NOSUCH", &err), ME_NO_SUCH_SEGMENT);
    EXPECT_EQ(geteuid(), 0u);   // switched back
}

TEST_F(Shared, KeyFilesAreRegularFilesMadeAfreshInTheUsersOwnDirectory) {
    std::string n = name("KEYFILE");
    const std::string path = dir + "/" + n;
    const std::string other = dir + "/other";
    // This file is not in the list of names, so the test unlinks it itself at the end; a file left
    // behind would make the rmdir in TearDown fail.
    std::ofstream(other) << "";
    // A link in the key file's place hands over another file's key.
    ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
    // ftok follows symbolic links and would give the key of the other file, so the link has to be
    // recognised before the key is computed.
    EXPECT_EQ(ME_getkey(n.c_str()), -1);
    EXPECT_EQ(ME_makekey(n.c_str()), FAIL);
    ASSERT_EQ(unlink(path.c_str()), 0);
    // A key file already there was not made by this call.
    std::ofstream(path) << "";
    EXPECT_EQ(ME_makekey(n.c_str()), FAIL);
    ASSERT_EQ(unlink(path.c_str()), 0);
    // Where others can write, others could have planted the file.
    for (mode_t mode : {0770, 0730, 0703, 0777, 01777}) {
        ASSERT_EQ(chmod(dir.c_str(), mode), 0);
        EXPECT_EQ(ME_makekey(n.c_str()), FAIL) << std::oct << mode;
        EXPECT_NE(access(path.c_str(), F_OK), 0) << std::oct << mode;
    }
    // The same name works once the mode is back, so nothing but the mode caused the refusals.
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_EQ(ME_makekey(n.c_str()), OK);
    EXPECT_EQ(ME_getkey(n.c_str()), ftok(path.c_str(), 73));
    unlink(other.c_str());
}

TEST_F(Shared, NoKeyFileIsMadeInAnotherUsersDirectory) {
    if (geteuid() != 0)
        GTEST_SKIP() << "handing the directory to another user needs root; the mode cases of "
                        "KeyFilesAreRegularFilesMadeAfreshInTheUsersOwnDirectory cover the check";
    std::string n = name("FOREIGN_DIR");
    // Root could still write in the directory, so the failure below can only come from the check
    // on its owner.
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ME_makekey(n.c_str()), FAIL);
    ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
    EXPECT_EQ(ME_makekey(n.c_str()), OK);
}

TEST_F(Shared, AnExistingSegmentIsAttachedOnlyWhenItIsTheUsersAloneAndWhole) {
    // A segment made behind the allocator's back with the given size and mode, the number of pages
    // then asked for, and the status the attach must give.
    struct Case {
        const char* what;
        size_t bytes;
        int mode;
        u_i8 asked;
        STATUS want;
    };
    // Asking for 0 pages waives the comparison with the size, but not the need for at least one
    // whole page, hence the refusal of 4096 bytes. A single permission bit for others, read or
    // write, is enough to be refused.
    const Case cases[] = {
        {"the owner's", 2 * ME_MPAGESIZE, 0600, 2, OK},
        {"the owner's and its group's", 2 * ME_MPAGESIZE, 0660, 2, OK},
        {"any size asked for none", 2 * ME_MPAGESIZE, 0600, 0, OK},
        {"open to others", 2 * ME_MPAGESIZE, 0666, 2, ME_NO_SUCH_SEGMENT},
        {"readable by others", 2 * ME_MPAGESIZE, 0604, 2, ME_NO_SUCH_SEGMENT},
        {"writable by others", 2 * ME_MPAGESIZE, 0602, 2, ME_NO_SUCH_SEGMENT},
        {"fewer pages than asked", ME_MPAGESIZE, 0600, 2, ME_NO_SUCH_SEGMENT},
        {"less than a page", 4096, 0600, 0, ME_NO_SUCH_SEGMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is the same in each round. Both the segment and the key file therefore have to
        // go at the end of the round, or ME_makekey and IPC_EXCL would fail in the next one.
        std::string n = name("PLANTED");
        ASSERT_EQ(ME_makekey(n.c_str()), OK);
        // Made with shmget directly, so that the mode is the case's and not one the allocator
        // would choose. The umask does not apply to shared segments.
        const int id = shmget(ME_getkey(n.c_str()), c.bytes, IPC_CREAT | IPC_EXCL | c.mode);
        ASSERT_GE(id, 0);
        void* at = nullptr;
        u_i8 got = 0;
        CL_SYSCALL_ERROR err;
        EXPECT_EQ(QZMEget_pages(kShared, c.asked, n.c_str(), &at, &got, &err), c.want);
        if (c.want == OK) {
            // The count reported is the segment's own size, so the case that asks for 0 pages gets
            // 2.
            EXPECT_EQ(got, c.bytes / ME_MPAGESIZE);
            EXPECT_EQ(MEdetach(nullptr, at, &err), OK);
        }
        EXPECT_EQ(ME_shm_entries(), 0);
        shmctl(id, IPC_RMID, nullptr);
        ME_destroykey(n.c_str());
    }
}

TEST_F(Shared, ASegmentAnotherUserMadeIsNotAttached) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a segment as another user needs root; the mode and size cases of "
                        "AnExistingSegmentIsAttachedOnlyWhenItIsTheUsersAloneAndWhole cover the "
                        "same check";
    for (bool handed_over : {false, true}) {
        SCOPED_TRACE(handed_over ? "made by another user and handed to this one"
                                 : "made by another user");
        std::string n = name(handed_over ? "HANDED" : "FOREIGN");
        ASSERT_EQ(ME_makekey(n.c_str()), OK);
        // The key is worked out before the fork, because the other user could not reach the key
        // file in a directory of mode 0700.
        const int key = ME_getkey(n.c_str());
        pid_t pid = fork();
        if (pid == 0) {
            bool ok = setgid(65534) == 0 && setuid(65534) == 0 &&
                      shmget(key, 2 * ME_MPAGESIZE, IPC_CREAT | IPC_EXCL | 0660) >= 0;
            _exit(ok ? 0 : 1);
        }
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
        const int id = shmget(key, 0, 0);
        ASSERT_GE(id, 0);
        if (handed_over) {
            struct shmid_ds ds;
            ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
            // IPC_SET changes the owner but not the recorded creator. The segment then belongs to
            // this user while its creator is still 65534, and it has to be refused all the same.
            ds.shm_perm.uid = geteuid();
            ds.shm_perm.gid = getegid();
            ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
        }
        void* at = nullptr;
        CL_SYSCALL_ERROR err;
        // The system lets root attach any segment, so this refusal is the allocator's own.
        EXPECT_EQ(QZMEget_pages(kShared, 2, n.c_str(), &at, nullptr, &err), ME_NO_SUCH_SEGMENT);
        EXPECT_EQ(ME_shm_entries(), 0);
    }
}

TEST_F(Shared, KeyFilesOfTheOtherModesLiveInTheAdminDirectory) {
    std::string n = name("ADMIN");
    pid_t pid = fork();
    if (pid == 0) {
        // Changed in the child, so the parent stays in mode 4. The child also removes its key file
        // itself, because TearDown looks in the test's directory and not in the admin directory.
        MEadvice = 1;
        const char* sys = std::getenv("QZ_SYSTEM");
        if (!sys) _exit(1);
        std::string path = std::string(sys) + "/varnel/files/memory/" + n;
        bool ok = ME_makekey(n.c_str()) == OK && access(path.c_str(), F_OK) == 0 &&
                  ME_destroykey(n.c_str()) == OK && access(path.c_str(), F_OK) != 0;
        _exit(ok ? 0 : 2);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
}

TEST_F(Shared, AFullTableUndoesTheAttach) {
    std::string n = name("FULL");
    std::vector<char> fake(ME_MAX_SHM_IDS);
    // Fills each place in the table. Real segment ids are never negative, so the made-up ids from
    // -100 downwards cannot be mistaken for one.
    for (int i = 0; i < ME_MAX_SHM_IDS; i++)
        ASSERT_GE(ME_shm_enter(-100 - i, "fake", &fake[i], 0), 0);
    void* base = nullptr;
    CL_SYSCALL_ERROR err;
    // The segment is made, but there is no place to record it. The attach is taken back while the
    // segment stays in the system, so the shmctl below can still read it.
    EXPECT_EQ(QZMEget_pages(kCreate, 1, n.c_str(), &base, nullptr, &err), FAIL);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(segment_id(n), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_nattch, 0u);  // not left attached
    // The table belongs to the process, so the false entries have to go before other tests use it.
    for (int i = 0; i < ME_MAX_SHM_IDS; i++) ME_shm_forget(-100 - i);
    EXPECT_EQ(ME_shm_entries(), 0);
    EXPECT_EQ(QZMEsmdestroy(n.c_str(), &err), OK);
}

TEST_F(Shared, ShowPagesListsTheKeyFiles) {
    std::string a = name("SHOW_A"), b = name("SHOW_B");
    ASSERT_EQ(ME_makekey(a.c_str()), OK);
    ASSERT_EQ(ME_makekey(b.c_str()), OK);
    std::vector<std::string> seen;
    // A lambda without captures can be passed as a plain function pointer; the vector therefore
    // travels through the first argument.
    auto collect = [](void* arg, const char* file, void*) -> STATUS {
        static_cast<std::vector<std::string>*>(arg)->push_back(file);
        return OK;
    };
    EXPECT_EQ(QZMEshow_pages(collect, &seen, nullptr), OK);
    // A directory is read in no particular order, so the names are sorted before the comparison.
    // The exact match also shows that the entries for the directory and its parent are left out.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{a, b}));
    // A status other than OK from the callback comes back as the result of QZMEshow_pages.
    auto stop = [](void*, const char*, void*) -> STATUS { return 7; };
    EXPECT_EQ(QZMEshow_pages(stop, nullptr, nullptr), 7);
}

TEST(PageClasses, CountersAreManagedObjects) {
    ASSERT_EQ(ME_mo_reg(), OK);
    char buf[64];
    i4 len = sizeof buf, perms = 0;
    // Set directly, so that the value read back as text is known whatever the earlier tests
    // allocated.
    ME_getcount = 12;
    ASSERT_EQ(MOget(-1, "exp.clf.unix.me.num.get_pages", "0", &len, buf, &perms), OK);
    EXPECT_EQ(std::atoi(buf), 12);
    EXPECT_EQ(MOset(-1, "exp.clf.unix.me.num.get_pages", "0", "5"), MO_NO_WRITE);
    EXPECT_EQ(MOset(-1, "exp.clf.unix.me.num.test_mod", "0", "7"), OK);
    EXPECT_EQ(ME_testmod, 7);
    // The length is passed by address and was handed to the call before, so it is set to the full
    // buffer size again.
    len = sizeof buf;
    ASSERT_EQ(MOget(-1, "exp.clf.unix.me.num.bytes_used", "0", &len, buf, &perms), OK);
    EXPECT_EQ(std::atoll(buf), 0);  // no break area in this system
}

TEST_F(Shared, InAClusterEachNodeHasItsOwnKeyFiles) {
    std::string n = name("NODE");
    std::string cfg = dir + "/cluster.dat";
    std::ofstream(cfg) << "qz.east.config.cluster.id: 2\n";
    pid_t pid = fork();
    if (pid == 0) {
        // The mode, the host name and the loaded configuration are all process-wide, so they are
        // set in a child and vanish with it.
        MEadvice = 1;
        setenv("QZ_HOSTNAME", "east", 1);
        const char* sys = std::getenv("QZ_SYSTEM");
        char buf[LO_MAX_LOC + 1];
        std::snprintf(buf, sizeof buf, "%s", cfg.c_str());
        LO_PATH loc;
        if (!sys || PMinit() != OK || LOfroms(LO_KIND_PATH_FILE, buf, &loc) != OK ||
            PMload(&loc, nullptr) != OK)
            _exit(1);
        std::string node_dir = std::string(sys) + "/varnel/files/memory/east";
        // The node's directory is made before the key file that goes into it. Mode 0700 is needed,
        // as a directory writable by others would be refused.
        mkdir(node_dir.c_str(), 0700);
        bool ok = ME_makekey(n.c_str()) == OK && access((node_dir + "/" + n).c_str(), F_OK) == 0 &&
                  ME_destroykey(n.c_str()) == OK;
        rmdir(node_dir.c_str());
        _exit(ok ? 0 : 2);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    unlink(cfg.c_str());
    EXPECT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
}

// ---- break-area tables ----

TEST(BreakArea, ConttabDescribesEachByte) {
    // A set bit is a page in use. Three fields of three bits hold the free run at the low end, the
    // longest free run, and the free run at the high end. 0x66 has bits 1, 2, 5 and 6 in use,
    // which leaves runs of 1, 2 and 1. A run of 8 does not fit three bits, so the all-free byte
    // has a value of its own, 0x400, and the full byte has 0x200.
    const std::pair<unsigned, u_i2> cases[] = {
        {0x00, 0x400}, {0xFF, 0x200},
        {0x18, 3 | 3 << 3 | 3 << 6},  // 00011000
        {0x01, 0 | 7 << 3 | 7 << 6}, {0x80, 7 | 7 << 3 | 0 << 6},
        {0x66, 1 | 2 << 3 | 1 << 6},  // 01100110
    };
    for (auto [b, want] : cases) EXPECT_EQ(MEconttab[b], want) << b;
}

// First fit over the concatenated tables, bit set = in use.
i4 model_find(const std::vector<u_i1>& bits, u_i8 count, u_i8* page) {
    // The run carries on across byte and table borders and falls back to 0 at a page in use.
    // Stopping as soon as it reaches count gives the lowest start: with pages 5 to 7 free and
    // count 3 it stops at i = 7 and answers 7 + 1 - 3 = 5.
    u_i8 run = 0;
    for (u_i8 i = 0; i < bits.size() * 8; i++) {
        run = (bits[i / 8] >> (i % 8)) & 1 ? 0 : run + 1;
        if (run == count) {
            *page = i + 1 - count;
            return 1;
        }
    }
    return 0;
}

// Empties the chain and leaves its head null. Tests call it on entry as well as at the end,
// because an assertion that fails midway skips the final call.
void drop_tables() {
    while (MEalloctab) {
        MEALLOCTAB* next = MEalloctab->next;
        std::free(MEalloctab);
        MEalloctab = next;
    }
}

TEST(BreakArea, FindPagesMatchesFirstFitOnRandomBitmaps) {
    std::mt19937 rng(20261214);  // fixed seed: failures repeat
    const u_i8 counts[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 30, 64, 200};
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        drop_tables();
        ASSERT_EQ(MEnewalloctab(nullptr, nullptr), OK);
        // Mostly in use, with free runs of 1 to 40 pages; later rounds
        // leave fewer and shorter runs so that searches reach the end.
        std::vector<u_i1> bits(ME_ALLOCTAB_PAGES / 8, 0xFF);
        u_i8 max_run = round < 8 ? 40 : 12;
        for (u_i8 p = 0; p < ME_ALLOCTAB_PAGES;) {
            p += rng() % (round < 8 ? 300 : 30000);
            u_i8 len = 1 + rng() % max_run;
            // The gap before a run can carry p past the last page, so the loop is bounded by the
            // table too. Gaps of 0 also occur, and then two runs join into one longer than
            // max_run.
            for (u_i8 i = p; i < p + len && i < ME_ALLOCTAB_PAGES; i++)
                bits[i / 8] &= static_cast<u_i1>(~(1u << (i % 8)));
            p += len;
        }
        std::memcpy(MEalloctab->bits, bits.data(), bits.size());
        std::vector<u_i1> model = bits;
        for (u_i8 count : counts) {
            SCOPED_TRACE(count);
            u_i8 want = 0, got = 0;
            // A search that fails in the chain adds an all-free table.
            i4 found = model_find(model, count, &want);
            if (!found) {
                // The first failed search of a round takes the chain from one table to two, so
                // doubling the model matches it. Searching marks no page as used, so the new table
                // stays free and serves the remaining counts. A run may begin in the free tail of
                // the first table.
                model.resize(model.size() * 2, 0);
                found = model_find(model, count, &want);
            }
            ASSERT_EQ(MEfindpages(count, &got), found);
            EXPECT_EQ(got, want);
        }
    }
    drop_tables();
}

TEST(BreakArea, SetClearAndTestAcrossTables) {
    drop_tables();
    MEALLOCTAB* first = nullptr;
    ASSERT_EQ(MEnewalloctab(nullptr, &first), OK);
    ASSERT_EQ(MEnewalloctab(first, nullptr), OK);
    u_i8 edge = ME_ALLOCTAB_PAGES - 5;
    MEsetalloc(edge, 10);  // five pages in each table
    // The answer is 0 when the whole range is in the state asked for, 1 for in use and 0 for free,
    // and 1 when some page is not. Page edge - 1 was never set, so the range starting there
    // answers 1.
    EXPECT_EQ(MEisalloc(edge, 10, 1), 0);
    EXPECT_EQ(MEisalloc(edge - 1, 2, 1), 1);
    EXPECT_EQ(MEisalloc(0, 100, 0), 0);
    // Clears two pages on each side of the border. Pages edge to edge + 2 and edge + 7 to edge + 9
    // stay in use.
    MEclearalloc(edge + 3, 4);
    EXPECT_EQ(MEisalloc(edge + 3, 4, 0), 0);
    EXPECT_EQ(MEisalloc(edge, 3, 1), 0);
    EXPECT_EQ(MEisalloc(edge + 7, 3, 1), 0);
    // Past the last table: nothing there is in use.
    EXPECT_EQ(MEisalloc(2 * ME_ALLOCTAB_PAGES + 1, 1, 0), 1);
    u_i1 bits[4] = {};
    // Sets bits 6 to 17: the top two of the first byte, all of the second and the lowest two of
    // the third.
    MEsetpg(bits, 6, 12);
    EXPECT_EQ(bits[0], 0xC0);
    EXPECT_EQ(bits[1], 0xFF);
    EXPECT_EQ(bits[2], 0x03);
    EXPECT_EQ(MEalloctst(bits, 6, 12, 1), 0);
    EXPECT_EQ(MEalloctst(bits, 5, 2, 1), 1);
    MEclearpg(bits, 8, 8);
    EXPECT_EQ(MEalloctst(bits, 8, 8, 0), 0);
    drop_tables();
}

}  // namespace
