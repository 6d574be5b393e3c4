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

// The first placeholder of the table that a catalog row names as a
// one-argument function or coercion without work space, so that it has the
// (session, value, result) signature: its routine, argument and result
// types and name. False when no placeholder has such a row.
struct Placeholder {
    ADF_ROUTINE routine = nullptr;
    i2 from = 0;
    i2 into = 0;
    std::string name;
};

bool first_placeholder(Placeholder* p) {
    for (i4 i = 0; i < adu_placeholder_count; ++i) {
        for (i4 id = 0; id < Adi_fil_rows - 1; ++id) {
            const ADI_FI_LOOKUP_ROW& l = Adi_fi_lkup[id];
            if (l.fil_fi == nullptr || l.fil_routine != adu_placeholder_fns[i]) continue;
            const ADI_FI_ROW& fi = *l.fil_fi;
            if (fi.fi_type != ADI_NORM_FUNC && fi.fi_type != ADI_COERCION) continue;
            if (fi.fi_numargs != 1 || (fi.fi_flags & (ADI_F4_WORKSPACE | ADI_F2_VARARGS_CALL)) != 0) continue;
            *p = {l.fil_routine, fi.fi_dtarg1, fi.fi_dtresult, adu_placeholder_routines[i]};
            return true;
        }
    }
    return false;
}

// Calls the placeholder on a value of zero bytes.
DB_STATUS call(const Placeholder& p, Session& s) {
    alignas(8) char in[64] = {};
    alignas(8) char out[64];
    DB_VALUE_DESC from{in, 8, p.from, 0, -1};
    DB_VALUE_DESC into{out, 8, p.into, 0, -1};
    return adf_routine_as<ADF_FI_FUNC1>(p.routine)(&s.scb, &from, &into);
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
TEST(AduPlaceholdersDeathTest, TheSwitchEndsTheProcessAtThePlaceholderLeft) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Placeholder p;
    if (adu_placeholder_count == 0) GTEST_SKIP() << "every routine is built: no placeholder to call";
    ASSERT_TRUE(first_placeholder(&p)) << "no placeholder has a one-argument catalog row";
    EXPECT_DEATH(
        {
            setenv("QZ_PLACEHOLDER_FATAL", "1", 1);
            Session s;
            call(p, s);
        },
        "placeholder reached: " + p.name + " not built");
}

TEST(AduPlaceholdersDeathTest, TheSwitchEndsTheProcessAtAnyPlaceholder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The reporter every placeholder calls, as a routine calling one directly
    // reaches it (which ones are left changes as the library grows).
    const auto direct = [] {
        Session s;
        return adu_not_built(&s.scb, "adu_example", "aduplaceholder");
    };
    EXPECT_DEATH(
        {
            setenv("QZ_PLACEHOLDER_FATAL", "1", 1);
            direct();
        },
        "placeholder reached: adu_example not built");
    // Empty means off: the placeholder reports its error and returns.
    setenv("QZ_PLACEHOLDER_FATAL", "", 1);
    EXPECT_NE(direct(), E_DB_OK);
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
    Placeholder p;
    if (adu_placeholder_count == 0) GTEST_SKIP() << "every routine is built: no placeholder to call";
    ASSERT_TRUE(first_placeholder(&p)) << "no placeholder has a one-argument catalog row";
    Session s;
    EXPECT_EQ(call(p, s), E_DB_SEVERE);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD9998_INTERNAL_ERROR);
    const std::string text(s.text, static_cast<size_t>(s.scb.scb_error.err_text_length));
    EXPECT_NE(text.find(p.name + " not built"), std::string::npos) << text;
}
