// The front door of the communication facility: QZGCa_cb_call validates a
// service call against gca_dispatch, finds or makes the association it
// works on, prepares a service block and starts the state engine; a
// synchronous call then turns the poll loop until the service completed.
// Also here: completion, INITIATE and TERMINATE, the association table and
// the facility's memory routines.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/gc.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcm.h"
#include "comm/hdr/gco.h"

GCA_GLOBAL QZGCa_global;
GCA_CLIENT_BLOCK* gca_default_cb;

const GCA_DISPATCH gca_dispatch[GCA_SERVICE_COUNT] = {
    {0, 0, 0, 0, nullptr},
    {1, 1, 0, 4, "INITIATE"},
    {1, 2, 3, 4, "TERMINATE"},
    {1, 0, 1, 3, "REQUEST"},
    {1, 0, 1, 3, "LISTEN"},
    {1, 0, 4, 3, "SAVE"},
    {1, 1, 0, 4, "RESTORE"},
    {0, 1, 0, 4, "FORMAT"},
    {1, 0, 4, 2, "SEND"},
    {1, 0, 4, 1, "RECEIVE"},
    {0, 1, 0, 4, "INTERPRET"},
    {1, 0, 3, 3, "REGISTER"},
    {1, 0, 4, 3, "DISASSOC"},
    {0, 0, 0, 0, nullptr},
    {1, 0, 4, 4, "ATTRIBS"},
    {1, 0, 4, 3, "RQRESP"},
    {1, 0, 2, 3, "FASTSELECT"},
    {0, 1, 0, 4, "REG_TRAP"},
    {0, 1, 0, 4, "UNREG_TRAP"},
};

namespace {

void* i_gc_alloc(u_i4 size) { return gca_alloc(size); }
void i_gc_free(void* block) { gca_mem_free(block); }

// A trace or behaviour setting: the variable first, then the key.
const char* i_tracesym(const char* var, const char* key) {
    char* v = nullptr;
    gcu_get_tracesym(var, key, &v);
    return v;
}

}  // namespace

// ---- across fork ----

