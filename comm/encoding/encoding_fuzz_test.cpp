// The decoder's fuzz entry under the sanitizers: random bytes, and valid
// bodies of every message type with bytes flipped, cut short or extended,
// each cut at random points. A finding is a sanitizer report or a crash.
#include <gtest/gtest.h>

#include <random>

#include "comm/encoding/gcotestgen.h"
#include "comm/hdr/gco.h"

namespace {

int feed(i4 type, u_i1 cut, u_i1 room, const std::string& body) {
    std::string in;
    in.push_back(static_cast<char>(type));
    in.push_back(static_cast<char>(cut));
    in.push_back(static_cast<char>(room));
    in += body;
    return gco_fuzz_decode(reinterpret_cast<const u_i1*>(in.data()), in.size());
}

TEST(Fuzz, RandomBytes) {
    std::mt19937 rng(7);
    for (i4 i = 0; i < 20000; ++i) {
        std::string s(rng() % 200, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        ASSERT_EQ(gco_fuzz_decode(reinterpret_cast<const u_i1*>(s.data()), s.size()), 0);
    }
}

TEST(Fuzz, MutatedBodies) {
    std::mt19937 rng(11);
    i4 runs = 0;
    for (i4 type = 0; type < gco_l_msg_ods; ++type) {
        if (!gco_msg_ods[type]) continue;
        for (u_i4 seed = 0; seed < 12; ++seed) {
            gcotest::WireGen g(seed * 131 + type);
            g.object(gco_msg_ods[type]);
            for (i4 m = 0; m < 40; ++m) {
                std::string body = g.out;
                switch (rng() % 4) {
                case 0:   // flip a few bytes, counts among them
                    for (i4 k = 0; k < 3 && !body.empty(); ++k) body[rng() % body.size()] ^= 1 << (rng() % 8);
                    break;
                case 1:   // a large or negative word somewhere
                    if (body.size() >= 4) {
                        i4 v = (rng() & 1) ? -static_cast<i4>(rng() % 100) : static_cast<i4>(rng());
                        std::memcpy(&body[rng() % (body.size() - 3)], &v, 4);
                    }
                    break;
                case 2: body.resize(rng() % (body.size() + 1)); break;
                case 3: body.append(rng() % 20, static_cast<char>(rng())); break;
                }
                feed(type, static_cast<u_i1>(rng()), static_cast<u_i1>(rng()), body);
                ++runs;
            }
        }
    }
    EXPECT_EQ(runs, 72 * 12 * 40);
}

}  // namespace
