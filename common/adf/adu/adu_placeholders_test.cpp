// The routines the catalogs name: every one exists, and those not built yet
// answer 0x29998 with their name. Prints how many placeholders remain.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"
#include "common/hdr/adu.h"

namespace {

struct Session {
    ADF_SESSION_BLOCK scb{};
    char text[1500]{};
    Session() {
        static std::vector<char> block;
        if (block.empty()) {
            block.resize(static_cast<size_t>(adg_srv_size()));
            EXPECT_EQ(adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(block.data()), adg_srv_size(), nullptr, 0),
                      E_DB_OK);
        }
        scb.scb_server = Adf_globs;
        scb.scb_message_language = 1;
        scb.scb_query_language = DB_SQL;
        scb.scb_math_mode = ADX_ERR_MATHEX;
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
    }
};

}  // namespace

TEST(AduPlaceholders, CountsRemaining) {
    std::printf("placeholders of the SQL function library: %d\n", adu_placeholder_count);
    for (i4 i = 0; i < adu_placeholder_count; ++i) std::printf("  %s\n", adu_placeholder_routines[i]);
    std::printf("facility routines still pending: %d\n", adf_pending_count);
    for (i4 i = 0; i < adf_pending_count; ++i) std::printf("  %s\n", adf_pending_routines[i]);
    EXPECT_EQ(adu_placeholder_routines[adu_placeholder_count], nullptr);
    EXPECT_EQ(adf_pending_routines[adf_pending_count], nullptr);
    std::set<std::string> names(adu_placeholder_routines, adu_placeholder_routines + adu_placeholder_count);
    EXPECT_EQ(names.size(), static_cast<size_t>(adu_placeholder_count)) << "a name is listed twice";
}

// With QZ_PLACEHOLDER_FATAL set a placeholder ends the process loudly; the
// tool's end-to-end test sets it, so a placeholder on the tool's road fails
// that test. Without it, the report of APlaceholderReportsItsName.
TEST(AduPlaceholdersDeathTest, TheSwitchEndsTheProcessAtAnyPlaceholder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto coerce = [] {
        Session s;
        i2 fi = -1;
        const ADI_FI_ROW* row = nullptr;
        ADF_ROUTINE r = nullptr;
        if (adi_ficoerce(&s.scb, DB_INT_TYPE, DB_CHA_TYPE, &fi) != E_DB_OK ||
            adi_fidesc(&s.scb, fi, &row) != E_DB_OK || adi_function(&s.scb, row, &r) != E_DB_OK)
            return;
        i4 v = 5;
        char out[8];
        DB_VALUE_DESC from{&v, 4, DB_INT_TYPE, 0, -1};
        DB_VALUE_DESC into{out, 8, DB_CHA_TYPE, 0, -1};
        adf_routine_as<ADF_FI_FUNC1>(r)(&s.scb, &from, &into);
    };
    EXPECT_DEATH(
        {
            setenv("QZ_PLACEHOLDER_FATAL", "1", 1);
            coerce();
        },
        "placeholder reached: adu_ascii not built");
    // A placeholder a routine calls directly: the bit size.
    const auto bit_size = [] {
        Session s;
        char in[4] = {};
        char out[4];
        DB_VALUE_DESC from{in, 4, DB_BIT_TYPE, 0, -1};
        DB_VALUE_DESC into{out, 4, DB_INT_TYPE, 0, -1};
        return adu_bitsize(&s.scb, &from, &into);
    };
    EXPECT_DEATH(
        {
            setenv("QZ_PLACEHOLDER_FATAL", "1", 1);
            bit_size();
        },
        "placeholder reached: adu_bitsize not built");
    // Empty means off: the placeholder reports its error and returns.
    setenv("QZ_PLACEHOLDER_FATAL", "", 1);
    EXPECT_NE(bit_size(), E_DB_OK);
    unsetenv("QZ_PLACEHOLDER_FATAL");
}

TEST(AduPlaceholders, EveryRoutineACatalogRowNamesExists) {
    Session s;
    for (i4 id = 0; id < Adi_fil_rows - 1; ++id) {
        const ADI_FI_LOOKUP_ROW& l = Adi_fi_lkup[id];
        if (l.fil_fi == nullptr) continue;
        EXPECT_EQ(l.fil_fi->fi_id, id);
        if (l.fil_fi->fi_type == ADI_COERCION || l.fil_fi->fi_type == ADI_COPY_COERCION) {
            EXPECT_NE(l.fil_routine, nullptr) << "coercion " << id << " has no routine";
        }
    }
    for (i4 r = 0; r < Adi_dt_rows; ++r) {
        const ADI_DT_SERVICES& sv = Adi_1RO_datatypes[r].dt_services;
        EXPECT_EQ(sv.seglen, nullptr);
        EXPECT_EQ(sv.spare18, nullptr);
        EXPECT_EQ(sv.spare24, nullptr);
    }
}

TEST(AduPlaceholders, APlaceholderReportsItsName) {
    Session s;
    i2 fi = -1;
    ASSERT_EQ(adi_ficoerce(&s.scb, DB_INT_TYPE, DB_CHA_TYPE, &fi), E_DB_OK);
    const ADI_FI_ROW* row = nullptr;
    ASSERT_EQ(adi_fidesc(&s.scb, fi, &row), E_DB_OK);
    ADF_ROUTINE r = nullptr;
    ASSERT_EQ(adi_function(&s.scb, row, &r), E_DB_OK);
    ASSERT_NE(r, nullptr);
    i4 v = 5;
    char out[8];
    DB_VALUE_DESC from{&v, 4, DB_INT_TYPE, 0, -1};
    DB_VALUE_DESC into{out, 8, DB_CHA_TYPE, 0, -1};
    EXPECT_EQ(adf_routine_as<ADF_FI_FUNC1>(r)(&s.scb, &from, &into), E_DB_SEVERE);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9998_INTERNAL_ERROR);
    const std::string text(s.text, static_cast<size_t>(s.scb.scb_error.err_text_length));
    EXPECT_NE(text.find("adu_ascii not built"), std::string::npos) << text;
}
