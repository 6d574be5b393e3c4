// Fuzz target: the character-set map files. An alias table and a map file
// from the input are written into the "ucharmaps" directory of an admin
// directory of this process (QZ_ADMIN; the installed "default" map is
// copied there for the datatype facility's start-up); the converter is
// chosen through the alias table and the map loaded in place of the
// installed one. A map that loads then answers its lookups (validity,
// local code to UCS-2 and back) for every byte, for codes its records name
// and their neighbours, and converts a text both ways.
//
// Input: | alias table length u16 | alias table | map file (the rest) |
#include <sys/stat.h>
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
#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adf.h"
#include "common/hdr/adu.h"
#include "common/hdr/aducsmap.h"

namespace {

constexpr const char* kMapName = "fuzzmap";
std::string admin;

void remove_admin() {
    for (const char* f : {"default", "aliasmaptbl", kMapName}) std::remove((admin + "/ucharmaps/" + f).c_str());
    rmdir((admin + "/ucharmaps").c_str());
    rmdir(admin.c_str());
}

void copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream(to, std::ios::binary) << in.rdbuf();
}

void write_file(const std::string& path, const uint8_t* p, size_t n) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
}

ADF_SESSION_BLOCK* session() {
    static ADF_SESSION_BLOCK* scb = nullptr;
    if (scb != nullptr) return scb;
    // The admin directory is chosen at the first lookup of a location.
    char tmpl[] = "/tmp/qz_csmap_fuzz_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    admin = tmpl;
    std::atexit(remove_admin);
    mkdir((admin + "/ucharmaps").c_str(), 0700);
    const char* sys = std::getenv("QZ_SYSTEM");
    copy_file(std::string(sys != nullptr ? sys : "") + "/varnel/files/ucharmaps/default",
              admin + "/ucharmaps/default");
    setenv("QZ_ADMIN", admin.c_str(), 1);
    unsetenv("QZ_UNICODE_CONVERTER");

    scb = adufuzz::session();
    scb->scb_truncation = 1;
    return scb;
}

u_i4 le32(const uint8_t* p) { return u_i4(p[0]) | u_i4(p[1]) << 8 | u_i4(p[2]) << 16 | u_i4(p[3]) << 24; }

void use_map(ADF_SESSION_BLOCK* scb, const ADU_CHARSET_MAP* m, const uint8_t* file, size_t size) {
    std::vector<u_i4> codes;
    for (u_i4 b = 0; b < 256; ++b) codes.push_back(b);
    // Codes of the first mapping records (behind the header and the
    // validity section) and their neighbours.
    if (size >= 16) {
        u_i8 n1 = 0;
        std::memcpy(&n1, file, 8);
        const u_i8 b = (ADU_MAP_HEADER_BYTES + n1 + 7) & ~u_i8{7};
        for (u_i8 at = b; n1 < size && at + 8 <= size && at < b + 8 * 32; at += 8)
            for (u_i4 d : {0u, 1u, 0x100u}) codes.push_back((le32(file + at) + d) & 0xFFFFFF);
    }
    std::string local;
    for (u_i4 code : codes) {
        adu_map_check_validity(m->states, code);
        const u_i4 uni = adu_map_get_chartouni(m->to_unicode->top, code);
        adu_map_get_unitochar(m->from_unicode->top, static_cast<u_i2>(uni));
        adu_map_get_unitochar(m->from_unicode->top, static_cast<u_i2>(code));
        if (code < 256) local += static_cast<char>(code == 0 ? ' ' : code);
    }
    // A text through the map: to nvarchar and back to varchar.
    std::vector<char> in(2 + local.size()), mid(2 + 2 * 2 * local.size()), back(2 + 4 * local.size());
    const u_i2 n = static_cast<u_i2>(local.size());
    std::memcpy(in.data(), &n, 2);
    std::memcpy(in.data() + 2, local.data(), local.size());
    DB_VALUE_DESC v{in.data(), static_cast<i4>(in.size()), DB_VCH_TYPE, 0, -1};
    DB_VALUE_DESC nv{mid.data(), static_cast<i4>(mid.size()), DB_NVCHR_TYPE, 0, -1};
    DB_VALUE_DESC vv{back.data(), static_cast<i4>(back.size()), DB_VCH_TYPE, 0, -1};
    if (adu_nvchr_coerce(scb, &v, &nv) == E_DB_OK) adu_nvchr_coerce(scb, &nv, &vv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ADF_SESSION_BLOCK* scb = session();
    size_t alen = size_t(data[0]) | size_t(data[1]) << 8;
    if (alen > size - 2) alen = size - 2;
    const uint8_t* map = data + 2 + alen;
    const size_t map_len = size - 2 - alen;
    // Whole blocks, as the tools write them.
    const auto padded = [](const uint8_t* p, size_t n) {
        std::vector<uint8_t> b(p, p + n);
        b.resize((b.size() + CM_COL_BLOCK - 1) / CM_COL_BLOCK * CM_COL_BLOCK, 0);
        return b;
    };
    const std::vector<uint8_t> alias = padded(data + 2, alen), file = padded(map, map_len);
    write_file(admin + "/ucharmaps/aliasmaptbl", alias.data(), alias.size());
    write_file(admin + "/ucharmaps/" + kMapName, file.data(), file.size());
    char name[256];
    adu_getconverter(name);

    ADU_CHARSET_MAP* const installed = Adf_globs->srv_unicode_map;
    if (adu_readmap(kMapName) == 0 && Adf_globs->srv_unicode_map != installed) {
        use_map(scb, Adf_globs->srv_unicode_map, map, map_len);
        adu_deletemap();
    }
    Adf_globs->srv_unicode_map = installed;
    return 0;
}
