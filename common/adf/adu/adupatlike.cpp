// LIKE through the pattern engine: patcomp (a pattern compiled into a
// stored list) and like / not like for every string subject.
//
//   subject ──(type: pair r, long?, convert)──┐
//   pattern ──(type: r, convert; stored list: r from its flags)──┤
//                                                                 ├─ compiler of r ─ executor of r ─ result
//   legacy setting > 0: the older matcher beside it, disagreements traced
//
// The five compiler and executor pairs (r):
//   0 bytes, no local collation   1 UTF-8 characters (ucs_basic)
//   2 bytes by the local collation 3 UCS-2 units (ucs_basic)   4 collation elements
// Work areas live in the frame; only larger needs are allocated.
#include <cstring>
#include <vector>

#include "cl/hdr/tr.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulike.h"
#include "common/hdr/adupat.h"
#include "common/hdr/adustr.h"

namespace {

constexpr const char* kFile = "adupatlike.cpp";
constexpr i4 kLocalBytes = 4000;      // compile buffer, misaligned results and lists
constexpr i4 kWorkLocalBytes = 2000;  // the first small conversion work value
constexpr i2 kUcsBasic = 7;
constexpr i2 kCaseInsensitive = 2;

using Compiler = DB_STATUS (*)(ADF_SESSION_BLOCK*, const DB_VALUE_DESC*, const DB_VALUE_DESC*, u_i4,
                               ADU_PAT_MATCH_BLOCK*);
using Executor = DB_STATUS (*)(ADU_PAT_MATCH_BLOCK*, ADU_PAT_DATA_ACCESS*, i4*);

constexpr Compiler compile_uni = adu_patcomp_like_uni;

struct Pair {
    Compiler compile;
    Executor execute;
    u_i4 flag;
};
const Pair rtns[5] = {
    {adu_patcomp_like, adu_pat_execute, 0},
    {adu_patcomp_like, adu_pat_execute_utf8, AD_PAT_UTF8_UCS_BASIC},
    {adu_patcomp_like, adu_pat_execute_col, AD_PAT_COLLATE},
    {compile_uni, adu_pat_execute_uni, AD_PAT_UCS_BASIC},
    {compile_uni, adu_pat_execute_uniCE, AD_PAT_UNICODE_CE},
};

bool national(i2 t) {
    return t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE || t == DB_UTF8_TYPE || t == 54 || t == DB_LNVCHR_TYPE ||
           t == DB_LNLOC_TYPE;
}
bool long_national(i2 t) { return t == DB_LNVCHR_TYPE || t == DB_LNLOC_TYPE; }
bool character(i2 t) { return t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE; }
bool long_character(i2 t) { return t == DB_LVCH_TYPE || t == DB_LCLOC_TYPE; }
bool long_bytes(i2 t) {
    switch (t) {
    case DB_LBYTE_TYPE: case DB_LBLOC_TYPE: case DB_GEOM_TYPE: case DB_POINT_TYPE: case DB_MPOINT_TYPE:
    case DB_LINE_TYPE: case DB_MLINE_TYPE: case DB_POLY_TYPE: case DB_MPOLY_TYPE: case DB_GEOMC_TYPE:
        return true;
    default:
        return false;
    }
}
bool bytes(i2 t) { return t == DB_BYTE_TYPE || t == DB_VBYTE_TYPE; }
// The pattern types that a national subject converts.
bool convertible_pattern(i2 t) { return character(t) || long_character(t) || long_bytes(t) || bytes(t); }

u_i4 case_rule(u_i4 flags, bool case_insensitive) {
    if (flags & AD_PAT_WITH_CASE)
        flags &= ~AD_PAT_WO_CASE;
    else if (!(flags & AD_PAT_WO_CASE) && case_insensitive)
        flags |= AD_PAT_WO_CASE;
    if (ADU_pat_legacy == -1) flags &= ~AD_PAT_WO_CASE;
    if (ADU_pat_legacy == -2) flags |= AD_PAT_WO_CASE;
    return flags;
}

// National work values: the first small one in the frame, the others
// allocated zero-filled. They live as long as the call.
class WorkValues {
  public:
    DB_VALUE_DESC* make(i8 bytes) {
        if (bytes > 0x7FFFFFFF) return nullptr;
        u_i1* data;
        if (!local_used_ && bytes < kWorkLocalBytes) {
            local_used_ = true;
            std::memset(local_, 0, sizeof local_);
            data = local_;
        } else {
            heap_.emplace_back(static_cast<size_t>(bytes), 0);
            data = heap_.back().data();
        }
        values_.push_back({data, static_cast<i4>(bytes), DB_NVCHR_TYPE, 0, -1});
        return &values_.back();
    }
    WorkValues() { values_.reserve(4); }

