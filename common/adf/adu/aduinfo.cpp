// Information functions: dbmsinfo over the caller's request rows, the
// requests built on it (qztblstat, session_priv), the code-to-text
// functions (qzpermittype, qzcmptversion, qztypename, qz_ext_type,
// qz_ext_length, qzuserlen, qz_dv_desc), the table-id forms and the
// forwarders to the host slots of the server block's ADF_FEXI_TABLE.
//
// Table-id text form: eight letters of "abcdefghijklmnop", each one 4-bit
// digit ('a' 0 .. 'p' 15), most significant first: 17 is "aaaaaabb".
//
// The tables below are read-only; no routine keeps state.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/me.h"
#include "cl/hdr/st.h"
#include "common/adf/adu/aduscalarint.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduscalar.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"

namespace {

// Answers questions about the server, the session, types, privileges and tables. adu_dbmsinfo
// folds a request name, finds its row in the server block and runs the row's routine, or
// adu_dbconst for a query constant, into a work value that adu_ascii converts for the caller; ask
// and ask_number go through it for the functions that depend on such an answer. Type questions are
// answered from the rows of adi_dtrow. The forwarders get a host routine through host_routine, and
// a missing slot becomes an error of the function called. Integer arguments are read through
// adu_intarg, whatever their width.
constexpr const char* kFile = "aduinfo";
constexpr i4 kRequestMax = 32;          // characters of a dbmsinfo request
constexpr i4 kWorkStack = 2003;         // request work value on the stack up to this
constexpr i4 kWorkHeap = 4001;          // the largest work value a row may ask for
constexpr i4 kAnswerLength = 257;       // char work value of qztblstat and session_priv
constexpr i4 kTableInfoRequestMax = 98;
constexpr i4 kDbmsinfoRuleFixed = 7;    // result-length rule code of a request row
constexpr u_i4 kCapDateIsVarnel = 0x20; // peer knows varneldate by its own name
constexpr u_i4 kTypenameAttr = AD_DT_HIST;
constexpr u_i4 kDescSpecAttr = AD_DT_RANKUP;
constexpr u_i4 kExternAttrs = AD_DT_EXTERN8 | AD_DT_EXTERN10;
constexpr char kTableIdDigits[] = "abcdefghijklmnop";  // ad0_fnchars
constexpr i4 kWithGrantBit = 0x2000;

// A bit of 0 never matches a mask test, so such a row can stand among the others and serve as the
// fallback. A null name ends a list that is searched without a count.
struct NamedBit {
    i4 bit;
    const char* name;
};

// qzpermittype: kind 1 searches rows 0-4 (row 5 otherwise), kind 0 rows
// 0-11 (row 12 otherwise).
constexpr NamedBit kPermTab[] = {
    {0x1, "SELECT"},         {0x2, "UPDATE"},         {0x4, "DELETE"},        {0x8, "INSERT"},
    {0x4000, "REFERENCES"},  {0, "OTHER"},            {0x10000000, "COPY_FROM"}, {0x8000000, "COPY_INTO"},
    {0x40, "EXECUTE"},       {0x100, "REGISTER_EVENT"}, {0x200, "RAISE_EVENT"},
    {0x8000, "VIEW CAN BE ACCESSED BY GRANTEE"},      {0, "OTHER"},
};

// The bits are tested against the two masks that adu_sesspriv gets from dbmsinfo. Names are
// compared whole, so the order of the rows has no effect on the result.
constexpr NamedBit kPrivList[] = {
    {0x2000, "AUDITOR"},     {0x400, "AUDIT_ALL"},       {0x1, "CREATEDB"},         {0x40000, "INSERT_DOWN"},
    {0x100000, "INSERT_UP"}, {0x200000, "MONITOR"},      {0x200, "OPERATOR"},       {0x8000, "SECURITY"},
    {0x10, "TRACE"},         {0x20000, "WRITE_DOWN"},    {0x800000, "WRITE_FIXED"}, {0x80000, "WRITE_UP"},
    {0x4000, "MAINTAIN_AUDIT"}, {0x10000, "MAINTAIN_USERS"}, {0x800, "MAINTAIN_LOCATIONS"},
    {0x1000000, "AUDIT_QUERYTEXT"}, {0, nullptr},
};

// Collation names by collation id + 1 (ids -1 to 7).
constexpr const char* kCollArray[] = {"unset ",  "none ",    "unicode ",         "unicode_case_insensitive ",
                                      "sql_character ", "multi ", "spanish ", "unicode_french ", "ucs_basic "};

// The line is passed in by the caller, so that the error names the place of the failure and not
// this helper. The same holds for the next two functions.
DB_STATUS internal(ADF_SESSION_BLOCK* scb, i4 line) { return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, kFile, line, 0); }
DB_STATUS consistency(ADF_SESSION_BLOCK* scb, i4 line, const char* text) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, kFile, line, 2, 0, text);
}
DB_STATUS report(ADF_SESSION_BLOCK* scb, i4 number, i4 line) { return aduErrorFcn(scb, number, kFile, line, 0); }

