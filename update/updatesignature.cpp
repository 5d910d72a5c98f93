#include "update/updatesignature.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace orv::core {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// 256-bit number, least significant limb first.
struct Num
{
    u64 v[4];
};

constexpr unsigned char kBuiltInKey[64] = {0x6f, 0x42, 0x1d, 0xaa, 0xeb, 0xc8, 0x09, 0xd8, 0xf6,
    0xdc, 0x58, 0x5b, 0x85, 0x2c, 0x97, 0x77, 0x0a, 0x64, 0x21, 0x59, 0x90, 0x23, 0x14, 0x4d, 0x73,
    0x94, 0x41, 0x8d, 0x68, 0xee, 0x44, 0xbe, 0xeb, 0x84, 0xb5, 0x46, 0x27, 0x5a, 0xaa, 0x96, 0x0e,
    0x3a, 0x68, 0xc4, 0x3a, 0x28, 0xa5, 0xb2, 0x77, 0x35, 0xcb, 0x34, 0xe7, 0xbf, 0xf7, 0x3b, 0xac,
    0xda, 0x4b, 0x2d, 0xc5, 0xc9, 0xc7, 0x72};

// Field prime p, group order n, curve constant b and the base point G of P-256.
constexpr Num kP = {
    {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0x0000000000000000ull, 0xFFFFFFFF00000001ull}};
constexpr Num kN = {
    {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull}};
constexpr Num kB = {
    {0x3BCE3C3E27D2604Bull, 0x651D06B0CC53B0F6ull, 0xB3EBBD55769886BCull, 0x5AC635D8AA3A93E7ull}};
constexpr Num kGx = {
    {0xF4A13945D898C296ull, 0x77037D812DEB33A0ull, 0xF8BCE6E563A440F2ull, 0x6B17D1F2E12C4247ull}};
constexpr Num kGy = {
    {0xCBB6406837BF51F5ull, 0x2BCE33576B315ECEull, 0x8EE7EB4A7C0F9E16ull, 0x4FE342E2FE1A7F9Bull}};

Num fromBytes(const unsigned char *b)
{
    Num r {};
    for (int i = 0; i < 32; ++i)
        r.v[3 - i / 8] = (r.v[3 - i / 8] << 8) | b[i];
    return r;
}

constexpr bool isZero(const Num &a)
{
    return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0;
}

constexpr bool equal(const Num &a, const Num &b)
{
    return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

// a < b
constexpr bool less(const Num &a, const Num &b)
{
    for (int i = 3; i >= 0; --i) {
        if (a.v[i] != b.v[i])
            return a.v[i] < b.v[i];
    }
    return false;
}

// r = a + b, returns the carry.
constexpr u64 addRaw(Num &r, const Num &a, const Num &b)
{
#if defined(__x86_64__)
    if (!std::is_constant_evaluated()) {
        unsigned long long out[4];
        unsigned char c = _addcarry_u64(0, a.v[0], b.v[0], &out[0]);
        c = _addcarry_u64(c, a.v[1], b.v[1], &out[1]);
        c = _addcarry_u64(c, a.v[2], b.v[2], &out[2]);
        c = _addcarry_u64(c, a.v[3], b.v[3], &out[3]);
        r = Num {{out[0], out[1], out[2], out[3]}};
        return c;
    }
#endif
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 t = u128(a.v[i]) + b.v[i] + carry;
        r.v[i] = u64(t);
        carry = u64(t >> 64);
    }
    return carry;
}

// r = a - b, returns the borrow.
constexpr u64 subRaw(Num &r, const Num &a, const Num &b)
{
#if defined(__x86_64__)
    if (!std::is_constant_evaluated()) {
        unsigned long long out[4];
        unsigned char c = _subborrow_u64(0, a.v[0], b.v[0], &out[0]);
        c = _subborrow_u64(c, a.v[1], b.v[1], &out[1]);
        c = _subborrow_u64(c, a.v[2], b.v[2], &out[2]);
        c = _subborrow_u64(c, a.v[3], b.v[3], &out[3]);
        r = Num {{out[0], out[1], out[2], out[3]}};
        return c;
    }
#endif
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 t = u128(a.v[i]) - b.v[i] - borrow;
        r.v[i] = u64(t);
        borrow = u64(t >> 64) & 1;
    }
    return borrow;
}

