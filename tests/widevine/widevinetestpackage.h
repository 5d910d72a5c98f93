#pragma once

#include "profile/zipwriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QtEndian>

namespace orv::test {

// A CRX3 package holding the given files, as the component update service delivers them.
inline QByteArray crx3Package(const QList<QPair<QString, QByteArray>> &files)
{
    QBuffer zip;
    zip.open(QIODevice::WriteOnly);
    core::ZipWriter writer(&zip);
    for (const auto &[name, data] : files) {
        QBuffer source;
        source.setData(data);
        source.open(QIODevice::ReadOnly);
        if (!writer.addFile(name, &source, QDateTime::currentDateTimeUtc()))
            return {};
    }
    if (!writer.finish())
        return {};
    const QByteArray header("\x12\x00signed-header-not-checked", 26);
    QByteArray fields(8, '\0');
    qToLittleEndian<quint32>(3, fields.data());
    qToLittleEndian<quint32>(quint32(header.size()), fields.data() + 4);
    return "Cr24" + fields + header + zip.data();
}

// A Widevine package of the version with a stand-in library.
inline QByteArray widevinePackage(const QString &version, bool withLibrary = true)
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
    return crx3Package(files);
}

} // namespace orv::test
