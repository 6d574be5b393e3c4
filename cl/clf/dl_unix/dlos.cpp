// Building a code module by running the linker.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/clf/dl_unix/dlint.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"

namespace {

constexpr char kUnit[] = "cl/clf/dl_unix/dlos";

// The linker's path from PATH; empty when there is none.
std::string find_linker() {
    const char* path = std::getenv("PATH");
    std::string all = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (dir.empty()) dir.assign(1, '.');
        const std::string cand = dir + "/ld";
        if (access(cand.c_str(), X_OK) == 0) return cand;
        start = end + 1;
    }
    return {};
}

}  // namespace

STATUS QZDLcreate_loc(const char* a, const char* b, const char* name, const char** objects,
                      const char** libraries, const char* c, LO_PATH* loc,
                      const char* options, LO_PATH* output, i4 flag, i4 language,
                      CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    char* dir = nullptr;
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr || loc == nullptr ||
        LOtos(loc, &dir) != OK || dir == nullptr)
        return DL_FAIL(err, DL_MOD_NOT_FOUND, kUnit);
    const std::string modfile = std::string(DL_MOD_PREFIX) + name + DL_MOD_SUFFIX;

    const std::string ld = find_linker();
    if (ld.empty()) return DL_FAIL(err, PC_SP_SUCH, kUnit);

    // The arguments go to the linker as they are: no shell sees them, so a
    // name or option cannot start another command.
    std::vector<std::string> args = {ld};
    if (options != nullptr) {
        std::string opt(options);
        size_t i = 0;
        while (i < opt.size()) {
            while (i < opt.size() && std::isspace(static_cast<unsigned char>(opt[i]))) i++;
            size_t j = i;
            while (j < opt.size() && !std::isspace(static_cast<unsigned char>(opt[j]))) j++;
            if (j > i) args.push_back(opt.substr(i, j - i));
            i = j;
        }
    }
    args.push_back("-o");
    args.push_back(modfile);
    for (const char** o = objects; o && *o; o++) args.push_back(*o);
    for (const char** l = libraries; l && *l; l++) args.push_back(*l);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    // Without an output location the linker's messages go to "<name>.err".
    char errbuf[LO_MAX_LOC + 1];
    LO_PATH errloc;
    if (output == nullptr) {
        std::snprintf(errbuf, sizeof errbuf, "%s.err", name);
        if (LOfroms(LO_KIND_FILE, errbuf, &errloc) != OK)
            return DL_FAIL(err, DL_MOD_NOT_FOUND, kUnit);
        output = &errloc;
    }

    // Relative object names are relative to the target directory: the
    // linker starts there (the process's own directory never changes, as
    // other threads may be using it).
    struct stat sb;
    if (stat(dir, &sb) != 0 || !S_ISDIR(sb.st_mode) || access(dir, X_OK) != 0)
        return DL_FAIL(err, DL_DIR_BAD, kUnit);
    PID pid = 0;
    const STATUS st = PCdospawn_in(dir, static_cast<i4>(argv.size() - 1), argv.data(), 1, nullptr, output,
                                   flag, 1, &pid);
    if (st != OK) return DL_FAIL(err, st, kUnit);

    // Readable and executable by everybody, writable by the owner only.
    const std::string full = std::string(dir) + (dir[0] && dir[std::strlen(dir) - 1] == '/' ? "" : "/") + modfile;
    // The module the linker wrote, found by the rule for files written on
    // the user's behalf: never another user's file or one behind their link.
    const int fd = SIopen_write(AT_FDCWD, full.c_str(), SI_W_NOCREATE | SI_W_KEEP, 0);
    const bool changed = fd >= 0 && fchmod(fd, 0755) == 0;
    if (fd >= 0) close(fd);
    if (!changed) return DL_FAIL(err, LO_NO_PERM, kUnit);
    return OK;
}

STATUS QZDLcreate(const char* a, const char* b, const char* name, const char** objects,
                  const char** libraries, const char* c, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    char dir[LO_MAX_LOC + 1];
    const STATUS st = dl_default_dir(dir, err);
    if (st != OK) return st;
    LO_PATH loc;
    if (LOfroms(LO_KIND_DIR, dir, &loc) != OK) return DL_FAIL(err, DL_DIR_BAD, kUnit);
    return QZDLcreate_loc(a, b, name, objects, libraries, c, &loc, "", nullptr, 0, 0, err);
}
