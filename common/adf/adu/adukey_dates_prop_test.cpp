// Date and logical-key columns through adc_keybld: for random values and
// operators, every column value that satisfies "column op value" must lie
// within the keys the key type allows (an index scan must not lose a
// matching row).
//
// Which column values satisfy the predicate is decided here, not by the
// system: each value is a number of units (days, seconds or months, or a
// byte string for the logical keys) from which the stored forms are built
// byte by byte. Only where a column value is checked against the keys
// written does the datatype's own compare routine run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adc.h"
#include "common/hdr/adudate.h"
#include "tools/testsupport/fi_harness.h"

namespace {

using fiharness::Value;
namespace chr = std::chrono;

// ---------------------------------------------------------------------------
// Stored forms built from units.

void wr16(char* p, i4 v) {
    const i2 x = static_cast<i2>(v);
    std::memcpy(p, &x, 2);
}
void wr32(char* p, i4 v) { std::memcpy(p, &v, 4); }
// The zone field of a value without a zone: offset 0.
void zone0(char* p) {
    p[0] = static_cast<char>(ADU_TZ_BASE >> 8);
    p[1] = 0;
}

// Days from 1970-01-01 (Gregorian; the values stay after 1800) to a date.
chr::year_month_day ymd_of(i8 days) { return chr::year_month_day{chr::sys_days{chr::days{days}}}; }
i8 days_of(i4 y, u_i4 m, u_i4 d) {
    return chr::sys_days{chr::year{y} / chr::month{m} / chr::day{d}}.time_since_epoch().count();
}

Value ansidate(i8 day) {
    const chr::year_month_day t = ymd_of(day);
    Value v(DB_ADTE_TYPE, ADU_ADTE_LEN);
    wr16(v.data(), static_cast<int>(t.year()));
    v.data()[2] = static_cast<char>(static_cast<unsigned>(t.month()));
    v.data()[3] = static_cast<char>(static_cast<unsigned>(t.day()));
    return v;
}

// A varneldate holding a date only (no time of day).
Value varneldate(i8 day) {
    const chr::year_month_day t = ymd_of(day);
    Value v(DB_DTE_TYPE, ADU_DTE_LEN);
    char* p = v.data();
    p[0] = static_cast<char>(ADU_DS_ABSOLUTE | ADU_DS_YEAR | ADU_DS_MONTH | ADU_DS_DAY);
    wr16(p + 2, static_cast<int>(t.year()));
    wr16(p + 4, static_cast<i4>(static_cast<unsigned>(t.month())));
    wr16(p + 6, static_cast<i4>(static_cast<unsigned>(t.day())));
    return v;
}

// timestamp without time zone at `secs` seconds from 1970 (local time).
Value timestamp(i8 secs) {
    const i8 day = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const chr::year_month_day t = ymd_of(day);
    Value v(DB_TSWO_TYPE, ADU_TSTMP_LEN);
    char* p = v.data();
    wr16(p, static_cast<int>(t.year()));
    p[2] = static_cast<char>(static_cast<unsigned>(t.month()));
    p[3] = static_cast<char>(static_cast<unsigned>(t.day()));
    wr32(p + 4, static_cast<i4>(secs - day * 86400));
    zone0(p + 12);
    return v;
}

// time without time zone at `secs` seconds after midnight.
Value time_of_day(i8 secs) {
    Value v(DB_TMWO_TYPE, ADU_TIME_LEN);
    wr32(v.data(), static_cast<i4>(secs));
    zone0(v.data() + 8);
    return v;
}

// interval day to second of `secs` seconds (days and seconds of one sign).
Value interval_ds(i8 secs) {
    Value v(DB_INDS_TYPE, ADU_INDS_LEN);
    wr32(v.data(), static_cast<i4>(secs / 86400));
    wr32(v.data() + 4, static_cast<i4>(secs % 86400));
    return v;
}

// interval year to month of `months` months.
Value interval_ym(i8 months) {
    Value v(DB_INYM_TYPE, ADU_INYM_LEN);
    wr16(v.data(), static_cast<i4>(months / 12));
    v.data()[2] = static_cast<char>(months % 12);
    return v;
}

// A key column of a date type: how its units are made and their range.
struct DateFamily {
    const char* name;
    i2 type;
    i4 length;
    Value (*make)(i8);
    i8 lo, hi;       // the units' range used here
    i8 near;         // how far around the value the candidates go
};

const i8 kDay1800 = days_of(1800, 1, 1), kDay9999 = days_of(9999, 12, 31);
const DateFamily kDateFamilies[] = {
    {"ansidate", DB_ADTE_TYPE, ADU_ADTE_LEN, ansidate, kDay1800, kDay9999, 3},
    {"varneldate", DB_DTE_TYPE, ADU_DTE_LEN, varneldate, kDay1800, kDay9999, 3},
    {"timestamp", DB_TSWO_TYPE, ADU_TSTMP_LEN, timestamp, kDay1800 * 86400, kDay9999 * 86400 + 86399, 3},
    {"time", DB_TMWO_TYPE, ADU_TIME_LEN, time_of_day, 0, 86399, 3},
    {"interval day to second", DB_INDS_TYPE, ADU_INDS_LEN, interval_ds, -3650000LL * 86400, 3650000LL * 86400, 3},
    {"interval year to month", DB_INYM_TYPE, ADU_INYM_LEN, interval_ym, -9999 * 12, 9999 * 12, 3},
};

// ---------------------------------------------------------------------------
// The predicate's value, in units of the column: what the comparison would
// see after the value is brought to the column's type.

struct PredValue {
    std::string kind;
    i8 units;   // in the column's units
    Value v;
};

// The text a value converts to, as a varchar; empty when it does not.
Value as_text(ADF_SESSION_BLOCK& scb, Value& typed) {
    Value t(DB_VCH_TYPE, 2 + 64);
    if (adc_cvinto(&scb, &typed.desc, &t.desc) != E_DB_OK) return Value();
    return t;
}

bool holds(i2 op, i8 column, i8 value) {
    switch (op) {
    case ADC_OP_EQ: return column == value;
    case ADC_OP_NE: return column != value;
    case ADC_OP_LT: return column < value;
    case ADC_OP_LE: return column <= value;
    case ADC_OP_GT: return column > value;
    default: return column >= value;
    }
}

const i2 kOps[] = {ADC_OP_NE, ADC_OP_LT, ADC_OP_LE, ADC_OP_EQ, ADC_OP_GT, ADC_OP_GE};

const char* op_name(i2 op) {
    switch (op) {
    case ADC_OP_EQ: return "=";
    case ADC_OP_NE: return "<>";
    case ADC_OP_LT: return "<";
    case ADC_OP_LE: return "<=";
    case ADC_OP_GT: return ">";
    default: return ">=";
    }
}

// Checks one column value that satisfies the predicate against the keys
// and key type the request came back with.
void expect_within(ADF_SESSION_BLOCK& scb, const ADF_KEY_REQUEST& rq, Value& c, const std::string& what) {
    i4 cl = 0, ch = 0;
    ASSERT_EQ(adc_compare(&scb, &c.desc, &rq.kr_lokey, &cl), E_DB_OK) << what;
    ASSERT_EQ(adc_compare(&scb, &c.desc, &rq.kr_hikey, &ch), E_DB_OK) << what;
    const std::string shown = what + " key type " + std::to_string(rq.kr_keytype) + " (compare with low " +
                              std::to_string(cl) + ", with high " + std::to_string(ch) + ")";
    switch (rq.kr_keytype) {
    case ADC_KNOMATCH: ADD_FAILURE() << shown << ": a matching value in an empty range"; break;
    case ADC_KEXACT: EXPECT_EQ(cl, 0) << shown; break;
    case ADC_KRANGE: EXPECT_TRUE(cl >= 0 && ch <= 0) << shown; break;
    case ADC_KHIGHKEY: EXPECT_TRUE(rq.kr_opid == ADC_OP_LT ? ch < 0 : ch <= 0) << shown; break;
    case ADC_KLOWKEY: EXPECT_TRUE(rq.kr_opid == ADC_OP_GT ? cl > 0 : cl >= 0) << shown; break;
    default: break;  // every row, or every row but one: nothing is narrowed
    }
}

class DateKeys : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(adftest::init_session(scb), E_DB_OK); }

    // A value for a column of family f: its own type, its text, or for the
    // absolute types a date or timestamp of the other kind.
    PredValue make_value(const DateFamily& f, i8 units) {
        switch (rng() % 4) {
        case 0: case 1: return {"same type", units, f.make(units)};
        case 2: {
            Value typed = f.make(units);
            Value t = as_text(scb, typed);
            if (t.desc.db_data != nullptr) return {"text", units, std::move(t)};
            return {"same type", units, f.make(units)};
        }
        default:
            // A date against a timestamp column is midnight of that day.
            if (f.type == DB_TSWO_TYPE) {
                const i8 day = units >= 0 ? units / 86400 : -((-units + 86399) / 86400);
                return {"ansidate", day * 86400, ansidate(day)};
            }
            if (f.type == DB_ADTE_TYPE || f.type == DB_DTE_TYPE) {
                const Value other = f.type == DB_ADTE_TYPE ? varneldate(units) : ansidate(units);
                Value copy(other.desc.db_datatype, other.desc.db_length);
                std::memcpy(copy.data(), other.data(), static_cast<size_t>(other.desc.db_length));
                return {f.type == DB_ADTE_TYPE ? "varneldate" : "ansidate", units, std::move(copy)};
            }
            return {"same type", units, f.make(units)};
        }
    }

    ADF_SESSION_BLOCK scb{};
    std::mt19937_64 rng{7112};
};

