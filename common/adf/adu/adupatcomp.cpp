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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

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
const u_i1 kNop = PAT_NOP;   // a current op that nothing folds into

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

void prs_num(const char** p, const char* end, i4* value) {
    constexpr i4 kLastSafe = 214748363;   // one more digit stays at most 2147483639
    i4 v = 0;
    const char* q = *p;
    while (q < end && *q >= '0' && *q <= '9' && v <= kLastSafe) v = v * 10 + (*q++ - '0');
    *value = v;
    *p = q;
}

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
// Writes `units` as a PAT_LIT, or appends them to the current one; the text
// starts at an even offset, so a growing literal is written anew (its
// length number may grow by a byte) with a PAT_NOP before it when needed.
DB_STATUS put_unit_lit(ADU_PAT_BUILDER* b, const std::vector<u_i2>& units) {
    if (units.empty()) return E_DB_OK;
    std::vector<u_i2> text;
    if (*b->current_op == PAT_LIT) {
        u_i1* lit = cur(b);
        i4 old = 0;
        const i4 k = adu_pat_pkget(lit + 1, &old);
        text.resize(static_cast<size_t>(old / 2));
        std::memcpy(text.data(), lit + 1 + k, static_cast<size_t>(old / 2) * 2);
        b->cursor = lit;
        --b->op_count;
    } else if (is_wild(*b->current_op)) {
        b->pending_wild = cur(b);
    }
    text.insert(text.end(), units.begin(), units.end());
    const i4 n = static_cast<i4>(2 * text.size());
    if (const DB_STATUS s = chk_space(b, n + 12); s != E_DB_OK) return s;
    const u_i1* base = reinterpret_cast<const u_i1*>(b->list);
    if (((b->cursor - base) + 1 + adu_pat_pksize(n)) & 1) *b->cursor++ = PAT_NOP;
    put_op(b, PAT_LIT);
    b->cursor += adu_pat_pkput(b->cursor, n);
    std::memcpy(b->cursor, text.data(), static_cast<size_t>(n));
    b->cursor += n;
    return E_DB_OK;
}
}  // namespace

// The UCS-2 literal writer: the units of a PAT_LIT start at an even offset
// of the list, so a growing literal is written anew (its length number may
// grow by a byte) with a PAT_NOP before it when needed.
DB_STATUS pat_op_ulit(ADU_PAT_BUILDER* b, const u_i2** run_start, const u_i2* run_end) {
    const u_i2* src = *run_start;
    if (src == nullptr) return E_DB_OK;
    *run_start = nullptr;
    const i8 units = run_end - src;
    if (units <= 0) return E_DB_OK;
    const bool fold = (adu_pat_flags(b->list) & AD_PAT_WO_CASE) != 0;
    // A lowered unit may expand (special casing): room for its longest mapping.
    const i8 room = (fold ? 2 * ADU_UCASE_MAP_MAX : 2) * units + 12;
    if (room > b->capacity) return chk_space(b, -1);
    if (const DB_STATUS s = chk_space(b, static_cast<i4>(room)); s != E_DB_OK) return s;
    std::vector<u_i2> text;
    if (!fold) {
        text.insert(text.end(), src, run_end);
    } else {
        const ADU_UCOLL_TABLE* tbl = b->scb ? b->scb->scb_unicode_collation : nullptr;
        for (const u_i2* q = src; q < run_end;) {
            u_i2 low[ADU_UCASE_MAP_MAX];
            u_i2* o = low;
            const u_i2* before = q;
            adu_patda_ucs2_lower_1(tbl, &q, run_end, &o);
            if (q == before) ++q;
            text.insert(text.end(), low, o);
        }
    }
    return put_unit_lit(b, text);
}

// The collation-element literal writer: the run's elements under the
// list's WO_CASE, DIACRIT_OFF and BIGNORE.
DB_STATUS pat_op_CElit(ADU_PAT_BUILDER* b, const u_i2** run_start, const u_i2* run_end) {
    const u_i2* src = *run_start;
    if (src == nullptr) return E_DB_OK;
    *run_start = nullptr;
    if (run_end <= src) return E_DB_OK;
    if (b->scb == nullptr) return E_DB_ERROR;
    i4 bytes = 0;
    if (const DB_STATUS s = adu_pat_MakeCElen(b->scb, src, run_end, &bytes); s != E_DB_OK) return s;
    if (bytes + 12 > b->capacity) return chk_space(b, -1);
    if (const DB_STATUS s = chk_space(b, bytes + 12); s != E_DB_OK) return s;
    std::vector<u_i2> elems(static_cast<size_t>(bytes / 2) + 3);
    u_i2* out = elems.data();
    const u_i2* pos = src;
    const i4 ceflags = static_cast<i4>(adu_pat_flags(b->list) & (AD_PAT_WO_CASE | AD_PAT_DIACRIT_OFF | AD_PAT_BIGNORE));
    if (const DB_STATUS s = adu_pat_MakeCEchar(b->scb, &pos, run_end, &out, ceflags); s != E_DB_OK) return s;
    elems.resize(static_cast<size_t>(out - elems.data()));
    return put_unit_lit(b, elems);
}

namespace {

template <class U>
constexpr bool kUni = sizeof(U) == 2;

// Whether the unit `ch` is one of the ASCII characters of `set`.
template <class U>
bool one_of(U ch, const char* set) {
    const u_i4 v = static_cast<std::make_unsigned_t<U>>(ch);
    return v != 0 && v < 0x80 && std::strchr(set, static_cast<int>(v)) != nullptr;
}

// The bytes of n units.
template <class U>
std::string unit_bytes(const U* p, i8 n) {
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n) * sizeof(U));
}

// The state of one compilation over units U: bytes or UCS-2 units.
template <class U>
struct Compile {
    ADU_PAT_BUILDER b;
    ADU_PAT_MATCH_BLOCK* pmb;
    const U* p;          // next pattern character
    const U* end;
    const U* run = nullptr;
    U esc[4] = {'\\'};
    i4 esc_len = 1;
    bool has_escape = false;
    i4 kind = AD_PAT_KIND_LIKE;
    bool wildcards = true;
    bool plain = true;
    bool wo_case = false;
    bool item_is_wild = false;   // the item a quantifier would apply to is a %
    const ADU_LOCAL_COLL_TABLE* lct = nullptr;   // under COLLATE
    i4 (*cmp)(const ADU_LOCAL_COLL_TABLE*, const std::string&, const std::string&) = nullptr;

    i4 charlen(const U* q) const {
        if constexpr (kUni<U>) {
            return 1;
        } else {
            i4 n = CMcharlen(q);
            if (CM_isUTF8 && static_cast<u_i1>(*q) >= 0x80 && n == 1) n = CM_UTF8Bytes[static_cast<u_i1>(*q)];
            return static_cast<i4>(std::min<i8>(std::max(n, 1), end - q));
        }
    }
    bool at_escape(const U* q) const {
        return end - q >= esc_len && std::memcmp(q, esc, static_cast<size_t>(esc_len) * sizeof(U)) == 0;
    }
    bool ce = false;   // collation-element mode
    // Writes the literal run [*run_start, run_end).
    DB_STATUS lit(const U** run_start, const U* run_end) {
        if constexpr (kUni<U>)
            return ce ? pat_op_CElit(&b, run_start, run_end) : pat_op_ulit(&b, run_start, run_end);
        else
            return pat_op_lit(&b, run_start, run_end);
    }
};

