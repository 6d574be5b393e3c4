// Fuzz target: the Unicode collation file. The input patches entries of
// the installed "udefault" and supplies everything after the entries (F, G
// and the record section); the file is written into the installation's
// collation directory under a name of this process and loaded with
// aduucolinit. A table that loads then serves a UTF-8 session: sort keys,
// element and pattern streams, normalisation, case mapping and LIKE (by
// collation elements and by units, with and without case and blanks) over
// texts made of the patched units and units the installed table expands,
// contracts, decomposes or case-maps.
//
// Input: | flags u8 | patch count k u8 | k x (u16 unit, 16 bytes: u16
//        weights[4], i32 combining class, u32 flags) | the file from byte
//        3,670,016 on |
//   flags bit 0 NFC recomposition, bit 1 the pattern also without case.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adf.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adupat.h"
#include "common/hdr/aduucol.h"

namespace {

constexpr size_t kPatch = 18;

std::string file_name;
std::string file_path;
std::vector<char> base;  // the installed entries

void remove_file() {
    if (!file_path.empty()) std::remove(file_path.c_str());
}

ADF_SESSION_BLOCK* session() {
    static ADF_SESSION_BLOCK* scb = nullptr;
    if (scb != nullptr) return scb;
    const char* sys = std::getenv("QZ_SYSTEM");
    const std::string dir = std::string(sys != nullptr ? sys : "") + "/varnel/files/collation/";
    std::ifstream in(dir + "udefault", std::ios::binary);
    base.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    base.resize(ADU_UCOLL_ENTRIES_BYTES, 0);
    file_name = "qz_ucoll_fuzz_" + std::to_string(getpid());
    file_path = dir + file_name;
    std::atexit(remove_file);
    scb = adufuzz::session();
    scb->scb_truncation = 1;
    // A UTF-8 installation: byte-character values reach the table too.
    CL_SYSCALL_ERROR err{};
    if (CMread_attr("utf8", nullptr, &err) == OK) {
        CM_isDBL = 1;
        CM_isUTF8 = 1;
        Adf_globs->srv_flags |= ADF_SRV_FLAG_UTF8 | ADF_SRV_FLAG_MULTIBYTE;
        scb->scb_utf8 = 1;
    }
    return scb;
}

// A counted national value (or UTF-8 varchar) over a copy of its own.
struct Value {
    std::vector<char> store;
    DB_VALUE_DESC desc{};
    Value(const std::vector<u_i2>& units, i2 collation) {
        store.resize(2 + 2 * units.size());
        const u_i2 n = static_cast<u_i2>(units.size());
        std::memcpy(store.data(), &n, 2);
        if (!units.empty()) std::memcpy(store.data() + 2, units.data(), 2 * units.size());
        desc = {store.data(), static_cast<i4>(store.size()), DB_NVCHR_TYPE, 0, collation};
    }
    Value(const std::string& bytes, i2 type, i4 length) {
        store.assign(static_cast<size_t>(length), 0);
        const u_i2 n = static_cast<u_i2>(bytes.size());
        if (type != DB_NVCHR_TYPE) std::memcpy(store.data(), &n, 2);
        std::memcpy(store.data() + 2, bytes.data(), bytes.size());
        desc = {store.data(), length, type, 0, -1};
    }
};

// UTF-8 of a unit (surrogates as they stand).
void put_utf8(std::string& s, u_i2 u) {
    if (u < 0x80) {
        s += static_cast<char>(u);
    } else if (u < 0x800) {
        s += static_cast<char>(0xC0 | (u >> 6));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (u >> 12));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    }
}

