// The state program as data, the entry's validation of service calls,
// FORMAT and INTERPRET, and the association table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "cl/hdr/mo.h"
#include "comm/hdr/gcaint.h"
#include "comm/service/gcaact.h"

namespace {

TEST(StateProgram, RowsLabelsAndTargets) {
    ASSERT_EQ(GCA_STATE_ROWS, 532);
    // Filled from the SA_LABEL rows first, because rows may name labels that are defined further
    // down; insert() reports a duplicate through .second.
    std::set<i4> defined;
    for (i4 r = 0; r < GCA_STATE_ROWS; ++r) {
        ASSERT_LT(gca_states[r].action, GCA_ACTIONS) << "row " << r;
        if (gca_states[r].action == SA_LABEL) {
            EXPECT_TRUE(defined.insert(gca_states[r].label).second)
                << "label " << int(gca_states[r].label) << " defined twice";
        }
    }
    // Labels 1 to 89, each once, 26 unused.
    EXPECT_EQ(defined.size(), 88u);
    // Goes through the numbers one by one, since a count of 88 alone would also fit a program with
    // one label missing and a stray one in its place.
    for (i4 l = 1; l <= 89; ++l) EXPECT_EQ(defined.count(l), l == 26 ? 0u : 1u) << "label " << l;
    // Fills gca_labels, which the loop below reads, and returns how many labels it found.
    EXPECT_EQ(gca_build_labels(), 88);

    // Every label a row names is defined, and its row follows the label row.
    for (i4 r = 0; r < GCA_STATE_ROWS; ++r) {
        const GCA_STATE_ROW& row = gca_states[r];
        // On an SA_LABEL row the field is the label being defined, elsewhere the branch target; 0
        // means that the row names no target.
        if (row.action == SA_LABEL || row.label == 0) continue;
        EXPECT_TRUE(defined.count(row.label)) << "row " << r << " names undefined label "
                                              << int(row.label);
        // The table holds the row after the label row, so a branch lands directly on the first
        // action. The label's own row is therefore target - 1, and a target of 0 would mean that
        // the label was never entered.
        i4 target = gca_labels[row.label];
        ASSERT_GT(target, 0);
        ASSERT_LT(target, GCA_STATE_ROWS);
        EXPECT_EQ(gca_states[target - 1].action, SA_LABEL);
        EXPECT_EQ(gca_states[target - 1].label, row.label);
    }
    // Branching actions that always branch must name a target.
    for (i4 r = 0; r < GCA_STATE_ROWS; ++r) {
        i4 a = gca_states[r].action;
        // These six are the actions the test requires to carry a target; other actions may leave
        // the label at 0.
        if (a == SA_GOTO || a == SA_GOSUB || a == SA_CALL || a == SA_FORK || a == SA_RETURN ||
            a == SA_CALLRET) {
            EXPECT_NE(gca_states[r].label, 0) << "row " << r;
        }
    }
}

// Follows each service code the way the interpreter does: from the code to its jump row, from
// there to a label, and from the label to the first action. Inserting or removing a row near the
// top of the program shifts these positions and shows up here.
TEST(StateProgram, ServiceEntryRows) {
    // Row 0 set-up, row 1 the jump, rows 2..19 the services' entry labels,
    // row 20 a completion no jump reaches.
    EXPECT_EQ(gca_states[0].action, SA_INIT);
    // Must stay directly before the services' rows, because the jump is reckoned from the row that
    // follows it.
    EXPECT_EQ(gca_states[1].action, SA_JUMP);
    EXPECT_EQ(gca_states[20].action, SA_COMPLETE);
    // Code 13 has a row like the others although the entry refuses it; its label 78 leads straight
    // to SA_COMPLETE. GCA_REQUEST and GCA_FASTSELECT share label 32 and so begin with the same
    // actions.
    const struct {
        i4 service;
        i4 label;
        i4 first_action;
    } entries[] = {
        {GCA_INITIATE, 70, SA_INITIATE}, {GCA_TERMINATE, 68, RG_IF_NSDISC},
        {GCA_REQUEST, 32, RQ_INIT},      {GCA_LISTEN, 17, LS_INIT},
        {GCA_SAVE, 71, SA_SAVE},         {GCA_RESTORE, 72, SA_RESTORE},
        {GCA_FORMAT, 73, SA_FORMAT},     {GCA_SEND, 46, SD_INIT},
        {GCA_RECEIVE, 55, RV_INIT},      {GCA_INTERPRET, 74, SA_INTERPRET},
        {GCA_REGISTER, 1, RG_IF_NSONLY}, {GCA_DISASSOC, 66, RG_IF_NOREG},
        {13, 78, SA_COMPLETE},           {GCA_ATTRIBS, 75, SA_ATTRIBS},
        {GCA_RQRESP, 31, RR_INIT},       {GCA_FASTSELECT, 32, RQ_INIT},
        {GCA_REG_TRAP, 76, SA_REG_TRAP}, {GCA_UNREG_TRAP, 77, SA_UNREG_TRAP},
    };
    gca_build_labels();
    for (const auto& e : entries) {
        // SA_JUMP leaves the counter at 2; adding the service code points
        // one row past the service's jump row.
        i4 jump_row = 2 + e.service - 1;
        // The row does nothing itself and only carries the label. For code 13 it is row 2 + 13 - 1
        // = 14.
        EXPECT_EQ(gca_states[jump_row].action, SA_NOOP);
        EXPECT_EQ(gca_states[jump_row].label, e.label) << "service " << e.service;
        // gca_labels already points past the SA_LABEL row, so this is the first action the service
        // really runs.
        EXPECT_EQ(gca_states[gca_labels[e.label]].action, e.first_action) << "service " << e.service;
    }
}

// The names are looked up by action number, so they must stay in the order of the action codes;
// samples from several places reveal a name that was left out or moved.
TEST(StateProgram, ActionNames) {
    EXPECT_STREQ(gca_names[SA_LABEL], "SA_LABEL");
    EXPECT_STREQ(gca_names[SA_RECV_PEER], "SA_RECV_PEER");
    EXPECT_STREQ(gca_names[RQ_INIT], "RQ_INIT");
    EXPECT_STREQ(gca_names[GC_ASYNC], "GC_ASYNC");
    EXPECT_STREQ(gca_names[GC_DELPASSWD], "GC_DELPASSWD");
    // The flush subroutine: GC_SEND is always followed by GC_ASYNC.
    for (i4 r = 0; r + 1 < GCA_STATE_ROWS; ++r)
        if (gca_states[r].action == GC_SEND) {
            EXPECT_EQ(gca_states[r + 1].action, GC_ASYNC);
        }
}

// Gives each test its own client. The association table and the counters sit in QZGCa_global and
// outlast a test, so TearDown must end the client for the next test to find the facility in its
// initial state.
class ServiceCall : public ::testing::Test {
protected:
    GCA_CLIENT_BLOCK* cb = nullptr;

