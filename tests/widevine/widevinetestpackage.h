#pragma once

#include "support/crxbuilder.h"

#include <QByteArray>
#include <QList>
#include <QPair>

namespace orv::test {

// A CRX3 package holding the given files, as the component update service delivers them,
// signed by the test process's shared key (sharedCrxKey(); its extension id is the one an
// installer under test must be told to expect).
inline QByteArray crx3Package(const QList<QPair<QString, QByteArray>> &files)
{
    return makeCrx3(zipArchive(files), sharedCrxKey()).bytes;
}

// A Widevine package of the version with a stand-in library.
inline QList<QPair<QString, QByteArray>> widevineFiles(const QString &version, bool withLibrary)
{
    QList<QPair<QString, QByteArray>> files {
        {QStringLiteral("manifest.json"),
            "{\"name\":\"WidevineCdm\",\"version\":\"" + version.toUtf8() + "\"}"},
    };
    if (withLibrary)
        files.append({QStringLiteral("_platform_specific/linux_x64/libwidevinecdm.so"),
            "\x7f"
            "ELF stand-in "
                + version.toUtf8()});
    return files;
}

inline QByteArray widevinePackage(const QString &version, bool withLibrary = true)
{
    return crx3Package(widevineFiles(version, withLibrary));
}

} // namespace orv::test
