// The image of the local collation fixture that the tests and the pattern
// fuzz harness share: every byte weighs 16 x its value (so the pattern
// characters keep their class), 'c' followed by 'h' is one element between
// c and d, '.' is ignorable and 0xE6 sorts as the two weights of "ae".
#pragma once

#include <cstring>
#include <vector>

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

}  // namespace lcolltest
