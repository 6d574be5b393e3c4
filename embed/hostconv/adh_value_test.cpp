// Values from a server are outside input: a varying value's count that
// its length cannot hold, or a nullable value without room for its null
// byte, is refused by the host conversions instead of copied or read past.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/afe.h"
#include "embed/hostconv/host_test_session.h"

namespace {

struct Value {
    const char* what;
    i2 type;
    std::string bytes;   // exactly db_length bytes
    bool sound;
};

std::string counted(u_i2 count, const std::string& rest) {
    return std::string(reinterpret_cast<const char*>(&count), 2) + rest;
}

using HostValues = HostSessionTest;

const Value kValues[] = {
    {"varchar whose count fits", DB_VCH_TYPE, counted(3, "1.5xxxxx"), true},
    {"varchar count equal to its room", DB_VCH_TYPE, counted(8, "12345678"), true},
    {"varchar count beyond its length", DB_VCH_TYPE, counted(60000, "12345678"), false},
    {"varchar count one beyond", DB_VCH_TYPE, counted(9, "12345678"), false},
    {"varchar shorter than its count", DB_VCH_TYPE, std::string(1, '\0'), false},
    {"nullable varchar, count beyond", -DB_VCH_TYPE, counted(9, "12345678") + std::string(1, '\0'), false},
    {"nullable varchar that is NULL", -DB_VCH_TYPE, counted(60000, "") + std::string(1, '\1'), true},
    {"nvarchar count beyond", DB_NVCHR_TYPE, counted(5, std::string(8, 'a')), false},
    {"nvarchar count that fits", DB_NVCHR_TYPE, counted(4, std::string(8, '\0')), true},
    {"pattern count beyond, in 2-byte units", DB_PAT_TYPE, counted(5, std::string(8, '\0')), false},
    {"pattern count that fits", DB_PAT_TYPE, counted(4, std::string(8, '\0')), true},
    {"text count beyond", DB_TXT_TYPE, counted(100, "abc"), false},
    {"utf8 count beyond", DB_UTF8_TYPE, counted(7, "\xc3\xa9" "ab"), false},
    {"utf8 count that fits", DB_UTF8_TYPE, counted(4, "\xc3\xa9" "ab"), true},
    {"nullable integer without its null byte", -DB_INT_TYPE, "", false},
    {"nullable integer", -DB_INT_TYPE, std::string(5, '\0'), true},
};

TEST_F(HostValues, UnsoundValuesAreRefused) {
    for (const Value& v : kValues) {
        SCOPED_TRACE(v.what);
        // Exact-size copies: any read past the value is a sanitizer finding.
        std::vector<char> bytes(v.bytes.begin(), v.bytes.end());
        DB_VALUE_DESC value{bytes.data(), static_cast<i4>(bytes.size()), v.type, 0, -1};
        EXPECT_EQ(adh_value_sound(&value), v.sound);

        // A C-string variable's declared length leaves room for its NUL
        // (the conversion writes it after the text).
        char text[80] = {};
        i2 ind = 0;
        ADH_HOST_VALUE into_text{32, sizeof text - 1, text, &ind};
        const DB_STATUS st = adh_dbcvtev(&cb, &value, &into_text);
        if (!v.sound) {
            EXPECT_NE(st, E_DB_OK);
            EXPECT_EQ(cb.scb_error.err_id, E_AD1014_BAD_VALUE);
        }
        f8 number = 0;
        ADH_HOST_VALUE into_float{DB_FLT_TYPE, 8, &number, &ind};
        const DB_STATUS fst = adh_dbcvtev(&cb, &value, &into_float);
        if (!v.sound) {
            EXPECT_NE(fst, E_DB_OK);
            EXPECT_EQ(cb.scb_error.err_id, E_AD1014_BAD_VALUE);
        }
        // The facility's own route from a character value.
        alignas(8) char out[16] = {};
        DB_VALUE_DESC target{out, 8, DB_FLT_TYPE, 0, -1};
        if (!v.sound) {
            EXPECT_EQ(afe_cvinto(&cb, &value, &target), E_DB_ERROR);
            EXPECT_EQ(cb.scb_error.err_id, E_AD1014_BAD_VALUE);
        }
    }
}

// A sound value still converts: the check takes nothing away.
TEST_F(HostValues, SoundCharacterValueConverts) {
    std::string bytes = counted(3, "1.5xxxxx");
    DB_VALUE_DESC value{bytes.data(), static_cast<i4>(bytes.size()), DB_VCH_TYPE, 0, -1};
    f8 number = 0;
    i2 ind = 0;
    ADH_HOST_VALUE into_float{DB_FLT_TYPE, 8, &number, &ind};
    ASSERT_EQ(adh_dbcvtev(&cb, &value, &into_float), E_DB_OK);
    EXPECT_DOUBLE_EQ(number, 1.5);
}

}  // namespace

namespace {

// Text from a server that overflows a number host: an error for that
// value, never an exception that ends the process. A float beyond a double
// is text the float reader refuses, so not a number at all.
TEST_F(HostValues, TextOverflowingANumberHostIsAnError) {
    const struct {
        const char* text;
        i4 error;
    } cases[] = {
        {"99999999999", E_AD1013_EMBEDDED_NUMOVF},
        {"-99999999999999999999", E_AD1013_EMBEDDED_NUMOVF},
        {"1e999", E_AD5003_BAD_CVTONUM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string t = c.text;
        std::string bytes = counted(static_cast<u_i2>(t.size()), t + std::string(24 - t.size(), '\0'));
        DB_VALUE_DESC value{bytes.data(), static_cast<i4>(bytes.size()), DB_VCH_TYPE, 0, -1};
        i4 small = 0;
        i2 ind = 0;
        ADH_HOST_VALUE into{DB_INT_TYPE, 4, &small, &ind};
        EXPECT_NE(adh_dbcvtev(&cb, &value, &into), E_DB_OK);
        EXPECT_EQ(cb.scb_error.err_id, c.error);
    }
}

}  // namespace
