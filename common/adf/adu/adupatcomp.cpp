// The byte pattern compiler: LIKE, ILIKE, BEGINNING, ENDING and CONTAINING
// patterns in a single-byte, double-byte or UTF-8 character set, compiled
// in one pass into a pattern list (common/hdr/adupat.h) through emitters
// that fold neighbouring ops as they go:
//
//   'a__b'   PAT_LIT 1 'a'  PAT_ANY_N 2  PAT_LIT 1 'b'  PAT_FINAL
//   'abc%'   PAT_LIT 3 'abc'  PAT_MATCH          (a trailing % ends at once)
//   '%abc'   PAT_ENDLIT 3 'abc'  PAT_FINAL       (% and a final literal)
//   '%abc%'  PAT_FNDLIT 3 'abc'  PAT_MATCH       (% and a literal: a search)
//
// Each alternative ends with a PAT_COMMENT holding its source text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "cl/hdr/tr.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/adunvchr.h"
#include "common/hdr/adupat.h"
#include "common/hdr/adustr.h"
#include "common/hdr/aduucol.h"

namespace {
constexpr const char* kFile = "adupatcomp.cpp";
constexpr u_i1 kDblBlankByte = 0xA1;   // both bytes of the double-byte blank
constexpr i2 kIgnorable = 0x7fff;      // local collation weight of a dropped character
constexpr u_i2 kMeTag = 0;

DB_STATUS fail(ADU_PAT_BUILDER* b, i4 status, i4 line) {
    return b->scb ? aduErrorFcn(b->scb, status, kFile, line, 0) : E_DB_ERROR;
}

u_i1* cur(ADU_PAT_BUILDER* b) { return const_cast<u_i1*>(b->current_op); }

bool unit_list(const ADU_PAT_BUILDER* b) {
    return (adu_pat_flags(b->list) & (AD_PAT_UCS_BASIC | AD_PAT_UNICODE_CE)) != 0;
}

bool is_wild(u_i1 op) { return op == PAT_ANY_0_W || op == PAT_ANY_1_W || op == PAT_ANY_N_W; }

// Writes an op code; the new current op.
u_i1* put_op(ADU_PAT_BUILDER* b, u_i1 op) {
    u_i1* at = b->cursor;
    *b->cursor++ = op;
    b->current_op = at;
    ++b->op_count;
    return at;
}

// Folds the pending wildcard W with the literal after it, which becomes
// `lit_op` (PAT_FNDLIT or PAT_ENDLIT): PAT_ANY_1_W / PAT_ANY_N_W lose their
// repetition, PAT_ANY_0_W disappears. Answers whether it folded and whether
// a PAT_ANY_0_W was removed.
bool fold_pending(ADU_PAT_BUILDER* b, u_i1 lit_op, bool* removed) {
    *removed = false;
    u_i1* w = b->pending_wild;
    b->pending_wild = nullptr;
    if (w == nullptr) return false;
    const u_i1* p = w;
    adu_pat_decode(&p, nullptr, nullptr, nullptr, nullptr, nullptr);
    while (p < b->cursor && *p == PAT_NOP) ++p;
    if (p >= b->cursor || *p != PAT_LIT) return false;
    u_i1* lit = const_cast<u_i1*>(p);
    *lit = lit_op;
    if (*w == PAT_ANY_1_W) {
        *w = PAT_ANY_1;
    } else if (*w == PAT_ANY_N_W) {
        *w = PAT_ANY_N;
    } else {
        // PAT_ANY_0_W: removed; a UCS-2 list keeps its units aligned.
        i4 gone = 1;
        if (unit_list(b)) {
            if (w + 1 < lit && w[1] == PAT_NOP)
                gone = 2;
            else
                gone = 0, *w = PAT_NOP;
        }
        if (gone > 0) {
            std::memmove(w, w + gone, static_cast<size_t>(b->cursor - (w + gone)));
            b->cursor -= gone;
            if (b->current_op >= w + gone) b->current_op -= gone;
        }
        *removed = true;
    }
    return true;
}

}  // namespace

