// Packed decimal: conversions and arithmetic, by hand-picked cases and by
// the reference cases in testdata/pk_cases.txt (computed with exact decimal
// arithmetic by tools/pkcases/gen_pk_cases.py).

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/mh.h"

namespace {

std::string hex(const void* pk, int p) {
    std::string s;
    char b[3];
    for (int i = 0; i < p / 2 + 1; ++i) {
        snprintf(b, sizeof b, "%02X", static_cast<const u_i1*>(pk)[i]);
        s += b;
    }
    return s;
}

std::vector<u_i1> unhex(const std::string& h) {
    std::vector<u_i1> v(CV_PK_MAXBYTES + 1, 0);
    for (size_t i = 0; i + 1 < h.size() + 1 && 2 * i < h.size(); ++i)
        v[i] = static_cast<u_i1>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
    return v;
}

// Runs an arithmetic routine under a frame that continues; returns the
// exception raised (0 when none).
STATUS raised = 0;
STATUS continue_handler(EX_SIGNAL_INFO* info) {
    if (info->exarg_num == EX_UNWIND) return EX_RESIGNAL;
    raised = info->exarg_num;
    return EX_CONTINUE;
}

template <typename F>
STATUS with_frame(F f) {
    raised = 0;
    EX_HANDLER_FRAME ex;
    EXsetup(continue_handler, &ex);
    if (setjmp(ex.ex_jmpbuf)) {
        EXdelete();
        return 0xFFFFFFFF;
    }
    f();
    EXdelete();
    return raised;
}

std::string apk(const char* text, int p, int s, STATUS* st) {
    u_i1 out[CV_PK_MAXBYTES];
    memset(out, 0xEE, sizeof out);
    *st = CVapk(text, 0, p, s, out);
    return hex(out, p);
}

std::string pka(const char* hexv, int p, int s, int w, int f, int flags, STATUS* st) {
    auto v = unhex(hexv);
    char buf[128];
    i4 len = -1;
    *st = CVpka(v.data(), p, s, 0, w, f, flags, buf, &len);
    EXPECT_EQ(len, static_cast<i4>(strlen(buf)));
    return buf;
}


// Packs digit nibbles (most significant first, right-aligned in p digits)
// with a sign nibble, as the layout says: the last byte holds the last
// digit high and the sign low, and the bytes before it two digits each.
std::vector<u_i1> pack_nibbles(const std::vector<int>& digits, int p, int sign) {
    std::vector<u_i1> out(CV_PK_MAXBYTES, 0);
    std::vector<int> d(static_cast<size_t>(p) - digits.size(), 0);
    d.insert(d.end(), digits.begin(), digits.end());
    int byte = p / 2;
    out[byte] = static_cast<u_i1>(sign);
    bool high = true;
    for (int k = p - 1; k >= 0; --k) {
        out[byte] |= static_cast<u_i1>(high ? d[k] << 4 : d[k]);
        if (high) --byte;
        high = !high;
    }
    return out;
}

// What a packed value must convert to, bit for bit: the correctly rounded
// parse of its digits as characters and "e-<scale>", negated for a minus
// sign.
f8 text_route(const std::vector<int>& digits, int p, int s, int sign) {
    std::string text(static_cast<size_t>(p) - digits.size(), '0');
    for (int d : digits) text += static_cast<char>('0' + d);
    text += "e-" + std::to_string(s);
    const f8 v = strtod(text.c_str(), nullptr);
    return sign == 0xD || sign == 0xB ? -v : v;
}

std::string bits(f8 v) {
    u_i8 u;
    memcpy(&u, &v, sizeof u);
    char b[64];
    snprintf(b, sizeof b, "%.17g (%016llx)", v, static_cast<unsigned long long>(u));
    return b;
}

}  // namespace

