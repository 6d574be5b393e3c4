// Internals shared by the message-facility sources.
#pragma once

#include <pthread.h>

#include "cl/hdr/er.h"

// The language slots, their open files and loaded fast classes: every
// lookup that sets them up or reads through them holds this (recursive)
// lock, so threads may look texts up at the same time.
extern pthread_mutex_t er_state_mutex;

// One lookup's hold of the message files: the semaphore ERinit installed
// (when it did and it could be had), then the state's lock, with the
// thread's cancellation held off until both are given back (a lookup
// reads the files: a cancel must not leave them held).
struct ER_HELD {
    ER_SEMFUNCS* sem;  // the installed semaphore it holds, or null
};
ER_HELD cer_hold();
void cer_release(const ER_HELD& held);

// 1 when message test mode is on (decided at the first call, or by ERinit).
bool cer_istest();

// The fixed text of a failure status of the facility (ERget's fallback).
const char* cer_excep(STATUS status);

// Generic error number for a message looked up in the client (ERlookup's
// column of the mapping).
i4 cer_2_ge(const char* sqlstate, u_i4 status);

// Fills an error record: source position, call id and errno.
void cer_seterr(CL_SYSCALL_ERROR* err, u_i2 callid, i4 errnum, const char* source, i4 line);
