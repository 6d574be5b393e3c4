// The connection layer: start-up, driver choice, connect, listen and the
// peer exchange, register, save and restore, release, and the external
// password check.
//
// Peer block, the requester's first frame on the normal channel; integers
// are 32-bit in the sender's native byte order:
//
//    0 length | 4 id 0x47435251 | 8 version 2 | 12 flags (bit 0: host named)
//   16 host length | 20 user length | 24 terminal length  (each with NUL)
//   28 host NUL user NUL terminal NUL                       (at most 1024 in all)
//
// A listener also accepts versions 0 and 1 (three char[32] texts at 12, 44
// and 76; flags at 108 in version 1) and the old combined form: a first
// frame of exactly 528 bytes, the engine's 432-byte peer record followed by
// char user[32], account[32] and terminal[32].

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/gc.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/si.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tr.h"
#include "comm/connection/gcint.h"

i4 gc_trace = 0;
u_i1 qzsynclisten = 0;
u_i1 qzunixlisten = 0;
GC_ALLOC_FUNC GCalloc = nullptr;
GC_FREE_FUNC GCfree = nullptr;
const BS_TRANSPORT_OPS* GCdriver = nullptr;

namespace {

union ListenRoom {
    BS_LISTEN_BLOCK block;
    char room[256];
};
ListenRoom listenbcb = {{-1, {}, nullptr, nullptr, nullptr, 0, 0, nullptr}};

// The process's peer block and what it was built from. Built by the first
// request or listen of any thread under peer_lock; every one asks.
GC_PEER_BLOCK gc_assoc_info;
bool peer_built = false;
pthread_mutex_t peer_lock = PTHREAD_MUTEX_INITIALIZER;
uid_t peer_uid = 0;
const char* my_host = "";
const char* my_user = "";

// Line ids for traces, odd for requests, even for listens; threads make
// lines at once.
std::atomic<u_i1> line_odd{static_cast<u_i1>(-1)};
std::atomic<u_i1> line_even{0};

i4 remote_access = 0;  // 0 unread, -1 none, 1 partial, 2 full
char batchmode[16] = "off";
char single_mode[16] = "off";
i4 check_uid = -1;     // -1 not yet decided, 0 off, 1 on
char pwd_program[256] = "";

struct DriverRow {
    const char* name;
    const BS_TRANSPORT_OPS* driver;
};

const BS_TRANSPORT_OPS* shm_driver() { return &BS_shm; }

const DriverRow* driver_rows() {
    static const DriverRow rows[] = {
        {"TCP_IP", &BS_socktcp6},      {"SOCK_TCP_IP", &BS_socktcp6},
        {"TCP_IP", &BS_socktcp},       {"SOCK_TCP_IP", &BS_socktcp},
        {"TCP_IPV4", &BS_socktcp},     {"UNIX", &BS_sockunix},
        {"SOCK_UNIX", &BS_sockunix},   {"SHM_BATCHMODE", shm_driver()},
        {"BATCHMODE", shm_driver()},   {nullptr, nullptr},
    };
    return rows;
}

i4 read_level(const char* var, const char* resource) {
    char* v = nullptr;
    i4 n = 0;
    NMgtAt(var, &v);
    if (v && *v && CVan(v, &n) == OK) return n;
    const char* r = nullptr;
    if (PMget(resource, &r) == OK && r && CVan(r, &n) == OK) return n;
    return 0;
}

// Append text with its NUL when it fits; false (and nothing added) when no
// room is left.
bool put_text(GC_PEER_BLOCK* pb, i4* at, const char* text, i4* len_field) {
    i4 room = static_cast<i4>(sizeof pb->text) - *at;
    if (room <= 1) return false;
    i4 n = static_cast<i4>(std::strlen(text));
    if (n > room - 1) n = room - 1;
    std::memcpy(pb->text + *at, text, static_cast<size_t>(n));
    pb->text[*at + n] = 0;
    *len_field = n + 1;
    *at += n + 1;
    return true;
}

// The peer block of user `uid`. The caller holds peer_lock.
void build_peer(uid_t uid) {
    GC_PEER_BLOCK* pb = &gc_assoc_info;
    std::memset(pb, 0, sizeof *pb);
    pb->id = GC_PEER_ID;
    pb->version = GC_PEER_VERSION;

    char host[997];
    GChostname(host, sizeof host);
    char user[256] = "nobody";
    passwd pw, *pwp;
    char pwbuf[1024];
    if ((pwp = qzCLgetpwuid(uid, &pw, pwbuf, sizeof pwbuf)) && pwp->pw_name)
        STlcopy(pwp->pw_name, user, sizeof user - 1);
    char term[256] = "batch";
    char tty[256];
    if (isatty(0) && qzCLttyname(0, tty, sizeof tty) == OK)
        STlcopy(std::strncmp(tty, "/dev/", 5) == 0 ? tty + 5 : tty, term, sizeof term - 1);

    i4 at = 0;
    if (put_text(pb, &at, host, &pb->host_len) && put_text(pb, &at, user, &pb->user_len))
        put_text(pb, &at, term, &pb->term_len);
    pb->length = 28 + at;
    my_host = pb->text;
    my_user = pb->user_len ? pb->text + pb->host_len : "";
    peer_uid = uid;
    peer_built = true;
}

void GC_whoami() {
    uid_t uid = geteuid();
    // Held across the lookups: not left held by a cancel.
    PClock(&peer_lock);
    if (!peer_built || uid != peer_uid) build_peer(uid);
    PCunlock(&peer_lock);
}

GC_LINE_BLOCK* new_line() {
    // The allocation routine hands out zeroed blocks.
    auto* line = static_cast<GC_LINE_BLOCK*>(GCalloc(sizeof(GC_LINE_BLOCK)));
    if (!line) return nullptr;
    GC_bcb(line)->fd = -1;
    return line;
}

void complete(GC_SVC_PARMS* parms) { parms->completion(parms->closure); }

// ---- request ----

void request_attempt(GC_SVC_PARMS* parms);

void request_sm(void* closure, STATUS status) {
    auto* parms = static_cast<GC_SVC_PARMS*>(closure);
    GC_LINE_BLOCK* line = parms->line;
    BS_CALL_ARGS& a = line->snd_args;
    if (status != OK && status != CL_POLL_TIMEOUT) {
        // The poll loop failed; the socket will never be confirmed.
        BS_CALL_ARGS c = a;
        line->driver->close(&c);
        parms->status = status;
        complete(parms);
        return;
    }
    a.timeout = -1;
    line->driver->connect(&a);
    if (gc_trace >= 1) TRdisplay("GC_request_sm %d: status %x\n", line->id, a.status);
    if (a.status == BS_TRYNEXT) {
        if (gc_trace >= 1)
            TRdisplay("GC_request_sm %d: connect failed but more addresses to try\n", line->id);
        request_attempt(parms);
        return;
    }
    if (a.status != OK) {
        parms->status = a.status;
        complete(parms);
        return;
    }
    // Connected: the peer block goes out as the first normal frame.
    parms->timeout_ms = -1;
    parms->channel = GC_NORMAL;
    parms->buffer = line->buffer + sizeof(GC_FRAME_HEADER);
    std::memcpy(parms->buffer, &gc_assoc_info, static_cast<size_t>(gc_assoc_info.length));
    auto* pb = reinterpret_cast<GC_PEER_BLOCK*>(parms->buffer);
    if (parms->target_host && *parms->target_host) pb->flags |= GC_PEER_REMOTE;
    parms->send_bytes = gc_assoc_info.length;
    if (parms->send_bytes == GC_OLD_PEER_SIZE) {
        parms->buffer[GC_OLD_PEER_SIZE] = 0;
        parms->send_bytes = GC_OLD_PEER_SIZE + 1;
    }
    GCsend(parms);
}

void request_attempt(GC_SVC_PARMS* parms) {
    GC_LINE_BLOCK* line = parms->line;
    char* address = const_cast<char*>(parms->target_address ? parms->target_address : "");
    if (parms->target_host && *parms->target_host) {
        char local[256];
        GChostname(local, sizeof local);
        if (std::strcmp(parms->target_host, local) != 0) {
            if (std::strlen(parms->target_host) + std::strlen(address) + 2 > sizeof line->buffer) {
                parms->status = BS_NOHOST_ERR;
                complete(parms);
                return;
            }
            QZSTpolycat(3, parms->target_host, ";", address, line->buffer);
            address = line->buffer;
        }
    }
    if (gc_trace >= 1) TRdisplay("GCrequest_bs %d: connecting on %s\n", line->id, address);
    BS_CALL_ARGS& a = line->snd_args;
    a.bcb = GC_bcb(line);
    a.lbcb = GC_listenbcb();
    a.buf = address;
    a.len = 0;
    a.regop = GC_regop(BS_POLL_CONNECT);
    a.func = request_sm;
    a.closure = parms;
    a.timeout = parms->timeout_ms;
    a.status = OK;
    a.syserr = parms->os_error;
    if (a.syserr) CL_CLEAR_ERR(a.syserr);
    line->driver->request(&a);
    if (gc_trace >= 1) TRdisplay("GCrequest_bs %d: status %x\n", line->id, a.status);
    if (a.status != OK) {
        parms->status = a.status;
        complete(parms);
        return;
    }
    if (!line->driver->regfd(&a)) request_sm(parms, OK);
}

// ---- listen ----

bool uid_check_failed(GC_SVC_PARMS* parms, GC_LINE_BLOCK* line);
void report_user(GC_SVC_PARMS* parms, GC_LINE_BLOCK* line);

// Points the record's peer texts into the line's peer buffer.
void peer_check(void* closure) {
    auto* parms = static_cast<GC_SVC_PARMS*>(closure);
    GC_LINE_BLOCK* line = parms->line;
    parms->completion = line->lsn_completion;
    parms->closure = line->lsn_closure;
    if (gc_trace >= 2) TRdisplay("GC_recvpeer_sm %d: status %x\n", line->id, parms->status);
    STATUS s = OK;
    char* p = line->peer;
    i4 n = parms->got_bytes;
    bool remote = line->flags & GC_REMOTE_LINE;
    auto fail = [&](STATUS st) { s = st; };
    auto field32 = [&](i4 off) {
        p[off + 31] = 0;  // texts of the fixed forms need not end in NUL
        return p + off;
    };
    if (parms->status != OK) {
        fail(GC_ASSOC_FAIL);
    } else {
        if (gc_trace >= 2) TRdisplay("GC_recvpeer_sm %d: received length %d\n", line->id, n);
        GC_PEER_BLOCK pb;
        std::memcpy(&pb, p, sizeof pb);
        if (n == GC_OLD_PEER_SIZE) {
            line->flags |= GC_OLD_PEER_RECV | GC_OLD_PEER_SEND;
            parms->peer_user = field32(432);
            parms->peer_account = field32(464);
            parms->peer_terminal = field32(496);
            if (gc_trace >= 2)
                TRdisplay("GC_recvpeer_sm %d: user %s, tty %s\n", line->id, parms->peer_user,
                          parms->peer_terminal);
            if (remote && remote_access != 2) {
                if (gc_trace >= 1)
                    TRdisplay("GC_recvpeer_sm %d: remote access not allowed!\n", line->id);
                fail(GC_PEER_REFUSED);
            } else if (uid_check_failed(parms, line)) {
                fail(GC_BAD_PEER);
            } else if (!remote) {
                report_user(parms, line);
            }
        } else if (n < 28 || n < pb.length) {
            if (gc_trace >= 1) TRdisplay("GC_recvpeer_sm %d: invalid peer length: %d\n", line->id, n);
            fail(GC_BAD_PEER);
        } else if (pb.id != GC_PEER_ID) {
            if (gc_trace >= 1)
                TRdisplay("GC_recvpeer_sm %d: invalid peer info ID: 0x%x\n", line->id, pb.id);
            fail(GC_BAD_PEER);
        } else {
            if (gc_trace >= 2)
                TRdisplay("GC_recvpeer_sm %d: peer info v%d: length %d\n", line->id, pb.version,
                          pb.length);
            const char *host = nullptr, *user = nullptr, *term = nullptr;
            i4 flags = 0;
            if (pb.version == 0 || pb.version == 1) {
                i4 need = pb.version == 0 ? 108 : 112;
                if (pb.length < need) {
                    if (gc_trace >= 1)
                        TRdisplay("GC_recvpeer_sm %d: invalid peer v%d len: %d\n", line->id,
                                  pb.version, pb.length);
                    fail(GC_BAD_PEER);
                } else {
                    host = field32(12);
                    user = field32(44);
                    term = field32(76);
                    if (pb.version == 1) std::memcpy(&flags, p + 108, sizeof flags);
                }
            } else if (pb.version == 2) {
                // Each length must be sane and its text end in NUL inside the
                // block, or the texts would run past what the peer sent.
                i8 sum = static_cast<i8>(pb.host_len) + pb.user_len + pb.term_len;
                bool ok = pb.host_len >= 0 && pb.user_len >= 0 && pb.term_len >= 0 &&
                          pb.length >= 28 + sum && pb.length <= GC_PEER_MAX;
                i4 at = 28;
                const char* texts[3] = {"", "", ""};
                i4 lens[3] = {pb.host_len, pb.user_len, pb.term_len};
                for (i4 i = 0; ok && i < 3; at += lens[i], ++i) {
                    if (lens[i] == 0) continue;
                    if (p[at + lens[i] - 1] != 0) ok = false;
                    texts[i] = p + at;
                }
                if (!ok) {
                    if (gc_trace >= 1)
                        TRdisplay("GC_recvpeer_sm %d: invalid peer v2 len: %d (%d,%d,%d)\n",
                                  line->id, pb.length, pb.host_len, pb.user_len, pb.term_len);
                    fail(GC_BAD_PEER);
                } else {
                    host = texts[0];
                    user = texts[1];
                    term = texts[2];
                    flags = pb.flags;
                }
            } else {
                if (gc_trace >= 1)
                    TRdisplay("GC_recvpeer_sm %d: unsupported peer version: %d\n", line->id,
                              pb.version);
                fail(GC_BAD_PEER);
            }
            if (s == OK) {
                if (gc_trace >= 2)
                    TRdisplay("GC_recvpeer_sm %d: flags 0x%x, host %s, user %s, tty %s\n",
                              line->id, flags, host, user, term);
                parms->peer_user = parms->peer_account = const_cast<char*>(user);
                parms->peer_terminal = const_cast<char*>(term);
                if (remote) {
                    if (remote_access != 1 && remote_access != 2) {
                        if (gc_trace >= 1)
                            TRdisplay("GC_recvpeer_sm %d: remote access not enabled!\n", line->id);
                        fail(GC_PEER_REFUSED);
                    } else if (remote_access == 1 && !(flags & GC_PEER_REMOTE)) {
                        if (gc_trace >= 1)
                            TRdisplay("GC_recvpeer_sm %d: invalid remote GC access\n", line->id);
                        fail(GC_PEER_REFUSED);
                    }
                } else if (std::strcmp(host, my_host) != 0) {
                    if (gc_trace >= 1)
                        TRdisplay("GC_recvpeer_sm %d: invalid host: %s!\n", line->id, host);
                    fail(GC_PEER_REFUSED);
                } else {
                    report_user(parms, line);
                }
                if (s == OK && uid_check_failed(parms, line)) fail(GC_BAD_PEER);
            }
        }
    }
    parms->status = s;
    if (gc_trace >= 1) TRdisplay("GClisten completes %d: status %x\n", line->id, s);
    complete(parms);
}

// The requester's user as far as anyone can vouch for it: on a Unix-domain
// line the kernel's word replaces what the peer block claims and decides
// the same-user mark; elsewhere the claim stays and earns no trust.
void report_user(GC_SVC_PARMS* parms, GC_LINE_BLOCK* line) {
    parms->same_user = 0;
    parms->user_verified = 0;
    if (!line->driver->ext_info) return;
    BS_EXT_INFO info{};
    info.request = BS_EXT_USER;
    info.user = line->os_user;
    info.user_len = sizeof line->os_user;
    BS_CALL_ARGS a{};
    a.bcb = GC_bcb(line);
    a.lbcb = GC_listenbcb();
    line->driver->ext_info(&a, &info);
    if (a.status != OK || !(info.supplied & BS_EXT_USER)) return;
    if (gc_trace >= 2 && parms->peer_user && std::strcmp(parms->peer_user, line->os_user) != 0)
        TRdisplay("GC_recvpeer_sm %d: peer claims user %s, kernel says %s\n", line->id,
                  parms->peer_user, line->os_user);
    parms->peer_user = parms->peer_account = line->os_user;
    parms->user_verified = 1;
    parms->same_user = std::strcmp(line->os_user, my_user) == 0;
}

void listen_sm(void* closure, STATUS status) {
    auto* parms = static_cast<GC_SVC_PARMS*>(closure);
    GC_LINE_BLOCK* line = parms->line;
    if (status == CL_POLL_TIMEOUT) {
        parms->status = GC_TIME_OUT;
        complete(parms);
        return;
    }
    if (status != OK) {
        parms->status = status;
        complete(parms);
        return;
    }
    BS_CALL_ARGS& a = line->rcv_args;
    a.timeout = -1;
    a.is_remote = 0;
    a.bcb = GC_bcb(line);
    line->driver->accept(&a);
    if (gc_trace >= 1) TRdisplay("GC_listen_sm %d : status %x\n", line->id, a.status);
    if (a.status != OK) {
        parms->status = a.status;
        complete(parms);
        return;
    }
    if (gc_trace >= 1)
        TRdisplay("GC_listen_sm %d: Connection is %s\n", line->id, a.is_remote ? "remote" : "local");
    if (a.is_remote) line->flags |= GC_REMOTE_LINE;
    parms->channel = GC_NORMAL;
    parms->buffer = line->peer;
    parms->want_bytes = GC_PEER_MAX;
    line->lsn_completion = parms->completion;
    line->lsn_closure = parms->closure;
    parms->completion = peer_check;
    parms->closure = parms;
    GCreceive(parms);
}

// Once per process: is the user check on?
void check_uid_setup(const BS_TRANSPORT_OPS* drv) {
    if (check_uid >= 0) return;
    bool on = false;
    const char* r = nullptr;
    if (PMget("!.gc_check_uid", &r) == OK && r) on = strcasecmp(r, "off") != 0;
    char* v = nullptr;
    NMgtAt("QZ_GC_CHECK_UID", &v);
    if (v && *v) on = strcasecmp(v, "off") != 0;
    if (!drv || !drv->ext_info) on = false;
    check_uid = on ? 1 : 0;
}

bool uid_check_failed(GC_SVC_PARMS* parms, GC_LINE_BLOCK* line) {
    check_uid_setup(line ? line->driver : GCdriver);
    if (!check_uid || !line) return false;
    if (!line->driver->ext_info) {
        check_uid = 0;
        return false;
    }
    char name[256] = "";
    BS_EXT_INFO info{};
    info.request = BS_EXT_USER;
    info.user = name;
    info.user_len = sizeof name;
    BS_CALL_ARGS a{};
    a.bcb = GC_bcb(line);
    a.lbcb = GC_listenbcb();
    line->driver->ext_info(&a, &info);
    if (a.status != OK) {
        if (gc_trace >= 1) TRdisplay("GC_check_uid: Unable to verify user id in BS\n");
        return true;
    }
    if (!(info.supplied & BS_EXT_USER)) {
        if (gc_trace >= 1) TRdisplay("GC_check_uid: BS doesn't support extended user id\n");
        check_uid = 0;
        return false;
    }
    auto same = [&](const char* other) {
        return other && QZSTbcompare(name, static_cast<i4>(std::strlen(name)), other,
                                     static_cast<i4>(std::strlen(other)), 1) == 0;
    };
    if (same(parms->peer_user) || same(my_user)) return false;
    if (gc_trace >= 1) {
        TRdisplay("GC_check_uid, apparent name mismatch:\n");
        TRdisplay("\t\tMy name '%s'\n", my_user);
        TRdisplay("\t\tService parms name '%s'\n", parms->peer_user ? parms->peer_user : "");
        TRdisplay("\t\tBS IPC name '%s'\n", name);
    }
    return true;
}

}  // namespace

