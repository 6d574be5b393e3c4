// Internals of the CM facility: the character-set name table, the locale
// map and the generated combining ranges.
#pragma once

#include "cl/hdr/compat.h"

// Records a failed system call of this facility in err (when given).
inline void cm_set_err(CL_SYSCALL_ERROR* err, const char* source, u_i2 callid, i4 errnum,
                       i4 line) {
    if (!err) return;
    err->status = OK;
    err->callid = callid;
    err->errnum = errnum;
    err->source = source;
    err->line = line;
}

// One row of the character-set name table; the code page is informative.
struct CM_CHARSET_ROW {
    char cp[128];
    char name[128];
    u_i1 dbl;
};

// The known character sets, searched in order, ended by an empty name.
extern const CM_CHARSET_ROW charsets[];

// Platform locale name to the platform's character-set name.
struct CM_LOCALE_ROW {
    char locale[50];
    char charset[50];
};
extern const CM_LOCALE_ROW Localemap[];  // ended by an empty row
extern const i4 Localemap_count;         // rows without the end row

// Code point ranges of zero display width (generated).
struct CM_INTERVAL {
    u_i4 first;
    u_i4 last;
};
extern const CM_INTERVAL CM_combining[];
extern const i4 CM_combining_count;

// The character-set name of a locale name (out: 51 bytes) by the locale map,
// else the text after its first '.' up to an '@'. 0, or 1 when neither gives
// a name (the caller then asks the platform's codeset).
STATUS cm_charset_of_locale(const char* locale, char* out);
