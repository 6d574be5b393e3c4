// Host and user names, the name-server id and the descriptor-table size.
#include "cl/hdr/gc.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/tr.h"

namespace {

// The first look at the table size, by any thread, lowers a limit above
// the table's maximum to it.
pthread_once_t fd_table_once = PTHREAD_ONCE_INIT;

void lower_fd_table() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur <= static_cast<rlim_t>(GC_FD_TABLE_MAX)) return;
    rl.rlim_cur = rl.rlim_max = GC_FD_TABLE_MAX;
    int rc = setrlimit(RLIMIT_NOFILE, &rl);
    if (rc != 0) TRdisplay("clfd : setrlimit returned errno=%d status=%d\n", errno, rc);
}

void gc_copy(char* buf, i4 size, const char* text) {
    std::snprintf(buf, static_cast<size_t>(size), "%s", text);
}

// The variable holding the name server's address: QZ_GCN<code>_PORT.
void gc_nsid_name(char* name, size_t size) {
    char* code = nullptr;
    NMgtAt("QZ_INSTALLATION", &code);
    char inst[11] = "";
    if (code) std::snprintf(inst, sizeof inst, "%s", code);
    std::snprintf(name, size, "QZ_GCN%s_PORT", inst);
}

}  // namespace

void GChostname(char* buf, i4 size) {
    if (!buf || size <= 0) return;
    char* value = nullptr;
    NMgtAt("QZ_HOSTNAME", &value);
    if (value && *value) {
        gc_copy(buf, size, value);
        return;
    }
    buf[0] = '\0';
    if (size > 1 && gethostname(buf, static_cast<size_t>(size - 1)) != 0) buf[0] = '\0';
    buf[size - 1] = '\0';
}

// A user id without a password entry gets its number as its name: the
// administrator's name would be sent to servers as the connecting user.
void GCusername(char* buf, i4 size) {
    if (!buf || size <= 0) return;
    uid_t uid = geteuid();
    struct passwd pw;
    char area[1024];
    struct passwd* p = qzCLgetpwuid(uid, &pw, area, sizeof area);
    if (p && p->pw_name && *p->pw_name) {
        gc_copy(buf, size, p->pw_name);
    } else {
        char num[32];
        std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(uid));
        gc_copy(buf, size, num);
    }
}

STATUS GCnsid(i4 operation, char* buf, i4 size) {
    char name[64];
    gc_nsid_name(name, sizeof name);
    switch (operation) {
        case GC_NSID_GET: {
            char* value = nullptr;
            NMgtAt(name, &value);
            if (!value || !*value) return GC_NSID_UNSET;
            if (buf && size > 0) gc_copy(buf, size, value);
            return OK;
        }
        case GC_NSID_SET: return NMstVrnAt(name, buf ? buf : "");
        case 2: return OK;
        case GC_NSID_CLEAR: return NMstVrnAt(name, "");
        default: return GC_NSID_UNSET;
    }
}

i4 qzCL_get_fd_table_size() {
    pthread_once(&fd_table_once, lower_fd_table);
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
    i8 soft = rl.rlim_cur == RLIM_INFINITY ? INT_MAX : static_cast<i8>(rl.rlim_cur);
    return soft > INT_MAX ? INT_MAX : static_cast<i4>(soft);
}

i4 qzCL_increase_fd_table_size(i4 to_hard_limit, i4 wanted) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        if (to_hard_limit) wanted = static_cast<i4>(rl.rlim_max);  // unlimited reads as -1
        i4 current = qzCL_get_fd_table_size();
        if (wanted > current) {
            rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(wanted);
            setrlimit(RLIMIT_NOFILE, &rl);
        }
    }
    return qzCL_get_fd_table_size();
}