TEST_F(DateKeys, EveryMatchingValueLiesWithinTheKeys) {
    int checked = 0, narrowed = 0;
    for (const DateFamily& f : kDateFamilies) {
        SCOPED_TRACE(f.name);
        for (int trial = 0; trial < 300; ++trial) {
            // Near the ends of the range now and then, else anywhere.
            const i8 span = f.hi - f.lo;
            i8 units = f.lo + static_cast<i8>(rng() % static_cast<u_i8>(span + 1));
            if (rng() % 8 == 0) units = rng() % 2 ? f.lo + static_cast<i8>(rng() % 3) : f.hi - static_cast<i8>(rng() % 3);
            PredValue pv = make_value(f, units);
            const i2 op = kOps[rng() % 6];
            char lo[32] = {}, hi[32] = {};
            ADF_KEY_REQUEST rq{};
            rq.kr_value = pv.v.desc;
            rq.kr_opid = op;
            rq.kr_lokey = {lo, f.length, f.type, 0, -1};
            rq.kr_hikey = {hi, f.length, f.type, 0, -1};
            ASSERT_EQ(adc_keybld(&scb, &rq), E_DB_OK)
                << pv.kind << " " << pv.units << " " << op_name(op) << " " << std::hex << scb.scb_error.err_id;
            if (rq.kr_keytype != ADC_KALLMATCH && rq.kr_keytype != ADC_KNOTEQ) ++narrowed;
            std::vector<i8> cands = {f.lo, f.hi};
            for (i8 d = -f.near; d <= f.near; ++d) cands.push_back(pv.units + d);
            if (f.type == DB_TSWO_TYPE)   // whole days around the value too
                for (i8 d : {-86400, 86400}) cands.push_back(pv.units + d);
            for (i8 c : cands) {
                if (c < f.lo || c > f.hi || !holds(op, c, pv.units)) continue;
                ++checked;
                Value cv = f.make(c);
                expect_within(scb, rq, cv,
                              std::string(f.name) + " column " + std::to_string(c) + " " + op_name(op) + " " +
                                  pv.kind + " " + std::to_string(pv.units));
            }
        }
    }
    EXPECT_GT(checked, 3000);
    EXPECT_GT(narrowed, 800);
}

