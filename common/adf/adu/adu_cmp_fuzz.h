// Fuzz entry of the character comparisons and the older matchers: stored
// values come from tuples and parameters (a count may promise more than
// its value holds) and a local collation table from a file an
// administrator writes. The libFuzzer harness (fuzz/string_compare_fuzz.cpp)
// and adu_cmp_test run it.
//
// Input: | flags | table length u16 | table bytes | value 1 length | value 1
//        | value 2 (the rest) |
//   flags bit 0 the table is used (when adu_lct_check accepts it), bit 1
//   QUEL mode, bits 2-4 the first value's type, bits 5-7 the second's
//   (c, char, varchar, text, longtext, nchar, nvarchar, varchar again); a
//   counted value keeps the count its bytes hold.
// Every input runs twice: in the built-in single-byte installation and in
// a UTF-8 one, where a value may end inside a character. There the compare
// slots must be antisymmetric, and two values of one type (or char and
// varchar) that compare equal must have equal hash images, also when one
// of them is given a longer declared length (which changes nothing it
// compares); nchar and nvarchar values so in both installations, and c,
// char, varchar and text values under a local collation table, and under
// ucs_basic in both installations (not made longer there: blanks after a
// character its end cuts would complete it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "cl/hdr/st.h"
#include "common/hdr/adc.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/adf.h"
#include "common/hdr/adg.h"
#include "common/hdr/aduucol.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulike.h"

namespace adufuzz {

inline ADF_SESSION_BLOCK* session() {
    static std::vector<char> server;
    static ADF_SESSION_BLOCK scb;
    static char text[1500];
    if (server.empty()) {
        server.resize(static_cast<size_t>(adg_srv_size()));
        adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(server.data()), adg_srv_size(), nullptr, 0);
        std::memset(&scb, 0, sizeof scb);
        scb.scb_server = Adf_globs;
        scb.scb_c_width = scb.scb_t_width = scb.scb_i1_width = scb.scb_i2_width = -1;
        scb.scb_i4_width = scb.scb_i8_width = scb.scb_f4_width = scb.scb_f8_width = -1;
        scb.scb_f4_prec = scb.scb_f8_prec = -1;
        scb.scb_outarg_spare = -1;
        scb.scb_query_language = DB_SQL;
        scb.scb_math_mode = ADX_ERR_MATHEX;
        scb.scb_null_len = -1;
        scb.scb_max_string = 32000;
        scb.scb_message_language = 1;
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
        adg_init(&scb);
    }
    return &scb;
}

// A UTF-8 installation for the length of one run: the installation's
// "utf8" description and Unicode collation table (read once and kept for
// the process), the multi-byte string forms and the UTF-8 flags of the
// server and the session. Everything is put back when it ends. `ok` is
// false where the installation tree lacks either file.
class Utf8Installation {
  public:
    explicit Utf8Installation(ADF_SESSION_BLOCK* scb) : scb_(scb) {
        static const Tables tables = load();
        ok = tables.ok;
        if (!ok) return;
        CM_AttrTab = tables.attr;
        CM_CaseTab = tables.casetab;
        CM_isDBL = 1;
        CM_isUTF8 = 1;
        ST_fvp = ST_FUNCTIONS{QZSTbcompare_DB, QZSTgetwords_DB, QZSTindex_DB,     QZSTrindex_DB,
                              QZSTrstrindex_DB, QZSTscompare_DB, QZSTstrindex_DB, QZSTtrmnwhite_DB,
                              QZSTtrmwhite_DB,  QZSTzapblank_DB};
        Adf_globs->srv_flags |= ADF_SRV_FLAG_UTF8 | ADF_SRV_FLAG_MULTIBYTE;
        scb->scb_utf8 = 1;
        scb->scb_unicode_collation = tables.table;
    }
    ~Utf8Installation() {
        CM_AttrTab = saved_.attr;
        CM_CaseTab = saved_.casetab;
        CM_isDBL = dbl_;
        CM_isUTF8 = utf8_;
        ST_fvp = fvp_;
        Adf_globs->srv_flags = flags_;
        scb_->scb_utf8 = scb_utf8_;
        scb_->scb_unicode_collation = table_;
    }
    Utf8Installation(const Utf8Installation&) = delete;
    Utf8Installation& operator=(const Utf8Installation&) = delete;
    bool ok = false;

