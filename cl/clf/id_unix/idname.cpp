// User names: the client user (IDname) and the effective user (IDename).

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cl/hdr/id.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"

namespace {

// Embedded-user decision: made once, by the first IDname call; threads
// that ask meanwhile wait for it. The lock is recursive for the loader's
// nested call on the deciding thread.
enum class EmbedState { Undecided, Deciding, Decided };
std::atomic<EmbedState> embed_state{EmbedState::Undecided};
bool embed_user = false;
pthread_mutex_t embed_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void copy_name(char* out, const char* name) {
    std::snprintf(out, ID_NAME_MAX, "%s", name);
}

// Login name of uid, or its number when it has no entry: the name is sent
// to servers as the connecting user, so it must never become the
// administrator's.
void name_of(uid_t uid, char* out) {
    struct passwd entry;
    char buf[1024];
    struct passwd* pw = qzCLgetpwuid(uid, &entry, buf, sizeof buf);
    if (pw != nullptr && pw->pw_name != nullptr && *pw->pw_name != '\0') {
        copy_name(out, pw->pw_name);
        return;
    }
    char number[32];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(uid));
    copy_name(out, number);
}

// The first call creates and loads the configuration store when nobody
// has, and then honours "qz.<host>.setup.embed_user". The loader itself
// asks for the user name; that nested call sees Deciding.
void decide_embed_user() {
    embed_state = EmbedState::Deciding;
    char key[200];
    std::snprintf(key, sizeof key, "%s.%s.setup.embed_user", "qz", PMhost());
    if (PMinit() == OK) {
        PMload(nullptr, nullptr);
        const char* value = nullptr;
        if (PMget(key, &value) == OK && value != nullptr && strcasecmp(value, "on") == 0)
            embed_user = true;
    }
    embed_state = EmbedState::Decided;
}

// Across fork: a decision under way is finished first, so that the child
// does not find it half made.
PC_FORK_LOCK id_fork = {
    .name = "user name's decision", .rank = PC_RANK_USER_NAME, .kind = PC_FORK_RECURSIVE, .taken = true,
    .lock = &embed_lock,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED id_enlisted{&id_fork};

}  // namespace

void IDname(char** name) {
    if (name == nullptr || *name == nullptr) return;
    if (embed_state != EmbedState::Decided) {
        // Held across the store's file reads: not left held by a cancel.
        PClock(&embed_lock);
        if (embed_state == EmbedState::Undecided) decide_embed_user();
        PCunlock(&embed_lock);
    }
    if (embed_state == EmbedState::Deciding || embed_user) {
        copy_name(*name, ID_ADMIN_NAME);
        return;
    }
    name_of(getuid(), *name);
}

void IDename(char** name) {
    if (name == nullptr || *name == nullptr) return;
    name_of(geteuid(), *name);
}

void IDrealname(char** name) {
    if (name == nullptr || *name == nullptr) return;
    name_of(getuid(), *name);
}
