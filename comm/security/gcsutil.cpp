// Helpers of the security mechanisms: the object prefix and its check,
// random bytes from the system's random source, work buffers.
//
// Object prefix (10 bytes, then the data):
//   "GCSO" | u8 mechanism | u8 object | u8 version | u8 info | u16 length (big-endian)

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "comm/hdr/gcsconst.h"
#include "comm/security/gcsint.h"

// Object prefixes, random data and work memory for the security mechanisms are handled here at
// byte level. gcs_put_prefix writes the ten bytes that gcs_obj_check later tests, so a layout
// change has to be made in both. Memory goes through the routines of the global block, and work
// buffers are wiped before they are given back. The one piece of shared state is the static table
// behind gcs_info_answer.
void gcs_put_prefix(u_i1* out, u_i1 mech, u_i1 obj, u_i1 ver, u_i1 info, u_i2 length) {
    out[0] = 'G';
    out[1] = 'C';
    out[2] = 'S';
    out[3] = 'O';
    out[4] = mech;
    out[5] = obj;
    out[6] = ver;
    out[7] = info;
    out[8] = static_cast<u_i1>(length >> 8);
    out[9] = static_cast<u_i1>(length & 0xFF);
}

STATUS gcs_obj_check(const GCS_GLOBAL* cb, const char* mech_name, u_i1 mech,
                     const u_i1* obj, i4 length, const i1* max_versions,
                     GCS_OBJECT_PREFIX* hdr) {
    if (!obj || length < GCS_PREFIX_SIZE) {
        GCS_TRACE(cb, 0)("GCS %s: invalid object length (%d of %d)\n", mech_name, length, GCS_PREFIX_SIZE);
        return E_GC1011_GCS_INVALID_PARM;
    }
    // Copied before the remaining tests, so hdr may be filled even when the check fails; use it
    // only after OK.
    std::memcpy(hdr, obj, sizeof *hdr);
    u_i4 id = (static_cast<u_i4>(obj[0]) << 24) | (static_cast<u_i4>(obj[1]) << 16) |
              (static_cast<u_i4>(obj[2]) << 8) | obj[3];
    if (id != GCS_OBJ_ID) {
        GCS_TRACE(cb, 0)("GCS %s: invalid GCS id (0x%x)\n", mech_name, id);
        return E_GC1011_GCS_INVALID_PARM;
    }
    if (hdr->mech_id != mech) {
        GCS_TRACE(cb, 0)("GCS %s: invalid mechanism ID (%d)\n", mech_name, hdr->mech_id);
        return E_GC1011_GCS_INVALID_PARM;
    }
    if (!max_versions) {
        if (hdr->obj_ver != 0 || hdr->obj_info != 0) {
            GCS_TRACE(cb, 0)("GCS %s: invalid object version (%d,%d)\n", mech_name, hdr->obj_ver, hdr->obj_info);
            return E_GC1011_GCS_INVALID_PARM;
        }
    } else {
        // Ids from 9 up would index past the table, so they get 0 as their highest version.
        i4 highest = hdr->obj_id < 9 ? max_versions[hdr->obj_id] : 0;
        if (highest >= 0 && hdr->obj_ver > highest) {
            GCS_TRACE(cb, 0)("GCS %s: invalid version %d, expected %d\n", mech_name, hdr->obj_ver, highest);
            return E_GC1011_GCS_INVALID_PARM;
        }
    }
    // Surplus bytes after the data are accepted, missing ones are not: a 14-byte object may
    // declare at most 4.
    if (gcs_prefix_length(hdr) > length - GCS_PREFIX_SIZE) {
        GCS_TRACE(cb, 0)("GCS %s: insufficient data (%d of %d)\n", mech_name, length - GCS_PREFIX_SIZE,
                         static_cast<i4>(gcs_prefix_length(hdr)));
        return E_GC1011_GCS_INVALID_PARM;
    }
    return OK;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues until the buffer is full. A zero length succeeds at once.
STATUS gcs_random(void* buf, size_t length) {
    u_i1* p = static_cast<u_i1*>(buf);
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FAIL;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return OK;
}

char gcs_random_char() {
    constexpr u_i4 count = sizeof(GCS_RANDOM_CSET) - 1;   // 62
    constexpr u_i4 limit = 256 - 256 % count;             // 248: no bias
    for (;;) {
        u_i1 b = 0;
        if (gcs_random(&b, 1) != OK) return '\0';
        // Bytes 248 to 255 are drawn again; keeping them would favour the first 8 characters. The
        // highest accepted byte, 247, gives index 61, the last character.
        if (b < limit) return GCS_RANDOM_CSET[b % count];
    }
}

// Blocks are handed out zeroed; null means the routine had no memory.
void* gcs_mem_alloc(const GCS_GLOBAL* cb, u_i4 size) {
    void* p = cb->mem_alloc_func(size);
    if (p) std::memset(p, 0, size);
    return p;
}

void gcs_mem_free(const GCS_GLOBAL* cb, void* block) {
    if (block) cb->mem_free_func(block);
}

char* GCS_WORK_BUF::get(size_t n) {
    // A second call gives up the earlier block, so pointers from a previous get must no longer be
    // used.
    if (ptr && ptr != local) {
        explicit_bzero(ptr, size);
        gcs_mem_free(cb, ptr);
    }
    if (n <= sizeof local) {
        ptr = local;
        size = sizeof local;
    } else if (!cb || n > 0xFFFFFFFFu) {
        ptr = nullptr;
        size = 0;
    } else {
        ptr = static_cast<char*>(gcs_mem_alloc(cb, static_cast<u_i4>(n)));
        size = ptr ? n : 0;
    }
    return ptr;
}

// The local array is wiped even when the last get allocated, since an earlier one may have used
// it. explicit_bzero is not optimised away as a plain memset could be.
GCS_WORK_BUF::~GCS_WORK_BUF() {
    explicit_bzero(local, sizeof local);
    if (ptr && ptr != local) {
        explicit_bzero(ptr, size);
        gcs_mem_free(cb, ptr);
    }
}

// The caller receives a pointer into the static table, valid after return, and through it the live
// info record rather than a copy. mech_id must be below GCS_MECH_MAX.
STATUS gcs_info_answer(GCS_MECH_INFO* info, void* parms) {
    static GCS_MECH_INFO* lists[GCS_MECH_MAX];   // one slot per mechanism id
    auto* p = static_cast<GCS_INFO_PARM*>(parms);
    lists[info->mech_id] = info;
    p->mech_count = 1;
    p->mech_info = &lists[info->mech_id];
    return OK;
}
