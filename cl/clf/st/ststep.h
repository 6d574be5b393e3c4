// Character stepping for the two forms of the table operations.
//
// Each table operation is written once as a template over a stepping
// policy; stsb.cpp instantiates it with SbStep (every byte a character) and
// stdb.cpp with DbStep (double-byte and UTF-8 characters by the CM flags).
#pragma once

#include "cl/hdr/cm.h"
#include "cl/hdr/compat.h"

namespace st_internal {

struct SbStep {
    // Length of the character at p; never steps over a NUL.
    static int len(const u_i1*) { return 1; }
    static int len(const u_i1*, u_i8) { return 1; }
    // Whether the character at p is compared by its first two bytes.
    static bool multi(const u_i1*) { return false; }
    static bool white(const u_i1* p) { return (CM_AttrTab[*p] & CM_A_SPACE) != 0; }
    // Folds a single-byte character: upper case to its partner.
    static u_i1 fold(u_i1 c) { return (CM_AttrTab[c] & CM_A_UPPER) ? CM_CaseTab[c] : c; }
    // Bytes of a blank at p within limit (0: not a blank).
    static int blank(const u_i1* p, u_i8 limit) { return (limit > 0 && *p == ' ') ? 1 : 0; }
};

struct DbStep {
    static int rawlen(const u_i1* p) {
        if (!CM_isDBL) return 1;
        if (CM_isUTF8) return CM_UTF8Bytes[*p];
        return (CM_AttrTab[*p] & CM_A_DBL1) ? 2 : 1;
    }
    // A malformed character cut short by the terminator ends at the NUL, so
    // no scan walks past the end of a string.
    static int len(const u_i1* p) {
        int l = rawlen(p);
        for (int i = 1; i < l; ++i)
            if (p[i] == 0) return i;
        return l;
    }
    // The same within the `limit` bytes at p (limit > 0): bytes past the
    // limit are never read. A character that the limit cuts keeps the
    // length its lead byte announces, so the caller sees it does not fit.
    static int len(const u_i1* p, u_i8 limit) {
        int l = rawlen(p);
        for (int i = 1; i < l && static_cast<u_i8>(i) < limit; ++i)
            if (p[i] == 0) return i;
        return l;
    }
    // Whether the character at p is compared by its first two bytes: one
    // whose lead byte announces more than one byte (0xF8..0xFF stand alone).
    static bool multi(const u_i1* p) {
        if (!CM_isDBL) return false;
        if (CM_isUTF8) return CM_UTF8Bytes[*p] > 1;
        return (CM_AttrTab[*p] & CM_A_DBL1) != 0;
    }
    static bool white(const u_i1* p) {
        if (CM_isUTF8 && *p >= 0x80) return (cmu_getutf8property(p, CM_UTF8Bytes[*p]) & CM_A_SPACE) != 0;
        return (CM_AttrTab[*p] & CM_A_SPACE) != 0;
    }
    static u_i1 fold(u_i1 c) {
        if (CM_isUTF8 && c >= 0x80) return c;
        return (CM_AttrTab[c] & CM_A_UPPER) ? CM_CaseTab[c] : c;
    }
    static int blank(const u_i1* p, u_i8 limit) {
        if (limit == 0) return 0;
        if (*p == ' ') return 1;
        if (CM_isDBL && !CM_isUTF8 && limit >= 2 && p[0] == 0xA1 && p[1] == 0xA1 &&
            (CM_AttrTab[0xA1] & (CM_A_SPACE | CM_A_DBL1 | CM_A_DBL2)) == (CM_A_SPACE | CM_A_DBL1 | CM_A_DBL2))
            return 2;
        return 0;
    }
};

inline const u_i1* U(const char* p) { return reinterpret_cast<const u_i1*>(p); }
inline u_i1* U(char* p) { return reinterpret_cast<u_i1*>(p); }

}  // namespace st_internal
