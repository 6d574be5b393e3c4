// Locations: parsing path texts into LO_PATH objects, composing and
// splitting them, and the file operations on what a location names.
//
// A location's text lives in the caller's buffer; LO_PATH only points into
// it:
//
//   "/usr/lib/foo.so"   kind 1   path -> "/usr/lib/foo.so", fname -> "foo.so"
//   "foo.so"            kind 1   path null, fname -> "foo.so"
//   "/usr/lib"          kind 5   path -> "/usr/lib", fname -> "" (end of text)
//
// A path element is a run of non-'/' characters plus at most one '/'; at
// most LO_MAX_ELEMENT characters before the '/'.
#include "cl/hdr/lo.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cl/hdr/ex.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"

// Raised to 1 by LOchange once chdir has succeeded; no function here sets it back.
i4 qzloChanged = 0;

// A listing in progress: the directory stream and the bare name of the last
// entry, which the entry location points at until the next call.
struct LO_LIST_STATE {
    // Owned by this state: LOendlist closes it before freeing the memory.
    DIR* dir;
    char name[LO_MAX_LOC + 1];
};

namespace {

// Atomic, so that threads calling LOuniq at the same time draw different numbers.
std::atomic<u_i4> lo_uniq_counter{0};

// Leaves `string` and `dirp` alone. A cleared location can therefore still be examined by lo_stat,
// which looks only at `string`.
void lo_clear(LO_PATH* loc) {
    loc->path = nullptr;
    loc->fname = nullptr;
    loc->kind = 0;
}

// Length of the element at p (characters before its '/'), and where the
// next one starts. Returns false when the element is too long.
bool lo_element(char*& p, bool& slash) {
    char* start = p;
    while (*p && *p != '/') ++p;
    // On this return p has already moved and `slash` is not set, so callers give up instead of
    // going on from p.
    if (p - start > LO_MAX_ELEMENT) return false;
    slash = (*p == '/');
    // Steps over one '/' only: "a//b" is read as "a", an empty element and "b".
    if (slash) ++p;
    return true;
}

// The text of the directory part: from path up to fname (or its end).
std::string lo_path_text(const LO_PATH* loc) {
    if (!loc->path) return {};
    // The '/' before the file name is kept: "/usr/lib/foo.so" gives "/usr/lib/". The order test
    // keeps the constructor from getting a reversed range.
    if (loc->fname && loc->fname >= loc->path) return std::string(loc->path, loc->fname);
    return std::string(loc->path);
}

// With nofollow a symbolic link is described itself, otherwise what it leads to.
STATUS lo_stat(const LO_PATH* loc, struct stat* st, bool nofollow = false) {
    if (!loc || !loc->string) return LO_NO_SUCH;
    int rc = nofollow ? lstat(loc->string, st) : stat(loc->string, st);
    return rc == 0 ? OK : LOerrno(errno);
}

}  // namespace

STATUS LOerrno(i4 errnum) {
    switch (errnum) {
        case EPERM:
        case EACCES: return LO_NO_PERM;
        case ENOENT:
        case ENOTDIR: return LO_NO_SUCH;
        case ENFILE:
        case ENOSPC: return LO_NO_SPACE;
        case EMFILE: return LO_TOO_MANY_FILES;
        // EEXIST and ENOTEMPTY end up here, so creating a directory that exists, or removing one
        // that still has entries, gives plain FAIL.
        default: return FAIL;
    }
}

