// Page allocator: 8 KB pages for the heap's page modes, private or in shared
// segments (meshared.cpp), and the break-area page tables.
//
// Every page operation refuses with ME_PAGES_NOT_AVAILABLE while MEadvice
// is 0, the mode this system runs in. In a page mode private pages come
// from posix_memalign (alignment 8192) and go back with free.
//
// Break-area tables: a chain of MEALLOCTAB, each a bit per page for 0x40000
// pages (set = in use). MEconttab describes a byte of those bits so that a
// search for a run of free pages looks at bytes, not bits:
//   bits 0-2  free pages at the byte's low end    0x200  all eight in use
//   bits 3-5  longest free run inside the byte     0x400  all eight free
//   bits 6-8  free pages at its high end
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cl/clf/me_unix/meint.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mo.h"
#include "cl/hdr/tr.h"

i4 ME_getcount;
i4 ME_freecount;
i4 ME_testcount;
i4 ME_testerrs;
i4 ME_testmod;
i4 MEgotadvice;
char* MEbrkstart;
char* MElimit;
char* MEendtab;
MEALLOCTAB* MEalloctab;

namespace {

const char kSource[] = "cl/clf/me_unix/mepages";

std::atomic<bool> MEbase{false};  // set by the first call in a page mode
std::atomic<bool> mo_registered{false};

// The re-entrant page hold: the owner may take it again.
std::atomic<pthread_t> MEpage_tid{};
std::atomic<bool> MEpage_held{false};
thread_local int MEpage_recurse = 0;

void syserr(CL_SYSCALL_ERROR* err, u_i2 callid, int errnum, i4 line) {
    ME_syserr(err, kSource, callid, errnum, line);
}

// Private pages (the break-area allocator's replacement).
STATUS alloc_private(i4 flags, u_i8 pages, void** address, u_i8* got, CL_SYSCALL_ERROR* err) {
    ME_getcount++;
    if (flags & ME_ADDR_SPEC)
        return ME_PAGES_NOT_AT_ADDR;
    if (pages == 0)
        return ME_PAGES_BAD_PARAM;
    void* p = nullptr;
    int rc = pages > UINT64_MAX / ME_MPAGESIZE
                 ? ENOMEM
                 : posix_memalign(&p, ME_MPAGESIZE, pages * ME_MPAGESIZE);
    if (rc != 0) {
        syserr(err, ER_memalign, rc, 1541);
        if (got) *got = 0;
        return ME_PAGES_NO_MEMORY;
    }
    *address = p;
    if (got) *got = pages;
    return OK;
}

STATUS lock_pages(void* address, u_i8 pages, CL_SYSCALL_ERROR* err) {
    uid_t saved = geteuid();
    if (seteuid(0) != 0) {
        syserr(err, ER_setuid, errno, __LINE__);
        return ME_PRIV_SWITCH_FAILED;
    }
    int rc = mlock(address, pages * ME_MPAGESIZE);
    int e = errno;
    if (seteuid(saved) != 0) {
        syserr(err, ER_setuid, errno, __LINE__);
        return ME_PRIV_SWITCH_FAILED;
    }
    if (rc != 0) {
        syserr(err, ER_mlock, e, __LINE__);
        return ME_PRIV_SWITCH_FAILED;
    }
    return OK;
}

constexpr u_i2 conttab_entry(unsigned b) {
    if (b == 0) return 0x400;
    if (b == 0xFF) return 0x200;
    unsigned low = 0, high = 0, longest = 0, run = 0;
    while (low < 8 && !(b & (1u << low))) low++;
    while (high < 8 && !(b & (0x80u >> high))) high++;
    for (unsigned i = 0; i < 8; i++) {
        run = (b & (1u << i)) ? 0 : run + 1;
        if (run > longest) longest = run;
    }
    return static_cast<u_i2>(low | longest << 3 | high << 6);
}

constexpr std::array<u_i2, 256> make_conttab() {
    std::array<u_i2, 256> t{};
    for (unsigned b = 0; b < 256; b++) t[b] = conttab_entry(b);
    return t;
}

constexpr u_i8 kTabPages = 0x40000;
constexpr size_t kTabBytes = kTabPages / 8;  // 32768

// Sets, clears or tests bits [first, first + count) over the chain of tables.
// op: 0 set, 1 clear, 2 test against expect. Pages past the last table:
// false.
bool over_tables(u_i8 page, u_i8 count, int op, i4 expect, i4* differs) {
    MEALLOCTAB* t = MEalloctab;
    u_i8 base = 0;
    while (count > 0) {
        while (t && page >= base + kTabPages) {
            t = t->next;
            base += kTabPages;
        }
        if (!t) return false;
        u_i8 n = std::min(count, base + kTabPages - page);
        i4 first = static_cast<i4>(page - base);
        if (op == 0) MEsetpg(t->bits, first, static_cast<i4>(n));
        if (op == 1) MEclearpg(t->bits, first, static_cast<i4>(n));
        if (op == 2 && MEalloctst(t->bits, first, static_cast<i4>(n), expect)) *differs = 1;
        page += n;
        count -= n;
    }
    return true;
}

}  // namespace

