// Encoder and decoder: random bodies of every message type decoded into
// host form and encoded back, with the input or output cut at every byte;
// resumption across buffers (fragments, marks, rewinds, long values).
#include <gtest/gtest.h>

#include <cstring>

#include "comm/encoding/gcotestgen.h"
#include "comm/hdr/gco.h"
#include "comm/hdr/gcohost.h"

namespace {

using gcotest::decode;
using gcotest::encode;

TEST(RoundTrip, EveryMessageTypeEveryCut) {
    i4 bodies = 0;
    for (i4 type = 0; type < gco_l_msg_ods; ++type) {
        if (!gco_msg_ods[type]) continue;
        for (u_i4 seed = 1; seed <= 4; ++seed) {
            gcotest::WireGen g(seed * 1000 + type);
            g.object(gco_msg_ods[type]);
            const std::string& wire = g.out;
            std::vector<char> host(1 << 15);
            char* end = nullptr;
            ASSERT_EQ(decode(type, wire, wire.size(), host, &end), OK) << type << " seed " << seed;
            std::string back;
            ASSERT_EQ(encode(type, host.data(), end, SIZE_MAX, back), OK) << type;
            ASSERT_EQ(back, wire) << type << " seed " << seed;
            for (size_t cut = 0; cut <= wire.size(); ++cut) {
                std::vector<char> h(1 << 15);
                char* h_end = nullptr;
                ASSERT_EQ(decode(type, wire, cut, h, &h_end), OK) << type << " cut " << cut;
                ASSERT_EQ(encode(type, h.data(), h_end, SIZE_MAX, back), OK) << type << " cut " << cut;
                ASSERT_EQ(back, wire) << type << " input cut at " << cut;
            }
            for (size_t cut = 1; cut <= wire.size(); ++cut) {
                ASSERT_EQ(encode(type, host.data(), end, cut, back), OK) << type << " cut " << cut;
                ASSERT_EQ(back, wire) << type << " output cut at " << cut;
            }
            ++bodies;
        }
    }
    EXPECT_EQ(bodies, 72 * 4);
}

// A response decodes into exactly its 56 bytes; with 55 nothing is written.
TEST(Decode, ResponseNeedsItsWholeStructure) {
    std::string wire;
    for (i4 i = 0; i < 10; ++i) wire.append(reinterpret_cast<const char*>(&i), 4);
    wire.append("0123456789abcdef");
    for (size_t room : {56u, 55u}) {
        std::vector<char> host(room, '\x5a');
        GCO_DOC d{};
        d.message_type = 27;
        d.src1 = wire.data();
        d.src2 = wire.data() + wire.size();
        d.eod = 1;
        d.dst1 = host.data();
        d.dst2 = host.data() + room;
        STATUS st = gco_decode(&d);
        if (room == 56) {
            ASSERT_EQ(st, OK);
            EXPECT_EQ(d.state, GCO_DONE_STATE);
            gca_host::GCA_RE_DATA re;
            std::memcpy(&re, host.data(), sizeof re);
            EXPECT_EQ(re.gca_rowcount, 2);
            EXPECT_EQ(re.gca_errd5, 9);
            EXPECT_EQ(std::string(re.gca_logkey, 16), "0123456789abcdef");
        } else {
            EXPECT_EQ(st, E_GC0051_DECODE_NO_ROOM);
            EXPECT_EQ(std::string(host.begin(), host.end()), std::string(55, '\x5a'));
            EXPECT_EQ(d.src1, wire.data());
        }
    }
}

// Data left after the descriptor ends, or a body ending without end of
// data, is error 0; an implied array without end of data waits.
TEST(Decode, EndOfDescriptor) {
    std::string at(4, '\1');
    std::vector<char> host(64);
    struct Case { i4 type; std::string wire; u_i1 eod; STATUS st; u_i1 state; };
    const Case cases[] = {
        {19, at, 1, OK, GCO_DONE_STATE},
        {19, at + "x", 1, E_GC0050_DECODE_ERR, GCO_DONE_STATE},
        {19, at, 0, E_GC0050_DECODE_ERR, GCO_DONE_STATE},
        {29, "abc", 0, OK, GCO_IN_STATE},   // trace text: waits for more
        {29, "abc", 1, OK, GCO_DONE_STATE},
        {51, at, 1, E_GC0050_DECODE_ERR, GCO_DONE_STATE},    // no descriptor
        {103, at, 1, E_GC0050_DECODE_ERR, GCO_DONE_STATE},   // outside the catalogue
        {-4, at, 1, E_GC0050_DECODE_ERR, GCO_DONE_STATE},
    };
    for (const Case& c : cases) {
        GCO_DOC d{};
        d.message_type = c.type;
        d.src1 = const_cast<char*>(c.wire.data());
        d.src2 = d.src1 + c.wire.size();
        d.eod = c.eod;
        d.dst1 = host.data();
        d.dst2 = host.data() + host.size();
        EXPECT_EQ(gco_decode(&d), c.st) << c.type << " " << c.wire.size() << " eod " << int(c.eod);
        EXPECT_EQ(d.state, c.state) << c.type;
    }
    GCO_DOC d{};
    d.message_type = 200;
    d.src1 = d.src2 = at.data();
    d.dst1 = d.dst2 = host.data();
    EXPECT_EQ(gco_encode(&d), E_GC0055_ENCODE_ERR);
}

std::string q_with_float(double v) {
    std::string w(8, '\0');
    i4 head[3] = {31, 0, 8};
    w.append(reinterpret_cast<const char*>(head), 12);
    w.append(reinterpret_cast<const char*>(&v), 8);
    return w;
}

// A float whose first 3 bytes end a buffer waits in the fragment; the next
// buffer completes it.
TEST(Decode, FloatSplitThreeAndFive) {
    std::string wire = q_with_float(2.5);
    std::vector<char> host(256);
    GCO_DOC d{};
    d.message_type = 13;
    d.dst1 = host.data();
    d.dst2 = host.data() + host.size();
    auto call = [&](size_t from, size_t to, u_i1 eod) {
        d.src1 = wire.data() + from;
        d.src2 = wire.data() + to;
        d.eod = eod;
        return gco_decode(&d);
    };
    // Up to the value: the unit under way is rewound to its mark.
    ASSERT_EQ(call(0, 20, 0), OK);
    ASSERT_EQ(d.state, GCO_OUT_STATE);
    size_t at = d.src1 - wire.data();
    EXPECT_EQ(at, 8u);
    // Now the float is the first item this call meets: 3 bytes to the fragment.
    d.dst2 = host.data() + host.size();
    ASSERT_EQ(call(at, 23, 0), OK);
    EXPECT_EQ(d.state, GCO_IN_STATE);
    EXPECT_EQ(d.frag_len, 3);
    EXPECT_EQ(d.src1, wire.data() + 23);
    ASSERT_EQ(call(23, 28, 1), OK);
    EXPECT_EQ(d.state, GCO_DONE_STATE);
    gca_host::GCA_DATA_VALUE dv;
    std::memcpy(&dv, host.data() + 8, sizeof dv);
    EXPECT_EQ(dv.gca_type, 31);
    double got;
    std::memcpy(&got, dv.gca_value, 8);
    EXPECT_EQ(got, 2.5);
}

// Host form of a query with one varchar value of declared length 10.
struct QHost {
    gca_host::GCA_Q_DATA q{};
    gca_host::GCA_DATA_VALUE dv{};
    char value[16] = {};
};

TEST(Encode, VarcharWithTailAndOverlongCount) {
    struct Case { i2 count; std::string want_value; };
    const Case cases[] = {
        {3, std::string("\3\0abc", 5) + std::string(5, '-')},
        {9, std::string("\0\0", 2) + std::string("abcdefgh")},   // count above the room
    };
    for (const Case& c : cases) {
        QHost h;
        h.dv = {21, 0, 10, h.value};
        std::memcpy(h.value, &c.count, 2);
        std::memcpy(h.value + 2, "abc-----", 8);
        if (c.count == 9) std::memcpy(h.value + 2, "abcdefgh", 8);
        std::string wire;
        ASSERT_EQ(encode(13, reinterpret_cast<char*>(&h), reinterpret_cast<char*>(&h.value), SIZE_MAX,
                         wire), OK);
        ASSERT_EQ(wire.size(), 8u + 12 + 10);
        EXPECT_EQ(wire.substr(20), c.want_value) << c.count;
    }
}

// Rows through a compiled row program: a compressed varchar travels with
// its count only.
TEST(Encode, CompressedVarcharColumn) {
    char desc[16] = {};
    i4 len = 10;
    i2 type = 21;
    std::memcpy(desc + 4, &len, 4);
    std::memcpy(desc + 8, &type, 2);
    for (i4 flags : {0, GCO_COMPRESSED}) {
        i2 prog[12];
        i2* pos = prog;
        gco_comp_tdescr(flags, 1, desc, true, &pos);
        char row[10] = {3, 0, 'a', 'b', 'c', '-', '-', '-', '-', '-'};
        size_t host_len = flags ? 5 : 10;
        std::string wire;
        ASSERT_EQ(encode(22, row, row + host_len, SIZE_MAX, wire, prog), OK);
        EXPECT_EQ(wire, std::string(row, flags ? 5 : 10)) << flags;
        std::vector<char> host(64);
        GCO_DOC d{};
        d.message_type = 22;
        d.tod_prog = prog;
        d.src1 = wire.data();
        d.src2 = wire.data() + wire.size();
        d.eod = 1;
        d.dst1 = host.data();
        d.dst2 = host.data() + host.size();
        ASSERT_EQ(gco_decode(&d), OK);
        EXPECT_EQ(d.state, GCO_DONE_STATE);
        EXPECT_EQ(std::string(host.data(), d.dst1), std::string(row, host_len)) << flags;
    }
}

// A long varchar in three segments: the encoder hands control back after
// each segment, taking the next from the next input buffer.
TEST(Encode, LongVarcharInThreeSegments) {
    struct {
        gca_host::GCA_Q_DATA q{};
        gca_host::GCA_DATA_VALUE dv{};
    } h;
    char first[12 + 4 + 2 + 3];
    std::memset(first, 0, 12);
    i4 more = 1;
    i2 n = 3;
    std::memcpy(first + 12, &more, 4);
    std::memcpy(first + 16, &n, 2);
    std::memcpy(first + 18, "one", 3);
    h.dv = {22, 0, 0, first};
    std::string segs[2] = {std::string("\1\0\0\0\3\0two", 9), std::string("\1\0\0\0\5\0three", 11)};
    std::string last("\0\0\0\0", 4);
    std::vector<char> out(256);
    GCO_DOC d{};
    d.message_type = 13;
    d.eod = 1;
    d.src1 = reinterpret_cast<char*>(&h);
    d.src2 = reinterpret_cast<char*>(&h + 1);
    d.dst1 = out.data();
    d.dst2 = out.data() + out.size();
    ASSERT_EQ(gco_encode(&d), OK);
    EXPECT_EQ(d.state, GCO_IN_STATE);
    for (std::string* in : {&segs[0], &segs[1], &last}) {
        d.src1 = in->data();
        d.src2 = in->data() + in->size();
        ASSERT_EQ(gco_encode(&d), OK);
        EXPECT_EQ(d.state, GCO_IN_STATE);
    }
    d.src1 = d.src2 = reinterpret_cast<char*>(&h + 1);
    ASSERT_EQ(gco_encode(&d), OK);
    EXPECT_EQ(d.state, GCO_DONE_STATE);
    std::string want(8, '\0');
    i4 head[3] = {22, 0, 0};
    want.append(reinterpret_cast<const char*>(head), 12);
    want.append(first, sizeof first);
    want += segs[0] + segs[1] + last;
    EXPECT_EQ(std::string(out.data(), d.dst1), want);
}

// Hostile counts: whatever a peer says, the decoder stays inside its
// buffers and fails with the decode status or asks for more room.
TEST(Decode, HostileCounts) {
    auto body = [](std::initializer_list<i4> words, const std::string& tail = "") {
        std::string w;
        for (i4 v : words) w.append(reinterpret_cast<const char*>(&v), 4);
        return w + tail;
    };
    struct Case { const char* what; i4 type; std::string wire; };
    const Case cases[] = {
        {"name length negative", 17, std::string(72, 'i') + body({-5})},
        {"name length huge", 17, std::string(72, 'i') + body({0x7fffffff}, "abc")},
        {"value length negative", 13, body({0, 0, 20, 0, -1})},
        {"value length beyond operands", 13, body({0, 0, 20, 0, 100000}, "x")},
        {"value datatype beyond i16", 13, body({0, 0, 0x10014, 0, 4}, "abcd")},
        {"varchar shorter than its count", 13, body({0, 0, 21, 0, 1}, "\xff\xff")},
        {"error parameters huge", 28, body({1, 0, 0, 0, 0, 0, 0x40000000})},
        {"error parameters negative", 28, body({1, 0, 0, 0, 0, 0, -3})},
        {"descriptor elements negative", 81, std::string(32, 'n') + body({3, -1})},
        {"resolve addresses huge", 65, body({0x20000000})},
    };
    for (const Case& c : cases) {
        std::vector<char> host(512);
        char* end;
        STATUS st = decode(c.type, c.wire, SIZE_MAX, host, &end);
        EXPECT_TRUE(st == E_GC0050_DECODE_ERR || st == E_GC0051_DECODE_NO_ROOM) << c.what << " " << st;
    }
}

}  // namespace
