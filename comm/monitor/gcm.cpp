// The monitor: answers GCM requests from the managed-object registry and
// tells monitors of changes through fast-select trap indications. Message
// layouts are drawn in comm/hdr/gcm.h. Every count and length of a request
// is checked against the message before it is used.
#include <cstring>
#include <new>

#include "cl/hdr/mo.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/qu.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcm.h"
#include "comm/hdr/gcu.h"

namespace {

constexpr i4 GCM_HDR_SIZE = 24;
constexpr i4 GCM_PERMS_MASK = 0x6DB6;
constexpr i4 FS_BUFFER = 4120;
constexpr i4 WORK_RESUME = 4;
constexpr i4 WORK_MONITOR_CONN = 8;

struct Element {   // one binding of a request; texts point into the message
    i4 lclass;
    const char* classid;
    i4 linstance;
    const char* instance;
    i4 lvalue;
    const char* value;
    i4 perms;
};

struct Monitor {
    i4 handle;
    u_i8 serial;      // which monitor of the slot this is
    i4 reason;
    i4 trap_handle;
    i4 laddress;      // the address as it came, which may hold a NUL
    char* address;    // and a NUL after it
    i4 count;
    Element* elements;
    char* body;       // the request's copy, which the elements point into
};

struct Work {
    QU_LINK link;
    bool sent;
    i4 monitor;       // handle; the record may be gone when the answer comes,
    u_i8 serial;      // and its slot taken by another monitor
    GCA_RQ_PARMS fs;
    i4 flags;
    i4 async_id;
    char buffer[FS_BUFFER];
    char partner[2 + GCM_VALUE_MAX];
};

struct Trap {
    i4 handle;
    GCA_TRAP_FUNC routine;
};

MU_LOCK gcm_semaphore;
bool gcm_ready = false;
Monitor** mon_table = nullptr;
i4 l_mon_table = 0;
Trap** trap_table = nullptr;
i4 l_trap_table = 0;
GCA_SERVICE_STATE* deliver_parms = nullptr;
bool delivering = false;   // a delivery pass is running
QU_LINK work_queue;
i4 work_unique_id = 0;
u_i8 monitor_serial = 0;   // of the last monitor entered in the table

void ensure_ready() {
    // Started by the first monitor message or trap call of the process,
    // which come from the one thread that listens.
    if (gcm_ready) return;
    MUi_semaphore(&gcm_semaphore);
    MUn_semaphore(&gcm_semaphore, "GCM");
    QUinit(&work_queue);
    gcm_ready = true;
}

// ---- reading a request ----

struct Reader {
    const char* at;
    const char* end;
    bool ok = true;

    bool get_int(i4* v) {
        if (!ok || end - at < 4) return ok = false;
        at += gcu_get_int(at, v);
        return true;
    }
    // A text no longer than `max` - 1 bytes (its round buffer keeps a NUL).
    bool get_text(i4 max, i4* len, const char** text) {
        i4 n;
        if (!get_int(&n) || n < 0 || n >= max || end - at < n) return ok = false;
        *len = n;
        *text = at;
        at += n;
        return true;
    }
};

// ---- writing a response ----

i4 put_text(char* out, const char* text, i4 len) {
    i4 n = gcu_put_int(out, len);
    if (len > 0) std::memcpy(out + n, text, len);
    return n + len;
}

i4 binding_size(const Element& e) { return 16 + e.lclass + e.linstance + e.lvalue; }

// Appends the element's binding (perms 0) when it fits the area.
bool put_binding(char* area, i4 room, i4* len, const Element& e) {
    if (binding_size(e) > room - *len) return false;
    *len += put_text(area + *len, e.classid, e.lclass);
    *len += put_text(area + *len, e.instance, e.linstance);
    *len += put_text(area + *len, e.value, e.lvalue);
    *len += gcu_put_int(area + *len, 0);
    return true;
}

// ---- the tables ----

bool grow(void*** table, i4* size, i4 first) {
    i4 n = *size ? *size * 2 : first;
    auto** grown = static_cast<void**>(gca_mem_alloc(n * static_cast<i4>(sizeof(void*))));
    if (!grown) return false;
    std::memset(grown, 0, n * sizeof(void*));
    if (*table) {
        std::memcpy(grown, *table, *size * sizeof(void*));
        gca_mem_free(*table);
    }
    *table = grown;
    *size = n;
    return true;
}

void free_monitor(Monitor* m) {
    if (!m) return;
    gca_mem_free(m->elements);
    gca_mem_free(m->address);
    gca_mem_free(m->body);
    gca_mem_free(m);
}

// Where the data of a fast-select buffer starts: after the header room of
// the client whose listen drives deliveries (what the format service
// gives). Indications are written there and their answers read there.
// Under "GCM".
i4 data_room() {
    const GCA_CLIENT_BLOCK* client = deliver_parms ? deliver_parms->client : gca_default_cb;
    return client ? client->header_room : GCA_HDR_SIZE;
}

Monitor* find_monitor(i4 handle) {
    return handle >= 0 && handle < l_mon_table ? mon_table[handle] : nullptr;
}

STATUS gcm_monitor(char* classid, char* twinid, char* instance, char* value, u_i8 mon_data,
                   i4 event);

// ---- answering ----

struct Request {
    i4 type;
    i4 perms;
    i4 rows;
    i4 reason = 0, trap_handle = 0, mon_handle = 0;
    i4 laddress = 0;
    const char* address = nullptr;
    i4 count = 0;
};

STATUS refuse_access(i4 type, i4 flags, bool privileged, const char* user) {
    switch (type) {
    case GCM_GET:
    case GCM_GETNEXT:
        if ((flags & GCM_NO_GET) || (!privileged && !(flags & GCM_GET_ANYONE))) return E_GC003F_PM_NOPERM;
        return OK;
    case GCM_SET:
        if ((flags & GCM_NO_SET) || std::strcmp(user, "*") == 0 ||
            (!privileged && !(flags & GCM_SET_ANYONE)))
            return E_GC003F_PM_NOPERM;
        return OK;
    case GCM_RESPONSE:
        return E_GC0034_GCM_UNEXPECTED;
    default:
        return privileged ? OK : E_GC003F_PM_NOPERM;
    }
}

}  // namespace

