// Building messages: query text pieces, parameter values and their
// widening, and messages cut into send buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "embed/client/cgc_fake.h"

using namespace cgcfake;

namespace {

// Describes the string in place without copying it, so the string must outlive each use of the
// descriptor; pass a named string, not a temporary. The length leaves out the terminating NUL,
// which the writer adds on the wire.
DB_VALUE_DESC text_value(const std::string& s) {
    DB_VALUE_DESC dv{};
    dv.db_data = const_cast<char*>(s.data());
    dv.db_length = static_cast<i4>(s.size());
    dv.db_datatype = DB_QTXT_TYPE;
    return dv;
}

// Joins the buffers in sending order and drops their boundaries, so a test using it checks the
// body's bytes but not where they were cut.
std::string all_sent(const Fake& f) {
    std::string s;
    for (const Sent& x : f.sent) s += x.bytes;
    return s;
}

std::string head(i4 type, i4 prec, i4 len) { return Body().i4v(type).i4v(prec).i4v(len).b; }

// The driver's first select: a 94-byte body, the key ahead of the text.
TEST(ClientWriter, FirstSelectBodyByteForByte) {
    Scope s;
    Block b;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, GCA_NAMES_MASK | GCA_SINGLE_MASK | GCA_COMP_MASK);
    const std::string text = "select O_TOTALPRICE from ORDERS where O_ORDERKEY=";
    DB_VALUE_DESC t = text_value(text);
    // The text is given first but comes last on the wire. It is held back until the message ends,
    // because a later value still adds its " ~V " marker to it.
    QZcgc_put_msg(b.cgc, false, CGC_PUT_QTEXT, &t);
    i8 key = 1;
    DB_VALUE_DESC k{};
    k.db_data = &key;
    k.db_length = 8;
    k.db_datatype = DB_INT_TYPE;
    QZcgc_put_msg(b.cgc, true, CGC_PUT_VALUE, &k);
    QZcgc_end_msg(b.cgc);
    ASSERT_EQ(s.f.sent.size(), 1u);
    EXPECT_EQ(s.f.sent[0].type, GCA_QUERY);
    EXPECT_TRUE(s.f.sent[0].eod);
    // The flag masks arrive as the second word, 0x13. The text value is 49 bytes of query, 4 of
    // marker and a NUL, 54 in all, and the body is 8 + 12 + 8 + 12 + 54 = 94.
    std::string want = Body().i4v(2).i4v(0x13).b + head(30, 0, 8) + Body().i8v(1).b + head(51, 0, 54) + text +
                       " ~V " + std::string(1, '\0');
    ASSERT_EQ(want.size(), 94u);
    EXPECT_EQ(s.f.sent[0].bytes, want);
}

TEST(ClientWriter, QueryTextPieces) {
    struct Case {
        size_t length;
        std::vector<i4> pieces;   // head lengths of the text values, in order
    };
    // The last piece includes a NUL and may reach 1024 bytes; the pieces before it hold 1023 and
    // have none. So 1023 characters fit in one piece, while 1024 become 1023 and then 1 + NUL = 2.
    // For 3000 the rest is 3000 - 2 * 1023 = 954, plus the NUL 955.
    for (Case c : {Case{0, {1}}, Case{5, {6}}, Case{1022, {1023}}, Case{1023, {1024}}, Case{1024, {1023, 2}},
                   Case{3000, {1023, 1023, 955}}}) {
        SCOPED_TRACE(c.length);
        Scope s;
        // With 4096 bytes of room even the longest case fits in one buffer, so the pieces come
        // from the text limit and not from the buffer size.
        Block b(24 + 4096);
        QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 1);
        std::string text(c.length, 'q');
        DB_VALUE_DESC t = text_value(text);
        QZcgc_put_msg(b.cgc, false, CGC_PUT_QTEXT, &t);
        QZcgc_end_msg(b.cgc);
        std::string body = all_sent(s.f);
        std::string want = Body().i4v(2).i4v(1).b;
        size_t at = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            bool last = i + 1 == c.pieces.size();
            // Only the last head length counts the NUL, so one is taken off there to get the
            // number of characters to copy.
            size_t n = static_cast<size_t>(c.pieces[i]) - (last ? 1 : 0);
            want += head(51, 0, c.pieces[i]) + text.substr(at, n) + (last ? std::string(1, '\0') : "");
            at += n;
        }
        EXPECT_EQ(body, want);
    }
}

