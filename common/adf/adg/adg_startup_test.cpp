// Start-up of the datatype facility: the catalogs and their counts, the
// coercion table in its binding order, the session-block check, a second
// start-up, refused blocks and start-up information, a missing "default" map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cl/hdr/me.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"

namespace {

// The vector is a function-local static, so the block outlives each test; Adf_globs goes on
// pointing into it after the start-up below.
std::vector<char>& first_block() {
    static std::vector<char> block;
    return block;
}

// The process's first start-up, made once for every test of the program.
ADF_SERVER_BLOCK* started() {
    // An empty vector marks that start-up has not been made yet. Tests may therefore call
    // started() in any order, or be run alone, and the work is done once.
    auto& b = first_block();
    if (b.empty()) {
        b.resize(static_cast<size_t>(adg_srv_size()));
        EXPECT_EQ(adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(b.data()), adg_srv_size(), nullptr, 0),
                  E_DB_OK);
    }
    return reinterpret_cast<ADF_SERVER_BLOCK*>(b.data());
}

// A session block as the front end fills it: every default asked for.
struct Session {
    // Zeroing comes first: fields the constructor leaves alone, such as the date format and the
    // money sign, are 0, and the "defaults" case of ChecksAndDefaults shows that adg_init accepts
    // that.
    ADF_SESSION_BLOCK scb{};
    char text[1500]{};
    Session() {
        scb.scb_server = started();
        // In the widths and precisions -1 asks for the default; SuppliesTheDefaults lists what
        // adg_init puts there, for example 6 for scb_c_width and 13 for scb_i4_width.
        scb.scb_c_width = scb.scb_t_width = scb.scb_i1_width = scb.scb_i2_width = -1;
        scb.scb_i4_width = scb.scb_i8_width = scb.scb_f4_width = scb.scb_f8_width = -1;
        scb.scb_f4_prec = scb.scb_f8_prec = -1;
        scb.scb_outarg_spare = -1;
        scb.scb_query_language = DB_SQL;
        scb.scb_math_mode = ADX_ERR_MATHEX;
        scb.scb_null_len = -1;
        // 32000 is the upper limit itself: ChecksAndDefaults has 32001 refused.
        scb.scb_max_string = 32000;
        scb.scb_message_language = 1;
        // The block points into this same object, so a copied Session would still write its
        // messages to the original's text. The tests build each one in place.
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
    }
};

}  // namespace

// The numbers are those of the generated catalogs and must be changed here when a catalog row is
// added or removed.
TEST(AdgStartup, CatalogCounts) {
    ADF_SERVER_BLOCK* srv = started();
    EXPECT_EQ(Adi_dt_rows, 85);
    EXPECT_EQ(Adi_op_rows, 412);
    EXPECT_EQ(Adi_fil_rows, 1702);
    EXPECT_EQ(srv->srv_coercion_count, 574);
    // The highest function-instance id is two below the lookup row count: rows 0 to 1700 are 1701
    // rows, and the end row makes 1702.
    EXPECT_EQ(srv->srv_fi_max, 1700);
    EXPECT_EQ(srv->srv_header.hdr_type, ADF_SRV_TYPE);
    EXPECT_EQ(srv->srv_header.hdr_id, ADF_SRV_ID);
    EXPECT_EQ(Adf_globs, srv);
    EXPECT_NE(srv->srv_unicode_map, nullptr);
    // Adi_dt_rows leaves out the end row, so indexing with it lands on that row; the operator
    // count works the same way.
    EXPECT_STREQ(Adi_1RO_datatypes[Adi_dt_rows].dt_name, "END_OF_DTs");
    EXPECT_EQ(Adi_3RO_operations[Adi_op_rows].op_id, -1);
    // The operator and function catalogs are used in place, not copied.
    EXPECT_EQ(srv->srv_op_table, Adi_3RO_operations);
    EXPECT_EQ(srv->srv_fi_table, Adi_fis);
    // The datatype table is a copy because its rows are filled in per block: dt_coercions points
    // into the coercion table of the block that owns the row.
    EXPECT_NE(srv->srv_dt_table, Adi_1RO_datatypes);
}

