// Cluster nodes and NUMA domains (RADs) from the configuration store.
//
//   qz.<node>.config.cluster.id    declares a node; value 1..16, the slot + 1
//   qz.<node>.gcn.local_vnode      its alias
//   qz.<node>.config.numa.rad      its RAD (a number above 0)
//   qz.<host>.config.numa          "ON": NUMA
//   qz.<host>.config.cluster.numa  "ON": NUMA clustering
//
// The configuration file is written by the administrator: ids and values
// are checked before use, names are cut to their fields. There are no
// machine NUMA services here, so RAD counts are 0 and binding is refused.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cl/hdr/cx.h"
#include "cl/hdr/er.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/tr.h"

// Answers which cluster nodes the configuration store declares and which of them this process runs
// as. The node table, host name, node name, local node number and three switches are worked out on
// first use and kept in statics, so the store has to hold its final values before the first
// question. Node lookups go through CXcluster_nodes, which reads the table until one reading
// succeeds. CXget_context checks a command line against that table and can pass its choice to
// CXset_context, which changes the node name, the store's default element and the RADs in
// CX_Proc_CB. The NUMA calls and a shared library loader stand apart from this.
CX_PROC_CB CX_Proc_CB;

namespace {

// Upper case because the store keeps elements upper-cased. [^.]* holds the node to one element, so
// in QZ.EAST.CONFIG.CLUSTER.ID element 1 is EAST.
constexpr char kNodePattern[] = "^QZ\\.[^.]*\\.CONFIG\\.CLUSTER\\.ID$";
constexpr int kMessageText = 256;

CX_CONFIG cx_config;
// Set only at the end of a complete reading. After a failed one cx_config may be half filled, and
// the next call starts over.
bool cx_config_valid = false;

char cx_host[CX_MAX_HOST_NAME_LEN];
bool cx_host_known = false;
char cx_node[CX_MAX_NODE_NAME_LEN];
bool cx_node_known = false;
// 0 says that the local name is no node, a valid answer, hence the separate flag for "already
// looked up".
u_i4 cx_local_number;
bool cx_local_known = false;
// In these three switches -1 means not asked yet; afterwards they hold 0 or 1 for the rest of the
// process.
i4 cx_numa = -1;
i4 cx_cluster_numa = -1;
i4 cx_cluster = -1;

// Copies at most room - 1 characters and always terminates, so room must be at least 1.
void lower_copy(char* to, const char* from, size_t room) {
    size_t i = 0;
    for (; from[i] && i + 1 < room; i++)
        to[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(from[i])));
    to[i] = '\0';
}

// The store, initialised and loaded when this call is the one creating it.
bool store_ready() {
    // PM_DUP_INIT means somebody initialised the store before; its contents are then used as they
    // are, and no default file is loaded over them.
    STATUS s = PMinit();
    if (s == PM_DUP_INIT) return true;
    return s == OK && PMload(nullptr, nullptr) == OK;
}

// A format with a single %s leaves b unused. A name of 256 characters or more yields null, the
// same as a value that is not there.
const char* config_value(const char* format, const char* a, const char* b = nullptr) {
    char name[256];
    if (std::snprintf(name, sizeof name, format, a, b) >= static_cast<int>(sizeof name))
        return nullptr;
    const char* v = nullptr;
    return PMget(name, &v) == OK ? v : nullptr;
}

// A decimal number made of digits only; false for anything else.
bool number(const char* text, long* out) {
    // Null is accepted as "no number", so results of config_value and getenv can be passed
    // straight in. *out is written only on success.
    if (!text || !*text) return false;
    const char* p = text;
    // One sign may lead, so "-2" reads as -2 and the range is left to the caller.
    if (*p == '-' || *p == '+') p++;
    if (!*p) return false;
    // strtol alone would take leading blanks and stop quietly at trailing text; this loop refuses
    // "2x".
    for (const char* q = p; *q; q++)
        if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would look
    // like a failure.
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE) return false;
    *out = v;
    return true;
}

i4 config_error() {
    TRdisplay("%@ Cluster configuration Error\n");
    return FAIL;
}

