// Test aid: a code module whose constructor and destructor run what a test
// asks (fork, make the C library's locked calls, start a thread that makes
// one and join it), for tests of loads beside forks. The module
// (`lib<QZ_LOAD_MODULE>.so.2.0` in the directory QZ_LOAD_MODULE_DIR, which
// the build gives the tests that link qz_load_hook) calls load_hook_run;
// the shared library qz_load_hook keeps the action, so a test sets it
// before the module is loaded.
#pragma once

extern "C" {
// What the module runs as it is loaded (at_load 1) and unloaded (0); null:
// nothing.
void load_hook_set(void (*action)(int at_load));
void load_hook_run(int at_load);
}

// The module's name and the function it exports (which answers 42).
inline constexpr char kLoadModule[] = "qzldmod";
inline constexpr char kLoadModuleEntry[] = "load_module_entry";
