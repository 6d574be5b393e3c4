// The character rules of host-variable conversion: how character host
// variables are described for sending, how strings come back into them
// (truncation warnings, indicators, C-string ends, blank padding, wide
// characters that never pass the declared length), and the front end's
// own character conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/hdr/adc.h"
#include "common/hdr/aderr.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/afe.h"
#include "embed/hostconv/host_test_session.h"
#include "embed/hdr/fe.h"

namespace {

class HostChars : public HostSessionTest {
protected:
    void SetUp() override {
        HostSessionTest::SetUp();
        cb.scb_peer_caps = ADF_CAP_DECIMAL | ADF_CAP_BYTES | ADF_CAP_LONG | ADF_CAP_INT8;
        buffer = DB_VALUE_DESC{scratch, sizeof scratch, 0, 0, -1};
    }

    char scratch[512] = {};
    DB_VALUE_DESC buffer{};
};

// --- sending -----------------------------------------------------------------

TEST_F(HostChars, FixedCharIsSentUpToItsLastNonBlank) {
    char host[4] = {'a', 'b', ' ', ' '};
    ADH_HOST_VALUE hv{DB_CHA_TYPE, 4, host, nullptr};
    DB_VALUE_DESC v{};
    ASSERT_EQ(adh_evtodb(&cb, &hv, &v, &buffer, true), E_DB_OK);
    EXPECT_EQ(v.db_datatype, DB_CHA_TYPE);
    EXPECT_EQ(v.db_length, 2);
    EXPECT_EQ(v.db_data, host);
    EXPECT_EQ(adh_evcvtdb(&cb, &hv, &v), E_DB_OK);  // already in place
}

TEST_F(HostChars, CStringWithIndicatorTravelsNullableInTheBuffer) {
    char host[] = "order";
    i2 ind = 0;
    ADH_HOST_VALUE hv{DB_CHR_TYPE, 0, host, &ind};
    DB_VALUE_DESC v{};
    ASSERT_EQ(adh_evtodb(&cb, &hv, &v, &buffer, true), E_DB_OK);
    EXPECT_EQ(v.db_datatype, -DB_CHA_TYPE);
    EXPECT_EQ(v.db_length, 6);
    EXPECT_EQ(v.db_data, scratch);
    ASSERT_EQ(adh_evcvtdb(&cb, &hv, &v), E_DB_OK);
    EXPECT_EQ(std::string(scratch, 5), "order");
    EXPECT_EQ(scratch[5], 0);  // not NULL
    ind = -1;
    ASSERT_EQ(adh_evtodb(&cb, &hv, &v, &buffer, true), E_DB_OK);
    EXPECT_EQ(v.db_length, 2);
    ASSERT_EQ(adh_evcvtdb(&cb, &hv, &v), E_DB_OK);
    EXPECT_EQ(scratch[1] & 1, 1);
}

TEST_F(HostChars, EmptyVarcharThroughADescriptorIsThreeBytes) {
    char data[3] = {0, 0, 0};
    DB_VALUE_DESC d{data, 2, DB_VCH_TYPE, 0, -1};
    ADH_HOST_VALUE hv{ADH_DBV, 0, &d, nullptr};
    DB_VALUE_DESC v{};
    ASSERT_EQ(adh_evtodb(&cb, &hv, &v, &buffer, true), E_DB_OK);
    EXPECT_EQ(v.db_length, 3);
    d.db_datatype = -DB_VCH_TYPE;
    d.db_length = 3;
    ASSERT_EQ(adh_evtodb(&cb, &hv, &v, &buffer, true), E_DB_OK);
    EXPECT_EQ(v.db_length, 4);
}

// A descriptor's varchar or text is described by its count, but never
// past its own bytes, and a NULL's count word is not read at all.
TEST_F(HostChars, DescriptorCountsStayInsideTheValue) {
    struct Case {
        const char* what;
        i2 type;
        u_i2 count;
        u_i1 null_byte;
        DB_STATUS st;
        i4 length;
    } cases[] = {
        {"count within", DB_VCH_TYPE, 3, 0, E_DB_OK, 5},
        {"count past the value", DB_VCH_TYPE, 40, 0, E_DB_WARN, 0},
        {"nullable text, count within", -DB_TXT_TYPE, 3, 0, E_DB_OK, 6},
        {"nullable text, count past the value", -DB_TXT_TYPE, 40, 0, E_DB_WARN, 0},
        {"NULL text, any count", -DB_TXT_TYPE, 40, 1, E_DB_OK, 8},
        {"NULL varchar, any count", -DB_VCH_TYPE, 0xFFFF, 1, E_DB_OK, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u_i1> data(8, 'x');
        std::memcpy(data.data(), &c.count, 2);
        if (c.type < 0) data.back() = c.null_byte;
        DB_VALUE_DESC d{data.data(), 8, c.type, 0, -1};
        i2 ind = -1;
        ADH_HOST_VALUE hv{ADH_DBV, 0, &d, c.null_byte ? &ind : nullptr};
        DB_VALUE_DESC v{};
        ASSERT_EQ(adh_evtodb(&cb, &hv, &v, &buffer, true), c.st);
        if (c.st != E_DB_OK) {
            EXPECT_EQ(cb.scb_error.err_id, E_AD1014_BAD_VALUE);
            continue;
        }
        EXPECT_EQ(v.db_length, c.length);
        if (c.null_byte) {
            ASSERT_EQ(adh_evcvtdb(&cb, &hv, &v), E_DB_OK);
            EXPECT_EQ(data.back() & 1, 1);
        }
    }
}

TEST_F(HostChars, RefusedHostValues) {
    i4 x = 0;
    ADH_HOST_VALUE bad_int{DB_INT_TYPE, 3, &x, nullptr};
    DB_VALUE_DESC v{};
    EXPECT_EQ(adh_evtodb(&cb, &bad_int, &v, &buffer, true), E_DB_WARN);
    EXPECT_EQ(cb.scb_error.err_id, E_AD1011_BAD_HOST_LEN);
    u_i1 b = 1;
    ADH_HOST_VALUE boo{DB_BOO_TYPE, 1, &b, nullptr};
    ASSERT_EQ(adh_evtodb(&cb, &boo, &v, &buffer, true), E_DB_OK);
    v.db_data = scratch;  // so that filling is not skipped
    EXPECT_NE(adh_evcvtdb(&cb, &boo, &v), E_DB_OK);
    EXPECT_EQ(cb.scb_error.err_id, E_AD1010_BAD_HOST_TYPE);
}

TEST_F(HostChars, OrderKeyIsSentFromTheHostVariable) {
    i8 key = 1234567;
    ADH_HOST_VALUE hv{DB_INT_TYPE, 8, &key, nullptr};
    DB_VALUE_DESC v{};
    ASSERT_EQ(adh_evtodb(&cb, &hv, &v, &buffer, true), E_DB_OK);
    EXPECT_EQ(v.db_data, &key);
    EXPECT_EQ(v.db_length, 8);
    EXPECT_EQ(adh_evcvtdb(&cb, &hv, &v), E_DB_OK);
}

TEST_F(HostChars, DecimalText) {
    struct Case {
        const char* text;
        i2 type;
        DB_STATUS describe;
        i4 err_id;
    } cases[] = {{"12.50", DB_DEC_TYPE, E_DB_OK, 0},
                 {"1250", DB_FLT_TYPE, E_DB_OK, 0},
                 {"12.5x", 0, E_DB_WARN, E_AD1080_BAD_DEC_TEXT}};
    for (const Case& c : cases) {
        ADH_HOST_VALUE hv{ADH_DECTEXT, 0, const_cast<char*>(c.text), nullptr};
        DB_VALUE_DESC v{};
        EXPECT_EQ(adh_evtodb(&cb, &hv, &v, &buffer, true), c.describe) << c.text;
        if (c.describe != E_DB_OK) {
            EXPECT_EQ(cb.scb_error.err_id, c.err_id);
            continue;
        }
        EXPECT_EQ(v.db_datatype, c.type) << c.text;
        ASSERT_EQ(adh_evcvtdb(&cb, &hv, &v), E_DB_OK) << c.text;
        if (c.type == DB_DEC_TYPE) {
            EXPECT_EQ(v.db_prec, 4 * 256 + 2);
            EXPECT_EQ(std::memcmp(scratch, "\x01\x25\x0C", 3), 0);
        } else {
            f8 f;
            std::memcpy(&f, scratch, 8);
            EXPECT_EQ(f, 1250.0);
        }
    }
    ADH_HOST_VALUE notnum{ADH_DECTEXT, 0, const_cast<char*>("abc"), nullptr};
    DB_VALUE_DESC v{};
    ASSERT_EQ(adh_evtodb(&cb, &notnum, &v, &buffer, true), E_DB_OK);
    EXPECT_EQ(adh_evcvtdb(&cb, &notnum, &v), E_DB_WARN);
    EXPECT_EQ(cb.scb_error.err_id, E_AD1081_BAD_FLT_TEXT);
}

// --- receiving ---------------------------------------------------------------

TEST_F(HostChars, VarcharIntoShorterVarcharWarnsAndReportsTheLength) {
    char value[12];
    const u_i2 ten = 10;
    std::memcpy(value, &ten, 2);
    std::memcpy(value + 2, "0123456789", 10);
    DB_VALUE_DESC col{value, 12, DB_VCH_TYPE, 0, -1};
    char host[7] = {};
    i2 ind = 99;
    ADH_HOST_VALUE hv{DB_VCH_TYPE, 7, host, &ind};
    ASSERT_EQ(adh_dbcvtev(&cb, &col, &hv), E_DB_OK);
    u_i2 count;
    std::memcpy(&count, host, 2);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::string(host + 2, 5), "01234");
    EXPECT_EQ(cb.scb_error.err_id, E_AD0101_EMBED_NULL);
    EXPECT_EQ(ind, 10);
}

TEST_F(HostChars, CStringEndsAndBlankPadding) {
    char value[3] = {'a', 'b', 'c'};
    DB_VALUE_DESC col{value, 3, DB_CHA_TYPE, 0, -1};
    char host[8];
    ADH_HOST_VALUE hv{DB_CHR_TYPE, 6, host, nullptr};
    std::memset(host, 'x', sizeof host);
    ASSERT_EQ(adh_dbcvtev(&cb, &col, &hv), E_DB_OK);
    EXPECT_STREQ(host, "abc");
    state().pad_cstrings = true;
    std::memset(host, 'x', sizeof host);
    ASSERT_EQ(adh_dbcvtev(&cb, &col, &hv), E_DB_OK);
    EXPECT_STREQ(host, "abc   ");
    // Shorter than the value: cut, warned, still ended.
    ADH_HOST_VALUE small{DB_CHR_TYPE, 2, host, nullptr};
    std::memset(host, 'x', sizeof host);
    ASSERT_EQ(adh_dbcvtev(&cb, &col, &small), E_DB_OK);
    EXPECT_STREQ(host, "ab");
    EXPECT_EQ(cb.scb_error.err_id, E_AD0101_EMBED_NULL);
    // A fixed char host is always blank padded.
    ADH_HOST_VALUE fixed{DB_CHA_TYPE, 5, host, nullptr};
    std::memset(host, 'x', sizeof host);
    ASSERT_EQ(adh_dbcvtev(&cb, &col, &fixed), E_DB_OK);
    EXPECT_EQ(std::string(host, 6), "abc  x");
}

// An nvarchar value of three UCS-2 units.
struct ThreeUnits {
    const u_i2 units[3] = {0x41, 0x3B1, 0x4E2D};
    u_i1 value[8];
    DB_VALUE_DESC col{value, 8, DB_NVCHR_TYPE, 0, -1};
    ThreeUnits() {
        const u_i2 three = 3;
        std::memcpy(value, &three, 2);
        std::memcpy(value + 2, units, 6);
    }
};

TEST_F(HostChars, WideCharactersNeverPassTheDeclaredLength) {
    const ThreeUnits v;
    const DB_VALUE_DESC& col = v.col;
    u_i1 host[16];
    std::memset(host, 0xAA, sizeof host);
    i2 ind = 0;
    ADH_HOST_VALUE full{DB_NCHR_TYPE, 8, host, &ind};  // room for two characters
    ASSERT_EQ(adh_dbcvtev(&cb, &col, &full), E_DB_OK);
    u_i4 w[2];
    std::memcpy(w, host, 8);
    EXPECT_EQ(w[0], 0x41u);
    EXPECT_EQ(w[1], 0x3B1u);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(host[i], 0xAA) << i;
    EXPECT_EQ(ind, 12);
    EXPECT_EQ(cb.scb_error.err_id, E_AD0101_EMBED_NULL);
    // With room to spare the characters end with a wide NUL.
    std::memset(host, 0xAA, sizeof host);
    ADH_HOST_VALUE roomy{DB_NCHR_TYPE, 16, host, nullptr};
    ASSERT_EQ(adh_dbcvtev(&cb, &col, &roomy), E_DB_OK);
    u_i4 w4[4];
    std::memcpy(w4, host, 16);
    EXPECT_EQ(w4[2], 0x4E2Du);
    EXPECT_EQ(w4[3], 0u);
    // Into an nvarchar host: count, 2 unused bytes, the characters.
    std::memset(host, 0xAA, sizeof host);
    ADH_HOST_VALUE nv{DB_NVCHR_TYPE, 10, host, nullptr};  // count + two characters
    ASSERT_EQ(adh_dbcvtev(&cb, &col, &nv), E_DB_OK);
    u_i2 count;
    std::memcpy(&count, host, 2);
    EXPECT_EQ(count, 2);
    for (int i = 12; i < 16; ++i) EXPECT_EQ(host[i], 0xAA) << i;
}

// A national value into national host variables of every size, 0 (no
// length given) included: the characters that fit, a wide NUL where an
// nchar variable has room for one (always without a length), an nvarchar's
// count; a cut warned, the indicator the bytes of the whole value's 4-byte
// wide characters, as on the text and long-value roads.
TEST_F(HostChars, NationalValueIntoEveryWideVariableSize) {
    const ThreeUnits v;
    const DB_VALUE_DESC& col = v.col;
    const u_i2* units = v.units;
    for (const i2 type : {DB_NCHR_TYPE, DB_NVCHR_TYPE}) {
        for (i4 len = 0; len <= 20; ++len) {
            SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(len));
            const bool nv = type == DB_NVCHR_TYPE;
            const i4 room = len == 0 ? 3 : nv ? adh_nvchr_chars(len) : len / 4;
            const i4 fits = std::min(room, 3);
            std::vector<u_i1> host(64, 0xAA);
            i2 ind = 9;
            ADH_HOST_VALUE hv{type, static_cast<u_i2>(len), host.data(), &ind};
            ASSERT_EQ(adh_dbcvtev(&cb, &col, &hv), E_DB_OK);
            const size_t first = nv ? 4 : 0;
            for (i4 k = 0; k < fits; ++k) {
                u_i4 w = 0;
                std::memcpy(&w, host.data() + first + 4 * static_cast<size_t>(k), 4);
                EXPECT_EQ(w, units[k]) << k;
            }
            if (nv) {
                u_i2 count = 0;
                std::memcpy(&count, host.data(), 2);
                EXPECT_EQ(count, fits);
            } else if (len == 0 || 4 * fits + 4 <= len) {
                u_i4 w = 1;
                std::memcpy(&w, host.data() + 4 * static_cast<size_t>(fits), 4);
                EXPECT_EQ(w, 0u) << "the wide NUL";
            }
            // Nothing past the variable (nvarchar: 4 + 4 per character).
            const size_t size = len == 0 ? first + 4 * 3 + (nv ? 0 : 4) : nv ? 4 + 4 * static_cast<size_t>(room) : len;
            for (size_t i = size; i < host.size(); ++i) ASSERT_EQ(host[i], 0xAA) << i;
            const bool cut = fits < 3;
            EXPECT_EQ(cb.scb_error.err_id, cut ? E_AD0101_EMBED_NULL : 0);
            EXPECT_EQ(ind, cut ? 12 : 0);
        }
    }
}

