// Calls an SQL function the way the expression interpreter does: resolves
// the operator over the argument types (adi_resolve), converts every
// argument into the chosen instance's argument type (adc_cvinto), sizes the
// result by the instance's result-length rule (adi_0calclen) and calls the
// routine of the instance's lookup row, with a work space when the row asks
// for one. `call_fi` does the same for one named instance, so a test can
// check every catalog row of a routine with that routine.
//
// Values live in exactly sized heap blocks, so a routine that writes past
// its result is caught by the sanitizer build. Arguments are non-null.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"

namespace fiharness {

// One value: its descriptor and the block behind it.
struct Value {
    std::unique_ptr<char[]> block;
    DB_VALUE_DESC desc{nullptr, 0, DB_NODT, 0, -1};

    Value() = default;
    Value(i2 type, i4 length, i2 collation = -1) : block(new char[length > 0 ? length : 1]()) {
        desc = {block.get(), length, type, 0, collation};
    }
    char* data() const { return block.get(); }
};

inline bool counted_form(i2 t) {
    t = t < 0 ? static_cast<i2>(-t) : t;
    return t == DB_VCH_TYPE || t == DB_VBYTE_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE || t == DB_UTF8_TYPE ||
           t == DB_NVCHR_TYPE;
}

// A string value of `type` holding `bytes`. `size` is the declared size in
// bytes (the capacity of a counted form, the length of a fixed one); -1
// makes it fit the bytes. A fixed form is filled by its type's fill.
inline Value str(i2 type, std::string_view bytes, i4 size = -1, i2 collation = -1) {
    const bool counted = counted_form(type);
    const i4 cap = size < 0 ? static_cast<i4>(bytes.size()) : size;
    Value v(type, cap + (counted ? 2 : 0), collation);
    char* p = v.data() + (counted ? 2 : 0);
    const size_t n = bytes.size() < static_cast<size_t>(cap) ? bytes.size() : static_cast<size_t>(cap);
    std::memcpy(p, bytes.data(), n);
    if (counted) {
        const u_i2 c = static_cast<u_i2>(type == DB_NVCHR_TYPE ? n / 2 : n);
        std::memcpy(v.data(), &c, 2);
    } else if (type == DB_CHA_TYPE || type == DB_CHR_TYPE) {
        std::memset(p + n, ' ', static_cast<size_t>(cap) - n);
    }
    return v;
}

// An integer of `width` bytes (1, 2, 4 or 8; other widths are stored as 8
// bytes with that declared length, for the routines' width checks).
inline Value integer(i8 x, i4 width = 4) {
    Value v(DB_INT_TYPE, width);
    switch (width) {
        case 1: { const i1 y = static_cast<i1>(x); std::memcpy(v.data(), &y, 1); break; }
        case 2: { const i2 y = static_cast<i2>(x); std::memcpy(v.data(), &y, 2); break; }
        case 4: { const i4 y = static_cast<i4>(x); std::memcpy(v.data(), &y, 4); break; }
        default: if (width >= 8) std::memcpy(v.data(), &x, 8); break;
    }
    return v;
}

// The bytes a string result holds: the counted bytes of a counted form
// (units' bytes for nvarchar), all bytes of a fixed one.
inline std::string bytes_of(const Value& v) {
    if (counted_form(v.desc.db_datatype)) {
        u_i2 c;
        std::memcpy(&c, v.data(), 2);
        const size_t n = v.desc.db_datatype == DB_NVCHR_TYPE ? 2u * c : c;
        return std::string(v.data() + 2, n);
    }
    return std::string(v.data(), static_cast<size_t>(v.desc.db_length));
}

// An integer result of 1, 2, 4 or 8 bytes.
inline i8 int_of(const Value& v) {
    switch (v.desc.db_length) {
        case 1: return static_cast<i1>(*v.data());
        case 2: { i2 x; std::memcpy(&x, v.data(), 2); return x; }
        case 4: { i4 x; std::memcpy(&x, v.data(), 4); return x; }
        default: { i8 x; std::memcpy(&x, v.data(), 8); return x; }
    }
}

struct Result {
    DB_STATUS status = E_DB_OK;
    i4 err_id = 0;               // the session's error number after the call
    const ADI_FI_ROW* fi = nullptr;
    Value value;                 // sized by the instance's rule
    std::string where;           // the step that failed before the call, if any
};

// The operator id of `name` in the server block's operator table, or -1.
inline i2 op_id(std::string_view name) {
    for (const ADI_OP_ROW* o = Adf_globs->srv_op_table; o->op_id != -1; ++o)
        if (name == o->op_name) return o->op_id;
    return -1;
}

// The length a coercion whose rule keeps the caller's length is given: a
// date type's stored length, else the source's bytes, plus the count of a
// counted target.
inline i4 natural_length(const DB_VALUE_DESC& from, i2 into) {
    // A caller converting into a date type gives the type's stored length.
    switch (into < 0 ? -into : into) {
        case DB_DTE_TYPE: case DB_INDS_TYPE: return 12;
        case DB_ADTE_TYPE: return 4;
        case DB_TMWO_TYPE: case DB_TMW_TYPE: case DB_TME_TYPE: return 10;
        case DB_TSWO_TYPE: case DB_TSW_TYPE: case DB_TSTMP_TYPE: return 14;
        case DB_INYM_TYPE: return 3;
        default: break;
    }
    i4 n = from.db_length;
    if (counted_form(from.db_datatype)) {
        u_i2 c;
        std::memcpy(&c, from.db_data, 2);
        n = from.db_datatype == DB_NVCHR_TYPE ? 2 * c : c;
    }
    return counted_form(into) ? n + 2 : n > 0 ? n : 1;
}

inline i2 arg_type(const ADI_FI_ROW* fi, i4 i) {
    const i2 t[] = {fi->fi_dtarg1, fi->fi_dtarg2, fi->fi_dtarg3, fi->fi_dtarg4};
    return t[i];
}

// Calls instance `fi` with `args` (converted to its argument types when they
// differ). A result type of -1 or a rule that cannot size the result is a
// failure before the call.
inline Result call_fi(ADF_SESSION_BLOCK& scb, const ADI_FI_ROW* fi, const std::vector<const Value*>& args) {
    Result r;
    r.fi = fi;
    std::vector<Value> converted(args.size());
    std::vector<DB_VALUE_DESC*> descs;
    for (size_t i = 0; i < args.size(); ++i) {
        const DB_VALUE_DESC& a = args[i]->desc;
        const i2 want = i < 4 ? arg_type(fi, static_cast<i4>(i)) : a.db_datatype;
        if (want == DB_ALL_TYPE || want == a.db_datatype) {
            descs.push_back(const_cast<DB_VALUE_DESC*>(&a));
            continue;
        }
        i2 cfi = -1;
        const ADI_FI_ROW* crow = nullptr;
        DB_VALUE_DESC sized{nullptr, natural_length(a, want), want, 0, a.db_collation};
        DB_VALUE_DESC* one[1] = {const_cast<DB_VALUE_DESC*>(&a)};
        if (adi_ficoerce(&scb, a.db_datatype, want, &cfi) != E_DB_OK || adi_fidesc(&scb, cfi, &crow) != E_DB_OK ||
            adi_0calclen(&scb, &crow->fi_lenrule, 1, one, &sized) != E_DB_OK) {
            r.status = E_DB_ERROR;
            r.where = "argument coercion";
            r.err_id = scb.scb_error.err_id;
            return r;
        }
        converted[i] = Value(want, sized.db_length, a.db_collation);
        converted[i].desc.db_prec = sized.db_prec;
        if ((r.status = adc_cvinto(&scb, const_cast<DB_VALUE_DESC*>(&a), &converted[i].desc)) != E_DB_OK) {
            r.where = "argument conversion";
            r.err_id = scb.scb_error.err_id;
            return r;
        }
        descs.push_back(&converted[i].desc);
    }
    DB_VALUE_DESC sized{nullptr, descs.empty() ? 0 : natural_length(*descs[0], fi->fi_dtresult), fi->fi_dtresult, 0,
                        descs.empty() ? i2{-1} : descs[0]->db_collation};
    if (adi_0calclen(&scb, &fi->fi_lenrule, static_cast<i4>(descs.size()), descs.data(), &sized) != E_DB_OK ||
        sized.db_length < 0) {
        r.status = E_DB_ERROR;
        r.where = "result length";
        r.err_id = scb.scb_error.err_id;
        return r;
    }
    r.value = Value(fi->fi_dtresult, sized.db_length, sized.db_collation);
    r.value.desc.db_prec = sized.db_prec;
    ADF_ROUTINE routine = nullptr;
    if (adi_function(&scb, fi, &routine) != E_DB_OK || routine == nullptr) {
        r.status = E_DB_ERROR;
        r.where = "no routine";
        return r;
    }
    Value work;
    if (fi->fi_flags & ADI_F4_WORKSPACE) {
        work = Value(DB_BYTE_TYPE, fi->fi_work_size);
        descs.push_back(&work.desc);
    }
    descs.push_back(&r.value.desc);
    auto& d = descs;
    scb.scb_error.err_id = 0;
    switch (d.size()) {
        case 1: r.status = adf_routine_as<ADF_FI_FUNC0>(routine)(&scb, d[0]); break;
        case 2: r.status = adf_routine_as<ADF_FI_FUNC1>(routine)(&scb, d[0], d[1]); break;
        case 3: r.status = adf_routine_as<ADF_FI_FUNC2>(routine)(&scb, d[0], d[1], d[2]); break;
        case 4: r.status = adf_routine_as<ADF_FI_FUNC3>(routine)(&scb, d[0], d[1], d[2], d[3]); break;
        case 5: r.status = adf_routine_as<ADF_FI_FUNC4>(routine)(&scb, d[0], d[1], d[2], d[3], d[4]); break;
        default: r.status = E_DB_ERROR; r.where = "argument count"; return r;
    }
    r.err_id = scb.scb_error.err_id;
    return r;
}

// Resolves operator `name` over the arguments' types and calls the chosen
// instance.
inline Result call(ADF_SESSION_BLOCK& scb, std::string_view name, const std::vector<const Value*>& args) {
    Result r;
    ADI_RSLV_REQUEST rq{};
    rq.rq_op = op_id(name);
    rq.rq_count = static_cast<i2>(args.size());
    for (size_t i = 0; i < args.size() && i < ADI_MAX_RSLV_ARGS; ++i) rq.rq_types[i] = args[i]->desc.db_datatype;
    if (rq.rq_op < 0 || adi_resolve(&scb, &rq, false) != E_DB_OK || rq.rq_best == nullptr) {
        r.status = E_DB_ERROR;
        r.where = "resolution";
        r.err_id = scb.scb_error.err_id;
        return r;
    }
    return call_fi(scb, rq.rq_best, args);
}

// The ids of every instance whose row names `routine` (by its address).
inline std::vector<i2> rows_of(ADF_ROUTINE routine) {
    std::vector<i2> ids;
    for (i4 id = 0; id < Adi_fil_rows - 1; ++id)
        if (Adf_globs->srv_fil_table[id].fil_fi != nullptr && Adf_globs->srv_fil_table[id].fil_routine == routine)
            ids.push_back(static_cast<i2>(id));
    return ids;
}

}  // namespace fiharness