// A debug file name from the pattern: a plain name only, opened in the
// current directory. Anything else is ignored with a trace line.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Copies a directive's argument into memory of its own.
template <class U>
DB_STATUS keep_name(Compile<U>& c, const U* from, const U* to, char** slot) {
    STATUS st = OK;
    auto* m = static_cast<char*>(QZMEreqmem(kMeTag, static_cast<u_i8>(to - from) + 1, 1, &st));
    if (m == nullptr) return c.b.scb ? aduErrorFcn(c.b.scb, E_AD9998_INTERNAL_ERROR, kFile, __LINE__, 0) : E_DB_ERROR;
    for (i8 i = 0; i < to - from; ++i) m[i] = static_cast<char>(from[i]);   // UCS-2: the low bytes
    if (*slot) MEfree(*slot);
    *slot = m;
    return E_DB_OK;
}

// Writes the list to the plain file `name` in the current directory, by the
// rule for files written on a user's behalf (no other user's link or file).
void dump_to_file(const u_i2* list, const char* name) { pat_dump(list, name); }

// A debug directive at c.p (after the escape): "I=name", "O=name", "T=c".
template <class U>
DB_STATUS directive(Compile<U>& c) {
    const U letter = c.p[0];
    c.p += 2;
    c.plain = false;
    if (letter == 'T') {
        if (c.p >= c.end) return E_DB_OK;
        const U t = *c.p;
        c.p += c.charlen(c.p);
        return pat_op_simple(&c.b, t == '0' ? PAT_NOTRACE : PAT_TRACE);
    }
    const U* from = c.p;
    while (c.p < c.end && !c.at_escape(c.p)) c.p += c.charlen(c.p);
    return keep_name(c, from, c.p, letter == 'I' ? &c.pmb->pmb_debug_in : &c.pmb->pmb_debug_out);
}

// ---------------------------------------------------------------------------
// SIMILAR TO: sets, classes, groups and quantifiers.
//
// Labels written here take the 5-byte packed form (254 + i32) from the start,
// so that pointing them later never moves code that other labels measure.

constexpr i4 kLabelBytes = 5;

void put_label_number(u_i1* at, i4 v) {
    at[0] = PAT_PK_I32;
    std::memcpy(at + 1, &v, 4);
}

// Points the label number at `at` (5 bytes) at `target`.
void point_label(u_i1* at, const u_i1* target) {
    put_label_number(at, static_cast<i4>(target - (at + kLabelBytes)));
}

// The label target of the op at p (its operand read as a label).
u_i1* label_target(u_i1* p) {
    const u_i1* q = p;
    const u_i1* target = nullptr;
    adu_pat_decode(&q, nullptr, nullptr, nullptr, nullptr, &target);
    return const_cast<u_i1*>(target);
}

// Writes an op with a 5-byte label number 0; answers where the number is.
u_i1* put_label_op(ADU_PAT_BUILDER* b, u_i1 op) {
    put_op(b, op);
    u_i1* at = b->cursor;
    put_label_number(at, 0);
    b->cursor += kLabelBytes;
    return at;
}

// Fields of the op at p.
struct OpFields {
    u_i1 code;
    i4 n, m;          // N and M operands (n: the count class without one)
    bool has_n, has_m, unbounded;
    u_i1* operand;    // after the code, N and M
    u_i1* end;        // after the whole op
};

OpFields op_fields(u_i1* p) {
    OpFields f{};
    f.code = *p;
    const ADU_PAT_OPDESC& d = opcodes[f.code];
    f.has_n = d.has_n == PAT_YES;
    f.has_m = d.has_m == PAT_YES;
    f.unbounded = d.unbounded == PAT_YES;
    u_i1* q = p + 1;
    f.n = d.count;
    f.m = 0;
    if (f.has_n) q += adu_pat_pkget(q, &f.n);
    if (f.has_m) q += adu_pat_pkget(q, &f.m);
    f.operand = q;
    const u_i1* e = p;
    adu_pat_decode(&e, nullptr, nullptr, nullptr, nullptr, nullptr);
    f.end = const_cast<u_i1*>(e);
    return f;
}

// Rewrites the op at p as `code` with N and M where it has those operands,
// keeping the operand; the code behind moves when the sizes change.
DB_STATUS rewrite_op(ADU_PAT_BUILDER* b, u_i1* p, u_i1 code, i4 n, i4 m) {
    const OpFields f = op_fields(p);
    u_i1 head[1 + 2 * PAT_PK_MAXLEN];
    i4 len = 0;
    head[len++] = code;
    if (opcodes[code].has_n == PAT_YES) len += adu_pat_pkput(head + len, n);
    if (opcodes[code].has_m == PAT_YES) len += adu_pat_pkput(head + len, m);
    const i8 old = f.operand - p;
    const i8 delta = len - old;
    if (delta > 0)
        if (const DB_STATUS s = chk_space(b, static_cast<i4>(delta)); s != E_DB_OK) return s;
    std::memmove(f.operand + delta, f.operand, static_cast<size_t>(b->cursor - f.operand));
    b->cursor += delta;
    std::memcpy(p, head, static_cast<size_t>(len));
    return E_DB_OK;
}

DB_STATUS syntax(ADU_PAT_BUILDER* b, i4 line) { return fail(b, E_AD101F_PAT_SYNTAX, line); }

// Set members kept as ranges [lo, hi] of whole characters, sorted and merged.
struct Range {
    std::string lo, hi;
};

// a minus b as the list orders members; 1 means a directly follows b.
using MemberCmp = i4 (*)(const ADU_LOCAL_COLL_TABLE*, const std::string&, const std::string&);

i4 cmp_simple(const ADU_LOCAL_COLL_TABLE*, const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<u_i1>(a[i]) - static_cast<u_i1>(b[i]);
    return 2 * (static_cast<i4>(a.size()) - static_cast<i4>(b.size()));
}

// cmp_unicodeCE: u16 by u16, never 1, so UCS-2 members never merge into
// ranges.
i4 cmp_unicodeCE(const ADU_LOCAL_COLL_TABLE*, const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size()) / 2;
    for (size_t i = 0; i < n; ++i) {
        u_i2 x = 0, y = 0;
        std::memcpy(&x, a.data() + 2 * i, 2);
        std::memcpy(&y, b.data() + 2 * i, 2);
        if (x != y) return 2 * (static_cast<i4>(x) - static_cast<i4>(y));
    }
    return 2 * (static_cast<i4>(a.size() / 2) - static_cast<i4>(b.size() / 2));
}

// Under COLLATE: the members' first weights, each read on its own as the
// collated executor reads set members (a byte whose table entry names a
// rule has the rule's weight, not the entry).
i4 cmp_collating(const ADU_LOCAL_COLL_TABLE* t, const std::string& a, const std::string& b) {
    if (t == nullptr || a.empty() || b.empty()) return cmp_simple(t, a, b);
    auto first = [t](const std::string& m) {
        ADU_COLL_CURSOR c = adu_coll_cursor(t, m.data(), m.data() + m.size());
        return adultrans(&c);
    };
    return first(a) - first(b);
}