void put_u2(void* p, i4 v) {
    // The two-byte count that stands in front of variable-length text. It is copied with memcpy,
    // so p need not be aligned.
    const u_i2 c = static_cast<u_i2>(v);
    std::memcpy(p, &c, 2);
}

// An integer argument of 1, 2, 4 or 8 bytes; an 8-byte one must fit in i4.
enum class IntArg { ok, overflow, length };
// *out is written for IntArg::ok alone. The two failures are kept apart because callers report
// them with different texts or numbers.
IntArg int_arg(const DB_VALUE_DESC* v, i4* out) {
    i8 x = 0;
    if (!adu_intarg(v, &x)) return IntArg::length;
    if (x < INT_MIN || x > INT_MAX) return IntArg::overflow;
    *out = static_cast<i4>(x);
    return IntArg::ok;
}
DB_STATUS read_int(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i4* out, i4 line, const char* overflow,
                   const char* length) {
    switch (int_arg(v, out)) {
        case IntArg::ok: return E_DB_OK;
        case IntArg::overflow: return consistency(scb, line, overflow);
        default: return consistency(scb, line, length);
    }
}

// Datatype id of qztypename and qz_ext_*: 1 byte, the low 16 bits of 2 or
// 4 bytes, or an 8-byte value within the 32-bit range (then its low 16 bits).
DB_STATUS read_dt(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* v, i2* out, i4 line, const char* overflow,
                  const char* length) {
    // Because the low 16 bits are kept, a nullable type's negative id may also arrive as an
    // unsigned number: 65506 becomes -30.
    i4 x = 0;
    if (const DB_STATUS st = read_int(scb, v, &x, line, overflow, length); st != E_DB_OK) return st;
    *out = static_cast<i2>(x);
    return E_DB_OK;
}

// Writes an answer into an integer result of 1, 2 or 4 bytes; false for any
// other width.
bool int_result(DB_VALUE_DESC* res, i4 value) {
    // The width is tested before anything is written, so a refused result is left untouched.
    if (res->db_length != 1 && res->db_length != 2 && res->db_length != 4) return false;
    adu_intres(res, value);
    return true;
}

// Folds a request to lower case as the facility's start-up folds the row
// names: single-byte upper-case letters through the case table, double-byte
// characters unchanged, UTF-8 characters by the UTF-8 mapping. Returns the
// folded length, or -1 when it would exceed `room`.
i4 fold_request(const char* p, i4 len, char* out, i4 room) {
    // The folded text has the same length in bytes as the input, because w advances by the step of
    // the source character. out and p must be different buffers.
    const char* end = p + len;
    i4 w = 0;
    while (p < end) {
        const i4 step = adu_charstep(p, end);
        // Tested before each character is written, so a character is never stored in part and out
        // is never written past `room`.
        if (w > room - step) return -1;
        const u_i1 c = static_cast<u_i1>(*p);
        if (CM_isUTF8 && c >= 0x80) {
            // The character is copied first and then folded in place, with its own length as the
            // limit for the result.
            std::memcpy(out + w, p, static_cast<size_t>(step));
            cmu_getutf8_tolower(out + w, step, out + w, step);
        } else if (step == 2) {
            // The second byte of a double-byte character can have the value of an upper-case
            // letter, so folding byte by byte would change the character.
            std::memcpy(out + w, p, 2);
        } else {
            out[w] = (CM_AttrTab[c] & CM_A_UPPER) ? static_cast<char>(CM_CaseTab[c]) : static_cast<char>(c);
        }
        w += step;
        p += step;
    }
    return w;
}

// Needs a request already folded by fold_request, since the comparison is exact. The first
// matching row wins.
const ADF_DBMSINFO_ROW* find_row(const ADF_SERVER_BLOCK* srv, const char* req, i4 len) {
    if (len == 0 || srv->srv_dbmsinfo == nullptr) return nullptr;
    for (i4 i = 0; i < srv->srv_dbmsinfo_count; ++i) {
        const ADF_DBMSINFO_ROW* row = &srv->srv_dbmsinfo[i];
        // A name may fill its whole field without a NUL, hence strnlen. Comparing the lengths
        // first keeps a request from matching a longer name that merely starts with it.
        const size_t name_len = strnlen(row->dbi_name, sizeof row->dbi_name);
        if (name_len == static_cast<size_t>(len) && std::memcmp(row->dbi_name, req, name_len) == 0) return row;
    }
    return nullptr;
}

// The empty answer of dbmsinfo.
DB_STATUS empty_answer(DB_VALUE_DESC* res) {
    // Variable-length results get a count of 0; other types have no count and are filled with
    // blanks over their full length.
    if (res->db_datatype == DB_VCH_TYPE || res->db_datatype == DB_TXT_TYPE) {
        put_u2(res->db_data, 0);
    } else {
        std::memset(res->db_data, ' ', static_cast<size_t>(res->db_length));
    }
    return E_DB_OK;
}

