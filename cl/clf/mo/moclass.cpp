// The registry's own classes ("exp.glf.mo."): counters, memory, the class
// meta data and object ids, monitors, the string table and the trees; with
// the index, get and set methods only they use.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/clf/mo/moint.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/si.h"
#include "cl/hdr/st.h"

namespace {

// Publishes the registry through itself: tables of class rows name an index, a get and a set
// method for an id, and MO_define_own_classes registers them at set-up. The index method turns an
// instance text into an object pointer; the get or set method then works at the row's offset in
// that object. Single variables are reached through the row's data pointer, tree records by a
// search in the shared trees. Loading an object-id map ends in MO_oid_set, which links a named
// class to a numbered twin and attaches its instances there too.
constexpr i4 R = MO_READ;  // 0x2492

// --------------------------------------------------- internal methods

// Instances are class ids; the object is the class record.
STATUS MO_classid_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata) {
    MO_CLASS_NODE* c = nullptr;
    switch (msg) {
        case MO_INDEX_GET:
            if ((c = mo_get_class(instance)) == nullptr) return MO_NO_INSTANCE;
            *instdata = c;
            return OK;
        case MO_INDEX_GETNEXT:
            // The id passed in need not exist: the walk goes to the first id that sorts after it.
            if ((c = mo_next_class(instance)) == nullptr) return MO_NO_NEXT;
            *instdata = c;
            // The found id overwrites the position, so the same buffer can be passed in again to
            // go on. If it does not fit, *instdata is already set but the text is cut.
            return MOstrout(MO_INSTANCE_TRUNCATED, static_cast<const char*>(c->node.key),
                            linstance, instance);
        default: return MO_BAD_MSG;
    }
}

// Instances are the texts of the string table; the object is the record.
STATUS MO_strindex(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata) {
    switch (msg) {
        case MO_INDEX_GET: {
            SP_TREE_NODE key = {nullptr, nullptr, nullptr, instance};
            // The node is the first member of MO_STRING_NODE, so the address found is also that of
            // the record, and the rows' offsetof values apply to it.
            SP_TREE_NODE* s = SPlookup(&key, MO_strings);
            if (s == nullptr) return MO_NO_INSTANCE;
            *instdata = s;
            return OK;
        }
        case MO_INDEX_GETNEXT: {
            MO_STRING_NODE* s = mo_next_string(instance);
            if (s == nullptr) return MO_NO_NEXT;
            *instdata = s;
            return MOstrout(MO_INSTANCE_TRUNCATED, s->str, linstance, instance);
        }
        default: return MO_BAD_MSG;
    }
}

// Instances are monitor ids: class id, '.', monitor data in 22 digits.
STATUS MO_mon_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata) {
    if (msg != MO_INDEX_GET && msg != MO_INDEX_GETNEXT) return MO_BAD_MSG;
    MO_CLASS_NODE* cls = nullptr;
    u_i8 data = 0;
    const bool empty = instance[0] == '\0';
    if (!empty) {
        // Class ids contain dots themselves, so the split is at the last one:
        // "exp.glf.x.0000000000000000000042" gives class "exp.glf.x" and data 42.
        const char* dot = std::strrchr(instance, '.');
        if (dot == nullptr) return msg == MO_INDEX_GET ? MO_NO_INSTANCE : MO_NO_NEXT;
        std::string cid(instance, dot - instance);
        cls = mo_get_class(cid.c_str());
        // Base 10 is given outright because the digits are zero-padded; with base 0 a leading zero
        // would mean octal.
        data = std::strtoull(dot + 1, nullptr, 10);
        if (cls == nullptr && msg == MO_INDEX_GET) return MO_NO_INSTANCE;
    }
    MO_MONITOR_NODE* m = nullptr;
    if (msg == MO_INDEX_GET) {
        if ((m = mo_get_monitor(cls, data)) == nullptr) return MO_NO_INSTANCE;
        *instdata = m;
        return OK;
    }
    if (!empty && cls == nullptr) return MO_NO_NEXT;
    // The flag keeps the start of a walk apart from a real position whose monitor data is 0.
    if ((m = mo_next_monitor(cls, data, empty)) == nullptr) return MO_NO_NEXT;
    *instdata = m;
    return mo_monitor_id(m, linstance, instance);
}

