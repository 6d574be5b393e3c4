// Internals of the DL facility: the handle block and the helpers its three
// source units share.
#pragma once

#include "cl/hdr/dl.h"

inline constexpr i4 DL_MAGIC_LOADED = 0x1234;
inline constexpr i4 DL_MAGIC_EMPTY = 0x4321;
inline constexpr i4 DL_MAX_LIST = 8192;       // words of a list keyword
inline constexpr i4 DL_LIST_TEXT = 8196;      // text buffer of a list
inline constexpr i4 DL_MAX_REC = 16384;       // descriptor record

// How names of a module are resolved.
enum class DlLookup : i4 {
    None = 0,
    Resolver,    // the module's QZU3rpaResolveProcAddr(name, name)
    LookupFunc,  // the module's QZdllookupfunc(handle, name, &address)
    System,      // dlsym
};

using DL_RESOLVER = void* (*)(const char*, const char*);
using DL_LOOKUPFUNC = i4 (*)(void*, const char*, void**);

struct DL_LIST {
    i4 count;
    char* names[DL_MAX_LIST];
    char text[DL_LIST_TEXT];
};

struct DL_HANDLE_BLOCK {
    i4 magic;
    void* syshandle;
    DlLookup lookup;
    // Each module keeps its own resolver (one loaded later does not take
    // over the names of an earlier one).
    DL_RESOLVER resolver;
    DL_LOOKUPFUNC lookupfunc;
    char modname[20];
    char version[4096];
    char datecreated[4096];
    char exename[4100];
    DL_LIST libs;
    DL_LIST funcs;
};

// Records a failure in the caller's error record (status, errno, source unit
// and line) and returns the status.
STATUS dl_fail(CL_SYSCALL_ERROR* err, STATUS status, const char* unit, i4 line);
#define DL_FAIL(err, status, unit) dl_fail((err), (status), (unit), __LINE__)

// Non-zero once QZDLDEBUG was found set (read until then).
bool dl_debug();

// Reads the descriptor at path into the handle's fields.
// DL_MALFORMED_TEXT for a bad file; the file is closed in every case.
STATUS dl_read_descriptor(const char* path, DL_HANDLE_BLOCK* h, CL_SYSCALL_ERROR* err);

// The default module directory: QZDLDIR or files/dynamic, which must be a
// directory. Its text goes to buf (LO_MAX_LOC + 1 bytes).
STATUS dl_default_dir(char* buf, CL_SYSCALL_ERROR* err);
