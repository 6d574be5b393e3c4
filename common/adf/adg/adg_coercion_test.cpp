// The coercion table start-up takes from the generator against the one the
// run-time builder makes from the catalog rows (family expansion and the
// exchange sort whose order among equal keys is binding). A program of its
// own: it makes a second start-up, which the start-up tests count.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"

namespace {

struct Block {
    std::vector<char> bytes = std::vector<char>(static_cast<size_t>(adg_srv_size()));
    ADF_SERVER_BLOCK* srv() { return reinterpret_cast<ADF_SERVER_BLOCK*>(bytes.data()); }
};

// Row position of a datatype row in its block's table; -1 for NULL.
i4 row_pos(const ADF_SERVER_BLOCK* srv, const ADI_DT_ROW* row) {
    return row == nullptr ? -1 : static_cast<i4>(row - srv->srv_dt_table);
}

// Pair index of a row's first coercion in its block's table; -1 for NULL.
i4 pair_pos(const ADF_SERVER_BLOCK* srv, const ADI_COERCION_PAIR* p) {
    return p == nullptr ? -1 : static_cast<i4>(p - srv->srv_coercions);
}

}  // namespace

TEST(AdgCoercions, GeneratedTableEqualsTheRuntimeBuild) {
    Block started, built;
    ASSERT_EQ(adg_startup(started.srv(), adg_srv_size(), nullptr, 0), E_DB_OK);
    ASSERT_EQ(adg_startup(built.srv(), adg_srv_size(), nullptr, 0), E_DB_OK);
    ADF_SERVER_BLOCK* a = started.srv();
    ADF_SERVER_BLOCK* b = built.srv();

    // Scribble over what the builder must make itself, then build from the
    // unsorted rows.
    std::memset(b->srv_coercions, 0xAB, static_cast<size_t>(Adi_coercion_room) * sizeof(ADI_COERCION_PAIR));
    std::memset(b->srv_dt_table, 0xAB, static_cast<size_t>(Adi_dts_size));
    b->srv_coercion_count = -1;
    ASSERT_EQ(ad0_dtbuild(b), E_DB_OK);

    ASSERT_EQ(a->srv_coercion_count, b->srv_coercion_count);
    ASSERT_EQ(a->srv_coercion_count, 574);
    const i4 n = a->srv_coercion_count;
    for (i4 i = 0; i <= n; ++i) {  // the end entry too
        const ADI_COERCION_PAIR& x = a->srv_coercions[i];
        const ADI_COERCION_PAIR& y = b->srv_coercions[i];
        ASSERT_TRUE(x.cp_from == y.cp_from && x.cp_into == y.cp_into && x.cp_fi == y.cp_fi)
            << "pair " << i << ": generated (" << x.cp_from << ", " << x.cp_into << ", " << x.cp_fi
            << "), built (" << y.cp_from << ", " << y.cp_into << ", " << y.cp_fi << ")";
    }
    for (i4 r = 0; r <= Adi_dt_rows; ++r) {  // the end row too
        const ADI_DT_ROW& x = a->srv_dt_table[r];
        const ADI_DT_ROW& y = b->srv_dt_table[r];
        EXPECT_EQ(std::memcmp(x.dt_quel_into, y.dt_quel_into, sizeof x.dt_quel_into), 0) << x.dt_name;
        EXPECT_EQ(std::memcmp(x.dt_sql_into, y.dt_sql_into, sizeof x.dt_sql_into), 0) << x.dt_name;
        EXPECT_EQ(pair_pos(a, x.dt_coercions), pair_pos(b, y.dt_coercions)) << x.dt_name;
        EXPECT_STREQ(x.dt_name, y.dt_name);
    }
    for (i4 s = 0; s < ADI_DT_INDEX_SLOTS; ++s)
        EXPECT_EQ(row_pos(a, a->srv_dt_index[s]), row_pos(b, b->srv_dt_index[s])) << "slot " << s;
}

// The generated data itself: the binding first rows of the keys that occur
// twice, and sets only where a type has pairs.
TEST(AdgCoercions, GeneratedTableKeepsTheBindingOrder) {
    ASSERT_EQ(Adi_coercion_count, 574);
    const ADI_COERCION_PAIR end = Adi_coercions[Adi_coercion_count];
    EXPECT_EQ(end.cp_from, 0);
    EXPECT_EQ(end.cp_into, 0);
    EXPECT_EQ(end.cp_fi, -1);
    const struct {
        i2 from, into, first_fi;
    } twice[] = {{15, 15, 698}, {21, 28, 1199}, {41, 41, 1271}};
    for (const auto& t : twice) {
        i4 i = 0;
        while (i < Adi_coercion_count &&
               !(Adi_coercions[i].cp_from == t.from && Adi_coercions[i].cp_into == t.into))
            ++i;
        ASSERT_LT(i + 1, Adi_coercion_count) << t.from << "," << t.into;
        EXPECT_EQ(Adi_coercions[i].cp_fi, t.first_fi) << t.from << "," << t.into;
        EXPECT_EQ(Adi_coercions[i + 1].cp_from, t.from);
        EXPECT_EQ(Adi_coercions[i + 1].cp_into, t.into);
        EXPECT_NE(Adi_coercions[i + 1].cp_fi, t.first_fi);
    }
    for (i4 r = 0; r < Adi_dt_rows; ++r) {
        const ADI_DT_COERCION_SETS& s = Adi_dt_coercion_sets[r];
        if (s.first_pair < 0) continue;
        ASSERT_LT(s.first_pair, Adi_coercion_count) << Adi_1RO_datatypes[r].dt_name;
        EXPECT_EQ(Adi_coercions[s.first_pair].cp_from, Adi_1RO_datatypes[r].dt_id);
        if (s.first_pair > 0) {
            EXPECT_NE(Adi_coercions[s.first_pair - 1].cp_from, Adi_1RO_datatypes[r].dt_id);
        }
    }
}
