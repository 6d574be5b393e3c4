// Character-set converter choice and map files.
//
// Files live in the admin directory's "ucharmaps" (the map "default" also in
// the admin directory itself), are read in whole 1024-byte blocks and hold
// little-endian integers.
//
// Alias table "aliasmaptbl":
//
//   0      u64 T   meaningful bytes of the file, this field included
//   8      u64 L1  bytes of the converter section
//   16     converter rows of 108 bytes: NUL-terminated map-file name, rest unread
//   A      u64 L2  bytes of the alias section  (A = round8(16 + L1))
//   A + 8  alias rows of 156 bytes: bytes 50.. normalised alias name (NUL-
//          terminated), byte 152 i32 index of its converter row
//
// Map file:
//
//   0      u64 N1  bytes of the validity section (not 0)
//   8      u64 N2  bytes of the mapping section (not 0)
//   292    u32 substitution code;  296 u16 preferred substitution (0: none)
//   304    validity records of 36 bytes: 0-14 state name, 15-29 target
//          ("VALID", "INVALID", "UNASSIGNED" or a state name), 30 u16 first
//          byte, 32 u16 last byte (inclusive)
//   B      mapping records of 8 bytes: u32 local code, u16 UCS-2 value
//          (B = round8(304 + N1))
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "cl/hdr/cm.h"
#include "cl/hdr/er.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/aducsmap.h"
#include "common/hdr/adu.h"

