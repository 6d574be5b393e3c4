// Catalog augmentation: a second, larger server block built in the caller's
// memory around the facility's current catalogs plus the datatypes,
// operators and function instances of a request.
//
// The augmented block (adg_sz_augment bytes, regions on 8-byte boundaries):
//
//   fixed part          ADF_SERVER_BLOCK (copied from the current block)
//   fexi table          copied
//   operator table      current rows, added rows, end row
//   datatype table      current rows, added rows, end row
//   datatype index      384 pointers and one per added datatype
//   fi table            current and added rows merged in catalog order, end row
//   fi lookup table     rows 0 .. the highest row used, end row
//   coercion table      a pair per coercion instance and 381 more
//
// Refusals go to the caller's error word; the current block stays the
// facility's block until the new one is complete. Nothing here may hold an
// object with a destructor: an exception unwinds with longjmp.
#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/tr.h"
#include "common/adf/adg/adgint.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adg.h"
#include "common/hdr/adi.h"

namespace {

// Adding 7 and clearing the low three bits rounds up to a multiple of 8: 13 becomes 20 and then
// 16, while 16 stays 16. The regions hold pointers, so each must start on such a boundary.
constexpr i8 round8(i8 n) { return (n + 7) & ~i8{7}; }

// Ids of added objects start at one of these two bases, chosen by the request's type. Ids below
// the base are refused, which keeps added objects clear of the built-in ids.
constexpr i4 kLowBase = 8192;
constexpr i4 kHighBase = 16384;
constexpr i4 kDtIdSpan = 128;            // ids base .. base + 127
constexpr i4 kCoercionSlack = 381;       // pairs beyond one per coercion instance
constexpr u_i4 kDtAttributes = 0x3E0;    // attributes a definition may carry
// These bits are put on every added row by fill_dt. A definition may not carry them itself,
// because they lie outside kDtAttributes.
constexpr u_i4 kDtAddedStat = 0x16;      // every added type: histogram, rank, external
constexpr u_i4 kNoKeys = 0x20;           // no key build, min-max value, hash prep
constexpr u_i4 kNoCompare = 0x40;
constexpr u_i4 kNoHistogram = 0x80;
constexpr u_i4 kLong = 0x100;
constexpr u_i4 kSlot24 = 0x200;
constexpr i2 kOpMax = 59, kOpMin = 60, kOpSum = 70;

// The augmented size the last adg_sz_augment answered (0: none yet).
i4 aug_size = 0;

// Argument-count ranges by fi type 1..7.
constexpr i4 kMinArgs[8] = {0, 2, 1, 1, 0, 0, 1, 1};
// Entry 0 is unused. No maximum exceeds 4, the number of argument fields in a function-instance
// row, and fill_fi relies on that.
constexpr i4 kMaxArgs[8] = {0, 2, 2, 2, 4, 2, 1, 1};

// Catalog order differs from the numbers of the types only for the two coercion types:
// ADI_COERCION has to come last, since its group is the tail of the table and the type check in
// ad0_dtinit_augment stops where it starts.
i4 fi_rank(i4 type) {
    switch (type) {
    case ADI_COPY_COERCION: return 6;
    case ADI_COERCION: return 7;
    default: return type;
    }
}

bool is_coercion(i4 type) { return type == ADI_COERCION || type == ADI_COPY_COERCION; }

// The catalogs augmentation starts from: the facility's block, or before
// start-up the static catalogs.
struct Current {
    const ADI_OP_ROW* ops;
    i4 nops;                // rows before the end row
    const ADI_DT_ROW* dts;
    i4 ndts;
    const ADI_FI_ROW* fis;
    i4 nfis;
    const ADI_FI_LOOKUP_ROW* fil;
    i4 nfil;                // rows before the end row
    i4 fi_max;
    i4 builtin_max;
    i4 ext_base;
};

// The row counts leave out the end rows. Table sizes in the block include them, hence the - 1
// after each division; the operators are counted by walking to the row with id -1.
Current current() {
    Current c{};
    // A block without an instance table has not been started, so it is treated like no block at
    // all.
    if (const ADF_SERVER_BLOCK* g = Adf_globs; g != nullptr && g->srv_fi_table != nullptr) {
        c = {g->srv_op_table, 0, g->srv_dt_table, 0, g->srv_fi_table, g->srv_fi_count,
             g->srv_fil_table, g->srv_fil_bytes / static_cast<i4>(sizeof(ADI_FI_LOOKUP_ROW)) - 1,
             g->srv_fi_max, g->srv_fi_builtin_max, g->srv_fi_ext_base};
        c.ndts = g->srv_dt_bytes / static_cast<i4>(sizeof(ADI_DT_ROW)) - 1;
    } else {
        // Before start-up nothing has been added, so the highest id, the built-in maximum and the
        // extended base are all the same. With 1702 lookup rows that is 1700: row 1701 is the end
        // row.
        c = {Adi_3RO_operations, 0, Adi_1RO_datatypes, Adi_dt_rows, Adi_fis, Adi_fi_rows, Adi_fi_lkup,
             Adi_fil_rows - 1, Adi_fil_rows - 2, Adi_fil_rows - 2, Adi_fil_rows - 2};
    }
    while (c.ops[c.nops].op_id != -1) ++c.nops;
    return c;
}

// Lookup row of a fi id: built-in ids are their own row, the 8192 range
// follows the built-in rows, ids from 16383 on follow the extended base.
i4 lookup_row(i4 id, i4 builtin_max, i4 ext_base) {
    // Take a built-in maximum of 1700 and an extended base of 1700. Id 12 is row 12, id 8192 is
    // row 1700 + 1 = 1701, and id 16384 is also row 1700 + 1 = 1701. The last two would collide,
    // which is why plan_lookup moves the extended base when the low range is used.
    if (id >= 0 && id <= builtin_max) return id;
    if (id >= kLowBase && id <= 16382) return builtin_max + (id - 8191);
    if (id >= 16383) return ext_base + (id - 16383);
    // An id in none of the ranges, such as -1 or one between the built-in maximum and 8192, has no
    // row. Callers must test for this before indexing.
    return -1;
}

// Any request type other than ADF_ADD_LOW_RANGE is treated as the high range.
i4 range_base(const ADF_ADD_REQUEST* rq) {
    return rq->add_header.hdr_type == ADF_ADD_LOW_RANGE ? kLowBase : kHighBase;
}

// Where the new block's lookup rows go: with the low range the extended
// base moves to the highest row the low range uses.
struct LookupPlan {
    i4 ext_base;
    i4 top_row;   // highest row used
    i4 fi_max;    // highest id
};

// The ids of the current rows and of the request are looked at together, because rows added by an
// earlier augmentation need their places too. The result depends on add_fis, so the sizing call
// must see the same definitions as the augmentation itself.
LookupPlan plan_lookup(const ADF_ADD_REQUEST* rq, const Current& c) {
    LookupPlan p{c.ext_base, 0, c.fi_max};
    // The request's array may be absent although its count is not 0; add_instances refuses that
    // later, so here it is only skipped.
    auto each_id = [&](auto&& f) {
        for (i4 r = 0; r < c.nfis; ++r) f(c.fis[r].fi_id);
        for (i4 d = 0; rq->add_fis != nullptr && d < rq->add_fi_count; ++d) f(rq->add_fis[d].fid_id);
    };
    // With a built-in maximum of 1700, a low id of 8195 takes row 1704. The extended base becomes
    // 1704, and id 16384 then lands on row 1705 instead of sharing a row with the low range.
    if (rq->add_header.hdr_type == ADF_ADD_LOW_RANGE) {
        each_id([&](i4 id) {
            if (id >= kLowBase && id <= 16382)
                p.ext_base = std::max(p.ext_base, lookup_row(id, c.builtin_max, c.ext_base));
        });
    }
    each_id([&](i4 id) { p.fi_max = std::max(p.fi_max, id); });
    // The rows are placed with the new base from here on, so this must follow the step above. The
    // last current row is included so that the new table is not shorter than the old one.
    p.top_row = std::max(lookup_row(p.fi_max, c.builtin_max, p.ext_base), c.nfil - 1);
    each_id([&](i4 id) { p.top_row = std::max(p.top_row, lookup_row(id, c.builtin_max, p.ext_base)); });
    return p;
}

// Byte sizes of the augmented block's regions.
struct Layout {
    i8 srvhd, fxtab, optab, dttab, dtptab, fitab, filtab, coerctab;
    i8 total() const { return srvhd + fxtab + optab + dttab + dtptab + fitab + filtab + coerctab; }
};

// The sizes come from the current catalogs plus the counts of the request. build cuts the block
// into regions in the order of these fields, so a region added here needs its step there as well.
Layout layout_of(const ADF_ADD_REQUEST* rq, const Current& c, const ADG_REGION_SIZES& s) {
    Layout l{};
    l.srvhd = s.srvhd;
    l.fxtab = s.fxtab;
    l.optab = round8(static_cast<i8>(c.nops + 1 + rq->add_op_count) * i8{sizeof(ADI_OP_ROW)});
    l.dttab = round8(static_cast<i8>(c.ndts + 1 + rq->add_dt_count) * i8{sizeof(ADI_DT_ROW)});
    // The index grows by one pointer for each added datatype. Pointers are already a multiple of 8
    // bytes on a 64-bit platform, so nothing is rounded here.
    l.dtptab = static_cast<i8>(ADI_DT_INDEX_SLOTS + rq->add_dt_count) * i8{sizeof(ADI_DT_ROW*)};
    l.fitab = round8(static_cast<i8>(c.nfis + 1 + rq->add_fi_count) * i8{sizeof(ADI_FI_ROW)});
    // Rows are numbered from 0, so a highest row of 1704 needs 1705 rows, and the end row makes
    // 1706.
    l.filtab = round8(static_cast<i8>(plan_lookup(rq, c).top_row + 2) * i8{sizeof(ADI_FI_LOOKUP_ROW)});
    // Only ADI_COERCION rows count, since copy coercions get no pairs of their own here. The fixed
    // surplus leaves space for pairs that do not come one to one from an instance.
    i8 coercions = kCoercionSlack;
    for (i4 r = 0; r < c.nfis; ++r)
        if (c.fis[r].fi_type == ADI_COERCION) ++coercions;
    for (i4 d = 0; rq->add_fis != nullptr && d < rq->add_fi_count; ++d)
        if (rq->add_fis[d].fid_optype == ADI_COERCION) ++coercions;
    l.coerctab = round8(coercions * i8{sizeof(ADI_COERCION_PAIR)});
    return l;
}

// A request whose counts are sane and add up.
bool request_ok(const ADF_ADD_REQUEST* rq) {
    // Negative counts are refused first, because the sizes above are computed from these numbers.
    if (rq == nullptr || rq->add_dt_count < 0 || rq->add_op_count < 0 || rq->add_fi_count < 0)
        return false;
    if (rq->add_dt_count > kDtIdSpan || rq->add_op_count > 0x7FFF || rq->add_fi_count > 0x7FFF)
        return false;
    // The sum is formed in eight bytes so that it cannot wrap. Two datatypes, three operators and
    // five instances need a total of exactly 10.
    return static_cast<i8>(rq->add_total) ==
           static_cast<i8>(rq->add_dt_count) + rq->add_op_count + rq->add_fi_count;
}

// An identifier of at most 32 bytes: a letter first, then letters, digits
// or "_", by the character set in force (single-byte, double-byte, UTF-8).
bool identifier(const char* name) {
    // The name may fill all 32 bytes without a NUL, so the loop is bounded by the length as well
    // as by the terminator.
    i4 i = 0;
    while (i < 32 && name[i] != '\0') {
        const u_i1 b = static_cast<u_i1>(name[i]);
        const i4 n = CMcharlen(name + i);
        // A character that starts within the 32 bytes but ends beyond them would be cut in half
        // when the name is copied, so the name is refused.
        if (i + n > 32) return false;
        bool letter = false;
        bool digit = false;
        if (n == 1) {
            const u_i2 a = CM_AttrTab[b];
            letter = (a & (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA)) != 0;
            digit = (a & CM_A_DIGIT) != 0;
        } else if (CM_isUTF8) {
            const u_i2 a = cmu_getutf8property(name + i, n);
            letter = (a & (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA)) != 0;
            digit = (a & CM_A_DIGIT) != 0;
        } else {
            letter = true;  // a double-byte character
        }
        // A digit or "_" is accepted only after the first character: "a_1" passes, while "_a" and
        // "1a" do not.
        if (!letter && (i == 0 || !(digit || b == '_'))) return false;
        i += n;
    }
    // An empty name leaves the loop at once and is refused here.
    return i > 0;
}

// ---------------------------------------------------------------------------
// The steps of adg_augment. Each answers 0 or the status, with *err set.

struct Build {
    // The steps share this record. cur describes the tables that are read, blk the block that is
    // written, and plan must match the lookup size in lay, since both follow from the same
    // request.
    const ADF_ADD_REQUEST* rq;
    ADF_SERVER_BLOCK* blk;
    Current cur;
    Layout lay;
    LookupPlan plan;
    i4* err;
    bool trace;
    // The lowest id the request may use, 8192 or 16384.
    i4 base;

