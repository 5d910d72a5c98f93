// The component update service's answer parser on arbitrary bodies. An offer that comes back
// holds a plain version number, a lower-case SHA-256 and an HTTPS address.
#include "widevine/widevineoffer.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orv::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<WidevineOffer> offer = parseWidevineResponse(body, &error);
    if (!offer) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    static const QRegularExpression version(QStringLiteral("^[0-9]+(\\.[0-9]+){1,3}$"));
    static const QRegularExpression hash(QStringLiteral("^[0-9a-f]{64}$"));
    if (!version.match(offer->version).hasMatch() || !hash.match(offer->sha256).hasMatch()
        || offer->url.scheme() != QLatin1String("https") || offer->size < 0
        || offer->url.path().contains(QLatin1String("..")))
        std::abort();
    return 0;
}
