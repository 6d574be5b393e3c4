// The front end's small text services: the message-template formatter and
// the parser of owner-qualified and delimited identifiers.
#include <cstdio>
#include <cstring>

#include "cl/hdr/cv.h"
#include "embed/frontend/ug_chars.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/ug.h"

namespace {

// Appends n bytes when they fit with room to spare (the NUL stays).
bool put(char*& p, char* end, const char* s, i4 n) {
    if (n >= end - p) return false;
    std::memcpy(p, s, static_cast<size_t>(n));
    p += n;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The double-byte blank of a double-byte installation.
bool dbl_blank(const char* s) {
    // The second byte is read only when the first is 0xA1, so a string's closing NUL is never
    // passed.
    return !CM_isUTF8 && CM_isDBL && static_cast<u_i1>(s[0]) == 0xA1 &&
           static_cast<u_i1>(s[1]) == 0xA1;
}

}  // namespace

// A placeholder is a percent sign, one digit choosing the argument and a kind letter: "%0d rows"
// with an i4 of 5 in argv[0] gives "5 rows". Arguments are pointers to the values and may be used
// in any order or repeatedly.
char* QZUGfmt(char* buf, i4 size, const char* tmpl, i4 argc, void* const* argv) {
    if (size <= 0) return buf;
    // The zero fill ends the string wherever the copying stops.
    std::memset(buf, 0, static_cast<size_t>(size));
    char* p = buf;
    char* const end = buf + size;
    const char* t = tmpl;
    while (*t && end - p >= 2) {
        if (*t == '\\') {
            ++t;
            if (*t == '\0') break;
            const i4 n = CMcharlen(t);
            put(p, end, t, n);
            t += n;
            continue;
        }
        // A digit not below argc fails this test, so "%3d" with two arguments comes out unchanged
        // through the branches below.
        if (*t == '%' && is_digit(t[1]) && t[1] - '0' < argc && t[2] != '\0') {
            const i4 n = t[1] - '0';
            const char kind = t[2];
            t += 3;
            const void* arg = argv[n];
            if (arg == nullptr) {
                if (end - p > 7) put(p, end, "< ??? >", 7);
                continue;
            }
            char value[64];
            const char* v = nullptr;
            switch (kind) {
            case 'd':
                CVla(*static_cast<const i4*>(arg), value);
                v = value;
                break;
            case 'c':
                v = static_cast<const char*>(arg);
                break;
            case 'f': {
                i2 len = 0;
                if (CVfa(20, 5, 'n', '.', value, &len, *static_cast<const f8*>(arg)) != OK)
                    value[0] = '\0';
                v = value;
                break;
            }
            case 'x':
                std::snprintf(value, sizeof value, "0x%08x", *static_cast<const u_i4*>(arg));
                v = value;
                break;
            // The placeholder has already been passed, so an unknown kind leaves nothing in the
            // output.
            default:
                continue;
            }
            // Blanks in front of a converted number are dropped; text given under kind c keeps its
            // own.
            if (kind != 'c') {
                for (;;) {
                    if (ug_is_white(*v)) {
                        ++v;
                    } else if (dbl_blank(v)) {
                        v += 2;
                    } else {
                        break;
                    }
                }
            }
            while (*v) {
                const i4 cl = CMcharlen(v);
                // A character that does not fit whole ends the value, so none is split.
                if (cl >= end - p) break;
                put(p, end, v, cl);
                v += cl;
            }
            continue;
        }
        if (*t == '%' && t[1] != '\0') {
            put(p, end, t, 2);
            t += 2;
            continue;
        }
        const i4 n = CMcharlen(t);
        put(p, end, t, n);
        t += n;
    }
    return buf;
}

// ---------------------------------------------------------------------------

i4 QZUGgci_getcid(const char* text, UG_COMPOUND_ID* r, bool owner_ok) {
    // Returns 1 for a valid identifier or a null text, else 0 with the reason in status. With
    // owner_ok, "own.tab x" gives owner "own", name "tab", consumed 7 and name_offset 4.
    if (text == nullptr) {
        if (r != nullptr) std::memset(r, 0, sizeof *r);
        return 1;
    }
    if (r == nullptr) return 0;
    std::memset(r, 0, sizeof *r);
    constexpr i4 kMax = static_cast<i4>(sizeof r->whole) - 1;
    i4 w = 0;          // bytes of whole
    i4 dot = -1;       // index of the dot in whole
    bool in_quote = false;
    bool balanced = true;
    const char* s = text;
    auto copy = [&](const char* c, i4 n) {
        // Bytes beyond kMax are not stored, but the scan goes on, so consumed still counts them.
        if (w + n <= kMax) {
            std::memcpy(r->whole + w, c, static_cast<size_t>(n));
            w += n;
        }
    };
    while (*s) {
        const i4 n = CMcharlen(s);
        if (in_quote) {
            if (*s == '"') {
                // A doubled quote stands for a quote within the name; both are kept and the quoted
                // part stays open.
                if (s[1] == '"') {
                    copy(s, 2);
                    s += 2;
                    continue;
                }
                copy(s, 1);
                ++s;
                in_quote = false;
                balanced = !balanced;
                continue;
            }
            copy(s, n);
            s += n;
            continue;
        }
        if (*s == '"') {
            copy(s, 1);
            ++s;
            in_quote = true;
            balanced = !balanced;
            continue;
        }
        if (owner_ok && *s == '.' && dot < 0) {
            // The dot's index is kept only if the dot itself still fits, since the split below
            // relies on it being in whole.
            if (w <= kMax - 1) dot = w;
            copy(s, 1);
            ++s;
            while (*s && ug_is_white(*s)) ++s;
            continue;
        }
        // Multi-byte characters count as name characters, except the double-byte blank, which ends
        // the identifier.
        const bool name_char = (n > 1 && !dbl_blank(s)) || ug_is_namechar(s);
        if (!name_char) break;
        copy(s, n);
        s += n;
    }
    r->whole[w] = '\0';
    // Blanks skipped after the dot count here but are not in whole: "own. tab" gives 8 consumed
    // for 7 stored bytes.
    r->consumed = static_cast<i4>(s - text);
    auto part = [](char* dst, const char* src, i4 n) {
        if (n > 514) n = 514;
        std::memcpy(dst, src, static_cast<size_t>(n));
        dst[n] = '\0';
    };
    if (dot < 0) {
        part(r->name, r->whole, w);
    } else {
        part(r->owner, r->whole, dot);
        part(r->name, r->whole + dot + 1, w - dot - 1);
        r->name_offset = dot + 1;
    }
    auto bad_delim = [](const char* p) {
        if (p[0] != '"') return false;
        const size_t n = std::strlen(p);
        // A delimited part needs both quotes and something between them: a bare pair of quotes is
        // refused.
        return n < 3 || p[n - 1] != '"';
    };
    // The empty case comes first because the next test reads whole[w - 1].
    if (w == 0) {
        r->status = UG_CID_EMPTY;
    } else if (dot >= 0 && r->consumed > 0 && r->whole[w - 1] == '.') {
        r->status = UG_CID_NO_NAME;
    } else if (bad_delim(r->owner) || bad_delim(r->name)) {
        r->status = UG_CID_BAD_DELIM;
    } else if (!balanced) {
        // Reached when a quote opens inside a part that did not start with one, as in ab"c.
        r->status = UG_CID_UNBALANCED;
    } else {
        r->status = UG_CID_VALID;
        return 1;
    }
    return 0;
}

