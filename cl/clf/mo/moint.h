// Internals of the managed-object registry: the four trees' records, the
// process state and the helpers the MO sources share.
#pragma once

#include <atomic>

#include "cl/hdr/mo.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/sp.h"
#include "cl/hdr/tm.h"

struct MO_MONITOR_NODE;

// A class, in MO_classes (key: the class id).
struct MO_CLASS_NODE {
    SP_TREE_NODE node;
    i4 flags;
    i4 size;
    i4 perms;
    const char* index;
    i4 offset;
    MO_GET_METHOD get;
    MO_SET_METHOD set;
    void* cdata;
    MO_INDEX_METHOD idx;
    MO_CLASS_NODE* twin;       // the same class under its object id, and back
    MO_MONITOR_NODE* monitor;  // first monitor of the class
};
static_assert(sizeof(MO_CLASS_NODE) == 112);

// An attached instance, in MO_instances (key: the record itself).
struct MO_INSTANCE_NODE {
    SP_TREE_NODE node;
    i4 iflags;
    const char* instance;
    MO_CLASS_NODE* classdef;
    void* idata;
};
static_assert(sizeof(MO_INSTANCE_NODE) == 64);

// A shared text, in MO_strings (key: the text). Costs n + 37 bytes.
struct MO_STRING_NODE {
    SP_TREE_NODE node;
    i4 refs;
    char str[4];  // the text and its NUL run on past the struct
};
inline constexpr i4 MO_STRING_OVERHEAD = 37;  // offsetof(str) + the NUL
static_assert(offsetof(MO_STRING_NODE, str) + 1 == MO_STRING_OVERHEAD);

// A monitor, in MO_monitors (key: the record itself).
struct MO_MONITOR_NODE {
    SP_TREE_NODE node;
    MO_CLASS_NODE* mo_class;
    MO_MONITOR_FUNC monitor;
    u_i8 mon_data;
    const char* qual_regexp;
};
static_assert(sizeof(MO_MONITOR_NODE) == 64);

inline constexpr i4 MO_CLASS_COST = 112;
inline constexpr i4 MO_INSTANCE_COST = 64;
inline constexpr i4 MO_MONITOR_COST = 64;

// Process state (MO.cpp). All guarded by MO_sem once set up.
extern SP_TREE_HEAD* MO_classes;
extern SP_TREE_HEAD* MO_instances;
extern SP_TREE_HEAD* MO_strings;
extern SP_TREE_HEAD* MO_monitors;
extern MU_LOCK MO_sem;
extern i4 MO_semcnt;
// 1 after MOon_off(MO_DISABLE); read by any thread.
extern std::atomic<u_i1> MO_disabled;
extern i4 MO_mem_limit, MO_bytes_alloc, MO_max_str_bytes, MO_str_bytes;
extern i4 MO_nattach, MO_nclassdef, MO_ndetach, MO_nget, MO_ngetnext, MO_ndel_monitor,
    MO_nset_monitor, MO_ntell_monitor, MO_nmutex, MO_nunmutex, MO_nalloc, MO_nfree, MO_nset;
extern i4 MO_str_defined, MO_str_deleted, MO_str_freed;
extern char MO_oid_map[256];
extern TM_INSTANT MO_map_time;

void MO_once();
STATUS MO_mutex();
void MO_unmutex();
void* MO_alloc(i4 size, STATUS* status);
void MO_free(void* record, i4 size);
// A shared copy of text (reference counted), or null with *status.
char* MO_defstring(const char* text, STATUS* status);
void MO_delstring(const char* text);

MO_CLASS_NODE* mo_get_class(const char* classid);
MO_INSTANCE_NODE* mo_get_instance(MO_CLASS_NODE* cls, const char* instance);
// The first instance of class cls after `instance` (null/empty: the first).
MO_INSTANCE_NODE* mo_next_instance(MO_CLASS_NODE* cls, const char* instance);
// The first class whose id sorts after classid (empty: the first class).
MO_CLASS_NODE* mo_next_class(const char* classid);
MO_STRING_NODE* mo_next_string(const char* text);
MO_MONITOR_NODE* mo_get_monitor(MO_CLASS_NODE* cls, u_i8 mon_data);
MO_MONITOR_NODE* mo_next_monitor(MO_CLASS_NODE* cls, u_i8 mon_data, bool from_start);
// Points cls and its twin at their first monitors.
void mo_first_monitors(MO_CLASS_NODE* cls);
// Tells the monitors of cls about an event; the first non-zero answer.
STATUS MO_tell_class(MO_CLASS_NODE* cls, const char* instance, const char* value, i4 event);
// Defines the rows with the lock held and MO set up.
STATUS mo_define_rows(i4 nelem, const MO_CLASS_ROW* rows);
// Defines MO's own classes and attaches its trees (set-up).
STATUS MO_define_own_classes();
// The id text of a monitor: class id, '.', 22 zero-padded digits.
STATUS mo_monitor_id(const MO_MONITOR_NODE* mon, i4 len, char* buf);