const std::array<u_i2, 256> kMEconttab = make_conttab();
const u_i2* MEconttab = kMEconttab.data();

void ME_page_hold() {
    pthread_t me = pthread_self();
    if (MEpage_recurse > 0 && MEpage_held.load() && pthread_equal(MEpage_tid.load(), me)) {
        MEpage_recurse++;
        return;
    }
    pthread_mutex_lock(&MEpage_mutex);
    MEpage_tid.store(me);
    MEpage_held.store(true);
    MEpage_recurse = 1;
}

void ME_page_release() {
    if (--MEpage_recurse > 0) return;
    MEpage_held.store(false);
    pthread_mutex_unlock(&MEpage_mutex);
}

STATUS QZMEget_pages(i4 flags, u_i8 pages, const char* name, void** address,
                     u_i8* got, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    if (MEadvice == 0)
        return ME_PAGES_NOT_AVAILABLE;
    // The first call only sets up; the classes are defined on a later one,
    // when the heap can serve the registry, and only with MEgotadvice.
    if (MEbase.exchange(true) && MEgotadvice && MEpage_recurse == 0 &&
        !mo_registered.exchange(true))
        ME_mo_reg();
    // Segments and the segment list are changed under the page hold.
    if (!address)
        return ME_PAGES_BAD_PARAM;
    // Clearing and locking cover the pages obtained: an attached segment
    // has its own size, whatever the caller asked for.
    u_i8 have = 0;
    ME_page_hold();
    STATUS s = (flags & (ME_SSHARED_MASK | ME_MSHARED_MASK))
                   ? ME_alloc_shared(flags, pages, name, address, &have, err)
                   : alloc_private(flags, pages, address, &have, err);
    ME_page_release();
    if (got && (s == OK || s == ME_PAGES_NO_MEMORY))
        *got = have;
    if (s != OK)
        return s;
    if (flags & (ME_MZERO_MASK | ME_ZERO_MASK))
        std::memset(*address, 0, have * ME_MPAGESIZE);
    if (flags & ME_LOCKED_MASK)
        return lock_pages(*address, have, err);
    return OK;
}

STATUS QZMEfree_pages(void* address, u_i8 pages, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    ME_freecount++;
    if (MEadvice == 0)
        return ME_PAGES_NOT_AVAILABLE;
    ME_page_hold();
    bool shared = false;
    STATUS s = MEseg_free(address, pages, &shared, err);
    ME_page_release();
    if (shared)
        return s == FAIL ? FAIL : OK;
    std::free(address);
    return OK;
}

STATUS QZMEprot_pages() {
    return MEadvice == 0 ? ME_PAGES_NOT_AVAILABLE : ME_NO_PROTECTION;
}

void ME_align(u_i8* size) { *size = ME_MPAGESIZE; }

// ---- managed objects ----

namespace {

constexpr i4 kSettable = 0x2592;

// The break area never moves in this system: its start and limit are one.
STATUS pages_used_get(i4, i4, void*, i4 lsbuf, char* sbuf) {
    return MOlongout(MO_VALUE_TRUNCATED, (MElimit - MEbrkstart) / static_cast<i8>(ME_MPAGESIZE),
                     lsbuf, sbuf);
}
STATUS bytes_used_get(i4, i4, void*, i4 lsbuf, char* sbuf) {
    return MOlongout(MO_VALUE_TRUNCATED, MElimit - MEbrkstart, lsbuf, sbuf);
}

#define ME_COUNTER(name, var, perms, set) \
    {0, "exp.clf.unix.me.num." name, 4, perms, nullptr, 0, MOintget, set, &var, MOcdata_index}

const MO_CLASS_ROW ME_page_classes[] = {
    ME_COUNTER("get_pages", ME_getcount, MO_READ, MOnoset),
    ME_COUNTER("free_pages", ME_freecount, MO_READ, MOnoset),
    ME_COUNTER("test_count", ME_testcount, kSettable, MOintset),
    ME_COUNTER("test_errs", ME_testerrs, MO_READ, MOnoset),
    ME_COUNTER("test_mod", ME_testmod, kSettable, MOintset),
    {0, "exp.clf.unix.me.num.pages_used", 8, MO_READ, nullptr, 0, pages_used_get, MOnoset,
     nullptr, MOcdata_index},
    {0, "exp.clf.unix.me.num.bytes_used", 8, MO_READ, nullptr, 0, bytes_used_get, MOnoset,
     nullptr, MOcdata_index},
    {},
};

}  // namespace