BS_LISTEN_BLOCK* GC_listenbcb() { return &listenbcb.block; }

const BS_TRANSPORT_OPS* GC_get_driver(const char* target) {
    const char* proto = nullptr;
    if (target && *target) {
        char text[LO_MAX_LOC + 1];
        STlcopy(target, text, LO_MAX_LOC);
        LO_PATH loc;
        char file[LO_MAX_LOC + 1] = "";
        if (LOfroms(LO_KIND_PATH_FILE, text, &loc) == OK &&
            LOdetail(&loc, nullptr, nullptr, file, nullptr, nullptr) == OK &&
            std::strcmp(file, "QZB") == 0)
            proto = "SHM_BATCHMODE";
    }
    if (!proto && strcasecmp(batchmode, "on") == 0 && strcasecmp(single_mode, "on") == 0)
        proto = "SHM_BATCHMODE";
    char* sym = nullptr;
    if (!proto && NMgtVrnAt("QZ_GC_PROT", &sym) == OK && sym && *sym) proto = sym;
    const DriverRow* rows = driver_rows();
    if (proto)
        for (const DriverRow* r = rows; r->name; ++r)
            if (strcasecmp(r->name, proto) == 0) return r->driver;
    return rows[0].driver;
}

// The peer block's lock is held while the user's name is looked up (which
// may ask a name service over the network): it is only made anew in a fork
// child, where an unfinished block is built again.
namespace {
PC_FORK_LOCK peer_fork = {
    .name = "peer block", .rank = PC_RANK_GC_PEER, .kind = PC_FORK_MUTEX, .taken = false, .lock = &peer_lock,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED peer_enlisted{&peer_fork};
}  // namespace

STATUS GCinitiate(GC_ALLOC_FUNC alloc, GC_FREE_FUNC free) {
    GCalloc = alloc;
    GCfree = free;
    gc_trace = read_level("QZ_GC_TRACE", "!.gc_trace_level");
    const char* r = nullptr;
    if (PMget("!.batchmode", &r) == OK && r) STlcopy(r, batchmode, sizeof batchmode - 1);
    r = nullptr;
    if (PMget("!.gca_single_mode", &r) == OK && r) STlcopy(r, single_mode, sizeof single_mode - 1);

    // Writes to a closed peer must come back as EPIPE. The exception
    // facility's catcher (three-argument) is not put back; the library has
    // no way to name it, so a plain handler is taken as the caller's own.
    struct sigaction ign{}, old{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &old);
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)
        sigaction(SIGPIPE, &old, nullptr);

