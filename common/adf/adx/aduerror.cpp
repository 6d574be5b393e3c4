// The datatype facility's one error reporter: classifies a status number,
// decides its kind and user error number, and fills the session's
// ADF_ERROR_INFO with the SQLSTATE and text from the message files.
#include <cstdarg>
#include <cstring>

#include "cl/hdr/er.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adf.h"

namespace {

// Only user_same and user_own give the caller a user error number; info, internal and notext are
// all recorded as ADF_ERR_INTERNAL, and unknown is never recorded under its own number.
enum class Kind { unknown, notext, internal, info, user_same, user_own };

// Both ends are inclusive, so a single number is written with lo equal to hi.
struct Range {
    i4 lo;
    i4 hi;
};

// Numbers reported without a text.
constexpr Range notext[] = {{0x20001, 0x20001}, {0x20115, 0x20116}, {0x21014, 0x21014},
                            {0x21050, 0x21050}, {0x22009, 0x2200A}, {0x22022, 0x22022},
                            {0x25505, 0x25506}, {0x2550A, 0x2550A}};

// Kind 1, text under the number.
constexpr Range internal[] = {
    {0x20101, 0x20101}, {0x21001, 0x2100B}, {0x21010, 0x21011}, {0x21019, 0x21019},
    {0x21020, 0x21021}, {0x21025, 0x21025}, {0x21040, 0x21041}, {0x21060, 0x21060},
    {0x21080, 0x21081},
    {0x22002, 0x22002}, {0x22004, 0x22005}, {0x2200B, 0x2200D}, {0x22010, 0x22010},
    {0x22020, 0x22021}, {0x22030, 0x22030}, {0x22040, 0x22043}, {0x22050, 0x22050},
    {0x22060, 0x22063}, {0x22100, 0x22107}, {0x23001, 0x23003}, {0x23005, 0x23012},
    {0x24001, 0x24005}, {0x25001, 0x25002}, {0x25004, 0x25004}, {0x25009, 0x25009}, {0x25012, 0x25012},
    {0x25017, 0x25017}, {0x25019, 0x25019}, {0x25060, 0x25060}, {0x25500, 0x25504},
    {0x25507, 0x25509}, {0x2550B, 0x25515}, {0x25601, 0x25601}, {0x26001, 0x26001},
    {0x27000, 0x27015}, {0x29004, 0x29004}, {0x29998, 0x29999}};

// Kind 2, the user error number is the status number itself.
constexpr Range user_same[] = {
    {0x20102, 0x20102}, {0x20126, 0x20127}, {0x21012, 0x21013}, {0x21015, 0x21018},
    {0x2101A, 0x2101F}, {0x21026, 0x21027}, {0x21030, 0x21030}, {0x21061, 0x2106B},
    {0x21070, 0x21074}, {0x21082, 0x21083}, {0x21090, 0x21090}, {0x21095, 0x21098},
    {0x21126, 0x21127}, {0x22001, 0x22001}, {0x22003, 0x22003}, {0x22006, 0x22008},
    {0x22055, 0x22058}, {0x22070, 0x22074}, {0x22080, 0x22080}, {0x22090, 0x22090},
    {0x22092, 0x22094}, {0x220A0, 0x220A0}, {0x220B0, 0x220B0}, {0x25010, 0x25011},
    {0x25015, 0x25016}, {0x25061, 0x25061}, {0x25080, 0x25082}, {0x25090, 0x25091},
    {0x250A0, 0x250A0}, {0x25600, 0x25600}, {0x25606, 0x25606}, {0x28999, 0x28999}};

// Kind 2 with a user error number of its own: {first status, last status,
// user number of the first}; a range maps onto consecutive user numbers.
struct UserMap {
    i4 lo;
    i4 hi;
    // User number of lo; the others in the range follow by their distance from lo.
    i4 user;
};
// A range takes up as many user numbers as it has statuses: 0x25050 to 0x25056 use 4300 to 4306,
// so widening one must not run into the number of another entry. Two statuses may share a number,
// as 0x20125 and 0x21125 share 4410, so a user number does not always lead back to one status.
constexpr UserMap user_own[] = {
    {0x20100, 0x20100, 4224}, {0x20120, 0x20120, 4216}, {0x20121, 0x20121, 4215},
    {0x20122, 0x20122, 4218}, {0x20123, 0x20123, 4217}, {0x20124, 0x20124, 4219},
    {0x20125, 0x20125, 4410}, {0x20500, 0x20500, 4317}, {0x21028, 0x21028, 4502},
    {0x2106C, 0x2106C, 4506}, {0x21120, 0x21120, 4201}, {0x21121, 0x21121, 4200},
    {0x21122, 0x21122, 4203}, {0x21123, 0x21123, 4202}, {0x21124, 0x21124, 4204},
    {0x21125, 0x21125, 4410}, {0x22051, 0x22051, 4340}, {0x22085, 0x22085, 4210},
    {0x23050, 0x23050, 2710}, {0x25003, 0x25003, 4111}, {0x25005, 0x25005, 4150},
    {0x25007, 0x25007, 4411}, {0x25008, 0x25008, 4225}, {0x25020, 0x25020, 4400},
    {0x25021, 0x25021, 4408}, {0x25022, 0x25022, 4406}, {0x25031, 0x25031, 4401},
    {0x25032, 0x25032, 4402}, {0x25050, 0x25056, 4300}, {0x25058, 0x25058, 4308},
    {0x25059, 0x25059, 4309}, {0x2505A, 0x2505A, 4310}, {0x2505B, 0x2505B, 4311},
    {0x2505C, 0x2505C, 4312}, {0x2505D, 0x2505D, 4313}, {0x2505E, 0x2505E, 4316},
    {0x2505F, 0x2505F, 4315}, {0x25062, 0x25062, 4318}, {0x25064, 0x25069, 4319},
    {0x25070, 0x25078, 4325}, {0x25079, 0x25079, 4341}, {0x25092, 0x25092, 4337},
    {0x25093, 0x25093, 4338}, {0x25094, 0x25094, 4339}, {0x26000, 0x26000, 4209},
    {0x27016, 0x27016, 4620}};

// The array length is deduced, so a table can grow without a count to maintain. The scan is linear
// and does not need sorted entries.
template <std::size_t N>
bool in(const Range (&table)[N], i4 n) {
    for (const Range& r : table)
        if (n >= r.lo && n <= r.hi) return true;
    return false;
}

// The first table that holds the number decides, so a number entered in two tables takes the
// earlier kind. `user` is written only for the two user kinds; otherwise the caller's value stays.
Kind classify(i4 n, i4* user) {
    if (n == 0x20002) return Kind::info;
    if (in(notext, n)) return Kind::notext;
    if (in(internal, n)) return Kind::internal;
    if (in(user_same, n)) {
        *user = n;
        return Kind::user_same;
    }
    // For example 0x25066 falls in the range that starts at 0x25064 with 4319, and gets 4319 + 2 =
    // 4321.
    for (const UserMap& m : user_own)
        if (n >= m.lo && n <= m.hi) {
            *user = m.user + (n - m.lo);
            return Kind::user_own;
        }
    return Kind::unknown;
}

// Copies exactly five characters and no NUL, so `s` needs at least five and readers must take the
// field by length.
void set_sqlstate(ADF_ERROR_INFO* e, const char* s) { std::memcpy(e->err_sqlstate, s, 5); }

// With no server block or no bit array, texts are not suppressed. The second element of the array
// is read only once tv_highest shows that bits beyond 7 exist.
bool text_suppressed() {
    const ADF_SERVER_BLOCK* g = Adf_globs;
    if (g == nullptr) return false;
    const ADF_TRACE_VECTOR& tv = g->srv_trace;
    return tv.tv_bits != nullptr && tv.tv_highest > 7 && (tv.tv_bits[1] & 0x1) != 0;
}

}  // namespace

