#pragma once

#include <QDateTime>
#include <QString>

namespace orv::core {

// What the history remembers about one visited address.
struct HistoryEntry
{
    QString url;
    QString title;
    QDateTime lastVisit; // UTC; invalid when the stored time could not be read
    int visits = 0;
};

} // namespace orv::core
