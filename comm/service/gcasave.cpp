// Association save and restore: a process hands an open association to a
// child through a save file.
//
// Save file, native byte order:
//
//   0  u16 magic 0x0604          2  u16 version 1
//   4  i32 connection part length (0..1024)
//   8  i32 caller data length     12 i32 association id
//   16 i32 negotiated buffer size 20 i32 heterogeneous (1) or not (0)
//   24 104 zero bytes
//   128 the connection layer's part (GC_SAVE_RECORD), then the caller's data
//
// The file is created only where nothing stands, readable by its owner only,
// and never left behind by a SAVE that failed. To RESTORE it is outside
// input: it is read only when it is a plain file of the process's real user
// that nobody else may write; every length is checked against the file and
// the format's limit (the whole file within an i32) before anything is
// allocated or copied; the connection part is rebuilt into a line before
// the association exists, so a refused file changes nothing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "cl/hdr/lo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/si.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcconn.h"
#include "comm/hdr/gcu.h"

namespace {

struct SaveHeader {
    u_i2 magic;
    u_i2 version;
    i4 conn_len;
    i4 user_len;
    i4 assoc_id;
    i4 size_advise;
    i4 hetero;
    char zero[104];
};
static_assert(sizeof(SaveHeader) == GCA_SAVE_HEADER_SIZE);
static_assert(offsetof(SaveHeader, conn_len) == 4);
static_assert(offsetof(SaveHeader, assoc_id) == 12);
static_assert(offsetof(SaveHeader, hetero) == 20);

constexpr i4 kConnMax = 1024;             // room GCsave may fill
constexpr i8 kFileMax = 0x7FFFFFFF;       // lengths are i32: so is the whole
// Bounds on values that size tables and buffers in the restoring process.
// This facility never hands out ids or sizes near them.
constexpr i4 kAssocIdMax = 1 << 16;
constexpr i4 kSizeAdviseMax = 1 << 24;

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

STATUS save_file(GCA_SERVICE_STATE* svc, const SaveHeader& h, const char* conn) {
    GCA_SV_PARMS& sv = svc->parms->gca_sv;
    LO_PATH loc{};
    if (NMloc(NM_TEMP, LO_KIND_FILE, nullptr, &loc) != OK || LOuniq("QZGC", "TMP", &loc) != OK) {
        if (gca_trace_level() > 0) TRdisplay("gca_send bad file open\n");
        return E_GC0014_SAVE_FAIL;
    }
    if (sv.gca_save_file) std::strcpy(sv.gca_save_file, loc.string);
    // Another process may know the name: never write through what stands
    // there, and let nobody else read the line's description.
    int fd = SIopen_write(AT_FDCWD, loc.string, SI_W_EXCL, 0600);
    if (fd < 0) {
        if (gca_trace_level() > 0) TRdisplay("gca_send bad file open\n");
        return E_GC0014_SAVE_FAIL;
    }
    bool ok = write_all(fd, &h, sizeof h) && (h.conn_len == 0 || write_all(fd, conn, static_cast<size_t>(h.conn_len))) &&
              (h.user_len == 0 || write_all(fd, sv.gca_user_data, static_cast<size_t>(h.user_len)));
    if (!ok && gca_trace_level() > 0) TRdisplay("gca_send bad file write\n");
    if (ok && ::fsync(fd) != 0) {
        if (gca_trace_level() > 0) TRdisplay("gca_send bad file close\n");
        ok = false;
    }
    // A child must never take over half an association: the file made goes
    // (that file, whatever its name leads to now).
    if (!ok) SIremove_written(AT_FDCWD, loc.string, fd);
    if (::close(fd) != 0 && ok) {
        if (gca_trace_level() > 0) TRdisplay("gca_send bad file close\n");
        ok = false;
    }
    return ok ? OK : E_GC0014_SAVE_FAIL;
}

}  // namespace

void gca_save(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_SV_PARMS& sv = svc->parms->gca_sv;
    if (sv.gca_user_length < 0 || (sv.gca_user_length > 0 && !sv.gca_user_data) || !acb->line) {
        svc->gc.status = E_GC0014_SAVE_FAIL;
        return;
    }
    char conn[kConnMax];
    svc->gc.line = acb->line;
    svc->gc.buffer = conn;
    svc->gc.want_bytes = kConnMax;
    svc->gc.got_bytes = 0;
    GCsave(&svc->gc);
    if (svc->gc.status != OK) return;
    SaveHeader h{};
    h.magic = GC_SAVE_MAGIC;
    h.version = GC_SAVE_VERSION;
    h.conn_len = svc->gc.got_bytes;
    h.user_len = sv.gca_user_length;
    h.assoc_id = acb->assoc_id;
    h.size_advise = acb->size_advise;
    h.hetero = (acb->flags2 & GCA_HETERO) ? 1 : 0;
    svc->gc.status = save_file(svc, h, conn);
}

