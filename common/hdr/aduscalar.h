// Scalar, encryption and information functions of the SQL function library:
// the entry points beside the catalog routines (common/hdr/adufi.h), and the
// call forms of the host routines that the information functions forward to
// through the server block's ADF_FEXI_TABLE. This system installs no host
// routine, so every slot starts empty; a host (or a test) installs one by
// storing its address, cast to ADF_FEXI_ROUTINE, in the slot's second word.
// No locks: the slots are read-only once the facility runs.
#pragma once

#include "common/hdr/adf.h"

// Common preparation of bit_and, bit_or, bit_xor and bit_add: writes the
// shorter operand right-aligned and zero-extended into the result and
// returns the longer operand's bytes; null when the result's length is not
// the longer operand's.
const void* adu_bit_prepop(const DB_VALUE_DESC* a, const DB_VALUE_DESC* b, DB_VALUE_DESC* res);

// The block cipher. `rk` holds 4 * (rounds + 1) words (60 at most). The
// set-ups answer 10, 12 or 14 rounds for 128, 192 or 256 key bits, and 0
// (rk untouched) for any other length.
i4 adu_rijndaelSetupEncrypt(u_i4* rk, const u_i1* key, i4 keybits);
i4 adu_rijndaelSetupDecrypt(u_i4* rk, const u_i1* key, i4 keybits);
void adu_rijndaelEncrypt(const u_i4* rk, i4 rounds, const u_i1 in[16], u_i1 out[16]);
void adu_rijndaelDecrypt(const u_i4* rk, i4 rounds, const u_i1 in[16], u_i1 out[16]);

// Host slots of ADF_FEXI_TABLE and their call forms.
inline constexpr i4 ADF_FEXI_RESOLVE_TABLE = 0;
inline constexpr i4 ADF_FEXI_TABLE_INFO = 3;     // allocated pages, table information
inline constexpr i4 ADF_FEXI_OVERFLOW_PAGES = 4;
inline constexpr i4 ADF_FEXI_LAST_IDENTITY = 7;
// Request codes passed to the table-information slots.
inline constexpr i4 ADF_FEXI_ALLOCATED_PAGES_REQ = 3;
inline constexpr i4 ADF_FEXI_OVERFLOW_PAGES_REQ = 4;
inline constexpr i4 ADF_FEXI_TABLEINFO_REQ = 6;
// last_identity's host answers: a value, or none (the result is NULL).
inline constexpr DB_STATUS ADF_FEXI_ID_NONE = 4;

// Slot 0: the owner's, the table's and the result's value bytes (each with
// its 2-byte count) -> 0 or failure.
using ADF_FEXI_RESTAB_FUNC = DB_STATUS (*)(void* owner, void* table, void* result);
// Slots 3 and 4: (table id, index id, request code, NUL-ended lower-case
// request or null, out: the result's value bytes or an 8-byte integer).
using ADF_FEXI_TABINFO_FUNC = DB_STATUS (*)(i4* table, i4* index, i4 request, char* text, void* out);
// Slot 7: the session's last identity value.
using ADF_FEXI_LASTID_FUNC = DB_STATUS (*)(i8* out);

// Hands a peripheral operation to the host routine of slot 1; 5 (an error
// class) when none is installed, which is always so in this system.
DB_STATUS adu_peripheral(i4 op, ADF_PERIPH_OP_BLOCK* pop);