    GCdriver = GC_get_driver(nullptr);
    return OK;
}

void GCrequest(GC_SVC_PARMS* parms) {
    parms->status = OK;
    parms->chunk_size = GC_CHUNK_SIZE;
    GC_whoami();
    const BS_TRANSPORT_OPS* drv = GC_get_driver(parms->target_address);
    GC_LINE_BLOCK* line = new_line();
    if (!line) {
        parms->status = GC_RQ_NOMEM;
        complete(parms);
        return;
    }
    line->id = static_cast<u_i1>(line_odd.fetch_add(2, std::memory_order_relaxed) + 2);
    line->direction = 0;
    parms->line = line;
    if (!drv) {
        parms->status = GC_NO_DRIVER;
        complete(parms);
        return;
    }
    line->driver = drv;
    request_attempt(parms);
}

void GClisten(GC_SVC_PARMS* parms) {
    parms->status = OK;
    parms->same_user = 0;
    parms->user_verified = 0;
    parms->chunk_size = GC_CHUNK_SIZE;
    GC_whoami();
    GC_LINE_BLOCK* line = new_line();
    if (!line) {
        parms->status = GC_LSN_NOMEM;
        complete(parms);
        return;
    }
    line->id = static_cast<u_i1>(line_even.fetch_add(2, std::memory_order_relaxed) + 2);
    line->direction = 1;
    line->driver = GCdriver;
    parms->line = line;
    parms->listen_scratch = line->listen_area;
    if (!line->driver) {
        parms->status = GC_NO_DRIVER;
        complete(parms);
        return;
    }
    if (gc_trace >= 1) TRdisplay("GClisten %d: listening\n", line->id);
    BS_CALL_ARGS& a = line->rcv_args;
    a.bcb = GC_bcb(line);
    a.lbcb = GC_listenbcb();
    a.regop = GC_regop(BS_POLL_ACCEPT);
    a.func = listen_sm;
    a.closure = parms;
    a.timeout = parms->timeout_ms;
    a.syserr = parms->os_error;
    parms->timeout_ms = -1;
    if (!line->driver->regfd(&a)) listen_sm(parms, OK);
}

