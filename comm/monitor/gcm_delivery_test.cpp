// Trap indications on their way out, with the fast-select service stood in
// (the link wraps QZGCa_cb_call in this program only): a fast select that
// completes inside its own call, as one resumed at interface level 6 does,
// never resumes the delivering listen while that listen is delivering, and
// every indication goes to the whole address of its monitor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "cl/hdr/mo.h"
#include "comm/hdr/gca.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcm.h"
#include "comm/hdr/gcu.h"
#include "comm/monitor/gcm_test_messages.h"

namespace {

i4 watched_value = 0;
const MO_CLASS_ROW kWatched[] = {
    {0, "test.gcm.watched", 4, MO_READ | MO_WRITE, nullptr, 0, MOintget, MOintset, &watched_value, MOcdata_index},
    {},
};

// What the stand-in answers, in each call: a fast select goes on through
// these steps, one a call (the first call and each resume).
enum Step { kHold, kResumeInside, kAnswerInside, kRefuseInside };

struct Stand {
    std::vector<Step> steps;
    size_t next = 0;
    i4 fresh_calls = 0, resumes = 0, listen_resumes = 0, reentries = 0;
    GCA_RQ_PARMS* held = nullptr;   // the fast select under way
    std::string target;             // of the last fresh call, bytes to its end
    i4 room = 0;                    // header room of the delivering client
    bool delivering = false;        // the listen is inside its delivery
} stand;

GCA_CLIENT_BLOCK listen_client{};
GCA_SERVICE_PARMS listen_parms{};
GCA_SERVICE_STATE listen_state{};

// The delivering listen's state program, resumed: it delivers.
void listen_resumed() {
    ++stand.listen_resumes;
    if (stand.delivering) {
        ++stand.reentries;   // the state program would run past its row
        return;
    }
    stand.delivering = true;
    gcm_deliver();
    stand.delivering = false;
}

// The completion of a fast select: as the facility calls its done routine.
void complete(GCA_RQ_PARMS& fs, STATUS status) {
    fs.gca_call_status = status;
    fs.gca_done_routine(fs.gca_closure);
}

STATUS fast_select(GCA_RQ_PARMS& fs, i4 flags) {
    if (flags & GCA_RESUME) {
        EXPECT_EQ(&fs, stand.held);
        ++stand.resumes;
    } else {
        EXPECT_EQ(stand.held, nullptr) << "a second fast select while one is under way";
        ++stand.fresh_calls;
        // The partner name as far as the stand-in sees it: to its last NUL
        // within the record.
        size_t n = 2 + GCM_VALUE_MAX;
        while (n > 0 && fs.gca_target[n - 1] == '\0') --n;
        stand.target.assign(fs.gca_target, n);
    }
    stand.held = &fs;
    const Step step = stand.next < stand.steps.size() ? stand.steps[stand.next++] : kHold;
    switch (step) {
    case kHold:
        fs.gca_call_status = E_GCFFFF_IN_PROCESS;
        break;
    case kResumeInside:
        complete(fs, E_GCFFFE_INCOMPLETE);
        break;
    case kAnswerInside:
    case kRefuseInside:
        stand.held = nullptr;
        gcu_put_int(fs.gca_fs_buffer + stand.room, step == kAnswerInside ? 0 : E_GC003A_GCM_NO_MONITOR);
        complete(fs, OK);
        break;
    }
    return OK;
}

}  // namespace

static_assert(std::is_same_v<decltype(&QZGCa_cb_call),
                             STATUS (*)(GCA_CLIENT_BLOCK**, i4, GCA_SERVICE_PARMS*, i4, void*, i4, STATUS*)>,
              "comm/CMakeLists.txt wraps QZGCa_cb_call by this signature");
