// Fuzz target: local collation table files. The input's table is written
// into the admin location's collation directory under a name of this process
// and loaded with aducolinit; a table that loads then orders and matches
// two values of the input: the collated comparison in its three modes, the
// compare slots of c, varchar and text, collation_weight, LIKE through the
// pattern engine (literals, sets and ranges over weights) and the older
// matchers, in the single-byte installation and in a UTF-8 one, where the
// compare slots must answer as the collated comparison does.
//
// Input: | flags u8 | table length u16 | table bytes | value 1 length u8 |
//        value 1 | value 2 (the rest) |
//   flags bit 0 QUEL comparisons, bit 1 the pattern without case, bit 2
//   blanks ignored; value 2 is also used as the LIKE pattern.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/aducmp.h"
#include "common/hdr/adupat.h"
#include "kept_file.h"

namespace {

std::string file_name;
std::string file_path;
fuzzfile::KeptFile file;

void remove_file() {
    if (!file_path.empty()) std::remove(file_path.c_str());
}

void set_up() {
    if (!file_name.empty()) return;
    file_name = "qz_lcoll_fuzz_" + std::to_string(getpid());
    // Where the reader looks: the admin location, which the environment may
    // move away from the installation's files directory.
    LO_PATH admin;
    char* dir = nullptr;
    if (NMloc(NM_ADMIN, LO_KIND_DIR, nullptr, &admin) != OK || LOtos(&admin, &dir) != OK) std::abort();
    file_path = std::string(dir) + "/collation/" + file_name;
    std::atexit(remove_file);
    file.open(file_path);
}

// A counted value of `type` over a copy of its own.
DB_VALUE_DESC counted(std::vector<char>& store, i2 type, const uint8_t* p, size_t n) {
    store.assign(2, 0);
    const u_i2 count = static_cast<u_i2>(n);
    std::memcpy(store.data(), &count, 2);
    store.insert(store.end(), p, p + n);
    return DB_VALUE_DESC{store.data(), static_cast<i4>(store.size()), type, 0, -1};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    set_up();
    const uint8_t flags = data[0];
    size_t tlen = size_t(data[1]) | size_t(data[2]) << 8;
    if (tlen > size - 3) tlen = size - 3;
    std::vector<char> image(data + 3, data + 3 + tlen);
    image.resize((image.size() + CM_COL_BLOCK - 1) / CM_COL_BLOCK * CM_COL_BLOCK, 0);
    if (image.empty()) image.resize(CM_COL_BLOCK, 0);
    file.put(image.data(), image.size());
    CL_SYSCALL_ERROR err{};
    ADU_LOCAL_COLL_TABLE* table = nullptr;
    if (aducolinit(file_name.c_str(), QZMEreqmem, &table, &err) != OK || table == nullptr) return 0;

    const uint8_t* rest = data + 3 + tlen;
    size_t left = size - 3 - tlen;
    size_t n1 = left > 0 ? rest[0] : 0;
    if (left > 0) ++rest, --left;
    if (n1 > left) n1 = left;
    const uint8_t* v1 = rest;
    const uint8_t* v2 = rest + n1;
    const size_t n2 = left - n1;

    ADF_SESSION_BLOCK* scb = adufuzz::session();
    scb->scb_local_collation = table;
    for (i4 mode = 0; mode < 4; ++mode) adugcmp(table, mode, v1, v1 + n1, v2, v2 + n2);
    const auto sign = [](i4 v) { return (v > 0) - (v < 0); };
    const auto compare_all = [&]() {
        std::vector<char> s1, s2;
        i4 r = 0;
        for (i2 type : {DB_VCH_TYPE, DB_TXT_TYPE}) {
            DB_VALUE_DESC a = counted(s1, type, v1, n1), b = counted(s2, type, v2, n2);
            adu_lexcomp(scb, flags & 1, &a, &b, &r);
            const i4 mode = type == DB_VCH_TYPE ? ADU_GCMP_PADDED : 0;
            if ((type == DB_VCH_TYPE ? adu_varcharcmp(scb, &a, &b, &r) : adu_textcmp(scb, &a, &b, &r)) == E_DB_OK &&
                sign(r) != sign(adugcmp(table, mode, v1, v1 + n1, v2, v2 + n2)))
                __builtin_trap();
            std::vector<char> w(2 + 600, 0);
            DB_VALUE_DESC weight{w.data(), static_cast<i4>(w.size()), DB_VBYTE_TYPE, 0, -1};
            adu_collweight(scb, &a, &weight);
            const u_i2 pflags =
                static_cast<u_i2>(((flags & 2) ? AD_PAT_WO_CASE : 0) | ((flags & 4) ? AD_PAT_BIGNORE : 0));
            adu_like_all(scb, &a, &b, nullptr, pflags, &r);
            static const char kEscape[] = "\\";
            adu_like(scb, &a, &b, (flags & 8) ? kEscape : nullptr, &r);
        }
        std::vector<char> c1(v1, v1 + n1), c2(v2, v2 + n2);
        if (c1.empty()) c1.push_back(' ');
        if (c2.empty()) c2.push_back(' ');
        DB_VALUE_DESC a{c1.data(), static_cast<i4>(c1.size()), DB_CHR_TYPE, 0, -1};
        DB_VALUE_DESC b{c2.data(), static_cast<i4>(c2.size()), DB_CHR_TYPE, 0, -1};
        const u_i1* p1 = reinterpret_cast<const u_i1*>(c1.data());
        const u_i1* p2 = reinterpret_cast<const u_i1*>(c2.data());
        if (adu_ccmp(scb, &a, &b, &r) == E_DB_OK &&
            sign(r) != sign(adugcmp(table, ADU_GCMP_NOBLANKS, p1, p1 + c1.size(), p2, p2 + c2.size())))
            __builtin_trap();
        adu_lexcomp(scb, flags & 1, &a, &b, &r);
    };
    compare_all();
    {
        const adufuzz::Utf8Installation utf8(scb);
        if (utf8.ok) compare_all();
    }
    std::string nul_ended(reinterpret_cast<const char*>(v2), n2);
    ADU_COLL_CURSOR c = adu_coll_cursor(table, v1, v1 + n1);
    adulccmp(&c, nul_ended.c_str());
    scb->scb_local_collation = nullptr;
    MEfree(table);
    return 0;
}