// Parses in place: the result points into `string`, which must outlive it, and for a directory the
// text itself may be shortened. `dirp` is overwritten without being released, so a listing in
// progress has to be ended with LOendlist first.
STATUS LOfroms(i4 kind, char* string, LO_PATH* loc) {
    if (!loc) return LO_NULL_ARG;
    loc->path = nullptr;
    loc->fname = nullptr;
    loc->dirp = nullptr;
    // The kind is stored as given and only the local k below is adjusted. A location made with 4
    // keeps 4, and LOcreate tests for both values.
    loc->kind = static_cast<i1>(kind);
    loc->string = string;
    if (!string) {
        lo_clear(loc);
        return LO_NULL_ARG;
    }
    if (*string == '\0') {
        lo_clear(loc);
        // Empty text is accepted whatever the kind, even 6, but names nothing: path and fname are
        // null.
        return OK;
    }
    if (kind == 6) {
        lo_clear(loc);
        return FAIL;
    }
    // Values above 7 count as 7 and negative ones as 1; then 0, 2 and 4 move up to 1, 3 and 5.
    i4 k = kind > 7 ? 7 : (kind < 0 ? 1 : kind);
    if (k == 0 || k == 2 || k == 4) ++k;

    char* p = string;
    bool slash = false;
    switch (k) {
        case LO_KIND_PATH_FILE: {
            loc->path = string;
            if (*p == '/') {
                ++p;
                // Leaves the switch and is refused at the end of the function; the breaks inside
                // the loop lead to the refusal just below it.
                if (*p == '\0') break;  // "/" alone names no file
            }
            for (;;) {
                char* elem = p;
                if (!lo_element(p, slash)) break;
                if (slash && *p) continue;  // a directory element
                if (slash) break;           // last element ends in '/': a directory
                // The first element without a '/' after it is the file. "/usr/lib/foo.so" passes
                // "usr/" and "lib/" and stops at "foo.so"; for a bare "foo.so" the element starts
                // the text, so there is no path.
                loc->fname = elem;
                if (elem == string) loc->path = nullptr;
                return OK;
            }
            lo_clear(loc);
            return LO_BAD_NAME;
        }
        case LO_KIND_FILE:
            loc->fname = string;
            // Exactly one element and no '/' anywhere, not even at the end.
            if (*p == '/' || !lo_element(p, slash) || slash) {
                lo_clear(loc);
                return LO_BAD_NAME;
            }
            return OK;
        case LO_KIND_DIR: {
            loc->path = string;
            while (*p) {
                if (!lo_element(p, slash)) {
                    lo_clear(loc);
                    return LO_BAD_NAME;
                }
            }
            size_t len = p - string;
            // One trailing '/' is cut off in the caller's buffer, so the text must be writable:
            // "/usr/lib/" becomes "/usr/lib". The length test keeps "/" whole.
            if (len > 1 && string[len - 1] == '/') {
                string[len - 1] = '\0';
                --p;
            }
            // Points at the terminator: an empty file name, and the place where LOfstfile later
            // appends one.
            loc->fname = p;
            return OK;
        }
        // path and fname stay null, so LOdetail finds no parts and LOaddpath answers LO_NO_SUCH.
        default:  // composed: not parsed
            return OK;
    }
    lo_clear(loc);
    return LO_BAD_NAME;
}

// Copies the text and parses it again, since the old pointers lead into the old buffer. `buffer`
// may be the location's own text or overlap it. A listing in progress is not carried over.
STATUS LOcopy(const LO_PATH* loc, char* buffer, LO_PATH* newloc) {
    if (!loc || !loc->string || !buffer || !newloc) return LO_NULL_ARG;
    if (loc->string != buffer) std::memmove(buffer, loc->string, std::strlen(loc->string) + 1);
    return LOfroms(loc->kind, buffer, newloc);
}

// Hands out the location's own pointer, not a copy.
STATUS LOtos(const LO_PATH* loc, char** string) {
    if (!loc || !string) return LO_NULL_ARG;
    *string = loc->string;
    return OK;
}

// `node` and `version` are ignored. loc->string must already point to a buffer of LO_MAX_LOC + 1
// bytes. The text is put together aside first, so the parts may lie in that buffer.
STATUS LOcompose(const char* node, const char* path, const char* file, const char* ext,
                 const char* version, LO_PATH* loc) {
    if (!loc || !loc->string) return LO_NULL_ARG;
    bool has_path = path && *path;
    bool has_file = file && *file;
    bool has_ext = ext && *ext;
    std::string text;
    if (has_path) text.append(path).append("/");
    if (has_file) text.append(file);
    if (has_ext) text.append(".").append(ext);
    if (text.size() > static_cast<size_t>(LO_MAX_LOC)) return LO_BAD_NAME;
    std::memcpy(loc->string, text.c_str(), text.size() + 1);
    i4 kind = LO_KIND_FILE;
    // "/usr/lib", "foo" and "so" give "/usr/lib/foo.so", stored as composed. A path alone gives
    // "/usr/lib/", which LOfroms shortens to "/usr/lib".
    if (has_path) kind = (has_file || has_ext) ? LO_KIND_COMPOSED : LO_KIND_DIR;
    return LOfroms(kind, loc->string, loc);
}