DB_STATUS pat_op_1(ADU_PAT_BUILDER* b, u_i1 op, i4 value) {
    if (const DB_STATUS s = chk_space(b, 1 + PAT_PK_MAXLEN); s != E_DB_OK) return s;
    put_op(b, op);
    b->cursor += adu_pat_pkput(b->cursor, value);
    if (op != PAT_ANY_N_W) b->pending_wild = nullptr;
    return E_DB_OK;
}

DB_STATUS pat_op_simple(ADU_PAT_BUILDER* b, u_i1 op) {
    if (const DB_STATUS s = chk_space(b, 2); s != E_DB_OK) return s;
    if (op == PAT_FINAL) {
        const u_i1 c = *b->current_op;
        if (c == PAT_ANY_0_W) {
            *cur(b) = PAT_MATCH;
            ++b->op_count;
            b->pending_wild = nullptr;
            return E_DB_OK;
        }
        if (c == PAT_ANY_1_W || c == PAT_ANY_N_W) {
            *cur(b) = c == PAT_ANY_1_W ? PAT_ANY_1 : PAT_ANY_N;
            op = PAT_MATCH;
        } else if (c == PAT_LIT && (adu_pat_flags(b->list) & (AD_PAT_COLLATE | AD_PAT_UNICODE_CE)) == 0) {
            bool removed = false;
            if (fold_pending(b, PAT_ENDLIT, &removed) && removed) --b->op_count;
        }
    }
    put_op(b, op);
    if (op != PAT_ANY_0_W) b->pending_wild = nullptr;
    return E_DB_OK;
}

DB_STATUS pat_op_any_one(ADU_PAT_BUILDER* b) {
    if (const DB_STATUS s = chk_space(b, 1 + PAT_PK_MAXLEN); s != E_DB_OK) return s;
    u_i1* op = cur(b);
    auto grow = [&](i4 delta) {
        u_i1* pos = op + 1;
        pat_update_num(&pos, delta, &b->cursor);
    };
    auto insert = [&](i4 v) {
        u_i1* pos = op + 1;
        pat_insert_num(&pos, v, &b->cursor);
    };
    switch (*b->current_op) {
        case PAT_ANY_1: *op = PAT_ANY_N; insert(2); return E_DB_OK;
        case PAT_ANY_N:
        case PAT_ANY_N_W: grow(1); return E_DB_OK;
        case PAT_ANY_0_W: *op = PAT_ANY_1_W; return E_DB_OK;
        case PAT_ANY_1_W: *op = PAT_ANY_N_W; insert(2); return E_DB_OK;
        default: return pat_op_simple(b, PAT_ANY_1);
    }
}

DB_STATUS pat_op_wild(ADU_PAT_BUILDER* b) {
    if (const DB_STATUS s = chk_space(b, 2); s != E_DB_OK) return s;
    bool removed = false;
    if (fold_pending(b, PAT_FNDLIT, &removed)) ++b->op_count;
    switch (*b->current_op) {
        case PAT_ANY_1: *cur(b) = PAT_ANY_1_W; return E_DB_OK;
        case PAT_ANY_N: *cur(b) = PAT_ANY_N_W; return E_DB_OK;
        case PAT_ANY_0_W:
        case PAT_ANY_1_W:
        case PAT_ANY_N_W: return E_DB_OK;
        default: return pat_op_simple(b, PAT_ANY_0_W);
    }
}