TEST(Packed, ParseCases) {
    struct Case {
        const char* text;
        int p, s;
        STATUS st;
        const char* hex;
    } cases[] = {
        {"123.456", 5, 2, CV_TRUNCATE, "12345C"},
        {"1234.5", 5, 2, CV_OVERFLOW, "00000C"},
        {" -0.5 ", 3, 1, OK, "005D"},
        {"\t 12.5\t\n", 3, 1, OK, "125C"},   // any white character around the number
        {".5", 1, 1, OK, "5C"},
        {"- 5", 1, 0, CV_SYNTAX, "0C"},
        {"", 3, 0, OK, "000C"},
        {"   ", 3, 0, OK, "000C"},
        {".", 3, 0, CV_SYNTAX, "000C"},
        {"-", 3, 0, CV_SYNTAX, "000C"},
        {"-.", 3, 0, CV_SYNTAX, "000C"},
        {"0", 3, 0, OK, "000C"},
        {"0.", 3, 0, OK, "000C"},
        {"-0", 3, 0, OK, "000D"},
        {"12a", 3, 0, CV_SYNTAX, "000C"},
        {"1 2", 3, 0, CV_SYNTAX, "000C"},
        {"+7", 2, 0, OK, "007C"},
        {"00000000000000000000000000000000000000000000123", 3, 0, OK, "123C"},
    };
    for (const auto& c : cases) {
        STATUS st;
        EXPECT_EQ(apk(c.text, c.p, c.s, &st), c.hex) << c.text;
        EXPECT_EQ(st, c.st) << c.text;
    }
}

TEST(Packed, FormatCases) {
    struct Case {
        const char* hex;
        int p, s, w, f, flags;
        const char* text;
        STATUS st;
    } cases[] = {
        {"12345C", 5, 2, 10, 1, 0, "     123.4", CV_TRUNCATE},
        {"12345C", 5, 2, 10, 1, CV_PKROUND, "     123.5", CV_TRUNCATE},
        {"996C", 3, 2, 4, 1, CV_PKROUND, "10.0", CV_TRUNCATE},
        {"996C", 3, 2, 3, 1, CV_PKROUND, "***", CV_OVERFLOW},
        {"025C", 2, 2, 5, 2, 0, " 0.25", OK},
        {"5D", 1, 1, 4, 1, 0, "-0.5", OK},
        {"000C", 3, 0, 3, 0, 0, "  0", OK},
        {"000D", 3, 0, 3, 0, 0, "  0", OK},  // zero never shows a minus
        {"12345C", 5, 2, 4, 2, 0, "****", CV_OVERFLOW},
        {"12345C", 5, 2, 10, 2, CV_PKLEFTJUST, "123.45", OK},
        {"12345D", 5, 2, 10, 2, CV_PKZEROFILL, "-000123.45", OK},
        {"025C", 2, 2, 6, 3, 0, " 0.250", OK},
        // The carry moves the sign one position left.
        {"996D", 3, 2, 5, 1, CV_PKROUND, "-10.0", CV_TRUNCATE},
        {"996D", 3, 2, 4, 1, CV_PKROUND, "****", CV_OVERFLOW},
        {"099D", 2, 2, 5, 1, CV_PKROUND, " -1.0", CV_TRUNCATE},
    };
    for (const auto& c : cases) {
        STATUS st;
        EXPECT_EQ(pka(c.hex, c.p, c.s, c.w, c.f, c.flags, &st), c.text) << c.hex << " w " << c.w;
        EXPECT_EQ(st, c.st) << c.hex << " w " << c.w;
    }
}

TEST(Packed, IntegerConversions) {
    u_i1 out[CV_PK_MAXBYTES];
    EXPECT_EQ(CVlpk(-7, 2, 0, out), OK);
    EXPECT_EQ(hex(out, 2), "007D");
    EXPECT_EQ(CVlpk(100, 3, 1, out), CV_OVERFLOW);
    EXPECT_EQ(hex(out, 3), "000C");
    EXPECT_EQ(CVl8pk(INT64_MIN, 19, 0, out), OK);
    EXPECT_EQ(hex(out, 19), "9223372036854775808D");

    i4 v4 = 99;
    auto a = unhex("00021474836489D");  // -2147483648.9 at (11, 1)... 13 digits below
    u_i1 b[CV_PK_MAXBYTES];
    STATUS st;
    apk("-2147483648.9", 11, 1, &st);
    ASSERT_EQ(CVapk("-2147483648.9", 0, 11, 1, b), OK);
    EXPECT_EQ(CVpkl(b, 11, 1, &v4), OK);
    EXPECT_EQ(v4, INT32_MIN);
    ASSERT_EQ(CVapk("2147483648", 0, 11, 1, b), OK);
    v4 = 99;
    EXPECT_EQ(CVpkl(b, 11, 1, &v4), CV_OVERFLOW);
    EXPECT_EQ(v4, 99);
    ASSERT_EQ(CVapk("-9223372036854775808.75", 0, 25, 2, b), OK);
    i8 v8 = 0;
    EXPECT_EQ(CVpkl8(b, 25, 2, &v8), OK);
    EXPECT_EQ(v8, INT64_MIN);
    ASSERT_EQ(CVapk("99999999999999999999999999999999999999", 0, 39, 0, b), OK);
    EXPECT_EQ(CVpkl8(b, 39, 0, &v8), CV_OVERFLOW);
    (void)a;
}

