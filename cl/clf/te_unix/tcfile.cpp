// TC files: a data file one process appends characters to and another
// reads, standing in for a terminal in tests.
//
//   data file   "run.in":  bytes as written; '\' doubled; a value outside
//                           0..255 is '\' and its low byte ('\' 0xFF = -1,
//                           end of data)
//   sync file   "run.syn": u32 read offsets in host order, appended by the
//                           reader; the last one is current
//
// The sync file is named from the data file's last element: everything from
// its last '.' becomes ".syn" (".syn" appended when it has none). The reader
// waits for the writer by looking at the data file's size every millisecond.
// Both files are opened by the rule for files written on a user's behalf
// (SIopen_write), and a file is deleted at the close only when it is the one
// this open made (by device and inode).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cl/hdr/fd.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "cl/hdr/te.h"
#include "cl/hdr/tm.h"

i4 QZTCmaster = 0;

namespace {

constexpr unsigned char kEscape = '\\';
constexpr i4 kNapMicros = 1000;
constexpr size_t kOffsetBytes = sizeof(u_i4);

// Off while a TCgetc reads the byte after an escape.
bool tc_escapes = true;

// syncpath gets the sync file's name; false when it does not fit.
bool sync_name(const char* path, char* syncpath, size_t room) {
    const char* last = std::strrchr(path, '/');
    const char* dot = std::strrchr(last ? last : path, '.');
    size_t keep = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
    if (keep > room - sizeof ".syn") return false;
    std::memcpy(syncpath, path, keep);
    std::memcpy(syncpath + keep, ".syn", sizeof ".syn");
    return true;
}

bool writes(const TC_FILE* f) { return f && (f->flags & TC_OPEN) && (f->flags & TC_WRITE); }
bool reads(const TC_FILE* f) { return f && (f->flags & TC_OPEN) && (f->flags & TC_READ); }

bool append_offset(TC_FILE* f) {
    u_i4 off = static_cast<u_i4>(f->offset);
    return lseek(f->syncdesc, 0, SEEK_END) >= 0 &&
           write(f->syncdesc, &off, kOffsetBytes) == static_cast<ssize_t>(kOffsetBytes);
}

// Takes the current offset from the sync file's last 4 bytes; when it
// differs from the block's, the data file is positioned there. The file is
// shared with other readers, so its offset is checked like any outside
// value. False when it cannot be read or is out of range.
bool take_offset(TC_FILE* f) {
    struct stat st;
    if (fstat(f->syncdesc, &st) != 0 || st.st_size < static_cast<off_t>(kOffsetBytes))
        return false;
    u_i4 off;
    if (pread(f->syncdesc, &off, kOffsetBytes, st.st_size - kOffsetBytes) !=
        static_cast<ssize_t>(kOffsetBytes))
        return false;
    if (off > static_cast<u_i4>(INT32_MAX)) return false;
    if (static_cast<i4>(off) != f->offset) {
        f->offset = static_cast<i4>(off);
        if (lseek(f->desc, f->offset, SEEK_SET) < 0) return false;
    }
    return true;
}

void put_byte(TC_FILE* f, unsigned char b) { *f->pos++ = static_cast<char>(b); }

}  // namespace

STATUS TCopen(const LO_PATH* location, const char* mode, TC_FILE** file) {
    if (!mode || (mode[0] != 'r' && mode[0] != 'w')) return 10;
    char* path = nullptr;
    if (!location || !file || LOtos(location, &path) != OK || !path || !*path) return FAIL;
    if (std::strlen(path) > LO_MAX_LOC) return FAIL;
    STATUS st;
    auto* f = static_cast<TC_FILE*>(QZMEreqmem(0, sizeof(TC_FILE), 1, &st));
    if (!f) return FAIL;
    std::strcpy(f->path, path);
    f->desc = f->syncdesc = -1;
    bool ok = sync_name(f->path, f->syncpath, sizeof f->syncpath);
    SI_WRITTEN data{};
    if (ok && mode[0] == 'w') {
        f->desc = SIopen_write(AT_FDCWD, f->path, SI_W_APPEND, 0666, &data);
        f->flags |= TC_WRITE;
        f->pos = f->buf;
        f->end = f->buf + TC_BUFSIZE;
        ok = f->desc >= 0;
    } else if (ok) {
        // A missing data file is made; one that is there is only read.
        f->desc = SIopen_write(AT_FDCWD, f->path, SI_W_EXCL | SI_W_READ, 0666, &data);
        if (f->desc < 0 && errno == EEXIST) f->desc = SIopen_regular_fd(f->path);
        f->syncdesc = f->desc < 0 ? -1 : SIopen_write(AT_FDCWD, f->syncpath, SI_W_READ | SI_W_KEEP, 0666);
        f->flags |= TC_READ;
        f->pos = f->end = f->buf;
        struct stat sst;
        ok = f->syncdesc >= 0 && fstat(f->syncdesc, &sst) == 0 &&
             (sst.st_size > 0 || append_offset(f));
    }
    if (data.made) f->flags |= TC_NEW;
    if (!ok) {
        if (data.made) SIremove_written(AT_FDCWD, f->path, f->desc);
        if (f->desc >= 0) close(f->desc);
        if (f->syncdesc >= 0) close(f->syncdesc);
        MEfree(f);
        return FAIL;
    }
    f->flags |= TC_OPEN;
    *file = f;
    return OK;
}