constexpr Num addMod(const Num &a, const Num &b, const Num &m)
{
    Num r {}, t {};
    const u64 carry = addRaw(r, a, b);
    const u64 borrow = subRaw(t, r, m);
    return (carry || !borrow) ? t : r;
}

// -m^-1 mod 2^64 for an odd m.
constexpr u64 montgomeryFactor(const Num &m)
{
    u64 inv = 1;
    for (int i = 0; i < 6; ++i)
        inv *= 2 - m.v[0] * inv;
    return 0 - inv;
}

// R^2 mod m for R = 2^256: R mod m doubled 256 times more.
constexpr Num montgomerySquare(const Num &m)
{
    Num x {{1, 0, 0, 0}};
    for (int i = 0; i < 512; ++i)
        x = addMod(x, x, m);
    return x;
}

// Arithmetic modulo the odd 256-bit modulus M in Montgomery form (R = 2^256). The modulus is a
// compile-time constant, so the compiler folds its limbs (the field prime has a zero limb and a
// factor of 1) into the multiplication.
template<const Num &M>
struct Mod
{
    static constexpr u64 kFactor = montgomeryFactor(M);
    static constexpr Num kR2 = montgomerySquare(M);

    static Num add(const Num &a, const Num &b) { return addMod(a, b, M); }

    static Num sub(const Num &a, const Num &b)
    {
        Num r, t;
        const u64 borrow = subRaw(r, a, b);
        addRaw(t, r, M);
        return borrow ? t : r;
    }

    static Num neg(const Num &a) { return sub(Num {{0, 0, 0, 0}}, a); }

    // a * b * R^-1 mod M, for a, b < M. Interleaved (CIOS) multiplication and reduction.
    static Num mul(const Num &a, const Num &b)
    {
#if defined(__x86_64__)
        if constexpr (kFactor == 1) {
            u64 t[8];
            for (int i = 0; i < 4; ++i) {
                u128 s = u128(a.v[0]) * b.v[i] + (i ? t[i] : 0);
                t[i] = u64(s);
                for (int j = 1; j < 4; ++j) {
                    s = u128(a.v[j]) * b.v[i] + (i ? t[i + j] : 0) + u64(s >> 64);
                    t[i + j] = u64(s);
                }
                t[i + 4] = u64(s >> 64);
            }
            return reduce(t);
        }
#endif
        u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
        for (int i = 0; i < 4; ++i) {
            const u64 bi = b.v[i];
            u128 s = u128(a.v[0]) * bi + t0;
            t0 = u64(s);
            s = u128(a.v[1]) * bi + t1 + u64(s >> 64);
            t1 = u64(s);
            s = u128(a.v[2]) * bi + t2 + u64(s >> 64);
            t2 = u64(s);
            s = u128(a.v[3]) * bi + t3 + u64(s >> 64);
            t3 = u64(s);
            s = u128(t4) + u64(s >> 64);
            t4 = u64(s);
            const u64 t5 = u64(s >> 64);

            const u64 q = t0 * kFactor;
            s = u128(q) * M.v[0] + t0;
            s = u128(q) * M.v[1] + t1 + u64(s >> 64);
            t0 = u64(s);
            s = u128(q) * M.v[2] + t2 + u64(s >> 64);
            t1 = u64(s);
            s = u128(q) * M.v[3] + t3 + u64(s >> 64);
            t2 = u64(s);
            s = u128(t4) + u64(s >> 64);
            t3 = u64(s);
            t4 = t5 + u64(s >> 64);
        }
        Num r {{t0, t1, t2, t3}}, d;
        const u64 borrow = subRaw(d, r, M);
        return (t4 || !borrow) ? d : r;
    }

