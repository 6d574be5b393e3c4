// The retrieve loop over exact server bytes, called as a program's select
// loop calls it: which host variables take a long value, what a refused
// one is left holding, and which error ends the loop. Driven through the
// stand-in of the communication facility.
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

// A nullable long value in a row: head, one segment, end, null byte.
std::string long_value(const std::string& data) {
    Body b;
    b.i4v(0).i4v(0).i4v(0);
    if (!data.empty()) b.i4v(1).i2v(static_cast<i2>(data.size())).raw(data);
    b.i4v(0).u1(0);
    return b.b;
}
std::string long_null() {
    Body b;
    b.i4v(0).i4v(0).i4v(0).i4v(0).u1(1);
    return b.b;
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

// A read handler taking the value with GET DATA into the host variable
// it is given, then ending the read (a refused GET DATA says "end" but
// has not read to it).
struct HandlerHost {
    i4 type, length;
    void* address;
};
i4 get_into(void* arg) {
    const auto* h = static_cast<const HandlerHost*>(arg);
    i4 len = 0, end = 0;
    QZLQlgd_LoGetData(1, h->type, h->length, h->address, 0, &len, &end);
    QZLQled_LoEndData();
    return 0;
}

// A long varchar or long byte value goes into a string or byte variable,
// or a descriptor of such a type; any other variable is refused as a pair
// the row reader cannot convert, and keeps every byte it had (a decimal
// variable's declared length, precision * 256 + scale, is no room at all).
// The same holds for a read handler's GET DATA.
TEST_F(Retrieve, LongValuesGoOnlyIntoStringAndByteVariables) {
    struct Host {
        const char* what;
        i2 type;
        i4 length;
        i2 dbv_type;   // for a descriptor (type 44): its datatype, length `length`
        bool taken;
    };
    const Host hosts[] = {
        {"float", DB_FLT_TYPE, 8, 0, false},
        {"integer", DB_INT_TYPE, 4, 0, false},
        {"decimal(5,2)", DB_DEC_TYPE, 5 * 256 + 2, 0, false},
        {"date", DB_DTE_TYPE, 12, 0, false},
        {"boolean", DB_BOO_TYPE, 1, 0, false},
        {"8-byte value", 45, 8, 0, false},
        {"decimal text", 53, 20, 0, false},
        {"integer descriptor", DB_DBV_TYPE_HOST, 4, DB_INT_TYPE, false},
        {"C string", DB_CHR_TYPE, 20, 0, true},
        {"char", DB_CHA_TYPE, 8, 0, true},
        {"varchar", DB_VCH_TYPE, 12, 0, true},
        {"byte", DB_BYTE_TYPE, 8, 0, true},
        {"long byte descriptor", DB_DBV_TYPE_HOST, 40, DB_LBYTE_TYPE, true},
    };
    for (const i2 column : {static_cast<i2>(-22), static_cast<i2>(-25)}) {
        for (const bool handler : {false, true}) {
            for (const Host& h : hosts) {
                SCOPED_TRACE(std::string(h.what) + (column == -22 ? ", long varchar" : ", long byte") +
                             (handler ? ", GET DATA" : ""));
                lqfuzz::Session s;
                std::string host(64, '\x5a');
                DB_VALUE_DESC dbv{host.data(), h.length, h.dbv_type, 0, -1};
                void* address = h.type == DB_DBV_TYPE_HOST ? static_cast<void*>(&dbv) : host.data();
                HandlerHost hh{h.type, h.length, address};
                i2 ind = 9;
                const Outcome o = select_loop(s, column, 12, long_value("hello"), 1, [&] {
                    if (handler)
                        QZLQldh_LoDataHandler(1, &ind, get_into, &hh);
                    else
                        QZgetdomio(&ind, 1, h.type, h.length, address);
                });
                EXPECT_EQ(o.rows, 1);
                if (h.taken) {
                    EXPECT_EQ(o.sqlcode, 0) << std::hex << o.local;
                    const size_t at = h.type == DB_VCH_TYPE ? 2 : h.type == DB_DBV_TYPE_HOST && !handler ? 12 : 0;
                    EXPECT_EQ(host.substr(at, 5), "hello");
                } else {
                    EXPECT_EQ(o.sqlcode, -GE_CONVERSION);
                    EXPECT_EQ(o.local, static_cast<i4>(E_LQ000A_CVT_COLUMN));
                    EXPECT_EQ(o.sqlstate, "22005");
                    EXPECT_EQ(host, std::string(64, '\x5a')) << "nothing stored";
                }
            }
        }
    }
}

// A NULL long value is refused by a number variable as any value is: the
// pair cannot be converted, indicator or not.
TEST_F(Retrieve, NullLongValueIntoANumberVariableIsRefusedToo) {
    lqfuzz::Session s;
    double d = 7;
    i2 ind = 9;
    const Outcome o = select_loop(s, -22, 12, long_null(), 1, [&] { QZgetdomio(&ind, 1, DB_FLT_TYPE, 8, &d); });
    EXPECT_EQ(o.sqlcode, -GE_CONVERSION);
    EXPECT_EQ(o.local, static_cast<i4>(E_LQ000A_CVT_COLUMN));
    EXPECT_EQ(d, 7);
    EXPECT_EQ(ind, 0);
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
