// The security dispatcher and the null and system mechanisms: loading and
// configuration, routing, restriction, and the two simple mechanisms'
// objects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/hdr/ci.h"
#include "comm/security/gcstest.h"

using namespace gcstest;

namespace {

using DispatchTest = GcsTest;

// With nothing configured, set-up loads three mechanisms whose place in the list is also their id:
// null 0, system 1, varnel 2. Null is there but disabled.
TEST_F(DispatchTest, NoConfigurationLoadsTheBuiltInMechanisms) {
    ASSERT_EQ(init(), OK);
    GCS_INFO_PARM info{};
    ASSERT_EQ(QZgcs_call(GCS_OP_INFO, GCS_NO_MECH, &info), OK);
    ASSERT_EQ(info.mech_count, 3);
    EXPECT_STREQ(info.mech_info[0]->mech_name, "null");
    EXPECT_EQ(info.mech_info[0]->mech_status, GCS_DISABLED);
    EXPECT_STREQ(info.mech_info[1]->mech_name, "system");
    EXPECT_STREQ(info.mech_info[2]->mech_name, "varnel");
    EXPECT_EQ(info.mech_info[2]->mech_caps, 0x57u);
    EXPECT_EQ(info.mech_info[2]->mech_ovhd, 42);
    // User, password and server authentication fall to id 2. Remote authentication has no default
    // and answers 255, which is why the GCS_OP_REM_AUTH call below, naming no mechanism, ends as
    // unsupported.
    EXPECT_EQ(gcs_default_mech(GCS_OP_USR_AUTH), 2);
    EXPECT_EQ(gcs_default_mech(GCS_OP_PWD_AUTH), 2);
    EXPECT_EQ(gcs_default_mech(GCS_OP_SRV_AUTH), 2);
    EXPECT_EQ(gcs_default_mech(GCS_OP_REM_AUTH), 255);
    // Names are matched without regard to case, "default" resolves to the id of the default
    // mechanism, and "none" gives -1.
    EXPECT_EQ(gcs_mech_id("SYSTEM"), 1);
    EXPECT_EQ(gcs_mech_id("default"), 2);
    EXPECT_EQ(gcs_mech_id("none"), -1);
    GCS_REM_PARM rem{};
    EXPECT_EQ(QZgcs_call(GCS_OP_REM_AUTH, GCS_NO_MECH, &rem), E_GC1003_GCS_OP_UNSUPPORTED);
    EXPECT_EQ(QZgcs_call(99, GCS_NO_MECH, nullptr), E_GC1002_GCS_OP_UNKNOWN);
    std::vector<u_i1> obj;
    EXPECT_EQ(make_user(GCS_NO_MECH, &obj), OK);
    // Byte 4, right after the four characters GCSO, holds the id of the mechanism that made the
    // object.
    EXPECT_EQ(obj[4], GCS_MECH_VARNEL);
    term();
    EXPECT_EQ(QZgcs_global, nullptr);
}

TEST_F(DispatchTest, CallsBeforeInitAreRefused) {
    std::vector<u_i1> obj;
    EXPECT_EQ(make_user(GCS_NO_MECH, &obj), E_GC1001_GCS_NOT_INITIALIZED);
    GCS_INIT_PARM p{};
    p.version = 1;
    // A set-up call aimed at a single mechanism does not start the dispatcher; before a general
    // one it is refused like any other call.
    EXPECT_EQ(QZgcs_call(GCS_OP_INIT, GCS_MECH_VARNEL, &p), E_GC1001_GCS_NOT_INITIALIZED);
    // An unsupported parameter version is refused before anything is left behind, so the global
    // block must still be null.
    p.version = 3;
    EXPECT_EQ(QZgcs_call(GCS_OP_INIT, GCS_NO_MECH, &p), E_GC1012_GCS_BAD_SET_PARM);
    EXPECT_EQ(QZgcs_global, nullptr);
}

// Set-ups are counted: the first term only takes one back, so objects can still be made, and the
// second one shuts the dispatcher down.
TEST_F(DispatchTest, TwoInitsNeedTwoTerms) {
    ASSERT_EQ(init(), OK);
    ASSERT_EQ(init(), OK);
    term();
    std::vector<u_i1> obj;
    EXPECT_EQ(make_user(GCS_NO_MECH, &obj), OK);
    term();
    EXPECT_EQ(make_user(GCS_NO_MECH, &obj), E_GC1001_GCS_NOT_INITIALIZED);
}

TEST_F(DispatchTest, ConfiguredChoices) {
    // Each row applies one or two settings; want is the status of set-up and user_mech the
    // resulting default id, not compared (-1) where set-up fails. Naming null fails unless
    // mech.null.enabled is true, and a value such as "maybe" disables system just as "false" does.
    // security_mechanism also decides the user mechanism when user_mechanism is not set.
    const struct {
        const char* key;
        const char* value;
        const char* key2;
        const char* value2;
        STATUS want;
        i4 user_mech;
    } cases[] = {
        {"user_mechanism", "none", nullptr, nullptr, E_GC1003_GCS_OP_UNSUPPORTED, -1},
        {"user_mechanism", "null", nullptr, nullptr, E_GC1005_GCS_MECH_DISABLED, -1},
        {"user_mechanism", "null", "mech.null.enabled", "true", OK, 0},
        {"user_mechanism", "System", nullptr, nullptr, OK, 1},
        {"user_mechanism", "bogus", nullptr, nullptr, E_GC1003_GCS_OP_UNSUPPORTED, -1},
        {"user_mechanism", "system", "mech.system.enabled", "false", E_GC1005_GCS_MECH_DISABLED, -1},
        {"user_mechanism", "system", "mech.system.enabled", "maybe", E_GC1005_GCS_MECH_DISABLED, -1},
        {"security_mechanism", "system", nullptr, nullptr, OK, 1},
        {"mechanisms", "none", nullptr, nullptr, OK, 2},
        {"password_mechanism", "none", nullptr, nullptr, OK, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Settings of the row before must go first, or a leftover mech.null.enabled would change
        // the next result.
        clear_config();
        gcf_set(c.key, c.value);
        if (c.key2) gcf_set(c.key2, c.value2);
        EXPECT_EQ(init(), c.want);
        if (c.want == OK) {
            EXPECT_EQ(gcs_default_mech(GCS_OP_USR_AUTH), c.user_mech);
            term();
        }
        // Holds on both paths: a failed set-up cleans up after itself and needs no term.
        EXPECT_EQ(QZgcs_global, nullptr);
    }
}

// Shared between on_error, a plain function that cannot capture anything, and the test below,
// which empties it before each set-up.
std::vector<std::pair<STATUS, std::string>> reports;
// Reads each parameter as a NUL-ended text and joins them with a bar, so two parameters
// "<internal>" and "GCS_OP_USR_AUTH" are kept as "<internal>|GCS_OP_USR_AUTH".
void on_error(STATUS status, i4 count, ER_MSG_PARAM* params) {
    std::string text;
    for (i4 i = 0; i < count; ++i) text += std::string(i ? "|" : "") + static_cast<const char*>(params[i].er_value);
    reports.emplace_back(status, text);
}

TEST_F(DispatchTest, ProblemsReachTheErrorCallback) {
    // The reported status is more specific than the returned one: for "bogus" the callback gets
    // E_GC1022_GCS_MECH_NAME, while set-up itself returns E_GC1003_GCS_OP_UNSUPPORTED, as the
    // table in ConfiguredChoices shows.
    const struct {
        const char* key;
        const char* value;
        STATUS report;
        const char* text;
    } cases[] = {
        {"user_mechanism", "bogus", E_GC1022_GCS_MECH_NAME, "bogus"},
        {"user_mechanism", "null", E_GC1027_GCS_MECH_DISABLED, "null"},
        {"user_mechanism", "none", E_GC1028_GCS_MECH_OP_UNSUPPORTED, "<internal>|GCS_OP_USR_AUTH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        clear_config();
        gcf_set(c.key, c.value);
        reports.clear();
        GCS_INIT_PARM p{};
        p.version = 2;
        p.err_func = on_error;
        EXPECT_NE(QZgcs_call(GCS_OP_INIT, GCS_NO_MECH, &p), OK);
        // Must stop the test here when nothing was reported, since the next lines read element 0.
        // Further reports after the first are allowed.
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports[0].first, c.report);
        EXPECT_EQ(reports[0].second, c.text);
    }
}

TEST_F(DispatchTest, ListOfFurtherMechanismsNoneIsNoError) {
    store_set("mechanisms", "none");
    EXPECT_EQ(init(), OK);
    GCS_INFO_PARM info{};
    QZgcs_call(GCS_OP_INFO, GCS_NO_MECH, &info);
    // "none" is not taken as the name of a module to load, so just the three built-in mechanisms
    // remain.
    EXPECT_EQ(info.mech_count, 3);
}

// One listed mechanism that cannot be loaded fails the whole set-up, although the built-in ones
// would be usable.
TEST_F(DispatchTest, MissingModuleFailsInit) {
    gcf_set("mechanisms", "nosuchmech");
    gcf_set("mechanism_location", "/nonexistent");
    EXPECT_EQ(init(), E_GC1006_GCS_MECH_INIT_FAIL);
    EXPECT_EQ(QZgcs_global, nullptr);
    gcf_set("mechanism_location", nullptr);
}

TEST_F(DispatchTest, RestrictedUserAuthenticationRefusesOtherMechanisms) {
    gcf_set("user_mechanism", "system");
    gcf_set("restrict_usr_auth", "TRUE");
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> product, system;
    // The restriction acts on validation, not on making: an object of another mechanism can still
    // be made when that mechanism is named.
    ASSERT_EQ(make_user(GCS_MECH_VARNEL, &product), OK);
    ASSERT_EQ(make_user(GCS_NO_MECH, &system), OK);
    EXPECT_EQ(system[4], GCS_MECH_SYSTEM);
    std::string me = user_name();
    EXPECT_EQ(validate(product, me, me), E_GC100C_GCS_VALIDATION_RESTRICTED);
    EXPECT_EQ(validate(system, me, me), OK);
    // The dispatcher is shut down and set up again so that the changed setting takes effect; the
    // two objects are kept and validated once more.
    term();

    // Unrestricted, each object goes to the mechanism that made it.
    gcf_set("restrict_usr_auth", nullptr);
    ASSERT_EQ(init(), OK);
    EXPECT_EQ(validate(product, me, me), OK);
    EXPECT_EQ(validate(system, me, me), OK);
}

TEST_F(DispatchTest, MalformedObjectsAtTheDispatcher) {
    ASSERT_EQ(init(), OK);
    // Five bytes reach as far as the mechanism id but not to the end of the ten-byte prefix.
    std::vector<u_i1> shortobj = {'G', 'C', 'S', 'O', 2};
    EXPECT_EQ(validate(shortobj, "a", "a"), E_GC1011_GCS_INVALID_PARM);
    std::vector<u_i1> notgcs = {'X', 'C', 'S', 'O', 2, 1, 1, 0, 0, 0};
    EXPECT_EQ(validate(notgcs, "a", "a"), E_GC1011_GCS_INVALID_PARM);
    // The tag is right and the prefix complete, but no mechanism has id 77, hence a different
    // status from the two cases above.
    std::vector<u_i1> nomech = {'G', 'C', 'S', 'O', 77, 1, 0, 0, 0, 0};
    EXPECT_EQ(validate(nomech, "a", "a"), E_GC1004_GCS_MECH_UNKNOWN);
    // Release checks the tag as validation does, before any mechanism is chosen.
    GCS_REL_PARM rel{static_cast<i4>(notgcs.size()), notgcs.data()};
    EXPECT_EQ(QZgcs_call(GCS_OP_RELEASE, GCS_NO_MECH, &rel), E_GC1011_GCS_INVALID_PARM);
}

// ---- null and system mechanisms ----

TEST_F(DispatchTest, NullMechanismAcceptsAnyUser) {
    // Null has to be enabled before it can be the user mechanism; otherwise set-up returns
    // E_GC1005_GCS_MECH_DISABLED.
    gcf_set("mech.null.enabled", "true");
    gcf_set("user_mechanism", "null");
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> obj;
    ASSERT_EQ(make_user(GCS_NO_MECH, &obj), OK);
    // The whole object is the ten-byte prefix, with id 0 in byte 4. No user name is in it, so
    // validation has nothing to compare and takes two different names.
    EXPECT_EQ(obj, (std::vector<u_i1>{'G', 'C', 'S', 'O', 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(validate(obj, "anyone", "someone else"), OK);
    GCS_REL_PARM rel{static_cast<i4>(obj.size()), obj.data()};
    EXPECT_EQ(QZgcs_call(GCS_OP_RELEASE, GCS_NO_MECH, &rel), OK);
    GCS_SET_PARM set{GCS_PARM_GET_KEY_FUNC, 8, nullptr};
    EXPECT_EQ(QZgcs_call(GCS_OP_SET, GCS_MECH_NULL, &set), E_GC1003_GCS_OP_UNSUPPORTED);
}

TEST_F(DispatchTest, SystemUserObject) {
    ASSERT_EQ(init(), OK);
    std::vector<u_i1> obj;
    ASSERT_EQ(make_user(GCS_MECH_SYSTEM, &obj), OK);
    // The object is a bare prefix without a name, so the result rests on the two names passed to
    // validate: they must be equal.
    EXPECT_EQ(obj.size(), 10u);
    EXPECT_EQ(validate(obj, "ann", "ann"), OK);
    EXPECT_EQ(validate(obj, "ann", "bob"), E_GC1008_GCS_USER_AUTH);
    obj[6] = 1;   // version
    EXPECT_EQ(validate(obj, "ann", "ann"), E_GC1011_GCS_INVALID_PARM);
    // One byte less than the ten the object needs.
    u_i1 small[9];
    GCS_USR_PARM p{sizeof small, small};
    EXPECT_EQ(QZgcs_call(GCS_OP_USR_AUTH, GCS_MECH_SYSTEM, &p), E_GC1010_GCS_INSUFFICIENT_BUFFER);
}

// check_pwd is called through a plain function pointer, so it hands the password it saw to the
// test, and takes its answer from it, through these two variables.
std::string seen_password;
STATUS password_answer = OK;
STATUS check_pwd(GCS_USR_PWD_PARM* p) {
    seen_password = p->password;
    return password_answer;
}

TEST_F(DispatchTest, SystemPasswordObjects) {
    ASSERT_EQ(init(), OK);
    ASSERT_EQ(set_routine(GCS_PARM_USR_PWD_FUNC, reinterpret_cast<void*>(check_pwd)), OK);
    u_i1 buf[512];
    GCS_PWD_PARM p{"ann", "", sizeof buf, buf};
    ASSERT_EQ(QZgcs_call(GCS_OP_PWD_AUTH, GCS_MECH_SYSTEM, &p), OK);
    EXPECT_EQ(p.length, 10);   // empty password: the prefix alone
    EXPECT_EQ(buf[9], 0);

    for (size_t len : {size_t{8}, size_t{200}}) {   // 200 bytes: checked from an allocated copy
        std::string pwd(len, 'p');
        // A different last character shows up a copy that lost or overwrote its end.
        pwd[len - 1] = 'z';
        GCS_PWD_PARM q{"ann", pwd.c_str(), sizeof buf, buf};
        ASSERT_EQ(QZgcs_call(GCS_OP_PWD_AUTH, GCS_MECH_SYSTEM, &q), OK);
        // Ten prefix bytes come before the password, so 8 bytes give 18 and 200 give 210.
        EXPECT_EQ(q.length, static_cast<i4>(len) + 10);
        std::vector<u_i1> obj(buf, buf + q.length);
        // The round before left the failing status here.
        password_answer = OK;
        seen_password.clear();
        EXPECT_EQ(validate(obj, "ann", "ann"), OK);
        EXPECT_EQ(seen_password, pwd);
        // The external check's status 0x1270B reaches the caller as 0xC000B.
        password_answer = 0x1270B;
        EXPECT_EQ(validate(obj, "ann", "ann"), 0xC000Bu);
    }
    password_answer = OK;
}

std::string key_answer;
// On entry length is the room in the buffer, on return the length of the key without its NUL. A
// key of 16 characters therefore needs a room of at least 17; with less, or with an empty
// key_answer, the request fails with 1.
STATUS give_key(GCS_GET_KEY_PARM* p) {
    if (key_answer.empty() || static_cast<i4>(key_answer.size()) >= p->length) return 1;
    std::memcpy(p->buffer, key_answer.c_str(), key_answer.size() + 1);
    p->length = static_cast<i4>(key_answer.size());
    return OK;
}

TEST_F(DispatchTest, SystemServerKeyAndServerObject) {
    gcf_set("server_mechanism", "system");
    ASSERT_EQ(init(), OK);
    char key[64];
    GCS_KEY_PARM kp{sizeof key, key};
    ASSERT_EQ(QZgcs_call(GCS_OP_SRV_KEY, GCS_NO_MECH, &kp), OK);
    EXPECT_EQ(kp.length, 16);
    EXPECT_EQ(std::strlen(key), 16u);

    u_i1 buf[256];
    GCS_SRV_PARM sp{"ann", "ann", "dbsrv", key, sizeof buf, buf};
    ASSERT_EQ(QZgcs_call(GCS_OP_SRV_AUTH, GCS_NO_MECH, &sp), OK);
    EXPECT_EQ(sp.length, 10 + 6);
    std::vector<u_i1> obj(buf, buf + sp.length);

    EXPECT_EQ(validate(obj, "ann", "ann"), E_GC1009_GCS_SERVER_AUTH);   // no key routine
    ASSERT_EQ(set_routine(GCS_PARM_GET_KEY_FUNC, reinterpret_cast<void*>(give_key)), OK);
    // Validation succeeds once the routine hands back the same key the object was made with.
    key_answer = key;
    EXPECT_EQ(validate(obj, "ann", "ann"), OK);
    EXPECT_EQ(validate(obj, "ann", "bob"), E_GC1009_GCS_SERVER_AUTH);   // not trusted
    key_answer.clear();
    EXPECT_EQ(validate(obj, "ann", "ann"), E_GC1009_GCS_SERVER_AUTH);   // key request fails

    // A key text of 22 characters is refused after the trust check.
    std::string long_key = std::string(key) + "000000";
    GCS_SRV_PARM bad{"ann", "ann", "dbsrv", long_key.c_str(), sizeof buf, buf};
    EXPECT_EQ(QZgcs_call(GCS_OP_SRV_AUTH, GCS_NO_MECH, &bad), E_GC1011_GCS_INVALID_PARM);
    // The key is as overlong as before, but the names differ and "ann" is not trusted. Getting the
    // unsupported status instead of E_GC1011_GCS_INVALID_PARM proves that trust is checked first.
    GCS_SRV_PARM untrusted{"ann", "bob", "dbsrv", long_key.c_str(), sizeof buf, buf};
    EXPECT_EQ(QZgcs_call(GCS_OP_SRV_AUTH, GCS_NO_MECH, &untrusted), E_GC1003_GCS_OP_UNSUPPORTED);
}

TEST_F(DispatchTest, TrustedPrivilegeIsAWholeName) {
    gcf_set("server_mechanism", "system");
    // Privileges are stored per host and user, as a list separated by commas.
    std::string pkey = std::string("qz.") + PMhost() + ".privileges.user.";
    store_set(pkey + "ann", "SERVER_CONTROL, TRUSTED");
    // Begins with TRUSTED but is another word, so bob may not act for carl, while ann, with
    // TRUSTED second in her list, may.
    store_set(pkey + "bob", "TRUSTEDX");
    ASSERT_EQ(init(), OK);
    char key[64];
    GCS_KEY_PARM kp{sizeof key, key};
    ASSERT_EQ(QZgcs_call(GCS_OP_SRV_KEY, GCS_NO_MECH, &kp), OK);
    u_i1 buf[256];
    GCS_SRV_PARM ann{"ann", "carl", "dbsrv", key, sizeof buf, buf};
    EXPECT_EQ(QZgcs_call(GCS_OP_SRV_AUTH, GCS_NO_MECH, &ann), OK);
    GCS_SRV_PARM bob{"bob", "carl", "dbsrv", key, sizeof buf, buf};
    EXPECT_EQ(QZgcs_call(GCS_OP_SRV_AUTH, GCS_NO_MECH, &bob), E_GC1003_GCS_OP_UNSUPPORTED);
    // Other tests rely on ann being untrusted, so the entries are removed again.
    store_set(pkey + "ann", nullptr);
    store_set(pkey + "bob", nullptr);
}

}  // namespace
