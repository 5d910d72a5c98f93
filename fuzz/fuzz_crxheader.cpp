// The CRX header reader on arbitrary packages. Whatever the bytes, a payload that comes back is
// a suffix of the input that starts with a ZIP signature, and a failure carries a message.
#include "extensions/extensionpackage.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orv::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray package(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const QByteArray zip = crxToZip(package, &error);
    if (zip.isEmpty()) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    if (!zip.startsWith("PK") || !package.endsWith(zip) || zip.size() < 4)
        std::abort();
    return 0;
}
