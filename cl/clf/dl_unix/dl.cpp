// Loading, binding and unloading code modules "lib<name>.so.2.0".

#include <dlfcn.h>
#include <errno.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cl/clf/dl_unix/dlint.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"

namespace {

// Finds code modules by name, loads them with dlopen, resolves functions in them and unloads or
// deletes them. The prepare and load entry points differ in how they build the library and
// descriptor paths; all end in load, which makes a DL_HANDLE_BLOCK owned by the caller until
// QZDLunload. The block records how the module looks names up, and its magic tells QZDLbind and
// QZDLunload whether it is loaded. Failures pass through DL_FAIL, which fills err and gives back
// the status. The dlopen, dlsym and dlclose calls sit between PCclib_load_begin and
// PCclib_load_end, so no return may slip in between.
constexpr char kUnit[] = "cl/clf/dl_unix/dl";

// Once on it stays on; while off, dl_debug asks the environment again on each call.
bool dl_debug_on = false;

bool exists(const char* path) {
    char buf[LO_MAX_LOC + 1];
    LO_PATH loc;
    std::snprintf(buf, sizeof buf, "%s", path);
    return LOfroms(LO_KIND_PATH_FILE, buf, &loc) == OK && LOexist(&loc) == OK;
}

// "<dir>/<prefix><name><suffix>" into out; false when it does not fit.
bool join(char* out, const char* dir, const char* prefix, const char* name, const char* suffix) {
    // out must hold LO_MAX_LOC + 1 bytes. snprintf returns the length the whole text needs, so a
    // result up to LO_MAX_LOC means it fitted with its terminator. After false, out holds a cut
    // path that must not be used.
    const size_t dl = std::strlen(dir);
    // Avoids a double slash when dir ends in one. An empty dir does get the slash, which makes it
    // the root directory.
    const char* sep = dl > 0 && dir[dl - 1] == '/' ? "" : "/";
    return std::snprintf(out, LO_MAX_LOC + 1, "%s%s%s%s%s", dir, sep, prefix, name, suffix) <=
           LO_MAX_LOC;
}

// The module's two files in dir, library and descriptor; false
// when either does not fit.
bool module_files(char* mod, char* dsc, const char* dir, const char* name) {
    return join(mod, dir, DL_MOD_PREFIX, name, DL_MOD_SUFFIX) &&
           join(dsc, dir, DL_MOD_PREFIX, name, DL_DSC_SUFFIX);
}

// The same for the directory loc; false also for a missing name or loc.
bool module_files_at(char* mod, char* dsc, LO_PATH* loc, const char* name) {
    // Checks name and loc before using them, so callers can pass their arguments on unchecked and
    // report one status for every way this can fail.
    char* dir = nullptr;
    if (name == nullptr || *name == '\0' || loc == nullptr || LOtos(loc, &dir) != OK || !dir)
        return false;
    return module_files(mod, dsc, dir, name);
}

// The magic is reset before the memory goes back, so the block no longer reads as loaded.
void release(DL_HANDLE_BLOCK* h) {
    h->magic = DL_MAGIC_EMPTY;
    MEfree(h);
}

// Resolves a name through the module's lookup function; null when absent.
void* lookup_name(DL_HANDLE_BLOCK* h, const char* name) {
    // Uses the one way that load chose for this module, so syshandle and lookup must be set before
    // the first call.
    void* a = nullptr;
    switch (h->lookup) {
        case DlLookup::Resolver: a = h->resolver(name, name); break;
        case DlLookup::LookupFunc:
            // A nonzero return means not found, whatever the function may have left in a.
            if (h->lookupfunc(h->syshandle, name, &a) != 0) a = nullptr;
            break;
        case DlLookup::System:
            PCclib_load_begin();
            a = dlsym(h->syshandle, name);
            PCclib_load_end();
            break;
        case DlLookup::None: break;
    }
    return a;
}

// The module at `modpath` with descriptor `dscpath`: steps 1-8 of a load.
STATUS load(const char* version, const char* modpath, const char* dscpath, i4 flags,
            DL_HANDLE_BLOCK** handle, CL_SYSCALL_ERROR* err) {
    // *handle stays null until everything has succeeded, and each failure after the allocation
    // releases the block. A descriptor is optional; the module file is not.
    CL_CLEAR_ERR(err);
    *handle = nullptr;
    STATUS st = OK;
    auto* h = static_cast<DL_HANDLE_BLOCK*>(QZMEreqmem(0, sizeof(DL_HANDLE_BLOCK), 1, &st));
    if (h == nullptr) return DL_FAIL(err, st, kUnit);
    h->magic = DL_MAGIC_EMPTY;

    // The module must exist and, when its permissions can be read, be
    // readable.
    char buf[LO_MAX_LOC + 1];
    LO_PATH loc;
    std::snprintf(buf, sizeof buf, "%s", modpath);
    if (LOfroms(LO_KIND_PATH_FILE, buf, &loc) != OK || LOexist(&loc) != OK) {
        if (dl_debug()) std::printf("DL module %s doesn't exist: %s not found\n", modpath, modpath);
        release(h);
        return DL_FAIL(err, DL_MOD_NOT_FOUND, kUnit);
    }
    // iflags goes in as the wish and comes back as what was obtained. If the permissions cannot be
    // had, the load goes on and dlopen decides.
    i4 iflags = LO_I_PERMS;
    LO_FILE_INFO info;
    if (LOinfo(&loc, &iflags, &info) == OK && (iflags & LO_I_PERMS) &&
        !(info.li_perms & LO_P_READ)) {
        release(h);
        return DL_FAIL(err, DL_MOD_NOT_READABLE, kUnit);
    }

    // A descriptor that exists must be readable as one; its absence is no error.
    if (dscpath != nullptr && exists(dscpath)) {
        st = dl_read_descriptor(dscpath, h, err);
        if (st != OK) {
            release(h);
            return st;
        }
        // Compared only when both the caller and the descriptor name a version. A mismatch is
        // found here before dlopen, so no constructor of the wrong module has run.
        if (version && *version && h->version[0] && std::strcmp(version, h->version) != 0) {
            release(h);
            return DL_FAIL(err, DL_VERSION_WRONG, kUnit);
        }
    }

    if (dl_debug()) std::printf("DL: attempting to load \"%s\"\n", modpath);
    // The loader's calls are under locks of the C library's own, kept from
    // a fork in another thread; they run the module's constructors.
    char why[256] = "";
    PCclib_load_begin();
    // Drops any older message, so that the text fetched after a failure belongs to this dlopen.
    dlerror();
    // RTLD_LAZY puts off resolving functions until they are called; DL_RELOC_IMMEDIATE makes
    // unresolved ones fail the load here. RTLD_LOCAL keeps the module's symbols from serving
    // modules loaded later.
    void* sys = dlopen(modpath, ((flags & DL_RELOC_IMMEDIATE) ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
    if (sys == nullptr) {
        const char* text = dlerror();
        // Copied at once, because the text belongs to the loader and a later loader call may
        // replace it.
        std::snprintf(why, sizeof why, "%s", text != nullptr ? text : "");
    }
    // The resolver takes precedence: the lookup function is searched for only when there is no
    // resolver. A module with neither is served by dlsym.
    void* const resolve = sys != nullptr ? dlsym(sys, "QZU3rpaResolveProcAddr") : nullptr;
    void* const lookup = sys != nullptr && resolve == nullptr ? dlsym(sys, "QZdllookupfunc") : nullptr;
    PCclib_load_end();
    if (sys == nullptr) {
        if (dl_debug()) std::printf("%s: %s\n", modpath, why);
        // The status is returned further down and not here, because the loader's message still has
        // to go into moreinfo, cut to the field if necessary.
        DL_FAIL(err, DL_LOAD_FAILED, kUnit);
        if (err) {
            std::snprintf(err->moreinfo[0].data, sizeof err->moreinfo[0].data, "%.*s",
                          static_cast<int>(sizeof err->moreinfo[0].data - 1), why);
            err->moreinfo[0].size = static_cast<u_i2>(std::strlen(err->moreinfo[0].data));
        }
        release(h);
        return DL_LOAD_FAILED;
    }

    if (resolve != nullptr) {
        h->lookup = DlLookup::Resolver;
        h->resolver = reinterpret_cast<DL_RESOLVER>(resolve);
    } else if (lookup != nullptr) {
        h->lookup = DlLookup::LookupFunc;
        h->lookupfunc = reinterpret_cast<DL_LOOKUPFUNC>(lookup);
        void* ident = nullptr;
        void* date = nullptr;
        // Name and date serve only the debug output; a module without them still loads.
        const bool named = h->lookupfunc(sys, "!QZdlident", &ident) == 0 && ident;
        const bool dated = h->lookupfunc(sys, "!QZdldatecreated", &date) == 0 && date;
        if (dl_debug()) {
            if (named && dated)
                std::printf("Loaded %s:\n\tVers:\t\"%s\"\n\tDate:\t\"%s\"\n", modpath,
                            static_cast<const char*>(ident), static_cast<const char*>(date));
            else
                std::printf("Warning no name/version found\n");
        }
    } else {
        h->lookup = DlLookup::System;
    }
    // Has to come before the version check, since lookup_name works from these fields.
    h->syshandle = sys;
    h->magic = DL_MAGIC_LOADED;

    // The module's own version is checked as well, apart from resolver modules. The address found
    // for QZdlversion is itself the text, and a module without that symbol is refused when a
    // version is asked for.
    if (version && *version && h->lookup != DlLookup::Resolver) {
        const void* v = lookup_name(h, "QZdlversion");
        if (v == nullptr || std::strcmp(static_cast<const char*>(v), version) != 0) {
            // The module is already loaded at this point, so it must be closed before the block is
            // given up.
            PCclib_load_begin();
            dlclose(sys);
            PCclib_load_end();
            release(h);
            return DL_FAIL(err, DL_VERSION_WRONG, kUnit);
        }
    }
    if (dl_debug()) std::printf("Successfully loaded %s\n", modpath);
    *handle = h;
    return OK;
}

}  // namespace

// errno is recorded as it stands, so a call that may change it should not come between the failure
// and this one. err may be null; the status is returned either way.
STATUS dl_fail(CL_SYSCALL_ERROR* err, STATUS status, const char* unit, i4 line) {
    if (err) {
        err->status = status;
        err->callid = 0;
        err->errnum = errno;
        err->source = unit;
        err->line = line;
    }
    return status;
}

bool dl_debug() {
    if (!dl_debug_on) {
        char* v = nullptr;
        NMgtAt("QZDLDEBUG", &v);
        dl_debug_on = v != nullptr && *v != '\0';
    }
    return dl_debug_on;
}

// A non-empty QZDLDIR wins; otherwise the directory is "dynamic" under the files location. The
// result is the text in buf, which callers turn into a path again. buf should hold LO_MAX_LOC + 1
// bytes.
STATUS dl_default_dir(char* buf, CL_SYSCALL_ERROR* err) {
    LO_PATH loc;
    char* v = nullptr;
    NMgtAt("QZDLDIR", &v);
    if (v != nullptr && *v != '\0') {
        std::snprintf(buf, LO_MAX_LOC, "%s", v);  // its first 255 characters
        const STATUS st = LOfroms(LO_KIND_DIR, buf, &loc);
        if (st != OK) {
            if (dl_debug()) std::printf("error constructing\tpath, $QZDLDIR = \"%s\"\n", v);
            return DL_FAIL(err, st, kUnit);
        }
    } else {
        LO_PATH files;
        STATUS st = NMloc(NM_FILES, LO_KIND_DIR, nullptr, &files);
        if (st == OK) st = LOcopy(&files, buf, &loc);
        if (st == OK) st = LOfaddpath(&loc, "dynamic", &loc);
        if (st != OK) {
            if (dl_debug()) std::printf("error constructing\tpath, ret from NMloc = 0x%x\n", st);
            return DL_FAIL(err, st, kUnit);
        }
    }
    i4 flags = LO_I_TYPE;
    LO_FILE_INFO info;
    STATUS st = LOinfo(&loc, &flags, &info);
    // No information at all gives DL_DIR_BAD, while something that exists but is no directory
    // gives DL_DIR_NOT_DIR below.
    if (st != OK || !(flags & LO_I_TYPE)) {
        if (dl_debug())
            std::printf("Error in %s: non-existent or bad directory (ret = 0x%x)\n", buf, st);
        return DL_FAIL(err, DL_DIR_BAD, kUnit);
    }
    if (info.li_type != LO_IS_DIR) return DL_FAIL(err, DL_DIR_NOT_DIR, kUnit);
    return OK;
}

STATUS QZDLprepare_loc(const char* version, const char* name, const char** functions,
                       LO_PATH* loc, i4 flags, DL_HANDLE_BLOCK** handle,
                       CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    dl_debug();
    char mod[LO_MAX_LOC + 1], dsc[LO_MAX_LOC + 1];
    // A missing name, a missing location and a path that is too long are all reported as a module
    // not found.
    if (!module_files_at(mod, dsc, loc, name)) return DL_FAIL(err, DL_MOD_NOT_FOUND, kUnit);
    return load(version, mod, dsc, flags, handle, err);
}

STATUS QZDLprepare(const char* version, const char* name, const char** functions,
                   DL_HANDLE_BLOCK** handle, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    char buf[LO_MAX_LOC + 1];
    const STATUS st = dl_default_dir(buf, err);
    if (st != OK) return st;
    LO_PATH loc;
    if (LOfroms(LO_KIND_DIR, buf, &loc) != OK) return DL_FAIL(err, DL_DIR_BAD, kUnit);
    // Flags of 0 mean lazy binding.
    return QZDLprepare_loc(version, name, functions, &loc, 0, handle, err);
}

// file is the library's complete file name, taken without prefix or suffix, while its descriptor
// is still looked for under the usual prefix and suffix. No version is passed, so none is checked.
STATUS QZDLload(LO_PATH* loc, const char* file, const char** functions,
                DL_HANDLE_BLOCK** handle, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    char libbuf[LO_MAX_LOC + 1];
    LO_PATH lib;
    if (loc == nullptr) {
        LO_PATH nm;
        // Without a location the installation's library directory is used. libbuf is declared
        // outside this block so that it lives as long as lib, which is used until the paths are
        // built.
        if (NMloc(NM_LIB, LO_KIND_DIR, nullptr, &nm) != OK || LOcopy(&nm, libbuf, &lib) != OK)
            return DL_FAIL(err, DL_DIR_BAD, kUnit);
        loc = &lib;
    }
    char* dir = nullptr;
    // A slash is refused, so file cannot name a path through other directories.
    if (file == nullptr || *file == '\0' || std::strchr(file, '/') != nullptr ||
        LOtos(loc, &dir) != OK || !dir)
        return DL_FAIL(err, DL_MOD_NOT_FOUND, kUnit);
    char mod[LO_MAX_LOC + 1], dsc[LO_MAX_LOC + 1];
    if (!join(mod, dir, "", file, "") || !join(dsc, dir, DL_MOD_PREFIX, file, DL_DSC_SUFFIX))
        return DL_FAIL(err, DL_MOD_NOT_FOUND, kUnit);
    return load(nullptr, mod, dsc, 0, handle, err);
}

// *address is written only on success.
STATUS QZDLbind(DL_HANDLE_BLOCK* h, const char* function, void** address,
                CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    if (h == nullptr || h->magic != DL_MAGIC_LOADED || h->lookup == DlLookup::None)
        return DL_FAIL(err, DL_BAD_HANDLE, kUnit);
    if (function == nullptr) return DL_FAIL(err, DL_FUNC_NOT_FOUND, kUnit);
    // When the descriptor lists functions, only those can be bound, even if the module has others.
    // With an empty list any name the module resolves will do.
    if (h->funcs.count > 0) {
        bool listed = false;
        for (i4 i = 0; i < h->funcs.count && !listed; i++)
            listed = std::strcmp(h->funcs.names[i], function) == 0;
        if (!listed) return DL_FAIL(err, DL_FUNC_NOT_FOUND, kUnit);
    }
    void* a = lookup_name(h, function);
    if (a == nullptr) return DL_FAIL(err, DL_FUNC_NOT_FOUND, kUnit);
    *address = a;
    return OK;
}

// The block is released even when dlclose fails, so the handle must not be used again after either
// result.
STATUS QZDLunload(DL_HANDLE_BLOCK* h, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    if (h == nullptr || h->magic != DL_MAGIC_LOADED) return DL_FAIL(err, DL_BAD_HANDLE, kUnit);
    PCclib_load_begin();
    const int rc = dlclose(h->syshandle);
    PCclib_load_end();
    release(h);
    return rc == 0 ? OK : DL_FAIL(err, DL_UNLOAD_FAILED, kUnit);
}

// OK means that neither the library nor the descriptor exists in the default directory; one of
// them is enough to take the name. A name too long for a path is reported as taken.
STATUS QZDLnameavail(const char* name, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    char dir[LO_MAX_LOC + 1];
    const STATUS st = dl_default_dir(dir, err);
    if (st != OK) return st;
    char mod[LO_MAX_LOC + 1], dsc[LO_MAX_LOC + 1];
    if (!module_files(mod, dsc, dir, name))
        return DL_FAIL(err, DL_MOD_NAME_TAKEN, kUnit);
    for (const char* p : {mod, dsc})
        if (exists(p)) {
            if (dl_debug())
                std::printf("DL: %s\texists,\tso %s isn't available as a DL name\n", p, name);
            return DL_FAIL(err, DL_MOD_NAME_TAKEN, kUnit);
        }
    return OK;
}

STATUS QZDLdelete_loc(const char* name, LO_PATH* loc, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    char mod[LO_MAX_LOC + 1], dsc[LO_MAX_LOC + 1];
    if (!module_files_at(mod, dsc, loc, name)) return DL_FAIL(err, DL_MOD_NOT_FOUND, kUnit);
    for (char* p : {mod, dsc}) {
        LO_PATH f;
        // A file that is not there is skipped, so deleting an absent module succeeds and a call
        // can be repeated after a partial deletion.
        if (LOfroms(LO_KIND_PATH_FILE, p, &f) != OK || LOexist(&f) != OK) continue;
        const STATUS st = LOdelete(&f);
        // Stops at the first file that cannot be deleted. The library goes first, so a failure on
        // the descriptor leaves the descriptor behind.
        if (st != OK) return DL_FAIL(err, st, kUnit);
    }
    return OK;
}

STATUS QZDLdelete(const char* name, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    char dir[LO_MAX_LOC + 1];
    const STATUS st = dl_default_dir(dir, err);
    if (st != OK) return st;
    LO_PATH loc;
    if (LOfroms(LO_KIND_DIR, dir, &loc) != OK) return DL_FAIL(err, DL_DIR_BAD, kUnit);
    return QZDLdelete_loc(name, &loc, err);
}

// Turns a module name, with or without a directory, into the path of its library. buffer must hold
// LO_MAX_LOC + 1 bytes, as join writes into it.
STATUS QZDLconstructloc(LO_PATH* location, char* buffer, LO_PATH* result,
                        CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    char* text = nullptr;
    if (location == nullptr || LOtos(location, &text) != OK || text == nullptr || !*text)
        return DL_FAIL(err, DL_MOD_NOT_FOUND, kUnit);
    char path[LO_MAX_LOC + 1], base[LO_MAX_LOC + 1];
    const char* slash = std::strrchr(text, '/');
    // A full path keeps its own directory: /a/b/foo splits into /a/b and foo and becomes
    // /a/b/libfoo.so.2.0. For /foo the directory part is empty, and join puts the slash back.
    if (slash != nullptr && LOisfull(location)) {
        std::snprintf(path, sizeof path, "%.*s", static_cast<int>(slash - text), text);
        std::snprintf(base, sizeof base, "%s", slash + 1);
    } else {
        // Otherwise any directory part is dropped and the default directory takes its place.
        std::snprintf(base, sizeof base, "%s", slash ? slash + 1 : text);
        const STATUS st = dl_default_dir(path, err);
        if (st != OK) return st;
    }
    if (!join(buffer, path, DL_MOD_PREFIX, base, DL_MOD_SUFFIX))
        return DL_FAIL(err, DL_MOD_NOT_FOUND, kUnit);
    const STATUS st = LOfroms(LO_KIND_PATH_FILE, buffer, result);
    return st == OK ? OK : DL_FAIL(err, st, kUnit);
}