// Asks dbmsinfo for `request` and leaves the answer NUL-ended in `answer`
// (kAnswerLength + 1 bytes); 0x21096 when that fails.
DB_STATUS ask(ADF_SESSION_BLOCK* scb, const char* request, char* answer) {
    // The request must have at most 32 characters, as the copy below is not checked; the longest
    // one used here is "CURRENT_PRIV_MASK" with 17.
    char rq[2 + kRequestMax];
    const i4 n = static_cast<i4>(std::strlen(request));
    put_u2(rq, n);
    std::memcpy(rq + 2, request, static_cast<size_t>(n));
    DB_VALUE_DESC rqv{rq, 2 + n, DB_VCH_TYPE, 0, -1};
    DB_VALUE_DESC out{answer, kAnswerLength, DB_CHA_TYPE, 0, -1};
    // Whatever error adu_dbmsinfo recorded, the caller sees the one number. A request name the
    // server does not know is no failure: it leaves an answer of blanks.
    if (adu_dbmsinfo(scb, &rqv, &out) != E_DB_OK) return report(scb, E_AD1096_DBMSINFO_FAILED, __LINE__);
    answer[kAnswerLength] = '\0';
    return E_DB_OK;
}

// A dbmsinfo answer read as a decimal integer.
DB_STATUS ask_number(ADF_SESSION_BLOCK* scb, const char* request, i4* out) {
    char answer[kAnswerLength + 1];
    if (const DB_STATUS st = ask(scb, request, answer); st != E_DB_OK) return st;
    // An answer that cv_al cannot read as a number gets the same error as a failed request.
    if (CV_fvp.cv_al(answer, out) != OK) return report(scb, E_AD1096_DBMSINFO_FAILED, __LINE__);
    return E_DB_OK;
}

// The table-information host routine of `slot`, or null.
template <typename F>
F host_routine(i4 slot) {
    // A missing server block, a missing table and an empty slot all give null, so callers need one
    // test. F must be the routine type that belongs to the slot, since the conversion cannot check
    // it.
    const ADF_FEXI_TABLE* t = Adf_globs != nullptr ? Adf_globs->srv_fexi : nullptr;
    if (t == nullptr || t->fexi_slot[slot].fexi_routine == nullptr) return nullptr;
    return adf_routine_as<F>(adf_routine(t->fexi_slot[slot].fexi_routine));
}

// Table and index ids of the page and table-information forwarders: any
// failure is `failed`, with the overflow text for an 8-byte id out of range.
DB_STATUS read_ids(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* t, const DB_VALUE_DESC* x, i4* tid, i4* xid,
                   i4 failed, const char* tid_overflow, const char* xid_overflow) {
    // The table id is judged for overflow before the index id is read, so its text is the one
    // reported when both are out of range. A wrong width of either id is reported afterwards as
    // `failed`.
    const IntArg a = int_arg(t, tid);
    if (a == IntArg::overflow) return consistency(scb, __LINE__, tid_overflow);
    const IntArg b = int_arg(x, xid);
    if (b == IntArg::overflow) return consistency(scb, __LINE__, xid_overflow);
    if (a != IntArg::ok || b != IntArg::ok) return report(scb, failed, __LINE__);
    return E_DB_OK;
}

// Shared body of the page-count functions. The routine is looked up before the ids are read, so a
// missing host routine is reported even when the ids are bad.
DB_STATUS page_count(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* t, DB_VALUE_DESC* x, DB_VALUE_DESC* res, i4 slot,
                     i4 request, i4 missing, i4 failed, const char* tid_overflow, const char* xid_overflow) {
    const auto fn = host_routine<ADF_FEXI_TABINFO_FUNC>(slot);
    if (fn == nullptr) return report(scb, missing, __LINE__);
    i4 tid = 0, xid = 0;
    if (const DB_STATUS st = read_ids(scb, t, x, &tid, &xid, failed, tid_overflow, xid_overflow); st != E_DB_OK)
        return st;
    // The host routine writes its count straight into the result's storage, so res must have the
    // width that the routine writes.
    if (fn(&tid, &xid, request, nullptr, res->db_data) != E_DB_OK) return report(scb, failed, __LINE__);
    return E_DB_OK;
}

