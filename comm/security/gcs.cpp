// The security mechanism dispatcher: the process-wide block, loading and
// configuring mechanisms, and routing each operation to a mechanism.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "cl/hdr/cv.h"
#include "cl/hdr/dl.h"
#include "cl/hdr/gc.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tr.h"
#include "comm/security/gcsint.h"

// Routes security operations to mechanisms through one process-wide block, and loads and
// configures the mechanisms in it. A call enters at QZgcs_call, which sets the block up on the
// first initialization, and goes through gcs_call_mech to the entry function in the mechanism's
// slot of mech_array. Slot GCS_NO_MECH holds gcs_cntrl, the dispatcher itself, which answers init,
// term, info and set and passes authentication on to the mechanism configured for that purpose, or
// validation to the one named in the object. Initialization must come first; init_cnt pairs it
// with terminations, and at zero the block is given up.
const GCXLIST gcs_tr_ops[] = {
    {GCS_OP_INIT, "GCS_OP_INIT"},         {GCS_OP_TERM, "GCS_OP_TERM"},
    {GCS_OP_INFO, "GCS_OP_INFO"},         {GCS_OP_SET, "GCS_OP_SET"},
    {GCS_OP_VALIDATE, "GCS_OP_VALIDATE"}, {GCS_OP_USR_AUTH, "GCS_OP_USR_AUTH"},
    {GCS_OP_PWD_AUTH, "GCS_OP_PWD_AUTH"}, {GCS_OP_SRV_KEY, "GCS_OP_SRV_KEY"},
    {GCS_OP_SRV_AUTH, "GCS_OP_SRV_AUTH"}, {GCS_OP_REM_AUTH, "GCS_OP_REM_AUTH"},
    {GCS_OP_RELEASE, "GCS_OP_RELEASE"},   {GCS_OP_IP_AUTH, "GCS_OP_IP_AUTH"},
    {GCS_OP_E_INIT, "GCS_OP_E_INIT"},     {GCS_OP_E_CONFIRM, "GCS_OP_E_CONFIRM"},
    {GCS_OP_E_ENCODE, "GCS_OP_E_ENCODE"}, {GCS_OP_E_DECODE, "GCS_OP_E_DECODE"},
    {GCS_OP_E_TERM, "GCS_OP_E_TERM"},     {0, nullptr},
};

// The lists are handed to the lookup without a count, so the row with the null text has to stay
// last.
const GCXLIST gcs_tr_objs[] = {
    {GCS_USR_AUTH, "GCS_USR_AUTH"},   {GCS_PWD_AUTH, "GCS_PWD_AUTH"},
    {GCS_SRV_KEY, "GCS_SRV_KEY"},     {GCS_SRV_AUTH, "GCS_SRV_AUTH"},
    {GCS_REM_AUTH, "GCS_REM_AUTH"},   {GCS_E_INIT, "GCS_E_INIT"},
    {GCS_E_CONFIRM, "GCS_E_CONFIRM"}, {GCS_E_DATA, "GCS_E_DATA"},
    {GCS_DELEGATE, "GCS_DELEGATE"},   {0, nullptr},
};

const GCXLIST gcs_tr_parms[] = {
    {GCS_PARM_GET_KEY_FUNC, "GET_KEY_FUNC"},
    {GCS_PARM_USR_PWD_FUNC, "USR_PWD_FUNC"},
    {GCS_PARM_IP_FUNC, "IP_FUNC"},
    {0, nullptr},
};

// Null means not initialized. It points at gcs_block from the first initialization until a call
// ends with init_cnt at 0.
GCS_GLOBAL* QZgcs_global = nullptr;