namespace {

constexpr i4 BLOCK = CM_COL_BLOCK;
constexpr u_i8 CONVERTER_ROW = 108;
constexpr u_i8 ALIAS_ROW = 156;
constexpr u_i8 ALIAS_NAME_AT = 50;
constexpr u_i8 ALIAS_INDEX_AT = 152;
constexpr u_i8 VALIDITY_RECORD = 36;
constexpr u_i8 MAPPING_RECORD = 8;
// Files larger than this are refused rather than read (a map of every
// three-byte code is far below it).
constexpr u_i8 MAX_FILE = 64u << 20;

u_i8 round8(u_i8 n) { return (n + 7) & ~u_i8{7}; }

u_i8 le64(const u_i1* p) {
    u_i8 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
u_i4 le32(const u_i1* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u_i4>(p[3]) << 24); }
u_i2 le16(const u_i1* p) { return static_cast<u_i2>(p[0] | (p[1] << 8)); }

void* alloc(u_i8 size, bool zero) {
    STATUS st = OK;
    return QZMEreqmem(0, size, zero ? 1 : 0, &st);
}
void release(void* p) {
    if (p != nullptr) MEfree(p);
}

// Reads a whole collation-directory file of at least `min_bytes` and at most
// `total(first block)` bytes into a fresh block (a multiple of BLOCK bytes).
// The file is opened by the caller and closed here. Returns NULL on failure,
// err then holding the failed call (errnum 0: the file is short or its
// sizes are out of range).
template <class TotalFn>
u_i1* read_whole(TotalFn total_of, u_i8* held, CL_SYSCALL_ERROR& err) {
    u_i1 first[BLOCK];
    CL_SYSCALL_ERROR closing;
    if (CMread_col(reinterpret_cast<char*>(first), &err) != OK) {
        CMclose_col(&closing);
        return nullptr;
    }
    const u_i8 total = total_of(first);
    if (total == 0 || total > MAX_FILE) {
        CMclose_col(&closing);
        return nullptr;
    }
    const u_i8 blocks = (total + BLOCK - 1) / BLOCK;
    u_i1* buf = static_cast<u_i1*>(alloc(blocks * BLOCK, false));
    if (buf == nullptr) {
        CMclose_col(&err);
        return nullptr;
    }
    std::memcpy(buf, first, BLOCK);
    for (u_i8 b = 1; b < blocks; ++b) {
        if (CMread_col(reinterpret_cast<char*>(buf + b * BLOCK), &err) != OK) {
            release(buf);
            CMclose_col(&closing);
            return nullptr;
        }
    }
    if (CMclose_col(&err) != OK) {
        release(buf);
        return nullptr;
    }
    *held = blocks * BLOCK;
    return buf;
}

// Bounded copy of a NUL-terminated field; false when no NUL lies inside.
bool field(const u_i1* p, u_i8 room, char* out, u_i8 out_size) {
    const void* nul = std::memchr(p, 0, room);
    if (nul == nullptr) return false;
    const u_i8 n = static_cast<const u_i1*>(nul) - p;
    if (n >= out_size) return false;
    std::memcpy(out, p, n + 1);
    return true;
}

// Searches the alias rows for `wanted`; the converter name of the first
// equal row into `out` (256 bytes). True when found.
bool find_alias(const u_i1* conv, u_i8 l1, const u_i1* alias, u_i8 l2, const char* wanted,
                char* out) {
    if (wanted[0] == '\0') return false;
    const u_i8 rows = l2 / ALIAS_ROW;
    const u_i8 converters = l1 / CONVERTER_ROW;
    for (u_i8 r = 0; r < rows; ++r) {
        const u_i1* row = alias + r * ALIAS_ROW;
        char name[ALIAS_INDEX_AT - ALIAS_NAME_AT + 1];
        if (!field(row + ALIAS_NAME_AT, ALIAS_INDEX_AT - ALIAS_NAME_AT, name, sizeof name)) continue;
        if (std::strcmp(name, wanted) != 0) continue;
        const i4 ix = static_cast<i4>(le32(row + ALIAS_INDEX_AT));
        if (ix < 0 || static_cast<u_i8>(ix) >= converters) return false;
        return field(conv + ix * CONVERTER_ROW, CONVERTER_ROW, out, 256);
    }
    return false;
}

// --- map records -----------------------------------------------------------

void free_states(ADU_MAP_STATE* s) {
    while (s != nullptr) {
        ADU_MAP_STATE* next = s->next_state;
        release(s);
        s = next;
    }
}

void free_map(ADU_CHARSET_MAP* m) {
    if (m == nullptr) return;
    release(m->header);
    if (ADU_MAP_TO_UNICODE* t = m->to_unicode) {
        for (u_i4** mid : t->top) {
            if (mid == nullptr || mid == t->default_middle) continue;
            for (i4 i = 0; i < 256; ++i)
                if (mid[i] != t->default_leaf) release(mid[i]);
            release(mid);
        }
        release(t->default_middle);
        release(t->default_leaf);
        release(t);
    }
    if (ADU_MAP_FROM_UNICODE* f = m->from_unicode) {
        for (u_i2* leaf : f->top)
            if (leaf != nullptr && leaf != f->default_leaf) release(leaf);
        release(f->default_leaf);
        release(f);
    }
    free_states(m->states);
    release(m);
}

ADU_MAP_STATE* find_state(ADU_CHARSET_MAP* m, const char* name, bool create) {
    for (ADU_MAP_STATE* s = m->states; s != nullptr; s = s->next_state)
        if (strcasecmp(s->name, name) == 0) return s;
    if (!create) return nullptr;
    // The entries are read only through the table: only it is cleared.
    auto* s = static_cast<ADU_MAP_STATE*>(alloc(sizeof(ADU_MAP_STATE), false));
    if (s == nullptr) return nullptr;
    std::snprintf(s->name, sizeof s->name, "%s", name);
    std::memset(s->table, 0, sizeof s->table);
    s->next_state = nullptr;
    // Appended, so the list keeps the file's order.
    ADU_MAP_STATE** tail = &m->states;
    while (*tail != nullptr) tail = &(*tail)->next_state;
    *tail = s;
    return s;
}

// Builds the map from the file's bytes. 0, 1 (bad content) or 5 (memory).
DB_STATUS build_map(const u_i1* file, u_i8 held, ADU_CHARSET_MAP** out) {
    const u_i8 n1 = le64(file);
    const u_i8 n2 = le64(file + 8);
    if (n1 == 0 || n2 == 0) return 1;
    const u_i8 b = round8(ADU_MAP_HEADER_BYTES + n1);
    if (n1 > held || n2 > held || b + n2 > held) return 1;

    auto* m = static_cast<ADU_CHARSET_MAP*>(alloc(sizeof(ADU_CHARSET_MAP), true));
    if (m == nullptr) return 5;
    m->header = static_cast<u_i1*>(alloc(ADU_MAP_HEADER_BYTES, false));
    // Every field of the two table records is set below, before free_map
    // can see them: no clearing.
    auto* tu = static_cast<ADU_MAP_TO_UNICODE*>(alloc(sizeof(ADU_MAP_TO_UNICODE), false));
    auto* fu = static_cast<ADU_MAP_FROM_UNICODE*>(alloc(sizeof(ADU_MAP_FROM_UNICODE), false));
    auto* to_leaf = static_cast<u_i4*>(alloc(256 * sizeof(u_i4), false));
    auto* to_middle = static_cast<u_i4**>(alloc(256 * sizeof(u_i4*), false));
    auto* from_leaf = static_cast<u_i2*>(alloc(256 * sizeof(u_i2), true));
    if (!m->header || !tu || !fu || !to_leaf || !to_middle || !from_leaf) {
        for (void* p : {static_cast<void*>(tu), static_cast<void*>(fu), static_cast<void*>(to_leaf),
                        static_cast<void*>(to_middle), static_cast<void*>(from_leaf)})
            release(p);
        free_map(m);
        return 5;
    }
    std::memcpy(m->header, file, ADU_MAP_HEADER_BYTES);
    tu->default_leaf = to_leaf;
    tu->default_middle = to_middle;
    fu->default_leaf = from_leaf;
    for (i4 i = 0; i < 256; ++i) {
        tu->default_leaf[i] = 0xFFFD;
        tu->default_middle[i] = tu->default_leaf;
        tu->top[i] = tu->default_middle;
        fu->top[i] = fu->default_leaf;
    }
    m->to_unicode = tu;
    m->from_unicode = fu;

    // Validity states.
    for (u_i8 r = 0; r < n1 / VALIDITY_RECORD; ++r) {
        const u_i1* rec = file + ADU_MAP_HEADER_BYTES + r * VALIDITY_RECORD;
        char state_name[16];
        char target[16];
        if (!field(rec, 15, state_name, sizeof state_name) || !field(rec + 15, 15, target, sizeof target)) {
            free_map(m);
            return 1;
        }
        u_i2 first = le16(rec + 30);
        u_i2 last = le16(rec + 32);
        // Byte values beyond 255 lie outside a state table: clipped.
        if (first > 255) continue;
        if (last > 255) last = 255;
        u_i2 kind = 0;
        ADU_MAP_STATE* next = nullptr;
        if (strcasecmp(target, "VALID") == 0) {
            kind = ADU_MAP_VALID;
        } else if (strcasecmp(target, "INVALID") == 0) {
            kind = ADU_MAP_INVALID;
        } else if (strcasecmp(target, "UNASSIGNED") == 0) {
            kind = ADU_MAP_UNASSIGNED;
        } else if ((next = find_state(m, target, true)) == nullptr) {
            free_map(m);
            return 5;
        }
        ADU_MAP_STATE* state = find_state(m, state_name, true);
        if (state == nullptr) {
            free_map(m);
            return 5;
        }
        // A later record for the same byte replaces the entry in place.
        for (u_i4 c = first; c <= last; ++c) {
            ADU_MAP_STATE_ENTRY* e = &state->entry[c];
            e->kind = kind;
            e->next = next ? next->table : nullptr;
            state->table[c] = e;
        }
    }

    // Mappings.
    for (u_i8 r = 0; r < n2 / MAPPING_RECORD; ++r) {
        const u_i1* rec = file + b + r * MAPPING_RECORD;
        const u_i4 code = le32(rec) & 0xFFFFFF;
        const u_i2 uni = le16(rec + 4);
        u_i4**& mid = tu->top[(code >> 16) & 0xFF];
        if (mid == tu->default_middle) {
            auto* fresh = static_cast<u_i4**>(alloc(256 * sizeof(u_i4*), false));
            if (fresh == nullptr) {
                free_map(m);
                return 5;
            }
            for (i4 i = 0; i < 256; ++i) fresh[i] = tu->default_leaf;
            mid = fresh;
        }
        u_i4*& leaf = mid[(code >> 8) & 0xFF];
        if (leaf == tu->default_leaf) {
            auto* fresh = static_cast<u_i4*>(alloc(256 * sizeof(u_i4), false));
            if (fresh == nullptr) {
                free_map(m);
                return 5;
            }
            for (i4 i = 0; i < 256; ++i) fresh[i] = 0xFFFD;
            leaf = fresh;
        }
        leaf[code & 0xFF] = uni;
        u_i2*& back = fu->top[uni >> 8];
        if (back == fu->default_leaf) {
            back = static_cast<u_i2*>(alloc(256 * sizeof(u_i2), true));
            if (back == nullptr) {
                free_map(m);
                return 5;
            }
        }
        back[uni & 0xFF] = static_cast<u_i2>(code & 0xFFFF);
    }
    *out = m;
    return 0;
}

// Writes message id with its two texts to standard error; when the message
// files cannot give it, its short name and the texts.
void report(STATUS id, const char* name, const char* first, const char* second) {
    ER_MSG_PARAM params[2] = {{-1, const_cast<char*>(first)}, {-1, const_cast<char*>(second)}};
    char text[ER_MAX_LEN + 1];
    i4 len = 0;
    CL_SYSCALL_ERROR err;
    if (ERslookup(id, nullptr, 0, nullptr, text, ER_MAX_LEN, 1, &len, &err, 2, params) == OK)
        std::fprintf(stderr, "%.*s\n", static_cast<int>(len), text);
    else
        std::fprintf(stderr, "%s %s %s\n", name, first, second);
}

void report_missing_default() {
    char p1[LO_MAX_LOC + 64];
    char p2[LO_MAX_LOC + 64];
    adu_admin_path("ucharmaps", "default", p1, sizeof p1);
    adu_admin_path(nullptr, "default", p2, sizeof p2);
    report(E_AD8020_NO_DEFAULT_MAP, "E_AD8020", p1, p2);
}

// The "default" map of the directory kind names is there but cannot be
// used; err is the failed call (errnum 0: short or malformed).
void report_unusable_default(i4 kind, const CL_SYSCALL_ERROR& err) {
    char path[LO_MAX_LOC + 64];
    adu_admin_path(kind == CM_UCHARMAP_LOC ? "ucharmaps" : nullptr, "default", path, sizeof path);
    char why[160];
    adu_file_failure(err, why, sizeof why);
    report(E_AD8021_BAD_DEFAULT_MAP, "E_AD8021", path, why);
}

}  // namespace

