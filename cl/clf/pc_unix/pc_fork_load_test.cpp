// A code module whose constructor or destructor forks, makes the C
// library's locked calls or starts a thread that makes one, loaded and
// unloaded over and over through each of the library's load paths while
// 0, 1 or 2 other threads fork all the time: the process never stalls and
// every child ends with its status.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "cl/hdr/cx.h"
#include "cl/hdr/dl.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/pc.h"
#include "tools/testsupport/load_fork.h"

namespace {

using loadfork::Act;
using loadfork::Does;
using loadfork::Figures;
using loadfork::Path;

constexpr int kLoads = 8;
constexpr int kDeadlineS = 40;

std::string module_file() {
    char file[64];
    std::snprintf(file, sizeof file, "lib%s.so.2.0", kLoadModule);
    return file;
}
std::string module_path() {
    char path[LO_MAX_LOC + 1];
    std::snprintf(path, sizeof path, "%s/%s", QZ_LOAD_MODULE_DIR, module_file().c_str());
    return path;
}

LO_PATH* module_dir() {
    static char buf[LO_MAX_LOC + 1];
    static LO_PATH loc;
    std::snprintf(buf, sizeof buf, "%s", QZ_LOAD_MODULE_DIR);
    LOfroms(LO_KIND_DIR, buf, &loc);
    return &loc;
}

int call_entry(void* address) { return reinterpret_cast<int (*)()>(address)(); }

bool cx_load(void** handle) {
    CX_LIB_FUNC f[1];
    const char* names[] = {kLoadModuleEntry};
    return cx_dl_load_lib(module_path().c_str(), handle, f, names, 1) == OK && *handle != nullptr &&
           call_entry(reinterpret_cast<void*>(f[0])) == 42;
}
// A caller of cx_dl_load_lib unloads through the loader under the hold.
bool cx_unload(void* handle) {
    PCclib_load_begin();
    const bool ok = dlclose(handle) == 0;
    PCclib_load_end();
    return ok;
}

bool bound(DL_HANDLE_BLOCK* h) {
    void* a = nullptr;
    CL_SYSCALL_ERROR err{};
    return QZDLbind(h, kLoadModuleEntry, &a, &err) == OK && call_entry(a) == 42;
}
bool dl_prepare(void** handle) {
    DL_HANDLE_BLOCK* h = nullptr;
    CL_SYSCALL_ERROR err{};
    if (QZDLprepare_loc(nullptr, kLoadModule, nullptr, module_dir(), 0, &h, &err) != OK) return false;
    *handle = h;
    return bound(h);
}
bool dl_load(void** handle) {
    DL_HANDLE_BLOCK* h = nullptr;
    CL_SYSCALL_ERROR err{};
    if (QZDLload(module_dir(), module_file().c_str(), nullptr, &h, &err) != OK) return false;
    *handle = h;
    return bound(h);
}
bool dl_unload(void* handle) {
    CL_SYSCALL_ERROR err{};
    return QZDLunload(static_cast<DL_HANDLE_BLOCK*>(handle), &err) == OK;
}

constexpr Path kCx = {"cx_dl_load_lib", cx_load, cx_unload};
constexpr Path kDlPaths[] = {{"QZDLprepare_loc", dl_prepare, dl_unload}, {"QZDLload", dl_load, dl_unload}};

void expect_whole(const Figures& f, int forkers) {
    std::printf("%d forking threads: %d loads, %d steps, %d met a fork waiting for the load, %d forks, %d children\n",
                forkers, f.loads, f.steps, f.met, f.forks, f.children);
    ASSERT_FALSE(f.stalled) << "the process stalled: it did not end within " << kDeadlineS << " s\n" << f.out;
    EXPECT_EQ(f.loads, kLoads);
    EXPECT_EQ(f.steps, kLoads) << "the module's step did not run at every load";
    EXPECT_EQ(f.wrong, 0) << "of " << f.children << " children";
    if (forkers > 0) {
        EXPECT_GT(f.forks, 0);
        EXPECT_GT(f.met, 0) << "no load met a fork that waited for it";
    }
}

// Every act of the module, loaded through cx_dl_load_lib.
TEST(PCfork, AModuleThatForksOrStartsThreadsAsItIsLoadedLoadsBesideForks) {
    for (const Act& act : loadfork::every_act())
        for (const int forkers : {0, 1, 2}) {
            SCOPED_TRACE(act.name + ", " + std::to_string(forkers) + " forking threads");
            expect_whole(loadfork::run(act, forkers, kCx, kLoads, kDeadlineS), forkers);
        }
}

// The code-module paths (a security mechanism's load takes the first),
// with a module that forks or has a thread make error texts as it is
// loaded and forks as it is unloaded.
TEST(PCfork, EveryPathOfCodeModulesLoadsAModuleThatForksBesideForks) {
    const Act acts[] = {
        {"its constructor forks", Does::kForks, nullptr, false},
        {"its constructor's thread makes error texts", Does::kThreadCalls, clibcalls::error_text, false},
        {"its destructor forks", Does::kForks, nullptr, true},
    };
    for (const Path& path : kDlPaths)
        for (const Act& act : acts)
            for (const int forkers : {0, 1, 2}) {
                SCOPED_TRACE(std::string(path.name) + ": " + act.name + ", " + std::to_string(forkers) +
                             " forking threads");
                expect_whole(loadfork::run(act, forkers, path, kLoads, kDeadlineS), forkers);
            }
}

}  // namespace
