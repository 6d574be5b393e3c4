// The ten operations of ST_fvp, written once over a stepping policy and
// instantiated as the single-byte (_SB) and multi-byte (_DB) forms.
#include <cstring>
#include <type_traits>

#include "cl/clf/st/ststep.h"
#include "cl/hdr/st.h"

using namespace st_internal;

namespace {

// Compares, searches, splits and trims character strings in place or into the caller's buffer,
// without allocating memory. The templates step through text one character at a time, asking the
// policy S for the length, class and case of the character at the pointer; rstrindex can also step
// backwards. The only state defined here is the ST_fvp table, which starts with the _DB forms.
// QZSTinit switches it to the _SB forms when CM_isDBL is off, so that flag must be set before the
// call. Where a length of 0 means no limit, ST_NOLIMIT caps the walk.
constexpr u_i8 ST_NOLIMIT = 32767;

// Difference of two bytes at the first difference of QZSTbcompare: a NUL on
// either side makes it 0 unless the comparison is exact (both lengths 0).
i4 bdiff(u_i1 a, u_i1 b, bool exact) {
    if ((a == 0 || b == 0) && !exact) return 0;
    return static_cast<i4>(a) - static_cast<i4>(b);
}

// Walks both strings in step and returns the byte difference at the first mismatch. With alen 3
// and blen 0, "ab" against "abc" gives 0, because the NUL of the shorter string ends the
// comparison; with both lengths 0 it gives 0 - 'c' = -99.
template <class S>
i4 bcompare(const char* as, i4 alen, const char* bs, i4 blen, i4 nocase) {
    const u_i1* a = U(as);
    const u_i1* b = U(bs);
    const bool exact = alen == 0 && blen == 0;
    i8 n;
    // The smaller positive length wins: 5 and 3 compare at most 3 bytes, 5 and 0 at most 5. A
    // negative length sets no limit, yet it still turns exact off.
    if (alen > 0 && blen > 0)
        n = alen < blen ? alen : blen;
    else if (alen > 0)
        n = alen;
    else if (blen > 0)
        n = blen;
    else
        n = ST_NOLIMIT;

    while (n > 0) {
        int la = S::len(a, static_cast<u_i8>(n));
        // A character cut by the limit is left out, so strings that agree up to it compare equal.
        if (la > n) break;
        if (S::multi(a)) {
            if (a[0] != b[0]) return bdiff(a[0], b[0], exact);
            if (a[1] != b[1]) return bdiff(a[1], b[1], exact);
        } else {
            u_i1 ca = a[0], cb = b[0];
            if (nocase) {
                ca = S::fold(ca);
                cb = S::fold(cb);
            }
            if (ca != cb) return bdiff(ca, cb, exact);
            // Both strings end here; stepping on would read past their NULs.
            if (ca == 0) return 0;
        }
        // n is reduced only after this, so both characters are measured against the same
        // remainder. The limit is then charged with the bytes of a alone.
        int lb = S::len(b, static_cast<u_i8>(n));
        a += la;
        b += lb;
        n -= la;
    }
    return 0;
}

// The comparison behind QZSTscompare and QZSTxcompare: -1, 0 or 1.
template <class S>
i4 compare3(const u_i1* a, u_i8 alen, const u_i1* b, u_i8 blen, bool nocase, bool skip) {
    if (alen == 0) alen = ST_NOLIMIT;
    if (blen == 0) blen = ST_NOLIMIT;
    for (;;) {
        // Blanks are dropped before each pair of characters, not just at the front, so "a b"
        // equals "ab" and "ab " equals "ab".
        if (skip) {
            for (int k; (k = S::blank(a, alen)) > 0;) {
                a += k;
                alen -= k;
            }
            for (int k; (k = S::blank(b, blen)) > 0;) {
                b += k;
                blen -= k;
            }
        }
        // A character that does not fit the rest of the limit is not looked
        // at: the string is used up and reads as empty.
        int la = alen > 0 ? S::len(a, alen) : 0;
        int lb = blen > 0 ? S::len(b, blen) : 0;
        if (static_cast<u_i8>(la) > alen) la = 0, alen = 0;
        if (static_cast<u_i8>(lb) > blen) lb = 0, blen = 0;
        u_i1 ca = alen ? a[0] : 0;
        u_i1 cb = blen ? b[0] : 0;
        if (alen && S::multi(a)) {
            if (ca != cb) return ca < cb ? -1 : 1;
            u_i1 ca1 = a[1];
            u_i1 cb1 = b[1];  // b[0] equals a[0], not a NUL, so b[1] exists
            if (ca1 != cb1) return ca1 < cb1 ? -1 : 1;
        } else {
            if (nocase) {
                ca = S::fold(ca);
                cb = S::fold(cb);
            }
            if (ca != cb) return ca < cb ? -1 : 1;
            // Equal and 0 means both strings are used up, by NUL or by limit. Past this point both
            // hold a whole character, so the unsigned subtractions below cannot wrap.
            if (ca == 0) return 0;
        }
        a += la;
        alen -= la;
        b += lb;
        blen -= lb;
    }
}

// The case-sensitive comparison that ignores blanks; a length of 0 leaves that string to end at
// its NUL.
template <class S>
i4 scompare(const char* a, u_i8 alen, const char* b, u_i8 blen) {
    return compare3<S>(U(a), alen, U(b), blen, false, true);
}

// Whether the character at s equals the one at mask.
template <class S>
bool same_char(const u_i1* s, const u_i1* mask) {
    if (S::multi(s)) return s[0] == mask[0] && s[1] == mask[1];
    return s[0] == mask[0];
}

// Looks for the first character of mask only; what follows it in mask plays no part. Null
// arguments and an empty string give null.
template <class S>
char* index(const char* ss, const char* mask, u_i8 len) {
    if (!ss || !mask || !*ss) return nullptr;
    if (len == 0) len = ST_NOLIMIT;
    const u_i1* s = U(ss);
    while (len > 0 && *s) {
        u_i8 l = S::len(s, len);
        if (l > len) break;
        if (same_char<S>(s, U(mask))) return const_cast<char*>(reinterpret_cast<const char*>(s));
        s += l;
        len -= l;
    }
    return nullptr;
}

// Walks forward and keeps the latest hit, since a trail byte can look like a character of its own
// when read from the end. Both pointers must be non-null: they are used without a test.
template <class S>
char* rindex(const char* ss, const char* mask, u_i8 len) {
    if (len == 0) len = ST_NOLIMIT;
    const u_i1* s = U(ss);
    const u_i1* found = nullptr;
    while (len > 0 && *s) {
        u_i8 l = S::len(s, len);
        if (l > len) break;
        if (same_char<S>(s, U(mask))) found = s;
        s += l;
        len -= l;
    }
    return const_cast<char*>(reinterpret_cast<const char*>(found));
}

// Whether key (klen bytes, no NUL inside) starts at p. Stops at the first
// difference, so it never reads past the NUL of p.
template <class S>
bool match_at(const u_i1* p, const u_i1* key, u_i8 klen, bool nocase) {
    u_i8 i = 0;
    while (i < klen) {
        // The text alone decides how many bytes form a character. Those bytes are compared
        // unfolded, because a trail byte may have the value of a letter and folding it would make
        // different characters equal.
        if (S::multi(p + i)) {
            u_i8 l = S::len(p + i, klen - i);
            for (u_i8 j = 0; j < l && i < klen; ++j, ++i)
                if (p[i] != key[i]) return false;
        } else {
            u_i1 a = p[i], b = key[i];
            if (nocase) {
                a = S::fold(a);
                b = S::fold(b);
            }
            if (a != b) return false;
            ++i;
        }
    }
    return true;
}

// len 0 means the length of s; a len reaching past the NUL is cut there.
inline u_i8 search_len(const char* s, u_i8 len) { return len == 0 ? std::strlen(s) : strnlen(s, len); }

// The order of the tests sets the edge cases: a null argument returns ss, an empty text returns
// null even for an empty key, and an empty key matches at the start.
template <class S>
char* strindex(const char* ss, const char* key, u_i8 len, i4 nocase) {
    if (!ss || !key) return const_cast<char*>(ss);
    len = search_len(ss, len);
    if (len == 0) return nullptr;
    u_i8 klen = std::strlen(key);
    if (klen == 0) return const_cast<char*>(ss);
    const u_i1* s = U(ss);
    const u_i1* p = s;
    // With len 5 and klen 2 the starts tried are offsets 0 to 3. Adding klen rather than
    // subtracting it from len keeps a key longer than the text from wrapping the unsigned value.
    while (static_cast<u_i8>(p - s) + klen <= len) {
        if (match_at<S>(p, U(key), klen, nocase != 0)) return const_cast<char*>(reinterpret_cast<const char*>(p));
        p += S::len(p, len - static_cast<u_i8>(p - s));
    }
    return nullptr;
}

// Start of the UTF-8 character that ends just before p (p > s).
inline const u_i1* prev_utf8(const u_i1* s, const u_i1* p) {
    return p - cmupct(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(s));
}

// Moves p back to the first byte of the UTF-8 character it lies in.
inline const u_i1* utf8_start(const u_i1* s, const u_i1* p) {
    while (p > s && (*p & 0xC0) == 0x80) --p;
    return p;
}

// Finds the last match by one of three walks, depending on whether characters can be found from
// the end. An empty key matches at the end of the text, where strindex returns its start.
template <class S>
char* rstrindex(const char* ss, const char* key, u_i8 len, i4 nocase) {
    if (!ss || !key) return const_cast<char*>(ss);
    len = search_len(ss, len);
    if (len == 0) return nullptr;
    u_i8 klen = std::strlen(key);
    // Must come before the walks: s + len - klen would otherwise point in front of the text.
    if (klen > len) return nullptr;
    const u_i1* s = U(ss);
    if (klen == 0) return const_cast<char*>(ss + len);
    auto at = [&](const u_i1* p) { return const_cast<char*>(reinterpret_cast<const char*>(p)); };
    if (std::is_same_v<S, SbStep> || !CM_isDBL) {
        for (const u_i1* p = s + len - klen;; --p) {
            if (match_at<S>(p, U(key), klen, nocase != 0)) return at(p);
            // Tested after the match, so the first position is tried too and p never moves before
            // s.
            if (p == s) return nullptr;
        }
    }
    if (CM_isUTF8) {
        // The last offset where the key fits may lie inside a character, so the walk first backs
        // up to that character's start.
        for (const u_i1* p = utf8_start(s, s + len - klen);; p = prev_utf8(s, p)) {
            if (match_at<S>(p, U(key), klen, nocase != 0)) return at(p);
            if (p == s) return nullptr;
        }
    }
    // A double-byte text can only be split into characters from its start:
    // walk forward and keep the last match.
    const u_i1* found = nullptr;
    for (const u_i1* p = s; static_cast<u_i8>(p - s) + klen <= len; p += S::len(p, len - static_cast<u_i8>(p - s)))
        if (match_at<S>(p, U(key), klen, nocase != 0)) found = p;
    return at(found);
}

// Splits str in place: words point into it and NULs overwrite the separators. On entry *count is
// the room in words, on return the number found. With room 5, a 'b c' d gives a, b c and d, and
// *count becomes 3.
template <class S>
void getwords(char* str, i4* count, char** words) {
    u_i1* p = U(str);
    const i4 room = *count;
    i4 n = 0;
    auto skip_white = [&] {
        while (*p && S::white(p)) p += S::len(p);
    };
    skip_white();
    while (n < room && *p) {
        // A quote counts only at the start of a word and closes at the same quote or at the end of
        // the string. An empty pair yields an empty word.
        if (*p == '"' || *p == '\'') {
            const u_i1 quote = *p++;
            words[n++] = reinterpret_cast<char*>(p);
            while (*p && *p != quote) p += S::len(p);
            if (*p) *p++ = 0;
        } else {
            words[n++] = reinterpret_cast<char*>(p);
            while (*p && !S::white(p)) p += S::len(p);
            if (*p) {
                // The length is taken before the NUL replaces the lead byte; afterwards a two-byte
                // blank would be measured wrongly and its second byte would start the next word.
                int l = S::len(p);
                *p = 0;
                p += l;
            }
        }
        if (n < room) skip_white();
    }
    // The closing null is written only when there is room, so a full array has just *count to mark
    // its end.
    if (n < room) words[n] = nullptr;
    *count = n;
}

// Keeps end just behind the last non-white character, so inner white space stays: "a b " becomes
// "a b" and returns 3. A string of white space alone becomes empty.
template <class S>
u_i8 trmwhite(char* str) {
    u_i1* s = U(str);
    u_i1* p = s;
    u_i1* end = s;
    while (*p) {
        int l = S::len(p);
        if (!S::white(p)) end = p + l;
        p += l;
    }
    // Nothing is written when there is nothing to cut.
    if (*end) *end = 0;
    return static_cast<u_i8>(end - s);
}

template <class S>
u_i8 trmnwhite(char* str, u_i8 len) {
    u_i1* s = U(str);
    u_i1* p = s;
    u_i1* end = s;
    u_i8 rest = len;
    while (rest > 0 && *p) {
        u_i8 l = S::len(p, rest);
        // A character cut by len is dropped along with any white space before it.
        if (l > rest) break;
        if (!S::white(p)) end = p + l;
        p += l;
        rest -= l;
    }
    u_i8 r = static_cast<u_i8>(end - s);
    // The NUL goes in only if it fits within len: "ab  " with len 4 returns 2 and sets s[2], while
    // "abcd" returns 4 and stays without a terminator from here.
    if (r < len) s[r] = 0;
    return r;
}

// Drops white space everywhere and returns the bytes kept: "a b c" gives "abc" and 3. Writing
// never overtakes reading, so dst may be src; otherwise it needs room for the whole of src and its
// NUL.
template <class S>
i4 zapblank(const char* src, char* dst) {
    const u_i1* p = U(src);
    u_i1* d = U(dst);
    i4 n = 0;
    while (*p) {
        int l = S::len(p);
        if (S::white(p)) {
            p += l;
            continue;
        }
        for (int i = 0; i < l; ++i) d[n++] = *p++;
    }
    d[n] = 0;
    return n;
}

}  // namespace