  private:
    struct Tables {
        bool ok = false;
        const u_i2* attr = nullptr;
        const u_i1* casetab = nullptr;
        ADU_UCOLL_TABLE* table = nullptr;
    };
    static Tables load() {
        const u_i2* attr = CM_AttrTab;
        const u_i1* casetab = CM_CaseTab;
        Tables t;
        CL_SYSCALL_ERROR err{};
        void* var = nullptr;
        t.ok = CMread_attr("utf8", nullptr, &err) == OK &&
               aduucolinit("udefault", QZMEreqmem, &t.table, &var, &err) == OK;
        t.attr = CM_AttrTab;
        t.casetab = CM_CaseTab;
        CM_AttrTab = attr;
        CM_CaseTab = casetab;
        return t;
    }
    ADF_SESSION_BLOCK* scb_;
    Tables saved_{false, CM_AttrTab, CM_CaseTab, nullptr};
    u_i1 dbl_ = CM_isDBL, utf8_ = CM_isUTF8;
    ST_FUNCTIONS fvp_ = ST_fvp;
    u_i4 flags_ = Adf_globs->srv_flags;
    u_i1 scb_utf8_ = scb_->scb_utf8;
    ADU_UCOLL_TABLE* table_ = scb_->scb_unicode_collation;
};

// One value of `type` over exactly the bytes given (a copy of its own, so
// the sanitizer sees any read past it).
inline DB_VALUE_DESC value(std::vector<char>& store, i2 type, const uint8_t* p, size_t n) {
    store.assign(p, p + n);
    if (store.empty()) store.push_back(0);
    const bool counted = type != DB_CHR_TYPE && type != DB_CHA_TYPE && type != DB_NCHR_TYPE;
    i4 len = static_cast<i4>(n);
    if (counted && len < 2) {
        store.resize(2, 0);
        len = 2;
    }
    if (type == DB_NCHR_TYPE) len &= ~1;
    return DB_VALUE_DESC{store.data(), len, type, 0, -1};
}

// The hash image of v (a value it can be made of), or false.
inline bool image_of(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC& v, std::vector<char>* out) {
    std::vector<char> buf(static_cast<size_t>(v.db_length) + 1);
    DB_VALUE_DESC img{buf.data(), v.db_length, DB_BYTE_TYPE, 0, -1};
    if (adc_hashprep(scb, &v, &img) != E_DB_OK) return false;
    const char* p = static_cast<const char*>(img.db_data);
    out->assign(p, p + img.db_length);
    return true;
}

// Whether v's count (of a counted form) lies within its room: only then
// does a longer room leave what v holds as it is.
inline bool whole_count(const DB_VALUE_DESC& v) {
    if (v.db_datatype == DB_CHR_TYPE || v.db_datatype == DB_CHA_TYPE || v.db_datatype == DB_NCHR_TYPE) return true;
    u_i2 n = 0;
    std::memcpy(&n, v.db_data, 2);
    return (v.db_datatype == DB_NVCHR_TYPE ? 2 * i4{n} : i4{n}) <= v.db_length - 2;
}

// v with `more` bytes of room (an even number): a c, char or nchar value
// padded with blanks, a counted one keeping its count.
inline DB_VALUE_DESC widened(std::vector<char>& store, const DB_VALUE_DESC& v, i4 more) {
    const char* p = static_cast<const char*>(v.db_data);
    const bool fixed = v.db_datatype == DB_CHR_TYPE || v.db_datatype == DB_CHA_TYPE;
    store.assign(p, p + v.db_length);
    store.resize(static_cast<size_t>(v.db_length + more), fixed ? ' ' : '\0');
    if (v.db_datatype == DB_NCHR_TYPE)
        for (size_t i = static_cast<size_t>(v.db_length); i + 1 < store.size(); i += 2) store[i] = ' ';
    return DB_VALUE_DESC{store.data(), v.db_length + more, v.db_datatype, v.db_prec, v.db_collation};
}