DB_STATUS pat_op_lit(ADU_PAT_BUILDER* b, const char** run_start, const char* run_end) {
    const char* src = *run_start;
    if (src == nullptr) return E_DB_OK;
    *run_start = nullptr;
    const i8 len = run_end - src;
    if (len <= 0) return E_DB_OK;
    // A lowered UTF-8 character can be longer than its source (at most 4
    // bytes for 1), hence the room for four times the run.
    const bool fold = (adu_pat_flags(b->list) & AD_PAT_WO_CASE) != 0;
    const i8 room = (fold && CM_isUTF8 ? 4 * len : 2 * len) + 10;
    if (room > b->capacity) return chk_space(b, -1);
    if (const DB_STATUS s = chk_space(b, static_cast<i4>(room)); s != E_DB_OK) return s;

    // The bytes go to the end first; their count decides the length operand.
    std::string bytes;
    if (!fold) {
        bytes.assign(src, static_cast<size_t>(len));
    } else {
        for (const char* p = src; p < run_end;) {
            const i4 n = std::min<i8>(CMcharlen(p), run_end - p);
            const u_i1 c = static_cast<u_i1>(*p);
            if (n == 1) {
                bytes.push_back(static_cast<char>((CM_AttrTab[c] & CM_A_UPPER) ? CM_CaseTab[c] : c));
            } else if (CM_isUTF8) {
                char low[8] = {0};
                if (cmu_getutf8_tolower(p, n, low, 4) == 0 && low[0] != 0)
                    bytes.append(low, static_cast<size_t>(std::min<i4>(CMcharlen(low), 4)));
                else
                    bytes.append(p, static_cast<size_t>(n));
            } else {
                bytes.append(p, static_cast<size_t>(n));   // a double-byte character stays as it is
            }
            p += n;
        }
    }
    const i4 n = static_cast<i4>(bytes.size());
    if (*b->current_op == PAT_LIT) {
        u_i1* pos = cur(b) + 1;
        pat_update_num(&pos, n, &b->cursor);
    } else {
        const u_i1 before = *b->current_op;
        u_i1* prev = cur(b);
        put_op(b, PAT_LIT);
        b->cursor += adu_pat_pkput(b->cursor, n);
        if (is_wild(before)) b->pending_wild = prev;
    }
    std::memcpy(b->cursor, bytes.data(), bytes.size());
    b->cursor += n;
    return E_DB_OK;
}

namespace {

// The state of one compilation.
struct Compile {
    ADU_PAT_BUILDER b;
    ADU_PAT_MATCH_BLOCK* pmb;
    const char* p;          // next pattern character
    const char* end;
    const char* run = nullptr;
    char esc[4] = {'\\'};
    i4 esc_len = 1;
    bool has_escape = false;
    i4 kind = AD_PAT_KIND_LIKE;
    bool wildcards = true;
    bool plain = true;

    i4 charlen(const char* q) const {
        i4 n = CMcharlen(q);
        if (CM_isUTF8 && static_cast<u_i1>(*q) >= 0x80 && n == 1) n = CM_UTF8Bytes[static_cast<u_i1>(*q)];
        return static_cast<i4>(std::min<i8>(std::max(n, 1), end - q));
    }
    bool at_escape(const char* q) const {
        return end - q >= esc_len && std::memcmp(q, esc, static_cast<size_t>(esc_len)) == 0;
    }
};

// A debug file name from the pattern: a plain name only, opened in the
// current directory. Anything else is ignored with a trace line.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Copies a directive's argument into memory of its own.
DB_STATUS keep_name(Compile& c, const char* from, const char* to, char** slot) {
    STATUS st = OK;
    auto* m = static_cast<char*>(QZMEreqmem(kMeTag, static_cast<u_i8>(to - from) + 1, 1, &st));
    if (m == nullptr) return c.b.scb ? aduErrorFcn(c.b.scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 0) : E_DB_ERROR;
    std::memcpy(m, from, static_cast<size_t>(to - from));
    if (*slot) MEfree(*slot);
    *slot = m;
    return E_DB_OK;
}

// Writes the list to the plain file `name` in the current directory as a
// regular file: the text goes to a new file beside it that is then renamed
// over the name, so a symbolic link planted under the name is replaced,
// never followed.
void dump_to_file(const u_i2* list, const char* name) {
    char tmpl[] = ".qzpatXXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) {
        TRdisplay("pattern dump to %s: cannot create a file here\n", name);
        return;
    }
    close(fd);
    pat_dump(list, tmpl);
    if (rename(tmpl, name) != 0) {
        TRdisplay("pattern dump to %s: cannot write it\n", name);
        unlink(tmpl);
    }
}

