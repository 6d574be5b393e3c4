// Monitor requests answered from their bodies: trap requests of every
// size, the empty one included, are answered with their status and leave
// no monitor behind, and a monitor set is dropped by a request naming it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/monitor/gcm_test_messages.h"

namespace {

using gcm_test::Answer;
using gcm_test::ask;
using gcm_test::i4s;
using gcm_test::registry_ready;
using gcm_test::text;

TEST(MonitorRequests, TrapRequestsOfEverySizeAreAnswered) {
    registry_ready();
    const std::string head = i4s(0) + i4s(0) + i4s(0) + i4s(0) + i4s(0) + i4s(0);
    const std::string trap = head + i4s(1) + i4s(0) + i4s(0) + text("host::1");
    const std::string binding = text("exp.glf.mo.num.get") + text("") + text("") + i4s(0);
    struct Case {
        const char* what;
        i4 flags;
        std::string body;
        STATUS error;
    } cases[] = {
        {"empty body", GCM_TRAPS, "", E_GC0038_GCM_BAD_COUNT},
        {"three bytes", GCM_TRAPS, "abc", E_GC0038_GCM_BAD_COUNT},
        {"no binding count", GCM_TRAPS, trap, E_GC0038_GCM_BAD_COUNT},
        {"a client without traps", 0, trap + i4s(1) + binding, E_GC0039_GCM_NO_TRAPS},
        {"one binding", GCM_TRAPS, trap + i4s(1) + binding, OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = ask(c.flags, GCM_SET_TRAP, c.body);
        EXPECT_EQ(a.error, static_cast<i4>(c.error));
        if (c.error != OK) continue;
        // The trap set is dropped again by its handle.
        std::string unset = c.body;
        const std::string handle = i4s(a.index);
        unset.replace(32, 4, handle);
        EXPECT_EQ(ask(c.flags, GCM_UNSET_TRAP, unset).error, OK);
        EXPECT_EQ(ask(c.flags, GCM_UNSET_TRAP, unset).error, static_cast<i4>(E_GC003A_GCM_NO_MONITOR));
    }
    gcm_shutdown();
}

// A monitor is named by its whole address, as long as it came: one whose
// address holds a NUL is dropped by the request that names it so.
TEST(MonitorRequests, AnAddressHoldingANulIsMatchedWhole) {
    registry_ready();
    const std::string head = i4s(0) + i4s(0) + i4s(0) + i4s(0) + i4s(0) + i4s(0);
    const std::string binding = text("exp.glf.mo.num.get") + text("") + text("") + i4s(0);
    const auto body = [&](i4 handle, const std::string& address) {
        return head + i4s(4) + i4s(9) + i4s(handle) + text(address) + i4s(1) + binding;
    };
    const std::string address("host\0::1", 8);
    const Answer set = ask(GCM_TRAPS, GCM_SET_TRAP, body(0, address));
    ASSERT_EQ(set.error, OK);
    EXPECT_EQ(ask(GCM_TRAPS, GCM_UNSET_TRAP, body(set.index, "host")).error,
              static_cast<i4>(E_GC003A_GCM_NO_MONITOR));
    EXPECT_EQ(ask(GCM_TRAPS, GCM_UNSET_TRAP, body(set.index, address)).error, OK);
    gcm_shutdown();
}

// An unset removes every registration of its monitor and reports the
// first that fails, with the number of bindings before it; the monitor is
// gone either way.
TEST(MonitorRequests, AnUnsetReportsTheFirstElementThatFails) {
    registry_ready();
    const char* watched = "exp.glf.mo.num.get";
    struct Case {
        std::vector<std::string> classes;
        STATUS error;
        i4 index;
    } cases[] = {
        {{"no.such.class", watched}, MO_NO_CLASSID, 0},
        {{watched, "no.such.class"}, MO_NO_CLASSID, 1},
        {{watched, watched}, MO_NO_MONITOR, 1},
        {{watched}, OK, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classes[0] + " " + c.classes.back());
        const Answer set = ask(GCM_TRAPS, GCM_SET_TRAP, gcm_test::trap_body(4, 9, 0, "host::1", c.classes));
        ASSERT_EQ(set.error, OK);
        const std::string unset = gcm_test::trap_body(4, 9, set.index, "host::1", c.classes);
        const Answer a = ask(GCM_TRAPS, GCM_UNSET_TRAP, unset);
        EXPECT_EQ(a.error, static_cast<i4>(c.error));
        EXPECT_EQ(a.index, c.index);
        MO_MONITOR_FUNC old = nullptr;
        EXPECT_EQ(MOset_monitor(watched, static_cast<u_i8>(set.index), nullptr, nullptr, &old), MO_NO_MONITOR);
        EXPECT_EQ(ask(GCM_TRAPS, GCM_UNSET_TRAP, unset).error, static_cast<i4>(E_GC003A_GCM_NO_MONITOR));
    }
    gcm_shutdown();
}

}  // namespace
