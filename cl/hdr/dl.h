// DL: dynamic loading of code modules.
//
// A module named N is the shared library "libN.so.2.0", optionally with a
// text descriptor "libN.dsc" beside it (docs/dl-descriptor.md) naming the
// module, its version and the functions it offers. The default module
// directory is QZDLDIR, else the "dynamic" subdirectory of the
// installation's files directory. A loaded module is an opaque handle.
//
// Threads: no locks; modules are loaded during single-threaded start-up.
// Every failure returns its status and fills the caller's error record.
#pragma once

#include "cl/hdr/compat.h"

struct LO_PATH;
struct DL_HANDLE_BLOCK;  // opaque to callers

// Status values (facility 0x108).
inline constexpr STATUS DL_LOAD_FAILED = 0x10812;        // the system loader refused
inline constexpr STATUS DL_VERSION_WRONG = 0x10813;      // version mismatch
inline constexpr STATUS DL_UNLOAD_FAILED = 0x10815;      // the system loader could not close
inline constexpr STATUS DL_DIR_NOT_DIR = 0x10820;        // module directory not a directory
inline constexpr STATUS DL_DIR_BAD = 0x10821;            // module directory missing
inline constexpr STATUS DL_MOD_NAME_TAKEN = 0x10822;     // module or descriptor exists
inline constexpr STATUS DL_MOD_NOT_FOUND = 0x10824;      // module file missing
inline constexpr STATUS DL_BAD_HANDLE = 0x10825;         // bad handle
inline constexpr STATUS DL_FUNC_NOT_FOUND = 0x10826;     // function not found / not listed
inline constexpr STATUS DL_MALFORMED_TEXT = 0x10827;     // malformed descriptor
inline constexpr STATUS DL_MOD_NOT_READABLE = 0x10829;   // module not readable

// QZDLprepare_loc flags bit 0: bind every symbol at load (else lazily).
inline constexpr i4 DL_RELOC_IMMEDIATE = 0x01;

// Module file name parts.
inline constexpr char DL_MOD_PREFIX[] = "lib";
inline constexpr char DL_MOD_SUFFIX[] = ".so.2.0";
inline constexpr char DL_DSC_SUFFIX[] = ".dsc";

// Loads module `name` from `loc`. version (non-empty) must match the
// descriptor's and the module's "QZdlversion"; functions is accepted and not
// used. On success *handle is a new handle owned by the caller until
// QZDLunload; on failure no handle is left.
STATUS QZDLprepare_loc(const char* version, const char* name, const char** functions,
                       LO_PATH* loc, i4 flags, DL_HANDLE_BLOCK** handle,
                       CL_SYSCALL_ERROR* err);
// The same in the default module directory.
STATUS QZDLprepare(const char* version, const char* name, const char** functions,
                   DL_HANDLE_BLOCK** handle, CL_SYSCALL_ERROR* err);
// Resolves a function of a loaded module (and of its descriptor's list).
STATUS QZDLbind(DL_HANDLE_BLOCK* handle, const char* function, void** address,
                CL_SYSCALL_ERROR* err);
// Closes the module and frees the handle.
STATUS QZDLunload(DL_HANDLE_BLOCK* handle, CL_SYSCALL_ERROR* err);
// Loads a module by its complete file name from `loc` (the installation's
// library directory when loc is null); descriptor "lib" + file + ".dsc".
STATUS QZDLload(LO_PATH* loc, const char* file, const char** functions,
                DL_HANDLE_BLOCK** handle, CL_SYSCALL_ERROR* err);
// 0 when neither module nor descriptor of name exists in the default
// directory, else DL_MOD_NAME_TAKEN.
STATUS QZDLnameavail(const char* name, CL_SYSCALL_ERROR* err);
// Deletes the module file and then the descriptor, each if it exists.
STATUS QZDLdelete_loc(const char* name, LO_PATH* loc, CL_SYSCALL_ERROR* err);
STATUS QZDLdelete(const char* name, CL_SYSCALL_ERROR* err);
// Builds module `name` in `loc` by running the linker on the objects and
// libraries (each list ends with a null entry). a, b, c and language are
// ignored. options: extra linker arguments, split at white space (no shell).
// Without an output location the linker's messages go to "<name>.err".
STATUS QZDLcreate_loc(const char* a, const char* b, const char* name, const char** objects,
                      const char** libraries, const char* c, LO_PATH* loc,
                      const char* options, LO_PATH* output, i4 flag, i4 language,
                      CL_SYSCALL_ERROR* err);
STATUS QZDLcreate(const char* a, const char* b, const char* name, const char** objects,
                  const char** libraries, const char* c, CL_SYSCALL_ERROR* err);
// The location of the module file "lib" + base + ".so.2.0" for a module path
// (directory and base name, or a bare base name: default directory). The
// text is built in buffer (at least 257 bytes); *result gets the location.
STATUS QZDLconstructloc(LO_PATH* location, char* buffer, LO_PATH* result,
                        CL_SYSCALL_ERROR* err);