STATUS gcm_response(GCA_CLIENT_BLOCK* client, GCA_ASSOC_BLOCK* acb, bool trusted, const char* user,
                    const GCA_BUFFER_HEADER* request, const char* data, i4 length,
                    GCA_BUFFER_HEADER* reply, char* area, i4 room) {
    ensure_ready();
    if (room > GCM_RESPONSE_MAX) room = GCM_RESPONSE_MAX;
    *reply = GCA_BUFFER_HEADER{};
    reply->msg_type = GCM_RESPONSE;
    reply->data_offset = GCA_HDR_SIZE;
    reply->flags = GCA_EOD | GCA_EOG;
    bool privileged = std::strcmp(user, "*") != 0 &&
                      (trusted || gca_chk_priv(user, "MONITOR") == OK);

    STATUS error = OK;
    i4 error_index = -1;
    i4 written = 0;
    i4 len = GCM_HDR_SIZE + 4;   // header and binding count, written last
    Request rq{};
    rq.type = request->msg_type;
    Monitor* monitor = nullptr;
    Element* elements = nullptr;
    Reader in{data, data + (length > 0 ? length : 0)};

    auto finish = [&]() {
        if (room < GCM_HDR_SIZE + 4) len = 0;
        char* out = area;
        if (len) {
            i4 h[6] = {static_cast<i4>(error), error_index, 0, 0, 0, 0};
            for (i4 v : h) out += gcu_put_int(out, v);
            gcu_put_int(out, written);
        }
        reply->data_length = len;
        reply->msg_size = len + GCA_HDR_SIZE;
        gca_mem_free(elements);
        if (monitor) free_monitor(monitor);
        return OK;
    };
    auto fail = [&](STATUS st) {
        error = st;
        error_index = -1;
        written = 0;
        len = GCM_HDR_SIZE + 4;
        return finish();
    };

    if (!(request->flags & GCA_EOD)) return fail(E_GC0036_INCOMPLETE);
    if (rq.type < GCM_GET || rq.type > GCM_UNSET_TRAP) return fail(E_GC0037_GCM_BAD_TYPE);
    if (STATUS st = refuse_access(rq.type, client->flags, privileged, user); st != OK) return fail(st);
    i4 perms = 0;

    // A set-trap's elements live as long as its monitor: on its own copy.
    if (rq.type == GCM_SET_TRAP) {
        monitor = static_cast<Monitor*>(gca_mem_alloc(sizeof(Monitor)));
        char* body = length > 0 ? static_cast<char*>(gca_mem_alloc(length)) : nullptr;
        if (!monitor || (length > 0 && !body)) {
            gca_mem_free(body);
            return fail(E_GC0013_ASSFL_MEM);
        }
        std::memset(monitor, 0, sizeof *monitor);
        if (body) std::memcpy(body, data, length);
        monitor->body = body;
        in = Reader{body, body + length};
    }
    i4 skip[4];
    if (!in.get_int(&skip[0]) || !in.get_int(&skip[1]) || !in.get_int(&skip[2]) ||
        !in.get_int(&skip[3]) || !in.get_int(&rq.perms) || !in.get_int(&rq.rows))
        return fail(E_GC0038_GCM_BAD_COUNT);
    if (rq.type >= GCM_SET_TRAP) {
        if (!in.get_int(&rq.reason) || !in.get_int(&rq.trap_handle) || !in.get_int(&rq.mon_handle) ||
            !in.get_text(GCM_VALUE_MAX, &rq.laddress, &rq.address))
            return fail(E_GC0038_GCM_BAD_COUNT);
    }
    if (!in.get_int(&rq.count) || rq.count < 0) return fail(E_GC0038_GCM_BAD_COUNT);
    if (rq.count == 0 && rq.type != GCM_TRAP_IND) return finish();
    // No binding takes less than 16 bytes: a count the message cannot hold
    // is refused before anything is allocated for it.
    if (rq.count > (in.end - in.at) / 16) return fail(E_GC0038_GCM_BAD_COUNT);
    if (rq.count > 0) {
        elements = static_cast<Element*>(gca_mem_alloc(rq.count * static_cast<i4>(sizeof(Element))));
        if (!elements) return fail(E_GC0013_ASSFL_MEM);
    }
    for (i4 i = 0; i < rq.count; ++i) {
        Element& e = elements[i];
        if (!in.get_text(GCM_CLASS_MAX, &e.lclass, &e.classid) ||
            !in.get_text(GCM_INSTANCE_MAX, &e.linstance, &e.instance) ||
            !in.get_text(GCM_VALUE_MAX, &e.lvalue, &e.value) || !in.get_int(&e.perms))
            return fail(E_GC0038_GCM_BAD_COUNT);
    }
    if (privileged) perms = rq.perms & GCM_PERMS_MASK;

    i4 rounds = 1;
    if (rq.type == GCM_GET || rq.type == GCM_GETNEXT) {
        if (rq.rows < 0) return fail(E_GC0038_GCM_BAD_COUNT);
        rounds = rq.rows == 0 ? room : rq.rows;   // 0: as many as fit
    }
    if (rq.type == GCM_TRAP_IND) {
        MUp_semaphore(&gcm_semaphore);
        Trap* t = rq.trap_handle >= 0 && rq.trap_handle < l_trap_table ? trap_table[rq.trap_handle] : nullptr;
        GCA_TRAP_FUNC routine = t ? t->routine : nullptr;
        MUv_semaphore(&gcm_semaphore);
        if (!t) return fail(E_GC003B_GCM_NO_TRAP);
        if (routine) routine(-1);
        return finish();
    }
    if (rq.type == GCM_SET_TRAP) {
        if (!(client->flags & GCM_TRAPS)) return fail(E_GC0039_GCM_NO_TRAPS);
        monitor->reason = rq.reason;
        monitor->trap_handle = rq.trap_handle;
        monitor->address = static_cast<char*>(gca_mem_alloc(rq.laddress + 1));
        if (!monitor->address) return fail(E_GC0013_ASSFL_MEM);
        std::memcpy(monitor->address, rq.address, rq.laddress);
        monitor->address[rq.laddress] = '\0';
        monitor->laddress = rq.laddress;
        monitor->count = rq.count;
        monitor->elements = elements;
        elements = nullptr;
        MUp_semaphore(&gcm_semaphore);
        i4 slot = 0;
        while (slot < l_mon_table && mon_table[slot]) ++slot;
        if (slot == l_mon_table &&
            !grow(reinterpret_cast<void***>(&mon_table), &l_mon_table, 256)) {
            MUv_semaphore(&gcm_semaphore);
            return fail(E_GC0013_ASSFL_MEM);
        }
        monitor->handle = slot;
        monitor->serial = ++monitor_serial;
        mon_table[slot] = monitor;
        MUv_semaphore(&gcm_semaphore);
        Monitor* m = monitor;
        monitor = nullptr;   // the table owns it now
        for (i4 i = 0; i < m->count; ++i) {
            char cls[GCM_CLASS_MAX], inst[GCM_INSTANCE_MAX];
            STlcopy(m->elements[i].classid, cls, m->elements[i].lclass);
            STlcopy(m->elements[i].instance, inst, m->elements[i].linstance);
            MO_MONITOR_FUNC old = nullptr;
            MOset_monitor(cls, static_cast<u_i8>(m->handle), inst[0] ? inst : nullptr, gcm_monitor, &old);
            if (!put_binding(area, room, &len, m->elements[i])) break;
            ++written;
        }
        error_index = m->handle;
        return finish();
    }
    if (rq.type == GCM_UNSET_TRAP) {
        MUp_semaphore(&gcm_semaphore);
        Monitor* m = find_monitor(rq.mon_handle);
        bool same = m && m->reason == rq.reason && m->trap_handle == rq.trap_handle &&
                    m->laddress == rq.laddress &&
                    std::memcmp(m->address, rq.address, rq.laddress) == 0;
        if (same) mon_table[rq.mon_handle] = nullptr;
        MUv_semaphore(&gcm_semaphore);
        if (!same) return fail(E_GC003A_GCM_NO_MONITOR);
        // Every registration is removed, whatever an earlier one answered;
        // the first that fails is reported, and the monitor goes all the
        // same (nothing could remove it later).
        bool full = false;
        for (i4 i = 0; i < m->count; ++i) {
            char cls[GCM_CLASS_MAX];
            STlcopy(m->elements[i].classid, cls, m->elements[i].lclass);
            MO_MONITOR_FUNC old = nullptr;
            STATUS st = MOset_monitor(cls, static_cast<u_i8>(m->handle), nullptr, nullptr, &old);
            if (st != OK && error_index == -1) {
                error = st;
                error_index = written;
            }
            if (!full && !put_binding(area, room, &len, m->elements[i])) full = true;
            if (!full) ++written;
        }
        free_monitor(m);
        return finish();
    }

    // Get, get-next and set: rounds over the elements.
    char cls[GCM_CLASS_MAX], inst[GCM_INSTANCE_MAX], val[GCM_VALUE_MAX];
    for (i4 round = 0; round < rounds; ++round) {
        bool last = false;
        for (i4 i = 0; i < rq.count; ++i) {
            Element& e = elements[i];
            STlcopy(e.classid, cls, e.lclass);
            STlcopy(e.instance, inst, e.linstance);
            STlcopy(e.value, val, e.lvalue);
            i4 eperms = 0;
            STATUS st;
            if (rq.type == GCM_SET) {
                st = MOset(perms, cls, inst, val);
            } else {
                i4 lval = GCM_VALUE_MAX;
                if (rq.type == GCM_GET && round == 0) {
                    st = MOget(perms, cls, inst, &lval, val, &eperms);
                } else {
                    st = MOgetnext(perms, GCM_CLASS_MAX, GCM_INSTANCE_MAX, cls, inst, &lval, val, &eperms);
                }
                if (st != OK) val[0] = '\0';
            }
            i4 lc = static_cast<i4>(std::strlen(cls));
            i4 li = static_cast<i4>(std::strlen(inst));
            i4 lv = static_cast<i4>(std::strlen(val));
            if (16 + lc + li + lv > room - len) {
                last = true;
                break;
            }
            char* at = area + len;
            len += put_text(area + len, cls, lc);
            char* ci = area + len;
            len += put_text(area + len, inst, li);
            char* cv = area + len;
            len += put_text(area + len, val, lv);
            len += gcu_put_int(area + len, eperms);
            // The next round goes on from the copies in the response.
            e.classid = at + 4;
            e.lclass = lc;
            e.instance = ci + 4;
            e.linstance = li;
            e.value = cv + 4;
            e.lvalue = lv;
            if (st != OK && error_index == -1) {
                error = st;
                error_index = written;
                last = true;
            }
            ++written;
        }
        if (last) break;
    }
    return finish();
}