    // a^2 * R^-1 mod M: the six cross products once and doubled, then the reduction.
    static Num sqr(const Num &a)
    {
        const u64 a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
        u64 t[8];
        u128 s = u128(a0) * a1;
        t[1] = u64(s);
        s = u128(a0) * a2 + u64(s >> 64);
        t[2] = u64(s);
        s = u128(a0) * a3 + u64(s >> 64);
        t[3] = u64(s);
        t[4] = u64(s >> 64);
        s = u128(a1) * a2 + t[3];
        t[3] = u64(s);
        s = u128(a1) * a3 + t[4] + u64(s >> 64);
        t[4] = u64(s);
        t[5] = u64(s >> 64);
        s = u128(a2) * a3 + t[5];
        t[5] = u64(s);
        t[6] = u64(s >> 64);

        t[7] = t[6] >> 63;
        for (int i = 6; i > 1; --i)
            t[i] = (t[i] << 1) | (t[i - 1] >> 63);
        t[1] <<= 1;

        s = u128(a0) * a0;
        t[0] = u64(s);
        s = u128(t[1]) + u64(s >> 64);
        t[1] = u64(s);
        s = u128(a1) * a1 + t[2] + u64(s >> 64);
        t[2] = u64(s);
        s = u128(t[3]) + u64(s >> 64);
        t[3] = u64(s);
        s = u128(a2) * a2 + t[4] + u64(s >> 64);
        t[4] = u64(s);
        s = u128(t[5]) + u64(s >> 64);
        t[5] = u64(s);
        s = u128(a3) * a3 + t[6] + u64(s >> 64);
        t[6] = u64(s);
        t[7] += u64(s >> 64);
        return reduce(t);
    }

    // t * R^-1 mod M for t < M * 2^256 (eight limbs, least significant first).
    static Num reduce(u64 *t)
    {
        u64 top = 0; // the carry that belongs at limb i + 4
#if defined(__x86_64__)
        if constexpr (kFactor == 1 && M.v[0] == ~u64(0) && M.v[1] == 0xFFFFFFFFull && M.v[2] == 0) {
            // The field prime 2^256 - 2^224 + 2^192 + 2^96 - 1: q = t[i], and adding q * M
            // clears limb i and adds q * 2^32 one limb up and q * M[3] three limbs up.
            for (int i = 0; i < 4; ++i) {
                const u64 q = t[i];
                const u128 high = u128(q) * M.v[3];
                unsigned long long out;
                unsigned char c = _addcarry_u64(0, t[i + 1], q << 32, &out);
                t[i + 1] = out;
                c = _addcarry_u64(c, t[i + 2], q >> 32, &out);
                t[i + 2] = out;
                c = _addcarry_u64(c, t[i + 3], u64(high), &out);
                t[i + 3] = out;
                // high >> 64 is at most M[3] - 1, so adding the carry bit cannot overflow.
                c = _addcarry_u64(c, t[i + 4], u64(high >> 64) + top, &out);
                t[i + 4] = out;
                top = c;
            }
            Num r {{t[4], t[5], t[6], t[7]}}, d;
            const u64 borrow = subRaw(d, r, M);
            return (top || !borrow) ? d : r;
        }
#endif
        for (int i = 0; i < 4; ++i) {
            const u64 q = t[i] * kFactor;
            u128 s = u128(q) * M.v[0] + t[i];
            s = u128(q) * M.v[1] + t[i + 1] + u64(s >> 64);
            t[i + 1] = u64(s);
            s = u128(q) * M.v[2] + t[i + 2] + u64(s >> 64);
            t[i + 2] = u64(s);
            s = u128(q) * M.v[3] + t[i + 3] + u64(s >> 64);
            t[i + 3] = u64(s);
            s = u128(t[i + 4]) + u64(s >> 64) + top;
            t[i + 4] = u64(s);
            top = u64(s >> 64);
        }
        Num r {{t[4], t[5], t[6], t[7]}}, d;
        const u64 borrow = subRaw(d, r, M);
        return (top || !borrow) ? d : r;
    }
    static Num toMont(const Num &a)
    {
        return mul(a, kR2);
    }
    static Num fromMont(const Num &a)
    {
        return mul(a, Num {{1, 0, 0, 0}});
    }
    static Num one()
    {
        return toMont(Num {{1, 0, 0, 0}});
    }