namespace {

GCS_GLOBAL gcs_block;
bool gcs_block_used = false;  // a set-up has written the block

// The dispatcher's own description. Being available lets gcs_call_mech through to gcs_cntrl, while
// the empty capability mask makes gcs_check_caps refuse GCS_NO_MECH for a purpose that needs a
// real mechanism.
GCS_MECH_INFO gcs_info = {"<internal>", GCS_NO_MECH, 2, 0, GCS_AVAIL, 0, 0};

// Sizes words[] and limits gcu_words alike. The block's mechanism list must therefore hold up to
// 13 entries: three built-in ones and ten from the list.
constexpr int GCS_MAX_LOAD = 10;   // further mechanisms in the list
constexpr char MECH_CLASS[] = "exp.gcf.gcs.mechanism";

// Default for mem_alloc_func, with gcs_free as its counterpart. gcs_init chooses the two
// separately, so a caller that brings its own must bring both, or blocks would go back to a
// different allocator than they came from.
void* gcs_alloc(u_i4 size) {
    STATUS status = OK;
    return QZMEreqmem(0, size, 1, &status);
}

void gcs_free(void* block) { MEfree(block); }

// Reports to the error callback; every parameter is a text.
void report(STATUS status, std::initializer_list<const char*> texts) {
    GCS_GLOBAL* cb = QZgcs_global;
    if (!cb || !cb->err_func) return;
    // The array lives on the stack, so the callback may use the parameters only during the call.
    // Five is what the longest report, a failed bind, needs; further texts are dropped.
    ER_MSG_PARAM params[5];
    i4 n = 0;
    for (const char* t : texts) {
        if (n == 5) break;
        params[n].er_size = -1;
        // A null text goes out as an empty one, so the callback meets no null value.
        params[n].er_value = const_cast<char*>(t ? t : "");
        ++n;
    }
    cb->err_func(status, n, params);
}

// A mechanism's own status beside a report, when it says more than FAIL.
void report_status(STATUS status) {
    GCS_GLOBAL* cb = QZgcs_global;
    if (cb && cb->err_func && status != OK && status != FAIL) cb->err_func(status, 0, nullptr);
}

// Appends the texts to out (size bytes, NUL included) as far as they fit.
void append(char* out, size_t size, size_t& len, std::initializer_list<const char*> texts) {
    for (const char* t : texts) {
        // len stays at or below size - 1, which keeps the subtraction from wrapping and leaves a
        // byte for the NUL. With size 8 and len 5, "abcd" is cut to "ab", len becomes 7 and later
        // texts add nothing.
        const size_t n = std::min(std::strlen(t), size - 1 - len);
        std::memcpy(out + len, t, n);
        len += n;
    }
    out[len] = '\0';
}

// The configuration value "qz.<host>.gcf." followed by the key's parts, or
// null; the key is cut at 255 bytes and the name at 511.
const char* config(std::initializer_list<const char*> key) {
    // The key is joined first and then placed behind the prefix: on host "h", {"mech.", "abc",
    // ".module"} asks for "qz.h.gcf.mech.abc.module".
    char rest[256];
    size_t rest_len = 0;
    append(rest, sizeof rest, rest_len, key);
    char name[512];
    size_t len = 0;
    append(name, sizeof name, len, {SystemCfgPrefix, ".", gcs_block.config_host, ".gcf.", rest});
    const char* value = nullptr;
    // Any failure looks like a missing key, so callers fall back to their defaults. config_func
    // and config_host must be set before the first use, which gcs_init does.
    if (gcs_block.config_func(name, &value) != OK) return nullptr;
    return value;
}

const char* mech_name(i4 id) {
    // An id without a registered mechanism still gives a printable name, so trace and report lines
    // can pass ids that came from a caller or an object.
    if (id < 0 || id >= GCS_MECH_MAX || !gcs_block.mech_array[id].info) return "<unknown>";
    return gcs_block.mech_array[id].info->mech_name;
}

// Managed objects of the block and of each mechanism.
const MO_CLASS_ROW gcs_classes[] = {
    {0, "exp.gcf.gcs.default_mechanism", 1, MO_READ | MO_WRITE, nullptr, offsetof(GCS_GLOBAL, default_mech),
     MOuintget, MOintset, &gcs_block, MOcdata_index},
    {0, "exp.gcf.gcs.installation_mechanism", 1, MO_READ | MO_WRITE, nullptr,
     offsetof(GCS_GLOBAL, install_mech), MOuintget, MOintset, &gcs_block, MOcdata_index},
    {0, "exp.gcf.gcs.trace_level", 4, MO_READ | MO_WRITE, nullptr, offsetof(GCS_GLOBAL, trace_level), MOintget,
     MOintset, &gcs_block, MOcdata_index},
    {0, "exp.gcf.gcs.version", 4, MO_READ, nullptr, offsetof(GCS_GLOBAL, version), MOuintget, MOnoset,
     &gcs_block, MOcdata_index},
    {MO_INDEX_CLASSID, MECH_CLASS, 1, MO_READ, nullptr, offsetof(GCS_MECH_INFO, mech_id), MOuintget, MOnoset,
     nullptr, MOidata_index},
    {0, "exp.gcf.gcs.mechanism.name", 0, MO_READ, MECH_CLASS, offsetof(GCS_MECH_INFO, mech_name), MOstrpget,
     MOnoset, nullptr, MOidata_index},
    {0, "exp.gcf.gcs.mechanism.version", 4, MO_READ, MECH_CLASS, offsetof(GCS_MECH_INFO, mech_ver), MOintget,
     MOnoset, nullptr, MOidata_index},
    {0, "exp.gcf.gcs.mechanism.capabilities", 4, MO_READ, MECH_CLASS, offsetof(GCS_MECH_INFO, mech_caps),
     MOuintget, MOnoset, nullptr, MOidata_index},
    {0, "exp.gcf.gcs.mechanism.status", 4, MO_READ, MECH_CLASS, offsetof(GCS_MECH_INFO, mech_status), MOintget,
     MOnoset, nullptr, MOidata_index},
    {0, "exp.gcf.gcs.mechanism.encrypt_level", 4, MO_READ, MECH_CLASS, offsetof(GCS_MECH_INFO, mech_enc_lvl),
     MOintget, MOnoset, nullptr, MOidata_index},
    {0, "exp.gcf.gcs.mechanism.overhead", 4, MO_READ, MECH_CLASS, offsetof(GCS_MECH_INFO, mech_ovhd), MOintget,
     MOnoset, nullptr, MOidata_index},
    {},
};

// Fills the block before any mechanism runs, since each of them receives this block with
// GCS_OP_INIT. A null parm is accepted here and leaves the defaults; gcs_cntrl refuses it
// afterwards and QZgcs_call then drops the block again.
void gcs_init(const GCS_INIT_PARM* parm) {
    GCS_GLOBAL* cb = &gcs_block;
    // The block starts zeroed, as static storage does; a set-up after a
    // termination clears what the previous one left.
    if (gcs_block_used) std::memset(cb, 0, sizeof *cb);
    gcs_block_used = true;
    QZgcs_global = cb;
    cb->version = GCS_CB_VERSION;

    STlcopy(PMhost(), cb->config_host, sizeof cb->config_host - 1);
    GChostname(cb->local_host, sizeof cb->local_host);
    GCusername(cb->user_name, sizeof cb->user_name);

    cb->tr_func = TRdisplay;
    cb->tr_lookup = gcx_look;
    cb->tr_ops = gcs_tr_ops;
    cb->tr_objs = gcs_tr_objs;
    cb->tr_parms = gcs_tr_parms;
    cb->config_func = PMget;
    cb->user_func = GCusername;
    // Placeholders until gcs_init_mechs has read the configuration. With GCS_NO_MECH as the
    // choice, dispatch_purpose refuses the purpose's operations.
    cb->install_mech = GCS_MECH_VARNEL;
    cb->default_mech = GCS_NO_MECH;
    cb->usr_mech = cb->pwd_mech = cb->srv_mech = cb->rem_mech = {GCS_NO_MECH, 0};
    // This slot is what leads calls for GCS_NO_MECH to gcs_cntrl. It is not entered in
    // mechanisms[], so gcs_term neither calls it nor clears it.
    cb->mech_array[GCS_NO_MECH] = {&gcs_info, gcs_cntrl, nullptr};

    cb->mem_alloc_func = parm && parm->mem_alloc_func ? parm->mem_alloc_func : gcs_alloc;
    cb->mem_free_func = parm && parm->mem_free_func ? parm->mem_free_func : gcs_free;
    if (parm) {
        cb->err_func = parm->err_func;
        cb->msg_func = parm->msg_func;
    }

    // The configuration has to be loaded before the trace level is looked up and before config()
    // is first used. The result of the load is not examined: keys that cannot be read simply leave
    // the defaults in force.
    STATUS status = PMinit();
    if (status == OK || status == PM_NO_INIT) PMload(nullptr, nullptr);

    char* level = nullptr;
    gcu_get_tracesym("QZ_GCS_TRACE", "!.gcs_trace_level", &level);
    if (level && *level) CVan(level, &cb->trace_level);

    // The rows of MECH_CLASS have no object of their own; gcs_mech_init attaches one instance for
    // each mechanism, under its id.
    MOclassdef(MO_ALL_ROWS, gcs_classes);
}

// One matching bit of caps is enough. An empty slot counts as disabled, not as unknown. The id is
// used as an index unchecked, so it must lie within mech_array.
STATUS gcs_check_caps(i4 mech, u_i4 caps) {
    const GCS_MECH_INFO* info = gcs_block.mech_array[mech].info;
    if (!info || info->mech_status != GCS_AVAIL) return E_GC1005_GCS_MECH_DISABLED;
    if (!(info->mech_caps & caps)) return E_GC1003_GCS_OP_UNSUPPORTED;
    return OK;
}

// Starts one mechanism, asks for its description and enters it in the block. Until the entry is
// made gcs_term does not know the mechanism, so each failure after a successful GCS_OP_INIT ends
// it here. Unloading the module is left to the caller. FAIL suffices as the result, because the
// cause has been reported already.
STATUS gcs_mech_init(const char* name, GCS_MECH_FUNC entry, DL_HANDLE_BLOCK* module) {
    GCS_GLOBAL* cb = &gcs_block;
    GCS_TRACE(cb, 1)("GCS init: initializing mechanism: %s\n", name);
    STATUS status = entry(GCS_OP_INIT, cb);
    if (status != OK) {
        GCS_TRACE(cb, 0)("GCS init: mechanism %s init failed, status 0x%x\n", name, status);
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", status);
        report(E_GC1020_GCS_MECH_INIT, {name, text});
        report_status(status);
        return FAIL;
    }
    GCS_INFO_PARM info = {};
    status = entry(GCS_OP_INFO, &info);
    // An entry function must describe exactly one mechanism, although the parameter block could
    // carry several.
    if (status != OK || info.mech_count != 1 || !info.mech_info || !info.mech_info[0]) {
        GCS_TRACE(cb, 0)("GCS init: mechanism %s info request failed, status 0x%x\n", name, status);
        report(E_GC1021_GCS_MECH_INFO, {name});
        report_status(status);
        entry(GCS_OP_TERM, nullptr);
        return FAIL;
    }
    GCS_MECH_INFO* mi = info.mech_info[0];
    // The first holder of an id keeps it. Because the dispatcher occupies slot GCS_NO_MECH, a
    // mechanism that claims this id is refused here too.
    if (cb->mech_array[mi->mech_id].info) {
        GCS_TRACE(cb, 0)("GCS init: mechanism %s has same ID (%d) as mechanism %s\n", name, mi->mech_id,
                         cb->mech_array[mi->mech_id].info->mech_name);
        char id[8];
        std::snprintf(id, sizeof id, "%d", mi->mech_id);
        report(E_GC1025_GCS_MECH_DUP_ID, {name, cb->mech_array[mi->mech_id].info->mech_name, id});
        entry(GCS_OP_TERM, nullptr);
        return FAIL;
    }
    // Entered before the configuration is consulted, so a disabled mechanism still holds its id,
    // is found by name and gets its termination call.
    cb->mech_array[mi->mech_id] = {mi, entry, module};
    cb->mechanisms[cb->mech_cnt++] = mi;
    char instance[8];
    std::snprintf(instance, sizeof instance, "%d", mi->mech_id);
    MOattach(MO_INSTANCE_VAR, MECH_CLASS, instance, mi);

    // Without this key the status from the mechanism's own description stands; "true" makes it
    // available even if it described itself otherwise.
    const char* enabled = config({"mech.", mi->mech_name, ".enabled"});
    if (enabled) {
        if (!strcasecmp(enabled, "true")) {
            mi->mech_status = GCS_AVAIL;
        } else if (!strcasecmp(enabled, "false")) {
            mi->mech_status = GCS_DISABLED;
        } else {
            GCS_TRACE(cb, 0)("GCS init: invalid configuration value, '%s', for %s\n", enabled, mi->mech_name);
            // An unreadable setting disables the mechanism, so a mistyped "false" cannot leave it
            // in use.
            mi->mech_status = GCS_DISABLED;
        }
    }
    if (mi->mech_status != GCS_AVAIL) GCS_TRACE(cb, 3)("GCS init: mechanism disabled: %s\n", mi->mech_name);
    return OK;
}

// Stores the mechanism a configuration key names into *target.
STATUS gcs_config_mech(const char* key, u_i1 default_id, u_i1* target) {
    // Names are matched against registered mechanisms, so this must run after they are loaded.
    // *target is set on every path, to GCS_NO_MECH when the name is unknown.
    const char* value = config({key});
    if (!value) {
        *target = default_id;
        return OK;
    }
    // Taken out before gcs_mech_id, which answers -1 for "none" and would have it reported as an
    // unknown name.
    if (!strcasecmp(value, "none")) {
        *target = GCS_NO_MECH;
        return OK;
    }
    // Must mean this key's own default. gcs_mech_id would turn it into the installation mechanism,
    // which is wrong for remote authentication, whose default is GCS_NO_MECH.
    if (!strcasecmp(value, "default")) {
        *target = default_id;
        return OK;
    }
    i4 id = gcs_mech_id(value);
    if (id >= 0) {
        *target = static_cast<u_i1>(id);
        return OK;
    }
    GCS_TRACE(&gcs_block, 0)("GCS: unknown mechanism: %s\n", value);
    report(E_GC1022_GCS_MECH_NAME, {value});
    *target = GCS_NO_MECH;
    return E_GC1004_GCS_MECH_UNKNOWN;
}

// One purpose's choice: mechanism, capability check and restriction.
STATUS config_purpose(const char* mech_key, const char* restrict_key, u_i1 default_id, u_i4 cap,
                      bool check_none, const char* purpose, i4 op, GCS_MECH_CHOICE* choice) {
    GCS_GLOBAL* cb = &gcs_block;
    // An unknown name leaves the choice empty; the check judges that.
    gcs_config_mech(mech_key, default_id, &choice->mech_id);
    STATUS status = OK;
    // With check_none an empty choice is checked as well and fails as unsupported, which makes the
    // purpose mandatory: user and server authentication. Password and remote authentication may
    // stay without a mechanism.
    if (check_none || choice->mech_id != GCS_NO_MECH) status = gcs_check_caps(choice->mech_id, cap);
    const char* restricted = config({restrict_key});
    // A missing or different value leaves the choice unrestricted, as gcs_init set it. A
    // restricted purpose accepts, at validation, only objects of the configured mechanism.
    if (restricted) {
        if (!strcasecmp(restricted, "true")) choice->restricted = 1;
        else if (!strcasecmp(restricted, "false")) choice->restricted = 0;
    }
    GCS_TRACE(cb, 1)("GCS init: %s mechanism: %s %s %s\n", purpose, mech_name(choice->mech_id),
                     status == E_GC1005_GCS_MECH_DISABLED ? "(disabled)"
                     : status == E_GC1003_GCS_OP_UNSUPPORTED ? "(unsupported)" : "",
                     choice->restricted ? "[restricted]" : "");
    if (status == E_GC1005_GCS_MECH_DISABLED) {
        report(E_GC1027_GCS_MECH_DISABLED, {mech_name(choice->mech_id)});
    } else if (status == E_GC1003_GCS_OP_UNSUPPORTED) {
        report(E_GC1028_GCS_MECH_OP_UNSUPPORTED, {mech_name(choice->mech_id), gcx_look(gcs_tr_ops, op)});
    }
    return status;
}

// Works on whatever has been registered so far, so it also cleans up after an initialization that
// failed halfway.
void gcs_term() {
    GCS_GLOBAL* cb = &gcs_block;
    for (i4 i = 0; i < cb->mech_cnt; ++i) {
        GCS_MECH_INFO* mi = cb->mechanisms[i];
        GCS_MECH_ENTRY* me = &cb->mech_array[mi->mech_id];
        GCS_TRACE(cb, 1)("GCS term: shutting down mechanism: %s\n", mi->mech_name);
        char instance[8];
        std::snprintf(instance, sizeof instance, "%d", mi->mech_id);
        // The order matters: the managed object refers to the mechanism's description, and the
        // entry function may lie in the module. Both must be finished with before the module is
        // unloaded.
        MOdetach(MECH_CLASS, instance);
        me->entry(GCS_OP_TERM, nullptr);
        // Built-in mechanisms have no module and are only cleared.
        if (me->module) {
            CL_SYSCALL_ERROR err;
            QZDLunload(me->module, &err);
        }
        *me = {};
        cb->mechanisms[i] = nullptr;
    }
    cb->mech_cnt = 0;
}

// A mechanism that fails does not stop the loop, so one start reports all the faulty entries; the
// result is a failure all the same.
STATUS load_mechanisms(const char* list) {
    GCS_GLOBAL* cb = &gcs_block;
    // words[] points into this copy, which is edited in place while the configuration's text stays
    // as it is. A list longer than 511 bytes is cut.
    char copy[512];
    STlcopy(list, copy, sizeof copy - 1);
    char* words[GCS_MAX_LOAD];
    i4 count = gcu_words(copy, nullptr, words, ',', GCS_MAX_LOAD);

    // Directory for mechanisms without a location of their own: the configured one, else the
    // installation's library directory.
    char default_dir[LO_MAX_LOC + 1] = "";
    if (const char* dir = config({"mechanism_location"})) {
        STlcopy(dir, default_dir, sizeof default_dir - 1);
    } else {
        LO_PATH loc = {};
        char* text = nullptr;
        if (NMloc(NM_LIB, LO_KIND_DIR, nullptr, &loc) == OK && LOtos(&loc, &text) == OK && text)
            STlcopy(text, default_dir, sizeof default_dir - 1);
    }

    bool failed = false;
    for (i4 i = 0; i < count; ++i) {
        char* name = words[i];
        while (*name == ' ') ++name;
        QZSTtrmwhite(name);
        if (!*name || !strcasecmp(name, "none")) continue;
        // Each key is optional. A mechanism "abc" with none of them is loaded as module "abc" from
        // the default directory and entered at gcs_mech_call.
        const char* dir = config({"mech.", name, ".location"});
        const char* module = config({"mech.", name, ".module"});
        const char* entry = config({"mech.", name, ".entry"});
        if (!dir) dir = default_dir;
        if (!module) module = name;
        if (!entry) entry = "gcs_mech_call";
        GCS_TRACE(cb, 1)("GCS load: loading %s (module %s) in %s, entry %s\n", name, module, dir, entry);

        char dirbuf[LO_MAX_LOC + 1];
        STlcopy(dir, dirbuf, sizeof dirbuf - 1);
        LO_PATH loc = {};
        DL_HANDLE_BLOCK* handle = nullptr;
        CL_SYSCALL_ERROR err;
        STATUS status = LOfroms(LO_KIND_DIR, dirbuf, &loc);
        if (status == OK) status = QZDLprepare_loc(nullptr, module, nullptr, &loc, 0, &handle, &err);
        if (status != OK) {
            GCS_TRACE(cb, 0)("GCS load: error loading %s in %s (module %s), status 0x%x\n", name, dir, module,
                             status);
            char text[16];
            std::snprintf(text, sizeof text, "0x%x", status);
            report(E_GC1023_GCS_MECH_LOAD, {name, dir, module, text});
            failed = true;
            continue;
        }
        void* address = nullptr;
        status = QZDLbind(handle, entry, &address, &err);
        // A null address is a failure even when the bind reports OK, since it would be called as
        // the entry function.
        if (status != OK || !address) {
            GCS_TRACE(cb, 0)("GCS load: error binding %s in %s (module %s), status 0x%x\n", entry, dir, module,
                             status);
            char text[16];
            std::snprintf(text, sizeof text, "0x%x", status);
            report(E_GC1024_GCS_MECH_BIND, {entry, dir, module, name, text});
            QZDLunload(handle, &err);
            failed = true;
            continue;
        }
        // On success the handle belongs to the mechanism's slot and gcs_term unloads it. On
        // failure nothing in the block refers to it, and gcs_mech_init has already ended the
        // mechanism where needed, so it is unloaded here.
        if (gcs_mech_init(name, reinterpret_cast<GCS_MECH_FUNC>(address), handle) != OK) {
            QZDLunload(handle, &err);
            failed = true;
        }
    }
    return failed ? E_GC1006_GCS_MECH_INIT_FAIL : OK;
}

// The steps build on each other: built-in mechanisms, then those of the list, then the
// installation mechanism, then the purposes, which name loaded mechanisms and mostly default to
// the installation's.
STATUS gcs_init_mechs() {
    GCS_GLOBAL* cb = &gcs_block;
    struct {
        const char* name;
        GCS_MECH_FUNC entry;
    } builtin[] = {{"null", gcs_null}, {"system", gcs_system}, {"varnel", gcs_varnel}};
    for (const auto& b : builtin)
        if (gcs_mech_init(b.name, b.entry, nullptr) != OK) return E_GC1006_GCS_MECH_INIT_FAIL;

    const char* list = nullptr;
    // The "!.mechanisms" setting comes before the host's key; the two lists are not merged.
    if (cb->config_func("!.mechanisms", &list) != OK) list = config({"mechanisms"});
    if (list && *list) {
        STATUS status = load_mechanisms(list);
        if (status != OK) return status;
    }

    // The result is not used. An unknown name leaves install_mech at GCS_NO_MECH, and the
    // mandatory purposes below fail unless their own keys name a mechanism.
    gcs_config_mech("security_mechanism", GCS_MECH_VARNEL, &cb->install_mech);
    GCS_TRACE(cb, 1)("GCS init: installation mechanism: %s\n", mech_name(cb->install_mech));

    // The first purpose that fails ends the sequence, and the later ones keep GCS_NO_MECH.
    STATUS status = config_purpose("user_mechanism", "restrict_usr_auth", cb->install_mech, GCS_CAP_USR_AUTH,
                                   true, "user authentication", GCS_OP_USR_AUTH, &cb->usr_mech);
    if (status == OK)
        status = config_purpose("password_mechanism", "restrict_pwd_auth", cb->install_mech, GCS_CAP_PWD_AUTH,
                                false, "password authentication", GCS_OP_PWD_AUTH, &cb->pwd_mech);
    if (status == OK)
        status = config_purpose("server_mechanism", "restrict_srv_auth", cb->install_mech, GCS_CAP_SRV_AUTH,
                                true, "server authentication", GCS_OP_SRV_AUTH, &cb->srv_mech);
    if (status == OK)
        status = config_purpose("remote_mechanism", "restrict_rem_auth", GCS_NO_MECH, GCS_CAP_REM_AUTH, false,
                                "remote authentication", GCS_OP_REM_AUTH, &cb->rem_mech);
    return status;
}

STATUS gcs_call_mech(i4 mech, i4 op, void* parms) {
    // The mask keeps the index within 0 to 255 whatever the caller passes.
    const GCS_MECH_ENTRY* me = &gcs_block.mech_array[mech & 0xFF];
    if (!me->info || !me->entry) return E_GC1004_GCS_MECH_UNKNOWN;
    if (me->info->mech_status == GCS_DISABLED) return E_GC1005_GCS_MECH_DISABLED;
    if (me->info->mech_status != GCS_AVAIL) return E_GC1000_GCS_MECH_STATUS;
    // Remote and IP authentication are one service under two operation codes. Version 1 mechanisms
    // take only the remote code, later ones the IP code: a version 2 mechanism called with
    // GCS_OP_REM_AUTH receives GCS_OP_IP_AUTH. Mechanisms without the capability get the operation
    // unchanged.
    if (me->info->mech_caps & GCS_CAP_IP_AUTH) {
        if (op == GCS_OP_REM_AUTH && me->info->mech_ver > 1) op = GCS_OP_IP_AUTH;
        else if (op == GCS_OP_IP_AUTH && me->info->mech_ver == 1) op = GCS_OP_REM_AUTH;
    }
    return me->entry(op, parms);
}

// An object's prefix checks common to validation and release.
STATUS check_token(const u_i1* token, i4 length) {
    GCS_GLOBAL* cb = &gcs_block;
    // Checked before any byte is read. Callers go on to bytes 4 and 5, the mechanism id and the
    // object type, so GCS_PREFIX_SIZE has to cover them.
    if (!token || length < GCS_PREFIX_SIZE) {
        GCS_TRACE(cb, 0)("GCS call: invalid object length: %d\n", length);
        return E_GC1011_GCS_INVALID_PARM;
    }
    if (std::memcmp(token, "GCSO", 4) != 0) {
        // Put together byte by byte, so the trace reads the same on every byte order; the expected
        // "GCSO" would be 0x4743534f.
        u_i4 id = (static_cast<u_i4>(token[0]) << 24) | (static_cast<u_i4>(token[1]) << 16) |
                  (static_cast<u_i4>(token[2]) << 8) | token[3];
        GCS_TRACE(cb, 0)("GCS call: invalid object ID: 0x%x\n", id);
        return E_GC1011_GCS_INVALID_PARM;
    }
    return OK;
}

STATUS dispatch_purpose(i4 op, const GCS_MECH_CHOICE* choice, u_i4 cap, void* parms) {
    GCS_GLOBAL* cb = &gcs_block;
    if (choice->mech_id == GCS_NO_MECH) {
        GCS_TRACE(cb, 0)("GCS call: no mechanism configured for operation: %s\n", gcs_op_name(cb, op));
        return E_GC1003_GCS_OP_UNSUPPORTED;
    }
    // Checked at each call and not only at start, because the fixed choice for IP authentication
    // never went through config_purpose.
    STATUS status = gcs_check_caps(choice->mech_id, cap);
    if (status != OK) {
        report(E_GC1028_GCS_MECH_OP_UNSUPPORTED, {mech_name(choice->mech_id), gcs_op_name(cb, op)});
        GCS_TRACE(cb, 0)("GCS call: op unsupported by configured mechanism: %s %s 0x%x\n",
                         mech_name(choice->mech_id), gcs_op_name(cb, op), status);
        return status;
    }
    return gcs_call_mech(choice->mech_id, op, parms);
}

}  // namespace