// Reads the table in one scan. The node with id n goes to slot n - 1, and cx_xref lists the used
// slots in the order found: a lone node with id 5 gives cx_xref[0] = 4 and a count of 1. Walk the
// table through cx_xref, since the slots may have gaps.
i4 read_nodes() {
    if (!store_ready()) return config_error();
    // Without this a retry would meet the slots filled by a failed reading and report them as
    // duplicate ids.
    cx_config = CX_CONFIG{};
    PM_SCAN_REC scan{};
    const char* name = nullptr;
    const char* value = nullptr;
    STATUS s;
    // The pattern goes in on the first call only; a null one continues the scan held in scan. The
    // status that ends the loop is judged after it.
    for (const char* exp = kNodePattern; (s = PMscan(exp, &scan, nullptr, &name, &value)) == OK;
         exp = nullptr) {
        const char* node = PMgetElem(1, name);
        if (!node) return config_error();
        long id = 0;
        bool numeric = number(value, &id);
        // An id of 0 or one that is no number would name no slot: refused
        // like one out of range.
        if (!numeric || id <= 0 || id > CX_MAX_NODES) {
            // The format takes an int, so an id that does not fit one, or is no number, is shown
            // as 0.
            TRdisplay("%@ CSP node config: Node %s has an invalid id: %d, valid range (0 - %d)\n",
                      node, numeric && id >= INT32_MIN && id <= INT32_MAX ? static_cast<int>(id) : 0,
                      CX_MAX_NODES);
            return config_error();
        }
        CX_NODE_INFO& rec = cx_config.cx_nodes[id - 1];
        // Ids start at 1, so a number of 0 marks a free slot.
        if (rec.cx_node_number != 0) {
            if (strcasecmp(rec.cx_node_name, node) == 0)
                TRdisplay("%@ Cluster configuration: Node %~t already exists in correct location.\n",
                          rec.cx_node_name_l, rec.cx_node_name);
            else
                TRdisplay("%@ Cluster configuration: Node %~t has same id as Node %~t.\n",
                          static_cast<i4>(std::strlen(node)), node, rec.cx_node_name_l,
                          rec.cx_node_name);
            return config_error();
        }
        for (i4 i = 0; i < cx_config.cx_node_cnt; i++) {
            if (strcasecmp(cx_config.cx_nodes[cx_config.cx_xref[i]].cx_node_name, node) == 0) {
                TRdisplay("%@ Cluster configuration: Node %s already exists.\n", node);
                break;
            }
        }
        cx_config.cx_xref[cx_config.cx_node_cnt++] = static_cast<i4>(id - 1);
        rec.cx_node_number = static_cast<i4>(id);
        std::snprintf(rec.cx_node_name, sizeof rec.cx_node_name, "%s", node);
        // Measured on the stored copy, so the length fits the name even when it was cut to the
        // field.
        rec.cx_node_name_l = static_cast<i4>(std::strlen(rec.cx_node_name));
        long rad = 0;
        // A missing, malformed or non-positive RAD is no error; cx_rad_id keeps the 0 from the
        // cleared table, which means no RAD.
        if (number(config_value("qz.%s.config.numa.rad", node), &rad) && rad > 0 &&
            rad <= INT32_MAX)
            rec.cx_rad_id = static_cast<i4>(rad);
        if (const char* alias = config_value("qz.%s.gcn.local_vnode", node)) {
            std::snprintf(rec.cx_host_name, sizeof rec.cx_host_name, "%s", alias);
            rec.cx_host_name_l = static_cast<i4>(std::strlen(rec.cx_host_name));
        }
    }
    // PM_NOT_FOUND is the normal end of a scan, also when no node is declared: an empty table is
    // valid. Any other status is a failed reading.
    if (s != PM_NOT_FOUND) return config_error();
    cx_config_valid = true;
    return OK;
}

// An unusable store or a missing value counts as off, and the callers keep that answer.
i4 switch_on(const char* which) {
    if (!store_ready()) return 0;
    const char* v = config_value("qz.%s.%s", CXhost_name(), which);
    return v && strcasecmp(v, "ON") == 0 ? 1 : 0;
}

bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Fills the function table after a failed load, so that a call through it returns a status instead
// of jumping through a null pointer.
STATUS lib_not_loaded() { return CX_LIB_NOT_LOADED; }

// The text of status into buffer (size bytes) and, when asked, on stdout.
STATUS fail_with(STATUS status, i4 flags, char* buffer, i4 size, const char* p1 = nullptr,
                 const char* p2 = nullptr) {
    // Returns status unchanged, so callers can report and return in one statement. Parameters end
    // at the first null one. When the lookup yields no text, the message is the code in hex, such
    // as 0x12c42.
    ER_MSG_PARAM params[2] = {};
    i4 n = 0;
    for (const char* p : {p1, p2}) {
        if (!p) break;
        params[n].er_size = -1;
        params[n].er_value = const_cast<char*>(p);
        n++;
    }
    char text[kMessageText] = "";
    i4 len = 0;
    CL_SYSCALL_ERROR err{};
    if (ERslookup(status, nullptr, ER_TEXTONLY, nullptr, text, sizeof text - 1,
                  ER_DEFAULT_LANGUAGE, &len, &err, n,
                  params) != OK)
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(status));
    else
        text[len < 0 ? 0 : len] = '\0';
    if (flags & CX_NSC_STD_NUMA) std::printf("\n%s\n", text);
    if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
    return status;
}

}  // namespace