TEST(AdgStartup, DatatypeIndexPointsAtFirstSynonym) {
    started();
    const struct {
        i2 id;
        const char* name;
    } cases[] = {{20, "char"}, {30, "integer"}, {31, "float"}, {22, "long varchar"},
                 {3, "varneldate"}, {56, "geometry"}, {40, "abrtsstr"}};
    // Several rows may share one id under different names, and the index has to give the first of
    // them. A nullable type is the negated id, so -20 must find the very row that 20 finds.
    for (const auto& c : cases) {
        const ADI_DT_ROW* row = adi_dtrow(c.id);
        ASSERT_NE(row, nullptr) << c.id;
        EXPECT_STREQ(row->dt_name, c.name);
        EXPECT_EQ(adi_dtrow(static_cast<i2>(-c.id)), row) << "nullable form";
    }
    // Ids that no datatype uses answer null. 8192 is the first id of the range kept for added
    // datatypes, and nothing has been added here.
    EXPECT_EQ(adi_dtrow(1), nullptr);
    EXPECT_EQ(adi_dtrow(128), nullptr);
    EXPECT_EQ(adi_dtrow(8192), nullptr);
}

TEST(AdgStartup, CoercionTableIsSortedAndRunsStartAtTheirType) {
    ADF_SERVER_BLOCK* srv = started();
    const ADI_COERCION_PAIR* p = srv->srv_coercions;
    const i4 n = srv->srv_coercion_count;
    for (i4 i = 1; i < n; ++i) {
        // The order is by source type, then by target type. The second comparison allows equality
        // because a few keys occur twice, as the next test shows.
        ASSERT_TRUE(p[i - 1].cp_from < p[i].cp_from ||
                    (p[i - 1].cp_from == p[i].cp_from && p[i - 1].cp_into <= p[i].cp_into))
            << "pair " << i;
    }
    // One pair past the count closes the table with types 0 and instance -1, so the table holds n
    // + 1 entries.
    EXPECT_EQ(p[n].cp_from, 0);
    EXPECT_EQ(p[n].cp_into, 0);
    EXPECT_EQ(p[n].cp_fi, -1);
    for (i4 i = 0; i < n; ++i) {
        // Only the first pair of a run is compared: a datatype row points at the start of its run,
        // and the run ends where cp_from changes.
        if (i == 0 || p[i].cp_from != p[i - 1].cp_from) {
            EXPECT_EQ(adi_dtrow(p[i].cp_from)->dt_coercions, &p[i]) << p[i].cp_from;
        }
    }
    // A type without coercions has none.
    EXPECT_EQ(adi_dtrow(DB_PAT_TYPE)->dt_coercions, nullptr);
}

// Where two instances share a source and target type, the one that stands first in the table is
// the one pinned here, so a sort that reorders equal keys would fail this test.
TEST(AdgStartup, DuplicateKeysKeepTheirBindingOrder) {
    ADF_SERVER_BLOCK* srv = started();
    // Instances are appended in table order, so front() is the first one stored for its key.
    std::map<std::pair<i2, i2>, std::vector<i2>> fis;
    for (i4 i = 0; i < srv->srv_coercion_count; ++i)
        fis[{srv->srv_coercions[i].cp_from, srv->srv_coercions[i].cp_into}].push_back(
            srv->srv_coercions[i].cp_fi);
    std::vector<std::pair<i2, i2>> twice;
    for (const auto& [key, ids] : fis)
        if (ids.size() > 1) twice.push_back(key);
    // The map is walked in key order, which is why the expected pairs are written in ascending
    // order.
    const std::vector<std::pair<i2, i2>> expected = {{15, 15}, {21, 28}, {41, 41}};
    EXPECT_EQ(twice, expected);
    const std::pair<i2, i2> longtext{41, 41}, varbit{15, 15}, to_lnvchr{21, 28};
    EXPECT_EQ(fis[longtext].front(), 1271);
    EXPECT_EQ(fis[varbit].front(), 698);
    EXPECT_EQ(fis[to_lnvchr].front(), 1199);
}