// "exp.glf.mo.meta.class": the named class of a numbered one.
STATUS MO_class_get(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    auto* c = static_cast<MO_CLASS_NODE*>(object);
    const char* id = static_cast<const char*>(c->node.key);
    // A leading digit marks an object id. Class "12.7" twinned with "exp.glf.x" answers
    // "exp.glf.x", or an empty text without a twin; a named class answers its own id.
    if (std::isdigit(static_cast<unsigned char>(id[0])))
        id = c->twin ? static_cast<const char*>(c->twin->node.key) : "";
    return MOstrout(MO_VALUE_TRUNCATED, id, lsbuf, sbuf);
}

// "exp.glf.mo.meta.oid": the numbered twin of a named class.
STATUS MO_oid_get(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    auto* c = static_cast<MO_CLASS_NODE*>(object);
    const char* id = static_cast<const char*>(c->node.key);
    // The reverse of the test in MO_class_get: here the named class goes to its twin.
    if (!std::isdigit(static_cast<unsigned char>(id[0])))
        id = c->twin ? static_cast<const char*>(c->twin->node.key) : "";
    return MOstrout(MO_VALUE_TRUNCATED, id, lsbuf, sbuf);
}

// Gives class N (the object) the numbered twin T (the value).
STATUS MO_oid_set(i4 offset, i4 lsbuf, char* sbuf, i4 size, void* object) {
    auto* n = static_cast<MO_CLASS_NODE*>(object);
    // A twin is given once; a later write is refused, as the twin pointers must stay mutual.
    if (n->twin != nullptr) return MO_NO_WRITE;
    // An id that already names a class is no new twin: linking it again
    // would leave its old partner and its first-monitor pointer aimed at
    // records removed later.
    if (mo_get_class(sbuf) != nullptr) return MO_NO_WRITE;
    // The twin starts as a copy of the class's own record under the new id, so both share methods,
    // offset and data pointer.
    MO_CLASS_ROW row = {n->flags | MO_CLASSID_VAR, sbuf, n->size, n->perms, n->index,
                        n->offset, n->get, n->set, n->cdata, n->idx};
    // Keep the resolved index and data as they are.
    row.flags &= ~(MO_INDEX_VAR | MO_CDATA_VAR | MO_INDEX_CLASSID | MO_CDATA_CLASSID |
                   MO_CDATA_INDEX);
    STATUS st = mo_define_rows(1, &row);
    if (st != OK) return st;
    MO_CLASS_NODE* t = mo_get_class(sbuf);
    if (t == nullptr || t == n) return MO_NO_WRITE;
    t->flags = n->flags | MO_CLASSID_VAR;
    n->twin = t;
    t->twin = n;
    // Must follow both links: it sets the first-monitor pointer of the class and of its twin.
    mo_first_monitors(n);

    // The instances are gathered before the first attach, because MOattach adds records to the
    // tree that mo_next_instance walks.
    std::vector<MO_INSTANCE_NODE*> all;
    for (MO_INSTANCE_NODE* in = mo_next_instance(n, nullptr); in != nullptr;
         in = mo_next_instance(n, in->instance))
        all.push_back(in);
    for (MO_INSTANCE_NODE* in : all) {
        st = MOattach(in->iflags, static_cast<const char*>(t->node.key), in->instance, in->idata);
        if (st != OK) return st;
    }
    return OK;
}