STATUS ME_mo_reg() { return MOclassdef(MO_ALL_ROWS, ME_page_classes); }

// ---- break-area tables ----

void MEsetpg(u_i1* bits, i4 first, i4 count) {
    for (i4 i = first; i < first + count; i++) bits[i / 8] |= static_cast<u_i1>(1u << (i % 8));
}

void MEclearpg(u_i1* bits, i4 first, i4 count) {
    for (i4 i = first; i < first + count; i++) bits[i / 8] &= static_cast<u_i1>(~(1u << (i % 8)));
}

i4 MEalloctst(const u_i1* bits, i4 first, i4 count, i4 expect) {
    for (i4 i = first; i < first + count; i++)
        if (((bits[i / 8] >> (i % 8)) & 1) != (expect ? 1 : 0)) return 1;
    return 0;
}

void MEsetalloc(u_i8 page, u_i8 count) {
    i4 unused = 0;
    if (!over_tables(page, count, 0, 0, &unused))
        TRdisplay("MEsetalloc - setting pages which aren't allocated\n");
}

void MEclearalloc(u_i8 page, u_i8 count) {
    i4 unused = 0;
    if (!over_tables(page, count, 1, 0, &unused))
        TRdisplay("MEclearalloc - clearing pages which aren't allocated\n");
}

i4 MEisalloc(u_i8 page, u_i8 count, i4 expect) {
    i4 differs = 0;
    if (!over_tables(page, count, 2, expect, &differs)) {
        TRdisplay("MEisalloc - testing pages which aren't allocated\n");
        return expect == 0 ? 1 : differs;
    }
    return differs;
}

STATUS MEnewalloctab(MEALLOCTAB* last, MEALLOCTAB** made) {
    // This system has no break area to carve the table from: it always
    // comes from fresh memory.
    TRdisplay("Adding new ALLOCTAB in fresh memory\n");
    auto* t = static_cast<MEALLOCTAB*>(std::calloc(1, sizeof(MEALLOCTAB) + kTabBytes));
    if (!t) return ME_PAGES_NO_MEMORY;
    t->bits = reinterpret_cast<u_i1*>(t + 1);
    if (last)
        last->next = t;
    else
        MEalloctab = t;
    if (made) *made = t;
    return OK;
}

i4 MEfindpages(u_i8 count, u_i8* page) {
    if (count == 0) return 0;
    u_i8 run = 0;        // free pages carried over from earlier bytes
    u_i8 run_start = 0;
    u_i8 base = 0;
    bool added = false;
    MEALLOCTAB* last = nullptr;
    for (MEALLOCTAB* t = MEalloctab;; t = t->next) {
        if (!t) {
            if (added || MEnewalloctab(last, &t) != OK) return 0;
            added = true;
        }
        for (size_t i = 0; i < kTabBytes; i++) {
            u_i1 b = t->bits[i];
            u_i2 c = MEconttab[b];
            u_i8 at = base + i * 8;
            u_i8 low = (c & 0x400) ? 8 : (c & 0x200) ? 0 : (c & 7);
            if (run > 0 || low > 0) {
                if (run == 0) run_start = at;
                run += low;
                if (run >= count) {
                    *page = run_start;
                    return 1;
                }
                if (low == 8) continue;
            }
            u_i8 inner = (c & 0x600) ? 0 : (c >> 3) & 7;
            if (count <= inner) {
                for (unsigned p = 0; p + count <= 8; p++) {
                    unsigned mask = ((1u << count) - 1) << p;
                    if (!(b & mask)) {
                        *page = at + p;
                        return 1;
                    }
                }
            }
            u_i8 high = (c & 0x600) ? 0 : (c >> 6) & 7;
            run = high;
            run_start = at + 8 - high;
        }
        base += kTabPages;
        last = t;
    }
}
