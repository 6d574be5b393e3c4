// Internals of the trace facility shared by the formatter and the outputs.
#pragma once

#include <pthread.h>

#include <cstdarg>

#include "cl/hdr/tr.h"

// The formatting engine. Formats `format` with the arguments of *arguments
// into buffer (capacity bytes) from position *position; full lines go to
// line_routine and restart the position at 0. The unfinished line is left
// in the buffer with its length in *position for the caller.
void do_format(TR_LINE_FUNC line_routine, void* argument, char* buffer, i4 capacity,
               i4* position, const char* format, va_list* arguments);

// The thread that holds the trace lock (0 when free), shown by "%^".
extern pthread_t TRcontext_tid;
