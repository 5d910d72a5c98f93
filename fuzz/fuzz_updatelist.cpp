// The update list parser on arbitrary bytes. Whatever it offers must be usable as it stands:
// an https address, a 64-digit lower-case checksum, a size that is not negative, and a version
// that parses and is not older than the running one.
#include "update/updateoffer.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>

using namespace orv::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &running :
        {QStringLiteral("1.1.2"), QStringLiteral("1.1.2+0123456789abcdef.x")}) {
        const std::optional<UpdateOffer> offer = parseUpdateList(json, running);
        if (!offer)
            continue;
        const QUrl url(offer->url);
        if (!url.isValid() || url.scheme() != QLatin1String("https"))
            __builtin_trap();
        if (offer->sha256.size() != 64 || offer->sha256 != offer->sha256.toLower())
            __builtin_trap();
        if (offer->size < 0 || offer->label.isEmpty())
            __builtin_trap();
        // An offered version always parses and is not older than the running one.
        const std::optional<int> order = compareVersions(offer->version, versionPart(running));
        if (!order || *order < 0)
            __builtin_trap();
        // The comparison is antisymmetric.
        const std::optional<int> ab = compareVersions(offer->version, QStringLiteral("1.2.0-beta"));
        const std::optional<int> ba = compareVersions(QStringLiteral("1.2.0-beta"), offer->version);
        if (!ab || !ba || *ab != -*ba)
            __builtin_trap();
        (void)offer->skipKey();
    }
    return 0;
}
