// The engine's calls into the security facility: start and stop its
// dispatcher, and make the authentication objects sent in peer records.
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcs.h"

namespace {
void* i_alloc(u_i4 size) { return gca_alloc(size); }
void i_free(void* block) { gca_mem_free(block); }
}  // namespace

STATUS gca_sec_init() {
    GCS_INIT_PARM init{};
    init.version = 1;
    init.mem_alloc_func = i_alloc;
    init.mem_free_func = i_free;
    return QZgcs_call(GCS_OP_INIT, GCS_NO_MECH, &init);
}

void gca_sec_term() { QZgcs_call(GCS_OP_TERM, GCS_NO_MECH, nullptr); }

STATUS gca_sec_usr_auth(i4 room, char* buffer, i4* length) {
    GCS_USR_PARM usr{};
    usr.length = room;
    usr.buffer = reinterpret_cast<u_i1*>(buffer);
    STATUS st = QZgcs_call(GCS_OP_USR_AUTH, GCS_NO_MECH, &usr);
    *length = st == OK ? usr.length : 0;
    return st;
}

STATUS gca_sec_pwd_auth(const char* user, const char* password, i4 room, char* buffer,
                        i4* length) {
    GCS_PWD_PARM pwd{};
    pwd.user = user;
    pwd.password = password;
    pwd.length = room;
    pwd.buffer = reinterpret_cast<u_i1*>(buffer);
    STATUS st = QZgcs_call(GCS_OP_PWD_AUTH, GCS_NO_MECH, &pwd);
    *length = st == OK ? pwd.length : 0;
    return st;
}