// ---------------------------------------------------------------------------
// Logical keys: object_key (16 bytes) and table_key (8 bytes), ordered as
// unsigned byte strings.

struct KeyFamily {
    const char* name;
    i2 type;
    i4 length;
};
const KeyFamily kKeyFamilies[] = {{"table_key", DB_TABKEY_TYPE, 8}, {"object_key", DB_LOGKEY_TYPE, 16}};

Value logical(i2 type, const std::string& bytes) {
    Value v(type, static_cast<i4>(bytes.size()));
    std::memcpy(v.data(), bytes.data(), bytes.size());
    return v;
}

// The same bytes as a value of `kind`: the key's own type, char, c, or a
// varchar whose declared length is the key's plus its count.
Value key_value(const KeyFamily& f, const std::string& bytes, int kind, std::string* shown) {
    switch (kind) {
    case 0: *shown = f.name; return logical(f.type, bytes);
    case 1: *shown = "char"; return fiharness::str(DB_CHA_TYPE, bytes, f.length);
    case 2: *shown = "c"; return fiharness::str(DB_CHR_TYPE, bytes, f.length);
    default: *shown = "varchar"; return fiharness::str(DB_VCH_TYPE, bytes, f.length);
    }
}

TEST_F(DateKeys, LogicalKeysKeepEveryMatchingKey) {
    int checked = 0, narrowed = 0;
    for (const KeyFamily& f : kKeyFamilies) {
        SCOPED_TRACE(f.name);
        for (int trial = 0; trial < 400; ++trial) {
            const int kind = static_cast<int>(rng() % 4);
            // Printable bytes for the character kinds, any byte for the keys.
            std::string bytes(static_cast<size_t>(f.length), '\0');
            for (char& b : bytes) b = static_cast<char>(kind == 0 ? rng() % 256 : 0x21 + rng() % 0x5E);
            if (rng() % 8 == 0) bytes.assign(static_cast<size_t>(f.length), static_cast<char>(rng() % 2 ? 0x00 : 0xFF));
            if (kind != 0) std::replace(bytes.begin(), bytes.end(), '\0', '!');
            std::string shown;
            Value v = key_value(f, bytes, kind, &shown);
            const i2 op = kOps[rng() % 6];
            char lo[16] = {}, hi[16] = {};
            ADF_KEY_REQUEST rq{};
            rq.kr_value = v.desc;
            rq.kr_opid = op;
            rq.kr_lokey = {lo, f.length, f.type, 0, -1};
            rq.kr_hikey = {hi, f.length, f.type, 0, -1};
            ASSERT_EQ(adc_keybld(&scb, &rq), E_DB_OK) << shown << " " << op_name(op);
            EXPECT_NE(rq.kr_keytype, ADC_KNOMATCH) << shown << " " << op_name(op) << ": a value that fits";
            if (rq.kr_keytype != ADC_KALLMATCH && rq.kr_keytype != ADC_KNOTEQ) ++narrowed;

            // Column keys: the value itself, its neighbours in the last and
            // the first byte, and the two ends.
            std::vector<std::string> cands = {bytes, std::string(static_cast<size_t>(f.length), '\0'),
                                              std::string(static_cast<size_t>(f.length), '\xFF')};
            for (size_t at : {bytes.size() - 1, size_t{0}})
                for (int d : {-1, 1}) {
                    std::string c = bytes;
                    c[at] = static_cast<char>(static_cast<u_i1>(c[at]) + d);
                    cands.push_back(c);
                }
            for (const std::string& c : cands) {
                const int order = std::memcmp(c.data(), bytes.data(), bytes.size());
                if (!holds(op, order, 0)) continue;
                ++checked;
                Value cv = logical(f.type, c);
                expect_within(scb, rq, cv, std::string(f.name) + " " + op_name(op) + " " + shown);
            }
        }
    }
    EXPECT_GT(checked, 1000);
    EXPECT_GT(narrowed, 400);
}

}  // namespace
