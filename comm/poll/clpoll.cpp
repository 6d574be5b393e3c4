// The poll loop: one-shot descriptor registrations with time-outs, kept per
// thread, and single rounds of poll() that dispatch them.
//
// Time is a virtual clock in milliseconds: a round that times out adds its
// whole wait, a round that finds descriptors ready adds 10 ms for each.
// When the clock reaches the nearest expiry, every expiry is rebased to a
// clock of 0 and those below 1 are called with CL_POLL_TIMEOUT.

#include "comm/hdr/clpoll.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "cl/hdr/cv.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/bs.h"

// The interrupt flag of this one object serves every thread: qzCLintrp sets it and qzCLpoll reads
// it here, even when the calling thread polls with a state of its own.
CL_POLL_STATE CL_poll;

namespace {

constexpr u_i2 CL_POLL_TAG = 0;

pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t CLpoll_key;
pthread_key_t CLcallvec_key[2];
i4 poll_key_state = 0;  // 1 keys made, -1 none: CL_poll serves every thread

pthread_once_t settings_once = PTHREAD_ONCE_INIT;
i4 cltrace = 0;
i4 callvec_incr = 8;

// Runs at thread exit for the state and for each vector. Every block has its own key and nothing
// is followed from inside a block, so the order in which the keys are torn down does not matter.
void free_block(void* p) {
    if (p) MEfree(p);
}

void make_keys() {
    if (pthread_key_create(&CLpoll_key, free_block) != 0) {
        poll_key_state = -1;
        return;
    }
    if (pthread_key_create(&CLcallvec_key[0], free_block) != 0 ||
        pthread_key_create(&CLcallvec_key[1], free_block) != 0) {
        poll_key_state = -1;
        return;
    }
    poll_key_state = 1;
}

// A lowest of -1 marks an empty range, since 0 is a valid descriptor, and INT_MAX means that no
// timer is pending. Zeroed memory alone would say neither.
void init_dirs(CL_POLL_STATE* st) {
    for (auto& d : st->dir) d.lowest = d.highest = -1;
    st->next_expiry = INT_MAX;
}

// The calling thread's state, made at first use; null when allocation fails.
CL_POLL_STATE* get_state() {
    pthread_once(&key_once, make_keys);
    if (poll_key_state < 0) {
        static pthread_once_t global_once = PTHREAD_ONCE_INIT;
        pthread_once(&global_once, [] { init_dirs(&CL_poll); });
        return &CL_poll;
    }
    auto* st = static_cast<CL_POLL_STATE*>(pthread_getspecific(CLpoll_key));
    if (st) return st;
    STATUS s = OK;
    st = static_cast<CL_POLL_STATE*>(QZMEreqmem(CL_POLL_TAG, sizeof(CL_POLL_STATE), 0, &s));
    if (!st) return nullptr;
    // Cleared but for the 64 KB poll vector, which every round fills before
    // poll() reads it.
    std::memset(st, 0, offsetof(CL_POLL_STATE, fds));
    st->interrupt = 0;
    init_dirs(st);
    // The block must be bound to the thread, or the next call would not find it and would allocate
    // another; so it is given back when the binding fails.
    if (pthread_setspecific(CLpoll_key, st) != 0) {
        MEfree(st);
        return nullptr;
    }
    return st;
}

// The environment variable wins over the resource, and the resource over the default. A value that
// is empty or does not convert falls through to the next source instead of counting as 0.
i4 read_number(const char* var, const char* resource, i4 dflt) {
    char* v = nullptr;
    i4 n = 0;
    if (var) {
        NMgtAt(var, &v);
        if (v && *v && CVan(v, &n) == OK) return n;
    }
    const char* r = nullptr;
    if (PMget(resource, &r) == OK && r && CVan(r, &n) == OK) return n;
    return dflt;
}

// Runs once per process, so later changes to the settings have no effect. A connect_limit of 100
// makes the growth step 108; one that is missing, not positive or not below CL_POLL_MAXFD leaves
// it at 8.
void read_settings() {
    cltrace = read_number("QZ_CLPOLL_TRACE", "!.clpoll_trace_level", 0);
    const char* r = nullptr;
    i4 n = 0;
    callvec_incr = 8;
    if (PMget("!.connect_limit", &r) == OK && r && CVan(r, &n) == OK && n > 0 &&
        n < CL_POLL_MAXFD)
        callvec_incr = 8 + n;
}

// One bit for each descriptor, lowest bit first: 13 is bit 5 of byte 1. The caller checks the
// range.
bool bit(const u_i1* set, i4 n) { return set[n >> 3] & (1u << (n & 7)); }
void set_bit(u_i1* set, i4 n) { set[n >> 3] |= static_cast<u_i1>(1u << (n & 7)); }
void clear_bit(u_i1* set, i4 n) { set[n >> 3] &= static_cast<u_i1>(~(1u << (n & 7))); }

// Adds in 64 bits and clamps, so that INT_MAX as "no expiry" and very long time-outs cannot wrap
// into the past.
i4 add_sat(i4 a, i4 b) {
    i8 r = static_cast<i8>(a) + b;
    return r > INT_MAX ? INT_MAX : r < INT_MIN ? INT_MIN : static_cast<i4>(r);
}

// Grow a direction's vector to hold `fd`. 0, 1 beyond the limit, or the
// allocator's status (vector unchanged).
STATUS grow_vector(CL_POLL_DIR* d, i4 which, i4 fd) {
    // With a step of 8, descriptor 13 gives (13 | 7) + 1 = 16 entries. The OR never lowers fd, so
    // before the cap the size is above fd for any step.
    i4 size = (fd | (callvec_incr - 1)) + 1;
    if (size > CL_POLL_MAXFD) size = CL_POLL_MAXFD;
    if (fd >= size) {
        TRdisplay("qzCLfdreg FATAL: fd %d surpasses max fd %d\n", fd, size);
        return FAIL;
    }
    STATUS s = OK;
    auto* nv = static_cast<CL_POLL_CALLBACK*>(
        QZMEreqmem(CL_POLL_TAG, sizeof(CL_POLL_CALLBACK) * static_cast<u_i8>(size), 1, &s));
    if (!nv) return s ? s : FAIL;
    // Every entry starts with no time-out, then the old entries are copied over the front. The old
    // vector is freed only after that copy.
    for (i4 i = 0; i < size; ++i) nv[i].expiry = -1;
    if (d->vector) std::memcpy(nv, d->vector, sizeof(CL_POLL_CALLBACK) * d->vec_size);
    if (cltrace >= 1)
        TRdisplay("qz_CLrealloc ptr=%p size=%d old=%d new=%d oldsize=%d newsize=%d newptr=%p\n",
                  d->vector, static_cast<i4>(sizeof(CL_POLL_CALLBACK)), d->vec_size, size,
                  d->vec_size, size, nv);
    if (d->vector) MEfree(d->vector);
    d->vector = nv;
    d->vec_size = size;
    // Moves the thread's key on to the new vector; otherwise the exit routine would free the old
    // block a second time and leave this one behind.
    if (poll_key_state > 0) pthread_setspecific(CLcallvec_key[which], nv);
    return OK;
}

// The own and the peer's half of an attached batch segment.
void batch_halves(CL_POLL_STATE* st, BS_SHM_HALF** own, BS_SHM_HALF** peer) {
    // The segment holds two adjacent halves, the server's first. Index 0 makes this process the
    // server, so the two sides see own and peer exchanged.
    BS_SHM_HALF* server = st->batch_seg;
    BS_SHM_HALF* client = server + 1;
    bool is_server = shm_getcliservidx() == 0;
    *own = is_server ? server : client;
    *peer = is_server ? client : server;
}

}  // namespace