void GCregister(GC_SVC_PARMS* parms) {
    parms->status = OK;
    parms->listen_address = nullptr;
    if (remote_access == 0) {
        char* v = nullptr;
        NMgtAt("QZ_GC_REMOTE", &v);
        remote_access = -1;
        if (v && (strcasecmp(v, "ON") == 0 || strcasecmp(v, "ENABLED") == 0)) remote_access = 1;
        if (v && (strcasecmp(v, "FULL") == 0 || strcasecmp(v, "ALL") == 0)) remote_access = 2;
    }
    char* port = nullptr;
    NMgtAt("QZ_GC_PORT", &port);
    if (!port) port = const_cast<char*>("");
    if (gc_trace >= 1) TRdisplay("GCregister: registering at %s\n", port);
    BS_CALL_ARGS a{};
    a.lbcb = GC_listenbcb();
    a.buf = port;
    a.syserr = parms->os_error;
    a.timeout = -1;
    GCdriver->listen(&a);
    if (a.status != OK) {
        if (gc_trace >= 1) TRdisplay("GCregister: failed status %x\n", a.status);
        parms->status = a.status;
        return;
    }
    if (gc_trace >= 1) TRdisplay("GC_register: registered at %s\n", a.buf);
    qzunixlisten = 1;
    parms->listen_address = a.buf;
    uid_check_failed(parms, nullptr);
}

