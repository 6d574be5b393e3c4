// Shared pieces of the security dispatcher and the built-in mechanisms:
// trace, the object prefix, the object check, random bytes and work
// buffers. Not for other facilities: they use comm/hdr/gcs.h.
#pragma once

#include "cl/hdr/compat.h"
#include "comm/hdr/gcs.h"

// Trace through the block's routine when its level is above `lvl`.
#define GCS_TRACE(cb, lvl) \
    if ((cb) && (cb)->trace_level > (lvl)) (cb)->tr_func

inline const char* gcs_op_name(const GCS_GLOBAL* cb, i4 op) {
    return cb->tr_lookup(gcs_tr_ops, op);
}
inline const char* gcs_obj_name(const GCS_GLOBAL* cb, i4 obj) {
    return cb->tr_lookup(gcs_tr_objs, obj);
}

// Writes the 10-byte prefix.
void gcs_put_prefix(u_i1* out, u_i1 mech, u_i1 obj, u_i1 ver, u_i1 info, u_i2 length);
// Data length of a prefix.
inline u_i2 gcs_prefix_length(const GCS_OBJECT_PREFIX* p) {
    return static_cast<u_i2>((p->length[0] << 8) | p->length[1]);
}

// Checks a received object of `length` bytes for mechanism `mech`; copies
// its prefix to *hdr. Versions: with max_versions null the version and the
// info byte must be 0 (null and system mechanisms); otherwise an object id
// below 9 may carry at most max_versions[id] (-1: not checked), any other
// id only version 0. Every failure is E_GC1011_GCS_INVALID_PARM, traced.
STATUS gcs_obj_check(const GCS_GLOBAL* cb, const char* mech_name, u_i1 mech,
                     const u_i1* obj, i4 length, const i1* max_versions,
                     GCS_OBJECT_PREFIX* hdr);

// Fills buf from the system's random source. FAIL when it cannot.
STATUS gcs_random(void* buf, size_t length);
// A random character of GCS_RANDOM_CSET, unbiased. 0 on failure.
char gcs_random_char();

// Allocation through the block's routines.
void* gcs_mem_alloc(const GCS_GLOBAL* cb, u_i4 size);
void gcs_mem_free(const GCS_GLOBAL* cb, void* block);

// A work buffer: `local` when n fits, else allocated; released (and wiped)
// by the destructor, since it may hold a password.
struct GCS_WORK_BUF {
    const GCS_GLOBAL* cb;
    char local[128];
    char* ptr = nullptr;
    size_t size = 0;
    explicit GCS_WORK_BUF(const GCS_GLOBAL* block) : cb(block), local{} {}
    GCS_WORK_BUF(const GCS_WORK_BUF&) = delete;
    GCS_WORK_BUF& operator=(const GCS_WORK_BUF&) = delete;
    // Null when memory fails.
    char* get(size_t n);
    ~GCS_WORK_BUF();
};

// Common answers of a built-in mechanism.
STATUS gcs_info_answer(GCS_MECH_INFO* info, void* parms);