// Registers one call-back for a descriptor and direction, good for a single call; a second
// registration replaces the first. A null routine cancels. A time-out of -1 means none, and other
// negative values count as 0. The registration belongs to the calling thread's state, so the same
// thread has to run qzCLpoll for it.
STATUS qzCLfdreg(i4 fd, i4 op, CL_POLL_FUNC routine, void* closure, i4 timeout) {
    CL_POLL_STATE* st = get_state();
    if (!st) {
        TRdisplay("qzCLfdreg FATAL: Memory allocation failed for CL_poll_ptr.\n");
        return FAIL;
    }
    pthread_once(&settings_once, read_settings);
    if (cltrace >= 1)
        TRdisplay("qzCLfdreg fd=%d op=%d func=%p closure=%p timeout=%d\n", fd, op,
                  reinterpret_cast<void*>(routine), closure, timeout);
    if (fd < 0) {
        // The batch driver's negated descriptor.
        if (fd == INT_MIN) return FAIL;
        fd = -fd;
        st->batch_fd = fd;
        st->batch_op = op == CL_POLL_READ ? CL_POLL_BATCH_READ : CL_POLL_BATCH_WRITE;
        if (!st->batch_seg) st->batch_seg = shm_addr(nullptr, 2);
    }
    if (op != CL_POLL_READ && op != CL_POLL_WRITE) return FAIL;
    if (fd >= CL_POLL_MAXFD) return FAIL;
    i4 which = op - 1;
    CL_POLL_DIR* d = &st->dir[which];
    if (!routine) {
        st->batch_op = CL_POLL_BATCH_NONE;
        // The range and next_expiry stay as they are. The next round narrows the range, and a
        // timer left over from the cancelled entry can at most end a wait early, after which the
        // scan works out the nearest expiry afresh.
        clear_bit(d->registered, fd);
        clear_bit(d->ready, fd);
        return OK;
    }
    // Growing comes before any change to the entry or its bits, so a failed allocation leaves an
    // earlier registration as it was.
    if (fd >= d->vec_size) {
        STATUS s = grow_vector(d, which, fd);
        if (s) return s;
    }
    i4 expiry = -1;
    if (timeout != -1) {
        // Expiry is a point on the virtual clock: at now = 40 a time-out of 500 gives 540. The
        // clock does not go below 0, so a real expiry never equals the -1 that means none.
        expiry = add_sat(st->now, timeout < 0 ? 0 : timeout);
        if (expiry < st->next_expiry) st->next_expiry = expiry;
    }
    d->vector[fd] = {routine, closure, expiry};
    set_bit(d->registered, fd);
    if (d->lowest < 0 || fd < d->lowest) d->lowest = fd;
    if (fd > d->highest) d->highest = fd;
    return OK;
}

