// Internals shared by the message-facility sources.
#pragma once

#include <mutex>

#include "cl/hdr/er.h"

// The language slots, their open files and loaded fast classes: every
// lookup that sets them up or reads through them holds this lock, so
// threads may look texts up at the same time.
extern std::recursive_mutex er_state_mutex;

// 1 when message test mode is on (decided at the first call, or by ERinit).
bool cer_istest();

// The fixed text of a failure status of the facility (ERget's fallback).
const char* cer_excep(STATUS status);

// Generic error number for a message looked up in the client (ERlookup's
// column of the mapping).
i4 cer_2_ge(const char* sqlstate, u_i4 status);

// Fills an error record: source position, call id and errno.
void cer_seterr(CL_SYSCALL_ERROR* err, u_i2 callid, i4 errnum, const char* source, i4 line);
