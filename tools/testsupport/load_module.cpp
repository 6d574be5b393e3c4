// The code module of load_hook.h: its constructor and destructor run the
// test's action.
#include "tools/testsupport/load_hook.h"

namespace {
[[gnu::constructor]] void loaded() { load_hook_run(1); }
[[gnu::destructor]] void unloaded() { load_hook_run(0); }
}  // namespace

extern "C" int load_module_entry() { return 42; }

// As a security mechanism's entry: it refuses every request, its set-up
// too, so that the dispatcher unloads it again.
extern "C" unsigned gcs_mech_call(int, void*) { return 1; }
