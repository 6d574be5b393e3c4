// The null (0) and system (1) security mechanisms.
//
// Objects: the 10-byte prefix with version 0 and info 0, then
//
//   object             null     system
//   1 user             -        -
//   2 password         -        the password's bytes, no NUL
//   3 server key       -        -           (handed out as CItotext of the
//                                            10 bytes: 16 characters)
//   4 server           -        the server name and its NUL
//
// The null mechanism accepts any well-formed object; the system mechanism
// leaves the checks to the validating side and the operating system.

#include <cstring>

#include "comm/hdr/ci.h"
#include "comm/hdr/gcconn.h"
#include "comm/hdr/gcsconst.h"
#include "comm/security/gcsint.h"

namespace {

// Two security mechanisms share one set of functions here, told apart by a flag in a static state
// record. Calls enter through gcs_null or gcs_system, and entry routes the operation to a make,
// validate or release function. INIT has to come first, because it stores the global block that
// the rest use for tracing, callbacks and memory; TERM drops it again. Objects are built in the
// caller's buffer with gcs_put_prefix and tested on receipt with gcs_obj_check, so a layout change
// affects both directions.
constexpr i4 SYS_KEY_MAX = 21;     // longest server key text accepted

// State of one mechanism, kept for the life of the process. cb doubles as the initialised flag: it
// is null before INIT and again after TERM.
struct Mech {
    GCS_MECH_INFO info;
    GCS_GLOBAL* cb;
    bool system;
    i4 initial_status;   // the dispatcher changes info's from the configuration
};

// The last field repeats the status inside info, so that a later INIT can put it back after a
// configuration change.
Mech null_mech = {{"null", GCS_MECH_NULL, 1, 0x07, GCS_DISABLED, 0, 0}, nullptr, false, GCS_DISABLED};
Mech system_mech = {{"system", GCS_MECH_SYSTEM, 1, 0x07, GCS_AVAIL, 0, 0}, nullptr, true, GCS_AVAIL};

// Leaves the caller's length field alone: the size needed goes to the trace only.
STATUS short_buffer(const Mech& m, i4 have, i4 need) {
    GCS_TRACE(m.cb, 0)("GCS %s: insufficient buffer (%d of %d)\n", m.info.mech_name, have, need);
    return E_GC1010_GCS_INSUFFICIENT_BUFFER;
}

// A null user fails before any compare, and a null alias only skips the first one. gca_chk_priv
// comes last, so it runs only when neither string matches.
bool trusted(const Mech& m, const char* user, const char* alias) {
    if (!user) return false;
    if (alias && !std::strcmp(user, alias)) return true;
    if (!std::strcmp(user, m.cb->user_name)) return true;
    return gca_chk_priv(user, "TRUSTED") == OK;
}

// The 10-byte key object of a key text; E_GC1011_GCS_INVALID_PARM when the
// text is too long or is not such an object.
STATUS key_object(const Mech& m, const char* key, i4 max_len, STATUS bad) {
    // Null or overlong text gives E_GC1011_GCS_INVALID_PARM whatever `bad` is. `bad` covers text
    // that decodes to something gcs_obj_check refuses, which lets validate report a server failure
    // where make_srv reports a bad parameter.
    i4 len = key ? static_cast<i4>(std::strlen(key)) : 0;
    if (!key || len > max_len) {
        GCS_TRACE(m.cb, 0)("GCS %s: invalid key length (%d)\n", m.info.mech_name, len);
        return E_GC1011_GCS_INVALID_PARM;
    }
    // Decoded data is shorter than its text (10 bytes make 16 characters), so a buffer as long as
    // the longest accepted text is enough. This relies on the length test above.
    u_i1 bin[SYS_KEY_MAX];
    i4 n = 0;
    CItobin(key, &n, bin);
    GCS_OBJECT_PREFIX hdr;
    if (gcs_obj_check(m.cb, m.info.mech_name, m.info.mech_id, bin, n, nullptr, &hdr) != OK) return bad;
    return OK;
}

// As in the other make functions, p->length is the buffer's capacity on entry and the bytes
// written on success. It stays unchanged on failure.
STATUS make_usr(const Mech& m, GCS_USR_PARM* p) {
    if (p->length < GCS_PREFIX_SIZE) return short_buffer(m, p->length, GCS_PREFIX_SIZE);
    gcs_put_prefix(p->buffer, m.info.mech_id, GCS_USR_AUTH, 0, 0, 0);
    p->length = GCS_PREFIX_SIZE;
    return OK;
}

// The null mechanism keeps plen at 0 and so sends a bare prefix, ignoring the password. For the
// system mechanism the password "abc" gives 3 data bytes and a 13-byte object.
STATUS make_pwd(const Mech& m, GCS_PWD_PARM* p) {
    i4 plen = 0;
    if (m.system) {
        GCS_TRACE(m.cb, 3)("GCS %s: alias %s, password %s\n", m.info.mech_name, p->user ? p->user : "",
                           GCS_TRACE_MASK);
        plen = p->password ? static_cast<i4>(std::strlen(p->password)) : 0;
        // The prefix stores the data length in 16 bits; a longer password would be cut to a wrong
        // length by the cast below.
        if (plen > 0xFFFF) return E_GC1011_GCS_INVALID_PARM;
    }
    if (p->length < plen + GCS_PREFIX_SIZE) return short_buffer(m, p->length, plen + GCS_PREFIX_SIZE);
    gcs_put_prefix(p->buffer, m.info.mech_id, GCS_PWD_AUTH, 0, 0, static_cast<u_i2>(plen));
    if (plen) std::memcpy(p->buffer + GCS_PREFIX_SIZE, p->password, static_cast<size_t>(plen));
    p->length = plen + GCS_PREFIX_SIZE;
    return OK;
}

// The key is a prefix without data, turned into text so that it can be handled as a C string.
STATUS make_key(const Mech& m, GCS_KEY_PARM* p) {
    u_i1 obj[GCS_PREFIX_SIZE];
    gcs_put_prefix(obj, m.info.mech_id, GCS_SRV_KEY, 0, 0, 0);
    char text[32];
    CItotext(obj, GCS_PREFIX_SIZE, text);
    i4 len = static_cast<i4>(std::strlen(text));
    // The buffer must also hold the NUL, but the returned length leaves it out: 16 characters need
    // 17 bytes and report 16.
    if (p->length < len + 1) return short_buffer(m, p->length, len + 1);
    std::memcpy(p->buffer, text, static_cast<size_t>(len) + 1);
    p->length = len;
    return OK;
}

// Only the system mechanism tests the user and sends a server name, yet both require a well-formed
// key of their own mechanism before anything is written to the buffer.
STATUS make_srv(const Mech& m, GCS_SRV_PARM* p) {
    if (m.system && !trusted(m, p->user, p->alias)) {
        GCS_TRACE(m.cb, 0)("GCS %s: user '%s' not trusted\n", m.info.mech_name, p->user ? p->user : "");
        return E_GC1003_GCS_OP_UNSUPPORTED;
    }
    STATUS status = key_object(m, p->key, SYS_KEY_MAX, E_GC1011_GCS_INVALID_PARM);
    if (status != OK) return status;
    i4 dlen = 0;
    if (m.system) {
        // The NUL counts as data because validate insists on finding it: "abc" gives 4 bytes and a
        // 14-byte object. A null server is sent as an empty name, 1 byte.
        dlen = p->server ? static_cast<i4>(std::strlen(p->server)) + 1 : 1;
        if (dlen > 0xFFFF) return E_GC1011_GCS_INVALID_PARM;
    }
    if (p->length < dlen + GCS_PREFIX_SIZE) return short_buffer(m, p->length, dlen + GCS_PREFIX_SIZE);
    gcs_put_prefix(p->buffer, m.info.mech_id, GCS_SRV_AUTH, 0, 0, static_cast<u_i2>(dlen));
    if (m.system) {
        if (p->server)
            std::memcpy(p->buffer + GCS_PREFIX_SIZE, p->server, static_cast<size_t>(dlen));
        else
            p->buffer[GCS_PREFIX_SIZE] = '\0';
    }
    p->length = dlen + GCS_PREFIX_SIZE;
    return OK;
}

STATUS invalid_object(const Mech& m, i4 obj) {
    GCS_TRACE(m.cb, 0)("GCS %s: invalid object ID (%d)\n", m.info.mech_name, obj);
    return E_GC1011_GCS_INVALID_PARM;
}

// An installed usr_pwd_func is asked first. Its answer is final unless it returns 1, which hands
// the decision to GCusrpwd.
STATUS check_password(const Mech& m, const char* alias, const char* password) {
    // Starting at 1 makes a missing callback take the same path as one that declines.
    STATUS status = 1;
    if (m.cb->usr_pwd_func) {
        GCS_USR_PWD_PARM parm = {alias, password};
        status = m.cb->usr_pwd_func(&parm);
    }
    if (status == 1) {
        CL_SYSCALL_ERROR err;
        status = GCusrpwd(alias, password, &err);
    }
    // Moves this range to 0xC0000 and keeps the low byte: 0x12703 ^ 0xD2700 is 0xC0003. Other
    // codes pass through unchanged.
    if (status >= 0x12700 && status <= 0x127FF) status ^= 0xD2700;
    return status;
}

// The object is checked for form first, then judged by its type. size is cleared before any
// return, since neither mechanism hands back data.
STATUS validate(const Mech& m, GCS_VALID_PARM* p) {
    p->size = 0;
    GCS_OBJECT_PREFIX hdr;
    STATUS status = gcs_obj_check(m.cb, m.info.mech_name, m.info.mech_id, p->token, p->length, nullptr, &hdr);
    if (status != OK) return status;
    GCS_TRACE(m.cb, 3)("GCS %s: validating %s (%d bytes)\n", m.info.mech_name, gcs_obj_name(m.cb, hdr.obj_id),
                       p->length);
    // Null names become empty strings, so the compares and the %s traces below never get a null
    // pointer.
    const char* user = p->user ? p->user : "";
    const char* alias = p->alias ? p->alias : "";
    // gcs_obj_check has already made sure that this many bytes follow the prefix, so reads of data
    // up to dlen stay inside the token.
    i4 dlen = gcs_prefix_length(&hdr);
    const u_i1* data = p->token + GCS_PREFIX_SIZE;
    // The null mechanism looks only at the object type. A server key object is refused, as it is
    // not something to validate.
    if (!m.system) {
        if (hdr.obj_id == GCS_USR_AUTH || hdr.obj_id == GCS_PWD_AUTH || hdr.obj_id == GCS_SRV_AUTH) return OK;
        return invalid_object(m, hdr.obj_id);
    }
    switch (hdr.obj_id) {
    case GCS_USR_AUTH:
        GCS_TRACE(m.cb, 3)("GCS %s: user %s, alias %s\n", m.info.mech_name, user, alias);
        if (std::strcmp(user, alias) != 0) {
            GCS_TRACE(m.cb, 0)("GCS %s: user %s can not be %s\n", m.info.mech_name, user, alias);
            return E_GC1008_GCS_USER_AUTH;
        }
        return OK;
    case GCS_PWD_AUTH: {
        GCS_WORK_BUF buf(m.cb);
        // The object carries no NUL, hence the extra byte. Passwords up to 127 bytes stay in the
        // local array and longer ones are allocated; the destructor wipes either on return.
        char* pwd = buf.get(static_cast<size_t>(dlen) + 1);
        if (!pwd) {
            GCS_TRACE(m.cb, 0)("GCS %s: password too long (%d)\n", m.info.mech_name, dlen);
            return E_GC1011_GCS_INVALID_PARM;
        }
        std::memcpy(pwd, data, static_cast<size_t>(dlen));
        pwd[dlen] = '\0';
        GCS_TRACE(m.cb, 3)("GCS %s: alias %s, password %s\n", m.info.mech_name, alias, GCS_TRACE_MASK);
        status = check_password(m, alias, pwd);
        if (status != OK) GCS_TRACE(m.cb, 0)("GCS %s: invalid password\n", m.info.mech_name);
        return status;
    }
    case GCS_SRV_AUTH: {
        // Without this callback the key cannot be obtained, so a server object cannot be
        // validated.
        if (!m.cb->get_key_func) {
            GCS_TRACE(m.cb, 0)("GCS %s: no server key func\n", m.info.mech_name);
            return E_GC1009_GCS_SERVER_AUTH;
        }
        // The server name is the object's data; it must end in its NUL.
        if (dlen < 1 || data[dlen - 1] != '\0') return E_GC1011_GCS_INVALID_PARM;
        const char* server = reinterpret_cast<const char*>(data);
        GCS_TRACE(m.cb, 3)("GCS %s: requesting key for %s\n", m.info.mech_name, server);
        // One byte more than the length offered to the callback, leaving room for the NUL written
        // afterwards.
        char key[SYS_KEY_MAX + 1] = {};
        GCS_GET_KEY_PARM kp = {server, SYS_KEY_MAX, key};
        // The callback sets kp.length, so its range is tested before it is used as an index into
        // key. The limit of 21 still leaves key[21] for the NUL.
        if (m.cb->get_key_func(&kp) != OK || kp.length < 0 || kp.length > SYS_KEY_MAX) {
            GCS_TRACE(m.cb, 0)("GCS %s: key request failed!\n", m.info.mech_name);
            return E_GC1009_GCS_SERVER_AUTH;
        }
        key[kp.length] = '\0';
        if (key_object(m, key, SYS_KEY_MAX, E_GC1009_GCS_SERVER_AUTH) != OK) return E_GC1009_GCS_SERVER_AUTH;
        GCS_TRACE(m.cb, 3)("GCS %s: user %s, alias %s, server %s\n", m.info.mech_name, user, alias,
                           m.cb->user_name);
        if (!trusted(m, user, alias)) {
            GCS_TRACE(m.cb, 0)("GCS %s: user %s not trusted\n", m.info.mech_name, user);
            return E_GC1009_GCS_SERVER_AUTH;
        }
        return OK;
    }
    default:
        return invalid_object(m, hdr.obj_id);
    }
}

// Nothing is freed or changed: the token's memory stays with the caller. The call only confirms a
// well-formed object of a type that validate also accepts.
STATUS release(const Mech& m, GCS_REL_PARM* p) {
    GCS_OBJECT_PREFIX hdr;
    STATUS status = gcs_obj_check(m.cb, m.info.mech_name, m.info.mech_id, p->token, p->length, nullptr, &hdr);
    if (status != OK) return status;
    GCS_TRACE(m.cb, 3)("GCS %s: releasing %s (%d bytes)\n", m.info.mech_name, gcs_obj_name(m.cb, hdr.obj_id),
                       p->length);
    if (hdr.obj_id == GCS_USR_AUTH || hdr.obj_id == GCS_PWD_AUTH || hdr.obj_id == GCS_SRV_AUTH) return OK;
    return invalid_object(m, hdr.obj_id);
}

// Runs one request between an opening and a closing trace. Before INIT, or when INIT brings a null
// block, the answer is E_GC1001_GCS_NOT_INITIALIZED.
STATUS entry(Mech& m, i4 op, void* parms) {
    // For INIT, parms is the global block itself. A repeated INIT without TERM keeps the first
    // block and the current status, and still returns OK.
    if (op == GCS_OP_INIT && !m.cb) {
        m.cb = static_cast<GCS_GLOBAL*>(parms);
        m.info.mech_status = m.initial_status;
    }
    GCS_GLOBAL* cb = m.cb;
    if (!cb) return E_GC1001_GCS_NOT_INITIALIZED;
    GCS_TRACE(cb, 2)("GCS %s: %s\n", m.info.mech_name, gcs_op_name(cb, op));
    STATUS status;
    switch (op) {
    case GCS_OP_INIT: status = OK; break;
    case GCS_OP_TERM: status = OK; break;
    case GCS_OP_INFO: status = gcs_info_answer(&m.info, parms); break;
    // Known operations that neither mechanism offers get their own code, apart from the unknown
    // numbers that reach default.
    case GCS_OP_SET:
    case GCS_OP_REM_AUTH:
    case GCS_OP_E_INIT:
    case GCS_OP_E_CONFIRM:
    case GCS_OP_E_ENCODE:
    case GCS_OP_E_DECODE:
    case GCS_OP_E_TERM:
        GCS_TRACE(cb, 0)("GCS %s: unsupported request\n", m.info.mech_name);
        status = E_GC1003_GCS_OP_UNSUPPORTED;
        break;
    case GCS_OP_USR_AUTH: status = make_usr(m, static_cast<GCS_USR_PARM*>(parms)); break;
    case GCS_OP_PWD_AUTH: status = make_pwd(m, static_cast<GCS_PWD_PARM*>(parms)); break;
    case GCS_OP_SRV_KEY: status = make_key(m, static_cast<GCS_KEY_PARM*>(parms)); break;
    case GCS_OP_SRV_AUTH: status = make_srv(m, static_cast<GCS_SRV_PARM*>(parms)); break;
    case GCS_OP_VALIDATE: status = validate(m, static_cast<GCS_VALID_PARM*>(parms)); break;
    case GCS_OP_RELEASE: status = release(m, static_cast<GCS_REL_PARM*>(parms)); break;
    default:
        GCS_TRACE(cb, 0)("GCS %s: invalid request (%d)\n", m.info.mech_name, op);
        status = E_GC1002_GCS_OP_UNKNOWN;
        break;
    }
    GCS_TRACE(cb, 2)("GCS %s: %s status 0x%x\n", m.info.mech_name, gcs_op_name(cb, op), status);
    // Cleared last, because the closing trace still needs the block. Later requests fail until the
    // next INIT.
    if (op == GCS_OP_TERM) m.cb = nullptr;
    return status;
}

}  // namespace

STATUS gcs_null(i4 op, void* parms) { return entry(null_mech, op, parms); }
STATUS gcs_system(i4 op, void* parms) { return entry(system_mech, op, parms); }