TEST(ClientWriter, ParameterValuesAreWidened) {
    struct Case {
        const char* what;
        i2 type;
        std::string value;
        std::string wire;   // after the query head, before the text value
    };
    std::string ten = "abcdefghij";
    // Fixed-length types gain a two-byte count, so char(10) goes out with length 12, and the
    // nullable one with 13 as its null byte stays last. The nchar count is in characters: 20 bytes
    // give 10. The text value already has its count and does not get a second, and the integer is
    // unchanged.
    std::vector<Case> cases = {
        {"char(10)", DB_CHA_TYPE, ten, head(21, 0, 12) + Body().i2v(10).b + ten},
        {"nullable char(10)", -DB_CHA_TYPE, ten + std::string(1, '\0'),
         head(-21, 0, 13) + Body().i2v(10).b + ten + std::string(1, '\0')},
        {"nchar(10)", DB_NCHR_TYPE, std::string(20, 'n'), head(27, 0, 22) + Body().i2v(10).b + std::string(20, 'n')},
        {"byte(3)", DB_BYTE_TYPE, "xyz", head(24, 0, 5) + Body().i2v(3).b + "xyz"},
        {"c(3)", DB_CHR_TYPE, "abc", head(21, 0, 5) + Body().i2v(3).b + "abc"},
        {"text", DB_TXT_TYPE, Body().i2v(2).b + "hi", head(21, 0, 4) + Body().i2v(2).b + "hi"},
        {"integer", DB_INT_TYPE, Body().i4v(42).b, head(30, 0, 4) + Body().i4v(42).b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scope s;
        Block b;
        QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 1);
        DB_VALUE_DESC dv{};
        // The descriptor needs a writable pointer and the case is const, so each round works on
        // its own copy.
        std::string v = c.value;
        dv.db_data = v.data();
        dv.db_length = static_cast<i4>(v.size());
        dv.db_datatype = c.type;
        QZcgc_put_msg(b.cgc, true, CGC_PUT_VALUE, &dv);
        QZcgc_end_msg(b.cgc);
        std::string want = Body().i4v(2).i4v(1).b + c.wire + head(51, 0, 5) + " ~V " + std::string(1, '\0');
        EXPECT_EQ(all_sent(s.f), want);
    }
}

// Outside query messages c values go out as char and nothing is widened.
TEST(ClientWriter, SessionParameterValues) {
    Scope s;
    Block b;
    QZcgc_init_msg(b.cgc, GCA_MD_ASSOC, DB_SQL, 0);
    DB_VALUE_DESC dv{};
    std::string c = "Europe/Paris";
    dv.db_data = c.data();
    dv.db_length = static_cast<i4>(c.size());
    dv.db_datatype = DB_CHR_TYPE;
    QZcgc_put_msg(b.cgc, false, CGC_PUT_VALUE, &dv);
    QZcgc_end_msg(b.cgc);
    // The value goes out as type 20 with its bare 12 characters. There is no query head before it
    // and no text value after it, as those belong to query messages.
    EXPECT_EQ(all_sent(s.f), head(20, 0, 12) + c);
}