    // Returns the service's own status and not that of the call, so that a test can ask for an
    // INITIATE that is accepted as a call but fails as a service.
    STATUS initiate(i4 flags = 1, i4 api = 0) {
        GCA_SERVICE_PARMS p{};
        p.gca_in.gca_flags = flags;
        p.gca_in.gca_client_protocol = 68;
        p.gca_in.gca_api_level = api;
        STATUS st = 0;
        EXPECT_EQ(QZGCa_cb_call(&cb, GCA_INITIATE, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        EXPECT_EQ(st, OK);
        // Header room is checked only after success; the 24 holds for the API level 0 that is the
        // default here.
        if (p.gca_in.gca_call_status == OK) {
            EXPECT_EQ(p.gca_in.gca_header_room, 24);
        }
        return p.gca_in.gca_call_status;
    }
    void TearDown() override {
        // cb is null if the test never initiated or if its INITIATE failed, and then there is no
        // client to end. A successful TERMINATE has to clear the pointer itself.
        if (cb) {
            GCA_SERVICE_PARMS p{};
            STATUS st = 0;
            EXPECT_EQ(QZGCa_cb_call(&cb, GCA_TERMINATE, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
            EXPECT_EQ(cb, nullptr);
        }
    }
};

// Separates the two ways to fail. A refused call returns GCA_REFUSED with the reason in st and
// does not touch the record; a service that runs and fails returns OK and puts its error in
// gca_call_status.
TEST_F(ServiceCall, RefusedCalls) {
    GCA_SERVICE_PARMS p{};
    STATUS st = 0;
    // There is no place to store a client block, so not even INITIATE can start.
    EXPECT_EQ(QZGCa_cb_call(nullptr, GCA_INITIATE, &p, 1, nullptr, -1, &st), GCA_REFUSED);
    EXPECT_EQ(st, E_GC0002_INV_PARAM);
    // Without a client the call is refused before the association is looked at, and no client
    // block comes into being by the way.
    EXPECT_EQ(QZGCa_cb_call(&cb, GCA_SEND, &p, 1, nullptr, -1, &st), GCA_REFUSED);
    EXPECT_EQ(st, E_GC0007_NO_PREV_INIT);
    EXPECT_EQ(cb, nullptr);

    ASSERT_EQ(initiate(), OK);
    ASSERT_NE(cb, nullptr);
    // Runs with a client in place, so what remains wrong is the service code, the record or the
    // association id. Codes 0 and 19 lie just outside the range 1 to 18, and 13 lies inside it but
    // is no service.
    const struct {
        i4 service;
        bool null_parms;
        STATUS want;
    } cases[] = {
        {GCA_INITIATE, false, E_GC0006_DUP_INIT},
        {13, false, E_GC0003_INV_SVC_CODE},
        {19, false, E_GC0003_INV_SVC_CODE},
        {0, false, E_GC0003_INV_SVC_CODE},
        {GCA_SEND, true, E_GC0004_INV_PLIST_PTR},
        {13, true, E_GC0003_INV_SVC_CODE},   // the service is checked first
        {GCA_SEND, false, E_GC0005_INV_ASSOC_ID},
        {GCA_RECEIVE, false, E_GC0005_INV_ASSOC_ID},
        {GCA_DISASSOC, false, E_GC0005_INV_ASSOC_ID},
    };
    for (const auto& c : cases) {
        GCA_SERVICE_PARMS q{};
        // No association has been added yet, so 42 is unknown. Cases that are refused earlier
        // never get as far as this id.
        q.gca_com.gca_association_id = 42;
        // A marker value: if the entry wrote a status into the record while refusing, it would be
        // lost.
        q.gca_com.gca_call_status = 0x1234;
        st = 0;
        EXPECT_EQ(QZGCa_cb_call(&cb, c.service, c.null_parms ? nullptr : &q, 1, nullptr, -1, &st),
                  GCA_REFUSED)
            << "service " << c.service;
        EXPECT_EQ(st, c.want) << "service " << c.service;
        EXPECT_EQ(q.gca_com.gca_call_status, 0x1234u) << "a refusal leaves the record alone";
    }
}

TEST_F(ServiceCall, InitiateWithBadApiLevelLeavesNoClient) {
    EXPECT_EQ(initiate(GCA_API_LEVEL_SPECIFIED, 7), E_GC000C_API_VERSION_INVALID);
    // Had the client block stayed behind, the INITIATE below would be refused as a duplicate.
    EXPECT_EQ(cb, nullptr);
    // A later INITIATE works.
    EXPECT_EQ(initiate(), OK);
}

// FORMAT tells the client where its data may begin and how much fits; INTERPRET reads the header
// of a received buffer back into a parameter record.
TEST_F(ServiceCall, FormatAndInterpret) {
    ASSERT_EQ(initiate(), OK);
    alignas(8) char buf[64] = {};
    // The usable length is the buffer less the 24-byte header: 64 gives 40, and 24 gives 0, which
    // is still accepted. At 23 the header itself does not fit.
    const struct {
        char* buffer;
        i4 length;
        STATUS want;
        i4 data_length;
    } cases[] = {
        {buf, 24, OK, 0}, {buf, 64, OK, 40}, {buf, 23, E_GC0010_BUF_TOO_SMALL, -1},
        {nullptr, 64, E_GC0009_INV_BUF_ADDR, -1},
    };
    for (const auto& c : cases) {
        GCA_SERVICE_PARMS p{};
        p.gca_fo.gca_buffer = c.buffer;
        p.gca_fo.gca_buffer_length = c.length;
        // Preset to -1, so the failing cases also show that FORMAT leaves the length unwritten.
        p.gca_fo.gca_data_length = -1;
        STATUS st = 0;
        EXPECT_EQ(QZGCa_cb_call(&cb, GCA_FORMAT, &p, 0, nullptr, -1, &st), OK);
        EXPECT_EQ(p.gca_fo.gca_call_status, c.want) << c.length;
        EXPECT_EQ(p.gca_fo.gca_data_length, c.data_length) << c.length;
        if (c.want == OK) {
            EXPECT_EQ(p.gca_fo.gca_data_area, buf + 24);
        }
    }

    // Built by hand as a received message would look: the data begins right behind the header, so
    // the message size is 24 + 17 = 41. The two flags must come back as separate end-of-data and
    // end-of-group fields.
    GCA_BUFFER_HEADER h{};
    h.msg_type = GCA_RESPONSE;
    h.data_offset = 24;
    h.data_length = 17;
    h.msg_size = 41;
    h.flags = GCA_EOD | GCA_EOG;
    std::memcpy(buf, &h, sizeof h);
    GCA_SERVICE_PARMS p{};
    p.gca_it.gca_buffer = buf;
    STATUS st = 0;
    EXPECT_EQ(QZGCa_cb_call(&cb, GCA_INTERPRET, &p, 0, nullptr, -1, &st), OK);
    EXPECT_EQ(p.gca_it.gca_call_status, OK);
    EXPECT_EQ(p.gca_it.gca_message_type, GCA_RESPONSE);
    EXPECT_EQ(p.gca_it.gca_data_length, 17);
    EXPECT_EQ(p.gca_it.gca_data_area, buf + 24);
    EXPECT_EQ(p.gca_it.gca_end_of_data, 1);
    EXPECT_EQ(p.gca_it.gca_end_of_group, 1);
    // A record without a buffer is still a valid call, so the entry returns OK and the error
    // appears in the service's status.
    GCA_SERVICE_PARMS q{};
    EXPECT_EQ(QZGCa_cb_call(&cb, GCA_INTERPRET, &q, 0, nullptr, -1, &st), OK);
    EXPECT_EQ(q.gca_it.gca_call_status, E_GC0009_INV_BUF_ADDR);
}

TEST_F(ServiceCall, AssociationTableGrowsAndReusesIds) {
    ASSERT_EQ(initiate(), OK);
    // Holds only because the previous test's client was terminated and took its table along.
    EXPECT_EQ(QZGCa_global.acb_max, 0);
    // Ids are table positions handed out from 0. The first ten fill the table exactly; the
    // eleventh makes it grow by 100, to 110.
    for (i4 i = 0; i < 10; ++i) ASSERT_EQ(gca_add_acb()->assoc_id, i);
    EXPECT_EQ(QZGCa_global.acb_max, 10);
    EXPECT_EQ(gca_add_acb()->assoc_id, 10);
    EXPECT_EQ(QZGCa_global.acb_max, 110);
    EXPECT_EQ(QZGCa_global.acb_active, 11);
    // The second deletion must fail, not free twice, and the empty place must be invisible to both
    // find and next: looking onward from 2 gives 4.
    EXPECT_EQ(gca_del_acb(3), OK);
    EXPECT_EQ(gca_del_acb(3), E_GC0005_INV_ASSOC_ID);
    EXPECT_EQ(gca_find_acb(3), nullptr);
    EXPECT_EQ(gca_next_acb(2), 4);
    // The freed place is used before the unused ones at the end, so an id can come back for a
    // different association. The block must start afresh, with GCA_CONCATENATE as its only flag.
    GCA_ASSOC_BLOCK* again = gca_add_acb();
    EXPECT_EQ(again->assoc_id, 3);
    EXPECT_EQ(again->flags, GCA_CONCATENATE);
    EXPECT_EQ(gca_find_acb(3), again);

    // ATTRIBS on one of them; DISASSOC deletes it.
    GCA_SERVICE_PARMS at{};
    at.gca_at.gca_association_id = 5;
    // Set by hand, since these associations have no peer. ATTRIBS has to translate the internal
    // bit into the GCA_HET that clients see.
    gca_find_acb(5)->flags2 |= GCA_HETERO;
    STATUS st = 0;
    EXPECT_EQ(QZGCa_cb_call(&cb, GCA_ATTRIBS, &at, 1, nullptr, -1, &st), OK);
    EXPECT_EQ(at.gca_at.gca_call_status, OK);
    EXPECT_EQ(at.gca_at.gca_flags, GCA_HET);
    GCA_SERVICE_PARMS da{};
    da.gca_da.gca_association_id = 5;
    EXPECT_EQ(QZGCa_cb_call(&cb, GCA_DISASSOC, &da, 1, nullptr, -1, &st), OK);
    EXPECT_EQ(da.gca_da.gca_call_status, OK);
    EXPECT_EQ(gca_find_acb(5), nullptr);
    // TERMINATE (TearDown) disassociates the rest.
}

// The association id is valid, so these calls pass the entry and fail inside the service: the call
// returns OK and the reason is in the record.
TEST_F(ServiceCall, SendAndReceiveRefuseUnusableCalls) {
    ASSERT_EQ(initiate(), OK);
    GCA_ASSOC_BLOCK* acb = gca_add_acb();
    ASSERT_NE(acb, nullptr);
    char buf[64] = {};
    // The length is the data length for SEND and the buffer length for RECEIVE. SEND may be as
    // short as 0 but not negative; RECEIVE must have room for at least the 24-byte header.
    const struct {
        i4 service;
        char* buffer;
        i4 length;
        STATUS want;
    } cases[] = {
        {GCA_SEND, nullptr, 10, E_GC0009_INV_BUF_ADDR},
        {GCA_SEND, buf, -1, E_GC0010_BUF_TOO_SMALL},
        {GCA_RECEIVE, nullptr, 64, E_GC0009_INV_BUF_ADDR},
        {GCA_RECEIVE, buf, 23, E_GC0010_BUF_TOO_SMALL},
        // A sound record on an association without a connection.
        {GCA_SEND, buf, 10, E_GC0023_ASSOC_RLSED},
        {GCA_RECEIVE, buf, 64, E_GC0023_ASSOC_RLSED},
    };
    for (const auto& c : cases) {
        GCA_SERVICE_PARMS p{};
        if (c.service == GCA_SEND) {
            p.gca_sd.gca_association_id = acb->assoc_id;
            p.gca_sd.gca_buffer = c.buffer;
            p.gca_sd.gca_data_length = c.length;
            p.gca_sd.gca_message_type = GCA_QUERY;
            p.gca_sd.gca_end_of_data = 1;
        } else {
            p.gca_rv.gca_association_id = acb->assoc_id;
            p.gca_rv.gca_buffer = c.buffer;
            p.gca_rv.gca_buffer_length = c.length;
        }
        STATUS st = 0;
        ASSERT_EQ(QZGCa_cb_call(&cb, c.service, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        EXPECT_EQ(p.gca_com.gca_call_status, c.want) << c.service << " " << c.length;
        // A refused call must not leave the association marked as sending; the cases share one
        // association, and a stale mark would carry over into the next.
        EXPECT_EQ(acb->flags & GCA_SEND_ACTIVE, 0);
    }
}

TEST_F(ServiceCall, RequestWithoutNameServerAddress) {
    // Both variables are removed so that the connection layer has no address to work out; the
    // failure then does not depend on the environment in which the tests run.
    unsetenv("QZ_GCN_PORT");
    unsetenv("QZ_INSTALLATION");
    ASSERT_EQ(initiate(), OK);
    GCA_SERVICE_PARMS p{};
    p.gca_rq.gca_target = const_cast<char*>("db");
    p.gca_rq.gca_protocol_level = 61;
    STATUS st = 0;
    ASSERT_EQ(QZGCa_cb_call(&cb, GCA_REQUEST, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
    // The connection layer's 0x12725 as the facility's status.
    EXPECT_EQ(p.gca_rq.gca_call_status, E_GC0025_NM_SRVR_ID_ERR);
    i4 id = p.gca_rq.gca_association_id;
    // The association is created before the connection is tried and stays after the failure, so
    // the client must still DISASSOC it or its place in the table remains taken.
    ASSERT_NE(gca_find_acb(id), nullptr) << "a failed REQUEST leaves its association";
    GCA_SERVICE_PARMS da{};
    da.gca_da.gca_association_id = id;
    ASSERT_EQ(QZGCa_cb_call(&cb, GCA_DISASSOC, &da, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
    EXPECT_EQ(gca_find_acb(id), nullptr);
}

// Clients share one facility and one association table. Ending one of two clients must neither
// shut the facility down nor remove associations that the other may be using.
TEST_F(ServiceCall, SecondClientsTerminateKeepsTheFacility) {
    ASSERT_EQ(initiate(), OK);
    GCA_CLIENT_BLOCK* other = nullptr;
    GCA_SERVICE_PARMS p{};
    p.gca_in.gca_client_protocol = 68;
    STATUS st = 0;
    ASSERT_EQ(QZGCa_cb_call(&other, GCA_INITIATE, &p, 1, nullptr, -1, &st), OK);
    ASSERT_EQ(p.gca_in.gca_call_status, OK);
    GCA_ASSOC_BLOCK* acb = gca_add_acb();
    ASSERT_NE(acb, nullptr);
    // Ends only the second client; its pointer is cleared while the fixture's cb stays valid for
    // TearDown.
    GCA_SERVICE_PARMS te{};
    ASSERT_EQ(QZGCa_cb_call(&other, GCA_TERMINATE, &te, 1, nullptr, -1, &st), OK);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(QZGCa_global.initialised, 1);
    EXPECT_EQ(gca_find_acb(acb->assoc_id), acb);
    // The last client's TERMINATE (TearDown) tears it down.
}

// Runs the interpreter from `row` on a bare SEND block with `depth` return
// addresses already stacked; returns the status the service completed with.
STATUS run_from(i4 row, i4 depth) {
    // gca_service resolves branches through gca_labels, so the table must be filled before a
    // program row is run outside the normal entry.
    gca_build_labels();
    GCA_SERVICE_PARMS parms{};
    GCA_SERVICE_STATE svc{};
    svc.service = GCA_SEND;
    svc.parms = &parms;
    svc.pc = row;
    svc.depth = depth;
    // The stacked addresses serve only to fill the stack; the cases used here never return to
    // them.
    for (i4 i = 0; i < depth; ++i) svc.ss[i] = row;
    gca_service(&svc);
    // Shows that the program reached a completion and did not stop halfway.
    EXPECT_EQ(svc.active, 0);
    return parms.gca_com.gca_call_status;
}

// Looks the rows up by pattern instead of by number, so the test survives shifts in the program.
// Label 78 is the common completion. Five addresses fill the stack: a further SA_GOSUB has to
// fail, and so does a return from an empty one.
TEST(StateProgram, ReturnStackLimits) {
    i4 gosub = -1, ret = -1;
    for (i4 r = 0; r + 1 < GCA_STATE_ROWS; ++r) {
        // The row after the SA_GOSUB must branch on error to 78, or the refused call would run on
        // into unrelated actions.
        if (gosub < 0 && gca_states[r].action == SA_GOSUB && gca_states[r + 1].action == SA_IFERR &&
            gca_states[r + 1].label == 78)
            gosub = r;
        if (ret < 0 && gca_states[r].action == SA_RETURN && gca_states[r].label == 78) ret = r;
    }
    // Without a match the index stays -1 and would point in front of the program.
    ASSERT_GE(gosub, 0);
    ASSERT_GE(ret, 0);
    // A sixth nested SA_GOSUB does not branch; the error path completes.
    EXPECT_EQ(run_from(gosub, 5), E_GC0001_ASSOC_FAIL);
    // SA_RETURN with nothing stacked goes to the common completion.
    EXPECT_EQ(run_from(ret, 0), E_GC0001_ASSOC_FAIL);
}

// The buffer becomes the smallest multiple of the chunk size that is not below GCA_NORMAL_SIZE,
// 4120: a chunk of 4096 needs two, 8192; 1000 needs five, 5000; 3000 needs two, 6000. A chunk of
// 12280 is large enough by itself. Chunk 0 keeps 4120 and counts as a chunk of that size.
TEST(SavParms, BufferSizeFollowsTheChunkSize) {
    const struct {
        i4 chunk;
        i4 want;
    } cases[] = {{12280, 12280}, {4096, 8192}, {1000, 5000}, {4120, 4120}, {0, 4120}, {3000, 6000}};
    for (const auto& c : cases) {
        GCA_ASSOC_BLOCK acb{};
        acb.size_advise = GCA_NORMAL_SIZE;
        acb.rcv_chan[0].size = acb.snd_chan[0].size = GCA_NORMAL_SIZE;
        GCA_SERVICE_STATE svc{};
        svc.acb = &acb;
        svc.gc.chunk_size = c.chunk;
        // Any value but -1 would do; the check below shows that the timeout is set back to none.
        svc.gc.timeout_ms = 500;
        gca_sav_parms(&svc);
        EXPECT_EQ(acb.size_advise, c.want) << "chunk " << c.chunk;
        EXPECT_EQ(acb.chunk_size, c.chunk ? c.chunk : GCA_NORMAL_SIZE) << "chunk " << c.chunk;
        EXPECT_EQ(svc.gc.timeout_ms, -1);
    }
}

// The same routine on an association that already has buffers: a larger chunk size must replace
// the block and set the channel pointers anew.
TEST_F(ServiceCall, SavParmsReallocatesTheBuffers) {
    ASSERT_EQ(initiate(), OK);
    GCA_ASSOC_BLOCK* acb = gca_add_acb();
    ASSERT_NE(acb, nullptr);
    acb->size_advise = GCA_NORMAL_SIZE;
    acb->rcv_chan[0].size = acb->snd_chan[0].size = GCA_NORMAL_SIZE;
    // Channel 0 carries normal messages and channel 1 expedited ones; only the normal size follows
    // the chunk size.
    acb->rcv_chan[1].size = acb->snd_chan[1].size = GCA_EXP_SIZE;
    gca_acb_buffers(acb);
    ASSERT_NE(acb->buffers, nullptr);
    GCA_SERVICE_STATE svc{};
    svc.acb = acb;
    svc.gc.chunk_size = 12280;
    gca_sav_parms(&svc);
    EXPECT_EQ(svc.gc.status, OK);
    ASSERT_NE(acb->buffers, nullptr);
    EXPECT_EQ(acb->rcv_chan[0].size, 12280);
    EXPECT_EQ(acb->snd_chan[0].size, 12280);
    // [16][receive][16][send][16][expedited receive][16][expedited send]
    EXPECT_EQ(acb->rcv_chan[0].base, acb->buffers + 16);
    // All four areas lie in one block with 16 bytes before each. Normal send data starts at 16 +
    // 12280 + 16 = 12312 and expedited receive data at 12312 + 12280 + 16 = 24608.
    EXPECT_EQ(acb->snd_chan[0].base, acb->rcv_chan[0].base + 12280 + 16);
    EXPECT_EQ(acb->rcv_chan[1].base, acb->snd_chan[0].base + 12280 + 16);
    EXPECT_EQ(acb->snd_chan[1].base, acb->rcv_chan[1].base + GCA_EXP_SIZE + 16);
    // The position must move along with the base, or it would still refer to the replaced block.
    EXPECT_EQ(acb->snd_chan[0].read, acb->snd_chan[0].base);
}

TEST_F(ServiceCall, ManagedObjects) {
    ASSERT_EQ(initiate(), OK);
    char value[300];
    i4 len = sizeof value;
    i4 perms = 0;
    // Client objects are addressed by their client id, whereas the facility's single values use
    // the instance "0".
    std::string id = std::to_string(cb->client_id);
    ASSERT_EQ(MOget(-1, "exp.gcf.gca.client.local_protocol", id.c_str(), &len, value, &perms), OK);
    EXPECT_EQ(std::stoi(value), 68);
    // The length is passed by address and may have been changed by the first call, so the full
    // size is set again.
    len = sizeof value;
    ASSERT_EQ(MOget(-1, "exp.gcf.gca.install_id", "0", &len, value, &perms), OK);
    EXPECT_STREQ(value, QZGCa_global.install_id);
    i4 old = QZGCa_global.trace_level;
    ASSERT_EQ(MOset(-1, "exp.gcf.gca.trace_level", "0", "1"), OK);
    EXPECT_EQ(QZGCa_global.trace_level, 1);
    // The trace level is global to the process; left at 1 it would affect later tests.
    QZGCa_global.trace_level = old;
    // A counter can be read but not set from outside.
    EXPECT_NE(MOset(-1, "exp.gcf.gca.msgs_in", "0", "5"), OK);
}

// Descriptors and tuples are followed by more messages, so they do not end a group; a response
// does. For GCA_RETPROC it depends on the protocol level: it ends the group up to 59 and no longer
// does from 60.
TEST(EndOfGroup, Rule) {
    EXPECT_FALSE(gca_is_eog(GCA_TUPLES, 68));
    EXPECT_FALSE(gca_is_eog(GCA_TDESCR, 68));
    EXPECT_FALSE(gca_is_eog(GCA_TO_DESCR, 68));
    EXPECT_TRUE(gca_is_eog(GCA_RESPONSE, 68));
    EXPECT_TRUE(gca_is_eog(GCA_RETPROC, 59));
    EXPECT_FALSE(gca_is_eog(GCA_RETPROC, 60));
}

}  // namespace
