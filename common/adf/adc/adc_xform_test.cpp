// The long-value transform: the stop-and-resume cases one by one, then a
// sweep in which input chunks and output room take every size from 1 to 40
// bytes over random values, with and without counted input and output, in
// single-byte, double-byte and UCS-2 forms.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/aduredeem.h"

namespace {

// A double-byte character set for the tests: 0x81..0xFE lead, 0x40..0xFE
// trail. Installed for the life of one object, the set in force restored.
class DoubleByteSet {
public:
    DoubleByteSet() : attr_(CM_AttrTab), dbl_(CM_isDBL), utf8_(CM_isUTF8) {
        for (i4 b = 0; b < 256; ++b) {
            u_i2 a = attr_[b] & static_cast<u_i2>(~(CM_A_DBL1 | CM_A_DBL2));
            if (b >= 0x81 && b <= 0xFE) a |= CM_A_DBL1;
            if (b >= 0x40 && b <= 0xFE) a |= CM_A_DBL2;
            table_[b] = a;
        }
        CM_AttrTab = table_.data();
        CM_isDBL = 1;
        CM_isUTF8 = 0;
    }
    ~DoubleByteSet() {
        CM_AttrTab = attr_;
        CM_isDBL = dbl_;
        CM_isUTF8 = utf8_;
    }

private:
    std::array<u_i2, 256> table_{};
    const u_i2* attr_;
    u_i1 dbl_;
    u_i1 utf8_;
};

enum class Form { single, dbl, ucs2 };

i2 type_of(Form f) { return f == Form::ucs2 ? DB_LNVCHR_TYPE : DB_LVCH_TYPE; }

// What one run of the transform gave back.
struct Outcome {
    std::string out;            // the data of every piece, in order
    i4 segment_ends = 0;        // stops with lo_status 5
    i4 status = -1;             // the last call's status
    i4 err = 0;                 // its err_id
    i4 done = 0;                // lo_done at the end
    bool stuck = false;         // a stop for room on an empty buffer
    std::vector<i4> stops;      // lo_status of every stop
    std::string fault;          // first broken rule, empty when none
};

// Drives the transform like the redeem does: chunks are handed over when it
// asks for input (or after a segment end that used the chunk up), the
// output buffer is taken and emptied when it is full, and the end of the
// value is announced with step 4 when no chunk is left. Each emptied
// counted buffer is one piece whose count must match what follows it.
Outcome drive(ADF_SESSION_BLOCK& scb, i2 type, bool in_counted, bool out_counted,
          const std::vector<std::string>& chunks, i4 room) {
    Outcome r;
    const bool ucs2 = (type < 0 ? -type : type) == DB_LNVCHR_TYPE;
    std::vector<char> buf(static_cast<size_t>(room));
    ADU_REDEEM_WORKSPACE ws;
    std::memset(&ws, 0x5A, sizeof ws);  // the transform sets what it reads
    ws.lo_datatype = type;
    ws.lo_in_counted = in_counted;
    ws.lo_out_counted = out_counted;
    ws.lo_out_data = buf.data();
    ws.lo_out_size = room;
    ws.lo_out_used = 0;
    size_t next = 0;
    auto feed = [&] {
        ws.lo_in_data = chunks[next].data();
        ws.lo_in_length = static_cast<i4>(chunks[next].size());
        ws.lo_in_offset = 0;
        ++next;
    };
    const bool dbl = (type < 0 ? -type : type) == DB_LVCH_TYPE && CM_isDBL && !CM_isUTF8;
    // A buffer the caller takes never splits a character or a UCS-2 unit.
    auto whole = [&](const char* p, i4 n) {
        for (i4 i = 0; i < n;) {
            const i4 l = ucs2 || (dbl && (CM_AttrTab[static_cast<u_i1>(p[i])] & CM_A_DBL1)) ? 2 : 1;
            if (i + l > n) r.fault = "a taken buffer splits a character";
            i += l;
        }
    };
    auto take = [&] {
        if (!out_counted) {
            whole(buf.data(), ws.lo_out_used);
            r.out.append(buf.data(), static_cast<size_t>(ws.lo_out_used));
        } else if (ws.lo_out_used > 0) {
            u_i2 count = 0;
            std::memcpy(&count, buf.data(), 2);
            const i4 held = (ws.lo_out_used - 2) / (ucs2 ? 2 : 1);
            if (ws.lo_out_used < 2 || count != held)
                r.fault = "piece count " + std::to_string(count) + " holds " + std::to_string(held);
            whole(buf.data() + 2, ws.lo_out_used - 2);
            r.out.append(buf.data() + 2, static_cast<size_t>(ws.lo_out_used - 2));
        }
        ws.lo_out_used = 0;
    };
    if (!chunks.empty()) feed();
    else ws.lo_in_data = nullptr, ws.lo_in_length = 0, ws.lo_in_offset = 0;
    ws.lo_status = ADU_XS_START;
    bool empty_before = false;
    for (i4 calls = 0; calls < 1000000 && r.fault.empty(); ++calls) {
        scb.scb_error.err_id = 0;
        r.status = adc_xform(&scb, &ws);
        r.err = scb.scb_error.err_id;
        if (r.status != E_DB_INFO) {
            if (ws.lo_out_used > 0) take();  // what an error left behind
            break;
        }
        if (ws.lo_datatype != type) r.fault = "datatype not restored";
        r.stops.push_back(ws.lo_status);
        if (ws.lo_step >= 0) r.fault = "stopped without suspending the step";
        if (out_counted && ws.lo_out_used > ws.lo_count_pos) {
            u_i2 count = 0;
            std::memcpy(&count, buf.data() + ws.lo_count_pos, 2);
            if (count != (ws.lo_out_used - ws.lo_count_pos - 2) / (ucs2 ? 2 : 1))
                r.fault = "count differs from the piece at a stop";
        }
        if (ws.lo_status != ADU_XS_OUTPUT_FULL && ws.lo_status != ADU_XS_NO_COUNT_ROOM &&
            ws.lo_status != ADU_XS_ONE_BYTE_LEFT)
            empty_before = false;
        switch (ws.lo_status) {
        case ADU_XS_NEED_INPUT:
            if (next < chunks.size()) feed();
            else ws.lo_step = ADU_XF_END;
            break;
        case ADU_XS_SEGMENT_END:
            ++r.segment_ends;
            if (ws.lo_in_offset >= ws.lo_in_length) {
                if (next < chunks.size()) feed();
                else ws.lo_step = ADU_XF_END;
            }
            break;
        case ADU_XS_OUTPUT_FULL:
        case ADU_XS_NO_COUNT_ROOM:
        case ADU_XS_ONE_BYTE_LEFT: {
            // A stop for room that leaves no data to take changes nothing
            // when it comes twice in a row (or at once for 7 and 8).
            const bool empty = ws.lo_out_used == (out_counted && ws.lo_out_used > 0 ? 2 : 0);
            if (empty && (ws.lo_status != ADU_XS_OUTPUT_FULL || empty_before)) {
                r.stuck = true;
                return r;
            }
            empty_before = empty;
            take();
            if (ws.lo_status == ADU_XS_ONE_BYTE_LEFT) ws.lo_status = ADU_XS_OUTPUT_FULL;
            break;
        }
        default:
            r.fault = "unknown stop " + std::to_string(ws.lo_status);
        }
    }
    r.done = ws.lo_done;
    return r;
}

// Random value of `units` characters in the form: printable bytes, a mix of
// single and double-byte characters, or UCS-2 units.
std::string random_value(std::mt19937& rng, Form f, i4 units) {
    std::string v;
    std::uniform_int_distribution<int> byte(0, 255), ascii(0x20, 0x7E), lead(0x81, 0xFE),
        trail(0x40, 0xFE), coin(0, 2);
    for (i4 i = 0; i < units; ++i) {
        switch (f) {
        case Form::single: v += static_cast<char>(byte(rng)); break;
        case Form::ucs2:
            v += static_cast<char>(byte(rng));
            v += static_cast<char>(byte(rng));
            break;
        case Form::dbl:
            if (coin(rng) == 0) {
                v += static_cast<char>(ascii(rng));
            } else {
                v += static_cast<char>(lead(rng));
                v += static_cast<char>(trail(rng));
            }
        }
    }
    return v;
}

// Cuts a value into whole-character segments of 0..max units.
std::vector<std::string> segments_of(std::mt19937& rng, Form f, const std::string& v, i4 max) {
    std::vector<std::string> segs;
    std::uniform_int_distribution<i4> len(0, max);
    size_t at = 0;
    while (at < v.size()) {
        const i4 want = len(rng);
        size_t end = at;
        for (i4 u = 0; u < want && end < v.size(); ++u) {
            if (f == Form::ucs2) end += 2;
            else if (f == Form::dbl && static_cast<u_i1>(v[end]) >= 0x81) end += 2;
            else end += 1;
        }
        segs.push_back(v.substr(at, end - at));
        at = end;
    }
    return segs;
}

// The counted input stream: each segment after its i16 length (characters
// for UCS-2, bytes otherwise).
std::string counted_stream(Form f, const std::vector<std::string>& segs) {
    std::string s;
    for (const std::string& seg : segs) {
        const i2 len = static_cast<i2>(f == Form::ucs2 ? seg.size() / 2 : seg.size());
        s.append(reinterpret_cast<const char*>(&len), 2);
        s += seg;
    }
    return s;
}

std::vector<std::string> cut(const std::string& s, size_t size) {
    std::vector<std::string> chunks;
    for (size_t at = 0; at < s.size(); at += size) chunks.push_back(s.substr(at, size));
    return chunks;
}

class XformTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
        scb.scb_utf8 = 0;
    }
    ADF_SESSION_BLOCK scb;
};