// Each test relies on the ones before it. 0x20002 must come first, because it lies below 0x20100
// and would otherwise count as E_DB_OK, as 0 and numbers outside the facility's range such as
// 0x10A61 do.
DB_STATUS adu_status_class(i4 number) {
    if (number == 0x20002) return E_DB_INFO;
    if (number < 0x20100) return E_DB_OK;
    if (number < 0x21000) return E_DB_WARN;
    if (number < 0x29000) return E_DB_ERROR;
    return E_DB_SEVERE;
}

// `count` is the number of variable arguments, not of pairs: each parameter is an i4 size followed
// by a pointer, at most three of them. The result is normally the class of `number`, but an
// unknown number or a failed lookup returns the class of the error that replaces it.
DB_STATUS aduErrorFcn(ADF_SESSION_BLOCK* scb, i4 number, const char* file, i4 line, i4 count, ...) {
    DB_STATUS cls = adu_status_class(number);
    // Without a session there is nowhere to record anything, but the caller still gets the class
    // to return.
    if (scb == nullptr) return cls;
    ADF_ERROR_INFO* e = &scb->scb_error;
    // Number 0 resets the id and position only; kind, user number, SQLSTATE and text keep their
    // last values.
    if (number == 0) {
        e->err_line = 0;
        e->err_lookup_id = 0;
        e->err_file = nullptr;
        e->err_id = 0;
        return E_DB_OK;
    }
    e->err_lookup_id = number;
    e->err_file = file;
    e->err_line = line;
    e->err_kind = ADF_ERR_USER;
    e->err_id = number;

    i4 user = 0;
    const Kind kind = classify(number, &user);
    // The number is reported again as the parameter of E_AD1025_UNKNOWN_ERROR, whose class is
    // returned. That status must stay listed in one of the tables, or this call would repeat
    // without end.
    if (kind == Kind::unknown) return aduErrorFcn(scb, E_AD1025_UNKNOWN_ERROR, file, line, 2, 4, &number);
    // The user number is written only here, so after an internal error it still holds an earlier
    // value; err_kind tells whether it counts.
    if (kind == Kind::user_same || kind == Kind::user_own)
        e->err_user_number = user;
    else
        e->err_kind = ADF_ERR_INTERNAL;
    if (kind == Kind::notext) {
        set_sqlstate(e, "5000B");
        e->err_text_length = 0;
        return cls;
    }
    // Kind, ids and user number are already set, so a session without a buffer loses only the text
    // and its specific SQLSTATE.
    if (e->err_buffer == nullptr || e->err_buffer_size <= 0) {
        set_sqlstate(e, "5000B");
        e->err_text_length = 0;
        return cls;
    }
    if (text_suppressed()) {
        e->err_text_length = 0;
        return cls;
    }

    ER_MSG_PARAM params[3] = {};
    i4 nparams = 0;
    // The text of 0x21121 is looked up under 4200, while an internal status or one of user_same is
    // looked up under its own number.
    i4 lookup = e->err_kind == ADF_ERR_USER ? e->err_user_number : number;
    // A count that cannot be whole pairs, or exceeds the three slots of `params`, is rejected
    // before the argument list is touched. The bad-parameters text replaces the message, but `cls`
    // still belongs to the reported number.
    if ((count & 1) != 0 || count > 6 || count < 0) {
        e->err_kind = ADF_ERR_INTERNAL;
        e->err_id = E_AD1021_BAD_ERROR_PARAMS;
        lookup = E_AD1021_BAD_ERROR_PARAMS;
    } else {
        va_list ap;
        va_start(ap, count);
        // The reads must follow the order in which callers pass each pair, size first. A size
        // passed in a type other than i4 would be misread here.
        for (i4 i = 0; i < count / 2; ++i) {
            params[i].er_size = va_arg(ap, i4);
            params[i].er_value = va_arg(ap, void*);
            // The function library passes NUL-terminated text with length 0;
            // the message lookup takes that as size -1 (length 0 there means
            // an i32 held in place of the pointer, which a missing value is).
            if (params[i].er_size == 0 && params[i].er_value != nullptr) params[i].er_size = -1;
        }
        va_end(ap);
        nparams = count / 2;
    }

    // The message lookup writes a NUL after the text: room for it is kept
    // inside the owner's buffer.
    const i4 room = e->err_buffer_size - 1;
    // A buffer of one byte leaves no room, so the lookup is skipped and the failure branch below
    // runs with an empty text.
    i4 len = 0;
    CL_SYSCALL_ERROR err;
    STATUS st = room > 0 ? ERslookup(static_cast<STATUS>(lookup), nullptr, ER_TIMESTAMP, e->err_sqlstate,
                                     e->err_buffer, room, scb->scb_message_language, &len, &err,
                                     nparams, params)
                         : ER_TOOSMALL;
    // A lookup that fails turns even a warning into E_DB_ERROR. err_id then names the lookup
    // failure, while err_lookup_id, set at the end, keeps the number whose text was sought.
    if (st != OK) {
        e->err_id = E_AD1020_BAD_ERROR_LOOKUP;
        e->err_kind = ADF_ERR_INTERNAL;
        ER_MSG_PARAM failed = {4, &lookup};
        // Drops whatever length the first lookup left, so that it cannot describe a text which was
        // not written.
        len = 0;
        if (room > 0)
            ERslookup(E_AD1020_BAD_ERROR_LOOKUP, nullptr, ER_TIMESTAMP, e->err_sqlstate, e->err_buffer,
                      room, scb->scb_message_language, &len, &err, 1, &failed);
        cls = E_DB_ERROR;
    }
    e->err_text_length = len;
    // Replaces the status stored at the start with the number really looked up, for example 4200
    // for 0x21121. The early returns above leave the status there.
    e->err_lookup_id = lookup;
    return cls;
}

