// The poll loop: every wait of the communication facility.
//
// A transport that cannot finish an operation at once registers a one-shot
// call-back for one descriptor and one direction, with an optional
// time-out (qzCLfdreg). The connection layer runs single rounds of the loop
// (qzCLpoll): a round waits in poll() until a registered descriptor is
// ready or the nearest time-out expires, then runs the call-backs. A
// call-back runs once; to wait again it registers again.
//
// Threads: the state is per thread (key CLpoll_key), so threads do not
// meet, except in the interrupt flag and, when no key could be made, in the
// process-wide instance CL_poll. Nothing is locked. qzCLintrp may be called
// from a signal handler.
#pragma once

#include <climits>
#include <poll.h>

#include "cl/hdr/compat.h"

inline constexpr STATUS CL_POLL_INTERRUPTED = 0x1FF01;  // the interrupt flag cut a wait short
inline constexpr STATUS CL_POLL_TIMEOUT = 0x1FF02;      // a wait or a registration timed out

inline constexpr i4 CL_POLL_MAXFD = 8192;  // descriptors 0..8191
inline constexpr i4 CL_POLL_READ = 1;      // qzCLfdreg op
inline constexpr i4 CL_POLL_WRITE = 2;

// Batch operation of a negative-descriptor registration.
inline constexpr i4 CL_POLL_BATCH_NONE = 0;
inline constexpr i4 CL_POLL_BATCH_READ = 1;
inline constexpr i4 CL_POLL_BATCH_WRITE = 2;

using CL_POLL_FUNC = void (*)(void* closure, STATUS status);

// One registration: routine(closure, 0) when ready,
// routine(closure, CL_POLL_TIMEOUT) when `expiry` passed (-1: none).
struct CL_POLL_CALLBACK {
    CL_POLL_FUNC routine;
    void* closure;
    i4 expiry;  // on the state's virtual clock
};

// One direction (0 read, 1 write).
struct CL_POLL_DIR {
    u_i1 registered[CL_POLL_MAXFD / 8];  // bit per registered descriptor
    u_i1 ready[CL_POLL_MAXFD / 8];       // bits to poll, then those found ready
    i4 vec_size;                         // entries of `vector`
    i4 lowest;                           // -1 when none
    i4 highest;                          // -1 when none
    CL_POLL_CALLBACK* vector;            // grown in steps; also under a thread key
};

struct BS_SHM_HALF;

// Poll state of one thread; zero-filled when made, but for `fds`, which
// each round fills before poll() reads it.
struct CL_POLL_STATE {
    i4 batch_op;              // CL_POLL_BATCH_*
    i4 batch_fd;              // positive descriptor of the batch registration
    BS_SHM_HALF* batch_seg;   // attached batch segment (server half), or null
    CL_POLL_DIR dir[2];
    i4 now;                   // virtual clock, milliseconds
    i4 next_expiry;           // INT_MAX when none
    u_i1 visit_down;          // this thread's rounds alternate the visiting order
    struct pollfd fds[CL_POLL_MAXFD];
    u_i1 interrupt;           // meaningful only in CL_poll: shared by all threads
};

// The process-wide instance; serves every thread when no key can be made.
extern CL_POLL_STATE CL_poll;

// Register (routine given) or unregister (routine null) `fd` for op 1 read
// or 2 write, with a time-out in milliseconds (-1 none). A negative fd is
// the batch driver's negated descriptor. 0; 1 for a bad op, a descriptor of
// 8192 or more, or no state; the allocator's status when the vector could
// not grow (nothing registered then).
STATUS qzCLfdreg(i4 fd, i4 op, CL_POLL_FUNC routine, void* closure, i4 timeout);

// One round. *timeout is the caller's wait in milliseconds (-1 none).
// 0 after call-backs ran or after an interrupted or retried wait;
// CL_POLL_TIMEOUT when the wait timed out; CL_POLL_INTERRUPTED when the
// interrupt flag cut it short; 1 when no state could be made; any
// unexpected failure of poll() itself (see POLL_FAILED).
STATUS qzCLpoll(i4* timeout);

// poll() failed with an errno other than EINTR or EAGAIN. The round hands
// this status to every waiting call-back and to its caller instead of
// ending the process.
inline constexpr STATUS CL_POLL_FAILED = 0x1FF03;

// Set the interrupt flag: the current or next round returns early.
void qzCLintrp();

// A descriptor from 245 to 255 is moved to the lowest free one at or above
// 20 (the old one closed); any other, or a failed move, comes back as is.
i4 CL_poll_fd(i4 fd);