// Both results are optional. *config points at the shared table itself, not at a copy.
i4 CXcluster_nodes(u_i4* count, CX_CONFIG** config) {
    if (!cx_config_valid && read_nodes() != OK) return FAIL;
    if (count) *count = static_cast<u_i4>(cx_config.cx_node_cnt);
    if (config) *config = &cx_config;
    return OK;
}

char* CXhost_name() {
    if (!cx_host_known) {
        const char* h = PMhost();
        lower_copy(cx_host, h ? h : "", sizeof cx_host);
        cx_host_known = true;
    }
    return cx_host;
}

// Starts as the host name until CXset_context puts a configured node in its place. A given buffer
// must hold CX_MAX_NODE_NAME_LEN bytes; with null the static text itself is returned.
char* CXnode_name(char* buffer) {
    if (!cx_node_known) {
        std::snprintf(cx_node, sizeof cx_node, "%s", CXhost_name());
        cx_node_known = true;
    }
    if (!buffer) return cx_node;
    std::snprintf(buffer, CX_MAX_NODE_NAME_LEN, "%s", cx_node);
    return buffer;
}

// With rad 0 only the node name counts; with a RAD, the RAD must match and the name may also be
// the alias. If EAST has alias east_v and RAD 2, then ("east_v", 0) finds nothing and ("east_v",
// 2) finds EAST. A table that cannot be read also gives null.
CX_NODE_INFO* CXnode_info(const char* name, i4 rad) {
    CX_CONFIG* cfg = nullptr;
    if (CXcluster_nodes(nullptr, &cfg) != OK) return nullptr;
    if (!name) name = CXhost_name();
    for (i4 i = 0; i < cfg->cx_node_cnt; i++) {
        CX_NODE_INFO* n = &cfg->cx_nodes[cfg->cx_xref[i]];
        if (rad == 0 && same(n->cx_node_name, name)) return n;
        if (rad != 0 && n->cx_rad_id == rad &&
            (same(n->cx_node_name, name) || same(n->cx_host_name, name)))
            return n;
    }
    return nullptr;
}

// For a null name the first answer is kept, including a 0 from a failed lookup. A given name is
// looked up afresh on each call.
u_i4 CXnode_number(const char* name) {
    if (!name) {
        if (!cx_local_known) {
            CX_NODE_INFO* n = CXnode_info(CXnode_name(nullptr), 0);
            cx_local_number = n ? static_cast<u_i4>(n->cx_node_number) : 0;
            cx_local_known = true;
        }
        return cx_local_number;
    }
    CX_NODE_INFO* n = CXnode_info(name, 0);
    return n ? static_cast<u_i4>(n->cx_node_number) : 0;
}

char* CXnode_name_from_id(u_i4, char* buffer) {
    std::strcpy(buffer, "Unknown");
    return buffer;
}

i4 CXnuma_configured() {
    if (cx_numa < 0) cx_numa = switch_on("config.numa");
    return cx_numa;
}

i4 CXnuma_cluster_configured() {
    if (cx_cluster_numa < 0) cx_cluster_numa = switch_on("config.cluster.numa");
    return cx_cluster_numa;
}

i4 CXcluster_configured() {
    // The switch alone is enough, and then the node table is not read. Otherwise this host must
    // itself be a node: a table holding only WEST leaves host east unclustered.
    if (cx_cluster < 0) cx_cluster = CXnuma_cluster_configured() || CXnode_number(nullptr) > 0;
    return cx_cluster;
}

// Unlike CXnode_info, the alias counts for every RAD, and rad 0 matches nodes that have none.
i4 CXnuma_rad_configured(const char* name, i4 rad) {
    CX_CONFIG* cfg = nullptr;
    if (CXcluster_nodes(nullptr, &cfg) != OK) return 0;
    if (!name) name = CXhost_name();
    for (i4 i = 0; i < cfg->cx_node_cnt; i++) {
        const CX_NODE_INFO& n = cfg->cx_nodes[cfg->cx_xref[i]];
        if (n.cx_rad_id == rad && (same(n.cx_node_name, name) || same(n.cx_host_name, name)))
            return 1;
    }
    return 0;
}

