// A partner's bytes at the REQUEST's receive side: peer records of every
// version, arriving whole or in pieces, and message headers that lie.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "comm/hdr/gcaint.h"
#include "comm/service/gcaact.h"

namespace {

// Builds peer records and message headers in memory, puts them straight into a receive channel and
// checks what the receive code makes of them, with no connection open. The small builders write
// each i4 in the machine's own byte order. Receiver feeds a record to gca_recv_peer piece by
// piece, as a slow line would. The header test sets the fields of a parsed header by hand and runs
// gca_rv_action on it. The last test dirties four channels and the peer state, then calls
// gca_fresh_line.
constexpr i4 kBuffer = 12280;   // the association's receive buffer

std::string i4s(std::initializer_list<i4> v) {
    std::string s;
    for (i4 x : v) s.append(reinterpret_cast<const char*>(&x), 4);
    return s;
}

// The head written here takes 60 bytes: six i4, 32 zero bytes and the item count. The count is
// taken as given, not worked out from the items, so a case can promise more than it carries.
std::string v6(i4 count, const std::string& items) {
    return i4s({GCA_PEER_V6_SIZE, GCA_PEER_V6, GCA_PEER_ID, 0, 68, 0}) + std::string(32, '\0') + i4s({count}) +
           items;
}

// Neither length is worked out from the rest, so both can lie. The eight i4 make 32 bytes; a sound
// record for the user "ann" has length 36 and user_len 4, the NUL counted.
std::string v7(i4 length, i4 user_len, const std::string& rest) {
    return i4s({length, GCA_IPC_PROTOCOL, GCA_PEER_ID, 0, 68, 0, user_len, 0}) + rest;
}

// The length counts the item's own eight-byte head: 8 bytes of data give 16, so a length of 4
// cannot be true.
std::string item(i4 length, std::string data) { return i4s({length, 6}) + data; }

enum Outcome { kDone, kRefused, kMore };

struct Receiver {
    std::vector<char> room = std::vector<char>(16 + kBuffer);
    GCA_ASSOC_BLOCK acb{};
    GCA_SERVICE_STATE svc{};
    // Points into this object's own acb, so a copy of a Receiver would still drive the channel of
    // the first one.
    GCA_CHANNEL* c = &acb.rcv_chan[GCA_NORMAL];
    Receiver() {
        acb.from_peer.version = GCA_IPC_PROTOCOL;
        c->base = c->read = c->end = room.data() + 16;
        c->size = kBuffer;
        svc.acb = &acb;
    }
    ~Receiver() {
        // The reader may have hung a user name and further data on the block; they are freed here
        // whether the record was taken or refused.
        gca_free_peer_user(&acb.from_peer);
        gca_mem_free(acb.aux_data);
    }
    // Feeds the record in pieces of `step` bytes until the reader decides.
    Outcome feed(const std::string& bytes, size_t step) {
        size_t at = 0;
        for (;;) {
            // The least of the step, the bytes left and the room left, so the copy runs past
            // neither end. A 32-byte record in steps of 7 goes in as 7, 7, 7, 7 and 4.
            size_t n = std::min({step, bytes.size() - at, static_cast<size_t>(c->base + c->size - c->end)});
            std::memcpy(c->end, bytes.data() + at, n);
            c->end += n;
            at += n;
            svc.gc.status = OK;
            // GCA_ACT_BRANCH means the reader still waits for bytes. Any other answer is its
            // decision, and the status, set to OK before each call, tells which one.
            if (gca_recv_peer(&svc) != GCA_ACT_BRANCH) return svc.gc.status == OK ? kDone : kRefused;
            // More wanted: there must be room for it and bytes to give.
            if (c->end == c->base + c->size) return kMore;
            // Past both stops there are bytes to give and room to take them, so the next round
            // moves at least one byte and the loop ends.
            if (at == bytes.size()) return kMore;
        }
    }
};

TEST(PeerRecord, EveryVersionWholeAndInPieces) {
    std::string v5(GCA_OLD_PEER_SIZE, '\0');
    std::memcpy(v5.data(), i4s({68, GCA_PEER_V5, 0}).data(), 12);
    // With its eight-byte head this item takes up exactly what the version 6 head leaves of the
    // buffer. A second item could never arrive, so the reader has to refuse instead of waiting.
    const std::string fill = item(kBuffer - GCA_PEER_V6_SIZE, std::string(kBuffer - GCA_PEER_V6_SIZE - 8, 'x'));
    // The huge item lengths aim at sums: 0x7FFFFFF8 plus the 8 bytes of an item head is 2^31, one
    // more than an i4 holds.
    struct Case {
        const char* what;
        std::string record;
        Outcome outcome;
    } cases[] = {
        {"version 5, the old form", v5, kDone},
        {"version 6, no item", v6(0, ""), kDone},
        {"version 6, one item", v6(1, item(16, std::string(8, 'a'))), kDone},
        {"version 6, an item near 2^31 bytes", v6(1, item(0x7FFFFFF8, std::string(8, 'a'))), kRefused},
        {"version 6, an item of INT_MAX bytes", v6(1, item(INT_MAX, "")), kRefused},
        {"version 6, an item shorter than its head", v6(1, item(4, "")), kRefused},
        {"version 6, items fill the buffer, the count promises more", v6(2, fill), kRefused},
        {"version 6, a head of the wrong length", i4s({64, GCA_PEER_V6, GCA_PEER_ID}) + std::string(60, '\0'),
         kRefused},
        {"version 7 with a user", v7(32 + 4, 4, "ann") + std::string(1, '\0'), kDone},
        {"version 7, negative length", v7(-1, 0, ""), kRefused},
        {"version 7, longer than the buffer", v7(kBuffer + 1, 0, ""), kRefused},
        {"version 7, user longer than the record", v7(32, INT_MAX, ""), kRefused},
        {"version 7, user without its NUL", v7(36, 4, "abcd"), kRefused},
        {"version 8", i4s({32, 8, GCA_PEER_ID, 0, 68, 0, 0, 0}), kRefused},
        {"a wrong identifier", i4s({32, 7, 0x1234, 0, 68, 0, 0, 0}), kRefused},
        {"version 7 cut short", v7(32, 0, "").substr(0, 20), kMore},
    };
    for (const Case& c : cases) {
        // Single bytes stop the reader at each possible cut, 7 cuts across the four-byte fields,
        // and 1 << 20 is more than a record here holds, so it arrives whole. The outcome must not
        // depend on the step.
        for (size_t step : {size_t{1}, size_t{7}, size_t{1} << 20}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(step));
            Receiver r;
            EXPECT_EQ(r.feed(c.record, step), c.outcome);
        }
    }
}