// Adds [lo, hi] (already checked ascending) and merges what overlaps or
// touches it.
void add_range(std::vector<Range>& list, Range r, MemberCmp cmp, const ADU_LOCAL_COLL_TABLE* t) {
    list.push_back(std::move(r));
    std::sort(list.begin(), list.end(), [&](const Range& x, const Range& y) { return cmp(t, x.lo, y.lo) < 0; });
    std::vector<Range> merged;
    for (Range& x : list) {
        if (!merged.empty()) {
            Range& last = merged.back();
            const i4 d = cmp(t, x.lo, last.hi);
            if (d <= 1) {
                if (cmp(t, x.hi, last.hi) > 0) last.hi = x.hi;
                continue;
            }
        }
        merged.push_back(std::move(x));
    }
    list.swap(merged);
}

struct SetState {
    std::vector<Range> pos, excl;
    bool negated = false;
    bool exclusion = false;
    bool bits_possible = true;
    u_i1 map[32] = {};
    std::string last;          // the member that may open a range
    bool can_open = false;     // '-' now opens a range
    bool range_open = false;
    bool uni = false;          // members are UCS-2 units or elements
    std::string marker = "-";  // the range marker
};

// Range markers: a unit of 0xFFFF, an element of three.
const std::string kUnitMarker("\xFF\xFF", 2);
const std::string kElementMarker(6, '\xFF');

// A member's code for the bitset: its byte, or its unit.
i4 member_code(const SetState& s, const std::string& m) {
    if (!s.uni) return static_cast<u_i1>(m[0]);
    u_i2 v = 0;
    std::memcpy(&v, m.data(), 2);
    return v;
}

void set_bits(SetState& s, const std::string& lo, const std::string& hi, bool on) {
    for (i4 c = member_code(s, lo); c <= member_code(s, hi); ++c) {
        if (on)
            s.map[c >> 3] = static_cast<u_i1>(s.map[c >> 3] | (1u << (c & 7)));
        else
            s.map[c >> 3] = static_cast<u_i1>(s.map[c >> 3] & ~(1u << (c & 7)));
    }
}

// The set list's bytes of one part.
// The range marker is '-', or the unit 0xFFFF; the marker as a member is
// written three times.
std::string member_bytes(const std::vector<Range>& part, MemberCmp cmp, const ADU_LOCAL_COLL_TABLE* t,
                         const std::string& marker) {
    auto one = [&](const std::string& m) { return m == marker ? marker + marker + marker : m; };
    std::string out;
    for (const Range& r : part) {
        if (r.lo == r.hi)
            out += one(r.lo);
        else if (cmp(t, r.hi, r.lo) == 1)
            out += one(r.lo) + one(r.hi);
        else
            out += marker + r.lo + r.hi;
    }
    return out;
}

// The set's member `m` (a whole character, lowered under WO_CASE).
template <class U>
DB_STATUS set_member(Compile<U>& c, SetState& s, std::string m) {
    const ADU_LOCAL_COLL_TABLE* t = c.lct;
    if (c.ce) {
        // The member's collation elements under the list's flags.
        i4 bytes = 0;
        const u_i2* unit = reinterpret_cast<const u_i2*>(m.data());
        std::vector<u_i2> units(m.size() / 2);
        std::memcpy(units.data(), m.data(), units.size() * 2);
        if (const DB_STATUS st = adu_pat_MakeCElen(c.b.scb, units.data(), units.data() + units.size(), &bytes);
            st != E_DB_OK)
            return st;
        std::vector<u_i2> elems(static_cast<size_t>(bytes / 2) + 3);
        u_i2* out = elems.data();
        unit = units.data();
        const i4 ceflags =
            static_cast<i4>(adu_pat_flags(c.b.list) & (AD_PAT_WO_CASE | AD_PAT_DIACRIT_OFF | AD_PAT_BIGNORE));
        if (const DB_STATUS st = adu_pat_MakeCEchar(c.b.scb, &unit, units.data() + units.size(), &out, ceflags);
            st != E_DB_OK)
            return st;
        m.assign(reinterpret_cast<const char*>(elems.data()), static_cast<size_t>(out - elems.data()) * 2);
        s.bits_possible = false;
        if (m.empty()) return E_DB_OK;   // a blank under BIGNORE gives no element
    } else if (c.wo_case && s.uni) {
        u_i2 unit = 0, low[ADU_UCASE_MAP_MAX];
        std::memcpy(&unit, m.data(), 2);
        const u_i2* q = &unit;
        u_i2* o = low;
        adu_patda_ucs2_lower_1(c.b.scb ? c.b.scb->scb_unicode_collation : nullptr, &q, &unit + 1, &o);
        if (o - low == 1) std::memcpy(m.data(), low, 2);   // a unit that lowers to several stays
    } else if (c.wo_case) {
        if (m.size() == 1) {
            const u_i1 ch = static_cast<u_i1>(m[0]);
            if (CM_AttrTab[ch] & CM_A_UPPER) m[0] = static_cast<char>(CM_CaseTab[ch]);
        } else if (CM_isUTF8) {
            char low[8] = {0};
            if (cmu_getutf8_tolower(m.data(), static_cast<i4>(m.size()), low, 4) == 0 && low[0] != 0)
                m.assign(low, static_cast<size_t>(std::min<i4>(CMcharlen(low), 4)));
        }
    }
    if (c.ce || (s.uni ? member_code(s, m) >= 0x80 : m.size() > 1) || t != nullptr) s.bits_possible = false;
    std::vector<Range>& part = s.exclusion ? s.excl : s.pos;
    if (s.range_open) {
        s.range_open = false;
        s.can_open = false;
        if (c.cmp(t, m, s.last) < 0) return fail(&c.b, E_AD1015_BAD_PATTERN, __LINE__);
        if (s.bits_possible) set_bits(s, s.last, m, !s.exclusion);
        add_range(part, {s.last, m}, c.cmp, t);
        return E_DB_OK;
    }
    if (s.bits_possible) set_bits(s, m, m, !s.exclusion);
    add_range(part, {m, m}, c.cmp, t);
    s.last = m;
    s.can_open = true;
    return E_DB_OK;
}

// The members of a class definition, with its ranges.
template <class U, class E>
DB_STATUS set_text(Compile<U>& c, SetState& s, const E* p, const E* end) {
    while (p < end) {
        if (*p == '-' && s.can_open && !s.range_open) {
            s.range_open = true;
            ++p;
            continue;
        }
        if (const DB_STATUS st = set_member(c, s, unit_bytes(p, 1)); st != E_DB_OK) return st;
        ++p;
    }
    return E_DB_OK;
}

