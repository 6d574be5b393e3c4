// Text and number conversion: decimal and hexadecimal text to integers,
// integers to text, in-place case conversion and the function table.
// Text to double and double to text are in cvfloat.cpp.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"

CV_FUNCTIONS CV_fvp = {CVal_DB, CVal8_DB, CVlower_DB, CVupper_DB};

void CVinit() {
    static constexpr CV_FUNCTIONS single{CVal_SB, CVal8_SB, CVlower_SB, CVupper_SB};
    // Other threads call through the table: it is written only to change.
    if (CM_isDBL == 0 && std::memcmp(&CV_fvp, &single, sizeof single) != 0) CV_fvp = single;
}

STATUS CVal(const char* text, i4* out) { return CV_fvp.cv_al(text, out); }
STATUS CVal8(const char* text, i8* out) { return CV_fvp.cv_al8(text, out); }
STATUS CVan(const char* text, i4* out) { return CV_fvp.cv_al(text, out); }
void CVlower(char* s) { CV_fvp.cv_lower(s); }
void CVupper(char* s) { CV_fvp.cv_upper(s); }

// ---- blanks -----------------------------------------------------------------

// Length of the blank at s (0 when none): 0x20, and in a double-byte set
// that is not UTF-8 also the pair 0xA1 0xA1 when 0xA1 is marked as a
// double-byte blank.
static i4 cv_blank_db(const unsigned char* s) {
    if (*s == ' ') return 1;
    if (!CM_isUTF8 && CM_isDBL && s[0] == 0xA1 && s[1] == 0xA1 &&
        (CM_AttrTab[0xA1] & (CM_A_SPACE | CM_A_DBL1 | CM_A_DBL2)) ==
            (CM_A_SPACE | CM_A_DBL1 | CM_A_DBL2))
        return 2;
    return 0;
}
static i4 cv_blank_sb(const unsigned char* s) { return *s == ' ' ? 1 : 0; }

// ---- decimal text to integer ----------------------------------------------------

// Grammar: blanks [sign blanks] digits blanks. No digit at all is 0.
// (A template, so that the blank test goes in line.)
template <i4 (*blank)(const unsigned char*)>
static STATUS cv_al8(const char* text, i8* out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (i4 n; (n = blank(s)) > 0;) s += n;
    bool neg = false;
    if (*s == '-' || *s == '+') {
        neg = *s == '-';
        ++s;
        for (i4 n; (n = blank(s)) > 0;) s += n;
    }
    u_i8 mag = 0;
    bool over = false;
    const u_i8 limit = neg ? 9223372036854775808ull : 9223372036854775807ull;
    while (*s >= '0' && *s <= '9') {
        u_i4 d = *s - '0';
        if (!over) {
            if (mag > (limit - d) / 10) over = true;
            else mag = mag * 10 + d;
        }
        ++s;
    }
    for (i4 n; (n = blank(s)) > 0;) s += n;
    if (*s != '\0') return CV_SYNTAX;
    if (over) return neg ? CV_UNDERFLOW : CV_OVERFLOW;
    *out = neg ? static_cast<i8>(0 - mag) : static_cast<i8>(mag);
    return OK;
}

STATUS CVal8_SB(const char* text, i8* out) { return cv_al8<cv_blank_sb>(text, out); }
STATUS CVal8_DB(const char* text, i8* out) { return cv_al8<cv_blank_db>(text, out); }

template <i4 (*blank)(const unsigned char*)>
static STATUS cv_al(const char* text, i4* out) {
    i8 v = 0;
    STATUS st = cv_al8<blank>(text, &v);
    if (st != OK) return st;
    if (v > 2147483647) return CV_OVERFLOW;
    if (v < -2147483647 - 1) return CV_UNDERFLOW;
    *out = static_cast<i4>(v);
    return OK;
}

STATUS CVal_SB(const char* text, i4* out) { return cv_al<cv_blank_sb>(text, out); }
STATUS CVal_DB(const char* text, i4* out) { return cv_al<cv_blank_db>(text, out); }