TEST(Packed, DoubleConversions) {
    u_i1 b[CV_PK_MAXBYTES];
    f8 d = 0;
    // Nearest double, also where a sum of groups divided by a power of ten
    // would land one unit off.
    ASSERT_EQ(CVapk("0.3", 0, 1, 1, b), OK);
    CVpkf(b, 1, 1, &d);
    EXPECT_EQ(d, 0.3);
    ASSERT_EQ(CVapk("123456789012345678901234567.890123456789", 0, 39, 12, b), OK);
    CVpkf(b, 39, 12, &d);
    EXPECT_EQ(d, 123456789012345678901234567.890123456789);
    ASSERT_EQ(CVapk("-0.000000000000000000000000000000000000001", 0, 39, 39, b), OK);
    CVpkf(b, 39, 39, &d);
    EXPECT_EQ(d, -1e-39);

    EXPECT_EQ(CVfpk(123.456, 6, 2, b), CV_TRUNCATE);
    EXPECT_EQ(hex(b, 6), "0012345C");
    EXPECT_EQ(CVfpk(-0.5, 3, 1, b), CV_TRUNCATE);
    EXPECT_EQ(hex(b, 3), "005D");
    memset(b, 0xEE, sizeof b);
    EXPECT_EQ(CVfpk(1e60, 39, 0, b), CV_OVERFLOW);  // does not fit the 56-character field
    EXPECT_EQ(b[0], 0xEE);
    EXPECT_EQ(CVfpk(1e30, 20, 0, b), CV_OVERFLOW);
    EXPECT_EQ(hex(b, 20), "000000000000000000000C");
}

// Values at the edges of the one-division conversion: the largest exact
// integer and the one above it, the largest exact power of ten and the one
// above it, ties, pad and sign nibbles, nibbles that are no digits, zeros.
TEST(Packed, DoubleMatchesTextRouteAtEdges) {
    auto digits = [](const std::string& t) {
        std::vector<int> d;
        for (char c : t) d.push_back(c >= 'A' ? c - 'A' + 10 : c - '0');
        return d;
    };
    struct Case {
        const char* digits;  // nibbles, 'A'..'F' for those that are no digits
        int p, s, sign;
    } cases[] = {
        {"3", 1, 1, 0xC},
        {"1918100", 31, 2, 0xC},
        {"999999999999999", 15, 0, 0xC},
        {"999999999999999", 15, 15, 0xD},
        {"999999999999999", 39, 22, 0xC},
        {"999999999999999", 39, 23, 0xC},
        {"9", 23, 23, 0xC},                   // 10^23 is no double
        {"123456789012345", 39, 39, 0xB},
        {"9007199254740992", 16, 0, 0xC},     // 2^53
        {"9007199254740992", 16, 7, 0xC},
        {"9007199254740993", 17, 0, 0xC},     // 2^53 + 1: a tie below
        {"9007199254740993", 17, 1, 0xC},
        {"9007199254740995", 16, 0, 0xD},     // a tie above
        {"18014398509481983", 17, 3, 0xC},
        {"9007199254741003", 16, 1, 0xC},     // just above 2^53: rounding the
        {"20996870684658198", 17, 5, 0xD},    // integer first would be one off
        {"123456789012345678901234567890123456789", 39, 12, 0xC},
        {"1", 39, 39, 0xD},
        {"1", 2, 0, 0xC},
        {"0", 1, 0, 0xD},                    // minus zero
        {"0", 39, 5, 0xB},
        {"", 20, 20, 0xC},
        {"5", 5, 5, 0xA},                    // other sign nibbles are plus
        {"5", 5, 5, 0xF},
        {"1A345", 5, 2, 0xC},                // a nibble that is no digit
        {"A123", 4, 1, 0xC},
        {"F", 1, 0, 0xC},
        {"12345678901234F", 15, 3, 0xD},
        {"F23456789012345", 15, 2, 0xC},     // no digit in the highest place of 8 bytes
        {"1234567A9012345", 15, 2, 0xD},
        {"123456789012345", 15, 2, 0xC},     // eight bytes, two words
        {"12345678901234", 14, 14, 0xD},     // eight bytes with a pad nibble
        {"98765432", 8, 3, 0xC},             // a word and a byte
        {"1234567", 7, 7, 0xD},              // one word
        {"99", 2, 1, 0xC},                   // two bytes
    };
    for (const Case& c : cases) {
        const auto d = digits(c.digits);
        const auto pk = pack_nibbles(d, c.p, c.sign);
        f8 got = 7;
        // A value with a nibble that is no digit is refused, on either road.
        const bool no_decimal = std::any_of(d.begin(), d.end(), [](int x) { return x > 9; });
        EXPECT_EQ(CVpkf(pk.data(), c.p, c.s, &got), no_decimal ? CV_SYNTAX : OK) << c.digits;
        const f8 want = no_decimal ? 0.0 : text_route(d, c.p, c.s, c.sign);
        EXPECT_EQ(bits(got), bits(want)) << c.digits << " p " << c.p << " s " << c.s;
    }
    // An even precision's pad nibble is not a digit of the value.
    auto pk = pack_nibbles(digits("1234"), 4, 0xC);
    pk[0] |= 0xF0;
    f8 got = 0;
    CVpkf(pk.data(), 4, 1, &got);
    EXPECT_EQ(bits(got), bits(123.4));
}