// pat_op_bitset: the set as a bitmap of single-byte codes.
template <class U>
DB_STATUS write_bitset(Compile<U>& c, const SetState& s) {
    ADU_PAT_BUILDER* b = &c.b;
    i4 low = 256, high = 0;
    for (i4 code = 0; code < 256; ++code)
        if (s.map[code >> 3] & (1u << (code & 7))) low = std::min(low, code), high = std::max(high, code);
    if (high < low) {
        if (s.negated) return pat_op_any_one(b);
        low = 0, high = -1;
    }
    i4 offset = low & ~7;
    i4 first = offset >> 3, last = high < 0 ? first - 1 : high >> 3;
    while (first <= last && s.map[first] == 0) ++first, offset += 8;
    while (last >= first && s.map[last] == 0) --last;
    const i4 count = last >= first ? last - first + 1 : 0;
    if (const DB_STATUS st = chk_space(b, count + 19); st != E_DB_OK) return st;
    put_op(b, s.negated ? PAT_NBSET_1 : PAT_BSET_1);
    b->cursor += adu_pat_pkput(b->cursor, offset);
    b->cursor += adu_pat_pkput(b->cursor, count);
    if (count > 0) std::memcpy(b->cursor, s.map + first, static_cast<size_t>(count));
    b->cursor += count;
    b->pending_wild = nullptr;
    return E_DB_OK;
}

// Writes the set read into `s` and merges it into an equal set before it.
template <class U>
DB_STATUS write_set(Compile<U>& c, const SetState& s) {
    ADU_PAT_BUILDER* b = &c.b;
    const ADU_LOCAL_COLL_TABLE* t = c.lct;
    if (s.uni && s.bits_possible && (s.negated || s.exclusion || s.pos.empty())) return write_bitset(c, s);
    if (!s.uni && s.bits_possible) {
        i4 bits = 0, low = 256, high = 0;
        for (i4 code = 0; code < 256; ++code)
            if (s.map[code >> 3] & (1u << (code & 7))) ++bits, low = std::min(low, code), high = std::max(high, code);
        if (low == 256 || s.exclusion || (bits > (high - low) / 2 && (s.negated || high != low)))
            return write_bitset(c, s);
    }
    const bool negated_form = s.negated || s.exclusion;
    if (s.negated && s.pos.empty() && s.excl.empty()) return pat_op_any_one(b);
    std::string positive = member_bytes(s.pos, c.cmp, t, s.marker);
    if (!negated_form && s.pos.size() == 1 && s.pos[0].lo == s.pos[0].hi) {
        std::vector<U> member(s.pos[0].lo.size() / sizeof(U));
        std::memcpy(member.data(), s.pos[0].lo.data(), member.size() * sizeof(U));
        const U* run = member.data();
        DB_STATUS st = E_DB_OK;
        if constexpr (kUni<U>)
            st = c.ce ? put_unit_lit(b, member) : c.lit(&run, run + member.size());   // elements as they are
        else
            st = c.lit(&run, run + member.size());
        b->pending_wild = nullptr;
        return st;
    }
    std::string bytes;
    i4 pos_len = 0;
    if (s.negated) {
        bytes = positive;   // every member excluded, the positive part empty
    } else if (s.exclusion) {
        pos_len = static_cast<i4>(positive.size());
        bytes = positive + member_bytes(s.excl, c.cmp, t, s.marker);
    } else {
        bytes = positive;
    }
    const u_i1 op = find_op(negated_form ? PAT_FAM_NSET : PAT_FAM_SET, 1, 0, 0);
    const i8 total = static_cast<i8>(bytes.size()) + (negated_form ? adu_pat_pksize(pos_len) : 0);
    if (total > b->capacity) return chk_space(b, -1);
    if (const DB_STATUS st = chk_space(b, static_cast<i4>(total) + 2 * PAT_PK_MAXLEN + 1); st != E_DB_OK)
        return st;
    u_i1* prev = cur(b);
    if (c.ce) {
        // Element members start at an even offset.
        const i8 head = 1 + adu_pat_pksize(static_cast<i4>(total)) + (negated_form ? adu_pat_pksize(pos_len) : 0);
        if (((b->cursor + head - reinterpret_cast<u_i1*>(b->list)) & 1) != 0) *b->cursor++ = PAT_NOP;
    }
    u_i1* at = put_op(b, op);
    b->cursor += adu_pat_pkput(b->cursor, static_cast<i4>(total));
    if (negated_form) b->cursor += adu_pat_pkput(b->cursor, pos_len);
    std::memcpy(b->cursor, bytes.data(), bytes.size());
    b->cursor += bytes.size();
    b->pending_wild = nullptr;

    // An equal set just before: one op with one more in its count.
    if (*prev < PAT_OP_COUNT && opcodes[*prev].operand == opcodes[op].operand && prev != at) {
        const OpFields pf = op_fields(prev);
        const u_i1* new_operand = at + 1;
        if (pf.end == at && pf.end - pf.operand == b->cursor - new_operand &&
            std::memcmp(pf.operand, new_operand, static_cast<size_t>(b->cursor - new_operand)) == 0) {
            const u_i1 merged = find_op(opcodes[*prev].family, pf.n + 1, pf.m, pf.unbounded);
            if (merged == PAT_BUGCHK) {
                if (ADU_pat_debug & 1) TRdisplay("Failed to find combining OP\n");
            } else {
                b->cursor = at;
                --b->op_count;
                b->current_op = prev;
                if (const DB_STATUS st = rewrite_op(b, prev, merged, pf.n + 1, pf.m); st != E_DB_OK) return st;
            }
        }
    }
    return E_DB_OK;
}

// A set: c.p is after its opening bracket.
// The definition of the class named [name, name_end) in `table` (name,
// NUL, definition, NUL, ...), matched without case; null when unknown.
template <class U, class E>
const E* find_class(const E* table, const U* name, const U* name_end) {
    auto lower = [](u_i4 v) { return v >= 'A' && v <= 'Z' ? v + 32 : v; };
    for (const E* e = table; *e != 0;) {
        const E* d = e;
        while (*d != 0) ++d;
        const E* def = d + 1;
        bool same = d - e == name_end - name;
        for (i8 i = 0; same && i < d - e; ++i)
            same = lower(static_cast<std::make_unsigned_t<E>>(e[i])) ==
                   lower(static_cast<std::make_unsigned_t<U>>(name[i]));
        if (same) return def;
        e = def;
        while (*e != 0) ++e;
        ++e;
    }
    return nullptr;
}

template <class E>
const E* class_end(const E* def) {
    while (*def != 0) ++def;
    return def;
}

