// A conversion chosen once for a column gives, value after value, exactly
// what adh_dbcvtev gives each value on its own: the same host bytes,
// indicator, status, error id and error text, NULLs and overflows included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cv.h"
#include "common/hdr/aderr.h"
#include "embed/hdr/ug.h"
#include "embed/hostconv/host_test_session.h"

namespace {

// Names the suite; the session block cb and state() used below come from the base fixture.
class HostPlans : public HostSessionTest {};

// Given as the text to dec or vch, it leaves the value bytes zero and, for a nullable column, sets
// the null byte.
constexpr const char* kNull = nullptr;

// A column value's bytes: the value, then the null byte of a nullable
// column (set for a NULL).
struct Value {
    std::string bytes;
};

// Packs text as a decimal of precision p and scale s. The length follows from p alone: 15 digits
// take 8 bytes, 9 with the null byte, which is the length the nullable decimal rows declare. A
// null text is only meaningful with nullable set; otherwise the result is plain zero bytes with
// nothing marking it NULL.
Value dec(const char* text, int p, int s, bool nullable) {
    std::string b(static_cast<size_t>(CV_PK_BYTES(p)), '\0');
    if (text != nullptr) {
        EXPECT_EQ(CVapk(text, '.', p, s, b.data()), OK) << text;
    }
    if (nullable) b.push_back(text == nullptr ? '\1' : '\0');
    return {b};
}

// Copies the number's bytes in machine order. Callers name T because it fixes the column length:
// num<i2>(-1, false) gives two bytes, where a deduced int would give four. The null flag has no
// effect unless nullable is set.
template <typename T>
Value num(T v, bool nullable, bool null = false) {
    std::string b(reinterpret_cast<const char*>(&v), sizeof v);
    if (nullable) b.push_back(null ? '\1' : '\0');
    return {b};
}

// A varchar of `width` bytes (count and text) holding `text`, or NULL.
Value vch(const char* text, size_t width, bool nullable) {
    // The width leaves out the null byte, so width 12 gives 13 bytes for a nullable column. Text
    // plus its 2-byte count must fit in the width: "0123456789" fills 12 exactly, and anything
    // longer would be copied past the end.
    std::string b(width, '\0');
    if (text != nullptr) {
        const u_i2 n = static_cast<u_i2>(std::strlen(text));
        std::memcpy(b.data(), &n, 2);
        std::memcpy(b.data() + 2, text, n);
    }
    if (nullable) b.push_back(text == nullptr ? '\1' : '\0');
    return {b};
}

// Text as the database's 2-byte characters.
Value ucs2(const char* text) {
    // Low byte first with a zero high byte, which is right for ASCII text only: "abc" becomes six
    // bytes. No null byte is added, so this suits columns that are not nullable.
    std::string b;
    for (const char* p = text; *p != '\0'; ++p) {
        b.push_back(*p);
        b.push_back('\0');
    }
    return {b};
}

// One column and host variable pairing, with the values fetched through it in order. The order
// matters, because a plan chosen after one value is used for those that follow.
struct Case {
    const char* name;
    DB_VALUE_DESC column;  // type, length and precision; data set per value
    i2 host_type;
    u_i2 host_len;
    // When false the host variable is passed without an indicator, so a NULL or a cut string has
    // no indicator to be reported through.
    bool indicator;
    std::vector<Value> values;
    u_i1 plan;             // the plan the column ends with
};

// Many rows put a troublesome value between ordinary ones, such as 1.50, NULL, 3 without an
// indicator. The first value lets a plan be chosen, the second takes the planned route into the
// special case, and the third shows that the plan still works afterwards.
std::vector<Case> cases() {
    // Precision in the high byte and scale in the low byte: 15 * 256 + 2 = 3842 means 15 digits,
    // two of them after the point.
    const i2 d152 = 15 * 256 + 2;
    // The length given here includes the null byte when the type is negative, so a nullable 8-byte
    // float is written as -DB_FLT_TYPE with length 9.
    auto col = [](i2 type, i4 len, i2 prec) { return DB_VALUE_DESC{nullptr, len, type, prec, -1}; };
    // Several numbers sit at the edge of what the target can hold. 9007199254740993 is 2^53 + 1
    // and 16777217 is 2^24 + 1, the first integers a double and a 4-byte float cannot represent,
    // so both routes must round them alike. For a one-byte integer, -128 still fits while 300 and
    // -129 do not.
    return {
        {"decimal into double", col(DB_DEC_TYPE, 8, d152), DB_FLT_TYPE, 8, true,
         {dec("19181.00", 15, 2, false), dec("-0.01", 15, 2, false), dec("0", 15, 2, false),
          dec("9999999999999.99", 15, 2, false)},
         ADH_PLAN_DEC_FLT8},
        {"nullable decimal with an indicator", col(-DB_DEC_TYPE, 9, d152), DB_FLT_TYPE, 8, true,
         {dec("2.50", 15, 2, true), dec(kNull, 15, 2, true), dec("3.75", 15, 2, true)}, ADH_PLAN_DEC_FLT8},
        {"nullable decimal without an indicator", col(-DB_DEC_TYPE, 9, d152), DB_FLT_TYPE, 8, false,
         {dec("1.50", 15, 2, true), dec(kNull, 15, 2, true), dec("3", 15, 2, true)}, ADH_PLAN_DEC_FLT8},
        {"decimal with a digit that is none", col(DB_DEC_TYPE, 8, d152), DB_FLT_TYPE, 8, true,
         {dec("1.25", 15, 2, false), {std::string("\x00\x00\x00\x00\x01\x9A\x10\x0C", 8)},
          dec("-2", 15, 2, false)},
         ADH_PLAN_DEC_FLT8},
        {"decimal of 39 digits", col(DB_DEC_TYPE, 20, 39 * 256 + 12), DB_FLT_TYPE, 8, false,
         {dec("123456789012345678901234567.890123456789", 39, 12, false),
          dec("-0.000000000001", 39, 12, false)},
         ADH_PLAN_DEC_FLT8},
        {"decimal into a 4-byte float", col(DB_DEC_TYPE, 20, 39 * 256), DB_FLT_TYPE, 4, false,
         {dec("1", 39, 0, false), dec("999999999999999999999999999999999999999", 39, 0, false),
          dec("2", 39, 0, false)},
         ADH_PLAN_GENERAL},
        {"decimal into an integer", col(DB_DEC_TYPE, 8, d152), DB_INT_TYPE, 4, false,
         {dec("12.99", 15, 2, false), dec("-3", 15, 2, false)}, ADH_PLAN_GENERAL},
        {"integer widened", col(DB_INT_TYPE, 4, 0), DB_INT_TYPE, 8, false,
         {num<i4>(1, false), num<i4>(INT32_MIN, false)}, ADH_PLAN_NUMBER},
        {"small integers widened", col(DB_INT_TYPE, 2, 0), DB_INT_TYPE, 8, true,
         {num<i2>(-1, false), num<i2>(INT16_MAX, false), num<i2>(INT16_MIN, false)}, ADH_PLAN_NUMBER},
        {"one-byte integer into a double", col(-DB_INT_TYPE, 2, 0), DB_FLT_TYPE, 8, true,
         {num<i1>(-128, true), num<i1>(0, true, true), num<i1>(127, true)}, ADH_PLAN_NUMBER},
        {"8-byte integer into a double", col(DB_INT_TYPE, 8, 0), DB_FLT_TYPE, 8, false,
         {num<i8>(9007199254740993LL, false), num<i8>(INT64_MIN, false)}, ADH_PLAN_NUMBER},
        {"4-byte float into a double", col(DB_FLT_TYPE, 4, 0), DB_FLT_TYPE, 8, false,
         {num<f4>(1.1f, false), num<f4>(-3.4e38f, false), num<f4>(std::nanf(""), false)}, ADH_PLAN_NUMBER},
        {"double into an 8-byte integer", col(DB_FLT_TYPE, 8, 0), DB_INT_TYPE, 8, false,
         {num<f8>(2.5, false), num<f8>(1e300, false), num<f8>(-7, false)}, ADH_PLAN_NUMBER},
        {"integer narrowed past its range", col(DB_INT_TYPE, 8, 0), DB_INT_TYPE, 1, true,
         {num<i8>(5, false), num<i8>(300, false), num<i8>(-128, false), num<i8>(-129, false)},
         ADH_PLAN_NUMBER},
        {"nullable float", col(-DB_FLT_TYPE, 9, 0), DB_FLT_TYPE, 8, true,
         {num<f8>(1.5, true), num<f8>(0, true, true), num<f8>(-0.0, true), num<f8>(std::nan(""), true)},
         ADH_PLAN_NUMBER},
        {"nullable float without an indicator", col(-DB_FLT_TYPE, 9, 0), DB_FLT_TYPE, 8, false,
         {num<f8>(1.5, true), num<f8>(0, true, true), num<f8>(2.5, true)}, ADH_PLAN_NUMBER},
        {"float into an integer", col(DB_FLT_TYPE, 8, 0), DB_INT_TYPE, 4, false,
         {num<f8>(3.9, false), num<f8>(1e19, false), num<f8>(-2.5, false)}, ADH_PLAN_NUMBER},
        {"integer into a 4-byte float", col(DB_INT_TYPE, 8, 0), DB_FLT_TYPE, 4, false,
         {num<i8>(16777217, false), num<i8>(-1, false)}, ADH_PLAN_NUMBER},
        {"integer into a length no integer has", col(DB_INT_TYPE, 4, 0), DB_INT_TYPE, 3, false,
         {num<i4>(1, false), num<i4>(2, false)}, ADH_PLAN_NONE},
        {"first value NULL", col(-DB_INT_TYPE, 5, 0), DB_INT_TYPE, 4, true,
         {num<i4>(0, true, true), num<i4>(7, true), num<i4>(0, true, true), num<i4>(-8, true)},
         ADH_PLAN_NUMBER},
        {"varchar into a C string", col(DB_VCH_TYPE, 12, 0), DB_CHR_TYPE, 10, true,
         {vch("abc", 12, false), vch("", 12, false), vch("0123456789", 12, false), vch("x y ", 12, false)},
         ADH_PLAN_TEXT},
        {"varchar into a short C string", col(DB_VCH_TYPE, 12, 0), DB_CHR_TYPE, 4, true,
         {vch("ab", 12, false), vch("abcdefgh", 12, false), vch("", 12, false), vch("wxyz", 12, false)},
         ADH_PLAN_TEXT},
        {"varchar cut short without an indicator", col(DB_VCH_TYPE, 12, 0), DB_CHR_TYPE, 3, false,
         {vch("ab", 12, false), vch("abcdefgh", 12, false)}, ADH_PLAN_TEXT},
        {"nullable varchar", col(-DB_VCH_TYPE, 13, 0), DB_CHR_TYPE, 10, true,
         {vch("x", 12, true), vch(kNull, 12, true), vch("yz", 12, true)}, ADH_PLAN_TEXT},
        {"nullable varchar without an indicator", col(-DB_VCH_TYPE, 13, 0), DB_VCH_TYPE, 8, false,
         {vch("x", 12, true), vch(kNull, 12, true), vch("yz", 12, true)}, ADH_PLAN_TEXT},
        {"char into a C string", col(DB_CHA_TYPE, 6, 0), DB_CHR_TYPE, 8, true,
         {{"ab    "}, {"abcdef"}, {std::string("a\0b   ", 6)}}, ADH_PLAN_TEXT},
        {"char into a C string of no declared length", col(DB_CHA_TYPE, 6, 0), DB_CHR_TYPE, 0, true,
         {{"ab    "}, {"abcdef"}}, ADH_PLAN_TEXT},
        {"text into a C string", col(DB_TXT_TYPE, 12, 0), DB_CHR_TYPE, 10, true,
         {vch("abc", 12, false), vch("0123456789", 12, false), vch("", 12, false)}, ADH_PLAN_TEXT},
        {"char into a varchar", col(DB_CHA_TYPE, 6, 0), DB_VCH_TYPE, 8, true,
         {{"ab    "}, {"abcdef"}, {"      "}}, ADH_PLAN_TEXT},
        {"char into a longer char", col(DB_CHA_TYPE, 6, 0), DB_CHA_TYPE, 8, true,
         {{"ab    "}, {"abcdef"}}, ADH_PLAN_TEXT},
        {"nchar into wide characters", col(DB_NCHR_TYPE, 6, 0), DB_NCHR_TYPE, 12, true,
         {ucs2("abc"), ucs2("xy ")}, ADH_PLAN_TEXT},
    };
}

// What one conversion left behind.
struct Outcome {
    DB_STATUS status;
    i4 err_id;
    std::string text;
    // The whole 16-byte buffer, not just the declared length, so bytes written past the host
    // variable's length are compared too.
    std::string host;
    i2 indicator;
};

// Joins all the fields into one string, so a single comparison covers them and a failure prints
// both outcomes in full. Host bytes are shown in hex, which lets NaN results be compared as well.
std::string show(const Outcome& o) {
    std::string h;
    char b[4];
    // Taken as unsigned char so that a byte such as 0x80 prints as "80" and is not sign-extended,
    // which would not fit in b.
    for (unsigned char c : o.host) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return "status " + std::to_string(o.status) + " id " + std::to_string(o.err_id) + " ind " +
           std::to_string(o.indicator) + " host " + h + " text '" + o.text + "'";
}

TEST_F(HostPlans, PlannedValuesMatchEachValueConvertedOnItsOwn) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each road on a session block of its own, with its own text buffer.
        ADF_SESSION_BLOCK one = cb;
        ADF_SESSION_BLOCK planned = cb;
        char one_text[UG_MSG_BUFSIZE] = {};
        char planned_text[UG_MSG_BUFSIZE] = {};
        // The copies of cb would otherwise point at the same error buffer, and one route's message
        // could overwrite the other's.
        one.scb_error.err_buffer = one_text;
        one.scb_error.err_buffer_size = sizeof one_text;
        planned.scb_error.err_buffer = planned_text;
        planned.scb_error.err_buffer_size = sizeof planned_text;
        // Lives outside the value loop: the first value goes through with no plan, and a plan
        // chosen then is kept for the remaining values of the case.
        u_i1 plan = ADH_PLAN_NONE;
        for (size_t i = 0; i < c.values.size(); ++i) {
            SCOPED_TRACE("value " + std::to_string(i));
            std::string bytes = c.values[i].bytes;
            // Checks the table itself: the bytes built for a value must be as long as the column
            // declares, null byte included, or the conversion would read the wrong bytes.
            ASSERT_EQ(static_cast<i4>(bytes.size()), c.column.db_length);
            DB_VALUE_DESC value = c.column;
            value.db_data = bytes.data();
            // Converts the value once, by the planned route or by adh_dbcvtev, and records
            // everything it left behind. Both calls start from the same host bytes, indicator and
            // cleared error fields, so any difference in the outcomes comes from the route taken.
            auto run = [&](ADF_SESSION_BLOCK* s, bool use_plan) {
                char host[16];
                // A known filler makes untouched bytes equal on both sides, so a byte that only
                // one route writes shows up as a difference.
                std::memset(host, 0x5A, sizeof host);
                // Stays 77 when no indicator is passed or the conversion does not set it, which
                // tells "not written" from a written 0 or -1.
                i2 ind = 77;
                ADH_HOST_VALUE hv{c.host_type, c.host_len, host, c.indicator ? &ind : nullptr};
                // Cleared for each value, so an error from an earlier value is neither recorded
                // again nor able to hold back the choice of a plan below.
                s->scb_error.err_id = 0;
                s->scb_error.err_text_length = 0;
                Outcome o{};
                // The kept road is given the session state, as the runtime
                // hands it down (the general road asks for the same one).
                o.status = use_plan ? adh_fetch_value(s, plan, &value, &hv, &state()) : adh_dbcvtev(s, &value, &hv);
                o.err_id = s->scb_error.err_id;
                // The length decides how much text is taken; a negative one is raised to 0, since
                // cast to size_t it would become a huge count.
                o.text.assign(s->scb_error.err_buffer,
                              static_cast<size_t>(std::max(0, s->scb_error.err_text_length)));
                o.host.assign(host, sizeof host);
                o.indicator = ind;
                // A plan is asked for only after a value converted with status OK and no error id,
                // and only while there is none. If the answer is ADH_PLAN_NONE again, the next
                // clean value asks once more. The outcome has been copied into o by now, so this
                // call cannot change what is compared.
                if (use_plan && plan == ADH_PLAN_NONE && o.status == E_DB_OK && o.err_id == 0)
                    plan = adh_fetch_plan(s, &value, &hv);
                return o;
            };
            const Outcome want = run(&one, false);
            const Outcome got = run(&planned, true);
            EXPECT_EQ(show(got), show(want));
        }
        // Equal outcomes alone would also be seen if no plan were ever chosen, so the plan reached
        // at the end is checked too.
        EXPECT_EQ(plan, c.plan);
    }
}