STATUS CXset_context(const char* name, i4 rad) {
    // Without a cluster there is no table to check against, so any name is accepted.
    if (!CXcluster_configured()) {
        PMsetDefault(1, name ? name : CXhost_name());
        if (rad != 0) CX_Proc_CB.cx_user_rad = rad;
        return OK;
    }
    // The lookup comes before any change, so an unknown node leaves the old context whole.
    CX_NODE_INFO* n = CXnode_info(name, rad);
    if (!n) return CX_NO_SUCH_NODE;
    lower_copy(cx_node, n->cx_node_name, sizeof cx_node);
    cx_node_known = true;
    char alias[CX_MAX_ALIAS_LEN];
    lower_copy(alias, n->cx_host_name, sizeof alias);
    // The alias becomes the default element when it is set and differs from the node name: EAST
    // with east_v gives EAST_V, WEST without one gives WEST.
    PMsetDefault(1, alias[0] && strcasecmp(alias, cx_node) != 0 ? alias : cx_node);
    CX_Proc_CB.cx_cluster_rad = n->cx_rad_id;
    if (n->cx_rad_id != 0) CX_Proc_CB.cx_user_rad = n->cx_rad_id;
    return OK;
}

// Parses at most one -rad or -node, picks the node, then removes the option and sets the context
// if the flags ask for it. buffer receives the node name on success and the message on failure.
// argv needs the usual null entry at argv[*argc].
STATUS CXget_context(i4* argc, char** argv, i4 flags, char* buffer, i4 size) {
    const char* prog = *argc > 0 && argv[0] ? argv[0] : "";
    const char* node = nullptr;
    const char* rad_text = nullptr;
    i4 opt_at = -1, opt_len = 0;
    for (i4 i = 1; i < *argc; i++) {
        const char* a = argv[i];
        const char* word = nullptr;
        // Only the prefix is compared, so "-radius" is caught here and refused below rather than
        // passed over.
        if (std::strncmp(a, "-rad", 4) == 0)
            word = "-rad";
        else if (!(flags & CX_NSC_NODE_GLOBAL) && std::strncmp(a, "-node", 5) == 0)
            word = "-node";
        else
            continue;
        size_t wl = std::strlen(word);
        const char* value;
        i4 used;
        if (a[wl] == '=') {
            value = a + wl + 1;
            used = 1;
        } else if (a[wl] == '\0') {
            value = i + 1 < *argc ? argv[i + 1] : nullptr;
            used = 2;
        } else {
            return fail_with(CX_BAD_CONTEXT_ARG, flags, buffer, size, a);
        }
        long rad = 0;
        // opt_at is already set when a second option turns up, so -rad and -node together are
        // refused. word[1] tells the two apart, and only -rad needs a number from 1 to INT32_MAX.
        if (opt_at >= 0 || !value || !*value ||
            (word[1] == 'r' && (!number(value, &rad) || rad <= 0 || rad > INT32_MAX)))
            return fail_with(CX_BAD_CONTEXT_ARG, flags, buffer, size, a);
        (word[1] == 'r' ? rad_text : node) = value;
        opt_at = i;
        opt_len = used;
        i += used - 1;
    }

    i4 rad = rad_text ? std::atoi(rad_text) : 0;
    bool numa_cluster = CXnuma_cluster_configured();
    // The environment steps in only where a RAD is required and no option was given. An unusable
    // value leaves rad at 0, which ends in CX_CONTEXT_REQUIRED.
    if (!node && !rad_text && numa_cluster && !(flags & CX_NSC_RAD_OPTIONAL)) {
        char* dflt = std::getenv("QZ_DEFAULT_RAD");
        long v = 0;
        if (number(dflt, &v) && v > 0 && v <= INT32_MAX) rad = static_cast<i4>(v);
    }

    CX_NODE_INFO* chosen = nullptr;
    if (node) {
        if (!CXcluster_configured() || !(chosen = CXnode_info(node, 0)))
            return fail_with(CX_NO_SUCH_NODE, flags, buffer, size);
        if (!(flags & CX_NSC_IGNORE_NODE) && !same(chosen->cx_node_name, CXhost_name()) &&
            !same(chosen->cx_host_name, CXhost_name()))
            return fail_with(CX_NODE_NOT_LOCAL, flags, buffer, size, prog, chosen->cx_host_name);
    } else if (rad != 0 && numa_cluster) {
        if (!(chosen = CXnode_info(CXhost_name(), rad)))
            return fail_with(CX_NO_SUCH_NODE, flags, buffer, size);
    } else if (rad != 0) {
        // The machine count is 0, so every RAD arrives here: refused, or dropped when it is
        // optional.
        if (rad > CXnuma_rad_count()) {
            if (!(flags & CX_NSC_RAD_OPTIONAL)) return fail_with(CX_BAD_RAD, flags, buffer, size);
            rad = 0;
        }
    } else if (numa_cluster && !(flags & CX_NSC_RAD_OPTIONAL)) {
        return fail_with(CX_CONTEXT_REQUIRED, flags, buffer, size, prog);
    }

    // Done after all the choices are checked, so an option refused above leaves argv as it was.
    if ((flags & CX_NSC_CONSUME) && opt_at > 0) {
        i4 n = std::min(opt_len, *argc - opt_at);
        // i + n == *argc is included to move the null entry too. For prog a -node east b, opt_at
        // and n are 2: b moves to argv[2], the null to argv[3], and *argc becomes 3.
        for (i4 i = opt_at; i + n <= *argc; i++) argv[i] = argv[i + n];
        *argc -= n;
        argv[*argc] = nullptr;
    }
    char name[CX_MAX_NODE_NAME_LEN];
    lower_copy(name, chosen ? chosen->cx_node_name : CXhost_name(), sizeof name);
    if (flags & CX_NSC_SET_CONTEXT) {
        if (rad != 0 && !CXnuma_configured()) CXnuma_bind_to_rad(rad);
        STATUS s = CXset_context(name, rad);
        if (s != OK) return fail_with(s, flags, buffer, size);
    }
    if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", name);
    return OK;
}