void adu_admin_path(const char* subdir, const char* name, char* out, size_t size) {
    LO_PATH loc;
    char* text = nullptr;
    if (NMloc(NM_ADMIN, LO_KIND_DIR, nullptr, &loc) != OK || LOtos(&loc, &text) != OK || !text) {
        std::snprintf(out, size, "%s%s%s", subdir ? subdir : "", subdir ? "/" : "", name);
        return;
    }
    std::snprintf(out, size, "%s/%s%s%s", text, subdir ? subdir : "", subdir ? "/" : "", name);
}

void adu_file_failure(const CL_SYSCALL_ERROR& err, char* out, size_t size) {
    // What the opener of installation files gives a FIFO or a device.
    if (err.errnum == EINVAL)
        std::snprintf(out, size, "it is not a regular file");
    else if (err.errnum != 0)
        std::snprintf(out, size, "%s", qzCLstrerror(err.errnum));
    else
        std::snprintf(out, size, "it is empty, cut short or malformed");
}

void adu_csnormalize(const char* text, i4 length, char* out) {
    i4 o = 0;
    for (i4 i = 0; i < length && text[i] != '\0';) {
        const u_i1 c = static_cast<u_i1>(text[i]);
        i4 n = 1;
        if (CM_isUTF8 && c >= 0x80) {
            n = CM_UTF8Bytes[c] > 0 ? CM_UTF8Bytes[c] : 1;
            if (i + n > length) break;
            const u_i2 attr = cmu_getutf8property(reinterpret_cast<const u_i1*>(text + i), n);
            if (attr & (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA | CM_A_DIGIT)) {
                if (o + 4 >= 63) break;
                cmu_getutf8_tolower(text + i, n, out + o, n);
                o += n;
            }
        } else if (!CM_isUTF8 && CM_isDBL && (CM_AttrTab[c] & CM_A_DBL1)) {
            n = 2;
            if (i + n > length) break;
            if (o + 2 >= 63) break;
            out[o++] = text[i];
            out[o++] = text[i + 1];
        } else {
            const u_i2 attr = CM_AttrTab[c];
            if (attr & (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA | CM_A_DIGIT)) {
                if (o + 1 >= 63) break;
                out[o++] = (attr & CM_A_UPPER) ? static_cast<char>(CM_CaseTab[c]) : text[i];
            }
        }
        i += n;
    }
    out[o] = '\0';
}