// Reads an index or base id for qz_tabid_di: 1, 2 or 4 bytes, or the low 4
// bytes of 8.
bool tabid_arg(const DB_VALUE_DESC* v, u_i4* out) {
    // Unlike int_arg, it does not report an 8-byte value out of range: 4294967313, which is 2^32 +
    // 17, is read as 17.
    i8 x = 0;
    if (!adu_intarg(v, &x)) return false;
    *out = static_cast<u_i4>(x);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// dbmsinfo and the requests built on it.

DB_STATUS adu_dbmsinfo(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* request, DB_VALUE_DESC* res) {
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, request, &len, &p); st != E_DB_OK) return st;
    const ADF_SERVER_BLOCK* srv = Adf_globs;
    // A request of more than 32 characters, or a server without request rows, gets the empty
    // answer and not an error.
    if (srv == nullptr || srv->srv_dbmsinfo == nullptr || adu_charcount(p, len) > kRequestMax)
        return empty_answer(res);
    char folded[4 * kRequestMax];
    // The test above counts characters, while the limit here is in bytes: 20 two-byte characters
    // pass the first one, need 40 bytes, make fold_request return -1 and so get the empty answer.
    const i4 n = fold_request(p, len, folded, kRequestMax);
    const ADF_DBMSINFO_ROW* row = n < 0 ? nullptr : find_row(srv, folded, n);
    if (row == nullptr) return empty_answer(res);
    // Rows can be run here if they take no input and have a fixed result length, because the
    // routine is called with a null argument and the work value is sized from dbi_length.
    if (row->dbi_in_length != 0 || row->dbi_in_type != kDbmsinfoRuleFixed) return internal(scb, __LINE__);
    if (row->dbi_length < 0 || row->dbi_length > kWorkHeap) return internal(scb, __LINE__);

    // A row longer than the stack buffer gets the largest work value there is.
    AduWorkBuffer<kWorkStack> buffer;
    // The area may be larger than the row needs, but the descriptor below keeps the row's own
    // length, so the conversion at the end does not see the extra bytes.
    char* area = buffer.get(row->dbi_length > kWorkStack ? kWorkHeap : row->dbi_length, true);
    if (area == nullptr) return report(scb, E_AD2042_MEMALLOC, __LINE__);
    DB_VALUE_DESC work{area, row->dbi_length, row->dbi_type, 0, -1};
    DB_STATUS st = E_DB_OK;
    ADF_QUERY_CONSTANT_SLOT* constant = nullptr;
    // A row tied to a query constant slot gets its value through adu_dbconst; the others run their
    // own routine. The loop does not stop at a hit, so the last matching slot would be used.
    for (ADF_QUERY_CONSTANT_SLOT& slot : Adf_globs->srv_query_constants)
        if (slot.qc_row == row) constant = &slot;
    if (constant != nullptr)
        st = adu_dbconst(scb, constant, &work);
    else
        st = row->dbi_routine(const_cast<ADF_DBMSINFO_ROW*>(row), nullptr, &work, &scb->scb_error);
    // An odd status ends the call. An even one that is not zero still has its work value converted
    // and returned.
    if (st & 1) return st;
    // The work value lives in `buffer`, which goes away on return, so the conversion into the
    // caller's storage has to happen here.
    return adu_ascii(scb, &work, res);
}

DB_STATUS adu_qztblstat(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* n, DB_VALUE_DESC* res) {
    char answer[kAnswerLength + 1];
    if (const DB_STATUS st = ask(scb, "TABLE_STATISTICS", answer); st != E_DB_OK) return st;
    i4 value = 0;
    // n is passed through when the answer starts with Y, and the result is 0 otherwise. n is not
    // read in the second case, so a bad width or range of it is not reported then.
    if (answer[0] == 'Y') {
        if (const DB_STATUS st = read_int(scb, n, &value, __LINE__, "tblstat result overflow", "tblstat result length");
            st != E_DB_OK)
            return st;
    }
    std::memcpy(res->db_data, &value, 4);
    return E_DB_OK;
}

DB_STATUS adu_sesspriv(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* name, DB_VALUE_DESC* res) {
    // The name's type is kept because the one-letter answer is handed to adu_movestring as text of
    // that same type.
    const i2 t = name->db_datatype;
    i4 len = 0;
    char* p = nullptr;
    if (t == DB_VCH_TYPE || t == DB_TXT_TYPE || t == DB_LTXT_TYPE || t == DB_CHA_TYPE || t == DB_CHR_TYPE) {
        if (const DB_STATUS st = adu_bounded_lenaddr(scb, name, &len, &p); st != E_DB_OK) return st;
    } else {
        return report(scb, E_AD1097_PRIV_NAME, __LINE__);
    }
    const i2 rt = res->db_datatype;
    if (!(rt == DB_CHA_TYPE || rt == DB_VCH_TYPE || rt == DB_CHR_TYPE || rt == DB_TXT_TYPE || rt == DB_LTXT_TYPE))
        return report(scb, E_AD1096_DBMSINFO_FAILED, __LINE__);
    // Whole names, case ignored: trailing blanks of a fixed-length name are
    // not part of it, and neither an empty name nor a prefix matches.
    while (len > 0 && p[len - 1] == ' ') --len;
    const NamedBit* priv = nullptr;
    // The equal-length test is what excludes prefixes. An empty name skips the loop and leaves
    // priv null.
    for (const NamedBit* r = kPrivList; r->name != nullptr && len > 0; ++r)
        if (static_cast<i4>(std::strlen(r->name)) == len && QZSTbcompare(p, len, r->name, len, 1) == 0) {
            priv = r;
            break;
        }
    // N means that neither mask has the privilege or that the name is unknown, Y that the current
    // mask has it, and R that the maximum mask alone has it. For an unknown name dbmsinfo is not
    // asked at all, and the maximum mask is fetched when the current one lacks the bit.
    char answer = 'N';
    if (priv != nullptr) {
        i4 current = 0;
        if (const DB_STATUS st = ask_number(scb, "CURRENT_PRIV_MASK", &current); st != E_DB_OK) return st;
        if (current & priv->bit) {
            answer = 'Y';
        } else {
            i4 max = 0;
            if (const DB_STATUS st = ask_number(scb, "MAX_PRIV_MASK", &max); st != E_DB_OK) return st;
            if (max & priv->bit) answer = 'R';
        }
    }
    return adu_movestring(scb, &answer, 1, t, res);
}

