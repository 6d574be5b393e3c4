// GCA utility routines: memory, settings, value packing, word lists and the
// privilege check.
//
// Packed values (name-server and monitor message bodies), host byte order:
//
//   integer  | i32 value |
//   text     | i32 n | n bytes, the last a NUL |      n = length + 1
//   empty    | i32 0 |

#include "comm/hdr/gcu.h"

#include <cstdio>
#include <cstring>

#include "cl/hdr/me.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/st.h"

GCA_MEM_ROUTINES gca_mem_routines = {nullptr, nullptr};

namespace {

void* alloc_block(u_i4 size, bool clear) {
    if (gca_mem_routines.alloc) {
        void* block = nullptr;
        if (gca_mem_routines.alloc(1, size, &block) != OK) return nullptr;
        if (block && clear) std::memset(block, 0, size);
        return block;
    }
    STATUS status = OK;
    return QZMEreqmem(0, size, clear ? 1 : 0, &status);
}

}  // namespace

void* gca_alloc(u_i4 size) { return alloc_block(size, true); }

void* gca_alloc_uncleared(u_i4 size) { return alloc_block(size, false); }

void gca_free(void* block) {
    if (!block) return;
    if (gca_mem_routines.free)
        gca_mem_routines.free(block);
    else
        MEfree(block);
}

char* gca_str_alloc(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(gca_alloc(static_cast<u_i4>(n)));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void gcu_get_tracesym(const char* name, const char* key, char** result) {
    *result = nullptr;
    if (name && *name) NMgtAt(name, result);
    if ((!*result || !**result) && key && *key) {
        const char* value = nullptr;
        *result = PMget(key, &value) == OK ? const_cast<char*>(value) : nullptr;
    }
}

i4 gcu_put_int(char* out, i4 value) {
    std::memcpy(out, &value, sizeof value);
    return 4;
}

i4 gcu_get_int(const char* in, i4* result) {
    std::memcpy(result, in, sizeof *result);
    return 4;
}

i4 gcu_put_str(char* out, const char* text) {
    i4 n = (text && *text) ? static_cast<i4>(std::strlen(text)) + 1 : 0;
    gcu_put_int(out, n);
    if (n) std::memcpy(out + 4, text, static_cast<size_t>(n));
    return n + 4;
}

i4 gcu_get_str(const char* in, const char** result) {
    i4 n = 0;
    gcu_get_int(in, &n);
    *result = n ? in + 4 : "";
    return n + 4;
}

i4 gcu_alloc_str(const char* in, char** result) {
    i4 n = 0;
    gcu_get_int(in, &n);
    *result = nullptr;
    bool add_nul = n <= 0 || in[4 + n - 1] != '\0';
    u_i8 size = static_cast<u_i8>(n > 0 ? n : 0) + (add_nul ? 1 : 0);
    STATUS status = OK;
    char* copy = static_cast<char*>(QZMEreqmem(0, size, 0, &status));
    if (!copy) return 0;
    if (n > 0) std::memcpy(copy, in + 4, static_cast<size_t>(n));
    if (add_nul) copy[size - 1] = '\0';
    *result = copy;
    return n + 4;
}

i4 gcu_words(char* text, char* copy, char** words, char separator, i4 max) {
    if (copy) {
        std::strcpy(copy, text);
        text = copy;
    }
    if (!*text) return 0;
    i4 count = 0;
    char* p = text;
    while (count < max) {
        words[count++] = p;
        char* sep = std::strchr(p, separator);
        if (!sep) break;
        *sep = '\0';
        p = sep + 1;
    }
    return count;
}

// Privilege items are compared as whole names: "TRUSTEDX" does not grant
// "TRUSTED", nor does "TRUST".
STATUS gca_chk_priv(const char* user, const char* privilege) {
    if (!user || !privilege || !*privilege) return E_GC003F_PM_NOPERM;
    char name[512];
    // "$.$" would stand for the store's default elements, which nothing
    // sets; the privileges live under the configuration prefix and host
    // (as protect.dat writes them), and a stored "*" still matches.
    int len = std::snprintf(name, sizeof name, "%s.%s.privileges.user.%s", SystemCfgPrefix, PMhost(), user);
    if (len < 0 || static_cast<size_t>(len) >= sizeof name) return E_GC003F_PM_NOPERM;
    const char* value = nullptr;
    if (PMget(name, &value) != OK || !value) return E_GC003F_PM_NOPERM;
    u_i8 plen = std::strlen(privilege);
    const char* item = value;
    for (;;) {
        const char* end = std::strchr(item, ',');
        u_i8 ilen = end ? static_cast<u_i8>(end - item) : std::strlen(item);
        // An empty item must not read as "no limit" (0 means 32767).
        if (ilen > 0 && QZSTscompare(item, ilen, privilege, plen) == 0) return OK;
        if (!end) break;
        item = end + 1;
        while (*item == ' ') ++item;
    }
    return E_GC003F_PM_NOPERM;
}