i4 QZSTbcompare_SB(const char* a, i4 alen, const char* b, i4 blen, i4 nocase) {
    return bcompare<SbStep>(a, alen, b, blen, nocase);
}
i4 QZSTbcompare_DB(const char* a, i4 alen, const char* b, i4 blen, i4 nocase) {
    return bcompare<DbStep>(a, alen, b, blen, nocase);
}
void QZSTgetwords_SB(char* s, i4* count, char** words) { getwords<SbStep>(s, count, words); }
void QZSTgetwords_DB(char* s, i4* count, char** words) { getwords<DbStep>(s, count, words); }
char* QZSTindex_SB(const char* s, const char* mask, u_i8 len) { return index<SbStep>(s, mask, len); }
char* QZSTindex_DB(const char* s, const char* mask, u_i8 len) { return index<DbStep>(s, mask, len); }
char* QZSTrindex_SB(const char* s, const char* mask, u_i8 len) { return rindex<SbStep>(s, mask, len); }
char* QZSTrindex_DB(const char* s, const char* mask, u_i8 len) { return rindex<DbStep>(s, mask, len); }
char* QZSTrstrindex_SB(const char* s, const char* key, u_i8 len, i4 nocase) {
    return rstrindex<SbStep>(s, key, len, nocase);
}
char* QZSTrstrindex_DB(const char* s, const char* key, u_i8 len, i4 nocase) {
    return rstrindex<DbStep>(s, key, len, nocase);
}
i4 QZSTscompare_SB(const char* a, u_i8 alen, const char* b, u_i8 blen) { return scompare<SbStep>(a, alen, b, blen); }
i4 QZSTscompare_DB(const char* a, u_i8 alen, const char* b, u_i8 blen) { return scompare<DbStep>(a, alen, b, blen); }
char* QZSTstrindex_SB(const char* s, const char* key, u_i8 len, i4 nocase) {
    return strindex<SbStep>(s, key, len, nocase);
}
char* QZSTstrindex_DB(const char* s, const char* key, u_i8 len, i4 nocase) {
    return strindex<DbStep>(s, key, len, nocase);
}
u_i8 QZSTtrmnwhite_SB(char* s, u_i8 len) { return trmnwhite<SbStep>(s, len); }
u_i8 QZSTtrmnwhite_DB(char* s, u_i8 len) { return trmnwhite<DbStep>(s, len); }
u_i8 QZSTtrmwhite_SB(char* s) { return trmwhite<SbStep>(s); }
u_i8 QZSTtrmwhite_DB(char* s) { return trmwhite<DbStep>(s); }
i4 QZSTzapblank_SB(const char* src, char* dst) { return zapblank<SbStep>(src, dst); }
i4 QZSTzapblank_DB(const char* src, char* dst) { return zapblank<DbStep>(src, dst); }