// A variable argument list cannot be handed on to another variadic function, so the pairs are
// unpacked into fixed slots and all three are passed. Unused slots are zero, and aduErrorFcn reads
// only as many as `count` covers. The recorded position is fixed, not the caller's.
DB_STATUS adu_errorNV(ADF_SESSION_BLOCK* scb, i4 number, i4 count, ...) {
    void* v[6] = {};
    i4 sizes[3] = {};
    va_list ap;
    va_start(ap, count);
    // Limits the reads to the three slots: 8 gives 3 pairs, 3 gives 1 and a negative count 0. The
    // unclamped count is still passed on, so aduErrorFcn rejects it as usual.
    const i4 pairs = (count > 6 ? 6 : count < 0 ? 0 : count) / 2;
    for (i4 i = 0; i < pairs; ++i) {
        sizes[i] = va_arg(ap, i4);
        v[i] = va_arg(ap, void*);
    }
    va_end(ap);
    return aduErrorFcn(scb, number, "aduerror", 1253, count, sizes[0], v[0], sizes[1], v[1], sizes[2],
                       v[2]);
}

// Records a text supplied by the caller, with no classification or message lookup, so `number`
// need not be in the tables. E_DB_OK means that the error was recorded.
DB_STATUS adu_ome_error(ADF_SESSION_BLOCK* scb, i4 number, const char* text) {
    if (scb == nullptr) return E_DB_ERROR;
    ADF_ERROR_INFO* e = &scb->scb_error;
    e->err_kind = ADF_ERR_USER;
    e->err_id = number;
    e->err_lookup_id = number;
    e->err_file = nullptr;
    e->err_line = 0;
    set_sqlstate(e, "5000B");
    if (e->err_buffer != nullptr && e->err_buffer_size > 0) {
        if (text == nullptr) {
            e->err_text_length = 0;
        } else {
            const i4 n = static_cast<i4>(std::strlen(text));
            // The text may fill the whole buffer and gets no NUL, unlike the looked-up texts, so
            // readers must go by err_text_length.
            const i4 copy = n < e->err_buffer_size ? n : e->err_buffer_size;
            std::memcpy(e->err_buffer, text, static_cast<size_t>(copy));
            e->err_text_length = copy;
        }
    }
    return E_DB_OK;
}
