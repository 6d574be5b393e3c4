// Registration and listen actions (RG_, LS_, RR_) as far as a client needs
// them: a client never registers with the name server, so every test of
// the registration finds none and the steps that would report to the name
// server are skipped. The listening side (LISTEN, RQRESP) and REGISTER
// itself are not part of this build: they complete at once with
// E_GC0003_INV_SVC_CODE.
#include "cl/hdr/tr.h"
#include "comm/hdr/gcaint.h"
#include "comm/service/gcaact.h"

namespace {

bool registered(const GCA_SERVICE_STATE* svc) { return svc->client && svc->client->reg_acb; }

i4 refuse(GCA_SERVICE_STATE* svc) {
    if (gca_trace_level() > 1)
        TRdisplay("%04d   GCA_%s not available\n", svc->acb ? svc->acb->assoc_id : -1,
                  gca_dispatch[svc->service].name);
    svc->gc.status = E_GC0003_INV_SVC_CODE;
    gca_complete(svc);
    return GCA_ACT_END;
}

}  // namespace

i4 gca_rg_action(GCA_SERVICE_STATE* svc, i4 action) {
    switch (action) {
    case RG_IF_NSONLY:   // first row of REGISTER
    case LS_INIT:        // first row of LISTEN
    case RR_INIT:        // first row of RQRESP
        return refuse(svc);
    case RG_IF_NOREG:
        return registered(svc) ? GCA_ACT_NEXT : GCA_ACT_BRANCH;
    case RG_IF_NSDISC:
        return registered(svc) && svc->client->reg_acb->line ? GCA_ACT_NEXT : GCA_ACT_BRANCH;
    case RG_IF_NSFAIL:
        return svc->client && svc->client->ns_watch.gca_call_status == E_GC0023_ASSOC_RLSED
                   ? GCA_ACT_BRANCH
                   : GCA_ACT_NEXT;
    case RG_INIT_CONN:
    case RG_INIT_SEND:
        // Only a registered server has a name-server association to use.
        return GCA_ACT_BRANCH;
    case RG_FREE:
        return GCA_ACT_NEXT;
    case RG_FREE_ACB:
        if (svc->client && svc->client->reg_acb) {
            if (svc->client->reg_acb == svc->acb)
                svc->acb->flags |= GCA_DELETE;
            else
                gca_del_acb(svc->client->reg_acb->assoc_id);
            svc->client->reg_acb = nullptr;
        }
        return GCA_ACT_NEXT;
    default:
        // The other steps belong to registration and listening, which no
        // service of this build reaches.
        return GCA_ACT_NEXT;
    }
}