extern "C" STATUS __wrap__Z13QZGCa_cb_callPP16GCA_CLIENT_BLOCKiP17GCA_SERVICE_PARMSiPviPj(
    GCA_CLIENT_BLOCK** /*client*/, i4 service, GCA_SERVICE_PARMS* parms, i4 flags, void* /*closure*/,
    i4 /*timeout_ms*/, STATUS* status) {
    if (status) *status = OK;
    if (service == GCA_LISTEN && (flags & GCA_RESUME)) {
        listen_resumed();
        return OK;
    }
    EXPECT_EQ(service, GCA_FASTSELECT);
    return fast_select(parms->gca_rq, flags);
}

namespace {

using gcm_test::Answer;
using gcm_test::ask;

std::string trap_body(i4 handle, const std::string& address) {
    return gcm_test::trap_body(4, 9, handle, address, {"test.gcm.watched"});
}

// The server's side: its delivering listen, whose done routine resumes it.
void name_the_listen(i4 room) {
    listen_client.header_room = room;
    listen_parms.gca_ls.gca_done_routine = [](void*) {
        GCA_CLIENT_BLOCK* cb = &listen_client;
        STATUS ignored = 0;
        QZGCa_cb_call(&cb, GCA_LISTEN, &listen_parms, GCA_RESUME | GCA_NO_DONE_SET, nullptr, -1, &ignored);
    };
    listen_state.client = &listen_client;
    listen_state.parms = &listen_parms;
    ASSERT_EQ(gcm_set_delivery(&listen_state), 0);
    stand.room = room;
}

TEST(MonitorDelivery, AFastSelectCompletingInsideItsCallIsTakenUpByTheDelivery) {
    gcm_test::registry_ready();
    ASSERT_EQ(MOclassdef(MO_ALL_ROWS, kWatched), OK);
    struct Case {
        const char* what;
        i4 room;
        std::vector<Step> steps;
        bool poll_resumes;   // held first; the poll loop asks for a resume
        bool refused;
        i4 resumes;
    } cases[] = {
        {"resumed from the poll loop, answered inside the resume", 0, {kHold, kAnswerInside}, true, false, 1},
        {"resumed inside the first call, answered inside the resume", 0, {kResumeInside, kAnswerInside}, false, false, 1},
        {"resumed inside twice, then refused", 24, {kResumeInside, kResumeInside, kRefuseInside}, false, true, 2},
        {"answered inside the first call", 24, {kAnswerInside}, false, false, 0},
    };
    const std::string address("host\0::1", 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stand = Stand{};
        name_the_listen(c.room);
        const Answer set = ask(GCM_TRAPS, GCM_SET_TRAP, trap_body(0, address));
        ASSERT_EQ(set.error, OK);
        stand.steps = c.steps;
        ASSERT_EQ(MOset(-1, "test.gcm.watched", "0", "5"), OK);
        if (c.poll_resumes) {
            ASSERT_NE(stand.held, nullptr);
            complete(*stand.held, E_GCFFFE_INCOMPLETE);
        }
        EXPECT_EQ(stand.reentries, 0);
        EXPECT_EQ(stand.fresh_calls, 1);
        EXPECT_EQ(stand.resumes, c.resumes);
        EXPECT_EQ(stand.held, nullptr);
        EXPECT_EQ(stand.listen_resumes, c.poll_resumes ? 1 : 0);
        EXPECT_EQ(stand.target, "/@" + address);
        // A refusal ended the monitor; a monitor that took its indication
        // is still there to be unset.
        EXPECT_EQ(ask(GCM_TRAPS, GCM_UNSET_TRAP, trap_body(set.index, address)).error,
                  c.refused ? static_cast<i4>(E_GC003A_GCM_NO_MONITOR) : OK);
        // A refused monitor's registration stays until it is removed.
        MO_MONITOR_FUNC old = nullptr;
        EXPECT_EQ(MOset_monitor("test.gcm.watched", static_cast<u_i8>(set.index), nullptr, nullptr, &old),
                  c.refused ? OK : MO_NO_MONITOR);
        gcm_shutdown();
    }
}

}  // namespace
