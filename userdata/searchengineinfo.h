#pragma once

#include <QList>
#include <QString>

namespace orv::core {

// A search service the user can choose for searches from the address box.
struct SearchEngineInfo
{
    QString id; // the value kept in the "SearchEngine" browser setting
    QString name; // shown to the user
    QString queryTemplate; // HTTPS URL ending in "?key={0}"; {0} takes the encoded search text
};

// The fixed table of search engines; the first entry is the fallback.
const QList<SearchEngineInfo> &searchEngines();
// The entry with exactly this id, or the first entry when there is none.
const SearchEngineInfo &searchEngineById(const QString &id);

} // namespace orv::core