namespace {

void trace_gcm(const char* what, i4 value) {
    if (gca_trace_level() > 1) TRdisplay("GCM %s %d\n", what, value);
}

// A fast select that finished, or wants to be resumed, resumes the listen
// that drives deliveries; its state program calls gcm_deliver. While a
// delivery pass runs (a fast select that completes inside its own call,
// as a resumable one may), that pass takes it up instead: resuming the
// listen then would run it a second time while it is still delivering.
void fs_completion(void*) {
    MUp_semaphore(&gcm_semaphore);
    GCA_SERVICE_STATE* listen = delivering ? nullptr : deliver_parms;
    MUv_semaphore(&gcm_semaphore);
    if (listen) gca_resume(listen);
}

// The monitor routine every GCM_SET_TRAP registers: queues one indication.
STATUS gcm_monitor(char* classid, char* twinid, char* instance, char* value, u_i8 mon_data,
                   i4 event) {
    MUp_semaphore(&gcm_semaphore);
    Monitor* m = find_monitor(static_cast<i4>(mon_data));
    if (!m || !(m->reason & (1 << (event - 1)))) {
        MUv_semaphore(&gcm_semaphore);
        return OK;
    }
    const char* match = nullptr;
    for (i4 i = 0; i < m->count && !match; ++i) {
        const Element& e = m->elements[i];
        auto is = [&](const char* id) {
            return id && static_cast<i4>(std::strlen(id)) == e.lclass && std::memcmp(id, e.classid, e.lclass) == 0;
        };
        if (is(classid))
            match = classid;
        else if (is(twinid))
            match = twinid;
    }
    if (!match) {
        MUv_semaphore(&gcm_semaphore);
        return 1;
    }
    auto* w = static_cast<Work*>(gca_mem_alloc(sizeof(Work)));
    if (!w) {
        MUv_semaphore(&gcm_semaphore);
        return 1;
    }
    std::memset(w, 0, sizeof *w);
    w->monitor = m->handle;
    w->serial = m->serial;
    // The partner is the whole address, as the trap header carries it.
    static_assert(sizeof w->partner >= 2 + GCM_VALUE_MAX, "an address is shorter than GCM_VALUE_MAX");
    w->partner[0] = '/';
    w->partner[1] = '@';
    std::memcpy(w->partner + 2, m->address, m->laddress);
    w->partner[2 + m->laddress] = '\0';
    char* out = w->buffer + data_room();
    i4 len = 0;
    i4 h[6] = {0, 0, 0, 0, 0, 1};
    for (i4 v : h) len += gcu_put_int(out + len, v);
    len += gcu_put_int(out + len, event);
    len += gcu_put_int(out + len, m->trap_handle);
    len += gcu_put_int(out + len, m->handle);
    len += put_text(out + len, m->address, m->laddress);
    len += gcu_put_int(out + len, 1);
    auto text = [&](const char* t) {
        i4 l = t ? static_cast<i4>(::strnlen(t, GCM_VALUE_MAX)) : 0;
        if (len + 4 + l > GCM_RESPONSE_MAX - 4) l = 0;
        len += put_text(out + len, t ? t : "", l);
    };
    text(match);
    text(instance);
    text(value);
    len += gcu_put_int(out + len, 0);
    GCA_RQ_PARMS& fs = w->fs;
    fs.gca_target = w->partner;
    fs.gca_flags = GCA_RQ_GCM;
    fs.gca_fs_buffer = w->buffer;
    fs.gca_fs_buffer_length = FS_BUFFER;
    fs.gca_fs_message_type = GCM_TRAP_IND;
    fs.gca_fs_data_length = len;
    fs.gca_done_routine = fs_completion;
    w->flags = WORK_MONITOR_CONN;
    work_unique_id = (work_unique_id + 1) & 0xFFFF;
    w->async_id = work_unique_id;
    QUinsert(&w->link, work_queue.prev);
    const i4 handle = m->handle;   // m may go once "GCM" is released
    MUv_semaphore(&gcm_semaphore);
    trace_gcm("queued trap for monitor", handle);
    gcm_deliver();
    return OK;
}

}  // namespace