STATUS LOdetail(const LO_PATH* loc, char* node, char* path, char* file, char* ext,
                char* version) {
    // Any output may be null. Those given are emptied before loc is checked, so they hold valid
    // strings even on failure.
    if (node) *node = '\0';
    if (version) *version = '\0';
    if (path) *path = '\0';
    if (file) *file = '\0';
    if (ext) *ext = '\0';
    if (!loc) return LO_NULL_ARG;
    if (path && loc->path) {
        std::string p = lo_path_text(loc);
        if (!p.empty() && p.back() == '/') p.pop_back();
        std::memcpy(path, p.c_str(), p.size() + 1);
    }
    if (loc->fname) {
        std::string f(loc->fname);
        // The last dot divides: "a.tar.gz" gives "a.tar" and "gz", and ".profile" gives an empty
        // name and "profile".
        size_t dot = f.rfind('.');
        std::string name = dot == std::string::npos ? f : f.substr(0, dot);
        std::string e = dot == std::string::npos ? std::string() : f.substr(dot + 1);
        if (file) std::memcpy(file, name.c_str(), name.size() + 1);
        if (ext) std::memcpy(ext, e.c_str(), e.size() + 1);
    }
    return OK;
}

STATUS LOaddpath(LO_PATH* head, const LO_PATH* tail, LO_PATH* result) {
    if (!head || !tail || !result || !head->string || !tail->string || !result->string)
        return LO_NULL_ARG;
    if (!head->path || !tail->path) return LO_NO_SUCH;
    if (*tail->path == '/') return LO_ADD_ABSOLUTE;

    // Both texts are copied before anything is written, because the result may share a buffer with
    // head or tail. File names are left out: "/usr/lib/foo.so" plus "x" gives "/usr/lib/x".
    std::string tailtext = lo_path_text(tail);
    std::string text = lo_path_text(head);
    if (text.empty() || text.back() != '/') text.push_back('/');
    text += tailtext;
    // Written from the start of the result's buffer (result == head: the
    // head's path is already there, the tail goes at its file position).
    size_t prefix = 0;
    if (result == head) prefix = static_cast<size_t>(head->path - head->string);
    if (prefix + text.size() > static_cast<size_t>(LO_MAX_LOC)) return LO_BAD_NAME;
    char* dst = result->string + prefix;
    std::memcpy(dst, text.c_str(), text.size() + 1);
    result->path = result->string;
    // The empty file name at the end of the text, as LOfroms leaves it for a directory.
    result->fname = dst + text.size();
    result->kind = LO_KIND_DIR;
    return OK;
}

STATUS LOfaddpath(LO_PATH* head, const char* text, LO_PATH* result) {
    if (!text || !*text) return LO_NULL_ARG;
    if (std::strlen(text) > static_cast<size_t>(LO_MAX_LOC)) return LO_BAD_NAME;
    // A private copy, because LOfroms may cut a trailing '/' from its text. It can be local, since
    // LOaddpath copies the tail into the result.
    char buf[LO_MAX_LOC + 1];
    std::strcpy(buf, text);
    LO_PATH tail;
    STATUS s = LOfroms(LO_KIND_DIR, buf, &tail);
    if (s != OK) return s;
    return LOaddpath(head, &tail, result);
}

STATUS LOfstfile(const char* name, LO_PATH* loc) {
    if (!name || !loc || !loc->string) return FAIL;
    size_t n = std::strlen(name);
    if (n > static_cast<size_t>(LO_MAX_ELEMENT)) return FAIL;
    // The new name replaces the old file name; without one it goes after the path, or at the start
    // of the buffer.
    char* pos = loc->fname;
    if (!pos) pos = loc->path ? loc->path + std::strlen(loc->path) : loc->string;
    // "/usr/lib" needs a '/' before the name, while in "/usr/lib/foo.so" the position already
    // follows one. An empty name adds none and just cuts the file off.
    bool sep = pos != loc->string && pos[-1] != '/' && n > 0;
    if (static_cast<size_t>(pos - loc->string) + (sep ? 1 : 0) + n >
        static_cast<size_t>(LO_MAX_LOC))
        return FAIL;
    if (sep) *pos++ = '/';
    std::memmove(pos, name, n + 1);
    loc->fname = pos;
    // Turns directory kind 5 into 1, a path with a file, and 7 into 3; 1 and 3 stay.
    loc->kind = static_cast<i1>(loc->kind & 3);
    return OK;
}

