#include "update/updatesignature.h"

#include <QCryptographicHash>

#include <cstdint>
#include <cstring>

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

bool isZero(const Num &a)
{
    return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0;
}

bool equal(const Num &a, const Num &b)
{
    return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

// a < b
bool less(const Num &a, const Num &b)
{
    for (int i = 3; i >= 0; --i) {
        if (a.v[i] != b.v[i])
            return a.v[i] < b.v[i];
    }
    return false;
}

// r = a + b, returns the carry.
u64 addRaw(Num &r, const Num &a, const Num &b)
{
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 t = u128(a.v[i]) + b.v[i] + carry;
        r.v[i] = u64(t);
        carry = u64(t >> 64);
    }
    return carry;
}

// r = a - b, returns the borrow.
u64 subRaw(Num &r, const Num &a, const Num &b)
{
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 t = u128(a.v[i]) - b.v[i] - borrow;
        r.v[i] = u64(t);
        borrow = u64(t >> 64) & 1;
    }
    return borrow;
}

// Arithmetic modulo an odd 256-bit modulus m, in Montgomery form (R = 2^256).
struct Modulus
{
    Num m;
    u64 mPrime; // -m^-1 mod 2^64
    Num r2; // R^2 mod m

    explicit Modulus(const Num &modulus)
        : m(modulus)
    {
        u64 inv = 1;
        for (int i = 0; i < 6; ++i)
            inv *= 2 - m.v[0] * inv;
        mPrime = 0 - inv;
        // R mod m, then doubled 256 times more to R^2 mod m.
        Num one {{1, 0, 0, 0}};
        Num x = one;
        for (int i = 0; i < 512; ++i)
            x = add(x, x);
        r2 = x;
    }

    Num add(const Num &a, const Num &b) const
    {
        Num r, t;
        const u64 carry = addRaw(r, a, b);
        const u64 borrow = subRaw(t, r, m);
        return (carry || !borrow) ? t : r;
    }

    Num sub(const Num &a, const Num &b) const
    {
        Num r, t;
        const u64 borrow = subRaw(r, a, b);
        addRaw(t, r, m);
        return borrow ? t : r;
    }

    // a * b * R^-1 mod m, for a, b < m.
    Num mul(const Num &a, const Num &b) const
    {
        u64 t[6] = {0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            u64 c = 0;
            for (int j = 0; j < 4; ++j) {
                const u128 s = u128(a.v[j]) * b.v[i] + t[j] + c;
                t[j] = u64(s);
                c = u64(s >> 64);
            }
            u128 s = u128(t[4]) + c;
            t[4] = u64(s);
            t[5] = u64(s >> 64);
            const u64 q = t[0] * mPrime;
            s = u128(q) * m.v[0] + t[0];
            c = u64(s >> 64);
            for (int j = 1; j < 4; ++j) {
                s = u128(q) * m.v[j] + t[j] + c;
                t[j - 1] = u64(s);
                c = u64(s >> 64);
            }
            s = u128(t[4]) + c;
            t[3] = u64(s);
            t[4] = t[5] + u64(s >> 64);
        }
        Num r {{t[0], t[1], t[2], t[3]}}, d;
        const u64 borrow = subRaw(d, r, m);
        return (t[4] || !borrow) ? d : r;
    }

    Num toMont(const Num &a) const { return mul(a, r2); }
    Num fromMont(const Num &a) const { return mul(a, Num {{1, 0, 0, 0}}); }

    // a^(m-2) in Montgomery form: the inverse for a prime m and a != 0.
    Num inverse(const Num &a) const
    {
        Num e;
        subRaw(e, m, Num {{2, 0, 0, 0}});
        Num result = toMont(Num {{1, 0, 0, 0}});
        for (int i = 255; i >= 0; --i) {
            result = mul(result, result);
            if ((e.v[i / 64] >> (i % 64)) & 1)
                result = mul(result, a);
        }
        return result;
    }
};

// Point in Jacobian coordinates (X/Z^2, Y/Z^3), field elements in Montgomery form; Z = 0 is the
// point at infinity.
struct Point
{
    Num x, y, z;
};

struct Curve
{
    Modulus f {kP};

