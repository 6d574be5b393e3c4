// Evidence sets: numbered directories of diagnostic evidence.
//
//   $QZ_EXCEPTION/varnel/except/EVSET003/CONTENTS   header (96 bytes), then
//                                                   entries of 1108 bytes
//                                  .../FILE1, FILE2  evidence files, named by
//                                                   their entry's index
//
// Entry 0 is the variable VERSION. Sets hold the environment and the
// configuration, so nothing of them is open to others than the owner's
// group. Exported and imported sets are cpio archives in the portable
// character format; cpio runs in the set's directory, which is never part
// of a command line. An archive to import is read whole and checked first:
// only plain regular files, named without a directory, are extracted.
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
#include "cl/hdr/ex.h"
#include "cl/hdr/nm.h"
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

bool sets_dir(std::string* dir) {
    char* v = nullptr;
    NMgtAt("QZ_EXCEPTION", &v);
    if (!v || !*v) return false;
    *dir = std::string(v, std::min(std::strlen(v), kExceptionVarMax)) + kSetsBelow;
    return true;
}

std::string set_path(const std::string& base, i4 set) {
    char name[16];
    std::snprintf(name, sizeof name, "/EVSET%03d", set);
    return base + name;
}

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

// Set numbers present, ascending; false when the directory cannot be read.
bool list_sets(const std::string& base, std::vector<i4>* sets) {
    DIR* d = opendir(base.c_str());
    if (!d) return false;
    while (struct dirent* e = readdir(d)) {
        i4 n = set_number(e->d_name);
        if (n >= 0) sets->push_back(n);
    }
    closedir(d);
    std::sort(sets->begin(), sets->end());
    return true;
}

// Opens the CONTENTS of set; -1 when there is none.
int open_contents(i4 set, int flags, std::string* dir = nullptr) {
    std::string base;
    if (set < 0 || set > kMaxSet || !sets_dir(&base)) return -1;
    std::string d = set_path(base, set);
    if (dir) *dir = d;
    return open((d + "/" + kContents).c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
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

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Runs cpio with args in dir, standard input from in_fd and standard
// output to out_fd (-1: none). True when it ran and ended with 0.
bool run_cpio(const std::string& dir, const std::vector<const char*>& args, int in_fd,
              int out_fd, pid_t* started) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("cpio"));
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || dup2(in_fd, 0) < 0 || (out_fd >= 0 && dup2(out_fd, 1) < 0))
            _exit(127);
        execvp("cpio", argv.data());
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

// Checks a portable-character cpio archive: every member a regular file
// with a plain name, CONTENTS among them, a trailer at the end.
bool plain_archive(std::string_view a) {
    constexpr size_t kHead = 76;
    bool contents = false;
    size_t pos = 0;
    for (;;) {
        if (a.size() - pos < kHead || a.substr(pos, 6) != "070707") return false;
        u_i8 mode, namesize, filesize;
        if (!octal(a.substr(pos + 18, 6), &mode) || !octal(a.substr(pos + 59, 6), &namesize) ||
            !octal(a.substr(pos + 65, 11), &filesize))
            return false;
        pos += kHead;
        if (namesize < 2 || namesize > a.size() - pos) return false;
        std::string_view name = a.substr(pos, namesize - 1);
        if (a[pos + namesize - 1] != '\0') return false;
        pos += namesize;
        if (name == "TRAILER!!!") return contents;
        if (name.find('\0') != name.npos || name.find('/') != name.npos || name == "." ||
            name == ".." || (mode & 0170000) != 0100000)
            return false;
        if (filesize > a.size() - pos) return false;
        pos += filesize;
        contents = contents || name == kContents;
    }
}

bool read_file(const char* path, std::string* out) {
    Fd f(open(path, O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(f.fd, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buf, static_cast<size_t>(n));
    }
}

// The new set's CONTENTS speaks for it: its number and the paths of its
// files.
STATUS renumber(i4 set) {
    std::string dir;
    Fd f(open_contents(set, O_RDWR, &dir));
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
        std::snprintf(e.value, sizeof e.value, "%s/FILE%lld", dir.c_str(),
                      static_cast<long long>(i));
        if (!write_entry(f.fd, i, e)) return EV_WRITE_FAIL;
    }
    return OK;
}

