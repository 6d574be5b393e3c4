// The request dialogue (RQ_ actions): resolve the partner through the name
// server, then connect to the resolved addresses in turn, exchanging peer
// records (SA_SEND_PEER, SA_RECV_PEER) that carry the authentication item.
//
// Name-server texts: i32 n (length + 1) then n bytes ending in NUL; an
// empty text is i32 0 alone. GCN_NS_RESOLVE body: five texts "", "",
// partner, "", "" (plus remote user and password: GCN_NS_2_RESOLVE).
// GCN_RESOLVED answer above protocol 62:
//   text user | i32 n | n x {text host, text target, i32 len, len bytes}
//   | i32 m | m x {text rhost, text rprot, text rport} | i32 k | k x {i32 type, value}
// Protocols 40 to 62: i32 m | m x {3 texts} | text ruser | text rpwd |
//   text rtarget | text (ignored) | i32 n | n x {text target}
// Below 40: one {3 texts}, then as for 40 to 62.
//
// Peer records: see comm/hdr/gcaint.h. Items: {i32 length incl. 8, i32 id, data}.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cl/hdr/gc.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcs.h"
#include "comm/service/gcaact.h"

namespace {

// Integers in records and answers follow texts of odd lengths, so they may sit at unaligned
// addresses. Copying with memcpy reads them correctly where a cast pointer would be undefined.
inline i4 rd_i4(const char* p) {
    i4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void wr_i4(char* p, i4 v) { std::memcpy(p, &v, sizeof v); }

constexpr char GCA_NMSVR[] = "/qznmsvr";
constexpr i4 GCA_NS_PROTOCOL = GCA_PROTOCOL_LEVEL_63;

const char* svc_name(const GCA_SERVICE_STATE* svc) {
    return svc->service == GCA_FASTSELECT ? "FASTSELECT" : "REQUEST";
}

// ---- auxiliary items ----

STATUS append_aux(GCA_ASSOC_BLOCK* acb, i4 id, const void* data, i4 len) {
    // Appends one item to the block's item buffer. The stored length counts the 8-byte head, so 10
    // data bytes on an empty buffer give need = 18 and a head of {18, id}. The caller must raise
    // to_peer.aux_count itself, or the record's count and its items disagree.
    i4 need = acb->aux_used + len + static_cast<i4>(sizeof(GCA_AUX_HEAD));
    if (need > acb->aux_len) {
        // Growing frees the old buffer before the new data is copied in, so data must not point
        // into aux_data. If the allocation fails, the old buffer and aux_used are unchanged.
        char* grown = static_cast<char*>(gca_mem_alloc(need));
        if (!grown) return E_GC0013_ASSFL_MEM;
        if (acb->aux_used) std::memcpy(grown, acb->aux_data, acb->aux_used);
        gca_mem_free(acb->aux_data);
        acb->aux_data = grown;
        acb->aux_len = need;
    }
    char* at = acb->aux_data + acb->aux_used;
    wr_i4(at, len + static_cast<i4>(sizeof(GCA_AUX_HEAD)));
    wr_i4(at + 4, id);
    // A length of 0 is legal and stores the bare head, which is how the marker items of
    // RQ_FMT_PEER1 are made.
    if (len > 0) std::memcpy(at + 8, data, len);
    acb->aux_used = need;
    return OK;
}

void clear_this_side(GCA_ASSOC_BLOCK* acb) {
    gca_free_peer_user(&acb->to_peer);
    acb->to_peer.status = OK;
    acb->to_peer.aux_count = 0;
    // The buffer itself is kept for the next items; resetting the used length is enough. It has to
    // go together with aux_count, because the record carries both the count and the bytes.
    acb->aux_used = 0;
}

STATUS save_peer_user(GCA_PEER_INFO* peer, const char* user) {
    // The old user is released before the new one is copied, so user must not be the string this
    // peer already holds. A null user just clears the field and succeeds.
    gca_free_peer_user(peer);
    if (!user) return OK;
    peer->user = gca_str_alloc(user);
    return peer->user ? OK : E_GC0013_ASSFL_MEM;
}

// This side's authentication item (id 6). The send buffer is scratch.
STATUS gca_auth(GCA_SERVICE_STATE* svc, bool for_ns) {
    // The sources are tried in order: remote user and password, a ready item from the caller, a
    // password, and last an item for the running user. Whichever is used ends as one item in the
    // block's buffer, copied out of the send buffer before that buffer is needed for sending.
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_RQ_PARMS& rq = svc->parms->gca_rq;
    char* scratch = acb->snd_chan[0].base;
    i4 room = acb->snd_chan[0].size;
    i4 len = 0;
    STATUS st;
    save_peer_user(&acb->to_peer, nullptr);
    // For the name server the remote user and password are ignored here, since fmt_resolve puts
    // them into the resolve message instead. This side then identifies itself with its own
    // credentials.
    if (!for_ns && (rq.gca_flags & GCA_RQ_REMPW)) {
        if ((st = save_peer_user(&acb->to_peer, rq.gca_remote_user)) != OK) return st;
        st = gca_sec_pwd_auth(rq.gca_remote_user, rq.gca_remote_password, room, scratch, &len);
    } else {
        if (rq.gca_user && *rq.gca_user && (st = save_peer_user(&acb->to_peer, rq.gca_user)) != OK)
            return st;
        // A ready item wins over gca_password and is copied as it is; it must fit the scratch
        // buffer or the request fails.
        if ((rq.gca_flags & GCA_RQ_AUTH) && rq.gca_auth_length > 0 && rq.gca_auth_data) {
            if (rq.gca_auth_length > room) return E_GC0010_BUF_TOO_SMALL;
            std::memcpy(scratch, rq.gca_auth_data, rq.gca_auth_length);
            len = rq.gca_auth_length;
            st = OK;
        } else if (rq.gca_password && *rq.gca_password) {
            // A password without a user name is taken to belong to the process's own user.
            const char* user = rq.gca_user && *rq.gca_user ? rq.gca_user : QZGCa_global.user_name;
            st = gca_sec_pwd_auth(user, rq.gca_password, room, scratch, &len);
        } else {
            // A server key exists only in a registered server: never here.
            st = gca_sec_usr_auth(room, scratch, &len);
        }
    }
    if (st != OK) return st;
    if ((st = append_aux(acb, GCA_ID_AUTH, scratch, len)) != OK) return st;
    ++acb->to_peer.aux_count;
    return OK;
}

STATUS gca_seclab(GCA_SERVICE_STATE* svc) {
    GCA_RQ_PARMS& rq = svc->parms->gca_rq;
    // A partner level of 60 or below, a missing flag or a null label is not an error: the request
    // goes on without a label item.
    if (rq.gca_protocol_level <= GCA_PROTOCOL_LEVEL_60 || !(rq.gca_flags & GCA_RQ_SECLAB) ||
        !rq.gca_sec_label)
        return OK;
    // Three integers (12 bytes) and a 140-byte label fill the 152 bytes exactly, and with the item
    // head 160 are stored. gca_sec_label must therefore point at 140 readable bytes.
    char item[152];
    wr_i4(item, 1);
    wr_i4(item + 4, 0);
    wr_i4(item + 8, 1);
    std::memcpy(item + 12, rq.gca_sec_label, 140);
    STATUS st = append_aux(svc->acb, GCA_ID_SECLAB, item, sizeof item);
    if (st == OK) ++svc->acb->to_peer.aux_count;
    return st;
}

// ---- name-server answer ----

// Bytes left before `end`; a caller's ready answer (end null) is trusted
// to be complete.
bool short_of(const char* at, const char* end, i4 n) { return end && end - at < n; }

// Reads one text at *at (bounded by end); false on a malformed value.
bool get_text(char*& at, const char* end, char** text) {
    // Empty texts share this one byte, so a returned text must be neither written to nor freed.
    // Other texts point straight into the answer and live just as long as it does.
    static char empty[1] = {0};
    if (short_of(at, end, 4)) return false;
    i4 n = rd_i4(at);
    at += 4;
    if (n == 0) {
        *text = empty;
        return true;
    }
    // The length is checked before the last byte is read. The text \"ab\" arrives as 3, 'a', 'b',
    // NUL: n = 3, at[2] must be NUL, and the cursor then moves 3 bytes on. With the NUL proven,
    // callers can use the text as a plain C string.
    if (n < 0 || short_of(at, end, n) || at[n - 1] != '\0') return false;
    *text = at;
    at += n;
    return true;
}

bool get_int(char*& at, const char* end, i4* v) {
    if (short_of(at, end, 4)) return false;
    *v = rd_i4(at);
    at += 4;
    return true;
}

// ---- messages built in scratch and handed to the send subroutine ----

// Makes `len` bytes at the receive buffer's base (scratch) the user data
// of a whole message of `type` on the normal send channel.
void scratch_message(GCA_SERVICE_STATE* svc, i4 type, i4 len) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_CHANNEL* c = &acb->snd_chan[GCA_NORMAL];
    // The header is built from zero so that nothing of the previous message on this channel
    // carries over. The message size counts header and data: a 4-byte body gives data_length 4 and
    // msg_size 4 + GCA_HDR_SIZE.
    c->hdr = GCA_BUFFER_HEADER{};
    c->hdr.msg_type = type;
    c->hdr.data_offset = GCA_HDR_SIZE;
    c->hdr.data_length = len;
    c->hdr.msg_size = len + GCA_HDR_SIZE;
    c->hdr.flags = GCA_EOD | GCA_EOG;
    // The send channel now reads from the receive buffer, so nothing may be received into that
    // buffer until the message has gone out.
    c->usr_start = c->usr_pos = acb->rcv_chan[GCA_NORMAL].base;
    c->usr_left = len;
}

STATUS fmt_resolve(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_RQ_PARMS& rq = svc->parms->gca_rq;
    const char* partner = rq.gca_target ? rq.gca_target : "";
    bool two = rq.gca_flags & GCA_RQ_REMPW;
    // The form with user and password needs a name server of level 60 or more. from_peer must
    // already be filled by gca_recv_peer, so this step has to follow the peer exchange.
    if (two && acb->from_peer.protocol < GCA_PROTOCOL_LEVEL_60) return E_GC003C_PWD_INVALID;
    const char* texts[7] = {"", "", partner, "", "", rq.gca_remote_user, rq.gca_remote_password};
    i4 count = two ? 7 : 5;
    i4 need = 0;
    // Room is reckoned as 4 length bytes, the text and its NUL. Since an empty text takes just 4
    // bytes, the sum is an upper bound: for the partner \"db\" it is 4 x 5 + 7 = 27, while 4 x 4 +
    // 7 = 23 bytes are written.
    for (i4 i = 0; i < count; ++i) need += 5 + static_cast<i4>(std::strlen(texts[i] ? texts[i] : ""));
    if (need > acb->rcv_chan[GCA_NORMAL].size) return E_GC0010_BUF_TOO_SMALL;
    char* out = acb->rcv_chan[GCA_NORMAL].base;
    i4 len = 0;
    for (i4 i = 0; i < count; ++i) len += gcu_put_str(out + len, texts[i]);
    scratch_message(svc, two ? GCN_NS_2_RESOLVE : GCN_NS_RESOLVE, len);
    return OK;
}

void fmt_release(GCA_SERVICE_STATE* svc) {
    char* out = svc->acb->rcv_chan[GCA_NORMAL].base;
    wr_i4(out, 0);
    scratch_message(svc, GCA_RELEASE, 4);
}

// Remote authentication through the named mechanism: {i32 7, i32 length,
// object}. *room: the bytes free in, the bytes written out (0 on failure).
STATUS gca_rem_auth(const char* mech, const char* host, i4* room, char* buffer) {
    // Here the head is {type, length of the object alone}, unlike the items of append_aux, whose
    // length comes first and includes the head. Do not mix the two layouts.
    i4 id = gcs_mech_id(mech);
    if (id < 0 || id >= GCS_NO_MECH) {
        *room = 0;
        return E_GC1004_GCS_MECH_UNKNOWN;
    }
    if (*room < 8) {
        *room = 0;
        return E_GC1010_GCS_INSUFFICIENT_BUFFER;
    }
    wr_i4(buffer, 7);
    wr_i4(buffer + 4, 0);
    GCS_REM_PARM rem{};
    rem.host = host;
    rem.size = 0;
    rem.data = nullptr;
    // The mechanism may use what is left after the 8-byte head. With 100 bytes free it gets 92; if
    // it produces 40, the length field becomes 40 and *room returns 48.
    rem.length = *room - 8;
    rem.buffer = reinterpret_cast<u_i1*>(buffer + 8);
    STATUS st = QZgcs_call(GCS_OP_REM_AUTH, static_cast<u_i1>(id), &rem);
    if (st != OK) {
        *room = 0;
        return st;
    }
    wr_i4(buffer + 4, rem.length);
    *room = 8 + rem.length;
    return OK;
}

// Remote connection information (item 8) for remote address j.
STATUS fmt_remote(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_NS_WORK* w = acb->ns_work;
    // The entries are built in the send buffer and then copied into a single item. Their type
    // numbers are those of the outgoing item and differ from the ones gca_resolved reads: the
    // password is 3 in the answer but 6 here, the authentication object 4 there and 7 here.
    i4 j = w->rmt_ix;
    char* out = acb->snd_chan[GCA_NORMAL].base;
    i4 room = acb->snd_chan[GCA_NORMAL].size;
    // An entry needs 4 bytes of type, 4 of length, the text and its NUL.
    auto fits = [&](i4 used, const char* t) { return used + 8 + (t ? std::strlen(t) : 0) + 1 <= static_cast<size_t>(room); };
    i4 len = 0;
    // An entry that does not fit is not written. Through the \"ok && put\" chain a first failure
    // also stops the later entries, and it is reported once at the end.
    auto put = [&](i4 type, const char* text) {
        if (!fits(len, text)) return false;
        len += gcu_put_int(out + len, type);
        len += gcu_put_str(out + len, text);
        return true;
    };
    bool ok = true;
    if (w->rmt_target && *w->rmt_target) ok = ok && put(1, w->rmt_target);
    if (*w->rmt_prot[j]) ok = ok && put(2, w->rmt_prot[j]);
    if (*w->rmt_host[j]) ok = ok && put(3, w->rmt_host[j]);
    if (*w->rmt_port[j]) ok = ok && put(4, w->rmt_port[j]);
    const char* ruser = w->rmt_user && *w->rmt_user ? w->rmt_user : QZGCa_global.user_name;
    bool have_pwd = w->rmt_pwd && *w->rmt_pwd;
    // An authentication object delivered with the resolved answer comes first and is passed on
    // unchanged. Otherwise the named mechanism is tried, and the password is the last resort.
    if (w->rmt_auth_len > 0) {
        if (len + 12 + w->rmt_auth_len > room) return E_GC0010_BUF_TOO_SMALL;
        len += gcu_put_int(out + len, 7);
        len += gcu_put_int(out + len, w->rmt_auth_len);
        std::memcpy(out + len, w->rmt_auth, w->rmt_auth_len);
        len += w->rmt_auth_len;
    } else {
        bool done = false;
        if (w->rmt_mech && *w->rmt_mech) {
            // The mechanism writes directly behind the entries so far. If it fails, len has not
            // moved, so the password entry simply overwrites whatever it left there.
            i4 left = room - len;
            STATUS st = gca_rem_auth(w->rmt_mech, w->rmt_host[j], &left, out + len);
            if (st == OK) {
                len += left;
                ruser = QZGCa_global.user_name;   // the object speaks for this user
                done = true;
            } else if (QZGCa_global.rem_auth_fail || !have_pwd) {
                // The fall back to the password is given up when rem_auth_fail is set or there is
                // no password. Without a password the caller sees the missing password as the
                // error rather than the mechanism's own status.
                return have_pwd ? st : E_GC0133_GCN_NO_PASSWD;
            }
        }
        if (!done) {
            if (!have_pwd) return E_GC0133_GCN_NO_PASSWD;
            ok = ok && put(6, w->rmt_pwd);
        }
    }
    // The user goes in after the authentication because a successful mechanism replaces ruser.
    ok = ok && put(5, ruser);
    if (w->rmt_val8 && *w->rmt_val8) ok = ok && put(8, w->rmt_val8);
    if (w->rmt_val9 && *w->rmt_val9) ok = ok && put(9, w->rmt_val9);
    if (!ok) return E_GC0010_BUF_TOO_SMALL;
    STATUS st = append_aux(acb, GCA_ID_RMT_INFO, out, len);
    if (st == OK) ++acb->to_peer.aux_count;
    return st;
}

STATUS addr_next(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_NS_WORK* w = acb->ns_work;
    // Prepares the attempt for the current pair of addr_ix and rmt_ix. chk_fail moves the indexes
    // between attempts; this function leaves them alone.
    i4 i = w->addr_ix;
    if (i >= w->addr_count) return E_GC0021_NO_PARTNER;
    const char* host = w->host[i];
    const char* target = w->target[i];
    // The target pointers refer to texts inside the answer, so the work block must not be freed
    // until the connection attempt has finished with them. An empty host is passed on as null.
    svc->gc.target_host = host && *host ? host : nullptr;
    svc->gc.target_address = target;
    svc->gc.timeout_ms = svc->timeout;
    // Drops the user and items built for the previous address or for the name server. Without this
    // they would pile up with each retry and be sent again.
    clear_this_side(acb);
    // partner_id is informative here. If its allocation fails the attempt goes on and the traces
    // print an empty text.
    gca_mem_free(acb->partner_id);
    if (host && *host) {
        // The 2 extra bytes are for the colon and the NUL: \"h1\" and \"5001\" need 2 + 4 + 2 = 8.
        acb->partner_id = static_cast<char*>(
            gca_mem_alloc(static_cast<i4>(std::strlen(host) + std::strlen(target) + 2)));
        if (acb->partner_id) QZSTpolycat(3, host, ":", target, acb->partner_id);
    } else {
        acb->partner_id = gca_str_alloc(target);
    }
    STATUS st;
    // When the answer brought a user and an authentication item for this address, they are sent
    // unchanged. Otherwise gca_auth builds an item from the caller's parameters.
    if (w->user && *w->user && w->auth_len[i] > 0) {
        if ((st = save_peer_user(&acb->to_peer, w->user)) != OK) return st;
        if ((st = append_aux(acb, GCA_ID_AUTH, w->auth[i], w->auth_len[i])) != OK) return st;
        ++acb->to_peer.aux_count;
    } else if ((st = gca_auth(svc, false)) != OK) {
        return st;
    }
    if ((st = gca_seclab(svc)) != OK) return st;
    // Without remote addresses the connection goes directly to the partner. GCA_COMSVR has to
    // match this choice, since RQ_FMT_PEER1 derives GCA_PF_REMOTE from it.
    if (w->rmt_count == 0) {
        if (gca_trace_level() > 2)
            TRdisplay("%04d   GCA_%s laddr='%s'\n", acb->assoc_id, svc_name(svc),
                      acb->partner_id ? acb->partner_id : "");
        acb->flags2 &= static_cast<u_i1>(~GCA_COMSVR);
        svc->remote = 0;
        return OK;
    }
    if ((st = fmt_remote(svc)) != OK) return st;
    acb->flags2 |= GCA_COMSVR;
    svc->remote = 1;
    if (w->rmt_target && QZSTbcompare(w->rmt_target, 0, GCA_NMSVR, 0, 1) == 0)
        acb->flags &= static_cast<u_i1>(~GCA_CONCATENATE);
    if (gca_trace_level() > 2)
        TRdisplay("%04d   GCA_%s laddr='%s' raddr='%s,%s,%s'\n", acb->assoc_id, svc_name(svc),
                  acb->partner_id ? acb->partner_id : "", w->rmt_host[w->rmt_ix],
                  w->rmt_prot[w->rmt_ix], w->rmt_port[w->rmt_ix]);
    return OK;
}

// True when the REQUEST should give up (the error stays in the status).
bool chk_fail(GCA_SERVICE_STATE* svc) {
    // Each failure moves one of the two indexes on and neither goes back, so the pairs are not
    // tried in full combination. With 2 local and 2 remote addresses there are at most 3 attempts,
    // for example (0,0), (1,0), (1,1).
    GCA_NS_WORK* w = svc->acb->ns_work;
    STATUS st = svc->gc.status;
    bool remote = w->rmt_count > 0;
    // For these codes another local address is not tried: a remote request moves to its next
    // remote address, a direct one jumps to the end of the list and gives up. The value 0x1270B is
    // matched in both its plain and its converted form.
    if (st == 0xC000B || st == 0xC0100 || st == (0x1270B ^ GCA_CL_TO_GCA) || st == 0x1270B) {
        if (remote)
            ++w->rmt_ix;
        else
            w->addr_ix = w->addr_count;
    } else if (remote && (st == 0xC2214 || st == 0xC280D || st == 0xC2819)) {
        ++w->rmt_ix;
    } else {
        // After other errors the next local address is tried with the same remote address.
        ++w->addr_ix;
    }
    if (w->addr_ix >= w->addr_count) return true;
    if (remote && w->rmt_ix >= w->rmt_count) return true;
    return false;
}

void trace_target(GCA_SERVICE_STATE* svc) {
    if (gca_trace_level() <= 1) return;
    GCA_RQ_PARMS& rq = svc->parms->gca_rq;
    char copy[256];
    if (rq.gca_flags & GCA_RQ_RSLVD) {
        // In this case gca_target holds a resolved answer, which RQ_LOAD_PRTNR parses, and not a
        // printable name.
        std::snprintf(copy, sizeof copy, "<GCA_RQ_RSLVD>");
    } else {
        std::snprintf(copy, sizeof copy, "%s", rq.gca_target ? rq.gca_target : "");
        // "@host,...[user,password]": the password never reaches the trace.
        char* lb = copy[0] == '@' ? std::strchr(copy, '[') : nullptr;
        char* comma = lb ? std::strchr(lb, ',') : nullptr;
        char* rb = comma ? std::strchr(comma, ']') : nullptr;
        if (rb) {
            // The tail is saved first because snprintf may not read from the buffer it writes.
            // \"@h,x[joe,pw]\" is traced as \"@h,x[joe,****]\".
            char rest[256];
            std::snprintf(rest, sizeof rest, "%s", rb);
            std::snprintf(comma + 1, sizeof copy - (comma + 1 - copy), "****%s", rest);
        }
    }
    TRdisplay("%04d   GCA_%s target='%s' prot=%d\n", svc->acb->assoc_id, svc_name(svc), copy,
              rq.gca_protocol_level);
}

// m remote addresses {host, protocol, port}; the first GCA_MAX_ADDR are kept.
bool get_remotes(char*& at, const char* end, i4 m, GCA_NS_WORK* w) {
    for (i4 i = 0; i < m; ++i) {
        char *h, *p, *o;
        // Addresses past the limit are still read, so that the cursor ends behind the list and the
        // fields after it parse correctly. The caller must have set rmt_count to 0.
        if (!get_text(at, end, &h) || !get_text(at, end, &p) || !get_text(at, end, &o)) return false;
        if (w->rmt_count < GCA_MAX_ADDR) {
            w->rmt_host[w->rmt_count] = h;
            w->rmt_prot[w->rmt_count] = p;
            w->rmt_port[w->rmt_count] = o;
            ++w->rmt_count;
        }
    }
    return true;
}

}  // namespace

