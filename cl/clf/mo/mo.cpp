// The managed-object registry: set-up, the registry lock, class definition,
// attach and detach, get, get-next and set, monitors, the string table and
// the registry's own allocator accounting.

#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "cl/clf/mo/moint.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/tr.h"

SP_TREE_HEAD* MO_classes = nullptr;
SP_TREE_HEAD* MO_instances = nullptr;
SP_TREE_HEAD* MO_strings = nullptr;
SP_TREE_HEAD* MO_monitors = nullptr;
MU_LOCK MO_sem;
i4 MO_semcnt = 0;
std::atomic<u_i1> MO_disabled{0};
i4 MO_mem_limit = 0x1E4000;
i4 MO_bytes_alloc = 0;
i4 MO_max_str_bytes = 1048576;
i4 MO_str_bytes = 0;
i4 MO_nattach, MO_nclassdef, MO_ndetach, MO_nget, MO_ngetnext, MO_ndel_monitor, MO_nset_monitor,
    MO_ntell_monitor, MO_nmutex, MO_nunmutex, MO_nalloc, MO_nfree, MO_nset;
i4 MO_str_defined, MO_str_deleted, MO_str_freed;
char MO_oid_map[256];
TM_INSTANT MO_map_time;

namespace {

SP_TREE_HEAD mo_class_tree, mo_instance_tree, mo_string_tree, mo_monitor_tree;

// The thread whose MOclassdef runs (0: none). Written under "MO"; any
// thread reads it to see whether it is that thread.
std::atomic<MU_SID> mo_definer{0};
// One deferred class table per registry: a definition started from inside
// a running one on the same thread.
const MO_CLASS_ROW* mo_deferred_rows = nullptr;
i4 mo_deferred_n = 0;

int cmp_class(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}
int cmp_string(const void* a, const void* b) { return cmp_class(a, b); }

// First characters as signed bytes, then strcmp.
int cmp_text(const char* a, const char* b) {
    const i1 ca = static_cast<i1>(a[0]), cb = static_cast<i1>(b[0]);
    if (ca != cb) return ca < cb ? -1 : 1;
    return std::strcmp(a, b);
}

int cmp_instance(const void* a, const void* b) {
    const auto* x = static_cast<const MO_INSTANCE_NODE*>(a);
    const auto* y = static_cast<const MO_INSTANCE_NODE*>(b);
    const int c = cmp_text(static_cast<const char*>(x->classdef->node.key),
                           static_cast<const char*>(y->classdef->node.key));
    if (c != 0) return c;
    // A missing instance id (search only) sorts before every id of its class.
    if (x->instance == nullptr || y->instance == nullptr)
        return (x->instance ? 1 : 0) - (y->instance ? 1 : 0);
    return cmp_text(x->instance, y->instance);
}

int cmp_monitor(const void* a, const void* b) {
    const auto* x = static_cast<const MO_MONITOR_NODE*>(a);
    const auto* y = static_cast<const MO_MONITOR_NODE*>(b);
    if (x->mo_class != y->mo_class) return x->mo_class < y->mo_class ? -1 : 1;
    if (x->mon_data != y->mon_data) return x->mon_data < y->mon_data ? -1 : 1;
    return 0;
}

bool may_read(i4 perms, i4 request) { return (perms & ((request & MO_READ) | MO_ANY_READ)) != 0; }
bool may_write(i4 perms, i4 request) {
    return (perms & ((request & MO_WRITE) | MO_ANY_WRITE)) != 0;
}

// The node after where `key` would go: enqueue a stand-in, step past it
// and take it out again.
SP_TREE_NODE* after_key(SP_TREE_HEAD* tree, const void* key) {
    SP_TREE_NODE probe = {nullptr, nullptr, nullptr, key};
    SPenq(&probe, tree);
    SP_TREE_NODE* next = SPfnext(&probe);
    SPdelete(&probe, tree);
    return next;
}

void clear(char* buf, i4 len) {
    if (buf != nullptr && len > 0) buf[0] = '\0';
}

// Attach allocates outside the registry lock while definitions allocate
// under it, and the registry serves every thread: every allocation counts
// through these two, atomically, the bytes taken before the memory.

// Counts a request and takes `size` bytes of the limit: false, with
// MO_MEM_LIMIT_EXCEEDED, when they would reach it.
bool take_bytes(i4 size, STATUS* status) {
    std::atomic_ref<i4>(MO_nalloc).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<i4> bytes(MO_bytes_alloc);
    i4 before = bytes.load(std::memory_order_relaxed);
    do {
        if (before + size >= MO_mem_limit) {
            *status = MO_MEM_LIMIT_EXCEEDED;
            return false;
        }
    } while (!bytes.compare_exchange_weak(before, before + size, std::memory_order_relaxed));
    return true;
}

// Gives `size` bytes back; `freed` counts a record given back, not an
// allocation that failed after its bytes were taken.
void give_bytes(i4 size, bool freed) {
    if (freed) std::atomic_ref<i4>(MO_nfree).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<i4>(MO_bytes_alloc).fetch_sub(size, std::memory_order_relaxed);
}

// Class records are never given back (classes are never undefined) but
// by the definition that failed right after taking one: they are carved
// from blocks of kClassBlock records, and each is counted as MO_alloc and
// MO_free count a record of their own.
constexpr i4 kClassBlock = 32;
MO_CLASS_NODE* class_block = nullptr;  // the next free record of the block
i4 class_block_left = 0;

MO_CLASS_NODE* class_alloc(STATUS* status) {
    if (!take_bytes(MO_CLASS_COST, status)) return nullptr;
    if (class_block_left == 0) {
        STATUS st = OK;
        void* p = QZMEreqmem(0, sizeof(MO_CLASS_NODE) * kClassBlock, 0, &st);
        if (p == nullptr) {
            give_bytes(MO_CLASS_COST, false);
            TRdisplay("MO alloc error:  request for %d bytes returned status %x\n", MO_CLASS_COST, st);
            *status = st;
            return nullptr;
        }
        class_block = static_cast<MO_CLASS_NODE*>(p);
        class_block_left = kClassBlock;
    }
    class_block_left--;
    *status = OK;
    return class_block++;
}

// Releases a class record and the texts copied for it. The record is the
// last one taken: it goes back to its block.
void free_class(MO_CLASS_NODE* c, bool id_copied, bool index_copied, bool cdata_copied) {
    if (id_copied) MO_delstring(static_cast<const char*>(c->node.key));
    if (index_copied) MO_delstring(c->index);
    if (cdata_copied) MO_delstring(static_cast<const char*>(c->cdata));
    give_bytes(MO_CLASS_COST, true);
    if (c + 1 == class_block) {
        class_block = c;
        class_block_left++;
    }
}

STATUS define_row(const MO_CLASS_ROW& r) {
    MO_nclassdef++;
    if (mo_get_class(r.classid) != nullptr) return OK;  // the first definition stays
    if (((r.perms & (MO_READ | MO_ANY_READ)) && r.get == nullptr) ||
        ((r.perms & (MO_WRITE | MO_ANY_WRITE)) && r.set == nullptr))
        return MO_NULL_METHOD;
    STATUS st = OK;
    MO_CLASS_NODE* c = class_alloc(&st);
    if (c == nullptr) return st;
    std::memset(c, 0, sizeof *c);
    i4 flags = r.flags;
    if (flags & MO_INDEX_CLASSID) flags &= ~MO_INDEX_VAR;
    if (flags & (MO_CDATA_CLASSID | MO_CDATA_INDEX)) flags &= ~MO_CDATA_VAR;
    c->flags = flags;
    c->size = r.size;
    c->perms = r.perms;
    c->offset = r.offset;
    c->get = r.get;
    c->set = r.set;
    c->idx = r.idx;

    bool id_copied = false, index_copied = false;
    const char* id = r.classid;
    if (flags & MO_CLASSID_VAR) {
        if ((id = MO_defstring(r.classid, &st)) == nullptr) {
            free_class(c, false, false, false);
            return st;
        }
        id_copied = true;
    }
    c->node.key = id;
    if (flags & MO_INDEX_CLASSID) {
        c->index = id;
    } else if ((flags & MO_INDEX_VAR) && r.index != nullptr) {
        if ((c->index = MO_defstring(r.index, &st)) == nullptr) {
            free_class(c, id_copied, false, false);
            return st;
        }
        index_copied = true;
    } else {
        c->index = r.index;
    }
    if (flags & MO_CDATA_CLASSID) {
        c->cdata = const_cast<char*>(id);
    } else if (flags & MO_CDATA_INDEX) {
        c->cdata = const_cast<char*>(c->index);
    } else if ((flags & MO_CDATA_VAR) && r.cdata != nullptr) {
        char* copy = MO_defstring(static_cast<const char*>(r.cdata), &st);
        if (copy == nullptr) {
            free_class(c, id_copied, index_copied, false);
            return st;
        }
        c->cdata = copy;
    } else {
        c->cdata = r.cdata;
    }
    SPenq(&c->node, MO_classes);
    return OK;
}

STATUS define_table(i4 nelem, const MO_CLASS_ROW* rows) {
    for (i4 i = 0; i < nelem && rows[i].classid != nullptr; i++) {
        const STATUS st = define_row(rows[i]);
        if (st != OK) return st;
    }
    return OK;
}

// Index method call with a private copy of the instance id.
STATUS find_object(MO_CLASS_NODE* c, const char* instance, void** object) {
    char buf[1024];
    const size_t n = std::strlen(instance);
    if (n >= sizeof buf) return MO_NO_INSTANCE;
    std::memcpy(buf, instance, n + 1);
    return c->idx(MO_INDEX_GET, c->cdata, static_cast<i4>(sizeof buf), buf, object);
}

}  // namespace

