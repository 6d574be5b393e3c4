// The shared library of load_hook.h.
#include "tools/testsupport/load_hook.h"

#include <atomic>

namespace {
std::atomic<void (*)(int)> hook_action{nullptr};
}  // namespace

void load_hook_set(void (*action)(int)) { hook_action = action; }

void load_hook_run(int at_load) {
    // Read once into a local, so a concurrent reset to null cannot fall between check and call.
    if (void (*action)(int) = hook_action.load()) action(at_load);
}
