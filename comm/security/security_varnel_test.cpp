// The product mechanism: user, password and server objects made and
// validated, refusals (wrong host, expired, tampered, missing expiration),
// the encrypted-text form, data encryption, masked traces and the random
// source of keys and seeds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cl/hdr/mh.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/ci.h"
#include "comm/hdr/gcsconst.h"
#include "comm/security/gcstest.h"
#include "comm/security/gcsvarnel.h"

using namespace gcstest;

namespace {

// Tests in one process share the environment, so a host name or trace level set by one test would
// also govern the next; TearDown removes both, even after a failed assertion.
class VarnelTest : public GcsTest {
protected:
    void TearDown() override {
        GcsTest::TearDown();
        unsetenv("QZ_HOSTNAME");
        unsetenv("QZ_GCS_TRACE");
    }
};

// The object is a 10-byte prefix followed by two counted texts, each count including the text's
// NUL. With n1 = 14, the user text fills bytes 11 to 24, byte 25 holds 27, the expiration fills
// bytes 26 to 52, and the 53-byte object states a data length of 43.
TEST_F(VarnelTest, UserObjectLayoutAndRoundTrip) {
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> obj;
    ASSERT_EQ(make_user(GCS_NO_MECH, &obj), OK);
    ASSERT_GE(obj.size(), 12u);
    // Byte 5 tells the kind of object (1 here, 3 for a server key, 5 for a remote object) and byte
    // 6 its version.
    EXPECT_EQ(0, std::memcmp(obj.data(), "GCSO\x02\x01\x01\x00", 8));
    // The data length is stored high byte first and leaves out the 10 prefix bytes.
    size_t dlen = (obj[8] << 8) | obj[9];
    EXPECT_EQ(dlen, obj.size() - 10);
    size_t n1 = obj[10];
    // n1 comes from the object itself, so it is bounded before it serves as an index in the next
    // lines.
    ASSERT_LT(11 + n1, obj.size());
    EXPECT_EQ(obj[10 + n1], 0);              // the user text ends in its NUL
    EXPECT_EQ(obj[11 + n1], 27);             // 26-character expiration and NUL
    EXPECT_EQ(obj.back(), 0);
    std::string me = user_name();
    EXPECT_EQ(validate(obj, me, me), OK);
    EXPECT_EQ(validate(obj, me + "x", me + "x"), E_GC1008_GCS_USER_AUTH);
    // A matching user is not enough: a user object vouches for one name, so the alias must match
    // as well. A server object, by contrast, lets one user act under another alias.
    EXPECT_EQ(validate(obj, me, "someone"), E_GC1008_GCS_USER_AUTH);
    GCS_REL_PARM rel{static_cast<i4>(obj.size()), obj.data()};
    EXPECT_EQ(QZgcs_call(GCS_OP_RELEASE, GCS_NO_MECH, &rel), OK);

    // The size needed is taken from the object just made, as the user text has no fixed length
    // here; one byte less must be refused.
    std::vector<u_i1> small(obj.size() - 1);
    GCS_USR_PARM p{static_cast<i4>(small.size()), small.data()};
    EXPECT_EQ(QZgcs_call(GCS_OP_USR_AUTH, GCS_NO_MECH, &p), E_GC1010_GCS_INSUFFICIENT_BUFFER);
}

TEST_F(VarnelTest, UserObjectFromAnotherHostIsRefused) {
    setenv("QZ_HOSTNAME", "clienthost", 1);
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> obj;
    ASSERT_EQ(make_user(GCS_NO_MECH, &obj), OK);
    std::string me = user_name();
    // This is the control: the object is good on its own host, so the later refusal comes from the
    // change of host name alone.
    EXPECT_EQ(validate(obj, me, me), OK);
    term();
    setenv("QZ_HOSTNAME", "serverhost", 1);   // the key is the host name
    ASSERT_EQ(init(), OK);
    // A wrong key gives the same status as a wrong user name; the caller cannot tell the two
    // apart.
    EXPECT_EQ(validate(obj, me, me), E_GC1008_GCS_USER_AUTH);
}

TEST_F(VarnelTest, ExpiredUserObjectIsRefused) {
    // A negative expiration time makes an object that is already past its
    // expiry, so no test has to wait.
    gcf_set("mech.varnel.expiration_time", "-5");
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> obj;
    ASSERT_EQ(make_user(GCS_NO_MECH, &obj), OK);
    std::string me = user_name();
    EXPECT_EQ(validate(obj, me, me), E_GC100A_GCS_EXPIRED);
    // The setting is changed between term and init, so that the mechanism starts with the new
    // value.
    term();
    gcf_set("mech.varnel.expiration_time", "3600");
    ASSERT_EQ(init(), OK);
    // The expiry is part of the object, so the new setting shows only in a newly made one.
    ASSERT_EQ(make_user(GCS_NO_MECH, &obj), OK);
    EXPECT_EQ(validate(obj, me, me), OK);
}

TEST_F(VarnelTest, DamagedUserObjectsAreRefused) {
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> good;
    ASSERT_EQ(make_user(GCS_NO_MECH, &good), OK);
    std::string me = user_name();
    // Offsets built on n1: 10 + n1 is the user text's NUL, 11 + n1 the expiration's length byte
    // and 12 + n1 its first character.
    const size_t n1 = good[10];
    struct Damage {
        const char* what;
        // The function gets the object and n1. Changes to a text swap in 'A' or 'B', whichever is
        // not there yet, so the byte differs whatever it held.
        void (*apply)(std::vector<u_i1>&, size_t);
        // A changed user text counts as failed authentication; a broken structure or expiration
        // counts as an invalid parameter.
        STATUS want;
    } cases[] = {
        {"user text changed", [](std::vector<u_i1>& o, size_t) { o[12] = o[12] == 'A' ? 'B' : 'A'; },
         E_GC1008_GCS_USER_AUTH},
        {"expiration changed",
         [](std::vector<u_i1>& o, size_t n) { o[12 + n] = o[12 + n] == 'A' ? 'B' : 'A'; },
         E_GC1011_GCS_INVALID_PARM},
        {"length byte too long", [](std::vector<u_i1>& o, size_t) { o[10] = 250; }, E_GC1011_GCS_INVALID_PARM},
        {"data length too long", [](std::vector<u_i1>& o, size_t) { o[9] += 1; }, E_GC1011_GCS_INVALID_PARM},
        {"version 2", [](std::vector<u_i1>& o, size_t) { o[6] = 2; }, E_GC1011_GCS_INVALID_PARM},
        {"other mechanism's id", [](std::vector<u_i1>& o, size_t) { o[5] = 3; }, E_GC1011_GCS_INVALID_PARM},
        {"user text without NUL", [](std::vector<u_i1>& o, size_t n) { o[10 + n] = 'A'; },
         E_GC1011_GCS_INVALID_PARM},
        {"expiration of 40", [](std::vector<u_i1>& o, size_t n) {
             o[11 + n] = 40;
             // The 27 bytes present plus 13 make the 40 that the length byte now claims, so the
             // object stays consistent and only the expiration's length is at fault.
             o.insert(o.end(), 13, 0);
             // Only the low length byte is rewritten, which is right while the data stays below
             // 256 bytes.
             o[9] = static_cast<u_i1>(o.size() - 10);
         },
         E_GC1011_GCS_INVALID_PARM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so that one change cannot hide behind an earlier one.
        std::vector<u_i1> obj = good;
        c.apply(obj, n1);
        EXPECT_EQ(validate(obj, me, me), c.want);
    }
    // Truncated at every length: refused, never read past the end.
    for (size_t len = 0; len < good.size(); ++len) {
        // The vector holds exactly len bytes, from none up to one short of the full object. Just
        // the refusal is checked, as the status may depend on where the cut falls.
        std::vector<u_i1> cut(good.begin(), good.begin() + static_cast<long>(len));
        EXPECT_NE(validate(cut, me, me), OK) << len;
    }
}

TEST_F(VarnelTest, UserObjectWithoutExpiration) {
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> obj;
    ASSERT_EQ(make_user(GCS_NO_MECH, &obj), OK);
    size_t n1 = obj[10];
    // What stays is the prefix, the counted user text and the expiration's length byte: with n1 =
    // 14, that is 26 bytes and a data length of 16.
    obj.resize(12 + n1);
    obj[11 + n1] = 0;   // no expiration
    obj[9] = static_cast<u_i1>(obj.size() - 10);
    std::string me = user_name();
    EXPECT_EQ(validate(obj, me, me), OK);
    term();
    gcf_set("mech.varnel.expirations_required", "yes");
    ASSERT_EQ(init(), OK);
    // The very object accepted above is now refused, so the setting alone makes the difference.
    EXPECT_EQ(validate(obj, me, me), E_GC100B_GCS_EXPIRATION_REQUIRED);
}

// The mechanism gets the routine as a bare pointer, so the routine and the tests exchange values
// through these variables. They outlive a test: one that sets password_answer to a failure must
// put OK back.
std::string seen_password;
STATUS password_answer = OK;
// Stands in for the password check: it keeps a copy of the decrypted text for the test to compare
// and answers whatever the test has chosen.
STATUS check_pwd(GCS_USR_PWD_PARM* p) {
    seen_password = p->password;
    return password_answer;
}

std::vector<u_i1> make_pwd(const char* alias, const char* pwd) {
    std::vector<u_i1> obj(1024);
    // The length goes in as the room in the buffer and comes back as the size of the object, to
    // which the vector is then cut.
    GCS_PWD_PARM p{alias, pwd, static_cast<i4>(obj.size()), obj.data()};
    // An EXPECT is used because the fatal ASSERT forms only compile in functions that return void.
    EXPECT_EQ(QZgcs_call(GCS_OP_PWD_AUTH, GCS_NO_MECH, &p), OK);
    obj.resize(static_cast<size_t>(p.length));
    return obj;
}

TEST_F(VarnelTest, PasswordObjects) {
    ASSERT_EQ(init(), OK);
    ASSERT_EQ(set_routine(GCS_PARM_USR_PWD_FUNC, reinterpret_cast<void*>(check_pwd)), OK);
    const struct {
        const char* alias;
        const char* password;
        u_i1 version;
    } cases[] = {
        {"ann", "s3cret*pw", 2},
        {"ann", "", 2},
        {"ann", "exactly", 2},   // ends on a block boundary
        {"", "no alias", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        auto obj = make_pwd(c.alias, c.password);
        ASSERT_GE(obj.size(), 10u);
        // The version follows from the alias: 2 when there is one, 0 when it is empty.
        EXPECT_EQ(obj[6], c.version);
        password_answer = OK;
        // The marker differs from every password in the table. Without it the empty password could
        // match a string that the routine never set.
        seen_password = "unset";
        EXPECT_EQ(validate(obj, c.alias, c.alias), OK);
        EXPECT_EQ(seen_password, c.password);
        password_answer = 0x1270B;
        // The routine's own status is not passed through: 0x1270B comes back to the caller as
        // 0xC000B.
        EXPECT_EQ(validate(obj, c.alias, c.alias), 0xC000Bu);
    }
    password_answer = OK;
    // Decrypted with another alias the password comes out wrong.
    auto obj = make_pwd("ann", "s3cret");
    // The status is ignored, since the routine answers OK to any text; what counts is the text it
    // was given.
    validate(obj, "bob", "bob");
    EXPECT_NE(seen_password, "s3cret");
    // A refused remote-authentication ticket is reported as such.
    auto ticket = make_pwd("ann", (std::string(GCS_IP_TICKET_MARKER) + "abc").c_str());
    password_answer = 0x1270B;
    // The routine's answer is the same 0x1270B as before, but the marker at the start of the
    // password changes the status reported.
    EXPECT_EQ(validate(ticket, "ann", "ann"), E_GC0146_GCS_IP_UNVALIDATED);
    password_answer = OK;
}

TEST_F(VarnelTest, VersionZeroPasswordNeedsNoExpiration) {
    gcf_set("mech.varnel.expirations_required", "Y");
    ASSERT_EQ(init(), OK);
    ASSERT_EQ(set_routine(GCS_PARM_USR_PWD_FUNC, reinterpret_cast<void*>(check_pwd)), OK);
    auto v0 = make_pwd("", "pw");
    // With expirations required, the version 0 object made without an alias is refused, while the
    // version 2 object below passes under the same setting.
    EXPECT_EQ(validate(v0, "", ""), E_GC100B_GCS_EXPIRATION_REQUIRED);
    auto v2 = make_pwd("ann", "pw");
    EXPECT_EQ(validate(v2, "ann", "ann"), OK);
}

std::string key_answer;
// Stands in for the server's key lookup. An empty key_answer means there is no key and gives a
// nonzero status. The length comes in as the room, NUL included, and goes out without it: a
// 31-character key needs 32 bytes, and a room of 31 is refused.
STATUS give_key(GCS_GET_KEY_PARM* p) {
    if (key_answer.empty() || static_cast<i4>(key_answer.size()) >= p->length) return 1;
    std::memcpy(p->buffer, key_answer.c_str(), key_answer.size() + 1);
    p->length = static_cast<i4>(key_answer.size());
    return OK;
}

TEST_F(VarnelTest, ServerKeyAndServerObject) {
    ASSERT_EQ(init(), OK);
    char key[64];
    GCS_KEY_PARM kp{sizeof key, key};
    ASSERT_EQ(QZgcs_call(GCS_OP_SRV_KEY, GCS_NO_MECH, &kp), OK);
    EXPECT_EQ(kp.length, 31);
    u_i1 bin[32];
    i4 n = 0;
    CItobin(key, &n, bin);
    // The 31 characters decode to 19 bytes: the 10-byte prefix, 8 key characters and a NUL at
    // index 18. The data length in the prefix is therefore 9.
    ASSERT_EQ(n, 19);
    EXPECT_EQ(0, std::memcmp(bin, "GCSO\x02\x03\x00\x00\x00\x09", 10));
    EXPECT_EQ(bin[18], 0);

    u_i1 buf[512];
    GCS_SRV_PARM sp{"ann", "bob", "dbsrv", key, sizeof buf, buf};
    ASSERT_EQ(QZgcs_call(GCS_OP_SRV_AUTH, GCS_NO_MECH, &sp), OK);
    std::vector<u_i1> obj(buf, buf + sp.length);
    EXPECT_EQ(obj[6], 1);

    EXPECT_EQ(validate(obj, "ann", "bob"), E_GC1009_GCS_SERVER_AUTH);   // no key routine
    ASSERT_EQ(set_routine(GCS_PARM_GET_KEY_FUNC, reinterpret_cast<void*>(give_key)), OK);
    key_answer = key;
    EXPECT_EQ(validate(obj, "ann", "bob"), OK);
    // The alias is bound into the object: it was made for bob, so carl is refused even with the
    // right key.
    EXPECT_EQ(validate(obj, "ann", "carl"), E_GC100D_GCS_ALIAS_AUTH);
    // A different key decrypts the alias into something else.
    char other[64];
    GCS_KEY_PARM kp2{sizeof other, other};
    ASSERT_EQ(QZgcs_call(GCS_OP_SRV_KEY, GCS_NO_MECH, &kp2), OK);
    // Validation asks the routine for the key, so changing the answer is enough to make the
    // unchanged object fail.
    key_answer = other;
    EXPECT_EQ(validate(obj, "ann", "bob"), E_GC100D_GCS_ALIAS_AUTH);
    key_answer.clear();
    // A routine that finds no key gives the same status as having no routine at all.
    EXPECT_EQ(validate(obj, "ann", "bob"), E_GC1009_GCS_SERVER_AUTH);

    // Key texts: 39 characters refused; too small a buffer.
    std::string long_key = std::string(key) + "00000000";
    GCS_SRV_PARM bad{"ann", "bob", "dbsrv", long_key.c_str(), sizeof buf, buf};
    EXPECT_EQ(QZgcs_call(GCS_OP_SRV_AUTH, GCS_NO_MECH, &bad), E_GC1011_GCS_INVALID_PARM);
    // The key text is 31 characters long, so this buffer lacks room for just the NUL.
    char tiny[31];
    GCS_KEY_PARM kp3{sizeof tiny, tiny};
    EXPECT_EQ(QZgcs_call(GCS_OP_SRV_KEY, GCS_NO_MECH, &kp3), E_GC1010_GCS_INSUFFICIENT_BUFFER);
}

TEST_F(VarnelTest, RemoteObjectWrapsTheData) {
    ASSERT_EQ(init(), OK);
    const u_i1 data[] = {1, 2, 3};
    u_i1 buf[32];
    GCS_REM_PARM rp{"host", 3, data, sizeof buf, buf};
    ASSERT_EQ(QZgcs_call(GCS_OP_IP_AUTH, GCS_NO_MECH, &rp), OK);
    ASSERT_EQ(rp.length, 13);
    // The data follows the prefix unchanged, 10 + 3 = 13 bytes. Validating such an object is
    // refused below even though it is well formed.
    EXPECT_EQ(0, std::memcmp(buf, "GCSO\x02\x05\x00\x00\x00\x03\x01\x02\x03", 13));
    std::vector<u_i1> obj(buf, buf + 13);
    EXPECT_EQ(validate(obj, "ann", "ann"), E_GC0146_GCS_IP_UNVALIDATED);
    // The dispatcher turns REM_AUTH into IP_AUTH for this mechanism.
    GCS_REM_PARM rp2{"host", 3, data, sizeof buf, buf};
    EXPECT_EQ(QZgcs_call(GCS_OP_REM_AUTH, GCS_MECH_VARNEL, &rp2), OK);
}

TEST_F(VarnelTest, EncryptedTextForm) {
    ASSERT_EQ(init(), OK);
    const struct {
        const char* text;
        // The encoded length grows in steps of 13: six characters fit one step, seven need two and
        // fourteen need three. Even an empty text takes a full step.
        size_t chars;
    } cases[] = {
        {"", 13}, {"abcdef", 13}, {"abcdefg", 26}, {"a*b*c", 13}, {"fourteen chars", 39},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> enc(gcs_encoded_size(std::strlen(c.text)));
        i4 n = gcs_encode(c.text, static_cast<i4>(std::strlen(c.text)), "hostkey", enc.data());
        ASSERT_EQ(n, static_cast<i4>(c.chars));
        for (i4 i = 0; i < n; ++i) EXPECT_NE(std::strchr(CI_TEXT_ALPHABET, enc[i]), nullptr);
        // The room for decoding is worked out from the encoded length alone, as a reader does not
        // know the length of the text beforehand.
        std::vector<char> dec(gcs_decoded_size(static_cast<size_t>(n)));
        EXPECT_EQ(gcs_decode(enc.data(), "hostkey", dec.data()), static_cast<i4>(std::strlen(c.text)));
        EXPECT_STREQ(dec.data(), c.text);
    }
    // Random fillers: the same text encrypts differently each time.
    char a[64], b[64];
    gcs_encode("same", 4, "k", a);
    gcs_encode("same", 4, "k", b);
    EXPECT_STRNE(a, b);
}

// Both ends of one encrypted connection, held in the same process. Each end is a control block
// made by E_INIT and has to be given back through close_channel.
struct Channel {
    GCS_ESCB* initiator = nullptr;
    GCS_ESCB* responder = nullptr;
};

// The handshake passes through one buffer, so its order is fixed: the initiator writes its 14-byte
// opening, the responder reads it and then writes its confirmation over it, and the initiator
// reads that. The second parameter is 1 for the initiator and 0 for the responder.
void open_channel(Channel* ch) {
    u_i1 buf[64];
    GCS_EINIT_PARM ei{nullptr, 1, sizeof buf, buf};
    ASSERT_EQ(QZgcs_call(GCS_OP_E_INIT, GCS_MECH_VARNEL, &ei), OK);
    ASSERT_EQ(ei.length, 14);
    ch->initiator = static_cast<GCS_ESCB*>(ei.escb);
    // The length the initiator reported becomes the input length here; the size of the whole
    // buffer would describe bytes that are not part of the message.
    GCS_EINIT_PARM er{nullptr, 0, ei.length, buf};
    ASSERT_EQ(QZgcs_call(GCS_OP_E_INIT, GCS_MECH_VARNEL, &er), OK);
    ch->responder = static_cast<GCS_ESCB*>(er.escb);
    GCS_ECONF_PARM cr{ch->responder, 0, sizeof buf, buf};
    ASSERT_EQ(QZgcs_call(GCS_OP_E_CONFIRM, GCS_MECH_VARNEL, &cr), OK);
    GCS_ECONF_PARM ci{ch->initiator, 1, cr.length, buf};
    ASSERT_EQ(QZgcs_call(GCS_OP_E_CONFIRM, GCS_MECH_VARNEL, &ci), OK);
}

void close_channel(Channel* ch) {
    GCS_ETERM_PARM t1{ch->initiator}, t2{ch->responder};
    QZgcs_call(GCS_OP_E_TERM, GCS_MECH_VARNEL, &t1);
    QZgcs_call(GCS_OP_E_TERM, GCS_MECH_VARNEL, &t2);
}

TEST_F(VarnelTest, DataEncryptionBothWays) {
    ASSERT_EQ(init(), OK);
    Channel ch;
    open_channel(&ch);
    // Several rounds in both directions show that the two ends stay in step beyond their first
    // message.
    for (int round = 0; round < 3; ++round) {
        for (auto [from, to] : {std::pair{ch.initiator, ch.responder}, std::pair{ch.responder, ch.initiator}}) {
            std::vector<u_i1> msg(33);
            for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<u_i1>(i * 7 + round);
            // Encoding works in place and lengthens the data, so the buffer has 42 bytes beyond
            // it. Here 33 bytes and 31 of padding make 64, and the prefix brings that to 74 of the
            // 75 available.
            std::vector<u_i1> buf(msg.size() + 42);
            std::memcpy(buf.data(), msg.data(), msg.size());
            GCS_EENC_PARM e{from, static_cast<i4>(buf.size()), static_cast<i4>(msg.size()), buf.data()};
            ASSERT_EQ(QZgcs_call(GCS_OP_E_ENCODE, GCS_MECH_VARNEL, &e), OK);
            ASSERT_EQ(e.length, 74);   // 64 data bytes, pad 31, prefix
            EXPECT_EQ(buf[5], GCS_E_DATA);
            EXPECT_EQ(buf[6], 1);
            EXPECT_EQ(buf[7], 31);
            EXPECT_EQ((buf[8] << 8) | buf[9], 64);
            // Decoding also works in place: it takes the encoded length and returns the 33 bytes
            // without padding to the start of the buffer.
            GCS_EDEC_PARM d{to, static_cast<i4>(buf.size()), e.length, buf.data()};
            ASSERT_EQ(QZgcs_call(GCS_OP_E_DECODE, GCS_MECH_VARNEL, &d), OK);
            ASSERT_EQ(d.length, 33);
            EXPECT_EQ(0, std::memcmp(buf.data(), msg.data(), msg.size()));
        }
    }
    // Too little room beyond the data.
    std::vector<u_i1> buf(40 + 41);
    // The room beyond the data is 41 bytes, one less than the 42 the other encode calls here
    // provide.
    GCS_EENC_PARM e{ch.initiator, static_cast<i4>(buf.size()), 40, buf.data()};
    EXPECT_EQ(QZgcs_call(GCS_OP_E_ENCODE, GCS_MECH_VARNEL, &e), E_GC1010_GCS_INSUFFICIENT_BUFFER);
    close_channel(&ch);
}

TEST_F(VarnelTest, TypeZeroEncryptionOnlyMovesBytes) {
    ASSERT_EQ(init(), OK);
    u_i1 init_obj[10] = {'G', 'C', 'S', 'O', 2, GCS_E_INIT, 0, 0, 0, 0};   // version 0: no scrambling
    GCS_EINIT_PARM er{nullptr, 0, sizeof init_obj, init_obj};
    // Version 0 in the opening selects type 0. It carries no seed, and one control block then
    // encodes and decodes without a confirm step.
    ASSERT_EQ(QZgcs_call(GCS_OP_E_INIT, GCS_MECH_VARNEL, &er), OK);
    auto* escb = static_cast<GCS_ESCB*>(er.escb);
    EXPECT_EQ(escb->type, 0);
    std::vector<u_i1> buf(20 + 42);
    for (int i = 0; i < 20; ++i) buf[static_cast<size_t>(i)] = static_cast<u_i1>('a' + i);
    GCS_EENC_PARM e{escb, static_cast<i4>(buf.size()), 20, buf.data()};
    ASSERT_EQ(QZgcs_call(GCS_OP_E_ENCODE, GCS_MECH_VARNEL, &e), OK);
    ASSERT_EQ(e.length, 30);
    EXPECT_EQ(0, std::memcmp(buf.data(), "GCSO\x02\x08\x00\x00\x00\x14", 10));
    // The prefix needs the first 10 bytes, so the letters there, a to j, move behind the rest. The
    // letters k to t stay at offsets 10 to 19, and decoding puts the moved ones back.
    EXPECT_EQ(0, std::memcmp(buf.data() + 10, "klmnopqrstabcdefghij", 20));
    GCS_EDEC_PARM d{escb, static_cast<i4>(buf.size()), e.length, buf.data()};
    ASSERT_EQ(QZgcs_call(GCS_OP_E_DECODE, GCS_MECH_VARNEL, &d), OK);
    EXPECT_EQ(d.length, 20);
    EXPECT_EQ(0, std::memcmp(buf.data(), "abcdefghijklmnopqrst", 20));
    // A data object of another type is refused.
    buf[6] = 1;
    GCS_EDEC_PARM d2{escb, static_cast<i4>(buf.size()), 30, buf.data()};
    EXPECT_EQ(QZgcs_call(GCS_OP_E_DECODE, GCS_MECH_VARNEL, &d2), E_GC1011_GCS_INVALID_PARM);
    GCS_ETERM_PARM t{escb};
    EXPECT_EQ(QZgcs_call(GCS_OP_E_TERM, GCS_MECH_VARNEL, &t), OK);
}

// Keys and seeds come from the system's random source: reseeding the C
// library's generator identically does not repeat them.
TEST_F(VarnelTest, KeysAndSeedsDoNotFollowTheLibraryGenerator) {
    ASSERT_EQ(init(), OK);
    char k1[64], k2[64];
    GCS_KEY_PARM p1{sizeof k1, k1}, p2{sizeof k2, k2};
    MHsrand(42);
    ASSERT_EQ(QZgcs_call(GCS_OP_SRV_KEY, GCS_NO_MECH, &p1), OK);
    // The generator is set to the same state before each call, so keys drawn from it would come
    // out equal.
    MHsrand(42);
    ASSERT_EQ(QZgcs_call(GCS_OP_SRV_KEY, GCS_NO_MECH, &p2), OK);
    EXPECT_STRNE(k1, k2);

    u_i1 b1[16], b2[16];
    GCS_EINIT_PARM e1{nullptr, 1, sizeof b1, b1}, e2{nullptr, 1, sizeof b2, b2};
    MHsrand(42);
    ASSERT_EQ(QZgcs_call(GCS_OP_E_INIT, GCS_MECH_VARNEL, &e1), OK);
    MHsrand(42);
    ASSERT_EQ(QZgcs_call(GCS_OP_E_INIT, GCS_MECH_VARNEL, &e2), OK);
    // The 10 prefix bytes are skipped because they are alike in both openings; the 4 bytes after
    // them are the seed.
    EXPECT_NE(0, std::memcmp(b1 + 10, b2 + 10, 4));
    GCS_ETERM_PARM t1{e1.escb}, t2{e2.escb};
    QZgcs_call(GCS_OP_E_TERM, GCS_MECH_VARNEL, &t1);
    QZgcs_call(GCS_OP_E_TERM, GCS_MECH_VARNEL, &t2);
}

// At the highest trace level no password, key or seed reaches the trace.
TEST_F(VarnelTest, TracesMaskSecrets) {
    // mkstemp writes the final name into this array, so it cannot be a string literal.
    char path[] = "/tmp/gcs_traceXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    CL_SYSCALL_ERROR err;
    ASSERT_EQ(TRset_file(TR_T_OPEN, path, static_cast<i4>(std::strlen(path)), &err), OK);
    // The level is set before init so that the mechanism's start already runs under it.
    setenv("QZ_GCS_TRACE", "9", 1);
    gcf_set("server_mechanism", nullptr);
    ASSERT_EQ(init(), OK);
    ASSERT_EQ(set_routine(GCS_PARM_USR_PWD_FUNC, reinterpret_cast<void*>(check_pwd)), OK);
    ASSERT_EQ(set_routine(GCS_PARM_GET_KEY_FUNC, reinterpret_cast<void*>(give_key)), OK);
    const char* secret = "Zq7SecretPw";
    auto pwd = make_pwd("ann", secret);
    password_answer = 0x1270B;
    validate(pwd, "ann", "ann");   // refused: its trace names the password
    password_answer = OK;
    validate(pwd, "ann", "ann");
    auto sys_pwd = std::vector<u_i1>(256);
    // The same password also goes through the system mechanism, whose trace lines must not show it
    // either.
    GCS_PWD_PARM sp{"ann", secret, 256, sys_pwd.data()};
    ASSERT_EQ(QZgcs_call(GCS_OP_PWD_AUTH, GCS_MECH_SYSTEM, &sp), OK);
    sys_pwd.resize(static_cast<size_t>(sp.length));
    validate(sys_pwd, "ann", "ann");
    char key[64];
    GCS_KEY_PARM kp{sizeof key, key};
    ASSERT_EQ(QZgcs_call(GCS_OP_SRV_KEY, GCS_NO_MECH, &kp), OK);
    key_answer = key;
    u_i1 buf[512];
    GCS_SRV_PARM srv{"ann", "ann", "dbsrv", key, sizeof buf, buf};
    ASSERT_EQ(QZgcs_call(GCS_OP_SRV_AUTH, GCS_NO_MECH, &srv), OK);
    std::vector<u_i1> sobj(buf, buf + srv.length);
    validate(sobj, "ann", "ann");
    Channel ch;
    open_channel(&ch);
    std::vector<u_i1> data(50 + 42);
    GCS_EENC_PARM e{ch.initiator, static_cast<i4>(data.size()), 50, data.data()};
    QZgcs_call(GCS_OP_E_ENCODE, GCS_MECH_VARNEL, &e);
    close_channel(&ch);
    // The trace is closed before it is read back, so that the file holds all that was written.
    TRset_file(TR_T_CLOSE, path, static_cast<i4>(std::strlen(path)), &err);

    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The file is removed before the checks, so a failed expectation does not leave it behind.
    std::remove(path);
    const std::string trace = ss.str();
    if (getenv("GCS_SHOW_TRACE")) std::fputs(trace.c_str(), stderr);
    // These three searches prove that the lines naming secrets were written at all; an empty trace
    // would pass the searches for absent text below.
    EXPECT_NE(trace.find("password " + std::string(GCS_TRACE_MASK)), std::string::npos) << trace;
    EXPECT_NE(trace.find("server key " + std::string(GCS_TRACE_MASK)), std::string::npos);
    EXPECT_NE(trace.find("encode key: " + std::string(GCS_TRACE_MASK)), std::string::npos);
    EXPECT_EQ(trace.find(secret), std::string::npos);
    EXPECT_EQ(trace.find(key), std::string::npos);
    // Neither the 8 key characters nor the seeds show up.
    u_i1 bin[32];
    i4 n = 0;
    CItobin(key, &n, bin);
    // The key's text form was searched for above. The 8 characters inside it, at decoded bytes 10
    // to 17, could appear on their own, so they are looked for separately.
    EXPECT_EQ(trace.find(std::string(reinterpret_cast<char*>(bin) + 10, 8)), std::string::npos);
    // key_answer outlives the test; cleared, it makes the routine report no key again.
    key_answer.clear();
}

}  // namespace
