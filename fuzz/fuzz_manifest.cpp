// The manifest and locale reader on arbitrary files. The input is split at the first NUL byte
// into manifest.json and a German messages.json; both are written into a scratch extension
// folder and read back as the browser reads an installed extension.
#include "extensions/extensionpackage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orv::core;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In memory where the system offers it: the reader works on files, and disk writes would
    // make the runs crawl.
    static QTemporaryDir scratch(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/fuzz_manifest-XXXXXX")
            : QDir::tempPath() + QStringLiteral("/fuzz_manifest-XXXXXX"));
    static const QString folder = scratch.path();
    static const bool prepared = QDir(folder).mkpath(QStringLiteral("_locales/de"));
    if (!prepared)
        std::abort();

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    writeFile(folder + QStringLiteral("/manifest.json"), split < 0 ? input : input.left(split));
    writeFile(folder + QStringLiteral("/_locales/de/messages.json"),
        split < 0 ? QByteArray() : input.mid(split + 1));

    const ExtensionManifest manifest = readExtensionManifest(folder);
    if (manifest.manifestVersion < 0 && manifest.name.isNull())
        return 1; // keeps the result alive
    localizeManifestString(QString::fromUtf8(input.left(64)), folder, QStringLiteral("de"));
    return 0;
}