// The smallest output room with which the form can always go on.
i4 least_room(Form f, bool out_counted) {
    const i4 unit = f == Form::single ? 1 : 2;
    if (!out_counted) return unit;
    return f == Form::ucs2 ? 5 : 2 + unit;
}

TEST_F(XformTest, SweepChunkAndRoomSizes) {
    std::mt19937 rng(20261214);
    for (Form f : {Form::single, Form::dbl, Form::ucs2}) {
        std::optional<DoubleByteSet> dbl;
        if (f == Form::dbl) dbl.emplace();
        for (int counted = 0; counted < 4; ++counted) {
            const bool in_counted = counted & 1;
            const bool out_counted = counted & 2;
            for (i4 chunk = 1; chunk <= 40; ++chunk) {
                for (i4 room = 1; room <= 40; ++room) {
                    const std::string value = random_value(rng, f, 60);
                    std::vector<std::string> chunks;
                    i4 want_ends = 0;
                    if (in_counted) {
                        const auto segs = segments_of(rng, f, value, 25);
                        chunks = cut(counted_stream(f, segs), static_cast<size_t>(chunk));
                        want_ends = static_cast<i4>(segs.size());
                    } else {
                        // Each chunk is a segment; a chunk may split a character.
                        chunks = cut(value, static_cast<size_t>(chunk));
                        want_ends = static_cast<i4>(chunks.size());
                    }
                    const i2 type = static_cast<i2>((room & 1) ? type_of(f) : -type_of(f));
                    const Outcome r = drive(scb, type, in_counted, out_counted, chunks, room);
                    SCOPED_TRACE(testing::Message() << "form " << int(f) << " in " << in_counted
                                                    << " out " << out_counted << " chunk " << chunk
                                                    << " room " << room);
                    ASSERT_EQ(r.fault, "");
                    if (room < least_room(f, out_counted)) {
                        // Too little room for one character (or a count and one):
                        // the transform stops for room on an empty buffer.
                        ASSERT_TRUE(r.stuck);
                        continue;
                    }
                    ASSERT_FALSE(r.stuck);
                    ASSERT_EQ(r.status, E_DB_OK) << std::hex << r.err;
                    ASSERT_EQ(r.out, value);
                    ASSERT_EQ(r.done, static_cast<i4>(f == Form::ucs2 ? value.size() / 2 : value.size()));
                    // A held byte completed by the last byte of the input
                    // ends it with a stop for input instead of a segment end.
                    ASSERT_LE(r.segment_ends, want_ends);
                    ASSERT_GE(r.segment_ends, want_ends - 1);
                }
            }
        }
    }
}

