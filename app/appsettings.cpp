/*
 * Maps AppSettings to and from an indented JSON object stored as settings.json in dataDir(). load
 * replaces every field with what fromJson makes of the file's text, and save serialises with
 * toJson and writes through writeFileAtomic. Both sides use the same PascalCase key names.
 */
#include "app/appsettings.h"

#include "app/paths.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orv::core {

QString AppSettings::filePath()
{
    return dataDir() + QStringLiteral("/settings.json");
}

AppSettings AppSettings::fromJson(const QByteArray &json)
{
    AppSettings settings;
    // A text that fails to parse, or whose root is not an object, gives an empty object, so every
    // key below falls back to its default.
    const QJsonObject object = QJsonDocument::fromJson(json).object();

    const QJsonValue theme = object.value(QStringLiteral("Theme"));
    // Only a string replaces the default theme; a missing key or one of another type keeps it.
    if (theme.isString())
        settings.theme = theme.toString();
    // A missing or non-string value gives an empty string, not the previous profile.
    settings.lastProfile = object.value(QStringLiteral("LastProfile")).toString();

    const int width = object.value(QStringLiteral("WindowWidth")).toInt(0);
    // Geometry is restored only for a stored width above 200; otherwise it stays a null rect.
    // Missing position keys give -1, e.g. width 1024 and height 700 with no Left or Top give
    // QRect(-1, -1, 1024, 700).
    if (width > 200) {
        const int height = object.value(QStringLiteral("WindowHeight")).toInt(0);
        const int top = object.value(QStringLiteral("WindowTop")).toInt(-1);
        const int left = object.value(QStringLiteral("WindowLeft")).toInt(-1);
        settings.geometry = QRect(left, top, width, height);
    }

    settings.windowMaximized = object.value(QStringLiteral("WindowMaximized")).toBool(false);
    settings.systemFrame = object.value(QStringLiteral("SystemFrame")).toBool(false);
    // Drm defaults to true, like the struct's own default, when the key is missing or not a bool.
    settings.drm = object.value(QStringLiteral("Drm")).toBool(true);
    settings.drmDeclined = object.value(QStringLiteral("DrmDeclined")).toBool(false);
    return settings;
}

QByteArray AppSettings::toJson() const
{
    QJsonObject object {
        {QStringLiteral("Theme"), theme},
        {QStringLiteral("LastProfile"), lastProfile},
        {QStringLiteral("WindowMaximized"), windowMaximized},
        {QStringLiteral("SystemFrame"), systemFrame},
        {QStringLiteral("Drm"), drm},
        {QStringLiteral("DrmDeclined"), drmDeclined},
    };
    // A never-placed window has a null rect, so the window keys are left out and fromJson keeps
    // the null rect on the next load.
    if (geometry.isValid()) {
        object.insert(QStringLiteral("WindowLeft"), geometry.left());
        object.insert(QStringLiteral("WindowTop"), geometry.top());
        object.insert(QStringLiteral("WindowWidth"), geometry.width());
        object.insert(QStringLiteral("WindowHeight"), geometry.height());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Every field is overwritten, including any set before the call.
void AppSettings::load()
{
    *this = fromJson(readFile(filePath()));
}

// The result of writeFileAtomic is discarded, so callers learn nothing of a failed write.
void AppSettings::save() const
{
    (void)writeFileAtomic(filePath(), toJson());
}

} // namespace orv::core