    // a^(M-2) in Montgomery form, with 4-bit windows: the inverse for a prime M and a != 0.
    static Num inverse(const Num &a)
    {
        Num e;
        subRaw(e, M, Num {{2, 0, 0, 0}});
        Num powers[16];
        powers[0] = one();
        powers[1] = a;
        for (int i = 2; i < 16; ++i)
            powers[i] = mul(powers[i - 1], a);
        Num result = powers[0];
        for (int i = 63; i >= 0; --i) {
            for (int k = 0; k < 4; ++k)
                result = sqr(result);
            const unsigned nibble = unsigned(e.v[i / 16] >> (4 * (i % 16))) & 15u;
            if (nibble)
                result = mul(result, powers[nibble]);
        }
        return result;
    }
};

using Field = Mod<kP>;
using Order = Mod<kN>;

// Point in Jacobian coordinates (X/Z^2, Y/Z^3), field elements in Montgomery form; Z = 0 is the
// point at infinity.
struct Point
{
    Num x, y, z;
};

// Affine point, Montgomery form; never the point at infinity.
struct Affine
{
    Num x, y;
};

Point infinity()
{
    return Point {{}, {}, {}};
}

// 2p on a curve with a = -3: 3 multiplications and 5 squarings.
Point doubled(const Point &p)
{
    if (isZero(p.z) || isZero(p.y))
        return infinity();
    using F = Field;
    const Num delta = F::sqr(p.z);
    const Num gamma = F::sqr(p.y);
    const Num beta = F::mul(p.x, gamma);
    const Num t = F::mul(F::sub(p.x, delta), F::add(p.x, delta));
    const Num alpha = F::add(F::add(t, t), t);
    const Num beta2 = F::add(beta, beta);
    const Num beta4 = F::add(beta2, beta2);
    const Num beta8 = F::add(beta4, beta4);
    Point r;
    r.x = F::sub(F::sqr(alpha), beta8);
    const Num yz = F::add(p.y, p.z);
    r.z = F::sub(F::sub(F::sqr(yz), gamma), delta);
    const Num gg = F::sqr(gamma);
    const Num gg2 = F::add(gg, gg);
    const Num gg4 = F::add(gg2, gg2);
    const Num gg8 = F::add(gg4, gg4);
    r.y = F::sub(F::mul(alpha, F::sub(beta4, r.x)), gg8);
    return r;
}

// p + q for Jacobian points.
Point added(const Point &p, const Point &q)
{
    if (isZero(p.z))
        return q;
    if (isZero(q.z))
        return p;
    using F = Field;
    const Num z1z1 = F::sqr(p.z);
    const Num z2z2 = F::sqr(q.z);
    const Num u1 = F::mul(p.x, z2z2);
    const Num u2 = F::mul(q.x, z1z1);
    const Num s1 = F::mul(F::mul(p.y, q.z), z2z2);
    const Num s2 = F::mul(F::mul(q.y, p.z), z1z1);
    const Num h = F::sub(u2, u1);
    const Num rr = F::sub(s2, s1);
    if (isZero(h))
        return isZero(rr) ? doubled(p) : infinity();
    const Num hh = F::sqr(h);
    const Num hhh = F::mul(h, hh);
    const Num v = F::mul(u1, hh);
    Point r;
    r.x = F::sub(F::sub(F::sqr(rr), hhh), F::add(v, v));
    r.y = F::sub(F::mul(rr, F::sub(v, r.x)), F::mul(s1, hhh));
    r.z = F::mul(F::mul(p.z, q.z), h);
    return r;
}

// p + q with q affine (Z = 1): 8 multiplications and 3 squarings.
Point addedAffine(const Point &p, const Affine &q)
{
    if (isZero(p.z))
        return Point {q.x, q.y, Field::one()};
    using F = Field;
    const Num z1z1 = F::sqr(p.z);
    const Num u2 = F::mul(q.x, z1z1);
    const Num s2 = F::mul(F::mul(q.y, p.z), z1z1);
    const Num h = F::sub(u2, p.x);
    const Num rr = F::sub(s2, p.y);
    if (isZero(h))
        return isZero(rr) ? doubled(p) : infinity();
    const Num hh = F::sqr(h);
    const Num hhh = F::mul(h, hh);
    const Num v = F::mul(p.x, hh);
    Point r;
    r.x = F::sub(F::sub(F::sqr(rr), hhh), F::add(v, v));
    r.y = F::sub(F::mul(rr, F::sub(v, r.x)), F::mul(p.y, hhh));
    r.z = F::mul(p.z, h);
    return r;
}

