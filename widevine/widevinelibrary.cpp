/*
 * Derives the installed module's paths from dataDir() and the version recorded in "aktuell".
 */
#include "widevine/widevinelibrary.h"

#include "app/paths.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace orv::core {

QString widevineRoot()
{
    return dataDir() + QStringLiteral("/WidevineCdm");
}

QString installedWidevineVersion()
{
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9]+(\\.[0-9]+){1,3}$"));
    const QString version =
        QString::fromUtf8(readFile(widevineRoot() + QStringLiteral("/aktuell"))).trimmed();
    return versionPattern.match(version).hasMatch() ? version : QString();
}

QString installedWidevineLibrary()
{
    const QString version = installedWidevineVersion();
    if (version.isEmpty())
        return {};
    const QString library = widevineRoot() + QLatin1Char('/') + version
        + QStringLiteral("/_platform_specific/linux_x64/libwidevinecdm.so");
    // Also empty when "aktuell" names a version whose folder lacks the file.
    return QFileInfo(library).isFile() ? library : QString();
}

} // namespace orv::core