void gca_restore(GCA_SERVICE_STATE* svc) {
    GCA_RS_PARMS& rs = svc->parms->gca_rs;
    rs.gca_user_length = 0;
    rs.gca_user_data = nullptr;
    svc->acb = nullptr;
    STATUS& st = svc->gc.status;
    const char* path = rs.gca_save_file;
    if (!path) {
        st = E_GC0017_RSTR_OPEN;
        return;
    }
    SaveHeader h{};
    i4 got = sizeof h;
    st = gcu_restore(path, false, &got, reinterpret_cast<char*>(&h));
    if (st != OK) return;
    if (got < static_cast<i4>(sizeof h) || h.magic != GC_SAVE_MAGIC) {
        st = E_GC0015_BAD_SAVE_FILE;
        return;
    }
    // Lengths are checked against the file itself and the format's limit
    // before they size anything; 64-bit sums cannot wrap.
    // The size of the file the name leads to by the rule, not of a link.
    struct stat sb {};
    const int sized = SIopen_read(AT_FDCWD, path, 0);
    const bool have_size = sized >= 0 && ::fstat(sized, &sb) == 0;
    if (sized >= 0) ::close(sized);
    if (!have_size) {
        st = E_GC0017_RSTR_OPEN;
        return;
    }
    const i8 file_size = sb.st_size;
    const i8 total = i8{GCA_SAVE_HEADER_SIZE} + i8{h.conn_len} + i8{h.user_len};
    if (h.conn_len < 0 || h.conn_len > kConnMax || h.user_len < 0 || total > file_size ||
        total > kFileMax || h.assoc_id < 0 || h.assoc_id >= kAssocIdMax || h.size_advise <= 0 ||
        h.size_advise > kSizeAdviseMax || (h.hetero != 0 && h.hetero != 1)) {
        st = E_GC0015_BAD_SAVE_FILE;
        return;
    }
    char* all = static_cast<char*>(gca_mem_alloc(static_cast<i4>(total)));
    if (!all) {
        st = E_GC0013_ASSFL_MEM;
        return;
    }
    got = static_cast<i4>(total);
    st = gcu_restore(path, true, &got, all);
    if (st == OK && got < total) st = E_GC0015_BAD_SAVE_FILE;
    SaveHeader again;
    if (st == OK) {
        // The file may have changed between the two reads.
        std::memcpy(&again, all, sizeof again);
        if (std::memcmp(&again, &h, offsetof(SaveHeader, zero)) != 0) st = E_GC0015_BAD_SAVE_FILE;
    }
    if (st != OK) {
        gca_mem_free(all);
        return;
    }
    // A short connection part reads as zeros: GCrestore refuses its magic.
    char conn[kConnMax] = {};
    std::memcpy(conn, all + GCA_SAVE_HEADER_SIZE, static_cast<size_t>(h.conn_len));
    svc->gc.line = nullptr;
    svc->gc.buffer = conn;
    svc->gc.want_bytes = h.conn_len;
    svc->gc.chunk_size = GC_CHUNK_SIZE;
    svc->saved_size = h.size_advise;   // taken up by SA_SAV_PARMS
    GCrestore(&svc->gc);
    if (st != OK) {
        gca_mem_free(all);
        return;
    }
    GCA_ASSOC_BLOCK* acb = gca_rs_acb(h.assoc_id);
    if (!acb) {
        // The line goes with the association that could not be made.
        GCrelease(&svc->gc);
        gca_mem_free(all);
        st = E_GC0013_ASSFL_MEM;
        return;
    }
    svc->acb = acb;
    if (h.hetero) acb->flags2 |= GCA_HETERO;
    acb->line = svc->gc.line;
    std::memmove(all, all + GCA_SAVE_HEADER_SIZE + h.conn_len, static_cast<size_t>(h.user_len));
    rs.gca_user_length = h.user_len;
    rs.gca_user_data = all;
}

STATUS gcu_restore(const char* path, bool remove, i4* length, char* buffer) {
    const size_t want = *length > 0 ? static_cast<size_t>(*length) : 0;
    *length = 0;
    // Only a plain file of the real user that nobody else may write can
    // describe this process's association; anything else stays unread.
    // Reached by the rule for a user's files (SIopen_read).
    int fd = SIopen_read(AT_FDCWD, path, 0);
    if (fd < 0) return E_GC0017_RSTR_OPEN;
    struct stat sb {};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != ::getuid() ||
        (sb.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return E_GC0017_RSTR_OPEN;
    }
    size_t n = 0;
    bool failed = false;
    while (n < want) {
        ssize_t r = ::read(fd, buffer + n, want - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) failed = true;
        if (r <= 0) break;
        n += static_cast<size_t>(r);
    }
    // The file read is the one removed, not what its name leads to now.
    if (!failed && remove) SIremove_written(AT_FDCWD, path, fd);
    ::close(fd);
    *length = static_cast<i4>(n);
    if (failed) return E_GC0018_RSTR_READ;
    return OK;
}