STATUS LOstfile(const LO_PATH* from, LO_PATH* loc) {
    if (!from || !loc || !from->fname) return FAIL;
    std::string name(from->fname);  // from may share loc's buffer
    return LOfstfile(name.c_str(), loc);
}

i4 LOisfull(const LO_PATH* loc) {
    return loc && loc->path && *loc->path == '/' ? 1 : 0;
}

STATUS LOexist(const LO_PATH* loc) {
    struct stat st;
    return lo_stat(loc, &st);
}

// Whatever is not a directory, devices and sockets included, counts as a file. On failure the flag
// is 0, so LOrename and LOdeldir can go by the flag without the status.
STATUS LOisdir(const LO_PATH* loc, i2* flag) {
    struct stat st;
    if (lo_stat(loc, &st) != OK) {
        *flag = 0;
        return FAIL;
    }
    *flag = S_ISDIR(st.st_mode) ? LO_ISDIR : LO_ISFILE;
    return OK;
}

STATUS LOinfo(const LO_PATH* loc, i4* flags, LO_FILE_INFO* info) {
    std::memset(info, 0, sizeof *info);
    struct stat st;
    // `flags` is both request and answer: it is set to 0 when the file cannot be examined.
    STATUS s = lo_stat(loc, &st, (*flags & LO_I_LSTAT) != 0);
    if (s != OK) {
        *flags = 0;
        return s;
    }
    // Takes precedence over LO_I_TYPE. A link can show up as LO_IS_LNK only together with
    // LO_I_LSTAT, since stat follows links.
    if (*flags & LO_I_XTYPE) {
        mode_t m = st.st_mode;
        info->li_type = S_ISDIR(m)    ? LO_IS_DIR
                        : S_ISREG(m)  ? LO_IS_FILE
                        : S_ISLNK(m)  ? LO_IS_LNK
                        : S_ISCHR(m)  ? LO_IS_CHR
                        : S_ISBLK(m)  ? LO_IS_BLK
                        : S_ISFIFO(m) ? LO_IS_FIFO
                        : S_ISSOCK(m) ? LO_IS_SOCK
                                      : LO_IS_UNKNOWN;
    } else if (*flags & LO_I_TYPE) {
        info->li_type = S_ISDIR(st.st_mode) ? LO_IS_DIR : LO_IS_FILE;
    }
    if (*flags & LO_I_PERMS) {
        // Picks one permission class by effective user and group. Mode 0640 gives its owner 6,
        // read and write, and its group 4, read only.
        int shift = st.st_uid == geteuid() ? 6 : st.st_gid == getegid() ? 3 : 0;
        mode_t cls = (st.st_mode >> shift) & 7;
        if (cls & 4) info->li_perms |= LO_P_READ;
        if (cls & 2) info->li_perms |= LO_P_WRITE;
        if (cls & 1) info->li_perms |= LO_P_EXECUTE;
    }
    if (*flags & LO_I_SIZE) info->li_size = S_ISREG(st.st_mode) ? st.st_size : 0;
    if (*flags & LO_I_LAST) {
        info->li_last.TM_secs = static_cast<i4>(st.st_mtime);
        info->li_last.TM_usecs = 0;
    }
    return OK;
}

// Things other than regular files have size 0; -1 marks a failure.
STATUS LOsize(const LO_PATH* loc, i8* size) {
    struct stat st;
    STATUS s = lo_stat(loc, &st);
    if (s != OK) {
        *size = -1;
        return s;
    }
    *size = S_ISREG(st.st_mode) ? st.st_size : 0;
    return OK;
}

STATUS LOlast(const LO_PATH* loc, TM_INSTANT* instant) {
    struct stat st;
    STATUS s = lo_stat(loc, &st);
    if (s != OK) {
        instant->TM_secs = -1;
        instant->TM_usecs = -1;
        return s;
    }
    instant->TM_secs = static_cast<i4>(st.st_mtime);
    instant->TM_usecs = 0;
    return OK;
}