DB_STATUS adu_getconverter(char* name) {
    char* conv = nullptr;
    NMgtAt("QZ_UNICODE_CONVERTER", &conv);
    if (conv != nullptr && conv[0] != '\0') {
        std::snprintf(name, 256, "%.255s", conv);
        return 0;
    }
    CL_SYSCALL_ERROR err;
    if (CMopen_col("aliasmaptbl", &err, CM_UCHARMAP_LOC) != OK) return 1;
    u_i8 held = 0;
    u_i1* file = read_whole([](const u_i1* first) { return le64(first); }, &held, err);
    if (file == nullptr) return 1;
    const u_i8 t = le64(file) < held ? le64(file) : held;
    const u_i8 l1 = t >= 16 ? le64(file + 8) : 0;
    const u_i8 a = round8(16 + l1);
    if (t < 16 || l1 > t || a + 8 > t) {
        release(file);
        return 1;
    }
    u_i8 l2 = le64(file + a);
    if (l2 > t - (a + 8)) l2 = t - (a + 8);
    const u_i1* conv_sec = file + 16;
    const u_i1* alias_sec = file + a + 8;

    // The platform's set decides only through an alias row. When the name
    // of the environment's locale already tells a set that no row names,
    // the C library's answer cannot change the choice (a locale it does not
    // know gives no set, which no row names either): the locale is not
    // loaded to ask it.
    char platform[64] = {};
    char platform_norm[64] = {};
    bool ask = CM_charset_of_locale_name(platform) != OK;
    if (!ask) {
        adu_csnormalize(platform, static_cast<i4>(std::strlen(platform)), platform_norm);
        ask = find_alias(conv_sec, l1, alias_sec, l2, platform_norm, name);
    }
    if (ask) {
        if (CM_getcharset(platform) != OK) platform[0] = '\0';
        adu_csnormalize(platform, static_cast<i4>(std::strlen(platform)), platform_norm);
    } else {
        platform_norm[0] = '\0';
    }

    if (!find_alias(conv_sec, l1, alias_sec, l2, platform_norm, name)) {
        std::snprintf(name, 256, "default");
        char inst[16] = {};
        CMget_charset_name(inst);
        if (strcasecmp(inst, "UTF8") != 0) {
            char inst_norm[64] = {};
            adu_csnormalize(inst, static_cast<i4>(std::strlen(inst)), inst_norm);
            char found[256];
            if (find_alias(conv_sec, l1, alias_sec, l2, inst_norm, found))
                std::memcpy(name, found, sizeof found);
        }
    }
    release(file);
    return 0;
}