// The compare service's signs of a against b and against b made longer
// (with `widen`), and b against a, agree; equal values have equal images
// (unequal ones may share one: an image is no key).
inline void same_order_and_images(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC& a, const DB_VALUE_DESC& b,
                                  bool widen = true) {
    if (!whole_count(b)) return;
    std::vector<char> wide_store;
    const DB_VALUE_DESC wide = widen ? widened(wide_store, b, 2 * (1 + (b.db_length & 7))) : b;
    i4 ab = 0, ba = 0, aw = 0;
    if (adc_compare(scb, &a, &b, &ab) != E_DB_OK || adc_compare(scb, &b, &a, &ba) != E_DB_OK ||
        adc_compare(scb, &a, &wide, &aw) != E_DB_OK)
        return;
    const auto sign = [](i4 v) { return (v > 0) - (v < 0); };
    if (sign(ab) != -sign(ba) || sign(ab) != sign(aw)) __builtin_trap();
    std::vector<char> ia, ib, iw;
    if (!image_of(scb, a, &ia) || !image_of(scb, b, &ib) || !image_of(scb, wide, &iw)) return;
    if ((ab == 0 && ia != ib) || ib != iw) __builtin_trap();
}

inline void compare_once(const uint8_t* data, size_t size) {
    static const i2 kTypes[8] = {DB_CHR_TYPE, DB_CHA_TYPE, DB_VCH_TYPE, DB_TXT_TYPE,
                                 DB_LTXT_TYPE, DB_NCHR_TYPE, DB_NVCHR_TYPE, DB_VCH_TYPE};
    if (size < 4) return;
    const uint8_t flags = data[0];
    size_t tlen = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
    if (tlen > size - 3) tlen = size - 3;
    const uint8_t* rest = data + 3 + tlen;
    size_t left = size - 3 - tlen;
    // The table image, padded with zeros to the blocks its count needs.
    std::vector<char> image(data + 3, data + 3 + tlen);
    ADF_SESSION_BLOCK* scb = session();
    scb->scb_local_collation = nullptr;
    if ((flags & 1) && image.size() >= static_cast<size_t>(ADU_LCT_HEAD)) {
        i2 count = 0;
        std::memcpy(&count, image.data() + 512, 2);
        if (count >= 0) image.resize(image.size() > static_cast<size_t>(adu_lct_bytes(count))
                                         ? image.size()
                                         : static_cast<size_t>(adu_lct_bytes(count)),
                                     0);
        if (adu_lct_check(image.data(), image.size()))
            scb->scb_local_collation = reinterpret_cast<ADU_LOCAL_COLL_TABLE*>(image.data());
    }
    size_t n1 = left > 0 ? rest[0] : 0;
    if (left > 0) ++rest, --left;
    if (n1 > left) n1 = left;
    std::vector<char> s1, s2;
    DB_VALUE_DESC a = value(s1, kTypes[(flags >> 2) & 7], rest, n1);
    DB_VALUE_DESC b = value(s2, kTypes[(flags >> 5) & 7], rest + n1, left - n1);
    const i4 quel = (flags >> 1) & 1;
    i4 r = 0;
    adu_lexcomp(scb, quel, &a, &b, &r);
    adu_lexnumcomp(scb, quel, &a, &b, &r);
    if (a.db_datatype == b.db_datatype) {
        if (a.db_datatype == DB_CHR_TYPE) adu_ccmp(scb, &a, &b, &r);
        if (a.db_datatype == DB_VCH_TYPE || a.db_datatype == DB_CHA_TYPE) adu_varcharcmp(scb, &a, &b, &r);
        if (a.db_datatype == DB_TXT_TYPE || a.db_datatype == DB_LTXT_TYPE) adu_textcmp(scb, &a, &b, &r);
    }
    // The values whose images follow their equality at any length: those
    // that compare through the collation or the local table, and nchar and
    // nvarchar (a value a longer declared length cuts nothing of).
    const auto char_family = [](i2 t) { return t == DB_CHA_TYPE || t == DB_VCH_TYPE; };
    const auto local = [scb](i2 t) {
        return scb->scb_local_collation != nullptr &&
               (t == DB_CHR_TYPE || t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_TXT_TYPE);
    };
    const bool comparable = a.db_datatype == b.db_datatype || (char_family(a.db_datatype) && char_family(b.db_datatype));
    if (comparable && ((adu_collated(scb, &a) && adu_collated(scb, &b)) || (local(a.db_datatype) && local(b.db_datatype)) ||
                       a.db_datatype == DB_NVCHR_TYPE || a.db_datatype == DB_NCHR_TYPE))
        same_order_and_images(scb, a, b);
    // Under ucs_basic (and in a session without the collation) values of
    // one type compare by their bytes: c skipping blanks, a multi-byte
    // character by its first two bytes. Blanks after a character the end
    // cuts would complete it, so these are not made longer.
    const auto bytewise = [](i2 t) { return t == DB_CHR_TYPE || t == DB_CHA_TYPE || t == DB_VCH_TYPE || t == DB_TXT_TYPE; };
    if (a.db_datatype == b.db_datatype && bytewise(a.db_datatype) && scb->scb_local_collation == nullptr) {
        DB_VALUE_DESC ba = a, bb = b;
        ba.db_collation = bb.db_collation = static_cast<i2>(ADU_COLL_UCS_BASIC);
        same_order_and_images(scb, ba, bb, false);
    }
    const bool national = a.db_datatype == DB_NCHR_TYPE || a.db_datatype == DB_NVCHR_TYPE ||
                          b.db_datatype == DB_NCHR_TYPE || b.db_datatype == DB_NVCHR_TYPE;
    if (!national) {
        static const char kEscape[] = "\\";
        adu_like(scb, &a, &b, (flags & 0x80) ? kEscape : nullptr, &r);
    }
    // The UTF-8 compare's fast roads answer as the general one.
    if (scb->scb_utf8 && scb->scb_unicode_collation != nullptr) {
        const char* p1 = reinterpret_cast<const char*>(rest);
        const i4 l1 = static_cast<i4>(n1), l2 = static_cast<i4>(left - n1);
        const i4 levels = 1 + (flags & 3);
        i4 fast = 0, whole = 0;
        if (adu_utf8_collate(scb, p1, l1, p1 + l1, l2, levels, &fast) == E_DB_OK &&
            adu_utf8_collate_whole(scb, p1, l1, p1 + l1, l2, levels, &whole) == E_DB_OK &&
            (fast > 0) - (fast < 0) != (whole > 0) - (whole < 0))
            __builtin_trap();
    }
    i4 flag = 0;
    adu_isinteger(scb, &a, &flag);
    adu_isdecimal(scb, &a, &flag);
    adu_isfloat(scb, &a, &flag);
    if (scb->scb_local_collation != nullptr) {
        const u_i1* p1 = reinterpret_cast<const u_i1*>(s1.data());
        const u_i1* p2 = reinterpret_cast<const u_i1*>(s2.data());
        adugcmp(scb->scb_local_collation, flags & 3, p1, p1 + n1, p2, p2 + (left - n1));
    }
    scb->scb_local_collation = nullptr;
}

inline void compare(const uint8_t* data, size_t size) {
    compare_once(data, size);
    const Utf8Installation utf8(session());
    if (utf8.ok) compare_once(data, size);
}

}  // namespace adufuzz