// The instance found for the head of the date family, DB_DTE_TYPE, must also be the answer for
// each member type, rather than merely some instance that succeeds.
TEST(AdgStartup, FamilyMembersInheritTheHeadsCoercions) {
    started();
    Session s;
    ASSERT_EQ(adg_init(&s.scb), E_DB_OK);
    i2 head = -1;
    ASSERT_EQ(adi_ficoerce(&s.scb, DB_CHA_TYPE, DB_DTE_TYPE, &head), E_DB_OK);
    // fi starts at -1 in each round, so an answer left over from the previous member cannot pass
    // the comparison.
    for (i2 member : {4, 6, 7, 8, 9, 18, 19, 33, 34}) {
        i2 fi = -1;
        EXPECT_EQ(adi_ficoerce(&s.scb, DB_CHA_TYPE, member, &fi), E_DB_OK) << member;
        EXPECT_EQ(fi, head) << member;
    }
}

struct InitCase {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(ADF_SESSION_BLOCK*);
    i4 error;  // 0: accepted
};

TEST(AdgInit, ChecksAndDefaults) {
    // Each row changes one setting of an otherwise acceptable block. The limits come in pairs
    // where possible: copying five bytes of "ABCDE" leaves no room for the NUL and is refused,
    // while "ABCD" with its NUL is accepted. A precision equal to its width, 10 and 10, is refused
    // too.
    const InitCase cases[] = {
        {"defaults", [](ADF_SESSION_BLOCK*) {}, 0},
        {"date format 10", [](ADF_SESSION_BLOCK* s) { s->scb_date_format = 10; }, E_AD1001_BAD_DATE_FMT},
        {"currency of five", [](ADF_SESSION_BLOCK* s) { std::memcpy(s->scb_currency, "ABCDE", 5); },
         E_AD1002_BAD_MONY_SIGN},
        {"currency of four", [](ADF_SESSION_BLOCK* s) { std::memcpy(s->scb_currency, "ABCD", 5); }, 0},
        {"money sign 3", [](ADF_SESSION_BLOCK* s) { s->scb_money_sign = 3; }, E_AD1003_BAD_MONY_LORT},
        {"money prec 3", [](ADF_SESSION_BLOCK* s) { s->scb_money_prec = 3; }, E_AD1004_BAD_MONY_PREC},
        {"decimal ';'", [](ADF_SESSION_BLOCK* s) { s->scb_decimal_set = 1; s->scb_decimal_char = ';'; },
         E_AD1005_BAD_DECIMAL},
        {"decimal ','", [](ADF_SESSION_BLOCK* s) { s->scb_decimal_set = 1; s->scb_decimal_char = ','; }, 0},
        {"f4 prec = width", [](ADF_SESSION_BLOCK* s) { s->scb_f4_width = 10; s->scb_f4_prec = 10; },
         E_AD1006_BAD_OUTARG_VAL},
        {"width 256", [](ADF_SESSION_BLOCK* s) { s->scb_c_width = 256; }, E_AD1006_BAD_OUTARG_VAL},
        {"style x", [](ADF_SESSION_BLOCK* s) { s->scb_f8_style = 'x'; }, E_AD1006_BAD_OUTARG_VAL},
        {"language 3", [](ADF_SESSION_BLOCK* s) { s->scb_query_language = 3; }, E_AD1007_BAD_QLANG},
        {"math mode 4", [](ADF_SESSION_BLOCK* s) { s->scb_math_mode = 4; }, E_AD1008_BAD_MTHX_TYPE},
        {"null len 3, no string", [](ADF_SESSION_BLOCK* s) { s->scb_null_len = 3; }, E_AD100A_BAD_NULLSTR},
        {"null len -2", [](ADF_SESSION_BLOCK* s) { s->scb_null_len = -2; }, E_AD100A_BAD_NULLSTR},
        {"max string 0", [](ADF_SESSION_BLOCK* s) { s->scb_max_string = 0; }, E_AD100B_BAD_MAXSTRING},
        {"max string 32001", [](ADF_SESSION_BLOCK* s) { s->scb_max_string = 32001; }, E_AD100B_BAD_MAXSTRING},
        {"max string 2 (single-byte set)", [](ADF_SESSION_BLOCK* s) { s->scb_max_string = 2; }, 0},
    };
    for (const InitCase& c : cases) {
        // A fresh session for each case keeps one case's bad setting from reaching the next.
        Session s;
        c.set(&s.scb);
        const DB_STATUS st = adg_init(&s.scb);
        if (c.error == 0) {
            EXPECT_EQ(st, E_DB_OK) << c.what << ": " << std::string(s.text, s.scb.scb_error.err_text_length);
        } else {
            EXPECT_EQ(st, E_DB_ERROR) << c.what;
            EXPECT_EQ(s.scb.scb_error.err_id, c.error) << c.what;
            // A refusal has to leave a message text as well as the error number.
            EXPECT_GT(s.scb.scb_error.err_text_length, 0) << c.what;
        }
    }
}