// Only sets a flag, which makes the next round poll without blocking. It does not by itself wake a
// poll() already waiting; that takes a signal or a ready descriptor.
void qzCLintrp() { CL_poll.interrupt = 1; }

// Moves a descriptor from 245 to 255 to the lowest free number from 20 up. The old number is
// closed on success, so the caller must go on with the returned one; if duplication fails, the
// original comes back still open.
i4 CL_poll_fd(i4 fd) {
    if (fd < 245 || fd > 255) return fd;
    i4 nfd = fcntl(fd, F_DUPFD, 20);
    if (nfd < 0) return fd;
    close(fd);
    return nfd;
}

namespace {

// Every registration of the state gets `status`; used when poll() itself
// failed, so that each waiter learns of it instead of waiting for ever.
void fail_all(CL_POLL_STATE* st, STATUS status) {
    for (i4 which = 1; which >= 0; --which) {
        CL_POLL_DIR* d = &st->dir[which];
        if (d->lowest < 0) continue;
        for (i4 fd = d->lowest; fd <= d->highest && fd < d->vec_size; ++fd) {
            if (!bit(d->registered, fd)) continue;
            // The bits go first and the entry is copied, because the routine may register again
            // and so set the bits or replace the vector.
            clear_bit(d->registered, fd);
            clear_bit(d->ready, fd);
            CL_POLL_CALLBACK cb = d->vector[fd];
            if (cb.routine) cb.routine(cb.closure, status);
        }
    }
}

// Dispatch the ready bits of one direction; returns what is left of count.
i4 dispatch(CL_POLL_STATE* st, i4 which, i4 count, i4 lo, i4 hi) {
    CL_POLL_DIR* d = &st->dir[which];
    // The count is a budget shared by both directions. poll() counts a descriptor once even if it
    // is ready both ways: with only descriptor 7 so ready, the write call spends the 1 and the
    // read registration waits for the next round.
    if (lo < 0 || count <= 0) return count;
    // Read once: a call-back that polls again must not turn this visit.
    const bool down = st->visit_down != 0;
    // The bounds are the caller's copies, so registrations made by a call-back do not move this
    // walk. They set only the registered bit, not the ready bit, and are therefore first polled in
    // the next round.
    for (i4 k = 0; k <= hi - lo && count > 0; ++k) {
        i4 fd = down ? hi - k : lo + k;
        if (fd >= d->vec_size || !bit(d->ready, fd)) continue;
        if (st->batch_seg && st->batch_op != CL_POLL_BATCH_NONE && fd == st->batch_fd) {
            BS_SHM_HALF *own, *peer;
            batch_halves(st, &own, &peer);
            // Without the peer's flag the batch descriptor keeps its registration and spends no
            // budget. The flag is lowered before the call-back runs, so one raised meanwhile is
            // kept for a later round.
            if (__atomic_load_n(&own->ready, __ATOMIC_ACQUIRE) <= 0) continue;
            __atomic_store_n(&own->ready, 0, __ATOMIC_RELEASE);
        }
        // Both bits are cleared before the call so that a routine registering the same descriptor
        // again is not undone. The entry is copied because that registration may free the vector.
        clear_bit(d->ready, fd);
        clear_bit(d->registered, fd);
        CL_POLL_CALLBACK cb = d->vector[fd];
        if (cltrace >= 1) {
            if (!down)
                TRdisplay("qz_CL_poll_call0 fd=%d op=%d call=%p func=%p closure=%p \n", fd,
                          which + 1, reinterpret_cast<void*>(cb.routine),
                          reinterpret_cast<void*>(cb.routine), cb.closure);
            else
                TRdisplay("qz_CL_poll_call1 fd=%d op=%d call=%p func=%p closure=%x \n", fd,
                          which + 1, reinterpret_cast<void*>(cb.routine),
                          reinterpret_cast<void*>(cb.routine), cb.closure);
        }
        --count;
        if (cb.routine) cb.routine(cb.closure, OK);
    }
    return count;
}

// Example: at now = 500, expiries of 480, 500 and 730 become -20, 0 and 230. The first two are
// called and 230 becomes next_expiry, with the clock back at 0.
void scan_timeouts(CL_POLL_STATE* st) {
    if (st->now < st->next_expiry) return;
    i4 was = st->now;
    st->now = 0;
    st->next_expiry = INT_MAX;
    // Rebase every expiry first and only then call the expired ones, so a
    // routine that registers again is not rebased or called twice.
    struct Expired { CL_POLL_FUNC routine; void* closure; };
    Expired expired[64];
    i4 n = 0;
    for (i4 which = 1; which >= 0; --which) {
        CL_POLL_DIR* d = &st->dir[which];
        if (d->lowest < 0) continue;
        for (i4 fd = d->lowest; fd <= d->highest && fd < d->vec_size; ++fd) {
            if (!bit(d->registered, fd) || d->vector[fd].expiry == -1) continue;
            CL_POLL_CALLBACK& cb = d->vector[fd];
            cb.expiry = add_sat(cb.expiry, -was);
            if (cb.expiry < 1) {
                // The array takes 64 calls. With 70 expired, the other 6 keep their registration
                // at expiry 0, not -1, which would mean no time-out; next_expiry 0 lets the next
                // scan run at once.
                if (n == 64) {  // the rest expire in the next scan
                    cb.expiry = 0;
                    st->next_expiry = 0;
                    continue;
                }
                if (cltrace >= 1) TRdisplay("qz_CL_timeout %d\n", fd);
                clear_bit(d->registered, fd);
                clear_bit(d->ready, fd);
                cb.expiry = -1;
                expired[n++] = {cb.routine, cb.closure};
            } else if (cb.expiry < st->next_expiry) {
                st->next_expiry = cb.expiry;
            }
        }
    }
    if (cltrace >= 2) TRdisplay("qz_CL_timeout new %d\n", st->next_expiry);
    for (i4 i = 0; i < n; ++i)
        if (expired[i].routine) expired[i].routine(expired[i].closure, CL_POLL_TIMEOUT);
}

}  // namespace