// Decimals of up to 15 digits at every scale and precision that holds
// them, at random: each converts to the correctly rounded double of its
// text, to the bit.
TEST(Packed, DoubleMatchesTextRouteForEveryScale) {
    std::mt19937_64 rng(20240611);
    int failed = 0;
    for (int s = 0; s <= CV_PK_MAXPREC; ++s) {
        for (int n = 1; n <= 15; ++n) {
            for (int i = 0; i < 200 && failed < 20; ++i) {
                std::vector<int> d;
                for (int k = 0; k < n; ++k) d.push_back(static_cast<int>(rng() % 10));
                const int low = std::max(n, std::max(s, 1));
                const int p = low + static_cast<int>(rng() % static_cast<u_i8>(CV_PK_MAXPREC - low + 1));
                const int sign = rng() % 2 ? 0xD : 0xC;
                const auto pk = pack_nibbles(d, p, sign);
                f8 got = 7;
                CVpkf(pk.data(), p, s, &got);
                const f8 want = text_route(d, p, s, sign);
                if (memcmp(&got, &want, sizeof got) != 0) {
                    ++failed;
                    std::string t;
                    for (int k : d) t += static_cast<char>('0' + k);
                    ADD_FAILURE() << t << " p " << p << " s " << s << ": " << bits(got) << " want "
                                  << bits(want);
                }
            }
        }
    }
}

TEST(Packed, RescaleTruncates) {
    u_i1 a[CV_PK_MAXBYTES], out[CV_PK_MAXBYTES];
    ASSERT_EQ(CVapk("999.99", 0, 5, 2, a), OK);
    EXPECT_EQ(CVpkpk(a, 5, 2, 4, 1, out), OK);
    EXPECT_EQ(hex(out, 4), "09999C");
    EXPECT_EQ(CVpkpk(a, 5, 2, 3, 1, out), CV_OVERFLOW);
    EXPECT_EQ(hex(out, 3), "000C");
    a[2] = 0x9B;  // 0xB reads as minus, written back as 0xD
    EXPECT_EQ(CVpkpk(a, 5, 2, 6, 3, out), OK);
    EXPECT_EQ(hex(out, 6), "0999990D");
}