// Reads an object-id map file of the files directory: "<class id> <oid>"
// per line, '#' comments.
STATUS MO_oidmap_set(i4 offset, i4 lsbuf, char* sbuf, i4 size, void* object) {
    // The name may come from a remote monitor: a plain file name of the
    // files directory, never a way elsewhere.
    if (!sbuf || !*sbuf || std::strchr(sbuf, '/') || std::strcmp(sbuf, ".") == 0 ||
        std::strcmp(sbuf, "..") == 0)
        return MO_BAD_MSG;
    LO_PATH nm, loc;
    char buf[LO_MAX_LOC + 1];
    STATUS st = NMloc(NM_FILES, LO_KIND_FILE, sbuf, &nm);
    if (st == OK) st = LOcopy(&nm, buf, &loc);
    if (st != OK) return st;
    TM_INSTANT when;
    if ((st = LOlast(&loc, &when)) != OK) return st;
    // The file is read again only if the name differs or the file is newer than the time kept:
    // with the same name and a kept time of 100, file time 100 is skipped and 120 is read.
    if (std::strcmp(sbuf, MO_oid_map) == 0 && TMcmp_stamp(&MO_map_time, &when) >= 0) return OK;
    std::snprintf(MO_oid_map, sizeof MO_oid_map, "%s", sbuf);
    MO_map_time = when;

    FILE* f = nullptr;
    if ((st = SIopen_regular(&loc, &f)) != OK) return st;
    std::vector<char> line(32000);
    st = OK;
    while (SIgetrec(line.data(), static_cast<i4>(line.size()), f) == OK) {
        char* words[3] = {nullptr, nullptr, nullptr};
        i4 count = 2;
        QZSTgetwords(line.data(), &count, words);
        // The count is tested first: on a blank line words[0] is still null and must not be read.
        if (count < 2 || words[0][0] == '#') continue;
        // The line "exp.glf.x 12.7" sets value "12.7" on instance "exp.glf.x", which
        // MO_classid_index resolves and MO_oid_set carries out; the class must therefore be
        // defined before the map is loaded.
        st = MOset(-1, "exp.glf.mo.meta.oid", words[0], words[1]);
    }
    std::fclose(f);
    return st;
}

// "exp.glf.mo.monitors.mon_id": the monitor's id.
STATUS MO_mon_id_get(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    // Here the id is a value, not an instance, so the truncation status is changed to the one get
    // methods use.
    const STATUS st = mo_monitor_id(static_cast<MO_MONITOR_NODE*>(object), lsbuf, sbuf);
    return st == OK ? OK : MO_VALUE_TRUNCATED;
}

STATUS MO_mon_class_get(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    auto* m = static_cast<MO_MONITOR_NODE*>(object);
    return MOstrout(MO_VALUE_TRUNCATED, static_cast<const char*>(m->mo_class->node.key), lsbuf,
                    sbuf);
}

// ------------------------------------------------------ class tables

#define MO_COUNTER(name, var) \
    {0, "exp.glf.mo.num." name, 4, R, nullptr, 0, MOintget, MOnoset, &var, MOcdata_index}

// The data pointer is the counter's address, and MOcdata_index offers it as the single instance
// "0"; size 4 must match the i4 behind it. The empty row has to stay last, as
// MO_define_own_classes passes no row count.
const MO_CLASS_ROW kCounters[] = {
    MO_COUNTER("attach", MO_nattach),
    MO_COUNTER("classdef", MO_nclassdef),
    MO_COUNTER("detach", MO_ndetach),
    MO_COUNTER("get", MO_nget),
    MO_COUNTER("getnext", MO_ngetnext),
    MO_COUNTER("del_monitor", MO_ndel_monitor),
    MO_COUNTER("set_monitor", MO_nset_monitor),
    MO_COUNTER("tell_monitor", MO_ntell_monitor),
    MO_COUNTER("mutex", MO_nmutex),
    MO_COUNTER("unmutex", MO_nunmutex),
    {},
};

const MO_CLASS_ROW kMemory[] = {
    MO_COUNTER("alloc", MO_nalloc),
    MO_COUNTER("free", MO_nfree),
    {0, "exp.glf.mo.mem.limit", 4, R, nullptr, 0, MOintget, MOintset, &MO_mem_limit,
     MOcdata_index},
    {0, "exp.glf.mo.mem.bytes", 4, R, nullptr, 0, MOintget, MOnoset, &MO_bytes_alloc,
     MOcdata_index},
    {},
};

