// TCP transport drivers: BS_socktcp6 (IPv4 and IPv6 through getaddrinfo,
// the default) and BS_socktcp (IPv4 only), with the address parsing and
// symbolic ports they share.
//
// Address text: "host;port" or "host;;port"; without ";" the whole text is
// the port. A listen address normally has only a port (may be empty).

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/bs.h"
#include "comm/hdr/gcconn.h"

namespace {

// IPv6 driver settings, process-wide: set by the first request or listen
// of any thread, under version_lock; the version is not changed after.
i4 tcpip_version = -1;
// Covers the test and the setting of tcpip_version in tcp6_start. Requests and listens read the
// version without the lock, but only after tcp6_start has returned.
pthread_mutex_t version_lock = PTHREAD_MUTEX_INITIALIZER;
// The address family asked of the resolver: any thread's listen narrows it
// to IPv4 when IPv6 is unreachable, while other threads resolve with it.
std::atomic<i4> ip_family{AF_UNSPEC};
// The IPv4 driver has replaced this one's entries.
std::atomic<bool> old_driver{false};
// An IPv6 connection was made once: no falling back to the IPv4 driver.
// Set by any thread's connect.
std::atomic<bool> ipv6_done{false};
i4 tcp_trace = 0;
pthread_once_t tcp_trace_once = PTHREAD_ONCE_INIT;

// Relaxed order is enough because the family is a lone number: no other data is published through
// it.
i4 family() { return ip_family.load(std::memory_order_relaxed); }

// Same order as for the socket trace: a usable QZ_TCP_TRACE wins, then the PMget setting, else the
// level stays 0.
void read_tcp_trace() {
    char* v = nullptr;
    i4 n = 0;
    NMgtAt("QZ_TCP_TRACE", &v);
    if (v && *v && CVan(v, &n) == OK) {
        tcp_trace = n;
        return;
    }
    const char* r = nullptr;
    if (PMget("!.tcp_trace_level", &r) == OK && r && CVan(r, &n) == OK) tcp_trace = n;
}

// Room for 63 characters of host name and a terminator.
constexpr size_t HOST_ROOM = 64;

// Split an address into host (null when none) and port text. false when
// the host does not fit `room` bytes.
bool split(const char* address, char* host, size_t room, bool* has_host, const char** port) {
    // "db1;5000" and "db1;;5000" both give host "db1" and port "5000"; "5000" alone gives no host.
    // The port is not copied but points into the address, so it lasts only as long as that text
    // does.
    const char* semi = std::strchr(address, ';');
    if (!semi) {
        *has_host = false;
        host[0] = 0;
        *port = address;
        return true;
    }
    size_t hl = static_cast<size_t>(semi - address);
    // Refused before has_host and port are set, so callers must not use them after false.
    if (hl >= room) return false;
    std::memcpy(host, address, hl);
    host[hl] = 0;
    *has_host = true;
    *port = semi[1] == ';' ? semi + 2 : semi + 1;
    return true;
}

// Counterpart of qzsock_error for an address that could not be used. The record gets status OK and
// no message text, and the STATUS in args tells what was wrong.
void addr_error(BS_CALL_ARGS* args, STATUS status, const char* module) {
    args->status = status;
    if (CL_SYSCALL_ERROR* e = args->syserr) {
        e->status = OK;
        e->callid = 0;
        e->errnum = errno;
        e->source = module;
    }
}

// Keepalive lets the kernel notice a peer that has vanished from an idle connection. TCP_NODELAY
// sends small writes at once instead of holding them back to be joined. The results are not
// checked: a connection works without either option.
void set_options(i4 fd, bool nodelay, const char* who) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    if (nodelay) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (tcp_trace >= 3)
        TRdisplay("%s: fd=%d  set KEEPALIVE %s\n", who, fd, nodelay ? "and NODELAY" : "");
}

// true when the connection's two ends have the same IP address.
bool same_host(i4 fd) {
    sockaddr_storage peer, local;
    socklen_t pl = sizeof peer, ll = sizeof local;
    // If either end cannot be told the answer is false, so the accept routines keep treating the
    // client as remote. Ports are not compared, since the two ends of a local connection normally
    // differ there.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) < 0)
        return false;
    if (pl != ll || peer.ss_family != local.ss_family) return false;
    if (peer.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr,
                           &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, 16) == 0;
    if (peer.ss_family == AF_INET)
        return std::memcmp(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr,
                           &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, 4) == 0;
    return false;
}