// Parses a resolved answer into the work block; the answer is copied
// first unless length is 0 (data then is parsed in place and must stay).
// 0, E_GC0021_NO_PARTNER (no address, or an answer that does not parse),
// E_GC0013_ASSFL_MEM.
STATUS gca_resolved(i4 length, char* data, GCA_NS_WORK* w, i4 protocol) {
    char* at = data;
    if (length > 0) {
        // The work block keeps pointers into the answer. The copy is needed because RQ_RECV places
        // the answer in the send buffer, which gca_auth later overwrites as scratch. Pointers from
        // an earlier answer die here, so data must not be w->answer itself.
        gca_mem_free(w->answer);
        w->answer = static_cast<char*>(gca_mem_alloc(length));
        if (!w->answer) return E_GC0013_ASSFL_MEM;
        std::memcpy(w->answer, data, length);
        at = w->answer;
    }
    // With length 0 there is no end to check against, and the texts point into the caller's
    // memory.
    const char* end = length > 0 ? at + length : nullptr;
    w->addr_count = w->rmt_count = 0;
    w->addr_ix = w->rmt_ix = 0;
    if (protocol > GCA_PROTOCOL_LEVEL_62) {
        i4 n, m, k;
        if (!get_text(at, end, &w->user) || !get_int(at, end, &n)) return E_GC0021_NO_PARTNER;
        for (i4 i = 0; i < n; ++i) {
            char *host, *target;
            i4 len;
            // The length is checked against the remaining bytes before the cursor moves over the
            // data, so a false length ends the parse instead of leading past the end.
            if (!get_text(at, end, &host) || !get_text(at, end, &target) || !get_int(at, end, &len) ||
                len < 0 || short_of(at, end, len))
                return E_GC0021_NO_PARTNER;
            if (w->addr_count < GCA_MAX_ADDR) {
                w->host[w->addr_count] = host;
                w->target[w->addr_count] = target;
                w->auth_len[w->addr_count] = len;
                w->auth[w->addr_count] = len ? at : nullptr;
                ++w->addr_count;
            }
            // The data is skipped for dropped addresses too, or the next address would be read
            // from the middle of it.
            at += len;
        }
        if (!get_int(at, end, &m)) return E_GC0021_NO_PARTNER;
        if (!get_remotes(at, end, m, w)) return E_GC0021_NO_PARTNER;
        if (!get_int(at, end, &k)) return E_GC0021_NO_PARTNER;
        for (i4 i = 0; i < k; ++i) {
            i4 type;
            if (!get_int(at, end, &type)) return E_GC0021_NO_PARTNER;
            // The text types share the layout {type, length, bytes} with the others, but must also
            // pass the NUL check in get_text. Type 4 is kept as raw bytes with its length.
            char** slot = nullptr;
            switch (type) {
            case 1: slot = &w->rmt_target; break;
            case 2: slot = &w->rmt_user; break;
            case 3: slot = &w->rmt_pwd; break;
            case 5: slot = &w->rmt_val8; break;
            case 6: slot = &w->rmt_val9; break;
            case 7: slot = &w->rmt_mech; break;
            default: break;
            }
            if (slot) {
                if (!get_text(at, end, slot)) return E_GC0021_NO_PARTNER;
                continue;
            }
            i4 len;
            // An unknown type is stepped over by its length, so it does not spoil the entries
            // behind it.
            if (!get_int(at, end, &len) || len < 0 || short_of(at, end, len)) return E_GC0021_NO_PARTNER;
            if (type == 4) {
                w->rmt_auth_len = len;
                w->rmt_auth = at;
            } else if (gca_trace_level() > 2) {
                TRdisplay("unknown remote data type: %d\n", type);
            }
            at += len;
        }
    } else {
        // Below level 40 the answer has no count, so exactly one remote address is read.
        i4 m = 1, n;
        if (protocol >= GCA_PROTOCOL_LEVEL_40 && !get_int(at, end, &m)) return E_GC0021_NO_PARTNER;
        if (!get_remotes(at, end, m, w)) return E_GC0021_NO_PARTNER;
        // These answers carry an address triple even for a direct connection. An empty first host
        // stands for no remote address, and the count of 0 makes addr_next connect directly.
        if (w->rmt_count > 0 && !*w->rmt_host[0]) w->rmt_count = 0;
        char* ignored;
        if (!get_text(at, end, &w->rmt_user) || !get_text(at, end, &w->rmt_pwd) ||
            !get_text(at, end, &w->rmt_target) || !get_text(at, end, &ignored) ||
            !get_int(at, end, &n))
            return E_GC0021_NO_PARTNER;
        for (i4 i = 0; i < n; ++i) {
            char* target;
            if (!get_text(at, end, &target)) return E_GC0021_NO_PARTNER;
            if (w->addr_count < GCA_MAX_ADDR) {
                static char no_host[1] = {0};
                // This layout has neither hosts nor items per address. The empty host becomes a
                // null target_host and the length 0 makes addr_next call gca_auth.
                w->host[w->addr_count] = no_host;
                w->target[w->addr_count] = target;
                w->auth_len[w->addr_count] = 0;
                w->auth[w->addr_count] = nullptr;
                ++w->addr_count;
            }
        }
    }
    // An answer that parses but lists no address is reported like an unknown partner.
    return w->addr_count > 0 ? OK : E_GC0021_NO_PARTNER;
}