constexpr char kMetaIndex[] = "exp.glf.mo.meta.classid";
// A write to file_name is what loads a map. In the meta rows the object is a class record;
// offsetof(SP_TREE_NODE, key) works on it because node is its first member.
const MO_CLASS_ROW kMeta[] = {
    {0, "exp.glf.mo.oid_map.file_name", sizeof MO_oid_map, 0x2592, nullptr, 0, MOstrget,
     MO_oidmap_set, MO_oid_map, MOcdata_index},
    {0, "exp.glf.mo.oid_map.file_time", 8, R, nullptr, 0, MOintget, MOnoset, &MO_map_time,
     MOcdata_index},
    {MO_INDEX_CLASSID, kMetaIndex, 0, R, nullptr, offsetof(SP_TREE_NODE, key), MOstrpget, MOnoset,
     nullptr, MO_classid_index},
    {0, "exp.glf.mo.meta.class", 0, R, kMetaIndex, 0, MO_class_get, MOnoset, nullptr,
     MO_classid_index},
    {0, "exp.glf.mo.meta.oid", 0, 0x6DB6, kMetaIndex, 0, MO_oid_get, MO_oid_set, nullptr,
     MO_classid_index},
    {0, "exp.glf.mo.meta.size", 4, R, kMetaIndex, offsetof(MO_CLASS_NODE, size), MOintget,
     MOnoset, nullptr, MO_classid_index},
    {0, "exp.glf.mo.meta.offset", 4, R, kMetaIndex, offsetof(MO_CLASS_NODE, offset), MOintget,
     MOnoset, nullptr, MO_classid_index},
    {0, "exp.glf.mo.meta.perms", 4, R, kMetaIndex, offsetof(MO_CLASS_NODE, perms), MOintget,
     MOnoset, nullptr, MO_classid_index},
    {0, "exp.glf.mo.meta.index", 0, R, kMetaIndex, offsetof(MO_CLASS_NODE, index), MOstrpget,
     MOnoset, nullptr, MO_classid_index},
    {},
};

constexpr char kMonIndex[] = "exp.glf.mo.monitors.mon_id";
// mon_block loads nothing: MOuivget at offset 0 prints the record's own address, while mon_data
// and monitor are loaded as 8-byte unsigned values.
const MO_CLASS_ROW kMonitors[] = {
    {MO_INDEX_CLASSID, kMonIndex, 0, R, nullptr, 0, MO_mon_id_get, MOnoset, nullptr,
     MO_mon_index},
    {0, "exp.glf.mo.monitors.classid", 0, R, kMonIndex, 0, MO_mon_class_get, MOnoset, nullptr,
     MO_mon_index},
    {0, "exp.glf.mo.monitors.mon_block", 0, R, kMonIndex, 0, MOuivget, MOnoset, nullptr,
     MO_mon_index},
    {0, "exp.glf.mo.monitors.mon_data", 8, R, kMonIndex, offsetof(MO_MONITOR_NODE, mon_data),
     MOuintget, MOnoset, nullptr, MO_mon_index},
    {0, "exp.glf.mo.monitors.monitor", 8, R, kMonIndex, offsetof(MO_MONITOR_NODE, monitor),
     MOuintget, MOnoset, nullptr, MO_mon_index},
    {0, "exp.glf.mo.monitors.qual_regexp", 0, R, kMonIndex,
     offsetof(MO_MONITOR_NODE, qual_regexp), MO_nullstr_get, MOnoset, nullptr, MO_mon_index},
    {},
};

