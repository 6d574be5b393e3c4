// Aggregates through their catalog rows: each instance is found by its next
// routine and argument type, begun, fed and ended as the interpreter does,
// with the work value's room and the result sized as the catalog says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/ex.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/adf/adu/adu_agg_test.h"
#include "common/adf/adu/adu_test_num.h"
#include "common/adf/adu/adu_test_reference.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduagg.h"
#include "common/hdr/adudate.h"
#include "common/hdr/adudtparse.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adunum.h"

using adunumtest::continuing;
using adunumtest::dec;
using adunumtest::dec_text;
using adunumtest::flt;
using adunumtest::money;
using fiharness::Value;

namespace {

// NaN differs from itself under ==, so expectations that may hold it go through same() rather than
// EXPECT_EQ.
constexpr f8 kNaN = std::numeric_limits<f8>::quiet_NaN();

// Turns a typed routine pointer into the common ADF_ROUTINE form, in which routines of different
// signatures can sit in one table and be compared. adf_routine_as turns it back to the real
// signature before a call.
template <class F>
ADF_ROUTINE R(F f) {
    return adf_routine(f);
}

// One aggregate instance and its workspace.
struct Agg {
    // Borrowed, not owned: the session must outlive this object. Errors that the routines raise
    // are read back from it.
    ADF_SESSION_BLOCK* scb;
    const ADI_FI_ROW* fi = nullptr;
    // The row gives the begin routine, while fi gives the id, the result type and the length rule.
    // Both must come from the same table entry, so whoever changes one changes the other and
    // ws.ag_fi as well.
    const ADI_FI_LOOKUP_ROW* row = nullptr;
    // The routines find their instance through ag_fi. begin fills in ag_next and ag_end, so next
    // and end may be called only after a begin that succeeded.
    ADF_AGG_WORKSPACE ws{};
    // ws.ag_work points into this buffer. Moving the object keeps the buffer and so the pointer; a
    // copy would get a new buffer while its workspace still pointed at the old one.
    std::vector<char> work;

    // The instance whose next routine is `next` and whose first argument
    // (DB_NODT: none) is `arg`.
    Agg(ADF_SESSION_BLOCK& s, ADF_ROUTINE next, i2 arg, i4 room = 64) : scb(&s), work(static_cast<size_t>(room)) {
        // Ids index the function table directly. The first match wins, which is not enough where
        // two instances share both their next routine and argument type; date_total sorts out that
        // case.
        for (i2 id : fiharness::rows_of(next)) {
            const ADI_FI_LOOKUP_ROW& l = Adf_globs->srv_fil_table[id];
            // For DB_NODT an argument count of 0 is enough, whatever the row holds as its first
            // argument type.
            if (l.fil_fi->fi_dtarg1 == arg || (arg == DB_NODT && l.fil_fi->fi_numargs == 0)) {
                fi = l.fil_fi;
                row = &l;
                break;
            }
        }
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_NE(fi, nullptr) << "no instance for argument type " << arg;
        ws.ag_fi = fi ? fi->fi_id : 0;
        // The length is the room offered, which begin checks against what the catalog asks for. A
        // smaller room makes it fail with E_AD4003_AG_WORKSPACE.
        ws.ag_work = {work.data(), room, 0, 0, -1};
    }
    // Taken from the catalog row, since the workspace has no routines yet; next and end are then
    // taken from the workspace, as begin left them.
    DB_STATUS begin() {
        return adf_routine_as<ADF_AGBEGIN_FUNC>(row->fil_agbegin)(scb, &ws);
    }
    DB_STATUS next(Value& v) { return adf_routine_as<ADF_AGNEXT_FUNC>(ws.ag_next)(scb, &v.desc, &ws); }
    DB_STATUS next2(Value& y, Value& x) {
        using Next2 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*, ADF_AGG_WORKSPACE*);
        return adf_routine_as<Next2>(ws.ag_next)(scb, &y.desc, &x.desc, &ws);
    }
    // A result sized by the instance's rule for `arg`.
    Value result_for(Value* arg) {
        // The catalog fixes the result's type, and the length rule works out length and precision
        // from the argument. A minimum over 1-byte integers thus gets 1 byte, while one over
        // 4-byte floats gets 8.
        DB_VALUE_DESC r{nullptr, 0, fi->fi_dtresult, 0, -1};
        DB_VALUE_DESC* args[1] = {arg ? &arg->desc : nullptr};
        EXPECT_EQ(adi_0calclen(scb, &fi->fi_lenrule, arg ? 1 : 0, args, &r), E_DB_OK);
        Value out(r.db_datatype, r.db_length);
        // The constructor takes just type and length, so a decimal's precision and scale have to
        // be carried over by hand.
        out.desc.db_prec = r.db_prec;
        return out;
    }
    DB_STATUS end(Value& res) { return adf_routine_as<ADF_AGEND_FUNC>(ws.ag_end)(scb, &ws, &res.desc); }