// A debug directive at c.p (after the escape): "I=name", "O=name", "T=c".
DB_STATUS directive(Compile& c) {
    const char letter = c.p[0];
    c.p += 2;
    c.plain = false;
    if (letter == 'T') {
        if (c.p >= c.end) return E_DB_OK;
        const char t = *c.p;
        c.p += c.charlen(c.p);
        return pat_op_simple(&c.b, t == '0' ? PAT_NOTRACE : PAT_TRACE);
    }
    const char* from = c.p;
    while (c.p < c.end && !c.at_escape(c.p)) c.p += c.charlen(c.p);
    return keep_name(c, from, c.p, letter == 'I' ? &c.pmb->pmb_debug_in : &c.pmb->pmb_debug_out);
}

// Ends the current alternative at `source_end` and opens the next one.
DB_STATUS next_alternative(Compile& c, const char* source_end, const char* next_source) {
    if (c.kind == AD_PAT_KIND_BEGINNING || c.kind == AD_PAT_KIND_CONTAINING)
        if (const DB_STATUS s = pat_op_wild(&c.b); s != E_DB_OK) return s;
    if (const DB_STATUS s = pat_op_simple(&c.b, PAT_FINAL); s != E_DB_OK) return s;
    pat_bld_finpat(&c.b, source_end);
    if (const DB_STATUS s = chk_space(&c.b, 4); s != E_DB_OK) return s;
    pat_bld_newpat(&c.b, next_source);
    if (c.kind == AD_PAT_KIND_ENDING || c.kind == AD_PAT_KIND_CONTAINING) return pat_op_wild(&c.b);
    return E_DB_OK;
}

// The escape character at c.p has been seen (its run written).
DB_STATUS escape(Compile& c) {
    c.p += c.esc_len;
    if (c.p >= c.end) {
        if (c.has_escape) return fail(&c.b, E_AD1017_ESC_AT_ENDSTR, __LINE__);
        c.run = c.p - c.esc_len;   // a trailing backslash is itself
        return E_DB_OK;
    }
    if (ADU_pat_debug != 0 && c.end - c.p >= 2 && (c.p[0] == 'I' || c.p[0] == 'O' || c.p[0] == 'T') &&
        c.p[1] == '=')
        return directive(c);
    if (!c.has_escape) {
        const char* bs = c.p - c.esc_len;
        if (const DB_STATUS s = pat_op_lit(&c.b, &bs, c.p); s != E_DB_OK) return s;
        c.run = c.p;
        c.plain = false;
        return E_DB_OK;
    }
    c.plain = false;
    const char ch = *c.p;
    const bool similar = c.kind == AD_PAT_KIND_SIMILAR;
    if (ch == '|' && !similar) {
        const char* after = c.p + 1;
        const DB_STATUS s = next_alternative(c, after, after);
        c.p = after;
        return s;
    }
    if (ch == '[' && c.wildcards && !similar)
        return adu_not_built(c.b.scb, "pattern sets", kFile);
    const bool ok = (c.wildcards && (ch == '_' || ch == '%')) ||
                    (similar && std::strchr("()*+-?[]^{|", ch) != nullptr && ch != '\0') || c.at_escape(c.p);
    if (!ok) {
        const i4 st = similar ? E_AD101D_PAT_BAD_ESCAPE_SIMILAR
                      : c.kind == AD_PAT_KIND_LIKE || c.kind > AD_PAT_KIND_SIMILAR ? E_AD1018_BAD_ESC_SEQ
                                                                                   : E_AD101C_PAT_BAD_ESCAPE_PART;
        return fail(&c.b, st, __LINE__);
    }
    c.run = c.p;
    c.p += c.at_escape(c.p) ? c.esc_len : c.charlen(c.p);
    return E_DB_OK;
}