  private:
    u_i1 local_[kWorkLocalBytes];
    bool local_used_ = false;
    std::vector<std::vector<u_i1>> heap_;
    std::vector<DB_VALUE_DESC> values_;
};

// Runs a conversion with the session's NFC flag set.
DB_STATUS with_nfc(ADF_SESSION_BLOCK* scb, DB_STATUS (*fn)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*),
                   DB_VALUE_DESC* in, DB_VALUE_DESC* out) {
    const i2 saved = scb->scb_nfc;
    scb->scb_nfc = 1;
    const DB_STATUS st = fn(scb, in, out);
    scb->scb_nfc = saved;
    return st;
}

// A character value of a UTF-8 session in national form. Its bytes are
// read up to the session's whole maximum string length: the halved one
// keeps a value within a national value of its own length, and the work
// value here has room for every character it can hold.
DB_STATUS from_utf8(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* in, DB_VALUE_DESC* out) {
    DB_VALUE_DESC whole = *in;
    whole.db_collation = kUcsBasic;   // the collation that reads the whole maximum
    return with_nfc(scb, adu_nvchr_fromutf8, &whole, out);
}

// A string coerced to national form and normalised.
DB_STATUS coerce_normalised(ADF_SESSION_BLOCK* scb, WorkValues& w, DB_VALUE_DESC* in, DB_VALUE_DESC** out) {
    const i8 size = 3 * static_cast<i8>(in->db_length) + 2;
    DB_VALUE_DESC* c = w.make(size);
    DB_VALUE_DESC* n = c ? w.make(size) : nullptr;
    if (n == nullptr) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    if (const DB_STATUS st = adu_nvchr_coerce(scb, in, c); st != E_DB_OK) return st;
    if (const DB_STATUS st = with_nfc(scb, adu_unorm, c, n); st != E_DB_OK) return st;
    *out = n;
    return E_DB_OK;
}

// A string brought to national form: from UTF-8 in a UTF-8 session,
// otherwise coerced and normalised.
DB_STATUS to_national(ADF_SESSION_BLOCK* scb, WorkValues& w, DB_VALUE_DESC* in, DB_VALUE_DESC** out) {
    if (scb->scb_utf8) {
        DB_VALUE_DESC* v = w.make(4 * static_cast<i8>(in->db_length) + 2);
        if (v == nullptr) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
        if (const DB_STATUS st = from_utf8(scb, in, v); st != E_DB_OK) return st;
        *out = v;
        return E_DB_OK;
    }
    return coerce_normalised(scb, w, in, out);
}

// The pair a stored list names by its flags (-1: none).
i4 pair_of_list(u_i4 f) {
    if (f & AD_PAT_UCS_BASIC) return 3;
    if (f & AD_PAT_UTF8_UCS_BASIC) return 1;
    if (f & AD_PAT_UNICODE_CE) return 4;
    if (f & AD_PAT_COLLATE) return 2;
    return -1;
}

