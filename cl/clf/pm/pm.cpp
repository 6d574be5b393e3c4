// The configuration store in memory: contexts, name parsing, wildcard
// lookup, insert, delete, scan, defaults and the name helpers.
//
// A stored name of n elements is a chain of n records, one per level, each
// in the bucket (sum of the element's bytes mod 97) of its level; the last
// record of a name carries the full name and the value. The records that
// carry a value are also kept in `sorted`, ordered by full name.

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cl/clf/pm/pmint.h"
#include "cl/hdr/cm.h"
#include "cl/hdr/gc.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"

namespace {

// Null until PMinit succeeds and again after PMfree; the public routines on context0 test it
// through pm::context_ok before they take a lock.
PM_STORE* context0 = nullptr;
PM_STORE* scratch = nullptr;
MU_LOCK context0_sem;
MU_LOCK scratch_sem;

// Bytes, not entries: sorted_insert adds this to sorted_size, which gives room for 1024 more
// pointers of 8 bytes.
constexpr i4 SORTED_STEP = 8192;

// Holds one of the store's semaphores for the life of one public call,
// which may read or write its file: not left held by a cancel.
class StoreHold {
public:
    // status_ keeps what PClock returned, so the destructor unlocks only a semaphore that was
    // really taken. A caller tests status() before it touches the store and gives up when it is
    // not OK.
    explicit StoreHold(MU_LOCK* sem) : sem_(sem), status_(PClock(sem)) {}
    ~StoreHold() {
        if (status_ == OK) PCunlock(sem_);
    }
    STATUS status() const { return status_; }
    StoreHold(const StoreHold&) = delete;
    StoreHold& operator=(const StoreHold&) = delete;

private:
    MU_LOCK* sem_;
    STATUS status_;
};

// Plain char may be signed: without this cast a byte from 0x80 up could index the attribute and
// case tables with a negative number.
u_i1 ub(char c) { return static_cast<u_i1>(c); }

// Folds the leading bytes of in that are characters of their own (the
// whole of the usual name) by table into out; returns how many it folded.
size_t fold_single(const PM_STORE* ctx, const char* in, size_t len, char* out) {
    // The bit of the letters to be changed: capitals when the context folds to lower case, small
    // letters otherwise. A new context has lower at zero, so it folds to upper case.
    const u_i2 swap_bit = ctx->lower ? CM_A_UPPER : CM_A_LOWER;
    const bool multi = CM_isDBL || CM_isUTF8;
    const bool utf8 = CM_isUTF8;
    const u_i2* const attr = CM_AttrTab;  // locals: the stores below may alias the globals
    const u_i1* const partner = CM_CaseTab;
    size_t i = 0;
    for (; i < len; ++i) {
        const u_i1 b = ub(in[i]);
        // Stop at the first byte that may begin a longer character: from 0x80 up in either kind of
        // multi-byte set, and below that a lead byte of a double-byte set. The caller goes on from
        // the returned index.
        if (multi && (b >= 0x80 || (!utf8 && (attr[b] & CM_A_DBL1)))) break;
        out[i] = (attr[b] & swap_bit) ? static_cast<char>(partner[b]) : in[i];
    }
    return i;
}

// Fold name text to the context's case, character by character, into out.
void fold_into(const PM_STORE* ctx, const char* in, std::string& out) {
    const u_i2 swap_bit = ctx->lower ? CM_A_UPPER : CM_A_LOWER;
    const size_t len = std::strlen(in);
    out.resize(len);
    // Cut back to what fold_single finished. The loop then starts at in + out.size(), worked out
    // once before anything more is appended, and takes the rest one character at a time.
    out.resize(fold_single(ctx, in, len, out.data()));
    for (const char* p = in + out.size(); *p != '\0';) {
        int n = pm::char_len(p);
        if (n == 1) {
            u_i1 b = ub(*p);
            bool swap = (CM_AttrTab[b] & swap_bit) != 0;
            if (CM_isUTF8 && b >= 0x80) swap = false;  // a broken sequence
            out.push_back(swap ? static_cast<char>(CM_CaseTab[b]) : *p);
        } else if (CM_isUTF8) {
            // Zeroed, so that strnlen finds the end of the folded character, which may have
            // another length than the n bytes it came from. When the call fails or gives nothing,
            // the original bytes are kept.
            u_i1 partner[8] = {};
            auto src = reinterpret_cast<const u_i1*>(p);
            i4 r = ctx->lower ? cmu_getutf8_tolower(src, n, partner, 0)
                              : cmu_getutf8_toupper(src, n, partner, 0);
            size_t len = strnlen(reinterpret_cast<char*>(partner), 4);
            if (r == OK && len > 0)
                out.append(reinterpret_cast<char*>(partner), len);
            else
                out.append(p, static_cast<size_t>(n));
        } else {
            out.append(p, static_cast<size_t>(n));
        }
        p += n;
    }
}

std::string fold(const PM_STORE* ctx, const char* in) {
    std::string out;
    fold_into(ctx, in, out);
    return out;
}

// A request folded once and cut into its elements in place, with "!" and
// "$" replaced: the elements point into the text or at the context's
// defaults. Every call of the store parses its name, so this keeps to one
// buffer, on the stack for the usual name, and no copies.
struct Request {
    char small[127];    // a name of up to 126 bytes
    std::string large;  // a longer name, or one with multi-byte characters
    char* text = small;
    // These point into small or large of this same object, or at the context's defaults, so a
    // Request is passed by reference: the elements of a copy would still point into the original.
    const char* elems[PM_MAX_ELEM];
    size_t lengths[PM_MAX_ELEM];
    size_t count = 0;

