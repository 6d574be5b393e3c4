// Evidence sets: numbered directories of diagnostic evidence.
//
//   $QZ_EXCEPTION/varnel/except/EVSET003/CONTENTS   header (96 bytes), then
//                                                   entries of 1108 bytes
//                                  .../FILE1, FILE2  evidence files, named by
//                                                   their entry's index
//
// Entry 0 is the variable VERSION. Sets hold the environment and the
// configuration, so nothing of them is open to others than the owner's
// group. A set's directory is opened once, never through a link, and every
// later step works relative to that descriptor. Exported and imported sets
// are cpio archives in the portable character format; the system's cpio
// runs by the absolute path found at build time, in the set's directory,
// which is never part of a command line. An archive to import is a regular
// file of at most the configured size ("!.evidence_import_limit", bytes),
// read whole and checked first: only regular files of one link, named
// without a directory or a control character, are extracted.
//
// A member of the portable character format ("odc"): a 76-byte header of
// octal digits, the name with its NUL, the data. The archive ends with the
// member "TRAILER!!!".
//
//   offset  0  6 magic "070707"      36  6 links
//           6  6 device              42  6 rdev
//          12  6 inode               48 11 modification time
//          18  6 mode                59  6 name size, NUL included
//          24  6 user                65 11 data size
//          30  6 group
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cl/clf/ex_unix/exint.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/fd.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/si.h"
#include "cl/hdr/tr.h"

namespace {

constexpr size_t kExceptionVarMax = 1009;
constexpr char kSetsBelow[] = "/varnel/except";
constexpr char kContents[] = "CONTENTS";
constexpr off_t kHeaderSize = sizeof(EV_SET_HEADER);
constexpr off_t kEntrySize = sizeof(EV_SET_ENTRY);
constexpr i4 kMaxSet = 999;
constexpr size_t kExportPiece = 1054;
// Permissions: at most the owner's group.
constexpr mode_t kBaseDirMode = 0770;
constexpr mode_t kSetDirMode = 0760;
constexpr mode_t kContentsMode = 0660;
constexpr mode_t kFileMode = 0760;
constexpr mode_t kGroupMask = 0770;
// The system's archiver, found at build time; empty when there was none.
constexpr char kCpio[] = QZ_CPIO;
// An archive to import is read whole: sets hold logs and configuration
// copies, far below this unless the configuration says otherwise.
constexpr char kImportLimitResource[] = "!.evidence_import_limit";
constexpr u_i8 kDefaultImportLimit = 64u << 20;
// odc member header.
constexpr size_t kMemberHead = 76;
constexpr mode_t kTypeMask = 0170000;
constexpr mode_t kRegularType = 0100000;

using cl::Fd;

bool sets_dir(std::string* dir) {
    char* v = nullptr;
    NMgtAt("QZ_EXCEPTION", &v);
    if (!v || !*v) return false;
    *dir = std::string(v, std::min(std::strlen(v), kExceptionVarMax)) + kSetsBelow;
    return true;
}

struct SetName {
    char text[24];   // "EVSET" and any i4
    explicit SetName(i4 set) { std::snprintf(text, sizeof text, "EVSET%03d", set); }
};

// The set number of a directory entry "EVSETnnn" (any case), or -1.
i4 set_number(const char* name) {
    if (strncasecmp(name, "EVSET", 5) != 0) return -1;
    const char* p = name + 5;
    if (!*p || std::strlen(p) > 3) return -1;
    i4 n = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

// Calls f(entry name) for each entry of the open directory dir but "." and
// ".."; false when it cannot be read. dir stays open.
template <typename F>
bool each_entry(int dir, F f) {
    int dup_fd = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* d = dup_fd < 0 ? nullptr : fdopendir(dup_fd);
    if (!d) {
        if (dup_fd >= 0) close(dup_fd);
        return false;
    }
    rewinddir(d);
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) f(e->d_name);
    }
    closedir(d);
    return true;
}

// Set numbers present, ascending; false when the directory cannot be read.
bool list_sets(int base, std::vector<i4>* sets) {
    bool ok = each_entry(base, [&](const char* name) {
        i4 n = set_number(name);
        if (n >= 0) sets->push_back(n);
    });
    std::sort(sets->begin(), sets->end());
    return ok;
}

// An open set: the directory of the sets, the set's own directory (never
// reached through a link) and its path for the entries' texts.
struct SetDir {
    Fd base, dir;
    std::string path;
};