void legacy_report(ADF_SESSION_BLOCK* scb, u_i4 flags, DB_VALUE_DESC* subject, DB_VALUE_DESC* pattern,
                   DB_STATUS old_status, DB_STATUS status, i4 old_result, i4 result) {
    const char* name = (flags & AD_PAT_WO_CASE) ? "ILIKE" : "LIKE";
    const i4 st = subject->db_datatype, pt = pattern->db_datatype;
    i4 slen = 0, plen = 0;
    char* stext = nullptr;
    char* ptext = nullptr;
    if (adu_lenaddr(scb, subject, &slen, &stext) != E_DB_OK) slen = 0;
    if (adu_lenaddr(scb, pattern, &plen, &ptext) != E_DB_OK) plen = 0;
    if (stext == nullptr) stext = const_cast<char*>("");
    if (ptext == nullptr) ptext = const_cast<char*>("");
    if (old_status != E_DB_OK && status != E_DB_OK)
        TRdisplay("%s old fail - %d %d osts=%d nsts=%d\n", name, st, pt, old_status, status);
    else if (old_status != E_DB_OK)
        TRdisplay("%s new support - %d %d osts=%d\n", name, st, pt, old_status);
    else if (status != E_DB_OK)
        TRdisplay("%s new problem - %d %d nsts=%d ores=%d nres=%d '%.#s' '%.#s'\n", name, st, pt, status,
                  old_result, result, slen, stext, plen, ptext);
    else if (old_result != result)
        TRdisplay("%s bad? %d %d ores=%d nres=%d '%.#s' '%.#s'\n", name, st, pt, old_result, result, slen, stext,
                  plen, ptext);
}

// patcomp of both kinds: the list built in the result (or in a frame or
// allocated area when the result is misaligned) and copied there.
DB_STATUS like_comp(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* pattern, DB_VALUE_DESC* result, DB_VALUE_DESC* escape,
                    u_i2 flags16, bool uni) {
    const i4 cap_bytes = result->db_length;
    if (result->db_data == nullptr || cap_bytes < 2 * ADU_PAT_HDR_WORDS)
        return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    alignas(u_i2) u_i1 local[kLocalBytes];
    std::vector<u_i2> heap;
    u_i2* list;
    if (reinterpret_cast<uintptr_t>(result->db_data) % alignof(u_i2) == 0) {
        list = static_cast<u_i2*>(result->db_data);
    } else if (cap_bytes <= kLocalBytes) {
        list = reinterpret_cast<u_i2*>(local);
    } else {
        heap.resize(static_cast<size_t>(cap_bytes / 2));
        list = heap.data();
    }
    const i4 words = cap_bytes / 2 > 0xFFFF ? 0xFFFF : cap_bytes / 2;
    list[ADU_PAT_W_LENGTH] = static_cast<u_i2>(words);
    u_i4 flags = case_rule(flags16, pattern->db_collation == kCaseInsensitive);
    Compiler compile = adu_patcomp_like;
    if (uni) {
        flags |= pattern->db_collation == kUcsBasic ? AD_PAT_UCS_BASIC : AD_PAT_UNICODE_CE;
        compile = compile_uni;
    } else if (scb->scb_utf8) {
        flags |= AD_PAT_UTF8_UCS_BASIC;
    } else if (scb->scb_local_collation != nullptr) {
        flags |= AD_PAT_COLLATE;
    }
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, list);
    pmb.pmb_pattern = list;
    const DB_STATUS st = compile(scb, pattern, escape, flags, &pmb);
    if (pmb.pmb_flags & PMB_NO_RUN) adu_pat_set_flags(list, adu_pat_flags(list) | AD_PAT_FORCE_FAIL);
    adu_patcomp_free(&pmb);
    if (list != result->db_data) {
        i8 n = 2 * static_cast<i8>(list[ADU_PAT_W_LENGTH]);
        if (n > cap_bytes) n = cap_bytes;
        std::memcpy(result->db_data, list, static_cast<size_t>(n));
    }
    return st;
}

}  // namespace