// Width-w NAF of k (k < 2^256): digits odd or zero, |digit| < 2^(w-1), least significant first.
// Returns the number of digits (at most 257).
int toWnaf(const Num &k, int w, signed char digits[257])
{
    u64 v[5] = {k.v[0], k.v[1], k.v[2], k.v[3], 0};
    const u64 mask = (u64(1) << w) - 1;
    const long half = long(1) << (w - 1);
    int length = 0;
    while ((v[0] | v[1] | v[2] | v[3] | v[4]) != 0) {
        long digit = 0;
        if (v[0] & 1) {
            digit = long(v[0] & mask);
            if (digit >= half)
                digit -= long(mask + 1);
            // v -= digit, in 320 bits.
            if (digit > 0) {
                u64 borrow = u64(digit);
                for (int i = 0; i < 5 && borrow; ++i) {
                    const u64 before = v[i];
                    v[i] -= borrow;
                    borrow = v[i] > before ? 1 : 0;
                }
            } else {
                u64 carry = u64(-digit);
                for (int i = 0; i < 5 && carry; ++i) {
                    v[i] += carry;
                    carry = v[i] < carry ? 1 : 0;
                }
            }
        }
        digits[length++] = static_cast<signed char>(digit);
        for (int i = 0; i < 4; ++i)
            v[i] = (v[i] >> 1) | (v[i + 1] << 63);
        v[4] >>= 1;
    }
    return length;
}

constexpr int kBaseWindow = 7; // odd multiples 1G .. 63G
constexpr int kKeyWindow = 5; // odd multiples 1Q .. 15Q

// 1G, 3G, 5G, ... (2^(kBaseWindow-1) - 1)G in affine form, built once on first use.
struct BaseTable
{
    Affine points[1 << (kBaseWindow - 2)];

    BaseTable()
    {
        using F = Field;
        const Point g {F::toMont(kGx), F::toMont(kGy), F::one()};
        const Point g2 = doubled(g);
        Point p = g;
        for (Affine &out : points) {
            const Num zInv = F::inverse(p.z);
            const Num zInv2 = F::sqr(zInv);
            out.x = F::mul(p.x, zInv2);
            out.y = F::mul(p.y, F::mul(zInv2, zInv));
            p = added(p, g2);
        }
    }
};

const BaseTable &baseTable()
{
    static const BaseTable table;
    return table;
}

} // namespace

QByteArray builtInUpdateKey()
{
    return QByteArray(reinterpret_cast<const char *>(kBuiltInKey), sizeof kBuiltInKey);
}