// Has the signature of a mechanism's entry function, so the dispatcher is called like any other
// mechanism. Apart from its own housekeeping it picks a mechanism and goes back through
// gcs_call_mech.
STATUS gcs_cntrl(i4 op, void* parms) {
    GCS_GLOBAL* cb = &gcs_block;
    switch (op) {
    case GCS_OP_INIT: {
        auto* p = static_cast<GCS_INIT_PARM*>(parms);
        // Refused before init_cnt is touched, so a rejected call needs no termination.
        if (!p || (p->version != 1 && p->version != 2)) return E_GC1012_GCS_BAD_SET_PARM;
        // Only the first initialization loads mechanisms. Later ones just add to the count, and
        // the callbacks in their parameters are not taken over.
        if (cb->init_cnt++ > 0) return OK;
        STATUS status = gcs_init_mechs();
        if (status != OK) {
            GCS_TRACE(cb, 0)("GCS init: mechanism init failure, status %x\n", status);
            // Ends the mechanisms that did start. The count returns to 0, so QZgcs_call gives up
            // the block and a later initialization begins afresh.
            gcs_term();
            cb->init_cnt--;
        }
        return status;
    }
    case GCS_OP_TERM:
        if (cb->init_cnt > 0 && --cb->init_cnt == 0) gcs_term();
        return OK;
    case GCS_OP_INFO: {
        auto* p = static_cast<GCS_INFO_PARM*>(parms);
        p->mech_count = cb->mech_cnt;
        // The caller gets the block's own array, not a copy; the last termination clears its
        // entries.
        p->mech_info = cb->mechanisms;
        return OK;
    }
    case GCS_OP_SET: {
        auto* p = static_cast<GCS_SET_PARM*>(parms);
        GCS_TRACE(cb, 1)("GCS set: parameter %s\n", cb->tr_lookup(gcs_tr_parms, p->parm_id));
        // The buffer holds the function pointer itself, 8 bytes long, and is copied bytewise so
        // that it need not be aligned.
        if (p->length != 8 || !p->buffer) return E_GC1012_GCS_BAD_SET_PARM;
        switch (p->parm_id) {
        case GCS_PARM_GET_KEY_FUNC:
            std::memcpy(&cb->get_key_func, p->buffer, sizeof cb->get_key_func);
            return OK;
        case GCS_PARM_USR_PWD_FUNC:
            std::memcpy(&cb->usr_pwd_func, p->buffer, sizeof cb->usr_pwd_func);
            return OK;
        case GCS_PARM_IP_FUNC:
            std::memcpy(&cb->ip_func, p->buffer, sizeof cb->ip_func);
            return OK;
        default:
            return E_GC1012_GCS_BAD_SET_PARM;
        }
    }
    case GCS_OP_USR_AUTH:
        return dispatch_purpose(op, &cb->usr_mech, GCS_CAP_USR_AUTH, parms);
    case GCS_OP_PWD_AUTH:
        return dispatch_purpose(op, &cb->pwd_mech, GCS_CAP_PWD_AUTH, parms);
    case GCS_OP_SRV_KEY:
    case GCS_OP_SRV_AUTH:
        return dispatch_purpose(op, &cb->srv_mech, GCS_CAP_SRV_AUTH, parms);
    case GCS_OP_REM_AUTH:
        return dispatch_purpose(op, &cb->rem_mech, GCS_CAP_REM_AUTH, parms);
    case GCS_OP_IP_AUTH: {
        // IP authentication has no configuration key; it always goes to this mechanism.
        GCS_MECH_CHOICE varnel = {GCS_MECH_VARNEL, 0};
        return dispatch_purpose(op, &varnel, GCS_CAP_IP_AUTH, parms);
    }
    case GCS_OP_VALIDATE: {
        auto* p = static_cast<GCS_VALID_PARM*>(parms);
        STATUS status = check_token(p->token, p->length);
        if (status != OK) return status;
        u_i1 own = p->token[4];
        u_i1 obj = p->token[5];
        u_i1 mech = own;
        // Stays null for object types without a configured purpose; those go to the mechanism that
        // the object names.
        const GCS_MECH_CHOICE* choice = nullptr;
        switch (obj) {
        case GCS_USR_AUTH: choice = &cb->usr_mech; break;
        case GCS_PWD_AUTH: choice = &cb->pwd_mech; break;
        case GCS_SRV_AUTH: choice = &cb->srv_mech; break;
        case GCS_REM_AUTH: choice = &cb->rem_mech; break;
        default: break;
        }
        if (choice && choice->restricted) mech = choice->mech_id;
        // Without a restriction mech equals own. If the purpose is restricted to mechanism 2 and
        // the object names 3, the two differ and validation is refused. GCS_NO_MECH is refused as
        // well, since its slot would lead straight back to this function.
        if (mech == GCS_NO_MECH || mech != own) {
            GCS_TRACE(cb, 0)("GCS call: %s validation restricted to %s: %s object\n", gcs_obj_name(cb, obj),
                             mech_name(mech), mech_name(own));
            report(E_GC1026_GCS_RESTRICTED, {gcs_obj_name(cb, obj), mech_name(own), mech_name(mech)});
            return E_GC100C_GCS_VALIDATION_RESTRICTED;
        }
        GCS_TRACE(cb, 1)("GCS call: validating %s with mechanism %s\n", gcs_obj_name(cb, obj), mech_name(mech));
        return gcs_call_mech(mech, op, parms);
    }
    case GCS_OP_RELEASE: {
        auto* p = static_cast<GCS_REL_PARM*>(parms);
        STATUS status = check_token(p->token, p->length);
        if (status != OK) return status;
        GCS_TRACE(cb, 1)("GCS call: release %s with mechanism %s\n", gcs_obj_name(cb, p->token[5]),
                         mech_name(p->token[4]));
        return gcs_call_mech(p->token[4], op, parms);
    }
    case GCS_OP_E_INIT:
    case GCS_OP_E_CONFIRM:
    case GCS_OP_E_ENCODE:
    case GCS_OP_E_DECODE:
    case GCS_OP_E_TERM:
        // Encryption has no configured purpose here; a caller must address the mechanism by its id
        // in QZgcs_call.
        return E_GC1003_GCS_OP_UNSUPPORTED;
    default:
        return E_GC1002_GCS_OP_UNKNOWN;
    }
}

