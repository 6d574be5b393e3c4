// Time-based (version 1) UUIDs: creation, text form and comparison.
//
// ID_UUID, 16 bytes in the order of the text form:
//
//   0         4      6      8   9   10                15
//   +---------+------+------+---+---+------------------+
//   | time_low|t_mid |t_hi+v|csh|csl|      node        |
//   +---------+------+------+---+---+------------------+
//   timestamp = 100-ns intervals since 1582-10-15 00:00:00 GMT, written
//   most significant byte first; t_hi+v carries version 1 in its top nibble;
//   csh = 0x80 (variant) | 0x10 (front-end sequence) | sequence bits 8-11;
//   csl = sequence bits 0-7.
//
// Text: "%02x" per byte, '-' after bytes 4, 6, 8 and 10 (36 characters).

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "cl/hdr/cm.h"
#include "cl/hdr/fd.h"
#include "cl/hdr/id.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"

namespace {

constexpr u_i8 kGregorianOffset = 0x01B21DD213814000ull;  // 1582-10-15 to 1970-01-01
constexpr size_t kLineMax = 2048;

// Process state. The node probe runs once, unguarded; the last timestamp
// and the sequence counter are guarded by ID_uuid_sem.
u_i1 id_node[6];
bool id_probed = false;
STATUS id_probe_status = OK;
pthread_mutex_t ID_uuid_sem;
std::once_flag id_sem_once;
struct timespec id_last = {0, 0};
u_i2 id_seq = 0;

// Reads "HWaddr xx:xx:xx:xx:xx:xx" from `line` (text from "HWaddr" on):
// up to 6 colon-separated hexadecimal numbers into the node, in order.
STATUS parse_hwaddr(const char* hw) {
    // Second word.
    const char* p = hw;
    while (*p && *p != ' ' && *p != '\t') p++;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '\0' || *p == '\n') return FAIL;
    for (int i = 0; i < 6; i++) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 16);
        if (end == p || v > 0xFF) return FAIL;
        id_node[i] = static_cast<u_i1>(v);
        p = end;
        if (*p != ':') break;
        p++;
    }
    return OK;
}

// Finds the node address in the saved ifconfig output.
STATUS scan_output(FILE* f) {
    char line[kLineMax];
    while (std::fgets(line, sizeof line, f))
        if (const char* hw = std::strstr(line, "HWaddr")) return parse_hwaddr(hw);

    // No hardware address: make one of 0x80, the IPv4 address and 0x00.
    std::rewind(f);
    while (std::fgets(line, sizeof line, f)) {
        const char* a = std::strstr(line, "addr:");
        if (a == nullptr) continue;
        a += 5;
        unsigned nums[4];
        int count = 0;
        while (count < 4 && *a >= '0' && *a <= '9') {
            char* end = nullptr;
            const unsigned long v = std::strtoul(a, &end, 10);
            if (v > 0xFF) return FAIL;
            nums[count++] = static_cast<unsigned>(v);
            a = end;
            if (*a != '.') break;
            a++;
        }
        if (*a != ' ' && *a != '\t' && *a != '\n' && *a != '\0') return FAIL;
        char text[64];
        int len = std::snprintf(text, sizeof text, "HWaddr 80");
        for (int i = 0; i < count; i++)
            len += std::snprintf(text + len, sizeof text - len, ":%x", nums[i]);
        std::snprintf(text + len, sizeof text - len, ":00");
        return parse_hwaddr(text);
    }
    return FAIL;
}

// Runs /sbin/ifconfig into a private temporary file (mkstemp: never a
// predictable name) and reads the node address from it. The file made is
// deleted in every case (that file, not what its name leads to then).
STATUS probe_node() {
    // The temporary directory: QZ_TEMPORARY, else the working directory.
    LO_PATH tmp;
    char* dir = nullptr;
    if (NMloc(NM_TEMP, LO_KIND_DIR, nullptr, &tmp) != OK || LOtos(&tmp, &dir) != OK || !dir)
        return FAIL;
    char path[LO_MAX_LOC + 1];
    const size_t dl = std::strlen(dir);
    if (std::snprintf(path, sizeof path, "%s%sifconfigXXXXXX.tmp", dir,
                      dl > 0 && dir[dl - 1] == '/' ? "" : "/") >= static_cast<int>(sizeof path))
        return FAIL;
    cl::Fd made(mkstemps(path, 4));
    if (made.fd < 0) return FAIL;

    STATUS st = FAIL;
    LO_PATH loc;
    char locbuf[LO_MAX_LOC + 1];
    std::strcpy(locbuf, path);
    if (LOfroms(LO_KIND_PATH_FILE, locbuf, &loc) == OK) {
        char prog[] = "/sbin/ifconfig";
        char* argv[] = {prog, nullptr};
        PID pid = 0;
        // No shell: the command is a fixed program without arguments.
        if (PCspawn(1, argv, 1, nullptr, &loc, &pid) == OK) {
            // Read from the file that was made, not from what the name
            // leads to now.
            const int rd = dup(made.fd);
            FILE* f = rd >= 0 ? fdopen(rd, "r") : nullptr;
            if (f != nullptr) {
                std::rewind(f);
                st = scan_output(f);
                std::fclose(f);
            } else if (rd >= 0) {
                close(rd);
            }
        }
    }
    SIremove_written(AT_FDCWD, path, made.fd);
    return st;
}