TEST(AdgInit, SuppliesTheDefaults) {
    Session s;
    // The warning counters start out nonzero so that the zeros expected below prove that adg_init
    // clears them.
    s.scb.scb_warn_total = 7;
    s.scb.scb_warn_counts[3] = 2;
    ASSERT_EQ(adg_init(&s.scb), E_DB_OK);
    const ADF_SESSION_BLOCK& b = s.scb;
    EXPECT_EQ(b.scb_decimal_set, 1);
    EXPECT_EQ(b.scb_decimal_char, '.');
    EXPECT_EQ(b.scb_c_width, 6);
    EXPECT_EQ(b.scb_t_width, 6);
    EXPECT_EQ(b.scb_i1_width, 6);
    EXPECT_EQ(b.scb_i2_width, 6);
    EXPECT_EQ(b.scb_i4_width, 13);
    EXPECT_EQ(b.scb_i8_width, 22);
    EXPECT_EQ(b.scb_f4_width, 11);
    EXPECT_EQ(b.scb_f8_width, 11);
    EXPECT_EQ(b.scb_f4_prec, 3);
    EXPECT_EQ(b.scb_f8_prec, 3);
    EXPECT_EQ(b.scb_f4_style, 'n');
    EXPECT_EQ(b.scb_f8_style, 'n');
    EXPECT_EQ(b.scb_null_len, 0);
    EXPECT_EQ(b.scb_message_language, 1);
    EXPECT_EQ(b.scb_warn_total, 0);
    EXPECT_EQ(b.scb_warn_counts[3], 0);
    EXPECT_EQ(b.scb_wide_dates, 0);
}

TEST(AdgInit, RefusesABlockWithoutAStartedServer) {
    started();
    Session s;
    // The block is all zeros, so it lacks the header type and id that start-up writes.
    ADF_SERVER_BLOCK bogus{};
    ADF_SERVER_BLOCK* const saved = Adf_globs;
    s.scb.scb_server = &bogus;
    EXPECT_EQ(adg_init(&s.scb), E_DB_ERROR);
    EXPECT_EQ(s.scb.scb_error.err_id, E_AD1009_BAD_SRVCB);
    // The saved pointer is put back so that the tests after this one cannot be left with a pointer
    // to a local block.
    Adf_globs = saved;
}