// A long message goes out in several buffers; heads, counts and numbers
// never straddle two of them, and the pieces join to the whole body.
TEST(ClientWriter, MessagesCutIntoSendBuffers) {
    // The block is local, so it is gone when build returns. The bytes stay with the fake of the
    // Scope that the caller has open.
    auto build = [](i4 area, Fake& f) {
        Block b(24 + area);
        QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 1);
        std::string text(100, 't');
        DB_VALUE_DESC t = text_value(text);
        QZcgc_put_msg(b.cgc, false, CGC_PUT_QTEXT, &t);
        std::string ten = "abcdefghij";
        DB_VALUE_DESC v{};
        v.db_data = ten.data();
        v.db_length = 10;
        v.db_datatype = DB_CHA_TYPE;
        QZcgc_put_msg(b.cgc, true, CGC_PUT_VALUE, &v);
        double d = 1.5;
        v.db_data = &d;
        v.db_length = 8;
        v.db_datatype = DB_FLT_TYPE;
        QZcgc_put_msg(b.cgc, true, CGC_PUT_VALUE, &v);
        QZcgc_end_msg(b.cgc);
        (void)f;
    };
    std::string whole;
    {
        // One large buffer gives the reference body that every smaller size must reproduce.
        Scope s;
        build(1024, s.f);
        whole = all_sent(s.f);
    }
    // Atomic ranges of the body: query head (8), value heads, counts, the float.
    std::vector<std::pair<size_t, size_t>> atomic = {{0, 8}, {8, 20}, {20, 22}, {32, 44}, {44, 52}, {52, 64}};
    // Twelve bytes is the smallest area that can hold a value head, the longest piece that must
    // stay whole.
    for (i4 area = 12; area <= 80; ++area) {
        SCOPED_TRACE(area);
        Scope s;
        build(area, s.f);
        ASSERT_EQ(all_sent(s.f), whole);
        size_t at = 0;
        for (size_t i = 0; i < s.f.sent.size(); ++i) {
            EXPECT_LE(s.f.sent[i].bytes.size(), static_cast<size_t>(area));
            EXPECT_EQ(s.f.sent[i].eod, i + 1 == s.f.sent.size());
            at += s.f.sent[i].bytes.size();
            // A cut exactly on either edge of a range is allowed, only one strictly inside fails.
            // With an area of 12, the query head uses 8 bytes and the next head does not fit in
            // the 4 left, so a cut at 8 is right.
            for (auto [from, to] : atomic) EXPECT_FALSE(at > from && at < to) << "split at " << at;
        }
    }
}

TEST(ClientWriter, QueryIdsAndCountedBytes) {
    Scope s;
    Block b;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 1);
    GCA_ID id{{11, 22}, {}};
    // The name is padded with blanks to its full 64 bytes and has no NUL, so it has to be read by
    // length.
    std::memset(id.gca_name, ' ', 64);
    std::memcpy(id.gca_name, "cur1", 4);
    DB_VALUE_DESC dv{};
    dv.db_data = &id;
    dv.db_length = sizeof id;
    QZcgc_put_msg(b.cgc, true, CGC_PUT_ID, &dv);
    QZcgc_end_msg(b.cgc);
    std::string name(id.gca_name, 64);
    // In a query the id becomes three values, two integers and the 64-byte name, and the text gets
    // one " ~Q " marker for all of them.
    EXPECT_EQ(all_sent(s.f), Body().i4v(2).i4v(1).b + head(30, 0, 4) + Body().i4v(11).b + head(30, 0, 4) +
                                 Body().i4v(22).b + head(20, 0, 64) + name + head(51, 0, 5) + " ~Q " +
                                 std::string(1, '\0'));
    // In any other message the id is its 72 bytes; counted bytes lead with
    // their i32 length.
    Scope s2;
    Block b2;
    QZcgc_init_msg(b2.cgc, GCA_FETCH, DB_SQL, 0);
    QZcgc_put_msg(b2.cgc, false, CGC_PUT_ID, &dv);
    std::string tab = "orders";
    DB_VALUE_DESC cv{};
    cv.db_data = tab.data();
    cv.db_length = 6;
    QZcgc_put_msg(b2.cgc, false, CGC_PUT_COUNTED, &cv);
    QZcgc_end_msg(b2.cgc);
    EXPECT_EQ(all_sent(s2.f), std::string(reinterpret_cast<char*>(&id), 72) + Body().i4v(6).b + tab);
}

