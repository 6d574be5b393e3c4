// NM internals shared by the facility's sources and its tests.
#pragma once

#include <cstdio>

#include "cl/hdr/nm.h"

// One variable of the symbol-table cache, in file order. Name and value
// are owned by the node (allocator memory).
struct NM_SYMBOL_NODE {
    NM_SYMBOL_NODE* next;
    char* name;
    char* value;
    NM_SYMBOL_NODE* prev;
};

STATUS NM_initsym();
// Opens the table ("r": creating it empty when missing, once per process).
STATUS NMopensyms(const char* mode, FILE** stream);
STATUS NMreadsyms();
STATUS NMwritesyms();
STATUS NMlocksyms();
STATUS NMunlocksyms();
STATUS NMaddsym(const char* name, const char* value, NM_SYMBOL_NODE** tail);
void NMflushVrn();
void NMlogOperation(const char* operation, const char* name, const char* oldval,
                    const char* newval, STATUS status);

// Wait between two looks at a lock file held by someone else (ms), and the
// looks at an empty lock file before it counts as abandoned.
inline constexpr u_i4 NM_LOCK_NAP_MS = 500;
inline constexpr i4 NM_LOCK_EMPTY_LOOKS = 10;
