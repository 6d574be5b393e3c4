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

// A coercion whose routine is still a placeholder (every coercion has the
// one-argument signature), with the placeholder's name; false when no
// coercion reaches one any more.
bool placeholder_coercion(ADF_ROUTINE* routine, i2* from, i2* into, std::string* name) {
    for (i4 id = 0; id < Adi_fil_rows - 1; ++id) {
        const ADI_FI_LOOKUP_ROW& l = Adi_fi_lkup[id];
        if (l.fil_fi == nullptr || l.fil_fi->fi_type != ADI_COERCION) continue;
        for (i4 i = 0; i < adu_placeholder_count; ++i)
            if (adu_placeholder_fns[i] == l.fil_routine) {
                *routine = l.fil_routine;
                *from = l.fil_fi->fi_dtarg1;
                *into = l.fil_fi->fi_dtresult;
                *name = adu_placeholder_routines[i];
                return true;
            }
    }
    return false;
}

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
    ADF_ROUTINE routine = nullptr;
    i2 from_type = 0, into_type = 0;
    std::string name;
    const bool any = placeholder_coercion(&routine, &from_type, &into_type, &name);
    const auto coerce = [&] {
        Session s;
        alignas(8) char in[64] = {};
        alignas(8) char out[64];
        DB_VALUE_DESC from{in, 8, from_type, 0, -1};
        DB_VALUE_DESC into{out, 8, into_type, 0, -1};
        adf_routine_as<ADF_FI_FUNC1>(routine)(&s.scb, &from, &into);
    };
    if (any) {
        EXPECT_DEATH(
            {
                setenv("QZ_PLACEHOLDER_FATAL", "1", 1);
                coerce();
            },
            "placeholder reached: " + name + " not built");
    }
    // A placeholder a routine calls directly: a key builder.
    const auto build_key = [] {
        Session s;
        ADF_KEY_REQUEST rq{};
        return adu_cbldkey(&s.scb, &rq);
    };
    EXPECT_DEATH(
        {
            setenv("QZ_PLACEHOLDER_FATAL", "1", 1);
            build_key();
        },
        "placeholder reached: adu_cbldkey not built");
    // Empty means off: the placeholder reports its error and returns.
    setenv("QZ_PLACEHOLDER_FATAL", "", 1);
    EXPECT_NE(build_key(), E_DB_OK);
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
    ADF_ROUTINE r = nullptr;
    i2 from_type = 0, into_type = 0;
    std::string name;
    if (!placeholder_coercion(&r, &from_type, &into_type, &name)) GTEST_SKIP() << "no coercion reaches a placeholder";
    alignas(8) char in[64] = {};
    alignas(8) char out[64];
    DB_VALUE_DESC from{in, 8, from_type, 0, -1};
    DB_VALUE_DESC into{out, 8, into_type, 0, -1};
    EXPECT_EQ(adf_routine_as<ADF_FI_FUNC1>(r)(&s.scb, &from, &into), E_DB_SEVERE);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9998_INTERNAL_ERROR);
    const std::string text(s.text, static_cast<size_t>(s.scb.scb_error.err_text_length));
    EXPECT_NE(text.find(name + " not built"), std::string::npos) << text;
}
