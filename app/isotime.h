#pragma once

#include <QDateTime>
#include <QString>

// Every stored time stamp is UTC in ISO 8601 with milliseconds: 2024-05-01T08:00:00.000Z.
namespace orv::core {

QString toIsoUtc(const QDateTime &time);
// Lenient: trims, cuts fractions to milliseconds, takes a zone-less time as UTC. Invalid when
// the text is empty or unparsable.
QDateTime parseIsoUtc(const QString &text);

} // namespace orv::core