void gca_free_ns_work(GCA_ASSOC_BLOCK* acb) {
    // Running this twice is harmless because ns_work is set to null. Texts that point into the
    // copied answer, including the target address set by addr_next, are invalid afterwards.
    if (!acb->ns_work) return;
    gca_mem_free(acb->ns_work->answer);
    gca_mem_free(acb->ns_work);
    acb->ns_work = nullptr;
}

// ---- peer records ----

i4 gca_send_peer(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_PEER_INFO& me = acb->to_peer;
    char* out = acb->rcv_chan[GCA_NORMAL].base;
    i4 room = acb->rcv_chan[GCA_NORMAL].size;
    // The record takes the form the partner's version asks for; gca_fresh_line presets the newest
    // one for a partner that has not spoken yet. Failures are left in the status, and the return
    // is GCA_ACT_NEXT either way.
    i4 version = acb->from_peer.version;
    i4 len;
    if (version >= GCA_IPC_PROTOCOL) {
        i4 ulen = me.user ? static_cast<i4>(std::strlen(me.user)) + 1 : 0;
        // The record, the user with its NUL and the items follow each other without gaps. With the
        // user \"ann\" (4 bytes) and 18 bytes of items the length is 32 + 4 + 18 = 54.
        len = static_cast<i4>(sizeof(GCA_PEER_RECORD)) + ulen + acb->aux_used;
        if (len > room) {
            svc->gc.status = E_GC0010_BUF_TOO_SMALL;
            return GCA_ACT_NEXT;
        }
        GCA_PEER_RECORD r{len, GCA_IPC_PROTOCOL, GCA_PEER_ID, me.flags, me.protocol,
                          static_cast<i4>(me.status), ulen, me.aux_count};
        std::memcpy(out, &r, sizeof r);
        if (ulen) std::memcpy(out + sizeof r, me.user, ulen);
        if (acb->aux_used) std::memcpy(out + sizeof r + ulen, acb->aux_data, acb->aux_used);
    } else if (version == GCA_PEER_V6) {
        len = GCA_PEER_V6_SIZE + acb->aux_used;
        if (len > room) {
            svc->gc.status = E_GC0010_BUF_TOO_SMALL;
            return GCA_ACT_NEXT;
        }
        std::memset(out, 0, GCA_PEER_V6_SIZE);
        wr_i4(out, GCA_PEER_V6_SIZE);
        wr_i4(out + 4, GCA_PEER_V6);
        wr_i4(out + 8, GCA_PEER_ID);
        wr_i4(out + 12, me.flags);
        wr_i4(out + 16, me.protocol);
        wr_i4(out + 20, static_cast<i4>(me.status));
        if (acb->aux_used) std::memcpy(out + GCA_PEER_V6_SIZE, acb->aux_data, acb->aux_used);
    } else {
        // The old form has no place for a user or items, so neither is sent. The offsets must
        // agree with the last branch of gca_recv_peer.
        len = GCA_OLD_PEER_SIZE;
        std::memset(out, 0, len);
        wr_i4(out, me.protocol);
        wr_i4(out + 4, GCA_PEER_V5);
        wr_i4(out + 8, static_cast<i4>(me.status));
        wr_i4(out + 120, me.flags);
    }
    GCA_CHANNEL* c = &acb->snd_chan[GCA_NORMAL];
    // The send channel is pointed at the record in the receive buffer, so that buffer has to stay
    // untouched until the record is sent.
    c->read = out;
    c->end = out + len;
    return GCA_ACT_NEXT;
}

