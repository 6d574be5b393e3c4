// Pieces of the product mechanism that its tests reach directly: the
// encrypted-text form, the expiration and the encryption context. Only
// gcsvarnel.cpp and tests include this.
#pragma once

#include <cstddef>

#include "cl/hdr/compat.h"

// Encryption context, owned by the caller from GCS_OP_E_INIT to E_TERM.
struct GCS_ESCB {
    u_i1 type;          // 0 none, 1 the scrambler
    i4 encode;          // encode state (first the seed)
    i4 decode;          // decode state
    u_i1 subst[256];
    u_i1 inverse[256];
    u_i1 position[32];
};

// Room gcs_encode needs for a text of n bytes, NUL included.
size_t gcs_encoded_size(size_t text_len);
// Encrypted text of text[0..text_len) under a key text into out; returns
// its length, -1 when a work buffer or the random source fails. Needs the
// mechanism to be initialised (its block gives the allocator).
i4 gcs_encode(const char* text, i4 text_len, const char* key, char* out);
// Room gcs_decode needs for an encrypted text of n characters.
size_t gcs_decoded_size(size_t etext_len);
// Plain text of an encrypted text, NUL-ended in out; returns its length
// or -1.
i4 gcs_decode(const char* etext, const char* key, char* out);
// Expiration text for now + seconds under a key text (26 characters).
i4 gcs_gen_exp(i4 seconds, const char* key, char* out);
// 0, E_GC100A_GCS_EXPIRED, or E_GC1011_GCS_INVALID_PARM for a malformed one.
STATUS gcs_chk_exp(const char* etext, const char* key);