STATUS QZgcs_call(i4 op, u_i1 mech, void* parms) {
    if (!QZgcs_global) {
        // Only an initialization addressed to the dispatcher may set up the block; one for a
        // single mechanism would find its slot empty.
        if (op != GCS_OP_INIT || mech != GCS_NO_MECH) return E_GC1001_GCS_NOT_INITIALIZED;
        gcs_init(static_cast<GCS_INIT_PARM*>(parms));
    }
    GCS_GLOBAL* cb = QZgcs_global;
    GCS_TRACE(cb, 1)("GCS call: %s, mechanism %s\n", gcs_op_name(cb, op), mech_name(mech));
    STATUS status = gcs_call_mech(mech, op, parms);
    // Moves the statuses 0x12700 to 0x127FF to 0xC0000 to 0xC00FF and keeps the low byte: 0x12705
    // becomes 0xC0005. Other values pass unchanged.
    if (status >= 0x12700 && status <= 0x127FF) status ^= 0xD2700;
    GCS_TRACE(cb, 1)("GCS call: %s, status 0x%x\n", gcs_op_name(cb, op), status);
    // Reached after the last termination or a failed first initialization. Further calls then get
    // E_GC1001_GCS_NOT_INITIALIZED until a new initialization.
    if (cb->init_cnt == 0) QZgcs_global = nullptr;
    return status;
}