void gca_fresh_line(GCA_ASSOC_BLOCK* acb) {
    // Bytes a previous partner sent after its answer are not this one's.
    for (GCA_CHANNEL* c : {&acb->rcv_chan[GCA_NORMAL], &acb->rcv_chan[GCA_EXPEDITED],
                           &acb->snd_chan[GCA_NORMAL], &acb->snd_chan[GCA_EXPEDITED]}) {
        c->read = c->end = c->base;
        c->hdr = GCA_BUFFER_HEADER{};
        c->piece_len = 0;
        gca_reset_conversion(c);
    }
    // A purge left from the previous connection would otherwise act on the new partner's messages.
    acb->flags &= static_cast<u_i1>(~(GCA_RCV_PURGING | GCA_SND_PURGING | GCA_PURGE_PENDING));
    gca_free_peer_user(&acb->from_peer);
    acb->from_peer = GCA_PEER_INFO{};
    // gca_send_peer picks the record form from this field, so the first record to a new partner
    // goes out in the newest form.
    acb->from_peer.version = GCA_IPC_PROTOCOL;
}

// After each receive: branch to receive more until the whole record is
// in; then parse it into the partner's peer information.
i4 gca_recv_peer(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_CHANNEL* c = &acb->rcv_chan[GCA_NORMAL];
    // Until the record is complete nothing is consumed, and the checks start again from c->read on
    // the next call. That makes it correct for the bytes to arrive in pieces of whatever size.
    i4 have = static_cast<i4>(c->end - c->read);
    // The record can grow only up to the end of the buffer.
    const i4 limit = static_cast<i4>(c->base + c->size - c->read);
    // The first 12 bytes hold the version at offset 4 and the id at offset 8, or the status there
    // in the old form. They are enough to tell the forms apart.
    if (have < 12) return GCA_ACT_BRANCH;
    const char* p = c->read;
    i4 version = rd_i4(p + 4);
    i4 id = rd_i4(p + 8);
    i4 len = 0;
    // Old records carry no length, so their fixed size is used. From here on len = -1 marks a
    // record that cannot be accepted.
    if (version <= GCA_PEER_V5) {
        if (limit < GCA_OLD_PEER_SIZE) {
            len = -1;
        } else {
            if (have < GCA_OLD_PEER_SIZE) return GCA_ACT_BRANCH;
            len = GCA_OLD_PEER_SIZE;
        }
    } else if (id == GCA_PEER_ID) {
        len = rd_i4(p);
        // The length is held against the buffer before more bytes are awaited, so a record too
        // long to fit is refused and not waited for.
        if (len < 0 || (version == GCA_PEER_V6 && len != GCA_PEER_V6_SIZE) ||
            (version >= GCA_IPC_PROTOCOL && len < static_cast<i4>(sizeof(GCA_PEER_RECORD))) ||
            len > limit) {
            len = -1;
        } else if (have < len) {
            return GCA_ACT_BRANCH;
        } else if (version == GCA_PEER_V6) {
            // In this form the length covers the fixed part alone and the items follow outside it,
            // so their heads are walked to find the real end. Items of 18 and 8 bytes put the end
            // 26 bytes behind the fixed part.
            i4 count = rd_i4(p + 56);
            i4 at = len;
            // Every item head and item must fit the receive buffer: asking
            // for bytes a full buffer cannot take would wait for ever.
            for (i4 i = 0; i < count; ++i) {
                if (limit - at < 8) {
                    len = -1;
                    break;
                }
                // The previous item may reach past the received bytes, which makes this difference
                // negative; that too means waiting for more.
                if (have - at < 8) return GCA_ACT_BRANCH;
                i4 ilen = rd_i4(p + at);
                if (ilen < 8 || ilen > limit - at) {
                    len = -1;
                    break;
                }
                at += ilen;
            }
            // The loop checks the heads, but the last item's body may still be on its way.
            if (len > 0 && have < at) return GCA_ACT_BRANCH;
            if (len > 0) len = at;
        }
    }

    GCA_PEER_INFO& peer = acb->from_peer;
    STATUS st = OK;
    // The id test skips old records, because their offset 8 holds the status.
    if (version > GCA_PEER_V5 && id != GCA_PEER_ID) {
        if (gca_trace_level() > 0) TRdisplay("Invalid peer info ID: 0x%x\n", id);
        st = E_GC000A_INT_PROT_LVL;
    } else if (len < 0 || (version > GCA_IPC_PROTOCOL)) {
        if (gca_trace_level() > 0) TRdisplay("Invalid IPC protocol level: %d\n", version);
        st = E_GC000A_INT_PROT_LVL;
    } else if (version >= GCA_PEER_V6) {
        const GCA_PEER_RECORD* r = nullptr;
        GCA_PEER_RECORD head{};
        // Both newer forms agree in the first six fields, so one structure serves for reading
        // them. The last two differ and are taken separately for each form.
        std::memcpy(&head, p, sizeof head);
        r = &head;
        peer.version = version;
        // The listener-only bits are masked off, so that a partner cannot set them through its
        // record.
        peer.flags = r->flags & ~GCA_PF_LISTENER_ONLY;
        peer.protocol = r->protocol;
        peer.status = r->status;
        const char* items;
        i4 item_bytes;
        char user[33] = {0};
        const char* uptr = nullptr;
        if (version == GCA_IPC_PROTOCOL) {
            i4 ulen = r->user_length;
            // The user must lie inside the record and end in NUL. For a length of 54 and a user of
            // 4 bytes, p[35] has to be NUL and the items are the 18 bytes from offset 36. On a bad
            // length the pointers set below are not used, since st is no longer OK.
            if (ulen < 0 || ulen > len - 32 || (ulen > 0 && p[32 + ulen - 1] != '\0')) {
                st = E_GC000A_INT_PROT_LVL;
            }
            uptr = ulen > 0 ? p + 32 : nullptr;
            peer.aux_count = r->aux_count;
            items = p + 32 + (ulen > 0 ? ulen : 0);
            item_bytes = len - 32 - (ulen > 0 ? ulen : 0);
        } else {
            // The fixed 32-byte field may be full and lack a NUL; the zeroed 33rd byte of user
            // ends it.
            std::memcpy(user, p + 24, 32);
            uptr = user[0] ? user : nullptr;
            peer.aux_count = rd_i4(p + 56);
            items = p + GCA_PEER_V6_SIZE;
            item_bytes = len - GCA_PEER_V6_SIZE;
        }
        // The name is copied because it lies in the receive buffer, which is reused.
        if (st == OK) st = save_peer_user(&peer, uptr);
        if (st == OK && item_bytes > 0) {
            // Appended as they came; each item keeps its own head.
            i4 need = acb->aux_used + item_bytes;
            if (need > acb->aux_len) {
                char* grown = static_cast<char*>(gca_mem_alloc(need));
                if (!grown) {
                    st = E_GC0013_ASSFL_MEM;
                } else {
                    if (acb->aux_used) std::memcpy(grown, acb->aux_data, acb->aux_used);
                    gca_mem_free(acb->aux_data);
                    acb->aux_data = grown;
                    acb->aux_len = need;
                }
            }
            if (st == OK) {
                std::memcpy(acb->aux_data + acb->aux_used, items, item_bytes);
                acb->aux_used = need;
            }
        }
    } else {
        // Old form: protocol, version, status, flags. Turning its password
        // into an item belongs to the listening side.
        peer.protocol = rd_i4(p);
        // Keeping the partner's version lets gca_send_peer answer in the form the partner
        // understands.
        peer.version = version;
        peer.status = rd_i4(p + 8);
        peer.flags = rd_i4(p + 120) & ~GCA_PF_LISTENER_ONLY;
        peer.aux_count = 0;
    }
    if (st == OK) {
        // Bytes behind the record are the start of what follows and stay in the channel. Once the
        // buffer is used up it restarts at its base, so the next receive has full room.
        c->read += len;
        if (c->read == c->end) c->read = c->end = c->base;
    } else {
        // The rest of a refused input cannot be split into records, so all buffered bytes are
        // dropped. The error goes out through the status, with the return still GCA_ACT_NEXT.
        c->read = c->end = c->base;
        svc->gc.status = st;
    }
    return GCA_ACT_NEXT;
}

