// A security mechanism's module whose constructor forks, or starts a
// thread that makes one of the C library's locked calls and joins it,
// loaded by the dispatcher's set-up over and over while 0, 1 or 2 other
// threads fork all the time: the process never stalls and every child
// ends with its status. The module refuses its own set-up, so the
// dispatcher unloads it again at once.
#include <gtest/gtest.h>

#include <string>

#include "comm/security/gcstest.h"
#include "tools/testsupport/load_fork.h"

using namespace gcstest;

namespace {

using loadfork::Act;
using loadfork::Does;

bool set_up_with_module(void**) { return init() == E_GC1006_GCS_MECH_INIT_FAIL; }

using SecurityLoadFork = GcsTest;

TEST_F(SecurityLoadFork, AMechanismThatForksOrStartsThreadsAsItIsLoadedLoadsBesideForks) {
    gcf_set("mechanisms", kLoadModule);
    gcf_set("mechanism_location", QZ_LOAD_MODULE_DIR);
    const loadfork::Path path = {"the dispatcher's set-up", set_up_with_module, nullptr};
    const Act acts[] = {
        {"its constructor forks", Does::kForks, nullptr, false},
        {"its constructor's thread makes error texts", Does::kThreadCalls, clibcalls::error_text, false},
        {"its constructor's thread looks up hosts", Does::kThreadCalls, clibcalls::look_up_host, false},
    };
    constexpr int kLoads = 6;
    constexpr int kDeadlineS = 40;
    for (const Act& act : acts)
        for (const int forkers : {0, 1, 2}) {
            SCOPED_TRACE(act.name + ", " + std::to_string(forkers) + " forking threads");
            const loadfork::Figures f = loadfork::run(act, forkers, path, kLoads, kDeadlineS);
            std::printf("%d forking threads: %d loads, %d met a fork waiting for the load, %d forks, %d children\n",
                        forkers, f.loads, f.met, f.forks, f.children);
            ASSERT_FALSE(f.stalled) << "the process stalled: it did not end within " << kDeadlineS << " s\n" << f.out;
            EXPECT_EQ(f.loads, kLoads) << "the set-up did not load and refuse the module";
            EXPECT_EQ(f.steps, kLoads);
            EXPECT_EQ(f.wrong, 0) << "of " << f.children << " children";
            if (forkers > 0) {
                EXPECT_GT(f.forks, 0);
                EXPECT_GT(f.met, 0) << "no load met a fork that waited for it";
            }
        }
    gcf_set("mechanism_location", nullptr);
}

}  // namespace