constexpr char kStrIndex[] = "exp.glf.mo.strings.vals";
// The text lies inside the record, hence MOstrget and not MOstrpget. Its size must be 0: that
// makes the copy run to the NUL, while the declared 4 bytes of str would cut a text after 3
// characters.
const MO_CLASS_ROW kStrings[] = {
    {MO_INDEX_CLASSID, kStrIndex, 0, R, nullptr, offsetof(MO_STRING_NODE, str), MOstrget,
     MOnoset, nullptr, MO_strindex},
    {0, "exp.glf.mo.strings.refs", 4, R, kStrIndex, offsetof(MO_STRING_NODE, refs), MOintget,
     MOnoset, nullptr, MO_strindex},
    {0, "exp.glf.mo.strings.limit", 4, R, nullptr, 0, MOintget, MOnoset, &MO_max_str_bytes,
     MOcdata_index},
    {0, "exp.glf.mo.strings.bytes", 4, R, nullptr, 0, MOintget, MOnoset, &MO_str_bytes,
     MOcdata_index},
    {0, "exp.glf.mo.strings.defined", 4, R, nullptr, 0, MOintget, MOnoset, &MO_str_defined,
     MOcdata_index},
    {0, "exp.glf.mo.strings.deleted", 4, R, nullptr, 0, MOintget, MOnoset, &MO_str_deleted,
     MOcdata_index},
    {0, "exp.glf.mo.strings.freed", 4, R, nullptr, 0, MOintget, MOnoset, &MO_str_freed,
     MOcdata_index},
    {},
};

constexpr char kTreeIndex[] = "exp.glf.mo.sptrees.name";
#define MO_TREE_COUNTER(name, field)                                                          \
    {MO_CDATA_INDEX, "exp.glf.mo.sptrees." name, 4, R, kTreeIndex,                            \
     offsetof(SP_TREE_HEAD, field), MOintget, MOnoset, nullptr, MOidata_index}
// The object is a tree head, found as attached instance data. MOidata_index takes its cdata as the
// id of the class whose instances to search; the rows leave that column null and carry
// MO_CDATA_INDEX instead.
const MO_CLASS_ROW kTrees[] = {
    {MO_INDEX_CLASSID | MO_CDATA_INDEX, kTreeIndex, 0, R, nullptr, offsetof(SP_TREE_HEAD, name),
     MOstrpget, MOnoset, nullptr, MOidata_index},
    MO_TREE_COUNTER("lookups", lookups),
    MO_TREE_COUNTER("lkpcmps", lkpcmps),
    MO_TREE_COUNTER("enqs", enqs),
    MO_TREE_COUNTER("enqcmps", enqcmps),
    MO_TREE_COUNTER("splays", splays),
    MO_TREE_COUNTER("splayloops", splayloops),
    MO_TREE_COUNTER("prevnexts", prevnexts),
    {},
};

}  // namespace

// Padding to 22 digits makes the ids of one class sort as text in the order of their data: 9 ends
// in "09", 10 in "10". MO_mon_index takes this form apart again, so both must change together.
STATUS mo_monitor_id(const MO_MONITOR_NODE* mon, i4 len, char* buf) {
    char digits[32];
    MOptrout(OK, mon->mon_data, sizeof digits, digits);
    std::string id = static_cast<const char*>(mon->mo_class->node.key);
    id += '.';
    id += digits;
    return MOstrout(MO_INSTANCE_TRUNCATED, id.c_str(), len, buf);
}

// Needs the four trees to exist, since it stores names into their heads. The rows come first
// because the attaches name kTreeIndex, a class defined by kTrees.
STATUS MO_define_own_classes() {
    for (const MO_CLASS_ROW* t : {kCounters, kMemory, kMeta, kMonitors, kStrings, kTrees}) {
        const STATUS st = mo_define_rows(MO_ALL_ROWS, t);
        if (st != OK) return st;
    }
    const struct {
        SP_TREE_HEAD* tree;
        const char* name;
    } trees[] = {{MO_classes, "mo_classes"},
                 {MO_instances, "mo_instances"},
                 {MO_strings, "mo_strings"},
                 {MO_monitors, "mo_monitors"}};
    for (auto& t : trees) {
        t.tree->name = t.name;
        const STATUS st = MOattach(0, kTreeIndex, t.name, t.tree);
        if (st != OK) return st;
    }
    return OK;
}