void GCterminate(GC_SVC_PARMS* parms) {
    parms->status = OK;
    if (qzunixlisten && !qzsynclisten && GCdriver) {
        BS_CALL_ARGS a{};
        a.lbcb = GC_listenbcb();
        a.buf = parms->listen_address;
        a.syserr = parms->os_error;
        GCdriver->unlisten(&a);
        qzunixlisten = 0;
    }
}

void GCrelease(GC_SVC_PARMS* parms) {
    parms->status = OK;
    GC_LINE_BLOCK* line = parms->line;
    if (!line) return;
    if (gc_trace >= 2)
        TRdisplay("GCrelease: run/active recv %s, send %s\n",
                  line->rcv_running ? "running" : "not runnning",
                  line->snd_running ? "running" : "not runnning");
    // A line released without its disconnect still has a socket that the
    // poll loop would call back into freed memory: close it first.
    if (GC_bcb(line)->fd >= 0 && line->driver) {
        BS_CALL_ARGS a{};
        a.bcb = GC_bcb(line);
        a.lbcb = GC_listenbcb();
        line->driver->close(&a);
    }
    GCfree(line);
    parms->line = nullptr;
}

void GCsave(GC_SVC_PARMS* parms) {
    parms->status = OK;
    GC_LINE_BLOCK* line = parms->line;
    if (parms->want_bytes < static_cast<i4>(sizeof(GC_SAVE_RECORD))) {
        if (gc_trace >= 0) TRdisplay("GCsave: buffer too small\n");
        parms->status = GC_SAVE_FAIL;
        return;
    }
    parms->got_bytes = sizeof(GC_SAVE_RECORD);
    if ((line->rcv_running || line->snd_running) && gc_trace >= 1)
        TRdisplay("GCsave: line not idle (%d %d)\n", line->rcv_running, line->snd_running);
    if (line->driver && line->driver->save) {
        if (gc_trace >= 1) TRdisplay("GCsave: calling BSsave\n");
        BS_CALL_ARGS a{};
        a.bcb = GC_bcb(line);
        a.lbcb = GC_listenbcb();
        a.syserr = parms->os_error;
        line->driver->save(&a);
        if (a.status != OK) {
            if (gc_trace >= 0) TRdisplay("GCsave: BSsave failed %x\n", a.status);
            parms->status = GC_SAVE_FAIL;
            return;
        }
    }
    GC_SAVE_RECORD rec{GC_SAVE_MAGIC, GC_SAVE_VERSION, line->id, {}};
    std::memcpy(rec.bcb, line->bcb, sizeof rec.bcb);
    std::memcpy(parms->buffer, &rec, sizeof rec);
}

