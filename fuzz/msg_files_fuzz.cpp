// Fuzz target: the message-file readers. A fast and a slow message file
// are written from the input into a directory of this process (QZ_MSGDIR),
// every slot is forgotten, and texts are looked up through ERget and
// ERslookup: fast classes and numbers that the file's directory names and
// some it does not, slow statuses its index names and their neighbours.
//
// Input: | flags u8 | fast length u16 | fast file | slow file (the rest) |
//   flags bit 0 test mode (per-class names first, files closed after use).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/clf/er_unix_win/er_testfiles.h"
#include "cl/hdr/er.h"
#include "cl/hdr/me.h"

namespace {

std::string msg_dir;

void remove_dir() {
    if (msg_dir.empty()) return;
    for (const char* f : {ER_FAST_NAME, ER_SLOW_NAME}) std::remove((msg_dir + "/" + f).c_str());
    rmdir(msg_dir.c_str());
}

void set_up() {
    if (!msg_dir.empty()) return;
    char tmpl[] = "/tmp/qz_msg_fuzz_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    msg_dir = tmpl;
    std::atexit(remove_dir);
    setenv("QZ_MSGDIR", msg_dir.c_str(), 1);
    unsetenv("QZ_LANGUAGE");
}

u_i4 le32(const uint8_t* p) { return u_i4(p[0]) | u_i4(p[1]) << 8 | u_i4(p[2]) << 16 | u_i4(p[3]) << 24; }

// ERget's answer, given back when it is a heap copy (a fast number
// without text).
void get(STATUS status) {
    char* text = ERget(status);
    if (std::strncmp(text, "*** BAD MESSAGE NO.", 19) == 0) MEfree(text);
}

void slookup(STATUS status) {
    char buf[ER_MAX_LEN + 1];
    i4 len = 0;
    CL_SYSCALL_ERROR err;
    i4 p1 = 7;
    char p2[16] = "text";  // a float directive reads 8 bytes of any parameter
    ER_MSG_PARAM params[2] = {{4, &p1}, {-1, p2}};
    ERslookup(status, nullptr, ER_NOTRACE, nullptr, buf, ER_MAX_LEN, 1, &len, &err, 2, params);
    ERslookup(status, nullptr, ER_TEXTONLY | ER_NOTRACE, nullptr, buf, 40, 1, &len, &err, 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    set_up();
    const bool test = (data[0] & 1) != 0;
    size_t fast_len = size_t(data[1]) | size_t(data[2]) << 8;
    if (fast_len > size - 3) fast_len = size - 3;
    const std::string fast(reinterpret_cast<const char*>(data + 3), fast_len);
    const std::string slow(reinterpret_cast<const char*>(data + 3 + fast_len), size - 3 - fast_len);
    ertest::write_file(msg_dir + "/" + ER_FAST_NAME, fast);
    ertest::write_file(msg_dir + "/" + ER_SLOW_NAME, slow);
    ERinit(test ? ER_MSGTEST : 0, nullptr, nullptr, nullptr, nullptr);
    ertest::reset_slots();

    // Fast statuses: the first classes and numbers, and those the
    // directory's first entries point at.
    std::vector<STATUS> fast_ids;
    for (u_i4 c = 0; c < 3; ++c)
        for (u_i4 n = 0; n < 3; ++n) fast_ids.push_back(STATUS(QZ_STATUS_FAST | c << 16 | n));
    const uint8_t* f = data + 3;
    if (fast_len >= 4) {
        const u_i4 classes = le32(f);
        fast_ids.push_back(STATUS(QZ_STATUS_FAST | ((classes - 1) & 0xFFF) << 16));
        fast_ids.push_back(STATUS(QZ_STATUS_FAST | (classes & 0xFFF) << 16));
        for (size_t at = 4; at + 12 <= fast_len && at < 4 + 12 * 4; at += 12) {
            const u_i4 count = le32(f + at);
            const u_i4 c = u_i4((at - 4) / 12);
            fast_ids.push_back(STATUS(QZ_STATUS_FAST | c << 16 | ((count - 1) & 0xFFFF)));
            fast_ids.push_back(STATUS(QZ_STATUS_FAST | c << 16 | (count & 0xFFFF)));
        }
    }
    for (STATUS id : fast_ids) {
        get(id);
        slookup(id);
    }
    ERrelease(1);
    get(fast_ids[3]);

    // Slow statuses: the index values of block 0 and their neighbours.
    std::vector<STATUS> slow_ids = {0, 1, STATUS(0xFFFFFFFF)};
    const uint8_t* s = data + 3 + fast_len;
    const size_t slow_len = size - 3 - fast_len;
    for (size_t at = 8; at + 4 <= slow_len && at < 8 + 4 * 6; at += 4) {
        const u_i4 v = le32(s + at);
        for (u_i4 d : {0u, 1u, u_i4(-1)}) slow_ids.push_back(STATUS(v + d));
    }
    for (STATUS id : slow_ids) {
        get(id);
        slookup(id);
    }
    ertest::reset_slots();
    return 0;
}