template <class U>
DB_STATUS read_set(Compile<U>& c) {
    ADU_PAT_BUILDER* b = &c.b;
    const bool similar = c.kind == AD_PAT_KIND_SIMILAR;
    SetState s;
    s.uni = kUni<U>;
    s.marker = c.ce ? kElementMarker : s.uni ? kUnitMarker : std::string("-");
    s.bits_possible = c.lct == nullptr;
    if (c.p < c.end && *c.p == '^' && (similar || (ADU_pat_debug & 8) != 0)) s.negated = true, ++c.p;
    for (;;) {
        if (c.p >= c.end) return fail(b, E_AD1015_BAD_PATTERN, __LINE__);
        const U* q = c.p;
        const i4 n = c.charlen(q);
        if (similar && *q == ']') {
            ++c.p;
            break;
        }
        if (c.has_escape && c.at_escape(q)) {
            const U* after = q + c.esc_len;
            if (after >= c.end) return fail(b, E_AD1015_BAD_PATTERN, __LINE__);
            if (!similar && *after == ']') {
                c.p = after + 1;
                break;
            }
            const bool ok = (c.wildcards && (*after == '_' || *after == '%')) ||
                            (similar && one_of(*after, "()*+-?[]^{|")) || c.at_escape(after);
            if (!ok)
                return fail(b, similar ? E_AD101D_PAT_BAD_ESCAPE_SIMILAR : E_AD1018_BAD_ESC_SEQ, __LINE__);
            const i4 k = c.at_escape(after) ? c.esc_len : c.charlen(after);
            c.p = after + k;
            if (const DB_STATUS st = set_member(c, s, unit_bytes(after, k)); st != E_DB_OK)
                return st;
            continue;
        }
        if (similar && *q == '^' && !s.negated && !s.exclusion) {
            if (s.range_open) return fail(b, E_AD1015_BAD_PATTERN, __LINE__);
            s.exclusion = true;
            s.can_open = false;
            ++c.p;
            continue;
        }
        if (similar && *q == '[' && c.end - q >= 2 && q[1] == ':') {
            if (c.has_escape && c.esc_len == 1 && c.esc[0] == ':') return fail(b, E_AD101E_PAT_CLASS_ESCAPE, __LINE__);
            const U* name = q + 2;
            const U* close = name;
            while (close + 1 < c.end && !(close[0] == ':' && close[1] == ']')) ++close;
            if (close + 1 >= c.end) return syntax(b, __LINE__);
            DB_STATUS st = E_DB_OK;
            if constexpr (kUni<U>) {
                const u_i2* def = find_class(chclasses_uni, name, close);
                if (def == nullptr) return syntax(b, __LINE__);
                st = set_text(c, s, def, class_end(def));
            } else {
                const char* def = find_class(chclasses, name, close);
                if (def == nullptr) return syntax(b, __LINE__);
                st = set_text(c, s, def, class_end(def));
            }
            if (st != E_DB_OK) return st;
            c.p = close + 2;
            continue;
        }
        if (*q == '%' || *q == '[' || *q == '_') return fail(b, E_AD1016_PAT_SET_SPECIAL, __LINE__);
        if (*q == '-' && s.can_open && !s.range_open) {
            s.range_open = true;
            ++c.p;
            continue;
        }
        if (!kUni<U> && c.lct != nullptr && n == 1 && c.lct->lct_weights[static_cast<u_i1>(*q)] == kIgnorable) {
            ++c.p;
            continue;
        }
        c.p += n;
        if (const DB_STATUS st = set_member(c, s, unit_bytes(q, n)); st != E_DB_OK) return st;
    }
    if (s.range_open) return fail(b, E_AD1015_BAD_PATTERN, __LINE__);
    c.plain = false;
    return write_set(c, s);
}

// "(": a new loop run once, its label still 0.
DB_STATUS pat_rep_push(ADU_PAT_BUILDER* b) {
    if (b->depth >= ADU_PAT_MAX_GROUPS) return syntax(b, __LINE__);
    if (const DB_STATUS s = chk_space(b, 3 + kLabelBytes); s != E_DB_OK) return s;
    u_i1* base = reinterpret_cast<u_i1*>(b->list);
    i4* g = b->groups[b->depth++];
    g[0] = static_cast<i4>(b->cursor - base);
    g[1] = 0;
    g[2] = 0;
    put_op(b, PAT_FOR_N_M);
    *b->cursor++ = 1;
    *b->cursor++ = 0;
    put_label_number(b->cursor, 0);
    b->cursor += kLabelBytes;
    b->pending_wild = nullptr;
    return E_DB_OK;
}

// "|" inside a group.
DB_STATUS pat_set_case(ADU_PAT_BUILDER* b) {
    if (const DB_STATUS s = chk_space(b, 4 * (1 + kLabelBytes)); s != E_DB_OK) return s;
    u_i1* base = reinterpret_cast<u_i1*>(b->list);
    i4* g = b->groups[b->depth - 1];
    if (g[1] == 0) {
        // PAT_CASE 0 and PAT_LABEL 0 right after the group's PAT_FOR_N_M.
        u_i1* body = op_fields(base + g[0]).end;
        constexpr i4 kInsert = 2 * (1 + kLabelBytes);
        std::memmove(body + kInsert, body, static_cast<size_t>(b->cursor - body));
        b->cursor += kInsert;
        if (b->current_op >= body) b->current_op += kInsert;
        body[0] = PAT_CASE;
        put_label_number(body + 1, 0);
        body[1 + kLabelBytes] = PAT_LABEL;
        put_label_number(body + 2 + kLabelBytes, 0);
        g[1] = static_cast<i4>(body + 1 - base);
        g[2] = static_cast<i4>(body + 1 + kLabelBytes - base);
        b->op_count += 2;
    }
    point_label(base + g[2] + 1, b->cursor);
    i4 count = 0;
    std::memcpy(&count, base + g[1] + 1, 4);
    put_label_number(base + g[1], count + 1);
    put_label_op(b, PAT_JUMP);
    g[2] = static_cast<i4>(b->cursor - base);
    put_label_op(b, PAT_LABEL);
    b->pending_wild = nullptr;
    return E_DB_OK;
}

// ")": closes the innermost group.
DB_STATUS pat_rep_pop(ADU_PAT_BUILDER* b) {
    if (b->depth == 0) return syntax(b, __LINE__);
    if (const DB_STATUS s = chk_space(b, 1 + kLabelBytes); s != E_DB_OK) return s;
    u_i1* base = reinterpret_cast<u_i1*>(b->list);
    const i4* g = b->groups[--b->depth];
    u_i1* for_op = base + g[0];
    if (g[1] != 0) {
        u_i1* latest = base + g[2];
        point_label(latest + 1, b->cursor);
        for (u_i1* label = base + g[1] + kLabelBytes; label != latest;) {
            u_i1* jump = label_target(label);
            point_label(jump + 1, b->cursor);
            u_i1* next = jump + 1 + kLabelBytes;
            point_label(label + 1, next);
            label = next;
        }
    }
    const OpFields f = op_fields(for_op);
    point_label(f.operand, b->cursor);
    u_i1* body = f.end;
    put_op(b, PAT_NEXT);
    const i4 back = static_cast<i4>(body - (b->cursor + kLabelBytes));
    put_label_number(b->cursor, back);
    b->cursor += kLabelBytes;
    b->current_op = for_op;
    b->pending_wild = nullptr;
    return E_DB_OK;
}

