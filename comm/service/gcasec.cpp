// The engine's calls into the security facility: start and stop its
// dispatcher, and make the authentication objects sent in peer records.
#include <cstring>

#include "cl/hdr/st.h"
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

// The length field of the parameter block works both ways: it goes in as the room in buffer and is
// read back as the size of the object. On failure *length is 0, so a caller that adds it to an
// offset adds nothing.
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

namespace {

// The security facility asks for a server's key while it checks a server
// object: only this process's own key is known here.
STATUS i_get_key(GCS_GET_KEY_PARM* p) {
    GCA_GLOBAL& g = QZGCa_global;
    // Refused on a null request, an unnamed server, before a key has been obtained, or for a name
    // other than the one stored with the key. A key larger than the caller's room is also refused,
    // leaving p->length as it came.
    if (!p || !p->server || !g.srv_key[0] || std::strcmp(p->server, g.srv_name) != 0) return FAIL;
    i4 len = static_cast<i4>(std::strlen(g.srv_key));
    if (len > p->length) return FAIL;
    std::memcpy(p->buffer, g.srv_key, len);
    p->length = len;
    return OK;
}

}  // namespace

// The key is fetched on the first successful call and kept in QZGCa_global; later calls return it
// without looking at server, so the name given first stays the one i_get_key answers to.
const char* gca_srv_key(const char* server) {
    GCA_GLOBAL& g = QZGCa_global;
    if (!g.srv_key[0]) {
        GCS_KEY_PARM key{};
        // One byte is held back for the terminator written below, because i_get_key measures the
        // key with strlen.
        key.length = sizeof g.srv_key - 1;
        key.buffer = g.srv_key;
        if (QZgcs_call(GCS_OP_SRV_KEY, GCS_NO_MECH, &key) != OK || key.length <= 0 ||
            key.length >= static_cast<i4>(sizeof g.srv_key)) {
            g.srv_key[0] = '\0';
            return nullptr;
        }
        g.srv_key[key.length] = '\0';
        STlcopy(server ? server : "", g.srv_name, sizeof g.srv_name - 1);
        GCS_GET_KEY_FUNC fn = i_get_key;
        GCS_SET_PARM set{};
        set.parm_id = GCS_PARM_GET_KEY_FUNC;
        set.length = sizeof fn;
        set.buffer = &fn;
        QZgcs_call(GCS_OP_SET, GCS_NO_MECH, &set);
    }
    return g.srv_key;
}