// ---------------------------------------------------------------------------
// Codes to text.

DB_STATUS adu_perm_type(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* bits, DB_VALUE_DESC* kind, DB_VALUE_DESC* res) {
    i4 b = 0, k = 0;
    if (const DB_STATUS st = read_int(scb, bits, &b, __LINE__, "perm_type i overflow", "perm_type i length");
        st != E_DB_OK)
        return st;
    if (const DB_STATUS st = read_int(scb, kind, &k, __LINE__, "perm_type i overflow", "perm_type i length");
        st != E_DB_OK)
        return st;
    // The result must have 64 bytes because that many are blanked below, whatever the length of
    // the final text.
    if (bits->db_datatype != DB_INT_TYPE || kind->db_datatype != DB_INT_TYPE || (k != 0 && k != 1) ||
        res->db_length < 64)
        return internal(scb, __LINE__);
    char* out = static_cast<char*>(res->db_data);
    std::memset(out, ' ', 64);
    const i4 last = k == 1 ? 4 : 11;
    // Starts at the "OTHER" row that follows the searched range, and the first matching row
    // replaces it. Bits 0x3 give SELECT, though UPDATE is set too. 0x40 gives EXECUTE for kind 0,
    // but OTHER for kind 1, which stops at row 4.
    const NamedBit* hit = &kPermTab[last + 1];
    for (i4 i = 0; i <= last; ++i)
        if (b & kPermTab[i].bit) {
            hit = &kPermTab[i];
            break;
        }
    i4 n = static_cast<i4>(std::strlen(hit->name));
    std::memcpy(out, hit->name, static_cast<size_t>(n));
    // 0x2001 with kind 0 gives "SELECT WITH GRANT OPTION". The longest name has 31 characters and
    // the suffix 18, so the 49 characters stay within the 64 checked above.
    if (k == 0 && (b & kWithGrantBit)) {
        static constexpr char kGrant[] = " WITH GRANT OPTION";
        std::memcpy(out + n, kGrant, sizeof kGrant - 1);
        n += static_cast<i4>(sizeof kGrant - 1);
    }
    // The caller's descriptor is changed to the type and exact length of the text, so it no longer
    // shows the size of the buffer. Code that uses res again must restore that length first.
    res->db_datatype = DB_CHA_TYPE;
    res->db_length = n;
    return E_DB_OK;
}

DB_STATUS adu_cmptversion(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    i8 x = 0;
    if (!adu_intarg(v, &x)) return consistency(scb, __LINE__, "cmptversion input length");
    // Only the low 32 bits are used below, so an 8-byte number of 2^32 or more is refused instead
    // of being cut to a different version.
    if (v->db_length == 8 && x >= (i8{1} << 32)) return consistency(scb, __LINE__, "cmptversion input overflow");
    if (res->db_datatype != DB_VCH_TYPE) return consistency(scb, __LINE__, "cmptversion result");
    const u_i4 u = static_cast<u_i4>(x);
    char text[16];
    i4 n = 0;
    // Above 0x20000000 the four bytes of the number, in memory order, are themselves the answer's
    // text, and one trailing blank is dropped.
    if (u > 0x20000000u) {
        std::memcpy(text, &u, 4);
        // Numbers between 9999999 and that limit are neither text nor a version and give "Err".
        // Below, 100203 gives 10.2.3, and 100200 gives 10.2 because a last part of 0 is left out.
        n = text[3] == ' ' ? 3 : 4;
    } else if (u > 9999999u) {
        n = std::snprintf(text, sizeof text, "Err");
    } else if (u % 100 == 0) {
        n = std::snprintf(text, sizeof text, "%u.%u", u / 10000, u / 100 % 100);
    } else {
        n = std::snprintf(text, sizeof text, "%u.%u.%u", u / 10000, u / 100 % 100, u % 100);
    }
    // Two bytes of the result belong to the count. Text that does not fit is cut, and a result
    // shorter than its own count gets length 0.
    const i4 room = res->db_length - 2;
    if (n > room) n = room < 0 ? 0 : room;
    put_u2(res->db_data, n);
    std::memcpy(static_cast<char*>(res->db_data) + 2, text, static_cast<size_t>(n));
    return E_DB_OK;
}