DB_STATUS adu_like_comp(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* pattern, DB_VALUE_DESC* result,
                        DB_VALUE_DESC* escape, u_i2 flags) {
    return like_comp(scb, pattern, result, escape, flags, false);
}

DB_STATUS adu_like_comp_uni(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* pattern, DB_VALUE_DESC* result,
                            DB_VALUE_DESC* escape, u_i2 flags) {
    return like_comp(scb, pattern, result, escape, flags, true);
}

DB_STATUS adu_like_all(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* value, DB_VALUE_DESC* pattern, DB_VALUE_DESC* escape,
                       u_i2 flags16, i4* result) {
    DB_STATUS old_status = E_DB_OK;
    i4 old_result = 0;
    *result = 1;
    u_i4 flags = flags16;
    alignas(u_i2) u_i1 local[kLocalBytes];
    std::vector<u_i2> heap;
    ADU_PAT_MATCH_BLOCK pmb;
    WorkValues work;
    const bool stored = pattern->db_datatype == DB_PAT_TYPE;
    u_i2* list = reinterpret_cast<u_i2*>(local);
    i4 list_pair = -1;
    struct Release {
        ADU_PAT_MATCH_BLOCK* pmb;
        bool armed = false;
        ~Release() {
            if (armed) adu_patcomp_free(pmb);
        }
    } release{&pmb};

    if (stored) {
        // A stored list comes from a tuple or a parameter: it is checked
        // whole before anything runs over it.
        const i4 n = pattern->db_length;
        if (pattern->db_data == nullptr || n < 2 * ADU_PAT_HDR_WORDS)
            return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
        if (reinterpret_cast<uintptr_t>(pattern->db_data) % alignof(u_i2) == 0) {
            list = static_cast<u_i2*>(pattern->db_data);
        } else {
            if (n > kLocalBytes) {
                heap.resize(static_cast<size_t>(n / 2) + 1);
                list = heap.data();
            }
            std::memcpy(list, pattern->db_data, static_cast<size_t>(n));
        }
        if (const DB_STATUS st = adu_pat_check(scb, list, n); st != E_DB_OK) return st;
        flags = adu_pat_flags(list);
        adu_pat_mb_init(&pmb, list);
        release.armed = true;
        if (const DB_STATUS st = adu_patcomp_set_pats(&pmb); st != E_DB_OK) return st;
        if (flags & AD_PAT_FORCE_FAIL) pmb.pmb_flags |= PMB_NO_RUN;
        list_pair = pair_of_list(flags);
    } else {
        list[ADU_PAT_W_LENGTH] = kLocalBytes / 2;
        adu_pat_mb_init(&pmb, list);
        release.armed = true;
        flags = case_rule(flags, value->db_collation == kCaseInsensitive || pattern->db_collation == kCaseInsensitive);
    }
    if (stored && ADU_pat_legacy == -1) flags &= ~AD_PAT_WO_CASE;
    if (stored && ADU_pat_legacy == -2) flags |= AD_PAT_WO_CASE;

    // The subject: pair, long value, conversion.
    DB_VALUE_DESC* subject = value;
    DB_VALUE_DESC* pat = pattern;
    bool is_long = false;
    i4 r = 0;
    const i2 st_type = value->db_datatype;
    const bool utf8 = scb->scb_utf8 != 0;
    // A list that patcomp compiled in a UTF-8 session runs by UTF-8
    // characters: a character subject stays in its own bytes for it,
    // whatever its collation would otherwise convert it to.
    const bool utf8_list = stored && list_pair == 1;
    if (national(st_type)) {
        r = value->db_collation == kUcsBasic ? 3 : 4;
        is_long = long_national(st_type);
    } else if (long_character(st_type)) {
        r = utf8 ? (value->db_collation == kUcsBasic || utf8_list ? 1 : 4) : 0;
        is_long = true;
    } else if (character(st_type) || st_type == DB_CHR_TYPE) {
        if (st_type == DB_CHR_TYPE) flags |= AD_PAT_BIGNORE;
        r = utf8 ? (value->db_collation == kUcsBasic || utf8_list ? 1 : 4) : 0;
        if (utf8 && r == 4) {
            DB_VALUE_DESC* v = work.make(4 * static_cast<i8>(value->db_length) + 2);
            if (v == nullptr) return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
            if (const DB_STATUS st = from_utf8(scb, value, v); st != E_DB_OK) return st;
            subject = v;
        }
    } else if (long_bytes(st_type)) {
        r = 0;
        is_long = true;
    } else if (bytes(st_type)) {
        r = 0;
    } else {
        return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    }

    // The pattern: pair, conversions of either side.
    const i2 pt_type = pattern->db_datatype;
    if (stored) {
        // A list runs only over the form it was compiled for.
        const bool list_national = list_pair == 3 || list_pair == 4;
        const bool subject_national = r == 3 || r == 4;
        if (list_national != subject_national || (list_pair == 1 && r != 1) || (r == 1 && list_pair != 1))
            return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
        if (list_pair >= 0) r = list_pair;
    } else if (national(pt_type)) {
        if (long_national(pt_type)) is_long = true;
        if (r != 3 && r != 4) {
            r = pattern->db_collation == kUcsBasic ? 3 : 4;
            if (const DB_STATUS st = coerce_normalised(scb, work, subject, &subject); st != E_DB_OK) return st;
        }
    } else if (convertible_pattern(pt_type) || pt_type == DB_CHR_TYPE) {
        if (pt_type == DB_CHR_TYPE) flags |= AD_PAT_BIGNORE;
        if (r == 3 || r == 4)
            if (const DB_STATUS st = to_national(scb, work, pattern, &pat); st != E_DB_OK) return st;
    } else {
        return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, __LINE__, 0);
    }

    if (!stored) {
        if (r == 0 && scb->scb_local_collation != nullptr) r = 2;
        flags |= rtns[r].flag;
    }

    // The older matcher beside the engine.
    const bool legacy = !stored && ADU_pat_legacy > 0 && !is_long && (flags & AD_PAT_KIND_MASK) == 0;
    if (legacy) {
        if (r == 3) {
            u_i2 esc = 0;
            if (escape && escape->db_data) std::memcpy(&esc, escape->db_data, 2);
            old_status = adu_ulike(scb, value, pattern, escape && escape->db_data ? &esc : nullptr, &old_result);
        } else {
            const char* esc = escape && escape->db_data ? static_cast<const char*>(escape->db_data) : nullptr;
            old_status = adu_like(scb, value, pattern, esc, &old_result);
        }
        if (ADU_pat_legacy == 3) {
            *result = old_result;
            return old_status;
        }
    }

    DB_STATUS status = E_DB_OK;
    if (!stored) status = rtns[r].compile(scb, pat, escape, flags, &pmb);
    i4 res = 1;
    if (status == E_DB_OK && !(pmb.pmb_flags & PMB_NO_RUN)) {
        ADU_PAT_DATA_ACCESS pda;
        status = adu_patda_init(scb, subject, &pmb, &pda);
        if (status == E_DB_OK) status = rtns[r].execute(&pmb, &pda, &res);
        adu_patda_term(&pda);
        if (status == E_DB_OK && (pmb.pmb_flags & PMB_TOO_COMPLEX))
            status = aduErrorFcn(scb, E_AD1026_PAT_TOO_COMPLEX, kFile, __LINE__, 0);
    }
    *result = res;

    if (legacy) {
        legacy_report(scb, flags, value, pattern, old_status, status, old_result, res);
        if (ADU_pat_legacy > 1 && old_status == E_DB_OK && (status != E_DB_OK || old_result != res)) {
            *result = old_result;
            status = E_DB_OK;
        }
    }
    return status;
}
