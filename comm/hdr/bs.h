// Transport drivers: the one interface through which the connection layer
// reaches the operating system's transports.
//
// A driver is a constant table of routines (BS_TRANSPORT_OPS) that all take
// one argument record (BS_CALL_ARGS). Routines never block unless the
// operation is BS_REGOP_SYNC; to wait, the caller asks the driver's regfd
// routine to register the descriptor with the poll loop, and the poll loop
// calls the record's routine back.
//
// Drivers: BS_sockunix (Unix-domain sockets), BS_socktcp6 (TCP over IPv4
// and IPv6, the default; it replaces itself by BS_socktcp for the whole
// process when IPv6 is off or unusable), BS_socktcp (IPv4 only) and BS_shm
// (the shared-memory batch driver).
//
// Threads: the routines keep no state outside the blocks they are given,
// apart from trace levels and the TCP address-version settings, which are
// set once; they run in the polling thread.
#pragma once

#include <sys/socket.h>

#include "cl/hdr/compat.h"
#include "comm/hdr/clpoll.h"

struct addrinfo;

// Statuses of the transports.
inline constexpr STATUS BS_SOCK_ERR = 0x1FE01;      // socket creation failed
inline constexpr STATUS BS_BIND_ERR = 0x1FE02;      // bind failed
inline constexpr STATUS BS_LISTEN_ERR = 0x1FE03;    // listen set-up failed
inline constexpr STATUS BS_ACCEPT_ERR = 0x1FE04;    // accept failed
inline constexpr STATUS BS_CONNECT_ERR = 0x1FE05;   // connect failed
inline constexpr STATUS BS_WRITE_ERR = 0x1FE06;     // send failed / connection broken
inline constexpr STATUS BS_READ_ERR = 0x1FE07;      // receive failed / peer closed / broken
inline constexpr STATUS BS_CLOSE_ERR = 0x1FE08;     // close failed
inline constexpr STATUS BS_NOHOST_ERR = 0x1FE0B;    // host name not resolved
inline constexpr STATUS BS_NOPORT_ERR = 0x1FE0C;    // port missing or invalid
inline constexpr STATUS BS_EXT_ERR = 0x1FE0D;       // extended information not available
inline constexpr STATUS BS_TRYNEXT = 0x1FE0E;       // connect failed, another address remains
inline constexpr STATUS BS_SYSERR = 0x1FE0F;        // placed in the CL_SYSCALL_ERROR

// Registration operations.
inline constexpr u_i1 BS_POLL_ACCEPT = 0;
inline constexpr u_i1 BS_POLL_CONNECT = 1;
inline constexpr u_i1 BS_POLL_SEND = 2;
inline constexpr u_i1 BS_POLL_RECEIVE = 3;
inline constexpr u_i1 BS_POLL_RELEASE = 4;
inline constexpr u_i1 BS_POLL_CLOSE = 5;
inline constexpr u_i1 BS_REGOP_SYNC = 127;  // no waiting; sockets stay blocking

// Connection flags.
inline constexpr i4 BS_SKIP_WRITE_WAIT = 2;  // next send may go without waiting
inline constexpr i4 BS_BROKEN = 4;           // later sends and receives fail at once

// One transport connection; kept in the line block's 32-byte area.
struct BS_CONN_BLOCK {
    i4 fd;                    // -1 none (the batch driver keeps it negated)
    i4 flags;                 // BS_SKIP_WRITE_WAIT, BS_BROKEN
    struct addrinfo* list;    // TCP: resolved addresses until connected
    struct addrinfo* current; // TCP: the address being tried
    char unused[8];
};
static_assert(sizeof(BS_CONN_BLOCK) == 32);
static_assert(offsetof(BS_CONN_BLOCK, list) == 8);

struct BS_LISTEN_BLOCK;

// One listening socket of a TCP listen over several addresses.
struct BS_LISTEN_SOCKET {
    i4 fd;
    i4 state;  // 0 idle, 1 registered, 2 ready
    BS_LISTEN_BLOCK* owner;
};
inline constexpr i4 BS_LSOCK_IDLE = 0;
inline constexpr i4 BS_LSOCK_REGISTERED = 1;
inline constexpr i4 BS_LSOCK_READY = 2;

// The listen endpoint(s) of the socket drivers.
struct BS_LISTEN_BLOCK {
    i4 fd;                        // socket to accept from, -1 none
    char address[108];            // listen address text returned to the caller
    CL_POLL_FUNC waiting_func;    // accept waiting on several sockets
    void* waiting_closure;
    struct addrinfo* list;        // TCP: resolved listen addresses
    i4 num_addrs;
    i4 num_listening;
    BS_LISTEN_SOCKET* sockets;    // one per address (TCP)
};
static_assert(sizeof(BS_LISTEN_BLOCK) <= 256);

// The argument record of every driver routine except port.
struct BS_CALL_ARGS {
    BS_CONN_BLOCK* bcb;
    BS_LISTEN_BLOCK* lbcb;
    char* buf;        // address text (listen, request) or data position
    i4 len;           // bytes still to send, or room left to receive into
    u_i1 regop;       // BS_POLL_* or BS_REGOP_SYNC
    CL_POLL_FUNC func;
    void* closure;
    i4 timeout;       // milliseconds, -1 none
    STATUS status;
    CL_SYSCALL_ERROR* syserr;
    u_i1 is_remote;   // set by accept
};

// Request of the extended-information routine.
inline constexpr u_i4 BS_EXT_USER = 2;
inline constexpr u_i4 BS_EXT_LOCAL = 4;
inline constexpr u_i4 BS_EXT_PEER = 8;
struct BS_EXT_INFO {
    u_i4 request;
    u_i4 supplied;
    i4 user_len;
    char* user;
    i4 local_addr_len;
    char* local_addr;
    i4 local_port_len;
    char* local_port;
    i4 peer_addr_len;
    char* peer_addr;
    i4 peer_port_len;
    char* peer_port;
};