    Point doubled(const Point &p) const
    {
        if (isZero(p.z) || isZero(p.y))
            return Point {{}, {}, {}};
        const Num delta = f.mul(p.z, p.z);
        const Num gamma = f.mul(p.y, p.y);
        const Num beta = f.mul(p.x, gamma);
        const Num t = f.mul(f.sub(p.x, delta), f.add(p.x, delta));
        const Num alpha = f.add(f.add(t, t), t);
        const Num beta2 = f.add(beta, beta);
        const Num beta4 = f.add(beta2, beta2);
        const Num beta8 = f.add(beta4, beta4);
        Point r;
        r.x = f.sub(f.mul(alpha, alpha), beta8);
        const Num yz = f.add(p.y, p.z);
        r.z = f.sub(f.sub(f.mul(yz, yz), gamma), delta);
        const Num gg = f.mul(gamma, gamma);
        const Num gg2 = f.add(gg, gg);
        const Num gg4 = f.add(gg2, gg2);
        const Num gg8 = f.add(gg4, gg4);
        r.y = f.sub(f.mul(alpha, f.sub(beta4, r.x)), gg8);
        return r;
    }

    Point added(const Point &p, const Point &q) const
    {
        if (isZero(p.z))
            return q;
        if (isZero(q.z))
            return p;
        const Num z1z1 = f.mul(p.z, p.z);
        const Num z2z2 = f.mul(q.z, q.z);
        const Num u1 = f.mul(p.x, z2z2);
        const Num u2 = f.mul(q.x, z1z1);
        const Num s1 = f.mul(f.mul(p.y, q.z), z2z2);
        const Num s2 = f.mul(f.mul(q.y, p.z), z1z1);
        const Num h = f.sub(u2, u1);
        const Num rr = f.sub(s2, s1);
        if (isZero(h)) {
            if (isZero(rr))
                return doubled(p);
            return Point {{}, {}, {}};
        }
        const Num hh = f.mul(h, h);
        const Num hhh = f.mul(h, hh);
        const Num v = f.mul(u1, hh);
        Point r;
        r.x = f.sub(f.sub(f.mul(rr, rr), hhh), f.add(v, v));
        r.y = f.sub(f.mul(rr, f.sub(v, r.x)), f.mul(s1, hhh));
        r.z = f.mul(f.mul(p.z, q.z), h);
        return r;
    }
};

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

    const Curve curve;
    const Modulus &f = curve.f;
    const Num one = f.toMont(Num {{1, 0, 0, 0}});
    const Point q {f.toMont(qx), f.toMont(qy), one};
    {
        // y^2 = x^3 - 3x + b
        const Num x2 = f.mul(q.x, q.x);
        const Num x3 = f.mul(x2, q.x);
        const Num three = f.add(f.add(q.x, q.x), q.x);
        const Num rhs = f.add(f.sub(x3, three), f.toMont(kB));
        if (!equal(f.mul(q.y, q.y), rhs))
            return kEcdsaInvalidKey;
    }

    unsigned char digest[32] = {};
    const std::size_t used = hashLength > 32 ? 32 : hashLength;
    if (used > 0)
        std::memcpy(digest + (32 - used), hash, used);
    Num e = fromBytes(digest);
    if (!less(e, kN))
        subRaw(e, e, kN);

    const Modulus order(kN);
    const Num w = order.inverse(order.toMont(s)); // s^-1 * R
    const Num u1 = order.mul(e, w); // e * s^-1
    const Num u2 = order.mul(r, w); // r * s^-1

    const Point g {f.toMont(kGx), f.toMont(kGy), one};
    const Point gq = curve.added(g, q);
    Point acc {{}, {}, {}};
    for (int i = 255; i >= 0; --i) {
        acc = curve.doubled(acc);
        const bool b1 = (u1.v[i / 64] >> (i % 64)) & 1;
        const bool b2 = (u2.v[i / 64] >> (i % 64)) & 1;
        if (b1 && b2)
            acc = curve.added(acc, gq);
        else if (b1)
            acc = curve.added(acc, g);
        else if (b2)
            acc = curve.added(acc, q);
    }
    if (isZero(acc.z))
        return kEcdsaInvalidSignature;

    const Num zInv = f.inverse(acc.z);
    Num x = f.fromMont(f.mul(acc.x, f.mul(zInv, zInv)));
    if (!less(x, kN))
        subRaw(x, x, kN);
    return equal(x, r) ? kEcdsaOk : kEcdsaInvalidSignature;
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
