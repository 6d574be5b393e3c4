// Character-set maps: the conversion tables between the installation's local
// character set and UCS-2, read from a map file of the installation's
// "ucharmaps" directory, and the choice of that file (the converter).
//
// One map per process, hung off the server block (srv_unicode_map); loaded
// during the single-threaded start-up and only read afterwards. No locks.
// File formats: docs/charset-maps.md.
#pragma once

#include "common/hdr/adf.h"

inline constexpr i4 ADU_MAP_HEADER_BYTES = 304;

// Kinds of a validity-state entry.
inline constexpr u_i2 ADU_MAP_VALID = 0x0001;
inline constexpr u_i2 ADU_MAP_INVALID = 0x0010;
inline constexpr u_i2 ADU_MAP_UNASSIGNED = 0x1000;

struct ADU_MAP_STATE_ENTRY {
    u_i2 kind;                          // 0: go on in `next`
    struct ADU_MAP_STATE_ENTRY** next;  // table of the target state (kind 0)
};

struct ADU_MAP_STATE {
    char name[15];
    ADU_MAP_STATE_ENTRY* table[256];    // NULL: byte not described
    ADU_MAP_STATE* next_state;
    ADU_MAP_STATE_ENTRY entry[256];     // what table[b] points at once b is described
};

// Local code -> UCS-2: top[bits 16-23] -> middle[bits 8-15] -> leaf[bits 0-7].
struct ADU_MAP_TO_UNICODE {
    u_i4** top[256];
    u_i4** default_middle;              // 256 pointers to default_leaf
    u_i4* default_leaf;                 // 256 x 0xFFFD
};

// UCS-2 -> local code: top[high byte] -> leaf[low byte]; 0 = no mapping.
struct ADU_MAP_FROM_UNICODE {
    u_i2* top[256];
    u_i2* default_leaf;                 // 256 zeros
};

struct ADU_CHARSET_MAP {
    u_i1* header;                       // the file's 304-byte header
    ADU_MAP_STATE* states;
    ADU_MAP_TO_UNICODE* to_unicode;
    ADU_MAP_FROM_UNICODE* from_unicode;
};

// Choice of the converter: the map file name into `name` (256 bytes).
// 0: chosen (possibly "default"); 1: the alias table could not be read.
DB_STATUS adu_getconverter(char* name);
// Normalised character-set name: its letters and digits, lower-cased.
void adu_csnormalize(const char* text, i4 length, char* out);
// Loads the named map and installs it in Adf_globs. 0; 1 file not opened,
// read or closed, or a section length of 0; 5 out of memory. No map is
// installed on failure. A failed "default" is written to standard error:
// missing in both places, the paths looked for; there but not usable, its
// path and why.
DB_STATUS adu_readmap(const char* name);
u_i4 adu_map_get_chartouni(u_i4*** top, u_i4 code);
u_i2 adu_map_get_unitochar(u_i2** top, u_i2 unit);
// 0 when `code` is a valid character of the local set, else 5.
DB_STATUS adu_map_check_validity(ADU_MAP_STATE* states, u_i4 code);
// Releases the installed map (record included) and clears the pointer.
DB_STATUS adu_deletemap();