DB_STATUS adu_typename(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* id, DB_VALUE_DESC* res) {
    i2 dt = 0;
    if (const DB_STATUS st = read_dt(scb, id, &dt, __LINE__, "typename dt overflow", "typename dt length");
        st != E_DB_OK)
        return st;
    const ADI_DT_ROW* row = adi_dtrow(dt);
    const char* name = "";
    i4 n = 0;
    // An id without a row, or one whose row lacks the attribute, is no error: the name stays empty
    // and the result is all blanks.
    if (row != nullptr && (row->dt_stat & kTypenameAttr)) {
        name = row->dt_name;
        n = static_cast<i4>(strnlen(row->dt_name, sizeof row->dt_name));
        // A peer without the capability knows this type by the shorter name, so a row named
        // varneldate is answered as date. The length test keeps the comparison within the name.
        if (adu_abs_type(dt) == DB_DTE_TYPE && (scb->scb_peer_caps & kCapDateIsVarnel) == 0 && n >= 6 &&
            std::memcmp(name, "varnel", 6) == 0) {
            name += 6;
            n -= 6;
        }
    }
    char* out = static_cast<char*>(res->db_data);
    // The result is a fixed-length text: a longer name is cut and a shorter one padded with
    // blanks.
    const i4 k = n < res->db_length ? n : res->db_length;
    std::memcpy(out, name, static_cast<size_t>(k));
    std::memset(out + k, ' ', static_cast<size_t>(res->db_length - k));
    return E_DB_OK;
}

namespace {

// qz_ext_type (want_type) and qz_ext_length.
DB_STATUS ext_form(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* id, DB_VALUE_DESC* length, DB_VALUE_DESC* res,
                   bool want_type) {
    // Both functions share the argument checks and the conversion; want_type selects the error
    // texts and which half of the external description is returned.
    i2 dt = 0;
    i4 len = 0;
    DB_STATUS st = want_type ? read_dt(scb, id, &dt, __LINE__, "exttype dt overflow", "exttype dt length")
                             : read_dt(scb, id, &dt, __LINE__, "extlength dt overflow", "extlength dt length");
    if (st != E_DB_OK) return st;
    st = want_type ? read_int(scb, length, &len, __LINE__, "exttype len overflow", "exttype len length")
                   : read_int(scb, length, &len, __LINE__, "extlength len overflow", "extlength len length");
    if (st != E_DB_OK) return st;
    const ADI_DT_ROW* row = adi_dtrow(dt);
    // Types with an external form are converted by adc_dbtoev, which gets a descriptor without
    // data, as just the type and the length matter. Decimals are left out and keep their own type
    // and length.
    if (row != nullptr && (row->dt_stat & kTypenameAttr) && (row->dt_stat & kExternAttrs) &&
        adu_abs_type(dt) != DB_DEC_TYPE) {
        const DB_VALUE_DESC in{nullptr, len, dt, 0, -1};
        DB_VALUE_DESC ev{nullptr, 0, DB_NODT, 0, -1};
        st = adc_dbtoev(scb, &in, &ev);
        // For the type, ev.db_datatype is stored even when the conversion fails, and the failure
        // status is still returned. For the length, a failure leaves res unwritten.
        if (st == E_DB_OK || want_type) int_result(res, want_type ? ev.db_datatype : ev.db_length);
        return st;
    }
    // A type without an external form is its own answer. Its length is reduced to the low 16 bits,
    // so 70000 becomes 4464, whereas a decimal's length word is returned whole.
    const i4 answer = want_type ? dt : adu_abs_type(dt) == DB_DEC_TYPE ? len : static_cast<i2>(len);
    int_result(res, answer);
    return E_DB_OK;
}

}  // namespace

DB_STATUS adu_exttype(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* id, DB_VALUE_DESC* length, DB_VALUE_DESC* res) {
    return ext_form(scb, id, length, res, true);
}
DB_STATUS adu_extlength(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* id, DB_VALUE_DESC* length, DB_VALUE_DESC* res) {
    return ext_form(scb, id, length, res, false);
}

DB_STATUS adu_userlen(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* id, DB_VALUE_DESC* packed, DB_VALUE_DESC* res) {
    i8 dt = 0, pk = 0;
    if (!adu_intarg(id, &dt)) return consistency(scb, __LINE__, "qzuserlen datatype length");
    if (!adu_intarg(packed, &pk)) return consistency(scb, __LINE__, "qzuserlen len length");
    const i2 type = static_cast<i2>(dt);
    const u_i4 word = static_cast<u_i4>(pk);
    // The packed number has the stored length in its upper 16 bits and the precision word in its
    // lower 16: 2621440 is 40 * 65536, so length 40 and precision word 0.
    const DB_VALUE_DESC in{nullptr, static_cast<i4>(word / 65536), type, static_cast<i2>(word % 65536), 0};
    DB_VALUE_DESC out{nullptr, 0, DB_NODT, 0, 0};
    i4 answer = 0;
    if (adu_abs_type(type) == DB_DEC_TYPE) {
        // A decimal's precision is the upper byte of the precision word: 2562 is 10 * 256 + 2 and
        // gives 10. Other types get their user length from adc_lenchk.
        answer = static_cast<i4>(word % 65536 / 256);
    } else {
        if (const DB_STATUS st = adc_lenchk(scb, 0, &in, &out); st != E_DB_OK) return st;
        answer = out.db_length;
    }
    if (!int_result(res, answer)) return consistency(scb, __LINE__, "qzuserlen result length");
    return E_DB_OK;
}