namespace {

// "GCA ACB" across fork, once the facility is started (INITIATE runs under
// the runtime's session list, which a fork takes first).
PC_FORK_LOCK gca_acb_fork = {
    .name = "GCA ACB", .rank = PC_RANK_GCA_ACB, .kind = PC_FORK_SEMAPHORE, .taken = true,
    .lock = &QZGCa_global.acb_sem, .in_use = [] { return QZGCa_global.initialised != 0; },
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED gca_enlisted{&gca_acb_fork};

// A synchronous call cut off inside its wait (its thread cancelled, or a
// jump across it). The pending count it put on its association lives in
// its frame, which is gone: the block lets go of it, and the call's
// services still under way count for no one (their completions would
// write into that frame). They stay active, so a later call on them is
// refused as a duplicate, and a disassociate still ends the association.
// The deferral of interrupts ends too; no handler runs while the stack
// unwinds.
struct GCA_SYNC_WAIT {
    i4 id;         // the association's
    i4* counter;   // the count this call's frame holds; null when it is another's
};

void gca_cut_off(void* arg) {
    const auto* w = static_cast<const GCA_SYNC_WAIT*>(arg);
    GCA_ASSOC_BLOCK* acb = w->counter != nullptr ? gca_find_acb(w->id) : nullptr;
    if (acb != nullptr && acb->syncing == w->counter) {
        acb->syncing = nullptr;
        for (GCA_SERVICE_STATE* svc : {&acb->send[0], &acb->send[1], &acb->recv[0], &acb->recv[1], &acb->con})
            if (svc->active && svc->sync) svc->sync = 0;
    }
    EXend_deferral();
}

}  // namespace

// ---- association table (under "GCA ACB") ----

GCA_ASSOC_BLOCK* gca_add_acb() {
    GCA_GLOBAL& g = QZGCa_global;
    MUp_semaphore(&g.acb_sem);
    i4 slot = 0;
    while (slot < g.acb_max && g.acb_array[slot] && g.acb_array[slot]->assoc_id >= 0) ++slot;
    if (slot == g.acb_max) {
        i4 grown = g.acb_max + (g.acb_max == 0 ? 10 : 100);
        auto** table = static_cast<GCA_ASSOC_BLOCK**>(
            gca_mem_alloc(grown * static_cast<i4>(sizeof(GCA_ASSOC_BLOCK*))));
        if (!table) {
            MUv_semaphore(&g.acb_sem);
            return nullptr;
        }
        if (g.acb_array) {
            std::memcpy(table, g.acb_array, g.acb_max * sizeof(GCA_ASSOC_BLOCK*));
            gca_mem_free(g.acb_array);
        }
        g.acb_array = table;
        g.acb_max = grown;
    }
    GCA_ASSOC_BLOCK* acb = g.acb_array[slot];
    if (!acb) {
        acb = static_cast<GCA_ASSOC_BLOCK*>(gca_mem_alloc(sizeof(GCA_ASSOC_BLOCK)));
        if (!acb) {
            MUv_semaphore(&g.acb_sem);
            return nullptr;
        }
        g.acb_array[slot] = acb;
    }
    ++g.acb_active;
    std::memset(static_cast<void*>(acb), 0, sizeof *acb);
    acb->assoc_id = slot;
    acb->flags = GCA_CONCATENATE;
    acb->from_peer.version = GCA_IPC_PROTOCOL;
    MUv_semaphore(&g.acb_sem);
    return acb;
}

GCA_ASSOC_BLOCK* gca_find_acb(i4 id) {
    GCA_GLOBAL& g = QZGCa_global;
    if (!g.initialised) return nullptr;
    MUp_semaphore(&g.acb_sem);
    GCA_ASSOC_BLOCK* acb = nullptr;
    if (id >= 0 && id < g.acb_max && g.acb_array[id] && g.acb_array[id]->assoc_id >= 0)
        acb = g.acb_array[id];
    MUv_semaphore(&g.acb_sem);
    return acb;
}

void gca_free_peer_user(GCA_PEER_INFO* peer) {
    gca_mem_free(peer->user);
    peer->user = nullptr;
}

STATUS gca_del_acb(i4 id) {
    GCA_GLOBAL& g = QZGCa_global;
    MUp_semaphore(&g.acb_sem);
    if (id < 0 || id >= g.acb_max || !g.acb_array[id] || g.acb_array[id]->assoc_id < 0) {
        MUv_semaphore(&g.acb_sem);
        return E_GC0005_INV_ASSOC_ID;
    }
    GCA_ASSOC_BLOCK* acb = g.acb_array[id];
    gca_mo_assoc(acb, false);
    --g.acb_active;
    acb->assoc_id = -1;
    gca_free_ns_work(acb);
    for (char** p : {&acb->to_descr, &acb->buffers, &acb->aux_data, &acb->user_id,
                     &acb->client_id, &acb->partner_id, &acb->lsn_items, &acb->gcm_reply}) {
        gca_mem_free(*p);
        *p = nullptr;
    }
    gca_free_peer_user(&acb->from_peer);
    gca_free_peer_user(&acb->to_peer);
    for (GCA_CHANNEL* c : {&acb->snd_chan[0], &acb->snd_chan[1], &acb->rcv_chan[0], &acb->rcv_chan[1]}) {
        gca_free(c->doc);   // the encoder states
        c->doc = nullptr;
    }
    MUv_semaphore(&g.acb_sem);
    return OK;
}

i4 gca_next_acb(i4 id) {
    GCA_GLOBAL& g = QZGCa_global;
    MUp_semaphore(&g.acb_sem);
    i4 next = -1;
    for (i4 i = id + 1 < 0 ? 0 : id + 1; i < g.acb_max; ++i) {
        if (g.acb_array[i] && g.acb_array[i]->assoc_id >= 0) {
            next = i;
            break;
        }
    }
    MUv_semaphore(&g.acb_sem);
    return next;
}

void gca_free_acbs() {
    GCA_GLOBAL& g = QZGCa_global;
    for (i4 i = 0; i < g.acb_max; ++i) gca_mem_free(g.acb_array[i]);
    gca_mem_free(g.acb_array);
    g.acb_array = nullptr;
    g.acb_max = g.acb_active = 0;
}

GCA_ASSOC_BLOCK* gca_rs_acb(i4 id) {
    GCA_GLOBAL& g = QZGCa_global;
    if (id < 0) return nullptr;
    auto** table = static_cast<GCA_ASSOC_BLOCK**>(
        gca_mem_alloc((id + 1) * static_cast<i4>(sizeof(GCA_ASSOC_BLOCK*))));
    if (!table) return nullptr;
    auto* acb = static_cast<GCA_ASSOC_BLOCK*>(gca_mem_alloc(sizeof(GCA_ASSOC_BLOCK)));
    if (!acb) {
        gca_mem_free(table);
        return nullptr;
    }
    g.acb_array = table;
    g.acb_max = id + 1;
    acb->assoc_id = id;
    acb->flags = GCA_CONCATENATE;
    table[id] = acb;
    g.acb_active = 1;
    return acb;
}

// ---- completion ----

// Settles the service's status, ends its pending count and calls the done
// routine. A block marked for deletion is released here, and its slot may
// be taken by another thread's new association at once: when the service
// block lives in it, nothing of it is read after the release.
void gca_complete(GCA_SERVICE_STATE* svc) {
    GCA_SERVICE_PARMS* parms = svc->parms;
    const i4 service = svc->service;
    const GCA_CLIENT_BLOCK* client = svc->client;
    STATUS st = svc->gc.status;
    if (parms->gca_com.gca_call_status == E_GCFFFF_IN_PROCESS) parms->gca_com.gca_call_status = st;
    st = parms->gca_com.gca_call_status;
    if (st >= GCA_CL_FIRST && st <= GCA_CL_LAST) st ^= GCA_CL_TO_GCA;
    parms->gca_com.gca_call_status = st;
    GCA_ASSOC_BLOCK* acb = svc->acb;
    i4 id = acb ? acb->assoc_id : -1;
    if (gca_trace_level() > 1) TRdisplay("%04d   GCA_COMPLETE %d status=%x\n", id, service, st);
    svc->active = 0;
    if (acb) {
        gca_end_transfer(svc, st);
        if (svc->sync && acb->syncing) {
            if (--*acb->syncing == 0) acb->syncing = nullptr;
        }
        if (acb->flags & GCA_DELETE) gca_del_acb(id);
    }
    if (!gca_dispatch[service].head) return;
    GCA_DONE_FUNC done = parms->gca_com.gca_done_routine;
    if (!done) return;
    if (client && client->api_level <= 1 && st == E_GC0023_ASSOC_RLSED) return;
    if (gca_trace_level() > 1) TRdisplay("%04d   GCA_COMPLETE %d completing\n", id, service);
    done(parms->gca_com.gca_closure);
}

void gca_resume(void* closure) {
    auto* svc = static_cast<GCA_SERVICE_STATE*>(closure);
    svc->parms->gca_com.gca_call_status = E_GCFFFE_INCOMPLETE;
    if (svc->parms->gca_com.gca_done_routine)
        svc->parms->gca_com.gca_done_routine(svc->parms->gca_com.gca_closure);
}

// ---- trace log ----

// Closes an open trace log, keeps the new name (at most 255 characters)
// and opens it for writing unless it is empty. Also the set routine of the
// managed object "exp.gcf.gca.trace_log"; offset, size and object are not
// used. A log that does not open is named on standard error with the
// reason (E_GC0081).
STATUS gca_trace_log(i4 /*offset*/, i4 length, const char* name, i4 /*size*/, void* /*object*/) {
    GCA_GLOBAL& g = QZGCa_global;
    CL_SYSCALL_ERROR err{};
    if (g.trace_log[0]) TRset_file(TR_F_CLOSE, g.trace_log, static_cast<i4>(std::strlen(g.trace_log)), &err);
    i4 n = name ? static_cast<i4>(strnlen(name, length > 0 ? length : 0)) : 0;
    if (n > static_cast<i4>(sizeof g.trace_log) - 1) n = sizeof g.trace_log - 1;
    std::memcpy(g.trace_log, name ? name : "", n);
    g.trace_log[n] = '\0';
    if (!n) return OK;
    const STATUS st = TRset_file(TR_F_SAFEOPEN, g.trace_log, n, &err);
    if (st != OK) {
        // Tracing goes on without the log; the user is told which file and
        // why, on standard error (the log itself is what failed).
        char why[ER_MAX_LEN + 1];
        std::snprintf(why, sizeof why, "%s",
                      err.status != 0 ? ERget(err.status) : err.errnum != 0 ? qzCLstrerror(err.errnum) : ERget(st));
        ER_MSG_PARAM params[2] = {{-1, g.trace_log}, {-1, why}};
        char text[ER_MAX_LEN + 1];
        i4 length = 0;
        CL_SYSCALL_ERROR lookup{};
        if (ERslookup(E_GC0081_TRACE_LOG, nullptr, 0, nullptr, text, ER_MAX_LEN, -1, &length, &lookup, 2, params) ==
            OK)
            std::fprintf(stderr, "%.*s\n", static_cast<int>(length), text);
    }
    return st;
}

// ---- INITIATE and TERMINATE ----

STATUS gca_initiate(GCA_SERVICE_STATE* svc) {
    GCA_GLOBAL& g = QZGCa_global;
    GCA_IN_PARMS& in = svc->parms->gca_in;
    GCA_CLIENT_BLOCK* cb = svc->client;
    if (!g.initialised) {
        std::memset(static_cast<void*>(&g), 0, sizeof g);
        g.alloc = in.gca_alloc_routine;
        g.free = in.gca_free_routine;
        gca_mem_routines.alloc = g.alloc;
        gca_mem_routines.free = g.free;
        const char* log = i_tracesym("QZ_GCA_LOG", "!.gca_trace_log");
        if (log && *log) gca_trace_log(0, static_cast<i4>(std::strlen(log)), log, 0, nullptr);
        const char* lvl = i_tracesym("QZ_GCA_TRACE", "!.gca_trace_level");
        if (lvl && *lvl) CVal(lvl, &g.trace_level);
        const char* tm = i_tracesym("QZ_GCA_TIME", "!.gca_trace_time");
        g.trace_time = tm && *tm;

        STATUS st = gca_sec_init();
        if (st != OK) return st;

        char* fail = nullptr;
        NMgtAt("QZ_GCF_AUTH_ERROR", &fail);
        const char* setting = fail;
        if (!setting || !*setting) {
            char key[256];
            std::snprintf(key, sizeof key, "%s.%s.gcf.remote_auth_error", "qz", PMhost());
            if (PMget(key, &setting) != OK) setting = nullptr;
        }
        g.rem_auth_fail = setting && QZSTbcompare(setting, 0, "fail", 0, 1) == 0;

        st = GCinitiate(i_gc_alloc, i_gc_free);
        if (st != OK) {
            gca_sec_term();
            return st;
        }
        MUw_semaphore(&g.acb_sem, "GCA ACB");
        char* inst = nullptr;
        NMgtAt("QZ_INSTALLATION", &inst);
        std::snprintf(g.install_id, sizeof g.install_id, "%s", inst && *inst ? inst : "*");
        GCusername(g.user_name, 257);
        gca_mo_classes();
        g.initialised = 1;
    }
    MUw_semaphore(&cb->reg_sem, "GCA REG ACB");
    cb->flags |= in.gca_flags;
    cb->normal_completion = in.gca_normal_routine;
    cb->expedited_completion = in.gca_exp_routine;
    cb->listen_confirm = in.gca_confirm_routine;
    cb->local_protocol = in.gca_client_protocol ? in.gca_client_protocol : GCA_PROTOCOL_LEVEL_40;
    if (in.gca_flags & GCA_API_LEVEL_SPECIFIED) {
        if (static_cast<u_i4>(in.gca_api_level) > 6) return E_GC000C_API_VERSION_INVALID;
        cb->api_level = in.gca_api_level;
    } else {
        cb->api_level = 0;
    }
    cb->header_room = cb->api_level <= 4 ? GCA_HDR_SIZE : 0;
    in.gca_header_room = cb->header_room;
    // Object-form data above API level 4 goes through the message encoder.
    if (cb->api_level > 4) {
        if (STATUS st = gco_init(false); st != OK) return st;
    }
    cb->client_id = g.client_counter++;
    gca_mo_client(cb, true);
    cb->initialised = 1;
    return OK;
}

void gca_terminate(GCA_SERVICE_STATE* svc) {
    GCA_GLOBAL& g = QZGCa_global;
    GCA_CLIENT_BLOCK* cb = svc->client;
    ++g.terminate_counter;
    if (g.terminate_counter < g.client_counter) {
        gca_complete(svc);
    } else {
        GCA_CLIENT_BLOCK* handle = cb;
        for (i4 id = gca_next_acb(-1); id >= 0; id = gca_next_acb(id)) {
            GCA_ASSOC_BLOCK* acb = gca_find_acb(id);
            if (!acb || (acb->flags & GCA_DELETE)) continue;
            GCA_SERVICE_PARMS da{};
            da.gca_da.gca_association_id = id;
            STATUS st = OK;
            QZGCa_cb_call(&handle, GCA_DISASSOC, &da, GCA_SYNC_FLAG, nullptr, -1, &st);
        }
        GCterminate(&svc->gc);
        gca_complete(svc);
        for (i4 id = gca_next_acb(-1); id >= 0; id = gca_next_acb(id)) gca_del_acb(id);
        gca_free_acbs();
        MUr_semaphore(&g.acb_sem);
        gcm_shutdown();
        gca_sec_term();
        g.initialised = 0;
        g.client_counter = g.terminate_counter = 0;
    }
    gca_mo_client(cb, false);
    MUr_semaphore(&cb->reg_sem);
    cb->initialised = 0;
}

// ---- the entry ----

STATUS QZGCa_cb_call(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* parms, i4 flags,
                     void* closure, i4 timeout_ms, STATUS* status) {
    STATUS dummy;
    if (!status) status = &dummy;
    *status = OK;
    if (!client) return *status = E_GC0002_INV_PARAM, GCA_REFUSED;
    GCA_CLIENT_BLOCK* cb = *client;
    if (cb) {
        if (!cb->initialised) return *status = E_GC0002_INV_PARAM, GCA_REFUSED;
        if (service == GCA_INITIATE) return *status = E_GC0006_DUP_INIT, GCA_REFUSED;
    } else if (service != GCA_INITIATE) {
        return *status = E_GC0007_NO_PREV_INIT, GCA_REFUSED;
    }
    if (service < 1 || service >= GCA_SERVICE_COUNT || gca_dispatch[service].home == 0)
        return *status = E_GC0003_INV_SVC_CODE, GCA_REFUSED;
    if (!parms) return *status = E_GC0004_INV_PLIST_PTR, GCA_REFUSED;
    const GCA_DISPATCH& row = gca_dispatch[service];

    if (!cb) {
        if (QZGCa_global.initialised) {
            cb = static_cast<GCA_CLIENT_BLOCK*>(gca_mem_alloc(sizeof(GCA_CLIENT_BLOCK)));
        } else if (parms->gca_in.gca_alloc_routine) {
            void* p = nullptr;
            *status = parms->gca_in.gca_alloc_routine(1, sizeof(GCA_CLIENT_BLOCK), &p);
            cb = static_cast<GCA_CLIENT_BLOCK*>(p);
            if (cb) std::memset(static_cast<void*>(cb), 0, sizeof *cb);
        } else {
            cb = static_cast<GCA_CLIENT_BLOCK*>(QZMEreqmem(0, sizeof(GCA_CLIENT_BLOCK), 1, nullptr));
        }
        if (!cb) {
            if (*status == OK) *status = E_GC0013_ASSFL_MEM;
            return GCA_REFUSED;
        }
        *client = cb;
    }

    bool resumable = false;
    i4 channel = GCA_NORMAL;
    switch (service) {
    case GCA_REQUEST:
        if (cb->api_level <= 0) flags |= GCA_SYNC_FLAG;
        resumable = cb->api_level > 1;
        break;
    case GCA_LISTEN: resumable = cb->api_level > 3; break;
    case GCA_FASTSELECT: resumable = cb->api_level > 5; break;
    case GCA_DISASSOC:
        if (cb->api_level <= 1) flags |= GCA_SYNC_FLAG;
        resumable = cb->api_level > 1;
        break;
    case GCA_SEND:
        if (parms->gca_sd.gca_message_type == GCA_ATTENTION ||
            parms->gca_sd.gca_message_type == GCA_NP_INTERRUPT)
            channel = GCA_EXPEDITED;
        break;
    case GCA_RECEIVE: channel = parms->gca_rv.gca_channel ? GCA_EXPEDITED : GCA_NORMAL; break;
    default: break;
    }

    GCA_ASSOC_BLOCK* acb = nullptr;
    bool resume = flags & GCA_RESUME;
    if (resume) {
        acb = gca_find_acb(parms->gca_com.gca_association_id);
        if (!acb) return *status = E_GC0005_INV_ASSOC_ID, GCA_REFUSED;
    } else {
        switch (row.block) {
        case 1:
        case 2:
            acb = gca_add_acb();
            if (!acb) return *status = E_GC0013_ASSFL_MEM, GCA_REFUSED;
            parms->gca_com.gca_association_id = acb->assoc_id;
            if (row.block == 2) acb->flags |= GCA_DELETE;
            break;
        case 3:
            if (service == GCA_REGISTER && !cb->reg_acb) {
                cb->reg_acb = gca_add_acb();
                if (!cb->reg_acb) return *status = E_GC0013_ASSFL_MEM, GCA_REFUSED;
            }
            acb = cb->reg_acb;
            break;
        case 4:
            acb = gca_find_acb(parms->gca_com.gca_association_id);
            if (!acb) return *status = E_GC0005_INV_ASSOC_ID, GCA_REFUSED;
            break;
        default: break;
        }
    }

    bool sync = row.wait == 0 ? (flags & GCA_SYNC_FLAG) != 0 : row.wait == 2 ? acb != nullptr : false;

    if (row.head) {
        if (flags & (GCA_SYNC_FLAG | GCA_ALT_EXIT))
            parms->gca_com.gca_done_routine = nullptr;
        else if (!(flags & GCA_NO_DONE_SET))
            parms->gca_com.gca_done_routine =
                service == GCA_RECEIVE && channel == GCA_EXPEDITED ? cb->expedited_completion
                                                                   : cb->normal_completion;
        parms->gca_com.gca_closure = closure;
    }

    GCA_SERVICE_STATE local{};
    GCA_SERVICE_STATE* svc = &local;
    switch (row.home) {
    case 1: svc = &acb->recv[channel]; break;
    case 2: svc = &acb->send[channel]; break;
    case 3: svc = &acb->con; break;
    default: break;
    }
    if (resume) {
        if (svc->nested) svc = svc->nested;
        // The pending count belongs to how the service was started.
        sync = svc->sync;
    } else {
        if (svc->active) return *status = E_GC0024_DUP_REQUEST, GCA_REFUSED;
        svc->client = cb;
        svc->acb = acb;
        svc->pc = 0;
        svc->service = service;
        svc->parms = parms;
        svc->nested = nullptr;
        svc->depth = 0;
        svc->set_send_active = 0;
        if (acb) svc->gc.line = acb->line;
        svc->gc.status = OK;
        svc->gc.os_error = &parms->gca_com.gca_sys_error;
        CL_CLEAR_ERR(&parms->gca_com.gca_sys_error);
        svc->sync = sync;
        svc->gc.channel = static_cast<u_i1>(channel);
        svc->gc.chop_seen = 0;
        svc->remote = acb && (acb->flags2 & GCA_COMSVR) ? 1 : 0;
        svc->gc.completion = resumable && !sync ? gca_resume : gca_service;
        svc->gc.closure = svc;
        i4 t = timeout_ms;
        if (!sync && cb->api_level <= 1) t = -1;
        svc->timeout = t;
        svc->deadline = t >= 0 ? TMsteady_ms() + t : -1;
        svc->gc.timeout_ms = t;
    }

    if (gca_trace_level() > 1)
        TRdisplay("%04d GCA_%s%s timeout=%d %s\n", acb ? acb->assoc_id : -1, row.name,
                  resume ? "(RESUME)" : "", svc->timeout, sync ? "sync" : "async");

    if (!sync) {
        gca_service(svc);
    } else {
        // The deferral is the process's: a cancel of this thread inside the
        // wait must end it too, or interrupts would stay deferred for good.
        // A cleanup record, not an object: a longjmp may cross this frame.
        EXinterrupt(EX_OFF);
        i4 pending = 0;
        GCA_SYNC_WAIT wait{acb ? acb->assoc_id : -1, nullptr};
        PC_UNDO undo;
        PCundo_push(&undo, gca_cut_off, &wait);
        if (acb) {
            const i4 id = acb->assoc_id;
            if (!acb->syncing) acb->syncing = wait.counter = &pending;
            i4* counter = acb->syncing;
            ++*counter;
            gca_service(svc);
            // The completion that brings the count to 0 also takes the
            // pointer off the block, so nothing points at this frame once
            // the loop ends; the block itself is not read again: its
            // service may have released it, and another thread's new
            // association may have taken its slot.
            while (*counter != 0) {
                if (gca_trace_level() > 2) TRdisplay("%04d     GCA_%s syncing (%d)\n", id, row.name, *counter);
                GCsync(-1);
            }
        } else {
            gca_service(svc);
        }
        PCundo_pop(&undo, false);
        EXinterrupt(EX_ON);
    }

    if (!cb->initialised) {
        gca_mem_free(cb);
        *client = nullptr;
    }
    return OK;
}

STATUS QZGCa_call(i4 service, GCA_SERVICE_PARMS* parms, i4 flags, void* closure, i4 timeout_s,
                  STATUS* status) {
    if (timeout_s > 0) timeout_s *= 1000;
    return QZGCa_cb_call(&gca_default_cb, service, parms, flags, closure, timeout_s, status);
}