namespace {

// A descriptor number from a save file names whatever this process has
// open under it. It is taken only when it is an open stream socket of a
// family the driver speaks (the batch driver keeps its Unix-domain socket
// negated); anything else, a log file or a socket of another kind, is
// refused before the line is touched.
bool restorable_socket(const BS_TRANSPORT_OPS* driver, i4 saved) {
    int family[2] = {AF_UNIX, AF_UNIX};
    i4 fd = saved;
    if (driver == &BS_socktcp6) {
        family[0] = AF_INET;
        family[1] = AF_INET6;
    } else if (driver == &BS_socktcp) {
        family[0] = family[1] = AF_INET;
    } else if (driver == &BS_shm) {
        fd = saved < -1 && saved != INT_MIN ? -saved : -1;
    } else if (driver != &BS_sockunix) {
        return false;
    }
    if (fd < 0) return false;
    struct stat sb {};
    if (fstat(fd, &sb) != 0 || !S_ISSOCK(sb.st_mode)) return false;
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
    sockaddr_storage addr{};
    len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
    return addr.ss_family == family[0] || addr.ss_family == family[1];
}

}  // namespace

void GCrestore(GC_SVC_PARMS* parms) {
    parms->status = OK;
    // The record comes from a save file: it must be there whole.
    if (parms->want_bytes < static_cast<i4>(sizeof(GC_SAVE_RECORD))) {
        parms->status = GC_RESTORE_FAIL;
        return;
    }
    GC_SAVE_RECORD rec;
    std::memcpy(&rec, parms->buffer, sizeof rec);
    if (rec.magic != GC_SAVE_MAGIC) {
        parms->status = GC_RESTORE_BADMAGIC;
        return;
    }
    BS_CONN_BLOCK saved;
    std::memcpy(&saved, rec.bcb, sizeof saved);
    if (!restorable_socket(GCdriver, saved.fd)) {
        if (gc_trace >= 0) TRdisplay("GCrestore: descriptor %d is no connection of this driver\n", saved.fd);
        parms->status = GC_RESTORE_FAIL;
        return;
    }
    GC_LINE_BLOCK* line = new_line();
    if (!line) {
        parms->status = GC_RESTORE_FAIL;
        return;
    }
    parms->line = line;
    line->id = static_cast<u_i1>(rec.id);
    line->driver = GCdriver;
    // Of the saved block only the descriptor is taken: the flags are the
    // file's word, and the address-list pointers mean nothing here.
    BS_CONN_BLOCK* bcb = GC_bcb(line);
    bcb->fd = saved.fd;
    bcb->flags = 0;
    bcb->list = bcb->current = nullptr;
    if (line->driver && line->driver->restore) {
        if (gc_trace >= 1) TRdisplay("GCrestore: calling BSrestore\n");
        BS_CALL_ARGS a{};
        a.bcb = GC_bcb(line);
        a.lbcb = GC_listenbcb();
        a.syserr = parms->os_error;
        line->driver->restore(&a);
        if (a.status != OK) {
            if (gc_trace >= 0) TRdisplay("GCrestore: BSrestore failed %x\n", a.status);
            parms->status = GC_RESTORE_FAIL;
        }
    }
}

