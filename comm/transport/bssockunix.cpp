// The Unix-domain socket driver. An address text names the socket file:
// empty or ending in "/" gives "qz.<process group>" in /tmp or in that
// directory, "qz.<name>" lies in QZ_GC_PORT (else /tmp), anything else is
// the path itself.

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cl/hdr/nm.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/bs.h"

namespace {

// One less than the 108 bytes of sun_path, so a path of the greatest length still ends in a null.
constexpr i4 UNIX_PATH_LIMIT = 107;
constexpr socklen_t UNIX_ADDR_LEN = sizeof(sockaddr_un);  // 110
static_assert(sizeof(sockaddr_un) == 110);

// Fill `sun` from the address text; false when a literal path does not fit.
bool build(const char* text, sockaddr_un* sun) {
    std::memset(sun, 0, sizeof *sun);
    sun->sun_family = AF_UNIX;
    const char* t = text ? text : "";
    // A literal path of 108 characters is refused, since cutting it would name a different file.
    // Text starting with "qz.", in either case, skips this test and is cut by the limit in
    // unix_addr.
    if (std::strlen(t) > UNIX_PATH_LIMIT && !(t[0] && strncasecmp(t, "qz.", 3) == 0))
        return false;
    unix_addr(t, sun->sun_path, UNIX_PATH_LIMIT);
    return true;
}

void unix_listen(BS_CALL_ARGS* args) {
    // Set before build can fail, so an early return leaves no stale descriptor in the block.
    args->lbcb->fd = -1;
    sockaddr_un sun;
    if (!build(args->buf, &sun)) {
        args->status = BS_LISTEN_ERR;
        return;
    }
    // Must come before the listen, because a bind fails on a name that already exists.
    qzsock_clear_name(sun.sun_path);
    qzsock_listen(args, reinterpret_cast<sockaddr*>(&sun), UNIX_ADDR_LEN);
    if (args->status != OK) return;
    // Keep the resolved path: unlisten removes the file by it, and the caller gets it back in buf
    // as the address to connect to.
    std::snprintf(args->lbcb->address, sizeof args->lbcb->address, "%s", sun.sun_path);
    args->buf = args->lbcb->address;
    qzsock_open_to_all(sun.sun_path);
}

void unix_unlisten(BS_CALL_ARGS* args) {
    qzsock_unlisten(args);
    // The file goes only after a successful unlisten; an empty address removes nothing.
    if (args->status == OK && args->lbcb->address[0]) qzsock_clear_name(args->lbcb->address);
}

void unix_accept(BS_CALL_ARGS* args) {
    args->bcb->fd = -1;
    // A Unix-domain peer is on the same host.
    args->is_remote = 0;
    sockaddr_un sun;
    socklen_t len = UNIX_ADDR_LEN;
    qzsock_accept(args, reinterpret_cast<sockaddr*>(&sun), &len);
}

void unix_request(BS_CALL_ARGS* args) {
    args->bcb->fd = -1;
    sockaddr_un sun;
    if (!build(args->buf, &sun)) {
        args->status = BS_CONNECT_ERR;
        return;
    }
    qzsock_request(args, reinterpret_cast<sockaddr*>(&sun), UNIX_ADDR_LEN);
}

void unix_connect(BS_CALL_ARGS* args) {
    sockaddr_un sun;
    qzsock_connect(args, reinterpret_cast<sockaddr*>(&sun), UNIX_ADDR_LEN);
}

}  // namespace

// `path` needs limit + 1 bytes.
void unix_addr(const char* text, char* path, i4 limit) {
    char pg[16];
    std::snprintf(pg, sizeof pg, "%d", static_cast<int>(getpgrp()));
    size_t len = std::strlen(text);
    // Tested first because the next branch reads text[len - 1].
    if (len == 0) {
        QZSTlpolycat(3, limit, "/tmp/", "qz.", pg, path);
    } else if (text[len - 1] == '/') {
        // Tested before the prefix, so "qz.d/" counts as a directory.
        QZSTlpolycat(3, limit, text, "qz.", pg, path);
    } else if (strncasecmp(text, "qz.", 3) == 0) {
        char* dir = nullptr;
        NMgtAt("QZ_GC_PORT", &dir);
        if (!dir || !*dir) dir = const_cast<char*>("/tmp");
        TRdisplay("PATH is '%s'\n", dir);
        QZSTlpolycat(3, limit, dir, "/", text, path);
    } else {
        STlcopy(text, path, static_cast<u_i8>(limit));
    }
}

// Initialized by position, so entries must keep the member order of BS_TRANSPORT_OPS.
const BS_TRANSPORT_OPS BS_sockunix = {
    24,
    152,
    unix_listen,
    unix_unlisten,
    unix_accept,
    unix_request,
    unix_connect,
    qzsock_send,
    qzsock_receive,
    nullptr,
    qzsock_close,
    qzsock_regfd,
    qzsock_ok,
    qzsock_ok,
    nullptr,
    qzsock_ext_info,
};