// Every bound buffer, whole: its own storage, 32,000 bytes of its pattern
// and a NUL after them.
TEST(AdgStartup, BoundBuffersHoldTheirPatterns) {
    started();
    const struct {
        const char* name;
        const char* bytes;
        char fill;
    } cases[] = {
        {"Chr_min", Chr_min, ' '},    {"Chr_max", Chr_max, '\xFF'}, {"Cha_max", Cha_max, '\xFF'},
        {"Txt_max", Txt_max, '\xFF'}, {"Vch_max", Vch_max, '\xFF'}, {"Lke_max", Lke_max, '\xFF'},
        {"Bit_max", Bit_max, '\xFF'}, {"Cha_min", Cha_min, '\0'},   {"Vch_min", Vch_min, '\0'},
        {"Lke_min", Lke_min, '\0'},   {"Bit_min", Bit_min, '\0'},
    };
    std::vector<const char*> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.bytes, nullptr);
        // No address may turn up twice: buffers with the same pattern, such as Cha_max and
        // Txt_max, must still be separate storage.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), c.bytes), seen.end());
        seen.push_back(c.bytes);
        const std::string expected(ADF_BOUND_LEN, c.fill);
        EXPECT_EQ(std::memcmp(c.bytes, expected.data(), ADF_BOUND_LEN), 0);
        // The NUL stands at index ADF_BOUND_LEN, so each buffer is one byte longer than its
        // pattern.
        EXPECT_EQ(c.bytes[ADF_BOUND_LEN], '\0');
    }
}

TEST(AdgStartup, ShortBlockIsRefusedWithoutSideEffects) {
    started();
    const i4 before = adg_startup_instances;
    ADF_SERVER_BLOCK* const globs = Adf_globs;
    std::vector<char> b(static_cast<size_t>(adg_srv_size()));
    // The block is one byte short of what adg_srv_size asks for, the smallest shortage there is.
    // The instance count and Adf_globs must stay as they were.
    EXPECT_EQ(adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(b.data()), adg_srv_size() - 1, nullptr, 0),
              E_DB_SEVERE);
    EXPECT_EQ(adg_startup_instances, before);
    EXPECT_EQ(Adf_globs, globs);
}

TEST(AdgStartup, SecondStartUpKeepsTheFirstBlockAndBuffers) {
    ADF_SERVER_BLOCK* first = started();
    char* const chr_min = Chr_min;
    ASSERT_NE(chr_min, nullptr);
    EXPECT_EQ(Chr_min[0], ' ');
    EXPECT_EQ(Chr_min[ADF_BOUND_LEN], '\0');
    EXPECT_EQ(static_cast<u_i1>(Bit_max[ADF_BOUND_LEN - 1]), 0xFF);
    EXPECT_EQ(Cha_min[17], '\0');
    const i4 before = adg_startup_instances;
    std::vector<char> b(static_cast<size_t>(adg_srv_size()));
    auto* second = reinterpret_cast<ADF_SERVER_BLOCK*>(b.data());
    // The last argument is 1 here and 0 in the other calls; it is what shows up below as
    // ADF_SRV_FLAG_CALLER.
    ASSERT_EQ(adg_startup(second, adg_srv_size(), nullptr, 1), E_DB_OK);
    EXPECT_EQ(adg_startup_instances, before + 1);
    EXPECT_EQ(Adf_globs, first);
    // The bound buffers are shared by the process, so a second start-up must keep the same
    // storage, while the Unicode map belongs to each block and has to differ.
    EXPECT_EQ(Chr_min, chr_min);
    EXPECT_EQ(second->srv_instance, before + 1);
    EXPECT_EQ(second->srv_flags & ADF_SRV_FLAG_CALLER, ADF_SRV_FLAG_CALLER);
    EXPECT_EQ(second->srv_coercion_count, 574);
    EXPECT_NE(second->srv_unicode_map, nullptr);
    EXPECT_NE(second->srv_unicode_map, first->srv_unicode_map);
    // Tear the second one down by hand: shut-down belongs to the first.
    ADF_SERVER_BLOCK* const saved = Adf_globs;
    // The map to be released is found through Adf_globs, so the second block is put there just for
    // the call. Afterwards the pointer must go back to the first block, because this vector dies
    // with the test.
    Adf_globs = second;
    adg_clean_unimap();
    Adf_globs = saved;
    --adg_startup_instances;
}

