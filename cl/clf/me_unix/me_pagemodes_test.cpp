// The page allocator in the mode the system runs in (0: every page
// operation refused), and the heap on real pages in modes 1, 2 and 4, each
// in a child process that sets its mode before its first allocation.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "cl/clf/me_unix/meint.h"
#include "cl/hdr/me.h"

namespace {

TEST(ModeZero, EveryPageOperationRefuses) {
    ASSERT_EQ(MEadvice, 0);
    CL_SYSCALL_ERROR err;
    std::memset(&err, 0x5A, sizeof err);
    void* a = nullptr;
    u_i8 got = 99;
    EXPECT_EQ(QZMEget_pages(0xA1, 4, "QZB.batch", &a, &got, &err), ME_PAGES_NOT_AVAILABLE);
    EXPECT_EQ(err.status, OK);  // the error record is cleared
    EXPECT_EQ(err.callid, 0);
    EXPECT_EQ(err.errnum, 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(got, 99u);
    EXPECT_EQ(QZMEget_pages(0, 1, nullptr, &a, &got, &err), ME_PAGES_NOT_AVAILABLE);
    EXPECT_EQ(QZMEfree_pages(&got, 1, &err), ME_PAGES_NOT_AVAILABLE);
    EXPECT_EQ(QZMEsmdestroy("QZB.batch", &err), ME_PAGES_NOT_AVAILABLE);
    EXPECT_EQ(QZMEprot_pages(), ME_PAGES_NOT_AVAILABLE);
    u_i8 size = 0;
    ME_align(&size);
    EXPECT_EQ(size, 8192u);
}

// In a child: the heap in `mode` hands out blocks carved from pages it got
// from the page allocator, and takes them back. Exit 0 when all held.
int heap_in_mode(i4 mode) {
    pid_t pid = fork();
    if (pid == 0) {
        MEadvice = mode;
        STATUS s;
        char* blocks[64];
        for (int i = 0; i < 64; i++) {
            u_i8 size = 1 + static_cast<u_i8>(i) * 997;  // up to about 62 KB
            blocks[i] = static_cast<char*>(QZMEreqmem(0, size, 0, &s));
            if (!blocks[i] || s != OK) _exit(1);
            std::memset(blocks[i], i, size);
        }
        if (ME_getcount == 0) _exit(2);  // pages came from the page allocator
        for (int i = 0; i < 64; i++) {
            u_i8 size = 1 + static_cast<u_i8>(i) * 997;
            for (u_i8 j = 0; j < size; j++)
                if (blocks[i][j] != static_cast<char>(i)) _exit(3);
            if (MEfree(blocks[i]) != OK) _exit(4);
        }
        u_i8 user = 1, actual = 1;
        MEactual(&user, &actual);
        _exit(user == 0 ? 0 : 5);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 100 + WTERMSIG(ws);
}

TEST(PageModes, TheHeapRunsOnRealPages) {
    for (i4 mode : {1, 2, 4}) EXPECT_EQ(heap_in_mode(mode), 0) << "mode " << mode;
}

}  // namespace