// A message header whose sizes contradict each other, or whose offset,
// flags, padding or type no sender writes, puts the stream out of step,
// on the raw path and on the decoding one; none of the sizes may overflow
// on the way.
TEST(MessageHeader, ContradictionsAreRefused) {
    // The defaults describe a header that is sound apart from its sizes, so a refused case needs
    // to name only the fields up to the one it spoils.
    struct Case {
        const char* what;
        i4 msg_size;
        i4 data_length;
        i4 offset = GCA_HDR_SIZE;
        i4 type = GCA_RESPONSE;
        u_i1 flags = GCA_EOD | GCA_EOG;
        i4 pad_at = -1;   // a padding byte set
        bool accepted = false;
    } cases[] = {
        {"sound", GCA_HDR_SIZE + 10, 10, GCA_HDR_SIZE, GCA_RESPONSE, GCA_EOD | GCA_EOG, -1, true},
        {"data beyond the total", GCA_HDR_SIZE + 10, 11},
        {"negative data", GCA_HDR_SIZE + 10, -1},
        {"negative total", -100, 4},
        {"least total", INT_MIN, 4},
        {"least total, no data", INT_MIN, 0},
        {"greatest", INT_MAX, INT_MAX - GCA_HDR_SIZE, GCA_HDR_SIZE, GCA_RESPONSE, GCA_EOD, -1, true},
        {"expedited flag", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE, GCA_NP_INTERRUPT, GCA_EOD | GCA_EXPEDITE_FLAG, -1, true},
        {"greatest type", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE, GCA_MSG_TYPE_MAX, GCA_EOD, -1, true},
        {"offset 0", GCA_HDR_SIZE + 4, 4, 0},
        {"offset moved by stray bytes", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE << 16},
        {"unknown flag", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE, GCA_RESPONSE, GCA_EOD | 0x8},
        {"high flag", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE, GCA_RESPONSE, 0x80},
        {"first padding byte", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE, GCA_RESPONSE, GCA_EOD, 0},
        {"last padding byte", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE, GCA_RESPONSE, GCA_EOD, 6},
        {"type 0", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE, 0},
        {"negative type", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE, -27},
        {"type past 16 bits", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE, GCA_MSG_TYPE_MAX + 1},
        {"type moved by stray bytes", GCA_HDR_SIZE + 4, 4, GCA_HDR_SIZE, GCA_RESPONSE << 16},
    };
    // Both paths must judge a header alike, so each case runs through each action with blocks of
    // its own.
    for (const i4 action : {RV_SVCUSR, RV_FMT}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (action == RV_FMT ? ", decoding" : ", raw"));
            GCA_ASSOC_BLOCK acb{};
            GCA_SERVICE_PARMS parms{};
            GCA_SERVICE_STATE svc{};
            svc.acb = &acb;
            svc.parms = &parms;
            GCA_CHANNEL* ch = &acb.rcv_chan[GCA_NORMAL];
            ch->hdr.msg_size = c.msg_size;
            // In the least-total cases, INT_MIN minus the header size would wrap to a large
            // positive number in 32 bits, and the data would then seem to fit.
            ch->hdr.data_length = c.data_length;
            ch->hdr.data_offset = c.offset;
            ch->hdr.msg_type = c.type;
            ch->hdr.flags = c.flags;
            if (c.pad_at >= 0) ch->hdr.pad[c.pad_at] = 1;
            char user[16];
            ch->usr_start = ch->usr_pos = user;
            // Only 16 bytes of room, while the greatest accepted header announces nearly 2^31
            // bytes of data.
            ch->usr_left = sizeof user;
            // Nothing received yet: the decoder asks for more, or finds the
            // header refused first.
            char buffer[64];
            ch->base = ch->read = ch->end = buffer;
            ch->size = sizeof buffer;
            if (action == RV_FMT) ch->drop = 1;   // skipped: no decoder is made
            gca_rv_action(&svc, action);
            EXPECT_EQ(svc.gc.status == OK, c.accepted);
            if (c.accepted) {
                // An accepted length may be far larger than the caller's room, so the piece to be
                // copied has to be cut to that room.
                EXPECT_LE(ch->piece_len, static_cast<i4>(sizeof user));
            } else {
                // A refused header must leave no data length behind that a later step could act
                // on.
                EXPECT_EQ(ch->hdr.data_length, 0);
            }
            if (action == RV_FMT) gca_reset_conversion(ch);
        }
    }
}