void GCsync(i4 timeout) {
    i4 t = timeout;
    qzCLpoll(&t);
    EXinterrupt(EX_DELIVER);
}

void GC_set_blocking(bool flag) { qzsynclisten = flag ? 1 : 0; }

namespace {

// The password program comes from the installation: QZ_SHADOW_PWD of the
// symbol table as an absolute path, or as a name in the installation's
// program directory, and "vrnvalidpw" there by default; never from the
// working directory or PATH. Empty while there is no installation.
void fix_pwd_program() {
    if (pwd_program[0]) return;
    char* v = nullptr;
    NMgtVrnAt("QZ_SHADOW_PWD", &v);
    const char* name = v && *v ? v : "vrnvalidpw";
    if (name[0] == '/') {
        STlcopy(name, pwd_program, sizeof pwd_program - 1);
        return;
    }
    LO_PATH loc{};
    char* text = nullptr;
    if (NMloc(NM_BIN, LO_KIND_FILE, name, &loc) == OK && LOtos(&loc, &text) == OK && text && text[0] == '/')
        STlcopy(text, pwd_program, sizeof pwd_program - 1);
}

// The program opened to run, or -1: only one that no other user could have
// put there or changed (SIopen_program), on a descriptor above the
// standard ones.
int open_pwd_program() {
    STATUS why = 0;
    int fd = pwd_program[0] ? SIopen_program(pwd_program, &why) : -1;
    if (fd < 0) {
        if (gc_trace >= 1)
            TRdisplay("GCusrpwd: password program '%s' not run: %s\n", pwd_program,
                      why != 0 ? ERget(why) : qzCLstrerror(errno));
        return -1;
    }
    if (fd < 3) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = high;
    }
    return fd;
}

}  // namespace