i4 gcm_set_delivery(GCA_SERVICE_STATE* block) {
    ensure_ready();
    MUp_semaphore(&gcm_semaphore);
    i4 r = deliver_parms ? 1 : 0;
    if (!deliver_parms) deliver_parms = block;
    MUv_semaphore(&gcm_semaphore);
    return r;
}

// One pass at a time: a call that comes while a pass runs (from a monitor
// told inside a fast select, or from the listen resumed meanwhile) leaves
// the queue to that pass, which goes on until the first indication in
// flight or an empty queue.
STATUS gcm_deliver() {
    if (!gcm_ready) return OK;
    MUp_semaphore(&gcm_semaphore);
    if (delivering) {
        MUv_semaphore(&gcm_semaphore);
        return OK;
    }
    delivering = true;
    for (;;) {   // under "GCM" at the top of each turn
        if (work_queue.next == &work_queue) break;
        auto* w = reinterpret_cast<Work*>(work_queue.next);
        if (w->sent && w->fs.gca_call_status == E_GCFFFF_IN_PROCESS) break;
        if (!w->sent || w->fs.gca_call_status == E_GCFFFE_INCOMPLETE) {
            MUv_semaphore(&gcm_semaphore);
            STATUS st = OK;
            i4 flags = (w->sent ? GCA_RESUME : 0) | GCA_NO_DONE_SET;
            // Indications go out on the client whose listen drives them.
            GCA_CLIENT_BLOCK* client = deliver_parms ? deliver_parms->client : gca_default_cb;
            STATUS r = QZGCa_cb_call(&client, GCA_FASTSELECT, reinterpret_cast<GCA_SERVICE_PARMS*>(&w->fs),
                                     flags, nullptr, 10000, &st);
            MUp_semaphore(&gcm_semaphore);
            if (r == OK) {
                // Finished, or to be resumed, inside the call: the next
                // turn takes it up, since its done routine left it to us.
                w->sent = true;
                w->flags |= WORK_RESUME;
                continue;
            }
            QUremove(&w->link);
            gca_mem_free(w);
            continue;
        }
        // Finished: a monitor that refused the indication is dropped, when
        // it is still there (not one that took its slot since).
        QUremove(&w->link);
        if (w->fs.gca_call_status == OK) {
            i4 status = 0;
            gcu_get_int(w->buffer + data_room(), &status);
            Monitor* m = find_monitor(w->monitor);
            if (status != 0 && m && m->serial == w->serial) {
                mon_table[w->monitor] = nullptr;
                free_monitor(m);
            }
        }
        gca_mem_free(w);
    }
    delivering = false;
    MUv_semaphore(&gcm_semaphore);
    return OK;
}

