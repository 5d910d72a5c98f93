#pragma once

#include <QRect>
#include <QString>

namespace orv::core {

// The application-wide settings of "settings.json" in the data folder. A plain value: the
// entry point owns one and hands it by reference to the windows that change it.
struct AppSettings
{
    QString theme = QStringLiteral("Neon");
    QString lastProfile;
    QRect geometry; // null (invalid) until the main window was placed once
    bool windowMaximized = false;
    bool systemFrame = false;
    bool drm = true;
    bool drmDeclined = false;

    // Fills this object from the file; a missing or malformed file, or a key of the wrong
    // type, gives the defaults.
    void load();
    // Writes the file whole; failures are not reported.
    void save() const;

    static QString filePath();
    static AppSettings fromJson(const QByteArray &json);
    QByteArray toJson() const;
};

} // namespace orv::core