// Runs one round on the calling thread's state: mark what is registered, wait, drop what is not
// ready, dispatch, then scan the timers. A null timeout or -1 waits until the nearest expiry. OK
// is also returned when a signal without qzCLintrp cut the wait short, so it does not prove that a
// call-back ran.
STATUS qzCLpoll(i4* timeout) {
    CL_POLL_STATE* st = get_state();
    if (!st) {
        TRdisplay("qzCLpoll FATAL: Memory allocation failed for CL_poll_ptr.\n");
        return FAIL;
    }
    pthread_once(&settings_once, read_settings);

    // Registered bits become the bits to poll.
    i4 lo = -1, hi = -1;
    for (auto& d : st->dir) {
        if (d.lowest < 0) continue;
        for (i4 fd = d.lowest; fd <= d.highest; ++fd) {
            if (bit(d.registered, fd)) set_bit(d.ready, fd);
            else clear_bit(d.ready, fd);
        }
        if (lo < 0 || d.lowest < lo) lo = d.lowest;
        if (d.highest > hi) hi = d.highest;
    }

    i4 caller = timeout ? *timeout : -1;
    // The time left to the nearest timer: expiry 540 at now = 40 leaves 500. A caller asking for
    // 800 then waits 500, and one asking for 300 waits 300.
    i4 calc = add_sat(st->next_expiry, -st->now);
    i4 wait = caller;
    if (caller == -1) {
        wait = calc;
    } else if (calc < caller) {
        if (caller < 0 || calc >= 0) {
            wait = calc;
        } else {
            TRdisplay("qzCLpoll: timeout=%d override calcd timein=%d   expire=%d   now=%d\n",
                      caller, calc, st->next_expiry, st->now);
        }
    }
    if (wait < 0) wait = 0;
    if (cltrace >= 2)
        TRdisplay("qzCLpoll: now %d timer %d, minfd %d maxfd %d\n", st->now, wait, lo, hi);
    // A segment released since the registration is no longer looked at.
    if (st->batch_seg) st->batch_seg = shm_addr(nullptr, 2);
    // The peer's flag lies in shared memory, where poll() cannot see it, so an attached segment
    // rules out blocking. A pending interrupt does too.
    i4 poll_time = (st->batch_seg || CL_poll.interrupt) ? 0 : wait;

    // pollfd array over the range in use; ranges shrink to what is placed.
    nfds_t n = 0;
    i4 rlo = -1, rhi = -1, wlo = -1, whi = -1;
    if (lo >= 0) {
        for (i4 fd = lo; fd <= hi; ++fd) {
            // The range is tested before the bit because ready bits are refreshed only inside each
            // direction's range; outside it they may be left from an earlier round.
            bool r = st->dir[0].lowest >= 0 && fd >= st->dir[0].lowest &&
                     fd <= st->dir[0].highest && bit(st->dir[0].ready, fd);
            bool w = st->dir[1].lowest >= 0 && fd >= st->dir[1].lowest &&
                     fd <= st->dir[1].highest && bit(st->dir[1].ready, fd);
            if (!r && !w) continue;
            short ev = 0;
            if (r) {
                ev |= POLLIN;
                if (rlo < 0) rlo = fd;
                rhi = fd;
            }
            if (w) {
                ev |= POLLOUT;
                if (wlo < 0) wlo = fd;
                whi = fd;
            }
            st->fds[n].fd = fd;
            st->fds[n].events = ev;
            st->fds[n].revents = 0;
            ++n;
        }
    }
    // Set before any call-back runs, so that registrations made during dispatch widen these
    // narrowed ranges.
    st->dir[0].lowest = rlo;
    st->dir[0].highest = rhi;
    st->dir[1].lowest = wlo;
    st->dir[1].highest = whi;
    if (cltrace >= 2)
        TRdisplay("qz_CL_poll_poll: read (%d,%d) write (%d,%d)\n", rlo, rhi, wlo, whi);

    sigset_t usr2, old;
    bool global = st == &CL_poll;
    // On the shared state SIGUSR2 is let through around poll(), so that it can end the wait, and
    // is blocked again before any call-back runs.
    if (global) {
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        pthread_sigmask(SIG_UNBLOCK, &usr2, &old);
    }
    const i8 began = TMsteady_ms();
    int count = poll(st->fds, n, poll_time);
    // Saved at once, since the clock and signal mask calls below may change errno.
    int err = errno;
    // The time a signal cut short still counts: a program's periodic
    // signal must not keep a timer from expiring.
    const i8 span = TMsteady_ms() - began;
    const i4 waited = span > INT_MAX ? INT_MAX : span < 0 ? 0 : static_cast<i4>(span);
    if (global) pthread_sigmask(SIG_BLOCK, &usr2, nullptr);

    // An interrupt during an empty round is handled like a signal, not as a time-out. The clock
    // then gains the time measured; the full wait would be wrong, as poll() may not have blocked
    // at all.
    if (CL_poll.interrupt && count == 0) {
        count = -1;
        err = EINTR;
    }
    if (count < 0) {
        st->now = add_sat(st->now, waited);
    } else {
        for (nfds_t i = n; i-- > 0;) {
            const pollfd& p = st->fds[i];
            if (cltrace >= 2)
                TRdisplay("fd %d flags %x %x %x\n", p.fd, p.events, p.revents,
                          p.events & ~p.revents);
            // poll() reports these conditions unasked. The ready bits stay set, so the call-back
            // runs and meets the error in its own read or write.
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) continue;
            if ((p.events & POLLIN) && !(p.revents & POLLIN)) clear_bit(st->dir[0].ready, p.fd);
            if ((p.events & POLLOUT) && !(p.revents & POLLOUT)) clear_bit(st->dir[1].ready, p.fd);
        }
    }

    STATUS status = OK;
    if (CL_poll.interrupt) {
        CL_poll.interrupt = 0;
        status = CL_POLL_INTERRUPTED;
        if (count < 0) return status;
    }

    if (st->batch_seg) {
        BS_SHM_HALF *own, *peer;
        batch_halves(st, &own, &peer);
        // Flags the other process writes; a peer gone counts as ready so the
        // call-back sees the broken connection.
        if (st->batch_op != CL_POLL_BATCH_NONE && !PCis_alive(__atomic_load_n(&peer->owner, __ATOMIC_ACQUIRE)))
            __atomic_store_n(&own->ready, 1, __ATOMIC_RELEASE);
        if (__atomic_load_n(&own->ready, __ATOMIC_ACQUIRE) > 0 && st->batch_op != CL_POLL_BATCH_NONE) {
            i4 which = st->batch_op == CL_POLL_BATCH_READ ? 0 : 1;
            // The descriptor is marked ready though poll() may not have reported it, and the range
            // is widened to reach it. A count of -1 is first raised to 0, so that the increment
            // gives 1 and dispatch runs.
            set_bit(st->dir[which].ready, st->batch_fd);
            CL_POLL_DIR& d = st->dir[which];
            if (d.lowest < 0 || st->batch_fd < d.lowest) d.lowest = st->batch_fd;
            if (st->batch_fd > d.highest) d.highest = st->batch_fd;
            if (count < 0) count = 0;
            ++count;
        }
    }
    if (cltrace >= 1) TRdisplay("-------- %d fds\n", count);

    if (count == 0) {
        st->now = add_sat(st->now, wait);
        // An interrupt that arrived after the check behind poll() has already set the status and
        // must not be overwritten.
        if (status == OK) status = CL_POLL_TIMEOUT;
    } else if (count < 0) {
        if (err == EINTR) {
            CL_poll.interrupt = 0;
        } else if (err != EAGAIN) {
            if (cltrace >= 2) TRdisplay("qzCLpoll: select() failed errno %d\n", err);
            TRdisplay("qzCLpoll: select() failed errno %d\n", err);
            fail_all(st, CL_POLL_FAILED);
            return CL_POLL_FAILED;
        }
    } else {
        // Three descriptors ready after 12 ms add 30, after 200 ms they add 200. The minimum keeps
        // timers advancing in a loop that always finds something ready.
        st->now = add_sat(st->now, waited > 10 * count ? waited : 10 * count);
        status = OK;
        // Writes are served first and reads get the budget left over. The order of the walk is
        // reversed for the next round, so the same descriptors do not always come first.
        i4 left = dispatch(st, 1, count, st->dir[1].lowest, st->dir[1].highest);
        dispatch(st, 0, left, st->dir[0].lowest, st->dir[0].highest);
        st->visit_down = !st->visit_down;
    }
    // Comes after dispatch, so a descriptor that was served in this round has lost its
    // registration and is not also told of a time-out.
    scan_timeouts(st);
    return status;
}