STATUS LOcreate(const LO_PATH* loc) {
    if (!loc || !loc->string) return LO_NO_SUCH;
    // Only the last element is made, open to its owner alone; the parents must exist.
    if (loc->kind == LO_KIND_DIR || loc->kind == 4) {
        if (!loc->path || !*loc->path) return LO_NO_SUCH;
        char dir[LO_MAX_LOC + 1];
        std::snprintf(dir, sizeof dir, "%s", loc->string);
        return mkdir(dir, 0700) == 0 ? OK : LOerrno(errno);
    }
    // A file made (or emptied) for the caller: by the rule for such files.
    const int fd = SIopen_write(AT_FDCWD, loc->string, 0, 0664);
    if (fd < 0) return LOerrno(errno);
    close(fd);
    return OK;
}

STATUS LOdelete(const LO_PATH* loc) {
    if (!loc || !loc->string) return LO_NO_SUCH;
    // The form of the location decides, not the disk: a path with an empty file name is treated as
    // a directory.
    if (loc->path && *loc->path && (!loc->fname || !*loc->fname)) return LOdeldir(loc->string);
    return unlink(loc->string) == 0 ? OK : LO_NO_PERM;
}

STATUS LOdeldir(const char* path) {
    if (!path || !*path) return LO_NULL_ARG;
    if (std::strlen(path) > static_cast<size_t>(LO_MAX_LOC)) return LO_BAD_NAME;
    char dirbuf[LO_MAX_LOC + 1];
    char filebuf[LO_MAX_LOC + 1];
    std::strcpy(dirbuf, path);
    LO_PATH dir, file, entry;
    STATUS s = LOfroms(LO_KIND_DIR, dirbuf, &dir);
    if (s != OK) return s;
    // A second copy of the directory text, in which LOstfile puts one entry name after another.
    LOcopy(&dir, filebuf, &file);

    // No return may come between this and EX_ON below, or interrupts would stay off.
    EXinterrupt(EX_OFF);
    while ((s = LOlist(&dir, &entry)) == OK) {
        // A subdirectory's entry has an empty file name, so `file` then names the directory being
        // emptied, and the flag test spares it. Subdirectories are thus not removed, and rmdir
        // reports the failure.
        if (LOstfile(&entry, &file) != OK) continue;
        i2 flag = 0;
        LOisdir(&file, &flag);
        if (flag != LO_ISDIR) unlink(file.string);  // a failed unlink is left to rmdir
    }
    // At ENDFILE LOlist has already closed the stream; after any other status it may still be
    // open.
    if (s == ENDFILE) s = rmdir(dirbuf) == 0 ? OK : LOerrno(errno);
    else LOendlist(&dir);
    EXinterrupt(EX_ON);
    return s;
}

STATUS LOrename(const LO_PATH* from, const LO_PATH* to) {
    i2 flag = 0;
    LOisdir(from, &flag);
    // Refuses directories and missing sources alike. An existing target file is replaced by
    // rename, which cannot move across file systems.
    if (flag != LO_ISFILE) return LO_NOT_FILE;
    if (!to || !to->string) return static_cast<STATUS>(-1);
    return rename(from->string, to->string) == 0 ? OK : static_cast<STATUS>(-1);
}