// Extracted files keep no permission beyond the owner's group.
void narrow_modes(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            fchmodat(dirfd(d), e->d_name, st.st_mode & kGroupMask, 0);
    }
    closedir(d);
}

}  // namespace

STATUS EVSetCreate(i4* set, const char* description, const char* version) {
    *set = -1;
    std::string base;
    if (!sets_dir(&base)) {
        TRdisplay("QZ_EXCEPTION is not defined.\n");
        return EV_NO_EXCEPTION_DIR;
    }
    // Make the directories down to the sets, each only when missing.
    for (size_t at = base.size() - std::strlen(kSetsBelow) + 1; at != std::string::npos;
         at = base.find('/', at + 1))
        mkdir(base.substr(0, at).c_str(), kBaseDirMode);
    mkdir(base.c_str(), kBaseDirMode);
    std::vector<i4> sets;
    if (!list_sets(base, &sets)) {
        TRdisplay("%s could not be accessed\n", base.c_str());
        return EV_NO_EXCEPTION_DIR;
    }
    i4 n = sets.empty() || sets.back() >= kMaxSet ? 0 : sets.back() + 1;

    std::string dir = set_path(base, n);
    std::string contents = dir + "/" + kContents;
    bool made_dir = mkdir(dir.c_str(), kSetDirMode) == 0;
    int fd = made_dir ? open(contents.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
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
        if (fd >= 0) unlink(contents.c_str());
        if (made_dir) rmdir(dir.c_str());
        TRdisplay("QZ_EXCEPTION dump directory is full.  Exiting dump.\n");
        return EV_DIR_FULL;
    }
    *set = n;
    return OK;
}

STATUS EVSetCreateFile(i4 set, i2 type, const char* description, char* path, i4 path_size) {
    std::string dir;
    Fd f(open_contents(set, O_RDWR, &dir));
    if (f.fd < 0) return EV_BAD_SET;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || st.st_size < kHeaderSize) return EV_READ_FAIL;
    i8 index = 0;
    EV_SET_ENTRY e;
    while (read_entry(f.fd, index, &e) && (e.flags != 0 || e.type != EV_TYPE_FREE)) index++;
    if (index > INT32_MAX) return EV_WRITE_FAIL;

    char name[32];
    std::snprintf(name, sizeof name, "/FILE%lld", static_cast<long long>(index));
    std::string file = dir + name;
    if (!path || path_size <= 0 || file.size() >= static_cast<size_t>(path_size) ||
        file.size() >= sizeof e.value)
        return EV_BUFFER_SMALL;
    e = EV_SET_ENTRY{};
    e.type = description ? type : EV_TYPE_FILE_NODESC;
    fill_text(e.description, sizeof e.description, description ? description : "** Unknown");
    fill_text(e.value, sizeof e.value, file.c_str());
    int nf = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (nf < 0) return EV_CREATE_FAIL;
    close(nf);
    if (!write_entry(f.fd, index, e)) {
        unlink(file.c_str());
        return EV_WRITE_FAIL;
    }
    std::memcpy(path, file.c_str(), file.size() + 1);
    return OK;
}

STATUS EVSetList(i4* cursor, EV_SET_HEADER* header) {
    i4 set = *cursor;
    if (set < 0) {
        std::string base;
        std::vector<i4> sets;
        if (!sets_dir(&base) || !list_sets(base, &sets)) return EV_NO_EXCEPTION_DIR;
        i4 from = -(set + 1);
        auto it = std::lower_bound(sets.begin(), sets.end(), from);
        if (it == sets.end()) return EV_END;
        set = *it;
    }
    Fd f(open_contents(set, O_RDONLY));
    if (f.fd < 0) return EV_BAD_SET;
    if (pread(f.fd, header, sizeof *header, 0) != kHeaderSize) return EV_READ_FAIL;
    header->description[sizeof header->description - 1] = '\0';
    if (*cursor < 0) *cursor = -set - 2;
    return OK;
}