DB_STATUS compile(Compile& c, u_i4 flags) {
    ADU_PAT_BUILDER& b = c.b;
    const bool bignore = (flags & AD_PAT_BIGNORE) != 0;
    const ADU_LOCAL_COLL_TABLE* lct =
        (flags & AD_PAT_COLLATE) != 0 && b.scb != nullptr ? b.scb->scb_local_collation : nullptr;
    const bool dbl_blank = CM_isDBL && (CM_AttrTab[kDblBlankByte] & CM_A_SPACE);
    if (c.kind == AD_PAT_KIND_ENDING || c.kind == AD_PAT_KIND_CONTAINING)
        if (const DB_STATUS s = pat_op_wild(&b); s != E_DB_OK) return s;

    while (c.p < c.end) {
        const char* q = c.p;
        const u_i1 ch = static_cast<u_i1>(*q);
        const i4 n = c.charlen(q);
        if (c.at_escape(q)) {
            if (const DB_STATUS s = pat_op_lit(&b, &c.run, q); s != E_DB_OK) return s;
            if (const DB_STATUS s = escape(c); s != E_DB_OK) return s;
            continue;
        }
        if (c.wildcards && (ch == '_' || ch == '%')) {
            if (const DB_STATUS s = pat_op_lit(&b, &c.run, q); s != E_DB_OK) return s;
            if (const DB_STATUS s = ch == '_' ? pat_op_any_one(&b) : pat_op_wild(&b); s != E_DB_OK) return s;
            c.p += 1;
            continue;
        }
        const bool dropped =
            (bignore && ((n == 1 && (ch == ' ' || ch == 0)) ||
                         (n == 2 && dbl_blank && ch == kDblBlankByte && static_cast<u_i1>(q[1]) == kDblBlankByte))) ||
            (lct != nullptr && n == 1 && lct->lct_weights[ch] == kIgnorable);
        if (dropped) {
            if (const DB_STATUS s = pat_op_lit(&b, &c.run, q); s != E_DB_OK) return s;
            c.p += n;
            continue;
        }
        if (c.run == nullptr) c.run = q;
        c.p += n;
    }
    if (const DB_STATUS s = pat_op_lit(&b, &c.run, c.end); s != E_DB_OK) return s;
    if (c.kind == AD_PAT_KIND_BEGINNING || c.kind == AD_PAT_KIND_CONTAINING)
        if (const DB_STATUS s = pat_op_wild(&b); s != E_DB_OK) return s;
    if (const DB_STATUS s = pat_op_simple(&b, PAT_FINAL); s != E_DB_OK) return s;
    pat_bld_finpat(&b, c.end);
    return E_DB_OK;
}

// The debug files named in the pattern, once the list is written.
void debug_files(Compile& c) {
    ADU_PAT_MATCH_BLOCK* pmb = c.pmb;
    if (pmb->pmb_debug_in != nullptr) {
        if (!plain_name(pmb->pmb_debug_in)) {
            TRdisplay("pattern debug input %s ignored: only a plain file name is read\n", pmb->pmb_debug_in);
        } else {
            char* in = pmb->pmb_debug_in;
            char* out = pmb->pmb_debug_out;
            c.b.list[ADU_PAT_W_LENGTH] = static_cast<u_i2>(c.b.capacity / 2);
            pat_bld_init(c.b.scb, pmb, &c.b, adu_pat_flags(c.b.list));   // clears the block
            pmb->pmb_debug_in = in;
            pmb->pmb_debug_out = out;
            if (pat_load(&c.b, in) != OK) c.b.overflow = 1;
        }
    }
    if (pmb->pmb_debug_out != nullptr) {
        const std::string name = pmb->pmb_debug_out;
        if (name == "TRACE") {
            pat_dump(c.b.list, "TRACE");
        } else if (!plain_name(name)) {
            TRdisplay("pattern debug output %s ignored: only a plain file name is written\n", name.c_str());
        } else {
            dump_to_file(c.b.list, name.c_str());
        }
        c.b.overflow = 1;
    }
}

}  // namespace