TEST(ClientWriter, FailedSendMarksTheAssociation) {
    struct Case {
        STATUS status;
        STATUS reported;
    };
    for (Case c : {Case{E_GC0001_ASSOC_FAIL, E_LC0031_SEND_ASSOC_FAIL}, Case{E_GC0002_INV_PARAM, E_LC0030_SEND_FAILED}}) {
        Scope s;
        Block b;
        // The call itself reports OK and the failure appears only in the send's parameter block,
        // so the writer has to look there as well. The lambda captures nothing and so gets the
        // status through the fake, in the field otherwise meant for receives.
        cgc_gca_call = [](GCA_CLIENT_BLOCK**, i4 service, GCA_SERVICE_PARMS* p, i4, void*, i4, STATUS* st) -> STATUS {
            *st = OK;
            if (service == GCA_SEND) p->gca_com.gca_call_status = fake->receive_fail;
            return OK;
        };
        s.f.receive_fail = c.status;
        QZcgc_init_msg(b.cgc, GCA_COMMIT, DB_SQL, 0);
        QZcgc_end_msg(b.cgc);
        // Stops the test here if an event is missing, since the next lines index the list. Both
        // statuses give two events, first the mapped error and then the loss of the association.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(static_cast<STATUS>(events[0].local), c.reported);
        EXPECT_EQ(events[1].event, CGC_HDL_ASSOC_LOST);
        EXPECT_TRUE(b.cgc->cgc_assoc_flags & CGC_A_FAILED);
        EXPECT_TRUE(b.cgc->cgc_msg_flags & CGC_M_COMPLETE);
    }
}

TEST(ClientWriter, BreakWaitsForTheAcknowledgement) {
    Scope s;
    Block b;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 1);
    // Rows and an error still in flight are dropped; the release at the
    // end of the exchange is not reached.
    queue(s.f, GCA_TUPLES, "rowdata", 100);
    queue(s.f, GCA_ERROR, "garbage!", 100);
    queue(s.f, GCA_IACK, Body().i4v(0).b, 100);
    QZcgc_break(b.cgc, 0);
    // The query was begun but not ended, so none of it is sent; the attention message is the only
    // one to go out.
    ASSERT_EQ(s.f.sent.size(), 1u);
    EXPECT_EQ(s.f.sent[0].type, GCA_ATTENTION);
    EXPECT_EQ(s.f.sent[0].bytes, Body().i4v(0).b);
    EXPECT_EQ(b.cgc->cgc_recv_type, GCA_IACK);
    EXPECT_TRUE(s.f.in.empty());
    // The queued error is dropped without being reported, so the caller sees no event from a
    // message that the break made irrelevant.
    EXPECT_TRUE(events.empty());
}

// In a multi-byte character set a character never straddles two pieces.
TEST(ClientWriter, MultiByteTextKeepsCharactersWhole) {
    CL_SYSCALL_ERROR err{};
    ASSERT_EQ(CMset_attr("utf8", &err), OK);
    Scope s;
    Block b(24 + 4096);
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 1);
    // The two-byte character covers offsets 1022 and 1023, so a cut at the usual 1023 would split
    // it. The first piece therefore stops at 1022, and the second holds 2 + 1 bytes and the NUL, 4
    // in all.
    const std::string text = std::string(1022, 'a') + "\xc3\xa9" + "b";
    DB_VALUE_DESC t = text_value(text);
    QZcgc_put_msg(b.cgc, false, CGC_PUT_QTEXT, &t);
    QZcgc_end_msg(b.cgc);
    EXPECT_EQ(all_sent(s.f), Body().i4v(2).i4v(1).b + head(51, 0, 1022) + std::string(1022, 'a') + head(51, 0, 4) +
                                 "\xc3\xa9" + "b" + std::string(1, '\0'));
    ASSERT_EQ(CMset_attr("", &err), OK);
}

}  // namespace