DB_STATUS adu_dvdsc(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, DB_VALUE_DESC* res) {
    // A negative type id marks a nullable value. The prefix is decided here because the view taken
    // next describes the value without its null part, and the row is looked up by that type.
    const bool nullable = v->db_datatype < 0;
    const DB_VALUE_DESC val = adu_value_view(v);
    const ADI_DT_ROW* row = adi_dtrow(val.db_datatype);
    if (row == nullptr) return internal(scb, __LINE__);
    std::string text = nullable ? "nullable " : "";
    const std::string name(row->dt_name, strnlen(row->dt_name, sizeof row->dt_name));
    text += name;
    // The low byte tells whether the length follows the name directly, and the byte above it
    // whether a specification in parentheses does. The first is tested first, so a type has one
    // form or the other.
    const u_i1 length_alone = static_cast<u_i1>(row->dt_length_syntax & 0xFF);
    const u_i1 takes_spec = static_cast<u_i1>((row->dt_length_syntax >> 8) & 0xFF);
    if (length_alone == 1) {
        // A peer without 8-byte integers is told the type it will receive: for a row named integer
        // the text is "integer4 cast from integer8", where other peers see "integer8".
        if (val.db_datatype == DB_INT_TYPE && val.db_length == 8 && (scb->scb_peer_caps & ADF_CAP_INT8) == 0)
            text += "4 cast from " + name + "8";
        else
            text += std::to_string(val.db_length);
    } else if (takes_spec == 1 || (row->dt_stat & kDescSpecAttr)) {
        char spec[32];
        if (val.db_datatype == DB_DEC_TYPE) {
            // The precision word holds precision * 256 + scale, so 2562 is shown as (10, 2).
            std::snprintf(spec, sizeof spec, "(%d, %d)", val.db_prec / 256, val.db_prec % 256);
        } else {
            DB_VALUE_DESC user{nullptr, 0, DB_NODT, 0, 0};
            if (adc_lenchk(scb, 0, &val, &user) != E_DB_OK) return internal(scb, __LINE__);
            std::snprintf(spec, sizeof spec, "(%d)", static_cast<int>(user.db_length));
        }
        text += spec;
    }
    // Ids -1 and 0 stand for no particular collation and add nothing. The table starts at id -1,
    // hence the + 1.
    if (v->db_collation >= 1 && v->db_collation <= 7) {
        text += " collate ";
        text += kCollArray[v->db_collation + 1];
    }
    // Writing goes through a copy of the descriptor, so res keeps its nullable type and full
    // length. A nullable result is marked as not null first and then viewed without its null part,
    // so that the text cannot run over that mark.
    DB_VALUE_DESC r = *res;
    if (res->db_datatype < 0) {
        adu_set_null(res, false);
        r = adu_value_view(res);
    }
    return adu_movestring(scb, text.data(), static_cast<i4>(text.size()), DB_CHA_TYPE, &r);
}

// ---------------------------------------------------------------------------
// Table ids.

DB_STATUS adu_tb2di(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* base, DB_VALUE_DESC* index, DB_VALUE_DESC* res) {
    if (base->db_datatype != DB_INT_TYPE || index->db_datatype != DB_INT_TYPE) return internal(scb, __LINE__);
    u_i4 id = 0;
    if (!tabid_arg(index, &id)) return internal(scb, __LINE__);
    // The index id has priority, and the base id is read when the index id is 0, that is, when the
    // table itself is meant.
    if (id == 0 && !tabid_arg(base, &id)) return internal(scb, __LINE__);
    // The top bit is no part of the name: 0x80000011 and 0x11 both give "aaaaaabb". The first
    // letter therefore lies between a and h.
    id &= 0x7FFFFFFFu;
    char text[8];
    for (i4 i = 7; i >= 0; --i, id >>= 4) text[i] = kTableIdDigits[id & 0xF];
    return adu_movestring(scb, text, 8, DB_CHA_TYPE, res);
}

DB_STATUS adu_di2tb(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* name, DB_VALUE_DESC* res) {
    if (res->db_datatype != DB_INT_TYPE || res->db_length != 4) return internal(scb, __LINE__);
    // Cleared before the name is read, so the result is 0 after any failure from here on.
    std::memset(res->db_data, 0, 4);
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, name, &len, &p); st != E_DB_OK) return st;
    while (len > 7 && p[len - 1] == ' ') --len;
    // The error carries the name as it stands at the time of the call, already without its
    // trailing blanks.
    const auto bad = [&] { return aduErrorFcn(scb, E_AD5005_BAD_TABLE_ID, kFile, __LINE__, 2, len, p); };
    if (len != 8) return bad();
    u_i4 value = 0;
    for (i4 i = 0; i < 8; ++i) {
        // The letters must be lower case; nothing is folded here.
        if (p[i] < 'a' || p[i] > 'p') return bad();
        // Eight digits of 4 bits fill the 32 bits exactly, so the value cannot overflow. For
        // "aaaaaabb" the last two steps give 1 and then 1 * 16 + 1 = 17.
        value = value * 16 + static_cast<u_i4>(p[i] - 'a');
    }
    std::memcpy(res->db_data, &value, 4);
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// Forwarders to the host slots.