// The cases one by one: (form, counted in, counted out, chunks, room) and
// what must come out.
struct Case {
    const char* what;
    Form form;
    bool in_counted;
    bool out_counted;
    std::vector<std::string> chunks;
    i4 room;
    std::string out;
    std::vector<i4> stops;  // lo_status of every stop, in order
    i4 status;
    i4 err;
};

std::string u16(i4 v) {
    const u_i2 x = static_cast<u_i2>(v);
    return std::string(reinterpret_cast<const char*>(&x), 2);
}

TEST_F(XformTest, Cases) {
    const std::string ab = "ab";
    const std::vector<Case> cases = {
        {"a segment length split across two chunks", Form::single, true, false,
         {u16(3).substr(0, 1), u16(3).substr(1) + "xyz"}, 40, "xyz", {2, 5, 3}, E_DB_OK, 0},
        {"each uncounted chunk is one segment", Form::single, false, false,
         {"abc", "de", "f"}, 40, "abcdef", {5, 5, 5, 3}, E_DB_OK, 0},
        {"counted output, count and bytes", Form::single, false, true,
         {"abcdef"}, 5, "abcdef", {3, 5, 3}, E_DB_OK, 0},
        {"counted output with 2 bytes of room stops before writing", Form::single, false, true,
         {"abc"}, 2, "", {7}, E_DB_INFO, E_AD0002_INCOMPLETE},
        {"counted UCS-2 output with 4 bytes of room stops before writing", Form::ucs2, false, true,
         {std::string("a\0b\0", 4)}, 4, "", {7}, E_DB_INFO, E_AD0002_INCOMPLETE},
        {"UCS-2 with one byte of room", Form::ucs2, false, false,
         {std::string("a\0b\0", 4)}, 3, std::string("a\0b\0", 4), {8, 5, 3}, E_DB_OK, 0},
        {"a UCS-2 unit split by the chunk is held", Form::ucs2, false, false,
         {std::string("a\0b", 3), std::string("\0", 1)}, 40, std::string("a\0b\0", 4), {5, 2, 3},
         E_DB_OK, 0},
        {"counted UCS-2 input counts characters", Form::ucs2, true, false,
         {u16(2) + std::string("a\0b\0", 4)}, 40, std::string("a\0b\0", 4), {5, 3}, E_DB_OK, 0},
        {"a value ending inside a UCS-2 unit", Form::ucs2, false, false,
         {std::string("a\0b", 3)}, 40, std::string("a\0", 2), {5}, E_DB_ERROR,
         E_AD7004_LONG_INCOMPLETE_CHAR},
        {"an empty value", Form::single, false, false, {}, 40, "", {2}, E_DB_OK, 0},
        {"a negative segment length copies nothing", Form::single, true, false,
         {u16(-1) + "ab"}, 40, "", {5, 2}, E_DB_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = drive(scb, type_of(c.form), c.in_counted, c.out_counted, c.chunks, c.room);
        EXPECT_EQ(r.fault, "");
        if (c.status == E_DB_INFO) {
            EXPECT_TRUE(r.stuck);
        } else {
            EXPECT_FALSE(r.stuck);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.stops, c.stops);
    }
}

// Segment lengths come with the value's bytes: random streams never make
// the transform read or write outside its buffers, and it always ends.
TEST_F(XformTest, RandomCountedStreams) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), size(1, 40), len(0, 120);
    for (int i = 0; i < 3000; ++i) {
        std::string stream;
        for (int n = len(rng); n > 0; --n) stream += static_cast<char>(byte(rng));
        const i2 type = i % 3 == 0 ? DB_LNVCHR_TYPE : i % 3 == 1 ? DB_LVCH_TYPE : DB_LBYTE_TYPE;
        const Outcome r = drive(scb, type, true, i % 2 == 0, cut(stream, static_cast<size_t>(size(rng))),
                                5 + size(rng));
        ASSERT_EQ(r.fault, "") << i;
        ASSERT_FALSE(r.stuck) << i;
        ASSERT_LE(r.out.size(), stream.size()) << i;
        ASSERT_TRUE(r.status == E_DB_OK || r.err == E_AD7004_LONG_INCOMPLETE_CHAR) << i;
    }
}