// Opens the directory of the sets; false when QZ_EXCEPTION names none.
bool open_base(SetDir* s) {
    if (!sets_dir(&s->path)) return false;
    // No other user's link on the way (SIopen_dir).
    s->base.reset(SIopen_dir(s->path.c_str(), nullptr));
    return s->base.fd >= 0;
}

int open_set_dir(int base, const char* name) {
    return openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens set; false when there is no such set or its place holds a link.
bool open_set(i4 set, SetDir* s) {
    if (set < 0 || set > kMaxSet || !open_base(s)) return false;
    SetName name(set);
    s->dir.reset(open_set_dir(s->base.fd, name.text));
    s->path += std::string("/") + name.text;
    return s->dir.fd >= 0;
}

int open_contents(const SetDir& s, int flags) {
    return openat(s.dir.fd, kContents, flags | O_CLOEXEC | O_NOFOLLOW);
}

// Entry i of an open CONTENTS, its texts NUL-ended whatever the file holds.
bool read_entry(int fd, i8 i, EV_SET_ENTRY* e) {
    if (i < 0 || i > (INT64_MAX - kHeaderSize) / kEntrySize - 1) return false;
    if (pread(fd, e, sizeof *e, kHeaderSize + i * kEntrySize) != kEntrySize) return false;
    e->description[sizeof e->description - 1] = '\0';
    e->value[sizeof e->value - 1] = '\0';
    return true;
}

bool write_entry(int fd, i8 i, const EV_SET_ENTRY& e) {
    return pwrite(fd, &e, sizeof e, kHeaderSize + i * kEntrySize) == kEntrySize;
}

void fill_text(char* to, size_t room, const char* from) {
    std::snprintf(to, room, "%s", from);
}

// Runs the system's cpio with args in the open directory dir, standard
// input from in_fd and standard output to out_fd (-1: none). True when it
// was started; *started is its process.
bool run_cpio(int dir, const std::vector<const char*>& args, int in_fd, int out_fd,
              pid_t* started) {
    if (!kCpio[0]) return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("cpio"));
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (fchdir(dir) != 0 || dup2(in_fd, 0) < 0 || (out_fd >= 0 && dup2(out_fd, 1) < 0))
            _exit(127);
        execv(kCpio, argv.data());
        _exit(127);
    }
    *started = pid;
    return true;
}

bool wait_ok(pid_t pid) {
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

// A descriptor holding bytes, read from its start.
int bytes_fd(std::string_view bytes) {
    int fd = memfd_create("evset", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

bool octal(std::string_view field, u_i8* out) {
    u_i8 v = 0;
    for (char c : field) {
        if (c < '0' || c > '7') return false;
        v = v * 8 + static_cast<u_i8>(c - '0');
    }
    *out = v;
    return true;
}

// A name a set's file may have: one element, no control character (export
// hands cpio a list of names, one a line).
bool member_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Reads an archive to import: a regular file of at most limit bytes.
bool read_archive(const char* path, u_i8 limit, std::string* out) {
    // Read for the user: by the rule for a user's files (SIopen_read).
    Fd f(SIopen_read(AT_FDCWD, path, 0));
    if (f.fd < 0) return false;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || st.st_size < 0 || static_cast<u_i8>(st.st_size) > limit)
        return false;
    out->reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // The file may grow while it is read.
        if (static_cast<u_i8>(n) > limit - out->size()) return false;
        out->append(buf, static_cast<size_t>(n));
    }
}

u_i8 import_limit() {
    const char* r = nullptr;
    i8 n = 0;
    if (PMget(kImportLimitResource, &r) == OK && r && CVal8(r, &n) == OK && n > 0)
        return static_cast<u_i8>(n);
    return kDefaultImportLimit;
}

// The new set's CONTENTS speaks for it: its number and the paths of its
// files.
STATUS renumber(i4 set, const SetDir& s) {
    Fd f(open_contents(s, O_RDWR));
    if (f.fd < 0) return EV_BAD_SET;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || st.st_size < kHeaderSize) return EV_READ_FAIL;
    EV_SET_HEADER h;
    if (pread(f.fd, &h, sizeof h, 0) != kHeaderSize) return EV_READ_FAIL;
    h.set_number = set;
    if (pwrite(f.fd, &h, sizeof h, 0) != kHeaderSize) return EV_WRITE_FAIL;
    EV_SET_ENTRY e;
    for (i8 i = 0; read_entry(f.fd, i, &e); i++) {
        if (e.flags != 0 || e.type == EV_TYPE_FREE) continue;
        std::snprintf(e.value, sizeof e.value, "%s/FILE%lld", s.path.c_str(),
                      static_cast<long long>(i));
        if (!write_entry(f.fd, i, e)) return EV_WRITE_FAIL;
    }
    return OK;
}

