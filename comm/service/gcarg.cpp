// The listening side and the registration with the name server (RG_, LS_
// and RR_ actions). A server REGISTERs (opens its listen endpoint and tells
// the name server its classes over a connection it keeps open and watches),
// LISTENs for one association at a time and answers the requester's peer
// record itself or later through RQRESP. A plain client passes through the
// registration steps of REQUEST, DISASSOC and TERMINATE without effect.
//
// GCN_NS_OPER body (built in the receive buffer as scratch):
//   i32 operation | i32 1 | text installation id | i32 e |
//   e x {text server class, text user, text class name, text listen address}
// GCA_ACK body: i32 associations in use.
// Texts are name-server texts: i32 length with NUL, the bytes, the NUL.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cl/hdr/gc.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcm.h"
#include "comm/hdr/gcs.h"
#include "comm/service/gcaact.h"

namespace {

constexpr i4 GCA_CLF_DELEGATE = 0x8;           // LISTEN hands back delegated credentials
constexpr i4 GCA_CLF_GCM_DENY = 0x10 | 0x40;   // both: no monitor connections
constexpr i4 GCA_CLF_GCM_OPEN = 0x20 | 0x80;   // either: no privilege check
constexpr i4 GCA_CLF_GCM_TRAPS = 0x1000000;    // the listen drives trap deliveries
constexpr i4 GCN_OP_ADD = 1;
constexpr i4 GCN_OP_ADD_5 = 5;

inline i4 rd_i4(const char* p) {
    i4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void wr_i4(char* p, i4 v) { std::memcpy(p, &v, sizeof v); }

bool registered(const GCA_CLIENT_BLOCK* cb) { return cb && cb->listen_address[0] != '\0'; }

GCA_ASSOC_BLOCK* reg_acb(const GCA_SERVICE_STATE* svc) {
    return svc->client ? svc->client->reg_acb : nullptr;
}

// ---- the registration association's blocks ----

// Claims one of the registration association's service blocks as the
// running block's nested block. A busy block makes the step skip.
i4 claim(GCA_SERVICE_STATE* svc, bool send_block) {
    GCA_CLIENT_BLOCK* cb = svc->client;
    GCA_ASSOC_BLOCK* reg = reg_acb(svc);
    if (!cb || !reg) return GCA_ACT_BRANCH;
    GCA_SERVICE_STATE* block = send_block ? &reg->send[GCA_NORMAL] : &reg->con;
    if (block == svc) {
        // The registration's own control block runs the subroutine itself.
        svc->nested = nullptr;
        return GCA_ACT_NEXT;
    }
    MUp_semaphore(&cb->reg_sem);
    if (block->active) {
        MUv_semaphore(&cb->reg_sem);
        return GCA_ACT_BRANCH;
    }
    block->active = 1;
    MUv_semaphore(&cb->reg_sem);
    block->client = cb;
    block->acb = reg;
    block->timeout = -1;
    block->gc.timeout_ms = -1;
    block->gc.line = reg->line;
    block->gc.channel = GCA_NORMAL;
    block->nested = nullptr;
    svc->nested = block;
    return GCA_ACT_NEXT;
}

// The watch: a receive on the expedited channel that never ends while the
// name server lives. Its record is the client's watch record.
i4 init_watch(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* reg = reg_acb(svc);
    if (!reg) return GCA_ACT_NEXT;
    GCA_SERVICE_STATE* w = &reg->recv[GCA_EXPEDITED];
    w->client = svc->client;
    w->acb = reg;
    w->service = GCA_REGISTER;
    w->parms = reinterpret_cast<GCA_SERVICE_PARMS*>(&svc->client->ns_watch);
    w->timeout = -1;
    w->gc.timeout_ms = -1;
    w->gc.line = reg->line;
    w->gc.os_error = &svc->client->ns_watch.gca_sys_error;
    w->gc.channel = GCA_EXPEDITED;
    svc->nested = w;
    return GCA_ACT_NEXT;
}

void free_class_names(GCA_CLIENT_BLOCK* cb) {
    if (cb->srv_class_names) {
        for (i4 i = 0; i < cb->srv_class_count; ++i) gca_mem_free(cb->srv_class_names[i]);
        gca_mem_free(cb->srv_class_names);
    }
    cb->srv_class_names = nullptr;
    cb->srv_class_count = 0;
}

// RG_SAVE: the registration's flags and copies of the class names.
i4 save_registration(GCA_SERVICE_STATE* svc) {
    GCA_CLIENT_BLOCK* cb = svc->client;
    GCA_RG_PARMS& rg = svc->parms->gca_rg;
    rg.gca_association_id = -1;
    cb->reg_flags = rg.gca_flags;
    cb->srv_class = cb->server_class;
    cb->lsn_addr = cb->listen_address;
    free_class_names(cb);
    i4 n = rg.gca_class_count > 0 && rg.gca_class_names ? rg.gca_class_count : 0;
    if (n == 0) return GCA_ACT_NEXT;
    cb->srv_class_names = static_cast<char**>(gca_mem_alloc(n * static_cast<i4>(sizeof(char*))));
    if (!cb->srv_class_names) {
        svc->gc.status = E_GC0013_ASSFL_MEM;
        return GCA_ACT_BRANCH;
    }
    for (i4 i = 0; i < n; ++i) {
        cb->srv_class_names[i] = gca_str_alloc(rg.gca_class_names[i] ? rg.gca_class_names[i] : "");
        if (!cb->srv_class_names[i]) {
            svc->gc.status = E_GC0013_ASSFL_MEM;
            return GCA_ACT_BRANCH;   // the names copied so far stay
        }
        cb->srv_class_count = i + 1;
    }
    return GCA_ACT_NEXT;
}

// GC_REGISTER: the connection layer opens the listen endpoint.
i4 gc_register(GCA_SERVICE_STATE* svc) {
    GCA_CLIENT_BLOCK* cb = svc->client;
    GCA_RG_PARMS& rg = svc->parms->gca_rg;
    STlcopy(rg.gca_server_class ? rg.gca_server_class : "", cb->server_class,
            sizeof cb->server_class - 1);
    svc->gc.listen_scratch = rg.gca_cl_values;
    GCregister(&svc->gc);
    if (svc->gc.status != OK) return GCA_ACT_NEXT;
    cb->flags |= rg.gca_flags & GCA_RG_CLIENT_BITS;
    STlcopy(svc->gc.listen_address ? svc->gc.listen_address : "", cb->listen_address,
            sizeof cb->listen_address - 1);
    rg.gca_listen_address = cb->listen_address;
    if (gca_trace_level() > 1)
        TRdisplay("%04d   GCA_REGISTER class=%s listen=%s\n", svc->acb ? svc->acb->assoc_id : -1,
                  cb->server_class, cb->listen_address);
    return GCA_ACT_NEXT;
}

// RG_FMT_PEER: the registration's peer record carries a user
// authentication and the server key, so the name server knows who
// registers and can later check servers' objects.
i4 fmt_reg_peer(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    gca_clear_this_side(acb);
    acb->to_peer.flags = 0;
    acb->to_peer.status = OK;
    char* scratch = acb->snd_chan[GCA_NORMAL].base;
    i4 len = 0;
    STATUS st = gca_sec_usr_auth(acb->snd_chan[GCA_NORMAL].size, scratch, &len);
    if (st == OK) st = gca_append_aux(acb, GCA_ID_AUTH, scratch, len);
    if (st == OK) {
        const char* key = gca_srv_key(svc->client->listen_address);
        st = key ? gca_append_aux(acb, GCA_ID_SRV_KEY, key, static_cast<i4>(std::strlen(key)))
                 : E_GC0013_ASSFL_MEM;
    }
    if (st != OK) {
        svc->gc.status = st;
        return GCA_ACT_BRANCH;
    }
    acb->to_peer.aux_count = 2;
    return GCA_ACT_NEXT;
}

// RG_NS_OPER: the registration message, as many entries as fit.
i4 fmt_ns_oper(GCA_SERVICE_STATE* svc) {
    GCA_CLIENT_BLOCK* cb = svc->client;
    GCA_ASSOC_BLOCK* acb = svc->acb;
    char* out = acb->rcv_chan[GCA_NORMAL].base;
    i4 room = acb->rcv_chan[GCA_NORMAL].size;
    i4 op = ((cb->reg_flags & GCA_RG_OPER5) ? GCN_OP_ADD_5 : GCN_OP_ADD) |
            (cb->reg_flags & GCA_RG_CLIENT_BITS);
    auto text_size = [](const char* t) { return 4 + static_cast<i4>(std::strlen(t)) + 1; };
    i4 len = gcu_put_int(out, op);
    len += gcu_put_int(out + len, 1);
    if (text_size(QZGCa_global.install_id) + len + 4 > room) {
        svc->gc.status = E_GC0010_BUF_TOO_SMALL;
        return GCA_ACT_BRANCH;
    }
    len += gcu_put_str(out + len, QZGCa_global.install_id);
    char* count_at = out + len;
    len += 4;
    static char any_class[] = "*";
    char* one[1] = {any_class};
    char** names = cb->srv_class_count > 0 ? cb->srv_class_names : one;
    i4 n = cb->srv_class_count > 0 ? cb->srv_class_count : 1;
    i4 written = 0;
    for (i4 i = 0; i < n; ++i) {
        const char* texts[4] = {cb->server_class, QZGCa_global.user_name, names[i], cb->listen_address};
        i4 need = 0;
        for (const char* t : texts) need += text_size(t);
        if (need > room - len) break;
        for (const char* t : texts) len += gcu_put_str(out + len, t);
        ++written;
    }
    wr_i4(count_at, written);
    gca_scratch_message(svc, GCN_NS_OPER, len);
    return GCA_ACT_NEXT;
}

// RG_FMT_ACK: the count of associations, one less inside DISASSOC.
i4 fmt_ack(GCA_SERVICE_STATE* svc) {
    char* out = svc->acb->rcv_chan[GCA_NORMAL].base;
    i4 n = QZGCa_global.acb_active;
    if (svc->service == GCA_DISASSOC && n > 0) --n;
    wr_i4(out, n);
    gca_scratch_message(svc, GCA_ACK, 4);
    return GCA_ACT_NEXT;
}

// ---- the listening side ----

// Items of the partner's record as they came: {i32 length, i32 id, data}.
struct Item {
    i4 len;   // including the head
    i4 id;
    const char* at;
};

// The next item at `off` of the association's list, checked against it.
bool next_item(const GCA_ASSOC_BLOCK* acb, i4 off, Item* it) {
    if (off < 0 || acb->aux_used - off < 8) return false;
    const char* p = acb->aux_data + off;
    it->len = rd_i4(p);
    it->id = rd_i4(p + 4);
    it->at = p;
    return it->len >= 8 && it->len <= acb->aux_used - off;
}

// The listening side keeps the partner's remaining items apart from its
// own (it sends none): they become LISTEN's gca_aux_data.
STATUS keep_items(GCA_ASSOC_BLOCK* acb, i4 from, const char* extra, i4 extra_len) {
    i4 rest = acb->aux_used - from;
    i4 total = rest + (extra_len > 0 ? extra_len + 8 : 0);
    gca_mem_free(acb->lsn_items);
    acb->lsn_items = nullptr;
    acb->lsn_items_len = 0;
    if (total > 0) {
        acb->lsn_items = static_cast<char*>(gca_mem_alloc(total));
        if (!acb->lsn_items) return E_GC0013_ASSFL_MEM;
        i4 at = 0;
        if (extra_len > 0) {
            wr_i4(acb->lsn_items, extra_len + 8);
            wr_i4(acb->lsn_items + 4, GCA_ID_DELEGATED);
            std::memcpy(acb->lsn_items + 8, extra, extra_len);
            at = extra_len + 8;
        }
        if (rest > 0) std::memcpy(acb->lsn_items + at, acb->aux_data + from, rest);
        acb->lsn_items_len = total;
    }
    acb->aux_used = 0;
    acb->to_peer.aux_count = 0;
    return OK;
}

// The first of the requester's remaining items, or 0.
i4 first_kept_item(const GCA_ASSOC_BLOCK* acb) {
    const char* p = acb->lsn_items;
    i4 len = acb->lsn_items_len;
    if (len >= 8 && rd_i4(p + 4) == GCA_ID_DELEGATED) {
        i4 l = rd_i4(p);
        p += l;
        len -= l;
    }
    return len >= 8 ? rd_i4(p + 4) : 0;
}

// The requester's privilege: only a proved name has any.
STATUS gca_peer_priv(const GCA_ASSOC_BLOCK* acb, const char* priv) {
    return acb->user_proved ? gca_chk_priv(acb->from_peer.user, priv) : E_GC003F_PM_NOPERM;
}

// LS_CHK_PEER: who is asking, and may they?
i4 check_peer(GCA_SERVICE_STATE* svc) {
    GCA_CLIENT_BLOCK* cb = svc->client;
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_PEER_INFO& peer = acb->from_peer;
    auto refuse = [&](STATUS st) {
        svc->gc.status = st;
        return GCA_ACT_BRANCH;
    };
    acb->to_peer.protocol = std::min(cb->local_protocol, peer.protocol);
    const char* reported = svc->gc.peer_user ? svc->gc.peer_user : "";
    if (!peer.user || !*peer.user) {
        gca_free_peer_user(&peer);
        peer.user = gca_str_alloc(reported);
        if (!peer.user) return refuse(E_GC0013_ASSFL_MEM);
    }
    if (std::strcmp(peer.user, reported) != 0) svc->gc.same_user = 0;

    Item auth;
    if (!next_item(acb, 0, &auth) || auth.id != GCA_ID_AUTH) return refuse(E_GC1007_GCS_NO_AUTH);
    const char* obj = auth.at + 8;
    i4 obj_len = auth.len - 8;
    // The system mechanism vouches only for a user the kernel reported:
    // over a line where the requester names itself it proves nothing.
    if (!svc->gc.user_verified && obj_len >= GCS_PREFIX_SIZE &&
        static_cast<u_i1>(obj[offsetof(GCS_OBJECT_PREFIX, mech_id)]) == GCS_MECH_SYSTEM) {
        if (gca_trace_level() > 0)
            TRdisplay("%04d   GCA_LISTEN system object over an unverified line\n", acb->assoc_id);
        return refuse(E_GC1008_GCS_USER_AUTH);
    }
    GCS_VALID_PARM v{};
    v.user = reported;
    v.alias = peer.user;
    v.length = obj_len;
    v.token = reinterpret_cast<const u_i1*>(obj);
    char* scratch = acb->rcv_chan[GCA_NORMAL].base;
    if (cb->flags & GCA_CLF_DELEGATE) {
        // The object lies in the list, not in the receive buffer.
        v.size = acb->rcv_chan[GCA_NORMAL].size;
        v.buffer = reinterpret_cast<u_i1*>(scratch);
    }
    STATUS st = QZgcs_call(GCS_OP_VALIDATE, GCS_NO_MECH, &v);
    if (st != OK) return refuse(st);
    i4 next = auth.len;
    Item label;
    if (next_item(acb, next, &label) && label.id == GCA_ID_SECLAB) {
        peer.flags |= GCA_PF_SECLAB;
        next += label.len;
    }
    if ((st = keep_items(acb, next, scratch, v.buffer ? v.size : 0)) != OK) return refuse(st);

    // A name is proved by the kernel on a local line, or by an object that
    // authenticates it (a password, a server key, a remote ticket). A
    // user object is keyed by the host name and proves nothing: a
    // requester over TCP naming itself this server's user, or a
    // privileged one, gets no trust and no privilege from the name.
    const u_i1 mech = obj_len >= GCS_PREFIX_SIZE ? static_cast<u_i1>(obj[offsetof(GCS_OBJECT_PREFIX, mech_id)]) : 0;
    const u_i1 kind = obj_len >= GCS_PREFIX_SIZE ? static_cast<u_i1>(obj[offsetof(GCS_OBJECT_PREFIX, obj_id)]) : 0;
    acb->user_proved = (svc->gc.user_verified && std::strcmp(peer.user, reported) == 0) ||
                       (mech != GCS_MECH_NULL && mech != GCS_MECH_SYSTEM &&
                        (kind == GCS_PWD_AUTH || kind == GCS_SRV_AUTH || kind == GCS_REM_AUTH));
    bool trusted = svc->gc.same_user || gca_peer_priv(acb, "TRUSTED") == OK ||
                   (acb->user_proved && std::strcmp(peer.user, QZGCa_global.user_name) == 0);
    if (trusted) {
        peer.flags |= GCA_PF_TRUSTED;
    } else {
        i4 first = first_kept_item(acb);
        if ((first == GCA_ID_SHUTDOWN || first == GCA_ID_SERVER || first == GCA_ID_QUIESCE) &&
            gca_peer_priv(acb, "SERVER_CONTROL") != OK)
            return refuse(E_GC003F_PM_NOPERM);
    }
    if ((peer.flags & GCA_PF_GCM) && cb->api_level <= 3) return refuse(E_GC0033_GCM_NOSUPP);
    return GCA_ACT_NEXT;
}

// LS_CHK_SL: the label message of a requester that announced one, read
// whole and dropped.
i4 skip_label_message(GCA_SERVICE_STATE* svc) {
    GCA_CHANNEL* c = &svc->acb->rcv_chan[GCA_NORMAL];
    i4 have = static_cast<i4>(c->end - c->read);
    if (have < GCA_HDR_SIZE) {
        if (c->end == c->base + c->size) {
            svc->gc.status = E_GC000A_INT_PROT_LVL;
            return GCA_ACT_NEXT;
        }
        return GCA_ACT_BRANCH;
    }
    i4 size = rd_i4(c->read);
    if (size < GCA_HDR_SIZE || size > c->size) {
        svc->gc.status = E_GC000A_INT_PROT_LVL;
        return GCA_ACT_NEXT;
    }
    if (have < size) return GCA_ACT_BRANCH;
    c->read += size;
    if (c->read == c->end) c->read = c->end = c->base;
    return GCA_ACT_NEXT;
}

// LS_DONE: the association is the caller's; tell it who came.
void listen_done(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_LS_PARMS& ls = svc->parms->gca_ls;
    acb->inbound = "Y";
    gca_mem_free(acb->user_id);
    acb->user_id = gca_str_alloc(acb->from_peer.user ? acb->from_peer.user : "");
    gca_mem_free(acb->client_id);
    acb->client_id = gca_str_alloc(svc->gc.peer_user ? svc->gc.peer_user : "");
    gca_mem_free(acb->partner_id);
    acb->partner_id = gca_str_alloc(svc->gc.peer_terminal ? svc->gc.peer_terminal : "");
    acb->session_protocol = acb->to_peer.protocol;
    acb->partner_protocol = acb->from_peer.protocol;
    acb->peer_flags = acb->from_peer.flags;
    gca_mo_assoc(acb, true);
    ls.gca_user_id = acb->user_id;
    ls.gca_client_id = acb->client_id;
    ls.gca_partner_id = acb->partner_id;
    ls.gca_listen_area = svc->gc.listen_scratch;
    ls.gca_protocol_level = acb->to_peer.protocol;
    ls.gca_peer_flags = acb->from_peer.flags;
    i4 room = svc->client ? svc->client->header_room : GCA_HDR_SIZE;
    ls.gca_advised_size = acb->size_advise - (room == 0 ? GCA_HDR_SIZE : 0);
    ls.gca_aux_data = acb->lsn_items;
    ls.gca_aux_length = acb->lsn_items_len;
    if (gca_trace_level() > 1)
        TRdisplay("%04d   GCA_LISTEN user=%s prot=%d flags=%x\n", acb->assoc_id,
                  acb->user_id ? acb->user_id : "", ls.gca_protocol_level, ls.gca_peer_flags);
}

// LS_RECV_GCM: a monitor message is read into the send buffer (scratch);
// the area its answer will take is made ready first (without it the
// exchange ends at LS_IF_RELEASE).
void recv_gcm(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_CHANNEL* c = &acb->rcv_chan[GCA_NORMAL];
    if (!acb->gcm_reply) acb->gcm_reply = static_cast<char*>(gca_mem_alloc(GCM_RESPONSE_MAX));
    c->usr_start = c->usr_pos = acb->snd_chan[GCA_NORMAL].base;
    c->usr_left = acb->snd_chan[GCA_NORMAL].size;
}

// LS_RESP_GCM: the monitor's answer, built in the association's answer
// area and sent as a whole message. The receive buffer may hold the next
// request already: it is left alone.
void resp_gcm(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_CHANNEL* in = &acb->rcv_chan[GCA_NORMAL];
    GCA_CHANNEL* out = &acb->snd_chan[GCA_NORMAL];
    i4 got = static_cast<i4>(in->usr_pos - in->usr_start);
    GCA_BUFFER_HEADER reply{};
    bool trusted = acb->from_peer.flags & GCA_PF_TRUSTED;
    // Without memory for it the answer is empty (a fast select's only one;
    // a monitor connection ends before its next request).
    if (!acb->gcm_reply) {
        gca_scratch_message(svc, GCM_RESPONSE, 0);
        return;
    }
    // An unproved name asks as nobody in particular ("*": no privilege).
    gcm_response(svc->client, acb, trusted, acb->user_proved && acb->from_peer.user ? acb->from_peer.user : "*",
                 &in->hdr, in->usr_start, got, &reply, acb->gcm_reply, GCM_RESPONSE_MAX);
    gca_scratch_message(svc, GCM_RESPONSE, reply.data_length);
    out->usr_start = out->usr_pos = acb->gcm_reply;
    out->hdr = reply;
}

}  // namespace

i4 gca_rg_action(GCA_SERVICE_STATE* svc, i4 action) {
    GCA_CLIENT_BLOCK* cb = svc->client;
    GCA_ASSOC_BLOCK* acb = svc->acb;
    switch (action) {
    // ---- registration ----
    case RG_IF_NSONLY:
        return (svc->parms->gca_rg.gca_flags & GCA_RG_NS_ONLY) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RG_IF_NONS:
        return (cb->reg_flags & GCA_RG_NO_NS) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RG_IF_REG:
        if (!registered(cb)) return GCA_ACT_NEXT;
        svc->gc.status = E_GC001A_DUP_REGISTER;
        return GCA_ACT_BRANCH;
    case RG_IF_NOREG:
        if (registered(cb)) return GCA_ACT_NEXT;
        if (svc->service == GCA_REGISTER) svc->gc.status = E_GC000F_NO_REGISTRATION;
        return GCA_ACT_BRANCH;
    case RG_IF_SELF: {
        const char* ns = svc->gc.target_address ? svc->gc.target_address : "";
        if (!registered(cb) || std::strcmp(cb->listen_address, ns) != 0) return GCA_ACT_NEXT;
        svc->gc.status = E_GC0021_NO_PARTNER;
        return GCA_ACT_BRANCH;
    }
    case RG_IF_NSOK:
        return cb->ns_watch.gca_call_status != E_GC0023_ASSOC_RLSED ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RG_IF_NSFAIL:
        return cb && cb->ns_watch.gca_call_status == E_GC0023_ASSOC_RLSED ? GCA_ACT_BRANCH
                                                                           : GCA_ACT_NEXT;
    case RG_IF_NSDISC:
        // Without a registration there is nothing to report or bring up to
        // date: the steps that follow are skipped.
        if (!registered(cb)) return GCA_ACT_BRANCH;
        return reg_acb(svc) && reg_acb(svc)->line ? GCA_ACT_NEXT : GCA_ACT_BRANCH;
    case RG_NS_MORE: {
        const GCA_CHANNEL* c = &acb->rcv_chan[GCA_NORMAL];
        return (c->hdr.flags & GCA_EOG) ? GCA_ACT_NEXT : GCA_ACT_BRANCH;
    }
    case RG_FMT_PEER:
        return fmt_reg_peer(svc);
    case RG_NS_OPER:
        return fmt_ns_oper(svc);
    case RG_FMT_ACK:
        return fmt_ack(svc);
    case RG_INIT_CONN:
        if (!registered(cb) || !reg_acb(svc)) return GCA_ACT_BRANCH;
        return claim(svc, false);
    case RG_INIT_SEND:
        if (!registered(cb) || !reg_acb(svc)) return GCA_ACT_BRANCH;
        return claim(svc, true);
    case RG_INIT_EXP:
        return init_watch(svc);
    case RG_SAVE:
        return save_registration(svc);
    case RG_FREE:
        if (cb) free_class_names(cb);
        return GCA_ACT_NEXT;
    case RG_FREE_ACB:
        if (cb && cb->reg_acb) {
            if (cb->reg_acb == svc->acb)
                svc->acb->flags |= GCA_DELETE;
            else
                gca_del_acb(cb->reg_acb->assoc_id);
            cb->reg_acb = nullptr;
        }
        cb->listen_address[0] = '\0';
        return GCA_ACT_NEXT;
    case RG_NS_OK:
        cb->ns_watch.gca_call_status = OK;
        return GCA_ACT_NEXT;
    case RG_NS_FAIL:
        if (gca_trace_level() > 1)
            TRdisplay("%04d   GCA_REGISTER name server lost: status %x\n",
                      acb ? acb->assoc_id : -1, svc->gc.status);
        cb->ns_watch.gca_call_status = E_GC0023_ASSOC_RLSED;
        return GCA_ACT_NEXT;
    case GC_REGISTER:
        return gc_register(svc);

    // ---- listen ----
    case LS_INIT:
        acb->to_peer.status = OK;
        acb->to_peer.flags = 0;
        gca_clear_this_side(acb);
        acb->from_peer.aux_count = 0;
        svc->parms->gca_ls.gca_reserved = nullptr;
        if (cb->api_level > 3 && (cb->flags & GCA_CLF_GCM_TRAPS) && gcm_set_delivery(svc) == 0)
            return GCA_ACT_BRANCH;
        return GCA_ACT_NEXT;
    case LS_IS_NOSL:
        return acb->from_peer.protocol >= 61 && (acb->from_peer.flags & GCA_PF_SECLAB)
                   ? GCA_ACT_NEXT
                   : GCA_ACT_BRANCH;
    case LS_CHK_SL:
        return skip_label_message(svc);
    case LS_CHKFAST:
        return (acb->from_peer.flags & GCA_PF_FASTSELECT) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case LS_CHKGCM:
        return (acb->from_peer.flags & GCA_PF_GCM) && !(acb->from_peer.flags & GCA_PF_REMOTE)
                   ? GCA_ACT_BRANCH
                   : GCA_ACT_NEXT;
    case LS_CHK_PEER:
        return check_peer(svc);
    case LS_CHKBED:
        if (first_kept_item(acb) != GCA_ID_STATUS) return GCA_ACT_NEXT;
        svc->gc.status = E_GC0032_NO_PEER;
        return GCA_ACT_BRANCH;
    case LS_CHKAPI:
        return cb->api_level > 0 ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case LS_LSNCNFM:
        if (cb->listen_confirm && !cb->listen_confirm()) svc->gc.status = E_GC000D_ASSOC_REJECTED;
        return GCA_ACT_NEXT;
    case LS_SET_PSTAT:
        acb->to_peer.status = svc->gc.status;
        svc->gc.status = OK;
        return GCA_ACT_NEXT;
    case LS_FMT_PEER:
        acb->to_peer.flags = acb->from_peer.flags & GCA_PF_HET;
        if (acb->to_peer.flags & GCA_PF_HET) acb->flags2 |= GCA_HETERO;
        gca_free_peer_user(&acb->to_peer);
        acb->to_peer.aux_count = 0;
        acb->aux_used = 0;
        return GCA_ACT_NEXT;
    case LS_GET_PSTAT:
        if (acb->to_peer.status == OK) return GCA_ACT_NEXT;
        svc->gc.status = acb->to_peer.status;
        return GCA_ACT_BRANCH;
    case LS_DONE:
        listen_done(svc);
        return GCA_ACT_NEXT;
    case LS_GCM_PRIV: {
        bool trusted = acb->from_peer.flags & GCA_PF_TRUSTED;
        if ((cb->flags & GCA_CLF_GCM_DENY) == GCA_CLF_GCM_DENY)
            acb->to_peer.status = E_GC003F_PM_NOPERM;
        else if (!trusted && !(cb->flags & GCA_CLF_GCM_OPEN))
            acb->to_peer.status = gca_peer_priv(acb, "MONITOR");
        if (acb->to_peer.status != OK) svc->gc.status = acb->to_peer.status;
        return GCA_ACT_NEXT;
    }
    case LS_RECV_GCM:
        recv_gcm(svc);
        return GCA_ACT_NEXT;
    case LS_IF_RELEASE:
        return acb->rcv_chan[GCA_NORMAL].hdr.msg_type == GCA_RELEASE || !acb->gcm_reply
                   ? GCA_ACT_BRANCH
                   : GCA_ACT_NEXT;
    case LS_RESP_GCM:
        resp_gcm(svc);
        return GCA_ACT_NEXT;
    case LS_NO_PEER:
        svc->gc.status = E_GC0032_NO_PEER;
        return GCA_ACT_NEXT;
    case LS_REMOTE_GCM:
        return (acb->from_peer.flags & GCA_PF_REMOTE) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case LS_HIJACK:
        // The listen now drives trap deliveries: its caller is told to
        // resume it, and every resume delivers what is queued.
        gca_resume(svc);
        return GCA_ACT_END;
    case LS_DELIVER:
        svc->gc.status = gcm_deliver();
        --svc->pc;   // stay on this row: the next resume delivers again
        return GCA_ACT_END;

    // ---- RQRESP ----
    case RR_INIT: {
        GCA_RR_PARMS& rr = svc->parms->gca_rr;
        acb->to_peer.protocol = rr.gca_protocol_level;
        acb->to_peer.status = static_cast<STATUS>(rr.gca_peer_status);
        if (rr.gca_flags & 0x2) acb->from_peer.flags |= GCA_PF_HET;
        return GCA_ACT_NEXT;
    }
    default:
        return GCA_ACT_NEXT;
    }
}