// A caller's session state, handed down, is the one C strings are padded
// by, on the kept route and on the general one alike; the runtime's own
// (here unpadded) is not asked.
TEST_F(HostPlans, HandedDownStateDecidesThePadding) {
    // ADH_PLAN_NONE takes the general route and ADH_PLAN_TEXT the kept one; with both padding
    // settings that makes four combinations.
    for (const u_i1 plan : {ADH_PLAN_NONE, ADH_PLAN_TEXT}) {
        for (const bool pad : {false, true}) {
            SCOPED_TRACE("plan " + std::to_string(plan) + (pad ? " padded" : " unpadded"));
            ADH_SESSION_STATE given{};
            given.pad_cstrings = pad;
            std::string bytes = vch("ab", 12, false).bytes;
            const DB_VALUE_DESC value{bytes.data(), 12, DB_VCH_TYPE, 0, -1};
            // Larger than the declared length of 5, because the padded result is five characters
            // and a terminator, six bytes in all.
            char host[8];
            // Filled with a non-zero character, so the terminator that ends the string read below
            // has to come from the conversion.
            std::memset(host, 'x', sizeof host);
            const ADH_HOST_VALUE hv{DB_CHR_TYPE, 5, host, nullptr};
            ASSERT_EQ(adh_fetch_value(&cb, plan, &value, &hv, &given), E_DB_OK);
            // Padding fills "ab" with three blanks up to the length of 5; without it the string
            // ends right after the b.
            EXPECT_EQ(std::string(host), pad ? "ab   " : "ab");
        }
    }
}

}  // namespace
