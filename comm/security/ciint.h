// The cipher's core with the round count open, so that the tables can be
// checked against the standard's full 16 rounds. Only ci.cpp and the
// cipher's test use it; the mechanisms go through comm/hdr/ci.h.
#pragma once

#include "cl/hdr/compat.h"

inline constexpr i4 CI_MAX_ROUNDS = 16;

// Round keys 0 .. rounds-1 of an 8-byte key into ks[rounds][48].
void ci_schedule(const void* key, i4 rounds, u_i1 (*ks)[48]);
// One expanded block in place through `rounds` rounds.
void ci_crypt(const u_i1 (*ks)[48], i4 rounds, i4 direction, u_i1* block64);
