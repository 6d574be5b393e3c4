// The shared-memory batch driver: one client and one server of the same
// process group talk through a shared segment "QZB.<process group>". A
// Unix-domain socket "/tmp/QZB.<process group>" only makes the connection
// and gives the poll loop a descriptor, kept negated so that the poll loop
// watches the own half's ready flag instead.
//
//   segment (4 pages)   | server half 16384 | client half 16384 |
//   half                | connected owner ready busy | name[104] |
//                       | length half_size offset | 8 | data 16244 |
//
// Sending fills the peer's half, receiving empties the own one. The flags
// are read and written atomically, the data before the flag that tells of
// it. Owners are process ids (both ends share the process group, so it
// could not tell them apart or notice one of them gone).
//
// The segment is attached only when this user made it, others have no
// rights to it and it holds both halves (the page allocator refuses any
// other as missing), and it is left again when it names another group's
// segment whose listener lives: keys of two groups can meet. The socket's path comes from the name this process
// built, never from the segment. A send waits for the peer's half at most
// the caller's time-out, or kPeerWaitMs when the caller gives none.

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tm.h"
#include "comm/hdr/bs.h"

namespace {

constexpr i4 kHalfSize = sizeof(BS_SHM_HALF);
constexpr i4 kHalfPages = kHalfSize / static_cast<i4>(ME_MPAGESIZE);
constexpr i4 kDataRoom = sizeof(BS_SHM_HALF::data);   // 16244
constexpr i4 kInPlaceRoom = 8192;   // data built inside the half's first bytes
constexpr i4 kCreate = ME_CREATE_MASK | ME_SSHARED_MASK | ME_MZERO_MASK;   // 0xA1
constexpr i4 kAttach = ME_SSHARED_MASK;                                     // 0x20
constexpr socklen_t kUnixLen = sizeof(sockaddr_un);   // 110
constexpr const char kModule[] = "handy_unix_win/bsshmio";
// The driver's own time-out for a peer that keeps its half busy.
constexpr i4 kPeerWaitMs = 60000;

BS_SHM_HALF* GC_bsm[2] = {nullptr, nullptr};   // server, client half
// The segment's name: "QZB." or "QZB.<process group>".
struct {
    char name[32];
    i4 pages;
} bsm;
// The socket's path is /tmp/ and the name: any name fits.
static_assert(sizeof "/tmp/" - 1 + sizeof bsm.name <= sizeof(sockaddr_un::sun_path));
i4 side = -1;   // 0 server, 1 client; set by listen and request

i4 load(const i4& v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
void store(i4& v, i4 x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

bool alive(i4 pid) { return pid > 0 && PCis_alive(pid); }

void sys_fail(BS_CALL_ARGS* args, STATUS status) {
    args->status = status;
    if (CL_SYSCALL_ERROR* e = args->syserr) {
        e->status = 0;
        e->callid = 0;
        e->errnum = errno;
        e->source = kModule;
        e->line = 0;
        e->moreinfo[0].size = 0;
        e->moreinfo[0].data[0] = '\0';
    }
}

BS_SHM_HALF* own_half() { return GC_bsm[shm_getcliservidx()]; }
BS_SHM_HALF* peer_half() { return GC_bsm[1 - shm_getcliservidx()]; }

void socket_path(const char* name, sockaddr_un* sun) {
    std::memset(sun, 0, sizeof *sun);
    sun->sun_family = AF_UNIX;
    std::snprintf(sun->sun_path, sizeof sun->sun_path, "/tmp/%s", name);
}

void shm_listen(BS_CALL_ARGS* args) {
    BS_SHM_HALF* server = shm_addr(args, 1);
    if (!server) {
        sys_fail(args, args->status);
        return;
    }
    BS_SHM_HALF* client = GC_bsm[1];
    for (BS_SHM_HALF* h : {server, client}) {
        store(h->connected, 0);
        store(h->ready, 0);
        store(h->busy, 0);
    }
    store(server->owner, static_cast<i4>(getpid()));
    store(client->owner, 0);
    side = 0;
    sockaddr_un sun;
    socket_path(bsm.name, &sun);
    args->lbcb->fd = -1;
    qzsock_clear_name(sun.sun_path);
    qzsock_listen(args, reinterpret_cast<sockaddr*>(&sun), kUnixLen);
    if (args->status != OK) return;
    STlcopy(sun.sun_path, args->lbcb->address, sizeof args->lbcb->address - 1);
    args->buf = args->lbcb->address;
    qzsock_open_to_all(sun.sun_path);
}

void shm_unlisten(BS_CALL_ARGS* args) {
    args->status = OK;
    if (GC_bsm[0]) {
        STATUS s = QZMEfree_pages(GC_bsm[0], static_cast<u_i8>(bsm.pages), args->syserr);
        if (s != OK) args->status = s;
        // Freeing only detaches: the segment itself would outlive the batch.
        if (s == OK) QZMEsmdestroy(bsm.name, args->syserr);
    }
    GC_bsm[0] = GC_bsm[1] = nullptr;
    side = -1;
    STATUS st = args->status;
    qzsock_unlisten(args);
    if (args->status == OK && args->lbcb->address[0]) qzsock_clear_name(args->lbcb->address);
    if (st != OK) args->status = st;
}

void shm_accept(BS_CALL_ARGS* args) {
    args->is_remote = 0;
    BS_SHM_HALF* server = GC_bsm[0];
    if (!server) {
        args->status = BS_ACCEPT_ERR;
        return;
    }
    if (load(server->connected) && !alive(load(GC_bsm[1]->owner))) {
        args->status = BS_ACCEPT_ERR;
        return;
    }
    args->bcb->fd = -1;
    sockaddr_un sun;
    socklen_t len = kUnixLen;
    qzsock_accept(args, reinterpret_cast<sockaddr*>(&sun), &len);
    if (args->status != OK) return;
    args->bcb->fd = -args->bcb->fd;
    store(server->connected, 1);
}

void shm_request(BS_CALL_ARGS* args) {
    BS_SHM_HALF* server = shm_addr(args, 0);
    if (!server) {
        sys_fail(args, args->status);
        return;
    }
    BS_SHM_HALF* client = GC_bsm[1];
    const i4 holder = load(client->owner);
    if (load(server->connected) && holder != static_cast<i4>(getpid()) && alive(holder)) {
        args->status = BS_CONNECT_ERR;
        return;
    }
    store(client->length, 0);
    store(client->offset, 0);
    store(client->busy, 0);
    store(client->owner, static_cast<i4>(getpid()));
    store(client->ready, 1);
    side = 1;
    args->bcb->fd = -1;
    sockaddr_un sun;
    socket_path(bsm.name, &sun);
    qzsock_request(args, reinterpret_cast<sockaddr*>(&sun), kUnixLen);
    if (args->status == OK && args->bcb->fd >= 0) args->bcb->fd = -args->bcb->fd;
}

void shm_connect(BS_CALL_ARGS* args) {
    store(GC_bsm[0]->connected, 1);
    store(GC_bsm[1]->ready, 1);
    args->status = OK;
}

// Sends at most the data area; what does not fit stays the caller's
// remaining length for the next send.
void shm_send(BS_CALL_ARGS* args) {
    BS_CONN_BLOCK* bcb = args->bcb;
    if (bcb->flags & BS_BROKEN) {
        args->status = BS_WRITE_ERR;
        return;
    }
    BS_SHM_HALF* own = GC_bsm[0] ? own_half() : nullptr;
    BS_SHM_HALF* peer = GC_bsm[0] ? peer_half() : nullptr;
    if (!peer || !load(GC_bsm[0]->connected) || !alive(load(peer->owner))) {
        qzsock_error(args, BS_WRITE_ERR);
        bcb->flags |= BS_BROKEN;
        return;
    }
    const i8 deadline = TMsteady_ms() + (args->timeout >= 0 ? args->timeout : kPeerWaitMs);
    while (load(peer->busy)) {
        if (!alive(load(peer->owner))) {
            qzsock_error(args, BS_WRITE_ERR);
            bcb->flags |= BS_BROKEN;
            return;
        }
        if (TMsteady_ms() >= deadline) {
            // Nothing was sent: the peer may yet take its data, so the
            // connection stays.
            errno = ETIMEDOUT;
            qzsock_error(args, BS_WRITE_ERR);
            return;
        }
        sched_yield();
    }
    const i4 n = args->len < kDataRoom ? (args->len > 0 ? args->len : 0) : kDataRoom;
    if (args->buf >= peer->data && args->buf < peer->data + kInPlaceRoom && args->buf + n <= peer->data + kDataRoom) {
        store(peer->offset, static_cast<i4>(args->buf - peer->data));
    } else {
        std::memcpy(peer->data, args->buf, static_cast<size_t>(n));
        store(peer->offset, 0);
    }
    bcb->flags |= BS_SKIP_WRITE_WAIT;
    args->buf += n;
    args->len -= n;
    args->status = OK;
    store(peer->length, n);
    store(peer->busy, 1);
    store(peer->ready, 1);
    // The data is the peer's now: after the time-out the send is done all
    // the same, and the next one waits for the half.
    while (load(peer->busy) && !load(own->busy) && alive(load(peer->owner)) && TMsteady_ms() < deadline)
        sched_yield();
}

// Copies at most the caller's room; the rest stays waiting in the half.
void shm_receive(BS_CALL_ARGS* args) {
    BS_CONN_BLOCK* bcb = args->bcb;
    if (bcb->flags & BS_BROKEN) {
        args->status = BS_READ_ERR;
        return;
    }
    BS_SHM_HALF* own = GC_bsm[0] ? own_half() : nullptr;
    BS_SHM_HALF* peer = GC_bsm[0] ? peer_half() : nullptr;
    // Data used in place last time is finished with now.
    if (own && load(own->busy) && load(own->length) == 0) store(own->busy, 0);
    const i4 waiting = own ? load(own->length) : 0;
    const i4 offset = own ? load(own->offset) : 0;
    if (waiting <= 0 || !alive(load(peer->owner)) || waiting > kDataRoom || offset < 0 ||
        offset > kDataRoom - waiting) {
        bcb->flags |= BS_BROKEN;
        sys_fail(args, BS_READ_ERR);
        return;
    }
    const char* from = own->data + offset;
    i4 n = waiting;
    const bool in_place = args->buf >= own->data && args->buf < own->data + kInPlaceRoom;
    if (!in_place) {
        if (n > args->len) n = args->len > 0 ? args->len : 0;
        std::memcpy(args->buf, from, static_cast<size_t>(n));
    }
    bcb->flags |= BS_SKIP_WRITE_WAIT;
    args->buf += n;
    args->len -= n;
    args->status = OK;
    if (n < waiting) {
        store(own->offset, offset + n);
        store(own->length, waiting - n);
        store(own->ready, 1);
        return;
    }
    store(own->offset, 0);
    store(own->length, 0);
    if (!in_place) store(own->busy, 0);
}

void shm_close(BS_CALL_ARGS* args) {
    const i4 fd = args->bcb->fd;
    if (fd < -1 || fd > 0) {
        qzCLfdreg(fd, CL_POLL_READ, nullptr, nullptr, -1);
        qzCLfdreg(fd, CL_POLL_WRITE, nullptr, nullptr, -1);
    }
    args->status = OK;
    if (fd != -1) {
        const int real = fd < 0 ? -fd : fd;
        args->bcb->fd = -1;
        if (close(real) != 0) qzsock_error(args, BS_CLOSE_ERR);
    }
    if (GC_bsm[0]) {
        BS_SHM_HALF* own = own_half();
        const i4 me = static_cast<i4>(getpid());
        if (load(own->owner) == me || (side == 0 && load(GC_bsm[0]->owner) == me)) {
            if (side == 1) store(own->owner, 0);
            store(own->ready, 0);
            store(own->busy, 0);
            store(own->offset, 0);
            store(own->length, 0);
            store(GC_bsm[0]->connected, 0);
        }
    }
}

bool shm_regfd(BS_CALL_ARGS* args) {
    BS_CONN_BLOCK* bcb = args->bcb;
    switch (args->regop) {
    case BS_POLL_ACCEPT:
        qzCLfdreg(args->lbcb->fd, CL_POLL_READ, args->func, args->closure, args->timeout);
        return true;
    case BS_POLL_CONNECT:
        qzCLfdreg(bcb->fd, CL_POLL_WRITE, args->func, args->closure, args->timeout);
        return true;
    case BS_POLL_SEND:
        if (bcb->flags & BS_SKIP_WRITE_WAIT) {
            bcb->flags &= ~BS_SKIP_WRITE_WAIT;
            return false;
        }
        qzCLfdreg(bcb->fd, CL_POLL_WRITE, args->func, args->closure, args->timeout);
        return true;
    case BS_POLL_RECEIVE:
        qzCLfdreg(bcb->fd, CL_POLL_READ, args->func, args->closure, args->timeout);
        return true;
    default:
        return false;
    }
}

// Keys come from a few bits of the key file's inode, so another group's
// segment can answer to this group's key. It names that group's segment
// and its listener lives in that group: using it would hand this group's
// messages to the other and take the other's.
bool anothers(const BS_SHM_HALF* server) {
    if (std::strncmp(server->name, bsm.name, sizeof server->name) == 0) return false;
    const i4 owner = load(server->owner);
    if (owner <= 0) return false;
    const pid_t group = getpgid(owner);
    return group >= 0 && group != getpgrp();
}

}  // namespace

BS_SHM_HALF* shm_addr(BS_CALL_ARGS* args, i4 mode) {
    if (args) {
        args->status = OK;
        const char* text = args->buf ? args->buf : "";
        if (std::strcmp(text, "/tmp/QZB.") == 0 || std::strcmp(text, "QZB.") == 0)
            STlcopy("QZB.", bsm.name, sizeof bsm.name - 1);
        else
            std::snprintf(bsm.name, sizeof bsm.name, "QZB.%d", static_cast<int>(getpgrp()));
        bsm.pages = 2 * kHalfPages;
    }
    if (!GC_bsm[0]) {
        if (!args) return nullptr;
        // Asking for both halves' pages: a smaller segment is refused.
        void* addr = nullptr;
        u_i8 got = 0;
        STATUS s = mode == 1 ? QZMEget_pages(kCreate, static_cast<u_i8>(bsm.pages), bsm.name, &addr,
                                             &got, args->syserr)
                             : ME_SEG_EXISTS;
        // One this call did not make may be another group's.
        const bool found = s == ME_SEG_EXISTS;
        if (found)
            s = QZMEget_pages(kAttach, static_cast<u_i8>(bsm.pages), bsm.name, &addr, &got, args->syserr);
        if (s == OK && found && anothers(static_cast<BS_SHM_HALF*>(addr))) {
            QZMEfree_pages(addr, got, nullptr);
            // A listener finds the key taken; a requester finds no segment of its group.
            errno = mode == 1 ? EEXIST : ENOENT;
            s = mode == 1 ? ME_SEG_EXISTS : ME_NO_SUCH_SEGMENT;
        }
        if (s != OK) {
            args->status = s;
            return nullptr;
        }
        GC_bsm[0] = static_cast<BS_SHM_HALF*>(addr);
        GC_bsm[1] = GC_bsm[0] + 1;
        if (mode == 1) {
            STlcopy(bsm.name, GC_bsm[0]->name, sizeof GC_bsm[0]->name - 1);
            store(GC_bsm[0]->half_size, kHalfSize);
            store(GC_bsm[1]->half_size, kHalfSize);
        }
    }
    return GC_bsm[0];
}

i4 shm_getcliservidx() {
    if (side < 0 && GC_bsm[0]) side = load(GC_bsm[0]->owner) == static_cast<i4>(getpid()) ? 0 : 1;
    return side < 0 ? 1 : side;
}

const BS_TRANSPORT_OPS BS_shm = {
    24,
    112,
    shm_listen,
    shm_unlisten,
    shm_accept,
    shm_request,
    shm_connect,
    shm_send,
    shm_receive,
    nullptr,
    shm_close,
    shm_regfd,
    qzsock_ok,
    qzsock_ok,
    nullptr,
    nullptr,
};
