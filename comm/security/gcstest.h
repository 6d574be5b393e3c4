// Test helpers of the security facility: configuration values, start and
// stop of the dispatcher, object making through it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/gc.h"
#include "cl/hdr/pm.h"
#include "comm/hdr/gcs.h"

namespace gcstest {

// "qz.<host>.gcf.<rest>" set to value, or removed when value is null.
inline void gcf_set(const std::string& rest, const char* value) {
    std::string name = std::string("qz.") + PMhost() + ".gcf." + rest;
    // Deleting first lets the insert replace an earlier value. The result is ignored, as the name
    // may not be set.
    PMdelete(name.c_str());
    if (value) {
        ASSERT_EQ(PMinsert(name.c_str(), value), OK) << name;
    }
}

// Like gcf_set, but the name is used exactly as given, without the host prefix.
inline void store_set(const std::string& name, const char* value) {
    PMdelete(name.c_str());
    if (value) {
        ASSERT_EQ(PMinsert(name.c_str(), value), OK) << name;
    }
}

// Returns the status instead of asserting, so tests can also expect a failing start.
inline STATUS init() {
    GCS_INIT_PARM p{};
    p.version = 1;
    return QZgcs_call(GCS_OP_INIT, GCS_NO_MECH, &p);
}

inline void term() { QZgcs_call(GCS_OP_TERM, GCS_NO_MECH, nullptr); }

inline std::string user_name() {
    char buf[257];
    GCusername(buf, sizeof buf);
    return buf;
}

// Offers a 512-byte buffer, then trims obj to the length the mechanism reports. On failure obj
// ends up empty.
inline STATUS make_user(u_i1 mech, std::vector<u_i1>* obj) {
    obj->assign(512, 0);
    GCS_USR_PARM p{static_cast<i4>(obj->size()), obj->data()};
    STATUS s = QZgcs_call(GCS_OP_USR_AUTH, mech, &p);
    obj->resize(s == OK ? static_cast<size_t>(p.length) : 0);
    return s;
}

inline STATUS validate(const std::vector<u_i1>& obj, const std::string& user, const std::string& alias,
                       u_i1 mech = GCS_NO_MECH) {
    u_i1 ret[16];
    GCS_VALID_PARM v{user.c_str(), alias.c_str(), static_cast<i4>(obj.size()), obj.data(), sizeof ret, ret};
    STATUS s = QZgcs_call(GCS_OP_VALIDATE, mech, &v);
    // Size is checked only on success, where the mechanisms should hand back no data.
    if (s == OK) {
        EXPECT_EQ(v.size, 0);
    }
    return s;
}

inline STATUS set_routine(i4 id, void* routine) {
    // The parameter carries the address of the pointer, not the pointer itself, and 8 is the
    // pointer's size on a 64-bit platform. That address is valid only during this call.
    GCS_SET_PARM p{id, 8, &routine};
    return QZgcs_call(GCS_OP_SET, GCS_NO_MECH, &p);
}

// Clears every gcf setting the tests use.
inline void clear_config() {
    for (const char* k : {"user_mechanism", "password_mechanism", "server_mechanism", "remote_mechanism",
                          "security_mechanism", "restrict_usr_auth", "restrict_pwd_auth", "mechanisms",
                          "mech.null.enabled", "mech.system.enabled", "mech.varnel.enabled",
                          "mech.varnel.expiration_time", "mech.varnel.expirations_required"})
        gcf_set(k, nullptr);
    // This bare name is a separate entry from the gcf "mechanisms" removed in the loop.
    store_set("mechanisms", nullptr);
}

class GcsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        STATUS s = PMinit();
        // PM_DUP_INIT is accepted because another suite in the same process may have initialised
        // PM already.
        ASSERT_TRUE(s == OK || s == PM_DUP_INIT);
    }
    void SetUp() override { clear_config(); }
    // Repeats term until the global block is gone, so a test may call init several times. The
    // configuration is cleared only after that.
    void TearDown() override {
        // Leave the facility uninitialised for the next test.
        while (QZgcs_global) term();
        clear_config();
    }
};

}  // namespace gcstest