// Gives one entry per call, with the position kept in dir->dirp. The entry points into that state,
// so it holds only until the next call or LOendlist. A caller that stops before ENDFILE, also
// after an error, must call LOendlist.
STATUS LOlist(LO_PATH* dir, LO_PATH* entry) {
    if (!dir || !dir->string || !entry) return LO_NULL_ARG;
    std::string base(dir->string);
    if (base.empty() || base.back() != '/') base.push_back('/');
    if (!dir->dirp) {
        struct stat st;
        // Looking up "." needs a directory that may be searched, and gives a precise status where
        // a failed opendir gives only FAIL.
        if (stat((base + ".").c_str(), &st) != 0) return LOerrno(errno);
        DIR* d = opendir(dir->string);
        if (!d) return FAIL;
        STATUS ms = OK;
        auto* state = static_cast<LO_LIST_STATE*>(QZMEreqmem(0, sizeof(LO_LIST_STATE), 1, &ms));
        if (!state) {
            closedir(d);
            return FAIL;
        }
        state->dir = d;
        dir->dirp = state;
    }
    LO_LIST_STATE* state = dir->dirp;
    while (struct dirent* e = qzCLreaddir(state->dir)) {
        if (e->d_ino == 0 || !std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        std::string full = base + e->d_name;
        if (full.size() > static_cast<size_t>(LO_MAX_LOC)) return FAIL;
        struct stat st;
        // Follows links, so a link to a directory is listed as a directory.
        if (stat(full.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // vanished (or a dangling link)
            return FAIL;
        }
        std::snprintf(state->name, sizeof state->name, "%s", e->d_name);
        return LOfroms(S_ISDIR(st.st_mode) ? LO_KIND_DIR : LO_KIND_FILE, state->name, entry);
    }
    // Clears dir->dirp, so the next LOlist starts from the beginning.
    LOendlist(dir);
    return ENDFILE;
}

// Does nothing when no listing is open, so it may also be called after ENDFILE.
STATUS LOendlist(LO_PATH* dir) {
    if (dir && dir->dirp) {
        closedir(dir->dirp->dir);
        MEfree(dir->dirp);
        dir->dirp = nullptr;
    }
    return OK;
}

STATUS LOgt(char* buffer, LO_PATH* loc) {
    // Counts the terminator, so at most LO_MAX_LOC - 1 characters fit. `buffer` is written only on
    // success.
    char area[LO_MAX_LOC];
    if (!getcwd(area, sizeof area)) return errno == ERANGE ? LO_CWD_TOO_LONG : FAIL;
    std::strcpy(buffer, area);
    return LOfroms(LO_KIND_DIR, buffer, loc);
}

STATUS LOfakepwd(char* buffer, LO_PATH* loc) {
    // LOfroms cuts the trailing '/', which leaves ".".
    std::strcpy(buffer, "./");
    return LOfroms(LO_KIND_DIR, buffer, loc);
}

STATUS LOchange(const LO_PATH* loc) {
    // Only the directory form is accepted: a path and an empty file name.
    if (!loc || !loc->string || !loc->path || (loc->fname && *loc->fname)) return LO_NO_SUCH;
    if (chdir(loc->string) != 0) return LOerrno(errno);
    qzloChanged = 1;
    return OK;
}

STATUS LOuniq(const char* prefix, const char* suffix, LO_PATH* loc) {
    bool has_suffix = suffix && *suffix;
    std::string pre = prefix ? prefix : "";
    // Four characters fewer leave room for '.' and three of the suffix. Either way the name has at
    // most 263: 246 + 13 + 4 or 250 + 13.
    pre = pre.substr(0, has_suffix ? 246 : 250);
    u_i4 n = ++lo_uniq_counter;
    char tail[32];
    // Five hexadecimal digits from the process group and eight from the counter. Prefix "ab",
    // group 0x1234, counter 1 and suffix "tmp" make "ab0123400000001.tmp". No file is created or
    // looked for.
    std::snprintf(tail, sizeof tail, "%05x%08X", static_cast<unsigned>(getpgrp()) & 0xFFFFFu, n);
    std::string name = pre + tail;
    if (has_suffix) name.append(".").append(std::string_view(suffix).substr(0, 3));

    char buf[LO_MAX_LOC + 16];
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    LO_PATH tmp;
    STATUS s = LOfroms(LO_KIND_FILE, buf, &tmp);
    if (s != OK) return s;
    // Copies the name behind loc's directory, replacing any file name there, so the local buffer
    // may go.
    return LOstfile(&tmp, loc);
}

STATUS LOgetowner(const LO_PATH* loc, char** name) {
    struct stat st;
    STATUS s = lo_stat(loc, &st);
    if (s != OK) return s;
    struct passwd pw;
    char buf[1024];
    struct passwd* p = qzCLgetpwuid(st.st_uid, &pw, buf, sizeof buf);
    // An owner without a password entry is a failure here; its number is not used instead.
    if (!p || !p->pw_name) return FAIL;
    // *name must already point to room for the login name and its terminator.
    std::strcpy(*name, p->pw_name);
    return OK;
}
