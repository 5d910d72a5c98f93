#pragma once

#include <QList>
#include <QString>

// The fixed catalogue of community filter lists the browser can download.
namespace orv::core {

struct FilterListInfo
{
    QString id; // also the stem of the list's file name
    QString title;
    QString url;
    QString description;
    bool defaultEnabled = false;
    QString licence;
    // Written by the makers of the rule language's scriptlets: its "trusted-" scriptlets run.
    bool trusted = false;
};

// The ten lists in the order the settings show them; built on first use.
const QList<FilterListInfo> &filterListCatalogue();
// Whether the catalogue marks the list of this id as trusted.
bool isTrustedFilterList(const QString &id);

} // namespace orv::core
