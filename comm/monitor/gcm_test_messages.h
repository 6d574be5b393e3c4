// Monitor messages for the monitor's tests: bodies written as a monitor
// sends them, and the head of gcm_response's answer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cl/hdr/mo.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcm.h"
#include "comm/hdr/gcu.h"

namespace gcm_test {

inline std::string i4s(i4 v) {
    char b[4];
    gcu_put_int(b, v);
    return std::string(b, 4);
}
inline std::string text(const std::string& s) { return i4s(static_cast<i4>(s.size())) + s; }

// A trap message on these classes, with no instance ids.
inline std::string trap_body(i4 reason, i4 trap_handle, i4 handle, const std::string& address,
                             const std::vector<std::string>& classes) {
    std::string b = i4s(0) + i4s(0) + i4s(0) + i4s(0) + i4s(0) + i4s(0) + i4s(reason) + i4s(trap_handle) +
                    i4s(handle) + text(address) + i4s(static_cast<i4>(classes.size()));
    for (const std::string& cls : classes) b += text(cls) + text("") + text("") + i4s(0);
    return b;
}

struct Answer {
    i4 error = -1;
    i4 index = -1;
};

// The registry set up, as the facility's start leaves it: traps name
// classes it has.
inline void registry_ready() {
    static const MO_CLASS_ROW none[] = {{}};
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, none), OK);
}

// A privileged monitor's request to a process with these client flags.
inline Answer ask(i4 client_flags, i4 type, const std::string& body) {
    GCA_CLIENT_BLOCK client{};
    client.flags = client_flags;
    GCA_BUFFER_HEADER request{};
    request.msg_type = type;
    request.data_length = static_cast<i4>(body.size());
    request.flags = GCA_EOD;
    GCA_BUFFER_HEADER reply{};
    std::vector<char> area(GCM_RESPONSE_MAX);
    // An empty body comes as no bytes at all.
    std::vector<char> copy(body.begin(), body.end());
    gcm_response(&client, nullptr, true, "monitor", &request, copy.empty() ? nullptr : copy.data(),
                 static_cast<i4>(copy.size()), &reply, area.data(), static_cast<i4>(area.size()));
    Answer a;
    EXPECT_GE(reply.data_length, 8);
    gcu_get_int(area.data(), &a.error);
    gcu_get_int(area.data() + 4, &a.index);
    return a;
}

}  // namespace gcm_test