TEST(Packed, ArithmeticEdges) {
    u_i1 a[CV_PK_MAXBYTES], b[CV_PK_MAXBYTES], out[CV_PK_MAXBYTES];
    i4 pr = 0, sr = 0;
    CVapk("9.9", 0, 2, 1, a);
    CVapk("0.01", 0, 3, 2, b);
    EXPECT_EQ(with_frame([&] { MHpkadd(a, 2, 1, b, 3, 2, out, &pr, &sr); }), 0u);
    EXPECT_EQ(pr, 4);
    EXPECT_EQ(sr, 2);
    EXPECT_EQ(hex(out, 4), "00991C");

    CVapk("-5", 0, 1, 0, a);
    EXPECT_EQ(with_frame([&] { MHpksub(a, 1, 0, a, 1, 0, out, &pr, &sr); }), 0u);
    EXPECT_EQ(hex(out, pr), "000D");
    CVapk("0", 0, 1, 0, b);
    EXPECT_EQ(MHpkcmp(out, pr, sr, b, 1, 0), 0);

    CVapk("1", 0, 1, 0, a);
    CVapk("3", 0, 1, 0, b);
    EXPECT_EQ(with_frame([&] { MHpkdiv(a, 1, 0, b, 1, 0, out, &pr, &sr); }), 0u);
    EXPECT_EQ(pr, 39);
    EXPECT_EQ(sr, 38);
    EXPECT_EQ(hex(out, 39), "0" + std::string(38, '3') + "C");
    CVapk("0", 0, 1, 0, b);
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(with_frame([&] { MHpkdiv(a, 1, 0, b, 1, 0, out, &pr, &sr); }), EX_DEC_DIVIDE);
    EXPECT_EQ(hex(out, 39), std::string(39, '0') + "C");

    // A 40-digit sum.
    CVapk("999999999999999999999999999999999999999", 0, 39, 0, a);
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(with_frame([&] { MHpkadd(a, 39, 0, a, 39, 0, out, &pr, &sr); }), EX_DEC_OVERFLOW);
    EXPECT_EQ(hex(out, 39), std::string(39, '0') + "C");

    // (20,20) x (20,20): the lowest digit is dropped.
    CVapk(".11111111111111111111", 0, 20, 20, a);
    EXPECT_EQ(with_frame([&] { MHpkmul(a, 20, 20, a, 20, 20, out, &pr, &sr); }), 0u);
    EXPECT_EQ(pr, 39);
    EXPECT_EQ(sr, 39);
    EXPECT_EQ(hex(out, 39), "012345679012345679012098765432098765432C");
}

TEST(Packed, DivideOverflowInsidePartlyUsedGroup) {
    // 10^38 / 0.1 needs 40 digits at scale 0: one digit more than 39, and it
    // sits inside the top group of four.
    u_i1 a[CV_PK_MAXBYTES], b[CV_PK_MAXBYTES], out[CV_PK_MAXBYTES];
    i4 pr = 0, sr = 0;
    CVapk("99999999999999999999999999999999999999", 0, 38, 0, a);
    CVapk("0.1", 0, 1, 1, b);
    EXPECT_EQ(with_frame([&] { MHpkdiv(a, 38, 0, b, 1, 1, out, &pr, &sr); }), 0u);
    EXPECT_EQ(sr, 0);
    CVapk("999999999999999999999999999999999999999", 0, 39, 0, a);
    EXPECT_EQ(with_frame([&] { MHpkdiv(a, 39, 0, b, 1, 1, out, &pr, &sr); }), EX_DEC_OVERFLOW);
    EXPECT_EQ(hex(out, 39), std::string(39, '0') + "C");
}

TEST(Packed, CeilingIntNegAbs) {
    u_i1 a[CV_PK_MAXBYTES], out[CV_PK_MAXBYTES];
    CVapk("1.2", 0, 2, 1, a);
    EXPECT_EQ(with_frame([&] { MHpkceil(a, 2, 1, out); }), 0u);
    EXPECT_EQ(hex(out, 2), "020C");
    CVapk("-1.2", 0, 2, 1, a);
    with_frame([&] { MHpkceil(a, 2, 1, out); });
    EXPECT_EQ(hex(out, 2), "010D");
    CVapk("9.5", 0, 2, 1, a);
    EXPECT_EQ(with_frame([&] { MHpkceil(a, 2, 1, out); }), EX_DEC_OVERFLOW);
    EXPECT_EQ(hex(out, 2), "000C");
    CVapk(".5", 0, 1, 1, a);
    EXPECT_EQ(with_frame([&] { MHpkceil(a, 1, 1, out); }), EX_DEC_OVERFLOW);
    CVapk("-1.7", 0, 2, 1, a);
    MHpkint(a, 2, 1, out);
    EXPECT_EQ(hex(out, 2), "010D");
    CVapk("0", 0, 1, 0, a);
    MHpkneg(a, 1, 0, out);
    EXPECT_EQ(hex(out, 1), "0D");
    a[0] = 0x7B;
    MHpkneg(a, 1, 0, out);
    EXPECT_EQ(hex(out, 1), "7C");
    MHpkabs(a, 1, 0, out);
    EXPECT_EQ(hex(out, 1), "7C");
}