namespace {

i4 clock_routine_calls = 0;
DB_STATUS clock_routine(void*, DB_VALUE_DESC*, DB_VALUE_DESC*, ADF_ERROR_INFO*) {
    // The counter exists to prove that start-up stores the routine without calling it; the test
    // below expects it to stay 0.
    ++clock_routine_calls;
    return 0;
}

// The caller can give another id, which makes start-up ignore the information instead of refusing
// it.
ADF_STARTUP_INFO info_with(ADF_DBMSINFO_ROW* rows, i4 count, u_i4 id = ADF_STARTUP_INFO_ID) {
    ADF_STARTUP_INFO info{};
    info.si_header.hdr_type = ADF_STARTUP_INFO_TYPE;
    info.si_header.hdr_reserved = -1;
    info.si_header.hdr_owner[0] = info.si_header.hdr_owner[1] = -1;
    info.si_header.hdr_id = id;
    info.si_count = count;
    info.si_rows = rows;
    return info;
}

ADF_DBMSINFO_ROW bintim_row() {
    ADF_DBMSINFO_ROW r{};
    r.dbi_routine = clock_routine;
    // The name is in capitals on purpose: start-up folds it to lower case in the caller's own row.
    std::strcpy(r.dbi_name, "_BINTIM");
    r.dbi_flags = 1;
    r.dbi_in_type = 7;
    r.dbi_length = 4;
    r.dbi_type = DB_INT_TYPE;
    return r;
}

}  // namespace

TEST(AdgStartup, StartUpInformationRows) {
    ADF_SERVER_BLOCK* const first = started();
    std::vector<char> b(static_cast<size_t>(adg_srv_size()));
    auto* srv = reinterpret_cast<ADF_SERVER_BLOCK*>(b.data());
    // Each round reuses the same memory, and the status is taken before the teardown. The map is
    // released through Adf_globs, and the instance count drops by one for each call, the refused
    // one included.
    auto restart = [&](ADF_STARTUP_INFO* info) {
        const DB_STATUS st = adg_startup(srv, adg_srv_size(), info, 0);
        ADF_SERVER_BLOCK* const saved = Adf_globs;
        Adf_globs = srv;
        adg_clean_unimap();
        Adf_globs = saved;
        --adg_startup_instances;
        return st;
    };

    ADF_DBMSINFO_ROW row = bintim_row();
    ADF_STARTUP_INFO info = info_with(&row, 1);
    ASSERT_EQ(restart(&info), E_DB_OK);
    EXPECT_STREQ(row.dbi_name, "_bintim");
    EXPECT_EQ(srv->srv_dbmsinfo_count, 1);
    // The entry points at the caller's row, so the row must live as long as the block that uses
    // it.
    EXPECT_EQ(srv->srv_query_constants[0].qc_row, &row);
    EXPECT_EQ(srv->srv_query_constants[0].qc_bit, 1);
    // An entry's bit is 1 shifted by its index, so entry 10 holds 1024. The bits are set for
    // entries without a row as well.
    EXPECT_EQ(srv->srv_query_constants[10].qc_bit, 1 << 10);
    EXPECT_EQ(srv->srv_query_constants[1].qc_row, nullptr);

    ADF_DBMSINFO_ROW bad = bintim_row();
    // The row is the accepted one apart from its result type, so the refusal can only come from
    // that.
    bad.dbi_type = 33;
    info = info_with(&bad, 1);
    EXPECT_EQ(restart(&info), E_DB_SEVERE);

    ADF_DBMSINFO_ROW other = bintim_row();
    info = info_with(&other, 1, 0xADFDB2);
    ASSERT_EQ(restart(&info), E_DB_OK);
    EXPECT_EQ(srv->srv_dbmsinfo_count, 0);
    EXPECT_EQ(srv->srv_dbmsinfo, nullptr);
    EXPECT_STREQ(other.dbi_name, "_BINTIM") << "an ignored info is not touched";
    EXPECT_EQ(Adf_globs, first);
    EXPECT_EQ(clock_routine_calls, 0);
}