    // begin, next over every value (each must succeed), end into a result
    // sized for the first value; the result.
    Value over(std::vector<Value>& values, DB_STATUS* end_status = nullptr) {
        // Starting with begin lets one Agg run several groups in a row: nothing of the previous
        // group may show in the next result.
        EXPECT_EQ(begin(), E_DB_OK) << scb->scb_error.err_id;
        for (Value& v : values) EXPECT_EQ(next(v), E_DB_OK) << std::hex << scb->scb_error.err_id;
        // An empty group has no value to size by, so the rule runs without an argument. That suits
        // instances whose result length does not depend on one, such as the integer average.
        Value res = result_for(values.empty() ? nullptr : &values[0]);
        const DB_STATUS s = end(res);
        // A caller that passes end_status expects a possible refusal and judges it itself;
        // otherwise a failing end fails the test here.
        if (end_status) *end_status = s;
        else EXPECT_EQ(s, E_DB_OK) << std::hex << scb->scb_error.err_id;
        return res;
    }
};

class AduAgg : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a session that was not set up.
    void SetUp() override { ASSERT_EQ(adftest::init_session(scb), E_DB_OK); }
    // The id of the last error raised. It has meaning right after a call that failed, so tests
    // check the status first.
    i4 err() const { return scb.scb_error.err_id; }
    ADF_SESSION_BLOCK scb{};
};

std::vector<Value> ints(std::initializer_list<i8> xs, i4 width = 4) {
    std::vector<Value> v;
    for (i8 x : xs) v.push_back(fiharness::integer(x, width));
    return v;
}
// The width is in bytes. With 4 the values are rounded to single precision before the aggregate
// sees them.
std::vector<Value> floats(std::initializer_list<f8> xs, i4 width = 8) {
    std::vector<Value> v;
    for (f8 x : xs) v.push_back(flt(x, width));
    return v;
}
// Amounts are in cents, so 100 stands for one whole unit of money.
std::vector<Value> moneys(std::initializer_list<f8> xs) {
    std::vector<Value> v;
    for (f8 x : xs) v.push_back(money(x));
    return v;
}
f8 f8_at(const Value& v) { return adunumtest::f8_of(v); }

