// Packed decimal arithmetic: add, subtract, multiply, divide, compare,
// negate, absolute value, ceiling and truncation. Faults are raised as
// exceptions after the result was cleared; see mh.h for the result rules.
// The byte layout is drawn in pkdigits.h.

#include <algorithm>
#include <cstring>

#include "cl/clf/cv/pkdigits.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/mh.h"

void MH0decexc(STATUS exception, void* out, i4 p) {
    if (pk::shape_ok(p, 0)) pk::clear(out, p);
    EXsignal(exception, 0);
}

namespace {

// A magnitude as decimal digits, least significant first, with its scale.
constexpr i4 MAXD = 160;
struct Mag {
    u_i1 d[MAXD];
    i4 n;       // digits in use
    i4 scale;
};

// The magnitude of pkv into m and its sign into *minus; false when the
// bytes are no decimal (m then holds zero, or the nibbles as read).
bool load(const void* pkv, i4 p, i4 s, Mag* m, bool* minus) {
    u_i1 t[CV_PK_MAXPREC];
    memset(m->d, 0, sizeof m->d);
    m->n = 0;
    m->scale = 0;
    *minus = false;
    const bool sound = pk::unpack(pkv, p, s, t, minus);
    if (!pk::shape_ok(p, s)) return false;
    for (i4 k = 0; k < p; ++k) m->d[k] = t[p - 1 - k];
    m->n = p;
    m->scale = s;
    return sound;
}

// Loads both operands; false (result cleared at pr, decimal overflow
// raised) when either is no decimal, so no arithmetic runs on its bytes.
bool load2(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, Mag* x, bool* xm, Mag* y,
           bool* ym, void* out, i4 pr) {
    const bool ok_a = load(a, pa, sa, x, xm);
    if (ok_a && load(b, pb, sb, y, ym)) return true;
    MH0decexc(EX_DEC_OVERFLOW, out, pr);
    return false;
}

// The same for one operand, result at its own precision.
bool load1(const void* a, i4 p, i4 s, u_i1* t, bool* minus, void* out) {
    if (pk::unpack(a, p, s, t, minus)) return true;
    MH0decexc(EX_DEC_OVERFLOW, out, p);
    return false;
}

// Digit of m at decimal weight w (10^-scale is weight -scale).
u_i1 at(const Mag& m, i4 w) {
    i4 idx = w + m.scale;
    return (idx >= 0 && idx < m.n) ? m.d[idx] : 0;
}

// -1, 0, 1 comparing magnitudes.
i4 cmpmag(const Mag& a, const Mag& b) {
    i4 hi = std::max(a.n - a.scale, b.n - b.scale);
    i4 lo = -std::max(a.scale, b.scale);
    for (i4 w = hi - 1; w >= lo; --w) {
        u_i1 x = at(a, w), y = at(b, w);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool is_zero(const Mag& m) {
    for (i4 k = 0; k < m.n; ++k)
        if (m.d[k]) return false;
    return true;
}

// Stores r (scale must be sr) at precision pr; false when a non-zero digit
// lies above pr.
bool store(const Mag& r, i4 pr, bool minus, void* out) {
    for (i4 k = pr; k < r.n; ++k)
        if (r.d[k]) return false;
    u_i1 t[CV_PK_MAXPREC] = {};
    for (i4 k = 0; k < pr; ++k) t[pr - 1 - k] = k < r.n ? r.d[k] : 0;
    pk::pack(t, pr, minus, out);
    return true;
}

// |a| + |b| or |a| - |b| (|a| >= |b|) at scale sr.
void addsub(const Mag& a, const Mag& b, i4 sr, bool subtract, Mag* r) {
    memset(r->d, 0, sizeof r->d);
    r->scale = sr;
    i4 hi = std::max(a.n - a.scale, b.n - b.scale) + 1;
    i4 carry = 0;
    i4 k = 0;
    for (i4 w = -sr; w < hi; ++w, ++k) {
        i4 v = subtract ? at(a, w) - at(b, w) - carry : at(a, w) + at(b, w) + carry;
        if (subtract) {
            carry = v < 0 ? 1 : 0;
            if (v < 0) v += 10;
        } else {
            carry = v >= 10 ? 1 : 0;
            if (v >= 10) v -= 10;
        }
        r->d[k] = static_cast<u_i1>(v);
    }
    r->n = k;
}

void pk_addsub(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, void* out, i4* pr,
               i4* sr, bool subtract) {
    *sr = std::max(sa, sb);
    *pr = std::min(*sr + std::max(pa - sa, pb - sb) + 1, CV_PK_MAXPREC);
    Mag x, y, r;
    bool xm = false, ym = false;
    if (!load2(a, pa, sa, b, pb, sb, &x, &xm, &y, &ym, out, *pr)) return;
    if (subtract) ym = !ym;  // a - b is a + (-b)
    bool minus;
    if (xm == ym) {
        addsub(x, y, *sr, false, &r);
        minus = xm;
    } else {
        // The difference of the plus operand and the minus one's magnitude
        // (for a subtraction of equal signs: |a| - |b| with a's sign).
        const Mag& plus = subtract ? x : (xm ? y : x);
        const Mag& neg = subtract ? y : (xm ? x : y);
        bool plus_sign = subtract ? xm : false;
        if (cmpmag(plus, neg) >= 0) {
            addsub(plus, neg, *sr, true, &r);
            minus = plus_sign;
        } else {
            addsub(neg, plus, *sr, true, &r);
            minus = !plus_sign;
        }
    }
    if (!store(r, *pr, minus, out)) MH0decexc(EX_DEC_OVERFLOW, out, *pr);
}

// ---- base 10,000 -----------------------------------------------------------------

constexpr i4 MAXG = MAXD / 4;

// Groups of four digits, least significant first; returns the group count.
i4 to_groups(const Mag& m, i4 drop, u_i4* g) {
    i4 n = 0;
    for (i4 k = drop; k < m.n; k += 4, ++n) {
        u_i4 v = 0;
        for (i4 j = 3; j >= 0; --j) v = v * 10 + ((k + j < m.n) ? m.d[k + j] : 0);
        g[n] = v;
    }
    while (n > 0 && g[n - 1] == 0) --n;
    return n;
}

void from_groups(const u_i4* g, i4 n, Mag* m) {
    memset(m->d, 0, sizeof m->d);
    m->n = 0;
    for (i4 k = 0; k < n && k < MAXG; ++k) {
        u_i4 v = g[k];
        for (i4 j = 0; j < 4; ++j) {
            m->d[4 * k + j] = static_cast<u_i1>(v % 10);
            v /= 10;
        }
        m->n = 4 * k + 4;
    }
}

}  // namespace

void MHpkadd(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, void* out, i4* pr, i4* sr) {
    pk_addsub(a, pa, sa, b, pb, sb, out, pr, sr, false);
}

void MHpksub(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, void* out, i4* pr, i4* sr) {
    pk_addsub(a, pa, sa, b, pb, sb, out, pr, sr, true);
}

void MHpkmul(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, void* out, i4* pr, i4* sr) {
    *pr = std::min(pa + pb, CV_PK_MAXPREC);
    *sr = std::min(sa + sb, CV_PK_MAXPREC);
    Mag x, y;
    bool xm = false, ym = false;
    if (!load2(a, pa, sa, b, pb, sb, &x, &xm, &y, &ym, out, *pr)) return;
    const bool minus = xm != ym;
    u_i4 gx[MAXG], gy[MAXG], gp[2 * MAXG] = {};
    i4 nx = to_groups(x, 0, gx), ny = to_groups(y, 0, gy);
    for (i4 i = 0; i < nx; ++i) {
        u_i4 carry = 0;
        for (i4 j = 0; j < ny; ++j) {
            u_i4 t = gp[i + j] + gx[i] * gy[j] + carry;
            gp[i + j] = t % 10000;
            carry = t / 10000;
        }
        for (i4 k = i + ny; carry; ++k) {
            u_i4 t = gp[k] + carry;
            gp[k] = t % 10000;
            carry = t / 10000;
        }
    }
    Mag prod;
    from_groups(gp, nx + ny, &prod);
    // Drop the lowest digits beyond a scale of 39.
    i4 drop = sa + sb - *sr;
    Mag r;
    memset(r.d, 0, sizeof r.d);
    r.scale = *sr;
    r.n = std::max(prod.n - drop, 0);
    for (i4 k = 0; k < r.n; ++k) r.d[k] = prod.d[k + drop];
    if (!store(r, *pr, minus, out)) MH0decexc(EX_DEC_OVERFLOW, out, *pr);
}

// Quotient truncated toward zero at scale sr, by normalised long division
// in base 10,000. The overflow test is on decimal digits, so an excess digit
// inside a partly used top group is caught too.
void MHpkdiv(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb, void* out, i4* pr, i4* sr) {
    *pr = CV_PK_MAXPREC;
    *sr = std::max(CV_PK_MAXPREC - pa + sa - sb, std::min(sa, sb));
    Mag x, y;
    bool xm = false, ym = false;
    if (!load2(a, pa, sa, b, pb, sb, &x, &xm, &y, &ym, out, *pr)) return;
    const bool minus = xm != ym;
    if (is_zero(y)) {
        MH0decexc(EX_DEC_DIVIDE, out, *pr);
        return;
    }
    // Dividend scaled by 10^(sr + sb - sa): zeros appended, or digits dropped.
    i4 shift = *sr + sb - sa;
    Mag u;
    memset(u.d, 0, sizeof u.d);
    u.scale = 0;
    i4 drop = shift < 0 ? -shift : 0;
    i4 add = shift > 0 ? shift : 0;
    u.n = 0;
    for (i4 k = drop; k < x.n; ++k) u.d[add + k - drop] = x.d[k];
    u.n = std::max(x.n - drop + add, 0);

    u_i4 gu[MAXG + 2] = {}, gv[MAXG] = {}, q[MAXG + 2] = {};
    i4 m = to_groups(u, 0, gu);
    i4 n = to_groups(y, 0, gv);
    i4 nq = 0;
    if (m >= n) {
        if (n == 1) {
            u_i4 rem = 0;
            for (i4 k = m - 1; k >= 0; --k) {
                u_i4 cur = rem * 10000 + gu[k];
                q[k] = cur / gv[0];
                rem = cur % gv[0];
            }
            nq = m;
        } else {
            // Normalise so the divisor's top group is at least 5,000.
            u_i4 f = 10000 / (gv[n - 1] + 1);
            u_i4 carry = 0;
            for (i4 k = 0; k < m; ++k) {
                u_i4 t = gu[k] * f + carry;
                gu[k] = t % 10000;
                carry = t / 10000;
            }
            gu[m] = carry;
            carry = 0;
            for (i4 k = 0; k < n; ++k) {
                u_i4 t = gv[k] * f + carry;
                gv[k] = t % 10000;
                carry = t / 10000;
            }
            for (i4 j = m - n; j >= 0; --j) {
                u_i4 top = gu[j + n] * 10000 + gu[j + n - 1];
                u_i4 qhat = gu[j + n] == gv[n - 1] ? 9999 : top / gv[n - 1];
                u_i4 rhat = top - qhat * gv[n - 1];
                while (rhat < 10000 && qhat * gv[n - 2] > rhat * 10000 + gu[j + n - 2]) {
                    --qhat;
                    rhat += gv[n - 1];
                }
                // Multiply and subtract.
                i4 borrow = 0;
                u_i4 mcarry = 0;
                for (i4 k = 0; k < n; ++k) {
                    u_i4 prod = qhat * gv[k] + mcarry;
                    mcarry = prod / 10000;
                    i4 t = static_cast<i4>(gu[j + k]) - static_cast<i4>(prod % 10000) - borrow;
                    borrow = t < 0 ? 1 : 0;
                    gu[j + k] = static_cast<u_i4>(t < 0 ? t + 10000 : t);
                }
                i4 t = static_cast<i4>(gu[j + n]) - static_cast<i4>(mcarry) - borrow;
                if (t < 0) {
                    // Went negative: add the divisor back once.
                    gu[j + n] = static_cast<u_i4>(t + 10000);
                    --qhat;
                    u_i4 c = 0;
                    for (i4 k = 0; k < n; ++k) {
                        u_i4 s2 = gu[j + k] + gv[k] + c;
                        gu[j + k] = s2 % 10000;
                        c = s2 / 10000;
                    }
                    gu[j + n] = (gu[j + n] + c) % 10000;
                } else {
                    gu[j + n] = static_cast<u_i4>(t);
                }
                q[j] = qhat;
            }
            nq = m - n + 1;
        }
    }
    Mag r;
    from_groups(q, nq, &r);
    r.scale = *sr;
    if (!store(r, *pr, minus, out)) MH0decexc(EX_DEC_OVERFLOW, out, *pr);
}

i4 MHpkcmp(const void* a, i4 pa, i4 sa, const void* b, i4 pb, i4 sb) {
    // A comparison has no way to refuse: bytes that are no decimal are
    // ordered by their nibbles as read (a bad shape as zero).
    Mag x, y;
    bool xm = false, ym = false;
    load(a, pa, sa, &x, &xm);
    load(b, pb, sb, &y, &ym);
    i4 c = cmpmag(x, y);
    if (c == 0) {
        if (is_zero(x) || xm == ym) return 0;
        return xm ? -1 : 1;
    }
    if (xm != ym) return xm ? -1 : 1;
    return xm ? -c : c;
}

void MHpkneg(const void* a, i4 p, i4 s, void* out) {
    u_i1 t[CV_PK_MAXPREC];
    bool minus = false;
    if (!load1(a, p, s, t, &minus, out)) return;
    pk::pack(t, p, !minus, out);
}

void MHpkabs(const void* a, i4 p, i4 s, void* out) {
    u_i1 t[CV_PK_MAXPREC];
    bool minus = false;
    if (!load1(a, p, s, t, &minus, out)) return;
    pk::pack(t, p, false, out);
}

void MHpkint(const void* a, i4 p, i4 s, void* out) {
    u_i1 t[CV_PK_MAXPREC];
    bool minus = false;
    if (!load1(a, p, s, t, &minus, out)) return;
    for (i4 k = p - s; k < p; ++k) t[k] = 0;
    pk::pack(t, p, minus, out);
}

void MHpkceil(const void* a, i4 p, i4 s, void* out) {
    u_i1 t[CV_PK_MAXPREC];
    bool minus = false;
    if (!load1(a, p, s, t, &minus, out)) return;
    bool frac = false;
    for (i4 k = p - s; k < p; ++k) {
        if (t[k]) frac = true;
        t[k] = 0;
    }
    if (!minus && frac) {
        i4 k = p - s - 1;
        while (k >= 0 && t[k] == 9) t[k--] = 0;
        if (k < 0) {
            // No integer digit left to take the carry.
            MH0decexc(EX_DEC_OVERFLOW, out, p);
            return;
        }
        ++t[k];
    }
    pk::pack(t, p, minus, out);
}