// What cpio extracted: regular files of one link each, which keep no
// permission beyond the owner's group. False when anything else is there.
bool settle_members(int dir) {
    bool ok = true;
    bool listed = each_entry(dir, [&](const char* name) {
        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1 || fchmodat(dir, name, st.st_mode & kGroupMask, 0) != 0)
            ok = false;
    });
    return listed && ok;
}

}  // namespace

bool ev_plain_archive(std::string_view a) {
    bool contents = false;
    size_t pos = 0;
    for (;;) {
        if (a.size() - pos < kMemberHead || a.substr(pos, 6) != "070707") return false;
        u_i8 mode, links, namesize, filesize;
        if (!octal(a.substr(pos + 18, 6), &mode) || !octal(a.substr(pos + 36, 6), &links) ||
            !octal(a.substr(pos + 59, 6), &namesize) || !octal(a.substr(pos + 65, 11), &filesize))
            return false;
        pos += kMemberHead;
        if (namesize < 2 || namesize > a.size() - pos) return false;
        std::string_view name = a.substr(pos, namesize - 1);
        if (a[pos + namesize - 1] != '\0') return false;
        pos += namesize;
        if (name == "TRAILER!!!") return contents;
        // A second link would make cpio join two members into one file.
        if (!member_name(name) || (mode & kTypeMask) != kRegularType || links > 1) return false;
        if (filesize > a.size() - pos) return false;
        pos += filesize;
        contents = contents || name == kContents;
    }
}

STATUS EVSetCreate(i4* set, const char* description, const char* version) {
    *set = -1;
    SetDir s;
    if (!sets_dir(&s.path)) {
        TRdisplay("QZ_EXCEPTION is not defined.\n");
        return EV_NO_EXCEPTION_DIR;
    }
    const std::string& base = s.path;
    // Make QZ_EXCEPTION's directory and those below it down to the sets,
    // each only when missing, each from the one above it by the rule for a
    // user's files (SImake_dir).
    {
        const std::string top = base.substr(0, base.size() - std::strlen(kSetsBelow));
        Fd at(SImake_dir(AT_FDCWD, top.c_str(), kBaseDirMode, nullptr));
        for (size_t from = 1; at.fd >= 0 && from < sizeof kSetsBelow;) {
            const char* part = kSetsBelow + from;
            const char* slash = std::strchr(part, '/');
            const std::string name = slash ? std::string(part, static_cast<size_t>(slash - part)) : part;
            at.reset(SImake_dir(at.fd, name.c_str(), kBaseDirMode, nullptr));
            from += name.size() + 1;
        }
    }
    std::vector<i4> sets;
    if (!open_base(&s) || !list_sets(s.base.fd, &sets)) {
        TRdisplay("%s could not be accessed\n", base.c_str());
        return EV_NO_EXCEPTION_DIR;
    }
    i4 n = sets.empty() || sets.back() >= kMaxSet ? 0 : sets.back() + 1;

    SetName name(n);
    bool made_dir = mkdirat(s.base.fd, name.text, kSetDirMode) == 0;
    if (made_dir) s.dir.reset(open_set_dir(s.base.fd, name.text));
    int fd = s.dir.fd >= 0 ? openat(s.dir.fd, kContents,
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    kContentsMode)
                           : -1;
    EV_SET_HEADER h{};
    h.set_number = n;
    h.created = static_cast<i8>(std::time(nullptr));
    fill_text(h.description, sizeof h.description, description ? description : "????????");
    EV_SET_ENTRY v{};
    v.flags = EV_FLAG_VARIABLE;
    v.type = EV_TYPE_VARIABLE;
    fill_text(v.description, sizeof v.description, "VERSION");
    fill_text(v.value, sizeof v.value, version ? version : "???");
    bool ok = fd >= 0 && write(fd, &h, sizeof h) == kHeaderSize &&
              write(fd, &v, sizeof v) == kEntrySize;
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) {
        if (fd >= 0) unlinkat(s.dir.fd, kContents, 0);
        if (made_dir) unlinkat(s.base.fd, name.text, AT_REMOVEDIR);
        TRdisplay("QZ_EXCEPTION dump directory is full.  Exiting dump.\n");
        return EV_DIR_FULL;
    }
    *set = n;
    return OK;
}