    DB_STATUS fail(i4 number, DB_STATUS status = E_DB_ERROR) {
        *err = number;
        return status;
    }
};

// The current rows are copied without their end row, the definitions are checked and appended one
// at a time, and the end row goes after the last. The block's operator table is set only when all
// of them have passed.
DB_STATUS add_operators(Build& b, ADI_OP_ROW* ops) {
    const ADF_ADD_REQUEST* rq = b.rq;
    std::memcpy(ops, b.cur.ops, static_cast<size_t>(b.cur.nops) * sizeof(ADI_OP_ROW));
    if (rq->add_op_count > 0 && rq->add_ops == nullptr) return b.fail(E_AD8000_OP_COUNT_NO_OPS);
    i4 added = 0;
    for (i4 i = 0; i < rq->add_op_count; ++i) {
        const ADF_OP_DEFINITION& d = rq->add_ops[i];
        if (b.trace)
            TRdisplay("Ad0_opinit: Adding operator %t (%d./%<%x), fod_type %d./%<%x\n",
                      static_cast<i4>(strnlen(d.fod_name, 32)), d.fod_name, d.fod_id, d.fod_type);
        i4 number = 0;
        if (d.fod_object_type != ADF_FOD_TYPE) number = E_AD8001_OBJECT_TYPE;
        else if (d.fod_id < b.base) number = E_AD8002_BAD_OPID;
        else if (d.fod_type != ADI_AGG_FUNC && d.fod_type != ADI_NORM_FUNC && d.fod_type != ADI_PRED_FUNC)
            number = E_AD8003_BAD_OPTYPE;
        else if (!identifier(d.fod_name)) number = E_AD8015_OP_NAME;
        // Each definition is compared with the earlier ones of the request, so of two with the
        // same id it is the later one that is refused.
        for (i4 k = 0; number == 0 && k < i; ++k)
            if (rq->add_ops[k].fod_id == d.fod_id) number = E_AD8016_OP_DUPLICATE;
        if (number != 0) {
            if (b.trace)
                TRdisplay("Ad0_opinit: Operator definition %d. refused with %x\n", i, number);
            return b.fail(number);
        }
        ADI_OP_ROW& row = ops[b.cur.nops + added++];
        std::memset(&row, 0, sizeof row);
        // The whole name field is copied, since the name need not end in a NUL.
        std::memcpy(row.op_name, d.fod_name, sizeof row.op_name);
        row.op_id = d.fod_id;
        row.op_type = static_cast<i4>(d.fod_type);
        row.op_use = ADI_PREFIX;
        row.op_qlangs = DB_QUEL | DB_SQL;
        // -1 says that the operator has no instances yet; link_operators fills in the run once the
        // instance table has been merged.
        row.op_first_fi = -1;
    }
    if (added != rq->add_op_count) return b.fail(E_AD8004_OP_COUNT);
    ops[b.cur.nops + added] = b.cur.ops[b.cur.nops];  // the end row
    b.blk->srv_op_table = ops;
    b.blk->srv_op_bytes = (b.cur.nops + added + 1) * static_cast<i4>(sizeof(ADI_OP_ROW));
    return E_DB_OK;
}

// Both the current rows and the first `before` definitions of the request are searched. The caller
// passes the definition's own index, so a definition is not compared with itself.
bool fi_id_taken(const Build& b, i4 id, i4 before) {
    for (i4 r = 0; r < b.cur.nfis; ++r)
        if (b.cur.fis[r].fi_id == id) return true;
    for (i4 d = 0; d < before; ++d)
        if (b.rq->add_fis[d].fid_id == id) return true;
    return false;
}

// The checks of one function-instance definition; 0 or the error number.
i4 check_fi(const Build& b, i4 i) {
    const ADF_FI_DEFINITION& d = b.rq->add_fis[i];
    const i4 t = d.fid_optype;
    if (d.fid_object_type != ADF_FID_TYPE) return E_AD8001_OBJECT_TYPE;
    switch (d.fid_rltype) {
    case 1: case 2: case 3: case 4: case 7: case 18: case 999: case 1000: break;
    default: return E_AD800B_FI_LENRULE;
    }
    if (d.fid_id < b.base) return E_AD800C_FI_ID;
    // A complement is either -1 for none or an id from the added range. Whether it exists is
    // settled after the merge, because it may stand later in the request.
    if (d.fid_cmplmnt != -1 && d.fid_cmplmnt < b.base) return E_AD800C_FI_ID;
    if (t < 1 || t > 7 || d.fid_numargs < kMinArgs[t] || d.fid_numargs > kMaxArgs[t])
        return E_AD800E_FI_NUMARGS;
    // A comparison must name its complement; the other types may leave it at -1.
    if (t == ADI_COMPARISON && d.fid_cmplmnt == -1) return E_AD800F_FI_COMPLEMENT;
    if (d.fid_numargs > 0 && d.fid_args == nullptr) return E_AD8010_FI_NO_ARGS;
    if (fi_id_taken(b, d.fid_id, i)) return E_AD8011_FI_DUPLICATE;
    if (d.fid_routine == nullptr) return E_AD8013_FI_NO_ROUTINE;
    return 0;
}

// The order of the tests decides: comparisons and predicate functions have their own value
// whatever their flags, then the signed-nulls flag wins, and only then are aggregates told apart
// by operator.
i2 null_pre(const ADF_FI_DEFINITION& d) {
    if (d.fid_optype == ADI_COMPARISON) return -2003;
    if (d.fid_optype == ADI_PRED_FUNC) return -2004;
    if (d.fid_flags & ADF_FID_SIGNED_NULLS) return -2000;
    if (d.fid_optype == ADI_AGG_FUNC)
        return d.fid_opid == kOpMax || d.fid_opid == kOpMin || d.fid_opid == kOpSum ? -2005 : -2002;
    return -2001;
}

void fill_fi(ADI_FI_ROW& row, const ADF_FI_DEFINITION& d) {
    std::memset(&row, 0, sizeof row);
    row.fi_id = d.fid_id;
    row.fi_type = d.fid_optype;
    row.fi_opid = d.fid_opid;
    row.fi_cmplmnt = d.fid_cmplmnt;
    row.fi_flags = d.fid_flags;
    // The work size stays 0 unless the definition both sets the flag and gives a positive size.
    if ((d.fid_flags & ADI_F4_WORKSPACE) && d.fid_workspace > 0) row.fi_work_size = d.fid_workspace;
    // A nullable result type is negative. Unless the instance handles signed nulls itself, the
    // type is stored in its positive form, so a result of -30 is kept as 30.
    row.fi_dtresult = (d.fid_flags & ADF_FID_SIGNED_NULLS) || d.fid_result >= 0
                          ? d.fid_result
                          : static_cast<i2>(-d.fid_result);
    row.fi_numargs = static_cast<i2>(d.fid_numargs);
    i2* args[4] = {&row.fi_dtarg1, &row.fi_dtarg2, &row.fi_dtarg3, &row.fi_dtarg4};
    for (i4 k = 0; k < d.fid_numargs; ++k) *args[k] = d.fid_args[k];
    row.fi_lenrule = {d.fid_rltype, d.fid_rlength, static_cast<i2>(d.fid_rprec)};
    // For these two length rules the length field carries the instance's own id. That id leads to
    // the lookup row, where add_instances stores the length routine.
    if (d.fid_rltype == 999 || d.fid_rltype == 1000) row.fi_lenrule.lr_length = d.fid_id;
    row.fi_null_pre = null_pre(d);
}

// Whether definition d goes before current row c in catalog order.
bool before(const ADF_FI_DEFINITION& d, const ADI_FI_ROW& c) {
    const i4 dr = fi_rank(d.fid_optype);
    const i4 cr = fi_rank(c.fi_type);
    if (dr != cr) return dr < cr;
    return c.fi_type != ADI_COERCION && d.fid_opid < c.fi_opid;
}

DB_STATUS add_instances(Build& b, ADI_FI_ROW* fis, ADI_FI_LOOKUP_ROW* fil) {
    const ADF_ADD_REQUEST* rq = b.rq;
    // A count without an array and an array without a count are both refused.
    if ((rq->add_fi_count > 0) != (rq->add_fis != nullptr)) return b.fail(E_AD800A_FI_COUNT);
    const i4 n = rq->add_fi_count;
    if (n > 0) {
        const i4 t = rq->add_fis[0].fid_optype;
        if (t < 1 || t > 6) {
            if (b.trace)
                TRdisplay("Ad0_fiinit: Invalid fid_optype (%d./%<%x) for function instance number %d.\n",
                          t, 0);
            return b.fail(E_AD800D_FI_TYPE);
        }
    }
    // The merge below reads the request once from front to back, so the definitions must already
    // be in catalog order: by rank, and within one type by ascending operator id.
    for (i4 i = 1; i < n; ++i) {
        const ADF_FI_DEFINITION& p = rq->add_fis[i - 1];
        const ADF_FI_DEFINITION& d = rq->add_fis[i];
        if (fi_rank(d.fid_optype) < fi_rank(p.fid_optype) ||
            (d.fid_optype == p.fid_optype && d.fid_opid < p.fid_opid)) {
            if (b.trace) TRdisplay("Ad0_fiinit:  Function instances out of order\n");
            return b.fail(E_AD8009_FI_ORDER);
        }
    }
    // All definitions are checked before any row is written, so the merge can rely on their types,
    // argument counts and ids.
    for (i4 i = 0; i < n; ++i) {
        if (const i4 number = check_fi(b, i); number != 0) {
            if (b.trace)
                TRdisplay("Ad0_fiinit: Function instance %d. (fid_id %d.) refused with %x\n", i,
                          rq->add_fis[i].fid_id, number);
            return b.fail(number);
        }
    }

    // Merge; each row's lookup entry follows it to the new table.
    std::memset(fil, 0, static_cast<size_t>(b.lay.filtab));
    // New positions use the planned extended base, while old positions below use the current one.
    // Mixing the two would fetch another instance's routine.
    auto row_of = [&b](i4 id) { return lookup_row(id, b.cur.builtin_max, b.plan.ext_base); };
    i4 out = 0;
    i4 c = 0;
    i4 d = 0;
    while (c < b.cur.nfis || d < n) {
        // An added row is taken when it sorts first or when the current rows have run out;
        // otherwise the next current row is copied. Each turn uses up exactly one row, so the loop
        // ends after nfis + n turns.
        if (d < n && (c >= b.cur.nfis || before(rq->add_fis[d], b.cur.fis[c]))) {
            const ADF_FI_DEFINITION& def = rq->add_fis[d++];
            fill_fi(fis[out], def);
            ADI_FI_LOOKUP_ROW& l = fil[row_of(def.fid_id)];
            l.fil_fi = &fis[out];
            l.fil_routine = def.fid_routine;
            if (def.fid_rltype == 999 || def.fid_rltype == 1000) l.fil_agbegin = def.fid_lenroutine;
        } else {
            const ADI_FI_ROW& row = b.cur.fis[c];
            if (b.trace && out != c) {
                const ADF_FI_DEFINITION* nd = d < n ? &rq->add_fis[d] : nullptr;
                TRdisplay("Ad0_fiinit: Moving function instance for fid_id %d., fid_opid %d., from %d to "
                          "%d\n\t\tfid_type %d., newfid_id %d., newfid_opid %d., newfid_type %d.\n",
                          row.fi_id, row.fi_opid, c, out, row.fi_type, nd ? nd->fid_id : 0,
                          nd ? nd->fid_opid : 0, nd ? nd->fid_optype : 0);
            }
            fis[out] = row;
            // Rows with a negative id have no lookup entry of their own.
            if (row.fi_id >= 0) {
                // Suppose id 16384 was on row 1701 with an extended base of 1700, and the request
                // adds id 8192. The new id takes row 1701, the base becomes 1701, and the entry of
                // 16384 is copied from old row 1701 to new row 1702.
                const i4 old_row = lookup_row(row.fi_id, b.cur.builtin_max, b.cur.ext_base);
                if (old_row >= 0 && old_row < b.cur.nfil) {
                    ADI_FI_LOOKUP_ROW& l = fil[row_of(row.fi_id)];
                    l = b.cur.fil[old_row];
                    // The copied entry still points into the old table and must be turned to the
                    // row's new place.
                    l.fil_fi = &fis[out];
                }
            }
            ++c;
        }
        ++out;
    }
    fis[out] = b.cur.fis[b.cur.nfis];  // the end row

    // Every complement exists and names its comparison back.
    for (i4 r = 0; r < out; ++r) {
        // This can only run after the merge, when both partners have their lookup rows. If
        // comparison 8192 names 8193, then 8193 has to name 8192 in return.
        const ADI_FI_ROW& row = fis[r];
        if (row.fi_type != ADI_COMPARISON || row.fi_cmplmnt == -1) continue;
        const i4 cr = row_of(row.fi_cmplmnt);
        const ADI_FI_ROW* other = cr >= 0 && cr <= b.plan.top_row ? fil[cr].fil_fi : nullptr;
        if (other == nullptr || other->fi_cmplmnt != row.fi_id) return b.fail(E_AD800F_FI_COMPLEMENT);
    }

    ADF_SERVER_BLOCK* blk = b.blk;
    blk->srv_fi_table = fis;
    blk->srv_fi_count = out;
    // The byte count includes the end row, and current() takes that row off again when a later
    // augmentation starts from this block.
    blk->srv_fi_bytes = (out + 1) * static_cast<i4>(sizeof(ADI_FI_ROW));
    blk->srv_fil_table = fil;
    blk->srv_fil_bytes = (b.plan.top_row + 2) * static_cast<i4>(sizeof(ADI_FI_LOOKUP_ROW));
    // Later lookups place the ids from 16383 on with this base, so it has to go into the block
    // together with the table.
    blk->srv_fi_ext_base = b.plan.ext_base;
    return E_DB_OK;
}

// Group starts, the highest fi id and each operator's run of instances.
DB_STATUS link_operators(Build& b, ADI_OP_ROW* ops) {
    ADF_SERVER_BLOCK* blk = b.blk;
    const ADI_FI_ROW* fis = blk->srv_fi_table;
    for (i4 t = 0; t < 7; ++t) blk->srv_group_start[t] = -1;
    i4 fi_max = 0;
    ADI_OP_ROW* end = ops;
    while (end->op_id != -1) ++end;
    for (ADI_OP_ROW* o = ops; o != end; ++o) {
        o->op_cntfi = 0;
        o->op_first_fi = -1;
    }
    for (i4 r = 0; r < blk->srv_fi_count; ++r) {
        const ADI_FI_ROW& row = fis[r];
        const i4 t = row.fi_type;
        if (t < 1 || t > 7) return E_DB_SEVERE;
        // The first row of a type is its group start; a type without rows keeps -1.
        if (blk->srv_group_start[t - 1] < 0) blk->srv_group_start[t - 1] = r;
        if (row.fi_id > fi_max) fi_max = row.fi_id;
        // An instance that belongs to no operator counts for its group and for the highest id, but
        // is not linked.
        if (row.fi_opid == -1) continue;
        bool known = false;
        // The search does not stop at the first match, so operators that share an id under
        // different names each get the same run.
        for (ADI_OP_ROW* o = ops; o != end; ++o) {
            if (o->op_id != row.fi_opid) continue;
            known = true;
            if (is_coercion(t)) continue;  // coercions named after a function
            if (o->op_type != t) return b.fail(E_AD8019_OP_TYPE_MISMATCH);
            if (row.fi_id == -1) return E_DB_SEVERE;
            // An operator with rows 40, 41 and 42 starts at 40 with a count of 1. Row 41 equals 40
            // + 1 and row 42 equals 40 + 2, so the count reaches 3. A row 45 after that would
            // break the run and is refused.
            if (o->op_first_fi < 0) {
                o->op_first_fi = r;
                o->op_cntfi = 1;
            } else if (o->op_first_fi + o->op_cntfi == r) {
                ++o->op_cntfi;
            } else {
                return E_DB_SEVERE;  // an operator's instances are not together
            }
        }
        if (!known) return b.fail(E_AD8002_BAD_OPID);
    }
    blk->srv_fi_max = static_cast<i2>(fi_max);
    return E_DB_OK;
}

// The datatype checks of one definition; 0 or the error number.
i4 check_dt(const Build& b, i4 i) {
    const ADF_DT_DEFINITION& d = b.rq->add_dts[i];
    const u_i4 a = d.dtd_attributes;
    // The ids of one request are confined to 128 values from its base, for example 16384 to 16511.
    if (d.dtd_id < b.base || d.dtd_id >= b.base + kDtIdSpan) {
        if (b.trace) TRdisplay("Ad0_dtinit: Datatype id %d./%<%x is outside the range\n", d.dtd_id);
        return E_AD8006_BAD_DT;
    }
    if ((a & ~kDtAttributes) != 0) return E_AD8006_BAD_DT;
    // A long type must switch off keys, comparison and histograms together.
    if ((a & kLong) && (a & (kNoKeys | kNoCompare | kNoHistogram)) != (kNoKeys | kNoCompare | kNoHistogram))
        return E_AD8006_BAD_DT;
    // Keys depend on ordering, so a type without comparison must also go without keys.
    if ((a & kNoCompare) && !(a & kNoKeys)) return E_AD8006_BAD_DT;
    if (a & kLong) {
        const i4 ix = ADI_DT_MAP(d.dtd_underlying);
        // The underlying type may be one already indexed, which is why the caller builds the index
        // before the checks, or one defined anywhere in the same request.
        bool known = ix != 0 && b.blk->srv_dt_index[ix] != nullptr;
        for (i4 k = 0; !known && k < b.rq->add_dt_count; ++k)
            known = ix != 0 && b.rq->add_dts[k].dtd_id == d.dtd_underlying;
        if (!known) return E_AD8006_BAD_DT;
    }
    if (!identifier(d.dtd_name)) return E_AD8014_DT_NAME;
    // Six routines are needed by each checked type. The others are required only when the
    // attributes leave their feature switched on, or, for long types and slot 24, switch it on.
    const bool missing =
        !d.dtd_lenchk || !d.dtd_getempty || !d.dtd_valchk || !d.dtd_tmlen || !d.dtd_tmcvt ||
        !d.dtd_dbtoev || (!(a & kNoCompare) && !d.dtd_compare) ||
        (!(a & kNoKeys) && (!d.dtd_keybld || !d.dtd_minmaxdv || !d.dtd_hashprep)) ||
        ((a & kSlot24) && !d.dtd_slot24) ||
        (!(a & kNoHistogram) &&
         (!d.dtd_helem || !d.dtd_hmin || !d.dtd_hmax || !d.dtd_dhmin || !d.dtd_dhmax || !d.dtd_hg_dtln)) ||
        ((a & kLong) && (!d.dtd_seglen || !d.dtd_xform));
    return missing ? E_AD8007_DT_ROUTINES : 0;
}

void fill_dt(ADI_DT_ROW& row, const ADF_DT_DEFINITION& d) {
    std::memset(&row, 0, sizeof row);
    std::memcpy(row.dt_name, d.dtd_name, sizeof row.dt_name);
    row.dt_id = d.dtd_id;
    // The definition's own attributes are kept and the three common bits added, so attributes 0
    // give 0x16.
    row.dt_stat = d.dtd_attributes | kDtAddedStat;
    row.dt_underlying = d.dtd_underlying;
    ADI_DT_SERVICES& s = row.dt_services;
    s.lenchk = d.dtd_lenchk;
    s.compare = d.dtd_compare;
    s.keybld = d.dtd_keybld;
    s.getempty = d.dtd_getempty;
    s.valchk = d.dtd_valchk;
    s.hashprep = d.dtd_hashprep;
    s.helem = d.dtd_helem;
    s.hmin = d.dtd_hmin;
    s.hmax = d.dtd_hmax;
    s.dhmin = d.dtd_dhmin;
    s.dhmax = d.dtd_dhmax;
    s.hg_dtln = d.dtd_hg_dtln;
    s.minmaxdv = d.dtd_minmaxdv;
    s.tmlen = d.dtd_tmlen;
    s.tmcvt = d.dtd_tmcvt;
    s.dbtoev = d.dtd_dbtoev;
    s.xform = d.dtd_xform;
    s.seglen = d.dtd_seglen;
    s.spare24 = d.dtd_slot24;
}

bool type_known(const ADF_SERVER_BLOCK* blk, i2 type) {
    const i4 ix = ADI_DT_MAP(type);
    // The map answers 0 for an id that can have no index entry, so slot 0 is not a type.
    // DB_ALL_TYPE stands for no single datatype and passes without a row.
    return type == DB_ALL_TYPE || (ix != 0 && blk->srv_dt_index[ix] != nullptr);
}

// ad0_dtinit with a request: the datatype table with the added rows, its
// index and the coercion table, and the types every instance names.
DB_STATUS ad0_dtinit_augment(Build& b, ADI_DT_ROW* dts, ADI_DT_ROW** index, ADI_COERCION_PAIR* pairs) {
    const ADF_ADD_REQUEST* rq = b.rq;
    ADF_SERVER_BLOCK* blk = b.blk;
    // The old rows are copied first and indexed with the table ended behind them. The added rows
    // then overwrite that end row, and the index is built a second time to take them in.
    std::memcpy(dts, b.cur.dts, static_cast<size_t>(b.cur.ndts) * sizeof(ADI_DT_ROW));
    blk->srv_dt_table = dts;
    blk->srv_dt_index = index;
    blk->srv_coercions = pairs;
    dts[b.cur.ndts] = b.cur.dts[b.cur.ndts];  // the end row, for the index
    ad0_dtindex(blk);
    if (rq->add_dt_count > 0 && rq->add_dts == nullptr) return b.fail(E_AD8005_DT_COUNT_NO_DTS);
    i4 added = 0;
    for (i4 i = 0; i < rq->add_dt_count; ++i) {
        const ADF_DT_DEFINITION& d = rq->add_dts[i];
        if (d.dtd_object_type != ADF_DEF_UNCHECKED) {
            if (d.dtd_object_type != ADF_DTD_TYPE) return b.fail(E_AD8001_OBJECT_TYPE);
            if (const i4 number = check_dt(b, i); number != 0) return b.fail(number);
        }
        if (b.trace)
            TRdisplay("Ad0_dtinit: Adding datatype %t (%d./%<%x) into table\n",
                      static_cast<i4>(strnlen(d.dtd_name, 32)), d.dtd_name, d.dtd_id);
        fill_dt(dts[b.cur.ndts + added++], d);
    }
    if (added != rq->add_dt_count) return b.fail(E_AD8008_DT_COUNT);
    if (b.trace) TRdisplay("Ad0_dtinit: Successfully added %d. datatype definitions\n", added);
    // The end row has to be in place before the second indexing.
    dts[b.cur.ndts + added] = b.cur.dts[b.cur.ndts];
    blk->srv_dt_bytes = (b.cur.ndts + added + 1) * static_cast<i4>(sizeof(ADI_DT_ROW));
    ad0_dtindex(blk);

    // One pair is held back from the capacity for the entry that ends the table.
    const i4 capacity = static_cast<i4>(b.lay.coerctab / static_cast<i8>(sizeof(ADI_COERCION_PAIR))) - 1;
    // A negative answer is not an error number, so it is reported as an internal error; a positive
    // one is passed on.
    if (const i4 number = ad0_coercions(blk, capacity, b.trace); number != 0)
        return b.fail(number < 0 ? E_AD9999_INTERNAL_ERROR : number);

    // The rows before the coercion group are checked here. Without coercions the group start is
    // -1, and the whole table is walked.
    const i4 coercions = blk->srv_group_start[ADI_COERCION - 1];
    const i4 last = coercions >= 0 ? coercions : blk->srv_fi_count;
    for (i4 r = 0; r < last; ++r) {
        const ADI_FI_ROW& fi = blk->srv_fi_table[r];
        if (fi.fi_id == -1) continue;
        if (!type_known(blk, fi.fi_dtresult)) return b.fail(E_AD8017_NO_INTO_TYPE);
        // The index is complete by now, so an instance may use a datatype added by the same
        // request.
        const i2 args[4] = {fi.fi_dtarg1, fi.fi_dtarg2, fi.fi_dtarg3, fi.fi_dtarg4};
        for (i4 k = 0; k < fi.fi_numargs && k < 4; ++k)
            if (!type_known(blk, args[k])) return b.fail(E_AD8018_NO_FROM_TYPE);
    }
    return E_DB_OK;
}

// Everything adg_augment does once its frame is set and its checks pass.
DB_STATUS build(const ADF_ADD_REQUEST* rq, i4 size, ADF_SERVER_BLOCK* block, i4* err) {
    // The old block is kept here because Adf_globs is switched before the tables are built.
    const ADF_SERVER_BLOCK* old = Adf_globs;
    Build b{rq, block, current(), {}, {}, err, (rq->add_flags & ADF_ADD_TRACE) != 0, range_base(rq)};
    b.lay = layout_of(rq, b.cur, adg_region_sizes());
    b.plan = plan_lookup(rq, b.cur);
    // The caller has compared the size with the last answer of adg_sz_augment, which may have been
    // for another request, so it is measured again against this one.
    if (b.lay.total() > size) return b.fail(E_AD9003_BLOCK_TOO_SMALL);

    // These two header fields belong to the caller's block and are saved across the clearing and
    // copying; the rest of the header comes from the old block, apart from the size.
    const i2 reserved = block->srv_header.hdr_reserved;
    const i8 owner = block->srv_header.hdr_owner[0];
    std::memset(block, 0, static_cast<size_t>(size));
    std::memcpy(block, old, sizeof(ADF_SERVER_BLOCK));
    block->srv_header.hdr_reserved = reserved;
    block->srv_header.hdr_owner[0] = owner;
    block->srv_header.hdr_size = size;
    block->srv_trace.tv_bits = block->srv_trace.tv_bit_array;  // its own, not the old block's
    block->srv_trace.tv_value = block->srv_trace.tv_value_array;
    // From here on `at` moves by exactly the region sizes of the layout, so each table starts on
    // the boundary that layout_of provided for.
    char* at = reinterpret_cast<char*>(block) + b.lay.srvhd;
    block->srv_fexi = reinterpret_cast<ADF_FEXI_TABLE*>(at);
    std::memcpy(block->srv_fexi, old->srv_fexi, sizeof(ADF_FEXI_TABLE));
    at += b.lay.fxtab;
    auto* ops = reinterpret_cast<ADI_OP_ROW*>(at);
    at += b.lay.optab;
    auto* dts = reinterpret_cast<ADI_DT_ROW*>(at);
    at += b.lay.dttab;
    auto* index = reinterpret_cast<ADI_DT_ROW**>(at);
    at += b.lay.dtptab;
    auto* fis = reinterpret_cast<ADI_FI_ROW*>(at);
    at += b.lay.fitab;
    auto* fil = reinterpret_cast<ADI_FI_LOOKUP_ROW*>(at);
    at += b.lay.filtab;
    auto* pairs = reinterpret_cast<ADI_COERCION_PAIR*>(at);

    // During the steps the facility already uses the new block. If a step refuses or an exception
    // occurs, adg_augment puts the old pointer back.
    Adf_globs = block;
    if (DB_STATUS st = add_operators(b, ops); st != E_DB_OK) return st;
    if (DB_STATUS st = add_instances(b, fis, fil); st != E_DB_OK) return st;
    if (DB_STATUS st = link_operators(b, ops); st != E_DB_OK) return st;
    if (DB_STATUS st = ad0_dtinit_augment(b, dts, index, pairs); st != E_DB_OK) return st;
    *err = 0;
    return E_DB_OK;
}

}  // namespace

