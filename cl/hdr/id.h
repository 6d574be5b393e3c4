// ID: the identity helpers of the compatibility library.
//
// User names: IDname gives the user name the client reports to servers and
// writes into logs, IDename the name of the effective user. Both never fail:
// a user id without a password entry answers its number as text.
// IDname's embedded-user decision is made once per process; threads that
// ask while it is made wait for it.
#pragma once

#include "cl/hdr/compat.h"

// The installation's administrator (owner) name.
inline constexpr const char ID_ADMIN_NAME[] = "varnel";
// Room a caller's buffer must have for a user name (NUL included).
inline constexpr int ID_NAME_MAX = 256;

// The client user name, copied into *name (a buffer of at least
// ID_NAME_MAX bytes, passed by address). The first call reads the
// configuration resource "qz.<host>.setup.embed_user" when it is the call
// that creates the configuration store; "on" (any case) makes every later
// answer ID_ADMIN_NAME. A call made while that first call is loading the
// store also gets ID_ADMIN_NAME. Otherwise: the real user's login name, or
// its numeric id as text when the id has no password entry.
void IDname(char** name);

// The effective user's login name into *name (ID_NAME_MAX bytes), or its
// numeric id as text when the id has no password entry.
void IDename(char** name);

// The real user's login name into *name (ID_NAME_MAX bytes), or its numeric
// id as text: what privileges are checked against, whatever IDname would
// answer at that moment.
void IDrealname(char** name);

// ---------------------------------------------------------------------------
// UUIDs and checksums.
//
// ID_uuid_sem (a process-shared pthread mutex, created on first use) guards
// the last UUID timestamp and the sequence counter; IDuuid_create may be
// called from any thread. The node-address probe runs once, unguarded, at
// the first UUID of the process.

// Time-based (version 1) UUID; memory order is the order of the text form.
//   0-3   time_low                   timestamp bits 0-31, MSB first
//   4-5   time_mid                   timestamp bits 32-47, MSB first
//   6-7   time_hi_and_version        bits 48-59, version 1 in the top nibble
//   8     clock_seq_hi_and_reserved  0x80 | 0x10 | sequence bits 8-11
//   9     clock_seq_low              sequence bits 0-7
//   10-15 node                       node address
struct ID_UUID {
    u_i1 time_low[4];
    u_i1 time_mid[2];
    u_i1 time_hi_and_version[2];
    u_i1 clock_seq_hi_and_reserved;
    u_i1 clock_seq_low;
    u_i1 node[6];
};
static_assert(sizeof(ID_UUID) == 16);
static_assert(offsetof(ID_UUID, clock_seq_hi_and_reserved) == 8);
static_assert(offsetof(ID_UUID, node) == 10);

// Text form: 36 characters, NUL makes 37.
inline constexpr int ID_UUID_TEXT_LEN = 36;

// IDuuid_create on every call of a process whose node probe failed.
inline constexpr STATUS ID_UUID_NO_NODE = 0x720;

// Fills a new UUID. 0, or ID_UUID_NO_NODE (UUID still filled) when the node
// address could not be probed.
STATUS IDuuid_create(ID_UUID* uuid);
// The 36-character lower-case text plus a NUL (buffer of 37 bytes). Always 0.
STATUS IDuuid_to_string(const ID_UUID* uuid, char* buffer);
// Parses the 8-4-4-4-12 text form: 0, or 1 for malformed text (the UUID may
// then be partly written). The caller's text is not modified.
STATUS IDuuid_from_string(const char* text, ID_UUID* uuid);
// -1, 0 or 1 comparing the 16 bytes as unsigned bytes in order.
i4 IDuuid_compare(const ID_UUID* a, const ID_UUID* b);

// Updates the CRC-32 register *crc with length bytes (reflected polynomial
// 0xEDB88320). Each byte is sign-extended before it is XORed in, so bytes
// 0x80..0xFF give other values than the textbook CRC-32 (stored hash values
// depend on that). The caller sets the start value and applies any final
// inversion. Returns the new register, also stored in *crc.
u_i4 HSH_CRC32(const char* data, i4 length, u_i4* crc);
// 24-bit string hash: h = 0xFFFFFFFF, then per (signed) byte
// h = (h * 33 + byte) & 0xFFFFFF. Empty input: 0xFFFFFFFF.
u_i4 HSH_char(const char* data, i4 length);