// Applies {n, m} (unbounded: {n,}) to the current op.
DB_STATUS pat_apply_repeat(ADU_PAT_BUILDER* b, i4 n, i4 m, bool unbounded) {
    u_i1* p = cur(b);
    b->pending_wild = nullptr;
    if (*p == PAT_FOR_N_M && unbounded) {
        *label_target(p) = PAT_NEXT_W;
        unbounded = false;
    }
    const OpFields f = op_fields(p);
    unbounded = unbounded || f.unbounded;
    // The quantified element is the last of P's run (a '_' or a set that
    // was merged into an equal op before it): it stands for n to m of
    // them. Without an end the optional ones count for nothing; counting
    // them would find no op and wrap the whole run in a loop.
    const i4 N = (f.n == 0 && n == 0) ? 0 : f.n + (n - 1);
    const i4 M = unbounded ? 0 : f.m + (m - n);
    const u_i1 op = find_op(opcodes[f.code].family, std::min(N, 2), M, unbounded);
    const bool lost = op == f.code && ((!f.has_n && N != 0 && opcodes[op].count != N) || (!f.has_m && M != 0));
    if (op != PAT_BUGCHK && !lost) {
        if (ADU_pat_debug & 2) TRdisplay("Applying range OP\n");
        return rewrite_op(b, p, op, N, M);
    }
    if (ADU_pat_debug & 1) TRdisplay("Failed to find OP\n");
    // A loop of its own around the op and what follows it.
    const i4 head = 1 + adu_pat_pksize(n) + adu_pat_pksize(m - n) + kLabelBytes;
    if (const DB_STATUS s = chk_space(b, head + 1 + kLabelBytes); s != E_DB_OK) return s;
    std::memmove(p + head, p, static_cast<size_t>(b->cursor - p));
    b->cursor += head;
    u_i1* q = p;
    *q++ = PAT_FOR_N_M;
    q += adu_pat_pkput(q, n);
    q += adu_pat_pkput(q, m - n);
    u_i1* label = q;
    point_label(label, b->cursor);
    put_op(b, unbounded ? PAT_NEXT_W : PAT_NEXT);
    put_label_number(b->cursor, static_cast<i4>((p + head) - (b->cursor + kLabelBytes)));
    b->cursor += kLabelBytes;
    b->current_op = p;
    return E_DB_OK;
}

// A group just closed whose body is one character (a class op of one
// character, or a literal of one) repeats as that character: its loop is
// taken away, so that '([ab]){1,100}' is '[ab]{1,100}', one op that takes
// a character a step. A NOP keeps the body's offset even where it was.
template <class U>
void unwrap_group(Compile<U>& c) {
    ADU_PAT_BUILDER* b = &c.b;
    u_i1* p = cur(b);
    if (*p != PAT_FOR_N_M) return;
    const OpFields f = op_fields(p);
    if (f.n != 1 || f.m != 0) return;
    u_i1* next = label_target(p);
    if (next < f.end || next + 1 + kLabelBytes != b->cursor || *next != PAT_NEXT) return;
    u_i1* q = f.end;
    while (q < next && *q == PAT_NOP) ++q;
    if (q >= next) return;
    const u_i1* e = q;
    if (adu_pat_decode(&e, nullptr, nullptr, nullptr, nullptr, nullptr) != 0 || e != next) return;
    const u_i1 op = *q;
    bool one = op == PAT_ANY_1 || op == PAT_SET_1 || op == PAT_BSET_1 || op == PAT_NSET_1 || op == PAT_NBSET_1;
    if (op == PAT_LIT) {
        i4 len = 0;
        const u_i1* text = q + 1 + adu_pat_pkget(q + 1, &len);
        if constexpr (kUni<U>)
            one = len == (c.ce ? 6 : 2);
        else
            one = len >= 1 && len == std::max<i4>(1, CMcharlen(reinterpret_cast<const char*>(text)));
    }
    if (!one) return;
    const i8 shift = (f.end - p) & ~i8{1};
    u_i1* body = f.end;
    const size_t size = static_cast<size_t>(next - body);
    if ((f.end - p) & 1) *p = PAT_NOP;
    std::memmove(body - shift, body, size);
    b->cursor = body - shift + size;
    b->current_op = q - shift;
    b->op_count -= 2;
}

// A quantifier at c.p when there is one: applied to the item just written.
template <class U>
void prs_num_t(const U** p, const U* end, i4* value) {
    constexpr i4 kLastSafe = 214748363;
    i4 v = 0;
    const U* q = *p;
    while (q < end && *q >= '0' && *q <= '9' && v <= kLastSafe) v = v * 10 + static_cast<i4>(*q++ - '0');
    *value = v;
    *p = q;
}

template <class U>
DB_STATUS quantifier(Compile<U>& c, bool* taken) {
    *taken = false;
    if (c.p >= c.end) return E_DB_OK;
    const U* const at = c.p;
    ADU_PAT_BUILDER* b = &c.b;
    i4 n = 0, m = 0;
    bool unbounded = false;
    switch (*c.p) {
        case '*': unbounded = true; ++c.p; break;
        case '+': n = 1, m = 1, unbounded = true; ++c.p; break;
        case '?': m = 1; ++c.p; break;
        case '{': {
            ++c.p;
            prs_num_t(&c.p, c.end, &n);
            m = n;
            if (c.p < c.end && *c.p == ',') {
                ++c.p;
                if (c.p < c.end && *c.p == '}')
                    unbounded = true;
                else
                    prs_num_t(&c.p, c.end, &m);
                if (m < n) return syntax(b, __LINE__);
            }
            if (c.p >= c.end || *c.p != '}') return syntax(b, __LINE__);
            ++c.p;
            break;
        }
        default: return E_DB_OK;
    }
    *taken = true;
    c.plain = false;
    if (const DB_STATUS s = c.lit(&c.run, at); s != E_DB_OK) return s;
    if (n == 1 && m == 1 && !unbounded) return E_DB_OK;
    // % repeated is still %: the op it was folded into stays as it is (the
    // count rule below would read a folded "_%" as "_" repeated).
    if (c.item_is_wild) return E_DB_OK;
    unwrap_group(c);
    if (*b->current_op == PAT_LIT) {
        // Only the last character repeats: it becomes a one-member set.
        u_i1* lit = cur(b);
        const OpFields f = op_fields(lit);
        i4 len = 0;
        adu_pat_pkget(lit + 1, &len);
        const u_i1* text = f.end - len;
        const u_i1* last = text;
        if (kUni<U>)
            last = f.end - (c.ce ? 6 : 2);   // the last unit, or the last element
        else
            for (const u_i1* q = text; q < f.end; q += std::max<i4>(1, CMcharlen(reinterpret_cast<const char*>(q))))
                last = q;
        const std::string head(reinterpret_cast<const char*>(text), static_cast<size_t>(last - text));
        const std::string tail(reinterpret_cast<const char*>(last), static_cast<size_t>(f.end - last));
        b->cursor = lit;
        b->current_op = &kNop;
        --b->op_count;
        if (!head.empty()) {
            std::vector<U> units(head.size() / sizeof(U));
            std::memcpy(units.data(), head.data(), units.size() * sizeof(U));
            const U* r = units.data();
            DB_STATUS s = E_DB_OK;
            if constexpr (kUni<U>)
                s = put_unit_lit(b, units);   // already folded or made elements
            else
                s = c.lit(&r, r + units.size());
            if (s != E_DB_OK) return s;
        }
        const std::string marker = c.ce ? kElementMarker : kUni<U> ? kUnitMarker : std::string("-");
        const std::string member = tail == marker ? marker + marker + marker : tail;
        if (c.ce && ((b->cursor + 1 + adu_pat_pksize(static_cast<i4>(member.size())) -
                      reinterpret_cast<u_i1*>(b->list)) & 1) != 0)
            *b->cursor++ = PAT_NOP;
        if (const DB_STATUS s = chk_space(b, static_cast<i4>(member.size()) + 2 + PAT_PK_MAXLEN); s != E_DB_OK)
            return s;
        put_op(b, PAT_SET_1);
        b->cursor += adu_pat_pkput(b->cursor, static_cast<i4>(member.size()));
        std::memcpy(b->cursor, member.data(), member.size());
        b->cursor += member.size();
    }
    return pat_apply_repeat(b, n, m, unbounded);
}

