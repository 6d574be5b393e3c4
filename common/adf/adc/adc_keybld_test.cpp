// Key building as a table of predicates (operator, column type, nullable,
// value) with the key type and keys expected, the strict-inequality step
// at each type's limits, and the completion of keys that a datatype's
// key-build routine leaves (through a stand-in routine put in a catalog
// row for the test).

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adc.h"
#include "common/hdr/adi.h"

namespace {

// Lies outside the key values the tables expect, so an untouched buffer can't pass for a built
// key.
constexpr i4 NO_KEY = -999;  // the key was not written

// A fatal failure in SetUp makes gtest skip the test body, so no test runs on a session that did
// not start.
class KeyBuild : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(adftest::init_session(scb_), E_DB_OK); }
    ADF_SESSION_BLOCK scb_;
};

// An integer key of 4 bytes, nullable or not, filled with a marker.
struct IntKey {
    // The indicator starts at 0x02: a NULL sets bit 0, a value clears it.
    explicit IntKey(bool nullable) : bytes(nullable ? 5 : 4, 0x77) {
        // The indicator is the last byte, after the four value bytes. Starting from 0x02 lets a
        // test tell three states apart: 0x02 is untouched, bit 0 set is NULL, and 0 is a value
        // written by the call.
        if (nullable) bytes[4] = 0x02;
        // The descriptor points into this object's own vector, so an IntKey must stay alive and
        // its vector unresized while a request uses it. A copied IntKey would still describe the
        // buffer of the original. A negative type marks the nullable form, whose length of 5
        // counts the indicator.
        desc = {bytes.data(), static_cast<i4>(bytes.size()), static_cast<i2>(nullable ? -DB_INT_TYPE : DB_INT_TYPE),
                0, -1};
    }
    // The filler pattern 0x77777777 is reported as NO_KEY, so a case can't expect that number as a
    // real key.
    i4 value() const {
        i4 v;
        std::memcpy(&v, bytes.data(), 4);
        return v == 0x77777777 ? NO_KEY : v;
    }
    // A 4-byte key has no indicator and so is never NULL here. Other bits are ignored, so the
    // starting 0x02 doesn't read as NULL.
    bool null() const { return bytes.size() == 5 && (bytes[4] & 1); }
    std::vector<u_i1> bytes;
    DB_VALUE_DESC desc;
};

// One predicate with the outcome expected. When low_null or high_null is set, only the indicator
// of that key is tested and the number beside it is not compared.
struct Case {
    const char* what;
    i2 op;
    bool nullable_column;
    std::optional<i4> value;  // nullopt: a NULL comparand
    u_i4 language;
    i4 keytype;
    i4 low, high;             // NO_KEY when not written
    bool low_null, high_null;
    i2 op_after;
};