// Answering EX_DECLARE sends control back to the setjmp of the routine that set the handler, which
// then reports E_AD8012_EXCEPTION.
STATUS ad0_handler(EX_SIGNAL_INFO*) { return EX_DECLARE; }

i4 adg_sz_augment(ADF_ADD_REQUEST* rq, i4* err) {
    // This check stands before the handler is set, since there is nowhere to report an error to.
    if (err == nullptr) return -1;
    // The frame lives on this routine's stack, so each return after EXsetup must be preceded by
    // EXdelete.
    EX_HANDLER_FRAME frame;
    EXsetup(ad0_handler, &frame);
    if (setjmp(frame.ex_jmpbuf) != 0) {
        EXdelete();
        *err = E_AD8012_EXCEPTION;
        return -1;
    }
    *err = E_AD9000_BAD_REQUEST;
    if (!request_ok(rq)) {
        EXdelete();
        return -1;
    }
    *err = E_AD9001_NO_SIZES;
    // A fixed-part size of 0 means that the region sizes have not been determined yet.
    const ADG_REGION_SIZES sizes = adg_region_sizes();
    if (sizes.srvhd == 0) {
        EXdelete();
        return -1;
    }
    if (rq->add_flags & ADF_ADD_TRACE)
        TRdisplay("Adg_sz_augment: Adding %d. datatypes, %d. functions, & %d. fi's: Total: %d.\n",
                  rq->add_dt_count, rq->add_op_count, rq->add_fi_count, rq->add_total);
    // The layout reads the request's instance array, so it is computed while the handler is still
    // set.
    const i8 total = layout_of(rq, current(), sizes).total();
    EXdelete();
    // The total is kept in eight bytes until it is known to fit the four-byte answer.
    if (total > 0x7FFFFFFF) {
        *err = E_AD9000_BAD_REQUEST;
        return -1;
    }
    // adg_augment refuses to run while this is 0, so a successful sizing call has to come first. A
    // refused call leaves the earlier size in place.
    aug_size = static_cast<i4>(total);
    *err = 0;
    return aug_size;
}

