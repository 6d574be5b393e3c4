// Linked into every test program of the address-sanitizer build.
//
// The sanitizer's own fflush, after the C library's, looks the stream up in
// a table of the sanitizer's under a lock of that table, which it does not
// take around a fork: a child forked while another thread of its parent was
// there waits in its first flush for ever (seen in a child tracing beside
// threads that trace, about one run in sixty). The look-up serves memory
// streams of another sanitizer and does nothing under this one, so the test
// programs flush through the C library's own entry.
#include <cstdio>

extern "C" int _IO_fflush(FILE* stream);
extern "C" int fflush(FILE* stream) { return _IO_fflush(stream); }
