// The trace formatter: directives, argument cache and the three group kinds.
//
// Directive:  '%' ['~'] [width] ['.' precision] ['l'] char
//             width, precision: digits | '#' (int argument)
//                               | '*' (int through a pointer; in array
//                                      groups the offset of an int field)
// Groups:     "%N(" ... "%)"     repeat N times
//             "%N[" ... "%]"     once per element of an array of N pointers
//             "%N.S{" ... "%}"   once per structure of S bytes, N of them
// Inside the array groups a value directive takes the byte offset of a
// field of the current element; its precision gives the field's size.
//
// Every argument is fetched from the va_list once, in order, and saved in
// the cache; "<" and repeated rounds of array groups read it from there.

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cl/clf/tr_unix/trint.h"
#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/tm.h"

namespace {

// Upper limit on the source bytes that "%t" takes from one argument; counted_text cuts a longer
// count to this, which also bounds its stack buffer.
constexpr i4 MAX_COUNTED = 2048;

// Tells run which closing directive ends it. OUTER matches none of them, so a closer without an
// open group is passed over.
enum Kind { OUTER = 0, REPEAT = 1, PTR_ARRAY = 2, STRUCT_ARRAY = 3 };

// The state of one do_format call, shared by all nested run and group calls. The format pointer,
// argument index and output position move forward for everyone, while group saves and restores
// elem, in_array and dry around a body.
struct State {
    const char* fmt;
    // A pointer to the list, so that a fetch deep inside nested groups advances the one list that
    // all levels read.
    va_list* args;
    // Index of the next argument to hand out. Below cache->count it means a re-read, equal to it a
    // new fetch; it never passes the count.
    i4 argidx;
    char* buf;
    i4 cap;
    // Points at the caller's variable, which is how the length of an unfinished line gets out of
    // do_format.
    i4* pos;
    char* elem;  // current element in array groups
    bool in_array;
    bool dry;    // skipping a group body that runs zero times
    bool failed; // the argument cache overflowed: stop
    TR_ARG_CACHE* cache;
    TR_LINE_FUNC func;
    void* farg;
};

// ---- output ----

void flush_line(State* s) {
    // Without a line routine the full line is dropped: the position still restarts at 0 and later
    // text overwrites the buffer.
    if (s->func) s->func(s->farg, *s->pos, s->buf);
    *s->pos = 0;
}

void put(State* s, char c) {
    if (s->dry) return;
    // The flush comes before the store, so a line that exactly fills the buffer waits for its next
    // character. With a capacity of 80, eighty characters and then '\n' give one line, not a line
    // followed by an empty one.
    if (*s->pos >= s->cap) flush_line(s);
    s->buf[(*s->pos)++] = c;
}

void put_text(State* s, const char* t, i4 n) {
    for (i4 i = 0; i < n; i++) put(s, t[i]);
}

// Right-justified in width w (cut to w), or as it is without a width.
void field(State* s, const char* t, i4 n, i4 w) {
    // A width of 0 counts as no width, like the -1 of an absent one. With w 5, "abc" becomes two
    // blanks and "abc", while "abcdefg" keeps its leading five characters.
    if (w > 0) {
        for (i4 i = n; i < w; i++) put(s, ' ');
        put_text(s, t, n < w ? n : w);
    } else {
        put_text(s, t, n);
    }
}

// Left-justified in width w (cut to w).
void lfield(State* s, const char* t, i4 n, i4 w) {
    if (w > 0) {
        put_text(s, t, n < w ? n : w);
        for (i4 i = n; i < w; i++) put(s, ' ');
    } else {
        put_text(s, t, n);
    }
}

// ---- arguments ----

// Pointer to the cached value of the next argument, fetching it with
// `size` bytes (4 or 8) when it is new; null when the cache is full.
void* next_arg(State* s, int size, char type) {
    TR_ARG_CACHE* c = s->cache;
    // A cached value comes back whatever size and type are asked for, so a directive that re-reads
    // an argument must want the same kind of value as the one that fetched it.
    if (s->argidx < c->count) return c->args[s->argidx++];
    if (c->count >= TR_CACHE_ARGS) return nullptr;
    uintptr_t at = reinterpret_cast<uintptr_t>(c->next);
    // Rounds the free position up to a multiple of size, which must be a power of two. An address
    // ending in 4 with size 8 gives (4 + 7) & ~7 = 8, so four bytes are skipped.
    at = (at + static_cast<uintptr_t>(size - 1)) & ~static_cast<uintptr_t>(size - 1);
    char* slot = reinterpret_cast<char*>(at);
    // Tested before va_arg runs, so a refused fetch leaves both the list and the cache as they
    // were.
    if (slot + size > c->area + TR_CACHE_BYTES) return nullptr;
    // va_arg must name the exact type the caller passed after default promotion, hence one branch
    // per type. Anything but 'i', 'l' and 'p' is fetched as a double.
    switch (type) {
    case 'i': {
        int v = va_arg(*s->args, int);
        std::memcpy(slot, &v, sizeof v);
        break;
    }
    case 'l': {
        long long v = va_arg(*s->args, long long);
        std::memcpy(slot, &v, sizeof v);
        break;
    }
    case 'p': {
        void* v = va_arg(*s->args, void*);
        std::memcpy(slot, &v, sizeof v);
        break;
    }
    default: {
        double v = va_arg(*s->args, double);
        std::memcpy(slot, &v, sizeof v);
        break;
    }
    }
    c->next = slot + size;
    // argidx equals count at this point, so raising both keeps the index just behind the newest
    // entry.
    c->args[c->count++] = slot;
    s->argidx++;
    return slot;
}

int arg_int(State* s) {
    void* p = next_arg(s, 4, 'i');
    if (p == nullptr) {
        // The flag stays set for the rest of the call. The 0 returned is only a placeholder: the
        // loops in run and group test the flag and stop.
        s->failed = true;
        return 0;
    }
    int v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

long long arg_long(State* s) {
    void* p = next_arg(s, 8, 'l');
    if (p == nullptr) {
        s->failed = true;
        return 0;
    }
    long long v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void* arg_ptr(State* s) {
    void* p = next_arg(s, 8, 'p');
    if (p == nullptr) {
        s->failed = true;
        return nullptr;
    }
    void* v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

double arg_double(State* s) {
    void* p = next_arg(s, 8, 'd');
    if (p == nullptr) {
        s->failed = true;
        return 0;
    }
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The field at offset `off` of the current element (null outside one or
// without an element).
const char* field_at(State* s, int off) {
    // Callers evaluate arg_int for the offset before this test, so a dry pass or a null element
    // uses up the same arguments as a live one. On null the value directives print nothing, not
    // even the blanks of their width.
    if (s->dry || s->elem == nullptr) return nullptr;
    return s->elem + off;
}

// A signed or unsigned integer field of 1, 2, 4 or 8 bytes.
long long read_int(const char* p, int size, bool is_signed) {
    switch (size) {
    case 1: {
        u_i1 v;
        std::memcpy(&v, p, 1);
        // The unsigned value is narrowed to the signed type first to get the sign: byte 0xFF gives
        // -1 when signed and 255 when not.
        return is_signed ? static_cast<long long>(static_cast<i1>(v)) : v;
    }
    case 2: {
        u_i2 v;
        std::memcpy(&v, p, 2);
        return is_signed ? static_cast<long long>(static_cast<i2>(v)) : v;
    }
    case 8: {
        long long v;
        std::memcpy(&v, p, 8);
        // is_signed has no effect at this size; a caller that wants the unsigned value casts the
        // same 64 bits.
        return v;
    }
    default: {
        u_i4 v;
        std::memcpy(&v, p, 4);
        return is_signed ? static_cast<long long>(static_cast<i4>(v)) : v;
    }
    }
}

// Any other precision, the -1 of an absent one included, means a 4-byte field.
int field_size(int prec) { return prec == 1 || prec == 2 || prec == 8 ? prec : 4; }

// Width or precision: digits, '#' or '*'; -1 when absent.
int read_number(State* s) {
    // A reference to the shared format pointer, so the characters read here are consumed for run
    // as well.
    const char*& f = s->fmt;
    if (*f >= '0' && *f <= '9') {
        int v = 0;
        while (*f >= '0' && *f <= '9') v = v * 10 + (*f++ - '0');
        return v;
    }
    if (*f == '#') {
        f++;
        // Takes its argument at once. For "%#.#d" the argument list therefore holds the width,
        // then the precision, then the value.
        return arg_int(s);
    }
    if (*f == '*') {
        f++;
        // Inside an array group the argument is an offset, so each element can supply its own
        // width or precision. A null element or a dry pass gives 0.
        if (s->in_array) {
            int off = arg_int(s);
            const char* p = field_at(s, off);
            return p ? static_cast<int>(read_int(p, 4, true)) : 0;
        }
        auto ip = static_cast<const int*>(arg_ptr(s));
        return ip ? *ip : 0;
    }
    // Kept apart from 0 because the floating-point directives accept a precision of 0 but replace
    // an absent one with 3.
    return -1;
}

// ---- conversions ----

bool printable(const char* p, int n) {
    if (n == 1) {
        u_i1 b = static_cast<u_i1>(*p);
        // In UTF-8 a byte from 0x80 up is no character by itself, so the per-byte table is not
        // asked about it.
        if (CM_isUTF8 && b >= 0x80) return false;
        u_i2 a = CM_AttrTab[b];
        return (a & (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA | CM_A_DIGIT | CM_A_PRINT)) &&
               !(a & CM_A_CONTROL) && b != '\t' && b != '\n';
    }
    if (CM_isUTF8) {
        u_i2 a = cmu_getutf8property(reinterpret_cast<const u_i1*>(p), n);
        return (a & (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA | CM_A_DIGIT | CM_A_PRINT)) &&
               !(a & CM_A_CONTROL);
    }
    // Double-byte characters outside UTF-8 are accepted without a table lookup.
    return true;
}

// Length of a whole character at p within the n bytes left, or 0 for a
// broken multi-byte sequence.
int whole_char(const char* p, int left) {
    u_i1 b = static_cast<u_i1>(*p);
    // Tested before the UTF-8 flag, so multi-byte handling needs CM_isDBL set for UTF-8 too.
    if (!CM_isDBL) return 1;
    int n = 1;
    if (CM_isUTF8) {
        n = CM_UTF8Bytes[b];
        if (b >= 0x80 && n == 1) return 0;  // a stray continuation byte
    } else if (CM_AttrTab[b] & CM_A_DBL1) {
        n = 2;
    }
    // A character cut off by the end of the counted text is treated as broken, which keeps the
    // reads below within the bytes left.
    if (n > left) return 0;
    if (CM_isUTF8)
        for (int i = 1; i < n; i++)
            if ((static_cast<u_i1>(p[i]) & 0xC0) != 0x80) return 0;
    return n;
}

void counted_text(State* s, int len, const char* text, bool trim, int w) {
    static_assert(MAX_COUNTED < 4096);
    // Each step writes no more bytes than it consumes, either the character itself or one blank,
    // so the output cannot outgrow the cut length.
    char out[MAX_COUNTED * 1 + 8];
    int n = 0;
    if (len > MAX_COUNTED) len = MAX_COUNTED;
    // Null text or a count of 0 or less yields an empty string, which lfield still pads to the
    // width.
    if (text != nullptr) {
        for (int i = 0; i < len;) {
            int c = whole_char(text + i, len - i);
            if (c == 0) {  // a broken sequence: one blank for all of it
                out[n++] = ' ';
                // Stepping over the first byte unconditionally guarantees progress. In UTF-8 the
                // bytes E2 82 41 are broken at E2; 82 is skipped with it, and the result is a
                // blank followed by "A".
                i++;
                while (i < len && (static_cast<u_i1>(text[i]) & 0xC0) == 0x80 && CM_isUTF8) i++;
                continue;
            }
            if (printable(text + i, c)) {
                std::memcpy(out + n, text + i, static_cast<size_t>(c));
                n += c;
            } else {
                // One blank replaces the whole character, so an unprintable three-byte character
                // shortens the text by two bytes.
                out[n++] = ' ';
            }
            i += c;
        }
    }
    // Also removes blanks that stand for unprintable or broken characters. It runs before lfield,
    // so a width pads the trimmed text again.
    if (trim)
        while (n > 0 && out[n - 1] == ' ') n--;
    lfield(s, out, n, w);
}

// "%v": the names of the set bits, then "{0x...}" for bits beyond them.
void flag_names(State* s, const char* names, u_i4 word, int w) {
    // Names stop at 1000 bytes, which leaves 24 for the comma, the 12 characters of "{0x%08X}" and
    // the terminating NUL.
    char out[1024];
    int n = 0;
    int count = 0;
    bool any = false;
    const char* p = names;
    // The first name belongs to bit 0. With "READ,WRITE,LOCK" the word 5 gives "READ,LOCK".
    while (p != nullptr && *p != '\0' && count < 32) {
        const char* end = std::strchr(p, ',');
        int len = end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
        if (word & (1u << count)) {
            if (any && n < 1000) out[n++] = ',';
            for (int i = 0; i < len && n < 1000; i++) out[n++] = p[i];
            any = true;
        }
        count++;
        p = end ? end + 1 : nullptr;
    }
    // The test on count comes first because shifting a 32-bit word by 32 is undefined. With three
    // names the word 9 leaves 9 >> 3 = 1, so the output is "READ,{0x00000009}" for a list starting
    // with READ: the whole word is shown, not just the surplus bits.
    bool extra = count < 32 && (word >> count) != 0;
    if (extra) {
        if (any) out[n++] = ',';
        n += std::snprintf(out + n, sizeof out - static_cast<size_t>(n), "{0x%08X}", word);
        // Widens the field so that lfield cannot cut the hexadecimal part.
        if (w > 0 && w < n) w = n;
    }
    lfield(s, out, n, w);
}

// "%w": word `index` of a comma-separated list.
void list_word(State* s, const char* list, int index, int w) {
    const char* p = list;
    // Skips one comma per step and ends with p null when the list is too short. For "a,b,c" index
    // 1 gives "b" and index 3 gives "{3}".
    for (int i = 0; p != nullptr && i < index; i++) {
        p = std::strchr(p, ',');
        if (p) p++;
    }
    // A negative index skips the loop with p still at the first word, so it has to be turned away
    // here; it is then shown as a number, as in "{-1}".
    if (index >= 0 && p != nullptr && list != nullptr) {
        const char* end = std::strchr(p, ',');
        int len = end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
        lfield(s, p, len, w);
        return;
    }
    char out[24];
    int n = std::snprintf(out, sizeof out, "{%d}", index);
    // A number is shown in full even when the width is smaller.
    if (w > 0 && w < n) w = n;
    lfield(s, out, n, w);
}

void time_text(State* s, const TM_INSTANT* t, int w) {
    char text[32] = {};
    // A null instant leaves the text empty, so only the blanks of the width are written.
    if (t != nullptr) TMstr(t, text);
    int n = static_cast<int>(std::strlen(text));
    while (n > 0 && text[n - 1] == '\n') n--;
    // Trailing newlines are gone by now; put would have stored them inside the line instead of
    // ending it.
    field(s, text, n, w);
}

// Declared ahead because group and run call each other, one level of recursion per nested group.
void run(State* s, Kind kind);

// A group body: once per round, or once dry when it runs zero times so the
// format moves past its end.
void group(State* s, Kind kind, int rounds, char* base, int stride, bool pointers) {
    // The format stands just behind the opening directive here. Each run of the body leaves it
    // behind the matching closer, where the caller continues.
    const char* start = s->fmt;
    char* saved_elem = s->elem;
    bool saved_array = s->in_array;
    // Taken after the count and base address were read, so it marks the first argument of the
    // body.
    i4 saved_idx = s->argidx;
    // An absent count arrives as -1 and counts as zero rounds. REPEAT does not get here, since run
    // passes it at least 1.
    if (rounds <= 0 || (kind != REPEAT && base == nullptr)) {
        // Run the body once without output so the format and the body's
        // own arguments are passed over.
        bool saved_dry = s->dry;
        s->dry = true;
        // Must be set even without an element: it makes the body's value directives fetch int
        // offsets, as in a live round, rather than values of their own types.
        s->in_array = kind != REPEAT || saved_array;
        s->elem = nullptr;
        run(s, kind);
        s->dry = saved_dry;
        s->elem = saved_elem;
        s->in_array = saved_array;
        return;
    }
    for (int r = 0; r < rounds && !s->failed; r++) {
        s->fmt = start;
        // The argument index is not rewound, so every round takes new arguments: "%3(%d,%)" with
        // 1, 2, 3 gives "1,2,3,".
        if (kind == REPEAT) {
            run(s, kind);
            continue;
        }
        // Each element uses the same offsets, which the first round fetched and later rounds read
        // from the cache. After the last round the index stands behind the body's arguments.
        s->argidx = saved_idx;
        s->in_array = true;
        if (pointers) {
            char* e;
            std::memcpy(&e, base + static_cast<size_t>(r) * sizeof(char*), sizeof e);
            s->elem = e;
        } else {
            // With "%2.16{" the elements lie at base and base + 16.
            s->elem = base + static_cast<size_t>(r) * static_cast<size_t>(stride);
        }
        run(s, kind);
    }
    // Lets an enclosing array group go on with its own element after a nested one.
    s->elem = saved_elem;
    s->in_array = saved_array;
}

// Format until the end of the format or the end directive of `kind`.
void run(State* s, Kind kind) {
    while (*s->fmt != '\0' && !s->failed) {
        char ch = *s->fmt++;
        // Only a newline in the format itself ends a line; one inside argument text is stored like
        // any other character.
        if (ch == '\n') {
            if (!s->dry) flush_line(s);
            continue;
        }
        if (ch != '%') {
            put(s, ch);
            continue;
        }
        bool tilde = false;
        if (*s->fmt == '~') {
            tilde = true;
            s->fmt++;
        }
        // Width, precision and 'l' are parsed in this fixed order, and '#' or '*' take their
        // arguments before the directive takes its own.
        int w = read_number(s);
        int prec = -1;
        if (*s->fmt == '.') {
            s->fmt++;
            prec = read_number(s);
        }
        bool lng = false;
        if (*s->fmt == 'l') {
            lng = true;
            s->fmt++;
        }
        char d = *s->fmt;
        if (d == '\0') return;
        s->fmt++;
        // A width or precision that could not be fetched stops the formatting before anything is
        // written for this directive.
        if (s->failed) return;

        const bool arr = s->in_array;
        char text[128];
        int n;
        switch (d) {
        case '%':
            put(s, '%');
            break;
        case 'd':
        case 'u': {
            long long v;
            if (arr) {
                const char* p = field_at(s, arg_int(s));
                if (p == nullptr) break;
                v = read_int(p, field_size(prec), d == 'd');
                n = d == 'd' ? std::snprintf(text, sizeof text, "%lld", v)
                             : std::snprintf(text, sizeof text, "%llu",
                                             static_cast<unsigned long long>(v));
            } else if (lng) {
                v = arg_long(s);
                n = d == 'd' ? std::snprintf(text, sizeof text, "%lld", v)
                             : std::snprintf(text, sizeof text, "%llu",
                                             static_cast<unsigned long long>(v));
            } else {
                int iv = arg_int(s);
                n = d == 'd' ? std::snprintf(text, sizeof text, "%d", iv)
                             : std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(iv));
            }
            // The dry test follows the fetch here and in the cases below, because a skipped body
            // must still use up its arguments.
            if (!s->dry) field(s, text, n, w);
            break;
        }
        case 'x': {
            unsigned long long v;
            int digits;
            if (arr) {
                const char* p = field_at(s, arg_int(s));
                if (p == nullptr) break;
                int size = field_size(prec);
                v = static_cast<unsigned long long>(read_int(p, size, false));
                // Size 8 is left out because a shift by 64 bits is undefined.
                if (size < 8) v &= (1ull << (8 * size)) - 1;
                // Two digits per byte with leading zeros: a 2-byte field holding 255 prints as
                // "00FF".
                digits = size * 2;
            } else if (lng) {
                v = static_cast<unsigned long long>(arg_long(s));
                digits = 16;
            } else {
                v = static_cast<unsigned>(arg_int(s));
                digits = 8;
            }
            n = std::snprintf(text, sizeof text, "%0*llX", digits, v);
            if (!s->dry) field(s, text, n, w);
            break;
        }
        case 'p': {
            void* v = nullptr;
            if (arr) {
                const char* p = field_at(s, arg_int(s));
                if (p == nullptr) break;
                std::memcpy(&v, p, sizeof v);
            } else {
                v = arg_ptr(s);
            }
            n = std::snprintf(text, sizeof text, "%016llX",
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
            if (!s->dry) field(s, text, n, w);
            break;
        }
        // Prints the address of the current element and takes no argument; outside an array group
        // it prints zeros.
        case 'b':
            n = std::snprintf(text, sizeof text, "%016llX",
                              static_cast<unsigned long long>(
                                  reinterpret_cast<uintptr_t>(arr ? s->elem : nullptr)));
            if (!s->dry) field(s, text, n, w);
            break;
        case 'c': {
            int v;
            if (arr) {
                const char* p = field_at(s, arg_int(s));
                if (p == nullptr) break;
                v = static_cast<u_i1>(*p);
            } else {
                v = arg_int(s) & 0xFF;
            }
            // Uses the plain ASCII range whatever character set is in force; every other byte
            // shows as '.'.
            text[0] = v >= 0x20 && v <= 0x7E ? static_cast<char>(v) : '.';
            if (!s->dry) field(s, text, 1, w);
            break;
        }
        case 'e':
        case 'f':
        case 'g':
        case 'n': {
            double v;
            if (arr) {
                const char* p = field_at(s, arg_int(s));
                if (p == nullptr) break;
                std::memcpy(&v, p, sizeof v);
            } else {
                v = arg_double(s);
            }
            if (s->dry) break;
            int width = w > 0 ? w : 20;
            // Keeps the conversion width below the size of out. A larger requested width is still
            // honoured, since field pads to w itself.
            if (width > 100) width = 100;
            char out[104];
            i2 len = 0;
            CVfa(width, prec >= 0 ? prec : 3, d, '.', out, &len, v);
            field(s, out, len, w);
            break;
        }
        case 's': {
            const char* p;
            if (arr) {
                // The text lies in the element itself, not behind a pointer stored there. A
                // precision bounds the scan, which a field without a terminating NUL needs.
                p = field_at(s, arg_int(s));
            } else {
                p = static_cast<const char*>(arg_ptr(s));
            }
            if (p == nullptr || s->dry) break;
            int len = prec > 0 ? static_cast<int>(strnlen(p, static_cast<size_t>(prec)))
                               : static_cast<int>(std::strlen(p));
            lfield(s, p, len, w);
            break;
        }
        case 't': {
            // Takes length and pointer from the arguments even in an array group, so every round
            // shows the same text.
            int len = arg_int(s);
            auto p = static_cast<const char*>(arg_ptr(s));
            if (!s->dry) counted_text(s, len, p, tilde, w);
            break;
        }
        case 'v': {
            // The name list comes first in the argument list, then the word or its offset; "%w"
            // uses the same order.
            auto names = static_cast<const char*>(arg_ptr(s));
            u_i4 word;
            if (arr) {
                const char* p = field_at(s, arg_int(s));
                if (p == nullptr) break;
                // Flag words have at most 32 bits, so a precision of 8 is read as 4 bytes.
                int size = prec == 1 || prec == 2 ? prec : 4;
                word = static_cast<u_i4>(read_int(p, size, false));
            } else {
                word = static_cast<u_i4>(arg_int(s));
            }
            if (!s->dry) flag_names(s, names, word, w);
            break;
        }
        case 'w': {
            auto list = static_cast<const char*>(arg_ptr(s));
            int index;
            if (arr) {
                const char* p = field_at(s, arg_int(s));
                if (p == nullptr) break;
                index = static_cast<int>(read_int(p, field_size(prec), true));
            } else {
                index = arg_int(s);
            }
            if (!s->dry) list_word(s, list, index, w);
            break;
        }
        case '@': {
            if (s->dry) break;
            TM_INSTANT now{};
            TMnow(&now);
            time_text(s, &now, w);
            break;
        }
        case '?': {
            const TM_INSTANT* t;
            if (arr) {
                // The instant is stored in the element itself; the field's address is used
                // directly.
                t = reinterpret_cast<const TM_INSTANT*>(field_at(s, arg_int(s)));
                if (t == nullptr) break;
            } else {
                t = static_cast<const TM_INSTANT*>(arg_ptr(s));
            }
            if (!s->dry) time_text(s, t, w);
            break;
        }
        case '^': {
            n = std::snprintf(text, sizeof text, "[%d,%d]", static_cast<int>(getpgrp()),
                              static_cast<i4>(static_cast<u_i8>(TRcontext_tid) & 0xFFFFFFFFu));
            if (!s->dry) field(s, text, n, w);
            break;
        }
        case '*': {
            // The fill character follows the directive: "%5*-" writes five dashes. It is consumed
            // before the dry test so that a skipped body does not take it for literal text.
            char c = *s->fmt;
            if (c == '\0') return;
            s->fmt++;
            if (s->dry) break;
            // Unlike put, this stops at the end of the buffer instead of flushing: at position 50
            // of 60, "%80*-" writes 10 dashes. Without a width it writes nothing.
            for (int i = 0; i < w && *s->pos < s->cap; i++) s->buf[(*s->pos)++] = c;
            break;
        }
        case '<': {
            int step = w > 0 ? w : 1;
            // Counts arguments, not directives, so widths given by '#' count too. "%d %<%x" with
            // 255 steps back from index 1 to 0 and gives "255 000000FF". Going back too far stops
            // at the first argument.
            s->argidx = s->argidx > step ? s->argidx - step : 0;
            break;
        }
        case '>': {
            int step = w > 0 ? w : 1;
            // An argument not yet in the cache is fetched as an int, so only int arguments may be
            // skipped this way; cached ones of any type are just stepped over.
            for (int i = 0; i < step && !s->failed; i++) arg_int(s);
            break;
        }
        case '(':
            group(s, REPEAT, w > 1 ? w : 1, nullptr, 0, false);
            break;
        case '[': {
            char* base;
            if (arr) {
                // For a nested group the array starts at this offset inside the element; no
                // pointer is loaded from the field.
                base = const_cast<char*>(field_at(s, arg_int(s)));
            } else {
                base = static_cast<char*>(arg_ptr(s));
            }
            // In a dry pass the count is forced to 0, so group goes over the nested body just
            // once.
            group(s, PTR_ARRAY, s->dry ? 0 : w, base, 0, true);
            break;
        }
        case '{': {
            char* base;
            if (arr) {
                base = const_cast<char*>(field_at(s, arg_int(s)));
            } else {
                base = static_cast<char*>(arg_ptr(s));
            }
            group(s, STRUCT_ARRAY, s->dry ? 0 : w, base, prec > 0 ? prec : 0, false);
            // Without a precision the structure size is 0 and all rounds see the same element.
            break;
        }
        case ')':
            // Returns only to the group that this closer belongs to; in any other kind it is
            // ignored and formatting goes on.
            if (kind == REPEAT) return;
            break;
        case ']':
            if (kind == PTR_ARRAY) return;
            break;
        case '}':
            if (kind == STRUCT_ARRAY) return;
            break;
        // An unknown directive prints nothing and takes no argument beyond those of its width and
        // precision.
        default:
            break;
        }
    }
}

}  // namespace

void do_format(TR_LINE_FUNC line_routine, void* argument, char* buffer, i4 capacity,
               i4* position, const char* format, va_list* arguments) {
    // Returns with *position untouched, so a caller must set it beforehand.
    if (format == nullptr || buffer == nullptr || capacity <= 0) return;
    // Lives for this one call. The area needs no clearing, but next and count must be set before
    // the first fetch.
    TR_ARG_CACHE cache;
    cache.next = cache.area;
    cache.count = 0;
    State s{};
    s.fmt = format;
    s.args = arguments;
    s.buf = buffer;
    s.cap = capacity;
    s.pos = position;
    s.cache = &cache;
    s.func = line_routine;
    s.farg = argument;
    run(&s, OUTER);
}

void TRvformat(TR_LINE_FUNC line_routine, void* argument, char* buffer, i4 capacity,
               const char* format, va_list arguments) {
    va_list copy;
    // Where va_list is an array type, a parameter of that type decays to a pointer and its address
    // is not a va_list*. The local copy has the right type, and the caller's list is not advanced.
    va_copy(copy, arguments);
    i4 position = 0;
    do_format(line_routine, argument, buffer, capacity, &position, format, &copy);
    va_end(copy);
    // Hands over the last line when the format did not end in a newline. The text has no
    // terminating NUL; the routine must go by the length.
    if (position > 0 && line_routine) line_routine(argument, position, buffer);
}

void TRformat(TR_LINE_FUNC line_routine, void* argument, char* buffer, i4 capacity,
              const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    TRvformat(line_routine, argument, buffer, capacity, format, ap);
    va_end(ap);
}