// Equality in which two NaNs count as the same, so that a wanted NaN can be tested for.
bool same(f8 a, f8 b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST_F(AduAgg, AnyAndCount) {
    Agg any(scb, R(adu_N1a_any), DB_INT_TYPE);
    std::vector<Value> three = ints({5, 6, 7});
    const Value a = any.over(three);
    // Any answers in a 1-byte integer that says whether a value was seen: three values still give
    // 1, not 3.
    EXPECT_EQ(a.desc.db_length, 1);
    EXPECT_EQ(fiharness::int_of(a), 1);

    Agg count(scb, R(adu_N2a_count), DB_INT_TYPE);
    EXPECT_EQ(fiharness::int_of(count.over(three)), 3);

    // count(*) has no argument; a 3-byte result is refused.
    Agg star(scb, R(adu_N2a_count), DB_NODT);
    ASSERT_EQ(star.begin(), E_DB_OK);
    // Called by name with a null value, because Agg::next needs a Value to pass and count(*) has
    // none.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(adu_N2a_count(&scb, nullptr, &star.ws), E_DB_OK);
    Value four(DB_INT_TYPE, 4), odd(DB_INT_TYPE, 3);
    ASSERT_EQ(star.end(four), E_DB_OK);
    EXPECT_EQ(fiharness::int_of(four), 5);
    EXPECT_NE(star.end(odd), E_DB_OK);
    EXPECT_EQ(err(), E_AD9999_INTERNAL_ERROR);
}

TEST_F(AduAgg, BeginRefusesAnInstanceThatIsNotAnAggregateAndAShortWorkValue) {
    // The room of 8 replaces the default of 64, which would have been enough and would have hidden
    // the refusal.
    Agg sum(scb, R(adu_N4n_sum_dec), DB_DEC_TYPE, 8);  // 20 bytes asked for
    EXPECT_NE(sum.begin(), E_DB_OK);
    EXPECT_EQ(err(), E_AD4003_AG_WORKSPACE);

    Agg plain(scb, R(adu_N4i_sum_i), DB_INT_TYPE);
    ASSERT_EQ(plain.begin(), E_DB_OK);
    EXPECT_EQ(plain.ws.ag_next, R(adu_N4i_sum_i));
    EXPECT_EQ(plain.ws.ag_end, R(adu_E4i_sum_i));
    // The same begin given a comparison's id.
    ADF_AGG_WORKSPACE ws{};
    ws.ag_fi = 0;
    const ADI_FI_ROW* r = nullptr;
    ASSERT_EQ(adi_fidesc(&scb, 0, &r), E_DB_OK);
    // Guards the premise of the next check: should id 0 ever become an aggregate, the test stops
    // here instead of blaming begin.
    ASSERT_NE(r->fi_type, ADI_AGG_FUNC);
    // The begin routine is called by name, since an Agg takes routine and id from one row and
    // could not pair it with a foreign id.
    EXPECT_NE(adu_B0a_noagwork(&scb, &ws), E_DB_OK);
    EXPECT_EQ(err(), E_AD4002_AG_NOT_AGG);
}

TEST_F(AduAgg, AveragesAreRunningMeans) {
    Agg avg(scb, R(adu_N3i_avg_i), DB_INT_TYPE);
    std::vector<Value> v = ints({1, 2, 4});
    // The mean runs 1, then 1.5, then 1.5 + 2.5 / 3. The comparison is exact, so a change in the
    // order of the arithmetic can fail it in the last bit.
    EXPECT_EQ(f8_at(avg.over(v)), 2.3333333333333335);
    std::vector<Value> none;
    // The same Agg has just averaged three values; 0 shows that begin cleared the mean and the
    // count.
    EXPECT_EQ(f8_at(avg.over(none)), 0.0);

    // A sum and a division would overflow; the running mean does not.
    Agg favg(scb, R(adu_N3f_avg_f), DB_FLT_TYPE);
    // Two of these already add up to 3e308, beyond the largest 8-byte float of about 1.8e308, yet
    // their mean is the value itself.
    std::vector<Value> big = floats({1.5e308, 1.5e308, 1.5e308});
    EXPECT_EQ(f8_at(favg.over(big)), 1.5e308);

    // Money: the mean in cents, rounded to whole cents at the end.
    Agg mavg(scb, R(adu_N3m_avg_mny), DB_MNY_TYPE);
    // The total of 302 cents over 3 is 100.67, which rounds to 101; cutting off the fraction would
    // give 100.
    std::vector<Value> m = moneys({100, 101, 101});
    EXPECT_EQ(f8_at(mavg.over(m)), 101.0);
}

TEST_F(AduAgg, SumsAndTheirOverflows) {
    Agg isum(scb, R(adu_N4i_sum_i), DB_INT_TYPE);
    // The total goes to INT64_MAX - 2 and then to INT64_MAX - 12, so it comes close to the limit
    // without crossing it.
    std::vector<Value> v = ints({INT64_MAX - 5, 3, -10}, 8);
    const Value r = isum.over(v);
    EXPECT_EQ(r.desc.db_length, 8);
    EXPECT_EQ(fiharness::int_of(r), INT64_MAX - 12);

    std::vector<Value> over = ints({INT64_MAX, 1}, 8);
    ASSERT_EQ(isum.begin(), E_DB_OK);
    ASSERT_EQ(isum.next(over[0]), E_DB_OK);
    // continuing runs the call under a handler that lets it go on after an exception, and returns
    // the exception raised, or 0 for none.
    EXPECT_EQ(continuing([&] { isum.next(over[1]); }), EX_INT_OVERFLOW);

    // A 4-byte float sum beyond the 4-byte range is raised at the end and
    // stored all the same when the handler lets the call go on.
    Agg fsum(scb, R(adu_N4f_sum_f), DB_FLT_TYPE);
    // Each value is below the 4-byte maximum of about 3.4e38, but the total of 6e38 is not. The
    // next calls still succeed, so the running total must be kept wider than the input.
    std::vector<Value> f4s = floats({3e38, 3e38}, 4);
    ASSERT_EQ(fsum.begin(), E_DB_OK);
    for (Value& x : f4s) ASSERT_EQ(fsum.next(x), E_DB_OK);
    Value f4r(DB_FLT_TYPE, 4);
    EXPECT_EQ(continuing([&] { fsum.end(f4r); }), EX_FLT_OVERFLOW);
    EXPECT_TRUE(std::isinf(f8_at(f4r)));
    // The same total fits 8 bytes.
    std::vector<Value> f8s = floats({3e38, 3e38});
    EXPECT_EQ(continuing([&] { EXPECT_EQ(f8_at(fsum.over(f8s)), 6e38); }), 0);

    // Money: every value is checked against the range; the count goes on.
    Agg msum(scb, R(adu_N4m_sum_mny), DB_MNY_TYPE);
    // The exact total ends in 98.4 cents, and the result is rounded to whole cents, hence 98.
    std::vector<Value> ok = moneys({99999999999999.0, -1, 0.4});
    EXPECT_EQ(f8_at(msum.over(ok)), 99999999999998.0);
    struct Case {
        f8 cents;
        i4 status;
    } cases[] = {{100000000000000.0, E_AD5031_MONEY_TOO_BIG}, {-100000000000000.0, E_AD5032_MONEY_TOO_SMALL}};
    for (const Case& c : cases) {
        Value x = money(c.cents);
        ASSERT_EQ(msum.begin(), E_DB_OK);
        EXPECT_NE(msum.next(x), E_DB_OK);
        EXPECT_EQ(err(), c.status);
        // The refused value has been counted all the same: the count is 1 although next failed.
        EXPECT_EQ(msum.ws.ag_count, 1);
    }
    // A total beyond the range is refused at the end.
    std::vector<Value> twice = moneys({99999999999999.0, 99999999999999.0});
    DB_STATUS st = 0;
    msum.over(twice, &st);
    EXPECT_NE(st, E_DB_OK);
    EXPECT_EQ(err(), E_AD5031_MONEY_TOO_BIG);
}

TEST_F(AduAgg, MinimumAndMaximumPerWidthAndNaN) {
    struct Case {
        const char* name;
        ADF_ROUTINE next;
        i2 type;
        i4 width;
        // Held as f8 for each type and converted when the values are built. The largest integer
        // used, 9007199254740992, is 2 to the 53rd and still exact in an f8.
        std::vector<f8> values;
        f8 want;
    };
    // Each ordering comparison with NaN is false. A later NaN therefore never replaces the extreme
    // so far, and a NaN that came first is never replaced by a later number.
    const std::vector<Case> cases = {
        {"min i1", R(adu_N5i_min_i), DB_INT_TYPE, 1, {5, -128, 127}, -128},
        {"max i1", R(adu_N6i_max_i), DB_INT_TYPE, 1, {5, -128, 127}, 127},
        {"min i2", R(adu_N5i_min_i), DB_INT_TYPE, 2, {-32768, 0}, -32768},
        {"max i8", R(adu_N6i_max_i), DB_INT_TYPE, 8, {-1, 9007199254740992.0, 3}, 9007199254740992.0},
        {"min f4", R(adu_N5f_min_f), DB_FLT_TYPE, 4, {1.5, -2.25, 8}, -2.25},
        {"max f8", R(adu_N6f_max_f), DB_FLT_TYPE, 8, {1.5, -2.25, 8}, 8},
        {"NaN later is ignored", R(adu_N6f_max_f), DB_FLT_TYPE, 8, {1, kNaN, 0.5}, 1},
        {"NaN first stays", R(adu_N5f_min_f), DB_FLT_TYPE, 8, {kNaN, -7, 3}, kNaN},
        {"min money", R(adu_N5m_min_mny), DB_MNY_TYPE, 8, {12, -3, 4}, -3},
        {"max money", R(adu_N6m_max_mny), DB_MNY_TYPE, 8, {12, -3, 4}, 12},
    };
    for (const Case& c : cases) {
        Agg a(scb, c.next, c.type);
        std::vector<Value> v;
        for (f8 x : c.values)
            v.push_back(c.type == DB_INT_TYPE ? fiharness::integer(static_cast<i8>(x), c.width)
                        : c.type == DB_MNY_TYPE ? money(x)
                                                : flt(x, c.width));
        const Value r = a.over(v);
        // Integers keep their input width in the result; floats are widened to 8 bytes even when
        // the input has 4.
        EXPECT_EQ(r.desc.db_length, c.type == DB_INT_TYPE ? c.width : 8) << c.name;
        const f8 got = c.type == DB_INT_TYPE ? static_cast<f8>(fiharness::int_of(r)) : f8_at(r);
        EXPECT_TRUE(same(got, c.want)) << c.name << ": " << got;
        // The count covers each value fed in, also a NaN that had no effect on the extreme.
        EXPECT_EQ(a.ws.ag_count, static_cast<i4>(c.values.size())) << c.name;
    }
}

TEST_F(AduAgg, DecimalSumsAveragesAndExtremes) {
    std::vector<Value> v;
    v.push_back(dec("1.00", 5, 2));
    v.push_back(dec("2.00", 5, 2));
    // A packed decimal holds two digits a byte with half a byte for the sign, so the 39 digits of
    // the running sum need 20 bytes.
    Agg sum(scb, R(adu_N4n_sum_dec), DB_DEC_TYPE, 20);
    const Value s = sum.over(v);
    // The sum of a decimal(5,2) column is widened to 39 digits and keeps its scale of 2.
    EXPECT_EQ(DB_P_DECODE(s.desc.db_prec), 39);
    EXPECT_EQ(DB_S_DECODE(s.desc.db_prec), 2);
    EXPECT_EQ(dec_text(s), "3.00");
    Agg avg(scb, R(adu_N3n_avg_dec), DB_DEC_TYPE, 20);
    const Value a = avg.over(v);
    // The average gets one more decimal place than its argument: scale 2 becomes 3, so 3.00 / 2
    // shows as 1.500.
    EXPECT_EQ(DB_S_DECODE(a.desc.db_prec), 3);
    EXPECT_EQ(dec_text(a), "1.500");

    std::vector<Value> m;
    for (const char* t : {"3.5", "-12.25", "7"}) m.push_back(dec(t, 9, 2));
    Agg mx(scb, R(adu_N6n_max_dec), DB_DEC_TYPE, 20), mn(scb, R(adu_N5n_min_dec), DB_DEC_TYPE, 20);
    EXPECT_EQ(dec_text(mx.over(m)), "7.00");
    EXPECT_EQ(mx.ws.ag_work.db_length, 20);  // the end gives the work value its room back
    EXPECT_EQ(dec_text(mn.over(m)), "-12.25");
    ASSERT_EQ(mn.begin(), E_DB_OK);
    Value empty = dec("0", 9, 2);
    // Nine packed digits take 5 bytes. The pattern is no valid packed number, so a zero read
    // afterwards must have been written by end.
    std::memset(empty.data(), 0x55, 5);
    ASSERT_EQ(mn.end(empty), E_DB_OK);
    EXPECT_EQ(dec_text(empty), "0.00");  // an empty group: the type's empty value

    // 39 integer digits do not fit the average's scale; two of them overflow
    // the sum.
    const std::string nines(39, '9');
    std::vector<Value> wide;
    wide.push_back(dec(nines, 39, 0));
    wide.push_back(dec(nines, 39, 0));
    ASSERT_EQ(avg.begin(), E_DB_OK);
    // The average works with one decimal place more, which leaves 38 of the 39 digits for the
    // integer part. The very first value is too wide.
    EXPECT_EQ(continuing([&] { avg.next(wide[0]); }), EX_DEC_OVERFLOW);
    ASSERT_EQ(sum.begin(), E_DB_OK);
    // For the sum, at scale 0, one value just fits; adding the second needs a 40th digit.
    ASSERT_EQ(sum.next(wide[0]), E_DB_OK);
    EXPECT_EQ(continuing([&] { sum.next(wide[1]); }), EX_DEC_OVERFLOW);
}

// Random decimal columns summed and averaged here and by Python's decimal
// module at precision 39 (the average truncated to scale s + 1).
TEST_F(AduAgg, DecimalSumsAndAveragesAgainstPythonDecimal) {
    // The fixed seed gives the same columns on each run, so a failure can be repeated.
    std::mt19937_64 rng(7113);
    std::vector<std::string> lines;
    for (int group = 0; group < 60; ++group) {
        // Precision runs from 1 to 31 and scale from 0 to the precision. Forty values of 31 digits
        // total at most 33 digits, so no sum reaches the limit of 39.
        const i4 p = 1 + static_cast<i4>(rng() % 31), sc = static_cast<i4>(rng() % (p + 1));
        const int n = 1 + static_cast<int>(rng() % 40);
        std::vector<Value> v;
        std::string line = std::to_string(sc);
        for (int k = 0; k < n; ++k) {
            std::string digits;
            for (i4 d = 0; d < p; ++d) digits += static_cast<char>('0' + rng() % 10);
            std::string t = rng() % 2 ? "-" : "";
            // The digit string is cut at p - sc: 407 with precision 3 and scale 2 becomes 4.07.
            // With scale 3 nothing is left before the point, so a 0 is written there, giving
            // 0.407.
            if (p == sc)
                t.append("0");   // no integer digits
            else
                t.append(digits, 0, static_cast<size_t>(p - sc));
            // digits is a std::string, so the second argument of this append is a start position:
            // the rest of the string from there on, not its first characters.
            if (sc) t.append(".").append(digits, static_cast<size_t>(p - sc));
            v.push_back(dec(t, p, sc));
            line.append(" ").append(t);
        }
        Agg sum(scb, R(adu_N4n_sum_dec), DB_DEC_TYPE, 20), avg(scb, R(adu_N3n_avg_dec), DB_DEC_TYPE, 20);
        // One line holds the scale, the values, a bar, then the sum and the average. The reference
        // script reads this layout, so both must change together.
        line += " | " + dec_text(sum.over(v)) + " " + dec_text(avg.over(v));
        lines.push_back(line);
    }
    adutest::run_reference("common/adf/adu/adu_agg_reference.py", lines);
}

// Date records: intervals of the given parts, absolute dates, empty dates.
Value date_value(ADU_DATE_INTERNAL r) {
    Value v(DB_DTE_TYPE, 12);
    // Set here for all the builders below, including the empty date, whose record is otherwise
    // zero.
    r.datatype = DB_DTE_TYPE;
    EXPECT_EQ(adu_7from_dtntrnl(nullptr, &v.desc, &r), E_DB_OK);
    return v;
}
Value ivl(i2 y, i2 m, i4 d, i4 s = 0) {
    ADU_DATE_INTERNAL r{};
    r.year = y;
    r.month = m;
    r.day = d;
    r.seconds = s;
    // A part is flagged only when it is not zero, so ivl(0, 1, 3) carries the interval, month and
    // day bits. The wanted statuses in the tests count on this.
    r.status = static_cast<u_i1>(ADU_DS_INTERVAL | (y ? ADU_DS_YEAR : 0) | (m ? ADU_DS_MONTH : 0) |
                                 (d ? ADU_DS_DAY : 0) | (s ? ADU_DS_TIME : 0));
    return date_value(r);
}
Value absolute(i2 y, i2 m, i4 d) {
    ADU_DATE_INTERNAL r{};
    r.year = y;
    r.month = m;
    r.day = d;
    r.status = ADU_DS_ABSOLUTE | ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY;
    return date_value(r);
}
// Status 0 is what marks a date as empty; the tests recognise an empty result by it too.
Value empty_date() { return date_value(ADU_DATE_INTERNAL{}); }

ADU_DATE_INTERNAL record_of(Value& v) {
    ADU_DATE_INTERNAL r{};
    EXPECT_EQ(adu_6to_dtntrnl(nullptr, &v.desc, &r), E_DB_OK);
    return r;
}

// Date sum and average share their next routine: the instance by its end.
Agg date_total(ADF_SESSION_BLOCK& scb, bool avg) {
    // The constructor finds an instance with this next routine, which may be the sum or the
    // average; the loop then puts the one with the right end routine in its place.
    Agg a(scb, R(adu_N0d_tot_date), DB_DTE_TYPE);
    for (i2 id : fiharness::rows_of(R(adu_N0d_tot_date))) {
        const ADI_FI_LOOKUP_ROW& l = Adf_globs->srv_fil_table[id];
        if (l.fil_agend == (avg ? R(adu_E3d_avg_date) : R(adu_E4d_sum_date))) {
            a.fi = l.fil_fi;
            a.row = &l;
            // Has to follow the row: begin goes by the id in the workspace, so an old id would set
            // up the other aggregate's end.
            a.ws.ag_fi = id;
        }
    }
    return a;
}

TEST_F(AduAgg, DateSumsAndAveragesOfIntervals) {
    struct Case {
        const char* name;
        bool avg;
        std::vector<Value> values;
        // Wanted record: years, months, days, seconds, status; empty when status 0.
        i2 y, m;
        i4 d, s;
        u_i1 status;
        i4 absolutes;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, bool avg, std::vector<Value> v, i2 y, i2 m, i4 d, i4 s, u_i1 st, i4 ab = 0) {
        cases.push_back({name, avg, std::move(v), y, m, d, s, st, ab});
    };
    // Takes pointers because the elements of an initializer_list are const and could not be moved
    // from. The variables passed in are used up afterwards.
    auto list = [](std::initializer_list<Value*> xs) {
        std::vector<Value> v;
        for (Value* x : xs) v.push_back(std::move(*x));
        return v;
    };
    {
        Value a = ivl(0, 1, 3), b = ivl(0, 2, 0, 4 * 3600);
        add("sum 1 month 3 days + 2 months 4 hours", false, list({&a, &b}), 0, 3, 3, 4 * 3600,
            ADU_DS_INTERVAL | ADU_DS_MONTH | ADU_DS_DAY | ADU_DS_TIME);
    }
    {
        // The total of 3 months over 2 is 1.5 months. A mean month has 30.436875 days, so the half
        // is 15.2184375 days, and 0.2184375 of a day is 18873 seconds, or 5:14:33.
        Value a = ivl(0, 1, 0), b = ivl(0, 2, 0);
        // 1 month 15.2184375 days: 15 days 5:14:33.
        add("avg 1 month, 2 months", true, list({&a, &b}), 0, 1, 15, 5 * 3600 + 14 * 60 + 33,
            ADU_DS_INTERVAL | ADU_DS_MONTH | ADU_DS_DAY | ADU_DS_TIME);
    }
    {
        Value a = ivl(0, 1, 0), e = empty_date(), b = ivl(0, 2, 0);
        // With a wanted status of 0 the other fields are not compared.
        add("an empty interval empties the sum", false, list({&a, &e, &b}), 0, 0, 0, 0, 0);
    }
    {
        Value a = ivl(0, 1, 0), e = empty_date(), b = ivl(0, 2, 0);
        add("an empty interval empties the average", true, list({&a, &e, &b}), 0, 0, 0, 0, 0);
    }
    {
        Value a = ivl(0, 0, 2), x = absolute(2001, 1, 1), b = ivl(0, 0, 5);
        add("an absolute date is skipped and counted", false, list({&a, &x, &b}), 0, 0, 7, 0,
            ADU_DS_INTERVAL | ADU_DS_DAY, 1);
    }
    {
        // One year and 11 months are 23 months; 2 more make 25, which is 2 years and 1 month.
        Value a = ivl(1, 11, 0), b = ivl(0, 2, 0);
        add("months carry into years", false, list({&a, &b}), 2, 1, 0, 0,
            ADU_DS_INTERVAL | ADU_DS_YEAR | ADU_DS_MONTH);
    }
    {
        // 36000 months: more than the record's 16-bit month field holds.
        Value a = ivl(3000, 0, 0);
        add("avg of one interval of 3000 years", true, list({&a}), 3000, 0, 0, 0,
            ADU_DS_INTERVAL | ADU_DS_YEAR);
    }

    for (Case& c : cases) {
        Agg a = date_total(scb, c.avg);
        // The session's counter keeps growing over the cases, so each case checks the difference,
        // not the counter itself.
        const i4 before = scb.scb_warn_counts[ADF_WARN_DATETOT];
        Value r = a.over(c.values);
        EXPECT_EQ(scb.scb_warn_counts[ADF_WARN_DATETOT] - before, c.absolutes) << c.name;
        const ADU_DATE_INTERNAL got = record_of(r);
        EXPECT_EQ(got.status, c.status) << c.name;
        if (c.status == 0) continue;
        EXPECT_EQ(got.year, c.y) << c.name;
        EXPECT_EQ(got.month, c.m) << c.name;
        EXPECT_EQ(got.day, c.d) << c.name;
        EXPECT_EQ(got.seconds, c.s) << c.name;
    }

    // Sums beyond what the result holds.
    struct Refused {
        const char* name;
        i2 years;
        i4 days;
        int count;
        i4 error;
    } refused[] = {
        {"years beyond 800", 450, 0, 2, E_AD505A_DATEYROVFLO},
        {"six intervals of 9999 years", 9999, 0, 6, E_AD505A_DATEYROVFLO},
        {"days beyond an interval's", 0, 3652047, 3, E_AD5062_INTERVAL_RANGE},
    };
    for (const Refused& c : refused) {
        Agg sum = date_total(scb, false);
        std::vector<Value> values;
        for (int i = 0; i < c.count; ++i) values.push_back(ivl(c.years, 0, c.days));
        DB_STATUS st = 0;
        Value big = sum.over(values, &st);
        EXPECT_NE(st, E_DB_OK) << c.name << ": " << record_of(big).year << " " << record_of(big).day;
        EXPECT_EQ(err(), c.error) << c.name;
    }
}

TEST_F(AduAgg, DateStringAndKeyExtremes) {
    // Empty dates never win over a date.
    struct DCase {
        const char* name;
        ADF_ROUTINE next;
        std::vector<int> years;  // 0: empty
        int want;
    } dcases[] = {
        {"max of empty, 2001, empty", R(adu_N6d_max_date), {0, 2001, 0}, 2001},
        {"max of empties", R(adu_N6d_max_date), {0, 0}, 0},
        {"min of 2003, empty, 1999", R(adu_N5d_min_date), {2003, 0, 1999}, 1999},
        {"max of 1999, 2003", R(adu_N6d_max_date), {1999, 2003}, 2003},
    };
    for (const DCase& c : dcases) {
        // A date value takes 12 bytes, and the work value has to hold the best one so far.
        Agg a(scb, c.next, DB_DTE_TYPE, 12);
        std::vector<Value> v;
        for (int y : c.years) v.push_back(y ? absolute(static_cast<i2>(y), 1, 1) : empty_date());
        Value r = a.over(v);
        const ADU_DATE_INTERNAL got = record_of(r);
        // An empty result is mapped to 0, the same mark that the years lists use for an empty
        // date.
        EXPECT_EQ(got.status == 0 ? 0 : got.year, c.want) << c.name;
    }

    struct SCase {
        ADF_ROUTINE next;
        std::vector<std::string> values;
        std::string want;
    } scases[] = {
        {R(adu_N6s_max_str), {"pear", "apple", "quince", "plum"}, "quince"},
        {R(adu_N5s_min_str), {"pear", "apple", "quince", "plum"}, "apple"},
        {R(adu_N5s_min_str), {"b", "ab"}, "ab"},
    };
    for (const SCase& c : scases) {
        // A varchar keeps a 2-byte count before its characters, hence 22 + 2.
        Agg a(scb, c.next, DB_VCH_TYPE, 24);  // room for the 22-character value
        std::vector<Value> v;
        for (const std::string& s : c.values) v.push_back(fiharness::str(DB_VCH_TYPE, s, 22));
        EXPECT_EQ(fiharness::bytes_of(a.over(v)), c.want);
    }

    for (bool mx : {false, true}) {
        Agg a(scb, mx ? R(adu_N6l_max_logk) : R(adu_N5l_min_logk), DB_TABKEY_TYPE, 8);
        std::vector<Value> v;
        // 0x90 is negative as a signed char. Wanting it as the maximum, and 0x10 as the minimum,
        // shows that keys compare as unsigned bytes.
        for (u_i1 first : {0x40, 0x10, 0x90}) {
            Value k(DB_TABKEY_TYPE, 8);
            k.data()[0] = static_cast<char>(first);
            v.push_back(std::move(k));
        }
        const Value r = a.over(v);
        EXPECT_EQ(static_cast<u_i1>(r.data()[0]), mx ? 0x90 : 0x10);
    }
}

// The statistics: y is the first argument.
struct Pair {
    // The flags say that a member is NULL; the number beside a set flag must not influence a
    // result.
    f8 y, x;
    bool y_null = false, x_null = false;
};
Value nullable_flt(f8 v, bool null) {
    // A negative type code means nullable, and the value grows by one byte at its end for the NULL
    // indicator: 8 + 1.
    Value out(-DB_FLT_TYPE, 9);
    std::memcpy(out.data(), &v, 8);
    out.data()[8] = null ? 1 : 0;
    return out;
}

using StatFn = adustat::Stat;
using adustat::kStats;

// The statistic over the pairs into a nullable result: false for NULL.
bool statistic(ADF_SESSION_BLOCK& scb, const StatFn& f, const std::vector<Pair>& pairs, f8* out) {
    // No begin is run here: the statistics start from a zeroed workspace, and their next and end
    // routines come from the kStats table instead of ag_next and ag_end.
    ADF_AGG_WORKSPACE ws{};
    using Next2 = DB_STATUS (*)(ADF_SESSION_BLOCK*, DB_VALUE_DESC*, DB_VALUE_DESC*, ADF_AGG_WORKSPACE*);
    for (const Pair& p : pairs) {
        Value y = nullable_flt(p.y, p.y_null), x = nullable_flt(p.x, p.x_null);
        // The pair goes in even if one side is NULL; leaving it out is the job of the next
        // routine, which must still succeed.
        EXPECT_EQ(adf_routine_as<Next2>(f.next)(&scb, &y.desc, &x.desc, &ws), E_DB_OK);
    }
    const bool count = std::strcmp(f.name, "regr_count") == 0;
    // regr_count answers a 4-byte integer, the others an 8-byte float, each with one more byte for
    // the NULL indicator.
    Value r(count ? -DB_INT_TYPE : -DB_FLT_TYPE, count ? 5 : 9);
    EXPECT_EQ(adf_routine_as<ADF_AGEND_FUNC>(f.end)(&scb, &ws, &r.desc), E_DB_OK) << f.name;
    if (r.data()[r.desc.db_length - 1] != 0) return false;
    if (count) {
        i4 n;
        std::memcpy(&n, r.data(), 4);
        *out = n;
    } else {
        std::memcpy(out, r.data(), 8);
    }
    return true;
}

TEST_F(AduAgg, StatisticsOfThePartCases) {
    // Infinity equals itself, so the loop can test for it with ==, which a NaN mark would not
    // allow.
    const f8 kNull = std::numeric_limits<f8>::infinity();  // marks an expected NULL
    struct Case {
        const char* fn;
        // Pairs are written y first. For {1, 2}, {2, 4} the line is y = 0.5x, hence slope 0.5 and
        // intercept 0. A constant x has no spread and gives NULL, whereas a constant y gives an r2
        // of 1.
        std::vector<Pair> pairs;
        f8 want;
    } cases[] = {
        {"corr", {{1, 1}, {2, 2}, {3, 3}}, 1},
        {"corr", {{1, 3}, {2, 2}, {3, 1}}, -1},
        {"corr", {{1, 5}, {2, 5}, {3, 5}}, kNull},
        {"corr", {{1, 1}}, kNull},
        {"regr_r2", {{4, 1}, {4, 2}, {4, 3}}, 1},
        {"regr_r2", {{1, 4}, {2, 4}}, kNull},
        {"regr_slope", {{1, 2}, {2, 4}}, 0.5},
        {"regr_intercept", {{1, 2}, {2, 4}}, 0},
        {"regr_slope", {{1, 2}}, kNull},
        {"regr_intercept", {{1, 2}}, kNull},
        {"covar_samp", {{1, 2}}, kNull},
        {"covar_pop", {{1, 2}}, 0},
        {"covar_pop", {}, kNull},
        {"regr_count", {{1, 2}, {3, 0, true}, {5, 6}, {0, 7, false, true}}, 2},
        {"regr_count", {}, 0},
        {"regr_avgx", {{1, 2}, {9, 100, true}, {3, 4}}, 3},
        {"regr_avgy", {{1, 2}, {9, 100, false, true}, {3, 4}}, 2},
        {"regr_sxx", {{0, 1}, {0, 3}}, 2},
        {"regr_syy", {{1, 0}, {3, 0}}, 2},
        {"regr_sxy", {{1, 1}, {3, 3}}, 2},
    };
    for (const Case& c : cases) {
        const StatFn* f = nullptr;
        for (const StatFn& s : kStats)
            if (std::strcmp(s.name, c.fn) == 0) f = &s;
        // Stops at a case whose function name is not in the table, before the pointer is used.
        ASSERT_NE(f, nullptr);
        f8 got = 0;
        const bool has = statistic(scb, *f, c.pairs, &got);
        if (c.want == kNull) {
            EXPECT_FALSE(has) << c.fn << " over " << c.pairs.size() << " pairs gave " << got;
        } else {
            ASSERT_TRUE(has) << c.fn;
            EXPECT_NEAR(got, c.want, 1e-12) << c.fn;
        }
    }
    // No result into a result that cannot be NULL.
    ADF_AGG_WORKSPACE ws{};
    // The type code is positive, so there is no indicator byte. A sample covariance over no pairs
    // is NULL and has nowhere to go, so end must refuse.
    Value plain(DB_FLT_TYPE, 8);
    EXPECT_NE(adu_E9a_csamp(&scb, &ws, &plain.desc), E_DB_OK);
    EXPECT_EQ(err(), E_AD1012_NULL_TO_NONNULL);
}

}  // namespace
