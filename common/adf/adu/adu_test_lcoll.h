// Set-up shared by the local collation tests: a small table in the file
// format, written into the installation's collation directory under a name
// of this process and removed again.
//
// The table: every byte weighs 16 x its value (so the pattern characters
// keep their class), 'c' followed by 'h' is one element between c and d,
// '.' is ignorable and 0xE6 sorts as the two weights of "ae".
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/hdr/aducmp.h"

namespace lcolltest {

inline std::vector<char> fixture_table() {
    std::vector<char> t(1024, 0);
    auto w = [&](int byte, i2 weight) { std::memcpy(&t[2 * static_cast<size_t>(byte)], &weight, 2); };
    for (int b = 0; b < 256; ++b) w(b, static_cast<i2>(16 * b));
    w('c', static_cast<i2>(0x8000 | 0));
    w('.', ADU_COLL_IGNORE);
    w(0xE6, static_cast<i2>(0x8000 | 1));
    const i2 count = 2, magic = ADU_LCT_MAGIC;
    std::memcpy(&t[512], &count, 2);
    std::memcpy(&t[514], &magic, 2);
    const ADU_COLL_CHAIN rules[2] = {
        {'h', 0, static_cast<i2>(16 * 'c' + 8), static_cast<i2>(16 * 'c')},
        {0, ADU_CHN_TWO_WEIGHTS, static_cast<i2>(16 * 'a'), static_cast<i2>(16 * 'e')},
    };
    std::memcpy(&t[ADU_LCT_HEAD], rules, sizeof rules);
    return t;
}

// A collation file of this process, removed when it goes.
struct CollFile {
    std::string name;
    explicit CollFile(const std::vector<char>& bytes, const char* tag = "t") {
        name = "qz_lcoll_" + std::to_string(getpid()) + "_" + tag;
        CL_SYSCALL_ERROR err{};
        EXPECT_EQ(CMdump_col(name.c_str(), bytes.data(), static_cast<u_i4>(bytes.size()), &err, CM_COLLATION_LOC), OK);
        EXPECT_EQ(access(path().c_str(), R_OK), 0) << path();
    }
    ~CollFile() { unlink(path().c_str()); }
    std::string path() const {
        const char* sys = std::getenv("QZ_SYSTEM");
        return std::string(sys != nullptr ? sys : "") + "/varnel/files/collation/" + name;
    }
};

}  // namespace lcolltest