int ecdsaP256Verify(const unsigned char *signature, const unsigned char *publicKey,
    const unsigned char *hash, std::size_t hashLength)
{
    const Num r = fromBytes(signature);
    const Num s = fromBytes(signature + 32);
    if (isZero(r) || isZero(s) || !less(r, kN) || !less(s, kN))
        return kEcdsaInvalidSignature;

    const Num qx = fromBytes(publicKey);
    const Num qy = fromBytes(publicKey + 32);
    if (!less(qx, kP) || !less(qy, kP))
        return kEcdsaInvalidKey;

    using F = Field;
    const Point q {F::toMont(qx), F::toMont(qy), F::one()};
    {
        // y^2 = x^3 - 3x + b
        const Num x3 = F::mul(F::sqr(q.x), q.x);
        const Num three = F::add(F::add(q.x, q.x), q.x);
        const Num rhs = F::add(F::sub(x3, three), F::toMont(kB));
        if (!equal(F::sqr(q.y), rhs))
            return kEcdsaInvalidKey;
    }

    unsigned char digest[32] = {};
    const std::size_t used = hashLength > 32 ? 32 : hashLength;
    if (used > 0)
        std::memcpy(digest + (32 - used), hash, used);
    Num e = fromBytes(digest);
    if (!less(e, kN))
        subRaw(e, e, kN);

    const Num w = Order::inverse(Order::toMont(s)); // s^-1 * R
    const Num u1 = Order::mul(e, w); // e * s^-1
    const Num u2 = Order::mul(r, w); // r * s^-1

    // u1*G + u2*Q in one pass of doublings (Shamir's trick), both scalars in width-w NAF: the
    // base point's odd multiples come from the table, the key's are made here.
    signed char nafG[257];
    signed char nafQ[257];
    const int lengthG = toWnaf(u1, kBaseWindow, nafG);
    const int lengthQ = toWnaf(u2, kKeyWindow, nafQ);
    Point keyMultiples[1 << (kKeyWindow - 2)];
    keyMultiples[0] = q;
    const Point q2 = doubled(q);
    for (int i = 1; i < (1 << (kKeyWindow - 2)); ++i)
        keyMultiples[i] = added(keyMultiples[i - 1], q2);
    const BaseTable &base = baseTable();

    Point acc = infinity();
    for (int i = std::max(lengthG, lengthQ) - 1; i >= 0; --i) {
        acc = doubled(acc);
        if (i < lengthG && nafG[i] != 0) {
            const int d = nafG[i];
            const Affine &m = base.points[(d > 0 ? d : -d) / 2];
            acc = addedAffine(acc, d > 0 ? m : Affine {m.x, F::neg(m.y)});
        }
        if (i < lengthQ && nafQ[i] != 0) {
            const int d = nafQ[i];
            const Point &m = keyMultiples[(d > 0 ? d : -d) / 2];
            acc = added(acc, d > 0 ? m : Point {m.x, F::neg(m.y), m.z});
        }
    }
    if (isZero(acc.z))
        return kEcdsaInvalidSignature;

    // R.x mod n == r without leaving Jacobian form: X == r' * Z^2 for r' = r, or r + n when
    // that is still below p (R.x may lie in [n, p)).
    const Num zz = F::sqr(acc.z);
    if (equal(F::mul(F::toMont(r), zz), acc.x))
        return kEcdsaOk;
    Num rPlusN;
    if (addRaw(rPlusN, r, kN) == 0 && less(rPlusN, kP)
        && equal(F::mul(F::toMont(rPlusN), zz), acc.x))
        return kEcdsaOk;
    return kEcdsaInvalidSignature;
}

namespace detail {

bool derToRawSignature(const QByteArray &der, unsigned char raw[64])
{
    const auto *d = reinterpret_cast<const unsigned char *>(der.constData());
    const qsizetype total = der.size();
    if (total < 8 || total > 72 || d[0] != 0x30 || d[1] != total - 2)
        return false;
    qsizetype pos = 2;
    for (int k = 0; k < 2; ++k) {
        if (total - pos < 2 || d[pos] != 0x02)
            return false;
        qsizetype len = d[pos + 1];
        pos += 2;
        if (len < 1 || len > 33 || len > total - pos)
            return false;
        const unsigned char *content = d + pos;
        pos += len;
        if (content[0] >= 0x80)
            return false;
        // Minimal encoding: a leading zero only in front of a byte with its top bit set.
        if (len > 1 && content[0] == 0x00 && content[1] < 0x80)
            return false;
        if (len == 33) {
            if (content[0] != 0x00)
                return false;
            ++content;
            --len;
        }
        unsigned char *out = raw + 32 * k;
        std::memset(out, 0, 32);
        std::memcpy(out + (32 - len), content, size_t(len));
    }
    return pos == total;
}

} // namespace detail

bool verifyUpdateSignature(
    const QByteArray &message, const QByteArray &signatureText, const QByteArray &publicKey)
{
    const QByteArray text = signatureText.trimmed();
    if (text.isEmpty())
        return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    unsigned char raw[64];
    if (!detail::derToRawSignature(*decoded, raw))
        return false;
    const QByteArray key = publicKey.isEmpty() ? builtInUpdateKey() : publicKey;
    if (key.size() != 64)
        return false;
    const QByteArray hash = QCryptographicHash::hash(message, QCryptographicHash::Sha256);
    return ecdsaP256Verify(raw, reinterpret_cast<const unsigned char *>(key.constData()),
               reinterpret_cast<const unsigned char *>(hash.constData()), std::size_t(hash.size()))
        == kEcdsaOk;
}

} // namespace orv::core
