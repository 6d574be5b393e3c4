// Name-server answers: the three forms by protocol level, the cap of 32
// addresses, and answers that do not parse (outside input).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/hdr/gcaint.h"

namespace {

// Builds name-server answers byte by byte and checks the fields gca_resolved fills in from them.
// Calls on Bytes chain, each adding a number, a counted text or bare bytes, so a test reads in the
// order of the wire. The fixture's parse hands the result over with a protocol level, which
// selects the form expected. Sound answers are checked field by field, broken ones only for their
// status.
struct Bytes {
    std::vector<char> b;
    Bytes& i(i4 v) {
        char c[4];
        std::memcpy(c, &v, 4);
        b.insert(b.end(), c, c + 4);
        return *this;
    }
    // The count includes the NUL: "5001" becomes 5 and five bytes. An empty text is the number 0
    // with nothing behind it, not even a NUL.
    Bytes& t(const std::string& s) {
        if (s.empty()) return i(0);
        i(static_cast<i4>(s.size() + 1));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back('\0');
        return *this;
    }
    Bytes& raw(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

class Resolve : public ::testing::Test {
protected:
    GCA_NS_WORK w{};
    void TearDown() override { gca_mem_free(w.answer); }
    STATUS parse(Bytes& a, i4 protocol) {
        return gca_resolved(static_cast<i4>(a.b.size()), a.b.data(), &w, protocol);
    }
};

TEST_F(Resolve, CurrentForm) {
    Bytes a;
    a.t("alice").i(2);
    a.t("").t("5001").i(3).raw("OBJ");
    a.t("hostb").t("5002").i(0);
    a.i(1).t("rhost").t("tcp_ip").t("II7");
    // Four items, each a number, a length and its bytes. Nothing checked below comes from item 99;
    // it stands before item 7 so that "mech" is found only if 99 is stepped over by its length.
    a.i(4).i(1).t("rtarget").i(4).i(2).raw("RA").i(99).i(1).raw("x").i(7).t("mech");
    ASSERT_EQ(parse(a, 63), OK);
    EXPECT_STREQ(w.user, "alice");
    ASSERT_EQ(w.addr_count, 2);
    EXPECT_STREQ(w.host[0], "");
    EXPECT_STREQ(w.target[0], "5001");
    ASSERT_EQ(w.auth_len[0], 3);
    EXPECT_EQ(std::string(w.auth[0], 3), "OBJ");
    EXPECT_STREQ(w.host[1], "hostb");
    // An object of length 0 gives a null pointer, unlike an empty host, which gives an empty text.
    EXPECT_EQ(w.auth[1], nullptr);
    ASSERT_EQ(w.rmt_count, 1);
    EXPECT_STREQ(w.rmt_prot[0], "tcp_ip");
    EXPECT_STREQ(w.rmt_target, "rtarget");
    ASSERT_EQ(w.rmt_auth_len, 2);
    EXPECT_EQ(std::string(w.rmt_auth, 2), "RA");
    EXPECT_STREQ(w.rmt_mech, "mech");
    // The answer was copied: the caller's bytes may go.
    EXPECT_NE(w.target[0], a.b.data() + 0);
    EXPECT_GE(w.target[0], w.answer);
}

TEST_F(Resolve, OlderForms) {
    Bytes mid;   // protocols 40 to 62
    // Addresses in this form are bare targets without host or object, so the host of each must
    // come out as an empty text.
    mid.i(1).t("").t("tcp_ip").t("II7").t("ruser").t("rpwd").t("rtarget").t("x").i(2).t("7001").t("7002");
    ASSERT_EQ(parse(mid, 62), OK);
    EXPECT_EQ(w.rmt_count, 0) << "an empty first remote host means none";
    EXPECT_STREQ(w.rmt_user, "ruser");
    EXPECT_STREQ(w.rmt_pwd, "rpwd");
    ASSERT_EQ(w.addr_count, 2);
    EXPECT_STREQ(w.host[1], "");
    EXPECT_STREQ(w.target[1], "7002");

    Bytes old;   // below 40: one remote triple, no count
    old.t("far").t("tcp_ip").t("II7").t("u").t("p").t("").t("").i(1).t("8001");
    // 39 and the 62 above are the highest levels of their forms, so a limit moved by one shows
    // here.
    ASSERT_EQ(parse(old, 39), OK);
    EXPECT_EQ(w.rmt_count, 1);
    EXPECT_STREQ(w.rmt_host[0], "far");
    ASSERT_EQ(w.addr_count, 1);
    EXPECT_STREQ(w.target[0], "8001");
}

TEST_F(Resolve, AtMostThirtyTwoAddresses) {
    Bytes a;
    a.t("").i(40);
    for (int k = 0; k < 40; ++k) a.t("").t(std::to_string(6000 + k)).i(0);
    a.i(0).i(0);
    ASSERT_EQ(parse(a, 63), OK);
    EXPECT_EQ(w.addr_count, GCA_MAX_ADDR);
    // Targets count up from 6000, so the last slot holding 6031 shows that the first 32 were kept,
    // in order.
    EXPECT_STREQ(w.target[31], "6031");
}

TEST_F(Resolve, RefusedAnswers) {
    struct Case {
        const char* what;
        Bytes bytes;
        i4 protocol;
    };
    std::vector<Case> cases;
    cases.push_back({"no address", Bytes{}.t("").i(0).i(0).i(0), 63});
    // The text claims 9 bytes and only 3 follow.
    cases.push_back({"cut inside a text", Bytes{}.t("").i(1).i(9).raw("500"), 63});
    cases.push_back({"text without its NUL", Bytes{}.t("").i(1).i(3).raw("abc").t("1").i(0).i(0).i(0), 63});
    cases.push_back({"negative text length", Bytes{}.t("").i(1).i(-5).t("1").i(0).i(0).i(0), 63});
    cases.push_back({"object longer than the answer", Bytes{}.t("").i(1).t("").t("1").i(1000), 63});
    cases.push_back({"missing counts", Bytes{}.t("").i(1).t("").t("1").i(0), 63});
    cases.push_back({"empty", Bytes{}.i(0), 62});
    for (auto& c : cases) {
        // A work area for each case, so nothing an earlier answer left can help a later one; its
        // copy is freed after a refusal too.
        GCA_NS_WORK fresh{};
        STATUS st = gca_resolved(static_cast<i4>(c.bytes.b.size()), c.bytes.b.data(), &fresh, c.protocol);
        EXPECT_EQ(st, E_GC0021_NO_PARTNER) << c.what;
        gca_mem_free(fresh.answer);
    }
}

}  // namespace