i4 gcs_mech_id(const char* name) {
    const GCS_GLOBAL* cb = QZgcs_global;
    if (!cb || !name) return -1;
    // "none" and an unknown name both give -1, so a caller that has to tell them apart must test
    // for "none" first.
    if (!strcasecmp(name, "none")) return -1;
    if (!strcasecmp(name, "default")) return cb->install_mech;
    // Disabled mechanisms are found too; whether one may be used is decided by gcs_check_caps or
    // gcs_call_mech.
    for (i4 i = 0; i < cb->mech_cnt; ++i)
        if (!strcasecmp(name, cb->mechanisms[i]->mech_name)) return cb->mechanisms[i]->mech_id;
    return -1;
}

// -1 means not initialized or an operation without a purpose. A purpose that has no mechanism
// gives GCS_NO_MECH instead.
i4 gcs_default_mech(i4 op) {
    const GCS_GLOBAL* cb = QZgcs_global;
    if (!cb) return -1;
    switch (op) {
    case GCS_OP_USR_AUTH: return cb->usr_mech.mech_id;
    case GCS_OP_PWD_AUTH: return cb->pwd_mech.mech_id;
    case GCS_OP_SRV_KEY:
    case GCS_OP_SRV_AUTH: return cb->srv_mech.mech_id;
    case GCS_OP_REM_AUTH: return cb->rem_mech.mech_id;
    case GCS_OP_IP_AUTH: return GCS_MECH_VARNEL;
    default: return -1;
    }
}