STATUS EVSetCreateFile(i4 set, i2 type, const char* description, char* path, i4 path_size) {
    return ev_set_create_file(set, type, description, path, path_size, nullptr);
}

STATUS ev_set_create_file(i4 set, i2 type, const char* description, char* path, i4 path_size, int* out) {
    if (out) *out = -1;
    SetDir s;
    if (!open_set(set, &s)) return EV_BAD_SET;
    Fd f(open_contents(s, O_RDWR));
    if (f.fd < 0) return EV_BAD_SET;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || st.st_size < kHeaderSize) return EV_READ_FAIL;
    i8 index = 0;
    EV_SET_ENTRY e;
    while (read_entry(f.fd, index, &e) && (e.flags != 0 || e.type != EV_TYPE_FREE)) index++;
    if (index > INT32_MAX) return EV_WRITE_FAIL;

    char name[32];
    std::snprintf(name, sizeof name, "FILE%lld", static_cast<long long>(index));
    std::string file = s.path + "/" + name;
    if (!path || path_size <= 0 || file.size() >= static_cast<size_t>(path_size) ||
        file.size() >= sizeof e.value)
        return EV_BUFFER_SMALL;
    e = EV_SET_ENTRY{};
    e.type = description ? type : EV_TYPE_FILE_NODESC;
    fill_text(e.description, sizeof e.description, description ? description : "** Unknown");
    fill_text(e.value, sizeof e.value, file.c_str());
    int nf = SIopen_write(s.dir.fd, name, SI_W_EXCL, kFileMode);
    if (nf < 0) return EV_CREATE_FAIL;
    if (!write_entry(f.fd, index, e)) {
        SIremove_written(s.dir.fd, name, nf);
        close(nf);
        return EV_WRITE_FAIL;
    }
    if (out) *out = nf;
    else close(nf);
    std::memcpy(path, file.c_str(), file.size() + 1);
    return OK;
}

STATUS EVSetList(i4* cursor, EV_SET_HEADER* header) {
    i4 set = *cursor;
    if (set < 0) {
        SetDir b;
        std::vector<i4> sets;
        if (!open_base(&b) || !list_sets(b.base.fd, &sets)) return EV_NO_EXCEPTION_DIR;
        i4 from = -(set + 1);
        auto it = std::lower_bound(sets.begin(), sets.end(), from);
        if (it == sets.end()) return EV_END;
        set = *it;
    }
    SetDir s;
    if (!open_set(set, &s)) return EV_BAD_SET;
    Fd f(open_contents(s, O_RDONLY));
    if (f.fd < 0) return EV_BAD_SET;
    if (pread(f.fd, header, sizeof *header, 0) != kHeaderSize) return EV_READ_FAIL;
    header->description[sizeof header->description - 1] = '\0';
    if (*cursor < 0) *cursor = -set - 2;
    return OK;
}

STATUS EVSetFileList(i4 set, i4* index, EV_SET_ENTRY* entry) {
    SetDir s;
    if (!open_set(set, &s)) return EV_BAD_SET;
    Fd f(open_contents(s, O_RDONLY));
    if (f.fd < 0) return EV_BAD_SET;
    for (i8 i = std::max<i4>(*index, 0); i < INT32_MAX && read_entry(f.fd, i, entry); i++) {
        if (entry->flags == 0 && entry->type != EV_TYPE_FREE) {
            *index = static_cast<i4>(i + 1);
            return OK;
        }
    }
    return EV_END;
}

STATUS EVSetLookupVar(i4 set, const char* name, char* value, i4 size) {
    SetDir s;
    if (!open_set(set, &s)) return EV_BAD_SET;
    Fd f(open_contents(s, O_RDONLY));
    if (f.fd < 0) return EV_BAD_SET;
    const char* found = "unknown";
    EV_SET_ENTRY e;
    for (i8 i = 0; read_entry(f.fd, i, &e); i++) {
        if ((e.flags & EV_FLAG_VARIABLE) && std::strcmp(e.description, name) == 0) {
            found = e.value;
            break;
        }
    }
    size_t n = std::strlen(found);
    if (size <= 0 || n >= static_cast<size_t>(size)) return EV_BUFFER_SMALL;
    std::memcpy(value, found, n + 1);
    return OK;
}

