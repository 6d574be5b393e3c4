// Text and number conversion: integers, hexadecimal, text to double against
// the C library's strtod, double to text against printf.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "cl/hdr/cv.h"

namespace {

// Checks the conversions by fixed tables of edge cases and by random values compared with strtod
// and snprintf. Integer and hexadecimal tests preset the output in places to show that a failed
// call leaves it alone. The CVaf tests compare bit patterns through same_bits, and the CVfa tests
// go through fa, which fills the buffer with 'X' first and checks the reported length against the
// text written. Random tests use fixed seeds, so a failure comes back on the next run. The last
// test needs a fresh process, because CVfa reads its environment variable once.
std::string fa(f8 v, int w, int p, char f, char d = 0, STATUS* st = nullptr) {
    char buf[1024];
    memset(buf, 'X', sizeof buf);
    i2 len = -1;
    STATUS s = CVfa(w, p, f, d, buf, &len, v);
    if (st) *st = s;
    EXPECT_EQ(len, static_cast<i2>(strlen(buf)));
    return buf;
}

// Comparing bytes tells -0.0 from 0.0, which == treats as equal; the text "-" is expected to give
// -0.0.
bool same_bits(f8 a, f8 b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(CvInteger, DecimalTextCases) {
    struct Case {
        const char* text;
        STATUS st;
        i4 v;
    } cases[] = {
        {" -12 ", OK, -12}, {"- 7", OK, -7},          {"", OK, 0},
        {"  ", OK, 0},      {"+", OK, 0},             {"12a", CV_SYNTAX, 0},
        {"1 2", CV_SYNTAX, 0}, {"2147483647", OK, 2147483647}, {"2147483648", CV_OVERFLOW, 0},
        {"-2147483648", OK, INT32_MIN}, {"-2147483649", CV_UNDERFLOW, 0},
        {"99999999999999999999999", CV_OVERFLOW, 0},
    };
    // The preset 4242 must survive every failing case, which shows that the output is written only
    // on success. The 23-digit text already overflows the 64-bit stage that CVal runs first.
    for (const auto& c : cases) {
        i4 v = 4242;
        EXPECT_EQ(CVal(c.text, &v), c.st) << c.text;
        EXPECT_EQ(v, c.st == OK ? c.v : 4242) << c.text;
    }
    // The negative range reaches one further than the positive one. At the last digit of
    // 9223372036854775808 the value so far is 922337203685477580; the positive limit allows
    // 922337203685477579 before a digit 8, the negative limit allows exactly that value.
    i8 v8 = 0;
    EXPECT_EQ(CVal8("-9223372036854775808", &v8), OK);
    EXPECT_EQ(v8, INT64_MIN);
    EXPECT_EQ(CVal8("9223372036854775808", &v8), CV_OVERFLOW);
    EXPECT_EQ(CVal8("-9223372036854775809", &v8), CV_UNDERFLOW);
    i4 v4 = 0;
    EXPECT_EQ(CVan("  31", &v4), OK);
    EXPECT_EQ(v4, 31);
}

TEST(CvInteger, ToText) {
    char buf[32];
    // The minimum values have no positive counterpart in their own type. CVla widens to 64 bits,
    // and CVla8 negates as unsigned, so INT64_MIN yields the magnitude 9223372036854775808 without
    // signed overflow.
    CVla(INT32_MIN, buf);
    EXPECT_STREQ(buf, "-2147483648");
    CVla8(INT64_MIN, buf);
    EXPECT_STREQ(buf, "-9223372036854775808");
    CVna(0, buf);
    EXPECT_STREQ(buf, "0");
    // 10000 is the smallest value that enters the four-digit loop: it writes "0000", and the
    // remaining 1 is written without its leading zeros.
    CVla(10000, buf);
    EXPECT_STREQ(buf, "10000");
    CVula8(UINT64_MAX, buf);
    EXPECT_STREQ(buf, "18446744073709551615");
    CVula(4000000000u, buf);
    EXPECT_STREQ(buf, "4000000000");
    CVlx(255, buf);
    EXPECT_STREQ(buf, "000000FF");
    CVlx8(0xABCDEFull, buf);
    EXPECT_STREQ(buf, "0000000000ABCDEF");
    // CVptra always writes 22 digits, filled with zeros on the left. With the terminator that
    // makes 23 bytes, the most that buf has to hold in this test.
    CVptra(7, buf);
    EXPECT_STREQ(buf, "0000000000000000000007");
    CVptrax(reinterpret_cast<void*>(0x1234), buf);
    EXPECT_STREQ(buf, "0000000000001234");
}

TEST(CvHex, Cases) {
    struct Case {
        const char* text;
        STATUS st;
        i8 v;
    } signed32[] = {
        {"7fffffff", OK, 0x7FFFFFFF}, {"80000000", CV_OVERFLOW, 0},   {"-80000000", OK, INT32_MIN},
        {"-80000001", CV_UNDERFLOW, 0}, {" 1F ", OK, 31},             {"1G", CV_SYNTAX, 0},
        {"FFFFFFFF", CV_OVERFLOW, 0}, {"- 1f", OK, -31},              {"0x1F", CV_SYNTAX, 0},
        {"1 F", CV_SYNTAX, 0},        {"", OK, 0},                    {"123456789G", CV_SYNTAX, 0},
    };
    // Signed hexadecimal is a sign and a magnitude, not a bit pattern, so FFFFFFFF overflows
    // instead of giving -1. In "123456789G" the ninth digit no longer fits, but the scan goes on
    // and the G turns the result into CV_SYNTAX.
    for (const auto& c : signed32) {
        i4 v = 77;
        EXPECT_EQ(CVahxl(c.text, &v), c.st) << c.text;
        if (c.st == OK) {
            EXPECT_EQ(v, c.v) << c.text;
        }
    }
    u_i4 u = 0;
    EXPECT_EQ(CVuahxl("FFFFFFFF", &u), OK);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    // Eight digits fill 32 bits. The ninth finds the top four bits already in use, and that is the
    // overflow test.
    EXPECT_EQ(CVuahxl("100000000", &u), CV_OVERFLOW);
    // The unsigned routine does not look for a sign, so '-' is simply a character that is no
    // hexadecimal digit.
    EXPECT_EQ(CVuahxl("-1", &u), CV_SYNTAX);
    u_i8 u8 = 0;
    EXPECT_EQ(CVuahxi64("ffffffffffffffff", &u8), OK);
    EXPECT_EQ(u8, UINT64_MAX);
    EXPECT_EQ(CVuahxi64("10000000000000000", &u8), CV_OVERFLOW);
    i8 s8 = 0;
    // A negative magnitude may be one above the positive maximum; 0x8000000000000000 negated as
    // unsigned is the bit pattern of INT64_MIN.
    EXPECT_EQ(CVahxi64("-8000000000000000", &s8), OK);
    EXPECT_EQ(s8, INT64_MIN);
    EXPECT_EQ(CVahxi64("8000000000000000", &s8), CV_OVERFLOW);
}

// The two routines on the C library's scan report bad text and overflow
// instead of success.
TEST(CvHex, LibraryScanReportsFailures) {
    i8 s8 = 5;
    // strtol with base 16 accepts the 0x prefix, which CVahxl rejects in the cases above.
    EXPECT_EQ(CVahxl8("0x1f", &s8), OK);
    EXPECT_EQ(s8, 31);
    EXPECT_EQ(CVahxl8("  -10 ", &s8), OK);
    EXPECT_EQ(s8, -16);
    // Set once for the five failing calls that follow; the check after them shows that none of
    // them stored a value.
    s8 = 5;
    EXPECT_EQ(CVahxl8("zz", &s8), CV_SYNTAX);
    // Nothing was read, so this is bad text here, whereas CVahxl takes an empty string as 0.
    EXPECT_EQ(CVahxl8("", &s8), CV_SYNTAX);
    EXPECT_EQ(CVahxl8("12q", &s8), CV_SYNTAX);
    EXPECT_EQ(CVahxl8("8000000000000000", &s8), CV_OVERFLOW);
    EXPECT_EQ(CVahxl8("-8000000000000001", &s8), CV_UNDERFLOW);
    EXPECT_EQ(s8, 5);
    u_i8 u8 = 5;
    EXPECT_EQ(CVuahxl8("FFFFFFFFFFFFFFFF", &u8), OK);
    EXPECT_EQ(u8, UINT64_MAX);
    u8 = 5;
    EXPECT_EQ(CVuahxl8("10000000000000000", &u8), CV_OVERFLOW);
    // The sign is refused before strtoull runs, since strtoull would accept "-1" and return the
    // largest unsigned value.
    EXPECT_EQ(CVuahxl8("-1", &u8), CV_SYNTAX);
    EXPECT_EQ(CVuahxl8("g", &u8), CV_SYNTAX);
    EXPECT_EQ(u8, 5u);
}

TEST(CvCase, LowerUpperInPlace) {
    char s[] = "Hello, World 42";
    CVlower(s);
    EXPECT_STREQ(s, "hello, world 42");
    CVupper(s);
    EXPECT_STREQ(s, "HELLO, WORLD 42");
    // A null string is accepted and ignored.
    CVlower(nullptr);
}

// Where the system's grammar and range rules differ from strtod on purpose.
TEST(CvAf, IntendedDifferencesFromStrtod) {
    // dec is the decimal character to expect; 0 stands for the point. With a comma given, the
    // point is no longer accepted.
    struct Case {
        const char* text;
        char dec;
        STATUS st;
        f8 v;
    } cases[] = {
        {"1,5", ',', OK, 1.5},
        {"1.5", ',', CV_SYNTAX, 0},
        {"  +0.25", 0, OK, 0.25},
        {"1 e 3", 0, OK, 1000},          // blanks around the exponent letter
        {"- 2", 0, OK, -2},              // blanks after the sign
        {"1e3 ", 0, CV_SYNTAX, 0},       // nothing after the exponent
        {"1e0003", 0, CV_SYNTAX, 0},     // at most three exponent digits
        {"1.2.3", 0, CV_SYNTAX, 0},
        {"0x10", 0, CV_SYNTAX, 0},
        {"inf", 0, CV_SYNTAX, 0},
        {"1e309", 0, CV_OVERFLOW, 0},
        {"1e308", 0, OK, 1e308},
        {"1.5e308", 0, CV_OVERFLOW, 0},  // the first digit's exponent is 308 and more digits follow
        {"1e-308", 0, OK, 1e-308},
        {"1e-309", 0, CV_UNDERFLOW, 0},
        {"1.5e-308", 0, OK, 1.5e-308},   // the same value as 15e-309
        {"9.99e-309", 0, CV_UNDERFLOW, 0},
        {"", 0, OK, 0},
        {"-", 0, OK, -0.0},
        {"0e-999", 0, OK, 0},            // zero is zero whatever its exponent
    };
    // As 42 is none of the expected values, it shows that a failed conversion leaves the output
    // alone.
    for (const auto& c : cases) {
        f8 v = 42;
        EXPECT_EQ(CVaf(c.text, c.dec, &v), c.st) << c.text;
        if (c.st == OK) EXPECT_TRUE(same_bits(v, c.v)) << c.text << " gave " << v;
        else EXPECT_EQ(v, 42) << c.text;
    }
}

// Below the smallest normal double the nearest subnormal comes out, not 0.
TEST(CvAf, SubnormalGivesNearestDouble) {
    // Each text has its first digit at exponent -308, the lowest the cases above accept, yet its
    // magnitude is below the smallest normal double, about 2.2250738585072014e-308. 1000e-311, for
    // example, is 1e-308.
    for (const char* t : {"15e-309", "22250738585072011e-324", "1000e-311", "-15e-309"}) {
        f8 v = 0;
        ASSERT_EQ(CVaf(t, 0, &v), OK) << t;
        EXPECT_TRUE(same_bits(v, strtod(t, nullptr))) << t << " gave " << v;
        EXPECT_NE(v, 0.0) << t;
    }
}

// All digits count: a 17-digit text is rounded, not cut to 15 digits.
TEST(CvAf, LongMantissaIsRounded) {
    // 9007199254740993 is 2^53 + 1, and the long text starting with 1.000 is 1 + 2^-53. Both lie
    // exactly halfway between two doubles, so the last digits decide how they round.
    for (const char* t : {"12345678901234567", "0.30000000000000004441", "2.2250738585072014e-300", "2.2250738585072014e-308",
                          "9007199254740993", "1.00000000000000011102230246251565404236316680908203125",
                          "179769313486231570000000000000000000000000000000000000000000000000000000"
                          "000000000000000000000000000000000000000000000000000000000000000000000000"
                          "000000000000000000000000000000000000000000000000000000000000000000000000"
                          "000000000000000000000000000000000000000000000000000000000000000000000000"
                          "0000000000000000000000000000000000000000000000000000000000000000000"}) {
        f8 v = 0;
        STATUS st = CVaf(t, 0, &v);
        if (st == CV_OVERFLOW) continue;  // first digit at exponent 308 with more digits
        ASSERT_EQ(st, OK) << t;
        EXPECT_TRUE(same_bits(v, strtod(t, nullptr))) << t;
    }
}

TEST(CvAf, RandomTextsMatchStrtodBitForBit) {
    std::mt19937_64 rng(20261214);
    int compared = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string t;
        if (rng() % 2) t += '-';
        // Up to 19 digits before the point and 21 after it, so many texts have more digits than a
        // double can hold.
        int nint = static_cast<int>(rng() % 20);
        int nfrac = static_cast<int>(rng() % 22);
        for (int k = 0; k < nint; ++k) t += static_cast<char>('0' + rng() % 10);
        if (nfrac || rng() % 2) {
            t += '.';
            for (int k = 0; k < nfrac; ++k) t += static_cast<char>('0' + rng() % 10);
        }
        // Without this the text could be empty, a sign or a lone point; now it holds at least one
        // digit.
        if (nint == 0 && nfrac == 0) t += '1';
        if (rng() % 3) {
            t += (rng() % 2) ? 'e' : 'E';
            // Exponents run from -320 to 319, past both ends of the range, so some texts are meant
            // to be refused.
            int x = static_cast<int>(rng() % 640) - 320;
            t += std::to_string(x);
        }
        f8 v = 0;
        STATUS st = CVaf(t.c_str(), 0, &v);
        if (st == CV_OVERFLOW || st == CV_UNDERFLOW) continue;  // range rules, tested above
        ASSERT_EQ(st, OK) << t;
        f8 want = strtod(t.c_str(), nullptr);
        ASSERT_TRUE(same_bits(v, want)) << t << " gave " << v << " want " << want;
        ++compared;
    }
    // Refused texts are skipped, so this floor keeps the test from passing with hardly anything
    // compared.
    EXPECT_GT(compared, 150000);
}

// In style 'e' the integer digits fill whatever the width leaves. With width 20 and 3 places, the
// sign, the point, the places and the five-character exponent take 10, so 10 integer digits
// remain: " 1234500000.000e-006".
TEST(CvFa, DocumentedCases) {
    // w is the width, p the number of places, f the style and d the decimal character, with 0 for
    // the point. Style 'f' gives stars when the number is too wide. Style 'n' first tries the
    // exponential form, which just fits 123456789 into width 10 but not into 8.
    struct Case {
        f8 v;
        int w, p;
        char f, d;
        const char* text;
        STATUS st;
    } cases[] = {
        {3.14159, 10, 2, 'f', 0, "3.14", OK},
        {-3.14159, 10, 2, 'f', 0, "-3.14", OK},
        {3.14159, 10, 2, 'f', ',', "3,14", OK},
        {123456789.0, 10, 2, 'f', 0, "**********", CV_TRUNCATE},
        {123456789.0, 10, 2, 'n', 0, " 1.23e+008", OK},
        {123456789.0, 8, 2, 'f', 0, "********", CV_TRUNCATE},
        {123456789.0, 8, 2, 'n', 0, "********", CV_TRUNCATE},
        {0.001, 10, 2, 'g', 0, " 1.00e-003", OK},
        {0.001, 10, 2, 'G', 0, " 1.00E-003", OK},
        {0.001, 10, 2, 'n', 0, "0.00", OK},
        {1.5, 10, 2, 'g', 0, "1.50     ", OK},
        {1234.5, 20, 3, 'e', 0, " 1234500000.000e-006", OK},
        {-1234.5, 12, 2, 'e', 0, "-123.45e+001", OK},
        {0.0, 10, 2, 'f', 0, "0.00", OK},
        {0.25, 10, 2, 'f', 0, "0.25", OK},
        {0.05, 10, 2, 'f', 0, "0.05", OK},
        {-0.001, 10, 2, 'f', 0, "-0.00", OK},
        {1e20, 30, 2, 'f', 0, "100000000000000000000.00", OK},
        {123456789012345678.0, 30, 2, 'f', 0, "123456789012346000.00", OK},  // 15 digits at most
        {5.0, 3, 0, 'f', 0, "5", OK},
        {1e-300, 500, 400, 'f', 0, nullptr, OK},  // many places: checked below
    };
    for (const auto& c : cases) {
        STATUS st;
        if (!c.text) {
            std::string got = fa(c.v, c.w, c.p, c.f, c.d, &st);
            // The C library gives digits for at most 17 places; the field is
            // still complete.
            EXPECT_EQ(got.substr(0, 2), "0.");
            // "0." and 400 places make 402 characters.
            EXPECT_EQ(got.size(), 402u);
            continue;
        }
        EXPECT_EQ(fa(c.v, c.w, c.p, c.f, c.d, &st), c.text) << c.v << " " << c.f;
        EXPECT_EQ(st, c.st) << c.v << " " << c.f;
    }
}

// An infinity or a NaN is written by its name in every style, or as the
// star fill when the field is narrower than the name.
TEST(CvFa, InfinitiesAndNanByName) {
    // The minus of an infinity counts towards the width, so -inf does not fit into 3. A NaN is
    // written without its sign.
    const f8 inf = HUGE_VAL, nan = std::nan("");
    struct Case {
        f8 v;
        int w, p;
        char f;
        const char* text;
        STATUS st;
    } cases[] = {
        {inf, 11, 3, 'n', "inf", OK},      {-inf, 11, 3, 'n', "-inf", OK},
        {nan, 11, 3, 'n', "nan", OK},      {-nan, 11, 3, 'n', "nan", OK},
        {inf, 10, 2, 'e', "inf", OK},      {-inf, 10, 2, 'f', "-inf", OK},
        {nan, 10, 2, 'g', "nan", OK},      {inf, 3, 0, 'f', "inf", OK},
        {-inf, 3, 0, 'n', "***", CV_TRUNCATE}, {nan, 2, 1, 'e', "**", CV_TRUNCATE},
    };
    for (const auto& c : cases) {
        STATUS st;
        // The comma is passed throughout to show that the decimal character does not affect the
        // names.
        EXPECT_EQ(fa(c.v, c.w, c.p, c.f, ',', &st), c.text) << c.v << " " << c.w << c.f;
        EXPECT_EQ(st, c.st) << c.v << " " << c.w << c.f;
    }
}

// Fixed, exponential and general forms give the digits printf gives, for
// values that need at most 15 significant digits.
TEST(CvFa, DigitsMatchPrintf) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<f8> mant(1.0, 10.0);
    for (int i = 0; i < 20000; ++i) {
        // Exponents from -6 to 5 keep the magnitude between 10^-6 and 10^6.
        int e10 = static_cast<int>(rng() % 12) - 6;
        f8 v = mant(rng) * std::pow(10.0, e10);
        if (rng() % 2) v = -v;
        int p = static_cast<int>(rng() % 6);
        char want[128];
        // fixed: magnitude below 10^6 and p <= 5 keeps the digits within 15
        snprintf(want, sizeof want, "%.*f", p, v);
        // Width 40 leaves ample room, so the star fill cannot come into play; CVfa does not pad
        // this style to the width.
        std::string got = fa(v, 40, p, 'f');
        ASSERT_EQ(got, want) << v << " p " << p;
        // general: the same as fixed when it fits, then five blanks
        if (std::fabs(v) >= std::pow(10.0, -p)) {
            // Smaller values are left out because style 'g' writes them in exponential form, as it
            // does for 0.001 with 2 places.
            ASSERT_EQ(fa(v, 40, p, 'g'), std::string(want) + "     ") << v;
        }
        // exponential: w = 8 + p with p fraction digits gives one integer digit
        // (and a blank for positive values), i.e. printf's %.pe with three
        // exponent digits.
        char e[128];
        snprintf(e, sizeof e, "%.*e", p, v);
        std::string es = e;
        size_t epos = es.find('e');
        int x = atoi(es.c_str() + epos + 1);
        char tail[16];
        // printf pads the exponent to only two digits, so it is rebuilt with three: e-03 becomes
        // e-003.
        snprintf(tail, sizeof tail, "e%c%03d", x < 0 ? '-' : '+', x < 0 ? -x : x);
        std::string wante = v >= 0 ? " " : "";
        wante.append(es, 0, epos).append(tail);
        // The 7 is one place for the sign, one integer digit and five for the exponent. With p = 2
        // the point and the places add 3, giving 10 as in "-1.23e+004"; with p = 0 there is no
        // point and the width is 7.
        int w = (p > 0 ? 1 : 0) + p + 7;
        ASSERT_EQ(fa(v, w, p, 'e'), wante) << v << " p " << p << " w " << w;
    }
}

