// Managed objects of the service layer: the facility's counters and trace
// settings, one instance per client block and one per published
// association.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cl/hdr/mo.h"
#include "comm/hdr/gcaint.h"

namespace {

// Publishes fields of the service's global, client and association blocks as named objects that
// are read, and in two cases written, through MO. A constant table ties each object name to a
// field's offset and size and to the routines that get and set it. gca_mo_classes hands that table
// to MO, and gca_mo_client and gca_mo_assoc then add or remove single blocks as instances, named
// by their decimal ids. Values are not copied into the table: rows hold offsets, which are applied
// to the global block or to the attached one.
STATUS i_trace_log_set(i4 offset, i4 lsbuf, char* sbuf, i4 size, void* object) {
    // A length of zero or less counts as not given, and the text is then measured up to its NUL.
    return gca_trace_log(offset, lsbuf > 0 ? lsbuf : static_cast<i4>(std::strlen(sbuf)), sbuf, size,
                         object);
}

#define GLOBAL(field) static_cast<i4>(offsetof(GCA_GLOBAL, field))
#define CLIENT(field) static_cast<i4>(offsetof(GCA_CLIENT_BLOCK, field))
#define ASSOC(field) static_cast<i4>(offsetof(GCA_ASSOC_BLOCK, field))
// The null pointer is never followed, because sizeof does not evaluate its operand. For an array
// member this gives the size of the whole array.
#define SIZE(type, field) static_cast<i4>(sizeof(static_cast<type*>(nullptr)->field))

// The index rows, the rows that name their index class and the attach and detach calls all share
// this constant, so they cannot drift apart.
constexpr char CLIENT_CLASS[] = "exp.gcf.gca.client";
constexpr char ASSOC_CLASS[] = "exp.gcf.gca.assoc";

// Global rows carry the address of QZGCa_global, while client and association rows carry null and
// get their base from the block given to MOattach. MOstrget serves text held inside the block;
// MOstrpget serves fields that hold a pointer to text, hence their size of 0. Object and field
// names can differ: assoc.flags shows peer_flags, not flags. The row with the null name ends the
// table and must stay last.
const MO_CLASS_ROW gca_classes[] = {
    {0, "exp.gcf.gca.assoc_count", SIZE(GCA_GLOBAL, acb_active), MO_READ, nullptr,
     GLOBAL(acb_active), MOintget, MOnoset, &QZGCa_global, MOcdata_index},
    {0, "exp.gcf.gca.data_in", SIZE(GCA_GLOBAL, data_in), MO_READ, nullptr,
     GLOBAL(data_in), MOintget, MOnoset, &QZGCa_global, MOcdata_index},
    {0, "exp.gcf.gca.data_out", SIZE(GCA_GLOBAL, data_out), MO_READ, nullptr,
     GLOBAL(data_out), MOintget, MOnoset, &QZGCa_global, MOcdata_index},
    {0, "exp.gcf.gca.install_id", SIZE(GCA_GLOBAL, install_id), MO_READ, nullptr,
     GLOBAL(install_id), MOstrget, MOnoset, &QZGCa_global, MOcdata_index},
    {0, "exp.gcf.gca.msgs_in", SIZE(GCA_GLOBAL, msgs_in), MO_READ, nullptr,
     GLOBAL(msgs_in), MOintget, MOnoset, &QZGCa_global, MOcdata_index},
    {0, "exp.gcf.gca.msgs_out", SIZE(GCA_GLOBAL, msgs_out), MO_READ, nullptr,
     GLOBAL(msgs_out), MOintget, MOnoset, &QZGCa_global, MOcdata_index},
    {0, "exp.gcf.gca.trace_level", SIZE(GCA_GLOBAL, trace_level),
     MO_READ | MO_WRITE, nullptr, GLOBAL(trace_level), MOintget, MOintset, &QZGCa_global,
     MOcdata_index},
    {0, "exp.gcf.gca.trace_log", SIZE(GCA_GLOBAL, trace_log), MO_READ | MO_WRITE,
     nullptr, GLOBAL(trace_log), MOstrget, i_trace_log_set, &QZGCa_global, MOcdata_index},

    {MO_INDEX_CLASSID | MO_CDATA_CLASSID, CLIENT_CLASS, SIZE(GCA_CLIENT_BLOCK, client_id), MO_READ, nullptr,
     CLIENT(client_id), MOintget, MOnoset, nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.client.flags", SIZE(GCA_CLIENT_BLOCK, flags), MO_READ, CLIENT_CLASS,
     CLIENT(flags), MOintget, MOnoset, nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.client.local_protocol", SIZE(GCA_CLIENT_BLOCK, local_protocol), MO_READ,
     CLIENT_CLASS, CLIENT(local_protocol), MOintget, MOnoset, nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.client.api_version", SIZE(GCA_CLIENT_BLOCK, api_level), MO_READ,
     CLIENT_CLASS, CLIENT(api_level), MOintget, MOnoset, nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.client.server_class", SIZE(GCA_CLIENT_BLOCK, server_class), MO_READ,
     CLIENT_CLASS, CLIENT(server_class), MOstrget, MOnoset, nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.client.listen_address", SIZE(GCA_CLIENT_BLOCK, listen_address), MO_READ,
     CLIENT_CLASS, CLIENT(listen_address), MOstrget, MOnoset, nullptr, MOidata_index},

    {MO_INDEX_CLASSID | MO_CDATA_CLASSID, ASSOC_CLASS, SIZE(GCA_ASSOC_BLOCK, assoc_id), MO_READ, nullptr,
     ASSOC(assoc_id), MOintget, MOnoset, nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.assoc.client_id", 0, MO_READ, ASSOC_CLASS, ASSOC(client_id), MOstrpget,
     MOnoset, nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.assoc.userid", 0, MO_READ, ASSOC_CLASS, ASSOC(user_id), MOstrpget, MOnoset,
     nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.assoc.partner_id", 0, MO_READ, ASSOC_CLASS, ASSOC(partner_id), MOstrpget,
     MOnoset, nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.assoc.inbound", 0, MO_READ, ASSOC_CLASS, ASSOC(inbound), MOstrpget, MOnoset,
     nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.assoc.flags", SIZE(GCA_ASSOC_BLOCK, peer_flags), MO_READ, ASSOC_CLASS,
     ASSOC(peer_flags), MOintget, MOnoset, nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.assoc.session_protocol", SIZE(GCA_ASSOC_BLOCK, session_protocol), MO_READ,
     ASSOC_CLASS, ASSOC(session_protocol), MOintget, MOnoset, nullptr, MOidata_index},
    {MO_CDATA_INDEX, "exp.gcf.gca.assoc.partner_protocol", SIZE(GCA_ASSOC_BLOCK, partner_protocol), MO_READ,
     ASSOC_CLASS, ASSOC(partner_protocol), MOintget, MOnoset, nullptr, MOidata_index},
    {0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

bool classes_defined = false;

}  // namespace

STATUS gca_mo_classes() {
    if (classes_defined) return OK;
    STATUS st = MOclassdef(MO_ALL_ROWS, gca_classes);
    // Set only on success, so a later call tries again after a failure.
    if (st == OK) classes_defined = true;
    return st;
}

// The instance name is rebuilt from client_id each time, so the id must be the same at detach as
// it was at attach.
void gca_mo_client(GCA_CLIENT_BLOCK* cb, bool attach) {
    char id[16];
    std::snprintf(id, sizeof id, "%d", cb->client_id);
    if (attach)
        MOattach(MO_INSTANCE_VAR, CLIENT_CLASS, id, cb);
    else
        MOdetach(CLIENT_CLASS, id);
}

void gca_mo_assoc(GCA_ASSOC_BLOCK* acb, bool attach) {
    // The longest 32-bit value, -2147483648, takes 11 characters and a NUL, so 16 bytes are
    // enough.
    char id[16];
    std::snprintf(id, sizeof id, "%d", acb->assoc_id);
    if (attach) {
        // The flag records that the attach succeeded. Without it a later detach does nothing, so
        // callers may detach an association that was never published.
        if (MOattach(MO_INSTANCE_VAR, ASSOC_CLASS, id, acb) == OK) acb->flags2 |= GCA_MO_ATTACHED;
    } else if (acb->flags2 & GCA_MO_ATTACHED) {
        MOdetach(ASSOC_CLASS, id);
        // The complement is computed as an int and cast back to the byte width. Only this bit is
        // cleared, since flags2 also holds others such as GCA_HETERO, and a second detach then has
        // no effect.
        acb->flags2 &= static_cast<u_i1>(~GCA_MO_ATTACHED);
    }
}
