// Constants of the security mechanisms that both ends of an association
// must share but that no format fixes on its own: the alphabets, the
// scrambler's generator, the ticket marker and the trace mask. They are
// kept here, in one place, because changing any of them breaks every peer
// that reads our objects (the name and database servers decode the user
// object with the same text alphabet).
#pragma once

#include "cl/hdr/compat.h"

// Text coding: 5 bits per character, value 0 is '0', value 31 is 'V'.
inline constexpr char CI_TEXT_ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
static_assert(sizeof(CI_TEXT_ALPHABET) == 33);

// Characters of random filler bytes and server keys (never '*', which ends
// the text inside an encrypted block).
inline constexpr char GCS_RANDOM_CSET[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(sizeof(GCS_RANDOM_CSET) == 63);

// The data scrambler's linear congruential generator
// x -> (x * MULT + ADD) mod MOD; each constant fits in 20 bits.
inline constexpr i8 GCS_LCG_MULT = 8121;
inline constexpr i8 GCS_LCG_ADD = 28411;
inline constexpr i8 GCS_LCG_MOD = 134456;
static_assert(GCS_LCG_MULT < (1 << 20) && GCS_LCG_ADD < (1 << 20) && GCS_LCG_MOD < (1 << 20));

// A password that starts with this marker is a remote-authentication
// ticket; a refused one is reported as such.
inline constexpr char GCS_IP_TICKET_MARKER[] = "#IP";
static_assert(sizeof(GCS_IP_TICKET_MARKER) == 4);

// Shown in traces in place of a password, key, seed or server key.
inline constexpr char GCS_TRACE_MASK[] = "******";