// The result is at most 36 characters: 33 characters and EAST give the 33 plus "_EA", 35 gain only
// the underscore, and 36 or more stay unchanged.
void CXdecorate_file_name(char* buffer, const char* name) {
    constexpr size_t kLimit = 36;
    size_t len = std::strlen(buffer);
    if (len > kLimit - 1) return;
    const char* node = name ? name : CXnode_name(nullptr);
    buffer[len++] = '_';
    for (size_t i = 0; node[i] && len < kLimit; i++)
        buffer[len++] = static_cast<char>(std::toupper(static_cast<unsigned char>(node[i])));
    buffer[len] = '\0';
}

i4 CXnuma_support() {
    CX_Proc_CB.cx_pflags |= CX_PF_NUMA_CHECKED;
    return 0;
}
i4 CXnuma_rad_count() { return 0; }
i4 CXnuma_user_rad() { return CX_Proc_CB.cx_user_rad; }
i4 CXnuma_cluster_rad() { return CX_Proc_CB.cx_cluster_rad; }
STATUS CXnuma_bind_to_rad(i4) { return CX_NUMA_NOT_SUPPORTED; }
STATUS CXnuma_get_info() { return CX_NUMA_NOT_SUPPORTED; }
STATUS CXnuma_free_info() { return OK; }

// Fails in the manner of shmget, with -1, and hands the reason out through error.
i4 CXnuma_shmget(i4, size_t, i4, i4* error) {
    if (error) *error = ENOSYS;
    return -1;
}

// All or nothing: either every name is resolved, or the whole table holds the stand-by and
// *library is null. There is no return between the begin and end calls, so the bracket is closed
// on each path.
STATUS cx_dl_load_lib(const char* path, void** library, CX_LIB_FUNC* functions,
                      const char** names, i4 count) {
    STATUS s = OK;
    // The loader's calls are under locks of the C library's own, kept from
    // a fork in another thread; they run the module's constructors.
    PCclib_load_begin();
    // dlopen with a null path would open the main program, so a missing path is treated as a
    // failed load.
    void* lib = path ? dlopen(path, RTLD_LAZY) : nullptr;
    if (!lib) s = CX_LIB_NOT_LOADED;
    for (i4 i = 0; s == OK && i < count; i++) {
        void* f = dlsym(lib, names[i]);
        if (!f) s = CX_LIB_FUNC_MISSING;
        else functions[i] = reinterpret_cast<CX_LIB_FUNC>(f);
    }
    if (s != OK) {
        // Entries already resolved are overwritten too, because their addresses are worthless once
        // the module is closed.
        for (i4 i = 0; i < count; i++) functions[i] = lib_not_loaded;
        if (lib) dlclose(lib);
        lib = nullptr;
    }
    PCclib_load_end();
    if (library) *library = lib;
    return s;
}