DB_STATUS adu_readmap(const char* name) {
    if (name == nullptr || Adf_globs == nullptr) return 1;
    // "default" is the last resort: why it failed is said here.
    const bool last = strcasecmp(name, "default") == 0;
    CL_SYSCALL_ERROR err;
    i4 kind = CM_UCHARMAP_LOC;
    if (CMopen_col(name, &err, kind) != OK) {
        if (!last) return 1;
        const CL_SYSCALL_ERROR first = err;
        kind = 2;
        if (CMopen_col(name, &err, kind) != OK) {
            // No call failed (errnum 0) when the path could not be formed,
            // as without an installation: the map is missing, not unusable.
            const auto absent = [](const CL_SYSCALL_ERROR& e) { return e.errnum == 0 || e.errnum == ENOENT; };
            if (!absent(first)) report_unusable_default(CM_UCHARMAP_LOC, first);
            else if (!absent(err)) report_unusable_default(kind, err);
            else report_missing_default();
            return 1;
        }
    }
    u_i8 held = 0;
    u_i1* file = read_whole(
        [](const u_i1* first) {
            const u_i8 n1 = le64(first);
            const u_i8 n2 = le64(first + 8);
            if (n1 > MAX_FILE || n2 > MAX_FILE) return MAX_FILE + 1;
            return round8(ADU_MAP_HEADER_BYTES + n1) + n2;
        },
        &held, err);
    if (file == nullptr) {
        if (last) report_unusable_default(kind, err);
        return 1;
    }
    ADU_CHARSET_MAP* map = nullptr;
    const DB_STATUS st = build_map(file, held, &map);
    release(file);
    if (st != 0) {
        if (last) report_unusable_default(kind, CL_SYSCALL_ERROR{});
        return st;
    }
    Adf_globs->srv_unicode_map = map;
    return 0;
}