// ---- RQ_ actions ----

i4 gca_rq_action(GCA_SERVICE_STATE* svc, i4 action) {
    // Performs one step of the request dialogue. GCA_ACT_BRANCH means an error in some steps and
    // the answer yes or no in others, so the table that drives this must know each step's meaning.
    // The steps that use w need RQ_ALLOC before them and must not follow RQ_FREE.
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_RQ_PARMS& rq = svc->parms->gca_rq;
    GCA_NS_WORK* w = acb->ns_work;
    switch (action) {
    case RQ_INIT:
        trace_target(svc);
        clear_this_side(acb);
        acb->flags2 |= GCA_REQUESTED;
        acb->from_peer.aux_count = 0;
        if (svc->service == GCA_FASTSELECT) {
            i4 room = svc->client ? svc->client->header_room : GCA_HDR_SIZE;
            // The data area starts behind the caller's header room, and at least 4096 bytes must
            // remain there. With a room of 0 a buffer of 4096 passes and one of 4095 fails.
            if (rq.gca_fs_buffer_length - room <= 4095) {
                svc->gc.status = E_GC0010_BUF_TOO_SMALL;
                return GCA_ACT_BRANCH;
            }
            if (rq.gca_fs_data_length > 4096) {
                svc->gc.status = E_GC0011_INV_FS_MSG;
                return GCA_ACT_BRANCH;
            }
        }
        return GCA_ACT_NEXT;
    case RQ_ALLOC:
        if (!acb->ns_work) acb->ns_work = static_cast<GCA_NS_WORK*>(gca_mem_alloc(sizeof(GCA_NS_WORK)));
        if (!acb->ns_work) {
            svc->gc.status = E_GC0013_ASSFL_MEM;
            return GCA_ACT_BRANCH;
        }
        return GCA_ACT_NEXT;
    case RQ_FREE:
        gca_free_ns_work(acb);
        return GCA_ACT_NEXT;
    case RQ_IS_NOXLATE:
        return (rq.gca_flags & GCA_RQ_NO_XLATE) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RQ_IS_RSLVD:
        return (rq.gca_flags & GCA_RQ_RSLVD) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RQ_ADDR_NOXL: {
        static char no_host[1] = {0};
        // The target is used as the sole address without a lookup. It still belongs to the caller,
        // who must keep it until the connection is made.
        w->addr_count = 1;
        w->addr_ix = 0;
        w->host[0] = no_host;
        w->target[0] = rq.gca_target ? rq.gca_target : no_host;
        svc->gc.target_host = nullptr;
        svc->gc.target_address = w->target[0];
        gca_mem_free(acb->partner_id);
        acb->partner_id = gca_str_alloc(w->target[0]);
        return GCA_ACT_NEXT;
    }
    case RQ_LOAD_PRTNR: {
        // The level tells gca_resolved which layout to expect. Without a client it is 0, which
        // selects the layout used below level 40.
        i4 prot = svc->client && svc->client->api_level > 0 ? rq.gca_protocol_level
                                                             : (svc->client ? svc->client->local_protocol : 0);
        // Length 0 parses the caller's buffer in place, so gca_target has to remain valid while
        // its addresses are being tried.
        svc->gc.status = gca_resolved(0, rq.gca_target, w, prot);
        return svc->gc.status != OK ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    }
    case RQ_ADDR_NSID: {
        // The name server's address stays in the send buffer and the target pointers refer to it.
        // gca_auth overwrites that buffer, so the connect and RQ_IS_NMSVR must be done with the
        // address before a peer record is prepared.
        char* buf = acb->snd_chan[GCA_NORMAL].base;
        STATUS st = GCnsid(GC_NSID_GET, buf, acb->snd_chan[GCA_NORMAL].size);
        if (st != OK || !*buf) {
            svc->gc.status = st != OK ? st : GC_NSID_UNSET;
            return GCA_ACT_BRANCH;
        }
        static char no_host[1] = {0};
        w->addr_count = 1;
        w->addr_ix = 0;
        w->host[0] = no_host;
        w->target[0] = buf;
        svc->gc.target_host = nullptr;
        svc->gc.target_address = buf;
        return GCA_ACT_NEXT;
    }
    case RQ_IS_NMSVR: {
        const char* t = rq.gca_target ? rq.gca_target : "";
        // Needs the address set by RQ_ADDR_NSID. The partner is the name server itself when it is
        // named GCA_NMSVR or given as \"/@\" plus that address: \"/@5001\" matches the address
        // \"5001\".
        const char* ns = svc->gc.target_address;
        bool nmsvr = QZSTbcompare(t, 0, GCA_NMSVR, 0, 1) == 0 ||
                     (t[0] == '/' && t[1] == '@' && QZSTbcompare(t + 2, 0, ns, 0, 1) == 0);
        if (!nmsvr) return GCA_ACT_NEXT;
        acb->flags &= static_cast<u_i1>(~GCA_CONCATENATE);
        gca_mem_free(acb->partner_id);
        acb->partner_id = gca_str_alloc(ns);
        return GCA_ACT_BRANCH;
    }
    case RQ_USE_NMSVR:
        return QZGCa_global.local_ns ? GCA_ACT_NEXT : GCA_ACT_BRANCH;
    case RQ_RESOLVE:
        svc->gc.status = E_GC0021_NO_PARTNER;
        return GCA_ACT_BRANCH;
    case RQ_FMT_PEER2:
        // Builds the items for the name server. They are added to the buffer, so it must have been
        // cleared by RQ_INIT; addr_next clears it again before the partner's items are made.
        acb->to_peer.flags = 0;
        if ((svc->gc.status = gca_auth(svc, true)) != OK) return GCA_ACT_BRANCH;
        if ((svc->gc.status = gca_seclab(svc)) != OK) return GCA_ACT_BRANCH;
        return GCA_ACT_NEXT;
    case RQ_PROT_MINE:
        acb->to_peer.protocol = GCA_NS_PROTOCOL;
        return GCA_ACT_NEXT;
    case RQ_PROT_USER:
        acb->to_peer.protocol = !svc->client || svc->client->api_level <= 0
                                    ? (svc->client ? svc->client->local_protocol : rq.gca_protocol_level)
                                    : rq.gca_protocol_level;
        return GCA_ACT_NEXT;
    case RQ_FMT_PEER1: {
        i4 f = 0;
        if (rq.gca_flags & GCA_RQ_HET) f |= GCA_PF_HET;
        if (acb->flags2 & GCA_COMSVR) f |= GCA_PF_REMOTE;
        if (rq.gca_flags & GCA_RQ_GCM) {
            f |= GCA_PF_GCM;
            if (svc->service == GCA_FASTSELECT) f |= GCA_PF_FASTSELECT;
        }
        acb->to_peer.flags = f;
        // addr_next has usually built the items for the chosen address already, and a second
        // authentication item must not be added. A count of 0 means the path came without it, as
        // after RQ_ADDR_NOXL.
        if (acb->to_peer.aux_count == 0) {
            if ((svc->gc.status = gca_auth(svc, false)) != OK) return GCA_ACT_BRANCH;
            if ((svc->gc.status = gca_seclab(svc)) != OK) return GCA_ACT_BRANCH;
        }
        // The marker items go only to partners addressed without the name server. They have no
        // data, so each adds an 8-byte head and one to the count.
        if (rq.gca_flags & (GCA_RQ_NO_XLATE | GCA_RQ_RSLVD)) {
            const i4 markers[4][2] = {{GCA_RQ_SERVER, GCA_ID_SERVER},
                                      {GCA_RQ_QUIESCE, GCA_ID_QUIESCE},
                                      {GCA_RQ_SHUTDOWN, GCA_ID_SHUTDOWN},
                                      {GCA_RQ_STATUS, GCA_ID_STATUS}};
            for (const auto& m : markers) {
                if (!(rq.gca_flags & m[0])) continue;
                if ((svc->gc.status = append_aux(acb, m[1], nullptr, 0)) != OK) return GCA_ACT_BRANCH;
                ++acb->to_peer.aux_count;
            }
        }
        return GCA_ACT_NEXT;
    }
    case RQ_CHECKPEER:
        // The partner's refusal arrives as the status in its peer record and becomes the status of
        // this request. gca_recv_peer must have run before.
        if (acb->from_peer.status != OK) {
            svc->gc.status = static_cast<STATUS>(acb->from_peer.status);
            return GCA_ACT_BRANCH;
        }
        if (acb->from_peer.protocol > GCA_PROTOCOL_LEVEL_62) acb->flags |= GCA_CONCATENATE;
        if (acb->from_peer.flags & GCA_PF_HET) acb->flags2 |= GCA_HETERO;
        return GCA_ACT_NEXT;
    case RQ_FMT_RSLV:
        if ((svc->gc.status = fmt_resolve(svc)) != OK) return GCA_ACT_BRANCH;
        return GCA_ACT_NEXT;
    case RQ_FMT_RLS:
        fmt_release(svc);
        return GCA_ACT_NEXT;
    case RQ_RECV: {
        GCA_CHANNEL* c = &acb->rcv_chan[GCA_NORMAL];
        // The answer's data is collected in the send buffer, while the receive buffer takes the
        // incoming bytes. An answer piece can thus be no larger than the send buffer.
        c->usr_start = c->usr_pos = acb->snd_chan[GCA_NORMAL].base;
        c->usr_left = acb->snd_chan[GCA_NORMAL].size;
        return GCA_ACT_NEXT;
    }
    case RQ_LOAD_RSLVD: {
        // This step reports through the status and returns GCA_ACT_NEXT in each case, so an error
        // does not change the path. A failed receive keeps its own status.
        if (svc->gc.status != OK) return GCA_ACT_NEXT;
        GCA_CHANNEL* c = &acb->rcv_chan[GCA_NORMAL];
        if (c->hdr.msg_type != GCN_RESOLVED && c->hdr.msg_type != GCN2_RESOLVED) {
            svc->gc.status = E_GC0021_NO_PARTNER;
            return GCA_ACT_NEXT;
        }
        i4 len = static_cast<i4>(c->usr_pos - c->usr_start);
        // An empty answer must be caught here, because gca_resolved takes length 0 as the request
        // to parse in place without an end. The layout follows the name server's own level, not
        // the caller's.
        svc->gc.status = len > 0 ? gca_resolved(len, c->usr_start, w, acb->from_peer.protocol)
                                 : E_GC0021_NO_PARTNER;
        return GCA_ACT_NEXT;
    }
    case RQ_SAVERR:
        // Sets the error aside and clears the status, so that the steps in between start from OK.
        // RQ_GETERR brings it back and has to run before RQ_FREE, as the values live in the work
        // block.
        w->saved_status = svc->gc.status;
        if (svc->gc.os_error) w->saved_error = *svc->gc.os_error;
        svc->gc.status = OK;
        return GCA_ACT_NEXT;
    case RQ_GETERR:
        svc->gc.status = w->saved_status;
        if (svc->gc.os_error) *svc->gc.os_error = w->saved_error;
        return GCA_ACT_NEXT;
    case RQ_ADDR_NEXT:
        if ((svc->gc.status = addr_next(svc)) != OK) return GCA_ACT_BRANCH;
        return GCA_ACT_NEXT;
    case RQ_CHK_FAIL:
        return chk_fail(svc) ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RQ_CHK_FAST:
        return svc->service == GCA_FASTSELECT ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case RQ_SEND_FAST: {
        GCA_CHANNEL* c = &acb->snd_chan[GCA_NORMAL];
        i4 room = svc->client ? svc->client->header_room : GCA_HDR_SIZE;
        i4 len = rq.gca_fs_data_length < 4096 ? rq.gca_fs_data_length : 4096;
        c->hdr = GCA_BUFFER_HEADER{};
        c->hdr.msg_type = rq.gca_fs_message_type;
        c->hdr.data_offset = GCA_HDR_SIZE;
        c->hdr.data_length = len;
        c->hdr.msg_size = len + GCA_HDR_SIZE;
        c->hdr.flags = GCA_EOD | GCA_EOG;
        // The data is sent directly from the caller's buffer, behind the header room, without a
        // copy.
        c->usr_start = c->usr_pos = rq.gca_fs_buffer + room;
        c->usr_left = len;
        return GCA_ACT_NEXT;
    }
    case RQ_RECV_FAST: {
        GCA_CHANNEL* c = &acb->rcv_chan[GCA_NORMAL];
        i4 room = svc->client ? svc->client->header_room : GCA_HDR_SIZE;
        // The answer lands where the request's data was, so this may run only after that data has
        // been sent.
        c->usr_start = c->usr_pos = rq.gca_fs_buffer + room;
        c->usr_left = rq.gca_fs_buffer_length - room;
        return GCA_ACT_NEXT;
    }
    case RQ_COMP_FAST: {
        GCA_CHANNEL* c = &acb->rcv_chan[GCA_NORMAL];
        i4 got = static_cast<i4>(c->usr_pos - c->usr_start);
        rq.gca_fs_message_type = c->hdr.msg_type;
        rq.gca_fs_data_length = got;
        rq.gca_association_id = -1;
        // Callers at API level 4 or below, or without a client, also get a message header at the
        // start of their buffer. It describes the answer as one whole message.
        if (!svc->client || svc->client->api_level <= 4) {
            GCA_BUFFER_HEADER h{};
            h.msg_type = c->hdr.msg_type;
            h.data_offset = GCA_HDR_SIZE;
            h.data_length = got;
            h.msg_size = got + GCA_HDR_SIZE;
            h.flags = GCA_EOD | GCA_EOG;
            std::memcpy(rq.gca_fs_buffer, &h, sizeof h);
        }
        return GCA_ACT_NEXT;
    }
    case RQ_COMP_ERR:
        if (gca_trace_level() > 1)
            TRdisplay("%04d   GCA_%s status=%x\n", acb->assoc_id, svc_name(svc), svc->gc.status);
        return GCA_ACT_NEXT;
    case RQ_COMPLETE: {
        acb->inbound = "N";
        gca_mem_free(acb->user_id);
        acb->user_id = gca_str_alloc(acb->to_peer.user);
        gca_mem_free(acb->client_id);
        acb->client_id = gca_str_alloc(QZGCa_global.user_name);
        acb->session_protocol = acb->from_peer.protocol;
        acb->partner_protocol = acb->to_peer.protocol;
        acb->peer_flags = acb->from_peer.flags;
        gca_mo_assoc(acb, true);
        rq.gca_protocol_level = acb->from_peer.protocol;
        rq.gca_peer_flags = acb->from_peer.flags;
        i4 room = svc->client ? svc->client->header_room : GCA_HDR_SIZE;
        // A caller that reserves no header room gets a size smaller by GCA_HDR_SIZE, others the
        // full advised size.
        rq.gca_advised_size = acb->size_advise - (room == 0 ? GCA_HDR_SIZE : 0);
        if (gca_trace_level() > 1)
            TRdisplay("%04d   GCA_%s prot=%d flags=%x\n", acb->assoc_id, svc_name(svc),
                      rq.gca_protocol_level, rq.gca_peer_flags);
        return GCA_ACT_NEXT;
    }
    default:
        return GCA_ACT_NEXT;
    }
}

// ---- shared with the listen side ----

STATUS gca_append_aux(GCA_ASSOC_BLOCK* acb, i4 id, const void* data, i4 len) {
    // Like append_aux, this leaves to_peer.aux_count to the caller.
    return append_aux(acb, id, data, len);
}
void gca_clear_this_side(GCA_ASSOC_BLOCK* acb) { clear_this_side(acb); }
void gca_scratch_message(GCA_SERVICE_STATE* svc, i4 type, i4 len) { scratch_message(svc, type, len); }
