// The older pattern matchers, which work on the values directly without
// compiling the pattern: LIKE in byte, collated (local collation table)
// and Unicode (collation-element stream) form, and the QUEL comparison, in
// which either value may hold the pattern codes 1 (any sequence), 2 (one
// character), 3 (set start) and 4 (set end).
//
// LIKE syntax (escape optional, one byte or unit):
//   %  any sequence        _  one character       -  itself outside a set
//   esc [ ... esc ]        a set of members and ranges member - member
//   esc % _ - or esc       that character as a literal
//
// Match results: 0 a match; otherwise the difference of the first differing
// characters (subject against pattern), or -1 / +1. The QUEL comparisons
// return an ordering in which 0 is a match or equality.
//
// Each matcher recurses where the pattern lets a sequence match anywhere
// and retries the rest at every position. A budget bounds both: the depth
// of those recursions and the number of retries of one match. Beyond either
// the match ends with 0x21026 (pattern too complex). Reentrant; no locks.
#pragma once

#include "common/hdr/adf.h"
#include "common/hdr/aducmp.h"

inline constexpr i4 ADU_MATCH_MAX_DEPTH = 1000;
inline constexpr i8 ADU_MATCH_MAX_TRIES = 1000000;

// One match's budget; `exceeded` is set once either bound is passed, after
// which every step answers "no match" at once.
struct ADU_MATCH_BUDGET {
    i4 depth = 0;
    i8 tries = 0;
    bool exceeded = false;
};

// LIKE of c, char, varchar and text values; escape points at its byte or
// is null. In a UTF-8 session the UTF-8 LIKE decides.
DB_STATUS adu_like(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* subject, DB_VALUE_DESC* pattern, const char* escape,
                   i4* result);
// LIKE of nchar and nvarchar values; escape points at its unit or is null.
DB_STATUS adu_ulike(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* subject, DB_VALUE_DESC* pattern, const u_i2* escape,
                    i4* result);

// Byte LIKE over [s, se) and [p, pe).
DB_STATUS ad0_like(ADF_SESSION_BLOCK* scb, const u_i1* s, const u_i1* se, const u_i1* p, const u_i1* pe,
                   const u_i1* escape, i4 cmode, i4* result);
// Collated LIKE over cursors (each bounded by its end); escape is a cursor
// on the escape character or null.
DB_STATUS ad0_llike(ADF_SESSION_BLOCK* scb, ADU_COLL_CURSOR* s, const u_i1* se, ADU_COLL_CURSOR* p, const u_i1* pe,
                    ADU_COLL_CURSOR* escape, i4 cmode, i4* result);
// Unicode LIKE over an element stream and a LIKE pattern stream.
DB_STATUS ad0_ulike(ADF_SESSION_BLOCK* scb, const u_i2* s, const u_i2* se, const u_i2* p, const u_i2* pe,
                    i4* result);

// QUEL comparisons of two byte values, plain and collated. `budget` gathers
// the bounds of the whole comparison; the caller reports 0x21026 when it
// comes back exceeded (the ordering is then meaningless).
i4 ad0_1lexc_pm1(const u_i1* a, const u_i1* ae, const u_i1* b, const u_i1* be, i4 padded, i4 cmode,
                 ADU_MATCH_BUDGET* budget);
i4 ad0_3clexc_pm(ADU_COLL_CURSOR* a, const u_i1* ae, ADU_COLL_CURSOR* b, const u_i1* be, i4 padded, i4 cmode,
                 ADU_MATCH_BUDGET* budget);
// QUEL comparison of two national values: value 2's codes are the pattern.
DB_STATUS adu_ulexcomp(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a, DB_VALUE_DESC* b, i4* result, i4 cmode);

// Reports a budget passed (0x21026) or answers E_DB_OK.
DB_STATUS adu_match_budget_status(ADF_SESSION_BLOCK* scb, const ADU_MATCH_BUDGET& budget, const char* file,
                                  i4 line);