STATUS TCflush(TC_FILE* file) {
    if (!writes(file)) return FAIL;
    size_t n = static_cast<size_t>(file->pos - file->buf);
    if (n == 0) return OK;
    if (write(file->desc, file->buf, n) != static_cast<ssize_t>(n)) return FAIL;
    file->pos = file->buf;
    return OK;
}

STATUS TCputc(i4 value, TC_FILE* file) {
    if (!writes(file)) return FAIL;
    bool escaped = value == kEscape || value < 0 || value > 255;
    unsigned char bytes[2] = {kEscape, static_cast<unsigned char>(value & 0xFF)};
    for (unsigned char* b = escaped ? bytes : bytes + 1; b < bytes + 2; b++) {
        if (file->pos == file->end && TCflush(file) != OK) return FAIL;
        put_byte(file, *b);
    }
    return OK;
}

i4 TCgetc(TC_FILE* file, i4 seconds) {
    if (!reads(file)) return TE_EOF;
    if (file->pos == file->end) {
        if (!take_offset(file)) return TE_EOF;
        const i8 began = TMsteady_ms();
        struct stat st;
        for (;;) {
            if (fstat(file->desc, &st) != 0) return TE_EOF;
            if (st.st_size > file->offset) break;
            if (seconds > 0 && TMsteady_ms() - began > i8{seconds} * 1000) return TE_TIMEDOUT;
            QZ_nap(kNapMicros);
        }
        off_t avail = st.st_size - file->offset;
        size_t want = avail < TC_BUFSIZE ? static_cast<size_t>(avail) : TC_BUFSIZE;
        ssize_t n = read(file->desc, file->buf, want);
        if (n <= 0) return TE_EOF;
        if (static_cast<size_t>(n) < want)
            std::printf("TCgetc: tried to read %d bytes, but read() returned %d.\n",
                        static_cast<int>(want), static_cast<int>(n));
        if (n > INT32_MAX - file->offset) return TE_EOF;
        file->offset += static_cast<i4>(n);
        file->pos = file->buf;
        file->end = file->buf + n;
        append_offset(file);
    }
    i4 c = static_cast<unsigned char>(*file->pos++);
    if (c == kEscape && tc_escapes) {
        tc_escapes = false;
        i4 next = TCgetc(file, 0);
        tc_escapes = true;
        if (next < 0) return TE_EOF;
        c = next == kEscape ? kEscape : next - 256;
    }
    return c;
}

i4 TCempty(TC_FILE* file) {
    if (!reads(file)) return 1;
    if (file->pos < file->end) return 0;
    struct stat st;
    if (fstat(file->desc, &st) != 0) {
        // What the next TCgetc hands out instead.
        file->pos = file->buf;
        file->buf[0] = static_cast<char>(0xFF);
        file->end = file->buf + 1;
        return 0;
    }
    if (st.st_size > file->offset) take_offset(file);
    return st.st_size == file->offset ? 1 : 0;
}

STATUS TCclose(TC_FILE* file) {
    if (!file || !(file->flags & TC_OPEN)) return FAIL;
    if (file->flags & TC_WRITE) {
        TCputc(TE_EOF, file);
        TCflush(file);
        if (QZTCmaster) {
            // The readers' sync file: only the user's own regular file goes.
            cl::Fd sync(SIopen_write(AT_FDCWD, file->syncpath, SI_W_NOCREATE | SI_W_KEEP, 0));
            if (sync.fd >= 0) SIremove_written(AT_FDCWD, file->syncpath, sync.fd);
        }
    }
    if (file->flags & TC_NEW) {
        SIremove_written(AT_FDCWD, file->path, file->desc);
        if (file->flags & TC_READ) SIremove_written(AT_FDCWD, file->syncpath, file->syncdesc);
    }
    close(file->desc);
    if (file->flags & TC_READ) close(file->syncdesc);
    file->flags = 0;
    MEfree(file);
    return OK;
}