DB_STATUS adg_augment(ADF_ADD_REQUEST* rq, i4 size, ADF_SERVER_BLOCK* block, i4* err) {
    if (err == nullptr || rq == nullptr || block == nullptr) {
        if (err != nullptr) *err = E_AD9000_BAD_REQUEST;
        return E_DB_ERROR;
    }
    // The pointer is read before setjmp and not changed afterwards, so its value is still reliable
    // after a longjmp.
    ADF_SERVER_BLOCK* const old = Adf_globs;
    EX_HANDLER_FRAME frame;
    EXsetup(ad0_handler, &frame);
    if (setjmp(frame.ex_jmpbuf) != 0) {
        EXdelete();
        // The exception may have come after build switched to the new block.
        Adf_globs = old;
        *err = E_AD8012_EXCEPTION;
        return E_DB_ERROR;
    }
    DB_STATUS st = E_DB_ERROR;
    if (adg_region_sizes().srvhd == 0) {
        *err = E_AD9001_NO_SIZES;
    } else if (old == nullptr || old->srv_fi_table == nullptr || aug_size == 0) {
        *err = E_AD9002_NO_BLOCK;
    } else if (size < aug_size) {
        *err = E_AD9003_BLOCK_TOO_SMALL;
    } else if (!request_ok(rq)) {
        *err = E_AD9000_BAD_REQUEST;
    } else {
        st = build(rq, size, block, err);
        // A refusal can leave the new block half built, so the facility returns to the old one. On
        // success the new block stays in force, and the caller must keep its memory.
        if (st != E_DB_OK) Adf_globs = old;
    }
    EXdelete();
    return st;
}