// ---- IPv4 driver ----

void tcp_request(BS_CALL_ARGS* args) {
    // qzsock_request stores a descriptor only when it succeeds, so the field must not hold an old
    // one.
    args->bcb->fd = -1;
    sockaddr_in sin;
    STATUS s = BS_tcp_addr(args->buf ? args->buf : "", true, &sin);
    // Port 0 cannot be dialled. This also catches a number that becomes 0 in 16 bits, such as
    // 65536.
    if (s == OK && sin.sin_port == 0) s = BS_NOPORT_ERR;
    if (s != OK) {
        addr_error(args, s, "handy_unix_win/bssocktcp");
        return;
    }
    qzsock_request(args, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
}

// sin only gives qzsock_connect room for the peer's address. The options wait for a confirmed
// connection, as the descriptor is closed when there is none.
void qz_tcp_connect(BS_CALL_ARGS* args) {
    sockaddr_in sin;
    qzsock_connect(args, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    if (args->status == OK) set_options(args->bcb->fd, true, "tcp_options");
}

void tcp_accept(BS_CALL_ARGS* args) {
    args->bcb->fd = -1;
    // The client counts as remote until same_host shows that both ends have one address.
    args->is_remote = 1;
    sockaddr_in sin;
    socklen_t len = sizeof sin;
    qzsock_accept(args, reinterpret_cast<sockaddr*>(&sin), &len);
    if (args->status != OK) return;
    if (same_host(args->bcb->fd)) args->is_remote = 0;
    set_options(args->bcb->fd, args->regop != BS_REGOP_SYNC, "tcp_options");
}

void tcp_listen(BS_CALL_ARGS* args) {
    args->lbcb->fd = -1;
    sockaddr_in sin;
    STATUS s = BS_tcp_addr(args->buf ? args->buf : "", false, &sin);
    if (s != OK) {
        addr_error(args, s, "handy_unix_win/bssocktcp");
        return;
    }
    qzsock_listen(args, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    if (args->status != OK) return;
    // When port 0 was asked for, the kernel has picked one, so the real port is read back. Its
    // text goes into the listen block and args->buf is pointed at it, which is how the caller
    // learns the port.
    socklen_t len = sizeof sin;
    if (getsockname(args->lbcb->fd, reinterpret_cast<sockaddr*>(&sin), &len) < 0) {
        qzsock_error(args, BS_LISTEN_ERR);
        return;
    }
    std::snprintf(args->lbcb->address, sizeof args->lbcb->address, "%d", ntohs(sin.sin_port));
    args->buf = args->lbcb->address;
}

// ---- IPv6 driver ----

// First-time settings of a request or listen; false when the version
// setting is invalid.
bool tcp6_start() {
    pthread_once(&tcp_trace_once, read_tcp_trace);
    // The settings may be read from files: not left held by a cancel.
    PClock(&version_lock);
    // A version of -1 means that the settings have not been read yet. Once it has another value,
    // tcp6_set_version is not called from here again.
    const bool ok = tcpip_version != -1 || tcp6_set_version() == OK;
    PCunlock(&version_lock);
    return ok;
}

// Starts a connection to the first address that accepts the attempt. The first call resolves the
// address text and keeps the list in bcb; after tcp6_connect has answered BS_TRYNEXT, the next
// call finds current set and goes on from there without resolving again.
void tcp6_request(BS_CALL_ARGS* args) {
    BS_CONN_BLOCK* bcb = args->bcb;
    if (!tcp6_start()) {
        qzsock_error(args, BS_CONNECT_ERR);
        return;
    }
    if (tcpip_version == 4) {
        tcp6_switch_to_old_driver();
        // The switch changes the table only for later calls. This one is already inside the IPv6
        // driver, so it is passed on directly.
        tcp_request(args);
        return;
    }
    bcb->fd = -1;
    if (!bcb->current) {
        addrinfo* list = nullptr;
        STATUS s = BS_tcp_addrinfo(args->buf ? args->buf : "", true, family(), &list);
        if (s != OK) {
            addr_error(args, s, "handy_unix_win/bssocktcp6");
            if (tcp_trace >= 1)
                TRdisplay("tcp6_request: %p failure from BS_tcp_addrinfo() status=%8x, family=%d\n",
                          args->closure, s, family());
            return;
        }
        // A list can remain from an earlier request that ran through all its addresses: current is
        // null then, but list is not.
        if (bcb->list) freeaddrinfo(bcb->list);
        bcb->list = list;
        bcb->current = list;
    }
    i4 n = 0;
    addrinfo* ai = bcb->current;
    for (; ai; ai = ai->ai_next, ++n) {
        qzsock_request(args, ai->ai_addr, ai->ai_addrlen);
        if (args->status == OK) {
            // Set once a request to an IPv6 address has been started, before it is confirmed.
            if (ai->ai_family == AF_INET6) ipv6_done = true;
            break;
        }
    }
    // Remembers the address in use, so that tcp6_connect can step to its successor. Null means
    // that every address failed: args->status holds the last error, and a new request resolves
    // again.
    bcb->current = ai;
    if (tcp_trace >= 2)
        TRdisplay("tcp6_request: %p exiting status=%8x  addr#=%d%s\n", args->closure,
                  args->status, n, ai ? "" : "(END)");
    // BS_SOCK_ERR means that no socket could be made, as on a host without IPv6 support. The IPv4
    // driver then takes over, unless IPv6 has already worked in this process or version 6 was
    // demanded.
    if (!ipv6_done && args->status == BS_SOCK_ERR && tcpip_version != 6) {
        if (tcp_trace >= 1)
            TRdisplay("tcp6_request: %p AUTOMATIC driver switch due to socket error\n",
                      args->closure);
        if (bcb->list) freeaddrinfo(bcb->list);
        // The IPv4 driver does not walk a list, so it is released before the request is passed on.
        bcb->list = bcb->current = nullptr;
        tcp6_switch_to_old_driver();
        tcp_request(args);
    }
}

// Confirms the connection or moves to the next address. With two addresses, a failure of the first
// gives BS_TRYNEXT and leaves current at the second, and the caller issues the request again. A
// failure of the second leaves BS_CONNECT_ERR, and the list stays until qzsock_close frees it.
void tcp6_connect(BS_CALL_ARGS* args) {
    BS_CONN_BLOCK* bcb = args->bcb;
    qzsock_connect(args, nullptr, 0);
    if (args->status != OK) {
        if (bcb->current && bcb->current->ai_next) {
            bcb->current = bcb->current->ai_next;
            args->status = BS_TRYNEXT;
            if (tcp_trace >= 2)
                TRdisplay("tcp6_connect: %p Try next address entry (ai=%p) in getaddrinfo() list\n",
                          args->closure, bcb->current);
        }
        return;
    }
    // The connection is up, so the remaining addresses are no longer needed.
    if (bcb->list) freeaddrinfo(bcb->list);
    bcb->list = bcb->current = nullptr;
    set_options(bcb->fd, true, "tcp6_options");
}

void tcp6_accept(BS_CALL_ARGS* args) {
    args->bcb->fd = -1;
    args->is_remote = 1;
    // Room for an address of either family.
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    qzsock_accept(args, reinterpret_cast<sockaddr*>(&ss), &len);
    if (args->status != OK) {
        if (tcp_trace >= 1)
            TRdisplay("tcp6_accept: %p accept failed status=%8x\n", args->closure, args->status);
        return;
    }
    if (same_host(args->bcb->fd)) args->is_remote = 0;
    set_options(args->bcb->fd, args->regop != BS_REGOP_SYNC, "tcp6_options");
    if (tcp_trace >= 2)
        TRdisplay("tcp6_accept: %p exiting status=%8x - %s client\n", args->closure, args->status,
                  args->is_remote ? "REMOTE" : "LOCAL");
}

// Opens one listen socket for each resolved address, all meant for the same port, and succeeds if
// at least one of them listens. sockets[i] belongs to the i-th entry of the list; an address that
// could not be used keeps fd -1 in its place.
void tcp6_listen(BS_CALL_ARGS* args) {
    BS_LISTEN_BLOCK* lb = args->lbcb;
    if (!tcp6_start()) {
        qzsock_error(args, BS_LISTEN_ERR);
        return;
    }
    if (tcpip_version == 4) {
        tcp6_switch_to_old_driver();
        tcp_listen(args);
        return;
    }
    lb->fd = -1;
    const char* address = args->buf ? args->buf : "";
    addrinfo* list = nullptr;
    STATUS s = BS_tcp_addrinfo(address, false, family(), &list);
    if (s != OK) {
        addr_error(args, s, "handy_unix_win/bssocktcp6");
        if (tcp_trace >= 1)
            TRdisplay("tcp6_listen: %p failure from BS_tcp_addrinfo() status=%8x, family=%d\n",
                      args->closure, s, family());
        // The resolver gave no address. Unless IPv6 has worked before or version 6 was demanded,
        // the IPv4 driver tries, and its status replaces the failure.
        if (!ipv6_done && s == BS_NOHOST_ERR && tcpip_version != 6) {
            if (tcp_trace >= 1)
                TRdisplay("tcp6_listen: %p AUTOMATIC driver switch due to getaddrinfo() NOHOST error\n",
                          args->closure);
            tcp6_switch_to_old_driver();
            tcp_listen(args);
        }
        return;
    }
    // Stored before anything else can fail, because qzsock_unlisten frees it and recognises this
    // form of listen by it.
    lb->list = list;
    lb->num_addrs = 0;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (tcp_trace >= 2)
            TRdisplay("tcp6_listen: %p address %d family %d\n", args->closure, lb->num_addrs,
                      ai->ai_family);
        ++lb->num_addrs;
    }
    STATUS ms = OK;
    lb->sockets = static_cast<BS_LISTEN_SOCKET*>(
        QZMEreqmem(0, sizeof(BS_LISTEN_SOCKET) * static_cast<u_i8>(lb->num_addrs), 1, &ms));
    if (!lb->sockets) {
        // Frees the list. It also sets status to OK, so the failure must be stored after the call.
        qzsock_unlisten(args);
        args->status = BS_LISTEN_ERR;
        return;
    }
    // With -1 in each place, qzsock_unlisten skips the sockets that were not opened. The owner
    // pointer leads qzsock_listen_compl from a socket back to this block.
    for (i4 i = 0; i < lb->num_addrs; ++i) lb->sockets[i] = {-1, BS_LSOCK_IDLE, lb};

    // The requested port: what follows the last ';', or the whole text.
    const char* semi = std::strrchr(address, ';');
    // Taking the last semicolon handles both forms: "host;5000" and "host;;5000" give "5000".
    const char* port_text = semi ? semi + 1 : address;
    i4 requested = 0;
    if (*port_text) CVan(port_text, &requested);
    i4 chosen = 0;
    lb->num_listening = 0;
    STATUS last = BS_LISTEN_ERR;
    CL_SYSCALL_ERROR last_err{};
    i4 idx = 0;
    for (addrinfo* ai = list; ai; ai = ai->ai_next, ++idx) {
        // With no port requested, the first socket gets one from the kernel, say 40123. That
        // number is written into each later address, so that clients reach the same port by either
        // family.
        if (requested == 0 && chosen != 0) {
            if (ai->ai_family == AF_INET6)
                reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_port = htons(static_cast<u_i2>(chosen));
            else if (ai->ai_family == AF_INET)
                reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_port = htons(static_cast<u_i2>(chosen));
        }
        // The family can narrow to IPv4 after the list was resolved, by the ENETUNREACH case below
        // or by another thread's listen. IPv6 entries are then passed over.
        if (ai->ai_family == AF_INET6 && family() == AF_INET) continue;
        // Lets the failure path tell whether qzsock_listen got as far as making a socket that has
        // to be closed.
        lb->fd = -1;
        qzsock_listen(args, ai->ai_addr, ai->ai_addrlen);
        BS_LISTEN_SOCKET& ls = lb->sockets[idx];
        if (args->status != OK) {
            // Read before close, which may change errno; qzsock_error has preserved it until here.
            int err = errno;
            if (lb->fd >= 0) close(lb->fd);
            lb->fd = -1;
            ls.fd = -1;
            last = args->status;
            // Kept for the case that no address listens. A later failure replaces it, so the last
            // one is reported.
            if (args->syserr) last_err = *args->syserr;
            if (args->status == BS_BIND_ERR && err == EADDRINUSE) {
                // If the first socket finds its port taken, the whole listen fails. After a
                // success the same error is normal: on Linux an IPv6 wildcard socket usually takes
                // IPv4 connections too, so the IPv4 address on that port is already in use.
                if (lb->num_listening == 0) break;
                if (tcp_trace >= 1)
                    TRdisplay("tcp6_listen: %p EADDRINUSE ignored since not first listen socket\n",
                              args->closure);
            } else if (args->status == BS_BIND_ERR && err == ENETUNREACH &&
                       ai->ai_family == AF_INET6) {
                if (tcp_trace >= 1)
                    TRdisplay("tcp6_listen: %p ENETUNREACH error on IPv6 listen, so restrict to IPv4 addresses\n",
                              args->closure);
                // Affects the whole process: later requests and listens resolve IPv4 addresses
                // only.
                ip_family.store(AF_INET, std::memory_order_relaxed);
            }
            continue;
        }
        ls.fd = lb->fd;
        ls.state = BS_LSOCK_IDLE;
        ++lb->num_listening;
        if (ai->ai_family == AF_INET6) ipv6_done = true;
        // Only the first socket that listens is asked for its port; the others are given this one.
        if (requested == 0 && chosen == 0) {
            sockaddr_storage ss;
            socklen_t l = sizeof ss;
            if (getsockname(ls.fd, reinterpret_cast<sockaddr*>(&ss), &l) < 0) {
                qzsock_error(args, BS_LISTEN_ERR);
                qzsock_unlisten(args);
                // qzsock_unlisten has closed every socket opened so far and set status to OK, so
                // the error is set again.
                args->status = BS_LISTEN_ERR;
                return;
            }
            chosen = ntohs(ss.ss_family == AF_INET6
                               ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        }
    }
    if (lb->num_listening == 0) {
        qzsock_unlisten(args);
        // Restored after the clean-up, which leaves status at OK.
        args->status = last;
        if (args->syserr) *args->syserr = last_err;
        return;
    }
    // The last address tried may have failed although an earlier one listens.
    args->status = OK;
    for (i4 i = 0; i < lb->num_addrs; ++i)
        if (lb->sockets[i].fd >= 0) {
            // lb->fd becomes the first open socket. With one listener, qzsock_regfd registers just
            // this descriptor; with several it is replaced by whichever becomes ready.
            lb->fd = lb->sockets[i].fd;
            break;
        }
    std::snprintf(lb->address, sizeof lb->address, "%d", requested ? requested : chosen);
    args->buf = lb->address;
    if (tcp_trace >= 2)
        TRdisplay("tcp6_listen: %p exiting status=%8x - port=%s\n", args->closure, args->status,
                  lb->address);
}

bool is_alpha(unsigned char c) {
    // The limit of 0x80 leaves out letters beyond ASCII, whatever the character table says of
    // them.
    return CM_AttrTab[c] & (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA) && c < 0x80;
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char to_upper(unsigned char c) {
    return (CM_AttrTab[c] & CM_A_LOWER) ? CM_CaseTab[c] : c;
}

}  // namespace

// Called by tcp6_start with version_lock held. No value, or ALL, leaves both families open. 4 and
// 46 both ask the resolver for IPv4 addresses, but only 4 makes requests and listens switch to the
// IPv4 driver. 6 asks for IPv6 addresses only and rules out the automatic switches.
STATUS tcp6_set_version() {
    pthread_once(&tcp_trace_once, read_tcp_trace);
    if (tcp_trace >= 2) TRdisplay("tcp6_set_version: entered first time\n");
    char* v = nullptr;
    NMgtAt("QZ_TCPIP_VERSION", &v);
    const char* value = (v && *v) ? v : nullptr;
    if (!value) {
        const char* r = nullptr;
        if (PMget("!.tcp_ip.version", &r) == OK && r && *r) value = r;
    }
    STATUS s = OK;
    if (!value || strcasecmp(value, "ALL") == 0) {
        tcpip_version = 0;
        ip_family.store(AF_UNSPEC, std::memory_order_relaxed);
    } else {
        i4 n = 0;
        if (CVan(value, &n) != OK) n = INT_MIN;
        tcpip_version = n;
        if (n == 4 || n == 46) {
            ip_family.store(AF_INET, std::memory_order_relaxed);
        } else if (n == 6) {
            ip_family.store(AF_INET6, std::memory_order_relaxed);
        } else {
            if (tcp_trace >= 2) TRdisplay("tcp6_set_version: failed! QZ_TCPIP_VERSION=%s\n", value);
            s = FAIL;
        }
    }
    if (tcp_trace >= 2)
        TRdisplay("tcp6_set_version: exiting version=%d, family=%d\n", tcpip_version, family());
    return s;
}

// Any thread's connection may switch, while other threads send and receive
// through the table: the switch is made once, and only the entries that
// differ are replaced.
void tcp6_switch_to_old_driver() {
    // exchange returns the previous value, so only the first caller goes on. Another may return
    // before the entries below are stored, which does no harm here: the callers then use
    // tcp_request or tcp_listen directly, not through the table.
    if (old_driver.exchange(true)) return;
    if (tcp_trace >= 1) TRdisplay("tcp6_switch_to_old_driver: BACKING OFF TO OLD DRIVER!\n");
    BS_socktcp6.listen = BS_socktcp.listen;
    BS_socktcp6.accept = BS_socktcp.accept;
    BS_socktcp6.request = BS_socktcp.request;
    BS_socktcp6.connect = BS_socktcp.connect;
}

// Checks the port, then resolves. On OK the caller owns the list and must free it with
// freeaddrinfo; on failure the result is null.
STATUS BS_tcp_addrinfo(const char* address, bool for_connect, i4 family, addrinfo** result) {
    *result = nullptr;
    char host[HOST_ROOM];
    bool has_host = false;
    const char* port = nullptr;
    if (!split(address, host, sizeof host, &has_host, &port)) return BS_NOHOST_ERR;
    if (*port == 0) {
        if (for_connect) return BS_NOPORT_ERR;
        // Port 0 lets the kernel choose one when the socket is bound.
        port = "0";
    } else {
        // The port must begin with a digit, which keeps service names from reaching the resolver.
        if (!is_digit(static_cast<unsigned char>(*port))) return BS_NOPORT_ERR;
        i8 value = 0;
        // Stopping once the value reaches 1000000 keeps it below 10000000 however many digits
        // follow.
        for (const char* p = port; is_digit(static_cast<unsigned char>(*p)) && value < 1000000; ++p)
            value = value * 10 + (*p - '0');
        // 0, 65536 and other multiples are all 0 in the 16 bits of a port, which cannot be
        // dialled.
        if (value % 65536 == 0 && for_connect) return BS_NOPORT_ERR;
    }
    addrinfo hints{};
    // With a null node, AI_PASSIVE yields the wildcard addresses to listen on; without it the
    // resolver gives the loopback addresses to connect to.
    hints.ai_flags = for_connect ? 0 : AI_PASSIVE;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // A host in a listen address is not used: the listen covers all local addresses.
    const char* node = (has_host && for_connect) ? host : nullptr;
    if (qzCLgetaddrinfo(node, port, &hints, result) != 0 || !*result) {
        if (*result) freeaddrinfo(*result);
        *result = nullptr;
        return BS_NOHOST_ERR;
    }
    return OK;
}

// IPv4 form of the address parsing. Without a host, a connect goes to the loopback address and a
// listen takes all addresses. Unlike BS_tcp_addrinfo, a host given for a listen is resolved and
// used.
STATUS BS_tcp_addr(const char* address, bool for_connect, sockaddr_in* sin) {
    std::memset(sin, 0, sizeof *sin);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = for_connect ? htonl(INADDR_LOOPBACK) : htonl(INADDR_ANY);
    sin->sin_port = 0;
    char host[HOST_ROOM];
    bool has_host = false;
    const char* port = nullptr;
    if (!split(address, host, sizeof host, &has_host, &port)) return BS_NOHOST_ERR;
    if (has_host) {
        hostent he, *hp;
        char buf[2048];
        i4 err = 0;
        hp = qzCLgethostbyname(host, &he, buf, sizeof buf, &err);
        if (hp && hp->h_addr_list && hp->h_addr_list[0] && hp->h_addrtype == AF_INET) {
            std::memcpy(&sin->sin_addr, hp->h_addr_list[0], 4);
        } else if (is_digit(static_cast<unsigned char>(host[0]))) {
            in_addr_t a = inet_addr(host);
            // INADDR_NONE is the parser's failure, not an address to dial.
            if (a == 0 || a == INADDR_NONE) return BS_NOHOST_ERR;
            // inet_addr already returns network byte order, so no conversion is made.
            sin->sin_addr.s_addr = a;
        } else {
            return BS_NOHOST_ERR;
        }
    }
    if (is_digit(static_cast<unsigned char>(*port))) {
        i4 p = 0;
        // The bound keeps p below 10000000, well within an i4, before it is cut to 16 bits.
        for (const char* c = port; is_digit(static_cast<unsigned char>(*c)) && p < 1000000; ++c)
            p = p * 10 + (*c - '0');
        sin->sin_port = htons(static_cast<u_i2>(p));
    } else if (*port || for_connect) {
        return BS_NOPORT_ERR;
    }
    return OK;
}

// Turns a port name into a number and adds an increment, for servers that try one port after
// another. Three forms are known: two characters with an optional number and '+', such as "AB3+";
// digits with '+', such as "5000+"; and any other text, which is copied as it stands. Both outputs
// need room for 32 bytes.
STATUS BS_tcp_port(const char* text, i4 increment, char* numeric, char* symbolic) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    bool symbolic_form = false;
    i4 n = 0;
    bool plus = false, digits = false;
    if (t[0] && is_alpha(t[0]) && t[1] && (is_alpha(t[1]) || is_digit(t[1]))) {
        const unsigned char* p = t + 2;
        i4 nd = 0;
        // At most two digits are taken. "AB123" leaves a digit over, so it is not symbolic and is
        // treated as plain text.
        while (is_digit(*p) && nd < 2) {
            n = n * 10 + (*p - '0');
            ++p;
            ++nd;
        }
        digits = nd > 0;
        if (*p == '+') {
            plus = true;
            ++p;
        }
        // "AB15" is symbolic but "AB16" is not: it falls through to the plain copy.
        symbolic_form = *p == 0 && !(nd == 2 && n > 15);
    }
    if (symbolic_form) {
        // Written digits fix the port unless '+' follows. "AB" may be incremented and so may
        // "AB3+", but "AB3" with increment 1 fails, which tells the caller to stop trying.
        if (increment != 0 && !plus && digits) return FAIL;
        n += increment;
        if (n > 15 || n < 0) return FAIL;
        // Upper case makes "ab" and "AB" the same port; without it the bits kept of the second
        // letter would differ.
        i4 a = to_upper(t[0]), b = to_upper(t[1]);
        // The first character fills bits 9 to 13, the second bits 3 to 8, and the low three bits
        // of n the rest. The top bit separates n below 8 from n of 8 and above. "AB3" gives 16384
        // + 512 + 16 + 3 = 16915, and "AB9" gives 32768 + 512 + 16 + 1 = 33297.
        i4 port = (n < 8 ? 0x4000 : 0x8000) | ((a & 0x1F) << 9) | ((b & 0x3F) << 3) | (n & 7);
        CVla(port, numeric);
        // The number used is written into the symbolic name, so "AB3+" with increment 2 becomes
        // "AB5". Zero is left out.
        if (n != 0)
            std::snprintf(symbolic, 32, "%c%c%d", text[0], text[1], n);
        else
            std::snprintf(symbolic, 32, "%c%c", text[0], text[1]);
        return OK;
    }
    const unsigned char* p = t;
    i8 value = 0;
    while (is_digit(*p)) {
        // Once the value reaches INT_MAX further digits are stepped over without being added, so
        // the i8 cannot overflow.
        if (value < INT_MAX) value = value * 10 + (*p - '0');
        ++p;
    }
    // "5000+" with increment 2 gives "5002" in both outputs.
    if (p != t && p[0] == '+' && p[1] == 0) {
        if (increment > 15 || increment < 0) return FAIL;
        CVla(static_cast<i4>(value + increment), numeric);
        STlcopy(numeric, symbolic, 31);
        return OK;
    }
    // Without '+' there is just the one port, so a second try has to fail.
    if (increment != 0) return FAIL;
    STlcopy(text, numeric, 31);
    STlcopy(text, symbolic, 31);
    return OK;
}

// Looks for a host name with a dot in it, going from cheap to costly: the system's own name, the
// resolver's canonical names and reverse lookups, then the older host calls. If none has a dot,
// the short name is used.
STATUS GCdns_hostname(char* buffer, i4 length) {
    if (!buffer || length <= 0) return GC_BAD_FRAME_LEN;
    char name[65] = "";
    char found[NI_MAXHOST] = "";
    gethostname(name, 64);
    // gethostname need not terminate a name that it had to cut.
    name[64] = 0;
    if (std::strchr(name, '.')) {
        STlcopy(name, found, sizeof found - 1);
    } else {
        addrinfo hints{}, *list = nullptr;
        hints.ai_flags = AI_CANONNAME;
        if (qzCLgetaddrinfo(name, nullptr, &hints, &list) == 0) {
            for (addrinfo* ai = list; ai && !found[0]; ai = ai->ai_next) {
                if (ai->ai_canonname && std::strchr(ai->ai_canonname, '.')) {
                    STlcopy(ai->ai_canonname, found, sizeof found - 1);
                    break;
                }
                char h[NI_MAXHOST];
                // NI_NAMEREQD makes the call fail when the address has no name. Otherwise it would
                // return the numeric address, whose dots would pass for a domain name.
                if (qzCLgetnameinfo(ai->ai_addr, ai->ai_addrlen, h, sizeof h, nullptr, 0, NI_NAMEREQD) == 0 &&
                    std::strchr(h, '.'))
                    STlcopy(h, found, sizeof found - 1);
            }
            freeaddrinfo(list);
        }
        if (!found[0]) {
            hostent he, *hp;
            char buf[4096];
            i4 err = 0;
            hp = qzCLgethostbyname(name, &he, buf, sizeof buf, &err);
            if (hp && hp->h_name && std::strchr(hp->h_name, '.')) {
                STlcopy(hp->h_name, found, sizeof found - 1);
            } else if (hp) {
                // The official name has no dot, so each address is looked up in reverse until one
                // gives a name that has.
                for (char** a = hp->h_addr_list; a && *a && !found[0]; ++a) {
                    hostent he2, *hp2;
                    char buf2[4096];
                    hp2 = qzCLgethostbyaddr(*a, hp->h_length, hp->h_addrtype, &he2, buf2,
                                            sizeof buf2, &err);
                    if (hp2 && hp2->h_name && std::strchr(hp2->h_name, '.'))
                        STlcopy(hp2->h_name, found, sizeof found - 1);
                }
            }
        }
        if (!found[0]) STlcopy(name, found, sizeof found - 1);
    }
    if (!found[0]) return GC_HOSTNAME_NONE;
    STATUS s = OK;
    // At most 64 characters are returned, and fewer when the buffer is smaller: a length of 10
    // allows 9 and the terminator. A longer name is still copied up to this limit, with
    // GC_HOSTNAME_CUT as the result.
    size_t limit = static_cast<size_t>(length) - 1 < 64 ? static_cast<size_t>(length) - 1 : 64;
    if (std::strlen(found) > limit) s = GC_HOSTNAME_CUT;
    STlcopy(found, buffer, limit);
    if (s == OK) CVlower(buffer);
    return s;
}

const BS_TRANSPORT_OPS BS_socktcp = {
    24, 152, tcp_listen, qzsock_unlisten, tcp_accept, tcp_request, qz_tcp_connect,
    qzsock_send, qzsock_receive, nullptr, qzsock_close, qzsock_regfd, qzsock_ok, qzsock_ok,
    BS_tcp_port, qzsock_ext_info,
};

// Not const, unlike the IPv4 table, because tcp6_switch_to_old_driver replaces four of its
// entries. The others are the same functions in both tables, so connections already open are not
// affected by the switch.
BS_TRANSPORT_OPS BS_socktcp6 = {
    24, 152, tcp6_listen, qzsock_unlisten, tcp6_accept, tcp6_request, tcp6_connect,
    qzsock_send, qzsock_receive, nullptr, qzsock_close, qzsock_regfd, qzsock_ok, qzsock_ok,
    BS_tcp_port, qzsock_ext_info,
};

// Held while the version is read from the settings (no wait on a peer):
// taken across a fork, made anew in the child.
namespace {
PC_FORK_LOCK version_fork = {
    .name = "IPv6 driver settings", .rank = PC_RANK_TCP_SETTINGS, .kind = PC_FORK_MUTEX, .taken = true,
    .lock = &version_lock,
};
// The priority fixes when this constructor runs among the program's static constructors, which
// would otherwise depend on link order. It keeps the address of version_fork, which therefore has
// static lifetime.
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED version_enlisted{&version_fork};
}  // namespace