DB_STATUS adu_restab(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* owner, DB_VALUE_DESC* table, DB_VALUE_DESC* res) {
    // The host routine gets the bare data addresses without types or lengths, so it must know the
    // layout of both names and of the result.
    const auto fn = host_routine<ADF_FEXI_RESTAB_FUNC>(ADF_FEXI_RESOLVE_TABLE);
    if (fn == nullptr) return report(scb, E_AD2100_NO_RESOLVE_TABLE, __LINE__);
    if (fn(owner->db_data, table->db_data, res->db_data) != E_DB_OK)
        return report(scb, E_AD2101_RESOLVE_TABLE_FAILED, __LINE__);
    return E_DB_OK;
}

DB_STATUS adu_allocated_pages(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* t, DB_VALUE_DESC* x, DB_VALUE_DESC* res) {
    // The allocated-pages count shares its host slot with adu_tableinfo and is told apart by the
    // request code; the overflow-pages count has a slot of its own.
    return page_count(scb, t, x, res, ADF_FEXI_TABLE_INFO, ADF_FEXI_ALLOCATED_PAGES_REQ, E_AD2102_NO_ALLOCATED_PAGES,
                      E_AD2103_ALLOCATED_PAGES_FAILED, "allocated_pages reltid overflow",
                      "allocated_pages reltidx overflow");
}

DB_STATUS adu_overflow_pages(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* t, DB_VALUE_DESC* x, DB_VALUE_DESC* res) {
    return page_count(scb, t, x, res, ADF_FEXI_OVERFLOW_PAGES, ADF_FEXI_OVERFLOW_PAGES_REQ,
                      E_AD2104_NO_OVERFLOW_PAGES, E_AD2105_OVERFLOW_PAGES_FAILED, "overflow_pages reltid overflow",
                      "overflow_pages reltidx overflow");
}

DB_STATUS adu_tableinfo(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* request, DB_VALUE_DESC* t, DB_VALUE_DESC* x,
                        DB_VALUE_DESC* res) {
    const auto fn = host_routine<ADF_FEXI_TABINFO_FUNC>(ADF_FEXI_TABLE_INFO);
    if (fn == nullptr) return report(scb, E_AD2106_TABLEINFO_FAILED, __LINE__);
    i4 len = 0;
    char* p = nullptr;
    if (const DB_STATUS st = adu_bounded_lenaddr(scb, request, &len, &p); st != E_DB_OK) return st;
    if (adu_charcount(p, len) > kTableInfoRequestMax) return report(scb, E_AD2106_TABLEINFO_FAILED, __LINE__);
    // Room for 98 characters of up to 4 bytes and a NUL. The fold below may use all of it, so
    // here, unlike in adu_dbmsinfo, long characters do not shorten the permitted request.
    char folded[4 * kTableInfoRequestMax + 1];
    const i4 n = fold_request(p, len, folded, 4 * kTableInfoRequestMax);
    if (n < 0) return report(scb, E_AD2106_TABLEINFO_FAILED, __LINE__);
    folded[n] = '\0';
    i4 tid = 0, xid = 0;
    if (const DB_STATUS st = read_ids(scb, t, x, &tid, &xid, E_AD2106_TABLEINFO_FAILED, "tableinfo reltid overflow",
                                      "tableinfo reltidx overflow");
        st != E_DB_OK)
        return st;
    // The host routine writes an 8-byte integer here, and adu_ascii then converts it to the type
    // of res. The value starts at 0, so the conversion never reads an unset number.
    i8 answer = 0;
    if (fn(&tid, &xid, ADF_FEXI_TABLEINFO_REQ, folded, &answer) != E_DB_OK)
        return report(scb, E_AD2106_TABLEINFO_FAILED, __LINE__);
    DB_VALUE_DESC value{&answer, 8, DB_INT_TYPE, 0, -1};
    return adu_ascii(scb, &value, res);
}

DB_STATUS adu_last_id(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res) {
    const auto fn = host_routine<ADF_FEXI_LASTID_FUNC>(ADF_FEXI_LAST_IDENTITY);
    if (fn == nullptr) return report(scb, E_AD2107_LAST_IDENTITY_FAILED, __LINE__);
    i8 value = 0;
    const DB_STATUS answer = fn(&value);
    // ADF_FEXI_ID_NONE says that there is no identity value yet and is not a failure: a nullable
    // result becomes null, and one that cannot be null gets 0.
    if (answer != E_DB_OK && answer != ADF_FEXI_ID_NONE) return report(scb, E_AD2107_LAST_IDENTITY_FAILED, __LINE__);
    if (answer == ADF_FEXI_ID_NONE) value = 0;
    std::memcpy(res->db_data, &value, 8);
    // Called in both cases, because a nullable result that does have a value needs its null mark
    // cleared.
    if (res->db_datatype < 0) adu_set_null(res, answer == ADF_FEXI_ID_NONE);
    return E_DB_OK;
}

DB_STATUS adu_peripheral(i4 op, ADF_PERIPH_OP_BLOCK* pop) {
    // There is no session block to record an error in, so a missing host routine shows in the
    // returned status alone, and pop is left as it was.
    const auto fn = host_routine<ADF_FEXI_ROUTINE>(ADF_FEXI_PERIPH);
    return fn == nullptr ? E_DB_ERROR : fn(op, pop);
}
