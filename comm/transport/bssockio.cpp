// The socket core shared by the socket drivers: start and confirm a
// connection, accept, listen, non-blocking send and receive, close, and
// registration with the poll loop.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <pwd.h>
#include <netinet/in.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cl/hdr/cv.h"
#include "cl/hdr/fd.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/si.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/bs.h"

namespace {

// Guards the one write of sock_trace. Every reader goes through qzsock_trace, and pthread_once
// makes that write visible before it returns, so the plain integer needs no lock.
pthread_once_t trace_once = PTHREAD_ONCE_INIT;
i4 sock_trace = 0;

// A QZ_SOCK_TRACE value that CVan accepts wins. When it is unset, empty or not a number, the PMget
// setting is tried, and with neither of them sock_trace stays 0, which turns tracing off.
void qzsock_set_trace() {
    char* v = nullptr;
    i4 n = 0;
    NMgtAt("QZ_SOCK_TRACE", &v);
    if (v && *v && CVan(v, &n) == OK) {
        sock_trace = n;
        return;
    }
    const char* r = nullptr;
    if (PMget("!.sock_trace_level", &r) == OK && r && CVan(r, &n) == OK) sock_trace = n;
}

// Bounds the loop in qzsock_request. Only refused connects use up attempts, since any other
// outcome leaves the loop at once.
constexpr i4 CONNECT_ATTEMPTS = 9;

}  // namespace

i4 qzsock_trace() {
    pthread_once(&trace_once, qzsock_set_trace);
    return sock_trace;
}

// Records a failed system call in args. It must be called before anything else can disturb errno.
// A null syserr means the caller wants only the status, so the record is skipped.
void qzsock_error(BS_CALL_ARGS* args, STATUS status) {
    int err = errno;
    args->status = status;
    const char* text = qzCLstrerror(err);
    if (CL_SYSCALL_ERROR* e = args->syserr) {
        e->status = BS_SYSERR;
        e->callid = 0;
        e->errnum = err;
        e->source = "handy_unix_win/bssockio";
        e->line = 0;
        e->moreinfo[0].size = 0;
        // The limit is one less than the room, which leaves a byte for the terminator.
        STlcopy(text, e->moreinfo[0].data, sizeof e->moreinfo[0].data - 1);
    }
    if (qzsock_trace() >= 1)
        TRdisplay("qzsock_error: %p status=0x%8x errno=%d '%s'\n", args->closure, status, err,
                  text);
    // The calls above may change errno, so the saved value is put back. tcp6_listen depends on
    // this: it reads errno after a failed qzsock_listen to tell EADDRINUSE from ENETUNREACH.
    errno = err;
}

