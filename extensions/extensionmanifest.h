#pragma once

#include <QString>
#include <QStringList>

namespace orv::core {

// What the browser shows and uses of an extension's manifest.json.
struct ExtensionManifest
{
    QString name; // localised
    QString version;
    QString description; // localised
    int manifestVersion = 0;
    QString popup;
    QString optionsPage;
    QString icon; // the largest of "icons"
    QStringList permissions; // "permissions" then "host_permissions"
};

} // namespace orv::core