TEST_F(XformTest, DoubleByteCharactersAreHeldWhole) {
    DoubleByteSet set;
    const std::string v = "a\x81\x41" "b\x82\x42";
    struct Split {
        const char* what;
        bool in_counted;
        std::vector<std::string> chunks;
        i4 room;
    };
    const Split splits[] = {
        {"by the output room", false, {v}, 2},
        {"by the input chunk", false, {v.substr(0, 2), v.substr(2)}, 40},
        {"by the segment's end", true, {u16(2) + v.substr(0, 2) + u16(4) + v.substr(2)}, 40},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(s.what);
        const Outcome r = drive(scb, DB_LVCH_TYPE, s.in_counted, false, s.chunks, s.room);
        EXPECT_EQ(r.fault, "");
        EXPECT_EQ(r.status, E_DB_OK);
        EXPECT_EQ(r.out, v);
    }
    // A value ending after a lead byte is an incomplete character.
    const Outcome bad = drive(scb, DB_LVCH_TYPE, false, false, {"a\x81"}, 40);
    EXPECT_EQ(bad.status, E_DB_ERROR);
    EXPECT_EQ(bad.err, E_AD7004_LONG_INCOMPLETE_CHAR);
    // Long byte values are bytes, whatever the character set.
    const Outcome bytes = drive(scb, DB_LBYTE_TYPE, false, false, {"a\x81"}, 40);
    EXPECT_EQ(bytes.status, E_DB_OK);
    EXPECT_EQ(bytes.out, "a\x81");
}

TEST_F(XformTest, RefusesTypesWithoutTransformAndBadSteps) {
    ADU_REDEEM_WORKSPACE ws{};
    for (i2 type : {DB_INT_TYPE, static_cast<i2>(-DB_VCH_TYPE), static_cast<i2>(100),
                    static_cast<i2>(0)}) {
        ws.lo_datatype = type;
        ws.lo_status = ADU_XS_START;
        EXPECT_EQ(adc_xform(&scb, &ws), E_DB_ERROR) << type;
        EXPECT_EQ(scb.scb_error.err_id, E_AD2004_BAD_DTID);
        EXPECT_EQ(ws.lo_datatype, type);
    }
    for (i4 step : {5, -7, 99}) {
        ws.lo_datatype = -DB_LBYTE_TYPE;
        ws.lo_status = ADU_XS_NEED_INPUT;
        ws.lo_step = step;
        EXPECT_EQ(adc_xform(&scb, &ws), E_DB_SEVERE) << step;
        EXPECT_EQ(scb.scb_error.err_id, E_AD9999_INTERNAL_ERROR);
        EXPECT_EQ(ws.lo_datatype, -DB_LBYTE_TYPE);
    }
}

}  // namespace