void put_be(u_i1* out, u_i8 v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) {
        out[i] = static_cast<u_i1>(v & 0xFF);
        v >>= 8;
    }
}

bool is_hex(unsigned char c) {
    // In a UTF-8 installation a byte from 0x80 up is part of a character
    // that is not a hexadecimal digit.
    if (c >= 0x80 && CM_isUTF8) return false;
    return (CM_AttrTab[c] & CM_A_HEX) != 0;
}

}  // namespace

STATUS IDuuid_create(ID_UUID* uuid) {
    if (!id_probed) {
        id_probed = true;
        id_probe_status = probe_node() == OK ? OK : ID_UUID_NO_NODE;
    }
    std::call_once(id_sem_once, [] {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutex_init(&ID_uuid_sem, &attr);
        pthread_mutexattr_destroy(&attr);
    });

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    pthread_mutex_lock(&ID_uuid_sem);
    const i8 diff = (static_cast<i8>(now.tv_sec) - id_last.tv_sec) * 1000000000 +
                    (now.tv_nsec - id_last.tv_nsec);
    if (diff < 100) {
        now = id_last;
        now.tv_nsec += 100;
        if (now.tv_nsec > 999999999) {
            now.tv_sec += 1;
            now.tv_nsec = 0;
        }
    }
    id_last = now;
    pthread_mutex_unlock(&ID_uuid_sem);

    const u_i8 ts = static_cast<u_i8>(now.tv_sec) * 10000000u +
                    static_cast<u_i8>(now.tv_nsec) / 100 + kGregorianOffset;
    put_be(uuid->time_low, ts & 0xFFFFFFFFu, 4);
    put_be(uuid->time_mid, (ts >> 32) & 0xFFFF, 2);
    put_be(uuid->time_hi_and_version, ((ts >> 48) & 0x0FFF) | 0x1000, 2);

    pthread_mutex_lock(&ID_uuid_sem);
    id_seq = id_seq == 4095 ? 0 : id_seq + 1;
    const u_i2 seq = id_seq;
    pthread_mutex_unlock(&ID_uuid_sem);

    uuid->clock_seq_hi_and_reserved = static_cast<u_i1>(0x80 | 0x10 | ((seq >> 8) & 0x0F));
    uuid->clock_seq_low = static_cast<u_i1>(seq & 0xFF);
    std::memcpy(uuid->node, id_node, sizeof id_node);
    return id_probe_status;
}

STATUS IDuuid_to_string(const ID_UUID* uuid, char* buffer) {
    const u_i1* b = reinterpret_cast<const u_i1*>(uuid);
    std::snprintf(buffer, ID_UUID_TEXT_LEN + 1,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                  b[13], b[14], b[15]);
    return OK;
}

STATUS IDuuid_from_string(const char* text, ID_UUID* uuid) {
    if (text == nullptr || std::strlen(text) != ID_UUID_TEXT_LEN) return FAIL;
    u_i1* out = reinterpret_cast<u_i1*>(uuid);
    static const int kGroups[] = {8, 4, 4, 4, 12};
    const char* p = text;
    int byte = 0;
    for (int g = 0; g < 5; g++) {
        for (int i = 0; i < kGroups[g]; i++)
            if (!is_hex(static_cast<unsigned char>(p[i]))) return FAIL;
        const char end = p[kGroups[g]];
        if (end != (g < 4 ? '-' : '\0')) return FAIL;
        for (int i = 0; i < kGroups[g]; i += 2) {
            const char pair[3] = {p[i], p[i + 1], '\0'};
            out[byte++] = static_cast<u_i1>(std::strtoul(pair, nullptr, 16));
        }
        p += kGroups[g] + 1;
    }
    return OK;
}

i4 IDuuid_compare(const ID_UUID* a, const ID_UUID* b) {
    const int c = std::memcmp(a, b, sizeof(ID_UUID));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