// Text into host wide characters of every length: the characters never
// pass the target variable (a heap block of exactly its size: an nvarchar
// of declared length 2 + 4n is 4 + 4n bytes), and an nvarchar's count
// says how many it holds.
TEST_F(HostChars, TextIntoWideCharactersStaysInsideTheTarget) {
    char text[] = "abcdefgh";
    const DB_VALUE_DESC from{text, 8, DB_CHA_TYPE, 0, -1};
    struct Case {
        i2 type;
        i4 length;
        i4 chars;   // characters the target gets
    } cases[] = {
        {DB_NVCHR_TYPE, 10, 2}, {DB_NVCHR_TYPE, 11, 2}, {DB_NVCHR_TYPE, 12, 2}, {DB_NVCHR_TYPE, 18, 4},
        {DB_NVCHR_TYPE, 40, 8}, {DB_NCHR_TYPE, 8, 2},   {DB_NCHR_TYPE, 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const i4 size = c.type == DB_NVCHR_TYPE ? 4 + 4 * ((c.length - 2) / 4) : c.length;
        std::vector<u_i1> out(static_cast<size_t>(size), 0xAA);
        DB_VALUE_DESC into{out.data(), c.length, c.type, 0, -1};
        ASSERT_EQ(afe_cvinto(&cb, &from, &into), E_DB_OK);
        const size_t first = c.type == DB_NVCHR_TYPE ? 4 : 0;
        if (c.type == DB_NVCHR_TYPE) {
            u_i2 count = 0;
            std::memcpy(&count, out.data(), 2);
            EXPECT_EQ(count, c.chars);
        }
        for (i4 k = 0; k < c.chars; ++k) {
            u_i4 w = 0;
            std::memcpy(&w, out.data() + first + 4 * static_cast<size_t>(k), 4);
            EXPECT_EQ(w, static_cast<u_i4>('a' + k)) << k;
        }
    }
}

// An nvarchar variable of declared length 2 + 4n holds n characters in
// 4 + 4n bytes (a heap block of exactly that size here): all n go out as a
// parameter and through the front end's conversion, and all n come back,
// from national and from local text.
TEST_F(HostChars, WideNvarcharVariablesKeepEveryCharacter) {
    constexpr i4 kWork = 32008;
    for (const i4 declared : {6, 10, 2 + 4 * 8000}) {
        SCOPED_TRACE(declared);
        const i4 n = (declared - 2) / 4;
        const auto character = [](i4 k) { return static_cast<u_i2>(k % 2 == 0 ? 'a' + k % 26 : 0x3B1 + k % 20); };
        std::vector<u_i1> var(4 + 4 * static_cast<size_t>(n), 0);
        const u_i2 count = static_cast<u_i2>(n);
        std::memcpy(var.data(), &count, 2);
        for (i4 k = 0; k < n; ++k) {
            const u_i4 w = character(k);
            std::memcpy(var.data() + 4 + 4 * k, &w, 4);
        }
        // UCS-2 nvarchar bytes hold the n characters.
        const auto holds_all = [&](const u_i1* value) {
            u_i2 got = 0;
            std::memcpy(&got, value, 2);
            EXPECT_EQ(got, n);
            for (i4 k = 0; k < got && k < n; ++k) {
                u_i2 u = 0;
                std::memcpy(&u, value + 2 + 2 * k, 2);
                if (u != character(k)) return ::testing::AssertionFailure() << "unit " << k << " is " << u;
            }
            return ::testing::AssertionSuccess();
        };
        // As a parameter.
        std::vector<char> work(kWork);
        const DB_VALUE_DESC big{work.data(), kWork, 0, 0, -1};
        ADH_HOST_VALUE hv{DB_NVCHR_TYPE, static_cast<u_i2>(declared), var.data(), nullptr};
        DB_VALUE_DESC v{};
        ASSERT_EQ(adh_evtodb(&cb, &hv, &v, &big, true), E_DB_OK);
        EXPECT_EQ(v.db_length, 2 * n + 2);
        ASSERT_EQ(adh_evcvtdb(&cb, &hv, &v), E_DB_OK);
        EXPECT_TRUE(holds_all(reinterpret_cast<const u_i1*>(work.data())));
        // Through the front end's conversion, host to database value.
        std::vector<u_i1> units(2 + 2 * static_cast<size_t>(n));
        DB_VALUE_DESC from{var.data(), declared, DB_NVCHR_TYPE, 0, -1};
        DB_VALUE_DESC into{units.data(), static_cast<i4>(units.size()), DB_NVCHR_TYPE, 0, -1};
        ASSERT_EQ(afe_cvinto(&cb, &from, &into), E_DB_OK);
        EXPECT_TRUE(holds_all(units.data()));
        // Back into a variable of the same declaration: from the national
        // value, from the same text as local characters, and from longer
        // text through the front end's conversion (cut to n).
        std::string text;
        for (i4 k = 0; k < n; ++k) text += static_cast<char>('a' + k % 26);
        const std::vector<u_i1> expect_text = [&] {
            std::vector<u_i1> e(var.size(), 0);
            std::memcpy(e.data(), &count, 2);
            for (i4 k = 0; k < n; ++k) e[4 + 4 * static_cast<size_t>(k)] = static_cast<u_i1>(text[static_cast<size_t>(k)]);
            return e;
        }();
        std::string longer = text + "xyz";
        const DB_VALUE_DESC local{longer.data(), static_cast<i4>(longer.size()), DB_CHA_TYPE, 0, -1};
        std::vector<u_i1> varchar(2 + text.size());
        const u_i2 len = static_cast<u_i2>(text.size());
        std::memcpy(varchar.data(), &len, 2);
        std::memcpy(varchar.data() + 2, text.data(), text.size());
        const DB_VALUE_DESC column{varchar.data(), static_cast<i4>(varchar.size()), DB_VCH_TYPE, 0, -1};
        struct Back {
            const char* what;
            std::vector<u_i1> want;
        };
        for (const Back& b : {Back{"national value", var}, Back{"local text", expect_text},
                              Back{"front end from longer text", expect_text}}) {
            SCOPED_TRACE(b.what);
            std::vector<u_i1> got(var.size(), 0xAA);
            ADH_HOST_VALUE out{DB_NVCHR_TYPE, static_cast<u_i2>(declared), got.data(), nullptr};
            if (b.what[0] == 'n') {
                DB_VALUE_DESC col{units.data(), static_cast<i4>(units.size()), DB_NVCHR_TYPE, 0, -1};
                ASSERT_EQ(adh_dbcvtev(&cb, &col, &out), E_DB_OK);
            } else if (b.what[0] == 'l') {
                ASSERT_EQ(adh_dbcvtev(&cb, &column, &out), E_DB_OK);
            } else {
                DB_VALUE_DESC target{got.data(), declared, DB_NVCHR_TYPE, 0, -1};
                ASSERT_EQ(afe_cvinto(&cb, &local, &target), E_DB_OK);
            }
            u_i2 c = 0;
            std::memcpy(&c, got.data(), 2);
            EXPECT_EQ(c, n);
            for (i4 k = 0; k < n; ++k)
                ASSERT_EQ(std::memcmp(got.data() + 4 + 4 * k, b.want.data() + 4 + 4 * k, 4), 0) << "character " << k;
        }
    }
}

// A parameter never reads past its variable: an nvarchar whose count
// passes what its declared length holds is refused, and a length above
// 32767 (preset by the caller) bounds a wide variable as its declared
// length would.
TEST_F(HostChars, WideParametersStayInsideTheirVariables) {
    constexpr i4 kWork = 32008;
    std::vector<char> work(kWork);
    const DB_VALUE_DESC big{work.data(), kWork, 0, 0, -1};
    // Declared 10 holds two characters, not three.
    std::vector<u_i1> three(4 + 4 * 2, 0);
    const u_i2 c3 = 3;
    std::memcpy(three.data(), &c3, 2);
    ADH_HOST_VALUE over{DB_NVCHR_TYPE, 10, three.data(), nullptr};
    DB_VALUE_DESC v{};
    EXPECT_EQ(adh_evtodb(&cb, &over, &v, &big, true), E_DB_WARN);   // the class of a bad host length
    EXPECT_EQ(cb.scb_error.err_id, E_AD1011_BAD_HOST_LEN);
    // An nchar of 40000 bytes without a wide NUL: its 10000 characters.
    std::vector<u_i1> wide(40000);
    for (size_t k = 0; k < wide.size(); k += 4) wide[k] = 'w';
    ADH_HOST_VALUE nchar{DB_NCHR_TYPE, 0, wide.data(), nullptr};
    v = DB_VALUE_DESC{};
    v.db_length = 40000;
    ASSERT_EQ(adh_evtodb(&cb, &nchar, &v, &big, true), E_DB_OK);
    EXPECT_EQ(v.db_length, 20000);
    ASSERT_EQ(adh_evcvtdb(&cb, &nchar, &v), E_DB_OK);
    for (i4 k = 0; k < 10000; ++k) ASSERT_EQ(work[2 * static_cast<size_t>(k)], 'w') << k;
    // An nvarchar of 40002 bytes holds 10000 characters, not 10001.
    std::vector<u_i1> nv(4 + 40000, 0);
    for (const u_i2 n : {u_i2{10000}, u_i2{10001}}) {
        std::memcpy(nv.data(), &n, 2);
        ADH_HOST_VALUE h{DB_NVCHR_TYPE, 0, nv.data(), nullptr};
        v = DB_VALUE_DESC{};
        v.db_length = 40002;
        EXPECT_EQ(adh_evtodb(&cb, &h, &v, &big, true), n == 10000 ? E_DB_OK : E_DB_WARN) << n;
    }
}

// A national value into a descriptor's value of its type: the UCS-2 units
// as they are (they are no program's 4-byte characters), read within the
// value's own bytes (heap blocks of exactly their size).
TEST_F(HostChars, NationalValuesIntoADescriptorKeepTheirUnits) {
    const std::vector<u_i2> nv = {3, 'a', 0x3B1, 0x4E2D};
    struct Case {
        i2 from, into;
        i4 into_length;
    } cases[] = {{DB_NVCHR_TYPE, DB_NVCHR_TYPE, 10}, {DB_NVCHR_TYPE, -DB_NVCHR_TYPE, 11},
                 {DB_NCHR_TYPE, DB_NCHR_TYPE, 6}, {-DB_NCHR_TYPE, -DB_NCHR_TYPE, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " into " + std::to_string(c.into));
        const bool counted = std::abs(c.from) == DB_NVCHR_TYPE;
        std::vector<u_i1> value(counted ? 8 : 6);
        std::memcpy(value.data(), counted ? nv.data() : nv.data() + 1, value.size());
        if (c.from < 0) value.push_back(0);
        const DB_VALUE_DESC col{value.data(), static_cast<i4>(value.size()), c.from, 0, -1};
        std::vector<u_i1> target(static_cast<size_t>(c.into_length), 0xAA);
        DB_VALUE_DESC d{target.data(), c.into_length, c.into, 0, -1};
        ADH_HOST_VALUE hv{ADH_DBV, 0, &d, nullptr};
        ASSERT_EQ(adh_dbcvtev(&cb, &col, &hv), E_DB_OK);
        EXPECT_EQ(std::memcmp(target.data(), counted ? nv.data() : nv.data() + 1, counted ? 8 : 6), 0);
        if (c.into < 0) {
            EXPECT_EQ(target.back() & 1, 0);
        }
        // As a parameter through the descriptor, into a value of its type.
        std::vector<u_i1> out(value.size(), 0xAA);
        DB_VALUE_DESC param{out.data(), static_cast<i4>(out.size()), c.from, 0, -1};
        DB_VALUE_DESC pointed = col;
        ADH_HOST_VALUE dbv{ADH_DBV, 0, &pointed, nullptr};
        ASSERT_EQ(adh_evcvtdb(&cb, &dbv, &param), E_DB_OK);
        EXPECT_EQ(std::memcmp(out.data(), value.data(), counted ? 8 : 6), 0);
    }
}

// A session block copied before the collation table was loaded converts
// national text as the block that loaded it does.
TEST_F(HostChars, NationalTextConvertsAlikeInEveryCopyOfTheBlock) {
    const u_i2 units[2] = {'1', '2'};
    DB_VALUE_DESC col{const_cast<u_i2*>(units), 4, DB_NCHR_TYPE, 0, -1};
    const ADF_SESSION_BLOCK before = cb;
    for (int copy = 0; copy < 2; ++copy) {
        cb = before;
        f8 got = 0;
        ADH_HOST_VALUE hv{DB_FLT_TYPE, 8, &got, nullptr};
        ASSERT_EQ(adh_dbcvtev(&cb, &col, &hv), E_DB_OK) << "copy " << copy;
        EXPECT_EQ(got, 12.0) << "copy " << copy;
    }
}

TEST_F(HostChars, WideCharactersAreSentAsUcs2) {
    const u_i4 host[3] = {0x41, 0x3B1, 0};
    ADH_HOST_VALUE hv{DB_NCHR_TYPE, 0, const_cast<u_i4*>(host), nullptr};
    DB_VALUE_DESC v{};
    ASSERT_EQ(adh_evtodb(&cb, &hv, &v, &buffer, true), E_DB_OK);
    EXPECT_EQ(v.db_datatype, DB_NCHR_TYPE);
    EXPECT_EQ(v.db_length, 4);
    EXPECT_EQ(v.db_data, scratch);
    std::memset(scratch, 0x55, 8);
    ASSERT_EQ(adh_evcvtdb(&cb, &hv, &v), E_DB_OK);
    u_i2 units[2];
    std::memcpy(units, scratch, 4);
    EXPECT_EQ(units[0], 0x41);
    EXPECT_EQ(units[1], 0x3B1);
    EXPECT_EQ(static_cast<u_i1>(scratch[4]), 0x55);
}

TEST_F(HostChars, LongSegmentsCountSaturates) {
    char host[4] = {};
    DB_VALUE_DESC recv{host, 4, DB_VCH_TYPE, 0, -1};
    adh_losegcvt(DB_VCH_TYPE, 2, &recv, 40000, true);
    u_i2 count;
    std::memcpy(&count, host, 2);
    EXPECT_EQ(count, 0xFFFF);
}

TEST(EndCheck, UnterminatedText) {
    EXPECT_EQ(adh_chkeos("abc", -3), 1);
    EXPECT_EQ(adh_chkeos("ab\0", -3), 0);
    EXPECT_EQ(adh_chkeos("abc", 3), 0);
}

// --- the front end's character conversions -----------------------------------

struct CharCase {
    i2 from_type;
    std::string from;  // varying types: the bytes after the count
    i2 into_type;
    i4 room;
    std::string want;  // varying types: the counted bytes
};

TEST_F(HostChars, CharacterRulesOfTheConversion) {
    const CharCase cases[] = {
        {DB_CHA_TYPE, "ab", DB_VCH_TYPE, 10, "ab"},
        {DB_CHA_TYPE, "ab   ", DB_VCH_TYPE, 10, "ab"},
        {DB_VCH_TYPE, "ab ", DB_VCH_TYPE, 10, "ab "},
        {DB_CHA_TYPE, "abcde", DB_CHA_TYPE, 3, "abc"},
        {DB_CHA_TYPE, "abcde", DB_CHA_TYPE, 8, "abcde   "},
        {DB_VCH_TYPE, "abcdef", DB_VCH_TYPE, 5, "abc"},
        {DB_CHR_TYPE, "xy", DB_TXT_TYPE, 6, "xy"},
    };
    for (const CharCase& c : cases) {
        const bool vf = c.from_type == DB_VCH_TYPE;
        std::string src;
        if (vf) {
            const u_i2 n = static_cast<u_i2>(c.from.size());
            src.assign(reinterpret_cast<const char*>(&n), 2);
        }
        src += c.from;
        char out[32];
        std::memset(out, '#', sizeof out);
        DB_VALUE_DESC f{src.data(), static_cast<i4>(src.size()), c.from_type, 0, -1};
        DB_VALUE_DESC t{out, c.room, c.into_type, 0, -1};
        ASSERT_EQ(afe_cvinto(&cb, &f, &t), E_DB_OK) << c.from;
        if (c.into_type == DB_CHA_TYPE) {
            EXPECT_EQ(std::string(out, c.room), c.want) << c.from;
        } else {
            u_i2 n;
            std::memcpy(&n, out, 2);
            EXPECT_EQ(std::string(out + 2, n), c.want) << c.from;
        }
    }
}

// Parameters built in the runtime's 32008-byte work buffer (a heap block
// of that size here, so a byte past it is caught): every value fits it
// whole, or goes out as a long value where the peer takes them, or is
// refused; a NULL is never read, whatever its count word says.
TEST_F(HostChars, ParametersFitTheWorkBufferOrAreRefused) {
    constexpr i4 kWork = 32008;
    struct Case {
        const char* what;
        i2 type;
        u_i2 declared;
        i4 count;         // count word of a varying variable
        i4 chars;         // wide characters or bytes the variable holds
        bool null, long_peer;
        DB_STATUS st;     // of the description
        i4 length;        // described length (when described)
        bool is_long;     // streamed by the caller, not filled here
    } cases[] = {
        {"nvarchar of 17000 to an old peer", DB_NVCHR_TYPE, 0, 17000, 17000, false, false, E_DB_ERROR, 0, false},
        {"nvarchar of 17000 to a peer with long values", DB_NVCHR_TYPE, 0, 17000, 17000, false, true, E_DB_OK,
         34002, true},
        {"nvarchar of 16003 fills the buffer", DB_NVCHR_TYPE, 0, 16003, 16003, false, false, E_DB_OK, 32008, false},
        {"nchar of 16005 to an old peer", DB_NCHR_TYPE, 0, 0, 16005, false, false, E_DB_ERROR, 0, false},
        {"nchar of 16005 to a peer with long values", DB_NCHR_TYPE, 0, 0, 16005, false, true, E_DB_OK, 32010,
         true},
        {"nchar of 16004 fills the buffer", DB_NCHR_TYPE, 0, 0, 16004, false, false, E_DB_OK, 32008, false},
        // A declared nchar goes out with 2 bytes for each of its 4-byte
        // characters.
        {"nchar declared 32009", DB_NCHR_TYPE, 32009, 0, 8002, false, false, E_DB_OK, 16004, false},
        {"nchar declared 32767", DB_NCHR_TYPE, 32767, 0, 8191, false, false, E_DB_OK, 16382, false},
        {"NULL nvarchar, count -2", DB_NVCHR_TYPE, 0, -2, 0, true, false, E_DB_OK, 3, false},
        {"NULL nvarchar, count -20000", DB_NVCHR_TYPE, 0, -20000, 0, true, false, E_DB_OK, 3, false},
        {"NULL nvarchar, count 20000", DB_NVCHR_TYPE, 0, 20000, 0, true, false, E_DB_OK, 3, false},
        {"NULL nchar declared 32767", DB_NCHR_TYPE, 32767, 0, 0, true, false, E_DB_OK, 16383, false},
    };
    std::vector<char> work(kWork);
    const DB_VALUE_DESC big{work.data(), kWork, 0, 0, -1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The variable: a count word and two unused bytes for nvarchar,
        // then 4-byte wide characters 'a'.
        const size_t head = c.type == DB_NVCHR_TYPE ? 4 : 0;
        std::vector<u_i1> var(head + 4 * static_cast<size_t>(c.chars) + 4 + c.declared, 0);
        const i2 count = static_cast<i2>(c.count);
        if (head) std::memcpy(var.data(), &count, 2);
        for (i4 k = 0; k < c.chars; ++k) var[head + 4 * static_cast<size_t>(k)] = 'a';
        i2 ind = -1;
        ADH_HOST_VALUE hv{c.type, c.declared, var.data(), c.null ? &ind : nullptr};
        cb.scb_peer_caps = c.long_peer ? ADF_CAP_DECIMAL | ADF_CAP_LONG : ADF_CAP_DECIMAL;
        DB_VALUE_DESC v{};
        ASSERT_EQ(adh_evtodb(&cb, &hv, &v, &big, true), c.st);
        if (c.st != E_DB_OK) {
            EXPECT_EQ(cb.scb_error.err_id, E_AD2005_BAD_DTLEN);
            continue;
        }
        EXPECT_EQ(v.db_length, c.length);
        if (c.is_long) continue;
        ASSERT_EQ(adh_evcvtdb(&cb, &hv, &v), E_DB_OK);
        const auto* out = reinterpret_cast<const u_i1*>(work.data());
        if (c.null) {
            EXPECT_EQ(out[v.db_length - 1] & 1, 1);
        } else if (c.type == DB_NVCHR_TYPE) {
            u_i2 n = 0;
            std::memcpy(&n, out, 2);
            EXPECT_EQ(n, c.count);   // nothing cut
            EXPECT_EQ(out[2 + 2 * (n - 1)], 'a');
        } else if (c.type == DB_NCHR_TYPE) {
            // Every unit is one of the variable's characters.
            for (i4 k = 0; k < v.db_length / 2; ++k) ASSERT_EQ(out[2 * k], 'a') << k;
        }
    }
}

}  // namespace
