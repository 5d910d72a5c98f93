// The CRX header reader and its signature checks on arbitrary packages. Whatever the bytes, a
// payload that comes back is a suffix of the input that starts with a ZIP signature, and a
// failure carries a message; with an id asked for, a plain ZIP never comes back. The same bytes
// read as a CRX3 header (the protocol-buffer parser alone) give fields within their bounds.
#include "extensions/crxverifier.h"
#include "extensions/extensionpackage.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orv::core;

namespace {

void checkPayload(const QByteArray &package, const QString &expectedId)
{
    QString error;
    const QByteArray zip = crxToZip(package, expectedId, &error);
    if (zip.isEmpty()) {
        if (error.isEmpty())
            std::abort();
        return;
    }
    if (!zip.startsWith("PK") || !package.endsWith(zip) || zip.size() < 4)
        std::abort();
    // Only a package the user picked may be a plain ZIP.
    if (!expectedId.isEmpty() && zip.size() == package.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray package(reinterpret_cast<const char *>(data), qsizetype(size));
    checkPayload(package, QString());
    checkPayload(package, QStringLiteral("oimompecagnajdejgnnjijobebaeigek"));

    Crx3Header header;
    if (parseCrx3Header(package, &header)) {
        if (header.proofs.size() > maxCrxProofs)
            std::abort();
        for (const CrxProof &proof : std::as_const(header.proofs)) {
            if (proof.publicKey.size() > maxCrxKeyBytes
                || proof.signature.size() > maxCrxSignatureBytes)
                std::abort();
        }
        if (header.signedHeaderData.size() > package.size()
            || header.crxId.size() > header.signedHeaderData.size())
            std::abort();
    }
    return 0;
}