// Ends the current alternative at `source_end` and opens the next one.
template <class U>
DB_STATUS next_alternative(Compile<U>& c, const U* source_end, const U* next_source) {
    if (c.kind == AD_PAT_KIND_BEGINNING || c.kind == AD_PAT_KIND_CONTAINING)
        if (const DB_STATUS s = pat_op_wild(&c.b); s != E_DB_OK) return s;
    if (const DB_STATUS s = pat_op_simple(&c.b, PAT_FINAL); s != E_DB_OK) return s;
    pat_bld_finpat(&c.b, reinterpret_cast<const char*>(source_end));
    if (const DB_STATUS s = chk_space(&c.b, 4); s != E_DB_OK) return s;
    pat_bld_newpat(&c.b, reinterpret_cast<const char*>(next_source));
    if (c.kind == AD_PAT_KIND_ENDING || c.kind == AD_PAT_KIND_CONTAINING) return pat_op_wild(&c.b);
    return E_DB_OK;
}

// The escape character at c.p has been seen (its run written).
template <class U>
DB_STATUS escape(Compile<U>& c) {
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
        const U* bs = c.p - c.esc_len;
        if (const DB_STATUS s = c.lit(&bs, c.p); s != E_DB_OK) return s;
        c.run = c.p;
        c.plain = false;
        return E_DB_OK;
    }
    c.plain = false;
    const U ch = *c.p;
    const bool similar = c.kind == AD_PAT_KIND_SIMILAR;
    if (ch == '|' && !similar) {
        const U* after = c.p + 1;
        const DB_STATUS s = next_alternative(c, after, after);
        c.p = after;
        return s;
    }
    if (ch == '[' && c.wildcards && !similar) {
        c.p += 1;
        return read_set(c);
    }
    const bool ok = (c.wildcards && (ch == '_' || ch == '%')) ||
                    (similar && one_of(ch, "()*+-?[]^{|")) || c.at_escape(c.p);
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

template <class U>
DB_STATUS compile(Compile<U>& c, u_i4 flags) {
    ADU_PAT_BUILDER& b = c.b;
    const bool bignore = (flags & AD_PAT_BIGNORE) != 0;
    const ADU_LOCAL_COLL_TABLE* lct = c.lct;
    const bool dbl_blank = !kUni<U> && CM_isDBL && (CM_AttrTab[kDblBlankByte] & CM_A_SPACE);
    if (c.kind == AD_PAT_KIND_ENDING || c.kind == AD_PAT_KIND_CONTAINING)
        if (const DB_STATUS s = pat_op_wild(&b); s != E_DB_OK) return s;

    const bool similar = c.kind == AD_PAT_KIND_SIMILAR;
    bool taken = false;
    // After an item of SIMILAR TO a quantifier may follow.
    auto item_done = [&]() -> DB_STATUS { return similar ? quantifier(c, &taken) : E_DB_OK; };
    while (c.p < c.end) {
        const U* q = c.p;
        const auto ch = static_cast<std::make_unsigned_t<U>>(*q);
        const i4 n = c.charlen(q);
        if (c.at_escape(q)) {
            if (const DB_STATUS s = c.lit(&c.run, q); s != E_DB_OK) return s;
            if (const DB_STATUS s = escape(c); s != E_DB_OK) return s;
            if (c.run != nullptr)
                if (const DB_STATUS s = item_done(); s != E_DB_OK) return s;
            continue;
        }
        if (c.wildcards && (ch == '_' || ch == '%')) {
            if (const DB_STATUS s = c.lit(&c.run, q); s != E_DB_OK) return s;
            if (const DB_STATUS s = ch == '_' ? pat_op_any_one(&b) : pat_op_wild(&b); s != E_DB_OK) return s;
            c.p += 1;
            c.item_is_wild = ch == '%';
            const DB_STATUS s = item_done();
            c.item_is_wild = false;
            if (s != E_DB_OK) return s;
            continue;
        }
        if (similar && (ch == '[' || ch == '(' || ch == ')' || ch == '|')) {
            if (const DB_STATUS s = c.lit(&c.run, q); s != E_DB_OK) return s;
            c.plain = false;
            c.p += 1;
            const U next = c.p < c.end ? *c.p : U(0);
            DB_STATUS s = E_DB_OK;
            if (ch == '[') {
                s = read_set(c);
                if (s == E_DB_OK) s = item_done();
            } else if (ch == '(') {
                s = next == ')' || next == '|' ? syntax(&b, __LINE__) : pat_rep_push(&b);
            } else if (ch == ')') {
                s = pat_rep_pop(&b);
                if (s == E_DB_OK) s = item_done();
            } else if (b.depth > 0) {
                s = next == ')' || next == '|' ? syntax(&b, __LINE__) : pat_set_case(&b);
            } else {
                s = next_alternative(c, q, q);
            }
            if (s != E_DB_OK) return s;
            continue;
        }
        const bool dropped =
            (bignore && ((n == 1 && (ch == ' ' || ch == 0)) ||
                         (n == 2 && dbl_blank && ch == kDblBlankByte && static_cast<u_i1>(q[1]) == kDblBlankByte))) ||
            (lct != nullptr && n == 1 && ch < 256 && lct->lct_weights[ch] == kIgnorable);
        if (dropped) {
            if (const DB_STATUS s = c.lit(&c.run, q); s != E_DB_OK) return s;
            c.p += n;
            continue;
        }
        if (c.run == nullptr) c.run = q;
        c.p += n;
        if (const DB_STATUS s = item_done(); s != E_DB_OK) return s;
    }
    if (b.depth > 0) return syntax(&b, __LINE__);   // a group still open
    if (const DB_STATUS s = c.lit(&c.run, c.end); s != E_DB_OK) return s;
    if (c.kind == AD_PAT_KIND_BEGINNING || c.kind == AD_PAT_KIND_CONTAINING)
        if (const DB_STATUS s = pat_op_wild(&b); s != E_DB_OK) return s;
    if (const DB_STATUS s = pat_op_simple(&b, PAT_FINAL); s != E_DB_OK) return s;
    pat_bld_finpat(&b, reinterpret_cast<const char*>(c.end));
    return E_DB_OK;
}