void gcm_reg_trap(GCA_TRAP_PARMS* parms) {
    ensure_ready();
    auto* t = static_cast<Trap*>(gca_mem_alloc(sizeof(Trap)));
    if (!t) {
        parms->gca_call_status = E_GC0013_ASSFL_MEM;
        return;
    }
    t->routine = parms->gca_trap_routine;
    MUp_semaphore(&gcm_semaphore);
    i4 slot = 0;
    while (slot < l_trap_table && trap_table[slot]) ++slot;
    if (slot == l_trap_table && !grow(reinterpret_cast<void***>(&trap_table), &l_trap_table, 16)) {
        MUv_semaphore(&gcm_semaphore);
        gca_mem_free(t);
        parms->gca_call_status = E_GC0013_ASSFL_MEM;
        return;
    }
    t->handle = slot;
    trap_table[slot] = t;
    MUv_semaphore(&gcm_semaphore);
    parms->gca_trap_handle = slot;
    parms->gca_call_status = OK;
}

void gcm_unreg_trap(GCA_TRAP_PARMS* parms) {
    ensure_ready();
    MUp_semaphore(&gcm_semaphore);
    i4 h = parms->gca_trap_handle;
    Trap* t = h >= 0 && h < l_trap_table ? trap_table[h] : nullptr;
    if (t) trap_table[h] = nullptr;
    MUv_semaphore(&gcm_semaphore);
    gca_mem_free(t);
    parms->gca_call_status = t ? OK : E_GC003B_GCM_NO_TRAP;
}

