// The retrieve loop over exact server bytes, called as a program's select
// loop calls it: which error ends the loop. Driven through the stand-in of
// the communication facility.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "embed/hdr/sqlca.h"
#include "embed/runtime/lq_fuzz.h"

using cgcfake::Body;

namespace {

// Errors are checked in the SQLCA, not printed.
i4 quiet(i4*) { return 0; }

class Retrieve : public ::testing::Test {
protected:
    void SetUp() override {
        QZLQthThread();
        QZglbcb->error_handler = quiet;
    }
};

// GCA_TD_DATA of one unnamed column.
std::string descriptor(i2 type, i4 length) {
    Body b;
    b.i4v(length).i4v(0).i4v(1).i4v(1);
    b.i4v(0).i4v(length).i2v(type).i2v(0).i4v(0);
    return b.b;
}

std::string response(i4 rows) {
    GCA_RE_DATA re{};
    re.gca_rowcount = rows;
    return std::string(reinterpret_cast<const char*>(&re), sizeof re);
}

struct Outcome {
    i4 rows = 0;   // rows the loop handed out
    i4 sqlcode = 0;
    i4 local = 0;
    std::string sqlstate;
};

// A select of one column of `type` and `length` whose rows are `tuples`
// (`count` of them): the loop reads each row's column with `read` until
// QZnextget gives no more, then ends the statement.
Outcome select_loop(lqfuzz::Session& s, i2 type, i4 length, const std::string& tuples, i4 count,
                    const std::function<void()>& read) {
    s.scope.f.in.push_back({GCA_TDESCR, descriptor(type, length), true});
    cgcfake::queue(s.scope.f, GCA_TUPLES, tuples, 500);
    s.scope.f.in.push_back({GCA_RESPONSE, response(count), true});
    SQLCA ca{};
    static char state[6];
    QZsqInit(&ca);
    QZsqGdInit(DB_CHR_TYPE, state);
    QZwritio(0, nullptr, 1, 32, 0, "select c from t");
    QZretinit(nullptr, 0);
    Outcome o;
    while (QZnextget() != 0) {
        ++o.rows;
        read();
    }
    QZsqFlush(nullptr, 0);
    s.ses->ses_sqlca = nullptr;
    o.sqlcode = ca.sqlcode;
    o.local = ca.sqlerrd[0];
    o.sqlstate.assign(state, 5);
    QZsqGdInit(0, nullptr);
    return o;
}

// Rows of a nullable smallint read into a 1-byte integer without an
// indicator: an overflow is only a warning and the loop runs on, but an
// error in a later row (a NULL without an indicator) ends it, even after
// an earlier row's warning, and is the statement's error.
TEST_F(Retrieve, AnErrorAfterAnEarlierRowsWarningEndsTheLoop) {
    auto smallint = [](std::initializer_list<i4> values) {
        Body b;
        for (i4 v : values) {
            if (v == INT32_MIN)
                b.i2v(0).u1(1);
            else
                b.i2v(static_cast<i2>(v)).u1(0);
        }
        return b.b;
    };
    struct Case {
        const char* what;
        std::string rows;
        i4 handed_out;
        i4 sqlcode;
        STATUS local;
        std::vector<i4> stored;
    };
    const Case cases[] = {
        {"overflow, NULL, 5", smallint({300, INT32_MIN, 5}), 2, -GE_NULL_NO_IND, E_LQ000E_NULL_NO_INDICATOR, {}},
        {"5, overflow, NULL, 6", smallint({5, 300, INT32_MIN, 6}), 3, -GE_NULL_NO_IND, E_LQ000E_NULL_NO_INDICATOR,
         {5}},
        {"overflow, 5, 6: warnings only", smallint({300, 5, 6}), 3, -GE_OVERFLOW, E_LQ000B_CVT_OVERFLOW_COLUMN,
         {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lqfuzz::Session s;
        std::vector<i4> stored;
        const Outcome o = select_loop(s, -DB_INT_TYPE, 3, c.rows, static_cast<i4>(c.rows.size() / 3), [&] {
            i1 v = 0x5a;
            if (QZgetdomio(nullptr, 1, DB_INT_TYPE, 1, &v) != 0 && v != 0x5a) stored.push_back(v);
        });
        EXPECT_EQ(o.rows, c.handed_out);
        EXPECT_EQ(o.sqlcode, c.sqlcode);
        EXPECT_EQ(o.local, static_cast<i4>(c.local));
        EXPECT_EQ(stored, c.stored);
    }
}

}  // namespace
