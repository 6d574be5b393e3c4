// Internals shared by the message-facility sources.
#pragma once

#include "cl/hdr/er.h"

// 1 when message test mode is on (decided at the first call, or by ERinit).
bool cer_istest();

// The fixed text of a failure status of the facility (ERget's fallback).
const char* cer_excep(STATUS status);

// Generic error number for a message looked up in the client (ERlookup's
// column of the mapping).
i4 cer_2_ge(const char* sqlstate, u_i4 status);

// Fills an error record: source position, call id and errno.
void cer_seterr(CL_SYSCALL_ERROR* err, u_i2 callid, i4 errnum, const char* source, i4 line);
