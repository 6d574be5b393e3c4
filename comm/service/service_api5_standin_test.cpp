// A client above API level 4 hands over host-form bodies and gets host-form
// replies: the same dialogue with the database stand-in run once at API
// level 0 (wire bytes) and once at level 5 (through the message encoder)
// must reach the server as the same messages and bring back the same
// values.
//
// Runs only under the CTest fixture "standin".
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcohost.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

// Goes out as its four raw bytes, the second value of the query; the last check looks for it in
// the server's log as params ['1'].
constexpr i4 kOrder = 1;
// The column alias has two jobs: it is the name the tuple descriptor must bring back, and the word
// by which log_lines finds this query in the server's log. ~V marks the place of the order key,
// which travels as a separate value after the text.
const std::string kText = "select o_totalprice as api_level_check from orders where o_orderkey = ~V ";

template <class T> void put(std::string& b, T v) { b.append(reinterpret_cast<const char*>(&v), sizeof v); }

// A failed receive hands back these defaults; type -1 matches none of the expected messages, so
// the caller's check of the type fails instead of reading data that never came.
struct Reply {
    i4 type = -1;
    std::string data;   // wire form (level 0) or host form (level 5)
    bool eod = false;
};

// One client at one API level against the stand-ins.
struct Client {
    i4 api;
    GCA_CLIENT_BLOCK* cb = nullptr;
    i4 assoc = -1;

    bool formatted() const { return api > 4; }

