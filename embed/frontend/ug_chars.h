// Whole-character stepping for the front end's text routines: UTF-8
// sequence lengths in a UTF-8 installation, two bytes for a double-byte lead
// byte in a double-byte one, else one byte.
#pragma once

#include "cl/hdr/cm.h"

inline bool ug_is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A character that may start or continue a name (any multi-byte character
// counts in a multi-byte installation).
inline bool ug_is_namechar(const char* s) {
    const u_i1 b = static_cast<u_i1>(*s);
    if (CMcharlen(s) > 1) return true;
    return (CM_AttrTab[b] & (CM_A_NMSTART | CM_A_NMCHAR | CM_A_UPPER | CM_A_LOWER | CM_A_DIGIT)) != 0 ||
           b == '_';
}