// ---- case conversion ---------------------------------------------------------------

void CVlower_SB(char* s) {
    if (!s) return;
    for (auto* p = reinterpret_cast<unsigned char*>(s); *p; ++p)
        if (CM_AttrTab[*p] & CM_A_UPPER) *p = CM_CaseTab[*p];
}

void CVupper_SB(char* s) {
    if (!s) return;
    for (auto* p = reinterpret_cast<unsigned char*>(s); *p; ++p)
        if (CM_AttrTab[*p] & CM_A_LOWER) *p = CM_CaseTab[*p];
}

// Length of the character at p, never running past the terminator.
static i4 cv_charlen(const unsigned char* p) {
    i4 len = 1;
    if (CM_isUTF8) len = CM_UTF8Bytes[*p];
    else if (CM_AttrTab[*p] & CM_A_DBL1) len = 2;
    for (i4 i = 1; i < len; ++i)
        if (p[i] == 0) return i;
    return len;
}

static void cv_case_db(char* s, u_i2 bit, bool lower) {
    if (!s) return;
    auto* p = reinterpret_cast<unsigned char*>(s);
    while (*p) {
        i4 len = cv_charlen(p);
        if (len == 1) {
            if (CM_AttrTab[*p] & bit) *p = CM_CaseTab[*p];
        } else if (CM_isUTF8) {
            if (lower) cmu_getutf8_tolower(p, len, p, 0);
            else cmu_getutf8_toupper(p, len, p, 0);
        }
        p += len;
    }
}

void CVlower_DB(char* s) { cv_case_db(s, CM_A_UPPER, true); }
void CVupper_DB(char* s) { cv_case_db(s, CM_A_LOWER, false); }

// ---- integers to text --------------------------------------------------------------