// "GCM" is only made anew in a fork child, not taken before: the registry
// tells a monitor under its own lock, which a fork takes after the
// facility's, and only a program that answers monitor requests changes
// what it guards.
namespace {
PC_FORK_LOCK gcm_fork = {
    .name = "GCM", .rank = PC_RANK_GCM, .kind = PC_FORK_SEMAPHORE, .taken = false, .lock = &gcm_semaphore,
    .in_use = [] { return gcm_ready; },
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED gcm_enlisted{&gcm_fork};
}  // namespace

void gcm_shutdown() {
    if (!gcm_ready) return;
    MUp_semaphore(&gcm_semaphore);
    for (i4 i = 0; i < l_mon_table; ++i) free_monitor(mon_table[i]);
    for (i4 i = 0; i < l_trap_table; ++i) gca_mem_free(trap_table[i]);
    gca_mem_free(mon_table);
    gca_mem_free(trap_table);
    mon_table = nullptr;
    trap_table = nullptr;
    l_mon_table = l_trap_table = 0;
    while (work_queue.next != &work_queue) {
        auto* w = reinterpret_cast<Work*>(work_queue.next);
        QUremove(&w->link);
        gca_mem_free(w);
    }
    deliver_parms = nullptr;
    MUv_semaphore(&gcm_semaphore);
}