// Bytes that are no decimal of the shape given (a digit nibble above 9, a
// precision outside 1..39, a scale above the precision) are refused by
// every routine that reads them: conversions with CV_SYNTAX, arithmetic as
// an overflow with its result cleared; no routine computes on them (a
// divisor of nibbles 0xF divided by zero).
TEST(Packed, BytesThatAreNoDecimalAreRefused) {
    struct Operand {
        std::vector<int> digits;
        int p, s;
        const char* what;
    } bad[] = {
        {{15, 15, 15, 15, 15, 15, 15, 15}, 8, 0, "all nibbles 0xF"},
        {{1, 10, 3}, 3, 1, "one nibble 0xA"},
        {{12}, 1, 0, "a sign-like digit"},
        {{1}, 0, 0, "precision 0"},
        {{1}, 40, 0, "precision 40"},
        {{1}, 3, 4, "scale above precision"},
    };
    const auto one = pack_nibbles({1}, 1, 0xC);
    for (const Operand& o : bad) {
        std::vector<u_i1> pk(CV_PK_MAXBYTES + 1, 0);
        if (o.p >= 1 && o.p <= CV_PK_MAXPREC) pk = pack_nibbles(o.digits, o.p, 0xC);
        SCOPED_TRACE(o.what);
        i4 i4v = 7;
        i8 i8v = 7;
        f8 f8v = 7;
        EXPECT_EQ(CVpkl(pk.data(), o.p, o.s, &i4v), CV_SYNTAX);
        EXPECT_EQ(i4v, 7);
        EXPECT_EQ(CVpkl8(pk.data(), o.p, o.s, &i8v), CV_SYNTAX);
        EXPECT_EQ(i8v, 7);
        EXPECT_EQ(CVpkf(pk.data(), o.p, o.s, &f8v), CV_SYNTAX);
        EXPECT_EQ(f8v, 0.0);
        u_i1 out[CV_PK_MAXBYTES + 1];
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(CVpkpk(pk.data(), o.p, o.s, 5, 2, out), CV_SYNTAX);
        EXPECT_EQ(hex(out, 5), "00000C");
        char buf[64];
        i4 len = 0;
        EXPECT_EQ(CVpka(pk.data(), o.p, o.s, '.', 8, 2, 0, buf, &len), CV_SYNTAX);
        EXPECT_STREQ(buf, "********");

        // Either operand of the arithmetic, and the one-operand routines.
        i4 pr = 0, sr = 0;
        using Two = void (*)(const void*, i4, i4, const void*, i4, i4, void*, i4*, i4*);
        for (Two op : {Two(MHpkadd), Two(MHpksub), Two(MHpkmul), Two(MHpkdiv)}) {
            memset(out, 0xEE, sizeof out);
            EXPECT_EQ(with_frame([&] { op(one.data(), 1, 0, pk.data(), o.p, o.s, out, &pr, &sr); }),
                      EX_DEC_OVERFLOW);
            EXPECT_EQ(hex(out, pr), std::string(static_cast<size_t>(pr / 2 * 2 + 1), '0') + "C");
            EXPECT_EQ(with_frame([&] { op(pk.data(), o.p, o.s, one.data(), 1, 0, out, &pr, &sr); }),
                      EX_DEC_OVERFLOW);
        }
        using One = void (*)(const void*, i4, i4, void*);
        for (One op : {One(MHpkneg), One(MHpkabs), One(MHpkceil), One(MHpkint)}) {
            memset(out, 0xEE, sizeof out);
            EXPECT_EQ(with_frame([&] { op(pk.data(), o.p, o.s, out); }), EX_DEC_OVERFLOW);
            if (o.p >= 1 && o.p <= CV_PK_MAXPREC) {
                EXPECT_EQ(hex(out, o.p).back(), 'C');
            }
        }
    }
    // The sign nibble is read as written: any but 0xB and 0xD is plus.
    i4 v = 0;
    EXPECT_EQ(CVpkl(pack_nibbles({5}, 1, 0x3).data(), 1, 0, &v), OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(CVpkl(pack_nibbles({5}, 1, 0xB).data(), 1, 0, &v), OK);
    EXPECT_EQ(v, -5);
}

// Every line of the reference file against the routines.
TEST(Packed, AgainstExactDecimalReference) {
    std::string path = std::string(QZ_TEST_FILE).substr(0, std::string(QZ_TEST_FILE).rfind('/')) +
                       "/testdata/pk_cases.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string line;
    int checked = 0, failed = 0;
    while (std::getline(in, line) && failed < 20) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string op;
        ls >> op;
        if (op == "add" || op == "sub" || op == "mul" || op == "div" || op == "cmp") {
            int pa, sa, pb, sb;
            std::string ha, hb;
            ls >> pa >> sa >> ha >> pb >> sb >> hb;
            auto a = unhex(ha), b = unhex(hb);
            if (op == "cmp") {
                int want;
                ls >> want;
                int got = MHpkcmp(a.data(), pa, sa, b.data(), pb, sb);
                if (got != want) { ++failed; ADD_FAILURE() << line << " got " << got; }
                ++checked;
                continue;
            }
            int wpr, wsr;
            std::string want;
            ls >> wpr >> wsr >> want;
            u_i1 out[CV_PK_MAXBYTES + 1];
            memset(out, 0xEE, sizeof out);
            i4 pr = -1, sr = -1;
            STATUS ex = with_frame([&] {
                if (op == "add") MHpkadd(a.data(), pa, sa, b.data(), pb, sb, out, &pr, &sr);
                else if (op == "sub") MHpksub(a.data(), pa, sa, b.data(), pb, sb, out, &pr, &sr);
                else if (op == "mul") MHpkmul(a.data(), pa, sa, b.data(), pb, sb, out, &pr, &sr);
                else MHpkdiv(a.data(), pa, sa, b.data(), pb, sb, out, &pr, &sr);
            });
            std::string got;
            if (ex == EX_DEC_OVERFLOW) got = "OVF";
            else if (ex == EX_DEC_DIVIDE) got = "DIV";
            else got = hex(out, pr);
            bool zero_ok = ex == 0 || hex(out, pr) == std::string(pr - (pr % 2 == 0 ? 0 : 1) + 1, '0') + "C";
            if (got != want || pr != wpr || sr != wsr || !zero_ok) {
                ++failed;
                ADD_FAILURE() << line << "\n got " << pr << " " << sr << " " << got;
            }
        } else if (op == "pkpk") {
            int p, s, p2, s2;
            std::string h, want;
            ls >> p >> s >> h >> p2 >> s2 >> want;
            auto a = unhex(h);
            u_i1 out[CV_PK_MAXBYTES + 1];
            STATUS st = CVpkpk(a.data(), p, s, p2, s2, out);
            std::string got = st == CV_OVERFLOW ? "OVF" : hex(out, p2);
            if (got != want) { ++failed; ADD_FAILURE() << line << " got " << got; }
        } else if (op == "pkf") {
            int p, s;
            std::string h, want;
            ls >> p >> s >> h >> want;
            auto a = unhex(h);
            f8 d = 1;
            CVpkf(a.data(), p, s, &d);
            f8 w = strtod(want.c_str(), nullptr);
            if (memcmp(&d, &w, sizeof d) != 0) { ++failed; ADD_FAILURE() << line << " got " << d; }
        } else if (op == "apk") {
            int p, s;
            std::string text, st, want;
            ls >> p >> s >> text >> st >> want;
            for (auto& ch : text)
                if (ch == '_') ch = ' ';
            STATUS got_st;
            std::string got = apk(text.c_str(), p, s, &got_st);
            if (got != want || got_st != std::stoul(st, nullptr, 16)) {
                ++failed;
                ADD_FAILURE() << line << " got " << std::hex << got_st << " " << got;
            }
        } else if (op == "pka") {
            int p, s, w, f, flags;
            std::string h, text, st;
            ls >> p >> s >> h >> w >> f >> flags >> text >> st;
            for (auto& ch : text)
                if (ch == '_') ch = ' ';
            STATUS got_st;
            std::string got = pka(h.c_str(), p, s, w, f, flags, &got_st);
            if (got != text || got_st != std::stoul(st, nullptr, 16)) {
                ++failed;
                ADD_FAILURE() << line << " got '" << got << "' " << std::hex << got_st;
            }
        } else {
            ADD_FAILURE() << "unknown line " << line;
        }
        ++checked;
    }
    EXPECT_GT(checked, 20000);
    EXPECT_EQ(failed, 0);
}