// A new connection of the association starts with nothing of the last
// partner: no bytes it sent after its answer, none of its peer state.
TEST(FreshLine, NothingOfThePreviousPartner) {
    std::vector<char> room(4 * 64);
    GCA_ASSOC_BLOCK acb{};
    for (i4 i = 0; i < 2; ++i) {
        for (GCA_CHANNEL* ch : {&acb.rcv_chan[i], &acb.snd_chan[i]}) {
            // Gives each channel 64 bytes of its own: receive 0 at 0, send 0 at 64, receive 1 at
            // 128, send 1 at 192.
            ch->base = room.data() + 64 * (2 * i + (ch == &acb.snd_chan[i]));
            ch->read = ch->base + 3;
            // Leaves 37 unread bytes, from 3 to 40, standing for what the last partner sent.
            ch->end = ch->base + 40;
            ch->hdr.data_length = 99;
        }
    }
    // Version, status and user all differ from what is expected afterwards, so a field left alone
    // shows. The name is allocated and passes to the block; the test does not free it.
    acb.from_peer = GCA_PEER_INFO{6, 1, 63, 0xC0021, 2, gca_str_alloc("ns")};
    gca_fresh_line(&acb);
    for (i4 i = 0; i < 2; ++i) {
        for (GCA_CHANNEL* ch : {&acb.rcv_chan[i], &acb.snd_chan[i]}) {
            EXPECT_EQ(ch->read, ch->base);
            EXPECT_EQ(ch->end, ch->base);
            EXPECT_EQ(ch->hdr.data_length, 0);
        }
    }
    EXPECT_EQ(acb.from_peer.version, GCA_IPC_PROTOCOL);
    EXPECT_EQ(acb.from_peer.status, 0);
    EXPECT_EQ(acb.from_peer.user, nullptr);
}

}  // namespace