STATUS EVSetDeleteFile(i4 set, i4 index) {
    SetDir s;
    if (!open_set(set, &s)) return EV_BAD_SET;
    Fd f(open_contents(s, O_RDWR));
    if (f.fd < 0) return EV_BAD_SET;
    EV_SET_ENTRY e;
    for (i8 i = std::max<i4>(index, 0); read_entry(f.fd, i, &e); i++) {
        if (e.flags == 0 && e.type == EV_TYPE_FREE) continue;
        char name[32];
        std::snprintf(name, sizeof name, "FILE%lld", static_cast<long long>(i));
        if (unlinkat(s.dir.fd, name, 0) != 0) return EV_UNLINK_FAIL;
        e.type = EV_TYPE_FREE;
        return write_entry(f.fd, i, e) ? OK : EV_WRITE_FAIL;
    }
    return EV_BAD_SET;
}

STATUS EVSetDelete(i4 set) {
    SetDir s;
    if (!open_set(set, &s)) return EV_BAD_SET;
    each_entry(s.dir.fd, [&](const char* name) { unlinkat(s.dir.fd, name, 0); });
    return unlinkat(s.base.fd, SetName(set).text, AT_REMOVEDIR) == 0 ? OK : EV_RMDIR_FAIL;
}

STATUS EVSetExport(i4 set, const char* file) {
    SetDir s;
    if (!open_set(set, &s)) return EV_BAD_SET;
    std::vector<std::string> names;
    // A name that is no member name could not stand in the list cpio reads.
    if (!each_entry(s.dir.fd, [&](const char* name) {
            struct stat st;
            if (member_name(name) && fstatat(s.dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                names.emplace_back(name);
        }))
        return EV_BAD_SET;
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& n : names) list += n + "\n";

    // The archive is written for the user (SIopen_write).
    SI_WRITTEN made{};
    Fd out(SIopen_write(AT_FDCWD, file, 0, kContentsMode, &made));
    if (out.fd < 0) return EV_CREATE_FAIL;
    Fd in(bytes_fd(list));
    int pipefd[2];
    if (in.fd < 0 || pipe2(pipefd, O_CLOEXEC) != 0) return EV_ARCHIVER_FAIL;
    pid_t pid = -1;
    bool started = run_cpio(s.dir.fd, {"-o", "-H", "odc", "--quiet"}, in.fd, pipefd[1], &pid);
    close(pipefd[1]);
    STATUS st = started ? OK : EV_ARCHIVER_FAIL;
    char piece[kExportPiece];
    for (ssize_t n; started && (n = read(pipefd[0], piece, sizeof piece)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (st == OK && write(out.fd, piece, static_cast<size_t>(n)) != n))
            st = EV_WRITE_FAIL;
        if (n < 0) break;
    }
    close(pipefd[0]);
    if (started && !wait_ok(pid) && st == OK) st = EV_ARCHIVER_FAIL;
    // Nothing half-written stays: a file the export made goes, one that was
    // there is left empty.
    // A descriptor the program was given is left as it is.
    if (st != OK && !made.given && (!made.made || SIremove_written(AT_FDCWD, file, out.fd) != 0))
        (void)!ftruncate(out.fd, 0);
    return st;
}

STATUS EVSetImport(const char* file, i4* set) {
    *set = -1;
    std::string archive;
    if (!file || !read_archive(file, import_limit(), &archive)) return EV_IMPORT_OPEN;
    i4 n;
    STATUS st = EVSetCreate(&n, "IMPORT", "???");
    if (st != OK) return st;
    SetDir s;
    if (!open_set(n, &s)) {
        st = EV_BAD_SET;
    } else if (!ev_plain_archive(archive)) {
        st = EV_IMPORT_OPEN;
    } else {
        Fd in(bytes_fd(archive));
        pid_t pid = -1;
        if (in.fd < 0 ||
            !run_cpio(s.dir.fd,
                      {"-i", "-u", "-H", "odc", "--quiet", "--no-preserve-owner",
                       "--no-absolute-filenames"},
                      in.fd, -1, &pid) ||
            !wait_ok(pid))
            st = EV_ARCHIVER_FAIL;
        else if (!settle_members(s.dir.fd))
            st = EV_IMPORT_OPEN;
    }
    if (st == OK) st = renumber(n, s);
    if (st != OK) {
        EVSetDelete(n);
        return st;
    }
    *set = n;
    return OK;
}