// Not in the table, so it picks its form from CM_isDBL at each call.
i4 QZSTxcompare(const char* a, u_i8 alen, const char* b, u_i8 blen, u_i1 nocase, u_i1 skipblanks) {
    if (CM_isDBL) return compare3<DbStep>(U(a), alen, U(b), blen, nocase != 0, skipblanks != 0);
    return compare3<SbStep>(U(a), alen, U(b), blen, nocase != 0, skipblanks != 0);
}

// Entries are matched to members by position. Several share a signature, such as index and rindex,
// so a swapped pair would still compile. The _DB forms step by single bytes while CM_isDBL is off,
// so the table can be used before QZSTinit.
ST_FUNCTIONS ST_fvp = {
    QZSTbcompare_DB, QZSTgetwords_DB, QZSTindex_DB,     QZSTrindex_DB,   QZSTrstrindex_DB,
    QZSTscompare_DB, QZSTstrindex_DB, QZSTtrmnwhite_DB, QZSTtrmwhite_DB, QZSTzapblank_DB,
};

void QZSTinit() {
    // The initial table already holds the double-byte forms.
    if (CM_isDBL) return;
    static constexpr ST_FUNCTIONS single{
        QZSTbcompare_SB, QZSTgetwords_SB, QZSTindex_SB,     QZSTrindex_SB,   QZSTrstrindex_SB,
        QZSTscompare_SB, QZSTstrindex_SB, QZSTtrmnwhite_SB, QZSTtrmwhite_SB, QZSTzapblank_SB,
    };
    // Other threads call through the table: it is written only to change.
    if (std::memcmp(&ST_fvp, &single, sizeof single) != 0) ST_fvp = single;
}