// The debug files named in the pattern, once the list is written.
template <class U>
void debug_files(Compile<U>& c) {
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
    Compile<char> c;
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
    c.wildcards = c.kind == AD_PAT_KIND_LIKE || c.kind == AD_PAT_KIND_SIMILAR;
    c.plain = c.wildcards;
    c.wo_case = (flags & AD_PAT_WO_CASE) != 0;
    c.lct = (flags & AD_PAT_COLLATE) != 0 ? scb->scb_local_collation : nullptr;
    c.cmp = c.lct != nullptr ? cmp_collating : cmp_simple;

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

DB_STATUS adu_patcomp_like_uni(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* pattern,
                               const DB_VALUE_DESC* escape_value, u_i4 flags, ADU_PAT_MATCH_BLOCK* pmb) {
    // UNICODE_CE alone chooses collation elements; otherwise code units.
    const bool ce = (flags & (AD_PAT_UNICODE_CE | AD_PAT_UCS_BASIC)) == AD_PAT_UNICODE_CE;
    if (!ce) flags = (flags & ~(AD_PAT_UNICODE_CE | AD_PAT_COLLATE | AD_PAT_UTF8_UCS_BASIC)) | AD_PAT_UCS_BASIC;
    Compile<u_i2> c;
    c.pmb = pmb;
    pat_bld_init(scb, pmb, &c.b, flags);
    c.ce = ce;
    const u_i4 esc_kind = flags & AD_PAT_ESCAPE_MASK;
    if (escape_value != nullptr && esc_kind == AD_PAT_HAS_ESCAPE) {
        u_i2 unit = 0;
        DB_VALUE_DESC res{&unit, 2, DB_NCHR_TYPE, 0, -1};
        DB_VALUE_DESC in = *escape_value;
        if (const DB_STATUS s = adu_nvchr_coerce(scb, &in, &res); s != E_DB_OK) return s;
        c.esc[0] = unit;
        c.has_escape = true;
    } else if (escape_value != nullptr && esc_kind == AD_PAT_HAS_UESCAPE) {
        i4 elen = 0;
        char* eaddr = nullptr;
        if (const DB_STATUS s = adu_lenaddr(scb, escape_value, &elen, &eaddr); s != E_DB_OK) return s;
        if (elen >= 2) {
            std::memcpy(&c.esc[0], eaddr, 2);
            c.has_escape = true;
        }
    }
    i4 len = 0;
    char* addr = nullptr;
    if (const DB_STATUS s = adu_lenaddr(scb, pattern, &len, &addr); s != E_DB_OK) return s;
    // The pattern is read unit by unit in place: copied when not aligned.
    std::vector<u_i2> units(static_cast<size_t>(len / 2));
    if (!units.empty()) std::memcpy(units.data(), addr, units.size() * 2);
    c.p = units.data();
    c.end = units.data() + units.size();
    if (const DB_STATUS s = chk_space(&c.b, 4); s != E_DB_OK) return s;
    pat_bld_newpat(&c.b, reinterpret_cast<const char*>(c.p));

    c.kind = static_cast<i4>((flags & AD_PAT_KIND_MASK) >> AD_PAT_KIND_SHIFT);
    if (c.kind > AD_PAT_KIND_SIMILAR) c.kind = AD_PAT_KIND_LIKE;
    c.wildcards = c.kind == AD_PAT_KIND_LIKE || c.kind == AD_PAT_KIND_SIMILAR;
    c.plain = c.wildcards;
    c.wo_case = (flags & AD_PAT_WO_CASE) != 0;
    c.cmp = cmp_unicodeCE;

    if (const DB_STATUS s = compile(c, flags); s != E_DB_OK) return s;
    debug_files(c);
    if (const DB_STATUS s = adu_patcomp_set_pats(pmb); s != E_DB_OK) return s;
    if (c.b.overflow == 0) pmb->pmb_flags &= static_cast<u_i1>(~PMB_NO_RUN);

    u_i2* list = c.b.list;
    if (list[ADU_PAT_W_COUNT] == 1) {
        const u_i1* first = reinterpret_cast<const u_i1*>(list + ADU_PAT_HDR_WORDS + 1);
        while (*first == PAT_NOP) ++first;
        u_i4 result = 0;
        const u_i4 ops = c.b.op_count;
        if (ops == 1 || (ops == 2 && *first == PAT_LIT))
            result = AD_PAT_LITERAL | (c.plain ? AD_PAT_PURE_LITERAL : 0);
        else if (ops == 2 && *first == PAT_MATCH)
            result = AD_PAT_MATCH;
        adu_pat_set_flags(list, adu_pat_flags(list) | result);
    }
    return E_DB_OK;
}

// The verdict on a compiled pattern value for a query optimiser: 0 nothing
// known, 1 matches everything, 2 a pure literal, 3 a literal copied into
// *out, 5 never matches. The value is read within its length.
i4 adu_patcomp_summary(const DB_VALUE_DESC* pattern, DB_VALUE_DESC* out) {
    if (pattern == nullptr || std::abs(pattern->db_datatype) != DB_PAT_TYPE || pattern->db_data == nullptr ||
        pattern->db_length < ADU_PAT_HDR_WORDS * 2)
        return 0;
    const auto* bytes = static_cast<const u_i1*>(pattern->db_data);
    u_i2 head[ADU_PAT_HDR_WORDS];
    std::memcpy(head, bytes, sizeof head);
    const u_i4 flags = adu_pat_flags(head);
    if (flags & AD_PAT_FORCE_FAIL) return 5;
    if (flags & AD_PAT_PURE_LITERAL) return 2;
    if (flags & AD_PAT_MATCH) return 1;
    if (out == nullptr || out->db_data == nullptr || (flags & AD_PAT_LITERAL) == 0 || (flags & AD_PAT_UNICODE_CE))
        return 0;
    // The first op of the first alternative, after its length word.
    constexpr i4 kFirstOp = (ADU_PAT_HDR_WORDS + 1) * 2;
    const u_i1* end = bytes + pattern->db_length;
    if (head[ADU_PAT_W_COUNT] == 0 || pattern->db_length <= kFirstOp) return 0;
    const u_i1* op = bytes + kFirstOp;
    const u_i1* text = op;
    i4 len = 0;
    if (*op == PAT_LIT) {
        const i4 k = adu_pat_pkget_bounded(op + 1, end, &len);
        if (k == 0 || len < 0 || len > end - (op + 1 + k)) return 0;
        text = op + 1 + k;
    } else if (*op != PAT_FINAL) {
        return 0;
    }
    auto* dst = static_cast<u_i1*>(out->db_data);
    switch (std::abs(out->db_datatype)) {
        case DB_VCH_TYPE: case DB_VBYTE_TYPE: case DB_NVCHR_TYPE: case DB_TXT_TYPE: case DB_LTXT_TYPE:
        case DB_UTF8_TYPE: {
            if (out->db_length < 2 || len > out->db_length - 2) return 0;
            const u_i2 count = static_cast<u_i2>(std::abs(out->db_datatype) == DB_NVCHR_TYPE ? len / 2 : len);
            std::memcpy(dst, &count, 2);
            std::memcpy(dst + 2, text, static_cast<size_t>(len));
            return 3;
        }
        case DB_CHA_TYPE: case DB_BYTE_TYPE: case DB_NCHR_TYPE: case DB_CHR_TYPE:
            if (len > out->db_length) return 0;
            std::memcpy(dst, text, static_cast<size_t>(len));
            out->db_length = len;
            return 3;
        default:
            return 0;
    }
}