void run(ADF_SESSION_BLOCK* scb, const std::vector<u_i2>& units, bool caseless) {
    const u_i2* a = units.data();
    const u_i2* ae = a + units.size();
    std::vector<u_i2> rev(units.rbegin(), units.rend());
    i4 r = 0;
    for (i4 coll : {0, ADU_COLL_CASE_INSENSITIVE, ADU_COLL_FRENCH, ADU_COLL_UCS_BASIC})
        for (i4 flags : {0, 1, 2}) aduucmp(scb, flags, a, ae, rev.data(), rev.data() + rev.size(), &r, coll);
    const u_i2 escape = u'\\';
    ADU_COLL_ELEMENTS* e = nullptr;
    if (adu_umakelces(scb, a, ae, &e, 0) == E_DB_OK) MEfree(e);
    if (adu_umakelpat(scb, a, ae, &escape, &e, 0) == E_DB_OK) MEfree(e);
    if (adu_umakeqpat(scb, a, ae, nullptr, &e, 2) == E_DB_OK) MEfree(e);
    i4 bytes = 0;
    adu_pat_MakeCElen(scb, a, ae, &bytes);

    Value v(units, 0);
    const i4 room = static_cast<i4>(2 + 8 * units.size() + 16);
    for (const auto fn : {adu_unorm, adu_nvchr_toupper, adu_nvchr_tolower}) {
        Value out(std::string(), DB_NVCHR_TYPE, room);
        fn(scb, &v.desc, &out.desc);
    }
    DB_VALUE_DESC cw_in = v.desc;
    Value weight(std::string(), DB_VBYTE_TYPE, 2 + 4 * room);
    adu_ucollweight(scb, &cw_in, &weight.desc);

    // LIKE: the value against its own tail and against a single x, by
    // collation elements and by units, as nvarchar and as UTF-8 varchar.
    std::vector<u_i2> tail = {u'%'};
    tail.insert(tail.end(), units.begin() + static_cast<long>(units.size() / 2), units.end());
    const std::vector<u_i2> x = {u'%', u'x'};
    std::string utf8;
    for (u_i2 u : units) put_utf8(utf8, u);
    for (i2 coll : {i2{0}, i2{ADU_COLL_UCS_BASIC}})
        for (const auto& pat_units : {tail, x})
            for (u_i2 flags : {u_i2{0}, u_i2(caseless ? AD_PAT_WO_CASE : 0), u_i2{AD_PAT_BIGNORE}}) {
                Value subject(units, coll), pattern(pat_units, -1);
                adu_like_all(scb, &subject.desc, &pattern.desc, nullptr, flags, &r);
                Value vsubject(utf8, DB_VCH_TYPE, static_cast<i4>(2 + utf8.size()));
                vsubject.desc.db_collation = coll;
                adu_like_all(scb, &vsubject.desc, &pattern.desc, nullptr, flags, &r);
            }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ADF_SESSION_BLOCK* scb = session();
    const uint8_t flags = data[0];
    size_t k = data[1];
    if (k * kPatch > size - 2) k = (size - 2) / kPatch;
    // One buffer for every run: the file is large, its copy costs more than
    // the load.
    static std::vector<char> file;
    file.reserve(ADU_UCOLL_READ_LIMIT + CM_COL_BLOCK);
    file.assign(base.begin(), base.end());
    std::vector<u_i2> units;
    for (size_t i = 0; i < k; ++i) {
        const uint8_t* p = data + 2 + i * kPatch;
        u_i2 unit;
        std::memcpy(&unit, p, 2);
        std::memcpy(&file[size_t{unit} * sizeof(ADU_UCOLL_ENTRY)], p + 2, kPatch - 2);
        units.push_back(unit);
    }
    const uint8_t* tail = data + 2 + k * kPatch;
    file.insert(file.end(), tail, data + size);
    if (file.size() < ADU_UCOLL_SECTION) file.resize(ADU_UCOLL_SECTION, 0);
    file.resize((file.size() + CM_COL_BLOCK - 1) / CM_COL_BLOCK * CM_COL_BLOCK, 0);
    CL_SYSCALL_ERROR err{};
    if (CMdump_col(file_name.c_str(), file.data(), static_cast<u_i4>(file.size()), &err, CM_COLLATION_LOC) != OK)
        return 0;
    ADU_UCOLL_TABLE* table = nullptr;
    void* variable = nullptr;
    if (aduucolinit(file_name.c_str(), QZMEreqmem, &table, &variable, &err) != OK || table == nullptr) return 0;

    scb->scb_unicode_collation = table;
    scb->scb_nfc = flags & 1;
    // The patched units, then units the installed table expands (AE, one
    // half, ffi, a word sign), contracts, decomposes and case-maps, a
    // combining mark, blanks, capital sigma and the x of the patterns.
    const u_i2 fixed[] = {0x00C6, 0x00BD, 0xFB03, 0xFDFA, 0x0E40, 0x0E01, u'L', 0x00B7, 0x00C5, u'e', 0x0301,
                          u' ',   0,      0x0130, 0x00DF, 0x03A3, u'A', u'x'};
    units.insert(units.end(), std::begin(fixed), std::end(fixed));
    std::vector<u_i2> text;
    for (int i = 0; i < 3; ++i) text.insert(text.end(), units.begin(), units.end());
    run(scb, text, (flags & 2) != 0);
    scb->scb_unicode_collation = nullptr;
    scb->scb_nfc = 0;
    MEfree(table);
    if (variable != nullptr) MEfree(variable);
    return 0;
}