DB_STATUS adu_patcomp_like(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* pattern, const DB_VALUE_DESC* escape_value,
                           u_i4 flags, ADU_PAT_MATCH_BLOCK* pmb) {
    Compile c;
    c.pmb = pmb;
    pat_bld_init(scb, pmb, &c.b, flags);
    const u_i4 esc_kind = flags & AD_PAT_ESCAPE_MASK;
    if (escape_value != nullptr && esc_kind == AD_PAT_HAS_UESCAPE) {
        char conv[8 + 1] = {0};
        DB_VALUE_DESC res{conv, 8, DB_CHA_TYPE, 0, -1};
        DB_VALUE_DESC in = *escape_value;
        if (const DB_STATUS s = adu_nvchr_unitochar(scb, &in, &res); s != E_DB_OK) return s;
        c.esc_len = std::max(1, std::min(4, CMcharlen(conv)));
        std::memcpy(c.esc, conv, static_cast<size_t>(c.esc_len));
        c.has_escape = true;
    } else if (escape_value != nullptr && esc_kind == AD_PAT_HAS_ESCAPE) {
        i4 elen = 0;
        char* eaddr = nullptr;
        if (const DB_STATUS s = adu_lenaddr(scb, escape_value, &elen, &eaddr); s != E_DB_OK) return s;
        if (elen > 0) {
            char tmp[5] = {0};
            std::memcpy(tmp, eaddr, static_cast<size_t>(std::min(elen, 4)));
            c.esc_len = std::max(1, std::min({CMcharlen(tmp), elen, 4}));
            if (CM_isUTF8) c.esc_len = std::max(1, std::min({CM_UTF8Bytes[static_cast<u_i1>(tmp[0])], elen, 4}));
            std::memcpy(c.esc, tmp, static_cast<size_t>(c.esc_len));
            c.has_escape = true;
        }
    }
    i4 len = 0;
    char* addr = nullptr;
    if (const DB_STATUS s = adu_lenaddr(scb, pattern, &len, &addr); s != E_DB_OK) return s;
    c.p = addr;
    c.end = addr + len;
    if (const DB_STATUS s = chk_space(&c.b, 4); s != E_DB_OK) return s;
    pat_bld_newpat(&c.b, addr);

    c.kind = static_cast<i4>((flags & AD_PAT_KIND_MASK) >> AD_PAT_KIND_SHIFT);
    if (c.kind > AD_PAT_KIND_SIMILAR) c.kind = AD_PAT_KIND_LIKE;
    if (c.kind == AD_PAT_KIND_SIMILAR) return adu_not_built(scb, "SIMILAR TO patterns", kFile);
    c.wildcards = c.kind == AD_PAT_KIND_LIKE;
    c.plain = c.kind == AD_PAT_KIND_LIKE;

    if (const DB_STATUS s = compile(c, flags); s != E_DB_OK) return s;
    debug_files(c);
    if (const DB_STATUS s = adu_patcomp_set_pats(pmb); s != E_DB_OK) return s;
    if (c.b.overflow == 0) pmb->pmb_flags &= static_cast<u_i1>(~PMB_NO_RUN);

    u_i2* list = c.b.list;
    if (list[ADU_PAT_W_COUNT] == 1) {
        const u_i1 first = reinterpret_cast<const u_i1*>(list + ADU_PAT_HDR_WORDS + 1)[0];
        u_i4 result = 0;
        const u_i4 ops = c.b.op_count;
        if (ops == 1 || (ops == 2 && first == PAT_LIT))
            result = AD_PAT_LITERAL | (c.plain ? AD_PAT_PURE_LITERAL : 0);
        else if (ops == 2 && first == PAT_MATCH)
            result = AD_PAT_MATCH;
        else if (ops == 2 && first == PAT_ENDLIT)
            result = AD_PAT_ENDLIT;
        adu_pat_set_flags(list, adu_pat_flags(list) | result);
    }
    return E_DB_OK;
}