// ---------------------------------------------------------------- set-up

namespace {
// Set once the registry is made; until then the first caller makes it
// under mo_once_lock, which its own nested calls take again.
std::atomic<bool> mo_ready{false};
pthread_mutex_t mo_once_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void mo_make();
}  // namespace

void MO_once() {
    if (mo_ready.load(std::memory_order_acquire)) return;
    pthread_mutex_lock(&mo_once_lock);
    const bool make = MO_classes == nullptr;
    if (make) mo_make();
    pthread_mutex_unlock(&mo_once_lock);
    if (make) mo_ready.store(true, std::memory_order_release);
}

namespace {
// While this thread makes the registry, what its own calls take for
// MO_disabled (-1: MO_disabled itself), so that other threads never see
// the set-up change the program's setting: 2 while "MO" is made (nothing
// to lock yet), 0 while the registry's own classes are defined.
constinit thread_local i4 mo_making = -1;

u_i1 mo_disabled() {
    return mo_making >= 0 ? static_cast<u_i1>(mo_making) : MO_disabled.load(std::memory_order_relaxed);
}

void mo_make() {
    mo_making = 2;
    MUw_semaphore(&MO_sem, "MO");
    MO_semcnt = 0;
    mo_making = 0;
    MO_mutex();
    MO_instances = SPinit(&mo_instance_tree, cmp_instance);
    MO_strings = SPinit(&mo_string_tree, cmp_string);
    MO_monitors = SPinit(&mo_monitor_tree, cmp_monitor);
    MO_classes = SPinit(&mo_class_tree, cmp_class);
    MO_define_own_classes();
    MO_unmutex();
    mo_making = -1;
}
}  // namespace