TEST_F(KeyBuild, IntegerPredicates) {
    constexpr i4 MAX = INT32_MAX, MIN = INT32_MIN;
    // A strict comparison is turned into an inclusive one by moving the key one step: x > 5 gives
    // low key 6 with >=. At the type's limit there is no next value, so x > max keeps both key and
    // operator. A predicate that can match nothing gets inverted bounds, low MAX and high MIN. On
    // a nullable column, "is not null" expects ADC_KHIGHKEY instead of ADC_KALLMATCH, since
    // matching all rows would take in the NULLs.
    const Case cases[] = {
        {"x > 5", ADC_OP_GT, false, 5, DB_SQL, ADC_KLOWKEY, 6, MAX, false, false, ADC_OP_GE},
        {"x > max", ADC_OP_GT, false, MAX, DB_SQL, ADC_KLOWKEY, MAX, MAX, false, false, ADC_OP_GT},
        {"x >= 5", ADC_OP_GE, false, 5, DB_SQL, ADC_KLOWKEY, 5, MAX, false, false, ADC_OP_GE},
        {"x < 5", ADC_OP_LT, false, 5, DB_SQL, ADC_KHIGHKEY, MIN, 4, false, false, ADC_OP_LE},
        {"x < min", ADC_OP_LT, false, MIN, DB_SQL, ADC_KHIGHKEY, MIN, MIN, false, false, ADC_OP_LT},
        {"x <= 5", ADC_OP_LE, false, 5, DB_SQL, ADC_KHIGHKEY, MIN, 5, false, false, ADC_OP_LE},
        {"x = 5", ADC_OP_EQ, false, 5, DB_SQL, ADC_KEXACT, 5, 5, false, false, ADC_OP_EQ},
        {"x = 5, nullable", ADC_OP_EQ, true, 5, DB_SQL, ADC_KEXACT, 5, 5, false, false, ADC_OP_EQ},
        {"x <> 5 SQL", ADC_OP_NE, false, 5, DB_SQL, ADC_KNOTEQ, 5, 5, false, false, ADC_OP_NE},
        {"x <> 5 QUEL", ADC_OP_NE, false, 5, DB_QUEL, ADC_KALLMATCH, MIN, MAX, false, false, ADC_OP_NE},
        {"x <> 5 QUEL, nullable", ADC_OP_NE, true, 5, DB_QUEL, ADC_KHIGHKEY, MIN, MAX, false, false, ADC_OP_NE},
        {"x not like", ADC_OP_NOTLIKE, false, 5, DB_SQL, ADC_KALLMATCH, MIN, MAX, false, false, ADC_OP_NOTLIKE},
        {"x is null", ADC_OP_ISNULL, false, 5, DB_SQL, ADC_KNOMATCH, MAX, MIN, false, false, ADC_OP_ISNULL},
        {"x is null, nullable", ADC_OP_ISNULL, true, 5, DB_SQL, ADC_KEXACT, NO_KEY, NO_KEY, true, true,
         ADC_OP_ISNULL},
        {"x is not null", ADC_OP_NOTNULL, false, 5, DB_SQL, ADC_KALLMATCH, MIN, MAX, false, false, ADC_OP_NOTNULL},
        {"x is not null, nullable", ADC_OP_NOTNULL, true, 5, DB_SQL, ADC_KHIGHKEY, MIN, MAX, false, false,
         ADC_OP_NOTNULL},
        {"x = NULL", ADC_OP_EQ, true, std::nullopt, DB_SQL, ADC_KNOMATCH, MAX, MIN, false, false, ADC_OP_EQ},
        {"x > NULL", ADC_OP_GT, false, std::nullopt, DB_SQL, ADC_KNOMATCH, MAX, MIN, false, false, ADC_OP_GT},
        {"x == NULL, nullable", ADC_OP_NULLEQ, true, std::nullopt, DB_SQL, ADC_KEXACT, NO_KEY, NO_KEY, true, true,
         ADC_OP_NULLEQ},
        {"x == NULL", ADC_OP_NULLEQ, false, std::nullopt, DB_SQL, ADC_KNOMATCH, MAX, MIN, false, false,
         ADC_OP_NULLEQ},
        {"x == 5, nullable", ADC_OP_NULLEQ, true, 5, DB_SQL, ADC_KEXACT, 5, 5, false, false, ADC_OP_NULLEQ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each case because the session block is shared by the whole loop and <> gives a
        // different key type in SQL and QUEL.
        scb_.scb_query_language = c.language;
        // Fresh buffers per case, so a key left over from the case before can't satisfy this one.
        IntKey lo(c.nullable_column), hi(c.nullable_column);
        // The comparand is nullable so that it can be NULL.
        u_i1 v[5] = {};
        // The array starts zeroed, so copying four bytes leaves the indicator at 0, meaning not
        // NULL. Without a value, bit 0 of the indicator is set instead.
        if (c.value) std::memcpy(v, &*c.value, 4);
        else v[4] = 1;
        ADF_KEY_REQUEST rq{};
        rq.kr_value = {v, 5, -DB_INT_TYPE, 0, -1};
        rq.kr_opid = c.op;
        rq.kr_lokey = lo.desc;
        rq.kr_hikey = hi.desc;
        // A nonzero error is planted so that the later check for 0 shows the call itself clears it
        // on success.
        scb_.scb_error.err_id = 0x12345;
        ASSERT_EQ(adc_keybld(&scb_, &rq), E_DB_OK) << std::hex << scb_.scb_error.err_id;
        EXPECT_EQ(scb_.scb_error.err_id, 0);
        EXPECT_EQ(rq.kr_keytype, c.keytype);
        // For a NULL key only the indicator counts. The table holds NO_KEY for its value, which is
        // never looked at in this branch.
        if (c.low_null) EXPECT_TRUE(lo.null());
        else EXPECT_EQ(lo.value(), c.low);
        if (c.high_null) EXPECT_TRUE(hi.null());
        else EXPECT_EQ(hi.value(), c.high);
        // A key written as a value is not NULL.
        if (c.nullable_column && !c.low_null && c.low != NO_KEY) {
            EXPECT_EQ(lo.bytes[4], 0);
        }
        // The request is both input and output: kr_opid comes back as the operator that goes with
        // the stepped key, or unchanged when no step was made.
        EXPECT_EQ(rq.kr_opid, c.op_after);
    }
}

// The operator alone decides the key, so the value descriptor has no data. ISFALSE and NOTFALSE
// both give key 0 and differ only in the key type, exact against not-equal; ISTRUE and NOTTRUE do
// the same with key 1.
TEST_F(KeyBuild, TruthOperators) {
    const struct {
        i2 op;
        i4 keytype;
        u_i1 key;
    } cases[] = {
        {ADC_OP_ISFALSE, ADC_KEXACT, 0},
        {ADC_OP_NOTFALSE, ADC_KNOTEQ, 0},
        {ADC_OP_ISTRUE, ADC_KEXACT, 1},
        {ADC_OP_NOTTRUE, ADC_KNOTEQ, 1},
    };
    for (const auto& c : cases) {
        // 9 is neither truth value and the indicator starts as NULL, so both bytes have to be
        // written for the checks to pass.
        u_i1 lo[2] = {9, 1}, hi[2] = {9, 1};
        ADF_KEY_REQUEST rq{};
        rq.kr_value = {nullptr, 1, DB_BOO_TYPE, 0, -1};
        rq.kr_opid = c.op;
        rq.kr_lokey = {lo, 2, -DB_BOO_TYPE, 0, -1};
        rq.kr_hikey = {hi, 2, -DB_BOO_TYPE, 0, -1};
        ASSERT_EQ(adc_keybld(&scb_, &rq), E_DB_OK) << c.op;
        EXPECT_EQ(rq.kr_keytype, c.keytype) << c.op;
        EXPECT_EQ(lo[0], c.key) << c.op;
        EXPECT_EQ(hi[0], c.key) << c.op;
        EXPECT_EQ(lo[1], 0) << c.op;
    }
    // A key that is not boolean is refused.
    i4 key = 0;
    // Only the low key is described; the rest of the request stays zeroed. The integer key type
    // must be refused before a key is built.
    ADF_KEY_REQUEST rq{};
    rq.kr_opid = ADC_OP_ISTRUE;
    rq.kr_lokey = {&key, 4, DB_INT_TYPE, 0, -1};
    EXPECT_EQ(adc_keybld(&scb_, &rq), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}

TEST_F(KeyBuild, CopiedTypesBesidesIntegers) {
    // Money: x < 10.00 becomes x <= 9.99 with the lowest money as low key.
    f8 value = 1000.0, lo = 7, hi = 7;
    ADF_KEY_REQUEST rq{};
    rq.kr_value = {&value, 8, DB_MNY_TYPE, 0, -1};
    rq.kr_opid = ADC_OP_LT;
    rq.kr_lokey = {&lo, 8, DB_MNY_TYPE, 0, -1};
    rq.kr_hikey = {&hi, 8, DB_MNY_TYPE, 0, -1};
    ASSERT_EQ(adc_keybld(&scb_, &rq), E_DB_OK);
    EXPECT_EQ(rq.kr_keytype, ADC_KHIGHKEY);
    EXPECT_EQ(hi, 999.0);
    EXPECT_EQ(lo, -99999999999999.0);
    EXPECT_EQ(rq.kr_opid, ADC_OP_LE);

    // Float: no step; > becomes >= with the key unchanged.
    f8 f = 2.5, flo = 0, fhi = 0;
    // The request is cleared between calls because the previous one rewrote kr_opid and
    // kr_keytype.
    rq = {};
    rq.kr_value = {&f, 8, DB_FLT_TYPE, 0, -1};
    rq.kr_opid = ADC_OP_GT;
    rq.kr_lokey = {&flo, 8, DB_FLT_TYPE, 0, -1};
    rq.kr_hikey = {&fhi, 8, DB_FLT_TYPE, 0, -1};
    ASSERT_EQ(adc_keybld(&scb_, &rq), E_DB_OK);
    EXPECT_EQ(rq.kr_keytype, ADC_KLOWKEY);
    EXPECT_EQ(flo, 2.5);
    // No upper bound follows from f > 2.5, so the high key is filled with the top value used for
    // floats.
    EXPECT_EQ(fhi, 1e37);
    EXPECT_EQ(rq.kr_opid, ADC_OP_GE);

    // Decimal of the same precision is copied; only the high key wanted.
    u_i1 pk[3] = {0x01, 0x23, 0x4C}, dlo[3] = {}, dhi[3] = {};
    rq = {};
    rq.kr_value = {pk, 3, DB_DEC_TYPE, 5 * 256 + 1, -1};
    rq.kr_opid = ADC_OP_EQ;
    // A null data pointer says this key is not wanted; type, length and precision are still given.
    rq.kr_lokey = {nullptr, 3, DB_DEC_TYPE, 5 * 256 + 1, -1};
    rq.kr_hikey = {dhi, 3, DB_DEC_TYPE, 5 * 256 + 1, -1};
    ASSERT_EQ(adc_keybld(&scb_, &rq), E_DB_OK);
    EXPECT_EQ(rq.kr_keytype, ADC_KEXACT);
    EXPECT_EQ(0, std::memcmp(dhi, pk, 3));
    EXPECT_EQ(0, std::memcmp(dlo, "\0\0\0", 3));
}

TEST_F(KeyBuild, OtherValuesGoToTheDatatypesRoutine) {
    // A 2-byte integer value for a 4-byte key column is not a plain copy:
    // the integer key routine decides and the key is completed from its type.
    i2 value = 5;
    i4 lo = 0, hi = 0;
    ADF_KEY_REQUEST rq{};
    rq.kr_value = {&value, 2, DB_INT_TYPE, 0, -1};
    rq.kr_opid = ADC_OP_EQ;
    rq.kr_lokey = {&lo, 4, DB_INT_TYPE, 0, -1};
    rq.kr_hikey = {&hi, 4, DB_INT_TYPE, 0, -1};
    ASSERT_EQ(adc_keybld(&scb_, &rq), E_DB_OK);
    EXPECT_EQ(rq.kr_keytype, ADC_KEXACT);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 5);

    // A value not known yet of a type that is not coerced implicitly ends
    // with the operator's key type (7 when the types differ).
    rq.kr_value.db_data = nullptr;
    rq.kr_value.db_datatype = DB_MNY_TYPE;
    rq.kr_opid = ADC_OP_LT;
    ASSERT_EQ(adc_keybld(&scb_, &rq), E_DB_OK);
    EXPECT_EQ(rq.kr_keytype, ADC_KALLMATCH);

    // Operators that give no key, and unknown datatypes.
    rq.kr_value = {&value, 2, DB_INT_TYPE, 0, -1};
    rq.kr_opid = 1;
    EXPECT_EQ(adc_keybld(&scb_, &rq), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD3002_BAD_KEYOP);
    // A valid operator again, leaving the unknown datatype as the sole cause of the second error.
    rq.kr_opid = ADC_OP_EQ;
    rq.kr_lokey.db_datatype = 127;
    EXPECT_EQ(adc_keybld(&scb_, &rq), E_DB_ERROR);
    EXPECT_EQ(scb_.scb_error.err_id, E_AD2004_BAD_DTID);
}

// A stand-in key routine for char keys: writes 'm' into the low key and
// leaves the key type it is told to, and records what it was given.
i4 g_fake_keytype;
// A shallow copy: operator, types and lengths can be checked after the call, but the data pointers
// may refer to buffers that have changed or gone since.
ADF_KEY_REQUEST g_seen;
DB_STATUS fake_keybld(ADF_SESSION_BLOCK*, ADF_KEY_REQUEST* rq) {
    // Recorded before anything is written, so g_seen shows the request as it arrived. The high key
    // is never touched here; what a test finds in it comes from the caller or from the completion
    // step.
    g_seen = *rq;
    if (rq->kr_lokey.db_data) std::memset(rq->kr_lokey.db_data, 'm', static_cast<size_t>(rq->kr_lokey.db_length));
    rq->kr_keytype = g_fake_keytype;
    return E_DB_OK;
}

class KeyCompletion : public KeyBuild {
protected:
    void SetUp() override {
        KeyBuild::SetUp();
        row_ = Adf_globs->srv_dt_index[DB_CHA_TYPE];
        saved_ = row_->dt_services.keybld;
        row_->dt_services.keybld = fake_keybld;
    }
    // gtest runs this even after a failed ASSERT in the test body, so later tests get the real
    // routine back.
    void TearDown() override { row_->dt_services.keybld = saved_; }
    ADI_DT_ROW* row_ = nullptr;
    ADF_KEYBLD_FUNC saved_ = nullptr;
};

TEST_F(KeyCompletion, KeysCompletedByTheKeyTypeLeft) {
    const struct {
        i4 keytype;
        i2 op;
        const char* low;
        const char* high;
        i2 op_after;
    } cases[] = {
        {ADC_KNOMATCH, ADC_OP_EQ, "\xFF\xFF\xFF", "\0\0\0", ADC_OP_EQ},
        {ADC_KEXACT, ADC_OP_EQ, "mmm", "mmm", ADC_OP_EQ},
        {ADC_KHIGHKEY, ADC_OP_LT, "\0\0\0", "mml", ADC_OP_LE},  // high key as the caller had it
        {ADC_KLOWKEY, ADC_OP_GT, "mmn", "\xFF\xFF\xFF", ADC_OP_GE},
        {ADC_KALLMATCH, ADC_OP_EQ, "\0\0\0", "\xFF\xFF\xFF", ADC_OP_EQ},
        {ADC_KRANGE, ADC_OP_LIKE, "mmm", "hhh", ADC_OP_LIKE},
        {ADC_KNOTEQ, ADC_OP_NE, "mmm", "hhh", ADC_OP_NE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keytype);
        g_fake_keytype = c.keytype;
        char value[3] = {'a', 'b', 'c'}, lo[4] = "lll", hi[4] = "hhh";
        ADF_KEY_REQUEST rq{};
        rq.kr_value = {value, 3, DB_CHA_TYPE, 0, -1};
        rq.kr_opid = c.op;
        rq.kr_lokey = {lo, 3, DB_CHA_TYPE, 0, -1};
        rq.kr_hikey = {hi, 3, DB_CHA_TYPE, 0, -1};
        if (c.keytype == ADC_KHIGHKEY) std::memcpy(hi, "mmm", 3);
        ASSERT_EQ(adc_keybld(&scb_, &rq), E_DB_OK) << std::hex << scb_.scb_error.err_id;
        EXPECT_EQ(rq.kr_keytype, c.keytype);
        // Compared by length because expected keys may hold zero bytes, at which a string
        // comparison would stop.
        EXPECT_EQ(0, std::memcmp(lo, c.low, 3)) << std::string(lo, 3);
        EXPECT_EQ(0, std::memcmp(hi, c.high, 3)) << std::string(hi, 3);
        EXPECT_EQ(rq.kr_opid, c.op_after);
    }
}

TEST_F(KeyCompletion, NullableRequestsReachTheRoutineAsPlainCopies) {
    g_fake_keytype = ADC_KEXACT;
    // The fourth byte is the indicator. Both keys start as NULL, so a cleared indicator in the
    // result proves it was written.
    char value[4] = {'a', 'b', 'c', 0}, lo[4] = {'l', 'l', 'l', 1}, hi[4] = {'h', 'h', 'h', 1};
    ADF_KEY_REQUEST rq{};
    rq.kr_value = {value, 4, -DB_CHA_TYPE, 0, -1};
    rq.kr_opid = ADC_OP_NULLEQ;
    rq.kr_lokey = {lo, 4, -DB_CHA_TYPE, 0, -1};
    rq.kr_hikey = {hi, 4, -DB_CHA_TYPE, 0, -1};
    ASSERT_EQ(adc_keybld(&scb_, &rq), E_DB_OK);
    // With the NULL case settled beforehand, null-safe equality reaches the routine as plain
    // equality, on a positive type one byte shorter. The caller's own request must still show
    // ADC_OP_NULLEQ afterwards.
    EXPECT_EQ(g_seen.kr_opid, ADC_OP_EQ);
    EXPECT_EQ(g_seen.kr_value.db_datatype, DB_CHA_TYPE);
    EXPECT_EQ(g_seen.kr_value.db_length, 3);
    EXPECT_EQ(g_seen.kr_lokey.db_datatype, DB_CHA_TYPE);
    EXPECT_EQ(g_seen.kr_lokey.db_length, 3);
    EXPECT_EQ(rq.kr_opid, ADC_OP_NULLEQ);
    EXPECT_EQ(rq.kr_keytype, ADC_KEXACT);
    // Built with an explicit length of 4 so that the indicator byte takes part in the comparison.
    EXPECT_EQ(std::string(lo, 4), std::string("mmm\0", 4));
    EXPECT_EQ(std::string(hi, 4), std::string("mmm\0", 4));

    // Only the high key wanted: it is built in the low key's place.
    char only[3] = {'h', 'h', 'h'};
    rq = {};
    rq.kr_value = {value, 3, DB_CHA_TYPE, 0, -1};
    rq.kr_opid = ADC_OP_EQ;
    rq.kr_lokey = {nullptr, 3, DB_CHA_TYPE, 0, -1};
    rq.kr_hikey = {only, 3, DB_CHA_TYPE, 0, -1};
    ASSERT_EQ(adc_keybld(&scb_, &rq), E_DB_OK);
    EXPECT_EQ(std::string(only, 3), "mmm");
}

// Calls adc_ixopt directly; it takes no session, so no fixture is needed.
TEST(KeyStep, StrictInequalitiesAtEachTypesLimits) {
    struct Step {
        const char* what;
        i2 type;
        i2 op;
        std::vector<u_i1> key;
        std::vector<u_i1> after;
        i2 op_after;
    };
    // Keeps the first n bytes of the i8, which on a little-endian host are the low-order ones:
    // le(-32767, 2) gives 01 80.
    const auto le = [](i8 v, int n) {
        std::vector<u_i1> b(static_cast<size_t>(n));
        std::memcpy(b.data(), &v, static_cast<size_t>(n));
        return b;
    };
    // For character types only the last byte moves and there is no carry, so 'a' 0xFF stays
    // strict. Varying-length keys begin with a two-byte count: {2, 0, 'a', 'b'} is a full
    // varchar(2) and can step, while a count of 0 leaves nothing to step. The byte type relaxes >
    // to >= without moving the key, giving a bound that takes in the key itself.
    const std::vector<Step> steps = {
        {"i1 > 5", DB_INT_TYPE, ADC_OP_GT, le(5, 1), le(6, 1), ADC_OP_GE},
        {"i1 > 127", DB_INT_TYPE, ADC_OP_GT, le(127, 1), le(127, 1), ADC_OP_GT},
        {"i1 < -128", DB_INT_TYPE, ADC_OP_LT, le(-128, 1), le(-128, 1), ADC_OP_LT},
        {"i2 > 32767", DB_INT_TYPE, ADC_OP_GT, le(32767, 2), le(32767, 2), ADC_OP_GT},
        {"i2 < -32767", DB_INT_TYPE, ADC_OP_LT, le(-32767, 2), le(-32768, 2), ADC_OP_LE},
        {"i4 < min", DB_INT_TYPE, ADC_OP_LT, le(INT32_MIN, 4), le(INT32_MIN, 4), ADC_OP_LT},
        {"i8 > max-1", DB_INT_TYPE, ADC_OP_GT, le(INT64_MAX - 1, 8), le(INT64_MAX, 8), ADC_OP_GE},
        {"i8 > max", DB_INT_TYPE, ADC_OP_GT, le(INT64_MAX, 8), le(INT64_MAX, 8), ADC_OP_GT},
        {"i8 < min", DB_INT_TYPE, ADC_OP_LT, le(INT64_MIN, 8), le(INT64_MIN, 8), ADC_OP_LT},
        {"char > ab", DB_CHA_TYPE, ADC_OP_GT, {'a', 'b'}, {'a', 'c'}, ADC_OP_GE},
        {"char > a\\xFF", DB_CHA_TYPE, ADC_OP_GT, {'a', 0xFF}, {'a', 0xFF}, ADC_OP_GT},
        {"char < a\\0", DB_CHA_TYPE, ADC_OP_LT, {'a', 0}, {'a', 0}, ADC_OP_LT},
        {"varchar(2) < ab", DB_VCH_TYPE, ADC_OP_LT, {2, 0, 'a', 'b'}, {2, 0, 'a', 'a'}, ADC_OP_LE},
        // 'aaz' < 'ab' but above 'aa': a key shorter than its room stays strict.
        {"varchar(3) < ab", DB_VCH_TYPE, ADC_OP_LT, {2, 0, 'a', 'b', 'z'}, {2, 0, 'a', 'b', 'z'}, ADC_OP_LT},
        {"text(3) > ab", DB_TXT_TYPE, ADC_OP_GT, {2, 0, 'a', 'b', 0}, {2, 0, 'a', 'b', 0}, ADC_OP_GT},
        {"varchar > ''", DB_VCH_TYPE, ADC_OP_GT, {0, 0, 'a', 'b'}, {0, 0, 'a', 'b'}, ADC_OP_GT},
        {"text > a\\xFF", DB_TXT_TYPE, ADC_OP_GT, {2, 0, 'a', 0xFF}, {2, 0, 'a', 0xFF}, ADC_OP_GT},
        {"byte > x", DB_BYTE_TYPE, ADC_OP_GT, {'x'}, {'x'}, ADC_OP_GE},
        {"= stays", DB_INT_TYPE, ADC_OP_EQ, le(5, 4), le(5, 4), ADC_OP_EQ},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // A working copy, since the key is stepped in place and the table is const.
        std::vector<u_i1> key = s.key;
        const i4 len = static_cast<i4>(key.size());
        ADF_KEY_REQUEST rq{};
        rq.kr_opid = s.op;
        // An upper bound lives in the high key, so < is tested there; the other operators use the
        // low key. The descriptor not chosen stays zeroed.
        DB_VALUE_DESC& k = s.op == ADC_OP_LT ? rq.kr_hikey : rq.kr_lokey;
        k = {key.data(), len, s.type, 0, -1};
        EXPECT_EQ(adc_ixopt(&rq, s.type, len), E_DB_OK);
        EXPECT_EQ(key, s.after);
        EXPECT_EQ(rq.kr_opid, s.op_after);
    }
    // Money steps by one cent of the stored amount.
    f8 cents = 500.0;
    ADF_KEY_REQUEST rq{};
    rq.kr_opid = ADC_OP_GT;
    rq.kr_lokey = {&cents, 8, DB_MNY_TYPE, 0, -1};
    adc_ixopt(&rq, DB_MNY_TYPE, 8);
    EXPECT_EQ(cents, 501.0);
}

}  // namespace