STATUS EVSetFileList(i4 set, i4* index, EV_SET_ENTRY* entry) {
    Fd f(open_contents(set, O_RDONLY));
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
    Fd f(open_contents(set, O_RDONLY));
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
    std::string dir;
    Fd f(open_contents(set, O_RDWR, &dir));
    if (f.fd < 0) return EV_BAD_SET;
    EV_SET_ENTRY e;
    for (i8 i = std::max<i4>(index, 0); read_entry(f.fd, i, &e); i++) {
        if (e.flags == 0 && e.type == EV_TYPE_FREE) continue;
        char name[32];
        std::snprintf(name, sizeof name, "/FILE%lld", static_cast<long long>(i));
        if (unlink((dir + name).c_str()) != 0) return EV_UNLINK_FAIL;
        e.type = EV_TYPE_FREE;
        return write_entry(f.fd, i, e) ? OK : EV_WRITE_FAIL;
    }
    return EV_BAD_SET;
}

STATUS EVSetDelete(i4 set) {
    std::string base;
    if (set < 0 || set > kMaxSet || !sets_dir(&base)) return EV_BAD_SET;
    std::string dir = set_path(base, set);
    DIR* d = opendir(dir.c_str());
    if (!d) return EV_BAD_SET;
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
    return rmdir(dir.c_str()) == 0 ? OK : EV_RMDIR_FAIL;
}

STATUS EVSetExport(i4 set, const char* file) {
    std::string base;
    if (set < 0 || set > kMaxSet || !sets_dir(&base)) return EV_BAD_SET;
    std::string dir = set_path(base, set);
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return EV_BAD_SET;
    while (struct dirent* e = readdir(d)) {
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& n : names) list += n + "\n";

    Fd out(open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kContentsMode));
    if (out.fd < 0) return EV_CREATE_FAIL;
    Fd in(bytes_fd(list));
    int pipefd[2];
    if (in.fd < 0 || pipe2(pipefd, O_CLOEXEC) != 0) return EV_ARCHIVER_FAIL;
    pid_t pid = -1;
    bool started = run_cpio(dir, {"-o", "-H", "odc", "--quiet"}, in.fd, pipefd[1], &pid);
    close(pipefd[1]);
    STATUS s = started ? OK : EV_ARCHIVER_FAIL;
    char piece[kExportPiece];
    for (ssize_t n; started && (n = read(pipefd[0], piece, sizeof piece)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (s == OK && write(out.fd, piece, static_cast<size_t>(n)) != n))
            s = EV_WRITE_FAIL;
        if (n < 0) break;
    }
    close(pipefd[0]);
    if (started && !wait_ok(pid) && s == OK) s = EV_ARCHIVER_FAIL;
    if (s != OK) unlink(file);  // nothing half-written stays
    return s;
}

STATUS EVSetImport(const char* file, i4* set) {
    *set = -1;
    std::string archive;
    if (!file || !read_file(file, &archive)) return EV_IMPORT_OPEN;
    i4 n;
    STATUS s = EVSetCreate(&n, "IMPORT", "???");
    if (s != OK) return s;
    std::string base, dir;
    sets_dir(&base);
    dir = set_path(base, n);
    if (!plain_archive(archive)) {
        s = EV_IMPORT_OPEN;
    } else {
        Fd in(bytes_fd(archive));
        pid_t pid = -1;
        if (in.fd < 0 ||
            !run_cpio(dir, {"-i", "-u", "-H", "odc", "--quiet", "--no-preserve-owner",
                            "--no-absolute-filenames"},
                      in.fd, -1, &pid) ||
            !wait_ok(pid))
            s = EV_ARCHIVER_FAIL;
    }
    if (s == OK) {
        narrow_modes(dir);
        s = renumber(n);
    }
    if (s != OK) {
        EVSetDelete(n);
        return s;
    }
    *set = n;
    return OK;
}