struct BS_TRANSPORT_OPS {
    i4 conn_block_size;    // 24 for every driver
    i4 listen_block_size;  // 152 socket drivers, 112 batch driver
    void (*listen)(BS_CALL_ARGS*);
    void (*unlisten)(BS_CALL_ARGS*);
    void (*accept)(BS_CALL_ARGS*);
    void (*request)(BS_CALL_ARGS*);
    void (*connect)(BS_CALL_ARGS*);
    void (*send)(BS_CALL_ARGS*);
    void (*receive)(BS_CALL_ARGS*);
    void (*release)(BS_CALL_ARGS*);   // none in this system
    void (*close)(BS_CALL_ARGS*);
    bool (*regfd)(BS_CALL_ARGS*);     // true: wait for the call-back
    void (*save)(BS_CALL_ARGS*);
    void (*restore)(BS_CALL_ARGS*);
    STATUS (*port)(const char* text, i4 increment, char* numeric, char* symbolic);
    void (*ext_info)(BS_CALL_ARGS*, BS_EXT_INFO*);
};

extern const BS_TRANSPORT_OPS BS_sockunix;
extern BS_TRANSPORT_OPS BS_socktcp6;  // takes BS_socktcp's connection entries on a driver switch
extern const BS_TRANSPORT_OPS BS_socktcp;

// ---- socket core ----
void qzsock_request(BS_CALL_ARGS* args, const struct sockaddr* addr, socklen_t len);
void qzsock_connect(BS_CALL_ARGS* args, struct sockaddr* addr, socklen_t len);
void qzsock_accept(BS_CALL_ARGS* args, struct sockaddr* addr, socklen_t* len);
void qzsock_listen(BS_CALL_ARGS* args, const struct sockaddr* addr, socklen_t len);
// A Unix-domain listen address's name, its directory reached by the rule
// for a user's files (SIopen_place: no link the rule refuses on the way; a
// listen binds there too): a socket of this user's own left by an earlier
// listen is taken away before the bind; anything else there (another
// user's socket or file, a FIFO, a link) stays, and the bind fails. 0 or
// errno (ELOOP for a link refused).
int qzsock_clear_name(const char* path);
// Opens the bound socket's node to all users: that node, in the directory
// the same rule reaches, not followed, and only when it is a socket of this
// user's own.
void qzsock_open_to_all(const char* path);
void qzsock_unlisten(BS_CALL_ARGS* args);
void qzsock_send(BS_CALL_ARGS* args);
void qzsock_receive(BS_CALL_ARGS* args);
void qzsock_close(BS_CALL_ARGS* args);
bool qzsock_regfd(BS_CALL_ARGS* args);
void qzsock_ext_info(BS_CALL_ARGS* args, BS_EXT_INFO* info);
void qzsock_ok(BS_CALL_ARGS* args);
void qzsock_error(BS_CALL_ARGS* args, STATUS status);
void qzsock_nonblock(i4 fd);
STATUS qzsock_ext_attr(BS_CALL_ARGS* args, i4 fd);
void qzsock_listen_compl(void* entry, STATUS status);
i4 qzsock_trace();  // the socket trace level, read once

// Path of a Unix-domain address text; at most `limit` characters.
void unix_addr(const char* text, char* path, i4 limit);

// ---- TCP ----
STATUS BS_tcp_addrinfo(const char* address, bool for_connect, i4 family,
                       struct addrinfo** result);
STATUS BS_tcp_addr(const char* address, bool for_connect, struct sockaddr_in* sin);
// Port slot of both TCP drivers: 0, or 1 when the text or increment is
// refused. numeric and symbolic must each hold 32 bytes.
STATUS BS_tcp_port(const char* text, i4 increment, char* numeric, char* symbolic);
STATUS tcp6_set_version();
void tcp6_switch_to_old_driver();
// The local host's fully qualified name, lower-cased. 0x12770 cut,
// 0x12771 none, 0x12772 bad buffer.
STATUS GCdns_hostname(char* buffer, i4 length);

// ---- shared-memory batch driver ----
//
// Segment "QZB.<pgrp>": two halves of 16384 bytes, server half at 0,
// client half at 16384, integers native.
struct BS_SHM_HALF {
    i4 connected;    // 0   server half: a client is connected
    i4 owner;        // 4   process group of the half's owner
    i4 ready;        // 8   the owner may proceed
    i4 busy;         // 12  data put here and not yet copied out
    char name[104];  // 16  server half: the segment name
    i4 length;       // 120 bytes waiting (0 none)
    i4 half_size;    // 124 16384
    i4 offset;       // 128 position of data placed in place, else 0
    char unused[8];  // 132
    char data[16384 - 140];  // 140
};
static_assert(sizeof(BS_SHM_HALF) == 16384);
static_assert(offsetof(BS_SHM_HALF, name) == 16);
static_assert(offsetof(BS_SHM_HALF, length) == 120);
static_assert(offsetof(BS_SHM_HALF, data) == 140);

extern const BS_TRANSPORT_OPS BS_shm;
// The server half of the process group's segment, attached on the way when
// args is given (mode 0 request, 1 listen: created when missing); mode 2
// without args (the poll loop) only returns what is attached, else null.
// A failure leaves the allocator's status in args->status.
BS_SHM_HALF* shm_addr(BS_CALL_ARGS* args, i4 mode);
// 0 in the process that listens on the segment, 1 in the client.
i4 shm_getcliservidx();