TEST(CvExp10, ScalesWithoutOverflowingThePowers) {
    f8 v = 15;
    // 10^309 is beyond the range of a double, so this cannot be one division by a single power.
    // The same holds for 10^400 below, although that result, 1e300, is in range.
    CVexp10(-309, &v);
    EXPECT_EQ(v, 15e-309);
    v = 1e-100;
    CVexp10(400, &v);
    // Allows a difference of a few units in the last place, unlike the exact comparisons around
    // it.
    EXPECT_DOUBLE_EQ(v, 1e300);
    v = 3;
    CVexp10(0, &v);
    EXPECT_EQ(v, 3);
    v = 2;
    CVexp10(-2, &v);
    EXPECT_EQ(v, 0.02);  // a division, not a multiplication by 0.01
}

// The variable is read once per process, at the first CVfa.
TEST(CvFa, SmallValuesExponentialWhenAsked) {
    // The threadsafe style starts the test program anew for the child. A plain fork would inherit
    // a setting already read by an earlier CVfa call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only style 'n' follows the variable; 'f' keeps its fixed form. The second setenv must change
    // nothing, which shows that the first value was kept. Exit code 42 stands for success, so an
    // ordinary exit with 0 does not pass.
    EXPECT_EXIT(
        {
            setenv("QZ_FLOAT_UNDERFLOW", "EXPONENTIAL", 1);
            bool ok = fa(0.001, 10, 2, 'n') == " 1.00e-003" && fa(0.001, 10, 2, 'f') == "0.00";
            setenv("QZ_FLOAT_UNDERFLOW", "", 1);
            ok = ok && fa(0.001, 10, 2, 'n') == " 1.00e-003";
            _exit(ok ? 42 : 4);
        },
        ::testing::ExitedWithCode(42), "");
}