STATUS GCusrpwd(const char* user, const char* password, CL_SYSCALL_ERROR* error) {
    CL_CLEAR_ERR(error);
    fix_pwd_program();
    if (!user) user = "";
    if (!password) password = "";
    size_t ul = std::strlen(user), pl = std::strlen(password);
    STATUS status = OK;
    if (ul + 1 + pl + 1 > 514) {
        status = GC_LOGIN_FAIL;
        if (gc_trace >= 2) TRdisplay("GCusrpwd: user %s status %x\n", user, status);
        return status;
    }

    struct sigaction dfl{}, old_chld{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, &old_chld);

    int fds[2];
    if (pipe(fds) < 0) {
        status = GC_PIPE_FAIL;
    } else if (fds[0] == 0) {
        int again[2];
        int rc = pipe(again);
        close(fds[0]);
        close(fds[1]);
        if (rc < 0) status = GC_PIPE_FAIL;
        else {
            fds[0] = again[0];
            fds[1] = again[1];
        }
    }
    const int program = status == OK ? open_pwd_program() : -1;
    if (status == OK && program < 0) {
        close(fds[0]);
        close(fds[1]);
        status = GC_LOGIN_FAIL;
    }
    if (status == OK) {
        STATUS fs = OK;
        PID pid = PCfork(&fs);
        if (pid == 0) {
            // Child: only the pipe is its standard input. _exit, so none of
            // the parent's exit handlers or buffered output run here. The
            // program runs from the descriptor that was checked (kept open
            // across the exec, so that a script's interpreter can read it).
            close(0);
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
            fcntl(program, F_SETFD, 0);
            char* argv[] = {pwd_program, nullptr};
            execveat(program, "", argv, environ, AT_EMPTY_PATH);
            _exit(255);
        }
        close(program);
        close(fds[0]);
        if (pid < 0) {
            close(fds[1]);
            status = fs ? fs : FAIL;
        } else {
            char line[516];
            int len = std::snprintf(line, sizeof line, "%s %s", user, password);
            struct sigaction ign{}, old_pipe{};
            ign.sa_handler = SIG_IGN;
            sigemptyset(&ign.sa_mask);
            sigaction(SIGPIPE, &ign, &old_pipe);
            for (int at = 0; at < len;) {
                ssize_t n = write(fds[1], line + at, static_cast<size_t>(len - at));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                at += static_cast<int>(n);
            }
            sigaction(SIGPIPE, &old_pipe, nullptr);
            explicit_bzero(line, sizeof line);
            close(fds[1]);
            status = PCwait(pid) == OK ? OK : GC_LOGIN_FAIL;
        }
    }
    sigaction(SIGCHLD, &old_chld, nullptr);
    if (gc_trace >= 2) TRdisplay("GCusrpwd: user %s status %x\n", user, status);
    return status;
}