    bool push(const char* e, size_t n) {
        // Refuses the eleventh element. parse_request counts the raw elements too, but one "!" can
        // push several, so the limit has to be tested here as well.
        if (count == PM_MAX_ELEM) return false;
        elems[count] = e;
        lengths[count++] = n;
        return true;
    }
    bool push(const char* e) { return push(e, std::strlen(e)); }
    // Bytes of the full name: the elements joined by dots.
    size_t full_length() const {
        // Needs at least one element, or count - 1 wraps round; parse_request pushes at least the
        // last one before it returns true. "ab" and "c" give 1 dot + 2 + 1 = 4.
        size_t n = count - 1;
        for (size_t i = 0; i < count; i++) n += lengths[i];
        return n;
    }
};

// False when the request is invalid: empty, an empty element, a trailing
// dot, or more than ten elements (also after "!" expanded).
bool parse_request(const PM_STORE* ctx, const char* name, Request& rq) {
    rq.count = 0;
    if (name == nullptr || *name == '\0') return false;
    const size_t len = std::strlen(name);
    // fold_single writes into small as part of the test. When it stops early, at a possible
    // multi-byte character, that partial text is dropped and fold_into starts again from the
    // beginning of the name.
    if (len < sizeof rq.small && fold_single(ctx, name, len, rq.small) == len) {
        rq.small[len] = '\0';
        rq.text = rq.small;
    } else {
        fold_into(ctx, name, rq.large);
        rq.text = rq.large.data();
    }
    char* raw[PM_MAX_ELEM];
    size_t raw_len[PM_MAX_ELEM];
    size_t nraw = 0;
    for (char* p = rq.text;;) {
        char* dot = std::strchr(p, '.');
        // dot == p catches a leading dot and two dots in a row, as in "a..b"; *p == '\0' catches a
        // trailing dot, where p has moved past the last one to the end of the text.
        if (dot == p || *p == '\0') return false;
        if (nraw == PM_MAX_ELEM) return false;
        raw[nraw] = p;
        if (dot == nullptr) {
            raw_len[nraw++] = std::strlen(p);
            break;
        }
        raw_len[nraw++] = static_cast<size_t>(dot - p);
        *dot = '\0';
        // The NUL written over the dot makes each element a string of its own. find compares them
        // with strcmp, and new_record copies one byte beyond the length.
        p = dot + 1;
    }
    for (size_t i = 0; i < nraw; i++) {
        bool last = i + 1 == nraw;
        // "!" is special only as the first of several elements. It stands for defaults 0 to
        // high_default, with "*" for the unset ones: with high_default 2, "!.x" becomes four
        // elements; with -1 it adds nothing and leaves "x".
        if (!last && i == 0 && raw_len[i] == 1 && raw[i][0] == '!') {
            for (i4 d = 0; d <= ctx->high_default; d++)
                if (!rq.push(ctx->defaults[d] ? ctx->defaults[d] : "*")) return false;
        } else if (!last && raw_len[i] == 1 && raw[i][0] == '$') {
            // "$" takes the default of its place after "!" has been expanded, not of its place in
            // the text. With high_default 1, the "$" in "!.$.x" is element 2. The range test in
            // the next line comes before defaults is indexed.
            size_t at = rq.count;
            if (!rq.push(at < PM_MAX_ELEM && ctx->defaults[at] ? ctx->defaults[at] : "*")) return false;
        } else if (!rq.push(raw[i], raw_len[i])) {
            return false;
        }
    }
    return true;
}

// The sum is taken over unsigned bytes, so it cannot go negative. "AB" gives 65 + 66 = 131, and
// 131 mod 97 is bucket 34. An empty element has the fixed bucket 1. Insert, find and unlink must
// all use this one function.
int bucket_of(const char* element) {
    if (*element == '\0') return 1;
    unsigned sum = 0;
    for (const char* p = element; *p; p++) sum += ub(*p);
    return static_cast<int>(sum % PM_HASH_SIZE);
}

// One bit for each level. While it is clear, the level's buckets hold whatever the memory held,
// because PMmInit does not clear them; they must not be read before this test.
bool level_ready(const PM_STORE* ctx, size_t level) {
    return (ctx->levels_ready >> level) & 1u;
}

PM_STORE_RECORD* find(const PM_STORE* ctx, size_t level, const char* element,
                      const PM_STORE_RECORD* parent) {
    if (!level_ready(ctx, level)) return nullptr;
    // The parent is compared by address: "a.x" and "b.x" both have an "x" in the same bucket of
    // level 1, and only the parent tells them apart. Level 0 records have a null parent.
    for (PM_STORE_RECORD* r = ctx->bucket[level][bucket_of(element)]; r; r = r->next)
        if (r->parent == parent && std::strcmp(r->element, element) == 0) return r;
    return nullptr;
}

// Depth-first, the exact element before "*"; see docs/config-store.md.
PM_STORE_RECORD* lookup(const PM_STORE* ctx, const Request& rq, size_t level,
                        const PM_STORE_RECORD* parent) {
    // With "a.c" and "*.b" stored, a request for "a.b" first goes down from "a", finds neither "b"
    // nor "*" there, comes back and succeeds through "*" at level 0.
    PM_STORE_RECORD* exact = find(ctx, level, rq.elems[level], parent);
    if (level + 1 == rq.count) {
        // "*" is tried only when there is no exact record. An exact one without a value, which is
        // there just to lead to longer names, ends this branch as a miss, and the search goes back
        // to the level above.
        PM_STORE_RECORD* r = exact ? exact : find(ctx, level, "*", parent);
        return r && r->value ? r : nullptr;
    }
    if (exact) {
        if (PM_STORE_RECORD* r = lookup(ctx, rq, level + 1, exact)) return r;
    }
    PM_STORE_RECORD* star = find(ctx, level, "*", parent);
    // When the requested element is itself "*", exact and star are the same record and its branch
    // has already been searched.
    if (star && star != exact) return lookup(ctx, rq, level + 1, star);
    return nullptr;
}

// The record of each exact element of the request, level by level; null
// when one is missing.
PM_STORE_RECORD* find_exact(const PM_STORE* ctx, const Request& rq) {
    // "*" matches only itself here, unlike in lookup, so removing or replacing "a.b" cannot hit a
    // stored "a.*". The record found may have no value; callers test for that.
    PM_STORE_RECORD* rec = nullptr;
    for (size_t level = 0; level < rq.count; level++) {
        rec = find(ctx, level, rq.elems[level], rec);
        if (rec == nullptr) return nullptr;
    }
    return rec;
}

// Position of the first entry whose full name is greater than name (and
// whether an entry of exactly that name sits just before it).
i4 upper_bound(const PM_STORE* ctx, const char* name, bool* equal) {
    // Entries below lo are less than or equal to name and entries from hi on are greater, until
    // the two meet. The order is strcmp's, on folded full names, so a name in the other case lands
    // elsewhere.
    i4 lo = 0, hi = ctx->count;
    while (lo < hi) {
        i4 mid = (lo + hi) / 2;
        if (std::strcmp(ctx->sorted[mid]->name, name) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (equal) *equal = lo > 0 && std::strcmp(ctx->sorted[lo - 1]->name, name) == 0;
    return lo;
}

bool sorted_insert(PM_STORE* ctx, PM_STORE_RECORD* rec) {
    // sorted_size is in bytes, and the test asks for room for one more 8-byte pointer with at
    // least one byte to spare. An empty store grows at once. With 8192 bytes, count 1022 gives
    // 8185 and fits; count 1023 gives 8193 and grows the array to 16384.
    if (ctx->count * 8 + 8 + 1 >= ctx->sorted_size) {
        i4 size = ctx->sorted_size + SORTED_STEP;
        STATUS st = OK;
        // Entries are read only below `count`, each written first: no clearing.
        auto grown = static_cast<PM_STORE_RECORD**>(
            QZMEreqmem(static_cast<u_i2>(ctx->memory_tag), static_cast<u_i8>(size), 0, &st));
        // A failed request leaves the old array and count as they were, so the store stays usable
        // without the new entry.
        if (grown == nullptr) return false;
        if (ctx->sorted) {
            std::memcpy(grown, ctx->sorted, static_cast<size_t>(ctx->count) * sizeof *grown);
            MEfree(ctx->sorted);
        }
        ctx->sorted = grown;
        ctx->sorted_size = size;
    }
    // Reads the name of rec and of entries already listed: rec->name must be set before the call,
    // and no listed record may have a null name.
    i4 at = upper_bound(ctx, rec->name, nullptr);
    std::memmove(ctx->sorted + at + 1, ctx->sorted + at,
                 static_cast<size_t>(ctx->count - at) * sizeof *ctx->sorted);
    ctx->sorted[at] = rec;
    ctx->count++;
    return true;
}

void sorted_remove(PM_STORE* ctx, const PM_STORE_RECORD* rec) {
    // Found by address with a walk over the list, so the cost grows with the number of stored
    // values. The others keep their order.
    for (i4 i = 0; i < ctx->count; i++) {
        if (ctx->sorted[i] == rec) {
            std::memmove(ctx->sorted + i, ctx->sorted + i + 1,
                         static_cast<size_t>(ctx->count - i - 1) * sizeof *ctx->sorted);
            ctx->count--;
            return;
        }
    }
}

bool has_white(const char* name, pm::ByteClasses& classes) {
    for (const char* p = name; *p;) {
        // Bytes that are characters of their own are answered from the class table; only the
        // others go through char_len and the tests for multi-byte blanks.
        const u_i1 k = classes.of(*p);
        if (k & pm::ByteClasses::kSingle) {
            if (k & pm::ByteClasses::kWhite) return true;
            p++;
            continue;
        }
        int n = pm::char_len(p);
        if (pm::is_white(p, n)) return true;
        // the blank of a double-byte set
        if (n == 2 && !CM_isUTF8 && ub(p[0]) == 0xA1 && ub(p[1]) == 0xA1 &&
            (CM_AttrTab[0xA1] & 0x190) == 0x190)
            return true;
        if (n > 1 && CM_isUTF8 &&
            (cmu_getutf8property(reinterpret_cast<const u_i1*>(p), n) & CM_A_SPACE))
            return true;
        p += n;
    }
    return false;
}

PM_STORE_RECORD* new_record(PM_STORE* ctx, const char* element, size_t len,
                            PM_STORE_RECORD* parent) {
    // The record and its element in one piece of the pool.
    constexpr size_t kRecord = (sizeof(PM_STORE_RECORD) + 7) & ~size_t{7};
    // One allocation for both: the record at the start, the element's text after it at a multiple
    // of 8. They live until the context is freed.
    char* mem = pm::pool_alloc(ctx, kRecord + len + 1);
    if (mem == nullptr) return nullptr;
    auto rec = reinterpret_cast<PM_STORE_RECORD*>(mem);
    // len + 1 takes the closing NUL along, so element must be terminated at len.
    rec->element = static_cast<char*>(std::memcpy(mem + kRecord, element, len + 1));
    rec->name = nullptr;
    rec->value = nullptr;
    rec->parent = parent;
    // next is not set yet: insert_parsed sets it when it links the record into its bucket.
    return rec;
}

// The block of a name's last record: the full name, a NUL, the value.
char* name_block(PM_STORE* ctx, const Request& rq, const char* value, size_t vlen) {
    const size_t full = rq.full_length();
    // For "a.b" with value "xy" that is 3 + 1 + 2 + 1 = 7 bytes, with the value at offset 4.
    // Callers find the value again as block + full_length() + 1.
    char* block = pm::pool_alloc(ctx, full + 1 + vlen + 1);
    if (block == nullptr) return nullptr;
    char* o = block;
    for (size_t i = 0; i < rq.count; i++) {
        if (i > 0) *o++ = '.';
        std::memcpy(o, rq.elems[i], rq.lengths[i]);
        o += rq.lengths[i];
    }
    *o++ = '\0';
    std::memcpy(o, value, vlen + 1);
    return block;
}

// Only names a configuration file can carry, so a written store reads back
// as it was.
bool storable(const Request& rq, pm::ByteClasses& classes) {
    // Runs on the expanded request, so elements that came from defaults are checked too, and the
    // length limit applies to the full name with its dots.
    for (size_t i = 0; i < rq.count; i++)
        if (!pm::element_ok(rq.elems[i], classes)) return false;
    return rq.full_length() <= pm::MAX_NAME;
}

STATUS insert_parsed(PM_STORE* ctx, const Request& rq, const char* value) {
    PM_STORE_RECORD* parent = nullptr;
    PM_STORE_RECORD* rec = nullptr;
    for (size_t level = 0; level < rq.count; level++) {
        // Levels that exist already are shared: after "a.b", inserting "a.c" makes only the record
        // for "c". If memory runs out further down, records made for upper levels stay without a
        // value, and the next insert finds them.
        rec = find(ctx, level, rq.elems[level], parent);
        if (rec == nullptr) {
            rec = new_record(ctx, rq.elems[level], rq.lengths[level], parent);
            if (rec == nullptr) return PM_NO_MEMORY;
            // The first record of a level clears its buckets before the bit is set. This must come
            // before the link below, which reads the bucket's old head.
            if (!level_ready(ctx, level)) {
                std::memset(ctx->bucket[level], 0, sizeof ctx->bucket[level]);
                ctx->levels_ready = static_cast<u_i2>(ctx->levels_ready | (1u << level));
            }
            int b = bucket_of(rec->element);
            // Linked at the head of the bucket. The order in a chain does not matter, as one
            // parent has at most one record of a given element.
            rec->next = ctx->bucket[level][b];
            ctx->bucket[level][b] = rec;
        }
        parent = rec;
    }
    // A name that has a value keeps it: insert does not overwrite, replace does. A record without
    // a value, made for a longer name, is filled in below.
    if (rec->value != nullptr) return PM_FOUND;
    const size_t vlen = std::strlen(value);
    char* block = name_block(ctx, rq, value, vlen);
    if (block == nullptr) return PM_NO_MEMORY;
    // Both are set before sorted_insert, which orders by the name. If that fails they go back to
    // null, so a record with a value is always in the sorted list.
    rec->name = block;
    rec->value = block + rq.full_length() + 1;
    if (!sorted_insert(ctx, rec)) {
        rec->name = nullptr;
        rec->value = nullptr;
        return PM_NO_MEMORY;
    }
    return OK;
}

STATUS remove_parsed(PM_STORE* ctx, const Request& rq) {
    PM_STORE_RECORD* rec = find_exact(ctx, rq);
    if (rec == nullptr || rec->value == nullptr) return PM_NOT_FOUND;
    // Must come before the name is cleared below, since searches read the name of each listed
    // record they meet.
    sorted_remove(ctx, rec);

    size_t level = rq.count - 1;
    bool leads_on = false;
    // Children sit one level down in buckets chosen by their own element, so all 97 have to be
    // searched. The last level can have none.
    if (level + 1 < PM_MAX_ELEM && level_ready(ctx, level + 1)) {
        for (int b = 0; b < PM_HASH_SIZE && !leads_on; b++)
            for (PM_STORE_RECORD* r = ctx->bucket[level + 1][b]; r; r = r->next)
                if (r->parent == rec) {
                    leads_on = true;
                    break;
                }
    }
    // Clearing the value is what deletes the name. The text stays in the pool, which gives nothing
    // back piece by piece.
    rec->value = nullptr;
    rec->name = nullptr;
    if (!leads_on) {
        // A record with children stays linked, or longer names such as "a.b.c" would be lost when
        // "a.b" is deleted. The walk has no test for the end of the chain: rec is in this bucket,
        // as find has just come upon it there. Parents are left even when this was their last
        // child.
        PM_STORE_RECORD** link = &ctx->bucket[level][bucket_of(rec->element)];
        while (*link != rec) link = &(*link)->next;
        *link = rec->next;
    }
    return OK;
}

}  // namespace

namespace pm {

int char_len(const char* p) {
    u_i1 b = ub(*p);
    // NUL counts as a character of length 1, so loops over text must test for the end themselves.
    if (b == 0 || !CM_isDBL || (b < 0x80 && CM_isUTF8)) return 1;
    int n = 1;
    if (CM_isUTF8)
        n = CM_UTF8Bytes[b];
    else if (CM_AttrTab[b] & CM_A_DBL1)
        n = 2;
    if (n < 1) n = 1;
    // A broken sequence counts as single bytes, so it never swallows a NUL,
    // a newline or a quote that follows it.
    for (int i = 1; i < n; i++) {
        // In UTF-8, a lead byte of a three-byte character followed by one good byte and then a
        // quote gives 1, not 3, and the quote is still seen as a character of its own.
        if (p[i] == '\0' || p[i] == '\n') return 1;
        if (CM_isUTF8 && (ub(p[i]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

bool char_complete(const char* p, int n) {
    // Length 1 is what char_len also gives for a broken sequence. So a single byte is complete
    // only if it could not have been the start or the middle of a longer character.
    if (n == 1) return !(CM_isUTF8 && CM_isDBL && ub(*p) >= 0x80) &&
                       !(CM_isDBL && !CM_isUTF8 && (CM_AttrTab[ub(*p)] & CM_A_DBL1));
    if (CM_isUTF8) {
        if (n != CM_UTF8Bytes[ub(*p)]) return false;
        for (int i = 1; i < n; i++)
            if ((ub(p[i]) & 0xC0) != 0x80) return false;
    }
    return true;
}

bool is_white(const char* p, int n) {
    // Multi-byte blanks are not recognised here; has_white tests for those itself.
    if (n != 1) return false;
    u_i1 b = ub(*p);
    if (CM_isUTF8 && b >= 0x80) return false;
    return (CM_AttrTab[b] & CM_A_SPACE) != 0 || b == ' ' || b == '\t' || b == '\n' ||
           b == '\r' || b == '\f' || b == '\v';
}

bool is_reserved(char c) {
    return c == '\'' || c == '"' || c == '`' || c == '\\' || c == '#';
}

bool is_letter(const char* p, int n) {
    if (n == 1) {
        u_i1 b = ub(*p);
        if (CM_isUTF8 && b >= 0x80) return false;
        return (CM_AttrTab[b] & (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA)) != 0;
    }
    if (!char_complete(p, n)) return false;
    if (CM_isUTF8)
        return (cmu_getutf8property(reinterpret_cast<const u_i1*>(p), n) &
                (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA)) != 0;
    return true;  // a double-byte character
}

bool is_name_start(const char* p, int n) {
    // A digit may start a name element, so "3a" is accepted. The limit of 0x80 keeps out higher
    // bytes that carry the digit attribute.
    if (n == 1 && ((CM_AttrTab[ub(*p)] & CM_A_DIGIT) && ub(*p) < 0x80)) return true;
    return (n == 1 && *p == '_') || is_letter(p, n);
}

bool is_name_cont(const char* p, int n) {
    if (n == 1 && (*p == '-' || *p == '$' || *p == '@' || *p == '#')) return true;
    return is_name_start(p, n);
}

// A byte is a character of its own when char_len gives 1 whatever follows.
u_i1 ByteClasses::classify(char c) {
    const u_i1 b = ub(c);
    const bool single = b != 0 && (!CM_isDBL || (CM_isUTF8 ? b < 0x80 : !(CM_AttrTab[b] & CM_A_DBL1)));
    // kKnown is part of the result for these bytes too, but without kSingle: callers then have to
    // look at the whole character with char_len.
    if (!single) return kKnown;
    const char p[2] = {c, '\0'};
    u_i1 k = kKnown | kSingle;
    if (is_white(p, 1)) k |= kWhite;
    if (is_letter(p, 1)) k |= kLetter;
    if (is_name_start(p, 1)) k |= kStart;
    if (is_name_cont(p, 1)) k |= kCont;
    if (is_reserved(c)) k |= kReserved;
    return k;
}

bool element_ok(const char* element, ByteClasses& classes) {
    // A "*" stands alone or ends an element: "*" and "ab*" pass, "*a" and "a*b" do not. lookup
    // treats only the lone "*" as a wildcard; "ab*" matches as plain text.
    if (element[0] == '*' && element[1] == '\0') return true;
    const char* p = element;
    int n = classes.len(p);
    if (!classes.name_start(p, n)) return false;
    p += n;
    while (*p) {
        const u_i1 k = classes.of(*p);
        if (k & ByteClasses::kSingle) {
            // "*" is not a continuation character, so the loop stops at it and the test after the
            // loop decides whether it was the last byte.
            if (!(k & ByteClasses::kCont)) break;
            p++;
            continue;
        }
        n = char_len(p);
        if (!is_name_cont(p, n)) break;
        p += n;
    }
    if (*p == '*') p++;
    return *p == '\0';
}

bool context_ok(const PM_STORE* ctx) { return ctx != nullptr && ctx->magic == PM_MAGIC; }

char* pool_alloc(PM_STORE* ctx, size_t size) {
    // Rounded up to 8, for instance 13 to 16, so each piece starts aligned for the record that
    // new_record puts there.
    size = (size + 7) & ~static_cast<size_t>(7);
    if (ctx->pool == nullptr || ctx->pool_left < static_cast<i8>(size)) {
        // A new chunk replaces the current one and what was left in that one is not used again. A
        // request of 1500 bytes is rounded to 1504 and gets a chunk of just that size, so the next
        // request takes a new chunk.
        size_t chunk = size > 1024 ? size : 1024;
        STATUS st = OK;
        auto p = static_cast<char*>(
            QZMEreqmem(static_cast<u_i2>(ctx->memory_tag), chunk, 0, &st));
        if (p == nullptr) return nullptr;
        ctx->pool = p;
        ctx->pool_left = static_cast<i8>(chunk);
    }
    // The piece is not cleared; callers fill in what they use.
    char* out = ctx->pool;
    ctx->pool += size;
    ctx->pool_left -= static_cast<i8>(size);
    return out;
}

char* pool_strdup(PM_STORE* ctx, const std::string& text) {
    char* p = pool_alloc(ctx, text.size() + 1);
    if (p) std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

STATUS get(PM_STORE* ctx, const char* name, const char** value) {
    Request rq;
    // A malformed name is simply not found here and in remove, while insert answers PM_BAD_REQUEST
    // for it.
    if (!parse_request(ctx, name, rq)) return PM_NOT_FOUND;
    PM_STORE_RECORD* r = lookup(ctx, rq, 0, nullptr);
    if (r == nullptr) return PM_NOT_FOUND;
    // Points at the store's own text, not a copy: callers must not change or free it, and it ends
    // with the context. A null value pointer just asks whether the name resolves.
    if (value) *value = r->value;
    return OK;
}

STATUS insert(PM_STORE* ctx, const char* name, const char* value) {
    ByteClasses classes;
    // Checked on the name as given, before it is folded and split; the null test comes first
    // because has_white reads the text.
    if (name == nullptr || has_white(name, classes)) return PM_BAD_REQUEST;
    Request rq;
    if (!parse_request(ctx, name, rq) || !storable(rq, classes)) return PM_BAD_REQUEST;
    return insert_parsed(ctx, rq, value == nullptr ? "" : value);
}

STATUS remove(PM_STORE* ctx, const char* name) {
    Request rq;
    if (!parse_request(ctx, name, rq)) return PM_NOT_FOUND;
    return remove_parsed(ctx, rq);
}

STATUS replace(PM_STORE* ctx, const char* name, const char* value, ByteClasses& classes) {
    Request rq;
    if (!parse_request(ctx, name, rq)) return PM_NOT_FOUND;
    // Worked out before the lookup, but a name that fails it still has its old value removed below
    // before PM_BAD_REQUEST is returned. value must not be null here, unlike in insert.
    const bool valid = !has_white(name, classes) && storable(rq, classes);
    PM_STORE_RECORD* rec = find_exact(ctx, rq);
    if (rec != nullptr && rec->value != nullptr) {
        // The name keeps its records and its place in the sorted list (the
        // full name is the same) and takes a new block: what a delete and
        // a fresh insert of it leave.
        if (valid) {
            // sorted holds pointers to records, so the new name shows up there without a move. The
            // old block stays in the pool, so a value handed out earlier can still be read.
            if (char* block = name_block(ctx, rq, value, std::strlen(value))) {
                rec->name = block;
                rec->value = block + rq.full_length() + 1;
                return OK;
            }
        }
        // Reached for an invalid name or when no block could be had. In the second case the insert
        // below tries once more, and if it fails as well the name is left without a value.
        remove_parsed(ctx, rq);
    }
    if (!valid) return PM_BAD_REQUEST;
    return insert_parsed(ctx, rq, value);
}

}  // namespace pm

// ---- contexts ----

STATUS PMmInit(PM_STORE** context) {
    if (context == nullptr) return PM_NO_INIT;
    // The store reads its files in the installation's character set.
    char* inst = nullptr;
    NMgtAt("QZ_INSTALLATION", &inst);
    std::string var = "QZ_CHARSET";
    // An installation "AB" reads the variable QZ_CHARSETAB; with none set the plain QZ_CHARSET is
    // read.
    if (inst != nullptr && *inst != '\0') var += inst;
    char* cs = nullptr;
    NMgtAt(var.c_str(), &cs);
    if (cs != nullptr && *cs != '\0') {
        char name[256];
        std::snprintf(name, sizeof name, "%s", cs);
        CL_SYSCALL_ERROR err;
        CMset_attr(name, &err);
    }

    // Each context has its own memory tag. The context, its pool chunks, the sorted array and its
    // compiled expressions are requested under it, which is how PMmFree gives them back together.
    u_i2 tag = QZMEgettag();
    if (tag == 0) return PM_NO_MEMORY;
    STATUS st = OK;
    // The bucket levels are cleared when a name first reaches them
    // (levels_ready): everything else starts zeroed here.
    auto ctx = static_cast<PM_STORE*>(QZMEreqmem(tag, sizeof(PM_STORE), 0, &st));
    if (ctx == nullptr) {
        QZMEfreetag(tag);
        return PM_NO_MEMORY;
    }
    auto* raw = reinterpret_cast<char*>(ctx);
    constexpr size_t kBuckets = offsetof(PM_STORE, bucket);
    constexpr size_t kAfter = kBuckets + sizeof ctx->bucket;
    // Clears everything before and after the bucket array, also fields added later on either side.
    // levels_ready lies outside the array and becomes 0, which marks each level as not yet
    // cleared.
    std::memset(raw, 0, kBuckets);
    std::memset(raw + kAfter, 0, sizeof(PM_STORE) - kAfter);
    ctx->memory_tag = static_cast<i2>(tag);
    // -1 means no default is set: the loop that expands "!" then runs zero times.
    ctx->high_default = -1;
    ctx->magic = PM_MAGIC;
    *context = ctx;
    return OK;
}

STATUS PMmFree(PM_STORE* ctx) {
    if (!pm::context_ok(ctx)) return PM_NO_INIT;
    ctx->magic = 0;
    // Copied out first, because ctx itself was requested under this tag and must not be read after
    // QZMEtfree.
    auto tag = static_cast<u_i2>(ctx->memory_tag);
    QZMEtfree(tag);
    QZMEfreetag(tag);
    return OK;
}

STATUS PMinit() {
    if (context0 != nullptr) return PM_DUP_INIT;
    PM_STORE* c0 = nullptr;
    PM_STORE* sc = nullptr;
    if (PMmInit(&c0) != OK) return PM_NO_MEMORY;
    // Either both contexts exist or neither: the first is freed when the second cannot be made, so
    // PMinit can be called again.
    if (PMmInit(&sc) != OK) {
        PMmFree(c0);
        return PM_NO_MEMORY;
    }
    MUw_semaphore(&context0_sem, "PM context0 sem");
    MUw_semaphore(&scratch_sem, "PM scratch sem");
    // Set last, when the contexts and semaphores are ready, since a non-null context0 is what
    // tells the public routines that the store can be used.
    context0 = c0;
    scratch = sc;
    return OK;
}

// Across fork: the store's lock, then the scratch lock (neither is taken
// under the other); in use only between PMinit and PMfree.
namespace {
PC_FORK_LOCK pm_context0_fork = {
    .name = "PM context0 sem", .rank = PC_RANK_PM_CONTEXT0, .kind = PC_FORK_SEMAPHORE, .taken = true,
    .lock = &context0_sem,
};
PC_FORK_LOCK pm_scratch_fork = {
    .name = "PM scratch sem", .rank = PC_RANK_PM_SCRATCH, .kind = PC_FORK_SEMAPHORE, .taken = true,
    .lock = &scratch_sem,
};
// The priority places this constructor in a fixed order among static objects of other source
// files, and ahead of those that have no priority.
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED pm_enlisted{&pm_context0_fork, &pm_scratch_fork};
}  // namespace

STATUS PMfree() {
    if (context0 == nullptr) return PM_NO_INIT;
    // No semaphore is taken here, so the caller must see to it that no other call on the store is
    // running. Values and names handed out earlier end with the contexts.
    PMmFree(context0);
    PMmFree(scratch);
    context0 = nullptr;
    scratch = nullptr;
    MUr_semaphore(&context0_sem);
    MUr_semaphore(&scratch_sem);
    std::memset(&context0_sem, 0, sizeof context0_sem);
    std::memset(&scratch_sem, 0, sizeof scratch_sem);
    return OK;
}

// ---- lookup ----

STATUS PMmGet(PM_STORE* ctx, const char* name, const char** value) {
    if (!pm::context_ok(ctx)) return PM_NO_INIT;
    return pm::get(ctx, name, value);
}

STATUS PMget(const char* name, const char** value) {
    if (!pm::context_ok(context0)) return PM_NO_INIT;
    StoreHold hold(&scratch_sem);
    if (hold.status() != OK) return hold.status();
    return pm::get(context0, name, value);
}

// ---- insert and delete ----

STATUS PMmInsert(PM_STORE* ctx, const char* name, const char* value) {
    if (!pm::context_ok(ctx)) return PM_NO_INIT;
    return pm::insert(ctx, name, value);
}

STATUS PMmDelete(PM_STORE* ctx, const char* name) {
    if (!pm::context_ok(ctx)) return PM_NO_INIT;
    return pm::remove(ctx, name);
}

// ---- scan ----

STATUS PMmScan(PM_STORE* ctx, const char* expression, PM_SCAN_REC* state, const char* start,
               const char** name, const char** value) {
    if (!pm::context_ok(ctx)) return PM_NO_INIT;
    if (state == nullptr) return PM_NOT_FOUND;
    if (expression != nullptr) {
        // An expression starts a new scan at the first entry; a null one continues with the
        // expression and position kept in state. The compiled form is requested under the
        // context's tag, so state must not be used after the context is freed.
        if (REcompile(expression, &state->expression, static_cast<u_i2>(ctx->memory_tag)) != OK)
            return PM_BAD_REGEXP;
        state->position = 0;
    }
    if (state->expression == nullptr) return PM_NOT_FOUND;
    // The scan goes on after start, not at it: with "A", "B" and "C" stored, start "B" gives
    // position 2 and so "C". start is compared as it stands, so it must be in the context's case.
    if (start != nullptr) state->position = upper_bound(ctx, start, nullptr);
    for (i4 i = state->position; i < ctx->count; i++) {
        if (REexec(state->expression, ctx->sorted[i]->name)) {
            // The position is an index into the sorted list. An insert or delete between two calls
            // can shift the entries under it; passing the last name as start finds the place
            // again.
            state->position = i + 1;
            if (name) *name = ctx->sorted[i]->name;
            if (value) *value = ctx->sorted[i]->value;
            return OK;
        }
    }
    // Further calls with a null expression and no start then end at once, rather than testing the
    // same entries again.
    state->position = ctx->count;
    return PM_NOT_FOUND;
}

// ---- restriction, defaults and name helpers ----

STATUS PMmRestrict(PM_STORE* ctx, const char* expression) {
    if (!pm::context_ok(ctx)) return PM_NO_INIT;
    if (expression == nullptr) {
        ctx->restriction = nullptr;
        return OK;
    }
    if (REcompile(expression, &ctx->restriction, static_cast<u_i2>(ctx->memory_tag)) != OK)
        return PM_BAD_REGEXP;
    return OK;
}

STATUS PMmSetDefault(PM_STORE* ctx, i4 index, const char* element) {
    if (!pm::context_ok(ctx)) return PM_NO_INIT;
    if (index < 0 || index >= PM_MAX_ELEM) return PM_BAD_INDEX;
    if (element == nullptr) {
        ctx->defaults[index] = nullptr;
        ctx->high_default = -1;
        for (i4 i = index - 1; i >= 0; i--)
            if (ctx->defaults[i]) {
                ctx->high_default = i;
                break;
            }
        return OK;
    }
    pm::ByteClasses classes;
    // A dot would turn one default into several elements, which would upset the count and the
    // stored lengths of a parsed request.
    if (has_white(element, classes) || std::strchr(element, '.') != nullptr) return PM_BAD_REQUEST;
    // Folded like a name, because parse_request puts defaults into requests that have already been
    // folded.
    char* copy = pm::pool_strdup(ctx, fold(ctx, element));
    if (copy == nullptr) return PM_NO_MEMORY;
    ctx->defaults[index] = copy;
    // Gaps are allowed: with only index 2 set, high_default is 2 and "!" expands to "*", "*" and
    // that default.
    if (index > ctx->high_default) ctx->high_default = index;
    return OK;
}

const char* PMmGetDefault(PM_STORE* ctx, i4 index) {
    if (!pm::context_ok(ctx) || index < 0 || index >= PM_MAX_ELEM) return nullptr;
    return ctx->defaults[index];
}

STATUS PMmLowerOn(PM_STORE* ctx) {
    if (!pm::context_ok(ctx)) return PM_NO_INIT;
    // Acts on names folded from now on. Names and defaults already stored keep their case and
    // would no longer match, so this belongs before the first insert or default.
    ctx->lower = 1;
    return OK;
}

// Counts dots, and one leading dot is ignored: "a.b.c" gives 3, ".a.b" gives 2 and an empty name
// 1. ctx is not read.
i4 PMmNumElem(PM_STORE* ctx, const char* name) {
    if (name == nullptr) return 0;
    const char* p = name;
    if (*p == '.') p++;
    i4 n = 1;
    for (; *p; p++)
        if (*p == '.') n++;
    return n;
}

const char* PMmGetElem(PM_STORE* ctx, i4 index, const char* name) {
    if (!pm::context_ok(ctx) || name == nullptr || index < 0 || index >= PM_MAX_ELEM)
        return nullptr;
    const char* p = name;
    if (*p == '.') p++;
    // index counts from 0: in ".a.b.c" element 1 is "b", and 3 gives null because no dot is left
    // to step over.
    for (i4 i = 0; i < index; i++) {
        p = std::strchr(p, '.');
        if (p == nullptr) return nullptr;
        p++;
    }
    const char* end = std::strchr(p, '.');
    std::string e(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
    if (e.empty()) return nullptr;
    // Each call adds a copy to the pool that lives as long as the context, so calling this in a
    // loop makes the context grow.
    return pm::pool_strdup(ctx, e);
}

namespace {

// Split at dots into at most ten elements; false beyond ten.
bool split(const std::string& text, std::vector<std::string>& out) {
    out.clear();
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        out.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        // Tested after the push, so an eleventh element is what fails. Callers may then index
        // defaults by position. Empty elements are kept, unlike in parse_request.
        if (out.size() > PM_MAX_ELEM) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

const char* PMmExpToRegExp(PM_STORE* ctx, const char* pattern) {
    if (!pm::context_ok(ctx) || pattern == nullptr) return nullptr;
    std::vector<std::string> elems;
    // With default 1 set to "B", the pattern "a.$.%" becomes "^A\.(B|\*)\.[^.]*$" in a context
    // that folds to upper case. It can be given to PMmScan, which tests full stored names.
    if (!split(fold(ctx, pattern), elems)) return nullptr;
    std::string rx = "^";
    for (size_t i = 0; i < elems.size(); i++) {
        if (i) rx += "\\.";
        const std::string& e = elems[i];
        if (e == "*") {
            rx += "\\*";
        } else if (e == "$") {
            // Taken by the element's place in the pattern. A "!" before it counts as one place
            // here, however many defaults are set.
            const char* d = ctx->defaults[i];
            if (d == nullptr || std::strcmp(d, "*") == 0)
                rx += "\\*";
            else
                rx += std::string("(") + d + "|\\*)";
        } else if (e == "!") {
            // ".+" also matches dots, so "!" can cover several elements, while "%" stays within
            // one.
            rx += ".+";
        } else if (e == "%") {
            rx += "[^.]*";
        } else {
            rx += e;
        }
    }
    rx += "$";
    return pm::pool_strdup(ctx, rx);
}

const char* PMmExpandRequest(PM_STORE* ctx, const char* name) {
    if (!pm::context_ok(ctx) || name == nullptr) return nullptr;
    // A name that is already the last expansion is handed back as it is, without another copy in
    // the pool.
    if (ctx->last_expansion != nullptr && std::strcmp(name, ctx->last_expansion) == 0)
        return ctx->last_expansion;
    std::vector<std::string> elems;
    if (!split(name, elems)) return nullptr;
    std::string out;
    for (size_t i = 0; i < elems.size(); i++) {
        if (i) out += '.';
        // "$" is replaced in the last place too, where parse_request leaves it as text. "!" is
        // kept, and the rest of the name is not folded.
        if (elems[i] == "$")
            out += ctx->defaults[i] ? ctx->defaults[i] : "*";
        else
            out += elems[i];
    }
    ctx->last_expansion = pm::pool_strdup(ctx, out);
    return ctx->last_expansion;
}

const char* PMhost() {
    static char host[65];
    // The name is worked out once and kept; later calls return the same static buffer.
    static bool done = false;
    if (!done) {
        char raw[65];
        GChostname(raw, sizeof raw);
        std::string out;
        for (const char* p = raw; *p;) {
            // Dots become "_" so that the host name fits into a stored name as a single element.
            // Going by whole characters leaves a byte inside a multi-byte character alone even if
            // it has the value of a dot.
            int n = pm::char_len(p);
            if (n == 1 && *p == '.')
                out += '_';
            else
                out.append(p, static_cast<size_t>(n));
            p += n;
        }
        // With no host name, "*" is used, so the element still has a valid form in a name.
        if (out.empty()) out.assign(1, '*');
        std::snprintf(host, sizeof host, "%s", out.c_str());
        done = true;
    }
    return host;
}

// ---- the public routines on context0 ----

#define PM_ON_CONTEXT0(call)                                   \
    do {                                                       \
        if (!pm::context_ok(context0)) return PM_NO_INIT;      \
        StoreHold hold(&context0_sem);                         \
        if (hold.status() != OK) return hold.status();         \
        return call;                                           \
    } while (0)

// The macro returns from the function itself. Its hold is released after the PMm routine has given
// its result, so that routine must not take context0_sem again.
STATUS PMload(LO_PATH* location, PM_ERR_FUNC error_routine) {
    PM_ON_CONTEXT0(PMmLoad(context0, location, error_routine));
}
// The semaphore covers one step, not the whole scan: other threads may change the store between
// two calls.
STATUS PMscan(const char* expression, PM_SCAN_REC* state, const char* start, const char** name,
              const char** value) {
    PM_ON_CONTEXT0(PMmScan(context0, expression, state, start, name, value));
}
STATUS PMinsert(const char* name, const char* value) {
    PM_ON_CONTEXT0(PMmInsert(context0, name, value));
}
STATUS PMdelete(const char* name) { PM_ON_CONTEXT0(PMmDelete(context0, name)); }
STATUS PMwrite(LO_PATH* location) { PM_ON_CONTEXT0(PMmWrite(context0, location)); }
STATUS PMrestrict(const char* expression) { PM_ON_CONTEXT0(PMmRestrict(context0, expression)); }
STATUS PMsetDefault(i4 index, const char* element) {
    PM_ON_CONTEXT0(PMmSetDefault(context0, index, element));
}
STATUS PMlowerOn() { PM_ON_CONTEXT0(PMmLowerOn(context0)); }

// The routines that return text have no status to give, so an uninitialised store and a failed
// lock both come back as null.
const char* PMgetDefault(i4 index) {
    if (!pm::context_ok(context0)) return nullptr;
    StoreHold hold(&context0_sem);
    return hold.status() == OK ? PMmGetDefault(context0, index) : nullptr;
}
// Needs neither the check nor the lock, because PMmNumElem looks only at the name.
i4 PMnumElem(const char* name) { return PMmNumElem(context0, name); }
// The lock is needed although this only takes a name apart: the copy comes from the context's
// pool, which an insert also moves forward.
const char* PMgetElem(i4 index, const char* name) {
    if (!pm::context_ok(context0)) return nullptr;
    StoreHold hold(&context0_sem);
    return hold.status() == OK ? PMmGetElem(context0, index, name) : nullptr;
}
const char* PMexpToRegExp(const char* pattern) {
    if (!pm::context_ok(context0)) return nullptr;
    StoreHold hold(&context0_sem);
    return hold.status() == OK ? PMmExpToRegExp(context0, pattern) : nullptr;
}
const char* PMexpandRequest(const char* name) {
    if (!pm::context_ok(context0)) return nullptr;
    StoreHold hold(&context0_sem);
    return hold.status() == OK ? PMmExpandRequest(context0, name) : nullptr;
}
