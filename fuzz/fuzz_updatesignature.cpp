// The update list's signature check on arbitrary bytes: the strict DER parser, the Base64 and
// white-space handling, and the curve arithmetic with arbitrary scalars, keys and digests.
//
// Input: one selector byte, then up to 80 bytes of signature, then the rest. The DER parser
// accepts only the one minimal encoding of a signature, so whatever it accepts must come back
// byte for byte when encoded again.
#include "update/updatesignature.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace orv::core;

namespace {

// The minimal DER INTEGER of a 32-byte unsigned big-endian number.
QByteArray derInteger(const unsigned char *number)
{
    int skip = 0;
    while (skip < 31 && number[skip] == 0)
        ++skip;
    QByteArray out;
    if (number[skip] & 0x80)
        out.append('\0');
    out.append(reinterpret_cast<const char *>(number + skip), 32 - skip);
    out.prepend(char(out.size()));
    out.prepend('\x02');
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned selector = data[0];
    ++data;
    --size;
    const size_t signatureLength = std::min<size_t>(size, 8 + selector % 73);
    const QByteArray signature(reinterpret_cast<const char *>(data), qsizetype(signatureLength));
    const QByteArray rest(
        reinterpret_cast<const char *>(data + signatureLength), qsizetype(size - signatureLength));

    unsigned char raw[64];
    if (detail::derToRawSignature(signature, raw)) {
        QByteArray again = derInteger(raw) + derInteger(raw + 32);
        again.prepend(char(again.size()));
        again.prepend('\x30');
        if (again != signature)
            __builtin_trap();
    }

    // As text the whole input is the signature file; as DER it is Base64-encoded first.
    const QByteArray key = (selector & 0x80) && rest.size() >= 64 ? rest.left(64) : QByteArray();
    if (verifyUpdateSignature(rest, signature.toBase64(), key) && key.isEmpty())
        __builtin_trap(); // nobody here holds the built-in key's private half
    (void)verifyUpdateSignature(rest, signature, key);

    // The arithmetic itself: arbitrary r, s and digest under the built-in (valid) key, or an
    // arbitrary key.
    if (size >= 64) {
        const QByteArray builtIn = builtInUpdateKey();
        const auto *builtInKey = reinterpret_cast<const unsigned char *>(builtIn.constData());
        const unsigned char *keyBytes = size >= 128 && (selector & 1) ? data + 64 : builtInKey;
        const size_t hashLength = size - 64 > 64 ? 64 : size - 64;
        const int result = ecdsaP256Verify(data, keyBytes, data + 64, hashLength);
        if (result != kEcdsaOk && result != kEcdsaInvalidKey && result != kEcdsaInvalidSignature)
            __builtin_trap();
        if (keyBytes == builtInKey && result == kEcdsaInvalidKey)
            __builtin_trap();
    }
    return 0;
}