u_i4 adu_map_get_chartouni(u_i4*** top, u_i4 code) {
    return top[(code >> 16) & 0xFF][(code >> 8) & 0xFF][code & 0xFF];
}

u_i2 adu_map_get_unitochar(u_i2** top, u_i2 unit) { return top[unit >> 8][unit & 0xFF]; }

DB_STATUS adu_map_check_validity(ADU_MAP_STATE* states, u_i4 code) {
    ADU_MAP_STATE* first = nullptr;
    for (ADU_MAP_STATE* s = states; s != nullptr; s = s->next_state)
        if (strcasecmp(s->name, "FIRST") == 0) {
            first = s;
            break;
        }
    if (first == nullptr) return E_DB_ERROR;
    u_i1 bytes[3] = {static_cast<u_i1>(code >> 16), static_cast<u_i1>(code >> 8),
                     static_cast<u_i1>(code)};
    i4 at = 0;
    while (at < 2 && bytes[at] == 0) ++at;
    ADU_MAP_STATE_ENTRY** table = first->table;
    ADU_MAP_STATE_ENTRY* e = table[bytes[at++]];
    if (e == nullptr) return E_DB_ERROR;
    while (e->next != nullptr && at < 3) {
        e = e->next[bytes[at++]];
        if (e == nullptr) return E_DB_ERROR;
    }
    return (e->kind & ADU_MAP_VALID) ? E_DB_OK : E_DB_ERROR;
}

DB_STATUS adu_deletemap() {
    if (Adf_globs == nullptr) return 0;
    free_map(Adf_globs->srv_unicode_map);
    Adf_globs->srv_unicode_map = nullptr;
    return 0;
}