// "0000" .. "9999": four digits at a time.
namespace {
struct LuTab {
    char d[10000][4];
    constexpr LuTab() : d() {
        for (int i = 0; i < 10000; ++i) {
            d[i][0] = static_cast<char>('0' + i / 1000);
            d[i][1] = static_cast<char>('0' + i / 100 % 10);
            d[i][2] = static_cast<char>('0' + i / 10 % 10);
            d[i][3] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr LuTab _lutab;
}  // namespace

// Unsigned decimal without leading zeros; returns the end.
static char* cv_u8(u_i8 v, char* buf) {
    char tmp[24];
    char* end = tmp + sizeof tmp;
    char* p = end;
    while (v >= 10000) {
        p -= 4;
        memcpy(p, _lutab.d[v % 10000], 4);
        v /= 10000;
    }
    const char* four = _lutab.d[v];
    i4 skip = v >= 1000 ? 0 : v >= 100 ? 1 : v >= 10 ? 2 : 3;
    p -= 4 - skip;
    memcpy(p, four + skip, 4 - skip);
    size_t n = static_cast<size_t>(end - p);
    memcpy(buf, p, n);
    buf[n] = '\0';
    return buf + n;
}

void CVla8(i8 value, char* buf) {
    if (value < 0) {
        *buf++ = '-';
        cv_u8(0 - static_cast<u_i8>(value), buf);
    } else {
        cv_u8(static_cast<u_i8>(value), buf);
    }
}
void CVla(i4 value, char* buf) { CVla8(value, buf); }
void CVna(i4 value, char* buf) { CVla8(value, buf); }
void CVula(u_i4 value, char* buf) { cv_u8(value, buf); }
void CVula8(u_i8 value, char* buf) { cv_u8(value, buf); }

static void cv_hex(u_i8 v, i4 digits, char* buf) {
    static const char hex[] = "0123456789ABCDEF";
    for (i4 i = digits - 1; i >= 0; --i) {
        buf[i] = hex[v & 0xF];
        v >>= 4;
    }
    buf[digits] = '\0';
}
void CVlx(u_i4 value, char* buf) { cv_hex(value, 8, buf); }
void CVlx8(u_i8 value, char* buf) { cv_hex(value, 16, buf); }
void CVptrax(const void* ptr, char* buf) { cv_hex(reinterpret_cast<uintptr_t>(ptr), 16, buf); }

void CVptra(u_i8 value, char* buf) {
    for (i4 i = 21; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    buf[22] = '\0';
}

// ---- hexadecimal text to integer ---------------------------------------------------

static i4 cv_hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits up to the end or a blank, then only blanks. `bits` is 32 or 64.
static STATUS cv_hexmag(const unsigned char* s, i4 bits, u_i8* out) {
    u_i8 v = 0;
    const u_i8 top = static_cast<u_i8>(0xF) << (bits - 4);
    while (*s && *s != ' ') {
        i4 d = cv_hexval(*s);
        if (d < 0) return CV_SYNTAX;
        if (v & top) {
            // Keep scanning so bad text is still reported as such.
            for (++s; *s && *s != ' '; ++s)
                if (cv_hexval(*s) < 0) return CV_SYNTAX;
            while (*s == ' ') ++s;
            return *s ? CV_SYNTAX : CV_OVERFLOW;
        }
        v = (v << 4) | static_cast<u_i8>(d);
        ++s;
    }
    while (*s == ' ') ++s;
    if (*s) return CV_SYNTAX;
    *out = v;
    return OK;
}

static STATUS cv_uahx(const char* text, i4 bits, u_i8* out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s == ' ') ++s;
    return cv_hexmag(s, bits, out);
}

static STATUS cv_ahx(const char* text, i4 bits, i8* out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s == ' ') ++s;
    bool neg = false;
    if (*s == '-' || *s == '+') {
        neg = *s == '-';
        ++s;
        while (*s == ' ') ++s;
    }
    u_i8 mag = 0;
    STATUS st = cv_hexmag(s, bits, &mag);
    if (st == CV_OVERFLOW && neg) return CV_UNDERFLOW;
    if (st != OK) return st;
    const u_i8 maxpos = bits == 32 ? 0x7FFFFFFFull : 0x7FFFFFFFFFFFFFFFull;
    if (!neg && mag > maxpos) return CV_OVERFLOW;
    if (neg && mag > maxpos + 1) return CV_UNDERFLOW;
    *out = neg ? static_cast<i8>(0 - mag) : static_cast<i8>(mag);
    return OK;
}

STATUS CVuahxl(const char* text, u_i4* out) {
    u_i8 v = 0;
    STATUS st = cv_uahx(text, 32, &v);
    if (st == OK) *out = static_cast<u_i4>(v);
    return st;
}

STATUS CVuahxi64(const char* text, u_i8* out) { return cv_uahx(text, 64, out); }

STATUS CVahxl(const char* text, i4* out) {
    i8 v = 0;
    STATUS st = cv_ahx(text, 32, &v);
    if (st == OK) *out = static_cast<i4>(v);
    return st;
}

STATUS CVahxi64(const char* text, i8* out) { return cv_ahx(text, 64, out); }

// After the C library's scan: nothing read, or anything but blanks left over,
// is bad text.
static bool cv_rest_bad(const char* text, const char* end) {
    if (end == text) return true;
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
    return *end != '\0';
}

STATUS CVahxl8(const char* text, i8* out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 16);
    if (cv_rest_bad(text, end)) return CV_SYNTAX;
    if (errno == ERANGE) return v < 0 ? CV_UNDERFLOW : CV_OVERFLOW;
    *out = v;
    return OK;
}

STATUS CVuahxl8(const char* text, u_i8* out) {
    // The whole unsigned range is read; a sign has no place in it.
    const char* s = text;
    while (*s == ' ' || *s == '\t' || *s == '\n') ++s;
    if (*s == '-') return CV_SYNTAX;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 16);
    if (cv_rest_bad(text, end)) return CV_SYNTAX;
    if (errno == ERANGE) return CV_OVERFLOW;
    *out = v;
    return OK;
}
