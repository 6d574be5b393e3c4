// The compile state of the pattern compilers: setting up the list and the
// match block, opening and finishing an alternative, and the room check
// every emitter makes.
#include <cstring>

#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"

namespace {
constexpr const char* kFile = "adupatbld.cpp";
constexpr i4 kSlack = 8;          // trailing writes (padding, a closing byte) need no check
constexpr i4 kCommentRoom = 13;   // op, packed length and padding of a comment
const u_i1 kNop = PAT_NOP;        // the current op at the start of an alternative
}  // namespace

void adu_pat_mb_init(ADU_PAT_MATCH_BLOCK* pmb, u_i2* list) {
    std::memset(static_cast<void*>(pmb), 0, sizeof *pmb);
    pmb->pmb_pattern = list;
    pmb->pmb_inline_count = ADU_PAT_INLINE_CTX;
    // Built from the last entry down, so the free chain starts at pmb_inline[0]. It points into
    // the block itself, so a byte copy of the block would still refer to the old one.
    for (i4 i = ADU_PAT_INLINE_CTX - 1; i >= 0; --i) {
        pmb->pmb_inline[i].pcx_next = pmb->pmb_free;
        pmb->pmb_free = &pmb->pmb_inline[i];
    }
}

void pat_bld_init(ADF_SESSION_BLOCK* scb, ADU_PAT_MATCH_BLOCK* pmb, ADU_PAT_BUILDER* b, u_i4 flags) {
    u_i2* list = pmb->pmb_pattern;
    adu_pat_mb_init(pmb, list);
    pmb->pmb_flags = PMB_NO_RUN;
    std::memset(static_cast<void*>(b), 0, sizeof *b);
    b->scb = scb;
    b->list = list;
    b->current_op = &kNop;
    // On entry the length word holds the buffer size in words, so it must be read before it is
    // overwritten below with the words in use; 500 gives 1000 bytes.
    b->capacity = 2 * static_cast<i4>(list[ADU_PAT_W_LENGTH]);
    b->limit = reinterpret_cast<u_i1*>(list) + b->capacity;
    list[ADU_PAT_W_COUNT] = 0;
    adu_pat_set_flags(list, flags);
    list[ADU_PAT_W_LENGTH] = ADU_PAT_HDR_WORDS;
    b->cursor = reinterpret_cast<u_i1*>(list + ADU_PAT_HDR_WORDS);
}

DB_STATUS chk_space(ADU_PAT_BUILDER* b, i4 n) {
    // With 20 bytes left, n up to 12 passes. A negative n is refused outright, which the literal
    // writers use for a size beyond the whole buffer.
    if (n >= 0 && n <= b->limit - b->cursor - kSlack) return E_DB_OK;
    b->overflow = 1;
    return b->scb ? aduErrorFcn(b->scb, E_AD1027_PAT_BUFFER_FULL, kFile, __LINE__, 0) : E_DB_ERROR;
}

void pat_bld_newpat(ADU_PAT_BUILDER* b, const char* source_start) {
    u_i2* list = b->list;
    ++list[ADU_PAT_W_COUNT];
    // The words in use also give the index of the next free word. It is kept for the alternative's
    // length, which pat_bld_finpat fills in.
    b->alt = list + list[ADU_PAT_W_LENGTH];
    b->cursor = reinterpret_cast<u_i1*>(b->alt + 1);
    b->pending_wild = nullptr;
    b->current_op = &kNop;
    b->source_start = source_start;
    if ((ADU_pat_debug & 4) != 0 && chk_space(b, 1) == E_DB_OK) {
        b->current_op = b->cursor;
        *b->cursor++ = PAT_TRACE;
        ++b->op_count;
    }
}

void pat_bld_finpat(ADU_PAT_BUILDER* b, const char* source_end) {
    u_i2* list = b->list;
    if (list[ADU_PAT_W_COUNT] == 0 || b->alt == nullptr) return;
    u_i1* const base = reinterpret_cast<u_i1*>(list);
    auto pad = [&] {
        if (((b->cursor - base) & 1) != 0) *b->cursor++ = PAT_NOP;
    };
    if (b->source_start != nullptr && source_end != nullptr) {
        const i8 len = source_end - b->source_start;
        // When the source text does not fit, the comment is left out and the alternative is still
        // complete.
        if (len >= 0 && len + kCommentRoom < b->limit - b->cursor) {
            pad();
            *b->cursor++ = PAT_COMMENT;
            b->cursor += adu_pat_pkput(b->cursor, static_cast<i4>(len));
            std::memcpy(b->cursor, b->source_start, static_cast<size_t>(len));
            b->cursor += len;
        }
    }
    pad();
    const i8 end_words = (b->cursor - base) / 2;
    // The length includes its own word. Without a comment, an alternative at word 10 with 7 bytes
    // of ops ends at byte 29, is padded to 30 and gets 15 - 10 = 5.
    b->alt[0] = static_cast<u_i2>(end_words - (b->alt - list));
    list[ADU_PAT_W_LENGTH] = static_cast<u_i2>(end_words);
    b->alt = nullptr;
}