TEST(AdgStartup, VaryingNullByteMovesNextToTheUsedPart) {
    // The first two bytes hold the count, 3, and the null byte is the last of the eight. The used
    // part ends at 2 + 3 = 5, so the null byte's value has to be copied to v[5].
    u_i1 v[8] = {3, 0, 'a', 'b', 'c', 'x', 'x', 1};
    DB_VALUE_DESC d{v, 8, -21, 0, -1};
    adg_vlup_setnull(&d);
    EXPECT_EQ(v[5], 1);
    // This type counts two-byte units: 2 + 2 * 2 = 6, so the null byte belongs at n[6].
    u_i1 n[8] = {2, 0, 'a', 0, 'b', 0, 'x', 1};
    DB_VALUE_DESC nd{n, 8, -27, 0, -1};
    adg_vlup_setnull(&nd);
    EXPECT_EQ(n[6], 1);
    // Here 2 + 3 = 5 is already the last byte, and the character before it must not be
    // overwritten.
    u_i1 full[6] = {3, 0, 'a', 'b', 'c', 1};  // count fills the value: left alone
    DB_VALUE_DESC fd{full, 6, -21, 0, -1};
    adg_vlup_setnull(&fd);
    EXPECT_EQ(full[5], 1);
    EXPECT_EQ(full[4], 'c');
}

TEST(AdgStartup, SetNfc) {
    Session s;
    EXPECT_EQ(adg_setnfc(&s.scb), E_DB_OK);
    EXPECT_EQ(s.scb.scb_nfc, 1);
    EXPECT_EQ(adg_setnfc(nullptr), E_DB_ERROR);
}

// Without the "default" map start-up cannot go on: the status is odd (the
// front end's fatal path) and the message names both places looked in.
TEST(AdgStartupDeathTest, MissingDefaultMapIsAClearFatalError) {
    // In this style the child process runs the test program afresh, so its start-up is the first
    // one in that process and has to load the map itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() / "adg_startup_test_nomap";
    // The directory exists but holds no "default" file, so it is the map that is missing and not
    // the path.
    std::filesystem::create_directories(empty / "ucharmaps");
    EXPECT_EXIT(
        {
            setenv("QZ_ADMIN", empty.c_str(), 1);
            unsetenv("QZ_UNICODE_CONVERTER");
            std::vector<char> b(static_cast<size_t>(adg_srv_size()));
            const DB_STATUS st =
                adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(b.data()), adg_srv_size(), nullptr, 0);
            std::exit(st);
        },
        ::testing::ExitedWithCode(1),
        "E_AD8020.*" + (empty / "ucharmaps" / "default").string() + ".*" + (empty / "default").string());
    // The child ends through std::exit inside EXPECT_EXIT, so the directory is removed here by the
    // parent.
    std::filesystem::remove_all(empty);
}

// The committed catalog source is what its generator makes of the tables.
TEST(AdgCatalog, GeneratedTablesAreCurrent) {
    // The root is found from the path of this source, three directories up, so the test does not
    // depend on the directory it is run from.
    const std::filesystem::path root = std::filesystem::path(QZ_TEST_FILE).parent_path() / "../../..";
    const std::string cmd = "/usr/bin/python3 " + (root / "tools/adcat/gen_catalogs.py").string() + " --check";
    // With --check the generator is expected to exit with 0 when the tables agree; any other
    // status fails the test and prints the command that regenerates them.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "run: /usr/bin/python3 tools/adcat/gen_catalogs.py";
}