// The present flags are read first so that adding O_NONBLOCK keeps the others. If they cannot be
// read, the descriptor is left as it was.
void qzsock_nonblock(i4 fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

STATUS qzsock_ext_attr(BS_CALL_ARGS*, i4) { return OK; }

void qzsock_ok(BS_CALL_ARGS* args) { args->status = OK; }

// Starts a connection. Status OK means only that the connect is done or under way; qzsock_connect
// finds out later whether it came up. bcb->fd is written on success only, so the drivers set it to
// -1 beforehand. Each attempt makes a new socket, because the state of a socket after a failed
// connect is unspecified.
void qzsock_request(BS_CALL_ARGS* args, const sockaddr* addr, socklen_t len) {
    args->status = OK;
    for (i4 attempt = 1; attempt <= CONNECT_ATTEMPTS; ++attempt) {
        int fd = socket(addr->sa_family, SOCK_STREAM, 0);
        if (fd < 0) {
            qzsock_error(args, BS_SOCK_ERR);
            return;
        }
        // The descriptor to use from here on is the one CL_poll_fd returns, which need not be the
        // number socket gave.
        fd = CL_poll_fd(fd);
        if (args->regop != BS_REGOP_SYNC) qzsock_nonblock(fd);
        // On a non-blocking socket EINPROGRESS is the normal answer: the connect goes on in the
        // kernel, and the socket turns writable when it ends, which is what BS_POLL_CONNECT waits
        // for.
        if (connect(fd, addr, len) == 0 || errno == EINPROGRESS || errno == EAGAIN) {
            args->bcb->fd = fd;
            // Needed although status began as OK: an earlier refused attempt has left
            // BS_CONNECT_ERR here.
            args->status = OK;
            return;
        }
        // Kept aside because close may change errno before the test that decides on another
        // attempt.
        int err = errno;
        qzsock_error(args, BS_CONNECT_ERR);
        close(fd);
        // Only a refusal is tried again, after a sleep, as the listener may not be up yet. When
        // the last attempt is refused too, the loop runs out and the status from qzsock_error
        // stands.
        if (err != ECONNREFUSED) return;
        PCsleep(1000);
    }
}

// Second half of a connect, called once the socket is writable or the wait has ended. getpeername
// succeeds only on a connected socket, so it serves as the test. A caller with no use for the
// peer's address passes null, and a local buffer takes it. On failure the descriptor is closed and
// bcb->fd becomes -1, so a further try needs a new request.
void qzsock_connect(BS_CALL_ARGS* args, sockaddr* addr, socklen_t len) {
    args->status = OK;
    sockaddr_storage ss;
    socklen_t l = sizeof ss;
    if (!addr) {
        addr = reinterpret_cast<sockaddr*>(&ss);
        len = l;
    }
    if (getpeername(args->bcb->fd, addr, &len) < 0) {
        // Learn why the connection did not come up, for the error record.
        int soerr = 0;
        socklen_t sl = sizeof soerr;
        // getpeername itself reports just that the socket is not connected; SO_ERROR holds the
        // cause, such as a refusal or a timeout. With no error pending, errno keeps the value from
        // getpeername.
        if (getsockopt(args->bcb->fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) == 0 && soerr)
            errno = soerr;
        qzsock_error(args, BS_CONNECT_ERR);
        // Both directions get a null callback before the close. Once closed, the same number can
        // be given to a new socket, which must not inherit the old registration.
        qzCLfdreg(args->bcb->fd, CL_POLL_READ, nullptr, nullptr, -1);
        qzCLfdreg(args->bcb->fd, CL_POLL_WRITE, nullptr, nullptr, -1);
        close(args->bcb->fd);
        args->bcb->fd = -1;
    }
}

// Takes one connection from lbcb->fd. With several listen sockets, qzsock_regfd or
// qzsock_listen_compl has first set that field to the socket that is ready. On failure bcb->fd is
// not touched.
void qzsock_accept(BS_CALL_ARGS* args, sockaddr* addr, socklen_t* len) {
    i4 tr = qzsock_trace();
    if (tr >= 2) TRdisplay("qzsock_accept: listen fd=%d\n", args->lbcb->fd);
    int fd = accept(args->lbcb->fd, addr, len);
    if (fd < 0) {
        qzsock_error(args, BS_ACCEPT_ERR);
        return;
    }
    fd = CL_poll_fd(fd);
    if (tr >= 2) TRdisplay("qzsock_accept: client fd=%d\n", fd);
    // An accept brings no data with it, so the caller is left with an empty buffer.
    args->buf = nullptr;
    args->len = 0;
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so it is set
    // here for callers that do not work synchronously.
    if (args->regop != BS_REGOP_SYNC) qzsock_nonblock(fd);
    args->bcb->fd = fd;
    args->status = OK;
    if (tr >= 2) TRdisplay("qzsock_accept: exiting  client fd=%d\n", fd);
}

// Clears the way for a bind by removing a socket left under the name. The result is 0 or an errno
// value, not a STATUS. A name that does not exist counts as cleared. Anything but a socket owned
// by the effective user is left in place and gives EEXIST.
int qzsock_clear_name(const char* path) {
    // The name's directory is reached by the rule for a user's files
    // (SIopen_place); the name is looked at and removed in it.
    char base[NAME_MAX + 1];
    cl::Fd d(SIopen_place(AT_FDCWD, path, base, nullptr));
    if (d.fd < 0) return errno;
    struct stat st;
    // A symbolic link is looked at itself and not followed. It is then not a socket, so it ends as
    // EEXIST and its target is not touched.
    if (fstatat(d.fd, base, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return EEXIST;
    // Removal goes through the same directory descriptor as the check, so renaming a directory
    // along the path in between cannot lead it elsewhere.
    return unlinkat(d.fd, base, 0) == 0 ? 0 : errno;
}

// Lets every user connect: on Linux, connecting to a Unix-domain socket needs write permission on
// its node. The node is opened, checked and changed through one descriptor, so the mode lands on
// the node that was checked even if the name is replaced meanwhile. Any failure leaves the mode as
// it was, with no report.
void qzsock_open_to_all(const char* path) {
    char base[NAME_MAX + 1];
    cl::Fd d(SIopen_place(AT_FDCWD, path, base, nullptr));
    if (d.fd < 0) return;
    // O_PATH is needed because a socket node cannot be opened for reading or writing. O_NOFOLLOW
    // makes a symbolic link fail the socket test below.
    cl::Fd node(openat(d.fd, base, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (node.fd < 0 || fstat(node.fd, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return;
    char self[64];
    // fchmod does not accept an O_PATH descriptor, so the mode is set through its link under
    // /proc/self/fd.
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", node.fd);
    chmod(self, 0666);
}

namespace {

// Binds a Unix-domain socket where its name says, the name's directory
// reached by the rule for a user's files: through that directory's
// descriptor link, or by the name itself when the link's form would not fit
// the address (the directory was found by the rule all the same). -1 with
// errno when the directory is refused or the bind fails.
int bind_unix(int fd, const sockaddr_un* sun, socklen_t len) {
    char path[sizeof sun->sun_path + 1];
    // sun_path may be filled to its last byte with no terminator, so the copy has one byte more,
    // set to zero, before it is used as a string.
    std::memcpy(path, sun->sun_path, sizeof sun->sun_path);
    path[sizeof sun->sun_path] = '\0';
    if (path[0] == '\0') return bind(fd, reinterpret_cast<const sockaddr*>(sun), len);   // abstract name
    char base[NAME_MAX + 1];
    cl::Fd d(SIopen_place(AT_FDCWD, path, base, nullptr));
    if (d.fd < 0) return -1;
    sockaddr_un at = *sun;
    // With directory descriptor 7 and base "sock" this gives "/proc/self/fd/7/sock", 20
    // characters. snprintf returns the length it wanted, so a result at or above the room means
    // the text was cut, and the caller's own address is used instead.
    const int n = std::snprintf(at.sun_path, sizeof at.sun_path, "/proc/self/fd/%d/%s", d.fd, base);
    if (n < 0 || static_cast<size_t>(n) >= sizeof at.sun_path)
        return bind(fd, reinterpret_cast<const sockaddr*>(sun), len);
    return bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at);
}

}  // namespace

// Makes a socket, binds it and starts listening. After a failure past the socket call, lbcb->fd
// still holds the open descriptor, so the caller has to close it, as tcp6_listen does, or call
// qzsock_unlisten.
void qzsock_listen(BS_CALL_ARGS* args, const sockaddr* addr, socklen_t len) {
    i4 tr = qzsock_trace();
    args->status = OK;
    int fd = socket(addr->sa_family, SOCK_STREAM, 0);
    if (fd < 0) {
        qzsock_error(args, BS_SOCK_ERR);
        return;
    }
    fd = CL_poll_fd(fd);
    args->lbcb->fd = fd;
    // SO_REUSEADDR must come before the bind. It lets a restarted server take its port again while
    // old connections linger in TIME_WAIT. A Unix-domain name is a file and has no such state.
    if (addr->sa_family != AF_UNIX) {
        int one = 1;
        if (tr >= 2) TRdisplay("qzsock_listen: setsockopt(SO_REUSEADDR)\n");
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
            qzsock_error(args, BS_LISTEN_ERR);
            return;
        }
    }
    const int bound = addr->sa_family == AF_UNIX ? bind_unix(fd, reinterpret_cast<const sockaddr_un*>(addr), len)
                                                 : bind(fd, addr, len);
    if (bound < 0) {
        qzsock_error(args, BS_BIND_ERR);
        if (tr >= 1) TRdisplay("qzsock_listen: %p bind failed!\n", args->closure);
        return;
    }
    if (tr >= 2 && addr->sa_family != AF_UNIX) {
        char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
        // The numeric flags keep the trace from waiting on a name service.
        qzCLgetnameinfo(addr, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
        TRdisplay("qzsock_listen: bind fd=%d family=%d host=%s port=%s\n", fd, addr->sa_family,
                  host, serv);
    }
    // The queue length is 20 unless the setting exists and CVan accepts it.
    i4 backlog = 20;
    const char* q = nullptr;
    if (PMget("$.$.gca.socket.listen_qlen", &q) == OK && q) {
        i4 n = 0;
        if (CVan(q, &n) == OK) backlog = n;
    }
    if (listen(fd, backlog) < 0) {
        qzsock_error(args, BS_LISTEN_ERR);
        return;
    }
}

// Undoes either kind of listen. A non-null list marks the form tcp6_listen builds, with an array
// of sockets; otherwise there is just lb->fd. Fields are reset as they are released, so a second
// call finds nothing to close.
void qzsock_unlisten(BS_CALL_ARGS* args) {
    BS_LISTEN_BLOCK* lb = args->lbcb;
    if (lb->list) {
        freeaddrinfo(lb->list);
        lb->list = nullptr;
        // The test of sockets matters when tcp6_listen could not get the array: num_addrs is
        // already counted then, but there is nothing to walk.
        for (i4 i = 0; i < lb->num_addrs && lb->sockets; ++i) {
            BS_LISTEN_SOCKET& s = lb->sockets[i];
            if (s.fd < 0) continue;
            qzCLfdreg(s.fd, CL_POLL_READ, nullptr, nullptr, -1);
            qzCLfdreg(s.fd, CL_POLL_WRITE, nullptr, nullptr, -1);
            if (close(s.fd) < 0) qzsock_error(args, BS_CLOSE_ERR);
            s.fd = -1;
        }
        lb->num_addrs = lb->num_listening = 0;
        if (lb->sockets) MEfree(lb->sockets);
        lb->sockets = nullptr;
        // Here lb->fd only repeats a descriptor from the array, already closed above, so it is
        // reset and not closed again.
        lb->fd = -1;
    } else if (lb->fd >= 0) {
        qzCLfdreg(lb->fd, CL_POLL_READ, nullptr, nullptr, -1);
        qzCLfdreg(lb->fd, CL_POLL_WRITE, nullptr, nullptr, -1);
        if (close(lb->fd) < 0) qzsock_error(args, BS_CLOSE_ERR);
        lb->fd = -1;
    }
    // Status ends as OK whatever happened before. A caller cleaning up after a failure must set
    // its own status after this call, as tcp6_listen does.
    args->status = OK;
}

// Makes one write and moves buf and len past what was taken; the caller repeats until len is 0.
// With len 1000 and 600 bytes taken, buf moves on by 600 and len becomes 400. A full socket buffer
// counts as 0 bytes with status OK.
void qzsock_send(BS_CALL_ARGS* args) {
    BS_CONN_BLOCK* bcb = args->bcb;
    args->status = OK;
    if (bcb->flags & BS_BROKEN) {
        args->status = BS_WRITE_ERR;
        return;
    }
    ssize_t n = write(bcb->fd, args->buf, static_cast<size_t>(args->len));
    if (n < 0) {
        if (errno != EAGAIN) {
            qzsock_error(args, BS_WRITE_ERR);
            // From now on sends and receives on this connection fail at once without touching the
            // descriptor.
            bcb->flags |= BS_BROKEN;
            return;
        }
        n = 0;
    }
    // Everything was taken, so there is probably room for more: the next BS_POLL_SEND in
    // qzsock_regfd goes ahead without waiting.
    if (n == args->len) bcb->flags |= BS_SKIP_WRITE_WAIT;
    args->buf += n;
    args->len -= static_cast<i4>(n);
}

// Makes one read and moves buf and len as qzsock_send does. When nothing has arrived, both stay as
// they were with status OK, and the caller can wait for readiness again.
void qzsock_receive(BS_CALL_ARGS* args) {
    BS_CONN_BLOCK* bcb = args->bcb;
    args->status = OK;
    if (bcb->flags & BS_BROKEN) {
        args->status = BS_READ_ERR;
        return;
    }
    ssize_t n = read(bcb->fd, args->buf, static_cast<size_t>(args->len));
    // Zero bytes mean that the peer has closed, but only if some were asked for: a read with len 0
    // also returns 0 and is no error.
    if (n == 0 && args->len > 0) {
        args->status = BS_READ_ERR;
        bcb->flags |= BS_BROKEN;
        if (CL_SYSCALL_ERROR* e = args->syserr) {
            e->status = OK;
            e->callid = 0;
            e->errnum = errno;
            e->source = "handy_unix_win/bssockio";
        }
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            qzsock_error(args, BS_READ_ERR);
            bcb->flags |= BS_BROKEN;
            return;
        }
        n = 0;
    }
    // The next send may skip its wait as well. If there is no room after all, its write takes 0
    // bytes, and as qzsock_regfd has cleared the flag by then, the send after it waits.
    bcb->flags |= BS_SKIP_WRITE_WAIT;
    args->buf += n;
    args->len -= static_cast<i4>(n);
}

void qzsock_close(BS_CALL_ARGS* args) {
    BS_CONN_BLOCK* bcb = args->bcb;
    args->status = OK;
    // An address list is still here when the connection is closed before tcp6_connect has
    // succeeded. current points into it, so both are cleared together.
    if (bcb->list) {
        freeaddrinfo(bcb->list);
        bcb->list = bcb->current = nullptr;
    }
    if (bcb->fd >= 0) {
        qzCLfdreg(bcb->fd, CL_POLL_READ, nullptr, nullptr, -1);
        qzCLfdreg(bcb->fd, CL_POLL_WRITE, nullptr, nullptr, -1);
        if (close(bcb->fd) < 0) qzsock_error(args, BS_CLOSE_ERR);
        bcb->fd = -1;
    }
}

// Readiness of one of several listen sockets. If an accept is waiting, lb->fd is pointed at this
// socket and the accept's callback runs; if not, the socket is marked ready for the next
// BS_POLL_ACCEPT. A null waiting_closure means nobody waits.
void qzsock_listen_compl(void* entry, STATUS status) {
    auto* s = static_cast<BS_LISTEN_SOCKET*>(entry);
    BS_LISTEN_BLOCK* lb = s->owner;
    if (qzsock_trace() >= 2)
        TRdisplay("qzsock_listen_compl: my closure=%p, listen func=%p closure=%p fd=%d status=%d\n",
                  entry, reinterpret_cast<void*>(lb->waiting_func), lb->waiting_closure, s->fd,
                  status);
    if (lb->waiting_closure) {
        void* closure = lb->waiting_closure;
        // Waiter and state are reset before the callback, because it may ask for the next accept.
        // Resetting them afterwards would wipe out that new waiter.
        lb->waiting_closure = nullptr;
        lb->fd = s->fd;
        s->state = BS_LSOCK_IDLE;
        lb->waiting_func(closure, status);
    } else {
        s->state = BS_LSOCK_READY;
    }
}

// True means that args->func will be called on readiness or timeout. False means that it will not
// be called for this request, so the caller carries on directly with its operation.
bool qzsock_regfd(BS_CALL_ARGS* args) {
    i4 tr = qzsock_trace();
    if (tr >= 4)
        TRdisplay("qzsock_regfd: regop=%d func=%p closure=%p timeout=%d\n", args->regop,
                  reinterpret_cast<void*>(args->func), args->closure, args->timeout);
    BS_CONN_BLOCK* bcb = args->bcb;
    switch (args->regop) {
    case BS_POLL_ACCEPT: {
        BS_LISTEN_BLOCK* lb = args->lbcb;
        if (bcb) bcb->fd = -1;
        // With one listening socket the caller's callback is registered directly, and lb->fd is
        // already that socket.
        if (lb->num_listening <= 1 || !lb->sockets) {
            qzCLfdreg(lb->fd, CL_POLL_READ, args->func, args->closure, args->timeout);
            return true;
        }
        if (tr >= 4)
            TRdisplay("qzsock_regfd: BS_POLL_ACCEPT  #listen sockets=%d good out of %d total\n",
                      lb->num_listening, lb->num_addrs);
        // The waiter is stored before any socket is registered, so that qzsock_listen_compl finds
        // it.
        lb->waiting_func = args->func;
        lb->waiting_closure = args->closure;
        BS_LISTEN_SOCKET* ready = nullptr;
        // The walk does not stop at a ready socket, so idle ones are registered too. Given one
        // registered, one ready and one idle socket, the first is left alone, the second is taken
        // and the third is registered.
        for (i4 i = 0; i < lb->num_addrs; ++i) {
            BS_LISTEN_SOCKET& s = lb->sockets[i];
            if (s.fd < 0) continue;
            if (tr >= 4)
                TRdisplay("qzsock_regfd: BS_POLL_ACCEPT  [%d] state=%d fd=%d lbcb=%p\n", i,
                          s.state, s.fd, lb);
            if (s.state == BS_LSOCK_IDLE) {
                qzCLfdreg(s.fd, CL_POLL_READ, qzsock_listen_compl, &s, args->timeout);
                s.state = BS_LSOCK_REGISTERED;
            } else if (s.state == BS_LSOCK_READY && !ready) {
                ready = &s;
            }
        }
        if (ready) {
            // A connection already waits on this socket: accept it now
            // rather than after the next readiness of some socket.
            lb->fd = ready->fd;
            ready->state = BS_LSOCK_IDLE;
            // The return value answers this caller. Left in place, the waiter would be called a
            // second time by the next socket to become ready.
            lb->waiting_closure = nullptr;
            return false;
        }
        return true;
    }
    case BS_POLL_CONNECT:
        if (!bcb || bcb->fd < 0) return false;
        qzCLfdreg(bcb->fd, CL_POLL_WRITE, args->func, args->closure, args->timeout);
        return true;
    case BS_POLL_SEND:
        if (!bcb || bcb->fd < 0) return false;
        if (bcb->flags & BS_SKIP_WRITE_WAIT) {
            // One flag saves one wait: it is cleared here and set again by a later full send or a
            // receive.
            bcb->flags &= ~BS_SKIP_WRITE_WAIT;
            return false;
        }
        qzCLfdreg(bcb->fd, CL_POLL_WRITE, args->func, args->closure, args->timeout);
        return true;
    case BS_POLL_RECEIVE:
        if (!bcb || bcb->fd < 0) return false;
        qzCLfdreg(bcb->fd, CL_POLL_READ, args->func, args->closure, args->timeout);
        return true;
    default:
        return false;
    }
}

namespace {

// The name of the user at the other end of a Unix-domain socket, from the
// kernel's peer credentials; a user without a passwd entry by its number.
// 1 found, 0 not a Unix-domain socket, -1 the kernel would not say.
i4 kernel_peer_user(i4 fd, char* out, i4 room) {
    sockaddr_storage ss;
    socklen_t l = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &l) < 0) return -1;
    if (ss.ss_family != AF_UNIX) return 0;
    ucred cred{};
    socklen_t cl = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) < 0 || cl != sizeof cred) return -1;
    char buf[1024];
    passwd pw{};
    char name[32];
    const char* text = name;
    // Through the library's lookup, which a fork in another thread waits for.
    const passwd* found = qzCLgetpwuid(cred.uid, &pw, buf, sizeof buf);
    if (found != nullptr && found->pw_name)
        text = found->pw_name;
    else
        std::snprintf(name, sizeof name, "%u", static_cast<unsigned>(cred.uid));
    // A name that does not fit is refused, not cut, since a shortened name could be that of
    // another user. A room of 8 takes at most 7 characters.
    if (static_cast<i4>(std::strlen(text)) >= room) return -1;
    std::strcpy(out, text);
    return 1;
}

}  // namespace

// Answers the requests in the order user, local end, peer. Each answer sets its bit in supplied;
// the first failure ends the call with BS_EXT_ERR and leaves the bits set so far. A user asked for
// on a TCP socket is no failure: the status is OK and the bit stays clear, so callers must look at
// supplied.
void qzsock_ext_info(BS_CALL_ARGS* args, BS_EXT_INFO* info) {
    args->status = OK;
    info->supplied = 0;
    if (info->request & BS_EXT_USER) {
        if (!info->user || info->user_len <= 0) {
            args->status = BS_EXT_ERR;
            return;
        }
    }
    // Writes one end of an IPv4 connection as dotted address and decimal port. False when a buffer
    // is missing or has no room, when the socket cannot tell, or when the family is not AF_INET.
    auto fill = [&](bool local, char* addr, i4 alen, char* port, i4 plen) -> bool {
        if (!addr || alen <= 0 || !port || plen <= 0) return false;
        sockaddr_storage ss;
        socklen_t l = sizeof ss;
        auto* sa = reinterpret_cast<sockaddr*>(&ss);
        int rc = local ? getsockname(args->bcb->fd, sa, &l) : getpeername(args->bcb->fd, sa, &l);
        if (rc < 0 || sa->sa_family != AF_INET) return false;
        auto* sin = reinterpret_cast<sockaddr_in*>(sa);
        char a[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &sin->sin_addr, a, sizeof a);
        STlcopy(a, addr, static_cast<u_i8>(alen - 1));
        char p[16];
        CVla(ntohs(sin->sin_port), p);
        STlcopy(p, port, static_cast<u_i8>(plen - 1));
        return true;
    };
    if (info->request & BS_EXT_USER) {
        // Only a Unix-domain peer has a user the kernel vouches for.
        switch (kernel_peer_user(args->bcb->fd, info->user, info->user_len)) {
        case 1: info->supplied |= BS_EXT_USER; break;
        case 0: break;   // not a Unix-domain socket: nothing to say
        default: args->status = BS_EXT_ERR; return;
        }
    }
    if (info->request & BS_EXT_LOCAL) {
        if (!fill(true, info->local_addr, info->local_addr_len, info->local_port,
                  info->local_port_len)) {
            args->status = BS_EXT_ERR;
            return;
        }
        info->supplied |= BS_EXT_LOCAL;
    }
    if (info->request & BS_EXT_PEER) {
        if (!fill(false, info->peer_addr, info->peer_addr_len, info->peer_port,
                  info->peer_port_len)) {
            args->status = BS_EXT_ERR;
            return;
        }
        info->supplied |= BS_EXT_PEER;
    }
}