    // Two statuses are in play: st, which is returned, concerns the call as such, while the
    // outcome of the service itself stands in the record's gca_call_status. Callers therefore look
    // into p afterwards.
    STATUS call(i4 service, GCA_SERVICE_PARMS& p) {
        STATUS st = 0;
        EXPECT_EQ(QZGCa_cb_call(&cb, service, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        return st;
    }
    void init() {
        GCA_SERVICE_PARMS p{};
        p.gca_in.gca_flags = 1 | GCA_API_LEVEL_SPECIFIED;
        p.gca_in.gca_api_level = api;
        p.gca_in.gca_client_protocol = 68;
        call(GCA_INITIATE, p);
        ASSERT_EQ(p.gca_in.gca_call_status, OK) << api;
        // At level 0 the client leaves 24 bytes free in front of its data for the message header;
        // at level 5 it hands over structures and leaves none. send() relies on the same two
        // numbers.
        EXPECT_EQ(p.gca_in.gca_header_room, api > 4 ? 0 : 24);
    }
    void term() {
        GCA_SERVICE_PARMS p{};
        call(GCA_TERMINATE, p);
    }
    // `body`: wire bytes at level 0, the host structure at level 5.
    STATUS send(i4 type, const std::string& body) {
        // The body goes behind the header room, but the length passed on counts the body alone: 24
        // bytes of session parameters at level 0 make a 48-byte buffer and a gca_data_length of
        // 24.
        i4 room = formatted() ? 0 : 24;
        std::vector<char> buf(room + body.size());
        std::memcpy(buf.data() + room, body.data(), body.size());
        GCA_SERVICE_PARMS p{};
        p.gca_sd.gca_association_id = assoc;
        p.gca_sd.gca_flags = formatted() ? GCA_SD_FORMATTED : 0;
        p.gca_sd.gca_buffer = buf.data();
        p.gca_sd.gca_message_type = type;
        p.gca_sd.gca_data_length = static_cast<i4>(body.size());
        p.gca_sd.gca_end_of_data = 1;
        call(GCA_SEND, p);
        return p.gca_sd.gca_call_status;
    }
    // A whole message; host forms hold pointers into `keep`.
    Reply receive(std::vector<char>& keep) {
        // Overwrites the previous reply, so pointers from an earlier host-form reply into the same
        // buffer must no longer be used.
        keep.assign(16384, 0);
        GCA_SERVICE_PARMS p{};
        p.gca_rv.gca_association_id = assoc;
        p.gca_rv.gca_flags = formatted() ? 1 : 0;
        p.gca_rv.gca_buffer = keep.data();
        p.gca_rv.gca_buffer_length = static_cast<i4>(keep.size());
        call(GCA_RECEIVE, p);
        Reply r;
        EXPECT_EQ(p.gca_rv.gca_call_status, OK) << api;
        if (p.gca_rv.gca_call_status != OK) return r;
        if (formatted()) {
            // With formatting on, type, length and end-of-data come back in the parameter record;
            // at level 0 the same facts are read from the 24-byte header at the front of the
            // buffer.
            r.type = p.gca_rv.gca_message_type;
            r.data.assign(p.gca_rv.gca_data_area, p.gca_rv.gca_data_length);
            r.eod = p.gca_rv.gca_end_of_data;
        } else {
            GCA_BUFFER_HEADER h;
            std::memcpy(&h, keep.data(), sizeof h);
            r.type = h.msg_type;
            r.data.assign(keep.data() + 24, h.data_length);
            r.eod = h.flags & GCA_EOD;
        }
        return r;
    }
};

// Session parameters and query at each level.
std::string session_parms(bool host, std::vector<std::string>& hold) {
    // Static because the host structure carries a pointer to these characters, which must still be
    // valid when the caller sends the body after this function has returned.
    static const std::string db = "tpch";
    std::string b;
    if (!host) {
        // Five 4-byte integers, the last being the length of the name, then the name's bytes: 20 +
        // 4 = 24 bytes. The host form below has the same values in the same order, with a pointer
        // in place of the bytes.
        put<i4>(b, 1), put<i4>(b, 513), put<i4>(b, 20), put<i4>(b, 0), put<i4>(b, 4);
        return b + db;
    }
    gca_host::GCA_SESSION_PARMS s{1};
    gca_host::GCA_USER_DATA u{513, {20, 0, 4, const_cast<char*>(db.data())}};
    hold.push_back(db);
    b.append(reinterpret_cast<const char*>(&s), sizeof s);
    b.append(reinterpret_cast<const char*>(&u), sizeof u);
    return b;
}

std::string query(bool host, std::vector<std::string>& hold) {
    hold.push_back(kText);
    hold.push_back(std::string(reinterpret_cast<const char*>(&kOrder), 4));
    hold.push_back(std::string(1, '\0'));
    struct V { i4 type, len; const std::string* v; };
    // The addresses of the strings are taken only after the last push_back, since a growing vector
    // would move its elements and leave the pointers in values dangling.
    size_t n = hold.size();
    const V values[] = {{51, static_cast<i4>(kText.size()), &hold[n - 3]}, {30, 4, &hold[n - 2]},
                        {51, 1, &hold[n - 1]}};
    std::string b;
    if (!host) {
        put<i4>(b, 2), put<i4>(b, 1);
        // On the wire a value is three integers followed by its bytes. With the two leading
        // integers and the 73-character text, the body comes to 8 + 3 * 12 + 73 + 4 + 1 = 122
        // bytes.
        for (const V& v : values) put<i4>(b, v.type), put<i4>(b, 0), put<i4>(b, v.len), b += *v.v;
        return b;
    }
    gca_host::GCA_Q_DATA q{2, 1};
    b.append(reinterpret_cast<const char*>(&q), sizeof q);
    for (const V& v : values) {
        // Same type, zero and length as on the wire, but the bytes stay in hold, which must
        // outlive the send.
        gca_host::GCA_DATA_VALUE dv{v.type, 0, v.len, const_cast<char*>(v.v->data())};
        b.append(reinterpret_cast<const char*>(&dv), sizeof dv);
    }
    return b;
}

// What a reply says, whichever form it came in.
struct Seen {
    std::vector<std::string> columns;   // "name type length"
    std::string rows;
    // A start value no row count should equal, so a dialogue that ends without GCA_RESPONSE fails
    // the comparison with 1.
    i4 rowcount = -2;
};

void read_reply(Client& c, Seen& s) {
    // Folds messages into s until GCA_RESPONSE ends the reply or something unexpected turns up;
    // the bound keeps a server that never finishes from hanging the run.
    for (int i = 0; i < 20; ++i) {
        std::vector<char> keep;
        Reply r = c.receive(keep);
        if (r.type == GCA_TDESCR) {
            i4 count;
            // Both forms have the column count at byte 12 and the first column at byte 16; they
            // differ only in how a column is laid out.
            std::memcpy(&count, r.data.data() + 12, 4);
            size_t at = 16;
            for (i4 k = 0; k < count; ++k) {
                std::ostringstream o;
                if (c.formatted()) {
                    // Host columns are of one fixed size, and the name is reached through a
                    // pointer into keep, which is why keep lives as long as r.
                    gca_host::GCA_COL_ATT col;
                    std::memcpy(&col, r.data.data() + at, sizeof col);
                    o << std::string(col.gca_attname, col.gca_l_attname) << " "
                      << col.gca_attdbv.db_datatype << " " << col.gca_attdbv.db_length;
                    at += sizeof col;
                } else {
                    i4 len, name_len;
                    i2 type;
                    // Wire columns vary in size: 16 bytes of fixed fields, then the name without a
                    // terminator. The 15 letters of api_level_check make a step of 31 bytes.
                    std::memcpy(&len, r.data.data() + at + 4, 4);
                    std::memcpy(&type, r.data.data() + at + 8, 2);
                    std::memcpy(&name_len, r.data.data() + at + 12, 4);
                    o << r.data.substr(at + 16, name_len) << " " << type << " " << len;
                    at += 16 + name_len;
                }
                s.columns.push_back(o.str());
            }
        } else if (r.type == GCA_TUPLES) {
            // Appended as raw bytes, so the comparison does not depend on how many messages the
            // rows were spread over.
            s.rows += r.data;
        } else if (r.type == GCA_RESPONSE) {
            std::memcpy(&s.rowcount, r.data.data() + 8, 4);
            return;
        } else {
            ADD_FAILURE() << "unexpected message " << r.type << " at level " << c.api;
            return;
        }
    }
}

std::vector<std::string> log_lines(const std::string& needle) {
    std::istringstream in(slurp(g_env["QZ_STANDIN_DIR"] + "/dbserver.log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(needle);
        // Drops what precedes the needle, so two log entries of the same query can be compared
        // even if their line beginnings differ.
        if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
}

TEST(StandinApiLevels, HostFormsTravelAsTheSameMessages) {
    ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
    // The client library reads the port from the process environment, whereas load_env fills
    // g_env; it has to be set before the first REQUEST.
    setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
    Seen seen[2];
    // The log may hold this query from earlier runs, so the test counts the growth and not the
    // total.
    size_t queries_before = log_lines("api_level_check").size();
    for (i4 pass = 0; pass < 2; ++pass) {
        Client c{pass ? 5 : 0};
        c.init();
        std::vector<std::string> hold;
        // Host bodies point at characters that a short string keeps inside its own object.
        // Reserving eight places for the four strings pushed here keeps the vector from moving
        // them before the send.
        hold.reserve(8);
        GCA_SERVICE_PARMS p{};
        p.gca_rq.gca_protocol_level = 61;
        p.gca_rq.gca_target = const_cast<char*>("tpch");
        c.call(GCA_REQUEST, p);
        ASSERT_EQ(p.gca_rq.gca_call_status, OK);
        c.assoc = p.gca_rq.gca_association_id;
        std::vector<char> keep;
        Reply r = c.receive(keep);
        ASSERT_EQ(r.type, GCA_ACCEPT);
        EXPECT_TRUE(r.eod);
        ASSERT_EQ(c.send(GCA_MD_ASSOC, session_parms(c.formatted(), hold)), OK);
        r = c.receive(keep);
        ASSERT_EQ(r.type, GCA_ACCEPT) << c.api;
        ASSERT_EQ(c.send(GCA_QUERY, query(c.formatted(), hold)), OK);
        read_reply(c, seen[pass]);
        GCA_SERVICE_PARMS d{};
        d.gca_da.gca_association_id = c.assoc;
        c.call(GCA_DISASSOC, d);
        c.term();
    }
    // Name, type 10 and length 8, as read_reply joins them. Level 0 is held against fixed values
    // and level 5 against level 0, so a fault common to both is noticed too.
    EXPECT_EQ(seen[0].columns, std::vector<std::string>{"api_level_check 10 8"});
    EXPECT_EQ(seen[1].columns, seen[0].columns);
    EXPECT_EQ(seen[0].rows.size(), 8u);
    EXPECT_EQ(seen[1].rows, seen[0].rows);
    EXPECT_EQ(seen[0].rowcount, 1);
    EXPECT_EQ(seen[1].rowcount, seen[0].rowcount);
    std::vector<std::string> q = log_lines("api_level_check");
    ASSERT_EQ(q.size(), queries_before + 2);
    // The last two entries belong to the two passes; equality from the alias onwards covers the
    // rest of the query text and its parameters.
    EXPECT_EQ(q[q.size() - 1], q[q.size() - 2]);
    EXPECT_NE(q.back().find("params ['1']"), std::string::npos) << q.back();
}

}  // namespace