// How often this thread holds "MO" (MO_semcnt is the holder's). The
// switch decides only whether a thread that does not hold it takes it: a
// thread that holds it counts every nested call, and gives back exactly
// what it took, whatever the switch became meanwhile.
namespace {
constinit thread_local i4 mo_held = 0;
}  // namespace

STATUS MO_mutex() {
    if (mo_held == 0) {
        if (mo_disabled()) return OK;
        if (const STATUS st = MUp_semaphore(&MO_sem); st != OK) return st;
    }
    ++mo_held;
    MO_semcnt++;
    MO_nmutex++;
    return OK;
}

void MO_unmutex() {
    if (mo_held == 0) return;
    MO_nunmutex++;
    --MO_semcnt;
    if (--mo_held == 0) MUv_semaphore(&MO_sem);
}

// Across fork: the set-up lock (a registry being made is made whole), then
// "MO" itself, not through MO_mutex, whose counts the registry publishes.
// In the child a hold of a thread it does not have is gone; the forking
// thread's own stays.
namespace {
PC_FORK_LOCK mo_once_fork = {
    .name = "managed objects' set-up", .rank = PC_RANK_MO_ONCE, .kind = PC_FORK_RECURSIVE, .taken = true,
    .lock = &mo_once_lock,
};
PC_FORK_LOCK mo_sem_fork = {
    .name = "MO",
    .rank = PC_RANK_MO,
    .kind = PC_FORK_SEMAPHORE,
    .taken = true,
    .lock = &MO_sem,
    .in_use = [] { return MO_classes != nullptr; },
    .child =
        [](PC_FORK_LOCK* self) {
            if (!PCfork_hold(self)->own) MO_semcnt = 0;
        },
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED mo_enlisted{&mo_once_fork, &mo_sem_fork};
}  // namespace

// ------------------------------------------------------------- memory

void* MO_alloc(i4 size, STATUS* status) {
    if (!take_bytes(size, status)) return nullptr;
    STATUS st = OK;
    void* p = QZMEreqmem(0, static_cast<u_i8>(size), 0, &st);
    if (p == nullptr) {
        give_bytes(size, false);
        TRdisplay("MO alloc error:  request for %d bytes returned status %x\n", size, st);
        *status = st;
        return nullptr;
    }
    *status = OK;
    return p;
}

void MO_free(void* record, i4 size) {
    MEfree(record);
    give_bytes(size, true);
}

// --------------------------------------------------------- string table

char* MO_defstring(const char* text, STATUS* status) {
    SP_TREE_NODE key = {nullptr, nullptr, nullptr, text};
    if (auto* s = reinterpret_cast<MO_STRING_NODE*>(SPlookup(&key, MO_strings))) {
        s->refs++;
        *status = OK;
        return s->str;
    }
    const i4 n = static_cast<i4>(std::strlen(text));
    const i4 cost = n + MO_STRING_OVERHEAD;
    if (MO_max_str_bytes < MO_str_bytes + cost) {
        *status = MO_NO_STRING_SPACE;
        return nullptr;
    }
    auto* s = static_cast<MO_STRING_NODE*>(MO_alloc(cost, status));
    if (s == nullptr) return nullptr;
    std::memset(&s->node, 0, sizeof s->node);
    s->refs = 1;
    std::memcpy(s->str, text, static_cast<size_t>(n) + 1);
    s->node.key = s->str;
    SPenq(&s->node, MO_strings);
    MO_str_defined++;
    MO_str_bytes += cost;
    return s->str;
}

void MO_delstring(const char* text) {
    if (text == nullptr) return;
    SP_TREE_NODE key = {nullptr, nullptr, nullptr, text};
    auto* s = reinterpret_cast<MO_STRING_NODE*>(SPlookup(&key, MO_strings));
    if (s == nullptr || --s->refs > 0) return;
    const i4 cost = static_cast<i4>(std::strlen(s->str)) + MO_STRING_OVERHEAD;
    SPdelete(&s->node, MO_strings);
    MO_str_deleted++;
    MO_str_freed += cost;
    MO_str_bytes -= cost;
    MO_free(s, cost);
}

// ------------------------------------------------------------- lookups

MO_CLASS_NODE* mo_get_class(const char* classid) {
    if (classid == nullptr) return nullptr;
    SP_TREE_NODE key = {nullptr, nullptr, nullptr, classid};
    return reinterpret_cast<MO_CLASS_NODE*>(SPlookup(&key, MO_classes));
}

MO_INSTANCE_NODE* mo_get_instance(MO_CLASS_NODE* cls, const char* instance) {
    MO_INSTANCE_NODE key = {};
    key.classdef = cls;
    key.instance = instance;
    key.node.key = &key;
    return reinterpret_cast<MO_INSTANCE_NODE*>(SPlookup(&key.node, MO_instances));
}

MO_INSTANCE_NODE* mo_next_instance(MO_CLASS_NODE* cls, const char* instance) {
    MO_INSTANCE_NODE key = {};
    key.classdef = cls;
    key.instance = instance && *instance ? instance : nullptr;
    auto* n = reinterpret_cast<MO_INSTANCE_NODE*>(after_key(MO_instances, &key));
    return n != nullptr && n->classdef == cls ? n : nullptr;
}

MO_CLASS_NODE* mo_next_class(const char* classid) {
    if (classid == nullptr || *classid == '\0')
        return reinterpret_cast<MO_CLASS_NODE*>(SPfhead(MO_classes));
    return reinterpret_cast<MO_CLASS_NODE*>(after_key(MO_classes, classid));
}

MO_STRING_NODE* mo_next_string(const char* text) {
    if (text == nullptr || *text == '\0')
        return reinterpret_cast<MO_STRING_NODE*>(SPfhead(MO_strings));
    return reinterpret_cast<MO_STRING_NODE*>(after_key(MO_strings, text));
}

MO_MONITOR_NODE* mo_get_monitor(MO_CLASS_NODE* cls, u_i8 mon_data) {
    MO_MONITOR_NODE key = {};
    key.mo_class = cls;
    key.mon_data = mon_data;
    key.node.key = &key;
    return reinterpret_cast<MO_MONITOR_NODE*>(SPlookup(&key.node, MO_monitors));
}

MO_MONITOR_NODE* mo_next_monitor(MO_CLASS_NODE* cls, u_i8 mon_data, bool from_start) {
    if (from_start) return reinterpret_cast<MO_MONITOR_NODE*>(SPfhead(MO_monitors));
    MO_MONITOR_NODE key = {};
    key.mo_class = cls;
    key.mon_data = mon_data;
    return reinterpret_cast<MO_MONITOR_NODE*>(after_key(MO_monitors, &key));
}

// ------------------------------------------------------------- classes

STATUS mo_define_rows(i4 nelem, const MO_CLASS_ROW* rows) { return define_table(nelem, rows); }

STATUS MOclassdef(i4 nelem, const MO_CLASS_ROW* rows) {
    if (mo_disabled() == 1) return OK;
    const MU_SID me = MUget_sid();
    if (mo_definer.load(std::memory_order_relaxed) == me) {
        // A get method or an allocation defining classes while a definition
        // runs on this thread: done once the running one ends.
        mo_deferred_rows = rows;
        mo_deferred_n = nelem;
        return OK;
    }
    MO_once();
    STATUS st = MO_mutex();
    if (st != OK) return st;
    mo_definer.store(me, std::memory_order_relaxed);
    st = define_table(nelem, rows);
    while (st == OK && mo_deferred_rows != nullptr) {
        const MO_CLASS_ROW* next = mo_deferred_rows;
        const i4 n = mo_deferred_n;
        mo_deferred_rows = nullptr;
        st = define_table(n, next);
    }
    mo_definer.store(0, std::memory_order_relaxed);
    MO_unmutex();
    return st;
}

// ------------------------------------------------------------ instances

STATUS MOattach(i4 flags, const char* classid, const char* instance, void* object) {
    if (mo_disabled() == 1) return OK;
    MO_once();
    if (classid == nullptr || instance == nullptr) return MO_NO_CLASSID;
    STATUS st = MO_mutex();
    if (st != OK) return st;
    MO_nattach++;
    MO_CLASS_NODE* c = mo_get_class(classid);
    if (c == nullptr) {
        MO_unmutex();
        return MO_NO_CLASSID;
    }
    if (mo_get_instance(c, instance) != nullptr) {
        MO_unmutex();
        return MO_ALREADY_ATTACHED;
    }
    // The page allocator may define classes: allocate without the lock.
    MO_unmutex();
    auto* in = static_cast<MO_INSTANCE_NODE*>(MO_alloc(MO_INSTANCE_COST, &st));
    if (in == nullptr) return st;
    MO_mutex();
    if (mo_get_instance(c, instance) != nullptr) {
        // Another attach of the same instance got in while unlocked.
        MO_free(in, MO_INSTANCE_COST);
        MO_unmutex();
        return MO_ALREADY_ATTACHED;
    }
    std::memset(in, 0, sizeof *in);
    in->classdef = c;
    in->iflags = flags;
    in->idata = object;
    in->instance = instance;
    if (flags & MO_INSTANCE_VAR) {
        if ((in->instance = MO_defstring(instance, &st)) == nullptr) {
            MO_free(in, MO_INSTANCE_COST);
            MO_unmutex();
            return st;
        }
    }
    in->node.key = in;
    SPenq(&in->node, MO_instances);
    MO_CLASS_NODE* twin = c->twin;
    MO_unmutex();

    if (twin != nullptr && !std::isdigit(static_cast<unsigned char>(classid[0]))) {
        st = MOattach(flags, static_cast<const char*>(twin->node.key), instance, object);
        if (st != OK) return st;
    }
    MO_mutex();
    MO_tell_class(c, instance, nullptr, MO_EVENT_ATTACH);
    MO_unmutex();
    return OK;
}

STATUS MOdetach(const char* classid, const char* instance) {
    MO_once();
    if (classid == nullptr || instance == nullptr) return MO_NO_INSTANCE;
    STATUS st = MO_mutex();
    if (st != OK) return st;
    MO_ndetach++;
    MO_CLASS_NODE* c = mo_get_class(classid);
    MO_INSTANCE_NODE* in = c ? mo_get_instance(c, instance) : nullptr;
    if (in == nullptr) st = MO_NO_INSTANCE;
    else if (c->perms & MO_PERMANENT) st = MO_NO_DETACH;
    else if (std::isalpha(static_cast<unsigned char>(classid[0])) && c->twin != nullptr)
        st = MOdetach(static_cast<const char*>(c->twin->node.key), instance);
    if (st != OK) {
        MO_unmutex();
        return st;
    }
    // The record may have moved in the tree: find it again.
    in = mo_get_instance(c, instance);
    if (in == nullptr) {
        MO_unmutex();
        return MO_NO_INSTANCE;
    }
    if (in->iflags & MO_INSTANCE_VAR) MO_delstring(in->instance);
    SPdelete(&in->node, MO_instances);
    MO_free(in, MO_INSTANCE_COST);
    MO_unmutex();
    MO_mutex();
    MO_tell_class(c, instance, nullptr, MO_EVENT_DETACH);
    MO_unmutex();
    return OK;
}

// ---------------------------------------------------------- get and set

STATUS MOget(i4 request, const char* classid, const char* instance, i4* lsbuf, char* sbuf,
             i4* perms) {
    MO_once();
    STATUS st = MO_mutex();
    if (st != OK) return st;
    MO_nget++;
    clear(sbuf, *lsbuf);
    MO_CLASS_NODE* c = mo_get_class(classid);
    if (c == nullptr) st = MO_NO_CLASSID;
    else if (!may_read(c->perms, request)) st = MO_NO_READ;
    void* object = nullptr;
    if (st == OK) st = find_object(c, instance ? instance : "", &object);
    if (st == OK) st = c->get(c->offset, c->size, object, *lsbuf, sbuf);
    if (st == OK || st == MO_VALUE_TRUNCATED) {
        *perms = c->perms;
        MO_tell_class(c, instance, sbuf, MO_EVENT_GET);
    }
    MO_unmutex();
    return st;
}

STATUS MOgetnext(i4 request, i4 lclassid, i4 linstance, char* classid, char* instance,
                 i4* lsbuf, char* sbuf, i4* perms) {
    MO_once();
    STATUS st = MO_mutex();
    if (st != OK) return st;
    MO_ngetnext++;
    const i4 lvalue = *lsbuf;
    clear(sbuf, lvalue);

    MO_CLASS_NODE* c = nullptr;
    if (instance[0] != '\0') {
        MO_CLASS_NODE* named = mo_get_class(classid);
        if (named == nullptr) {
            *lsbuf = 0;
            MO_unmutex();
            return MO_NO_CLASSID;
        }
        c = named;
    } else if (classid[0] != '\0') {
        if ((c = mo_get_class(classid)) == nullptr) {
            *lsbuf = 0;
            MO_unmutex();
            return MO_NO_CLASSID;
        }
    } else {
        c = reinterpret_cast<MO_CLASS_NODE*>(SPfhead(MO_classes));
        if (c == nullptr) {
            *lsbuf = 0;
            MO_unmutex();
            return MO_NO_NEXT;
        }
    }

    st = MO_NO_NEXT;
    while (c != nullptr) {
        if (may_read(c->perms, request)) {
            void* object = nullptr;
            STATUS is = c->idx(MO_INDEX_GETNEXT, c->cdata, linstance, instance, &object);
            if (is == OK) {
                clear(sbuf, lvalue);
                const STATUS gs = c->get(c->offset, c->size, object, lvalue, sbuf);
                if (gs == OK || gs == MO_VALUE_TRUNCATED) {
                    st = gs;
                    break;
                }
            }
        }
        clear(instance, linstance);
        clear(sbuf, lvalue);
        c = reinterpret_cast<MO_CLASS_NODE*>(SPnext(&c->node, MO_classes));
    }

    if (c != nullptr) {
        const char* id = static_cast<const char*>(c->node.key);
        if (static_cast<i4>(std::strlen(id)) + 1 > lclassid) {
            if (st == OK) st = MO_CLASSID_TRUNCATED;
            if (lclassid > 0) {
                std::memcpy(classid, id, lclassid - 1);
                classid[lclassid - 1] = '\0';
            }
        } else {
            std::strcpy(classid, id);
        }
        *lsbuf = lvalue > 0 ? static_cast<i4>(std::strlen(sbuf)) : 0;
        if (st == OK || st == MO_VALUE_TRUNCATED) {
            *perms = c->perms;
            MO_tell_class(c, instance, sbuf, MO_EVENT_GET);
        }
    } else {
        *lsbuf = 0;
    }
    MO_unmutex();
    return st;
}

STATUS MOset(i4 request, const char* classid, const char* instance, const char* value) {
    MO_once();
    STATUS st = MO_mutex();
    if (st != OK) return st;
    MO_nset++;
    MO_CLASS_NODE* c = mo_get_class(classid);
    if (c == nullptr) st = MO_NO_CLASSID;
    else if (!may_write(c->perms, request)) st = MO_NO_WRITE;
    void* object = nullptr;
    if (st == OK) st = find_object(c, instance ? instance : "", &object);
    if (st == OK) {
        // The method may keep the text; it gets a private copy.
        std::vector<char> copy(value ? value : "", (value ? value : "") + std::strlen(value ? value : "") + 1);
        if (c->flags & MO_SET_UNLOCKED) {
            MO_unmutex();
            st = c->set(c->offset, 0, copy.data(), c->size, object);
            MO_mutex();
        } else {
            st = c->set(c->offset, 0, copy.data(), c->size, object);
        }
        if (st == OK) MO_tell_class(c, instance, value, MO_EVENT_SET);
    }
    MO_unmutex();
    return st;
}

// ------------------------------------------------------------- monitors

namespace {

// The first monitor kept on the class itself, or null.
MO_MONITOR_NODE* first_own_monitor(MO_CLASS_NODE* cls) {
    MO_MONITOR_NODE* m = mo_get_monitor(cls, 0);
    if (m == nullptr) m = mo_next_monitor(cls, 0, false);
    return m != nullptr && m->mo_class == cls ? m : nullptr;
}

}  // namespace

// Each of a class and its twin points at the first monitor kept on it
// (MO_tell_class tells no other): a numbered class watched before it got a
// named twin keeps those monitors apart from the twin's.
void mo_first_monitors(MO_CLASS_NODE* cls) {
    cls->monitor = first_own_monitor(cls);
    if (cls->twin) cls->twin->monitor = first_own_monitor(cls->twin);
}

STATUS MO_tell_class(MO_CLASS_NODE* cls, const char* instance, const char* value, i4 event) {
    MO_MONITOR_NODE* m = cls->monitor;
    if (m == nullptr || m->mo_class != cls) return OK;
    char* twin = cls->twin ? const_cast<char*>(static_cast<const char*>(cls->twin->node.key))
                           : nullptr;
    for (; m != nullptr && m->mo_class == cls;
         m = reinterpret_cast<MO_MONITOR_NODE*>(SPfnext(&m->node))) {
        if (m->qual_regexp != nullptr) continue;  // qualifiers are kept, not applied
        MO_ntell_monitor++;
        const STATUS st =
            m->monitor(const_cast<char*>(static_cast<const char*>(cls->node.key)), twin,
                       const_cast<char*>(instance), const_cast<char*>(value), m->mon_data, event);
        if (st != OK) return st;
    }
    return OK;
}

STATUS MOset_monitor(const char* classid, u_i8 mon_data, const char* qual_regexp,
                     MO_MONITOR_FUNC monitor, MO_MONITOR_FUNC* old) {
    if (MO_classes == nullptr) return MO_NO_CLASSID;
    STATUS st = MO_mutex();
    if (st != OK) return st;
    char* qual = nullptr;
    if (monitor != nullptr && qual_regexp != nullptr) {
        if ((qual = MO_defstring(qual_regexp, &st)) == nullptr) {
            MO_unmutex();
            return st;
        }
    }
    auto fail = [&](STATUS s) {
        MO_delstring(qual);
        MO_unmutex();
        return s;
    };
    MO_CLASS_NODE* c = mo_get_class(classid);
    if (c == nullptr) return fail(MO_NO_CLASSID);
    // A monitor is looked for where it may have been set: on the class
    // named, then on its twin (a number's monitors are kept on the named
    // class; a numbered class's own, set before it had a twin, stay there).
    MO_MONITOR_NODE* m = mo_get_monitor(c, mon_data);
    if (m == nullptr && c->twin != nullptr) m = mo_get_monitor(c->twin, mon_data);
    if (m != nullptr) {
        *old = m->monitor;
        if (monitor != nullptr) {
            MO_delstring(m->qual_regexp);
            m->monitor = monitor;
            m->qual_regexp = qual;
        } else {
            MO_delstring(m->qual_regexp);
            MO_CLASS_NODE* owner = m->mo_class;
            SPdelete(&m->node, MO_monitors);
            MO_free(m, MO_MONITOR_COST);
            mo_first_monitors(owner);
            MO_ndel_monitor++;
        }
        MO_nset_monitor++;
        MO_unmutex();
        return OK;
    }
    if (monitor == nullptr) return fail(MO_NO_MONITOR);
    *old = nullptr;
    if (std::isdigit(static_cast<unsigned char>(classid[0])) && c->twin != nullptr) c = c->twin;
    m = static_cast<MO_MONITOR_NODE*>(MO_alloc(MO_MONITOR_COST, &st));
    if (m == nullptr) return fail(st);
    std::memset(m, 0, sizeof *m);
    m->mo_class = c;
    m->monitor = monitor;
    m->mon_data = mon_data;
    m->qual_regexp = qual;
    m->node.key = m;
    SPenq(&m->node, MO_monitors);
    mo_first_monitors(c);
    MO_nset_monitor++;
    MO_unmutex();
    return OK;
}

STATUS MOtell_monitor(const char* classid, const char* instance, const char* value, i4 event) {
    MO_once();
    STATUS st = MO_mutex();
    if (st != OK) return st;
    MO_CLASS_NODE* c = mo_get_class(classid);
    st = c == nullptr ? MO_NO_CLASSID : (c->monitor ? MO_tell_class(c, instance, value, event) : OK);
    MO_unmutex();
    return st;
}

STATUS MOon_off(i4 mode, i4* old_state) {
    if (old_state) *old_state = MO_disabled.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    if (mode == MO_INQUIRE) return OK;
    MO_disabled.store(mode == MO_ENABLE ? 0 : 1, std::memory_order_relaxed);
    return OK;
}
